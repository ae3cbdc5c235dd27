// The entry points: the module's start and stop, the API lock, the command
// builders with good and bad arguments, and the call channel's answers.

#include "tunnel/service/CPGTunnelModule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ServiceFixture.h"
#include "tunnel/service/pgTunnel.h"

namespace svctest {
namespace {

// A service whose commands answer from a script and are recorded.
class ScriptTunnel : public CPGTunnel {
 public:
  using CPGTunnel::CPGTunnel;
  // Guards seen and script, which OnCommand uses while the test body reaches them through
  // ModuleRig's Script and LastParam.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  std::map<std::string, std::string> script;  // command name -> reply body

 protected:
  void OnCommand(unsigned handle, const std::string &name, const std::string &param) override {
    std::string body;
    {
      // Covers the lookup and the copy of the reply body, so a scripted reply is sent after the
      // lock is released. The unscripted path returns from inside this block and so runs the base
      // handler with the lock held.
      std::lock_guard lock(mutex);
      // Recorded before the lookup, so commands without a script are seen too. The bad-argument
      // test depends on this when it shows that nothing was sent.
      seen.emplace_back(name, param);
      auto it = script.find(name);
      // A command without a script gets the real answer, so a rig with no script behaves as the
      // ordinary service.
      if (it == script.end()) return CPGTunnel::OnCommand(handle, name, param);
      body = it->second;
    }
    HttpReply(handle, body);
  }
};

// Builds a module on a fake node with a config file in its own temporary folder. The module owns
// the service; tunnel is a plain pointer into it, kept for scripting and inspection.
class ModuleRig {
 public:
  ModuleRig() {
    cfgPath = dir.file("PPTunnel.cfg");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a Start reads it.
    std::ofstream(cfgPath) << cfgText(dir.path());
    auto t = std::make_unique<ScriptTunnel>(CPGTunnelDeps{&node, [](unsigned) {}, false});
    // Taken before the move, which leaves t empty. It stays usable as long as the module keeps the
    // service.
    tunnel = t.get();
    module = std::make_unique<CPGTunnelModule>(std::move(t));
  }
  // Stops the service while the node, hub and folder still exist. Tests that have already stopped
  // it lose nothing, as a second stop does nothing.
  ~ModuleRig() { module->Stop(); }
  void Script(const std::string &name, const std::string &body) {
    std::lock_guard lock(tunnel->mutex);
    tunnel->script[name] = body;
  }
  std::string LastParam() {
    std::lock_guard lock(tunnel->mutex);
    return tunnel->seen.empty() ? "<none>" : tunnel->seen.back().second;
  }

  pgtest::TempDir dir;
  std::string cfgPath;
  // The order of these members matters: the node takes the hub's address, and the module, declared
  // last, is destroyed before the node it works on.
  FakeHub hub;
  FakeTunnelNode node{&hub};
  ScriptTunnel *tunnel;
  std::unique_ptr<CPGTunnelModule> module;
};

TEST(CPGTunnelModuleTest, StartStopAndTheLoginState) {
  ModuleRig rig;
  rig.hub.Attach(&rig.node);
  char text[PG_TUNNEL_TEXT_BUF];
  EXPECT_EQ(rig.module->VersionGet(text), -6);  // not started
  ASSERT_EQ(rig.module->Start(rig.cfgPath.c_str(), kSysInfo, nullptr, nullptr), 0);
  EXPECT_EQ(rig.module->Start("other", "", nullptr, nullptr), 0);  // running: nothing changes
  ASSERT_EQ(rig.module->VersionGet(text), 0);
  EXPECT_STREQ(text, "2.10.8.118");
  int status = -1;
  ASSERT_EQ(rig.module->StatusGet(0, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rig.module->StatusGet(1, &status), -2);
  ASSERT_EQ(rig.module->DomainGet(text), 0);
  EXPECT_STREQ(text, "dom");
  ASSERT_EQ(rig.module->SelfGet(text), 0);
  EXPECT_STREQ(text, "DEV1");
  ASSERT_EQ(rig.module->CommentSet("a b&c"), 0);
  // The space and the & are percent-encoded on the way out, so the & cannot end the value early;
  // CommentGet then returns the plain text.
  EXPECT_EQ(rig.LastParam(), "comment=a%20b%26c");
  ASSERT_EQ(rig.module->CommentGet(text), 0);
  EXPECT_STREQ(text, "a b&c");
  EXPECT_EQ(rig.module->CommentSet(std::string(128, 'x').c_str()), -2);
  rig.module->Stop();
  EXPECT_EQ(rig.module->VersionGet(text), -6);
  rig.module->Stop();  // a second stop does nothing
  // A fresh start runs a new thread on the same objects.
  ASSERT_EQ(rig.module->Start(rig.cfgPath.c_str(), kSysInfo, nullptr, nullptr), 0);
  EXPECT_EQ(rig.module->VersionGet(text), 0);
}

TEST(CPGTunnelModuleTest, FailedStartLeavesTheModuleIdle) {
  ModuleRig rig;
  // Keeps the home folder but empties the Base section, which makes Start fail with -7.
  std::ofstream(rig.cfgPath) << "(Home){" << rig.dir.path() << "}(Base){}";
  EXPECT_EQ(rig.module->Start(rig.cfgPath.c_str(), kSysInfo, nullptr, nullptr), -7);
  char text[PG_TUNNEL_TEXT_BUF];
  EXPECT_EQ(rig.module->VersionGet(text), -6);
  // ParamSet needs no running service. Seven characters are refused and eight are accepted.
  EXPECT_EQ(rig.module->ParamSet("1234567"), -2);
  EXPECT_EQ(rig.module->ParamSet("12345678"), 0);
  // Drops what ParamSet stored, so the preset does not carry over into later tests.
  pgTunnelPresetClear();
}

// The call is a std::function because some cases capture the over-long strings by reference.
struct BadArgCase {
  const char *what;
  std::function<int(CPGTunnelModule &)> call;
};

TEST(CPGTunnelModuleTest, BadArgumentsAreRefusedWithoutSending) {
  ModuleRig rig;
  ASSERT_EQ(rig.module->Start(rig.cfgPath.c_str(), kSysInfo, nullptr, nullptr), 0);
  // The strings sit at the limits: 127 characters is the longest peer name accepted and 128 the
  // first refused; an info text of 256 is one too long.
  const std::string id127(127, 'p'), id128(128, 'p'), info256(256, 'i');
  const BadArgCase cases[] = {
      {"cnntadd null out", [](CPGTunnelModule &m) { return m.ConnectAdd("s", "p", 0, 0, "", "", nullptr); }},
      {"cnntadd & in peer",
       [](CPGTunnelModule &m) {
         // The buffer is valid, so the & in the peer name is the only reason left to refuse. Sent
         // as it is, it would read as a further parameter x=1.
         char out[64];
         return m.ConnectAdd("s", "p&x=1", 0, 0, "", "", out);
       }},
      {"peerinfo null", [](CPGTunnelModule &m) { return m.PeerInfoGet("p", nullptr); }},
      {"cnntquery null", [](CPGTunnelModule &m) { return m.ConnectQuery("p", 0, 0, "", nullptr); }},
      {"lclquery null", [](CPGTunnelModule &m) { return m.ConnectLocalQuery("a", nullptr); }},
      {"userextend null", [](CPGTunnelModule &m) { return m.UserExtend("x", nullptr, 10); }},
      {"pushget null", [](CPGTunnelModule &m) { return m.PushGet(nullptr, 10); }},
      {"enum null", [](CPGTunnelModule &m) { return m.ConnectEnum(0, nullptr); }},
      {"channel empty", [](CPGTunnelModule &m) { return m.ChannelSet("", 0, ""); }},
      {"auth 128", [&](CPGTunnelModule &m) { return m.PeerAuthSet(id128.c_str(), "i"); }},
      {"auth null info", [](CPGTunnelModule &m) { return m.PeerAuthSet("p", nullptr); }},
      {"auth info 256", [&](CPGTunnelModule &m) { return m.PeerAuthSet("p", info256.c_str()); }},
      {"authreply empty", [](CPGTunnelModule &m) { return m.PeerAuthReply("", 0, ""); }},
      {"authreply param", [&](CPGTunnelModule &m) { return m.PeerAuthReply("5", 0, info256.c_str()); }},
  };
  for (const BadArgCase &c : cases) EXPECT_EQ(c.call(*rig.module), -2) << c.what;
  // No command reached the service, so each -2 came from a check made before sending.
  EXPECT_EQ(rig.LastParam(), "<none>");
  // The limits themselves pass.
  rig.Script("peerauthset", "peerauthset:{\"result\":\"0\"}");
  // Dropping one of the 256 characters leaves 255, the longest info text accepted.
  EXPECT_EQ(rig.module->PeerAuthSet(id127.c_str(), info256.substr(1).c_str()), 0);
}

// The command name serves as the script key, the head of the reply and the failure text; param is
// the exact text the service must receive.
struct ParamCase {
  const char *command;
  std::function<int(CPGTunnelModule &)> call;
  const char *param;
};

TEST(CPGTunnelModuleTest, ParameterTexts) {
  ModuleRig rig;
  ASSERT_EQ(rig.module->Start(rig.cfgPath.c_str(), kSysInfo, nullptr, nullptr), 0);
  // PeerFwdCfg leaves out its -1 arguments, so -1, 5, -1, 10 becomes gate=5&maxsess=10. A null
  // session goes out as an empty value. Names and free text are encoded (a@b becomes a%40b), while
  // parentheses and the colon of an address stay.
  const ParamCase cases[] = {
      {"peerfwdcfg", [](CPGTunnelModule &m) { return m.PeerFwdCfg(-1, 5, -1, 10, ""); }, "gate=5&maxsess=10"},
      {"control", [](CPGTunnelModule &m) { return m.Control(0, ""); }, "ctrl=0&param="},
      {"tunnelset", [](CPGTunnelModule &m) { return m.TunnelSet("p w", "c"); }, "passcode=p%20w&comment=c"},
      {"cnntdelete",
       [](CPGTunnelModule &m) { return m.ConnectDelete(nullptr, "dev", 1, 0, "127.0.0.1:80", ""); },
       "session=&peerid=dev&type=1&encrypt=0&listenaddr=127.0.0.1:80&clientaddr="},
      {"peerauthset", [](CPGTunnelModule &m) { return m.PeerAuthSet("a@b", "x/y"); },
       "peerid=a%40b&info=x%2Fy"},
      {"peerauthreply", [](CPGTunnelModule &m) { return m.PeerAuthReply("77", 3, "ok?"); },
       "handle=77&errcode=3&param=ok%3F"},
      {"channelset", [](CPGTunnelModule &m) { return m.ChannelSet("dev", 2, "(a)"); },
       "peerid=dev&type=2&param=(a)"},
  };
  for (const ParamCase &c : cases) {
    rig.Script(c.command, std::string(c.command) + ":{\"result\":\"0\"}");
    EXPECT_EQ(c.call(*rig.module), 0) << c.command;
    EXPECT_EQ(rig.LastParam(), c.param) << c.command;
  }
}

TEST(CPGTunnelModuleTest, RepliesMapToResults) {
  ModuleRig rig;
  ASSERT_EQ(rig.module->Start(rig.cfgPath.c_str(), kSysInfo, nullptr, nullptr), 0);
  // Each body answers the same statusget call. Success needs a result of 0 and the status field;
  // an empty result, a missing field or a bare command name gives -1, and a result of 2 comes back
  // as -2.
  const std::pair<const char *, int> cases[] = {
      {"statusget:{\"result\":\"0\",\"status\":\"16\"}", 0},
      {"versionget:{\"version\":\"1\"}", -1},
      {"statusget:{\"result\":\"2\"}", -2},
      {"statusget:{\"result\":\"\",\"status\":\"0\"}", -1},
      {"statusget:{\"result\":\"0\"}", -1},
      {"statusget", -1},
  };
  for (auto [body, want] : cases) {
    rig.Script("statusget", body);
    // Reset for each case, so a value left by an earlier one cannot pass for this reply's.
    int status = -1;
    EXPECT_EQ(rig.module->StatusGet(0, &status), want) << body;
    if (want == 0) {
      EXPECT_EQ(status, 16);
    }
  }
  // Texts are bounded by the record fields.
  rig.Script("cnntlclquery",
             "cnntlclquery:{\"result\":\"0\",\"peerid\":\"" + std::string(300, 'p') +
                 "\",\"type\":\"1\",\"encrypt\":\"0\",\"listenaddr\":\"l\",\"clientaddr\":\"c\"}");
  PGTunnelCnntInfo info{};
  ASSERT_EQ(rig.module->ConnectLocalQuery("127.0.0.1:5", &info), 0);
  // The 300 characters are cut to 127, which leaves room for the ending zero.
  EXPECT_EQ(std::string(info.peerid), std::string(127, 'p'));
  EXPECT_EQ(info.type, 1u);
  EXPECT_STREQ(info.clientaddr, "c");
  // The text lies at the end of the record, so the storage is made larger than the struct itself.
  std::vector<char> raw(sizeof(PGTunnelBuf) + 8);
  auto *buf = reinterpret_cast<PGTunnelBuf *>(raw.data());
  // The capacity counts the ending zero: of "abcdef", 4 bytes hold "abc" and the zero.
  buf->capacity = 4;
  rig.Script("pushget", "pushget:{\"result\":\"0\",\"data\":\"abcdef\"}");
  ASSERT_EQ(rig.module->PushGet(buf, 1000), 0);
  EXPECT_STREQ(buf->data, "abc");
}

TEST(CPGTunnelModuleTest, EventCallbackEndsWithEventZero) {
  // The log is shared by the whole process, so events of earlier tests are dropped first.
  EventLog::Get().Clear();
  ModuleRig rig;
  ASSERT_EQ(rig.module->CallbackSet(&EventLog::Callback), 0);
  ASSERT_EQ(rig.module->Start(rig.cfgPath.c_str(), kSysInfo, nullptr, nullptr), 0);
  rig.module->Stop();
  // Read straight after Stop, so the last event must have been delivered by the time Stop returns.
  const auto events = EventLog::Get().Snapshot();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<unsigned, std::string>{0, ""}));
  rig.module->CallbackSet(nullptr);
}

TEST(CPGTunnelModuleTest, SysInfoOfTheHomeFolder) {
  ModuleRig rig;
  char out[256] = {};
  ASSERT_EQ(rig.module->SysInfoGet(rig.cfgPath.c_str(), out, sizeof out), 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(std::string(out).rfind("(DevID){", 0), 0u) << out;
  PGTunnelSysInfo info;
  EXPECT_EQ(pgTunnelSysInfoLoad(out, info), 1);
  char tiny[8];
  // A buffer that is too small gives an error code, not a shortened text.
  EXPECT_EQ(rig.module->SysInfoGet(rig.cfgPath.c_str(), tiny, sizeof tiny), -256);
}

}  // namespace
}  // namespace svctest
