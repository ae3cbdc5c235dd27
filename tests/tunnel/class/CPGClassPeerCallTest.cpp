// Calls and messages between peers as they arrive: the call request goes to
// the application with a reply handle, the call reply to the caller's
// waiter, the message to the application; refusals and strangers' replies;
// the object error that answers a message for an object the peer lacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClassPeerFixture.h"

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class ClassPeerCallTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    loggedIn();
    bob = connected("bob", addr4(10, 0, 0, 2, 5000), PGPeerStatus::Synced);
    carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Synced);
    proc.calls.clear();
    sock.calls.clear();
  }
  void fromPeer(unsigned int sender, unsigned int method, const std::string &body, unsigned int value,
                unsigned int flags = 0) {
    std::vector<uint8_t> bytes(body.begin(), body.end());
    sock.sessions[unit(sender).uSockId].inbox.push_back(
        {PGSocketMsg{0, 0, uint16_t(method), uint16_t(flags), 0, value, 0, nullptr, 0}, bytes});
    peer.OnReceive(priv(sender), 0, method, 0, unsigned(bytes.size()), sender);
  }
  unsigned int bob = 0, carol = 0;
};

TEST_F(ClassPeerCallTest, ACallReachesTheApplicationWithAReplyHandle) {
  fromPeer(bob, 9, "TcpSess?Sess=1", 4242);
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(self) +
                                                   " method=10 prio=0 count=1 timeout=30 param=4242"));
  EXPECT_THAT(proc.with("ObjExtRequest"), ElementsAre("ObjExtRequest " + std::to_string(self) + " 35 " +
                                                      std::to_string(bob) + " TcpSess?Sess=1"));
  EXPECT_NE(proc.lastExtHandle, 0u);

  // A node that takes no calls refuses with 13 through the reply handle.
  proc.calls.clear();
  proc.nodeOption = 0x80;
  fromPeer(bob, 9, "x", 1);
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre(::testing::EndsWith("0000000d")));
}

TEST_F(ClassPeerCallTest, AReplyGoesToTheCallersWaiterOnly) {
  const unsigned int waiter = proc.WaiterAlloc(bob, 30, 1, 77);
  fromPeer(bob, 10, "TcpSess?FilePut=a", waiter);
  EXPECT_THAT(proc.with("ObjReply"),
              ElementsAre("ObjReply " + std::to_string(bob) + " 0 77 TcpSess?FilePut=a"));
  // In the text form the zero after the data is counted.
  EXPECT_EQ(proc.lastReply.size(), 18u);
  // The waiter is gone: a second reply finds nothing.
  proc.calls.clear();
  fromPeer(bob, 10, "again", waiter);
  EXPECT_THAT(proc.with("ObjReply"), IsEmpty());

  // An error reply carries its code; one of the wrong size is dropped.
  const unsigned int second = proc.WaiterAlloc(bob, 30, 1, 78);
  fromPeer(bob, 10, std::string("\0\0\0\x0b", 4), second, 1);
  EXPECT_THAT(proc.with("ObjReply"), ElementsAre("ObjReply " + std::to_string(bob) + " 11 78 "));
  proc.calls.clear();
  const unsigned int third = proc.WaiterAlloc(bob, 30, 1, 79);
  fromPeer(bob, 10, "12345", third, 1);
  EXPECT_THAT(proc.with("ObjReply"), IsEmpty());

  // Carol cannot answer bob's call: the caller hears a time-out, not her data.
  fromPeer(carol, 10, "forged", third);
  EXPECT_THAT(proc.with("ObjReply"), ElementsAre("ObjReply " + std::to_string(bob) + " 12 79 "));
}

TEST_F(ClassPeerCallTest, AMessageReachesTheApplication) {
  fromPeer(bob, 11, "Active?1,2", 0);
  EXPECT_THAT(proc.with("ObjExtRequest"), ElementsAre("ObjExtRequest " + std::to_string(self) + " 36 " +
                                                      std::to_string(bob) + " Active?1,2"));
}

// The object error a peer sends back for a message to a handle it does not
// have: {0, handle, drop flag, priority, method, 0}; the value is the one of
// the refused message.
std::string objError(uint32_t handle, uint8_t drop, uint8_t prio, uint16_t method, unsigned int len = 16) {
  std::string b(16, '\0');
  for (int k = 0; k < 4; ++k) b[size_t(4 + k)] = char(handle >> (24 - 8 * k));
  b[8] = char(drop);
  b[9] = char(prio);
  b[10] = char(method >> 8);
  b[11] = char(method);
  b.resize(len);
  return b;
}

// The node forgets the handle for that peer and the peer's queue loses the
// messages for it; a refused call of ours to that peer ends at once with 5,
// and nothing else does: another peer's call, a waiter of another kind, a
// message. A short error is dropped whole.
TEST_F(ClassPeerCallTest, AnObjectErrorCleansTheHandleAndEndsTheRefusedCall) {
  struct Case {
    const char *name;
    bool fromCarol;           // the error's sender (else bob)
    unsigned int waiterKind;  // 0 none; the waiter is bob's
    uint16_t method;
    uint8_t drop;
    unsigned int len;
    bool cleaned, ended;
  } cases[] = {
      {"refused call", false, 1, 9, 1, 16, true, true},
      {"call of another peer", true, 1, 9, 1, 16, true, false},
      {"echo waiter", false, 6, 9, 1, 16, true, false},
      {"message, no drop", false, 0, 11, 0, 16, true, false},
      {"longer body", false, 1, 9, 0, 20, true, true},
      {"short body", false, 1, 9, 1, 15, false, false},
  };
  for (const Case &c : cases) {
    proc.calls.clear();
    sock.calls.clear();
    const unsigned int w = c.waiterKind ? proc.WaiterAlloc(bob, 30, c.waiterKind, 77) : 0;
    const unsigned int sender = c.fromCarol ? carol : bob;
    fromPeer(sender, 12, objError(0x1234, c.drop, 2, c.method, c.len), w);

    std::vector<std::string> cleaned, dropped, replies;
    if (c.cleaned) cleaned.push_back("PeerCleanID " + std::to_string(sender) + " 4660");
    if (c.cleaned && c.drop)
      dropped.push_back("SendDropByObject " + std::to_string(unit(sender).uSockId) + " 2 4660");
    if (c.ended) replies.push_back("ObjReply " + std::to_string(bob) + " 5 77 ");
    EXPECT_EQ(proc.with("PeerCleanID"), cleaned) << c.name;
    EXPECT_EQ(sock.with("SendDropByObject"), dropped) << c.name;
    EXPECT_EQ(proc.with("ObjReply"), replies) << c.name;
    EXPECT_EQ(proc.waiters.count(w), c.waiterKind && !c.ended ? 1u : 0u) << c.name;
    if (w) proc.waiters.erase(w);
  }
}

}  // namespace
