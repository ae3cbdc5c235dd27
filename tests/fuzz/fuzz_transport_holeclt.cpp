// Feeds arbitrary datagrams to the hole client and the NAT age probe as the
// UDP4 driver's dispatch would: from the server, from a probe server, from
// a peer or from anyone, with the client's second moving on. The client
// must drop what is malformed, keep its peer table and its sends bounded,
// and never crash.
//
// Input: records [selector][length][bytes...]: selector bits 0-1 the
// source, bits 2-3 the ticks to run before it, bit 4 "arrived on a pool
// socket" (once the pool is open, the bytes wait on one of its sockets and
// are read through the client as the driver reads a pool socket), bit 5 a
// stepping-timer step after it, bit 6 the bytes also go out as data to the
// peer (HoleSend) and come in from it (HoleRecv); the length is capped by
// what is left. The pool's sockets are fake: opening always works, and a
// socket holds at most the one datagram a record put on it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CPGSockDrivUDP4HoleClt.h"

namespace {

struct CountingLink final : IPGHoleLink {
  int Send(const void *, unsigned length, const PGWireAddr4 &, unsigned) override {
    ++sent;
    return int(length);
  }
  void OnAddr(const PGWireAddr4 &, uint32_t) override {}
  unsigned long sent = 0;
};

struct FakeSockets final : IPGHoleSockets {
  int Open(uint16_t) override { return open < 512 ? 1000 + int(open++) : -1; }
  void Close(int) override {}
  int SendFrom(int, const void *, unsigned length, const PGWireAddr4 &) override {
    ++sent;
    return int(length);
  }
  int Recv(int fd, void *buf, unsigned size, PGWireAddr4 *from) override {
    if (fd != waitingFd || !waiting) return -1;
    const unsigned n = waitingLen < size ? waitingLen : size;
    __builtin_memcpy(buf, waiting, n);
    if (from) *from = waitingFrom;
    waiting = nullptr;
    return int(n);
  }
  bool Pending(int fd) override { return fd == waitingFd && waiting; }
  unsigned Room() override { return 4096; }
  unsigned open = 0;
  unsigned long sent = 0;
  // The datagram waiting on a pool socket.
  int waitingFd = -1;
  const uint8_t *waiting = nullptr;
  unsigned waitingLen = 0;
  PGWireAddr4 waitingFrom;
};

struct AgeLink final : IPGNatAgeLink {
  bool Open() override { return open = true; }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  int Send(const void *, unsigned length, const PGAddr &) override { return int(length); }
  int Receive(void *buffer, unsigned size) override {
    if (!pending || !data) return -1;
    pending = false;
    const unsigned n = len < size ? len : size;
    __builtin_memcpy(buffer, data, n);
    return int(n);
  }
  bool open = false, pending = false;
  const uint8_t *data = nullptr;
  unsigned len = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const PGWireAddr4 server = pgWireAddr4(198, 18, 0, 1, 7781);
  const PGWireAddr4 sources[4] = {server, pgWireAddr4(198, 18, 0, 2, 7790), pgWireAddr4(198, 18, 0, 12, 4000),
                                  pgWireAddr4(198, 18, 0, 99, 1)};
  CountingLink link;
  AgeLink ageLink;
  FakeSockets sockets;
  CPGSockDrivUDP4HoleClt clt(link, nullptr, &sockets);
  CPGSockDrivUDP4NatAgeClt age(ageLink, clt);
  age.Arm();
  age.SetServer(server);
  clt.SetLocalAddr(pgWireAddr4(10, 1, 0, 2, 4000));
  clt.SetInitProxy(server, 1);
  clt.Enable(1);
  uint32_t now = 1;
  uint64_t ms = 1000;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t sel = data[pos];
    std::size_t len = data[pos + 1];
    pos += 2;
    if (len > size - pos) len = size - pos;
    for (unsigned t = 0; t < ((sel >> 2) & 3u); ++t) {
      clt.LoopTick(++now);
      age.TimerProc(now);
    }
    const int poolFd = (sel & 16) ? clt.Pool().FdOf(clt.Pool().HandleAt(len % 8)) : -1;
    if (poolFd >= 0) {
      // What waits on the pool socket, read as the driver reads it.
      sockets.waitingFd = poolFd;
      sockets.waiting = data + pos;
      sockets.waitingLen = unsigned(len);
      sockets.waitingFrom = sources[sel & 3];
      uint8_t buf[256];
      PGWireAddr4 from;
      const int got = clt.PoolRead(poolFd, buf, sizeof buf, &from);
      if (got > 0 && unsigned(got) > len) std::abort();
      if (got >= 0) clt.OnControl(from, buf, std::size_t(got), now, poolFd);
      sockets.waiting = nullptr;
    } else {
      clt.OnControl(sources[sel & 3], data + pos, len, now, poolFd);
    }
    if (sel & 32) clt.StepTimer(now);
    if (sel & 64) {
      uint8_t buf[64 + 256];
      std::copy(data + pos, data + pos + len, buf + 64);
      clt.HoleSend(sources[2], buf + 64, unsigned(len), 64);
      clt.HoleRecv(sources[2], sources[sel & 3], (sel & 128) != 0);
      clt.PeerTick(now);
    }
    ageLink.data = data + pos;
    ageLink.len = unsigned(len);
    ageLink.pending = true;
    age.Restart(now);
    age.TimerProc(now);
    clt.HoleCheck(sources[2], &server, ms += 37);
    pos += len;
  }
  if (clt.PeerCount() > CPGSockDrivUDP4HoleClt::kMaxPeers) std::abort();
  // Each record may cause at most a bounded burst of sends: a connect run,
  // a spray step (about 1000 ports to three addresses) or a pool step.
  const unsigned long burst = 4 + 3 * CPGSockDrivUDP4HoleClt::kMaxPortRun + 3 * 1024 + 256;
  if (link.sent + sockets.sent > 64 + (size + 1) * burst) std::abort();
  if (sockets.open > 512) std::abort();
  return 0;
}
