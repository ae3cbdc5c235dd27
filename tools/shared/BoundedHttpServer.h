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
// Each connection has a thread of its own, up to kMaxConnections at once
// (later ones wait for one to end), so callers that send slowly never hold
// up the others; each of them is closed within the bounds above.
//
// Threading: as httplib::Server; the routes run on the connections' threads.

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace demo {

class BoundedHttpServer : public httplib::Server {
 public:
  static constexpr size_t kMaxHeadBytes = 64 * 1024;
  static constexpr size_t kMaxHeadLines = 128;
  static constexpr std::chrono::seconds kHeadSeconds{5};
  static constexpr size_t kMaxConnections = 256;

  BoundedHttpServer();

  // How long a head may take from its first byte (tests shorten it).
  void setHeadPatience(std::chrono::milliseconds patience) { m_headPatience = patience; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds m_headPatience = kHeadSeconds;
};

}  // namespace demo
