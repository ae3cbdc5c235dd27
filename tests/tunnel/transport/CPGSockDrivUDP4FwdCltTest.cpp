// The forwarding client on a fake clock: two endpoints and a relay joined by
// a small in-memory network in which the test plays the server (relay
// assignment, notify relay, pair confirmation), plus the settings, the
// entry lifetimes, the relay's checks and its limits.
#include "CPGSockDrivUDP4FwdClt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "CPGSockDrivUDP4FwdClients.h"
#include "PGWireUdp4.h"
#include "pgUtil.h"

namespace {

const PGWireAddr4 kServer = pgWireAddr4(198, 18, 0, 1, 7781);
const PGWireAddr4 kPubA = pgWireAddr4(198, 18, 0, 11, 40000);
const PGWireAddr4 kPubB = pgWireAddr4(198, 18, 0, 12, 50000);
const PGWireAddr4 kRelay = pgWireAddr4(198, 18, 0, 3, 6000);
// Where A's and B's symmetric routers map their traffic toward the relay.
const PGWireAddr4 kAtRelayA = pgWireAddr4(198, 18, 0, 11, 41234);
const PGWireAddr4 kAtRelayB = pgWireAddr4(198, 18, 0, 12, 52345);
const PGWireAddr4 kStranger = pgWireAddr4(198, 18, 0, 99, 999);

struct Dgram {
  PGWireAddr4 from, to;
  std::vector<uint8_t> data;
  uint8_t kind() const { return data.size() > 1 ? data[1] : 0; }
};

struct Net;

struct Link final : IPGFwdLink {
  Link(Net &net, PGWireAddr4 self) : net(net), self(self) {}
  int Send(const void *data, unsigned length, const PGWireAddr4 &dst) override;
  void PostMsg(uint32_t type, uint32_t a, uint32_t b) override { msgs.push_back({type, a, b}); }
  void OnReceive(const PGWireAddr4 &src, const uint8_t *data, std::size_t size) override {
    received.push_back({src, self, std::vector<uint8_t>(data, data + size)});
  }
  void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) override { peerAddrs.push_back({peer, flag}); }
  Net &net;
  PGWireAddr4 self;
  // The sender address the relay sees (a symmetric router's own mapping).
  PGWireAddr4 towardRelay;
  std::vector<std::vector<uint32_t>> msgs;
  std::vector<Dgram> received;
  std::vector<std::pair<PGWireAddr4, uint32_t>> peerAddrs;
};

struct Net {
  std::deque<Dgram> wire;
  std::vector<Dgram> log;
  int Send(const Link &from, const void *data, unsigned length, const PGWireAddr4 &dst) {
    const auto *p = static_cast<const uint8_t *>(data);
    PGWireAddr4 src = from.self;
    if (from.towardRelay.isSet() && dst == kRelay) src = from.towardRelay;
    Dgram d{src, dst, std::vector<uint8_t>(p, p + length)};
    wire.push_back(d);
    log.push_back(d);
    return int(length);
  }
  std::vector<Dgram> sent(uint8_t kind, const PGWireAddr4 &to) const {
    std::vector<Dgram> out;
    for (const Dgram &d : log)
      if (d.kind() == kind && d.to == to) out.push_back(d);
    return out;
  }
};

int Link::Send(const void *data, unsigned length, const PGWireAddr4 &dst) {
  return net.Send(*this, data, length, dst);
}

// Two endpoints behind symmetric routers, a relay on the public segment and
// the server played by the test.
struct Rig {
  Rig() {
    la.towardRelay = kAtRelayA;
    lb.towardRelay = kAtRelayB;
    a.SetNat(4, kPubA, kServer, now);
    b.SetNat(4, kPubB, kServer, now);
    r.SetNat(2, kRelay, kServer, now);
  }
  CPGSockDrivUDP4FwdClt *at(const PGWireAddr4 &addr) {
    if (addr == kPubA || addr == kAtRelayA) return &a;
    if (addr == kPubB || addr == kAtRelayB) return &b;
    if (addr == kRelay) return &r;
    return nullptr;
  }
  // The server's part: a relay for every request, notices passed on, every
  // pair the relay reports confirmed.
  void server(const Dgram &d) {
    if (d.kind() == kPGUdp4FwdRequest) {
      PGUdp4FwdRequest req;
      ASSERT_TRUE(pgUdp4FwdRequestDecode(d.data.data(), d.data.size(), req));
      PGUdp4FwdReply rep;
      rep.peer = req.peer;
      rep.relay = assignRelay ? kRelay : PGWireAddr4{};
      rep.handle = req.handle;
      rep.relayClass = 2;
      uint8_t out[48];
      net.Send(serverLink, out, unsigned(pgUdp4FwdReplyEncode(rep, out, sizeof(out))), d.from);
    } else if (d.kind() == kPGUdp4FwdNotify) {
      PGUdp4FwdNotify n;
      ASSERT_TRUE(pgUdp4FwdNotifyDecode(d.data.data(), d.data.size(), n));
      net.Send(serverLink, d.data.data(), unsigned(d.data.size()), n.notified);
    } else if (d.kind() == kPGUdp4RelayReport && confirmPairs) {
      PGUdp4RelayReport rep;
      ASSERT_TRUE(pgUdp4RelayReportDecode(d.data.data(), d.data.size(), rep));
      if (rep.reportKind == 0) return;
      PGUdp4FwdConfirm c;
      c.a = rep.a;
      c.b = rep.b;
      c.result = 1;
      uint8_t out[24];
      net.Send(serverLink, out, unsigned(pgUdp4FwdConfirmEncode(c, out, sizeof(out))), d.from);
    }
  }
  void pump() {
    for (int guard = 0; guard < 200 && !net.wire.empty(); ++guard) {
      Dgram d = net.wire.front();
      net.wire.pop_front();
      if (d.to == kServer) {
        server(d);
      } else if (CPGSockDrivUDP4FwdClt *c = at(d.to)) {
        c->OnControl(d.from, d.data.data(), d.data.size(), now, uint64_t(now) * 1000);
      }
    }
  }
  void tick(uint32_t seconds = 1) {
    for (uint32_t i = 0; i < seconds; ++i) {
      ++now;
      for (CPGSockDrivUDP4FwdClt *c : {&a, &b, &r}) c->Tick(now, 0);
      pump();
    }
  }
  // A asks for a relay to B and both sides activate through R.
  void activate() {
    a.PeerNat(kPubB, 3, 3, true, now);
    tick(5);
    EXPECT_FALSE(a.ForwardCheck(kPubB, &kServer, now));
    pump();
    tick(3);
  }
  uint32_t now = 1;
  bool assignRelay = true, confirmPairs = true;
  Net net;
  Link la{net, kPubA}, lb{net, kPubB}, lr{net, kRelay}, serverLink{net, kServer};
  CPGSockDrivUDP4FwdClt a{la}, b{lb}, r{lr};
};

void inject(CPGSockDrivUDP4FwdClt &c, const PGWireAddr4 &from, const uint8_t *data, std::size_t size,
            uint32_t now) {
  c.OnControl(from, data, size, now, uint64_t(now) * 1000);
}

}  // namespace

TEST(CPGSockDrivUDP4FwdCltTest, SettingsKeepTheirRules) {
  Net net;
  Link link{net, kPubA};
  CPGSockDrivUDP4FwdClt c(link);
  struct Case {
    uint32_t code, value, expect;
  };
  const Case cases[] = {
      {CPGSockDrivUDP4FwdClt::kOptGate, 1024, 262144}, {CPGSockDrivUDP4FwdClt::kOptGate, 1025, 1025},
      {CPGSockDrivUDP4FwdClt::kOptSilent, 0, 5},       {CPGSockDrivUDP4FwdClt::kOptSilent, 7, 7},
      {CPGSockDrivUDP4FwdClt::kOptSpeed, 0, 0},        {CPGSockDrivUDP4FwdClt::kOptMaxSess, 1, 1},
  };
  for (const Case &k : cases) {
    c.PrivSetOption(k.code, &k.value, 1);
    EXPECT_EQ(c.Option(k.code), k.expect) << "code " << k.code << " value " << k.value;
  }
}

TEST(CPGSockDrivUDP4FwdCltTest, StatisticsIntervalsHaveFloors) {
  Rig rig;
  const uint32_t stat[3] = {1, 1000, 1};
  rig.a.PrivSetOption(CPGSockDrivUDP4FwdClt::kOptStat, stat, 3);
  rig.activate();
  // With a 3 s floor, sends in three consecutive seconds raise one report.
  rig.la.msgs.clear();
  const uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(rig.a.FwdSend(kPubB, data, sizeof(data), rig.now), 0);
    ++rig.now;
  }
  unsigned reports = 0;
  for (const auto &m : rig.la.msgs) reports += m[0] == 10;
  EXPECT_LE(reports, 1u);
}

TEST(CPGSockDrivUDP4FwdCltTest, SymmetricPeersTalkThroughTheRelay) {
  Rig rig;
  rig.activate();
  // The request carried the peer's class for rule 3 and a handle of entry 0.
  const auto reqs = rig.net.sent(kPGUdp4FwdRequest, kServer);
  ASSERT_FALSE(reqs.empty());
  PGUdp4FwdRequest req;
  ASSERT_TRUE(pgUdp4FwdRequestDecode(reqs[0].data.data(), reqs[0].data.size(), req));
  EXPECT_EQ(req.peerClass, 2);
  EXPECT_EQ(req.handle >> 16, 0u);
  EXPECT_EQ(req.pub, kPubA);
  // Both ends are active and reported the peer reachable.
  EXPECT_EQ(rig.a.FwdStatus(kPubB), 5u);
  EXPECT_EQ(rig.b.FwdStatus(kPubA), 5u);
  ASSERT_FALSE(rig.la.peerAddrs.empty());
  EXPECT_EQ(rig.la.peerAddrs[0], std::make_pair(kPubB, 1u));
  EXPECT_TRUE(rig.r.PairConfirmed(kPubA, kPubB));
  EXPECT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayActive);
  EXPECT_TRUE(rig.a.ForwardCheck(kPubB, &kServer, rig.now));
  PGWireAddr4 via;
  ASSERT_TRUE(rig.a.ActiveRelay(kPubB, &via));
  EXPECT_EQ(via, kRelay);
  // Data both ways; the relay sees only ciphertext.
  const std::vector<uint8_t> hello = {0, 5, 'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(rig.a.FwdSend(kPubB, hello.data(), hello.size(), rig.now), int(40 + hello.size()));
  const Dgram toRelay = rig.net.wire.back();
  EXPECT_EQ(toRelay.kind(), kPGUdp4FwdData);
  EXPECT_NE(std::vector<uint8_t>(toRelay.data.begin() + 40, toRelay.data.end()), hello);
  rig.pump();
  ASSERT_EQ(rig.lb.received.size(), 1u);
  EXPECT_EQ(rig.lb.received[0].from, kPubA);
  EXPECT_EQ(rig.lb.received[0].data, hello);
  ASSERT_GT(rig.b.FwdSend(kPubA, hello.data(), hello.size(), rig.now), 0);
  rig.pump();
  ASSERT_EQ(rig.la.received.size(), 1u);
  EXPECT_EQ(rig.la.received[0].data, hello);
  // Keep-alives hold the path for longer than an entry's 15 s life.
  rig.tick(40);
  EXPECT_EQ(rig.a.FwdStatus(kPubB), 5u);
  EXPECT_EQ(rig.r.PairCount(), 1u);
}

TEST(CPGSockDrivUDP4FwdCltTest, RelayForwardsOnlyFromTheEndpointItKnows) {
  Rig rig;
  rig.activate();
  rig.lb.received.clear();
  const uint8_t payload[4] = {1, 2, 3, 4};
  // A 166 that claims to be A, from an address the relay did not learn A at.
  PGUdp4FwdData spoof;
  spoof.sender = kPubA;
  spoof.receiver = kPubB;
  spoof.relay = kRelay;
  spoof.payload = payload;
  spoof.payloadLen = sizeof(payload);
  uint8_t out[68];
  const std::size_t n = pgUdp4FwdDataEncode(spoof, out, sizeof(out));
  const uint64_t droppedBefore = rig.r.Dropped();
  for (const PGWireAddr4 &from : {kStranger, kPubA, pgWireAddr4(198, 18, 0, 11, 1)}) {
    inject(rig.r, from, out, n, rig.now);
    rig.pump();
  }
  EXPECT_TRUE(rig.lb.received.empty());
  EXPECT_EQ(rig.r.Dropped(), droppedBefore + 3);
  // A 165 from another IPv4 address cannot take A's side over either.
  PGUdp4FwdActive act;
  act.flag = 1;
  act.sender = kPubA;
  act.other = kPubB;
  act.relay = kRelay;
  const std::size_t m = pgUdp4FwdActiveEncode(act, out, sizeof(out));
  ASSERT_EQ(m, 68u);
  rig.net.log.clear();
  inject(rig.r, kStranger, out, m, rig.now);
  EXPECT_TRUE(rig.net.sent(kPGUdp4FwdActive, kAtRelayB).empty());
  // From A's learned address it goes through.
  inject(rig.r, kAtRelayA, out, m, rig.now);
  EXPECT_EQ(rig.net.sent(kPGUdp4FwdActive, kAtRelayB).size(), 1u);
}

TEST(CPGSockDrivUDP4FwdCltTest, AssignmentsAndConfirmationsCountOnlyFromTheServer) {
  Rig rig;
  rig.assignRelay = false;
  rig.a.PeerNat(kPubB, 3, 3, true, rig.now);
  rig.tick(5);
  rig.a.ForwardCheck(kPubB, &kServer, rig.now);
  const auto entries = rig.a.Entries(kPubB);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, 1);
  // A stranger's reply naming itself as relay changes nothing.
  PGUdp4FwdReply rep;
  rep.peer = kPubB;
  rep.relay = kStranger;
  rep.handle = entries[0].handle;
  uint8_t out[64];
  inject(rig.a, kStranger, out, pgUdp4FwdReplyEncode(rep, out, sizeof(out)), rig.now);
  EXPECT_EQ(rig.a.Entries(kPubB)[0].status, 1);
  // A handle naming entry 1 while one entry exists changes nothing.
  rep.handle = 1u << 16 | (entries[0].handle & 0xffff);
  inject(rig.a, kServer, out, pgUdp4FwdReplyEncode(rep, out, sizeof(out)), rig.now);
  EXPECT_EQ(rig.a.Entries(kPubB)[0].status, 1);
  // A refused request's state goes after its time; the next request takes
  // the same slot under a new handle, and a late reply to the first one is
  // stale and refused.
  {
    Rig other;
    other.assignRelay = false;
    other.a.PeerNat(kPubB, 3, 3, true, other.now);
    other.tick(5);
    other.a.ForwardCheck(kPubB, &kServer, other.now);
    const uint32_t first = other.a.Entries(kPubB).at(0).handle;
    for (int s = 0; s < 130 && !other.a.Entries(kPubB).empty(); ++s) {
      other.a.PeerHeard(kPubB, other.now);  // the peer record stays
      other.tick();
    }
    ASSERT_TRUE(other.a.Entries(kPubB).empty()) << "the refused state went";
    other.tick(5);
    other.a.ForwardCheck(kPubB, &kServer, other.now);
    const auto again = other.a.Entries(kPubB);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(again[0].status, 1) << "requested";
    EXPECT_EQ(again[0].handle >> 16, first >> 16) << "the same slot";
    EXPECT_NE(again[0].handle, first);
    PGUdp4FwdReply late;
    late.peer = kPubB;
    late.relay = kRelay;
    late.relayClass = 2;
    late.handle = first;
    inject(other.a, kServer, out, pgUdp4FwdReplyEncode(late, out, sizeof(out)), other.now);
    EXPECT_EQ(other.a.Entries(kPubB).at(0).status, 1) << "the stale reply assigned nothing";
    late.handle = again[0].handle;
    inject(other.a, kServer, out, pgUdp4FwdReplyEncode(late, out, sizeof(out)), other.now);
    EXPECT_EQ(other.a.Entries(kPubB).at(0).status, 2) << "the current one assigns the relay";
  }
  // The server's refusal (no relay address) marks the entry refused.
  rig.pump();
  EXPECT_EQ(rig.a.Entries(kPubB)[0].status, 3);
  // A notice from a stranger is ignored; so is a 164 from one.
  PGUdp4FwdNotify note;
  note.notifier = kPubA;
  note.notified = kPubB;
  note.relay = kStranger;
  inject(rig.b, kStranger, out, pgUdp4FwdNotifyEncode(note, out, sizeof(out)), rig.now);
  EXPECT_TRUE(rig.b.Entries(kPubA).empty());
  EXPECT_EQ(rig.b.PeerCount(), 0u);
  PGUdp4FwdConfirm conf;
  conf.a = kPubA;
  conf.b = kPubB;
  conf.result = 0;
  rig.r.RelayCtlStatus(CPGSockDrivUDP4FwdClt::kRelayOffer, rig.now);
  ASSERT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayOffer);
  inject(rig.r, kStranger, out, pgUdp4FwdConfirmEncode(conf, out, sizeof(out)), rig.now);
  EXPECT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayOffer);
  inject(rig.r, kServer, out, pgUdp4FwdConfirmEncode(conf, out, sizeof(out)), rig.now);
  EXPECT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayOff);
}

TEST(CPGSockDrivUDP4FwdCltTest, EntriesExpireByStatus) {
  struct Case {
    const char *name;
    bool assign, confirm;
    uint16_t status;
    uint32_t lives;  // seconds it survives without progress
  };
  const Case cases[] = {
      {"refused", false, false, 3, 120},
      {"assigned, never activated", true, false, 2, 30},
  };
  for (const Case &k : cases) {
    Rig rig;
    rig.assignRelay = k.assign;
    rig.confirmPairs = k.confirm;
    rig.a.PeerNat(kPubB, 3, 3, true, rig.now);
    rig.tick(5);
    rig.a.ForwardCheck(kPubB, &kServer, rig.now);
    rig.pump();
    // B never gets to answer: its side stays out of it.
    rig.b.Clean();
    ASSERT_EQ(rig.a.FwdStatus(kPubB), k.status) << k.name;
    const uint32_t start = rig.now;
    while (rig.now - start <= k.lives && !rig.a.Entries(kPubB).empty()) rig.tick();
    EXPECT_EQ(rig.now - start, k.lives + 1) << k.name;
    EXPECT_TRUE(rig.a.Entries(kPubB).empty()) << k.name;
  }
}

// A peer record without forwarding state goes after 60 idle seconds; one
// with forwarding state stays as long as the state does, and the state goes
// 150 s after its last change even while its entry is kept fresh (here a
// relay the server names again and again that never answers).
TEST(CPGSockDrivUDP4FwdCltTest, PeerRecordsLiveSixtyIdleSecondsOrAsLongAsTheirForwardingState) {
  {
    Rig rig;
    rig.a.PeerNat(kPubB, 3, 3, true, rig.now);
    const uint32_t start = rig.now;
    while (rig.a.PeerFlags(kPubB) != 0 && rig.now - start < 400) rig.tick();
    EXPECT_EQ(rig.now - start, 61u) << "without forwarding state";
  }
  {
    Rig rig;
    PGUdp4FwdNotify n;
    n.notifier = kPubA;
    n.notified = kPubB;
    n.relay = kRelay;
    uint8_t out[64];
    const std::size_t len = pgUdp4FwdNotifyEncode(n, out, sizeof(out));
    ASSERT_GT(len, 0u);
    const uint32_t start = rig.now;
    do {
      if ((rig.now - start) % 20 == 0) inject(rig.b, kServer, out, len, rig.now);
      ASSERT_EQ(rig.b.FwdStatus(kPubA), uint32_t(CPGSockDrivUDP4FwdClt::kEntryNotified))
          << "at " << rig.now - start;
      ++rig.now;
      rig.b.Tick(rig.now, 0);
      rig.net.wire.clear();  // the relay never hears of it
    } while (rig.b.PeerFlags(kPubA) != 0 && rig.now - start < 400);
    EXPECT_EQ(rig.now - start, 150u) << "with forwarding state";
  }
}

TEST(CPGSockDrivUDP4FwdCltTest, ARequestWithoutReplyIsDroppedAfterTenSeconds) {
  Rig rig;
  rig.a.PeerNat(kPubB, 3, 3, true, rig.now);
  rig.tick(5);
  rig.a.ForwardCheck(kPubB, &kServer, rig.now);
  rig.net.wire.clear();  // the server never answers
  const uint32_t start = rig.now;
  unsigned requests = 0;
  while (!rig.a.Entries(kPubB).empty() && rig.now - start < 30) {
    ++rig.now;
    rig.a.Tick(rig.now, 0);
    requests = unsigned(rig.net.sent(kPGUdp4FwdRequest, kServer).size());
    rig.net.wire.clear();
  }
  EXPECT_EQ(rig.now - start, 11u);
  // Resent at most every 2 s.
  EXPECT_LE(requests, 7u);
  EXPECT_GE(requests, 5u);
}

TEST(CPGSockDrivUDP4FwdCltTest, ActivePathEndsWithoutKeepAlivesOrOnStopOrReject) {
  struct Case {
    const char *name;
    int how;  // 0 silence, 1 stop bit from the relay, 2 reject from the relay
  };
  for (const Case &k : {Case{"silent relay", 0}, Case{"stop", 1}, Case{"reject", 2}}) {
    Rig rig;
    rig.activate();
    ASSERT_EQ(rig.a.FwdStatus(kPubB), 5u) << k.name;
    uint8_t out[68];
    if (k.how == 0) {
      // The relay goes away: its datagrams no longer arrive.
      for (int i = 0; i < 20 && rig.a.FwdStatus(kPubB) == 5; ++i) {
        ++rig.now;
        rig.a.Tick(rig.now, 0);
        rig.net.wire.clear();
      }
    } else if (k.how == 1) {
      PGUdp4FwdActive stop;
      stop.flag = 5;
      stop.sender = kPubB;
      stop.other = kPubA;
      stop.relay = kRelay;
      inject(rig.a, kRelay, out, pgUdp4FwdActiveEncode(stop, out, sizeof(out)), rig.now);
    } else {
      PGUdp4FwdReject rej;
      rej.wanted = kPubB;
      rej.rejecter = kRelay;
      inject(rig.a, kRelay, out, pgUdp4FwdRejectEncode(rej, out, sizeof(out)), rig.now);
    }
    EXPECT_EQ(rig.a.FwdStatus(kPubB), 0u) << k.name;
    EXPECT_FALSE(rig.a.ForwardCheck(kPubB, &kServer, rig.now) && k.how != 0) << k.name;
    EXPECT_EQ(rig.a.PeerFlags(kPubB) & CPGSockDrivUDP4FwdClt::kPeerFwdActive, 0u) << k.name;
  }
}

TEST(CPGSockDrivUDP4FwdCltTest, DataForAnUnknownEntryAsksTheSenderToStop) {
  Rig rig;
  rig.activate();
  rig.a.PeerDirect(kPubB);  // A found a direct path: its forwarding state went
  EXPECT_EQ(rig.a.FwdStatus(kPubB), 0u);
  rig.net.log.clear();
  const uint8_t data[4] = {0, 5, 0, 0};
  ASSERT_GT(rig.b.FwdSend(kPubA, data, sizeof(data), rig.now), 0);
  rig.pump();
  // A answered the relay with a stop, the relay passed it on, B dropped it.
  const auto stops = rig.net.sent(kPGUdp4FwdActive, kRelay);
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops[0].data[2], 5);
  EXPECT_EQ(rig.b.FwdStatus(kPubA), 0u);
}

TEST(CPGSockDrivUDP4FwdCltTest, ForwardingOffRequestsNothingAndIgnoresNotices) {
  Rig rig;
  const uint32_t off = 0;
  rig.a.PrivSetOption(CPGSockDrivUDP4FwdClt::kOptUse, &off, 1);
  rig.b.PrivSetOption(CPGSockDrivUDP4FwdClt::kOptUse, &off, 1);
  rig.activate();
  EXPECT_TRUE(rig.net.sent(kPGUdp4FwdRequest, kServer).empty());
  PGUdp4FwdNotify note;
  note.notifier = kPubA;
  note.notified = kPubB;
  note.relay = kRelay;
  uint8_t out[60];
  inject(rig.b, kServer, out, pgUdp4FwdNotifyEncode(note, out, sizeof(out)), rig.now);
  EXPECT_TRUE(rig.b.Entries(kPubA).empty());
}

TEST(CPGSockDrivUDP4FwdCltTest, APeerThatRelaysForThisStationIsNeverRelayed) {
  Rig rig;
  rig.activate();
  // R is A's relay to B; A now wants to talk to R itself.
  rig.a.PeerNat(kRelay, 2, 0, true, rig.now);
  rig.tick(6);
  rig.net.log.clear();
  EXPECT_FALSE(rig.a.ForwardCheck(kRelay, &kServer, rig.now));
  EXPECT_TRUE(rig.net.sent(kPGUdp4FwdRequest, kServer).empty());
  EXPECT_NE(rig.a.PeerFlags(kRelay) & CPGSockDrivUDP4FwdClt::kPeerIsRelay, 0u);
}

TEST(CPGSockDrivUDP4FwdCltTest, RelayRefusesPairsBeyondItsLimit) {
  Rig rig;
  rig.r.RelayCtlStatus(CPGSockDrivUDP4FwdClt::kRelayOffer, rig.now);
  uint8_t out[68];
  for (uint8_t i = 0; i < 4; ++i) {
    PGUdp4FwdActive act;
    act.sender = pgWireAddr4(198, 18, 1, i + 1, 1000);
    act.other = pgWireAddr4(198, 18, 2, i + 1, 2000);
    act.relay = kRelay;
    rig.net.log.clear();
    inject(rig.r, act.sender, out, pgUdp4FwdActiveEncode(act, out, sizeof(out)), rig.now);
    const auto rejects = rig.net.sent(kPGUdp4FwdReject, act.sender);
    if (i < 3) {
      EXPECT_TRUE(rejects.empty()) << "pair " << int(i);
      // An unconfirmed pair is reported to the server.
      EXPECT_FALSE(rig.net.sent(kPGUdp4RelayReport, kServer).empty());
      continue;
    }
    ASSERT_EQ(rejects.size(), 1u);
    PGUdp4FwdReject rej;
    ASSERT_TRUE(pgUdp4FwdRejectDecode(rejects[0].data.data(), rejects[0].data.size(), rej));
    EXPECT_TRUE(rej.full);
    EXPECT_EQ(rej.wanted, act.other);
    EXPECT_EQ(rej.rejecter, kRelay);
  }
  EXPECT_EQ(rig.r.PairCount(), 3u);
  EXPECT_EQ(rig.r.PairsRefused(), 1u);
  uint32_t status = 9, pairs = 0;
  rig.r.PrivRelayStatus(&status, &pairs);
  EXPECT_EQ(status, 3u);
  EXPECT_EQ(pairs, 3u);
  // Idle pairs go after 29 s and the status falls back to offering.
  rig.tick(31);
  EXPECT_EQ(rig.r.PairCount(), 0u);
  EXPECT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayOffer);
}

TEST(CPGSockDrivUDP4FwdCltTest, RelayControlFollowsClassAndOwnTraffic) {
  Rig rig;
  struct Case {
    uint32_t natClass, expect;
  };
  for (const Case &k : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 0}}) {
    rig.r.SetNat(k.natClass, kRelay, kServer, rig.now);
    rig.r.RelayCtlStatus(CPGSockDrivUDP4FwdClt::kRelayOffer, rig.now);
    EXPECT_EQ(rig.r.RelayStatus(), k.expect) << "class " << k.natClass;
  }
  rig.r.SetNat(2, kRelay, kServer, rig.now);
  ASSERT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayOffer);
  // Own traffic above the gate for more than 7 s pauses relaying.
  const uint32_t gate = 262144, high = gate + gate / 8 + 1, low = gate - gate / 8 - 1;
  for (int i = 0; i < 7; ++i) rig.r.Tick(++rig.now, high);
  EXPECT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayOffer);
  rig.r.Tick(++rig.now, gate);  // one ordinary second restarts the count
  for (int i = 0; i < 8; ++i) rig.r.Tick(++rig.now, high);
  EXPECT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayPaused);
  for (int i = 0; i < 8; ++i) rig.r.Tick(++rig.now, low);
  EXPECT_EQ(rig.r.RelayStatus(), CPGSockDrivUDP4FwdClt::kRelayOffer);
}

TEST(CPGSockDrivUDP4FwdCltTest, ShortActiveIsAnsweredWithAShortReject) {
  Rig rig;
  PGUdp4FwdActive act;
  act.full = false;
  act.sender = kPubA;
  act.other = kRelay;
  uint8_t out[68];
  std::size_t n = pgUdp4FwdActiveEncode(act, out, sizeof(out));
  ASSERT_LT(n, 68u);
  uint8_t padded[40] = {};
  std::memcpy(padded, out, n);
  rig.net.wire.clear();
  inject(rig.r, kAtRelayA, padded, sizeof(padded), rig.now);
  ASSERT_EQ(rig.net.wire.size(), 1u);
  EXPECT_EQ(rig.net.wire[0].kind(), kPGUdp4FwdReject);
  EXPECT_EQ(rig.net.wire[0].data.size(), 20u);
  EXPECT_EQ(rig.net.wire[0].to, kAtRelayA);
}

TEST(CPGSockDrivUDP4FwdCltTest, RelayOverItsRateDropsAndOffersNoSpareRate) {
  Rig rig;
  rig.activate();
  const uint32_t speed = 100;
  rig.r.PrivSetOption(CPGSockDrivUDP4FwdClt::kOptSpeed, &speed, 1);
  std::vector<uint8_t> big(1000, 7);
  uint64_t ms = uint64_t(rig.now) * 1000;
  rig.lb.received.clear();
  for (int i = 0; i < 40; ++i) {
    ASSERT_GT(rig.a.FwdSend(kPubB, big.data(), big.size(), rig.now), 0);
    const Dgram d = rig.net.wire.back();
    rig.net.wire.pop_back();
    rig.r.OnControl(d.from, d.data.data(), d.data.size(), rig.now, ms += 50);
    rig.pump();
  }
  EXPECT_GT(rig.r.RelayRate(), speed);
  EXPECT_LT(rig.lb.received.size(), 40u);
  EXPECT_GT(rig.r.Dropped(), 0u);
  rig.net.log.clear();
  rig.tick(11);
  const auto reports = rig.net.sent(kPGUdp4RelayReport, kServer);
  ASSERT_FALSE(reports.empty());
  PGUdp4RelayReport rep;
  ASSERT_TRUE(pgUdp4RelayReportDecode(reports.back().data.data(), reports.back().data.size(), rep));
  EXPECT_EQ(rep.spareRate, 0u);
}

TEST(CPGSockDrivUDP4FwdClientsTest, NatClassFromTheHoleClientsView) {
  struct Case {
    uint32_t natType;
    bool serverClass3;
    uint32_t expect;
  };
  const Case cases[] = {
      {0, false, 4},         {1, false, 1},        {2, false, 4}, {2, true, 3},
      {2 | 0x100, false, 2}, {2 | 0x100, true, 2}, {3, true, 4},  {3 | 0x400, false, 4},
  };
  for (const Case &k : cases)
    EXPECT_EQ(CPGSockDrivUDP4FwdClients::NatClass(k.natType, k.serverClass3), k.expect)
        << "type word " << k.natType << " class 3 " << k.serverClass3;
}

TEST(CPGSockDrivUDP4FwdClientsTest, TheDriversPrivateInterfaceReachesTheForwardingSettings) {
  CPGSockDrivUDP4FwdClients clients(nullptr, nullptr);
  CPGSockDrivUDP4 driv(PGSockNetEnv{}, &clients);
  auto *priv = static_cast<IPGSocketUDP4Priv *>(driv.GetPriv(0));
  ASSERT_NE(priv, nullptr);
  const uint32_t one = 1, stat[3] = {1, 1000, 1}, ignored = 7;
  priv->PrivSetOption(CPGSockDrivUDP4FwdClt::kOptMaxSess, &one);
  priv->PrivSetOption(CPGSockDrivUDP4FwdClt::kOptStat, stat);
  priv->PrivSetOption(6, &ignored);
  EXPECT_EQ(clients.Inspect([](const CPGSockDrivUDP4FwdClt &f) { return f.Option(4); }), 1u);
  uint32_t status = 9, pairs = 9, rate = 9, bytes = 9;
  priv->PrivRelayStatus(&status, &pairs);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pairs, 0u);
  EXPECT_EQ(priv->PrivFwdStat(&rate, &bytes), 0u);
  EXPECT_EQ(bytes, 0u);
  // A driver without clients has no private interface.
  CPGSockDrivUDP4 bare(PGSockNetEnv{}, nullptr);
  EXPECT_EQ(bare.GetPriv(0), nullptr);
}
