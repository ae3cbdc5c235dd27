// The peer class's status replies and notices, dispatch values, notifies
// and one-second timer over the recording fakes on the fake clock: the
// status reply with its agent and resolution paths, the status notify, the
// clock offset, the reports to the application, the waiters, the NAT64
// redirect of a login reply, and the timer's clean-ups.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClassPeerFixture.h"

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

void be32(std::vector<uint8_t> &m, unsigned int off, uint32_t v) {
  for (int k = 0; k < 4; ++k) m[off + k] = uint8_t(v >> (24 - 8 * k));
}

// A status reply body: Type, the peer's address, then string fields.
std::vector<uint8_t> statusReply(uint32_t type, const PGAddr &a, std::vector<std::string> fields) {
  std::vector<uint8_t> m(36, 0);
  be32(m, 4, type);
  std::memcpy(m.data() + 16, a.ucAddr, 16);
  m[32] = uint8_t(a.usPort >> 8);
  m[33] = uint8_t(a.usPort);
  for (const std::string &t : fields) {
    std::vector<uint8_t> f(t.size() + 8);
    f.resize(pgStrFieldWrite(f.data(), unsigned(f.size()), t.c_str()));
    m.insert(m.end(), f.begin(), f.end());
  }
  return m;
}

std::vector<uint8_t> statusNotify(uint16_t mask, const char *name) {
  std::vector<uint8_t> m(16, 0);
  m[0] = uint8_t(mask >> 8);
  m[1] = uint8_t(mask);
  std::vector<uint8_t> f = strField(name);
  m.insert(m.end(), f.begin(), f.end());
  return m;
}

class ClassPeerDispTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    loggedIn();
    bob = add("bob");
    peer.Parts().resolve.SetResolver(
        [this](const char *text, unsigned int, PGAddr *out, unsigned int, unsigned int) {
          auto it = names.find(text);
          if (it == names.end()) return 0u;
          out[0] = it->second;
          return 1u;
        });
    sock.calls.clear();
    proc.calls.clear();
  }

  void fromPeer(unsigned int sender, unsigned int method, const std::vector<uint8_t> &body,
                uint16_t flags = 0, unsigned int param = 0) {
    sock.sessions[unit(sender).uSockId].inbox.push_back(
        {PGSocketMsg{0, 0, uint16_t(method), flags, 0, param, 0, nullptr, 0}, body});
    peer.OnReceive(priv(sender), 0, method, param, unsigned(body.size()), sender);
  }

  // Asks the server about bob and returns the waiter that the reply names.
  unsigned int asked() {
    EXPECT_EQ(peer.Parts().status.SendStatus(priv(bob)), 1u);
    return unit(bob).statusWaiter;
  }

  void tick(unsigned int n = 1) {
    for (unsigned int k = 0; k < n; ++k) {
      proc.second++;
      peer.OnTimer(proc.second, 0, 1);
    }
  }

  std::vector<std::string> ext(unsigned int object, unsigned int code) {
    return proc.with("ObjExtRequest " + std::to_string(object) + " " + std::to_string(code) + " ");
  }

  unsigned int bob = 0;
  std::map<std::string, PGAddr> names;
};

TEST_F(ClassPeerDispTest, StatusReplyTakesPeerToReachable) {
  const unsigned int waiter = asked();
  ASSERT_NE(waiter, 0u);
  proc.calls.clear();
  names["10.0.0.1:443"] = addr4(10, 0, 0, 1, 443);
  fromPeer(svr, 8, statusReply(7, addr4(10, 0, 0, 5, 5000), {"10.0.0.1:443"}), 0, waiter);
  EXPECT_THAT(proc.with("WaiterFree"), ElementsAre("WaiterFree " + std::to_string(waiter)));
  EXPECT_EQ(unit(bob).status, PGPeerStatus::Reached);
  EXPECT_EQ(unit(bob).statusWaiter, 0u);
  EXPECT_EQ(unit(bob).extra.peerType, 7u);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 5, 5000)), priv(bob));
  EXPECT_THAT(sock.with("SetPeerProxy"),
              ElementsAre("SetPeerProxy " + std::to_string(unit(bob).uSockId) + " '0:0:0:a000001:443:0' ''"));
  // A later reply with another address moves the session, not a new one.
  const unsigned int sockId = unit(bob).uSockId;
  fromPeer(svr, 8, statusReply(7, addr4(10, 0, 0, 6, 5000), {""}), 0, asked());
  EXPECT_EQ(unit(bob).uSockId, sockId);
  EXPECT_THAT(sock.with("SetPeerAddr"),
              ElementsAre("SetPeerAddr " + std::to_string(sockId) + " 10.0.0.6:5000"));
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 6, 5000)), priv(bob));
}

// Replies that take the peer off line, and replies that are not taken.
TEST_F(ClassPeerDispTest, StatusReplyFailures) {
  struct Case {
    const char *what;
    std::vector<uint8_t> body;
    uint16_t flags;
    unsigned int error;
  } cases[] = {
      {"error reply", {0, 0, 0, 17}, 1, 17},
      {"36 bytes", std::vector<uint8_t>(36, 0), 0, 2},
      {"proxy field broken", std::vector<uint8_t>(40, 0xFF), 0, 2},
      {"empty address", statusReply(1, PGAddr{}, {""}), 0, 2},
      {"agent field broken",
       [] {
         std::vector<uint8_t> m = statusReply(1, addr4(10, 0, 0, 5, 1), {""});
         m.insert(m.end(), {0, 0, 0, 9, 'a'});
         return m;
       }(),
       0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    peer.Table().StatusSet(priv(bob), PGPeerStatus::Reached);
    const unsigned int waiter = asked();
    proc.calls.clear();
    fromPeer(svr, 8, c.body, c.flags, waiter);
    EXPECT_THAT(ext(bob, 1),
                ElementsAre("ObjExtRequest " + std::to_string(bob) + " 1 " + std::to_string(bob) +
                            " (Meth){34}(Error){" + std::to_string(c.error) + "}"));
    EXPECT_EQ(unit(bob).status, PGPeerStatus::Connecting);
    EXPECT_EQ(unit(bob).extra.offLine, 1u);
    EXPECT_THAT(proc.with("GroupPeerSync"), ElementsAre("GroupPeerSync " + std::to_string(bob) + " 0"));
  }
  // Stale waiters and replies from anyone but the server change nothing.
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  const unsigned int waiter = asked();
  proc.calls.clear();
  fromPeer(carol, 8, statusReply(1, addr4(10, 0, 0, 5, 1), {""}), 0, waiter);
  fromPeer(svr, 8, statusReply(1, addr4(10, 0, 0, 5, 1), {""}), 0, waiter + 100);
  EXPECT_THAT(proc.with("WaiterFree " + std::to_string(waiter)), IsEmpty());
  EXPECT_EQ(unit(bob).status, PGPeerStatus::Connecting);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 5, 1)), kPGPeerNotFound);
}

// A peer served by an agent: a new agent takes the address, a known one
// only gains the peer.
TEST_F(ClassPeerDispTest, StatusReplyAgentPath) {
  fromPeer(svr, 8, statusReply(3, addr4(10, 0, 0, 8, 6000), {"", "agentA"}), 0, asked());
  const unsigned int agent = proc.ObjectGetByName("agentA");
  ASSERT_NE(agent, 0u);
  EXPECT_EQ(unit(bob).uFlags & kPGPeerAddSpecial, kPGPeerAddSpecial);
  EXPECT_EQ(unit(bob).extra.agentObject, agent);
  EXPECT_EQ(unit(bob).specialTarget, agent);
  EXPECT_EQ(unit(bob).status, PGPeerStatus::Reached);
  EXPECT_THAT(proc.with("ObjPeerListAlloc"), ElementsAre("ObjPeerListAlloc " + std::to_string(bob)));
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 8, 6000)), priv(agent));
  EXPECT_EQ(unit(agent).status, PGPeerStatus::Reached);
  EXPECT_EQ(unit(bob).uSockId, 0u);

  const unsigned int dan = add("dan");
  unsigned int waiter = 0;
  ASSERT_EQ(peer.Parts().status.SendStatus(priv(dan)), 1u);
  waiter = unit(dan).statusWaiter;
  sock.calls.clear();
  fromPeer(svr, 8, statusReply(3, addr4(10, 0, 0, 9, 6000), {"", "agentA"}), 0, waiter);
  EXPECT_EQ(unit(dan).extra.agentObject, agent);
  EXPECT_EQ(unit(dan).status, PGPeerStatus::Reached);
  EXPECT_THAT(sock.with("Add"), IsEmpty());
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 8, 6000)), priv(agent));
}

// A proxy name that does not resolve at once is finished by the timer.
TEST_F(ClassPeerDispTest, StatusReplyWaitsForProxyName) {
  fromPeer(svr, 8, statusReply(3, addr4(10, 0, 0, 5, 5000), {"relay.test:443"}), 0, asked());
  EXPECT_EQ(unit(bob).status, PGPeerStatus::Connecting);
  EXPECT_EQ(peer.Parts().resolve.Count(), 1u);
  tick(3);
  EXPECT_EQ(unit(bob).status, PGPeerStatus::Connecting);
  names["relay.test:443"] = addr4(10, 0, 0, 1, 443);
  tick(1);
  EXPECT_EQ(peer.Parts().resolve.Count(), 0u);
  EXPECT_EQ(unit(bob).status, PGPeerStatus::Reached);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 5, 5000)), priv(bob));
}

TEST_F(ClassPeerDispTest, StatusNotify) {
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  unit(bob).uFlags |= kPGPeerAddStatusOne;
  proc.calls.clear();
  fromPeer(svr, 29, statusNotify(0x0400, "bob"));
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=7"), SizeIs(1));
  EXPECT_EQ(unit(bob).extra.statusInterval, 2 * peer.Parts().login.Rec().keepInterval);
  fromPeer(svr, 29, statusNotify(0x0800, "carol"));
  EXPECT_THAT(ext(carol, 1), ElementsAre("ObjExtRequest " + std::to_string(carol) + " 1 " +
                                         std::to_string(carol) + " (Meth){34}(Error){10}"));
  EXPECT_EQ(unit(carol).status, PGPeerStatus::Connecting);
  // Not from the server, too short, or naming nobody: nothing.
  proc.calls.clear();
  peer.Table().StatusSet(priv(carol), PGPeerStatus::Reached);
  fromPeer(carol, 29, statusNotify(0x0800, "bob"));
  fromPeer(svr, 29, std::vector<uint8_t>(16, 0));
  fromPeer(svr, 29, statusNotify(0x0800, "nobody"));
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  EXPECT_THAT(proc.with("MCastAlloc"), IsEmpty());
}

TEST_F(ClassPeerDispTest, ClockOffsetTable) {
  constexpr uint32_t now = 1000000;
  peer.Table().SetWallClock([] { return now; });
  struct Case {
    int32_t before;
    uint32_t rtt;
    int32_t estimate;
    int32_t after;
  } cases[] = {
      {0, 501, 400, 0},    {0, 500, 400, 400}, {0, 100, 150, 75},      {0, 100, 250, 250},
      {0, 100, -150, -75}, {40, 0, 40, 40},    {-300, 20, -101, -201},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.rtt << " " << c.estimate);
    unit(bob).extra.clockOffset = c.before;
    const uint32_t stamp = now - c.rtt;
    peer.Parts().sync.ClockOffsetUpdate(priv(bob), stamp, uint32_t(int64_t(stamp) + c.rtt / 2 - c.estimate));
    EXPECT_EQ(unit(bob).extra.clockOffset, c.after);
  }
  // The time-stamp answer carries the probe's stamp and the peer's clock.
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  std::vector<uint8_t> answer(16, 0);
  be32(answer, 0, now - 100);
  be32(answer, 4, now - 100 + 50 - 300);
  fromPeer(carol, 22, answer);
  EXPECT_EQ(unit(carol).extra.clockOffset, 300);
}

TEST_F(ClassPeerDispTest, ReportsToApplication) {
  EXPECT_EQ(peer.OnDisp(priv(svr), 0x3E0), 0u);
  EXPECT_THAT(ext(svr, 5), ElementsAre("ObjExtRequest " + std::to_string(svr) + " 5 0 (Event){0}(Data){}"));
  EXPECT_THAT(proc.with("ObjExtRequest"), SizeIs(1));  // no driver numbers, no relay failure
  proc.calls.clear();
  sock.fwd = true;
  sock.relayFail = true;
  sock.relayFailAddr = addr4(127, 0, 0, 5, 443);
  sock.relayFailReason = 11;
  peer.OnDisp(priv(svr), 0x1E0);
  const std::string head = "ObjExtRequest " + std::to_string(svr);
  EXPECT_THAT(
      proc.with("ObjExtRequest"),
      ElementsAre(head + " 53 0 (Status){10}(SessCount){11}", head + " 54 0 (Speed){20}(ByteCount){21}",
                  head + " 55 0 (SendSpeed){30}(SendByteCount){31}(RecvSpeed){32}(RecvByteCount){33}",
                  head + " 62 0 (Addr){127.0.0.5:443}(ErrCode){11}"));
}

TEST_F(ClassPeerDispTest, DispatchValues) {
  const unsigned int carol =
      connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached, kPGPeerAddStatusOne);
  const unsigned int dev =
      connected("dev", addr4(10, 0, 0, 4, 5000), PGPeerStatus::Connecting, kPGPeerAddAllowed);
  proc.calls.clear();
  sock.calls.clear();
  peer.OnDisp(priv(svr), 0x8);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=7"), SizeIs(1));  // carol
  EXPECT_THAT(proc.with("ObjectDispSet"), ElementsAre("ObjectDispSet " + std::to_string(bob) + " 0x1"));
  peer.OnDisp(priv(svr), 0x10);
  EXPECT_THAT(sock.with("Reconnect"), ElementsAre("Reconnect " + std::to_string(unit(carol).uSockId)));
  (void)dev;
  // Status step of a peer still to ask: the server is asked.
  proc.calls.clear();
  peer.OnDisp(priv(bob), 0x1);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=7"), SizeIs(1));
  // Login restart from the session layer's report.
  sock.proxyAddr = addr4(127, 0, 0, 1, 7781);
  peer.Parts().login.Rec().user = "me";
  peer.OnDisp(priv(svr), 0x4);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);
  EXPECT_THAT(sock.with("Reconnect " + std::to_string(unit(svr).uSockId)), SizeIs(1));
}

// A LAN session of a peer that came in by itself makes it reachable at once.
TEST_F(ClassPeerDispTest, StatusStepOfLanPeer) {
  sock.staged[9] = FakeSockets::Staged{addr4(192, 168, 1, 7, 7000), "erin", true, {}};
  ASSERT_EQ(peer.SocketNew(9), 1);
  ASSERT_EQ(peer.SocketConnect((0u << 16) | 0xFFFF), 1);
  const unsigned int erin = proc.ObjectGetByName("erin");
  ASSERT_NE(erin, 0u);
  sock.calls.clear();
  peer.OnDisp(priv(erin), 0x1);
  EXPECT_EQ(unit(erin).status, PGPeerStatus::Reached);
  EXPECT_EQ(unit(erin).uFlags & kPGPeerAddLanTaken, kPGPeerAddLanTaken);
}

TEST_F(ClassPeerDispTest, SocketDropNotify) {
  const unsigned int dev =
      connected("dev", addr4(10, 0, 0, 4, 5000), PGPeerStatus::Reached, kPGPeerAddAllowed);
  const unsigned int lan =
      connected("lan", addr4(10, 0, 0, 6, 5000), PGPeerStatus::Reached, kPGPeerAddLanTaken);
  proc.calls.clear();
  peer.OnNotify(priv(dev), 258, 0, 0);
  EXPECT_THAT(ext(dev, 1), ElementsAre("ObjExtRequest " + std::to_string(dev) + " 1 " + std::to_string(dev) +
                                       " (Meth){34}(Error){11}"));
  peer.OnNotify(priv(lan), 258, 0, 0);
  EXPECT_EQ(unit(lan).status, PGPeerStatus::Connecting);
  peer.OnNotify(priv(bob), 258, 0, 0);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=7"), SizeIs(1));
}

// A peer's session that gave up while the login is down: no server can be
// asked whether the peer is still about, so it goes off line at once and
// what is attached to it is told (a forwarded connection on it ends instead
// of waiting for good). With the login up the server is asked, as before.
TEST_F(ClassPeerDispTest, SocketDropWithTheLoginDownTakesThePeerOffLine) {
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Synced);
  const unsigned int file = proc.ObjectAdd("file1", 5, carol, 0, nullptr);
  peer.Parts().login.Rec().status = PGPeerLoginStatus::ReloginWait;
  proc.calls.clear();
  peer.OnNotify(priv(carol), 258, 0, 0);
  EXPECT_EQ(unit(carol).status, PGPeerStatus::Connecting);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=7"), IsEmpty());
  EXPECT_THAT(proc.with("ObjectNotify " + std::to_string(carol) + " 257 " + std::to_string(file)), SizeIs(1));
  EXPECT_THAT(ext(carol, 1), ElementsAre("ObjExtRequest " + std::to_string(carol) + " 1 " +
                                         std::to_string(carol) + " (Meth){34}(Error){10}"));

  peer.Table().StatusSet(priv(carol), PGPeerStatus::Synced);
  peer.Parts().login.Rec().status = PGPeerLoginStatus::LoggedIn;
  proc.calls.clear();
  peer.OnNotify(priv(carol), 258, 0, 0);
  EXPECT_EQ(unit(carol).status, PGPeerStatus::Synced);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=7"), SizeIs(1));
}

TEST_F(ClassPeerDispTest, PeerIdNotify) {
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  const unsigned int dev =
      connected("dev", addr4(10, 0, 0, 4, 5000), PGPeerStatus::Synced, kPGPeerAddAllowed);
  peer.OnNotify(priv(carol), kPGNotifyPeerID, carol, 1);
  EXPECT_EQ(unit(carol).status, PGPeerStatus::Synced);
  EXPECT_THAT(proc.with("GroupPeerStatus"), ElementsAre("GroupPeerStatus " + std::to_string(carol) + " 1"));
  peer.OnNotify(priv(carol), kPGNotifyPeerID, carol, 0);
  EXPECT_EQ(unit(carol).status, PGPeerStatus::Connecting);
  peer.OnNotify(priv(dev), kPGNotifyPeerID, dev, 0);
  EXPECT_EQ(unit(dev).status, PGPeerStatus::Reached);  // a static peer stays reachable
  // The server recording its own object sends the login.
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Requested;
  peer.Parts().login.Rec().status = PGPeerLoginStatus::ToSend;
  peer.Parts().login.Rec().user = "me";
  proc.calls.clear();
  peer.OnNotify(priv(svr), kPGNotifyPeerID, svr, 1);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=3"), SizeIs(1));
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::Sent);
}

// An object attached to a peer that is not up yet is not reported then
// (the report needs a connected peer); once the peer records its own
// object, the report goes out; when the peer drops it, the removal goes and
// the node forgets the peer's handle. A report that cannot be sent waits on
// the entry's pending list.
TEST_F(ClassPeerDispTest, AttachedObjectsAreReportedWhenTheirPeerComesUp) {
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  const std::string carolSock = std::to_string(unit(carol).uSockId);
  const std::vector<uint8_t> names[] = {strField("file1"), strField("carol")};
  const std::string fields =
      hex(names[0].data(), unsigned(names[0].size())) + hex(names[1].data(), unsigned(names[1].size()));
  sock.calls.clear();
  const unsigned int file = proc.ObjectAdd("file1", 5, carol, 0, nullptr);
  EXPECT_THAT(sock.with("Send " + carolSock), IsEmpty());

  peer.OnNotify(priv(carol), kPGNotifyPeerID, carol, 1);
  EXPECT_EQ(unit(carol).status, PGPeerStatus::Synced);
  const uint8_t handle[8] = {
      uint8_t(file >> 24), uint8_t(file >> 16), uint8_t(file >> 8), uint8_t(file), 1, 2, 3, 4};
  EXPECT_THAT(sock.with("Send " + carolSock + " obj=0 method=1"),
              ElementsAre(::testing::AllOf(HasSubstr(" " + hex(handle, 8)), ::testing::EndsWith(fields))));
  proc.calls.clear();
  sock.calls.clear();
  peer.OnNotify(priv(carol), kPGNotifyPeerID, carol, 0);
  ASSERT_THAT(sock.with("Send " + carolSock + " obj=0 method=1"), SizeIs(1));
  EXPECT_THAT(sock.with("Send " + carolSock)[0], HasSubstr(" 0000000001020304"));  // handle 0: removed
  EXPECT_THAT(proc.with("ObjPeerCleanID"),
              ElementsAre("ObjPeerCleanID " + std::to_string(file) + " " + std::to_string(carol)));

  // The session refuses: the addition waits on the pending list.
  sock.sessions[unit(carol).uSockId].queued[0].clear();
  sock.sendResult = 0;
  peer.OnNotify(priv(carol), kPGNotifyPeerID, carol, 1);
  ASSERT_THAT(unit(carol).pending, SizeIs(1));
  EXPECT_EQ(unit(carol).pending[0].object, file);
  EXPECT_EQ(unit(carol).pending[0].bits, unsigned(kPGPeerDispObjAdd));
  EXPECT_EQ(unit(carol).dispBits & kPGPeerDispObjAdd, unsigned(kPGPeerDispObjAdd));
}

TEST_F(ClassPeerDispTest, WaiterTimeouts) {
  struct Case {
    unsigned int kind;
    const char *reply;
  } cases[] = {{1, "ObjReply %u 12 44 "}, {8, "ObjReply %u 12 44 "}, {6, "ObjReply %u 12 44 (RTT){0}"}};
  for (const Case &c : cases) {
    proc.calls.clear();
    peer.OnNotify(priv(bob), kPGNotifyWaiterTimeout, c.kind, 44);
    char want[64];
    std::snprintf(want, sizeof(want), c.reply, bob);
    EXPECT_THAT(proc.with("ObjReply"), ElementsAre(want)) << c.kind;
  }
  // The status request is asked again; the wait-peer waiter is forgotten.
  proc.calls.clear();
  peer.OnNotify(priv(bob), kPGNotifyWaiterTimeout, 0, 0);
  EXPECT_THAT(proc.with("MCastAlloc owner=" + std::to_string(svr) + " method=7"), SizeIs(1));
  unit(bob).waitPeerWaiter = 77;
  peer.OnNotify(priv(bob), kPGNotifyWaiterTimeout, 7, 0);
  EXPECT_EQ(unit(bob).waitPeerWaiter, 0u);
}

TEST_F(ClassPeerDispTest, ObjectSyncAndSelfNotifies) {
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  const unsigned int file = proc.ObjectAdd("file1", 5, 0, 0, nullptr);
  proc.params[file] = 0x10000;
  proc.calls.clear();
  peer.OnNotify(priv(carol), 257, file, 1);
  EXPECT_THAT(ext(file, 0), ElementsAre("ObjExtRequest " + std::to_string(file) + " 0 " +
                                        std::to_string(carol) + " (Action){1}"));
  proc.params[file] = 0;
  proc.calls.clear();
  peer.OnNotify(priv(carol), 257, file, 1);
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  // A new peer object is asked about; a static one is not.
  peer.OnNotify(priv(bob), kPGNotifyAdded, 0, 0);
  const unsigned int dev = add("dev", kPGPeerAddAllowed);
  peer.OnNotify(priv(dev), kPGNotifyAdded, 0, 0);
  EXPECT_THAT(proc.with("ObjectDispSet"), ElementsAre("ObjectDispSet " + std::to_string(bob) + " 0x1"));
  // The self object's name goes to the sessions; reachable peers hear of it.
  sock.calls.clear();
  peer.OnNotify(peer.PeerMax(), kPGNotifyAdded, 0, 0);
  EXPECT_THAT(sock.with("SetName"), ElementsAre("SetName 'me'"));
  EXPECT_THAT(sock.with("Send " + std::to_string(unit(carol).uSockId) + " obj=0 method=1"), SizeIs(1));
  peer.OnNotify(peer.PeerMax(), kPGNotifyDeleting, 0, 0);
  EXPECT_THAT(sock.with("SetName"), ElementsAre("SetName 'me'", "SetName ''"));
  // A peer being deleted goes back to asking, and its groups are told.
  proc.calls.clear();
  peer.OnNotify(priv(carol), kPGNotifyDeleting, 0, 0);
  EXPECT_EQ(unit(carol).status, PGPeerStatus::Connecting);
  EXPECT_THAT(proc.with("GroupPeerStatus"), ElementsAre("GroupPeerStatus " + std::to_string(carol) + " 0"));
}

TEST_F(ClassPeerDispTest, TimerDropsStagedSessionsAndIdlePeers) {
  sock.staged[9] = FakeSockets::Staged{addr4(10, 9, 9, 9, 7000), "", false, {}};
  ASSERT_EQ(peer.SocketNew(9), 1);
  const unsigned int dev = add("dev", kPGPeerAddAllowed);
  tick(9);
  EXPECT_THAT(sock.with("Delete"), IsEmpty());
  tick(1);
  EXPECT_THAT(sock.with("Delete"), SizeIs(1));
  EXPECT_EQ(peer.Parts().staged.Unit(0)->sockId, 0u);
  // Peers that never got their status go after 18 s, on a fourth second.
  const unsigned int stamp = unit(bob).uStamp;
  unsigned int expected = stamp + 18;
  while (expected % 4) expected++;
  while (proc.objects.count(bob) && proc.second < stamp + 40) tick();
  EXPECT_EQ(proc.second, expected);
  EXPECT_TRUE(proc.objects.count(dev));
  EXPECT_TRUE(proc.objects.count(svr));
}

TEST_F(ClassPeerDispTest, Nat64RedirectRewrite) {
  std::string out;
  EXPECT_FALSE(CPGClassPeerResolve::Nat64RedirectRewrite(sock, "(Redirect){(SvrAddr){192.0.2.10:7781}}",
                                                         out));  // no NAT64
  sock.nat64 = 1;
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"(Redirect){(SvrAddr){192.0.2.10:7781}}", "(Redirect){(SvrAddr)[]{64ff9b:0:0:c000020a:7781:0}}"},
      {"(Redirect){(SvrAddr){&C64:ff9b::c000:20a&D:7781}}",
       "(Redirect){(SvrAddr)[]{64ff9b:0:0:c000020a:7781:0}}"},
      {"(Redirect){(SvrAddr){rv.example:7781}}", nullptr},
      {"(Redirect){(SvrAddr){&C2001:db8::1&D:7781}}", nullptr},
      {"(Other){1}", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    out.clear();
    EXPECT_EQ(CPGClassPeerResolve::Nat64RedirectRewrite(sock, c.in, out), c.out != nullptr);
    if (c.out) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// Both peers ask the server about each other at the same time, so the
// peer's own session may come in (staged, maybe already connected) before,
// between or after the server's answer. In every order the peer ends up
// reachable on one session at the answered address with its own sync report
// sent to it, and nothing is deleted: no object, no session, no removal.
TEST_F(ClassPeerDispTest, CrossingSessionAndStatusReplyInAnyOrderLeaveOneSession) {
  enum class Step { Reply, Staged, StagedUp, EntryUp };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  } cases[] = {
      {"answer first", {Step::Reply, Step::EntryUp}},
      {"staged, answer, up", {Step::Staged, Step::Reply, Step::EntryUp}},
      {"staged and up, answer", {Step::Staged, Step::StagedUp, Step::Reply}},
      {"staged and up, answer, up again", {Step::Staged, Step::StagedUp, Step::Reply, Step::EntryUp}},
  };
  uint8_t host = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "peer" + std::to_string(host);
    const PGAddr at = addr4(10, 0, 0, host++, 5000);
    const unsigned int o = add(name.c_str());
    const unsigned int i = priv(o);
    ASSERT_EQ(peer.Parts().status.SendStatus(i), 1u);
    const unsigned int firstWaiter = unit(o).statusWaiter;
    const size_t sessionsBefore = sock.sessions.size();
    sock.calls.clear();
    proc.calls.clear();
    unsigned int stagedParam = 0;
    for (Step step : c.steps) {
      switch (step) {
        case Step::Reply:
          // An answer to a request the class has since renewed is dropped;
          // the current one is taken.
          if (unit(o).statusWaiter != firstWaiter) {
            fromPeer(svr, 8, statusReply(1, at, {""}), 0, firstWaiter);
            EXPECT_EQ(unit(o).status, PGPeerStatus::Connecting);
          }
          fromPeer(svr, 8, statusReply(1, at, {""}), 0, unit(o).statusWaiter);
          break;
        case Step::Staged: {
          const unsigned int newId = host;
          sock.staged[newId].addr = at;
          sock.staged[newId].name = name;
          ASSERT_EQ(peer.SocketNew(newId), 1);
          for (unsigned int u = 0; peer.Parts().staged.Unit(u); ++u) {
            if (peer.Parts().staged.Unit(u)->sockId) stagedParam = u << 16 | 0xFFFF;
          }
          ASSERT_NE(stagedParam, 0u);
          break;
        }
        case Step::StagedUp:
          ASSERT_EQ(peer.SocketConnect(stagedParam), 1);
          break;
        case Step::EntryUp:
          // The handshake told the session the peer's name.
          sock.sessions[unit(o).uSockId].name = name;
          ASSERT_EQ(peer.SocketConnect(i << 16), 1);
          break;
      }
    }
    const PeerUnit &p = unit(o);
    EXPECT_EQ(p.status, PGPeerStatus::Reached);
    EXPECT_EQ(p.sessionUp, 1u);
    ASSERT_TRUE(sock.sessions.count(p.uSockId));
    EXPECT_EQ(pgAddrCompare(&p.addr, &at), 0);
    EXPECT_EQ(sock.sessions[p.uSockId].param, i << 16);
    EXPECT_EQ(peer.Table().FindByAddr(at), i);
    for (unsigned int u = 0; peer.Parts().staged.Unit(u); ++u)
      EXPECT_EQ(peer.Parts().staged.Unit(u)->sockId, 0u) << u;
    EXPECT_EQ(sock.sessions.size(), sessionsBefore + 1);
    EXPECT_THAT(sock.with("Delete"), IsEmpty());
    EXPECT_THAT(proc.with("ObjectDelete"), IsEmpty());
    // The peer's own sync report (method 1, its handle first) went to it
    // once; never a removal.
    const auto &sent = sock.sessions[p.uSockId].queued[0];
    ASSERT_THAT(sent, SizeIs(1));
    ASSERT_GE(sent[0].size(), 4u);
    EXPECT_NE(sent[0][0] | sent[0][1] | sent[0][2] | sent[0][3], 0);
  }
}

}  // namespace
