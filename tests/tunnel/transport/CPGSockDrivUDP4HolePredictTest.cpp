// The hole client's symmetric-to-cone exchange on a fake clock and fake
// sockets: the symmetric side offers its pool's prediction parameters and
// sends from its pool; the cone side sprays the peer's likely ports; a 147
// that comes in on a pool socket binds it, unless the transport has no
// room to read it.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "CPGSockDrivUDP4HoleClt.h"
#include "HoleTestKit.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"

namespace CPGSockDrivUDP4HolePredictTestFile {  // own names in a unity batch

using holetest::FakeSockets;

namespace {

const PGWireAddr4 kServer = pgWireAddr4(198, 18, 0, 1, 7781);
const PGWireAddr4 kPub = pgWireAddr4(203, 0, 113, 5, 40000);
const PGWireAddr4 kLocal = pgWireAddr4(192, 168, 1, 9, 5000);
const PGWireAddr4 kPeer = pgWireAddr4(203, 0, 113, 80, 41000);

struct Link final : IPGHoleLink {
  int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned) override {
    const auto *p = static_cast<const uint8_t *>(data);
    sent.push_back({dst, std::vector<uint8_t>(p, p + length)});
    return int(length);
  }
  void OnAddr(const PGWireAddr4 &, uint32_t) override {}
  void StepTimer(bool on, unsigned periodMs) override {
    timerOn = on;
    period = periodMs;
  }
  bool PoolSocket(int fd, bool on) override {
    registered.push_back({fd, on});
    return room;
  }
  std::vector<std::pair<PGWireAddr4, std::vector<uint8_t>>> of(uint8_t kind) const {
    std::vector<std::pair<PGWireAddr4, std::vector<uint8_t>>> out;
    for (const auto &s : sent)
      if (s.second.size() > 4 && s.second[1] == kind) out.push_back(s);
    return out;
  }
  std::vector<std::pair<PGWireAddr4, std::vector<uint8_t>>> sent;
  std::vector<std::pair<int, bool>> registered;
  bool timerOn = false, room = true;
  unsigned period = 0;
};

std::vector<uint8_t> encode(const PGUdp4ExtProxy &m) {
  std::vector<uint8_t> out(180);
  out.resize(pgUdp4ExtProxyEncode(m, out.data(), out.size()));
  return out;
}

PGUdp4ExtProxy decodeProxy(const std::vector<uint8_t> &v) {
  PGUdp4ExtProxy m;
  EXPECT_TRUE(pgUdp4ExtProxyDecode(v.data(), v.size(), m));
  return m;
}

// A station at second 10 whose server says what its NAT is; the symmetric
// one is told rule 5 {step 1, 16 ranges, multiplier 1}, so it opens a pool.
struct Rig {
  explicit Rig(uint16_t natType) {
    clt.SetLocalAddr(kLocal);
    clt.SetInitProxy(kServer, 10);
    clt.Enable(10);
    PGUdp4Loop r;
    r.kind = kPGUdp4LoopReply;
    r.pub = kPub;
    r.natType = natType;
    r.natKeep = 20;
    if (natType == kPGNatSymmetric) {
      r.rule = kPGNatRuleScanned;
      const uint8_t p[4] = {0, 1, 16, 1};
      std::copy(p, p + 4, r.param);
      std::copy(kPub.ip, kPub.ip + 4, r.sameIp);
    }
    uint8_t out[136];
    clt.OnControl(kServer, out, pgUdp4LoopEncode(r, out, sizeof(out)), 10);
    link.sent.clear();
  }
  void feed(const PGWireAddr4 &from, const std::vector<uint8_t> &dg, int poolFd = -1) {
    clt.OnControl(from, dg.data(), dg.size(), 10, poolFd);
  }
  FakeSockets sockets;
  Link link;
  CPGSockDrivUDP4HoleClt clt{link, nullptr, &sockets};
};

}  // namespace

TEST(CPGSockDrivUDP4HolePredictTest, SymmetricSideMeetsAConePeerFromItsPool) {
  Rig sym(kPGNatSymmetric);
  ASSERT_TRUE(sym.clt.Pool().Open());
  EXPECT_EQ(sym.clt.Pool().Count(), 160u);
  // The first attempt: the peer's NAT is not known yet, so no parameters.
  EXPECT_FALSE(sym.clt.HoleCheck(kPeer, &kServer, 1000));
  auto proxies = sym.link.of(143);
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ(decodeProxy(proxies[0].second).flag & 2, 0);
  // The cone peer's answer makes it ask again, now with its parameters.
  PGUdp4ExtProxy reply;
  reply.kind = 146;
  reply.flag = 4;
  reply.reqPub = kPub;
  reply.target = kPeer;
  reply.tgtNatType = kPGNatCone;
  reply.list[0] = kPeer;
  sym.link.sent.clear();
  sym.feed(kServer, encode(reply));
  proxies = sym.link.of(143);
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ(proxies[0].first, kServer);
  const PGUdp4ExtProxy again = decodeProxy(proxies[0].second);
  EXPECT_EQ(again.flag & 2, 2);
  EXPECT_EQ(again.state, 0);
  EXPECT_EQ(again.portStep, 1);
  EXPECT_EQ(again.rangeCount, 16);
  EXPECT_EQ(again.sockPerPeer, 128);
  EXPECT_TRUE(sym.link.timerOn);
  EXPECT_EQ(sym.link.period, 100u);
  // Each step sends 147s to the peer from the next 16 pool sockets; after
  // the whole pool the exchange is done and the timer stops.
  std::set<int> from;
  for (int step = 0; step < 10; ++step) {
    sym.sockets.sent.clear();
    sym.clt.StepTimer(10);
    EXPECT_EQ(sym.sockets.sent.size(), 16u) << step;
    for (const auto &d : sym.sockets.sent) {
      EXPECT_EQ(d.dst, kPeer);
      EXPECT_EQ(d.data[1], 147);
      from.insert(d.fd);
    }
  }
  EXPECT_EQ(from.size(), 160u) << "every pool socket once";
  EXPECT_EQ(sym.clt.PeerExchange(kPeer), 2);
  sym.clt.StepTimer(10);
  EXPECT_FALSE(sym.link.timerOn);

  // The cone side's spray gets through to one pool socket: the 147 binds it
  // (registered for the transport) and is answered through it; data then
  // goes from it, wrapped.
  const uint32_t h = sym.clt.Pool().HandleAt(42);
  const int fd = sym.clt.Pool().FdOf(h);
  PGUdp4AddrMsg req;
  req.kind = 147;
  req.addr[0] = pgWireAddr4(203, 0, 113, 5, 2090);
  req.addr[1] = kPeer;
  req.addr[2] = kPub;
  std::vector<uint8_t> dg(36);
  pgUdp4AddrMsgEncode(req, dg.data(), dg.size());
  sym.sockets.sent.clear();
  sym.feed(kPeer, dg, fd);
  EXPECT_EQ(sym.link.registered, (std::vector<std::pair<int, bool>>{{fd, true}}));
  ASSERT_EQ(sym.sockets.sent.size(), 1u);
  EXPECT_EQ(sym.sockets.sent[0].fd, fd);
  EXPECT_EQ(sym.sockets.sent[0].data[1], 148);
  EXPECT_TRUE(sym.link.of(148).empty());
  uint8_t raw[64 + 6] = {};
  raw[64 + 1] = 1;
  sym.sockets.sent.clear();
  sym.clt.HoleRecv(kPeer, kPeer, false);
  EXPECT_EQ(sym.clt.HoleSend(kPeer, raw + 64, 6, 64), 6);
  ASSERT_EQ(sym.sockets.sent.size(), 1u);
  EXPECT_EQ(sym.sockets.sent[0].fd, fd);
  EXPECT_EQ(sym.sockets.sent[0].data.size(), 18u);
  // Forgetting the peer releases the socket.
  sym.clt.PeerReset(kPeer);
  EXPECT_EQ(sym.link.registered.back(), (std::pair<int, bool>{fd, false}));
}

TEST(CPGSockDrivUDP4HolePredictTest, AFullDescriptorTableKeepsThePeerOnTheSharedSocket) {
  Rig sym(kPGNatSymmetric);
  sym.link.room = false;
  const int fd = sym.clt.Pool().FdOf(sym.clt.Pool().HandleAt(7));
  PGUdp4AddrMsg req;
  req.kind = 147;
  req.addr[0] = kPub;
  req.addr[1] = kPeer;
  req.addr[2] = kPub;
  std::vector<uint8_t> dg(36);
  pgUdp4AddrMsgEncode(req, dg.data(), dg.size());
  sym.feed(kPeer, dg, fd);
  ASSERT_EQ(sym.link.registered.size(), 1u) << "asked, and refused";
  // Still answered through the socket it came in on, but data to the peer
  // goes through the shared socket the transport reads.
  ASSERT_EQ(sym.sockets.sent.size(), 1u);
  EXPECT_EQ(sym.sockets.sent[0].fd, fd);
  sym.clt.HoleRecv(kPeer, kPeer, false);
  uint8_t raw[64 + 6] = {};
  raw[64 + 1] = 1;
  sym.sockets.sent.clear();
  sym.link.sent.clear();
  EXPECT_EQ(sym.clt.HoleSend(kPeer, raw + 64, 6, 64), 6);
  EXPECT_TRUE(sym.sockets.sent.empty());
  EXPECT_EQ(sym.link.sent.size(), 1u);
  // An incomplete rule from the server closes the pool.
  PGUdp4Loop r;
  r.kind = kPGUdp4LoopReply;
  r.pub = kPub;
  r.natType = kPGNatSymmetric;
  r.rule = kPGNatRuleScanned;
  r.param[2] = 16;
  uint8_t out[136];
  sym.clt.OnControl(kServer, out, pgUdp4LoopEncode(r, out, sizeof(out)), 11);
  EXPECT_FALSE(sym.clt.Pool().Open());
  EXPECT_TRUE(sym.sockets.open.empty());
}

TEST(CPGSockDrivUDP4HolePredictTest, ConeSideSpraysTheSymmetricPeersLikelyPorts) {
  struct Case {
    const char *name;
    uint8_t step, ranges, perPeer;
    bool reached;
    int state;  // byte 116 of the answer; -1: not answered
    PGWireAddr4 from = kServer;
  };
  const Case cases[] = {
      {"step 1, 16 ranges", 1, 16, 128, false, 1},
      {"step 31, 4 ranges", 31, 4, 4, false, 1},
      {"a parameter missing", 1, 0, 128, false, 0},
      {"a stride that would spray thousands of ports a step", 1, 1, 32, false, 0},
      {"the peer is reached already", 1, 16, 128, true, 2},
      {"not relayed by the server", 1, 16, 128, false, -1, kPeer},
  };
  for (const Case &c : cases) {
    Rig cone(kPGNatCone);
    const PGWireAddr4 alt = pgWireAddr4(203, 0, 113, 81, 41000);
    if (c.reached) {
      cone.clt.HoleCheck(kPeer, &kServer, 1000);
      PGUdp4AddrMsg r;
      r.kind = 148;
      r.addr[0] = kPub;
      r.addr[1] = kPub;
      r.addr[2] = kPeer;
      std::vector<uint8_t> dg(36);
      pgUdp4AddrMsgEncode(r, dg.data(), dg.size());
      cone.feed(kPeer, dg);
      cone.link.sent.clear();
    }
    PGUdp4ExtProxy req;
    req.kind = 144;
    req.flag = 2;
    req.reqPub = kPeer;
    req.target = kPub;
    req.reqCand[0] = kPeer;
    req.reqCand[1] = alt;
    req.reqNatType = kPGNatSymmetric;
    req.reqRule = kPGNatRuleScanned;
    req.portStep = c.step;
    req.rangeCount = c.ranges;
    req.sockPerPeer = c.perPeer;
    cone.feed(c.from, encode(req));
    const auto answers = cone.link.of(145);
    if (c.state < 0) {
      EXPECT_TRUE(cone.link.sent.empty()) << c.name;
      EXPECT_FALSE(cone.link.timerOn) << c.name;
      continue;
    }
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(decodeProxy(answers[0].second).state, c.state) << c.name;
    EXPECT_EQ(cone.link.timerOn, c.state == 1) << c.name;
    if (c.state != 1) continue;
    EXPECT_EQ(cone.link.period, pgNatSprayPeriodMs(c.step, c.ranges, c.perPeer)) << c.name;
    // One range a step; two rounds over every range, to the peer's address
    // and to its other address.
    std::multiset<uint16_t> want;
    for (uint32_t round = 0; round < 2; ++round)
      for (uint32_t r = 0; r < c.ranges; ++r)
        for (uint16_t p : pgNatSprayPorts(r, round, c.step, c.ranges, c.perPeer)) want.insert(p);
    cone.link.sent.clear();
    for (unsigned step = 0; step < 2u * c.ranges; ++step) cone.clt.StepTimer(10);
    std::multiset<uint16_t> toPeer, toAlt;
    for (const auto &[dst, data] : cone.link.of(147)) {
      if (std::equal(dst.ip, dst.ip + 4, kPeer.ip)) toPeer.insert(dst.port);
      if (std::equal(dst.ip, dst.ip + 4, alt.ip)) toAlt.insert(dst.port);
    }
    EXPECT_EQ(toPeer, want) << c.name;
    EXPECT_EQ(toAlt, want) << c.name;
    EXPECT_EQ(cone.clt.PeerExchange(kPeer), 2) << c.name;
    cone.clt.StepTimer(10);
    EXPECT_FALSE(cone.link.timerOn) << c.name;
  }
}

}  // namespace CPGSockDrivUDP4HolePredictTestFile
