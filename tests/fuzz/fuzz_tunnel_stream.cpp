// Feeds arbitrary bytes from a relay (or a proxy) into the TCP tunnel and the
// HTTP tunnel over a loopback connection, cut into up to four segments: the
// proxy's reply or the GET reply head, then the record stream. The tunnel
// must refuse what is malformed, deliver only whole records within their
// limits and never read past its buffers.
//
// Input: byte 0 bit 0 the HTTP tunnel, bit 1 through a proxy; bytes 1..3
// the segment cuts; the rest is what the far end sends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tunnel/transport/TunnelTestKit.h"
#include "CPGSocketTunnelHTTP.h"
#include "CPGSocketTunnelTCP.h"

namespace {

using namespace tunneltest;

// Runs the tunnel's Receive as the driver would until it fails or has
// nothing more to take.
void drain(IPGSocketTunnel &t, int fd, uint32_t priv) {
  for (int i = 0; i < 4096; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2) != 1) return;
    PGSocketBuf buf{};
    PGAddr src{};
    uint32_t r;
    do {
      r = t.Receive(&buf, &src, fd, priv);
      const uint32_t code = r & 0xffffu;
      if (code == kPGTunnelFail) return;
      if ((code == kPGTunnelData4 || code == kPGTunnelData6) && buf.uLength > kPGTunnelDataMax) std::abort();
    } while (r & kPGTunnelMore);
  }
}

void feed(bool http, bool proxied, const uint8_t *cuts, const uint8_t *data, std::size_t size) {
  static Listener listener;
  CPGSysNet net = noCards();
  if (proxied) net.SetProxy(0, 1, listener.text().c_str(), "pg", "secret");
  CPGSocketTunnelTCP tcp(&net);
  CPGSocketTunnelHTTP httpTunnel(&net);
  IPGSocketTunnel &t = http ? static_cast<IPGSocketTunnel &>(httpTunnel) : tcp;
  if (!t.Initialize() || !t.Open(listener.addr(), 0, loop4(7781), "svr")) return;
  int fds[2];
  uint32_t count = 2;
  t.GetFdList(fds, &count);
  const int farA = listener.accept(true);
  const int farB = http ? listener.accept(true) : -1;
  for (uint32_t i = 0; i < count; ++i) {
    waitFd(fds[i], POLLOUT);
    t.Connected(fds[i], i, 0);
  }
  PGAddr self{};
  t.GetSelfAddr(0, &self);
  // The far end of the GET connection is the one the tunnel wrote to.
  if (farA < 0 || (http && farB < 0)) {
    if (farA >= 0) close(farA);
    if (farB >= 0) close(farB);
    return;
  }
  int far = farA;
  if (http) {
    pollfd p[2] = {{farA, POLLIN, 0}, {farB, POLLIN, 0}};
    poll(p, 2, kWaitMs);
    if (!(p[0].revents & POLLIN)) far = farB;
  }
  std::size_t at = 0;
  for (int s = 0; s < 4 && at < size; ++s) {
    const std::size_t len = s == 3 ? size - at : std::min<std::size_t>(size - at, cuts[s] * 16u + 1);
    writeAll(far, std::string(reinterpret_cast<const char *>(data) + at, len));
    at += len;
    drain(t, fds[0], 0);
  }
  shutdown(far, SHUT_WR);
  drain(t, fds[0], 0);
  t.Close();
  t.Clean();
  if (farA >= 0) close(farA);
  if (farB >= 0) close(farB);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 4) return 0;
  feed((data[0] & 1) != 0, (data[0] & 2) != 0, data + 1, data + 4, size - 4);
  return 0;
}
