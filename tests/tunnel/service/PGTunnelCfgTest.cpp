// The configuration text, the account file, the system information and the
// home and log folders of the tunnel service.

#include "tunnel/service/PGTunnelCfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "tunnel/service/PGTunnelHome.h"
#include "tunnel/service/pgTunnel.h"

namespace {

// The last brace closes the node element; clientCfg inserts extra node keys just before it.
const char *kNode = "(Node){(SvrAddr){192.0.2.1:7781}(CltAddr){0.0.0.0:0}(SvrName){SVR@example}}";

// A client section; "(Node){...}" in extra adds keys to the node element.
std::string clientCfg(const std::string &extra, const std::string &account = "(AccountCode){(Domain){dom}}") {
  // Node keys have to be merged into the existing element, not added as a second one. For
  // "(Node){(InitWnd){12}}" the first "}}" is at 19, so end is 20, the 13 characters from 7 on,
  // "(InitWnd){12}", go into node, and the rest is empty. This works only when the node part comes
  // first in extra and its first "}}" is the one that closes it.
  std::string node = kNode, rest = extra;
  if (rest.rfind("(Node){", 0) == 0) {
    const size_t end = rest.find("}}") + 1;
    node.insert(node.size() - 1, rest.substr(7, end - 7));
    rest.erase(0, end + 1);
  }
  return "(ModeClient){" + node + account + rest + "}";
}

// A wrong parse result is reported with the text, but the test goes on with whatever cfg then
// holds.
PGTunnelCfg parsed(const std::string &text, int expect = 1) {
  PGTunnelCfg cfg;
  EXPECT_EQ(pgTunnelCfgParse(text.c_str(), cfg), expect) << text;
  return cfg;
}

void writeFile(const std::string &path, const std::string &text) {
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // caller loads it. Binary mode keeps the byte count exact on Windows too.
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, not as an error, so callers that need the file must
// check its content.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses the smallest client configuration that parses, so the values seen are the presets. The
// preset of 9 for tryDstRlyDelay is above the 8 to which a configured 20 is cut in the next test.
TEST(PGTunnelCfgTest, PresetsAndBounds) {
  const PGTunnelCfg cfg = parsed(clientCfg(""));
  EXPECT_EQ(cfg.mode, PGTunnelMode::Client);
  EXPECT_EQ(cfg.maxSess, 16u);
  EXPECT_EQ(cfg.maxTunnel, 8u);
  EXPECT_EQ(cfg.connectTimeout, 30u);
  EXPECT_EQ(cfg.tryDstRlyDelay, 9u);  // the bound applies to a configured value only
  EXPECT_EQ(cfg.directTunnelAccept, 1u);
  EXPECT_EQ(cfg.fwdSpeed, 524288u);
  EXPECT_EQ(cfg.lanScanLabel, "pgTunnel");
  EXPECT_EQ(cfg.digest, 1u);
  EXPECT_EQ(cfg.dnsRandom, 0xFFFFFFFFu);
}

struct KeyCase {
  const char *extra;
  // A pointer to member lets one table cover many fields, as long as they are plain unsigned.
  unsigned PGTunnelCfg::*member;
  unsigned want;
};

// The rows show that out-of-range values are replaced, not refused. ConnectTimeout 5 is raised to
// 10, SessBufSize 10 to 64 and 52429 is cut to 8192, while MaxSess 0 falls back to 16. An empty
// value depends on the key: InitWnd becomes 0 but Digest stays 1. MaxHttp -1 wraps to the largest
// unsigned, and ForwardSpeed wins over Speed when both are given.
TEST(PGTunnelCfgTest, KeysReadAndBounded) {
  const KeyCase cases[] = {
      {"(Base){(ConnectTimeout){5}}", &PGTunnelCfg::connectTimeout, 10},
      {"(Base){(ConnectTimeout){45}}", &PGTunnelCfg::connectTimeout, 45},
      {"(Base){(MaxSess){0}}", &PGTunnelCfg::maxSess, 16},
      {"(Base){(MaxTunnel){3}}", &PGTunnelCfg::maxTunnel, 8},
      {"(Base){(MaxTunnel){100}}", &PGTunnelCfg::maxTunnel, 100},
      {"(Base){(SessBufSize){10}}", &PGTunnelCfg::sessBufSize, 64},
      {"(Base){(SessBufSize){8192}}", &PGTunnelCfg::sessBufSize, 8192},
      {"(Base){(SessBufSize){52429}}", &PGTunnelCfg::sessBufSize, 8192},
      {"(Base){(SessBufSize){4294967295}}", &PGTunnelCfg::sessBufSize, 8192},
      {"(Base){(LoginDelayInterval){0}}", &PGTunnelCfg::loginDelayInterval, 10},
      {"(Node){(TryDstRlyDelay){20}}", &PGTunnelCfg::tryDstRlyDelay, 8},
      {"(Node){(TryDstRlyDelay){3}}", &PGTunnelCfg::tryDstRlyDelay, 3},
      {"(Node){(InitWnd){}}", &PGTunnelCfg::initWnd, 0},
      {"(Node){(InitWnd){12}}", &PGTunnelCfg::initWnd, 12},
      {"(Node){(Digest){}}", &PGTunnelCfg::digest, 1},
      {"(Node){(Digest){0}}", &PGTunnelCfg::digest, 0},
      {"(Base){(MaxHttp){-1}}", &PGTunnelCfg::maxHttp, 0xFFFFFFFFu},
      {"(PeerForward){(Speed){100}}(Utilize){(ForwardSpeed){200}}", &PGTunnelCfg::fwdSpeed, 200},
      {"(PeerForward){(Speed){}}", &PGTunnelCfg::fwdSpeed, 524288},
      {"(Utilize){(DirectTunnelAccept){0}}", &PGTunnelCfg::directTunnelAccept, 0},
      {"(Session){(ProgressReport){3}}", &PGTunnelCfg::progressReport, 3},
  };
  for (const KeyCase &c : cases) {
    const PGTunnelCfg cfg = parsed(clientCfg(c.extra));
    // The extra text is printed because all rows fail on this same line.
    EXPECT_EQ(cfg.*c.member, c.want) << c.extra;
  }
}

// The listeners beyond loopback the configuration allows: none unless named.
TEST(PGTunnelCfgTest, ListenAllowNamesAddressesOneByOne) {
  EXPECT_TRUE(parsed(clientCfg("")).listenAllow.empty());
  // The space after a comma is trimmed and the empty items from the trailing commas are dropped,
  // leaving two entries.
  EXPECT_EQ(parsed(clientCfg("(Base){(ListenAllow){192.168.1.5:8080, 0.0.0.0:9000,,}}")).listenAllow,
            (std::vector<std::string>{"192.168.1.5:8080", "0.0.0.0:9000"}));
}

TEST(PGTunnelCfgTest, LogLevelsKeepTheLowByte) {
  // 256 has a zero low byte, so level 0 becomes 0 and not the maximum. Level 1 is not named and
  // keeps its preset of 1.
  const PGTunnelCfg cfg = parsed(clientCfg("(Log){(Level0){256}(Level2){7}}"));
  EXPECT_EQ(cfg.logLevel[0], 0u);
  EXPECT_EQ(cfg.logLevel[1], 1u);
  EXPECT_EQ(cfg.logLevel[2], 7u);
}

TEST(PGTunnelCfgTest, ForwardModeClearsClientDefaults) {
  PGTunnelCfg cfg;
  // Built by hand because clientCfg writes a client section. The fields checked as 0 below have
  // client presets or client behaviour that must not leak into forward mode; fwdSpeed, for one, is
  // 524288 for a client.
  const std::string text = "(ModeForward){" + std::string(kNode) +
                           "(AccountPass){(User){u@d}(Pass){p}}(Utilize){(PortListen){9000}}}";
  ASSERT_EQ(pgTunnelCfgParse(text.c_str(), cfg), 1);
  EXPECT_EQ(cfg.mode, PGTunnelMode::Forward);
  EXPECT_EQ(cfg.directTunnelAccept, 0u);
  EXPECT_EQ(cfg.directTunnelEnable, 0u);
  EXPECT_EQ(cfg.lanScanEnable, 0u);
  EXPECT_EQ(cfg.fwdSpeed, 0u);
  EXPECT_EQ(cfg.portListen, 9000u);
}

TEST(PGTunnelCfgTest, BadConfigurationsFail) {
  // Each of these three texts lacks one required part: the node, the account or the mode section.
  // The loop adds an empty text and one with unbalanced brackets.
  const std::string noNode = "(ModeClient){(AccountCode){(Domain){d}}}";
  const std::string noAccount = "(ModeClient){" + std::string(kNode) + "}";
  const std::string noMode = "(Base){(MaxSess){20}}";
  for (const std::string &text : {noNode, noAccount, noMode, std::string(), std::string("((({{{")}) {
    // A fresh object per text, so nothing read from one bad text can help the next.
    PGTunnelCfg cfg;
    EXPECT_EQ(pgTunnelCfgParse(text.c_str(), cfg), 0) << text;
  }
}

TEST(PGTunnelCfgTest, RelayListKeepsValidEntries) {
  // B has no Type and C has an empty address, so both are dropped. A stays although its type is 0:
  // a missing type is not the same as zero. The second relay kept is therefore D.
  const std::string text =
      "(RelayList){(A){(Type){0}(Addr){192.0.2.5:443}}(B){(Addr){192.0.2.6:443}}"
      "(C){(Type){1}(Addr){}}(D){(Type){1}(Addr){192.0.2.7:80}}}" +
      clientCfg("");
  const PGTunnelCfg cfg = parsed(text);
  ASSERT_EQ(cfg.relays.size(), 2u);
  EXPECT_EQ(cfg.relays[0].addr, "192.0.2.5:443");
  EXPECT_EQ(cfg.relays[1].type, 1u);
}

TEST(PGTunnelCfgTest, ProxyFilterKinds) {
  // A lone "*" or "**" gives no entry, and neither does a child that is not Path or Param. The
  // place of the star picks the kind and is cut from the text: Path "abc*" gives kind 1 with
  // "abc", Path "*end" kind 2 with "end", and Param "*x*" kind 7 with "x".
  std::string children = "(Path){*}(Param){**}(Path){abc*}(Param){*x*}(Path){*end}(Other){x}(Param){plain}";
  // Pushes the list to 37 children, past the 32 that are read; dropped children count towards that
  // limit as well.
  for (int i = 0; i < 30; ++i) children += "(Path){p}";
  const PGTunnelCfg cfg = parsed(clientCfg("(PxyFilter){" + children + "}"));
  ASSERT_GE(cfg.pxyFilter.size(), 4u);
  EXPECT_EQ(cfg.pxyFilter[0].kind, 1u);
  EXPECT_EQ(cfg.pxyFilter[0].text, "abc");
  EXPECT_EQ(cfg.pxyFilter[1].kind, 7u);
  EXPECT_EQ(cfg.pxyFilter[1].text, "x");
  EXPECT_EQ(cfg.pxyFilter[2].kind, 2u);
  EXPECT_EQ(cfg.pxyFilter[2].text, "end");
  EXPECT_EQ(cfg.pxyFilter[3].kind, 4u);
  // 32 children are read: 7 above (4 kept) and 25 of the 30 "p".
  EXPECT_EQ(cfg.pxyFilter.size(), 4u + 25u);
}

TEST(PGTunnelCfgTest, AccountCodeWinsAndFieldsAreBounded) {
  // Both account elements are present, and the code form is used even though its domain turns out
  // to be unusable. A field that is too long is dropped whole, not shortened, and its neighbours
  // are still read.
  const std::string both = "(AccountCode){(Prefix){pre_}(Domain){" + std::string(48, 'd') +
                           "}(Comment){c}}(AccountPass){(User){u}(Pass){p}}";
  const PGTunnelCfg cfg = parsed(clientCfg("", both));
  EXPECT_TRUE(cfg.accountCode);
  EXPECT_EQ(cfg.codeDomain, "");  // 48 bytes: ignored
  EXPECT_EQ(cfg.codePrefix, "pre_");
}

TEST(PGTunnelCfgTest, ShippedConfigurationLoads) {
  // Reads the real file in the source tree, so a change to that file can fail this test.
  // PG_SOURCE_DIR has to come from the build.
  const std::string path = std::string(PG_SOURCE_DIR) + "/src/tunnel/service/PPTunnel.cfg";
  PGTunnelCfg cfg;
  ASSERT_EQ(pgTunnelCfgLoad(path.c_str(), cfg), 1);
  EXPECT_EQ(cfg.mode, PGTunnelMode::Client);
  EXPECT_EQ(cfg.maxHttp, 0u);
  EXPECT_EQ(cfg.directTunnelAccept, 0u);
  // The shipped file must carry no passwords, and its server address must lie in 192.0.2.x, a
  // range reserved for documentation.
  EXPECT_TRUE(cfg.passPass.empty());
  EXPECT_TRUE(cfg.proxyPass.empty());
  EXPECT_EQ(cfg.svrAddr.rfind("192.0.2.", 0), 0u);
}

TEST(PGTunnelSysInfoTest, ReadsFieldsAndNeedsDevId) {
  PGTunnelSysInfo info;
  ASSERT_EQ(pgTunnelSysInfoLoad("(DevID){ABC}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}"
                                "(OSSpk){}(OSType){IOS}",
                                info),
            1);
  EXPECT_EQ(info.devId, "ABC");
  EXPECT_EQ(info.osType, "IOS");
  // The fields are nested as text inside one value, so their brackets are escaped: ( ) { } become
  // &A &B &E &F, and the comment "a(b)" becomes "a&Ab&B". The output has its own fixed order, with
  // OSType before OSVer although the input has it last.
  EXPECT_EQ(
      pgTunnelClientInfo(info, "a(b)"),
      "(CltInfo){&AClientVer&B&E2.10.8.118&F&ADevID&B&EABC&F&AMacAddr&B&E&F&ACpuMHz&B&E0&F&AMemSize&B&E0&F"
      "&ABrwVer&B&E&F&AOSType&B&EIOS&F&AOSVer&B&E&F&AOSSpk&B&E&F}(Cmmt){a&Ab&B}");
  PGTunnelSysInfo empty;
  // A filled OSType does not make up for an empty DevID.
  EXPECT_EQ(pgTunnelSysInfoLoad("(DevID){}(OSType){IOS}", empty), 0);
  EXPECT_EQ(pgTunnelSysInfoLoad("garbage", empty), 0);
}

TEST(PGTunnelAccountTest, SaveCreatesThenEditsWithOneBackup) {
  pgtest::TempDir dir;
  const PGTunnelCfg cfg = parsed(clientCfg("", "(AccountCode){(Domain){cfgdom}}"));
  const std::string folder = dir.file("pgTunnelC");
  // The test does not create the folder; the save has to. The null domain is filled from the
  // configuration, which is why "cfgdom" is read back below.
  ASSERT_EQ(pgTunnelAccountSave(folder, cfg, PGTunnelAccountKind::Code, nullptr, "my (note)"), 1);
  EXPECT_FALSE(std::filesystem::exists(folder + "/pgTunnel.acc.bak"));
  PGTunnelAccountFile file;
  ASSERT_EQ(pgTunnelAccountLoad(folder, file), 1);
  EXPECT_EQ(file.kind, PGTunnelAccountKind::Code);
  EXPECT_EQ(file.domain, "cfgdom");
  EXPECT_EQ(file.comment, "my (note)");

  // A shorter edit leaves no stale tail; the first edit makes the backup.
  ASSERT_EQ(pgTunnelAccountSave(folder, cfg, PGTunnelAccountKind::Code, "d2", "x"), 1);
  const std::string afterFirst = readFile(folder + "/pgTunnel.acc.bak");
  EXPECT_NE(afterFirst.find("cfgdom"), std::string::npos);
  ASSERT_EQ(pgTunnelAccountLoad(folder, file), 1);
  EXPECT_EQ(file.domain, "d2");
  EXPECT_EQ(file.comment, "x");
  const std::string now = readFile(folder + "/pgTunnel.acc");
  EXPECT_EQ(now.find("cfgdom"), std::string::npos) << now;
  // The file must end exactly at the closing brackets, with nothing of the longer first version
  // behind them.
  EXPECT_EQ(now.substr(now.size() - 2), "}}") << now;
  ASSERT_EQ(pgTunnelAccountSave(folder, cfg, PGTunnelAccountKind::Code, "d3", nullptr), 1);
  // The backup is made once and then left alone: it still holds the "cfgdom" version, not the "d2"
  // one that this edit replaced.
  EXPECT_EQ(readFile(folder + "/pgTunnel.acc.bak"), afterFirst);
  // Only account-code files are written.
  EXPECT_EQ(pgTunnelAccountSave(folder, cfg, PGTunnelAccountKind::Pass, "zz", "zz"), 1);
  // Saving the Pass kind reports 1 yet must leave the file as it was, so "d3" is still there and
  // "zz" is not.
  ASSERT_EQ(pgTunnelAccountLoad(folder, file), 1);
  EXPECT_EQ(file.domain, "d3");
}

TEST(PGTunnelAccountTest, BadFilesLoadAsNone) {
  pgtest::TempDir dir;
  // The log callback is a plain function pointer, so its lambda cannot capture; a static can be
  // used without capture and stays valid if the callback is called after the test.
  static std::vector<std::string> seen;
  pgTunnelLogReady(0, [](unsigned, const char *t) { seen.emplace_back(t); });
  const struct {
    std::string text;
    int got;
    const char *line;  // the log line it leaves, if any
  } cases[] = {
      {"", 0, "Tunnel: LoadAccountFile, empty file"},
      {"(Other){(Domain){d}}", 0, nullptr},
      {"not oml at all", 0, nullptr},
      {"(AccountCode){(Domain){" + std::string(48, 'x') + "}(Comment){ok}}", 1, nullptr},
  };
  PGTunnelAccountFile file;
  // Has to run before the loop, whose first row creates the file.
  EXPECT_EQ(pgTunnelAccountLoad(dir.path(), file), 0);  // missing
  EXPECT_EQ(file.kind, PGTunnelAccountKind::None);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().rfind("Tunnel: LoadAccountFile, load file invalid", 0), 0u) << seen.back();
  for (const auto &c : cases) {
    // Cleared for each row because the log is compared as a whole, so an extra line would fail it.
    seen.clear();
    writeFile(dir.file("pgTunnel.acc"), c.text);
    EXPECT_EQ(pgTunnelAccountLoad(dir.path(), file), c.got) << c.text;
    if (c.line) {
      EXPECT_EQ(seen, std::vector<std::string>{c.line}) << c.text;
    }
    if (c.got) {
      EXPECT_EQ(file.domain, "");  // over-long: left empty
      EXPECT_EQ(file.comment, "ok");
    } else {
      EXPECT_EQ(file.kind, PGTunnelAccountKind::None);
    }
  }
}

TEST(PGTunnelAccountTest, BuildAccountInfo) {
  pgtest::TempDir dir;
  PGTunnelSysInfo info;
  info.devId = "DEV1";
  const PGTunnelCfg code = parsed(clientCfg("", "(AccountCode){(Prefix){p_}(Domain){dom}(Comment){c}}"));
  PGTunnelAccountInfo out;
  ASSERT_EQ(pgTunnelAccountBuild(dir.path(), code, info, out), 1);
  // The id is prefix, device id, "@" and domain: "p_" + "DEV1" + "@" + "dom". The login user is
  // the domain alone. pgTunnelPeerIdShort takes the prefix and domain off again and returns an id
  // that does not fit them unchanged.
  EXPECT_EQ(out.peerId, "p_DEV1@dom");
  EXPECT_EQ(out.user, "dom");
  EXPECT_EQ(out.comment, "c");
  EXPECT_EQ(pgTunnelPeerIdShort(code, out.peerId), "DEV1");
  EXPECT_EQ(pgTunnelPeerIdShort(code, "other@elsewhere"), "other@elsewhere");
  // The file's domain wins over the configuration's.
  writeFile(dir.file("pgTunnel.acc"), "(AccountCode){(Domain){filedom}(Comment){fc}}");
  ASSERT_EQ(pgTunnelAccountBuild(dir.path(), code, info, out), 1);
  EXPECT_EQ(out.peerId, "p_DEV1@filedom");
  EXPECT_EQ(out.comment, "fc");

  // A new folder is needed, since the first one now holds an account file that would be taken
  // before the configuration.
  pgtest::TempDir dir2;
  const PGTunnelCfg pass = parsed(clientCfg("", "(AccountPass){(User){me@host.example:99}(Pass){pw}}"));
  ASSERT_EQ(pgTunnelAccountBuild(dir2.path(), pass, info, out), 1);
  EXPECT_EQ(out.kind, PGTunnelAccountKind::Pass);
  EXPECT_EQ(out.peerId, "me@host.example:99");
  // The peer id keeps the configured user in full, while the login user is the part between "@"
  // and ":".
  EXPECT_EQ(out.user, "host.example");
  EXPECT_EQ(out.pass, "pw");
  const PGTunnelCfg noUser = parsed(clientCfg("", "(AccountPass){(Pass){pw}}"));
  EXPECT_EQ(pgTunnelAccountBuild(dir2.path(), noUser, info, out), 0);
}

TEST(PGTunnelAccountTest, JsonEscape) {
  EXPECT_EQ(pgTunnelJsonEscape("a\"b\\c"), "a\\\"b\\\\c");
  EXPECT_EQ(pgTunnelJsonEscape(std::string("x\ny")), "x\\u000ay");
}

TEST(PGTunnelHomeTest, ConfigurationSources) {
  pgtest::TempDir dir;
  // The preset is shared by the whole process. It is cleared here and again at the end so that
  // tests do not depend on the order they run in.
  pgTunnelPresetClear();
  std::string full;
  EXPECT_EQ(pgTunnelCfgFullPath("", full), 0);
  // Seven characters are refused, while the eight of "(Home){}" are accepted. The same seven are
  // refused as a file further down.
  EXPECT_EQ(pgTunnelPresetSet("1234567"), 0);
  EXPECT_EQ(pgTunnelPresetSet("(Home){}"), 1);
  EXPECT_EQ(pgTunnelCfgFullPath("", full), 1);
  // Success with an empty path means that the preset is to be used instead of a file.
  EXPECT_TRUE(full.empty());
  EXPECT_EQ(pgTunnelCfgFullPath(std::string(1024, 'a').c_str(), full), 0);

  CPGStringValue text;
  writeFile(dir.file("short.cfg"), "1234567");
  // A file that exists but is too short is an error and does not fall back to the preset; the
  // missing file on the next line does.
  EXPECT_EQ(CPGTunnelStatic::LoadCfgParam(dir.file("short.cfg").c_str(), text), 0);
  EXPECT_EQ(CPGTunnelStatic::LoadCfgParam(dir.file("missing.cfg").c_str(), text), 1);
  EXPECT_STREQ(text.Str(), "(Home){}");
  writeFile(dir.file("good.cfg"), "(Home){" + dir.file("home") + "}");
  std::string home;
  ASSERT_EQ(pgTunnelHomeDir(dir.file("good.cfg").c_str(), home), 1);
  EXPECT_EQ(home, dir.file("home"));
  pgTunnelPresetClear();
}

TEST(PGTunnelHomeTest, LogDirAndLongLines) {
  pgtest::TempDir dir;
  std::string log;
  ASSERT_EQ(pgTunnelLogDir(dir.path().c_str(), "pgTunnelC", log), 1);
  EXPECT_EQ(log, dir.file("pgTunnelC/Log"));
  EXPECT_TRUE(std::filesystem::is_directory(log));
  static std::vector<std::string> seen;
  pgTunnelLogReady(0, [](unsigned, const char *t) { seen.emplace_back(t); });
  // 1020 characters are the longest line passed on here. The line of 1021 is dropped whole, not
  // cut, and the empty one is dropped too, so one line is seen.
  pgTunnelLog("%s", std::string(1020, 'a').c_str());
  pgTunnelLog("%s", std::string(1021, 'b').c_str());
  pgTunnelLog("%s", "");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size(), 1020u);
}

TEST(PGTunnelHomeTest, InstallMarkersNeedTheProgramFolder) {
  EXPECT_EQ(pgTunnelInstWrite(), 0);
  EXPECT_EQ(pgTunnelInstRead(nullptr, 1), 0);
  EXPECT_EQ(pgTunnelExeCmd(), 1);
}

}  // namespace
