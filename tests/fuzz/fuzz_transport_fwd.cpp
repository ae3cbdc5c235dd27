// Feeds arbitrary datagrams to the forwarding client as the UDP4 driver's
// dispatch would, from the server, a relay, a peer or anyone, with the
// client's second moving on and its own sends through relays in between.
// The client offers relaying, so both its endpoint side and its relay side
// see every input. It must drop what is malformed, keep its peer table and
// its relayed pairs bounded, keep its sends to a bounded burst per record
// and never crash.
//
// Input: records [selector][length][bytes...]: selector bits 0-1 the
// source, bits 2-3 a tick before it (none, one second, two, or forty), bit
// 4 a send to the peer after it, bit 5 the server's echo (a 161 carries
// the handle of the client's last 160, as the server copies it: the
// handles are random, so no input could name one), bit 6 the peer is
// heard from straight (bit 7: reached straight); the length is capped by
// what is left.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CPGSockDrivUDP4FwdClt.h"
#include "PGWireUdp4.h"

namespace {

struct CountingLink final : IPGFwdLink {
  int Send(const void *data, unsigned length, const PGWireAddr4 &) override {
    ++sent;
    PGUdp4FwdRequest req;
    if (pgUdp4FwdRequestDecode(data, length, req)) lastHandle = req.handle;
    return int(length);
  }
  void PostMsg(uint32_t, uint32_t, uint32_t) override {}
  void OnReceive(const PGWireAddr4 &, const uint8_t *, std::size_t size) override {
    if (size > CPGSockDrivUDP4FwdClt::kBufBytes) std::abort();
  }
  void OnPeerAddr(const PGWireAddr4 &, uint32_t) override {}
  unsigned long sent = 0;
  uint32_t lastHandle = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const PGWireAddr4 server = pgWireAddr4(198, 18, 0, 1, 7781);
  const PGWireAddr4 self = pgWireAddr4(198, 18, 0, 3, 6000);
  const PGWireAddr4 sources[4] = {server, pgWireAddr4(198, 18, 0, 4, 6000), pgWireAddr4(198, 18, 0, 12, 4000),
                                  pgWireAddr4(198, 18, 0, 99, 1)};
  CountingLink link;
  CPGSockDrivUDP4FwdClt clt(link);
  uint32_t now = 1;
  uint64_t ms = 1000;
  clt.SetNat(2, self, server, now);
  clt.PeerNat(sources[2], 3, 3, true, now);
  std::size_t pos = 0;
  unsigned long records = 0, ticks = 0;
  while (pos + 2 <= size) {
    const uint8_t sel = data[pos];
    std::size_t len = data[pos + 1];
    pos += 2;
    if (len > size - pos) len = size - pos;
    // One second, two, or a jump of 40 (so entries and pairs expire
    // without thousands of ticks per input).
    const unsigned step = (sel >> 2) & 3u;
    if (step) {
      const uint32_t secs = step == 3 ? 40 : step;
      now += secs;
      ms += 1000ull * secs;
      clt.Tick(now, uint32_t(len) << 12);
      ++ticks;
    }
    PGUdp4FwdReply reply;
    uint8_t echoed[48];
    if ((sel & 32) && pgUdp4FwdReplyDecode(data + pos, len, reply)) {
      reply.handle = link.lastHandle;
      clt.OnControl(sources[sel & 3], echoed, pgUdp4FwdReplyEncode(reply, echoed, sizeof echoed), now,
                    ms += 37);
    } else {
      clt.OnControl(sources[sel & 3], data + pos, len, now, ms += 37);
    }
    if (sel & 64) {
      if (sel & 128)
        clt.PeerDirect(sources[2]);
      else
        clt.PeerHeard(sources[2], now);
    }
    if (sel & 16) {
      clt.ForwardCheck(sources[2], &server, now);
      clt.FwdSend(sources[2], data + pos, len, now);
    }
    pos += len;
    ++records;
  }
  if (clt.PeerCount() > CPGSockDrivUDP4FwdClt::kMaxPeers) std::abort();
  if (clt.PairCount() > CPGSockDrivUDP4FwdClt::kMaxPairs) std::abort();
  // A second sends at most a report per pair, a station report and a few
  // messages per relay entry; a record at most a reply and a forward.
  const unsigned long perSecond = CPGSockDrivUDP4FwdClt::kMaxPairs + 2 + 8 * CPGSockDrivUDP4FwdClt::kMaxPeers;
  if (link.sent > 16 + records * 4 + ticks * perSecond) std::abort();
  return 0;
}
