// Peer objects of the outgoing tunnels and their upkeep, on the real tunnel
// table and session table over a fake node and a hand-set clock: the retry
// schedule, keep-alives, on-demand tunnels, static LAN peers, idle peers
// and the peer-out check records.

#include "tunnel/service/CPGTunnelPeerOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "FakeSessHost.h"
#include "FakeTableHost.h"

namespace svctest {
namespace {

constexpr char kDev[] = "pre_DEV@dom";

class FakePeerOutHost : public IPGTunnelPeerOutHost {
 public:
  explicit FakePeerOutHost(FakeSessHost &sess) : s(sess) {}
  FakeSessHost &s;
  bool loggedIn = true;
  std::string own = "pre_SELF@dom";
  std::map<std::string, std::pair<std::string, unsigned>> lan;  // peer -> address, seen
  std::vector<std::pair<std::string, unsigned>> auths;
  std::vector<std::pair<unsigned, std::string>> status;
  unsigned PeerOutNow() override { return s.now; }
  bool PeerOutLoggedIn() override { return loggedIn; }
  const PGTunnelCfg &PeerOutCfg() override { return s.cfg; }
  IPGTunnelNode *PeerOutNode() override { return &s.node; }
  const std::string &PeerOutOwnPeer() override { return own; }
  bool PeerOutLanPeer(const std::string &peer, std::string &addr, unsigned &seen) override {
    auto it = lan.find(peer);
    if (it == lan.end()) return false;
    addr = it->second.first, seen = it->second.second;
    return true;
  }
  void PeerOutAuthApply(const std::string &peer, unsigned handle) override {
    auths.emplace_back(peer, handle);
  }
  void PeerOutStatus(unsigned event, const std::string &peer, unsigned, unsigned) override {
    status.emplace_back(event, peer);
  }
};

class CPGTunnelPeerOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessHost.cfg.connectTimeout = 30;
    tableHost.own = host.own;
    ASSERT_TRUE(tunnels.Init(PGTunnelTableCfg{}, &tableHost));
    ASSERT_TRUE(sess.Init(16));
  }
  // An outgoing Tcp tunnel to kDev whose peer object is a node object.
  unsigned AddTunnel(const std::string &name, unsigned port) {
    const unsigned i =
        tunnels.TunnelAdd(tunnelElement(name, 0, kDev, "127.0.0.1:" + std::to_string(port), "127.0.0.1:80"),
                          0, nullptr, nullptr);
    EXPECT_NE(i, kPGTunnelNone);
    unsigned peer = sessHost.node.ObjectGetByName(kDev);
    if (!peer) peer = sessHost.node.PeerAdd(kDev, 30, 3, 3);
    tunnels.Entry(i)->peerHandle = peer;
    return i;
  }
  unsigned Syncs() const { return unsigned(sessHost.node.syncs.size()); }
  std::vector<std::string> Actives() const {
    std::vector<std::string> out;
    for (auto &[o, t] : sessHost.node.peerMessages)
      if (t.rfind("Active?", 0) == 0) out.push_back(t);
    return out;
  }

  FakeSessHost sessHost;
  FakeTableHost tableHost;
  FakePeerOutHost host{sessHost};
  CPGTunnelTable tunnels;
  CPGTunnelSess sess{&sessHost};
  CPGTunnelPeerOut peerOut{&host, tunnels, sess};
};

TEST_F(CPGTunnelPeerOutTest, AnUnreachablePeerIsRetriedWithADoublingInterval) {
  const unsigned i = AddTunnel("web", 5000);
  const unsigned peer = tunnels.Entry(i)->peerHandle;
  // Never connected: interval 1, so the first two checks retry, then after
  // 6, 9 and 18 seconds (each call counts 3).
  sessHost.node.checks[peer] = 6;
  std::vector<unsigned> retried;
  for (unsigned call = 1; call <= 13; ++call) {
    const unsigned before = Syncs();
    peerOut.ActivePeer(i);
    if (Syncs() > before) retried.push_back(call);
  }
  EXPECT_EQ(retried, (std::vector<unsigned>{1, 2, 4, 7, 13}));

  // Connected once: interval 3; then offline: 3, 6, 12, 24 s apart.
  sessHost.node.checks[peer] = 0;
  peerOut.ActivePeer(i);
  EXPECT_EQ(tunnels.Entry(i)->retryInterval, 3u);
  sessHost.node.checks[peer] = 6;
  retried.clear();
  for (unsigned call = 1; call <= 15; ++call) {
    const unsigned before = Syncs();
    peerOut.ActivePeer(i);
    if (Syncs() > before) retried.push_back(call);
  }
  EXPECT_EQ(retried, (std::vector<unsigned>{1, 3, 7, 15}));
  for (unsigned call = 0; call < 2000; ++call) peerOut.ActivePeer(i);
  EXPECT_EQ(tunnels.Entry(i)->retryInterval, 600u);
}

TEST_F(CPGTunnelPeerOutTest, OnlyTheFirstTunnelOfAPeerSendsActiveNotices) {
  const unsigned first = AddTunnel("web", 5000), second = AddTunnel("ssh", 5001);
  const unsigned peer = tunnels.Entry(first)->peerHandle;
  sess.MsgTcpAccept("0:0:0:7f000001:5000:0/0:0:0:7f000001:41000:0", "", 0);  // no tunnel: refused
  for (unsigned call = 0; call < 10; ++call) {
    peerOut.ActivePeer(first);
    peerOut.ActivePeer(second);
  }
  ASSERT_EQ(Actives().size(), 1u);  // 30 s of counted time
  EXPECT_EQ(sessHost.node.peerMessages.back().first, peer);
  EXPECT_EQ(tunnels.Entry(second)->keepAliveCount, 0u);
  // A static peer every 9 s.
  tunnels.Entry(first)->flags |= kPGTunnelFlagStatic;
  for (unsigned call = 0; call < 3; ++call) peerOut.ActivePeer(first);
  EXPECT_EQ(Actives().size(), 2u);
}

TEST_F(CPGTunnelPeerOutTest, AnOnDemandTunnelWithoutSessionsStaysQuiet) {
  sessHost.cfg.tunnelOnDemand = 1;
  const unsigned i = AddTunnel("web", 5000);
  sessHost.node.checks[tunnels.Entry(i)->peerHandle] = 6;
  for (unsigned call = 0; call < 20; ++call) peerOut.ActivePeer(i);
  EXPECT_EQ(Syncs(), 0u);
  EXPECT_TRUE(Actives().empty());
  EXPECT_EQ(tunnels.Entry(i)->retryInterval, 3u);
}

TEST_F(CPGTunnelPeerOutTest, WhileLoggedOutALanPeerIsAddedStaticWithItsAddress) {
  host.loggedIn = false;
  sessHost.cfg.lanScanEnable = 1;
  host.lan[kDev] = {"192.168.1.20:7000", sessHost.now - 40};
  const unsigned i =
      tunnels.TunnelAdd(tunnelElement("web", 0, kDev, "127.0.0.1:5000", "127.0.0.1:80"), 0, nullptr, nullptr);
  tunnels.Entry(i)->peerHandle = 0;
  peerOut.Renew(i);
  EXPECT_EQ(sessHost.node.peerAdds, std::vector<std::string>{std::string(kDev) + "@192.168.1.20:7000"});
  EXPECT_TRUE(tunnels.Entry(i)->flags & kPGTunnelFlagStatic);
  EXPECT_NE(tunnels.Entry(i)->peerHandle, 0u);
  // Seen more than 30 s ago: a LAN scan of the peer was asked too.
  EXPECT_NE(
      std::find(sessHost.node.options.begin(), sessHost.node.options.end(), std::string("scan:") + kDev),
      sessHost.node.options.end());
  EXPECT_EQ(host.auths.back(), (std::pair<std::string, unsigned>{kDev, tunnels.Entry(i)->peerHandle}));

  // Logged in, the peer is made through the server.
  host.loggedIn = true;
  bool isStatic = false;
  const unsigned h = peerOut.ObjCreate("pre_OTHER@dom", false, isStatic);
  EXPECT_NE(h, 0u);
  EXPECT_FALSE(isStatic);
  EXPECT_EQ(sessHost.node.peerAdds.back(), "pre_OTHER@dom");
}

TEST_F(CPGTunnelPeerOutTest, IdlePeersNothingUsesAreRetired) {
  AddTunnel("web", 5000);
  const unsigned used = sessHost.node.ObjectGetByName(kDev);
  const unsigned quiet = sessHost.node.PeerAdd("pre_QUIET@dom", 30, 3, 3);
  const unsigned recent = sessHost.node.PeerAdd("pre_RECENT@dom", 30, 3, 3);
  sessHost.node.activeChecks[quiet] = 21;  // silent for more than 45 s
  sessHost.node.activeChecks[recent] = 0;  // heard within them
  sessHost.node.activeChecks[used] = 21;
  peerOut.CheckPeerFresh(45);
  EXPECT_EQ(sessHost.node.deletes, std::vector<unsigned>{quiet});
  EXPECT_EQ(host.status, (std::vector<std::pair<unsigned, std::string>>{{6, "pre_QUIET@dom"}}));
  // The next run resumes after the peer that was still active (the end of
  // the walk here); the one after that starts again from the first.
  sessHost.node.activeChecks[recent] = 21;
  peerOut.CheckPeerFresh(45);
  EXPECT_EQ(sessHost.node.deletes.size(), 1u);
  peerOut.CheckPeerFresh(45);
  EXPECT_EQ(sessHost.node.deletes.back(), recent);
}

TEST_F(CPGTunnelPeerOutTest, ARequestingRecordGivesUpAfterTheConnectTimeout) {
  const unsigned i = AddTunnel("web", 5000);
  const unsigned peer = tunnels.Entry(i)->peerHandle;
  sessHost.node.checks[peer] = 6;  // present, not connected
  unsigned got = 0;
  EXPECT_EQ(peerOut.TunnelCheck(i, got), 6u);
  EXPECT_EQ(got, peer);
  ASSERT_NE(peerOut.CheckFind(kDev), nullptr);
  EXPECT_EQ(peerOut.CheckFind(kDev)->state, CPGTunnelPeerOut::kRequesting);
  sessHost.now += 29;
  peerOut.CheckRun();
  EXPECT_EQ(peerOut.CheckFind(kDev)->state, CPGTunnelPeerOut::kRequesting);
  sessHost.now += 1;
  peerOut.CheckRun();
  // The object went and was made anew for the tunnel.
  EXPECT_EQ(sessHost.node.deletes.front(), peer);
  EXPECT_EQ(peerOut.CheckFind(kDev)->state, CPGTunnelPeerOut::kGivenUp);
  EXPECT_NE(tunnels.Entry(i)->peerHandle, peer);
  EXPECT_NE(tunnels.Entry(i)->peerHandle, 0u);
  // An answer resets it; idle for the connect time-out, it goes.
  peerOut.CheckReply(kDev, false);
  EXPECT_EQ(peerOut.CheckFind(kDev)->state, CPGTunnelPeerOut::kIdle);
  sessHost.now += 30;
  peerOut.CheckRun();
  EXPECT_EQ(peerOut.CheckFind(kDev), nullptr);
}

TEST_F(CPGTunnelPeerOutTest, AMissingListenerOpensOnceThePeerIsConnectedWithOneOnlineEvent) {
  tableHost.listen.busy.insert(5000);
  const unsigned i = AddTunnel("web", 5000);
  ASSERT_TRUE(tunnels.Entry(i)->flags & kPGTunnelFlagNoListen);
  tableHost.listen.busy.clear();
  tableHost.events.clear();
  peerOut.ActivePeer(i);
  EXPECT_FALSE(tunnels.Entry(i)->flags & kPGTunnelFlagNoListen);
  EXPECT_TRUE(tunnels.Entry(i)->flags & kPGTunnelFlagOnline);
  peerOut.ActivePeer(i);
  EXPECT_EQ(tableHost.EventNumbers(), std::vector<unsigned>{10});
}

TEST_F(CPGTunnelPeerOutTest, RecoveryAfterCode12DeletesTheObjectOfTheRightKind) {
  const unsigned i = AddTunnel("web", 5000);
  const unsigned peer = tunnels.Entry(i)->peerHandle;
  // Logged in: only static objects go; this one is not, so it is synced.
  peerOut.Recover(peer);
  EXPECT_TRUE(sessHost.node.deletes.empty());
  host.loggedIn = false;
  peerOut.Recover(peer);
  EXPECT_EQ(sessHost.node.deletes, std::vector<unsigned>{peer});
  EXPECT_EQ(tunnels.Entry(i)->peerHandle, 0u);
}

}  // namespace
}  // namespace svctest
