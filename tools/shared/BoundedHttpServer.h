#pragma once
// The HTTP server of the demo run's servers (the demo device, the fake
// account server and the test kit's fake servers): the HTTP library's server
// with every request bounded, whoever sends it. Any local user reaches
// 127.0.0.1, so no request may grow a server or hold it for the others.
//
//   demo::BoundedHttpServer server;            // then routes as for httplib::Server
//   server.set_payload_max_length(1 << 20);    // the body bound, chunked bodies too
//
// What ends each request:
//  - its head: kMaxHeadBytes bytes or kMaxHeadLines lines at most (431), and
//    ended within kHeadSeconds of its first byte (408): counted per request,
//    not per read, so a caller trickling one line at a time is cut off;
//  - its body, whatever its framing (Content-Length, chunked, none): the
//    payload bound plus room for chunk framing, counted as it is read (413);
//  - an idle keep-alive connection: the library's keep-alive timeout.
// A refused request is answered, the connection then closed.
//
// Each connection has a thread of its own, so callers that send slowly never
// hold up the others. A connection of this process's own user (known by the
// accepted socket, LocalCaller.h) is always served at once; those of any
// other caller take at most kMaxConnections threads at once, since a body
// within its bound may come as slowly as a byte per read timeout: however
// many of them another user holds open, the owner's requests are still
// answered. As many again wait for one of them to end; later ones are closed
// at once, so that they cannot take every descriptor of the process.
//
// Threading: as httplib::Server; the routes run on the connections' threads.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace demo {

class BoundedHttpServer : public httplib::Server {
 public:
  static constexpr size_t kMaxHeadBytes = 64 * 1024;
  static constexpr size_t kMaxHeadLines = 128;
  static constexpr std::chrono::seconds kHeadSeconds{5};
  static constexpr size_t kMaxConnections = 256;

  BoundedHttpServer();
  ~BoundedHttpServer() override;

  // How long a head may take from its first byte (tests shorten it).
  void setHeadPatience(std::chrono::milliseconds patience) { m_headPatience = patience; }
  // Other callers' connections waiting for one of their threads.
  size_t waitingConnections();

 private:
  bool process_and_close_socket(socket_t sock) override;
  // The keep-alive loop of one connection, which it then closes.
  bool serve(socket_t sock);

  std::chrono::milliseconds m_headPatience = kHeadSeconds;
  const uint32_t m_owner;
  std::mutex m_strangersMutex;     // guards what follows
  size_t m_strangers = 0;          // other callers' connections being served
  std::deque<socket_t> m_waiting;  // other callers' connections waiting for one of them
};

}  // namespace demo
