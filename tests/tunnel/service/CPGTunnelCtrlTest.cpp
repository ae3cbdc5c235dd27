// The control commands over a fake node: the command table with good and
// bad arguments, the waiting commands answered by a server reply, a push,
// an event or the node stop, drops, and the peer id forms.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "ServiceFixture.h"

namespace svctest {
namespace {

// A logged-in service whose replies are recorded by handle.
class CtrlRig : public ReplyRig {
 public:
  // Logging in takes two steps: Step moves the node on, MsgLoopStep lets the tunnel take the login
  // reply. With login false the node is left alone, so a test can change the fake before its first
  // start.
  explicit CtrlRig(FakeHub *hub, bool login = true, const std::string &extra = {}) : ReplyRig(hub, extra) {
    EXPECT_EQ(Start(), 1);
    if (login) {
      Step();
      tunnel->MsgLoopStep();
    }
  }
  // The server's reply to a call the node still holds open.
  void CallReply(unsigned error, unsigned call, unsigned handle, const std::string &data = {}) {
    // The call is closed on the fake before its reply is delivered. Number and handle must both
    // match, since two commands can hold the same call number open at once, as "domainset" and
    // "tunnelset" do with 33.
    std::erase_if(node.pending,
                  [&](const PGTunnelPending &p) { return p.value == call && p.value2 == handle; });
    Deliver(kPGMsgCallReply, error, call, handle, data);
  }
};

// The rows run in order on one service and build on each other: "commentget" returns what the
// "commentset" row just before it stored, and the checks after the loop read what the whole table
// left behind.
TEST(CPGTunnelCtrlTest, ImmediateCommandTable) {
  FakeHub hub;
  CtrlRig rig(&hub);
  rig.node.selfReplyResult = 0;
  // Gives DEV2 a peer object under its full id. NOBODY has none, which is why its "channelset" row
  // answers 6 and not 2.
  rig.node.names[0x20007] = "pre_DEV2@dom";
  ASSERT_EQ(rig.tunnel->Status(), kPGStatusLoggedIn);
  // The two sides of the length limit: 127 characters are taken, 128 are refused.
  const std::string comment127(127, 'c'), comment128(128, 'c');
  // Command names match in any letter case and are answered in lower case, while parameter names
  // must match exactly: "Option=0" counts as missing. A value that is no number reads as 0, so
  // "option=x" answers like "option=0". An unknown command gets no answer at all.
  struct Case {
    const char *name;
    std::string param;
    std::string answer;
  } cases[] = {
      {"versionget", "", R"(versionget:{"version":"2.10.8.118"})"},
      {"statusget", "option=0", R"(statusget:{"result":"0","status":"0"})"},
      {"StatusGet", "option=0", R"(statusget:{"result":"0","status":"0"})"},
      {"STATUSGET", "", R"(statusget:{"result":"2"})"},
      {"statusget", "option=1", R"(statusget:{"result":"2"})"},
      {"statusget", "option=x", R"(statusget:{"result":"0","status":"0"})"},
      {"statusget", "Option=0", R"(statusget:{"result":"2"})"},
      {"status", "option=0", kNone},
      {"", "", kNone},
      {"domainget", "", R"(domainget:{"domain":"dom"})"},
      {"selfget", "", R"(selfget:{"self":"DEV1"})"},
      {"commentset", "", R"(commentset:{"result":"2"})"},
      {"commentset", "comment=" + comment128, R"(commentset:{"result":"2"})"},
      {"commentset", "comment=" + comment127, R"(commentset:{"result":"0"})"},
      {"commentset", "comment=a%22b%26c", R"(commentset:{"result":"0"})"},
      {"commentget", "", R"(commentget:{"comment":"a\"b&c"})"},
      {"domainset", "passcode=", R"(domainset:{"result":"2"})"},
      {"domainset", "code=1", R"(domainset:{"result":"2"})"},
      {"tunnelset", "passcode=1", R"(tunnelset:{"result":"2"})"},
      {"channelset", "peerid=DEV2&type=3", R"(channelset:{"result":"2"})"},
      {"channelset", "peerid=DEV2&type=-1", R"(channelset:{"result":"2"})"},
      {"channelset", "peerid=DEV2", R"(channelset:{"result":"2"})"},
      {"channelset", "peerid=SVR@test&type=1", R"(channelset:{"result":"2"})"},
      {"channelset", "peerid=NOBODY&type=1", R"(channelset:{"result":"6"})"},
      {"channelset", "peerid=DEV2&type=2&param=x", R"(channelset:{"result":"0"})"},
      {"peerfwdcfg", "", R"(peerfwdcfg:{"result":"0"})"},
      {"peerfwdcfg", "speed=5&gate=&maxsess=2&option=9", R"(peerfwdcfg:{"result":"0"})"},
      {"control", "", R"(control:{"result":"2"})"},
      {"control", "ctrl=7", R"(control:{"result":"2"})"},
      {"control", "ctrl=0&param=" + std::string(256, 'p'), R"(control:{"result":"2"})"},
      {"control", "ctrl=0&param=go", R"(control:{"result":"0"})"},
      {"control", "ctrl=1&param=(SvrFilter){(A){127.0.0.1:80}(B){}}", R"(control:{"result":"0"})"},
      {"peerauthset", "peerid=DEV2", R"(peerauthset:{"result":"2"})"},
      {"peerauthset", "info=x", R"(peerauthset:{"result":"2"})"},
      {"peerauthset", "peerid=SVR@test&info=x", R"(peerauthset:{"result":"2"})"},
      {"peerauthset", "peerid=DEV2&info=tok%26en", R"(peerauthset:{"result":"0"})"},
      {"peerauthreply", "handle=5", R"(peerauthreply:{"result":"2"})"},
      {"peerauthreply", "handle=5&errcode=0&param=" + std::string(256, 'p'),
       R"(peerauthreply:{"result":"2"})"},
      {"peerauthreply", "handle=5&errcode=3&param=ok", R"(peerauthreply:{"result":"0"})"},
      {"exit", "", R"(exit:{"result":"2"})"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rig.Run(c.name, c.param), c.answer) << c.name << "?" << c.param;
  }
  // The table's last "exit" had no pass parameter and was refused. A missing pass differs from an
  // empty one, which is accepted at the end of this test.
  EXPECT_TRUE(rig.tunnel->Running());
  // What reached the node and the settings.
  const auto &opts = rig.node.options;
  const auto has = [&](const std::string &o) { return std::find(opts.begin(), opts.end(), o) != opts.end(); };
  EXPECT_TRUE(has("drivsel:pre_DEV2@dom:2"));
  // A field that is missing or empty goes out as -1 and leaves its setting alone. So
  // "speed=5&gate=&maxsess=2" becomes 5:-1:-1:2, and fwdUse keeps its 1 below.
  EXPECT_TRUE(has("fwd:-1:-1:-1:-1"));
  EXPECT_TRUE(has("fwd:5:-1:-1:2"));
  EXPECT_TRUE(has("control:0:go"));
  EXPECT_EQ(rig.tunnel->Cfg().fwdSpeed, 5u);
  EXPECT_EQ(rig.tunnel->Cfg().fwdMaxSess, 2u);
  EXPECT_EQ(rig.tunnel->Cfg().fwdUse, 1u);  // unchanged
  // The filter's element B was empty and is left out of the list.
  EXPECT_EQ(rig.tunnel->Cfg().svrFilter, std::vector<std::string>{"127.0.0.1:80"});
  // The pair holds the error code first, then the handle. The two refused "peerauthreply" rows
  // also named handle 5 but left nothing here.
  EXPECT_EQ(rig.node.selfReplies, (std::vector<std::pair<unsigned, unsigned>>{{3, 5}}));
  // Four "peerauthset" rows ran, but just the last was valid. It is stored under the full peer id,
  // with %26 decoded to "&".
  ASSERT_EQ(rig.tunnel->AuthRecords().size(), 1u);
  EXPECT_EQ(rig.tunnel->AuthRecords()[0].peer, "pre_DEV2@dom");
  EXPECT_EQ(rig.tunnel->AuthRecords()[0].info, "tok&en");
  // "domainset" with an empty code sent no call; both comments reported.
  unsigned domainCalls = 0, infoCalls = 0;
  for (const std::string &c : rig.node.calls) {
    // rfind with position 0 matches at the start only, so this counts calls by the number before
    // the colon.
    domainCalls += c.rfind("33:", 0) == 0;
    infoCalls += c.rfind("32:", 0) == 0;
  }
  EXPECT_EQ(domainCalls, 0u);
  EXPECT_EQ(infoCalls, 3u);  // the login's and the two comments'
  // "exit" with an empty pass stops the tunnel.
  EXPECT_EQ(rig.Run("exit", "pass="), R"(exit:{"result":"0"})");
  EXPECT_FALSE(rig.tunnel->Running());
}

TEST(CPGTunnelCtrlTest, NodeCommandsWaitForTheStartedNode) {
  FakeHub hub;
  CtrlRig rig(&hub, false);
  // Must be set before Step, which makes the first start attempt; this is why the rig is built
  // without a login.
  rig.node.initOk = false;
  rig.Step();  // the start fails
  ASSERT_FALSE(rig.tunnel->Started());
  const char *names[] = {"domainset",  "commentset", "tunnelset",   "control",
                         "channelset", "peerfwdcfg", "peerauthset", "peerauthreply"};
  for (const char *name : names) {
    // The empty parameter would earn a 2 from most of these commands on a started node. The 6
    // shows that the node is checked before the arguments.
    EXPECT_EQ(rig.Run(name, ""), std::string(name) + R"(:{"result":"6"})") << name;
  }
  EXPECT_EQ(rig.Run("userextend", "a=1"), R"(userextend:{"result":"6","data":""})");
  EXPECT_EQ(rig.Run("userextendjson", "a=1"), R"(userextendjson:{"result":"6","data":""})");
  // No node check for these.
  EXPECT_EQ(rig.Run("statusget", "option=0"), R"(statusget:{"result":"0","status":"8"})");
  EXPECT_EQ(rig.Run("domainget", ""), R"(domainget:{"domain":""})");
  EXPECT_EQ(rig.Run("commentget", ""), R"(commentget:{"comment":""})");
}

TEST(CPGTunnelCtrlTest, CommentWrittenWhileLoggedOutAnswersTen) {
  FakeHub hub;
  // Set on the hub before the rig exists, because the rig's constructor already runs the login.
  // The node is then started but not logged in.
  hub.loginError = 9;
  CtrlRig rig(&hub);
  ASSERT_TRUE(rig.tunnel->Started());
  // The 10 does not mean that the comment is lost: it is stored all the same, and "commentget"
  // finds it below.
  EXPECT_EQ(rig.Run("commentset", "comment=later"), R"(commentset:{"result":"10"})");
  EXPECT_EQ(rig.Run("tunnelset", "comment=later&passcode=1"), R"(tunnelset:{"result":"10"})");
  // Not logged in: the comment comes from the account file.
  EXPECT_EQ(rig.Run("commentget", ""), R"(commentget:{"comment":"later"})");
}

TEST(CPGTunnelCtrlTest, ServerCallCommandsAnswerWithTheReply) {
  FakeHub hub;
  CtrlRig rig(&hub);
  // Drops the login's own calls, so the indexes below count from the first command.
  rig.node.calls.clear();
  const unsigned dom = rig.Post("domainset", "passcode=a%26b");
  const unsigned tun = rig.Post("tunnelset", "passcode=x&comment=c2");
  const unsigned ext = rig.Post("userextend", "q=\"1\"");
  const unsigned extJson = rig.Post("userextendjson", "q=2");
  EXPECT_EQ(rig.Answer(dom), kNone);
  EXPECT_EQ(rig.Answer(tun), kNone);
  // Four commands make five calls, because "tunnelset" sends two: the comment as 32 at index 1 and
  // the passcode as 33 at index 2. The two extend commands follow at 3 and 4.
  ASSERT_EQ(rig.node.calls.size(), 5u);
  // The value is decoded and then escaped again: a%26b becomes "a&b", and its "&" is written as
  // "&G" inside the element.
  EXPECT_EQ(rig.node.calls[0], "33:(PassCode){a&Gb}");
  EXPECT_EQ(rig.node.calls[1].rfind("32:(CltInfo){", 0), 0u);
  EXPECT_EQ(rig.node.calls[3], "1024:q=\"1\"");
  // Replies arrive in any order; each finds its command by handle.
  rig.CallReply(7, 1024, extJson, "x\"y");
  rig.CallReply(0, 1024, ext, "x\"y");
  // The reply to the passcode call answers "tunnelset". Its comment call gets no reply here, and
  // still no wait is left over at the end.
  rig.CallReply(5, 33, tun);
  // This names the domain already in use; a different one would restart the node, as the next test
  // shows.
  rig.CallReply(0, 33, dom, "(Domain){dom}");
  rig.CallReply(0, 33, 0, "(Domain){}");  // the tunnel's own: answers nobody
  // The plain form copies the data as it came, quotes included; the JSON form escapes them.
  EXPECT_EQ(rig.Answer(ext), R"(userextend:{"result":"0","data":"x"y"})");
  EXPECT_EQ(rig.Answer(extJson), R"(userextendjson:{"result":"7","data":"x\"y"})");
  EXPECT_EQ(rig.Answer(tun), R"(tunnelset:{"result":"5"})");
  EXPECT_EQ(rig.Answer(dom), R"(domainset:{"result":"0"})");
  EXPECT_EQ(rig.tunnel->ReplyWaits().Size(), 0u);
  // A late second reply for a handle finds no record: the plain form, once.
  rig.CallReply(0, 1024, extJson, "z");
  EXPECT_EQ(rig.replies[extJson].back(), R"(userextend:{"result":"0","data":"z"})");
  // A call that cannot be sent answers at once and waits for nothing.
  rig.node.callResult = 1;
  EXPECT_EQ(rig.Run("domainset", "passcode=9"), R"(domainset:{"result":"1"})");
  EXPECT_EQ(rig.Run("userextendjson", "q"), R"(userextendjson:{"result":"1","data":""})");
  EXPECT_EQ(rig.tunnel->ReplyWaits().Size(), 0u);
}

TEST(CPGTunnelCtrlTest, NewDomainIsSavedAndRestarts) {
  FakeHub hub;
  CtrlRig rig(&hub);
  const unsigned h = rig.Post("domainset", "passcode=abc");
  // The service's domain is "dom", so this reply changes it. The command still gets its 0, not the
  // 12 that a node stop gives to commands left waiting.
  rig.CallReply(0, 33, h, "(Domain){dom2}");
  EXPECT_EQ(rig.Answer(h), R"(domainset:{"result":"0"})");
  PGTunnelAccountFile file;
  ASSERT_EQ(pgTunnelAccountLoad(rig.tunnel->AccountFolder(), file), 1);
  EXPECT_EQ(file.domain, "dom2");
  // The restart stopped the node and waits one second.
  EXPECT_EQ(rig.tunnel->Status(), kPGStatusRestarting);
  EXPECT_EQ(rig.tunnel->RestartCountdown(), 1u);
}

TEST(CPGTunnelCtrlTest, PushesReachWaitersOrTheList) {
  FakeHub hub;
  CtrlRig rig(&hub);
  const unsigned a = rig.Post("pushget", "");
  const unsigned b = rig.Post("pushgetjson", "");
  const unsigned dropped = rig.Post("pushget", "");
  // The message loop has to run once after the abort so that the dropped request is gone before
  // the push arrives.
  rig.tunnel->HttpAbort(dropped);
  rig.tunnel->MsgLoopStep();
  // One push answers both waiters, each in its own form, and so does not enter the list used
  // further down.
  rig.Deliver(kPGMsgServerNotify, 0, 0, 0, "UserExtend?say \"hi\"");
  EXPECT_EQ(rig.Answer(a), R"(pushget:{"result":"0","data":"say "hi""})");
  EXPECT_EQ(rig.Answer(b), R"(pushgetjson:{"result":"0","data":"say \"hi\""})");
  EXPECT_EQ(rig.Answer(dropped), kNone);
  // Each push is also event 12, the text as it came.
  PGTunnelEvent ev;
  bool seen = false;
  while (rig.tunnel->EventCache().Take(ev)) seen = seen || (ev.event == 12 && ev.param == "say \"hi\"");
  EXPECT_TRUE(seen);
  // Nobody waits: 17 pushes keep the newest 16, oldest first.
  for (unsigned i = 1; i <= 17; ++i)
    rig.Deliver(kPGMsgServerNotify, 0, 0, 0, "UserExtend?p" + std::to_string(i));
  // With 17 pushes and room for 16, p1 is gone. Both commands take from the same list, so the
  // second one gets p3.
  EXPECT_EQ(rig.Run("pushget", ""), R"(pushget:{"result":"0","data":"p2"})");
  EXPECT_EQ(rig.Run("pushgetjson", ""), R"(pushgetjson:{"result":"0","data":"p3"})");
}

TEST(CPGTunnelCtrlTest, EventGetWaitsAndTakesOldestFirst) {
  FakeHub hub;
  CtrlRig rig(&hub);
  PGTunnelEvent ev;
  // Empties the cache of events left from the login; otherwise "eventget" would be answered at
  // once instead of waiting.
  while (rig.tunnel->EventCache().Take(ev)) {
  }
  const unsigned w1 = rig.Post("eventget", ""), w2 = rig.Post("eventget", "");
  // A single event goes to both waiters and is then not kept, which the size of 0 confirms.
  rig.tunnel->CallbackEventPush(9, "{\"clientaddr\":\"a\"}", "a");
  EXPECT_EQ(rig.Answer(w1), R"(eventget:{"result":"0","event":"9","param":"{\"clientaddr\":\"a\"}"})");
  EXPECT_EQ(rig.Answer(w2), rig.Answer(w1));
  EXPECT_EQ(rig.tunnel->EventCache().Size(), 0u);
  // Nobody waits: peer events supersede by peer, oldest first.
  rig.tunnel->CallbackEventPush(6, "off-x", "x");
  rig.tunnel->CallbackEventPush(6, "off-y", "y");
  // Replaces "off-x" although the event number differs, because both carry the key x. What remains
  // is "off-y", then "on-x".
  rig.tunnel->CallbackEventPush(5, "on-x", "x");
  EXPECT_EQ(rig.Run("eventget", ""), R"(eventget:{"result":"0","event":"6","param":"off-y"})");
  EXPECT_EQ(rig.Run("eventget", ""), R"(eventget:{"result":"0","event":"5","param":"on-x"})");
}

TEST(CPGTunnelCtrlTest, NodeStopAnswersEveryWaiterWithTwelve) {
  FakeHub hub;
  CtrlRig rig(&hub);
  PGTunnelEvent ev;
  // The cache must be empty here too, or the "eventget" below would take an old event and not be
  // waiting at the stop.
  while (rig.tunnel->EventCache().Take(ev)) {
  }
  const unsigned dom = rig.Post("domainset", "passcode=1");
  const unsigned tun = rig.Post("tunnelset", "passcode=1&comment=c");
  const unsigned ext = rig.Post("userextendjson", "d");
  const unsigned push = rig.Post("pushgetjson", "");
  const unsigned evt = rig.Post("eventget", "");
  rig.tunnel->NodeStop(0);
  // Each waiter gets the 12 in the shape of its own command, so the extend and push forms keep an
  // empty data field.
  EXPECT_EQ(rig.Answer(dom), R"(domainset:{"result":"12"})");
  EXPECT_EQ(rig.Answer(tun), R"(tunnelset:{"result":"12"})");
  EXPECT_EQ(rig.Answer(ext), R"(userextendjson:{"result":"12","data":""})");
  EXPECT_EQ(rig.Answer(push), R"(pushgetjson:{"result":"12","data":""})");
  // The stop's logout event comes first and answers the waiting "eventget".
  EXPECT_EQ(rig.Answer(evt), R"(eventget:{"result":"0","event":"3","param":"{\"errcode\":0}"})");
  const unsigned late = rig.Post("eventget", "");
  // The node is already stopped, so no logout event comes this time. The waiter gets the 12 with
  // event 255 and an empty param.
  rig.tunnel->NodeStop(0);
  EXPECT_EQ(rig.Answer(late), R"(eventget:{"result":"12","event":"255","param":""})");
  EXPECT_EQ(rig.tunnel->ReplyWaits().Size(), 0u);
}

TEST(CPGTunnelCtrlTest, PeerIdForms) {
  FakeHub hub;
  CtrlRig rig(&hub, false);
  // The full form adds only what is lacking: "abc" gains prefix and domain, "abc@other" keeps its
  // own domain, and "pre_abc" is not prefixed twice. The server's id passes unchanged.
  struct Case {
    const char *in, *full, *shortForm;
  } cases[] = {
      {"abc", "pre_abc@dom", "abc"},
      {"abc@other", "pre_abc@other", "abc@other"},
      {"pre_abc", "pre_abc@dom", "abc"},
      {"SVR@test", "SVR@test", "SVR@test"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rig.tunnel->PeerIdFull(c.in), c.full) << c.in;
    // Starts from the full form, not from the input. The prefix is dropped, but the domain only
    // when it is the service's own, so "pre_abc@other" keeps "@other".
    EXPECT_EQ(rig.tunnel->PeerIdShort(c.full), c.shortForm) << c.in;
  }
}

}  // namespace
}  // namespace svctest
