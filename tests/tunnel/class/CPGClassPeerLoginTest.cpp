// The peer class's login to its server peer on the fake clock: the login
// exchange byte by byte, reply limits, keep-alive and receive check, the
// login time-out and relogin, kick-out; and the receive dispatch reading
// every message from the session it came on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClassPeerFixture.h"

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::vector<uint8_t> loginReply(uint16_t expire, uint32_t type, const std::string &sess,
                                const std::string &param, bool third = true) {
  std::vector<uint8_t> m(16, 0);
  m[0] = uint8_t(expire >> 8);
  m[1] = uint8_t(expire);
  for (int k = 0; k < 4; ++k) m[4 + k] = uint8_t(type >> (24 - 8 * k));
  auto field = [&m](const std::string &t) {
    std::vector<uint8_t> f(t.size() + 8);
    f.resize(pgStrFieldWrite(f.data(), unsigned(f.size()), t.c_str()));
    m.insert(m.end(), f.begin(), f.end());
  };
  field(sess);
  field(param);
  if (third) field("");
  return m;
}

class ClassPeerLoginTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    peer.SetNodeType("pgTest/Client");
    sock.proxyAddr = addr4(127, 0, 0, 1, 7781);
    svr = add("SVR", kPGPeerAddServer);
    peer.Parts().login.Rec().user = "alice";
    peer.Parts().login.Rec().password = "pw";
    peer.Parts().login.Rec().mode = PGPeerLoginMode::Requested;
  }

  FakeSession &svrSession() { return sock.sessions[unit(svr).uSockId]; }

  // A message from the server peer, handed to the class as the node does.
  void fromServer(unsigned int method, const std::vector<uint8_t> &body, uint16_t flags = 0) {
    svrSession().inbox.push_back({PGSocketMsg{0, 0, uint16_t(method), flags, 0, 0, 0, nullptr, 0}, body});
    EXPECT_EQ(peer.OnReceive(priv(svr), 0, method, 0, unsigned(body.size()), svr), 1);
  }

  void tick(unsigned int n = 1) {
    for (unsigned int k = 0; k < n; ++k) {
      proc.second++;
      peer.OnTimer(proc.second, 0, 1);
    }
  }

  // Login request, the server's sync update, the login sent.
  void loginSent() {
    ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 55), -1);
    fromServer(2, syncReport(900, 0x01020304, "SVR", ""));
    ASSERT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::Sent);
  }
};

TEST_F(ClassPeerLoginTest, LoginExchangeBytes) {
  ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 55), -1);
  self = proc.ObjectGetByName("alice");
  ASSERT_NE(self, 0u);
  EXPECT_EQ(peer.SelfObject(), self);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);
  // The session goes to the transport's server address; the server's own
  // object is reported to it first.
  EXPECT_EQ(peer.Table().FindByAddr(addr4(127, 0, 0, 1, 7781)), priv(svr));
  EXPECT_EQ(sock.with("Send " + std::to_string(unit(svr).uSockId) + " obj=0 method=1").size(), 1u);

  unit(svr).uSess[0] = 0xCAFEF00D;
  proc.calls.clear();
  fromServer(2, syncReport(900, 0x01020304, "SVR", ""));
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::Sent);
  const auto be = [](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return hex(b, 4);
  };
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(svr) +
                                                   " method=3 prio=0 count=1 timeout=15 param=0"));
  EXPECT_THAT(
      proc.with("MCastSend"),
      ElementsAre("MCastSend 501 " + be(self) + be(svr) + "0000" + "000c" + "cafef00d" +
                  "00000000000000000000000000000000" + "00000006616c696365000000" + "0000000370770000" +
                  "0000000100000000" + "0000000e7067546573742f436c69656e74000000"));

  fromServer(4, loginReply(0, 7, "sess1", "p"));
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::LoggedIn);
  EXPECT_EQ(peer.Parts().login.Rec().keepInterval, 3u);
  EXPECT_EQ(peer.Parts().login.Rec().loginCount, 1u);
  EXPECT_THAT(proc.with("ObjReply"),
              ElementsAre("ObjReply " + std::to_string(svr) +
                          " 0 55 (Expire){0}(Type){7}(Sess){sess1}(Param){p}(Version){}"));
}

// The tunnel service runs the class with binary results: each result is the
// fixed record (host-order words, texts in fixed fields), never the text
// form, which such a host reads as an empty record: a lost login read as a
// successful relogin, the session and parameter lost.
class ClassPeerLoginBinaryTest : public ClassPeerLoginTest {
 public:
  ClassPeerLoginBinaryTest() { textMode = 0; }
  static std::string word(uint32_t v) { return hex(&v, 4); }
  static std::string text(const std::string &t, size_t room) {
    std::string f = t;
    f.resize(room, '\0');
    return hex(f.data(), unsigned(room));
  }
};

TEST_F(ClassPeerLoginBinaryTest, LoginAndReloginResultsAreTheBinaryRecords) {
  loginSent();
  proc.calls.clear();
  fromServer(4, loginReply(30, 7, "sess1", "(P){1}"));
  ASSERT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::LoggedIn);
  ASSERT_EQ(proc.with("ObjReply").size(), 1u);
  const std::vector<uint8_t> login = proc.lastReply;
  EXPECT_EQ(hex(login.data(), unsigned(login.size())),
            word(30) + word(7) + word(0) + text("sess1", 128) + text("(P){1}", 256) + text("", 32));

  // A lost login in mode 2: the relogin result carries error 12.
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
  peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
  proc.calls.clear();
  ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 0), -1);
  tick(15);
  const std::string s = std::to_string(svr);
  EXPECT_THAT(proc.with("ObjExtRequest " + s + " 46"),
              ElementsAre("ObjExtRequest " + s + " 46 " + s + " bin " + word(12) + word(0) + word(0) +
                          text("", 128) + text("", 256)));
  EXPECT_THAT(proc.with("ObjExtRequest " + s + " 1 "),
              ElementsAre("ObjExtRequest " + s + " 1 " + s + " bin " + word(32) + word(12)));

  // The relogin answered: error 0 with the session and the parameter.
  tick(1);
  fromServer(2, syncReport(900, 0x01020304, "SVR", ""));
  proc.calls.clear();
  fromServer(4, loginReply(30, 7, std::string(127, 's'), "(P){2}"));
  EXPECT_THAT(proc.with("ObjExtRequest " + s + " 46"),
              ElementsAre("ObjExtRequest " + s + " 46 " + s + " bin " + word(0) + word(30) + word(7) +
                          text(std::string(127, 's'), 128) + text("(P){2}", 256)));
}

TEST_F(ClassPeerLoginTest, LoginReplyLimits) {
  struct Case {
    const char *what;
    std::vector<uint8_t> body;
    uint16_t flags;
    unsigned int status;
  } cases[] = {
      {"session of 127 characters", loginReply(30, 1, std::string(127, 's'), "p"), 0, 3},
      {"session of 128 characters", loginReply(30, 1, std::string(128, 's'), "p"), 0, 2},
      {"parameter of 256 characters", loginReply(30, 1, "s", std::string(256, 'p')), 0, 2},
      {"third field missing", loginReply(30, 1, "s", "p", false), 0, 2},
      {"short body", std::vector<uint8_t>(20, 0), 0, 2},
      {"error reply", {0, 0, 0, 17}, 1, 0},
  };
  for (const Case &c : cases) {
    peer.Parts().login.Rec().mode = PGPeerLoginMode::Requested;
    peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
    loginSent();
    proc.calls.clear();
    fromServer(4, c.body, c.flags);
    EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus(c.status)) << c.what;
    EXPECT_EQ(proc.with("ObjReply").size(), c.status == 2 ? 0u : 1u) << c.what;
  }
}

TEST_F(ClassPeerLoginTest, KeepAliveAndReceiveCheck) {
  loginSent();
  fromServer(4, loginReply(0, 7, "s", "p"));  // expire 0: every 3 s
  proc.calls.clear();
  tick(2);
  EXPECT_THAT(proc.with("MCastAlloc"), IsEmpty());
  sock.second = 50;
  tick(1);
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre("MCastSend 502 00000000000000000000000000000000"));
  // The server answers within the limit: the check ends quietly.
  sock.recvStamp = 50;
  tick(4);
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  // Next keep-alive finds the server silent for 5 s: the login is lost.
  sock.second = 60;
  tick(2);
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  tick(5);
  EXPECT_THAT(proc.with("ObjExtRequest"), ElementsAre("ObjExtRequest " + std::to_string(svr) + " 1 " +
                                                      std::to_string(svr) + " (Meth){32}(Error){10}"));
}

TEST_F(ClassPeerLoginTest, TimeoutAnswers12ThenRelogsInMode2) {
  ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 55), -1);
  tick(14);
  EXPECT_THAT(proc.with("ObjReply"), IsEmpty());
  tick(1);
  EXPECT_THAT(proc.with("ObjReply"), ElementsAre("ObjReply " + std::to_string(svr) + " 12 55 "));
  EXPECT_FALSE(sock.with("SendDropByObject").empty());
  EXPECT_EQ(peer.Parts().login.Rec().mode, PGPeerLoginMode::None);

  // Mode 2: the time-out reports to the application and waits to relog in.
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
  proc.calls.clear();
  ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 0), -1);
  tick(15);
  EXPECT_THAT(proc.with("ObjExtRequest " + std::to_string(svr) + " 46"),
              ElementsAre("ObjExtRequest " + std::to_string(svr) + " 46 " + std::to_string(svr) +
                          " (ErrCode){12}(Expire){0}(Type){0}(Sess){}(Param){}"));
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ReloginWait);
  EXPECT_EQ(peer.Parts().login.Rec().timer, 1u);
  tick(1);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);  // logging in again
  EXPECT_FALSE(sock.with("Reconnect").empty());
}

TEST_F(ClassPeerLoginTest, ServerRestartLosesLoginAndRelogsIn) {
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
  loginSent();
  fromServer(4, loginReply(30, 7, "s", "p"));
  ASSERT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::LoggedIn);
  // A restarted server has a new session value in its sync update.
  std::vector<uint8_t> update = syncReport(901, 0x01020304, "SVR", "");
  update[12] = 0x55;
  fromServer(2, update);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);
  fromServer(2, syncReport(902, 0x01020304, "SVR", ""));
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::Sent);
  fromServer(4, loginReply(30, 7, "s", "p"));
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::LoggedIn);
  EXPECT_EQ(peer.Parts().login.Rec().loginCount, 2u);
}

TEST_F(ClassPeerLoginTest, KickOut) {
  loginSent();
  fromServer(4, loginReply(30, 7, "s", "p"));
  self = peer.SelfObject();
  std::vector<uint8_t> body(24, 0);
  body[3] = 9;
  body[16] = 127, body[19] = 9, body[20] = 0x1F, body[21] = 0x90;
  fromServer(19, body);
  EXPECT_THAT(proc.with("ObjExtRequest"),
              ElementsAre("ObjExtRequest " + std::to_string(self) + " 47 " + std::to_string(svr) +
                          " (Param){9}(AddrNow){127.0.0.9:8080}"));
  EXPECT_EQ(peer.Parts().login.Rec().loginCount, 0u);
}

TEST_F(ClassPeerLoginTest, MessagesAreReadFromTheSendersOwnSession) {
  loginSent();
  fromServer(4, loginReply(30, 7, "s", "p"));
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Reached);
  const unsigned int c = connected("peerC", addr4(127, 0, 0, 6, 7000), PGPeerStatus::Reached);
  // B addresses a no-auth notice and a login reply to C's object: read from
  // B's session, neither acts for the server or for C.
  sock.sessions[unit(b).uSockId].inbox.push_back(
      {PGSocketMsg{0, c, 13, 0, 0, 0, 0, nullptr, 0}, {0, 0, 0, 0}});
  sock.sessions[unit(b).uSockId].inbox.push_back(
      {PGSocketMsg{0, c, 4, 1, 0, 0, 0, nullptr, 0}, {0, 0, 0, 5}});
  sock.sessions[unit(c).uSockId].inbox.push_back({PGSocketMsg{0, 0, 11, 0, 0, 0, 0, nullptr, 0}, {1}});
  proc.calls.clear();
  EXPECT_EQ(peer.OnReceive(priv(c), 0, 13, 0, 4, b), 1);
  EXPECT_EQ(peer.OnReceive(priv(c), 0, 4, 0, 4, b), 1);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::LoggedIn);
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  EXPECT_EQ(sock.sessions[unit(c).uSockId].inbox.size(), 1u);
  EXPECT_TRUE(sock.sessions[unit(b).uSockId].inbox.empty());
}

TEST_F(ClassPeerLoginTest, SyncUpdateThatCannotBeSentIsKeptAndRetried) {
  loginSent();
  fromServer(4, loginReply(30, 7, "s", "p"));
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int obj = proc.ObjectAdd("file9", 5, 0, 0, nullptr);
  FakeSession &s = sock.sessions[unit(b).uSockId];
  sock.sendResult = 0;
  s.inbox.push_back(
      {PGSocketMsg{0, 0, 1, 0, 0, 0, 0, nullptr, 0}, syncReport(4321, 0x0A0B0C0D, "file9", "")});
  EXPECT_EQ(peer.OnReceive(priv(b), 0, 1, 0, 0, b), 1);
  EXPECT_EQ(proc.peerIds[std::make_pair(obj, b)], 4321u);
  EXPECT_TRUE(unit(b).dispBits & kPGPeerDispSyncUpdate);
  sock.sendResult = 1;
  sock.calls.clear();
  tick(1);
  const auto sent = sock.with("Send " + std::to_string(unit(b).uSockId) + " obj=0 method=2");
  ASSERT_EQ(sent.size(), 1u);
  const uint8_t be[4] = {uint8_t(obj >> 24), uint8_t(obj >> 16), uint8_t(obj >> 8), uint8_t(obj)};
  // Own handle, the echoed stamp, own clock, own session value, flags 1.
  EXPECT_EQ(sent[0].substr(sent[0].rfind(' ') + 1, 24), hex(be, 4) + "0a0b0c0d" + "01020304");
  EXPECT_EQ(unit(b).dispBits & kPGPeerDispSyncUpdate, 0u);
  EXPECT_THAT(unit(b).syncUpdates, IsEmpty());
}

// A peer that syncs an object again has forgotten our handle for it: every
// report of a handle we hold, new or repeated, is answered with our own, and
// only a removal report (handle 0) is answered with 0.
TEST_F(ClassPeerLoginTest, EveryReportOfAKnownObjectIsAnsweredWithTheOwnHandle) {
  loginSent();
  fromServer(4, loginReply(30, 7, "s", "p"));
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int obj = proc.ObjectAdd("file9", 5, b, 0, nullptr);
  FakeSession &s = sock.sessions[unit(b).uSockId];
  proc.peerSync = 1;  // the node's answer for a valid object
  const uint8_t own[4] = {uint8_t(obj >> 24), uint8_t(obj >> 16), uint8_t(obj >> 8), uint8_t(obj)};
  const uint8_t none[4] = {};
  const struct {
    uint32_t handle;
    const uint8_t *answer;
  } reports[] = {{4321, own}, {4321, own}, {4321, own}, {0, none}};
  uint32_t stamp = 0x0A0B0C00;
  for (const auto &r : reports) {
    SCOPED_TRACE("report of handle " + std::to_string(r.handle));
    sock.calls.clear();
    s.queued[0].clear();  // the earlier answer has left
    s.inbox.push_back(
        {PGSocketMsg{0, 0, 1, 0, 0, 0, 0, nullptr, 0}, syncReport(r.handle, ++stamp, "file9", "peerB")});
    EXPECT_EQ(peer.OnReceive(priv(b), 0, 1, 0, 0, b), 1);
    const auto sent = sock.with("Send " + std::to_string(unit(b).uSockId) + " obj=0 method=2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(sent[0].rfind(' ') + 1, 8), hex(r.answer, 4));
    EXPECT_EQ(proc.peerIds[std::make_pair(obj, b)], r.handle);
  }
}

// The server's texts reach the application escaped; behind NAT64 a literal
// redirect address takes its NAT64 form.
TEST_F(ClassPeerLoginTest, LoginReplyTextsEscapedAndRedirectRewritten) {
  loginSent();
  fromServer(4, loginReply(30, 1, "s(1)", "(Redirect){(SvrAddr){192.0.2.10:7781}}"));
  EXPECT_THAT(proc.with("ObjReply"),
              ElementsAre("ObjReply " + std::to_string(svr) +
                          " 0 55 (Expire){30}(Type){1}(Sess){s&A1&B}"
                          "(Param){&ARedirect&B&E&ASvrAddr&B&E192.0.2.10:7781&F&F}(Version){}"));
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Requested;
  peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
  sock.nat64 = 1;
  loginSent();
  proc.calls.clear();
  fromServer(4, loginReply(30, 1, "s", "(Redirect){(SvrAddr){192.0.2.10:7781}}"));
  EXPECT_THAT(proc.with("ObjReply"),
              ElementsAre(::testing::HasSubstr(
                  "(Param){&ARedirect&B&E&ASvrAddr&B&C&D&E64ff9b:0:0:c000020a:7781:0&F&F}")));
}

// 900 s without the server: its entry starts afresh (the old session goes,
// a new session value, the peers it served as their agent go, its queued
// messages too), the server address is applied again and the login
// restarts on a new session.
TEST_F(ClassPeerLoginTest, LongWithoutTheServerRebuildsItsEntryAndLogsInAgain) {
  unsigned int wall = 50000;
  peer.Parts().login.SetWallSecond([&wall] { return wall; });
  loginSent();
  fromServer(4, loginReply(30, 0, "s", "p"));
  ASSERT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::LoggedIn);
  tick();  // logged in: the watch is armed
  const unsigned int served = add("served", kPGPeerAddSpecial);
  unit(served).extra.agentObject = svr;
  const unsigned int oldSock = unit(svr).uSockId, oldSess = unit(svr).uSess[0];
  unit(svr).statusWaiter = proc.WaiterAlloc(svr, 5, 0, 0);
  // The login is lost; the relogin waits longer than the check allows.
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
  peer.Parts().login.Rec().status = PGPeerLoginStatus::ReloginWait;
  peer.Parts().login.Rec().timer = 600;
  tick();
  wall += 899;
  tick();
  EXPECT_EQ(unit(svr).uSockId, oldSock) << "not yet";
  proc.calls.clear();
  sock.calls.clear();
  wall += 1;
  tick();
  EXPECT_THAT(sock.with("Delete"), ElementsAre("Delete " + std::to_string(oldSock)));
  EXPECT_THAT(proc.with("ObjectDelete"), ElementsAre("ObjectDelete " + std::to_string(served)));
  EXPECT_TRUE(proc.waiters.empty());
  EXPECT_NE(unit(svr).uSess[0], oldSess);
  EXPECT_NE(unit(svr).uSockId, 0u);
  EXPECT_NE(unit(svr).uSockId, oldSock);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(127, 0, 0, 1, 7781)), priv(svr));
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);
  EXPECT_EQ(sock.with("Send " + std::to_string(unit(svr).uSockId) + " obj=0 method=1").size(), 1u);
}

// A login under another name replaces the self object, and the peers met
// under the old name go; the server and static peers stay. The same name
// again changes nothing.
TEST_F(ClassPeerLoginTest, ALoginUnderAnotherNameDropsThePeersOfTheOldOne) {
  ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 55), -1);
  const unsigned int alice = peer.SelfObject();
  const unsigned int bob = connected("bob", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int fixed =
      connected("fixed", addr4(127, 0, 0, 6, 7000), PGPeerStatus::Synced, kPGPeerAddAllowed);
  peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
  proc.calls.clear();
  ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 56), -1);
  EXPECT_THAT(proc.with("ObjectDelete"), IsEmpty());
  EXPECT_EQ(peer.SelfObject(), alice);

  peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
  peer.Parts().login.Rec().user = "carol";
  ASSERT_EQ(peer.Parts().login.HelperLoginRequest(priv(svr), 57), -1);
  EXPECT_THAT(proc.with("ObjectDelete"),
              ElementsAre("ObjectDelete " + std::to_string(alice), "ObjectDelete " + std::to_string(bob)));
  EXPECT_TRUE(proc.objects.count(fixed));
  EXPECT_TRUE(proc.objects.count(svr));
  EXPECT_EQ(peer.SelfObject(), proc.ObjectGetByName("carol"));
}

}  // namespace
