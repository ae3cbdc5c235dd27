/*
 * Tests a rotating text log and its secret masking, using real files in a temporary directory.
 * Most lines go through print, which hands its arguments to CPGLog::Write; the tests then compare
 * what reached the log files, the callback functions and the sink objects. File names and the
 * repeat limit normally depend on time, so tests that care install hand-stepped clocks before
 * opening the log. The callback record and both clocks are globals shared by the tests, so a test
 * must set or clear what it relies on. The masking function is also run alone over a table of
 * input and output lines.
 */
#include "PGLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A callback is a plain function pointer with no context argument, so its lines have to go to a
// global. SetUp empties it, otherwise counts would carry over from the previous test.
std::vector<std::string> g_callbackLines;
void recordLine(unsigned, const char *line) {
  g_callbackLines.push_back(line);
}
void recordOther(unsigned, const char *) {}

// Unlike a callback, a sink is an object, so each recorder keeps its own lines and two of them can
// be compared.
class SinkRecorder : public CPGLogProc {
 public:
  std::vector<std::string> lines;
  void OnLog(unsigned, const char *line) override { lines.push_back(line); }
};

// The attribute lets the compiler check the arguments from the 4th on against the format in the
// 3rd. It sits on a separate declaration because GCC does not accept it in this position on a
// definition.
int print(CPGLog &log, unsigned level, const char *format, ...) __attribute__((format(printf, 3, 4)));
int print(CPGLog &log, unsigned level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int result = log.Write(level, format, args);
  va_end(args);
  return result;
}

time_t g_fakeNow = 0;
time_t fakeNow() {
  return g_fakeNow;
}

// The repeat limit's clock, stepped by hand.
uint64_t g_repeatNow = 0;
uint64_t repeatNow() {
  return g_repeatNow;
}
// A clock on which every line falls in a window of its own.
uint64_t everyLineLater() {
  // Steps the clock before returning it, so two readings in a row are a full window apart. It
  // moves the same counter that repeatNow reads.
  return g_repeatNow += kPGLogRepeatWindow;
}

class CPGLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: mkdtemp replaces the six X characters in place with the name it
    // made.
    char pattern[] = "/tmp/pglogXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    g_callbackLines.clear();
  }
  // m_log is a member and is destroyed only after TearDown, so a log file may still be open here;
  // POSIX allows removing an open file.
  void TearDown() override { fs::remove_all(m_dir); }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order. Sorting makes index checks stable and, as names
    // carry their time after the prefix, puts older files of one prefix first.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Joins all files in name order. Binary mode keeps "\r\n" as written, which the line format
  // checks need.
  std::string ReadAll() const {
    std::string all;
    for (const auto &name : Files()) {
      std::ifstream in(m_dir + "/" + name, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

  std::string m_dir;
  CPGLog m_log;
};

TEST_F(CPGLogTest, LevelIsWantedByTheMaskOrBySomeSink) {
  // The mask has one bit per level: 7 is 1+2+4 and so takes levels 0, 1 and 2. Level 3 needs bit
  // 8, which neither the log nor a sink has asked for yet.
  ASSERT_EQ(m_log.Open(7, m_dir.c_str(), "tunnel", 0, 0), 1);
  ASSERT_EQ(m_log.CallbackAdd(recordLine), 1);
  SinkRecorder quiet, loud;
  m_log.AddLogProc(&quiet, 1);
  m_log.AddLogProc(&loud, 1);

  EXPECT_EQ(print(m_log, 3, "fine %d", 1), 0);
  EXPECT_EQ(print(m_log, 40, "out of range"), 0);
  // Open alone creates no file; the first written line does.
  EXPECT_TRUE(Files().empty());

  m_log.SetLogProcMask(&loud, 8);
  EXPECT_EQ(print(m_log, 3, "fine %d", 2), 1);
  EXPECT_EQ(print(m_log, 0, "failure"), 1);
  // Once wanted, a line reaches the file, every callback and every sink.
  EXPECT_NE(ReadAll().find(": fine 2\r\n"), std::string::npos);
  ASSERT_EQ(g_callbackLines.size(), 2u);
  // A sink's mask helps decide whether a line is wanted, not who receives it: quiet asked for
  // level 0 alone, yet also gets the level 3 line.
  EXPECT_EQ(quiet.lines, loud.lines);
  ASSERT_EQ(loud.lines.size(), 2u);

  m_log.AddLogProc(&loud, 0);
  EXPECT_EQ(print(m_log, 3, "fine %d", 3), 0) << "removing the sink drops its mask";
}

TEST_F(CPGLogTest, LineFormatAndDroppedLines) {
  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), "pg", 0, 0), 1);
  ASSERT_EQ(m_log.CallbackAdd(recordLine), 1);
  EXPECT_EQ(print(m_log, 0, "Timer: Add: uID=%u", 65537u), 1);
  ASSERT_EQ(g_callbackLines.size(), 1u);
  const std::string &line = g_callbackLines[0];
  // "YYYY-MM-DD,hh:mm:ss: message\r\n"
  ASSERT_EQ(line.size(), 19u + 2 + 21 + 2);
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], ',');
  EXPECT_EQ(line.substr(19), ": Timer: Add: uID=65537\r\n");

  const std::string huge(4096, 'a');
  EXPECT_EQ(print(m_log, 0, "%s", huge.c_str()), 1) << "a line too long is dropped, not cut";
  // An empty message is dropped as well. The result 1 says that the level is wanted, not that
  // something was written.
  EXPECT_EQ(print(m_log, 0, "%s", ""), 1);
  EXPECT_EQ(g_callbackLines.size(), 1u);
}

TEST_F(CPGLogTest, OpenRules) {
  EXPECT_EQ(m_log.Open(1, m_dir.c_str(), std::string(65, 'p').c_str(), 0, 0), 0);
  EXPECT_EQ(print(m_log, 0, "closed"), 0);
  EXPECT_EQ(m_log.CallbackAdd(recordLine), 0) << "callbacks need an open log";

  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), std::string(64, 'p').c_str(), 4095, 0), 1);
  ASSERT_EQ(m_log.CallbackAdd(recordLine), 1);
  // Adding the same function again succeeds but does not register it twice: the next line is
  // recorded once.
  ASSERT_EQ(m_log.CallbackAdd(recordLine), 1);
  // Same directory and prefix: a settings change that keeps the callbacks.
  ASSERT_EQ(m_log.Open(3, m_dir.c_str(), std::string(64, 'p').c_str(), 0, 0), 1);
  // Level 1 needs bit 2, which the first Open's mask of 1 lacked, so the result also shows that
  // the new mask 3 is in force.
  EXPECT_EQ(print(m_log, 1, "kept"), 1);
  EXPECT_EQ(g_callbackLines.size(), 1u);
  // Another prefix restarts the log and drops them.
  ASSERT_EQ(m_log.Open(3, m_dir.c_str(), "tunnel", 0, 0), 1);
  EXPECT_EQ(print(m_log, 1, "dropped"), 1);
  EXPECT_EQ(g_callbackLines.size(), 1u);

  for (auto callback : {recordLine, recordOther}) ASSERT_EQ(m_log.CallbackAdd(callback), 1);
  char dir[16];
  // "/tmp/pglog" and six more characters make 16, so with the terminator the path needs 17 bytes.
  // The 16-byte buffer is too small and 0 is expected.
  EXPECT_EQ(m_log.GetDir(dir, sizeof(dir)), m_dir.size() < sizeof(dir) ? 1 : 0);
}

TEST_F(CPGLogTest, FileIsClosedAfterCrossingTheLimitAndOnlyTheUserMayReadIt) {
  m_log.SetFileTimeSource(fakeNow);
  m_log.SetRepeatClock(everyLineLater);  // the same line many times, none limited
  g_fakeNow = 1700000000;
  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), "tunnel", 4096, 0), 1);
  const std::string text(98, 'x');  // 121 bytes a line with stamp and "\r\n"
  for (int i = 0; i < 33; i++) print(m_log, 0, "%s", text.c_str());
  print(m_log, 0, "%s", text.c_str());  // crosses 4096 bytes: the file is closed
  ASSERT_EQ(Files().size(), 1u);
  g_fakeNow += 1;
  print(m_log, 0, "%s", text.c_str());  // opens a file with the new time
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  for (const auto &name : files) {
    EXPECT_EQ(name.rfind("tunnel_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
    struct stat info {};
    ASSERT_EQ(stat((m_dir + "/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // 33 lines make 3993 bytes, still below 4096. The 34th brings the file to 4114: it is written
  // whole and the file closed after it, so a file can exceed the limit by part of a line.
  EXPECT_EQ(fs::file_size(m_dir + "/" + files[0]), 34u * 121u);
  EXPECT_EQ(fs::file_size(m_dir + "/" + files[1]), 121u);

  // Within the same second a closed file's name is opened again and appended to.
  for (int i = 0; i < 40; i++) print(m_log, 0, "%s", text.c_str());
  EXPECT_EQ(Files().size(), 2u);
}

// A call site that logs on every packet a peer sends writes at most a burst
// per window; the rest are counted and said before its next line. Other
// sites write on.
TEST_F(CPGLogTest, RepeatedLinesOfOneSiteAreLimitedAndCounted) {
  m_log.SetRepeatClock(repeatNow);
  // Set explicitly because another test may have moved the counter.
  g_repeatNow = 1000;
  ASSERT_EQ(m_log.Open(3, m_dir.c_str(), "tunnel", 0, 0), 1);
  g_callbackLines.clear();
  ASSERT_EQ(m_log.CallbackAdd(recordLine), 1);
  // The number makes each text different, yet the lines count as repeats, so the limit cannot
  // depend on the finished text.
  const auto junk = [this](int i) { return print(m_log, 1, "SockDrivUDP4: bad packet %d from 10.0.0.9", i); };
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(junk(i), 1) << "the level is wanted, whether or not written";
  EXPECT_EQ(print(m_log, 1, "other site"), 1);
  ASSERT_EQ(g_callbackLines.size(), kPGLogRepeatBurst + 1);
  // Packets count from 0, so number 19 is the 20th and last line of the burst.
  EXPECT_NE(g_callbackLines[kPGLogRepeatBurst - 1].find("bad packet 19 "), std::string::npos);
  EXPECT_NE(g_callbackLines.back().find("other site"), std::string::npos);

  g_repeatNow += kPGLogRepeatWindow - 1;
  junk(1000);
  EXPECT_EQ(g_callbackLines.size(), kPGLogRepeatBurst + 1u) << "still the same window";
  g_repeatNow += 1;
  junk(1001);
  ASSERT_EQ(g_callbackLines.size(), kPGLogRepeatBurst + 3u);
  // Of the 1000 packets 20 were written and 980 dropped; packet 1000, one tick before the window
  // ended, makes 981. The notice and packet 1001 are the two lines added.
  EXPECT_NE(g_callbackLines[kPGLogRepeatBurst + 1].find("pgLog: 981 more lines like the next were dropped"),
            std::string::npos)
      << g_callbackLines[kPGLogRepeatBurst + 1];
  EXPECT_NE(g_callbackLines.back().find("bad packet 1001 "), std::string::npos);
  m_log.Close();
  m_log.SetRepeatClock(nullptr);
}

TEST_F(CPGLogTest, KeepsTheNewestFilesOfItsOwnNaming) {
  for (const char *name :
       {"tunnel_20200101_000000.log", "tunnel_20200102_000000.log", "tunnel_20200103_000000.log",
        "tunnel_20200104_000000.log", "tunnel_20200105_000000.log", "tunnel.cfg", "tunnel_notes.txt",
        "other_20200101_000000.log"}) {
    std::ofstream(m_dir + "/" + name) << "old";
  }
  m_log.SetFileTimeSource(fakeNow);
  g_fakeNow = 1700000000;
  // Keeps 3 files, counting the new one: the two newest old logs stay and the three older ones go.
  // Files with another prefix or without the date pattern are neither counted nor removed.
  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), "tunnel", 0, 3), 1);
  ASSERT_EQ(print(m_log, 0, "new file"), 1);
  auto files = Files();
  // The fake time falls in November 2023. Its exact hour depends on the time zone, so the new file
  // is taken out by its year before comparing.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const std::string &n) { return n.rfind("tunnel_2023", 0) == 0; }),
              files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"other_20200101_000000.log", "tunnel.cfg", "tunnel_20200104_000000.log",
                                      "tunnel_20200105_000000.log", "tunnel_notes.txt"}));
}

TEST_F(CPGLogTest, SetOptionStartsANewFileForANewPrefix) {
  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), "first", 0, 0), 1);
  ASSERT_EQ(print(m_log, 0, "one"), 1);
  // A null directory leaves the current one in place: both files are found in m_dir.
  ASSERT_EQ(m_log.SetOption(1, nullptr, "second", 0, 0), 1);
  ASSERT_EQ(print(m_log, 0, "two"), 1);
  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].rfind("first_", 0), 0u);
  EXPECT_EQ(files[1].rfind("second_", 0), 0u);
}

TEST_F(CPGLogTest, ManualFlushKeepsLinesUntilAsked) {
  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), "pg", 0, 0), 1);
  m_log.SetAutoFlush(0);
  ASSERT_EQ(print(m_log, 0, "pending"), 1);
  m_log.Flush();
  EXPECT_NE(ReadAll().find("pending"), std::string::npos);
}

// A callback that logs would deadlock on the log's own mutex: it is dropped.
CPGLog *g_reentrant = nullptr;
// Runs inside the outer Write. Level 0 is wanted by the mask, so the 0 here means the nested line
// was refused.
void logAgain(unsigned, const char *) {
  EXPECT_EQ(print(*g_reentrant, 0, "nested"), 0);
}

TEST_F(CPGLogTest, CallbackThatLogsIsNotDeadlocked) {
  g_reentrant = &m_log;
  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), "pg", 0, 0), 1);
  ASSERT_EQ(m_log.CallbackAdd(logAgain), 1);
  EXPECT_EQ(print(m_log, 0, "outer"), 1);
  EXPECT_EQ(ReadAll().find("nested"), std::string::npos);
}

struct RedactCase {
  const char *name;
  const char *in;
  const char *out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RedactCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RedactCase &c, std::ostream *os) {
  *os << c.name;
}

class PgLogRedactTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(PgLogRedactTest, MasksSecrets) {
  EXPECT_EQ(pgLogRedact(GetParam().in), GetParam().out);
}

// A value ends at a comma only if another field follows: "(Pass){x, y}" is masked whole, while ",
// uStatus=2" survives. In an element, a "}" ends the secret when the text after it fits the end of
// an element, such as "(Next)"; in "{12}34}(Next)" that is the second one. Names are not matched
// by ending alone: pszInfo is masked, SysInfo is not. The last argument turns each case's name
// into its test name, so names must be unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, PgLogRedactTest,
    ::testing::Values(
        RedactCase{"ProxyPassword", "GetProxyInfo, szProxy=1.2.3.4:80, szUser=bob, szPass=hunter2",
                   "GetProxyInfo, szProxy=1.2.3.4:80, szUser=bob, szPass=***"},
        RedactCase{"AuthInfoLast", "ClassPeer: AuthSendInfo, szPeer=dev1, Info=(Pass){x, y}",
                   "ClassPeer: AuthSendInfo, szPeer=dev1, Info=***"},
        RedactCase{"AuthInfoMiddle", "AuthRecvInfo, pszInfo=secret text, uStatus=2",
                   "AuthRecvInfo, pszInfo=***, uStatus=2"},
        RedactCase{"PassCodeElement", "Tunnel::CallReqGetDomainCfg: (PassCode){12&A34}",
                   "Tunnel::CallReqGetDomainCfg: (PassCode){***}"},
        RedactCase{"NestedElement", "Param=(User){me}(Pass)[c]{(A){1}}(Next){2}",
                   "Param=(User){me}(Pass)[c]{***}(Next){2}"},
        RedactCase{"UnclosedElement", "(Token){abc", "(Token){***"},
        // A raw "}" inside the secret does not end it: its tail stays masked.
        RedactCase{"BraceInsideSecret", "(Pass){ab}cd}", "(Pass){***}"},
        RedactCase{"BraceInsideSecretThenNext", "Cfg=(User){me}(PassCode){12}34}(Next){2}, uOk=1",
                   "Cfg=(User){me}(PassCode){***}(Next){2}, uOk=1"},
        RedactCase{"BraceInsideSecretNoClose", "(Token){a}b", "(Token){***"},
        RedactCase{"NestedBraceInsideSecret", "{(Info){x{y}z}w}}", "{(Info){***}}"},
        RedactCase{"QueryValue", "cmd=domainset&passcode=9999&comment=hi",
                   "cmd=domainset&passcode=***&comment=hi"},
        RedactCase{"JsonMember", "{\"token\": \"a\\\"b\", \"id\": 3}", "{\"token\": \"***\", \"id\": 3}"},
        RedactCase{"AuthorizationHeader", "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
                   "Proxy-Authorization: Basic ***\r\n\r\n"},
        RedactCase{"PlainLinesStay", "SysInfo=(OSType){Linux}, Key=5, uErrCode=0, szPeer=Info",
                   "SysInfo=(OSType){Linux}, Key=5, uErrCode=0, szPeer=Info"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CPGLogTest, SecretsNeverReachFileCallbacksOrSinks) {
  ASSERT_EQ(m_log.Open(1, m_dir.c_str(), "pg", 0, 0), 1);
  ASSERT_EQ(m_log.CallbackAdd(recordLine), 1);
  SinkRecorder sink;
  m_log.AddLogProc(&sink, 1);
  // The secret comes in through %s and is not part of the format. File, callback and sink are each
  // checked, since a masked file alone would not prove the other two.
  ASSERT_EQ(print(m_log, 0, "Tunnel: PeerAuthSet, lpszPeer=%s, Info=%s", "dev", "topsecret"), 1);
  EXPECT_EQ(ReadAll().find("topsecret"), std::string::npos);
  ASSERT_EQ(g_callbackLines.size(), 1u);
  EXPECT_EQ(g_callbackLines[0].find("topsecret"), std::string::npos);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].find("topsecret"), std::string::npos);
}

}  // namespace
