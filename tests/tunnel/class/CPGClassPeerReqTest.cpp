// The application's requests to the peer class over the recording fakes:
// the index checks, a table of request codes in both data forms with their
// results and effects, the login, logout and control requests by login
// state, and peer and server addresses with their pending resolutions on
// the fake clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "ClassPeerFixture.h"

namespace CPGClassPeerReqTestFile {  // own names in a unity batch

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// The result of a request that is answered by a reply instead of by the return value. The reply
// may already be out by then: an option get returns this and its ObjReply line is recorded during
// the same call.
constexpr unsigned int kLater = 0xFFFFFFFF;

// A binary record with numbers and zero-terminated texts at offsets.
class Record {
 public:
  // The bytes start as zero, so a field that is not set reads as 0 or as an empty text, and a text
  // shorter than its field is terminated without further work.
  explicit Record(unsigned int size) : m_bytes(size, 0) {}
  // Copies four bytes in the machine's own byte order and without a bounds check, so off + 4 must
  // not exceed the record's size.
  Record &num(unsigned int off, uint32_t v) {
    std::memcpy(m_bytes.data() + off, &v, 4);
    return *this;
  }
  // Writes the characters but no terminating zero. A text as long as its field therefore makes an
  // unterminated one: 256 characters at offset 4 of a 260-byte record leave no zero behind them.
  // There is no bounds check here either.
  Record &text(unsigned int off, const std::string &t) {
    std::memcpy(m_bytes.data() + off, t.data(), t.size());
    return *this;
  }
  const uint8_t *data() const { return m_bytes.data(); }
  unsigned int size() const { return unsigned(m_bytes.size()); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Starts each test with three peers, the node itself, the server and a connected plain peer, and
// replaces name resolution with a table that the test fills. The two request helpers send the same
// code with text or with a record, and tick moves the fake clock and the peer class together.
class ClassPeerReqTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    self = add("me", kPGPeerAddSelf);
    svr = add("SVR", kPGPeerAddServer);
    bob = connected("bob", addr4(10, 0, 0, 2, 5000), PGPeerStatus::Reached);
    // The resolver notes each lookup as text/family, then answers from the names table. It runs
    // whenever the peer class resolves, so a test can add or remove a name between two ticks to
    // change the outcome.
    peer.Parts().resolve.SetResolver(
        [this](const char *text, unsigned int family, PGAddr *out, unsigned int max, unsigned int) {
          resolves.push_back(std::string(text) + "/" + std::to_string(family));
          auto it = names.find(text);
          // A missing name and a name with an empty address list both count as not resolved, which
          // the caller sees as 0 addresses.
          if (it == names.end() || it->second.empty()) return 0u;
          // The caller's array holds max entries, so a longer list is cut to that.
          const unsigned int n = std::min(max, unsigned(it->second.size()));
          for (unsigned int k = 0; k < n; ++k) out[k] = it->second[k];
          return n;
        });
    // Adding and connecting the peers has recorded calls of its own. They are dropped so that
    // exact comparisons in the tests see just what the request caused.
    sock.calls.clear();
    proc.calls.clear();
  }

  // Size 0 marks the data as zero-terminated OML text. The last argument, 7, is the request's
  // handle, which comes back in the expected ObjReply and WaiterAlloc lines.
  unsigned int request(unsigned int object, unsigned int code, const std::string &text) {
    return peer.OnRequest(priv(object), code, text.c_str(), 0, 7);
  }
  // The size passed along is what makes the data a binary record, so an empty Record would be
  // taken as text.
  unsigned int request(unsigned int object, unsigned int code, const Record &rec) {
    return peer.OnRequest(priv(object), code, rec.data(), rec.size(), 7);
  }
  // Goes one second at a time and calls the timer for each, because pending resolutions and the
  // login count timer calls or seconds; one jump of n seconds would not be the same test.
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
  // PeerMax is the first index outside the table, so both it and the next one give 5, while an
  // index inside the table without a peer gives 6.
  EXPECT_EQ(peer.OnRequest(peer.PeerMax(), 2, "(Item){2}(Value){9}", 0, 0), 5u);
  EXPECT_EQ(peer.OnRequest(peer.PeerMax() + 1, 2, "(Item){2}(Value){9}", 0, 0), 5u);
  EXPECT_EQ(peer.OnRequest(7, 2, "(Item){2}(Value){9}", 0, 0), 6u);  // a free entry
  EXPECT_EQ(request(bob, 99, ""), 4u);
  EXPECT_EQ(request(bob, 45, "(Peer){x}(Data){y}"), 4u);  // agents and special peers only
}

// Option items and the other plain requests, as OML text.
TEST_F(ClassPeerReqTest, RequestTable) {
  // The rows run in order on one fixture, so an option set by one row is still set for the next.
  // Rows with a null check compare the result alone. A value that is itself OML has its marks
  // escaped: &A and &B stand for the round brackets, &E and &F for the braces.
  struct Case {
    const char *what;
    bool onServer;
    unsigned int code;
    std::string text;
    unsigned int result;
    std::function<void(ClassPeerReqTest &)> check;
  } cases[] = {
      {"login wait floor", false, 2, "(Item){2}(Value){0}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Table().opt.loginWait, 5u); }},
      {"empty item", false, 2, "(Item){}(Value){1}", 2, nullptr},
      {"value too long", false, 2, "(Item){2}(Value){" + std::string(256, '1') + "}", 2, nullptr},
      {"call time-out floor", false, 2, "(Item){3}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.unit(t.bob).callTimeout, 3u); }},
      {"driver selection out of range", false, 2, "(Item){4}(Value){3}", 2, nullptr},
      {"driver selection", false, 2, "(Item){4}(Value){1}", 0,
       [](ClassPeerReqTest &t) {
         // The choice is kept in the peer's entry and also handed to its session, which the
         // recorded call names by socket id.
         EXPECT_EQ(t.unit(t.bob).driverSelect, 1u);
         EXPECT_THAT(t.sock.with("PeerOptSet"),
                     ElementsAre("PeerOptSet " + std::to_string(t.unit(t.bob).uSockId) + " 0 1"));
       }},
      {"multipath mode", false, 2, "(Item){19}(Value){2}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.unit(t.bob).multipathMode, 2u); }},
      {"receive backlog default", false, 2, "(Item){5}(Value){0}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Table().opt.recvBacklogMax, 32u); }},
      {"send backlog", false, 2, "(Item){6}(Value){7}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Table().opt.sendBacklogMax, 7u); }},
      {"relogin maximum below 30", false, 2, "(Item){15}(Value){&AInterval&B&E5&F&AMax&B&E29&F}", 2, nullptr},
      {"relogin interval 0", false, 2, "(Item){15}(Value){&AInterval&B&E0&F}", 2, nullptr},
      {"relogin timing", false, 2, "(Item){15}(Value){&AInterval&B&E5&F&AMax&B&E60&F}", 0,
       [](ClassPeerReqTest &t) {
         // The value reads (Interval){5}(Max){60} once unescaped. The two rows before it show the
         // limits: a maximum of 29 and an interval of 0 are each refused with 2.
         EXPECT_EQ(t.peer.Table().opt.reloginInterval, 5u);
         EXPECT_EQ(t.peer.Table().opt.reloginMax, 60u);
       }},
      {"peer flags", false, 2, "(Item){16}(Value){32}", 0,
       [](ClassPeerReqTest &t) {
         // The flag must reach both the peer's entry and the node's parameter for the object, and
         // the two must hold the same value.
         EXPECT_EQ(t.unit(t.bob).uFlags & 32u, 32u);
         EXPECT_EQ(t.proc.params[t.bob], t.unit(t.bob).uFlags);
       }},
      {"wait-peer floor", false, 2, "(Item){17}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Table().opt.waitPeerTimeout, 5u); }},
      {"buffer floor", false, 2, "(Item){18}(Value){1000}", 0,
       [](ClassPeerReqTest &t) {
         // The buffer size is read back through an option get, which shows that 1000 was raised to
         // 131072. This call uses handle 9 instead of 7 to show that the reply carries the handle
         // of its own request.
         EXPECT_EQ(t.peer.OnRequest(t.priv(t.bob), 3, "(Item){18}", 0, 9), kLater);
         EXPECT_THAT(t.proc.with("ObjReply"),
                     ElementsAre("ObjReply " + std::to_string(t.bob) + " 0 9 (Item){18}(Value){131072}"));
       }},
      {"restricted masks", false, 2, "(Item){22}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.Table().opt.restrictedMasks, 1u); }},
      {"authorisation", false, 2, "(Item){23}(Value){1}", 0,
       [](ClassPeerReqTest &t) { EXPECT_EQ(t.peer.AuthRequired(), 1u); }},
      {"initial window", false, 2, "(Item){12}(Value){16}", 0,
       [](ClassPeerReqTest &t) {
         // The transport gets the item number itself as the first argument, followed by the value.
         EXPECT_THAT(t.sock.with("TransportTune"), ElementsAre("TransportTune 12 16"));
       }},
      {"session MDU", false, 2, "(Item){0}(Value){1000}", 0,
       [](ClassPeerReqTest &t) {
         // This setting belongs to one session, so the call names the socket id. The rows after it
         // show that 5000 is refused with 2 and that a peer without a session gives 6.
         EXPECT_THAT(t.sock.with("SetPeerMDU"),
                     ElementsAre("SetPeerMDU " + std::to_string(t.unit(t.bob).uSockId) + " 1000"));
       }},
      {"session MDU refused", false, 2, "(Item){0}(Value){5000}", 2, nullptr},
      {"session MDU without session", true, 2, "(Item){0}(Value){1000}", 6, nullptr},
      {"UDP4 option", false, 2, "(Item){9}(Value){7}", 0,
       [](ClassPeerReqTest &t) { EXPECT_THAT(t.sock.with("Udp4Option"), ElementsAre("Udp4Option 1 7")); }},
      {"LAN switch without a LAN driver", false, 2, "(Item){1}(Value){&AEnable&B&E0&F}", 1,
       [](ClassPeerReqTest &t) { EXPECT_THAT(t.sock.with("LanEnable"), ElementsAre("LanEnable 0  ")); }},
      {"relay list", false, 2, "(Item){7}(Value){&AL&B&E&Aa&B&E&AType&B&E0&F&ALoad&B&E1&F&AAddr&B&Ex&F&F&F}",
       0,
       [](ClassPeerReqTest &t) {
         // Unescaped, the value is (L){(a){(Type){0}(Load){1}(Addr){x}}}: one relay, recorded as
         // its type, load and address.
         EXPECT_THAT(t.sock.with("SetRelayList"), ElementsAre("SetRelayList 1 0/1/x"));
       }},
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
    // Without clearing both records here, the ElementsAre checks would also see the calls of
    // earlier rows.
    proc.calls.clear();
    sock.calls.clear();
    EXPECT_EQ(request(c.onServer ? svr : bob, c.code, c.text), c.result);
    if (c.check) c.check(*this);
  }
  // Three bytes are refused here and five in the table of all codes, whereas a four-byte record is
  // accepted.
  EXPECT_EQ(peer.OnRequest(priv(bob), 34, "abc", 3, 0), 2u);
}

TEST_F(ClassPeerReqTest, BinaryForms) {
  // The option record is a 4-byte item number followed by a 256-byte text field, 260 bytes in all;
  // the value travels as text even in the binary form.
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 2).text(4, "9")), 0u);
  EXPECT_EQ(peer.Table().opt.loginWait, 9u);
  EXPECT_EQ(request(bob, 2, Record(259).num(0, 2).text(4, "8")), 2u);                    // wrong size
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 2).text(4, std::string(256, '8'))), 2u);  // unterminated
  // The refused records carried 8, so a value still at 9 shows that they were checked before
  // anything was stored.
  EXPECT_EQ(peer.Table().opt.loginWait, 9u);
  // The objects of the first start are removed before the peer class is initialised again, and the
  // peers are then added anew, since the ids and entries made in SetUp belong to the earlier
  // start.
  proc.objects.clear();
  peer.Initialize(0, &proc, 8, 0);  // binary replies
  self = add("me", kPGPeerAddSelf);
  bob = add("bob");
  EXPECT_EQ(request(bob, 3, Record(260).num(0, 18)), kLater);
  Record want(260);
  want.num(0, 18).text(4, "131072");
  // Compares all 260 bytes, so the reply must use the request's layout and have zeros after the
  // text.
  EXPECT_EQ(proc.lastReply, std::vector<uint8_t>(want.data(), want.data() + 260));
}

// The login request by login state.
TEST_F(ClassPeerReqTest, LoginRequestByState) {
  sock.proxyAddr = addr4(127, 0, 0, 1, 7781);
  // A login needs a user name, and a password alone does not help.
  EXPECT_EQ(request(svr, 32, "(User){}(Pass){x}"), 2u);
  // The user field of the binary form ends at offset 128, where the password starts. With its
  // terminating zero it holds 127 characters, and the text form refuses 128 as well.
  EXPECT_EQ(request(svr, 32, "(User){" + std::string(128, 'u') + "}"), 2u);
  EXPECT_EQ(request(svr, 32, Record(512).text(0, "alice").text(128, "pw").text(256, "(Ver){1}")), kLater);
  EXPECT_EQ(peer.Parts().login.Rec().mode, PGPeerLoginMode::Requested);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);
  // The handle is kept with the login, since the request is answered after it has returned.
  EXPECT_EQ(peer.Parts().login.Rec().handle, 7u);
  EXPECT_EQ(peer.Parts().login.Rec().param, "(Ver){1}");
  // In each of these three states a second login is refused with 14, and the stored user shows
  // that the refused texts did not replace the first ones.
  for (unsigned int status : {1u, 2u, 3u}) {
    peer.Parts().login.Rec().status = PGPeerLoginStatus(status);
    EXPECT_EQ(request(svr, 32, "(User){bob}"), 14u) << status;
    EXPECT_EQ(peer.Parts().login.Rec().user, "alice");
  }
  // Waiting to log in again: the new texts restart it at once.
  peer.Parts().login.Rec().status = PGPeerLoginStatus::ReloginWait;
  // Set to 1 beforehand so that the check for 0 below proves the restart resets it.
  peer.Parts().login.Rec().established = 1;
  EXPECT_EQ(request(svr, 32, "(User){carol}(Pass){p2}"), kLater);
  EXPECT_EQ(peer.Parts().login.Rec().user, "carol");
  // The new request has no Param, and the one stored by the first login is emptied rather than
  // kept: the texts are replaced as a set.
  EXPECT_EQ(peer.Parts().login.Rec().param, "");
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);
  EXPECT_EQ(peer.Parts().login.Rec().established, 0u);
}

TEST_F(ClassPeerReqTest, LogoutSendsOnlyWhenLoggedIn) {
  // The login record is filled in directly, which puts the peer class in the logged-in state
  // without an exchange with a server.
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
  peer.Parts().login.Rec().user = "alice";
  peer.Parts().login.Rec().status = PGPeerLoginStatus::LoggedIn;
  peer.Parts().login.Rec().handle = 5;
  EXPECT_EQ(request(svr, 33, ""), 0u);
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(svr) +
                                                   " method=5 prio=0 count=1 timeout=3 param=0"));
  // The logout message goes to the server peer with a body of four zero bytes. MCastSend lines
  // show the body in hex.
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre("MCastSend 501 00000000"));
  // The whole login record is cleared after the send: mode, status, handle and user.
  EXPECT_EQ(peer.Parts().login.Rec().mode, PGPeerLoginMode::None);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::Idle);
  EXPECT_EQ(peer.Parts().login.Rec().handle, 0u);
  EXPECT_EQ(peer.Parts().login.Rec().user, "");
  proc.calls.clear();
  // With nobody logged in the request still succeeds, but no message is made.
  EXPECT_EQ(request(svr, 33, ""), 0u);
  EXPECT_THAT(proc.with("MCastAlloc"), IsEmpty());
}

TEST_F(ClassPeerReqTest, ControlByLoginState) {
  sock.proxyAddr = addr4(127, 0, 0, 1, 7781);
  peer.Parts().login.Rec().user = "alice";
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
  // A count other than 0 lets the check below show that the control request resets it.
  peer.Parts().login.Rec().tryCount = 4;
  peer.Parts().login.Rec().status = PGPeerLoginStatus::Sent;
  // Param 40 goes on to the transport as the socket time-out. The login that was already sent
  // returns to ToSend with a fresh 15-second timer, so it is sent again.
  EXPECT_EQ(request(svr, 4, "(Action){0}(Param){40}"), 0u);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);
  EXPECT_EQ(peer.Parts().login.Rec().timer, 15u);
  EXPECT_EQ(peer.Parts().login.Rec().tryCount, 0u);
  EXPECT_THAT(sock.with("SetSockTimeout"), ElementsAre("SetSockTimeout 0 40"));

  peer.Parts().login.Rec().status = PGPeerLoginStatus::LoggedIn;
  proc.calls.clear();
  // A record of zeros is action 0 with an empty Param. While logged in, the request sends a
  // message to the server instead of restarting the login.
  EXPECT_EQ(request(svr, 4, Record(260)), 0u);
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre("MCastSend 501 00000000000000000000000000000000"));

  peer.Parts().login.Rec().status = PGPeerLoginStatus::ReloginWait;
  EXPECT_EQ(request(svr, 4, "(Action){0}"), 0u);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ToSend);  // the login started again at once
}

TEST_F(ClassPeerReqTest, StatusQuerySendsOrQueues) {
  peer.Parts().login.Rec().status = PGPeerLoginStatus::LoggedIn;
  // The query about a peer goes through the server, so the test makes the login and the server
  // peer ready first; the expected multicast is owned by the server, not by the peer asked about.
  unit(svr).status = PGPeerStatus::Synced;
  EXPECT_EQ(request(bob, 34, "(Option){1}"), 0u);
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(svr) +
                                                   " method=7 prio=0 count=1 timeout=3 param=901"));
  // Makes the fake refuse the send. The request still returns 0, because the query is noted as a
  // bit on the peer and left for later.
  proc.mcastSendResult = 1;
  EXPECT_EQ(peer.OnRequest(priv(bob), 34, "abcd", 4, 0), 0u);
  EXPECT_EQ(unit(bob).dispBits & kPGPeerDispStatus, kPGPeerDispStatus);
}

// A peer's address: only for static peers and the server, resolved at once
// when it can be, else queued and applied by the timer.
TEST_F(ClassPeerReqTest, PeerAddressRequests) {
  // This peer was not added with kPGPeerAddAllowed, so setting its address gives 13.
  EXPECT_EQ(request(bob, 37, "(Addr){10.0.0.9:6000}"), 13u);
  const unsigned int dev = add("dev", kPGPeerAddAllowed);
  // The table is searched by the whole text with its port, so the entry must be spelled exactly as
  // the request's address.
  names["10.0.0.9:6000"] = {addr4(10, 0, 0, 9, 6000)};
  names["10.0.0.1:443"] = {addr4(10, 0, 0, 1, 443)};
  EXPECT_EQ(request(dev, 37, "(Addr){}"), 2u);
  EXPECT_EQ(peer.OnRequest(priv(dev), 37, nullptr, 0, 0), 2u);
  EXPECT_EQ(request(dev, 37, "(Addr){10.0.0.9:6000}(Proxy){10.0.0.1:443}"), 0u);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 9, 6000)), priv(dev));
  EXPECT_THAT(sock.with("SetPeerProxy"),
              ElementsAre("SetPeerProxy " + std::to_string(unit(dev).uSockId) + " '0:0:0:a000001:443:0' ''"));
  // Another peer's address is refused.
  const unsigned int dev2 = add("dev2", kPGPeerAddAllowed);
  // This is the address at which the fixture's plain peer is connected, so taking it for a second
  // peer gives 17.
  names["10.0.0.2:5000"] = {addr4(10, 0, 0, 2, 5000)};
  EXPECT_EQ(request(dev2, 37, "(Addr){10.0.0.2:5000}"), 17u);
  // A name that does not resolve yet waits for the timer.
  EXPECT_EQ(request(dev2, 37, "(Addr){late.test:7000}"), 0u);
  // Result 0 means accepted, not applied: the address is still waiting as one pending record.
  EXPECT_EQ(peer.Parts().resolve.Count(), 1u);
  EXPECT_EQ(request(dev2, 37, "(Addr){late.test:7000}"), 0u);  // one record per key
  EXPECT_EQ(peer.Parts().resolve.Count(), 1u);
  // Two timer calls with the name still unknown must keep the record. The name is added only then,
  // and the next call both resolves it and removes the record.
  tick(2);
  names["late.test:7000"] = {addr4(10, 0, 0, 7, 7000)};
  tick(1);
  EXPECT_EQ(peer.Parts().resolve.Count(), 0u);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(10, 0, 0, 7, 7000)), priv(dev2));
}

TEST_F(ClassPeerReqTest, PendingResolutionTimesOut) {
  const unsigned int dev = add("dev", kPGPeerAddAllowed);
  EXPECT_EQ(request(dev, 37, "(Addr){never.test:1}"), 0u);
  // The limit is 30 seconds: after 29 the record is still there, and the thirtieth call removes
  // it.
  tick(29);
  EXPECT_EQ(peer.Parts().resolve.Count(), 1u);
  tick(1);
  EXPECT_EQ(peer.Parts().resolve.Count(), 0u);
  // The request had already returned 0, so the failure is reported to the application by a
  // separate request on the peer's object, with the method 37 and the error 2.
  EXPECT_THAT(proc.with("ObjExtRequest"), ElementsAre("ObjExtRequest " + std::to_string(dev) + " 1 " +
                                                      std::to_string(dev) + " (Meth){37}(Error){2}"));
}

// The server's address goes to the transport as its server list; the server
// peer's session follows the transport's choice.
TEST_F(ClassPeerReqTest, ServerAddressRequest) {
  // Two addresses for one name show that the whole list reaches the transport, as SetProxy 2,
  // while the server peer's session ends up at the first of them.
  names["rv.test:7781"] = {addr4(127, 0, 0, 9, 7781), addr4(127, 0, 0, 8, 7781)};
  EXPECT_EQ(request(svr, 37, Record(384).text(0, "rv.test:7781")), 0u);
  EXPECT_THAT(sock.with("SetSvrName"), ElementsAre("SetSvrName 'rv.test:7781'"));
  EXPECT_THAT(sock.with("SetProxy"), ElementsAre("SetProxy 2"));
  EXPECT_EQ(peer.Table().FindByAddr(addr4(127, 0, 0, 9, 7781)), priv(svr));
  // Applied again: the list goes to the transport, the session stays.
  sock.calls.clear();
  EXPECT_EQ(request(svr, 37, "(Addr){rv.test:7781}"), 0u);
  // The list is handed over a second time, but no session is deleted: applying the same address
  // must not break the connection to the server.
  EXPECT_THAT(sock.with("SetProxy"), SizeIs(1));
  EXPECT_THAT(sock.with("Delete"), IsEmpty());
  // A server name that does not resolve keeps being tried.
  names.erase("rv.test:7781");
  EXPECT_EQ(request(svr, 37, "(Addr){rv.test:7781}"), 0u);
  // Forty seconds is past the 30-second limit at which another peer's pending address is dropped.
  // The server's record stays, so the node can still reach its server once the name resolves.
  tick(40);
  EXPECT_EQ(peer.Parts().resolve.Count(), 1u);
}

// The server's address is applied again when the login times out and the
// address is a name.
TEST_F(ClassPeerReqTest, LoginTimeoutReappliesServerName) {
  names["rv.test:7781"] = {addr4(127, 0, 0, 9, 7781)};
  ASSERT_EQ(request(svr, 37, "(Addr){rv.test:7781}"), 0u);
  ASSERT_EQ(request(svr, 32, "(User){alice}"), kLater);
  // Drops the lookup made by the address request, so the check at the end counts just the one
  // caused by the login time-out.
  resolves.clear();
  // Fifteen seconds without an answer end the login. Its status goes to Idle, and the server name
  // is looked up once more, as it may lead to another address by now.
  tick(15);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::Idle);
  EXPECT_THAT(resolves, ElementsAre("rv.test:7781/2"));
}

// ---- Every request code in its two data forms and malformed ----

struct ReqRow {
  // Also becomes part of the test's name, so two rows with the same code and data form need
  // different texts here.
  const char *what;
  unsigned int code;
  bool onServer;
  std::string text;  // OML form; used when rec is empty
  std::vector<uint8_t> rec;
  // Sends a null pointer with size 0, which is a different case from an empty text.
  bool nullData;
  unsigned int result;
  std::string expect;  // a recorded call line starting with this ({bob}, {svr} replaced)
};

// Copies the bytes out of the temporary Record, because the row lives on in the static table.
std::vector<uint8_t> bytes(const Record &r) {
  return std::vector<uint8_t>(r.data(), r.data() + r.size());
}

// Leaves rec empty, which is how the test knows to send the text.
ReqRow oml(const char *what, unsigned int code, bool onServer, std::string text, unsigned int result,
           std::string expect = "") {
  return {what, code, onServer, std::move(text), {}, false, result, std::move(expect)};
}
// The record must have at least one byte; an empty one would make the test send an empty text
// instead.
ReqRow bin(const char *what, unsigned int code, bool onServer, const Record &r, unsigned int result,
           std::string expect = "") {
  return {what, code, onServer, "", bytes(r), false, result, std::move(expect)};
}
ReqRow none(const char *what, unsigned int code, unsigned int result) {
  return {what, code, false, "", {}, true, result, ""};
}

// The table is built on the first call and needs no fixture, so object ids appear as placeholders.
// Expected lines may stop early, as for a digest whose value is not fixed here. Two rows show the
// difference between the forms of a call: the text hello is sent with its terminating zero,
// 68656c6c6f00, while the record abc is sent as its three bytes, 616263.
const std::vector<ReqRow> &reqRows() {
  static const std::vector<ReqRow> rows = {
      oml("option set", 2, false, "(Item){2}(Value){9}", 0),
      bin("option set", 2, false, Record(260).num(0, 2).text(4, "9"), 0),
      bin("option set short", 2, false, Record(259), 2),
      oml("option get", 3, false, "(Item){18}", kLater, "ObjReply {bob} 0 7 (Item){18}(Value){131072}"),
      bin("option get", 3, false, Record(260).num(0, 18), kLater, "ObjReply {bob} 0 7 (Item){18}"),
      bin("option get short", 3, false, Record(4), 2),
      oml("control", 4, true, "(Action){0}", 6),
      bin("control", 4, true, Record(260), 6),
      bin("control short", 4, true, Record(100), 2),
      oml("login", 32, true, "(User){alice}", kLater),
      bin("login", 32, true, Record(512).text(0, "alice"), kLater),
      bin("login short", 32, true, Record(511).text(0, "alice"), 2),
      oml("logout", 33, true, "", 0),
      bin("logout ignores data", 33, true, Record(4), 0),
      oml("status query", 34, false, "(Option){1}", 0),
      bin("status query", 34, false, Record(4), 0),
      bin("status query odd size", 34, false, Record(5), 2),
      oml("call", 35, false, "hello", kLater, "MCastSend 501 68656c6c6f00"),
      bin("call", 35, false, Record(3).text(0, "abc"), kLater, "MCastSend 501 616263"),
      none("call without data", 35, 2),
      oml("message", 36, false, "hi", 0, "MCastSend 501 686900"),
      bin("message", 36, false, Record(2), 0, "MCastSend 501 0000"),
      none("message without data", 36, 2),
      oml("address of a plain peer", 37, false, "(Addr){10.0.0.9:1}", 13),
      bin("address of a plain peer", 37, false, Record(384).text(0, "10.0.0.9:1"), 13),
      none("address without data", 37, 2),
      oml("path info", 38, false, "", kLater,
          "ObjReply {bob} 0 7 (Type){0}(Through){0}(Proxy){}(AddrLcl){}(AddrRmt){}(TunnelLcl){}"),
      bin("path info ignores data", 38, false, Record(4), kLater, "ObjReply {bob} 0 7 (Type){0}"),
      oml("digest make", 39, false, "(Data){abc}", kLater, "ObjReply {bob} 0 7 (Data){}(Value){"),
      bin("digest make", 39, false, Record(384).text(0, "abc"), kLater,
          "ObjReply {bob} 0 7 (Data){}(Value){"),
      bin("digest make unterminated", 39, false, Record(384).text(0, std::string(256, 'a')), 2),
      oml("digest check", 40, false, "(Data){abc}(Value){xyz}", 13),
      bin("digest check", 40, false, Record(384).text(0, "abc").text(256, "xyz"), 13),
      bin("digest check short", 40, false, Record(383), 2),
      oml("check flags", 41, false, "(Check){3}(Value){0}", 0),
      bin("check activity", 41, false, Record(260).num(0, 2).text(4, "100"), 0),
      bin("check unterminated", 41, false, Record(260).text(4, std::string(128, '1')), 2),
      oml("LAN scan without a LAN driver", 42, false, "(Timeout){1}", 1),
      bin("LAN scan without a LAN driver", 42, false, Record(136).num(128, 1), 1),
      bin("LAN scan short", 42, false, Record(135).num(128, 1), 2),
      oml("LAN scan without time-out", 42, false, "(Timeout){0}", 2),
      oml("agent login", 43, true, "(User){a}", kLater, "MCastAlloc owner={svr} method=14"),
      bin("agent login", 43, true, Record(512).text(0, "a"), kLater, "MCastAlloc owner={svr} method=14"),
      bin("agent login short", 43, true, Record(256).text(0, "a"), 2),
      oml("agent logout of nobody", 44, true, "(User){a}", 0),
      bin("agent logout of nobody", 44, true, Record(256).text(0, "a"), 0),
      bin("agent logout short", 44, true, Record(255).text(0, "a"), 2),
      oml("agent message from a plain peer", 45, false, "(Peer){a}(Data){b}", 4),
      oml("class control", 48, false, "(Class){PG_CLASS_Peer}(Ctrl){0}", 0),
      bin("class control", 48, false, Record(132).text(0, "PG_CLASS_Data").num(128, 3), 0),
      bin("class control short", 48, false, Record(131), 2),
      oml("speed test", 50, false, "(Size){5000}(Prio){1}(Timeout){1500}", kLater, "WaiterAlloc {bob} 2 6 7"),
      bin("speed test", 50, false, Record(12).num(0, 10), kLater, "MCastAlloc owner={bob} method=23 prio=0"),
      bin("speed test priority 4", 50, false, Record(12).num(4, 4), 2),
      bin("speed test short", 50, false, Record(11), 2),
      oml("log pull without type", 56, false, "(Data){}", 2),
      oml("log pull bad level", 56, false, "(Type){0}(Data){&APrio&B&E4&F&ALevelMask&B&E1&F}", 2),
      oml("log pull level", 56, false, "(Type){0}(Data){&APrio&B&E1&F&ALevelMask&B&E6&F}", kLater,
          "MCastSend 501 00000000000000000000000100000006"),
      oml("log pull unknown type", 56, false, "(Type){9}(Data){}", 4),
      oml("log pull list", 56, false, "(Type){3}(Data){&ASize&B&E0&F&APos&B&E2&F}", kLater,
          "MCastSend 501 03000000000000000000000100000002"),
      bin("log pull stop", 56, false, Record(5).num(0, 1), kLater, "MCastAlloc owner={bob} method=30 prio=0"),
      bin("log pull list", 56, false, Record(6).num(0, 3).text(4, "x"), kLater, "WaiterAlloc {bob} 10 8 7"),
      bin("log pull short", 56, false, Record(3), 2),
      bin("log pull text unterminated", 56, false, Record(8).num(0, 1).text(4, "abcd"), 2),
      none("log pull without data", 56, 2),
      oml("log pull from the server", 56, true, "(Type){1}(Data){}", kLater),
      oml("authorisation text", 58, false, "(Info){tok}", 0),
      bin("authorisation text", 58, false, Record(512).text(0, "tok"), 0),
      bin("authorisation text unterminated", 58, false, Record(512).text(0, std::string(256, 't')), 2),
      oml("statistics", 63, false, "", kLater, "ObjReply {bob} 0 7 (0){(RTT){0}(SendBytes){1}"),
      bin("statistics ignore data", 63, false, Record(4), kLater, "GetSockStat"),
      oml("unknown code", 99, false, "", 4),
  };
  return rows;
}

// GoogleTest finds this function through the type's namespace and uses it to print the parameter.
// Without it a failure would show the row as raw bytes.
void PrintTo(const ReqRow &row, std::ostream *os) {
  *os << row.code << " " << row.what;
}

// Each row is a test of its own with a fresh SetUp, so unlike in the request table above, no row
// sees what another has set.
class ClassPeerReqTableTest : public ClassPeerReqTest, public ::testing::WithParamInterface<ReqRow> {};

TEST_P(ClassPeerReqTableTest, ResultAndWhatIsSent) {
  const ReqRow &row = GetParam();
  // The class names that the class control rows use must be known to the fake node, each with its
  // number.
  proc.classes = {{"PG_CLASS_Peer", 0}, {"PG_CLASS_Data", 3}};
  // Marks the peer as active now, so the row that allows 100 seconds of inactivity passes.
  unit(bob).uStamp = proc.second;
  sock.proxyAddr = addr4(127, 0, 0, 1, 7781);
  const unsigned int i = priv(row.onServer ? svr : bob);
  // Picks one of three forms: a null pointer, a text with size 0, or a record with its real size.
  const unsigned int r = row.nullData ? peer.OnRequest(i, row.code, nullptr, 0, 7)
                         : row.rec.empty()
                             ? peer.OnRequest(i, row.code, row.text.c_str(), 0, 7)
                             : peer.OnRequest(i, row.code, row.rec.data(), unsigned(row.rec.size()), 7);
  EXPECT_EQ(r, row.result);
  // Joins the calls of the node and the transport, because the expected line may come from either:
  // a reply is in the first, a GetSockStat in the second.
  std::vector<std::string> all = proc.calls;
  all.insert(all.end(), sock.calls.begin(), sock.calls.end());
  if (!row.expect.empty()) {
    std::string want = row.expect;
    for (const auto &[key, object] : {std::pair<std::string, unsigned int>{"{bob}", bob}, {"{svr}", svr}}) {
      // Replaces the placeholder until none is left. The loop ends because the object id put in
      // its place consists of digits and cannot contain the placeholder.
      for (size_t at; (at = want.find(key)) != std::string::npos;)
        want.replace(at, key.size(), std::to_string(object));
    }
    EXPECT_TRUE(
        std::any_of(all.begin(), all.end(), [&](const std::string &c) { return c.rfind(want, 0) == 0; }))
        << "no call starting with: " << want;
  }
  // Both 0 and the answer-later result may have sent something; the other results are refusals.
  if (r != 0 && r != kLater) {
    // A refused request sends and answers nothing.
    EXPECT_THAT(proc.with("MCastSend"), IsEmpty());
    EXPECT_THAT(proc.with("ObjReply"), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCode, ClassPeerReqTableTest, ::testing::ValuesIn(reqRows()),
                         [](const ::testing::TestParamInfo<ReqRow> &info) {
                           std::string name = std::to_string(info.param.code) + "_" + info.param.what;
                           // The suffix keeps the forms apart, since the text and record rows of a
                           // code often share a description and GoogleTest needs unique names.
                           name += info.param.nullData ? "_null" : info.param.rec.empty() ? "_oml" : "_bin";
                           // Test names may hold only letters, digits and underscores. The null
                           // row of code 35, "call without data", becomes
                           // 35_call_without_data_null. The cast matters because isalnum is
                           // undefined for negative char values.
                           for (char &c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---- Calls, messages, checks, masks, speed test ----

TEST_F(ClassPeerReqTest, CallAndMessageFailuresFreeWhatTheyMade) {
  // With the send refused, the call must give back the multicast and the waiter it had allocated;
  // a waiter left behind would later time out for a request that has already failed with 14.
  proc.mcastSendResult = 1;
  EXPECT_EQ(request(bob, 35, "x"), 14u);
  EXPECT_THAT(proc.with("MCastFree"), SizeIs(1));
  EXPECT_THAT(proc.with("WaiterFree"), SizeIs(1));
  EXPECT_TRUE(proc.waiters.empty());
  proc.calls.clear();
  EXPECT_EQ(request(bob, 36, "x"), 14u);
  // A message expects no reply and so has no waiter, which leaves the multicast to free.
  EXPECT_THAT(proc.with("MCastFree"), SizeIs(1));
  // A sent call keeps its waiter for the reply; the call timeout is the peer's.
  proc.mcastSendResult = 0;
  // The value must turn up twice, as the waiter's time-out and as the multicast's. In the waiter's
  // line it is followed by the kind, 1 for a call, and the handle 7.
  unit(bob).callTimeout = 25;
  proc.calls.clear();
  EXPECT_EQ(request(bob, 35, "x"), kLater);
  EXPECT_THAT(proc.with("WaiterAlloc"), ElementsAre("WaiterAlloc " + std::to_string(bob) + " 25 1 7"));
  EXPECT_THAT(proc.with("MCastAlloc"),
              ElementsAre(::testing::HasSubstr("method=9 prio=0 count=1 timeout=25")));
  // A sent message marks the peer active.
  proc.second = 40;
  // Tells the peer class that it is second 40; the stamp checked below comes from that time.
  peer.OnTimer(40, 0, 1);
  EXPECT_EQ(request(bob, 36, "x"), 0u);
  EXPECT_EQ(unit(bob).uStamp, 40u);
}

TEST_F(ClassPeerReqTest, ChecksOfStateMasksAndActivity) {
  unit(bob).extra.peerType = 0x1234;
  // Adds two bits to the flags the peer already has, so the flag check has known bits to find.
  unit(bob).uFlags |= 0x300;
  unit(bob).uStamp = 0;
  proc.second = 10;
  peer.OnTimer(10, 0, 1);
  // Check 0 compares the request's value, as the left side, with the peer's type 0x1234. With mask
  // 255 only 0x34 counts. With operator 1 the value 0x1233 passes, being below the type, and with
  // operator 2 it gives 21. For check 2 the value is a limit in seconds that is itself allowed: 10
  // passes for a peer active 10 seconds ago, 9 does not.
  struct Case {
    const char *option;
    unsigned int check, value, result;
  } cases[] = {
      {"", 0, 0x1234, 0},  // equal, all bits
      {"", 0, 0x1235, 21},
      {"&AMask&B&E255&F", 0, 0x34, 0},    // only the low byte
      {"&AOpera&B&E1&F", 0, 0x1233, 0},   // below
      {"&AOpera&B&E2&F", 0, 0x1233, 21},  // above
      {"&AOpera&B&E3&F", 0, 0x1233, 0},   // not equal
      {"&AOpera&B&E4&F", 0, 0x1234, 0},   // not above, equal
      {"&AOpera&B&E5&F", 0, 0x1235, 0},   // not below
      {"&AOpera&B&E6&F", 0, 0x1234, 2},   // no such operator
      {"", 1, 2, 0},                      // status 2
      {"", 1, 3, 6},
      {"", 1, 4, 2},
      {"", 2, 10, 0},  // active 10 s ago
      {"", 2, 9, 21},
      {"", 3, 0x300, 0},  // flags all set
      {"", 3, 0x301, 21},
      {"", 4, 0, 2},  // no such check
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.check) + " " + std::to_string(c.value) + " " + c.option);
    EXPECT_EQ(request(bob, 41,
                      "(Check){" + std::to_string(c.check) + "}(Value){" + std::to_string(c.value) +
                          "}(Option){" + c.option + "}"),
              c.result);
  }
  // Status 3 also needs the node to hold the peer's ids.
  peer.Table().StatusSet(priv(bob), PGPeerStatus::Synced);
  // The peer's status is already Synced here, yet the check gives 6 until the fake node also
  // reports the peer as synchronised.
  EXPECT_EQ(request(bob, 41, "(Check){1}(Value){3}"), 6u);
  proc.peerSync = 1;
  EXPECT_EQ(request(bob, 41, "(Check){1}(Value){3}"), 0u);
}

TEST_F(ClassPeerReqTest, ClassControlSetsAndClearsMaskBits) {
  proc.classes = {{"PG_CLASS_Peer", 0}, {"PG_CLASS_Data", 3}};
  // Both masks start at 0, so the values below are exactly the bits that the requests set.
  unit(bob).uSendMask = unit(bob).uRecvMask = 0;
  EXPECT_EQ(request(bob, 48, "(Class){PG_CLASS_Data}(Ctrl){1}"), 0u);
  // The class has number 3, so its bit is 1 << 3 = 8. Ctrl 1 allows sending alone.
  EXPECT_EQ(unit(bob).uSendMask, 8u);
  EXPECT_EQ(unit(bob).uRecvMask, 0u);
  EXPECT_EQ(request(bob, 48, "(Class){PG_CLASS_Data}(Ctrl){2}"), 0u);
  // Ctrl is the full new state and not an addition: 2 sets the receive bit and takes away the send
  // bit set before.
  EXPECT_EQ(unit(bob).uSendMask, 0u);
  EXPECT_EQ(unit(bob).uRecvMask, 8u);
  EXPECT_EQ(request(bob, 48, "(Class){PG_CLASS_Peer}(Ctrl){3}"), 0u);
  // The class with number 0 is accepted without effect on this mask; a bit of 1 << 0 would have
  // made it 1.
  EXPECT_EQ(unit(bob).uSendMask, 0u);
  EXPECT_EQ(request(bob, 48, "(Class){PG_CLASS_None}(Ctrl){3}"), 2u);
}

// The echo request: a stamp, then zeros to the requested length (never
// memory contents), and a waiter of whole seconds.
TEST_F(ClassPeerReqTest, SpeedTestLengthsAndZeroPadding) {
  // The length is 20 bytes plus the size, where size 0 counts as 32 and a size over 4096 as 4096:
  // 0 gives 52, 5 gives 25, and 5000 gives 4116. The waiter's seconds are the milliseconds rounded
  // up, with at least 1: 999 and 1000 give 1, 1001 gives 2.
  struct Case {
    unsigned int size, timeoutMs, length, waitSec;
  } cases[] = {
      {0, 0, 52, 1}, {1, 999, 21, 1}, {5, 1000, 25, 1}, {4096, 1001, 4116, 2}, {5000, 1500, 4116, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    proc.calls.clear();
    // Fills the record of the last send with a pattern that is not zero, so the zero check cannot
    // pass on what was there before the request.
    proc.lastSent.assign(8000, 0xAA);
    EXPECT_EQ(request(bob, 50, Record(12).num(0, c.size).num(4, 3).num(8, c.timeoutMs)), kLater);
    // Stops the test on a wrong length, because the next checks read the first four bytes and
    // start from the fourth.
    ASSERT_EQ(proc.lastSent.size(), c.length);
    EXPECT_EQ(hex(proc.lastSent.data(), 4), "01020304");
    EXPECT_TRUE(
        std::all_of(proc.lastSent.begin() + 4, proc.lastSent.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_THAT(proc.with("WaiterAlloc"),
                ElementsAre("WaiterAlloc " + std::to_string(bob) + " " + std::to_string(c.waitSec) + " 6 7"));
    EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre(::testing::HasSubstr("method=23 prio=3")));
  }
  proc.mcastSendResult = 1;
  proc.calls.clear();
  EXPECT_EQ(request(bob, 50, "(Size){1}"), 14u);
  EXPECT_THAT(proc.with("WaiterFree"), SizeIs(1));
}

TEST_F(ClassPeerReqTest, StatisticsRepliesAndErrors) {
  EXPECT_EQ(request(bob, 63, ""), kLater);
  // The fake transport fills the statistics with 0 to 23 in order, six fields for each of four
  // entries, so a swapped or skipped field would show as a wrong number.
  EXPECT_EQ(std::string(proc.lastReply.begin(), proc.lastReply.end()),
            "(0){(RTT){0}(SendBytes){1}(SendSpeed){2}(IsSendPush){3}(RecvBytes){4}(RecvSpeed){5}}"
            "(1){(RTT){6}(SendBytes){7}(SendSpeed){8}(IsSendPush){9}(RecvBytes){10}(RecvSpeed){11}}"
            "(2){(RTT){12}(SendBytes){13}(SendSpeed){14}(IsSendPush){15}(RecvBytes){16}(RecvSpeed){17}}"
            "(3){(RTT){18}(SendBytes){19}(SendSpeed){20}(IsSendPush){21}(RecvBytes){22}(RecvSpeed){23}}");
  // Transport errors are turned into request results: -5 becomes 6, -4 becomes 2, and the others
  // tried here become 1.
  struct Case {
    int err;
    unsigned int result;
  } cases[] = {{-5, 6}, {-4, 2}, {-3, 1}, {-1, 1}, {-6, 1}};
  for (const Case &c : cases) {
    sock.statResult = c.err;
    EXPECT_EQ(request(bob, 63, ""), c.result) << c.err;
  }
}

TEST_F(ClassPeerReqTest, StatisticsRefusedInServerMode) {
  // Starts the peer class again in server mode, so the test connects a new peer and uses that one.
  init(8, 1);
  const unsigned int peerObj = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Reached);
  EXPECT_EQ(request(peerObj, 63, ""), 13u);
}

// Agents: logged in and out through the server, messages in their name.
TEST_F(ClassPeerReqTest, AgentLoginLogoutAndMessage) {
  // Agents log in through the server, so the same request on a plain peer gives 5.
  EXPECT_EQ(request(bob, 43, "(User){ag}"), 5u);
  EXPECT_EQ(request(svr, 43, "(User){bob}"), 17u);  // a plain peer is no agent
  EXPECT_EQ(request(svr, 43, "(User){}"), 2u);
  proc.calls.clear();
  EXPECT_EQ(request(svr, 43, "(User){ag}(Pass){pw}(Param){x}"), kLater);
  const unsigned int ag = proc.ObjectGetByName("ag");
  ASSERT_NE(ag, 0u);
  // The request itself creates the agent's object, before the server has answered, and marks it as
  // an agent that came from the session.
  EXPECT_EQ(unit(ag).uFlags & (kPGPeerAddAgent | kPGPeerAddFromSession),
            kPGPeerAddAgent | kPGPeerAddFromSession);
  // The login message is 16 zero bytes followed by user, password and parameter as text fields.
  std::vector<uint8_t> want(16, 0);
  for (const char *t : {"ag", "pw", "x"}) {
    const std::vector<uint8_t> f = strField(t);
    want.insert(want.end(), f.begin(), f.end());
  }
  EXPECT_EQ(proc.lastSent, want);
  EXPECT_THAT(proc.with("WaiterAlloc"), ElementsAre(::testing::HasSubstr(" 5 7")));

  // A message of the agent to a peer by name.
  EXPECT_EQ(request(bob, 45, "(Peer){ag}(Data){d}"), 4u);  // plain peers send none
  // The receiver is looked up by name among the known peers; an unknown name gives 2.
  EXPECT_EQ(request(ag, 45, "(Peer){nobody}(Data){d}"), 2u);
  proc.calls.clear();
  EXPECT_EQ(request(ag, 45, "(Peer){bob}(Data){hello}"), 0u);
  // The body names the sending agent and then carries the text. The receiver is not in it, because
  // the multicast is owned by the receiver's object.
  want.clear();
  for (const char *t : {"ag", "hello"}) {
    const std::vector<uint8_t> f = strField(t);
    want.insert(want.end(), f.begin(), f.end());
  }
  EXPECT_EQ(proc.lastSent, want);
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(bob) +
                                                   " method=18 prio=0 count=1 timeout=3 param=0"));
  // The record has a 128-byte peer name and then the text, which takes up the rest: 12 bytes here.
  // Twelve characters would fill that rest without a terminating zero, as in the refused record
  // below.
  Record rec(140);
  rec.text(0, "bob").text(128, "hi");
  EXPECT_EQ(request(ag, 45, rec), 0u);
  EXPECT_EQ(request(ag, 45, Record(140).text(0, "bob").text(128, std::string(12, 'h'))), 2u);  // unterminated
  EXPECT_EQ(request(ag, 45, Record(131).text(0, "bob")), 2u);

  // Logout: only an agent goes; a plain peer's name is refused.
  EXPECT_EQ(request(svr, 44, "(User){bob}"), 17u);
  // The refused logout must leave the plain peer's object in place.
  EXPECT_TRUE(proc.objects.count(bob));
  proc.calls.clear();
  EXPECT_EQ(request(svr, 44, "(User){ag}"), 0u);
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre(::testing::HasSubstr("method=16")));
  // The agent's object is deleted by the logout request, after the message for the server has been
  // made.
  EXPECT_FALSE(proc.objects.count(ag));
}

TEST_F(ClassPeerReqTest, AgentLoginThatCannotBeSentLeavesNothing) {
  proc.mcastSendResult = 1;
  EXPECT_EQ(request(svr, 43, "(User){ag}"), 14u);
  // The agent's object and the waiter are created before the send, so a failed send has to remove
  // both; otherwise the node would show an agent that the server has not heard of.
  EXPECT_EQ(proc.ObjectGetByName("ag"), 0u);
  EXPECT_TRUE(proc.waiters.empty());
}

// The LAN scan: without a peer name the waiter's time-out answers with the
// peers found; with one the request answers as soon as it turns up.
TEST_F(ClassPeerReqTest, LanScanAnswers) {
  unsigned int pauses = 0;
  // Replaces the real wait between two looks at the scan result, so the test takes no time and can
  // count the pauses.
  peer.Parts().lan.SetScanPause([&](unsigned int ms) {
    EXPECT_EQ(ms, 50u);
    ++pauses;
  });
  sock.lan = true;
  // The first name contains round brackets, which must come out escaped in the list, as dev&A1&B,
  // or they would break the reply's own structure.
  sock.lanPeers = {{"dev(1)", addr4(10, 1, 0, 2, 5000)}, {"dev2", addr4(10, 1, 0, 3, 5000)}};
  EXPECT_EQ(request(bob, 42, "(Timeout){3}(KeepFresh){1}"), kLater);
  EXPECT_THAT(sock.with("LanScanLaunch"), ElementsAre("LanScanLaunch 1"));
  ASSERT_THAT(proc.with("WaiterAlloc"), ElementsAre("WaiterAlloc " + std::to_string(bob) + " 3 4 7"));
  EXPECT_THAT(proc.with("ObjReply"), IsEmpty());
  // Plays the waiter's time-out. Kind 4 and handle 7 are those of the waiter allocated above, and
  // the reply is made at this point.
  peer.OnNotify(priv(bob), kPGNotifyWaiterTimeout, 4, 7);
  const std::string list(proc.lastReply.begin(), proc.lastReply.end());
  EXPECT_EQ(list.rfind("(Size){2}(PeerList){(dev&A1&B){(Addr){", 0), 0u) << list;
  EXPECT_NE(list.find("(dev2){(Addr){"), std::string::npos) << list;
  EXPECT_EQ(list.back(), '}');

  // A named peer found at the third look.
  proc.calls.clear();
  // The fake shows the peer at the third look, so there are two pauses before it.
  sock.lanFoundAt = 3;
  // The reply goes out during the request, so the waiter is no longer needed and is freed. The
  // reply still lists both peers and not just the one asked for.
  EXPECT_EQ(request(bob, 42, "(Peer){dev2}(Timeout){3}"), 0u);
  EXPECT_EQ(pauses, 2u);
  EXPECT_THAT(proc.with("WaiterFree"), SizeIs(1));
  EXPECT_THAT(proc.with("ObjReply"), ElementsAre(::testing::HasSubstr("(Size){2}")));
  // Not found within 20 looks: the time-out answers later.
  sock.lanFoundAt = 0;
  pauses = 0;
  EXPECT_EQ(request(bob, 42, "(Peer){gone}(Timeout){3}"), kLater);
  // Twenty pauses of 50 ms bound the time spent inside the request to about one second; after that
  // the waiter takes over.
  EXPECT_EQ(pauses, 20u);
}

// Option item 1 hands the LAN settings to the LAN driver: the name on the
// LAN is the self object's, else the login user, else the text's Peer.
TEST_F(ClassPeerReqTest, LanOptionItem) {
  const std::string on = "(Enable){1}(Peer){p}(Label){lbl}";
  // An expected call with two spaces at its end has an empty name and an empty label. A call may
  // be recorded although the result is 1, since the driver is asked first and its refusal becomes
  // the result; values refused with 2 do not reach it.
  struct Case {
    const char *name;
    std::string value;
    bool lan;
    unsigned int driver, result;
    const char *call;  // the driver call, "" when none
  } cases[] = {
      {"enable with the self object's name", on, true, 1, 0, "LanEnable 1 me lbl"},
      {"disable forgets name and label", "(Enable){0}(Peer){p}(Label){lbl}", true, 1, 0, "LanEnable 0  "},
      {"a missing Enable disables", "(Peer){p}", true, 1, 0, "LanEnable 0  "},
      {"the driver refuses", on, true, 0, 1, "LanEnable 1 me lbl"},
      {"no LAN driver", on, false, 1, 1, "LanEnable 1 me lbl"},
      {"not OML", "1", true, 1, 2, ""},
      {"peer over 127", "(Enable){1}(Peer){" + std::string(128, 'p') + "}", true, 1, 2, ""},
      {"label over 127", "(Enable){1}(Label){" + std::string(128, 'l') + "}", true, 1, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sock.calls.clear();
    sock.lan = c.lan;
    sock.lanEnableResult = c.driver;
    // The binary form carries the value as it is, so the nested OML needs no escaping.
    EXPECT_EQ(request(bob, 2, Record(260).num(0, 1).text(4, c.value)), c.result);
    if (c.call[0]) {
      EXPECT_THAT(sock.with("LanEnable"), ElementsAre(c.call));
    } else {
      EXPECT_THAT(sock.with("LanEnable"), IsEmpty());
    }
  }

  // Without a self object the login user names this node, else Peer.
  sock.lan = true;
  sock.lanEnableResult = 1;
  // With the self object gone, the name has to come from the next sources in the order.
  proc.ObjectDelete(self);
  sock.calls.clear();
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 1).text(4, on)), 0u);
  // Enabling needs a name from somewhere: with no self object, no login and no Peer this gives 2,
  // and the driver is not called. Disabling, on the next line, works without one.
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 1).text(4, "(Enable){1}(Label){lbl}")), 2u);
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 1).text(4, "(Enable){0}")), 0u);
  EXPECT_EQ(request(svr, 32, "(User){user1}(Pass){pw}"), kLater);
  EXPECT_EQ(request(bob, 2, Record(260).num(0, 1).text(4, on)), 0u);
  // Three calls for four option requests. The last one shows that the login user wins over the
  // Peer p in the value.
  EXPECT_THAT(sock.with("LanEnable"),
              ElementsAre("LanEnable 1 p lbl", "LanEnable 0  ", "LanEnable 1 user1 lbl"));
}

TEST_F(ClassPeerReqTest, TransportTuningItems) {
  // The middle number is what the fake transport returns. Items 14 and 21 succeed even when that
  // is 0, whereas 0 makes item 20 give 2 and item 24 give 1.
  struct Case {
    unsigned int item, tune, result;
  } cases[] = {{13, 1, 0}, {14, 0, 0}, {21, 0, 0}, {20, 1, 0}, {20, 0, 2}, {24, 1, 0}, {24, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item);
    sock.calls.clear();
    sock.tuneResult = c.tune;
    EXPECT_EQ(request(bob, 2, "(Item){" + std::to_string(c.item) + "}(Value){77}"), c.result);
    // The call must be made in each case, also when its outcome turns the request into an error.
    EXPECT_THAT(sock.with("TransportTune"), ElementsAre("TransportTune " + std::to_string(c.item) + " 77"));
  }
}

}  // namespace

}  // namespace CPGClassPeerReqTestFile
