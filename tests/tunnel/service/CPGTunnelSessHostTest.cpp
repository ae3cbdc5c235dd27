// The TCP sessions as the service drives them, over a fake node and port on
// a hand-stepped clock: the messages of the loop reach the session table,
// and its sweeps run on the service's one-second schedule (a requested-side
// session lapses 45 s after the last "Active" notice; a closed connection's
// session drains while its transfer moves and goes the disconnect delay
// after it stopped).

#include <gtest/gtest.h>

#include <fstream>

#include "FakeSessHost.h"
#include "FakeTableHost.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

constexpr unsigned kCaller = 0x6100007;  // a client of this node
constexpr char kAccepted[] = "0:0:0:7f000001:18080:0/0:0:0:7f000001:41000:0";

// The port and listeners outlive the service, which closes its sockets
// when it cleans up.
struct Ends {
  FakeHub hub;
  FakePort port;
  FakeListen listen;
};

// A client-mode service, logged in, that serves 127.0.0.1:80 to direct
// requests of its domain; the disconnect delay is 10 s.
class SessRig : private Ends, public ServiceRig {
 public:
  using Ends::listen;
  using Ends::port;
  SessRig() : ServiceRig(&hub, "(SvrFilter){(Item){127.0.0.1:80}}(Base){(DisconnectDelay){10}}", &port) {
    tunnel->SetTunnelListen(&listen);
    tunnel->SetReplyTap([this](unsigned, const std::string &body) { replies.push_back(body); });
    EXPECT_EQ(Start(), 1);
    Step();
    tunnel->MsgLoopStep();
    EXPECT_EQ(tunnel->Status(), kPGStatusLoggedIn);
    node.names[kCaller] = "pre_CLT@dom";
  }
  ~SessRig() {
    tunnel->Clean();
    tunnel->SetReplyTap({});
    tunnel->SetTunnelListen(nullptr);
  }
  void Deliver(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {},
               const std::string &t2 = {}) {
    tunnel->PostMsg(kind, p0, p1, p2, t1.c_str(), t2.c_str());
    tunnel->MsgLoopStep();
  }
  CPGTunnelSess &Sess() { return tunnel->Sessions(); }
  bool Closed(const std::string &name, unsigned mode) {
    for (const auto &c : port.closes)
      if (c.first == name && c.second == mode) return true;
    return false;
  }

  std::vector<std::string> replies;
};

TEST(CPGTunnelSessHostTest, RequestedSessionLapsesFortyFiveSecondsAfterTheLastActive) {
  SessRig rig;
  rig.Deliver(kPGMsgPeerCallRequest, kCaller, 900, 0,
              "TcpSess?Tunnel=t&Sess=5&Host=127.0.0.1:80&Direct=1&Mask=1");
  ASSERT_EQ(rig.port.connects, std::vector<std::string>{"127.0.0.1:80"});
  ASSERT_EQ(rig.Sess().Count(), 1u);
  const unsigned h = rig.Sess().Used()[0];
  const std::string name = rig.Sess().Get(h)->sockName;
  // Connected: both file objects, the answer to the call; the peer opens
  // both ends.
  rig.Deliver(kPGMsgTcpConnect, 1, 0, 0, name);
  ASSERT_EQ(rig.node.callReplies, (std::vector<std::pair<unsigned, unsigned>>{{0, 900}}));
  const CPGTunnelSess::Sess &s = *rig.Sess().Get(h);
  rig.Deliver(kPGMsgFileOpen, s.putObject, 1, 11);
  rig.Deliver(kPGMsgFileOpen, s.getObject, 0, 12);
  ASSERT_EQ(s.putState, CPGTunnelSess::kOpened);
  ASSERT_EQ(s.getState, CPGTunnelSess::kOpened);

  // The caller still lists it at 30 s: the clock starts again.
  rig.Ticks(30);
  rig.Deliver(kPGMsgPeerNotify, kCaller, 0, 0, "Active?5");
  rig.Ticks(44);
  ASSERT_NE(rig.Sess().Get(h), nullptr);
  // Then silence: the third-second sweep frees it within 3 s.
  rig.Ticks(3);
  EXPECT_EQ(rig.Sess().Get(h), nullptr);
  EXPECT_TRUE(rig.Closed(name, 0));
  // A late notice about it finds nothing.
  rig.Deliver(kPGMsgTcpDisconnect, 0, 0, 0, name);
  rig.Deliver(kPGMsgFileOpen, s.putObject, 1, 13);
  EXPECT_EQ(rig.node.fileReplies.back().error, 1u);
  EXPECT_EQ(rig.Sess().Count(), 0u);
}

TEST(CPGTunnelSessHostTest, ClosedConnectionDrainsThenGoesAfterTheDisconnectDelay) {
  SessRig rig;
  // The glue's direct tunnel from 127.0.0.1:18080 to the device's port 80.
  rig.tunnel->HttpRequest(1, "cnntadd",
                          "session=sess-pre_DEV1@dom&peerid=DEV2&type=0&encrypt=1&listenaddr=127.0.0.1:80"
                          "&clientaddr=127.0.0.1:18080");
  rig.tunnel->MsgLoopStep();
  ASSERT_EQ(rig.tunnel->Tunnels().UsedCount(), 1u) << (rig.replies.empty() ? "" : rig.replies.back());
  const unsigned tunnel = rig.tunnel->Tunnels().Handle(rig.tunnel->Tunnels().First());
  const unsigned peer = rig.node.ObjectGetByName("pre_DEV2@dom");

  // A connection accepted on it: asked, answered, paired, both running.
  rig.Deliver(kPGMsgTcpAccept, tunnel, 0, 0, kAccepted, "");
  ASSERT_EQ(rig.node.peerCalls.size(), 1u);
  const unsigned h = rig.Sess().FindByName(kAccepted);
  ASSERT_NE(h, 0u);
  const std::string tail = ":77:" + std::to_string(h);
  rig.Deliver(kPGMsgPeerCallReply, 0, h, peer, "TcpSess?FilePut=FilePut" + tail + "&FileGet=FileGet" + tail,
              "8");
  const CPGTunnelSess::Sess &s = *rig.Sess().Get(h);
  const unsigned put = s.putObject;
  for (unsigned object : {s.putObject, s.getObject}) {
    rig.Deliver(kPGMsgFileSync, object, 1, 0);
    rig.Deliver(kPGMsgFileReply, object, 0, 0);
  }
  ASSERT_EQ(s.getState, CPGTunnelSess::kRunning);

  // The application closes its connection: the put is cancelled and the
  // session waits on the closing list while the transfer still moves.
  rig.Deliver(kPGMsgTcpDisconnect, 0, 0, 0, kAccepted);
  ASSERT_TRUE(s.closing);
  EXPECT_EQ(rig.node.fileCancels.back(), put);
  for (unsigned i = 0; i < 15; ++i) {
    rig.Deliver(kPGMsgFileProgress, put, 1, 5000, std::to_string(1000 * i));
    rig.Ticks(1);
  }
  ASSERT_NE(rig.Sess().Get(h), nullptr);
  // It stopped: gone the disconnect delay later, its socket closed at once.
  rig.Deliver(kPGMsgFileProgress, put, 1, 0, "15000");
  rig.Ticks(9);
  ASSERT_NE(rig.Sess().Get(h), nullptr);
  rig.Ticks(1);
  EXPECT_EQ(rig.Sess().Get(h), nullptr);
  EXPECT_TRUE(rig.Closed(kAccepted, 0));
  // The tunnel stays for the next connection.
  EXPECT_EQ(rig.tunnel->Tunnels().UsedCount(), 1u);
}

// A draining session whose peer never takes the last bytes: the local end
// shut its writing side, and the sending transfer reports zero speed every
// 3 s. The closing sweep frees it, its local end reset, the disconnect
// delay (20 s) after the drain stopped, in client and in forward mode: a
// report of the stall going on does not start the clock again.
class DrainSweepTest : public ::testing::TestWithParam<bool> {};

TEST_P(DrainSweepTest, AStalledDrainIsFreedTheDisconnectDelayAfterItStopped) {
  const bool forward = GetParam();
  Ends ends;
  ServiceRig rig(&ends.hub, {}, &ends.port);
  rig.tunnel->SetTunnelListen(&ends.listen);
  const std::string mode = forward ? "ModeForward" : "ModeClient";
  std::ofstream(rig.cfgPath)
      << "(Home){" << rig.dir.path() << "}(" << mode
      << "){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}"
         "(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){c}}(Utilize){(LanScanEnable){0}}"
         "(Base){(DisconnectDelay){20}}(Session){(ProgressReport){3}}}";
  ASSERT_EQ(rig.Start(), 1);
  rig.Step();
  rig.tunnel->MsgLoopStep();
  ASSERT_EQ(rig.tunnel->Status(), kPGStatusLoggedIn);
  auto deliver = [&](unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {},
                     const std::string &t2 = {}) {
    rig.tunnel->PostMsg(kind, p0, p1, p2, t1.c_str(), t2.c_str());
    rig.tunnel->MsgLoopStep();
  };
  // A tunnel and a connection accepted on it: asked, answered, paired, both
  // transfers running.
  std::string host;
  unsigned tunnel = 0, peer = 0;
  if (forward) {
    deliver(kPGMsgCallReply, 0, 35, 0,
            "(Web&ACo&B){(Type){2}(Forward){(PeerOut){pre_DEV2@dom}(AddrSvr){127.0.0.1:80}(SubDNS){Web."
            "Example}}}");
    host = "WEB.example:8000";
  } else {
    rig.tunnel->HttpRequest(1, "cnntadd",
                            "session=sess-pre_DEV1@dom&peerid=DEV2&type=0&encrypt=1&listenaddr=127.0.0.1:80"
                            "&clientaddr=127.0.0.1:18080");
    rig.tunnel->MsgLoopStep();
    tunnel = rig.tunnel->Tunnels().Handle(rig.tunnel->Tunnels().First());
  }
  ASSERT_EQ(rig.tunnel->Tunnels().UsedCount(), 1u);
  peer = rig.node.ObjectGetByName("pre_DEV2@dom");
  deliver(kPGMsgTcpAccept, tunnel, 0, 0, kAccepted, host);
  CPGTunnelSess &sess = rig.tunnel->Sessions();
  const unsigned h = sess.FindByName(kAccepted);
  ASSERT_NE(h, 0u);
  const std::string tail = ":77:" + std::to_string(h);
  deliver(kPGMsgPeerCallReply, 0, h, peer,
          "TcpSess?FilePut=FilePut" + tail + "&FileGet=FileGet" + tail + "&Half=1", "8");
  const CPGTunnelSess::Sess *s = sess.Get(h);
  ASSERT_TRUE(s && s->putObject && s->getObject);
  const unsigned put = s->putObject;
  for (unsigned object : {s->putObject, s->getObject}) {
    deliver(kPGMsgFileSync, object, 1, 0);
    deliver(kPGMsgFileReply, object, 0, 0);
  }
  ASSERT_EQ(s->putState, CPGTunnelSess::kRunning);

  // The local end shuts its writing side; the put drains, then stalls.
  deliver(kPGMsgTcpDisconnect, CPGTunnelSess::kEndHalf, 0, 0, kAccepted);
  deliver(kPGMsgFileProgress, put, 1, 7000, "7000");
  rig.Ticks(3);
  unsigned stalled = 0;  // seconds since the first report of the stall
  for (; stalled < 60 && sess.Get(h); ++stalled) {
    if (stalled % 3 == 0) deliver(kPGMsgFileProgress, put, 1, 0, "9000");
    rig.Ticks(1);
  }
  EXPECT_EQ(sess.Get(h), nullptr);
  EXPECT_EQ(stalled, 20u);
  bool reset = false;
  for (const auto &c : ends.port.closes) reset = reset || (c.first == kAccepted && c.second == 0);
  EXPECT_TRUE(reset);
  rig.tunnel->Clean();
  rig.tunnel->SetTunnelListen(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, DrainSweepTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("Forward") : std::string("Client");
                         });

}  // namespace
}  // namespace svctest
