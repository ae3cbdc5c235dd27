// The application's requests to the peer class over the recording fakes:
// the index checks, a table of request codes in both data forms with their
// results and effects, the login, logout and control requests by login
// state, and peer and server addresses with their pending resolutions on
// the fake clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ClassPeerFixture.h"

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

constexpr unsigned int kLater = 0xFFFFFFFF;

// A binary record with numbers and zero-terminated texts at offsets.
class Record {
 public:
  explicit Record(unsigned int size) : m_bytes(size, 0) {}
  Record &num(unsigned int off, uint32_t v) {
    std::memcpy(m_bytes.data() + off, &v, 4);
    return *this;
  }
  Record &text(unsigned int off, const std::string &t) {
    std::memcpy(m_bytes.data() + off, t.data(), t.size());
    return *this;
  }
  const uint8_t *data() const { return m_bytes.data(); }
  unsigned int size() const { return unsigned(m_bytes.size()); }

 private:
  std::vector<uint8_t> m_bytes;
};

class ClassPeerReqTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    self = add("me", kPGPeerAddSelf);
    svr = add("SVR", kPGPeerAddServer);
    bob = connected("bob", addr4(10, 0, 0, 2, 5000), 2);
    peer.SetResolver(
        [this](const char *text, unsigned int family, PGAddr *out, unsigned int max, unsigned int) {
          resolves.push_back(std::string(text) + "/" + std::to_string(family));
          auto it = names.find(text);
          if (it == names.end() || it->second.empty()) return 0u;
          const unsigned int n = std::min(max, unsigned(it->second.size()));
          for (unsigned int k = 0; k < n; ++k) out[k] = it->second[k];
          return n;
        });
    sock.calls.clear();
    proc.calls.clear();
  }

  unsigned int request(unsigned int object, unsigned int code, const std::string &text) {
    return peer.OnRequest(priv(object), code, text.c_str(), 0, 7);
  }
  unsigned int request(unsigned int object, unsigned int code, const Record &rec) {
    return peer.OnRequest(priv(object), code, rec.data(), rec.size(), 7);
  }
  void tick(unsigned int n = 1) {
    for (unsigned int k = 0; k < n; ++k) {
      proc.second++;
      peer.OnTimer(proc.second, 0, 1);
    }
  }

  unsigned int bob = 0;
  std::map<std::string, std::vector<PGAddr>> names;
  std::vector<std::string> resolves;
};

TEST_F(ClassPeerReqTest, IndexAndStatusChecks) {
  EXPECT_EQ(peer.OnRequest(peer.PeerMax(), 2, "(Item){2}(Value){9}", 0, 0), 5u);
  EXPECT_EQ(peer.OnRequest(peer.PeerMax() + 1, 2, "(Item){2}(Value){9}", 0, 0), 5u);
  EXPECT_EQ(peer.OnRequest(7, 2, "(Item){2}(Value){9}", 0, 0), 6u);  // a free entry
  EXPECT_EQ(request(bob, 99, ""), 4u);
  EXPECT_EQ(request(bob, 35, "call"), 4u);  // calls are served elsewhere
}

// Option items and the other plain requests, as OML text.
TEST_F(ClassPeerReqTest, RequestTable) {
  struct Case {
    const char *what;
    bool onServer;
    unsigned int code;
    std::string text;
    unsigned int result;
    std::function<void(ClassPeerReqTest &)> check;
  } cases[] = {
      {"login wait floor", false, 2, "(Item){2}(Value){0}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Options().loginWait, 5u); }},
      {"empty item", false, 2, "(Item){}(Value){1}", 2, nullptr},
      {"value too long", false, 2, "(Item){2}(Value){" + std::string(256, '1') + "}", 2, nullptr},
      {"call time-out floor", false, 2, "(Item){3}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.unit(t.bob).callTimeout, 3u); }},
      {"driver selection out of range", false, 2, "(Item){4}(Value){3}", 2, nullptr},
      {"driver selection", false, 2, "(Item){4}(Value){1}", 0,
       [](ClassPeerReqTest &t) {
         EXPECT_EQ(t.unit(t.bob).driverSelect, 1u);
         EXPECT_THAT(t.sock.with("PeerOptSet"),
                     ElementsAre("PeerOptSet " + std::to_string(t.unit(t.bob).uSockId) + " 0 1"));
       }},
      {"multipath mode", false, 2, "(Item){19}(Value){2}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.unit(t.bob).multipathMode, 2u); }},
      {"receive backlog default", false, 2, "(Item){5}(Value){0}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Options().recvBacklogMax, 32u); }},
      {"send backlog", false, 2, "(Item){6}(Value){7}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Options().sendBacklogMax, 7u); }},
      {"relogin maximum below 30", false, 2, "(Item){15}(Value){&AInterval&B&E5&F&AMax&B&E29&F}", 2, nullptr},
      {"relogin interval 0", false, 2, "(Item){15}(Value){&AInterval&B&E0&F}", 2, nullptr},
      {"relogin timing", false, 2, "(Item){15}(Value){&AInterval&B&E5&F&AMax&B&E60&F}", 0,
       [](ClassPeerReqTest &t) {
         EXPECT_EQ(t.peer.Options().reloginInterval, 5u);
         EXPECT_EQ(t.peer.Options().reloginMax, 60u);
       }},
      {"peer flags", false, 2, "(Item){16}(Value){32}", 0,
       [](ClassPeerReqTest &t) {
         EXPECT_EQ(t.unit(t.bob).uFlags & 32u, 32u);
         EXPECT_EQ(t.proc.params[t.bob], t.unit(t.bob).uFlags);
       }},
      {"wait-peer floor", false, 2, "(Item){17}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Options().waitPeerTimeout, 5u); }},
      {"buffer floor", false, 2, "(Item){18}(Value){1000}", 0,
       [](ClassPeerReqTest &t) {
         EXPECT_EQ(t.peer.OnRequest(t.priv(t.bob), 3, "(Item){18}", 0, 9), kLater);
         EXPECT_THAT(t.proc.with("ObjReply"),
                     ElementsAre("ObjReply " + std::to_string(t.bob) + " 0 9 (Item){18}(Value){131072}"));
       }},
      {"restricted masks", false, 2, "(Item){22}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Options().restrictedMasks, 1u); }},
      {"authorisation", false, 2, "(Item){23}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.AuthRequired(), 1u); }},
      {"transport item", false, 2, "(Item){12}(Value){1}", 4, nullptr},
      {"unknown item", false, 2, "(Item){99}(Value){1}", 2, nullptr},
      {"option get of another item", false, 3, "(Item){2}", 2, nullptr},
      {"login on a peer", false, 32, "(User){u}", 5, nullptr},
      {"logout on a peer", false, 33, "", 2, nullptr},
      {"control with an action", true, 4, "(Action){1}", 2, nullptr},
      {"control without a login", true, 4, "(Action){0}", 6, nullptr},
      {"status query", false, 34, "", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    proc.calls.clear();
    sock.calls.clear();
    EXPECT_EQ(request(c.onServer ? svr : bob, c.code, c.text), c.result);
    if (c.check) c.check(*this);
  }
  EXPECT_EQ(peer.OnRequest(priv(bob), 34, "abc", 3, 0), 2u);
}

TEST_F(ClassPeerReqTest, BinaryForms) {
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 2).text(4, "9")), 0u);
  EXPECT_EQ(peer.Options().loginWait, 9u);
  EXPECT_EQ(request(bob, 2, Record(259).num(0, 2).text(4, "8")), 2u);                    // wrong size
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 2).text(4, std::string(256, '8'))), 2u);  // unterminated
  EXPECT_EQ(peer.Options().loginWait, 9u);
  proc.objects.clear();
  peer.Initialize(0, &proc, 8, 0);  // binary replies
  self = add("me", kPGPeerAddSelf);
  bob = add("bob");
  EXPECT_EQ(request(bob, 3, Record(260).num(0, 18)), kLater);
  Record want(260);
  want.num(0, 18).text(4, "131072");
  EXPECT_EQ(proc.lastReply, std::vector<uint8_t>(want.data(), want.data() + 260));
}

// The login request by login state.
TEST_F(ClassPeerReqTest, LoginRequestByState) {
  sock.proxyAddr = addr4(127, 0, 0, 1, 7781);
  EXPECT_EQ(request(svr, 32, "(User){}(Pass){x}"), 2u);
  EXPECT_EQ(request(svr, 32, "(User){" + std::string(128, 'u') + "}"), 2u);
  EXPECT_EQ(request(svr, 32, Record(512).text(0, "alice").text(128, "pw").text(256, "(Ver){1}")), kLater);
  EXPECT_EQ(peer.Login().mode, 1u);
  EXPECT_EQ(peer.Login().status, 1u);
  EXPECT_EQ(peer.Login().handle, 7u);
  EXPECT_EQ(peer.Login().param, "(Ver){1}");
  for (unsigned int status : {1u, 2u, 3u}) {
    peer.Login().status = status;
    EXPECT_EQ(request(svr, 32, "(User){bob}"), 14u) << status;
    EXPECT_EQ(peer.Login().user, "alice");
  }
  // Waiting to log in again: the new texts restart it at once.
  peer.Login().status = 4;
  peer.Login().established = 1;
  EXPECT_EQ(request(svr, 32, "(User){carol}(Pass){p2}"), kLater);
  EXPECT_EQ(peer.Login().user, "carol");
  EXPECT_EQ(peer.Login().param, "");
  EXPECT_EQ(peer.Login().status, 1u);
  EXPECT_EQ(peer.Login().established, 0u);
}

TEST_F(ClassPeerReqTest, LogoutSendsOnlyWhenLoggedIn) {
  peer.Login().mode = 2;
  peer.Login().user = "alice";
  peer.Login().status = 3;
  peer.Login().handle = 5;
  EXPECT_EQ(request(svr, 33, ""), 0u);
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(svr) +
                                                   " method=5 prio=0 count=1 timeout=3 param=0"));
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre("MCastSend 501 00000000"));
  EXPECT_EQ(peer.Login().mode, 0u);
  EXPECT_EQ(peer.Login().status, 0u);
  EXPECT_EQ(peer.Login().handle, 0u);
  EXPECT_EQ(peer.Login().user, "");
  proc.calls.clear();
  EXPECT_EQ(request(svr, 33, ""), 0u);
  EXPECT_THAT(proc.with("MCastAlloc"), IsEmpty());
}

TEST_F(ClassPeerReqTest, ControlByLoginState) {
  sock.proxyAddr = addr4(127, 0, 0, 1, 7781);
  peer.Login().user = "alice";
  peer.Login().mode = 2;
  peer.Login().tryCount = 4;
  peer.Login().status = 2;
  EXPECT_EQ(request(svr, 4, "(Action){0}(Param){40}"), 0u);
  EXPECT_EQ(peer.Login().status, 1u);
  EXPECT_EQ(peer.Login().timer, 15u);
  EXPECT_EQ(peer.Login().tryCount, 0u);
  EXPECT_THAT(sock.with("SetSockTimeout"), ElementsAre("SetSockTimeout 0 40"));

  peer.Login().status = 3;
  proc.calls.clear();
  EXPECT_EQ(request(svr, 4, Record(260)), 0u);
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre("MCastSend 501 00000000000000000000000000000000"));

  peer.Login().status = 4;
  EXPECT_EQ(request(svr, 4, "(Action){0}"), 0u);
  EXPECT_EQ(peer.Login().status, 1u);  // the login started again at once
}

TEST_F(ClassPeerReqTest, StatusQuerySendsOrQueues) {
  peer.Login().status = 3;
  unit(svr).uStatus = 3;
  EXPECT_EQ(request(bob, 34, "(Option){1}"), 0u);
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(svr) +
                                                   " method=7 prio=0 count=1 timeout=3 param=901"));
  proc.mcastSendResult = 1;
  EXPECT_EQ(peer.OnRequest(priv(bob), 34, "abcd", 4, 0), 0u);
  EXPECT_EQ(unit(bob).dispBits & kPGPeerDispStatus, kPGPeerDispStatus);
}

// A peer's address: only for static peers and the server, resolved at once
// when it can be, else queued and applied by the timer.
TEST_F(ClassPeerReqTest, PeerAddressRequests) {
  EXPECT_EQ(request(bob, 37, "(Addr){10.0.0.9:6000}"), 13u);
  const unsigned int dev = add("dev", kPGPeerAddAllowed);
  names["10.0.0.9:6000"] = {addr4(10, 0, 0, 9, 6000)};
  names["10.0.0.1:443"] = {addr4(10, 0, 0, 1, 443)};
  EXPECT_EQ(request(dev, 37, "(Addr){}"), 2u);
  EXPECT_EQ(peer.OnRequest(priv(dev), 37, nullptr, 0, 0), 2u);
  EXPECT_EQ(request(dev, 37, "(Addr){10.0.0.9:6000}(Proxy){10.0.0.1:443}"), 0u);
  EXPECT_EQ(peer.PeerFindByAddr(addr4(10, 0, 0, 9, 6000)), priv(dev));
  EXPECT_THAT(sock.with("SetPeerProxy"),
              ElementsAre("SetPeerProxy " + std::to_string(unit(dev).uSockId) + " '0:0:0:a000001:443:0' ''"));
  // Another peer's address is refused.
  const unsigned int dev2 = add("dev2", kPGPeerAddAllowed);
  names["10.0.0.2:5000"] = {addr4(10, 0, 0, 2, 5000)};
  EXPECT_EQ(request(dev2, 37, "(Addr){10.0.0.2:5000}"), 17u);
  // A name that does not resolve yet waits for the timer.
  EXPECT_EQ(request(dev2, 37, "(Addr){late.test:7000}"), 0u);
  EXPECT_EQ(peer.ResolveCount(), 1u);
  EXPECT_EQ(request(dev2, 37, "(Addr){late.test:7000}"), 0u);  // one record per key
  EXPECT_EQ(peer.ResolveCount(), 1u);
  tick(2);
  names["late.test:7000"] = {addr4(10, 0, 0, 7, 7000)};
  tick(1);
  EXPECT_EQ(peer.ResolveCount(), 0u);
  EXPECT_EQ(peer.PeerFindByAddr(addr4(10, 0, 0, 7, 7000)), priv(dev2));
}

TEST_F(ClassPeerReqTest, PendingResolutionTimesOut) {
  const unsigned int dev = add("dev", kPGPeerAddAllowed);
  EXPECT_EQ(request(dev, 37, "(Addr){never.test:1}"), 0u);
  tick(29);
  EXPECT_EQ(peer.ResolveCount(), 1u);
  tick(1);
  EXPECT_EQ(peer.ResolveCount(), 0u);
  EXPECT_THAT(proc.with("ObjExtRequest"), ElementsAre("ObjExtRequest " + std::to_string(dev) + " 1 " +
                                                      std::to_string(dev) + " (Meth){37}(Error){2}"));
}

// The server's address goes to the transport as its server list; the server
// peer's session follows the transport's choice.
TEST_F(ClassPeerReqTest, ServerAddressRequest) {
  names["rv.test:7781"] = {addr4(127, 0, 0, 9, 7781), addr4(127, 0, 0, 8, 7781)};
  EXPECT_EQ(request(svr, 37, Record(384).text(0, "rv.test:7781")), 0u);
  EXPECT_THAT(sock.with("SetSvrName"), ElementsAre("SetSvrName 'rv.test:7781'"));
  EXPECT_THAT(sock.with("SetProxy"), ElementsAre("SetProxy 2"));
  EXPECT_EQ(peer.PeerFindByAddr(addr4(127, 0, 0, 9, 7781)), priv(svr));
  // Applied again: the list goes to the transport, the session stays.
  sock.calls.clear();
  EXPECT_EQ(request(svr, 37, "(Addr){rv.test:7781}"), 0u);
  EXPECT_THAT(sock.with("SetProxy"), SizeIs(1));
  EXPECT_THAT(sock.with("Delete"), IsEmpty());
  // A server name that does not resolve keeps being tried.
  names.erase("rv.test:7781");
  EXPECT_EQ(request(svr, 37, "(Addr){rv.test:7781}"), 0u);
  tick(40);
  EXPECT_EQ(peer.ResolveCount(), 1u);
}

// The server's address is applied again when the login times out and the
// address is a name.
TEST_F(ClassPeerReqTest, LoginTimeoutReappliesServerName) {
  names["rv.test:7781"] = {addr4(127, 0, 0, 9, 7781)};
  ASSERT_EQ(request(svr, 37, "(Addr){rv.test:7781}"), 0u);
  ASSERT_EQ(request(svr, 32, "(User){alice}"), kLater);
  resolves.clear();
  tick(15);
  EXPECT_EQ(peer.Login().status, 0u);
  EXPECT_THAT(resolves, ElementsAre("rv.test:7781/2"));
}

}  // namespace
