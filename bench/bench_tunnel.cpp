// The relay tunnels' record stream on loopback (Google Benchmark): records
// of a datagram size down through the TCP tunnel's Receive, and up through
// its Send with the far end draining. Measured, never asserted.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "CPGSocketTunnelTCP.h"
#include "tunnel/transport/TunnelTestKit.h"

namespace {

using namespace tunneltest;

// A ready TCP tunnel with its relay-side address, and the relay's end.
struct Ready {
  // Both ends of the handshake run on this one thread, so the order matters: the relay accepts
  // after Open, and the tunnel is told of its connection once the socket is writable. The relay
  // then takes the tunnel's first record and answers it with an address.
  Ready() {
    tunnel.Initialize();
    tunnel.Open(relay.addr(), 512, loop4(7781), "svr");
    far = relay.accept();
    waitFd(tunnel.Fd(), POLLOUT);
    tunnel.Connected(tunnel.Fd(), 0, 0);
    PGAddr self{};
    tunnel.GetSelfAddr(0, &self);
    readRecord(far);
    writeAll(far, record(kPGTunnelAddr4Answer, 0, loop4(5000, 9)));
    waitFd(tunnel.Fd(), POLLIN);
    PGSocketBuf buf{};
    PGAddr src{};
    // Consumes the address answer, so the timed loops don't meet it.
    tunnel.Receive(&buf, &src, tunnel.Fd(), 0);
  }
  CPGSysNet net = noCards();
  // Holds the address of net, which must therefore stay declared before it.
  CPGSocketTunnelTCP tunnel{&net};
  Listener relay;
  int far = -1;
};

void BM_TunnelReceive(benchmark::State &state) {
  Ready r;
  const std::size_t size = std::size_t(state.range(0));
  std::string batch;
  for (int i = 0; i < 64; ++i)
    batch += record(kPGTunnelData4In, 0, loop4(6000, 7), pattern(size, uint8_t(i)));
  for (auto _ : state) {
    // Written from a second thread because a batch may exceed the socket buffers: 64 records of
    // 4096 bytes are 256 KiB, and room appears only as this thread receives.
    std::thread writer([&] { writeAll(r.far, batch); });
    int got = 0;
    while (got < 64) {
      waitFd(r.tunnel.Fd(), POLLIN);
      uint32_t res;
      // One wait can cover several records, so Receive repeats without polling while the more flag
      // is set.
      do {
        PGSocketBuf buf{};
        PGAddr src{};
        res = r.tunnel.Receive(&buf, &src, r.tunnel.Fd(), 0);
        if ((res & 0xffffu) == kPGTunnelData4) ++got;
      } while (res & kPGTunnelMore);
    }
    writer.join();
  }
  // Payload only: at 1024 bytes an iteration counts 65536, without the record headers.
  state.SetBytesProcessed(int64_t(state.iterations()) * 64 * int64_t(size));
}
BENCHMARK(BM_TunnelReceive)->Arg(64)->Arg(1024)->Arg(4096);

void BM_TunnelSend(benchmark::State &state) {
  Ready r;
  const std::size_t size = std::size_t(state.range(0));
  std::vector<uint8_t> room(kPGSocketBufHeadroom + size, 7);
  std::thread drain([&] {
    char sink[65536];
    while (recv(r.far, sink, sizeof sink, 0) > 0) {
    }
  });
  int64_t sent = 0;
  for (auto _ : state) {
    PGSocketBuf b{room.data(), kPGSocketBufHeadroom, uint32_t(room.size()), uint32_t(size)};
    // Reset each pass, so a flush follows only when this Send named a descriptor.
    int fd = -1;
    uint32_t priv = 0;
    if (r.tunnel.Send(&b, loop4(6000, 7), &fd, &priv) > 0) sent += int64_t(size);
    if (fd >= 0) {
      waitFd(fd, POLLOUT);
      r.tunnel.SendFlush(fd, 0);
    }
  }
  state.SetBytesProcessed(sent);
  // Ends the drain thread's blocking recv; without it the join would not return.
  shutdown(r.far, SHUT_RDWR);
  drain.join();
}
BENCHMARK(BM_TunnelSend)->Arg(64)->Arg(1024)->Arg(4096);

}  // namespace
