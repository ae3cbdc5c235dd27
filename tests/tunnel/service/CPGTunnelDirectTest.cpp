// Peer activity, authorisation and the direct tunnels' peer objects after a
// LAN scan, over a fake node.

#include <gtest/gtest.h>

#include <fstream>

#include "FakeTableHost.h"
#include "ServiceFixture.h"

namespace svctest {
namespace CPGTunnelDirectTestFile {  // own names in a unity batch

const std::string kPeer2 = "pre_DEV2@dom";

// Records what the service asks of the session table.
struct FakeSessLink : IPGTunnelSessLink {
  std::vector<std::pair<unsigned, std::vector<unsigned>>> active;
  std::vector<std::pair<unsigned, unsigned>> retargets;  // tunnel, peer
  std::vector<unsigned> resends;
  void PeerActive(unsigned peer, const std::vector<unsigned> &numbers) override {
    active.emplace_back(peer, numbers);
  }
  void Retarget(unsigned tunnel, unsigned peer) override { retargets.emplace_back(tunnel, peer); }
  void RequestResend(unsigned tunnel) override { resends.push_back(tunnel); }
};

class DirectRig : public ServiceRig {
 public:
  explicit DirectRig(FakeHub *hub) : ServiceRig(hub) {
    tunnel->SetTunnelListen(&listen);
    EXPECT_EQ(Start(), 1);
    Step();
    tunnel->MsgLoopStep();
    tunnel->SetSessLink(&sess);
  }
  ~DirectRig() {
    tunnel->Clean();
    tunnel->SetTunnelListen(nullptr);
    tunnel->SetSessLink(nullptr);
  }
  // A direct tunnel to the peer on the client port; its table index.
  unsigned AddDirect(const std::string &peer, unsigned port) {
    const std::string client = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(tunnel->DirectTunnelAdd(peer, 1, "1", "", client, 0), 0u);
    return tunnel->Tunnels().TunnelFindByClientAddr(client);
  }
  FakeListen listen;
  FakeSessLink sess;
};

TEST(CPGTunnelDirectTest, ActiveNumbers) {
  struct Case {
    std::string list;
    std::vector<unsigned> numbers;
  } cases[] = {
      {"", {0}},  {"5", {5}},          {"5,", {5}}, {"1,2,3", {1, 2, 3}}, {"65543,7", {65543, 7}},
      {"x", {0}}, {"1,,2", {1, 0, 2}},
  };
  for (const Case &c : cases) EXPECT_EQ(CPGTunnel::ActiveNumbers(c.list), c.numbers) << c.list;
  std::string many;
  for (unsigned i = 1; i <= 300; ++i) many += std::to_string(i) + ",";
  const std::vector<unsigned> capped = CPGTunnel::ActiveNumbers(many);
  ASSERT_EQ(capped.size(), CPGTunnel::kActiveListMax);
  EXPECT_EQ(capped.back(), 256u);
}

TEST(CPGTunnelDirectTest, ActiveNoticeKeepsSessionsAndServedTunnels) {
  FakeHub hub;
  DirectRig rig(&hub);
  const unsigned peer = 0x4004;
  rig.node.names[peer] = kPeer2;
  std::string name;
  CPGTunnelTable &table = rig.tunnel->Tunnels();
  const unsigned served = table.TunnelAdd(
      tunnelElement("served", 0, rig.tunnel->PeerId(), "127.0.0.1:0", "127.0.0.1:80"), 0, &name, nullptr);
  ASSERT_NE(served, kPGTunnelNone);
  table.Entry(served)->peerHandle = peer;
  table.Entry(served)->lastActive = 0;
  rig.Ticks(5);
  rig.tunnel->PostMsg(kPGMsgPeerNotify, peer, 0, 0, "Active?5");
  rig.tunnel->MsgLoopStep();
  ASSERT_EQ(rig.sess.active.size(), 1u);
  EXPECT_EQ(rig.sess.active[0], std::make_pair(peer, std::vector<unsigned>{5}));
  EXPECT_EQ(table.Entry(served)->lastActive, rig.tunnel->Tick());
  // An empty list names no session: every one of that peer goes.
  rig.tunnel->PostMsg(kPGMsgPeerNotify, peer, 0, 0, "Active");
  rig.tunnel->MsgLoopStep();
  ASSERT_EQ(rig.sess.active.size(), 2u);
  EXPECT_EQ(rig.sess.active[1].second, std::vector<unsigned>{0});
}

TEST(CPGTunnelDirectTest, AuthorisationIsStoredSentAndAppliedToNewObjects) {
  FakeHub hub;
  DirectRig rig(&hub);
  CPGTunnel &t = *rig.tunnel;
  // No object yet: stored only.
  EXPECT_EQ(t.PeerAuthSet(kPeer2, "abcdefgh"), 1u);
  ASSERT_EQ(t.AuthRecords().size(), 1u);
  EXPECT_TRUE(rig.node.authInfos.empty());
  // A new object of that peer gets it once.
  t.PeerAuthApply(kPeer2, 0x5005);
  t.PeerAuthApply(kPeer2, 0x5005);
  EXPECT_EQ(rig.node.authInfos, (std::vector<std::pair<unsigned, std::string>>{{0x5005, "abcdefgh"}}));
  // Other peers have nothing stored.
  t.PeerAuthApply("pre_DEV3@dom", 0x6006);
  EXPECT_EQ(rig.node.authInfos.size(), 1u);
  // With the object present, a new text goes to it at once.
  rig.node.names[0x5005] = kPeer2;
  EXPECT_EQ(t.PeerAuthSet(kPeer2, "second"), 1u);
  EXPECT_EQ(rig.node.authInfos.back(), std::make_pair(0x5005u, std::string("second")));
  EXPECT_EQ(t.AuthRecords().size(), 1u);
  // A text too long for its record is refused, the stored one kept.
  EXPECT_EQ(t.PeerAuthSet(kPeer2, std::string(CPGTunnel::kAuthInfoMax + 1, 'x')), 0u);
  EXPECT_EQ(t.AuthRecords()[0].info, "second");
  // An empty text clears it.
  EXPECT_EQ(t.PeerAuthSet(kPeer2, ""), 1u);
  EXPECT_TRUE(t.AuthRecords().empty());
}

TEST(CPGTunnelDirectTest, LanScanRemakesTheDirectTunnelsPeerObject) {
  FakeHub hub;
  DirectRig rig(&hub);
  CPGTunnel &t = *rig.tunnel;
  const unsigned a = rig.AddDirect(kPeer2, 18201), b = rig.AddDirect(kPeer2, 18202);
  ASSERT_NE(a, kPGTunnelNone);
  ASSERT_NE(b, kPGTunnelNone);
  CPGTunnelTable &table = t.Tunnels();
  const unsigned before = table.Entry(a)->peerHandle;
  ASSERT_NE(before, 0u);
  t.PeerAuthSet(kPeer2, "token");
  rig.node.authInfos.clear();

  // Seen on the LAN: one static object for both tunnels, sessions moved.
  EXPECT_TRUE(t.DirectTunnelPeerLanScan(kPeer2, "127.0.0.2:5000"));
  const unsigned lan = table.Entry(a)->peerHandle;
  EXPECT_NE(lan, before);
  EXPECT_EQ(table.Entry(b)->peerHandle, lan);
  EXPECT_TRUE(table.Entry(a)->flags & kPGTunnelFlagStatic);
  EXPECT_TRUE(table.Entry(b)->flags & kPGTunnelFlagStatic);
  EXPECT_EQ(rig.node.peerAdds.back(), kPeer2 + "@127.0.0.2:5000");
  EXPECT_EQ(rig.node.authInfos, (std::vector<std::pair<unsigned, std::string>>{{lan, "token"}}));
  EXPECT_EQ(rig.sess.retargets,
            (std::vector<std::pair<unsigned, unsigned>>{{table.Handle(a), lan}, {table.Handle(b), lan}}));
  EXPECT_EQ(rig.sess.resends, (std::vector<unsigned>{table.Handle(a), table.Handle(b)}));

  // Gone from the LAN: back through the server, no longer static.
  EXPECT_TRUE(t.DirectTunnelPeerLanScan(kPeer2, ""));
  EXPECT_FALSE(table.Entry(a)->flags & kPGTunnelFlagStatic);
  EXPECT_NE(table.Entry(a)->peerHandle, lan);
  EXPECT_EQ(rig.node.peerAdds.back(), kPeer2);

  // A peer without direct tunnels loses its object.
  rig.node.names[0x7007] = "pre_DEV3@dom";
  EXPECT_FALSE(t.DirectTunnelPeerLanScan("pre_DEV3@dom", "127.0.0.3:5000"));
  EXPECT_EQ(rig.node.deletes.back(), 0x7007u);
}

TEST(CPGTunnelDirectTest, NodeStopRaisesEachPeersOfflineEventOnce) {
  FakeHub hub;
  DirectRig rig(&hub);
  EventLog::Get().Clear();
  rig.AddDirect(kPeer2, 18301);
  rig.AddDirect(kPeer2, 18302);
  rig.AddDirect("pre_DEV3@dom", 18303);
  std::vector<std::string> offline;
  rig.tunnel->PostMsg(kPGMsgRestart, 5, 0, 0);
  rig.tunnel->MsgLoopStep();
  EXPECT_EQ(rig.tunnel->Tunnels().UsedCount(), 0u);
  EXPECT_TRUE(rig.listen.open.empty());
  PGTunnelEvent ev;
  while (rig.tunnel->EventCache().Take(ev)) {
    if (ev.event == 6) offline.push_back(ev.param);
  }
  EXPECT_EQ(offline,
            (std::vector<std::string>{R"({"peerid":"DEV2","count":0})", R"({"peerid":"DEV3","count":0})"}));
  EXPECT_EQ(rig.tunnel->DirectRecords().size(), 3u);
}

}  // namespace CPGTunnelDirectTestFile
}  // namespace svctest
