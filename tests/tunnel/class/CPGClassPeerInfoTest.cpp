// The peer class's smaller services over the recording fakes: the path
// record (request 38 and the path report with its retries on the fake
// clock), the option parsers that reach the transport, the entry reset, the
// drop of every peer, and the waiters an object leaves when it is deleted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CPGOMLParser.h"
#include "ClassPeerFixture.h"

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr unsigned int kLater = 0xFFFFFFFF;

class ClassPeerInfoTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    loggedIn();
    bob = connected("bob", addr4(10, 0, 0, 2, 5000), PGPeerStatus::Synced,
                    kPGPeerAddPathReport | kPGPeerAddStatusOne);
    sock.pathAddrs[1] = addr4(192, 168, 1, 5, 4000);
    sock.pathAddrs[2] = addr4(10, 0, 0, 2, 5000);
    sock.calls.clear();
    proc.calls.clear();
  }
  // An option request with its value escaped into the text.
  unsigned int option(unsigned int object, unsigned int item, const char *value) {
    CPGStringValue text;
    pgOMLFormat(text, "(Item){%u}(Value){%s}", item, value);
    return peer.OnRequest(priv(object), 2, text.Str(), 0, 7);
  }
  std::string path(unsigned int object, unsigned int *code = nullptr) {
    char buf[1024] = {};
    unsigned int through = 0;
    const unsigned int n = peer.Parts().info.HelperPeerInfoBuild(priv(object), 1, buf, sizeof buf, &through);
    if (code) *code = through;
    return std::string(buf, n);
  }
  unsigned int bob = 0;
};

// The path codes of a peer are grouped for the application; the server's
// stay as the transport gives them.
TEST_F(ClassPeerInfoTest, PathCodesAreGroupedForPeers) {
  const struct {
    unsigned int code, peerCode;
  } cases[] = {{4, 128},  {8, 128},  {32, 128}, {12, 129}, {13, 129}, {36, 129}, {24, 130},
               {16, 131}, {18, 131}, {40, 131}, {42, 131}, {33, 33},  {34, 34},  {9, 9}};
  for (const auto &c : cases) {
    sock.pathCode = c.code;
    unsigned int got = 0, svrGot = 0;
    path(bob, &got);
    path(svr, &svrGot);
    EXPECT_EQ(got, c.peerCode) << c.code;
    EXPECT_EQ(svrGot, c.code) << c.code;
  }
}

TEST_F(ClassPeerInfoTest, PathRequestAnswersTheRecordInTextOrBinary) {
  sock.pathCode = 36;
  unit(bob).extra.peerType = 5;
  EXPECT_EQ(peer.OnRequest(priv(bob), 38, "", 0, 9), kLater);
  EXPECT_THAT(
      proc.with("ObjReply"),
      ElementsAre("ObjReply " + std::to_string(bob) +
                  " 0 9 (Type){5}(Through){129}(Proxy){}(AddrLcl){192.168.1.5:4000}(AddrRmt){10.0.0.2:"
                  "5000}(TunnelLcl){}(TunnelRmt){}(PrivateRmt){}"));

  // A peer still connecting has no path: code 0, or 65535 once reported off line.
  const unsigned int carol = add("carol");
  EXPECT_EQ(path(carol),
            "(Type){0}(Through){0}(Proxy){}(AddrLcl){}(AddrRmt){}(TunnelLcl){}(TunnelRmt){}(PrivateRmt){}");
  unit(carol).extra.offLine = 1;
  unsigned int code = 0;
  path(carol, &code);
  EXPECT_EQ(code, 65535u);

  // Binary replies: 128 bytes, addresses as records.
  peer.Initialize(0, &proc, 8, 0);
  proc.objects.clear();
  loggedIn();
  bob = connected("bob", addr4(10, 0, 0, 2, 5000), PGPeerStatus::Synced);
  EXPECT_EQ(peer.OnRequest(priv(bob), 38, "", 0, 9), kLater);
  ASSERT_EQ(proc.lastReply.size(), 128u);
  uint32_t head[2];
  std::memcpy(head, proc.lastReply.data(), 8);
  EXPECT_EQ(head[1], 129u);
  EXPECT_EQ(std::memcmp(proc.lastReply.data() + 28, &sock.pathAddrs[1], 20), 0);
  EXPECT_EQ(std::memcmp(proc.lastReply.data() + 48, &sock.pathAddrs[2], 20), 0);
}

// The path report goes to the application once the path is known; an
// unknown path is tried again 3 s later, at most 3 times.
TEST_F(ClassPeerInfoTest, PathReportRetriesAnUnknownPathThreeTimes) {
  sock.pathCode = 0;
  peer.Parts().info.HelperReportPeerInfo(priv(bob), 0);
  for (unsigned int t = 1; t <= 3; ++t) {
    ASSERT_THAT(proc.with("WaiterAlloc"),
                ElementsAre("WaiterAlloc " + std::to_string(bob) + " 3 7 " + std::to_string(t)));
    proc.calls.clear();
    const unsigned int w = unit(bob).waitPeerWaiter;
    proc.waiters.erase(w);  // the node frees an expired waiter
    peer.OnNotify(priv(bob), kPGNotifyWaiterTimeout, 7, t);
  }
  EXPECT_THAT(proc.with("WaiterAlloc"), IsEmpty());
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());

  sock.pathCode = 4;
  peer.OnNotify(priv(bob), kPGNotifyWaiterTimeout, 7, 0);
  EXPECT_THAT(
      proc.with("ObjExtRequest"),
      ElementsAre("ObjExtRequest " + std::to_string(bob) +
                  " 38 0 (Type){0}(Through){128}(Proxy){}(AddrLcl){192.168.1.5:4000}(AddrRmt){10.0.0.2:"
                  "5000}(TunnelLcl){}(TunnelRmt){}(PrivateRmt){}"));
  EXPECT_EQ(unit(bob).waitPeerWaiter, 0u);

  // Peers that did not ask for path reports hear nothing.
  proc.calls.clear();
  unit(bob).uFlags &= ~kPGPeerAddPathReport;
  peer.Parts().info.HelperReportPeerInfo(priv(bob), 0);
  EXPECT_THAT(proc.with("ObjExtRequest"), IsEmpty());
}

TEST_F(ClassPeerInfoTest, RelayListKeepsCompleteElementsInOrder) {
  EXPECT_EQ(option(bob, 7,
                   "(List){(a){(Type){0}(Load){5}(Addr){127.0.0.1:443}}(b){(Type){1}(Addr){skipped}}"
                   "(c){(Type){1}(Load){2}(Addr){relay.example:80}}}"),
            0u);
  EXPECT_EQ(option(bob, 7, ""), 0u);  // an empty list clears
  EXPECT_THAT(sock.with("SetRelayList"),
              ElementsAre("SetRelayList 2 0/5/127.0.0.1:443 1/2/relay.example:80", "SetRelayList 0"));
}

// Entry reset: the session and address go, waiters are freed, the server
// hears that the peer was given up, the session value and masks are new.
TEST_F(ClassPeerInfoTest, EntryResetStartsTheEntryAfresh) {
  PeerUnit &p = unit(bob);
  const unsigned int sockId = p.uSockId, oldSess = p.uSess[0];
  p.statusWaiter = proc.WaiterAlloc(bob, 5, 0, 0);
  p.waitPeerWaiter = proc.WaiterAlloc(bob, 5, 7, 0);
  p.authInfo = "secret";
  p.uAuthState = 4;
  p.uSess[1] = 99;
  p.pending.push_back({42, kPGPeerDispObjAdd});
  const unsigned int served = add("served", kPGPeerAddSpecial);
  unit(served).extra.agentObject = bob;
  sock.calls.clear();
  proc.calls.clear();

  peer.Parts().info.HelperPeerReset(priv(bob));
  EXPECT_THAT(sock.with("Delete"), ElementsAre("Delete " + std::to_string(sockId)));
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 2, 5000)), kPGPeerNotFound);
  EXPECT_EQ(p.uSockId, 0u);
  EXPECT_EQ(p.statusWaiter, 0u);
  EXPECT_EQ(p.waitPeerWaiter, 0u);
  EXPECT_TRUE(proc.waiters.empty());
  EXPECT_NE(p.uSess[0], oldSess);
  EXPECT_NE(p.uSess[0], 0u);
  EXPECT_EQ(p.uSess[1], 0u);
  EXPECT_EQ(p.uAuthState, 0u);
  EXPECT_TRUE(p.authInfo.empty());
  EXPECT_TRUE(p.pending.empty());
  EXPECT_EQ(p.uSendMask, 0xFFFFFFFFu);
  EXPECT_EQ(p.status, PGPeerStatus::Synced);  // the object stays
  EXPECT_THAT(proc.with("ObjectDelete"), ElementsAre("ObjectDelete " + std::to_string(served)));
  EXPECT_THAT(
      proc.with("MCastAlloc"),
      ElementsAre(::testing::StartsWith("MCastAlloc owner=" + std::to_string(svr) + " method=29 prio=0")));
  const std::vector<uint8_t> name = strField("bob");
  EXPECT_THAT(proc.with("MCastSend"),
              ElementsAre(::testing::EndsWith(" 00020000000000000000000000000000" +
                                              hex(name.data(), unsigned(name.size())))));
}

TEST_F(ClassPeerInfoTest, DropAllKeepsTheServerAndStaticPeers) {
  const unsigned int fixed =
      connected("fixed", addr4(10, 0, 0, 3, 1), PGPeerStatus::Synced, kPGPeerAddAllowed);
  const unsigned int carol = connected("carol", addr4(10, 0, 0, 4, 1), PGPeerStatus::Reached);
  proc.calls.clear();
  peer.Parts().info.HelperPeerDropAll();
  EXPECT_THAT(proc.with("ObjectDelete"),
              ElementsAre("ObjectDelete " + std::to_string(bob), "ObjectDelete " + std::to_string(carol)));
  EXPECT_TRUE(proc.objects.count(fixed));
  EXPECT_TRUE(proc.objects.count(svr));
}

// A peer object that goes answers its waiters as their time-outs would;
// the status and path waiters are the class's own and stay quiet.
TEST_F(ClassPeerInfoTest, DeletingAPeerAnswersItsWaiters) {
  for (unsigned int kind : {0u, 1u, 6u, 7u, 8u}) proc.WaiterAlloc(bob, 10, kind, 100 + kind);
  proc.calls.clear();
  peer.OnNotify(priv(bob), kPGNotifyDeleting, 0, 0);
  const std::string b = std::to_string(bob);
  EXPECT_THAT(proc.with("ObjReply"),
              ElementsAre("ObjReply " + b + " 12 101 ", "ObjReply " + b + " 12 106 (RTT){0}",
                          "ObjReply " + b + " 12 108 "));
  EXPECT_EQ(proc.waiters.size(), 2u);
}

}  // namespace
