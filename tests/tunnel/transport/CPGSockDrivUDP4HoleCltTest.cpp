// The hole client's server side stepped on a fake clock: loop request
// timing, the loop reply, probing the probe servers, the classification it
// reports and the acknowledgement that ends the report.
#include "CPGSockDrivUDP4HoleClt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PGSockNatRules.h"
#include "PGWireUdp4.h"

namespace CPGSockDrivUDP4HoleCltTestFile {  // own names in a unity batch

namespace {

const PGWireAddr4 kServer = pgWireAddr4(198, 18, 0, 1, 7781);
const PGWireAddr4 kProbe1 = pgWireAddr4(198, 18, 0, 1, 7790);
const PGWireAddr4 kProbe2 = pgWireAddr4(198, 18, 0, 11, 7791);
const PGWireAddr4 kPub = pgWireAddr4(203, 0, 113, 5, 40000);
const PGWireAddr4 kLocal = pgWireAddr4(192, 168, 1, 9, 5000);

struct Sent {
  uint32_t at;
  PGWireAddr4 dst;
  std::vector<uint8_t> data;
};

struct FakeLink final : IPGHoleLink {
  int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned) override {
    const auto *p = static_cast<const uint8_t *>(data);
    sent.push_back({now, dst, std::vector<uint8_t>(p, p + length)});
    return int(length);
  }
  void OnAddr(const PGWireAddr4 &addr, uint32_t flags) override { addrs.push_back({addr, flags}); }
  std::vector<Sent> of(uint8_t kind) const {
    std::vector<Sent> out;
    for (const Sent &s : sent)
      if (s.data.size() > 1 && s.data[1] == kind) out.push_back(s);
    return out;
  }
  uint32_t now = 0;
  std::vector<Sent> sent;
  std::vector<std::pair<PGWireAddr4, uint32_t>> addrs;
};

struct Rig {
  Rig() {
    clt.SetLocalAddr(kLocal);
    clt.SetInitProxy(kServer, 0);
  }
  void tickTo(uint32_t t) {
    while (link.now < t) clt.LoopTick(++link.now);
  }
  void reply(uint16_t size, uint8_t flag = 0, uint16_t natType = 0, uint8_t keep = 0,
             std::vector<PGWireAddr4> probes = {kProbe1, kProbe2}, PGWireAddr4 from = kServer) {
    PGUdp4Loop r;
    r.kind = kPGUdp4LoopReply;
    r.size = size;
    r.flag = flag;
    r.pub = kPub;
    r.natType = natType;
    r.natKeep = keep;
    for (std::size_t i = 0; i < probes.size(); ++i) r.probe[i] = probes[i];
    uint8_t out[136];
    const std::size_t n = pgUdp4LoopEncode(r, out, sizeof(out));
    EXPECT_TRUE(clt.OnControl(from, out, n, link.now));
  }
  void report(const PGWireAddr4 &from, const PGWireAddr4 &mapped) {
    PGUdp4AddrMsg m;
    m.kind = 142;
    m.addr[0] = mapped;
    uint8_t out[12];
    clt.OnControl(from, out, pgUdp4AddrMsgEncode(m, out, sizeof(out)), link.now);
  }
  PGUdp4Loop lastLoop() const {
    const auto loops = link.of(kPGUdp4LoopRequest);
    PGUdp4Loop req;
    EXPECT_FALSE(loops.empty());
    if (loops.empty()) return req;
    const bool ok = pgUdp4LoopDecode(loops.back().data.data(), loops.back().data.size(), req);
    EXPECT_TRUE(ok);
    return req;
  }
  FakeLink link;
  CPGSockDrivUDP4HoleClt clt{link, nullptr};
};

}  // namespace

TEST(CPGSockDrivUDP4HoleCltTest, LoopRequestsBackOffUntilTheFirstReply) {
  Rig rig;
  rig.link.now = 100;
  rig.clt.Enable(100);
  rig.tickTo(128);
  std::vector<uint32_t> at;
  for (const Sent &s : rig.link.of(kPGUdp4LoopRequest)) {
    at.push_back(s.at);
    EXPECT_EQ(s.dst, kServer);
    EXPECT_EQ(s.data.size(), 136u);
  }
  EXPECT_EQ(at, (std::vector<uint32_t>{100, 101, 107, 116, 128}));
  const PGUdp4Loop req = rig.lastLoop();
  EXPECT_EQ(req.local, kLocal);
  EXPECT_EQ(req.flag, 0);

  // After a reply, one request per keep time (10 s by default).
  rig.reply(136);
  rig.link.sent.clear();
  rig.tickTo(160);
  at.clear();
  for (const Sent &s : rig.link.of(kPGUdp4LoopRequest)) at.push_back(s.at);
  EXPECT_EQ(at, (std::vector<uint32_t>{138, 148, 158}));

  // Without a server nothing is ever sent.
  FakeLink quiet;
  CPGSockDrivUDP4HoleClt none(quiet, nullptr);
  none.Enable(1);
  for (uint32_t t = 1; t < 100; ++t) none.LoopTick(t);
  EXPECT_TRUE(quiet.sent.empty());
}

TEST(CPGSockDrivUDP4HoleCltTest, ProbeServerMappingsAreClassifiedReportedAndAcknowledged) {
  struct Case {
    const char *name;
    PGWireAddr4 mapped1, mapped2;
    uint32_t typeWord;
    uint8_t rule;
  };
  const Case cases[] = {
      {"cone", kPub, kPub, 2, 0},
      {"cone with a second public address", kPub, pgWireAddr4(203, 0, 113, 77, 40000), 2 | 1024, 0},
      {"symmetric, incremental", pgWireAddr4(203, 0, 113, 5, 40001), pgWireAddr4(203, 0, 113, 5, 40002), 3,
       1},
      {"symmetric, range", pgWireAddr4(203, 0, 113, 5, 51000), pgWireAddr4(203, 0, 113, 5, 62000), 3, 2},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.link.now = 10;
    rig.clt.Enable(10);
    rig.reply(136);
    EXPECT_EQ(rig.clt.PubAddr(), kPub) << c.name;
    const auto probes = rig.link.of(141);
    ASSERT_EQ(probes.size(), 2u) << c.name;
    EXPECT_EQ(probes[0].dst, kProbe1);
    EXPECT_EQ(probes[1].dst, kProbe2);
    rig.report(kProbe1, c.mapped1);
    EXPECT_EQ(rig.clt.NatTypeWord(), 0u) << c.name << ": classified before every probe server answered";
    rig.report(kProbe2, c.mapped2);
    EXPECT_EQ(rig.clt.NatTypeWord(), c.typeWord) << c.name;
    EXPECT_EQ(rig.clt.Rule(), c.rule) << c.name;
    EXPECT_EQ(rig.clt.ProbeFlags(), 0u) << c.name;
    ASSERT_TRUE(rig.clt.ReportPending()) << c.name;
    rig.tickTo(11);  // at most one request a second: the report goes next tick
    const PGUdp4Loop req = rig.lastLoop();
    EXPECT_EQ(req.flag, 1) << c.name;
    EXPECT_EQ(req.natType, c.typeWord) << c.name;
    EXPECT_EQ(req.rule, c.rule) << c.name;
    EXPECT_EQ(req.natKeep, 10) << c.name;
    // Unacknowledged, the report rides on the next requests; an
    // acknowledging reply ends it.
    rig.tickTo(12);
    EXPECT_EQ(rig.lastLoop().flag, 1) << c.name;
    rig.reply(136, /*flag=*/0, 0, 0);
    EXPECT_TRUE(rig.clt.ReportPending()) << c.name;
    rig.reply(136, /*flag=*/1, 0, 0);
    EXPECT_FALSE(rig.clt.ReportPending()) << c.name;
    EXPECT_EQ(rig.clt.NatTypeWord(), c.typeWord) << c.name;
  }
}

TEST(CPGSockDrivUDP4HoleCltTest, StrangersAreIgnoredAndSilentProbeServersGivenUp) {
  Rig rig;
  rig.link.now = 10;
  rig.clt.Enable(10);
  // A reply from another address than the server changes nothing.
  rig.reply(136, 0, 0, 0, {kProbe1, kProbe2}, pgWireAddr4(198, 18, 0, 66, 7781));
  EXPECT_FALSE(rig.clt.ReplySeen());
  EXPECT_TRUE(rig.link.of(141).empty());
  rig.reply(136);
  // A report from a stranger is no probe server's mapping.
  rig.report(pgWireAddr4(198, 18, 0, 66, 7790), pgWireAddr4(203, 0, 113, 5, 1));
  rig.report(kProbe1, kPub);
  EXPECT_EQ(rig.clt.NatTypeWord(), 0u);
  // Probe server 2 never answers: after its fourth probe it counts as done
  // and probe server 1's mapping alone classifies.
  rig.tickTo(20);
  EXPECT_EQ(rig.link.of(141).size(), 1u + 4u);
  EXPECT_EQ(rig.clt.NatTypeWord(), 2u);

  // No probe server answers at all: the type stays unknown, each is probed
  // once a second, given up after ten probes, and a request tells the server.
  Rig mute;
  mute.link.now = 10;
  mute.clt.Enable(10);
  mute.reply(136);
  mute.tickTo(40);
  EXPECT_EQ(mute.link.of(141).size(), 20u);
  EXPECT_EQ(mute.clt.NatTypeWord(), 0u);
  const PGUdp4Loop req = mute.lastLoop();
  EXPECT_EQ(req.probe[0].flag & 1, 1);
  EXPECT_EQ(req.probe[1].flag & 1, 1);
}

TEST(CPGSockDrivUDP4HoleCltTest, ServerNatDataIsTakenOnlyFromTheLongerReplies) {
  Rig rig;
  rig.link.now = 10;
  rig.clt.Enable(10);
  // 44 bytes: address and the first three probe servers, no NAT data.
  rig.reply(44, 0, 3, 30, {kProbe1, kProbe2, kProbe1, kProbe2});
  EXPECT_EQ(rig.clt.PubAddr(), kPub);
  EXPECT_EQ(rig.clt.NatTypeWord(), 0u);
  EXPECT_EQ(rig.clt.NatKeep(), 10u);
  EXPECT_FALSE(rig.lastLoop().probe[3].isSet());
  // 56 bytes: the server's view is taken, keep time included.
  rig.reply(56, 0, 2, 30);
  EXPECT_EQ(rig.clt.NatTypeWord(), 2u);
  EXPECT_EQ(rig.clt.NatKeep(), 30u);
  // A keep time below 11 falls back to the minimum.
  rig.reply(56, 0, 2, 4);
  EXPECT_EQ(rig.clt.NatKeep(), 10u);
}

namespace {

// Two clients and a server on an in-memory network without NAT: datagrams
// go to the client whose public address they name; the "server" relays
// 143 -> 144 and 145 -> 146 as the test server's NAT layer does. A TTL-1
// datagram dies at the first router and the TTL-4 pokes before the peer's
// router, so they are dropped.
struct Net {
  struct Node final : IPGHoleLink {
    int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned ttl) override {
      const auto *p = static_cast<const uint8_t *>(data);
      if (ttl != 1 && ttl != 4) net->queue.push_back({self, dst, std::vector<uint8_t>(p, p + length)});
      ++sent;
      return int(length);
    }
    void OnAddr(const PGWireAddr4 &, uint32_t) override {}
    void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) override { reached.push_back({peer, flag}); }
    Net *net = nullptr;
    PGWireAddr4 self;
    unsigned sent = 0;
    std::vector<std::pair<PGWireAddr4, uint32_t>> reached;
  };
  struct Dg {
    PGWireAddr4 from, to;
    std::vector<uint8_t> data;
  };
  Net() {
    a.self = kA;
    b.self = kB;
    a.net = b.net = this;
    for (auto [node, clt] : {std::pair{&a, &ca}, std::pair{&b, &cb}}) {
      clt->SetLocalAddr(node->self);
      clt->SetInitProxy(kServer, 1);
      clt->Enable(1);
      PGUdp4Loop r;
      r.kind = kPGUdp4LoopReply;
      r.pub = node->self;
      uint8_t out[136];
      clt->OnControl(kServer, out, pgUdp4LoopEncode(r, out, sizeof(out)), 1);
    }
    queue.clear();
    a.sent = b.sent = 0;
  }
  void pump() {
    for (int guard = 0; guard < 1000 && !queue.empty(); ++guard) {
      Dg dg = queue.front();
      queue.erase(queue.begin());
      if (dg.to == kServer) {
        PGUdp4ExtProxy m;
        if (!pgUdp4ExtProxyDecode(dg.data.data(), dg.data.size(), m)) continue;
        const bool req = m.kind == 143;
        m.kind = req ? 144 : 146;
        m.server = req ? m.target : m.reqPub;
        uint8_t out[180];
        const std::size_t n = pgUdp4ExtProxyEncode(m, out, sizeof(out));
        queue.push_back({kServer, m.server, std::vector<uint8_t>(out, out + n)});
        continue;
      }
      CPGSockDrivUDP4HoleClt *to = dg.to == kA ? &ca : dg.to == kB ? &cb : nullptr;
      if (to) to->OnControl(dg.from, dg.data.data(), dg.data.size(), 1);
    }
  }
  static inline const PGWireAddr4 kA = pgWireAddr4(198, 18, 0, 11, 4000);
  static inline const PGWireAddr4 kB = pgWireAddr4(198, 18, 0, 12, 4000);
  std::vector<Dg> queue;
  Node a, b;
  CPGSockDrivUDP4HoleClt ca{a, nullptr}, cb{b, nullptr};
};

}  // namespace

TEST(CPGSockDrivUDP4HoleCltTest, ExtendedExchangeReachesThePeerOnBothSides) {
  Net net;
  EXPECT_FALSE(net.ca.HoleCheck(Net::kB, &kServer, 1000));
  // The attempt: three pokes opening this side's mapping, a short-TTL 147
  // (lost at the router) and the 143.
  ASSERT_EQ(net.queue.size(), 1u);
  EXPECT_EQ(net.queue[0].to, kServer);
  EXPECT_EQ(net.a.sent, 5u);
  // The backoff holds the next attempt back for 100 ms.
  EXPECT_FALSE(net.ca.HoleCheck(Net::kB, &kServer, 1050));
  EXPECT_EQ(net.a.sent, 5u);
  net.pump();
  PGWireAddr4 path;
  ASSERT_TRUE(net.ca.PeerPath(Net::kB, &path));
  EXPECT_EQ(path, Net::kB);
  ASSERT_TRUE(net.cb.PeerPath(Net::kA, &path));
  EXPECT_EQ(path, Net::kA);
  // Every connect reply (148, and 152 from the local connect) reports the
  // peer; only the peer is reported.
  ASSERT_FALSE(net.a.reached.empty());
  ASSERT_FALSE(net.b.reached.empty());
  for (const auto &r : net.a.reached) EXPECT_EQ(r, (std::pair<PGWireAddr4, uint32_t>{Net::kB, 1}));
  for (const auto &r : net.b.reached) EXPECT_EQ(r, (std::pair<PGWireAddr4, uint32_t>{Net::kA, 1}));
  EXPECT_TRUE(net.ca.HoleCheck(Net::kB, &kServer, 1060));
}

TEST(CPGSockDrivUDP4HoleCltTest, ConnectRepliesFromStrangersAndHugePortRunsAreBounded) {
  Net net;
  // A 148 naming a peer this station never asked for changes nothing.
  PGUdp4AddrMsg reply;
  reply.kind = 148;
  reply.addr[2] = pgWireAddr4(198, 18, 0, 99, 1);
  uint8_t out[180];
  net.ca.OnControl(Net::kB, out, pgUdp4AddrMsgEncode(reply, out, sizeof(out)), 1);
  EXPECT_EQ(net.ca.PeerCount(), 0u);
  EXPECT_TRUE(net.a.reached.empty());
  // A 144 whose candidate asks for 65535 consecutive ports gets at most
  // kMaxPortRun 147s (plus the 145 answer).
  PGUdp4ExtProxy req;
  req.kind = 144;
  req.reqPub = Net::kB;
  req.target = Net::kA;
  req.reqCand[0] = pgWireAddr4(198, 18, 0, 12, 1024, 65535);
  net.ca.OnControl(kServer, out, pgUdp4ExtProxyEncode(req, out, sizeof(out)), 1);
  // pokes, peer address, run, 145
  EXPECT_EQ(net.a.sent, 3u + 1u + CPGSockDrivUDP4HoleClt::kMaxPortRun + 1u);
}

TEST(CPGSockDrivUDP4HoleCltTest, FullConeTest) {
  const PGWireAddr4 other = pgWireAddr4(198, 18, 0, 50, 7781);
  auto msg = [](uint8_t kind, PGWireAddr4 a0, PGWireAddr4 a1) {
    PGUdp4AddrMsg m;
    m.kind = kind;
    m.addr[0] = a0;
    m.addr[1] = a1;
    std::vector<uint8_t> out(20);
    pgUdp4AddrMsgEncode(m, out.data(), out.size());
    return out;
  };
  struct Case {
    const char *name;
    PGWireAddr4 from;
    std::vector<uint8_t> dg;
    bool fullCone;
  };
  const Case cases[] = {
      {"a stranger reached the public address", other, msg(140, other, kPub), true},
      {"the 140 names another station", other, msg(140, other, pgWireAddr4(203, 0, 113, 6, 40000)), false},
      {"the sender is a probe server", kProbe1, msg(140, kProbe1, kPub), false},
      {"the sender is the server", kServer, msg(140, kServer, kPub), false},
      {"truncated", other,
       [&] {
         auto v = msg(140, other, kPub);
         v.resize(12);
         return v;
       }(),
       false},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.link.now = 10;
    rig.clt.Enable(10);
    rig.reply(136, 0, 2, 30);
    rig.clt.OnControl(c.from, c.dg.data(), c.dg.size(), 10);
    EXPECT_EQ((rig.clt.NatTypeWord() & kPGNatFullCone) != 0, c.fullCone) << c.name;
    EXPECT_EQ(rig.clt.ReportPending(), c.fullCone) << c.name;
  }
  // A 139 from the server, or from a probe server the loop reply named,
  // makes the station send a 140 to the named address, which then counts as
  // a recent server; from anyone else nothing.
  const struct {
    const char *name;
    PGWireAddr4 from;
    bool answered;
  } asks[] = {{"the server", kServer, true},
              {"probe server 1", kProbe1, true},
              {"probe server 2", kProbe2, true},
              {"a stranger", other, false},
              {"the probe server's address on another port", pgWireAddr4(198, 18, 0, 11, 7792), false}};
  for (const auto &a : asks) {
    Rig rig;
    rig.link.now = 10;
    rig.clt.Enable(10);
    rig.reply(136, 0, 2, 30);
    const auto dg = msg(139, {}, other);
    rig.clt.OnControl(a.from, dg.data(), dg.size(), 10);
    const auto sent = rig.link.of(140);
    ASSERT_EQ(sent.size(), a.answered ? 1u : 0u) << a.name;
    if (!a.answered) continue;
    EXPECT_EQ(sent[0].dst, other);
    PGUdp4AddrMsg out;
    ASSERT_TRUE(pgUdp4AddrMsgDecode(sent[0].data.data(), sent[0].data.size(), out));
    EXPECT_EQ(out.addr[0], kPub);
    const auto back = msg(140, other, kPub);
    rig.clt.OnControl(other, back.data(), back.size(), 10);
    EXPECT_EQ(rig.clt.NatTypeWord() & kPGNatFullCone, 0u) << a.name;
  }
}

TEST(CPGSockDrivUDP4HoleCltTest, OwnAddressesAreThePublicOneAndRecentProbeMappings) {
  // The transport asks every 61 s whether an address it was told of still
  // belongs to the station: the public address does while it is the
  // server's answer, a probe server's mapping for 60 s after its report.
  const PGWireAddr4 mapped1 = pgWireAddr4(203, 0, 113, 5, 40001);
  const PGWireAddr4 mapped2 = pgWireAddr4(203, 0, 113, 5, 40002);
  Rig rig;
  rig.link.now = 10;
  rig.clt.Enable(10);
  EXPECT_FALSE(rig.clt.IsOwnAddr(kPub)) << "nothing is known before the reply";
  rig.reply(136);
  rig.report(kProbe1, mapped1);
  rig.tickTo(30);
  rig.report(kProbe2, mapped2);
  const struct {
    uint32_t at;
    PGWireAddr4 addr;
    bool own;
  } cases[] = {
      {30, kPub, true},     {30, mapped1, true},  {30, mapped2, true},
      {30, kLocal, false},  {30, kServer, false}, {70, mapped1, true},
      {71, mapped1, false}, {71, mapped2, true},  {90, mapped2, true},
      {91, mapped2, false}, {91, kPub, true},     {91, pgWireAddr4(203, 0, 113, 5, 40000 + 9), false},
  };
  for (const auto &c : cases) {
    rig.tickTo(c.at);
    EXPECT_EQ(rig.clt.IsOwnAddr(c.addr), c.own) << c.at << " " << int(c.addr.port);
  }
}

TEST(CPGSockDrivUDP4HoleCltTest, APeerARelayCarriesIsRetriedAtMostEvery180s) {
  // A peer that never answers is tried again at 0.1, 0.2, 0.4 ... s gaps
  // while data keeps going to it: up to every 3 s, or up to every 180 s
  // while a relay carries its data.
  const PGWireAddr4 peer = pgWireAddr4(198, 51, 100, 7, 5000);
  const struct {
    bool forwarding;
    uint64_t lastGapMs;
  } cases[] = {{false, 3000}, {true, 180000}};
  for (const auto &c : cases) {
    Rig rig;
    rig.link.now = 10;
    rig.clt.Enable(10);
    rig.reply(136);
    std::vector<uint64_t> at;
    for (uint64_t ms = 0; ms <= 900000; ms += 100) {
      const std::size_t before = rig.link.of(147).size();
      EXPECT_FALSE(rig.clt.HoleCheck(peer, nullptr, ms, c.forwarding));
      if (rig.link.of(147).size() > before) at.push_back(ms);
    }
    ASSERT_GE(at.size(), 3u) << c.forwarding;
    EXPECT_EQ(at[1] - at[0], 100u) << c.forwarding;
    std::vector<uint64_t> gaps;
    for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    EXPECT_EQ(*std::max_element(gaps.begin(), gaps.end()), c.lastGapMs) << c.forwarding;
    EXPECT_EQ(gaps.back(), c.lastGapMs) << c.forwarding;
  }
}

}  // namespace CPGSockDrivUDP4HoleCltTestFile
