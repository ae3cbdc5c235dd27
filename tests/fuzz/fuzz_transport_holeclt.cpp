// Feeds arbitrary datagrams to the hole client and the NAT age probe as the
// UDP4 driver's dispatch would: from the server, from a probe server, from
// a peer or from anyone, with the client's second moving on. The client
// must drop what is malformed, keep its peer table and its sends bounded,
// and never crash.
//
// Input: records [selector][length][bytes...]: selector bits 0-1 the
// source, bits 2-3 the ticks to run before it; the length is capped by what
// is left.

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
  CPGSockDrivUDP4HoleClt clt(link, nullptr);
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
    clt.OnControl(sources[sel & 3], data + pos, len, now);
    ageLink.data = data + pos;
    ageLink.len = unsigned(len);
    ageLink.pending = true;
    age.Restart(now);
    age.TimerProc(now);
    clt.HoleCheck(sources[2], &server, ms += 37);
    pos += len;
  }
  if (clt.PeerCount() > CPGSockDrivUDP4HoleClt::kMaxPeers) std::abort();
  // Each record may cause at most a bounded burst of sends.
  if (link.sent > 64 + (size + 1) * (4 + 3 * CPGSockDrivUDP4HoleClt::kMaxPortRun)) std::abort();
  return 0;
}
