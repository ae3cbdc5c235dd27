// The peer class's side of the remote log pull over the recording fakes:
// request 56 and the answer it waits for (method 31), data turned into
// extension request 57 (method 32), the source's answers to commands
// (method 30), and the options the server pushes (method 20).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CPGOMLParser.h"
#include "ClassPeerFixture.h"
#include "PGLog.h"

namespace CPGClassPeerLogTestFile {  // own names in a unity batch

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

namespace fs = std::filesystem;
constexpr unsigned int kLater = 0xFFFFFFFF;

std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A log-pull message body: kind, 7 zero bytes, then the body.
std::vector<uint8_t> pullMsg(uint8_t kind, std::vector<uint8_t> body) {
  std::vector<uint8_t> m(8, 0);
  m[0] = kind;
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

class ClassPeerLogTest : public ClassPeerTest {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/peerlogXXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "log");
    ASSERT_EQ(pgLogOpen(0x1, (root / "log").c_str(), "t", 0, 0), 1);
    ClassPeerTest::SetUp();
    loggedIn();
    bob = connected("bob", addr4(10, 0, 0, 2, 5000), PGPeerStatus::Synced);
    const std::string local =
        "(Type){2}(Data){" + escaped("(FileInterval){1}(Dir){" + (root / "in").string() + "}") + "}";
    ASSERT_EQ(peer.OnRequest(priv(bob), 56, local.c_str(), 0, 3), kLater);
    sock.calls.clear();
    proc.calls.clear();
  }
  void TearDown() override {
    peer.Clean();
    pgLogGet()->Close();
    fs::remove_all(root);
  }
  static std::string escaped(const std::string &t) {
    CPGStringValue v;
    pgOMLEscape(t.c_str(), v);
    return v.Str();
  }
  // A message from a peer: method, flag word, parameter, body.
  void deliver(unsigned int sender, unsigned int method, unsigned int flags, unsigned int param,
               const std::vector<uint8_t> &body) {
    sock.sessions[unit(sender).uSockId].inbox.push_back(
        {PGSocketMsg{0, 0, uint16_t(method), uint16_t(flags), 0, param, 0, nullptr, 0}, body});
    peer.OnReceive(priv(sender), 0, method, param, unsigned(body.size()), sender);
  }
  std::vector<uint8_t> option(uint32_t item, const std::string &value) {
    std::vector<uint8_t> m = be32(item);
    const std::vector<uint8_t> f = strField(value.c_str());
    m.insert(m.end(), f.begin(), f.end());
    return m;
  }
  fs::path root;
  unsigned int bob = 0;
};

// The requester: a command waits for its answer; only that peer's answer on
// that waiter completes it.
TEST_F(ClassPeerLogTest, CommandIsAnsweredOnItsWaiterByItsPeerOnly) {
  const std::string list = "(Type){3}(Data){" + escaped("(Size){2}(Pos){0}") + "}";
  ASSERT_EQ(peer.OnRequest(priv(bob), 56, list.c_str(), 0, 7), kLater);
  ASSERT_THAT(proc.with("WaiterAlloc"), ElementsAre("WaiterAlloc " + std::to_string(bob) + " 10 8 7"));
  const unsigned int waiter = proc.waiters.begin()->first;
  EXPECT_THAT(proc.with("MCastAlloc"),
              ElementsAre("MCastAlloc owner=" + std::to_string(bob) +
                          " method=30 prio=0 count=1 timeout=10 param=" + std::to_string(waiter)));

  // Another peer naming bob's waiter changes nothing.
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Synced);
  const std::string listing = "(a.log){(S){10}}";
  std::vector<uint8_t> body(listing.begin(), listing.end());
  body.push_back(0);
  deliver(carol, 31, 0, waiter, pullMsg(3, body));
  EXPECT_THAT(proc.with("ObjReply"), IsEmpty());
  EXPECT_EQ(proc.waiters.size(), 1u);

  deliver(bob, 31, 0, waiter, pullMsg(3, body));
  EXPECT_THAT(proc.with("ObjReply"), ElementsAre("ObjReply " + std::to_string(bob) + " 0 7 (Type){3}(Data){" +
                                                 escaped("(a.log){(Size){10}(Cur){0}}") + "}"));
  EXPECT_TRUE(proc.waiters.empty());

  // An error answer carries its code and nothing else; a late one finds no waiter.
  proc.calls.clear();
  ASSERT_EQ(peer.OnRequest(priv(bob), 56, "(Type){1}(Data){}", 0, 8), kLater);
  const unsigned int second = proc.waiters.begin()->first;
  deliver(bob, 31, 1, second, be32(13));
  deliver(bob, 31, 1, second, be32(13));
  EXPECT_THAT(proc.with("ObjReply"), ElementsAre("ObjReply " + std::to_string(bob) + " 13 8 "));
}

// Data: lines become extension request 57; a chunk of a file nobody asked
// for is not written and the source is told to stop.
TEST_F(ClassPeerLogTest, DataBecomesExtensionRequestsAndUnaskedChunksStop) {
  std::vector<uint8_t> line = be32(1);
  const std::vector<uint8_t> f = strField("hello (world)");
  line.insert(line.end(), f.begin(), f.end());
  deliver(bob, 32, 0, 0, pullMsg(1, line));
  EXPECT_THAT(proc.with("ObjExtRequest"),
              ElementsAre("ObjExtRequest " + std::to_string(bob) + " 57 0 (Type){1}(Data){" +
                          escaped("(Level){1}(Out){hello &Aworld&B}") + "}"));

  proc.calls.clear();
  std::vector<uint8_t> chunk = be32(3);
  const std::vector<uint8_t> name = strField("x.log"), more = be32(0);
  chunk.insert(chunk.end(), more.begin(), more.end());
  chunk.insert(chunk.end(), name.begin(), name.end());
  chunk.insert(chunk.end(), {'a', 'b', 'c'});
  deliver(bob, 32, 0, 0, pullMsg(2, chunk));
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre(::testing::HasSubstr("method=30")));
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre(::testing::EndsWith(" 050000000000000000000000")));
  EXPECT_FALSE(fs::exists(root / "in" / "bob" / "x.log"));

  // Too short: dropped.
  proc.calls.clear();
  deliver(bob, 32, 0, 0, {1, 0, 0});
  EXPECT_THAT(proc.calls, IsEmpty());
}

// The source answers commands as method 31 on the requester's waiter; who
// may pull is the server's push, and with authorisation on only an
// authorised peer.
TEST_F(ClassPeerLogTest, SourceAnswersOnlyPeersTheServerAllowed) {
  const std::vector<uint8_t> level = pullMsg(0, {0, 0, 0, 1, 0, 0, 0, 2});
  auto answers = [&] { return proc.with("MCastSend"); };
  deliver(bob, 30, 0, 0x1234, level);
  EXPECT_THAT(proc.with("MCastAlloc"),
              ElementsAre("MCastAlloc owner=" + std::to_string(bob) +
                          " method=31 prio=0 count=1 timeout=3 param=" + std::to_string(0x1234)));
  EXPECT_THAT(answers(), ElementsAre(::testing::EndsWith(" 0000000d")));  // 13: nobody allowed

  const std::string allow = "(Match){0}(Expire){600}(Peer){bob}(Dir){}";
  proc.calls.clear();
  deliver(bob, 20, 0, 0, option(6, allow));  // only the server pushes options
  deliver(bob, 30, 0, 1, level);
  EXPECT_THAT(answers(), ElementsAre(::testing::EndsWith(" 0000000d")));

  proc.calls.clear();
  deliver(svr, 20, 0, 0, option(6, allow));
  peer.Table().opt.authRequired = 1;
  deliver(bob, 30, 0, 2, level);
  EXPECT_THAT(answers(), ElementsAre(::testing::EndsWith(" 0000000d")));  // not authorised
  peer.Table().opt.authRequired = 0;
  deliver(bob, 30, 0, 3, level);
  EXPECT_THAT(answers(),
              ElementsAre(::testing::EndsWith(" 0000000d"), ::testing::EndsWith(" 0000000000000000")));
  EXPECT_EQ(peer.Parts().log.Pull()->SessionCount(), 1u);
  // While it pulls, bob's object is marked a log puller, not a peer whose
  // syncs the application hears of; the flags are its user word too.
  EXPECT_EQ(unit(bob).uFlags & (kPGPeerAddLogPull | kPGPeerAddFromSession), kPGPeerAddLogPull);
  EXPECT_EQ(proc.params[bob], unit(bob).uFlags);

  // The timer streams the wanted lines on method 32 (the log's own lines
  // of that level too), one in flight until its send result.
  proc.calls.clear();
  peer.Parts().log.Pull()->OnLog(1, "line one");
  peer.OnTimer(proc.second + 1, 1, 1);
  const std::vector<std::string> alloc = proc.with("MCastAlloc");
  ASSERT_THAT(alloc, ElementsAre(::testing::HasSubstr("method=32 prio=1")));
  const unsigned int stream = proc.nextMCast - 1;
  proc.mcastMethod = 32;
  for (int k = 0; k < 10; ++k) peer.OnSendResult(priv(bob), 0, nullptr, stream, 0);
  const std::vector<std::string> lines = answers();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
    return l.find(hex("line one", 8)) != std::string::npos;
  }));
  for (const std::string &l : lines) EXPECT_NE(l.find(" 0100000000000000000000010"), std::string::npos) << l;

  // Removing the option ends the session.
  deliver(svr, 20, 0, 0, option(7, "(Peer){bob}"));
  EXPECT_EQ(peer.Parts().log.Pull()->SessionCount(), 0u);
  EXPECT_EQ(unit(bob).uFlags & (kPGPeerAddLogPull | kPGPeerAddFromSession), kPGPeerAddFromSession);
  EXPECT_EQ(proc.params[bob], unit(bob).uFlags);
}

TEST_F(ClassPeerLogTest, PushedOptionsReachRelayListAndDriver) {
  deliver(svr, 20, 0, 0, option(0, "(L){(a){(Type){0}(Load){1}(Addr){r:1}}}"));
  deliver(svr, 20, 0, 0, option(3, "77"));
  deliver(svr, 20, 0, 0, option(8, "1"));
  deliver(svr, 20, 0, 0, option(3, std::string(256, '1')));  // too long
  deliver(svr, 20, 0, 0, {0, 0, 0, 3});                      // no value
  EXPECT_THAT(sock.with("SetRelayList"), ElementsAre("SetRelayList 1 0/1/r:1"));
  EXPECT_THAT(sock.with("Udp4Option"), ElementsAre("Udp4Option 2 77"));
}

}  // namespace

}  // namespace CPGClassPeerLogTestFile
