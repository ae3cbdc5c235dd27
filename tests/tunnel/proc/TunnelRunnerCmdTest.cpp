// The runner's line protocol over recording stand-ins of the entry points:
// each command reaches the entry point the glue uses with the glue's
// arguments, and answers and failures come back as one line.

#include "TunnelRunnerCmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tunnelrunner::RunnerApi;
using tunnelrunner::RunnerCmd;

// What the stand-ins saw, and what they answer.
std::vector<std::string> g_calls;
int g_rc = 0;

// strncpy adds no terminator when the text fills the space, so the last byte is set by hand.
void copy(char *out, const char *text, std::size_t size) {
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
}

RunnerApi recordingApi() {
  RunnerApi api;
  api.callbackSet = [](PGTunnelEventCallback) { return g_calls.push_back("callback"), 0; };
  api.start = [](const char *cfg, const char *info, void *, PGTunnelLogCallback) {
    g_calls.push_back(std::string("start ") + cfg + " " + info);
    return g_rc;
  };
  api.stop = [] { g_calls.push_back("stop"); };
  api.versionGet = [](char *v) { return copy(v, "2.10.8.118", 256), g_calls.push_back("version"), 0; };
  api.commentGet = [](char *c) { return copy(c, "", 256), g_calls.push_back("comment"), 0; };
  api.statusGet = [](unsigned, int *s) { return *s = 16, g_rc; };
  api.peerAuthSet = [](const char *p, const char *i) {
    g_calls.push_back(std::string("auth ") + p + " " + i);
    return g_rc;
  };
  api.connectAdd = [](const char *sess, const char *p, unsigned t, unsigned e, const char *l, const char *c,
                      char *out) {
    // The brackets make an empty session visible in the record as "[]".
    g_calls.push_back(std::string("add [") + sess + "] " + p + " " + std::to_string(t) + " " +
                      std::to_string(e) + " " + l + " " + c);
    // Echoes the requested client address, which is where the text after "ok" in the add answer
    // comes from.
    copy(out, c, 64);
    return g_rc;
  };
  api.connectLocalQuery = [](const char *c, PGTunnelCnntInfo *info) {
    copy(info->peerid, "DEV", sizeof info->peerid);
    info->type = 0;
    info->encrypt = 1;
    copy(info->listenaddr, "127.0.0.1:80", sizeof info->listenaddr);
    copy(info->clientaddr, c, sizeof info->clientaddr);
    return g_rc;
  };
  api.connectLocalDelete = [](const char *sess, const char *c) {
    g_calls.push_back(std::string("lcldelete [") + sess + "] " + c);
    return g_rc;
  };
  api.selfGet = [](char *s) { return copy(s, "", 256), g_rc; };
  return api;
}

void noEvents(unsigned, const char *) {}

// Each test gets its own RunnerCmd, so a started service does not carry over; the globals do, and
// SetUp resets them.
class TunnelRunnerCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_rc = 0;
  }
  std::string run(const std::string &line) {
    bool done = false;
    return cmd.Execute(line, done);
  }
  RunnerCmd cmd{recordingApi(), &noEvents, nullptr};
};

// One command object runs the whole sequence. A single "start" makes four calls, with the callback
// set before the service starts, yet answers with the version alone; an empty self comes back as
// "-".
TEST_F(TunnelRunnerCmdTest, CommandsReachTheEntryPointsAsTheGlueCallsThem) {
  EXPECT_EQ(run("start /h/PPTunnel.cfg DEV1"), "ok 2.10.8.118");
  EXPECT_EQ(run("auth DEV nekot"), "ok");
  EXPECT_EQ(run("add DEV 0 1 127.0.0.1:80 127.0.0.1:5000"), "ok 127.0.0.1:5000");
  EXPECT_EQ(run("lclquery 127.0.0.1:5000"), "ok DEV 0 1 127.0.0.1:80 127.0.0.1:5000");
  EXPECT_EQ(run("lcldelete 127.0.0.1:5000"), "ok");
  EXPECT_EQ(run("status"), "ok 16");
  EXPECT_EQ(run("self"), "ok -");
  EXPECT_EQ(run("stop"), "ok");
  const std::vector<std::string> want{
      "callback",
      "start /h/PPTunnel.cfg "
      "(DevID){DEV1}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){IOS}",
      "version",
      "comment",
      "auth DEV nekot",
      "add [] DEV 0 1 127.0.0.1:80 127.0.0.1:5000",
      "lcldelete [] 127.0.0.1:5000",
      "stop"};
  EXPECT_EQ(g_calls, want);
}

TEST_F(TunnelRunnerCmdTest, FailuresAndBadLinesAnswerOneLine) {
  // Only the first three rows set a failing rc. The others leave it at 0, so their errors have to
  // come from parsing: "x" is no number, and 99999999999 is above the 32-bit limit of 4294967295.
  const struct {
    const char *line;
    int rc;
    const char *answer;
  } cases[] = {
      {"start /nope DEV", -7, "err -7"},
      {"status", -6, "err -6"},
      {"add DEV 0 1 127.0.0.1:80 127.0.0.1:5000", -13, "err -13"},
      {"add DEV x 1 a b", 0, "err bad arguments"},
      {"add DEV 0 1", 0, "err bad arguments"},
      {"control 99999999999 x", 0, "err bad arguments"},
      {"frobnicate", 0, "err bad command"},
      {"   ", 0, "err bad empty"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    g_rc = c.rc;
    EXPECT_EQ(run(c.line), c.answer);
  }
}

// The first quit sets done with nothing started. After one start, two quits record a single
// "stop"; clearing g_calls in between drops the calls made by the start.
TEST_F(TunnelRunnerCmdTest, QuitStopsAStartedServiceOnlyOnce) {
  bool done = false;
  EXPECT_EQ(cmd.Execute("quit", done), "ok");
  EXPECT_TRUE(done);
  EXPECT_TRUE(g_calls.empty()) << "nothing started, nothing stopped";
  ASSERT_EQ(run("start c D"), "ok 2.10.8.118");
  g_calls.clear();
  EXPECT_EQ(cmd.Execute("quit", done), "ok");
  EXPECT_EQ(cmd.Execute("quit", done), "ok");
  EXPECT_EQ(g_calls, std::vector<std::string>{"stop"});
}

TEST_F(TunnelRunnerCmdTest, WordsSplitAtBlanksWithDashForEmpty) {
  // Blanks at either end, runs of them and the tab yield no words of their own; only "-" stands
  // for an empty one.
  EXPECT_EQ(tunnelrunner::splitWords("  a  - b\t"), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
