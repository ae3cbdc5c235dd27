// The hole client's peer side stepped on a fake clock: the connect
// exchanges through the server and straight (132..138, 151/152), the echo
// (149/150), the data path through the hole (HoleSend, HoleRecv), the path
// description for the transport, and what strangers cannot make it do.
#include <gtest/gtest.h>

#include <vector>

#include "CPGSockDrivUDP4HoleClt.h"
#include "PGLog.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"
#include "pgUtil.h"

namespace CPGSockDrivUDP4HolePeerTestFile {  // own names in a unity batch

namespace {

const PGWireAddr4 kServer = pgWireAddr4(198, 18, 0, 1, 7781);
const PGWireAddr4 kPub = pgWireAddr4(203, 0, 113, 5, 40000);
const PGWireAddr4 kLocal = pgWireAddr4(192, 168, 1, 9, 5000);
const PGWireAddr4 kPeer = pgWireAddr4(203, 0, 113, 80, 41000);
const PGWireAddr4 kPeerPriv = pgWireAddr4(10, 0, 0, 7, 6000);
const PGWireAddr4 kStranger = pgWireAddr4(198, 51, 100, 66, 999);

struct Sent {
  PGWireAddr4 dst;
  unsigned ttl;
  std::vector<uint8_t> data;
};

struct FakeLink final : IPGHoleLink {
  int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned ttl) override {
    const auto *p = static_cast<const uint8_t *>(data);
    sent.push_back({dst, ttl, std::vector<uint8_t>(p, p + length)});
    return int(length);
  }
  void OnAddr(const PGWireAddr4 &, uint32_t) override {}
  void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) override { reached.push_back({peer, flag}); }
  std::vector<Sent> of(uint8_t kind) const {
    std::vector<Sent> out;
    for (const Sent &s : sent)
      if (s.data.size() > 4 && s.data[1] == kind) out.push_back(s);
    return out;
  }
  std::vector<Sent> sent;
  std::vector<std::pair<PGWireAddr4, uint32_t>> reached;
};

std::vector<uint8_t> addrMsg(uint8_t kind, uint8_t flag, std::vector<PGWireAddr4> addrs) {
  PGUdp4AddrMsg m;
  m.kind = kind;
  m.flag = flag;
  for (std::size_t i = 0; i < addrs.size(); ++i) m.addr[i] = addrs[i];
  std::vector<uint8_t> out(44);
  out.resize(pgUdp4AddrMsgEncode(m, out.data(), out.size()));
  return out;
}

PGUdp4AddrMsg decoded(const Sent &s) {
  PGUdp4AddrMsg m;
  EXPECT_TRUE(pgUdp4AddrMsgDecode(s.data.data(), s.data.size(), m));
  return m;
}

// A client that knows its public address (the loop reply came) at second 10.
struct Rig {
  explicit Rig(uint16_t natType = kPGNatCone) {
    clt.SetLocalAddr(kLocal);
    clt.SetInitProxy(kServer, 10);
    clt.Enable(10);
    PGUdp4Loop r;
    r.kind = kPGUdp4LoopReply;
    r.pub = kPub;
    r.natType = natType;
    r.natKeep = 20;
    uint8_t out[136];
    clt.OnControl(kServer, out, pgUdp4LoopEncode(r, out, sizeof(out)), 10);
    link.sent.clear();
  }
  void feed(const PGWireAddr4 &from, const std::vector<uint8_t> &dg, uint32_t now = 10) {
    clt.OnControl(from, dg.data(), dg.size(), now);
  }
  // The peer reached through a 148 from fwd, which saw this station as
  // seenAs; its local address is kPeerPriv.
  void reach(const PGWireAddr4 &fwd, const PGWireAddr4 &seenAs = kPub) {
    feed(kPeer, addrMsg(137, 0, {kPeer, kPeerPriv, kPub, kPub}));
    feed(fwd, addrMsg(148, 0, {seenAs, kPub, kPeer, kPeerPriv}));
    link.sent.clear();
  }
  FakeLink link;
  CPGSockDrivUDP4HoleClt clt{link, nullptr};
};

}  // namespace

TEST(CPGSockDrivUDP4HolePeerTest, ConnectRequestsAreAnsweredAndRepliesReachThePeer) {
  Rig rig;
  // 137 from a peer without a record: the record is made, and the answer
  // carries the requester's actual address, this station's public and local.
  const PGWireAddr4 actual = pgWireAddr4(203, 0, 113, 80, 41234);
  rig.feed(actual, addrMsg(137, 1, {kPeer, kPeerPriv, kPub, kPub}));
  EXPECT_EQ(rig.clt.PeerCount(), 1u);
  auto answers = rig.link.of(138);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].dst, actual);
  EXPECT_EQ(answers[0].data.size(), 44u);
  PGUdp4AddrMsg a = decoded(answers[0]);
  EXPECT_EQ(a.flag, 2);
  EXPECT_EQ(a.addr[0], kPeer) << "the requester's fields travel back unchanged";
  EXPECT_EQ(a.addr[2], actual);
  EXPECT_EQ(a.addr[3], kPub);
  EXPECT_EQ(a.addr[4], kLocal);
  EXPECT_TRUE(rig.link.reached.empty()) << "a request alone does not reach";

  // A 138 naming a station this client never heard of changes nothing and
  // is not answered.
  rig.link.sent.clear();
  rig.feed(kStranger, addrMsg(138, 2, {kPub, kLocal, kPub, kStranger, kStranger}));
  EXPECT_TRUE(rig.link.sent.empty());
  EXPECT_EQ(rig.clt.PeerCount(), 1u);
  EXPECT_TRUE(rig.link.reached.empty());

  // The peer's 138 from its router's address reaches it.
  rig.feed(actual, addrMsg(138, 2, {kPub, kLocal, kPub, kPeer, kPeerPriv}));
  EXPECT_TRUE(rig.link.sent.empty()) << "a reply is never answered";
  ASSERT_EQ(rig.link.reached.size(), 1u);
  EXPECT_EQ(rig.link.reached[0], (std::pair<PGWireAddr4, uint32_t>{kPeer, 1}));
  PGWireAddr4 path;
  ASSERT_TRUE(rig.clt.PeerPath(kPeer, &path));
  EXPECT_EQ(path, actual);
}

TEST(CPGSockDrivUDP4HolePeerTest, ProxyExchangeComesOnlyFromTheServer) {
  struct Case {
    const char *name;
    PGWireAddr4 from;
    std::vector<uint8_t> dg;
    bool answered;         // 133 back to the server
    std::size_t connects;  // 137s sent
  };
  const Case cases[] = {
      {"a request for this station", kServer, addrMsg(132, 0, {kPeer, kPeerPriv, {}, kPub}), true, 1},
      {"a request for another station", kServer,
       addrMsg(132, 0, {kPeer, kPeerPriv, {}, pgWireAddr4(203, 0, 113, 6, 40000)}), false, 0},
      {"a request from a stranger", kStranger, addrMsg(132, 0, {kPeer, kPeerPriv, {}, kPub}), false, 0},
      {"a reply", kServer, addrMsg(134, 0, {kPub, kLocal, {}, kPeer, kPeerPriv}), false, 1},
      {"a reply from a stranger", kStranger, addrMsg(134, 0, {kPub, kLocal, {}, kPeer, kPeerPriv}), false, 0},
      {"a truncated request", kServer,
       [] {
         auto v = addrMsg(132, 0, {kPeer, kPeerPriv, {}, kPub});
         v.resize(43);
         return v;
       }(),
       false, 0},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.feed(c.from, c.dg);
    const auto answers = rig.link.of(133);
    EXPECT_EQ(answers.size(), c.answered ? 1u : 0u) << c.name;
    if (c.answered) {
      EXPECT_EQ(answers[0].dst, kServer) << c.name;
      EXPECT_EQ(decoded(answers[0]).addr[4], kLocal) << c.name;
    }
    const auto connects = rig.link.of(137);
    ASSERT_EQ(connects.size(), c.connects) << c.name;
    if (c.connects) {
      // To the private address only: the copy to the peer's address is left
      // out, and no forwarding address is known yet.
      EXPECT_EQ(connects[0].dst, kPeerPriv) << c.name;
      const PGUdp4AddrMsg m = decoded(connects[0]);
      EXPECT_EQ(m.flag, 1) << c.name;
      EXPECT_EQ(m.addr[0], kPub) << c.name;
      EXPECT_EQ(m.addr[1], kLocal) << c.name;
      EXPECT_EQ(m.addr[2], kPeerPriv) << c.name;
      EXPECT_EQ(m.addr[3], kPeer) << c.name;
    }
  }
}

TEST(CPGSockDrivUDP4HolePeerTest, LocalConnectAndShortExtendedRequests) {
  Rig rig;
  // A 151 naming another station is dropped silently.
  rig.feed(kPeerPriv, addrMsg(151, 0, {{}, kPeer, pgWireAddr4(203, 0, 113, 6, 40000), kPeerPriv}));
  EXPECT_TRUE(rig.link.sent.empty());
  // A short (84-byte) 144 is answered with 84 bytes and never sends a 151.
  PGUdp4ExtProxy req;
  req.kind = 144;
  req.full = false;
  req.reqPub = kPeer;
  req.target = kPub;
  req.reqCand[0] = kPeer;
  req.reqLocal = kPeerPriv;
  uint8_t out[180];
  const std::size_t n = pgUdp4ExtProxyEncode(req, out, sizeof(out));
  ASSERT_EQ(n, 84u);
  rig.feed(kServer, std::vector<uint8_t>(out, out + n));
  const auto answers = rig.link.of(145);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].data.size(), 84u);
  EXPECT_TRUE(rig.link.of(151).empty());
  // The full form sends a 151 to the requester's local address.
  req.full = true;
  rig.link.sent.clear();
  rig.feed(kServer, std::vector<uint8_t>(out, out + pgUdp4ExtProxyEncode(req, out, sizeof(out))));
  const auto local = rig.link.of(151);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].dst, kPeerPriv);

  // The peer's 151 naming this station is answered with 152 and, its 4..11
  // being zero, always makes this side wrap its data.
  rig.link.sent.clear();
  rig.feed(kPeerPriv, addrMsg(151, 0, {{}, kPeer, kPub, kPeerPriv}));
  const auto replies = rig.link.of(152);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].dst, kPeerPriv);
  EXPECT_EQ(decoded(replies[0]).addr[0], kPeerPriv);
  EXPECT_EQ(decoded(replies[0]).addr[3], kLocal);
  // The 152 back reaches the peer at its private address.
  rig.feed(kPeerPriv, addrMsg(152, 0, {kPub, kPeer, kPeer, kPeerPriv}));
  PGWireAddr4 path;
  ASSERT_TRUE(rig.clt.PeerPath(kPeer, &path));
  EXPECT_EQ(path, kPeerPriv);
  uint8_t raw[64 + 6] = {0};
  uint8_t *data = raw + 64;
  data[1] = 1;
  rig.link.sent.clear();
  EXPECT_EQ(rig.clt.HoleSend(kPeer, data, 6, 64), 6);
  ASSERT_EQ(rig.link.sent.size(), 1u);
  EXPECT_EQ(rig.link.sent[0].data.size(), 18u) << "wrapped in kind 128";
}

TEST(CPGSockDrivUDP4HolePeerTest, HoleSendWrapsWhereThePeerNeedsIt) {
  struct Case {
    const char *name;
    PGWireAddr4 seenAs;   // how the peer saw this station (148)
    bool byConnectReply;  // reached by a 138 instead (its byte 2 bit 1)
    unsigned headroom;
    bool wrapped;
  };
  const PGWireAddr4 otherPort = pgWireAddr4(203, 0, 113, 5, 40007);
  const Case cases[] = {
      {"the peer saw the public address", kPub, false, 64, false},
      {"the peer saw another address", otherPort, false, 64, true},
      {"a connect reply asks for it", kPub, true, 64, true},
      {"too little headroom to wrap", otherPort, false, 8, false},
  };
  const uint8_t inner[6] = {0, 1, 0, 0, 7, 7};
  for (const Case &c : cases) {
    Rig rig;
    if (c.byConnectReply) {
      rig.feed(kPeer, addrMsg(137, 0, {kPeer, kPeerPriv, kPub, kPub}));
      rig.feed(kPeer, addrMsg(138, 2, {kPub, kLocal, kPub, kPeer, kPeerPriv}));
      rig.link.sent.clear();
    } else {
      rig.reach(kPeer, c.seenAs);
    }
    std::vector<uint8_t> raw(c.headroom + sizeof(inner));
    std::copy(inner, inner + sizeof(inner), raw.begin() + c.headroom);
    EXPECT_EQ(rig.clt.HoleSend(kPeer, raw.data() + c.headroom, sizeof(inner), c.headroom), 6) << c.name;
    ASSERT_EQ(rig.link.sent.size(), 1u) << c.name;
    const Sent &s = rig.link.sent[0];
    EXPECT_EQ(s.dst, kPeer) << c.name;
    if (!c.wrapped) {
      EXPECT_EQ(s.data, std::vector<uint8_t>(inner, inner + 6)) << c.name;
      continue;
    }
    PGUdp4Relayed r;
    ASSERT_TRUE(pgUdp4RelayedDecode(s.data.data(), s.data.size(), r)) << c.name;
    EXPECT_EQ(r.src, kPub) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(r.inner, r.inner + r.innerLen), std::vector<uint8_t>(inner, inner + 6));
  }
  // The server always gets its data wrapped; an unknown peer has no road.
  Rig rig;
  std::vector<uint8_t> raw(64 + 6);
  std::copy(inner, inner + 6, raw.begin() + 64);
  EXPECT_EQ(rig.clt.HoleSend(kServer, raw.data() + 64, 6, 64), 6);
  ASSERT_EQ(rig.link.sent.size(), 1u);
  EXPECT_EQ(rig.link.sent[0].dst, kServer);
  EXPECT_EQ(rig.link.sent[0].data[1], kPGUdp4Relayed);
  EXPECT_EQ(rig.clt.HoleSend(kStranger, raw.data() + 64, 6, 64), -1);
}

TEST(CPGSockDrivUDP4HolePeerTest, EchoKeepsMappingsOpenAndIdlePeersAreForgotten) {
  Rig rig;  // NAT keep time 20 from the server
  rig.reach(kPeer);
  for (uint32_t t = 11; t <= 45; ++t) rig.clt.PeerTick(t);
  // Idle since second 10: an echo at 30 and every second after, while the
  // peer stays silent.
  const auto echoes = rig.link.of(149);
  ASSERT_EQ(echoes.size(), 16u);
  EXPECT_EQ(echoes[0].dst, kPeer);
  EXPECT_EQ(decoded(echoes[0]).addr[0], kPub);
  EXPECT_EQ(decoded(echoes[0]).addr[1], kPeer);
  // The peer's 150 refreshes it; it is then quiet again until the keep time.
  rig.link.sent.clear();
  rig.feed(kPeer, addrMsg(150, 0, {kPeer, kPeer}), 45);
  for (uint32_t t = 46; t <= 64; ++t) rig.clt.PeerTick(t);
  EXPECT_TRUE(rig.link.of(149).empty());
  // Idle more than 60 s: the record goes.
  for (uint32_t t = 65; t <= 105; ++t) rig.clt.PeerTick(t);
  EXPECT_EQ(rig.clt.PeerCount(), 1u);
  rig.clt.PeerTick(106);
  EXPECT_EQ(rig.clt.PeerCount(), 0u);

  // A peer's 149 is answered with this station's public address.
  Rig other;
  other.reach(kPeer);
  other.feed(kPeer, addrMsg(149, 0, {kPeer, kPub}));
  const auto answers = other.link.of(150);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].dst, kPeer);
  EXPECT_EQ(decoded(answers[0]).addr[0], kPub);
  // No echoes to an open NAT's peer: its mapping never ages.
  Rig open;
  open.reach(kPeer);
  PGUdp4ExtProxy reply;
  reply.kind = 146;
  reply.target = kPeer;
  reply.tgtNatType = kPGNatOpen;
  uint8_t out[180];
  open.feed(kServer, std::vector<uint8_t>(out, out + pgUdp4ExtProxyEncode(reply, out, sizeof(out))));
  open.link.sent.clear();
  for (uint32_t t = 11; t <= 40; ++t) open.clt.PeerTick(t);
  EXPECT_TRUE(open.link.of(149).empty());
}

TEST(CPGSockDrivUDP4HolePeerTest, StrangersCannotMoveAReachedPath) {
  const PGWireAddr4 movedPort = pgWireAddr4(203, 0, 113, 80, 41999);
  struct Case {
    const char *name;
    PGWireAddr4 from;
    bool moves;
  };
  const Case cases[] = {
      {"the peer's router on another port", movedPort, true},
      {"a stranger", kStranger, false},
  };
  for (const Case &c : cases) {
    // By echo.
    Rig rig;
    rig.reach(kPeer);
    rig.feed(c.from, addrMsg(149, 0, {kPeer, kPub}));
    EXPECT_EQ(rig.link.of(150).size(), 1u) << c.name << ": answered either way";
    PGWireAddr4 path;
    ASSERT_TRUE(rig.clt.PeerPath(kPeer, &path));
    EXPECT_EQ(path, c.moves ? c.from : kPeer) << c.name;
    // By data wrapped in kind 128.
    Rig wrap;
    wrap.reach(kPeer);
    wrap.clt.HoleRecv(kPeer, c.from, true);
    ASSERT_TRUE(wrap.clt.PeerPath(kPeer, &path));
    EXPECT_EQ(path, c.moves ? c.from : kPeer) << c.name;
  }
  // Data from a peer that is not reached yet gives its path.
  Rig rig;
  rig.feed(kPeer, addrMsg(137, 0, {kPeer, kPeerPriv, kPub, kPub}));
  rig.clt.HoleRecv(kPeer, kPeer, false);
  PGWireAddr4 path;
  ASSERT_TRUE(rig.clt.PeerPath(kPeer, &path));
  EXPECT_EQ(path, kPeer);
}

TEST(CPGSockDrivUDP4HolePeerTest, PathsAreDescribedByTheirThroughKind) {
  struct Case {
    const char *name;
    uint16_t peerNat;
    bool privateFwd;
    uint32_t through;
  };
  const Case cases[] = {
      {"open", kPGNatOpen, false, 4},       {"full cone", kPGNatCone | kPGNatFullCone, false, 5},
      {"cone", kPGNatCone, false, 7},       {"symmetric", kPGNatSymmetric, false, 8},
      {"unknown", kPGNatUnknown, false, 0},
  };
  for (const Case &c : cases) {
    Rig rig;
    rig.reach(kPeer);
    PGUdp4ExtProxy reply;
    reply.kind = 146;
    reply.target = kPeer;
    reply.tgtNatType = c.peerNat;
    uint8_t out[180];
    rig.feed(kServer, std::vector<uint8_t>(out, out + pgUdp4ExtProxyEncode(reply, out, sizeof(out))));
    CPGSockDrivUDP4HoleClt::PathInfo info;
    ASSERT_TRUE(rig.clt.AddrInfo(kPeer, &info)) << c.name;
    EXPECT_EQ(info.through, c.through) << c.name;
    EXPECT_EQ(info.local, kPub) << c.name;
    EXPECT_EQ(info.remote, kPeer) << c.name;
    EXPECT_EQ(info.relay, kPeerPriv) << c.name;
  }
  // A peer on a private address: 13 when heard from its own public address
  // (local NAT), else 12; the server: 12 on a private address, else the
  // kind of this station's own NAT; an unknown address: nothing.
  const PGWireAddr4 lanPeer = pgWireAddr4(10, 0, 0, 9, 4000);
  Rig lan;
  lan.feed(lanPeer, addrMsg(137, 0, {lanPeer, lanPeer, kPub, kPub}));
  lan.feed(lanPeer, addrMsg(138, 0, {kPub, kLocal, kPub, lanPeer, lanPeer}));
  CPGSockDrivUDP4HoleClt::PathInfo info;
  ASSERT_TRUE(lan.clt.AddrInfo(lanPeer, &info));
  EXPECT_EQ(info.through, 13u);
  ASSERT_TRUE(lan.clt.AddrInfo(kServer, &info));
  EXPECT_EQ(info.through, 7u) << "a public server, this station behind a cone";
  EXPECT_EQ(info.local, kPub);
  EXPECT_EQ(info.remote, kServer);
  EXPECT_EQ(info.relay, kLocal);
  EXPECT_FALSE(lan.clt.AddrInfo(kStranger, &info));
  Rig fresh;
  fresh.clt.PeerReset(kPeer);
  fresh.reach(kPeer);
  fresh.clt.PeerReset(kPeer);
  EXPECT_FALSE(fresh.clt.AddrInfo(kPeer, &info)) << "a new connect forgets the path";
}

namespace {
std::vector<std::string> g_holeLogLines;
}  // namespace

// The handlers' lines name the hole client as tools look for it: on the
// debug console "CPGSockDrivUDP4HoleClt::<handler>", in the engine log its
// level-3 twin "SockDrivUDP4HoleClt: <handler>" ("SockDrivUDP4HoleClt::" for
// the extended proxy reply).
TEST(CPGSockDrivUDP4HolePeerTest, HandlerLinesNameTheHoleClientOnTheConsoleAndInTheLog) {
  g_holeLogLines.clear();
  pgLogOpen(0xF, nullptr, nullptr, 0, 0);
  pgLogCallbackAdd([](unsigned, const char *line) { g_holeLogLines.push_back(line); });
  pgLogDebugEnable(1);
  testing::internal::CaptureStdout();
  {
    Rig rig;
    rig.feed(kPeer, addrMsg(137, 0, {kPeer, kPeerPriv, kPub, kPub}));
    rig.feed(kPeer, addrMsg(138, 2, {kPub, kLocal, kPub, kPeer, kPeerPriv}));
    rig.feed(kServer, addrMsg(132, 0, {kPeer, kPeerPriv, {}, kPub}));
    rig.feed(kServer, addrMsg(134, 0, {kPub, kLocal, {}, kPeer, kPeerPriv}));
    PGUdp4ExtProxy ext;
    ext.kind = 144;
    ext.reqPub = kPeer;
    ext.target = kPub;
    ext.reqCand[0] = kPeer;
    ext.reqLocal = kPeerPriv;
    uint8_t out[180];
    rig.feed(kServer, std::vector<uint8_t>(out, out + pgUdp4ExtProxyEncode(ext, out, sizeof(out))));
    ext.kind = 146;
    ext.target = kPeer;
    rig.feed(kServer, std::vector<uint8_t>(out, out + pgUdp4ExtProxyEncode(ext, out, sizeof(out))));
    rig.feed(kPeer, addrMsg(147, 0, {kPub, kPeer, kPub, kPeerPriv}));
    rig.feed(kPeer, addrMsg(148, 0, {kPub, kPub, kPeer, kPeerPriv}));
    rig.feed(kPeerPriv, addrMsg(151, 0, {{}, kPeer, kPub, kPeerPriv}));
    rig.feed(kPeerPriv, addrMsg(152, 0, {kPub, kPeer, kPeer, kPeerPriv}));
  }
  const std::string console = testing::internal::GetCapturedStdout();
  pgLogDebugEnable(0);
  pgLogGet()->Close();
  const std::vector<std::string> &log = g_holeLogLines;
  struct Case {
    const char *handler;
    const char *twin;
  };
  const Case cases[] = {
      {"ActCnntRequest. AddrPub=", "SockDrivUDP4HoleClt: "},
      {"ActCnntReply. AddrPub=", "SockDrivUDP4HoleClt: "},
      {"ActProxyRequestDown, AddrSrc=", "SockDrivUDP4HoleClt: "},
      {"ActProxyReplyDown, AddrDst=", "SockDrivUDP4HoleClt: "},
      {"ActExtPxyRequestDown, AddrSrc=", "SockDrivUDP4HoleClt: "},
      {"ActExtPxyReplyDown, AddrDst=", "SockDrivUDP4HoleClt::"},
      {"ActExtCnntRequest, AddrSrc=", "SockDrivUDP4HoleClt: "},
      {"ActExtCnntReply, AddrDst=", "SockDrivUDP4HoleClt: "},
      {"ActExtLclCnntRequest, AddrSrc=", "SockDrivUDP4HoleClt: "},
      {"ActExtLclCnntReply, AddrDst=", "SockDrivUDP4HoleClt: "},
  };
  for (const Case &c : cases) {
    EXPECT_NE(console.find(std::string("CPGSockDrivUDP4HoleClt::") + c.handler), std::string::npos)
        << c.handler;
    const std::string twin = std::string(c.twin) + c.handler;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string &l) {
      return l.find(twin) != l.npos;
    })) << twin;
  }
  EXPECT_EQ(console.find("HolePeers"), std::string::npos) << console;
}

}  // namespace CPGSockDrivUDP4HolePeerTestFile
