// Server calls and notifications over a fake node: the list start and
// paging, the retry timers, the login-reply values, each notification
// kind, and forward mode's activity reports, on a hand-stepped clock.

#include <gtest/gtest.h>

#include <fstream>

#include "FakeTableHost.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

// A service logged in with direct tunnels off, so that it asks for the
// tunnel list.
class ServerRig : public ServiceRig {
 public:
  explicit ServerRig(FakeHub *hub, const std::string &extra = "(DirectTunnelEnable){0}", unsigned sockBuf = 0)
      : ServiceRig(hub) {
    std::string cfg = cfgText(dir.path());
    cfg.replace(cfg.find("(Utilize){"), 10, "(Utilize){" + extra);
    std::ofstream(cfgPath) << cfg;
    node.sockBuf = sockBuf;
    EXPECT_EQ(Start(), 1);
    Step();
    tunnel->MsgLoopStep();
  }
  void Deliver(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {}) {
    tunnel->PostMsg(kind, p0, p1, p2, t1.c_str());
    tunnel->MsgLoopStep();
  }
  void Notify(const std::string &text) { Deliver(kPGMsgServerNotify, 0, 0, 0, text); }
  // The calls sent since the last look.
  std::vector<std::string> Calls() { return std::exchange(node.calls, {}); }
};

std::string page(unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += "(t" + std::to_string(i) + "){(Type){0}}";
  return out;
}

TEST(CPGTunnelServerTest, ListStartAndPaging) {
  struct Case {
    unsigned sockBuf;
    unsigned pageSize;
  } cases[] = {{0, 128}, {32768, 85}, {1u << 20, 128}};
  for (const Case &c : cases) {
    FakeHub hub;
    ServerRig rig(&hub, "(DirectTunnelEnable){0}", c.sockBuf);
    const std::vector<std::string> calls = rig.Calls();
    ASSERT_EQ(calls.size(), 2u) << c.sockBuf;
    EXPECT_EQ(calls[0].rfind("32:(CltInfo){", 0), 0u);
    EXPECT_EQ(calls[1], "34:(Pos){0}(Size){" + std::to_string(c.pageSize) + "}");
    // A full page asks for the next one; a shorter one ends the paging.
    rig.Deliver(kPGMsgCallReply, 0, 34, 0, page(c.pageSize));
    EXPECT_EQ(rig.Calls(), std::vector<std::string>{"34:(Pos){" + std::to_string(c.pageSize) + "}(Size){" +
                                                    std::to_string(c.pageSize) + "}"});
    rig.Deliver(kPGMsgCallReply, 0, 34, 0, page(c.pageSize - 1));
    EXPECT_TRUE(rig.Calls().empty());
  }
  // With direct tunnels on (the preset) the client asks for no list.
  FakeHub hub;
  ServerRig direct(&hub, "");
  const std::vector<std::string> calls = direct.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("32:", 0), 0u);
}

TEST(CPGTunnelServerTest, FailedRepliesRetryWithDoublingIntervals) {
  FakeHub hub;
  ServerRig rig(&hub);
  rig.Calls();
  rig.Deliver(kPGMsgCallReply, 3, 32, 0);
  rig.Deliver(kPGMsgCallReply, 3, 34, 0);
  EXPECT_TRUE(rig.tunnel->CltInfoRetryPending());
  EXPECT_TRUE(rig.tunnel->ListRetryPending());
  // Attempts after 5, 10, 20, 40 s.
  std::vector<unsigned> at;
  for (unsigned s = 1; s <= 75; ++s) {
    rig.Ticks(1);
    for (const std::string &call : rig.Calls()) {
      if (call.rfind("32:", 0) == 0) at.push_back(s);
      if (call.rfind("34:", 0) == 0) {
        EXPECT_EQ(call, "34:(Pos){0}(Size){128}");
      }
    }
  }
  EXPECT_EQ(at, (std::vector<unsigned>{5, 15, 35, 75}));
  // A success clears the retry; the managing user is kept.
  rig.Deliver(kPGMsgCallReply, 0, 32, 0, "(MngUser){boss}");
  EXPECT_FALSE(rig.tunnel->CltInfoRetryPending());
  EXPECT_EQ(rig.tunnel->MngUser(), "boss");
  rig.Ticks(200);
  for (const std::string &call : rig.Calls()) EXPECT_NE(call.rfind("32:", 0), 0u) << call;
}

TEST(CPGTunnelServerTest, RestartNotifications) {
  struct Case {
    const char *data;
    unsigned restart, relogin, status;
  } cases[] = {
      {"delay=0", 1, 0, 11},
      {"delay=7&redirect=1", 7, 0, 11},
      {"delay=0&loginerr=12", 0, 10, 17},
      {"delay=4&loginerr=300", 0, 4, 300},
      {"loginerr=9", 0, 10, 20},
  };
  for (const Case &c : cases) {
    FakeHub hub;
    ServerRig rig(&hub);
    rig.Notify(std::string("Restart?") + c.data);
    EXPECT_EQ(rig.tunnel->RestartCountdown(), c.restart) << c.data;
    EXPECT_EQ(rig.tunnel->ReloginCountdown(), c.relogin) << c.data;
    EXPECT_EQ(rig.tunnel->Status(), c.status) << c.data;
  }
}

TEST(CPGTunnelServerTest, OtherNotifications) {
  FakeHub hub;
  ServerRig rig(&hub);
  rig.Calls();
  rig.Notify("SetSess?a=1&sess=s-2");
  EXPECT_EQ(rig.tunnel->SessionValue(), "s-2");
  rig.Notify("SetSess?a=1");
  EXPECT_EQ(rig.tunnel->SessionValue(), "");
  rig.Notify("RefreshFwd");
  EXPECT_EQ(rig.Calls(), std::vector<std::string>{"35:"});
  // Unknown names and over-long names are ignored.
  rig.Notify("Nothing?x=1");
  rig.Notify(std::string(128, 'R') + "?delay=1");
  EXPECT_TRUE(rig.Calls().empty());
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusLoggedIn);
  // "TunnelSta" with Action 0 sends no accept list; with Action 1 and Ext
  // it answers every element (none is added while the table is absent).
  rig.Notify("TunnelSta?(Action){0}(Ext){e}(TunnelList){(a){}}");
  EXPECT_TRUE(rig.Calls().empty());
  rig.Notify("TunnelSta?(Action){1}(Ext){e&A}(TunnelList){(a){}(b){}}");
  EXPECT_EQ(rig.Calls(), std::vector<std::string>{"41:(a){(Accept){0}(Ext){e&A}}(b){(Accept){0}(Ext){e&A}}"});
  // "SetDomain" restarts with the new domain saved; the same domain does nothing.
  rig.Notify("SetDomain?(Domain){dom}");
  EXPECT_EQ(rig.tunnel->RestartCountdown(), 0u);
  rig.Notify("SetDomain?(Domain){other}");
  EXPECT_EQ(rig.tunnel->RestartCountdown(), 1u);
  PGTunnelAccountFile file;
  ASSERT_EQ(pgTunnelAccountLoad(rig.tunnel->AccountFolder(), file), 1);
  EXPECT_EQ(file.domain, "other");
}

TEST(CPGTunnelServerTest, AcceptListOffersAFreePortForABusyOne) {
  FakeListen listen;  // outlives the service, which closes its listeners
  listen.busy.insert(18090);
  FakeHub hub;
  ServerRig rig(&hub, "(DirectTunnelEnable){0}(TunnelIdlePort){1}");
  rig.tunnel->SetTunnelListen(&listen);
  rig.Calls();
  const auto sta = [](unsigned port) {
    return "TunnelSta?(Action){1}(Ext){x1}(TunnelList){(t1){(Type){0}(Option){(Encrypt){1}}(Tcp){(PeerOut){"
           "pre_DEV2@dom}(AddrSvr){127.0.0.1:80}(AddrIn){127.0.0.1:" +
           std::to_string(port) + "}}}}";
  };
  // The asked port is taken: refused, with the next free port above it.
  rig.Notify(sta(18090));
  std::vector<std::string> calls = rig.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string head = "41:(t1){(Accept){0}(ClientAddr){127.0.0.1:";
  ASSERT_EQ(calls[0].rfind(head, 0), 0u) << calls[0];
  const unsigned offered = unsigned(std::stoul(calls[0].substr(head.size())));
  EXPECT_GT(offered, 18090u);
  EXPECT_EQ(calls[0], head + std::to_string(offered) + "}(Ext){x1}}");
  EXPECT_EQ(rig.tunnel->Tunnels().UsedCount(), 0u);
  // Asked again on the offered port, the tunnel is added and accepted.
  rig.Notify(sta(offered));
  EXPECT_EQ(rig.Calls(), std::vector<std::string>{"41:(t1){(Accept){1}(Ext){x1}}"});
  EXPECT_EQ(rig.tunnel->Tunnels().UsedCount(), 1u);
  EXPECT_EQ(listen.open.count(offered), 1u);
  rig.tunnel->Clean();
  rig.tunnel->SetTunnelListen(nullptr);
}

TEST(CPGTunnelServerTest, SetDomainIsIgnoredInForwardMode) {
  FakeHub hub;
  const std::string cfg =
      "(ModeForward){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}"
      "(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){c}}(Utilize){(LanScanEnable){0}}}";
  ServiceRig fwd(&hub);
  std::ofstream(fwd.cfgPath) << "(Home){" << fwd.dir.path() << "}" << cfg;
  ASSERT_EQ(fwd.Start(), 1);
  fwd.Step();
  fwd.tunnel->MsgLoopStep();
  ASSERT_EQ(fwd.tunnel->Status(), kPGStatusLoggedIn);
  // The forward list is asked for at once.
  ASSERT_GE(fwd.node.calls.size(), 2u);
  EXPECT_EQ(fwd.node.calls[1], "35:(Pos){0}(Size){128}");
  fwd.tunnel->PostMsg(kPGMsgServerNotify, 0, 0, 0, "SetDomain?(Domain){other}");
  fwd.tunnel->MsgLoopStep();
  EXPECT_EQ(fwd.tunnel->RestartCountdown(), 0u);
}

TEST(CPGTunnelServerTest, LoginReplyValues) {
  FakeHub hub;
  hub.loginParam = "(Direct){0}(Redirect){(SvrName){SVR2@test}}";
  ServerRig rig(&hub);
  // A redirect needs both name and address.
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusLoggedIn);
  EXPECT_EQ(rig.tunnel->RedirectName(), "");
  EXPECT_EQ(rig.tunnel->DirectFlag(), 0u);
  EXPECT_EQ(rig.tunnel->SessionValue(), "sess-pre_DEV1@dom");
  EXPECT_EQ(rig.tunnel->ServerName(), "SVR@test");
}

TEST(CPGTunnelServerTest, RepliesWhileStoppedAreIgnored) {
  FakeHub hub;
  ServerRig rig(&hub);
  rig.tunnel->NodeStop(0);
  rig.Calls();
  rig.Deliver(kPGMsgCallReply, 0, 34, 0, page(128));
  rig.Notify("RefreshFwd");
  EXPECT_TRUE(rig.Calls().empty());
}

// A forward-mode service, logged in, with one Forward tunnel from its
// forward list whose peer object the fake node made.
class ForwardRig : public ServiceRig {
 public:
  static constexpr const char *kDevice = "pre_DEV2@dom";
  explicit ForwardRig(FakeHub *hub) : ServiceRig(hub) {
    std::ofstream(cfgPath) << "(Home){" << dir.path()
                           << "}(ModeForward){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}"
                              "(SvrName){SVR@test}}(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){c}}"
                              "(Utilize){(LanScanEnable){0}}}";
    EXPECT_EQ(Start(), 1);
    Step();
    tunnel->MsgLoopStep();
    EXPECT_EQ(tunnel->Status(), kPGStatusLoggedIn);
    Deliver(kPGMsgCallReply, 0, 35, 0,
            "(Web&ACo&B){(Type){2}(Forward){(PeerOut){" + std::string(kDevice) +
                "}(AddrSvr){127.0.0.1:80}(SubDNS){Web.Example}}}");
    EXPECT_EQ(tunnel->Tunnels().UsedCount(), 1u);
    peer = node.ObjectGetByName(kDevice);
    EXPECT_NE(peer, 0u);
    node.calls.clear();
  }
  void Deliver(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {},
               const std::string &t2 = {}) {
    tunnel->PostMsg(kind, p0, p1, p2, t1.c_str(), t2.c_str());
    tunnel->MsgLoopStep();
  }
  // A connection on the shared port for the tunnel's host, asked of the
  // peer, answered and paired, both transfers running: its session.
  unsigned Running(unsigned port) {
    const size_t calls = node.peerCalls.size();
    Deliver(kPGMsgTcpAccept, 0, 0, 0, "0:0:0:7f000001:8000:0/0:0:0:7f000001:" + std::to_string(port) + ":0",
            "WEB.example:8000");
    EXPECT_EQ(node.peerCalls.size(), calls + 1);
    const unsigned sess = tunnel->Sessions().Used().back();
    const std::string tail = ":77:" + std::to_string(sess);
    Deliver(kPGMsgPeerCallReply, 0, sess, peer, "TcpSess?FilePut=FilePut" + tail + "&FileGet=FileGet" + tail,
            "8");
    const CPGTunnelSess::Sess *s = tunnel->Sessions().Get(sess);
    EXPECT_TRUE(s && s->putObject && s->getObject);
    for (unsigned object : {s->putObject, s->getObject}) {
      Deliver(kPGMsgFileSync, object, 1, 0);
      Deliver(kPGMsgFileReply, object, 0, 0);
    }
    return sess;
  }
  // The activity calls (36) sent since the last look.
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const std::string &c : std::exchange(node.calls, {}))
      if (c.rfind("36:", 0) == 0) out.push_back(c);
    return out;
  }
  std::vector<std::string> Actives() {
    std::vector<std::string> out;
    for (auto &[object, text] : std::exchange(node.peerMessages, {})) {
      EXPECT_EQ(object, peer);
      if (text.rfind("Active?", 0) == 0) out.push_back(text);
    }
    return out;
  }
  unsigned peer = 0;
};

TEST(CPGTunnelServerTest, ForwardModeReportsActivityEveryThirtySeconds) {
  FakeHub hub;
  ForwardRig rig(&hub);
  // The host picks the tunnel; the request names it by its forward name.
  const unsigned sess = rig.Running(41000);
  EXPECT_EQ(rig.node.peerCalls.at(0).text.rfind("TcpSess?Tunnel=Web(Co)&Sess=", 0), 0u)
      << rig.node.peerCalls[0].text;
  const unsigned other = rig.Running(41001);
  rig.Ticks(29);
  EXPECT_TRUE(rig.Reports().empty());
  EXPECT_TRUE(rig.Actives().empty());
  rig.Ticks(1);
  EXPECT_EQ(rig.Actives(),
            std::vector<std::string>{"Active?" + std::to_string(sess) + "," + std::to_string(other)});
  // Names go into the report OML-escaped.
  EXPECT_EQ(rig.Reports(), std::vector<std::string>{"36:(Peer){pre_DEV2@dom}(Meth){0}(Tunnel){Web&ACo&B}"});
  rig.Ticks(29);
  EXPECT_TRUE(rig.Reports().empty());
  rig.Ticks(1);
  EXPECT_EQ(rig.Reports().size(), 1u);
  rig.Actives();
  // Without sessions the list is empty: the peer keeps none of ours.
  rig.tunnel->Sessions().Free(sess, 0);
  rig.tunnel->Sessions().Free(other, 0);
  rig.Ticks(30);
  EXPECT_EQ(rig.Actives(), std::vector<std::string>{"Active?"});
}

TEST(CPGTunnelServerTest, ForwardActivityReplyFreesATunnelTheServerReportsClosed) {
  struct Case {
    const char *reply;
    bool freed;
  } cases[] = {
      {"(Status){0}(Meth){0}(Tunnel){Web&ACo&B}", true},    // the name the report carried
      {"(Status){0}(Meth){0}(Tunnel){web.example}", true},  // the table's key
      {"(Status){1}(Meth){0}(Tunnel){Web&ACo&B}", false},  {"(Status){0}(Meth){1}(Tunnel){Web&ACo&B}", false},
      {"(Status){0}(Tunnel){Web&ACo&B}", false},           {"(Status){0}(Meth){0}", false},
      {"(Status){0}(Meth){0}(Tunnel){other}", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    FakeHub hub;
    ForwardRig rig(&hub);
    rig.Deliver(kPGMsgCallReply, 0, 36, 0, c.reply);
    EXPECT_EQ(rig.tunnel->Tunnels().UsedCount(), c.freed ? 0u : 1u);
    // A failed call changes nothing.
    if (!c.freed) {
      rig.Deliver(kPGMsgCallReply, 5, 36, 0, "(Status){0}(Meth){0}(Tunnel){Web&ACo&B}");
      EXPECT_EQ(rig.tunnel->Tunnels().UsedCount(), 1u);
    }
  }
}

TEST(CPGTunnelServerTest, ForwardModeRetiresIdlePeersAfterTheReport) {
  FakeHub hub;
  ForwardRig rig(&hub);
  EventLog::Get().Clear();
  // Two peer objects no tunnel uses: one silent past 45 s, one heard lately.
  const unsigned idle = 0x7F0003, heard = 0x7F1003;
  rig.node.names[idle] = "pre_IDLE@dom";
  rig.node.names[heard] = "pre_HEARD@dom";
  rig.node.activeChecks[heard] = 0;
  rig.Ticks(29);
  EXPECT_TRUE(rig.node.deletes.empty());
  rig.Ticks(1);
  EXPECT_EQ(rig.node.deletes, std::vector<unsigned>{idle});
  EXPECT_EQ(rig.node.names.count(heard), 1u);
  EXPECT_NE(rig.node.ObjectGetByName(ForwardRig::kDevice), 0u);
}

TEST(CPGTunnelServerTest, ClientModeSendsNoActivityReports) {
  FakeHub hub;
  ServerRig rig(&hub);
  rig.Calls();
  rig.Ticks(90);
  for (const std::string &call : rig.Calls()) EXPECT_NE(call.rfind("36:", 0), 0u) << call;
}

}  // namespace
}  // namespace svctest
