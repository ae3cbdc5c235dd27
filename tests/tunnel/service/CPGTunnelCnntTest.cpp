// The connection commands over a fake node: good and bad arguments, direct
// tunnels (added, queried, refused on a used client address, deleted, kept
// across a restart), the server's connections through calls 42 and 43, the
// path information of "peerinfoget", and the answer bounds.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "FakeTableHost.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

const std::string kPeer2 = "pre_DEV2@dom";

// A service with its replies recorded by handle and listeners kept in
// memory; `utilize` goes first into the configuration's Utilize section.
class CnntRig : public ReplyRig {
 public:
  explicit CnntRig(FakeHub *hub, const std::string &utilize = {}, bool start = true) : ReplyRig(hub) {
    std::string cfg = cfgText(dir.path());
    cfg.replace(cfg.find("(Utilize){"), 10, "(Utilize){" + utilize);
    std::ofstream(cfgPath) << cfg;
    tunnel->SetTunnelListen(&listen);
    EXPECT_EQ(Start(), 1);
    if (start) LogIn();
  }
  // The service goes before the listeners and replies it writes into.
  ~CnntRig() {
    tunnel->Clean();
    tunnel->SetReplyTap({});
    tunnel->SetTunnelListen(nullptr);
  }
  // Starts the node and takes the login reply; the login's own server
  // calls are not kept.
  void LogIn() {
    Step();
    tunnel->MsgLoopStep();
    node.calls.clear();
  }
  std::vector<std::string> Calls() { return std::exchange(node.calls, {}); }
  unsigned Tunnels() { return tunnel->Tunnels().UsedCount(); }

  FakeListen listen;
};

std::string result(const char *name, unsigned code) {
  return std::string(name) + ":{\"result\":\"" + std::to_string(code) + "\"}";
}

const std::string kAddTcp =
    "session=s1&peerid=DEV2&type=0&encrypt=1&listenaddr=127.0.0.1:80&clientaddr=127.0.0.1:18080";
const std::string kTcpEntry =
    R"({"result":"0","peerid":"DEV2","type":"0","encrypt":"1","listenaddr":"127.0.0.1:80","clientaddr":"127.0.0.1:18080"})";

TEST(CPGTunnelCnntTest, ArgumentsAndMissingEntries) {
  FakeHub hub;
  CnntRig rig(&hub);
  ASSERT_TRUE(rig.tunnel->Started());
  rig.Calls();
  struct Case {
    const char *name;
    std::string param;
    unsigned code;
  } cases[] = {
      {"cnntadd", "", 2},
      {"cnntadd", "peerid=DEV2", 2},
      {"cnntadd", "peerid=DEV2&type=0", 2},  // no listenaddr
      {"cnntadd", "peerid=DEV2&type=0&listenaddr=", 2},
      {"cnntadd", "peerid=DEV2&type=2&listenaddr=127.0.0.1:80", 2},
      {"cnntadd", "peerid=DEV2&type=-1", 2},
      {"cnntadd", "peerid=DEV1&type=1&clientaddr=127.0.0.1:18001", 2},  // this node
      {"cnntadd", "peerid=SVR@test&type=1", 2},                         // the server
      {"cnntdelete", "peerid=DEV2&type=1", 2},                          // no clientaddr
      {"cnntdelete", "peerid=DEV2&type=0&clientaddr=127.0.0.1:1", 2},   // no listenaddr
      {"cnntdelete", "peerid=SVR@test&type=1&clientaddr=127.0.0.1:1", 2},
      {"cnntquery", "peerid=DEV2&type=0", 2},
      {"cnntquery", "type=1", 2},
      {"cnntquery", "peerid=DEV2&type=1", 18},
      {"cnntlcldelete", "", 2},
      {"cnntlcldelete", "clientaddr=127.0.0.1:1", 18},
      {"cnntlclquery", "session=x", 2},
      {"cnntlclquery", "clientaddr=127.0.0.1:1", 18},
      {"connectenum", "", 2},
      {"connectenum", "index=0", 18},
      {"connectenum", "index=-1", 18},
      {"peerinfoget", "", 2},
      {"peerinfoget", "peerid=SVR@test", 2},
      {"peerinfoget", "peerid=DEV9", 6},  // no such peer object
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "?" + c.param);
    EXPECT_EQ(rig.Run(c.name, c.param), result(c.name, c.code));
  }
  EXPECT_EQ(rig.Tunnels(), 0u);
  EXPECT_TRUE(rig.Calls().empty());
  // A delete that matches nothing here, even naming this node, is the
  // server's to answer.
  const unsigned own = rig.Post("cnntdelete", "peerid=DEV1&type=1&clientaddr=127.0.0.1:1");
  EXPECT_EQ(rig.Answer(own), kNone);
  EXPECT_EQ(rig.Calls().size(), 1u);
}

TEST(CPGTunnelCnntTest, NotStartedAnswersSixUnlessDirectTunnelsAreOn) {
  FakeHub hub;
  CnntRig off(&hub, "(DirectTunnelEnable){0}", false);
  off.node.initOk = false;  // the node never starts
  for (const char *name : {"peerinfoget", "cnntadd", "cnntdelete", "cnntquery", "cnntlcldelete",
                           "cnntlclquery", "connectenum"}) {
    EXPECT_EQ(off.Run(name, kAddTcp + "&index=0"), result(name, 6)) << name;
  }
  CnntRig on(&hub, {}, false);
  on.node.initOk = false;
  EXPECT_EQ(on.Run("peerinfoget", "peerid=DEV2"), result("peerinfoget", 6));
  EXPECT_EQ(on.Run("connectenum", "index=0"), result("connectenum", 18));
}

TEST(CPGTunnelCnntTest, DirectTunnelLifecycle) {
  FakeHub hub;
  CnntRig rig(&hub);
  EXPECT_EQ(rig.Run("cnntadd", kAddTcp), R"(cnntadd:{"result":"0","clientaddr":"127.0.0.1:18080"})");
  ASSERT_EQ(rig.Tunnels(), 1u);
  CPGTunnelTable &table = rig.tunnel->Tunnels();
  const PGTunnelEntry &e = *table.Entry(table.First());
  EXPECT_EQ(e.key, "__DirectTunnel_pre_DEV2@dom_127.0.0.1:18080");
  EXPECT_EQ(e.flags & (kPGTunnelFlagDirect | kPGTunnelFlagStrict), kPGTunnelFlagDirect | kPGTunnelFlagStrict);
  EXPECT_EQ(rig.listen.open.count(18080), 1u);
  ASSERT_EQ(rig.tunnel->DirectRecords().size(), 1u);
  // The session went to the session check with the value of the login.
  ASSERT_FALSE(rig.node.sessChecks.empty());
  EXPECT_EQ(rig.node.sessChecks.back(), std::make_pair(std::string("s1"), std::string("sess-pre_DEV1@dom")));
  EXPECT_TRUE(rig.node.calls.empty());

  // The same tunnel again changes nothing.
  EXPECT_EQ(rig.Run("cnntadd", kAddTcp), R"(cnntadd:{"result":"0","clientaddr":"127.0.0.1:18080"})");
  EXPECT_EQ(rig.Tunnels(), 1u);
  EXPECT_EQ(rig.tunnel->DirectRecords().size(), 1u);

  // Another peer on the same client address is refused.
  EXPECT_EQ(rig.Run("cnntadd", "peerid=DEV3&type=1&clientaddr=127.0.0.1:18080"), result("cnntadd", 13));

  EXPECT_EQ(rig.Run("cnntquery", "peerid=DEV2&type=0&listenaddr=127.0.0.1:80"),
            R"(cnntquery:{"result":"0","clientaddr":"127.0.0.1:18080"})");
  EXPECT_EQ(rig.Run("cnntlclquery", "clientaddr=127.0.0.1:18080"), "cnntlclquery:" + kTcpEntry);
  EXPECT_EQ(rig.Run("connectenum", "index=0"), "connectenum:" + kTcpEntry);
  EXPECT_EQ(rig.Run("connectenum", "index=1"), result("connectenum", 18));

  EXPECT_EQ(rig.Run("cnntdelete", "peerid=DEV2&type=0&listenaddr=127.0.0.1:80"), result("cnntdelete", 0));
  EXPECT_EQ(rig.Tunnels(), 0u);
  EXPECT_TRUE(rig.tunnel->DirectRecords().empty());
  EXPECT_TRUE(rig.listen.open.empty());
  EXPECT_TRUE(rig.node.calls.empty());
}

TEST(CPGTunnelCnntTest, DirectTunnelRefusals) {
  struct Case {
    const char *login;  // the login reply's parameter
    unsigned sessCheck;
    std::string param;
    unsigned code;
  } cases[] = {
      {"(Direct){0}", 0, kAddTcp, 13},
      {"", 7, kAddTcp, 13},                                                  // the session check refuses
      {"", 0, "peerid=DEV2&type=1&clientaddr=" + std::string(300, 'a'), 2},  // name too long
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.param);
    FakeHub hub;
    hub.loginParam = c.login;
    CnntRig rig(&hub);
    rig.node.sessCheckResult = c.sessCheck;
    EXPECT_EQ(rig.Run("cnntadd", c.param), result("cnntadd", c.code));
    EXPECT_EQ(rig.Tunnels(), 0u);
    EXPECT_TRUE(rig.tunnel->DirectRecords().empty());
    EXPECT_TRUE(rig.node.calls.empty());
  }
}

TEST(CPGTunnelCnntTest, StrictAddOnABusyPortRemovesTheRecord) {
  FakeHub hub;
  CnntRig rig(&hub);
  rig.listen.busy.insert(18080);
  EXPECT_EQ(rig.Run("cnntadd", kAddTcp), result("cnntadd", 13));
  EXPECT_EQ(rig.Tunnels(), 0u);
  EXPECT_TRUE(rig.tunnel->DirectRecords().empty());
  EXPECT_EQ(rig.listen.adds, CPGTunnelTable::kListenTriesStrict);
}

TEST(CPGTunnelCnntTest, DirectTunnelsComeBackAfterARestart) {
  FakeHub hub;
  CnntRig rig(&hub, {}, false);
  rig.node.initOk = false;
  // Added before the node started: answered, kept as a record only.
  EXPECT_EQ(rig.Run("cnntadd", kAddTcp), R"(cnntadd:{"result":"0","clientaddr":"127.0.0.1:18080"})");
  EXPECT_EQ(rig.Tunnels(), 0u);
  EXPECT_EQ(rig.Run("cnntlclquery", "clientaddr=127.0.0.1:18080"), "cnntlclquery:" + kTcpEntry);
  EXPECT_EQ(rig.Run("connectenum", "index=0"), "connectenum:" + kTcpEntry);
  EXPECT_FALSE(rig.tunnel->Started());
  rig.node.initOk = true;
  rig.Deliver(kPGMsgRestart, 0, 0, 0);
  rig.tunnel->MsgLoopStep();
  ASSERT_TRUE(rig.tunnel->Started());
  ASSERT_EQ(rig.Tunnels(), 1u);
  EXPECT_EQ(rig.listen.open.count(18080), 1u);

  // A restart drops the tunnel and brings it back from its record.
  rig.Deliver(kPGMsgRestart, 0, 0, 0);
  rig.tunnel->MsgLoopStep();
  EXPECT_TRUE(rig.tunnel->Started());
  EXPECT_EQ(rig.Tunnels(), 1u);
  EXPECT_EQ(rig.listen.open.count(18080), 1u);
  EXPECT_EQ(rig.tunnel->DirectRecords().size(), 1u);

  // Deleted by its client address.
  EXPECT_EQ(rig.Run("cnntlcldelete", "clientaddr=127.0.0.1:18080"), result("cnntlcldelete", 0));
  EXPECT_EQ(rig.Tunnels(), 0u);
  EXPECT_TRUE(rig.tunnel->DirectRecords().empty());
}

TEST(CPGTunnelCnntTest, ServerConnectionsGoThroughCallsFortyTwoAndFortyThree) {
  FakeHub hub;
  CnntRig rig(&hub, "(DirectTunnelEnable){0}");
  rig.Calls();
  const unsigned add = rig.Post("cnntadd", kAddTcp);
  EXPECT_EQ(rig.Answer(add), kNone);
  EXPECT_EQ(rig.Calls(), std::vector<std::string>{"42:(SessID){s1}(PeerID){pre_DEV2@dom}(Type){0}(Encrypt){1}"
                                                  "(ListenAddr){127.0.0.1:80}(ClientAddr){127.0.0.1:18080}"});
  rig.Deliver(kPGMsgCallReply, 0, 42, add, "(ClientAddr){127.0.0.1:18090}");
  EXPECT_EQ(rig.Answer(add), R"(cnntadd:{"result":"0","clientaddr":"127.0.0.1:18090"})");
  // An answer that would not fit 128 bytes goes out empty.
  const unsigned big = rig.Post("cnntadd", kAddTcp);
  rig.Deliver(kPGMsgCallReply, 0, 42, big, "(ClientAddr){" + std::string(100, 'x') + "}");
  EXPECT_EQ(rig.Answer(big), "");
  // A call that cannot be sent is the answer.
  rig.node.callResult = 1;
  EXPECT_EQ(rig.Run("cnntadd", kAddTcp), result("cnntadd", 1));
  rig.node.callResult = 0;
  rig.Calls();

  // A tunnel the server gave: deleted by its client address at once, and
  // answered later under the local delete's name.
  std::string name;
  ASSERT_NE(rig.tunnel->Tunnels().TunnelAdd(
                tunnelElement("srv", 0, kPeer2, "127.0.0.1:18100", "127.0.0.1:80", 0), 0, &name, nullptr),
            kPGTunnelNone);
  const unsigned del = rig.Post("cnntlcldelete", "session=s2&clientaddr=127.0.0.1:18100");
  EXPECT_EQ(rig.Tunnels(), 0u);
  EXPECT_EQ(rig.Calls(), std::vector<std::string>{"43:(SessID){s2}(PeerID){pre_DEV2@dom}(Type){0}(Encrypt){0}"
                                                  "(ListenAddr){127.0.0.1:80}(ClientAddr){127.0.0.1:18100}"});
  EXPECT_EQ(rig.Answer(del), kNone);
  rig.Deliver(kPGMsgCallReply, 7, 43, del | CPGTunnel::kCnntLocalMark);
  EXPECT_EQ(rig.Answer(del), result("cnntlcldelete", 7));

  // "cnntdelete" of a server tunnel: the entry goes once the call is sent.
  rig.tunnel->Tunnels().TunnelAdd(tunnelElement("srv", 1, kPeer2, "127.0.0.1:18101", ""), 0, &name, nullptr);
  const unsigned del2 = rig.Post("cnntdelete", "peerid=DEV2&type=1&clientaddr=127.0.0.1:18101&encrypt=1");
  EXPECT_EQ(rig.Tunnels(), 0u);
  EXPECT_EQ(rig.Calls().size(), 1u);
  rig.Deliver(kPGMsgCallReply, 0, 43, del2);
  EXPECT_EQ(rig.Answer(del2), result("cnntdelete", 0));
}

TEST(CPGTunnelCnntTest, ServerRequestTextKeepsValuesInsideTheirElements) {
  FakeHub hub;
  CnntRig rig(&hub, "(DirectTunnelEnable){0}");
  rig.Calls();
  rig.Post("cnntadd", "session=a}(X){1&peerid=DEV2&type=1&clientaddr=127.0.0.1:1");
  const std::vector<std::string> calls = rig.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].find("(X){"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("(SessID){a&F&AX&B&E1}"), std::string::npos) << calls[0];
}

TEST(CPGTunnelCnntTest, PeerInfoGet) {
  FakeHub hub;
  CnntRig rig(&hub);
  const unsigned object = 0x3003;
  rig.node.names[object] = kPeer2;
  const std::string path =
      "(pre_DEV2@dom){(Through){1}(Proxy){}(AddrLcl){10.0.0.1:1}(AddrRmt){10.0.0.2:2}(TunnelLcl){10.0.0.3:3}"
      "(TunnelRmt){10.0.0.4:4}(PrivateRmt){10.0.0.5:5}}";
  struct Case {
    unsigned check;  // the peer class's answer to the connected check
    std::string text;
    std::string answer;
  } cases[] = {
      {0, path,
       R"(peerinfoget:{"result":"0","peerid":"DEV2","type":"1","addrlocal":"10.0.0.1:1","addrremote":"10.0.0.2:2","tunnellocal":"10.0.0.3:3","tunnelremote":"10.0.0.4:4","privremote":"10.0.0.5:5"})"},
      {3, path,
       R"(peerinfoget:{"result":"0","peerid":"DEV2","type":"1","addrlocal":"10.0.0.1:1","addrremote":"10.0.0.2:2","tunnellocal":"","tunnelremote":"","privremote":"10.0.0.5:5"})"},
      {0, "",
       R"(peerinfoget:{"result":"1","peerid":"","type":"","addrlocal":"","addrremote":"","tunnellocal":"","tunnelremote":"","privremote":""})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    rig.node.checks[object] = c.check;
    rig.node.infoRequests.clear();
    const unsigned h = rig.Post("peerinfoget", "peerid=DEV2");
    EXPECT_EQ(rig.node.infoRequests, std::vector<unsigned>{object});
    EXPECT_EQ(rig.Answer(h), kNone);
    rig.Deliver(kPGMsgPeerInfoReply, object, 1, h, c.text);
    EXPECT_EQ(rig.Answer(h), c.answer);
  }
}

}  // namespace
}  // namespace svctest
