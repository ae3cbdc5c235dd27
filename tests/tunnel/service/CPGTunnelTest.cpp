// The tunnel service object over a fake node: start-up failures, the node
// start and stop, the message loop, login, relogin, redirects, kick-outs and
// peer status, all on a hand-stepped clock.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ServiceFixture.h"

namespace svctest {
namespace {

std::string cachedEvents(CPGTunnel &t) {
  std::string out;
  PGTunnelEvent e;
  while (t.EventCache().Take(e)) out += std::to_string(e.event) + e.param + ";";
  return out;
}

TEST(CPGTunnelTest, InitializeFailures) {
  struct Case {
    const char *cfg;
    const char *sysInfo;
    int result;
    unsigned status;
  } cases[] = {
      {"(Base){(MaxSess){16}}", kSysInfo, -7, 4},
      {nullptr, "(DevID){}(OSType){IOS}", -2, 5},
  };
  for (const Case &c : cases) {
    ServiceRig rig;
    if (c.cfg) std::ofstream(rig.cfgPath) << c.cfg;
    EXPECT_EQ(rig.tunnel->Initialize(rig.cfgPath.c_str(), c.sysInfo, nullptr, nullptr), 0);
    EXPECT_EQ(rig.tunnel->InitResult(), c.result);
    EXPECT_EQ(rig.tunnel->Status(), c.status);
    EXPECT_FALSE(rig.tunnel->Running());
    EXPECT_TRUE(rig.node.inits.empty());
  }
}

TEST(CPGTunnelTest, StartLogsInThroughTheNode) {
  FakeHub hub;
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(), 1);
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusNotInit);
  rig.Step();  // start: the node comes up and the login goes out
  ASSERT_EQ(rig.node.inits.size(), 1u);
  const PGTunnelNodeInit &init = rig.node.inits[0];
  EXPECT_EQ(init.nodeType, "pgTunnel/Client");
  EXPECT_EQ(init.svrName, "SVR@test");
  EXPECT_EQ(init.svrAddr, "127.0.0.1:7781");
  EXPECT_EQ(init.maxSess, 16u);
  // The preset relay delay (9) sends no option 24.
  EXPECT_EQ(rig.node.options,
            (std::vector<std::string>{"relogin:10/300", "report:10", "initwnd:0", "auth:0"}));
  ASSERT_EQ(rig.node.logins, std::vector<std::string>{"pre_DEV1@dom"});
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusLoggingIn);
  EXPECT_TRUE(rig.tunnel->Started());
  rig.Step();  // the login reply
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusLoggedIn);
  EXPECT_TRUE(rig.tunnel->LoggedIn());
  EXPECT_EQ(rig.tunnel->SessionValue(), "sess-pre_DEV1@dom");
  EXPECT_EQ(cachedEvents(*rig.tunnel), "2{\"errcode\":0};");
  // The client information goes to the server at once.
  ASSERT_EQ(rig.node.calls.size(), 1u);
  EXPECT_EQ(rig.node.calls[0].rfind("32:(CltInfo){", 0), 0u);
  // A start message while started does nothing.
  rig.tunnel->PostMsg(kPGMsgStart, 0, 0, 0);
  rig.Step();
  EXPECT_EQ(rig.node.inits.size(), 1u);
  // The path information of the server is asked for ten seconds after login.
  rig.tunnel->PostMsg(kPGMsgServerSync, 1, 0, 0);
  rig.Ticks(9);
  EXPECT_TRUE(rig.node.infoRequests.empty());
  rig.Ticks(1);
  EXPECT_EQ(rig.node.infoRequests, std::vector<unsigned>{0x10001u});
}

TEST(CPGTunnelTest, FailedNodeStartRetriesAfterTenSeconds) {
  ServiceRig rig;
  rig.node.initOk = false;
  ASSERT_EQ(rig.Start(), 1);
  rig.Step();
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusNoNode);
  rig.Step();  // the restart message: countdown 10
  EXPECT_EQ(rig.tunnel->RestartCountdown(), 10u);
  rig.node.initOk = true;
  rig.Ticks(9);
  EXPECT_EQ(rig.node.inits.size(), 1u);
  rig.Ticks(1);
  EXPECT_EQ(rig.node.inits.size(), 2u);
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusLoggingIn);
}

TEST(CPGTunnelTest, RefusedLoginsBackOffAndMapTheirStatus) {
  FakeHub hub;
  hub.loginError = 9;
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(), 1);
  rig.Step();
  // Error 9 is a general error: three times the relogin delay, capped at 900.
  for (unsigned i = 0; i < 32; ++i) {
    rig.Step();  // login reply, then the relogin message
    EXPECT_EQ(rig.tunnel->Status(), 20u);
    rig.Step();
    const unsigned expect = std::min(30 * (i + 1), 900u);
    ASSERT_EQ(rig.tunnel->ReloginCountdown(), expect) << i;
    rig.Ticks(expect);  // the countdown sends the next login
  }
  EXPECT_EQ(rig.node.logins.size(), 33u);
  // A success resets the sequence.
  hub.loginError = 0;
  rig.Ticks(900);
  rig.Step();
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusLoggedIn);
  EXPECT_EQ(rig.tunnel->LoginRetryCount(), 0u);
}

TEST(CPGTunnelTest, LoginErrorStatusTable) {
  const std::pair<unsigned, unsigned> table[] = {{8, 19},  {9, 20},  {11, 18},   {12, 17}, {13, 21},
                                                 {14, 22}, {10, 23}, {300, 300}, {17, 23}};
  for (auto [error, status] : table) {
    FakeHub hub;
    hub.loginError = error;
    ServiceRig rig(&hub);
    ASSERT_EQ(rig.Start(), 1);
    rig.Step();
    rig.Step();
    EXPECT_EQ(rig.tunnel->Status(), status) << error;
  }
}

TEST(CPGTunnelTest, RedirectThenStaleRedirectFallsBack) {
  FakeHub hub;
  hub.loginParam = "(Redirect){(SvrName){SVR2@test}(SvrAddr){127.0.0.2:7781}}";
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(), 1);
  rig.Step();
  rig.Step();  // success with a redirect: restart after 1 s
  EXPECT_EQ(rig.tunnel->RedirectName(), "SVR2@test");
  rig.Step();
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusRestarting);
  hub.loginParam.clear();
  hub.loginError = 12;
  rig.Ticks(1);
  ASSERT_EQ(rig.node.inits.size(), 2u);
  EXPECT_EQ(rig.node.inits[1].svrName, "SVR2@test");
  EXPECT_EQ(rig.node.inits[1].svrAddr, "127.0.0.2:7781");
  rig.Step();  // error 12 at the redirect server: back to the configured one
  EXPECT_TRUE(rig.tunnel->RedirectName().empty());
  rig.Step();
  rig.Ticks(1);
  ASSERT_EQ(rig.node.inits.size(), 3u);
  EXPECT_EQ(rig.node.inits[2].svrName, "SVR@test");
}

TEST(CPGTunnelTest, StaleAccountDomainIsRewritten) {
  FakeHub hub;
  hub.loginError = 17;
  ServiceRig rig(&hub);
  const std::string folder = rig.dir.file("pgTunnelC");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/pgTunnel.acc") << "(AccountCode){(Domain){olddom}(Comment){c}}";
  ASSERT_EQ(rig.Start(), 1);
  rig.Step();
  EXPECT_EQ(rig.node.logins.back(), "pre_DEV1@olddom");
  rig.Step();  // error 17 with another domain: the file takes the configured one, restart
  PGTunnelAccountFile file;
  ASSERT_EQ(pgTunnelAccountLoad(folder, file), 1);
  EXPECT_EQ(file.domain, "dom");
  rig.Step();
  EXPECT_EQ(rig.tunnel->Status(), 23u);
  rig.Ticks(10);
  EXPECT_EQ(rig.node.logins.back(), "pre_DEV1@dom");
  rig.Step();  // a second 17 now relogs in after the delay
  rig.Step();
  EXPECT_GT(rig.tunnel->ReloginCountdown(), 0u);
}

TEST(CPGTunnelTest, KickOutRestartsAfterAMinute) {
  FakeHub hub;
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(), 1);
  rig.Step();
  rig.Step();
  cachedEvents(*rig.tunnel);
  rig.tunnel->PostMsg(kPGMsgKickOut, 7, 0, 0, "198.51.100.9:1\"x");
  rig.Step();
  rig.Step();
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusKickedOut);
  EXPECT_EQ(cachedEvents(*rig.tunnel),
            "4{\"param\":7,\"addrnow\":\"198.51.100.9:1\\\"x\"};3{\"errcode\":0};");
  rig.Ticks(59);
  EXPECT_EQ(rig.node.inits.size(), 1u);
  rig.Ticks(1);
  EXPECT_EQ(rig.node.inits.size(), 2u);
  // While the node is not started, a kick-out is ignored.
  rig.tunnel->NodeStop(0);
  rig.tunnel->PostMsg(kPGMsgKickOut, 7, 0, 0, "x");
  rig.Step();
  EXPECT_EQ(rig.tunnel->RestartCountdown(), 0u);
}

TEST(CPGTunnelTest, RestartMessageAndStop) {
  FakeHub hub;
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(), 1);
  rig.tunnel->MsgLoopStep();
  rig.tunnel->PostMsg(kPGMsgRestart, 30, 11, 0);
  rig.Step();
  EXPECT_EQ(rig.tunnel->Status(), 11u);
  EXPECT_FALSE(rig.tunnel->Started());
  rig.Ticks(29);
  EXPECT_EQ(rig.node.inits.size(), 1u);
  rig.Ticks(1);
  EXPECT_EQ(rig.node.inits.size(), 2u);
  // Messages after a stop are never handled.
  rig.tunnel->PostMsg(kPGMsgStop, 0, 0, 0);
  rig.tunnel->PostMsg(kPGMsgRestart, 0, 9, 0);
  EXPECT_FALSE(rig.tunnel->MsgLoopStep());
  EXPECT_NE(rig.tunnel->Status(), 9u);
}

TEST(CPGTunnelTest, NodeStartKeepsOnlyCommandRequests) {
  ServiceRig rig;
  rig.node.initOk = false;
  ASSERT_EQ(rig.Start(), 1);
  rig.tunnel->PostMsg(kPGMsgKickOut, 1, 0, 0);
  rig.tunnel->PostMsg(kPGMsgCommand, 0x10000005, 0, 0, "nosuchcommand", "");
  rig.tunnel->PostMsg(kPGMsgLoginReply, 0, 0, 0);
  rig.node.initOk = true;
  rig.Step();
  // The login reply of the earlier node was dropped: still logging in.
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusLoggingIn);
}

class ExtTunnel : public CPGTunnel {
 public:
  using CPGTunnel::CPGTunnel;
  std::vector<unsigned> seen;

 protected:
  void OnExtMessage(const PGTunnelMsg &m) override { seen.push_back(m.kind); }
};

TEST(CPGTunnelTest, ExtensionMessagesReachTheHook) {
  FakeTunnelNode node;
  pgtest::TempDir dir;
  const std::string cfg = dir.file("c.cfg");
  std::ofstream(cfg) << cfgText(dir.path());
  ExtTunnel t(CPGTunnelDeps{&node, [](unsigned) {}, false});
  ASSERT_EQ(t.Initialize(cfg.c_str(), kSysInfo, nullptr, nullptr), 1);
  t.MsgLoopStep();  // the start drops what was queued before it
  t.PostMsg(40, 1, 2, 3, "a");
  t.PostMsg(65535, 0, 0, 0);
  t.MsgLoopStep();
  EXPECT_EQ(t.seen, (std::vector<unsigned>{40, 65535}));
  t.Clean();
}

TEST(CPGTunnelTest, TwoServicesSeeEachOther) {
  FakeHub hub;
  ServiceRig client(&hub), device(&hub);
  std::ofstream(device.cfgPath) << cfgText(device.dir.path());
  ASSERT_EQ(client.Start(), 1);
  ASSERT_EQ(device.tunnel->Initialize(device.cfgPath.c_str(), "(DevID){DEV2}", nullptr, nullptr), 1);
  client.Step();
  device.Step();
  client.tunnel->MsgLoopStep();
  device.tunnel->MsgLoopStep();
  EXPECT_EQ(client.tunnel->Status(), kPGStatusLoggedIn);
  EXPECT_EQ(device.tunnel->Status(), kPGStatusLoggedIn);
  EXPECT_EQ(cachedEvents(*client.tunnel), "2{\"errcode\":0};5{\"peerid\":\"DEV2\",\"count\":1};");
  EXPECT_EQ(cachedEvents(*device.tunnel), "2{\"errcode\":0};5{\"peerid\":\"DEV1\",\"count\":1};");
  // Reachable peers get the channel options.
  EXPECT_NE(std::find(client.node.options.begin(), client.node.options.end(), "flag:131079:32"),
            client.node.options.end());
  // The device goes away: the client sees it offline.
  device.tunnel->NodeStop(0);
  client.tunnel->MsgLoopStep();
  EXPECT_EQ(cachedEvents(*client.tunnel), "6{\"peerid\":\"DEV2\",\"count\":0};");
}

TEST(CPGTunnelTest, PeerCallsAndAuthorisation) {
  FakeHub hub;
  ServiceRig rig(&hub);
  rig.node.initOk = false;
  ASSERT_EQ(rig.Start(), 1);
  rig.tunnel->MsgLoopStep();
  // While not started (the node exists) an authorisation request is refused with 6.
  rig.node.running = true;
  rig.tunnel->PostMsg(kPGMsgAuthRequest, 5, 77, 0, "token");
  rig.tunnel->MsgLoopStep();
  EXPECT_EQ(rig.node.selfReplies, (std::vector<std::pair<unsigned, unsigned>>{{6, 77}}));
  rig.node.initOk = true;
  rig.tunnel->PostMsg(kPGMsgStart, 0, 0, 0);
  rig.tunnel->MsgLoopStep();
  rig.node.names[5] = "pre_DEV9@dom";
  rig.tunnel->PostMsg(kPGMsgAuthRequest, 5, 78, 0, "a\"b");
  rig.tunnel->PostMsg(kPGMsgPeerCallRequest, 5, 90, 0, "Other?x=1");
  rig.tunnel->PostMsg(kPGMsgPeerCallRequest, 5, 91, 0, std::string(200, 'n').c_str());
  rig.tunnel->PostMsg(kPGMsgPeerError, 5, 33, 4);
  rig.tunnel->PostMsg(kPGMsgPeerError, 5, 34, 4);
  rig.tunnel->MsgLoopStep();
  EXPECT_EQ(rig.node.callReplies, (std::vector<std::pair<unsigned, unsigned>>{{2, 90}, {2, 91}}));
  const std::string events = cachedEvents(*rig.tunnel);
  EXPECT_NE(events.find("19{\"peerid\":\"DEV9\",\"handle\":\"78\",\"info\":\"a\\\"b\"};"), std::string::npos);
  EXPECT_NE(events.find("7{\"peerid\":\"DEV9\",\"count\":0,\"errcode\":4};"), std::string::npos);
  EXPECT_EQ(events.find("errcode\":4};7"), std::string::npos);  // the method-33 error raised nothing
}

TEST(CPGTunnelTest, PathInformationGoesToServerAndApplication) {
  FakeHub hub;
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(), 1);
  rig.tunnel->MsgLoopStep();
  cachedEvents(*rig.tunnel);
  rig.node.calls.clear();
  rig.node.names[9] = "pre_DEV9@dom";
  const std::string path =
      "(pre_DEV9@dom){(Through){3}(Proxy){}(AddrLcl){192.168.1.2:5}(AddrRmt){198.51.100.1:7}"
      "(TunnelLcl){10.0.0.1:1}(TunnelRmt){&C2001:db8:0:0:0:0:0:1&D:2}(PrivateRmt){10.0.0.9:9}}";
  rig.tunnel->PostMsg(kPGMsgPeerInfoReport, 9, 0, 0, path.c_str());
  rig.tunnel->PostMsg(kPGMsgPeerInfoReport, 9, 0, 0, "not a path");
  rig.tunnel->PostMsg(kPGMsgPeerInfoReply, 9, 1, 0, path.c_str());  // a command's: not here
  rig.tunnel->MsgLoopStep();
  EXPECT_EQ(rig.node.calls, std::vector<std::string>{"40:" + path});
  EXPECT_EQ(cachedEvents(*rig.tunnel),
            "13{\"peerid\":\"DEV9\",\"type\":3,\"addr\":\"198.51.100.1:7\",\"ipver\":\"6\"};");
}

TEST(CPGTunnelTest, CallbackGetsEventsOnItsThread) {
  EventLog::Get().Clear();
  FakeHub hub;
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(&EventLog::Callback), 1);
  rig.Step();
  rig.Step();
  ASSERT_TRUE(EventLog::Get().WaitCount(1));
  EXPECT_EQ(EventLog::Get().Snapshot()[0], (std::pair<unsigned, std::string>{2, "{\"errcode\":0}"}));
}

// The count of reachable peers in events 5 and 6 starts again with each
// node start: a peer seen before a restart is not counted after it.
TEST(CPGTunnelTest, PeerCountStartsAgainAfterANodeRestart) {
  FakeHub hub;
  ServiceRig rig(&hub);
  ASSERT_EQ(rig.Start(), 1);
  rig.tunnel->MsgLoopStep();
  ASSERT_TRUE(rig.tunnel->Started());
  rig.node.names[5] = "pre_DEV5@dom";
  rig.tunnel->PostMsg(kPGMsgPeerSync, 5, 1, 0);
  rig.tunnel->MsgLoopStep();
  EXPECT_NE(cachedEvents(*rig.tunnel).find("5{\"peerid\":\"DEV5\",\"count\":1};"), std::string::npos);
  rig.tunnel->NodeStop(0);
  rig.tunnel->PostMsg(kPGMsgStart, 0, 0, 0);
  rig.tunnel->MsgLoopStep();
  ASSERT_TRUE(rig.tunnel->Started());
  cachedEvents(*rig.tunnel);  // the restart's own events
  rig.node.names[6] = "pre_DEV6@dom";
  rig.tunnel->PostMsg(kPGMsgPeerSync, 6, 1, 0);
  rig.tunnel->MsgLoopStep();
  EXPECT_EQ(cachedEvents(*rig.tunnel), "5{\"peerid\":\"DEV6\",\"count\":1};");
  // A peer of the earlier run going offline now counts from this run only.
  rig.node.names[5] = "pre_DEV5@dom";
  rig.tunnel->PostMsg(kPGMsgPeerSync, 5, 0, 0);
  rig.tunnel->MsgLoopStep();
  EXPECT_EQ(cachedEvents(*rig.tunnel), "6{\"peerid\":\"DEV5\",\"count\":1};");
}

// A restart or relogin whose message the full queue refuses: the caller
// sets the countdown from its own thread while the module thread reads it,
// and the module thread's ticks count it down.
TEST(CPGTunnelTest, RefusedRestartAndReloginSetTheirCountdownFromAnyThread) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restart" : "relogin");
    FakeHub hub;
    ServiceRig rig(&hub);
    ASSERT_EQ(rig.Start(), 1);
    rig.tunnel->MsgLoopStep();
    ASSERT_TRUE(rig.tunnel->Started());
    auto countdown = [&] {
      return restart ? rig.tunnel->RestartCountdown() : rig.tunnel->ReloginCountdown();
    };
    // Drops of a handle nobody waits on fill the queue and do nothing.
    unsigned queued = 0;
    while (rig.tunnel->PostMsg(kPGMsgCommandDrop, 0, 0, 0)) ++queued;
    ASSERT_GT(queued, 0u);
    std::thread caller([&] {
      if (restart)
        rig.tunnel->Restart(3, 0);
      else
        rig.tunnel->Relogin(3, 0, 0);
    });
    const unsigned meanwhile = countdown();
    caller.join();
    EXPECT_TRUE(meanwhile == 0 || meanwhile == 3) << meanwhile;
    EXPECT_EQ(countdown(), 3u);
    rig.tunnel->MsgLoopStep();  // the drops
    rig.Ticks(2);
    EXPECT_EQ(countdown(), 1u);
    rig.Ticks(1);
    EXPECT_EQ(countdown(), 0u);
    EXPECT_TRUE(rig.tunnel->Started());
  }
}

}  // namespace
}  // namespace svctest
