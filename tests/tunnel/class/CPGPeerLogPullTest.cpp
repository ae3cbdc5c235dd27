// The remote log pull between a source and a requester: commands built on
// one side are handed to the other, and the source's multicasts are
// delivered to the requester. The level stream, the file list, fetching a
// file with resume, and the refusals (peers no option allows, unauthorised
// peers, names that leave the log folder).

#include "tunnel/class/CPGPeerLogPull.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ClassPeerFakes.h"
#include "pgUtil.h"

namespace {

namespace fs = std::filesystem;

// One node's view: peer names by handle, multicasts recorded.
class PullProc : public classtest::StubClassProc {
 public:
  // Keyed by the handle this side uses for the other peer. A handle that is missing here makes
  // ObjectGetName fail.
  std::map<unsigned int, std::string> names;
  // The clock moves only when a test changes it, so option expiry needs no waiting. Multicast
  // numbers start at 1, so none handed out is zero.
  unsigned int second = 1000, nextMCast = 1;
  struct Sent {
    unsigned int mcast;
    std::vector<uint8_t> data;
  };
  // Oldest first. Nothing reaches the other side until pump takes it from here.
  std::vector<Sent> sent;

  unsigned int GetSecond() override { return second; }
  unsigned int ClassTimerSet(unsigned int, unsigned int) override { return 1; }
  unsigned int PeerGetStatus(unsigned int) override { return 3; }
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override {
    auto it = names.find(object);
    // The size must leave room for the terminator: the nine characters of "viewer-01" need a
    // buffer of at least 10.
    if (it == names.end() || it->second.size() >= size) return 0;
    std::memcpy(buf, it->second.c_str(), it->second.size() + 1);
    return 1;
  }
  unsigned int MCastAlloc(unsigned int, unsigned int, unsigned int, const unsigned int *, unsigned int,
                          unsigned int, unsigned int, unsigned int) override {
    return nextMCast++;
  }
  int MCastSend(unsigned int mc, unsigned int, const void *data, unsigned int len, unsigned int,
                unsigned int) override {
    const auto *d = static_cast<const uint8_t *>(data);
    // The bytes are copied, because the buffer belongs to the caller and is read only later, in
    // pump.
    sent.push_back(Sent{mc, std::vector<uint8_t>(d, d + len)});
    return 0;
  }
  void MCastFree(unsigned int) override {}
  void ObjectDelete(unsigned int) override {}
  unsigned int ObjectAdd(const char *, unsigned int, unsigned int, unsigned int, IPGNodeProc *) override {
    return 0;
  }
  unsigned int ObjectGetByName(const char *) override { return 0; }
  unsigned int ObjectHandle(const PGNodeObject *) override { return 0; }
  unsigned int ObjectNotify(unsigned int, unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int ObjectDispSet(unsigned int, unsigned int) override { return 1; }
  unsigned int ObjectGetInfo(unsigned int, unsigned int *, unsigned int *, unsigned int *,
                             unsigned int *) override {
    return 0;
  }
  unsigned int ObjPeerGetID(unsigned int, unsigned int) override { return 0; }
  unsigned int MCastGetInfo(unsigned int, unsigned int *, unsigned int *, unsigned int *, unsigned int *,
                            unsigned int *) override {
    return 0;
  }
  unsigned int WaiterAlloc(unsigned int, unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int WaiterFree(unsigned int, unsigned int *, unsigned int *) override { return 0; }
  void ObjPeerCleanID(unsigned int, unsigned int) override {}
  unsigned int ObjPeerListClear(PGNodeObject *) override { return 1; }
};

// The two handles differ and each fake knows only its own, so a call made with the wrong side's
// handle finds no name.
constexpr unsigned int kRequester = 7;  // the requester's peer object at the source
constexpr unsigned int kSource = 9;     // the source's peer object at the requester

class CPGPeerLogPullTest : public ::testing::Test {
 protected:
  fs::path root;
  CPGLog log;
  PullProc srcProc, reqProc;
  // Read through the callback each time it runs, so a test can change it after SetUp.
  bool authorised = true;
  // Declared after the log and the fakes they point to, so they are destroyed before them.
  std::unique_ptr<CPGPeerLogPull> src, req;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/logpullXXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "log" / "pull");
    ASSERT_EQ(log.Open(0xFF, (root / "log").c_str(), "t", 0, 0), 1);
    srcProc.names[kRequester] = "viewer-01";
    reqProc.names[kSource] = "box/main";
    src = std::make_unique<CPGPeerLogPull>(&srcProc, &log, [this](unsigned int) { return authorised; });
    // The requester side runs without a log; its files go to the folder set just below.
    req = std::make_unique<CPGPeerLogPull>(&reqProc, nullptr);
    unsigned int n = 0;
    const std::string local = "(FileInterval){1}(Dir){" + (root / "local").string() + "}";
    // This configures the requester itself: there is no body buffer and nothing is passed to the
    // source. The commands and chunks in the tests rely on this having run first.
    ASSERT_EQ(req->CmdBuild(kSource, CPGPeerLogPull::kLocal, local.c_str(), nullptr, &n), 0u);
  }
  void TearDown() override {
    // The source holds a pointer to the log, so it goes before the log is closed, and the folder
    // is removed only after that.
    src.reset();
    log.Close();
    fs::remove_all(root);
  }
  // The default pattern "viewer" in mode 1 admits "viewer-01". The option lasts 600 seconds on the
  // fake clock, and its folder is taken relative to the log folder.
  void allow(const char *peer = "viewer", unsigned int match = 1) {
    const std::string t =
        "(Match){" + std::to_string(match) + "}(Expire){600}(Peer){" + peer + "}(Dir){pull}";
    src->RecvOptionPush(6, t.c_str());
  }
  void write(const std::string &name, const std::string &content) {
    std::ofstream(root / "log" / "pull" / name, std::ios::binary) << content;
  }
  // Builds a command at the requester and runs it at the source.
  unsigned int command(unsigned int type, const std::string &text, std::string *reply = nullptr) {
    uint8_t body[512];
    unsigned int n = sizeof body;
    // Adding 100 keeps a refusal by the requester apart from one by the source: 102 means CmdBuild
    // returned 2 and the source was never called, while 13 comes from the source.
    if (unsigned int r = req->CmdBuild(kSource, type, text.c_str(), body, &n)) return 100 + r;
    uint8_t out[4096];
    unsigned int outN = sizeof out;
    const unsigned int r = src->RecvCmd(kRequester, type, body, n, out, &outN);
    if (reply && r == 0) {
      char text2[4096];
      unsigned int tn = sizeof text2;
      // A reply of length zero becomes an empty string without reading text2. If parsing fails,
      // the caller's string keeps its old value.
      if (req->ReplyParse(kSource, type, out, outN, text2, &tn) == 0) *reply = tn ? text2 : "";
    }
    return r;
  }
  // Delivers the source's multicasts (confirming each) until none is left.
  std::vector<std::string> pump() {
    std::vector<std::string> reports;
    // The limit stops the test from hanging if the source never runs dry. Normally a timer tick
    // that sends nothing ends the loop.
    for (int round = 0; round < 100; ++round) {
      src->TimerProc();
      if (srcProc.sent.empty()) break;
      while (!srcProc.sent.empty()) {
        // Copied and removed before the calls below, so anything they add to the queue cannot
        // disturb this entry and is handled by the same inner loop.
        const auto s = srcProc.sent.front();
        srcProc.sent.erase(srcProc.sent.begin());
        char text[8192];
        unsigned int tn = sizeof text, report = 0;
        // The first byte of a multicast is its type, and the payload starts after eight bytes. The
        // text counts only when report comes back nonzero.
        req->DataRecv(kSource, s.data[0], s.data.data() + 8, unsigned(s.data.size() - 8), text, &tn, &report);
        if (report) reports.emplace_back(text);
        // Confirms under the source's own handle for the requester, with the number MCastAlloc
        // gave out.
        src->SendResult(kRequester, s.mcast, 1);
      }
    }
    return reports;
  }
  std::string localFile(const std::string &name) {
    // A file that cannot be opened reads as an empty string, so a missing file fails a content
    // comparison instead of throwing.
    std::ifstream in(root / "local" / "box-main" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CPGPeerLogPullTest, LevelStreamCarriesWantedLevelsOnly) {
  pgLogPrint(1, "before any session");
  // Without a session the printed line is not kept, so a later session cannot receive it.
  EXPECT_EQ(src->LineCount(), 0u);
  EXPECT_EQ(command(CPGPeerLogPull::kLevelSet, "(Prio){2}(LevelMask){2}"), 13u);  // no option yet
  allow();
  EXPECT_EQ(command(CPGPeerLogPull::kLevelSet, "(Prio){2}(LevelMask){2}"), 0u);
  // Mask 2 lets level 1 through and keeps level 0 out, as the two lines below show.
  EXPECT_EQ(src->LevelMask(), 2u);
  src->OnLog(1, "wanted (line)");
  src->OnLog(0, "not wanted");
  const auto reports = pump();
  ASSERT_EQ(reports.size(), 1u);
  // Brackets inside the line arrive as &A and &B, so they cannot be mistaken for the brackets that
  // delimit fields.
  EXPECT_EQ(reports[0], "(Level){1}(Out){wanted &Aline&B}");
  EXPECT_EQ(command(CPGPeerLogPull::kStop, ""), 0u);
  EXPECT_EQ(src->SessionCount(), 0u);
  // With its last session gone, the source no longer asks for any level.
  EXPECT_EQ(src->LevelMask(), 0u);
}

TEST_F(CPGPeerLogPullTest, LineBufferKeepsTheLatest256) {
  allow();
  ASSERT_EQ(command(CPGPeerLogPull::kLevelSet, "(Prio){1}(LevelMask){4}"), 0u);
  // 257 lines are one more than the buffer holds, and no timer runs in between to drain it.
  for (int i = 0; i < 257; ++i) src->OnLog(3, ("line " + std::to_string(i)).c_str());
  EXPECT_EQ(src->LineCount(), 256u);
}

TEST_F(CPGPeerLogPullTest, OptionMatchModes) {
  struct Case {
    unsigned int match;
    const char *pattern, *peer;
    unsigned int want;
  };
  // Mode 0 needs the whole name, 1 matches at the start, 3 anywhere inside. Mode 2 accepts "ab"
  // for "xab" but refuses "abab", where the pattern occurs twice.
  for (const Case &c : {Case{2, "ab", "xab", 0}, Case{2, "ab", "abab", 13},
                        Case{0, "viewer-01", "viewer-01", 0}, Case{1, "view", "viewer-01", 0},
                        Case{3, "wer-0", "viewer-01", 0}, Case{0, "viewer", "viewer-01", 13}}) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.peer);
    srcProc.names[kRequester] = c.peer;
    allow(c.pattern, c.match);
    EXPECT_EQ(command(CPGPeerLogPull::kLevelSet, "(Prio){1}(LevelMask){1}"), c.want);
    // The result is ignored, since the refused cases have no session to stop.
    command(CPGPeerLogPull::kStop, "");
    // Push 7 withdraws the option. Otherwise "view" in mode 1 would still admit "viewer-01" in the
    // last case, which expects 13.
    src->RecvOptionPush(7, (std::string("(Peer){") + c.pattern + "}").c_str());
  }
}

TEST_F(CPGPeerLogPullTest, FileListShowsPlainFilesOnly) {
  allow();
  write("a.log", "aaaa");
  write("b.log", "bb");
  fs::create_directories(root / "log" / "pull" / "sub");
  // The link itself is left out of the list, whatever it points to.
  fs::create_symlink("/etc/hostname", root / "log" / "pull" / "link.log");
  std::string reply;
  ASSERT_EQ(command(CPGPeerLogPull::kList, "(Size){10}(Pos){0}", &reply), 0u);
  EXPECT_NE(reply.find("(a.log){(Size){4}(Cur){0}}"), std::string::npos) << reply;
  EXPECT_NE(reply.find("(b.log){(Size){2}(Cur){0}}"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("link"), std::string::npos);
  EXPECT_EQ(reply.find("sub"), std::string::npos);
  // Count 0 lists one file.
  ASSERT_EQ(command(CPGPeerLogPull::kList, "(Size){0}(Pos){0}", &reply), 0u);
  // One entry such as (a.log){(Size){4}(Cur){0}} has three opening brackets; two entries would
  // have six.
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '('), 3) << reply;
}

TEST_F(CPGPeerLogPullTest, GetFileWithResume) {
  allow();
  std::string content;
  for (int i = 0; i < 3000; ++i) content += char('a' + i % 26);
  write("big.log", content);
  // The peer name "box/main" becomes the single folder "box-main", so the slash does not create a
  // level.
  fs::create_directories(root / "local" / "box-main");
  // The first 1000 of 3000 bytes are already there. Sending from the start and appending would
  // leave 4000 bytes, so the equality check below proves the offset.
  std::ofstream(root / "local" / "box-main" / "big.log", std::ios::binary) << content.substr(0, 1000);
  ASSERT_EQ(command(CPGPeerLogPull::kGet, "(Resume){1}(Prio){1}(File){big.log}"), 0u);
  EXPECT_EQ(command(CPGPeerLogPull::kGet, "(Resume){1}(Prio){1}(File){big.log}"), 14u);  // busy
  const auto reports = pump();
  EXPECT_EQ(localFile("big.log"), content);
  ASSERT_FALSE(reports.empty());
  // Cur includes the 1000 bytes present before the transfer, so it ends equal to Total.
  EXPECT_EQ(reports.back(), "(File){big.log}(Total){3000}(Cur){3000}");
  EXPECT_EQ(src->SessionCount(), 0u);

  // Resume at the end: finishes at once without data.
  ASSERT_EQ(command(CPGPeerLogPull::kGet, "(Resume){1}(Prio){1}(File){big.log}"), 0u);
  src->TimerProc();
  EXPECT_TRUE(srcProc.sent.empty());
  EXPECT_EQ(src->SessionCount(), 0u);
}

TEST_F(CPGPeerLogPullTest, NamesOutsideTheLogFolderRefused) {
  allow();
  write("ok.log", "x");
  std::ofstream(root / "secret.txt") << "secret";
  // The link lies inside the folder but leads out of it. The secret file really exists two levels
  // up, so "../../secret.txt" is not refused merely for being absent.
  fs::create_symlink(root / "secret.txt", root / "log" / "pull" / "out.log");
  for (const char *name :
       {"../../secret.txt", "/etc/passwd", "sub/ok.log", "..", ".", "out.log", "none.log"}) {
    SCOPED_TRACE(name);
    uint8_t body[512] = {};
    body[3] = 1;
    // The body is built by hand because CmdBuild rejects such names, and the source must refuse
    // them by itself. The name field follows eight bytes of head.
    const unsigned int used = pgStrFieldWrite(body + 8, sizeof body - 8, name);
    uint8_t out[16];
    unsigned int outN = sizeof out;
    // A missing file gives the same 7 as a forbidden one.
    EXPECT_EQ(src->RecvCmd(kRequester, CPGPeerLogPull::kGet, body, 8 + used, out, &outN), 7u);
    EXPECT_EQ(src->SessionCount(), 0u);
  }
  // The requester refuses to ask for them, or to write them.
  EXPECT_EQ(command(CPGPeerLogPull::kGet, "(Resume){0}(Prio){1}(File){../x}"), 102u);
  uint8_t chunk[64] = {};
  chunk[3] = 10;
  const unsigned int used = pgStrFieldWrite(chunk + 8, sizeof chunk - 8, "../evil");
  char text[256];
  unsigned int tn = sizeof text, report = 0;
  // The four extra bytes are file data after the name. From local/box-main, "../evil" would land
  // in local/evil, which is the path checked next.
  EXPECT_EQ(req->DataRecv(kSource, CPGPeerLogPull::kChunk, chunk, 8 + used + 4, text, &tn, &report), 7u);
  EXPECT_FALSE(fs::exists(root / "local" / "evil"));
  // An option whose folder leaves the log folder serves nothing.
  src->RecvOptionPush(6, ("(Match){1}(Expire){600}(Peer){viewer}(Dir){" + root.string() + "}").c_str());
  // The name is plain and the file exists in that folder, so the requester lets it pass. The
  // source answers 7 and not 13: the peer is admitted, the file is not.
  EXPECT_EQ(command(CPGPeerLogPull::kGet, "(Resume){0}(Prio){1}(File){secret.txt}"), 7u);
}

// The option matches and the file exists, so the 13 comes from the callback alone. It is the same
// code as for a peer without an option.
TEST_F(CPGPeerLogPullTest, UnauthorisedPeerRefused) {
  allow();
  write("ok.log", "x");
  authorised = false;
  EXPECT_EQ(command(CPGPeerLogPull::kLevelSet, "(Prio){1}(LevelMask){1}"), 13u);
  EXPECT_EQ(command(CPGPeerLogPull::kList, "(Size){1}(Pos){0}"), 13u);
  EXPECT_EQ(command(CPGPeerLogPull::kGet, "(Resume){0}(Prio){1}(File){ok.log}"), 13u);
}

TEST_F(CPGPeerLogPullTest, ExpiredOptionEndsItsSessions) {
  allow();
  ASSERT_EQ(command(CPGPeerLogPull::kLevelSet, "(Prio){1}(LevelMask){1}"), 0u);
  // 700 seconds is past the option's 600. The running session ends at the next timer tick, and a
  // new request is refused as if no option had been given.
  srcProc.second += 700;
  src->TimerProc();
  EXPECT_EQ(src->SessionCount(), 0u);
  EXPECT_EQ(command(CPGPeerLogPull::kLevelSet, "(Prio){1}(LevelMask){1}"), 13u);
}

}  // namespace
