// The authorisation exchange between two peers over the recording fakes:
// the step table, the prompt, info and result messages byte by byte, the
// application's judgement and answer, the reset on a new session, the
// digest check, and the guards (a message that names another peer, the
// server, a peer not yet reachable; the secret kept out of the log).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ClassPeerFixture.h"
#include "PGLog.h"

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

std::vector<uint8_t> authInfo(const char *info, const char *option = "") {
  std::vector<uint8_t> m(16, 0);
  for (const char *t : {info, option}) {
    std::vector<uint8_t> f(std::strlen(t) + 8);
    f.resize(pgStrFieldWrite(f.data(), unsigned(f.size()), t));
    m.insert(m.end(), f.begin(), f.end());
  }
  return m;
}

std::vector<uint8_t> authResult(uint32_t code, const char *param) {
  std::vector<uint8_t> m(16, 0);
  for (int k = 0; k < 4; ++k) m[k] = uint8_t(code >> (24 - 8 * k));
  std::vector<uint8_t> f(std::strlen(param) + 8);
  f.resize(pgStrFieldWrite(f.data(), unsigned(f.size()), param));
  m.insert(m.end(), f.begin(), f.end());
  return m;
}

std::vector<std::string> g_authLog;

class ClassPeerAuthTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    loggedIn();
    peer.Table().opt.authRequired = 1;
    bob = connected("bob", addr4(10, 0, 0, 2, 5000), PGPeerStatus::Reached);
    clearQueues();
  }

  void clearQueues() {
    for (auto &[id, s] : sock.sessions) {
      for (auto &q : s.queued) q.clear();
    }
    sock.calls.clear();
    proc.calls.clear();
  }

  // A message arriving on the sender's session, addressed as the node
  // addresses it (the sender's own index unless named otherwise).
  void fromPeer(unsigned int sender, unsigned int method, const std::vector<uint8_t> &body,
                unsigned int addressed = ~0u) {
    sock.sessions[unit(sender).uSockId].inbox.push_back(
        {PGSocketMsg{0, 0, uint16_t(method), 0, 0, 0, 0, nullptr, 0}, body});
    peer.OnReceive(addressed == ~0u ? priv(sender) : addressed, 0, method, 0, unsigned(body.size()), sender);
  }

  std::vector<std::string> sent(unsigned int object, unsigned int method) {
    return sock.with("Send " + std::to_string(unit(object).uSockId) +
                     " obj=0 method=" + std::to_string(method));
  }

  unsigned int request(unsigned int object, unsigned int code, const std::string &text) {
    return peer.OnRequest(priv(object), code, text.c_str(), 0, 7);
  }

  unsigned int bob = 0;
};

// Every state of the authorisation step, from the node's gate.
TEST_F(ClassPeerAuthTest, AuthorisationStepTable) {
  struct Case {
    unsigned int state, syncFlags, age;
    unsigned int result, prompts, asks, after;
  } cases[] = {
      {4, 0, 0, 1, 0, 0, 4},     // authorised
      {0, 0x4, 0, 0, 1, 0, 1},   // the peer wants a prompt
      {0, 0x8, 0, 0, 0, 1, 2},   // a sync seen: ask the application with no info
      {0, 0x0, 0, 0, 0, 0, 0},   // nothing known yet
      {1, 0x4, 9, 0, 0, 0, 1},   // prompt too recent to repeat
      {1, 0x4, 10, 0, 1, 0, 1},  // repeated after 10 s
      {3, 0x8, 0, 0, 0, 1, 2},   // new info waits for a judgement
      {2, 0x8, 30, 0, 0, 0, 2},  // being judged
      {5, 0x8, 30, 0, 0, 0, 5},  // rejected
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " flags " << c.syncFlags << " age " << c.age);
    clearQueues();
    PeerUnit &b = unit(bob);
    b.uAuthState = c.state;
    b.ucFlag = uint8_t(c.syncFlags);
    b.authStamp = proc.second - c.age;
    b.recvAuthInfo = "theirs";
    EXPECT_EQ(peer.AuthCheck(priv(bob)), c.result);
    EXPECT_THAT(sent(bob, 33), SizeIs(c.prompts));
    if (c.prompts) {
      EXPECT_EQ(sent(bob, 33)[0].substr(sent(bob, 33)[0].rfind(' ') + 1), std::string(32, '0'));
    }
    const auto asks = proc.with("ObjExtRequest " + std::to_string(self) + " 60 " + std::to_string(bob));
    EXPECT_THAT(asks, SizeIs(c.asks));
    if (c.asks) {
      EXPECT_THAT(asks[0],
                  ::testing::EndsWith(c.state == 3 ? "(Info){theirs}(Option){}" : "(Info){}(Option){}"));
    }
    EXPECT_EQ(unit(bob).uAuthState, c.after);
  }
  EXPECT_EQ(peer.AuthCheck(priv(svr)), 1u);  // the server is always authorised
}

// A prompt that is still queued is not queued twice.
TEST_F(ClassPeerAuthTest, PromptIsNotQueuedTwice) {
  unit(bob).ucFlag = 0x4;
  peer.AuthCheck(priv(bob));
  unit(bob).authStamp -= 10;
  peer.AuthCheck(priv(bob));
  EXPECT_THAT(sent(bob, 33), SizeIs(1));
  EXPECT_EQ(unit(bob).authStamp, proc.second);
}

// Request 58 sets the text and sends it; a prompt sends it again; a send
// that fails is retried by the timer.
TEST_F(ClassPeerAuthTest, InfoRequestPromptAndRetry) {
  EXPECT_EQ(request(bob, 58, "(Info){tok&Aen}(Option){x}"), 0u);
  EXPECT_EQ(unit(bob).authInfo, "tok(en");
  const std::string body = hex(authInfo("tok(en", "").data(), unsigned(authInfo("tok(en", "").size()));
  ASSERT_THAT(sent(bob, 34), SizeIs(1));
  EXPECT_THAT(sent(bob, 34)[0], ::testing::EndsWith(" " + body));

  fromPeer(bob, 33, std::vector<uint8_t>(16, 0));
  EXPECT_THAT(sent(bob, 34), SizeIs(2));
  fromPeer(bob, 33, std::vector<uint8_t>(15, 0));  // too short
  EXPECT_THAT(sent(bob, 34), SizeIs(2));

  sock.sendResult = 0;
  fromPeer(bob, 33, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(unit(bob).dispBits & kPGPeerDispAuthInfo, kPGPeerDispAuthInfo);
  sock.sendResult = 1;
  proc.second++;
  peer.OnTimer(proc.second, 0, 1);
  EXPECT_EQ(unit(bob).dispBits & kPGPeerDispAuthInfo, 0u);
  EXPECT_THAT(sent(bob, 34), SizeIs(4));
}

TEST_F(ClassPeerAuthTest, InfoRequestForms) {
  std::vector<uint8_t> rec(512, 0);
  std::memcpy(rec.data(), "abc", 3);
  EXPECT_EQ(peer.OnRequest(priv(bob), 58, rec.data(), 512, 0), 0u);
  EXPECT_EQ(unit(bob).authInfo, "abc");
  EXPECT_EQ(peer.OnRequest(priv(bob), 58, rec.data(), 511, 0), 2u);  // wrong size
  std::fill(rec.begin(), rec.begin() + 256, 'x');                    // no terminating zero
  EXPECT_EQ(peer.OnRequest(priv(bob), 58, rec.data(), 512, 0), 2u);
  EXPECT_EQ(request(bob, 58, "(Info){" + std::string(256, 'y') + "}"), 2u);
  EXPECT_EQ(peer.OnRequest(priv(bob), 58, nullptr, 0, 0), 2u);
  EXPECT_EQ(unit(bob).authInfo, "abc");
  unit(bob).uFlags |= kPGPeerAddAgent;
  EXPECT_EQ(request(bob, 58, "(Info){z}"), 4u);
}

// Info from the peer, by the state it finds.
TEST_F(ClassPeerAuthTest, InfoFromPeerByState) {
  struct Case {
    unsigned int state, rejects, age;
    const char *stored, *info;
    unsigned int asks, after;
  } cases[] = {
      {0, 0, 0, "", "t1", 1, 2},    {1, 0, 0, "", "t1", 1, 2},     {2, 0, 0, "t0", "t1", 0, 3},
      {2, 0, 0, "t1", "t1", 0, 2},  {3, 0, 0, "t0", "t1", 0, 3},   {4, 0, 0, "t1", "t1", 0, 4},
      {4, 0, 0, "t0", "t1", 1, 2},  {5, 3, 0, "t0", "t1", 1, 2},   {5, 3, 0, "t1", "t1", 0, 5},
      {5, 10, 9, "t0", "t1", 0, 5}, {5, 10, 10, "t1", "t1", 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " rejects " << c.rejects << " age " << c.age);
    clearQueues();
    PeerUnit &b = unit(bob);
    b.uAuthState = c.state;
    b.rejectCount = c.rejects;
    b.authStamp = proc.second - c.age;
    b.recvAuthInfo = c.stored;
    fromPeer(bob, 34, authInfo(c.info, "opt"));
    const auto asks = proc.with("ObjExtRequest " + std::to_string(self) + " 60 " + std::to_string(bob));
    ASSERT_THAT(asks, SizeIs(c.asks));
    if (c.asks) {
      EXPECT_THAT(asks[0], ::testing::EndsWith(std::string("(Info){") + c.info + "}(Option){opt}"));
    }
    EXPECT_EQ(unit(bob).uAuthState, c.after);
    // Only a peer rejected too often and too soon keeps its old text.
    EXPECT_EQ(unit(bob).recvAuthInfo, c.rejects > 9 && !c.asks ? c.stored : c.info);
  }
  // Info is not read while authorisation is off, nor when over-long.
  clearQueues();
  unit(bob).uAuthState = 0;
  fromPeer(bob, 34, authInfo(std::string(256, 'q').c_str()));
  peer.Table().opt.authRequired = 0;
  fromPeer(bob, 34, authInfo("t9"));
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  EXPECT_EQ(unit(bob).uAuthState, 0u);
}

// The application's judgement goes back to the peer as method 35.
TEST_F(ClassPeerAuthTest, ApplicationAnswerSendsResult) {
  fromPeer(bob, 34, authInfo("tok"));
  const unsigned int handle = proc.lastExtHandle;
  ASSERT_NE(handle, 0u);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(self) + " method=35"), SizeIs(1));
  EXPECT_EQ(peer.OnExtReply(peer.PeerMax(), 0, "(Param){welcome}", 0, handle), 0u);
  EXPECT_THAT(proc.with("MCastFree " + std::to_string(handle)), SizeIs(1));
  const std::vector<uint8_t> ok = authResult(0, "welcome");
  ASSERT_THAT(sent(bob, 35), SizeIs(1));
  EXPECT_THAT(sent(bob, 35)[0], ::testing::EndsWith(" " + hex(ok.data(), unsigned(ok.size()))));
  EXPECT_EQ(unit(bob).uAuthState, 4u);
  EXPECT_EQ(peer.AuthCheck(priv(bob)), 1u);

  // New info asks again; a rejection counts.
  fromPeer(bob, 34, authInfo("tok2"));
  ASSERT_EQ(unit(bob).uAuthState, 2u);
  std::vector<uint8_t> rec(256, 0);
  std::memcpy(rec.data(), "go away", 7);
  EXPECT_EQ(peer.OnExtReply(peer.PeerMax(), 13, rec.data(), 256, proc.lastExtHandle), 0u);
  const std::vector<uint8_t> no = authResult(13, "go away");
  EXPECT_THAT(sent(bob, 35).back(), ::testing::EndsWith(" " + hex(no.data(), unsigned(no.size()))));
  EXPECT_EQ(unit(bob).uAuthState, 5u);
  EXPECT_EQ(unit(bob).rejectCount, 1u);
  EXPECT_EQ(peer.AuthCheck(priv(bob)), 0u);
}

TEST_F(ClassPeerAuthTest, ApplicationAnswerGuards) {
  fromPeer(bob, 34, authInfo("tok"));
  const unsigned int handle = proc.lastExtHandle;
  EXPECT_EQ(peer.OnExtReply(peer.PeerMax(), 0, "x", 7, handle), 2u);  // malformed: kept
  EXPECT_THAT(proc.with("MCastFree"), IsEmpty());
  EXPECT_EQ(unit(bob).uAuthState, 2u);
  // An answer while nothing is being judged runs the step again.
  unit(bob).uAuthState = 0;
  unit(bob).ucFlag = 0x4;
  EXPECT_EQ(peer.OnExtReply(peer.PeerMax(), 0, "(Param){}", 0, handle), 0u);
  EXPECT_EQ(unit(bob).uAuthState, 1u);
  EXPECT_THAT(sent(bob, 35), IsEmpty());
  // With authorisation off the answer is refused.
  peer.Table().opt.authRequired = 0;
  EXPECT_EQ(peer.OnExtReply(peer.PeerMax(), 0, "(Param){}", 0, handle), 6u);
  EXPECT_EQ(peer.OnExtReply(peer.PeerMax(), 0, nullptr, 0, 0), 0u);
}

TEST_F(ClassPeerAuthTest, ResultFromPeerGoesToApplication) {
  fromPeer(bob, 35, authResult(5, "no&entry"));
  EXPECT_THAT(proc.with("ObjExtRequest"),
              ElementsAre("ObjExtRequest " + std::to_string(self) + " 59 " + std::to_string(bob) +
                          " (ErrCode){5}(Param){no&Gentry}"));
  proc.calls.clear();
  fromPeer(bob, 35, std::vector<uint8_t>(16, 0));  // no parameter field
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
}

// A message read from one peer's session acts for that peer only.
TEST_F(ClassPeerAuthTest, MessagesActOnlyForTheirSender) {
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  clearQueues();
  fromPeer(bob, 34, authInfo("tok"), priv(carol));
  fromPeer(bob, 35, authResult(0, ""), priv(carol));
  fromPeer(bob, 33, std::vector<uint8_t>(16, 0), priv(carol));
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  EXPECT_THAT(sock.with("Send"), IsEmpty());
  EXPECT_EQ(unit(carol).uAuthState, 0u);
  EXPECT_EQ(unit(bob).uAuthState, 0u);
  // Addressed to this node's own object: taken.
  fromPeer(bob, 34, authInfo("tok"), peer.PeerMax());
  EXPECT_EQ(unit(bob).uAuthState, 2u);
  // The server takes no part; a peer not yet reachable is not heard.
  clearQueues();
  fromPeer(svr, 34, authInfo("tok"));
  fromPeer(svr, 33, std::vector<uint8_t>(16, 0));
  peer.Table().StatusSet(priv(carol), PGPeerStatus::Connecting);
  fromPeer(carol, 34, authInfo("tok"));
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  EXPECT_THAT(sock.with("Send"), IsEmpty());
}

// A new session value from the peer forgets what it said before.
TEST_F(ClassPeerAuthTest, NewSessionResetsAuthorisation) {
  request(bob, 58, "(Info){mine}");
  unit(bob).uAuthState = 4;
  unit(bob).recvAuthInfo = "theirs";
  unit(bob).uSess[1] = 5;
  std::vector<uint8_t> report = syncReport(0, 1, "nobody", "");
  report[15] = 6;
  fromPeer(bob, 1, report);
  EXPECT_EQ(unit(bob).uAuthState, 0u);
  EXPECT_EQ(unit(bob).recvAuthInfo, "");
  EXPECT_EQ(unit(bob).authInfo, "mine");
  EXPECT_EQ(unit(bob).ucFlag & 0xC, 0xCu);  // sync seen, prompt wanted
}

TEST_F(ClassPeerAuthTest, DigestRequests) {
  unit(bob).uSess[0] = 0x11223344;
  unit(bob).uSess[1] = 0x55667788;
  unsigned char d[32];
  unsigned int size = 32;
  ASSERT_EQ(peer.AuthDigest(priv(bob), 0, "data", 4, d, &size), 1u);
  char b64[64] = {};
  ASSERT_GT(pgBase64Encode(d, 32, b64, sizeof(b64)), 0u);
  std::string wrong = b64;
  wrong[20] = wrong[20] == 'A' ? 'B' : 'A';
  const std::string good = b64;
  struct Case {
    std::string value;
    unsigned int result;
  } cases[] = {{good, 0}, {wrong, 13}, {good.substr(0, 43), 13}, {good + "=", 13}, {"", 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(request(bob, 40, "(Data){data}(Value){" + c.value + "}"), c.result);
  }
  // The digest made for the peer is the other direction's.
  ASSERT_EQ(peer.AuthDigest(priv(bob), 1, "data", 4, d, &size), 1u);
  pgBase64Encode(d, 32, b64, sizeof(b64));
  EXPECT_EQ(request(bob, 39, "(Data){data}(Value){}"), 0xFFFFFFFFu);
  EXPECT_THAT(proc.with("ObjReply"),
              ElementsAre("ObjReply " + std::to_string(bob) + " 0 7 (Data){}(Value){" + b64 + "}"));
}

// Authorisation texts reach the log by their length only.
TEST_F(ClassPeerAuthTest, SecretTextsStayOutOfTheLog) {
  pgLogOpen(0xF, nullptr, nullptr, 0, 0);
  g_authLog.clear();
  static bool added = false;
  if (!added) pgLogCallbackAdd([](unsigned, const char *line) { g_authLog.push_back(line); });
  added = true;
  request(bob, 58, "(Info){S3cretTokenMine}");
  fromPeer(bob, 34, authInfo("S3cretTokenTheirs"));
  pgLogGet()->Close();
  ASSERT_FALSE(g_authLog.empty());
  for (const std::string &line : g_authLog) EXPECT_EQ(line.find("cretToken"), std::string::npos) << line;
}

}  // namespace
