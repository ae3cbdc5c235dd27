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
// The bodies of other callers are bounded together too: what their requests
// under way hold of their bodies comes out of one budget of
// kStrangerBodyBytes, and a body that would pass it is refused (503) at
// once, so however many connections another user trickles nearly whole
// bodies into, the server holds no more than that of theirs. The owner's
// bodies (a client's 4 MiB upload chunks) never count against it. What a
// connection held goes back to the system when its request ends: large
// blocks are mapped and unmapped each on its own (no heap keeps them once
// freed), and once no other caller is served the allocator returns what its
// arenas keep free.
//
// Threading: as httplib::Server; the routes run on the connections' threads.

#include <httplib.h>

#include <atomic>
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
  static constexpr size_t kStrangerBodyBytes = 64 * 1024 * 1024;

  BoundedHttpServer();
  ~BoundedHttpServer() override;

  // How long a head may take from its first byte (tests shorten it).
  void setHeadPatience(std::chrono::milliseconds patience) { m_headPatience = patience; }
  // Other callers' connections waiting for one of their threads.
  size_t waitingConnections();
  // What other callers' requests under way hold of their bodies.
  size_t strangerBodyBytes() const { return m_strangerBody.load(); }

 private:
  bool process_and_close_socket(socket_t sock) override;
  // The keep-alive loop of one connection, which it then closes.
  bool serve(socket_t sock, bool stranger);

  std::chrono::milliseconds m_headPatience = kHeadSeconds;
  const uint32_t m_owner;
  std::mutex m_strangersMutex;     // guards what follows
  size_t m_strangers = 0;          // other callers' connections being served
  std::deque<socket_t> m_waiting;  // other callers' connections waiting for one of them
  std::atomic<size_t> m_strangerBody{0};
};

}  // namespace demo
