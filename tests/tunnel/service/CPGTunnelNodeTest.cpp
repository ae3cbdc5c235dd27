// The node adapter over a recording IPGNode: the start record, the server
// object, the request records, the pending table and the callbacks that turn
// into tunnel messages.

#include "tunnel/service/CPGTunnelNode.h"

#include "CPGSockDrivUDP4FwdClients.h"
#include "tunnel/service/PGTunnelPush.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// Checks what the node adapter sends to its node and what it makes of the node's answers. Adapter
// calls end in RecordingNode, which copies each request's bytes and handle and returns the result
// the test chose. The test then plays the node through the IPGNodeProc received at Initialize, and
// the adapter turns those calls into messages that Sink keeps. The handle joins the two
// directions: a reply becomes a message only while the record behind its handle is pending.
// Initialize therefore comes first in nearly every test, as it hands over the callbacks and
// creates the server object.
struct Request {
  unsigned object, method;
  std::vector<char> data;
  unsigned handle;
  // Reads up to the first zero byte, so the record must hold one at or after the offset.
  std::string Text(size_t at) const { return std::string(data.data() + at); }
  unsigned Word(size_t at) const {
    unsigned v;
    // Copied bytewise, since a byte offset into char data promises no alignment for an unsigned.
    std::memcpy(&v, data.data() + at, 4);
    return v;
  }
};

// A node that does no networking: most calls return a fixed answer, and those the tests look into
// store their arguments.
class RecordingNode : public IPGNode {
 public:
  PGNodeCfg cfg{};
  // Null until Initialize passes it in. The tests call it directly to deliver replies and
  // requests.
  IPGNodeProc *proc = nullptr;
  std::vector<Request> requests;
  std::vector<std::pair<std::string, unsigned>> added;  // name, flags
  std::map<std::string, unsigned> byName;
  // Returned by every ObjectRequest until changed. Tests use 0xFFFFFFFF for a request accepted now
  // and answered later, and small nonzero codes for a refusal.
  unsigned requestResult = 0;
  bool released = false;

  // The IPv4 UDP driver's private interface (driver 0); null: no driver.
  IPGSocketUDP4Priv *udpPriv = nullptr;
  void *GetSockDrivPriv(unsigned type) override { return type == 0 ? udpPriv : nullptr; }
  unsigned ExtRegister(IPGExt *, unsigned, unsigned) override { return 1; }
  unsigned ExtLink(unsigned, unsigned) override { return 1; }
  unsigned ClassRegister(IPGClass *, unsigned, unsigned) override { return 1; }
  std::vector<unsigned char> relayList;
  unsigned relayCount = 0;
  unsigned SetRelayList(const void *list, unsigned count) override {
    const auto *p = static_cast<const unsigned char *>(list);
    // Each relay takes 136 bytes, so two relays copy 272. The copy lets a test read the list after
    // Initialize has returned.
    relayList.assign(p, p + count * 136);
    relayCount = count;
    return 1;
  }
  unsigned SetNodeParam(const char *) override { return 1; }
  unsigned SetOption(unsigned, const char *) override { return 1; }
  unsigned Reserved() override { return 0; }
  unsigned Initialize(unsigned, IPGNodeProc *p, const PGNodeCfg *c) override {
    proc = p;
    // The record is copied, so the tests do not depend on how long the caller's one lives.
    cfg = *c;
    return 1;
  }
  void Clean() override {}
  std::vector<std::pair<std::string, unsigned>> addrs;  // own address, family
  unsigned SetAddr(const char *addr, unsigned family) override {
    addrs.emplace_back(addr, family);
    return 1;
  }
  unsigned GetSelfAddr(char *, unsigned, unsigned) override { return 0; }
  unsigned ObjectAdd(const char *name, unsigned, unsigned, unsigned flags) override {
    added.emplace_back(name, flags);
    // The running count goes in the upper half and 0x55 in the lower: the first object is 0x10055,
    // the second 0x20055. No handle is 0, which ObjectGetByName uses for an unknown name.
    const unsigned h = static_cast<unsigned>(added.size()) << 16 | 0x55;
    byName[name] = h;
    return h;
  }
  void ObjectDelete(unsigned) override {}
  unsigned ObjectEnum(unsigned, unsigned) override { return 0; }
  unsigned ObjectGetByName(const char *name) override {
    auto it = byName.find(name);
    return it == byName.end() ? 0 : it->second;
  }
  unsigned ObjectGetName(unsigned object, char *buf, unsigned size) override {
    for (auto &[n, h] : byName) {
      // The strict comparison keeps a byte for the ending zero. A name that does not fit is
      // reported like an unknown object, with 0.
      if (h == object && n.size() < size) {
        std::strcpy(buf, n.c_str());
        return 1;
      }
    }
    return 0;
  }
  unsigned ObjectGetClass(unsigned, unsigned *cls) override {
    *cls = 0;
    return 1;
  }
  unsigned ObjectGetPrivID(unsigned, unsigned *) override { return 0; }
  unsigned ObjectSetGroup(unsigned, unsigned) override { return 0; }
  unsigned ObjectGetGroup(unsigned, unsigned *) override { return 0; }
  unsigned ObjectSync(unsigned, unsigned, unsigned) override { return 0; }
  unsigned ObjectRequest(unsigned object, unsigned method, const void *data, unsigned len,
                         unsigned handle) override {
    const char *p = static_cast<const char *>(data);
    // With null data the length counts as 0, which makes the range empty. The bytes are copied, as
    // the caller's buffer may not outlive the call.
    requests.push_back({object, method, std::vector<char>(p, p + (data ? len : 0)), handle});
    return requestResult;
  }
  unsigned ObjectReply(unsigned, unsigned, const void *, unsigned, unsigned) override { return 1; }
  // Only sets a flag: the node is a member of NodeRig, so deleting it here would destroy it twice.
  void Release() override { released = true; }
};

// Copies the texts of each message, with null stored as empty. The third text is dropped, so tests
// cannot check it here.
struct Sink : IPGTunnelMsgSink {
  std::vector<PGTunnelMsg> msgs;
  int PostMsg(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const char *t1, const char *t2,
              const char *) override {
    msgs.push_back({kind, p0, p1, p2, t1 ? t1 : "", t2 ? t2 : "", ""});
    return 1;
  }
};

class NodeRig {
 public:
  // The factory returns the address of the rig's own node, and the sink is set before Initialize,
  // so no message can come without a receiver.
  NodeRig() : adapter([this] { return &node; }, {}) { adapter.SetSink(&sink); }
  // Gives a valid start record that tests adjust before passing it on, for instance with another
  // own address or a relay list.
  PGTunnelNodeInit Init(unsigned maxSess = 16, unsigned maxTunnel = 8) {
    PGTunnelNodeInit init;
    init.maxSess = maxSess;
    init.maxTunnel = maxTunnel;
    init.svrName = "SVR@test";
    init.svrAddr = "127.0.0.1:7781";
    init.cltAddr = "127.0.0.1:0";
    init.nodeType = "pgTunnel/Client";
    return init;
  }
  // Node and sink are declared before the adapter, so they outlive it and its destructor can still
  // use them.
  RecordingNode node;
  Sink sink;
  CPGTunnelNode adapter;
};

TEST(CPGTunnelNodeTest, InitializeBuildsTheRecordAndTheServerObject) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init(16, 8)), 1);
  EXPECT_STREQ(rig.node.cfg.szNodeType, "pgTunnel/Client");
  // Reads the fields from uPeerMax on as one row of 22 words, which relies on their lying side by
  // side in the record. A field inserted among them shifts the expected values below.
  const unsigned *w = &rig.node.cfg.uPeerMax;
  const unsigned want[] = {16, 2, 56, 128, 128, 128, 64, 256, 4, 16, 64, 6, 0, 0, 6, 0, 0, 0, 0, 257, 120, 0};
  for (unsigned i = 0; i < 22; ++i) EXPECT_EQ(w[i], want[i]) << i;
  // The server object, then the file class's transfer buffer (session
  // buffer x 3 / 2 KB) through a passing object.
  ASSERT_EQ(rig.node.added.size(), 2u);
  EXPECT_EQ(rig.node.added[0], (std::pair<std::string, unsigned>{"SVR@test", 10}));
  EXPECT_EQ(rig.node.added[1], (std::pair<std::string, unsigned>{"_fileBufSize", 65536}));
  // Three requests follow from the start: the server's address with method 37, then the buffer
  // option with method 2 and a method 3 request.
  ASSERT_EQ(rig.node.requests.size(), 3u);
  EXPECT_EQ(rig.node.requests[0].method, 37u);
  EXPECT_EQ(rig.node.requests[0].data.size(), 384u);
  EXPECT_EQ(rig.node.requests[0].Text(0), "127.0.0.1:7781");
  EXPECT_EQ(rig.node.requests[1].method, 2u);
  EXPECT_EQ(rig.node.requests[1].Word(0), 0u);
  // The transfer buffer for a 64 KB session buffer: 64 x 3 / 2 = 96, sent as text after the option
  // word.
  EXPECT_EQ(rig.node.requests[1].Text(4), "96");
  EXPECT_EQ(rig.node.requests[2].method, 3u);
  EXPECT_EQ(rig.node.requests[2].Word(0), 18u);
  EXPECT_EQ(rig.adapter.PendingCount(), 128u);
  // Clean releases the node and forgets it, so HasNode turns false.
  rig.adapter.Clean();
  EXPECT_TRUE(rig.node.released);
  EXPECT_FALSE(rig.adapter.HasNode());
}

// The own address goes to the node before it starts; one bound to IPv4
// loopback binds the IPv6 socket to loopback too (the demo run's engines
// listen nowhere else), any other leaves IPv6 as it is.
TEST(CPGTunnelNodeTest, AnOwnAddressBoundToLoopbackKeepsBothFamiliesOnLoopback) {
  using Addrs = std::vector<std::pair<std::string, unsigned>>;
  const struct {
    const char *own;
    Addrs given;
  } cases[] = {
      {"bind#127.0.0.1:0", {{"bind#127.0.0.1:0", 0}, {"bind#[::1]:0", 1}}},
      {"bind#127.0.0.2:4000", {{"bind#127.0.0.2:4000", 0}, {"bind#[::1]:0", 1}}},
      {"127.0.0.1:0", {{"127.0.0.1:0", 0}}},
      {"0.0.0.0:0", {{"0.0.0.0:0", 0}}},
      {"bind#192.0.2.7:0", {{"bind#192.0.2.7:0", 0}}},
      {"natmode#127.0.0.1:0", {{"natmode#127.0.0.1:0", 0}}},
  };
  for (const auto &c : cases) {
    // A new rig for each case, because the recorded addresses would otherwise pile up.
    NodeRig rig;
    PGTunnelNodeInit init = rig.Init();
    init.cltAddr = c.own;
    ASSERT_EQ(rig.adapter.Initialize(init), 1) << c.own;
    EXPECT_EQ(rig.node.addrs, c.given) << c.own;
  }
}

TEST(CPGTunnelNodeTest, LimitsAndTableSizes) {
  NodeRig rig;
  // 16384 sessions is the limit. The same adapter then starts with the valid count, so a refused
  // start does not block a later one.
  EXPECT_EQ(rig.adapter.Initialize(rig.Init(16385, 8)), 0);
  EXPECT_EQ(rig.adapter.Initialize(rig.Init(16384, 100)), 1);
  // 100 tunnels give 200 pending records, where the 8 of the first test gave 128.
  EXPECT_EQ(rig.adapter.PendingCount(), 200u);
  CPGTunnelNode none;  // no factory: no node
  EXPECT_EQ(none.Initialize(rig.Init()), 0);
  // Without a node the calls refuse with codes of their own: 10 from CallRequest and 6 from
  // PeerGetInfo.
  EXPECT_EQ(none.CallRequest("32:x", 32, 0), 10u);
  EXPECT_EQ(none.PeerGetInfo(1, 0, 0), 6u);
}

TEST(CPGTunnelNodeTest, PendingRecordsAreReusedAfterTwoMinutes) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  rig.node.requestResult = 0xFFFFFFFFu;  // accepted, answered later
  unsigned taken = 0;
  while (rig.adapter.PeerGetInfo(0x20055, 0, 0) == 0) ++taken;
  // The loop runs until the table of 128 is full, and 128 - 1 = 127 requests get a record.
  EXPECT_EQ(taken, 127u);  // one record holds the option request of the start
  EXPECT_EQ(rig.adapter.CallRequest("32:x", 32, 0), 1u);
  // The test sets the adapter's clock. Records taken at 0 are still held at 119 and may be reused
  // from 120 on.
  rig.adapter.SetNow(119);
  EXPECT_EQ(rig.adapter.CallRequest("32:x", 32, 0), 1u);
  rig.adapter.SetNow(120);
  EXPECT_EQ(rig.adapter.CallRequest("32:x", 32, 0), 0u);
  // The reused record's old handle is stale now.
  unsigned m, v, v2, k;
  const unsigned oldHandle = rig.node.requests[1].handle;
  // A reused record gets a new handle, so a late reply to the old request cannot be taken for an
  // answer to the new one.
  EXPECT_FALSE(rig.adapter.ParamGet(oldHandle, m, v, v2, k));
}

TEST(CPGTunnelNodeTest, OptionRecords) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  // Drops the requests of the start, so the indexes below count only this test's own.
  rig.node.requests.clear();
  // One call sends two options: number 3 with the value 30 as text, then number 19.
  EXPECT_EQ(rig.adapter.PeerSetCallTimeout(0x30055, 30, 3, 1), 0u);
  ASSERT_EQ(rig.node.requests.size(), 2u);
  EXPECT_EQ(rig.node.requests[0].Word(0), 3u);
  EXPECT_EQ(rig.node.requests[0].Text(4), "30");
  EXPECT_EQ(rig.node.requests[1].Word(0), 19u);
  // An option record is 260 bytes: a 4-byte option number, then 256 bytes for its text.
  EXPECT_EQ(rig.node.requests[1].data.size(), 260u);
  rig.node.requests.clear();
  // These two calls answer 1 for success, while PeerSetCallTimeout above answers 0.
  EXPECT_EQ(rig.adapter.SetReloginDelay(10, 300), 1);
  EXPECT_EQ(rig.adapter.LanScanEnable("p@d", "lbl"), 1);
  EXPECT_EQ(rig.node.requests[0].Text(4), "(Interval){10}(Max){300}");
  EXPECT_EQ(rig.node.requests[1].Word(0), 1u);
  EXPECT_EQ(rig.node.requests[1].Text(4), "(Enable){1}(Peer){p@d}(Label){lbl}");
}

// The peer class answers a login later (0xFFFFFFFF); a failure code or a
// bad object refuses it and frees its pending record.
TEST(CPGTunnelNodeTest, LoginRequestResults) {
  const struct {
    unsigned result;
    int sent;
  } cases[] = {{0, 1}, {0xFFFFFFFFu, 1}, {1, 0}, {5, 0}};
  for (const auto &c : cases) {
    NodeRig rig;
    ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
    // Set after Initialize, so the requests of the start itself still succeed.
    rig.node.requestResult = c.result;
    EXPECT_EQ(rig.adapter.Login("pre_DEV1@dom", "", ""), c.sent) << c.result;
    unsigned method = 0, value = 0, value2 = 0, kind = 0;
    // The handle shows whether the record was kept. Results 0 and 0xFFFFFFFF keep it for the reply
    // to come; 1 and 5 free it at once, so a refused login does not use up a place in the table.
    EXPECT_EQ(rig.adapter.ParamGet(rig.node.requests.back().handle, method, value, value2, kind), c.sent == 1)
        << c.result;
  }
}

TEST(CPGTunnelNodeTest, LoginRequestAndReply) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  rig.node.byName["pre_DEV1@dom"] = 0x70055;
  ASSERT_EQ(rig.adapter.Login("pre_DEV1@dom", "", "a(b)"), 1);
  // Refers into the request list, which may move when another request is added. It is used only up
  // to the first reply; the second login is read through back() instead.
  const Request &login = rig.node.requests.back();
  EXPECT_EQ(login.method, 32u);
  // The record has the user name at 0, a second text at 128 and the parameter text from 256 on.
  ASSERT_EQ(login.data.size(), 512u);
  EXPECT_EQ(login.Text(0), "pre_DEV1@dom");
  EXPECT_EQ(login.Text(128), "");
  // Parentheses in the comment become &A and &B, so a(b) turns into a&Ab&B and cannot close the
  // Cmmt field early.
  EXPECT_EQ(login.Text(256), "(Ver){2.10.8.118}(Cmmt){a&Ab&B}");
  // A reply with a stale handle is dropped; the real one posts message 9.
  std::vector<char> reply(428, 0);
  // In the reply the session text lies at byte 12 and the parameter text 128 bytes later, at 140.
  // The message carries them the other way round: the parameters in text1, the session in text2.
  std::strcpy(reply.data() + 12, "SESS");
  std::strcpy(reply.data() + 140, "(Direct){0}");
  IPGNodeProc *proc = rig.node.proc;
  const unsigned server = rig.adapter.ServerObject();
  proc->OnReply(server, 0, reply.data(), 428, login.handle ^ 1);
  EXPECT_TRUE(rig.sink.msgs.empty());
  proc->OnReply(server, 0, reply.data(), 428, login.handle);
  ASSERT_EQ(rig.sink.msgs.size(), 1u);
  EXPECT_EQ(rig.sink.msgs[0].kind, kPGMsgLoginReply);
  EXPECT_EQ(rig.sink.msgs[0].text1, "(Direct){0}");
  EXPECT_EQ(rig.sink.msgs[0].text2, "SESS");
  // A refused login still posts, with empty texts.
  ASSERT_EQ(rig.adapter.Login("pre_DEV1@dom", "", ""), 1);
  proc->OnReply(server, 13, nullptr, 0, rig.node.requests.back().handle);
  ASSERT_EQ(rig.sink.msgs.size(), 2u);
  // The error code of the reply travels in param0, which lets the receiver tell a refusal from a
  // login with empty texts.
  EXPECT_EQ(rig.sink.msgs[1].param0, 13u);
  EXPECT_EQ(rig.sink.msgs[1].text2, "");
}

TEST(CPGTunnelNodeTest, RequestsFromTheNode) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  // Gives the login name the object 0x70055, on which the requests below arrive.
  rig.node.byName["me@d"] = 0x70055;
  ASSERT_EQ(rig.adapter.Login("me@d", "", ""), 1);
  IPGNodeProc *proc = rig.node.proc;
  const unsigned server = rig.adapter.ServerObject();
  const char info[] = "auth-info";
  // The node passes the request handle, then the requesting object (the
  // order the classes raise them in, IPGNodeProc).
  EXPECT_EQ(proc->OnExtRequest(0x70055, 60, info, sizeof info, 44, 0x90055), -1);
  // The length 10 is nine characters and the ending zero. The result is -1 for this request and
  // the one above, which carry a handle, and 0 for the notices below, which have none.
  EXPECT_EQ(proc->OnExtRequest(0x70055, 35, "TcpSess?x", 10, 45, 0x90055), -1);
  // The first word, 9, must come out as param0. The session text is at byte 12, the same place as
  // in a login reply.
  unsigned relogin[64] = {9};
  std::strcpy(reinterpret_cast<char *>(relogin) + 12, "S2");
  EXPECT_EQ(proc->OnExtRequest(server, 46, relogin, sizeof relogin, 0, 0), 0);
  unsigned sync[1] = {1};
  EXPECT_EQ(proc->OnExtRequest(0x90055, 0, sync, 4, 0, 0), 0);
  ASSERT_EQ(rig.sink.msgs.size(), 4u);
  EXPECT_EQ(rig.sink.msgs[0].kind, kPGMsgAuthRequest);
  // The requesting object goes to param0 and the request handle to param1, the reverse of the
  // order in which the node passes them.
  EXPECT_EQ(rig.sink.msgs[0].param0, 0x90055u);
  EXPECT_EQ(rig.sink.msgs[0].param1, 44u);
  EXPECT_EQ(rig.sink.msgs[0].text1, "auth-info");
  EXPECT_EQ(rig.sink.msgs[1].kind, kPGMsgPeerCallRequest);
  EXPECT_EQ(rig.sink.msgs[1].param0, 0x90055u);
  EXPECT_EQ(rig.sink.msgs[1].param1, 45u);
  EXPECT_EQ(rig.sink.msgs[2].kind, kPGMsgReloginReply);
  EXPECT_EQ(rig.sink.msgs[2].param0, 9u);
  EXPECT_EQ(rig.sink.msgs[2].text2, "S2");
  EXPECT_EQ(rig.sink.msgs[3].kind, kPGMsgPeerSync);
  EXPECT_EQ(rig.sink.msgs[3].param1, 1u);
  // Short records read as zeros and empty texts, never past their end.
  EXPECT_EQ(proc->OnExtRequest(server, 55, sync, 4, 0, 0), 0);
  EXPECT_EQ(rig.sink.msgs.back().text1, "0");
}

// The relay list reaches the transport as its fixed records: the type word,
// then the address text at byte 8, zero-padded to 136 bytes.
TEST(CPGTunnelNodeTest, RelayListGoesAsFixedRecords) {
  NodeRig rig;
  PGTunnelNodeInit init = rig.Init();
  // The second address has 127 characters, the longest that fits: 8 bytes before the text, 127 of
  // text and a zero make 136.
  init.relays = {{0, "198.18.1.1:4000"}, {1, std::string(127, 'r')}};
  ASSERT_EQ(rig.adapter.Initialize(init), 1);
  ASSERT_EQ(rig.node.relayCount, 2u);
  const unsigned char *rec = rig.node.relayList.data();
  // Starts at 9 so that a type that was never copied cannot pass for the expected 0.
  unsigned type = 9;
  std::memcpy(&type, rec, 4);
  EXPECT_EQ(type, 0u);
  EXPECT_STREQ(reinterpret_cast<const char *>(rec + 8), "198.18.1.1:4000");
  std::memcpy(&type, rec + 136, 4);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec + 136 + 8)), std::string(127, 'r'));
  // This is byte 271, the last of the 272 in the list, and it must be the zero that ends the
  // longest address.
  EXPECT_EQ(rec[136 + 8 + 127], 0) << "the text ends inside its record";
}

}  // namespace

namespace {

// A path-information record: kind 3, a zero proxy, then five addresses.
std::vector<char> pathRecord() {
  PGTunnelPathRecord rec;
  rec.through = 3;
  // Starts at 1, which leaves the first address, the proxy, as zeros.
  for (unsigned i = 1; i < 6; ++i) {
    pgAddrSetWord(rec.addr[i], 3, 0x0A000000u + i);
    rec.addr[i].usPort = static_cast<uint16_t>(1000 + i);
  }
  std::vector<char> out(sizeof rec);
  std::memcpy(out.data(), &rec, sizeof rec);
  return out;
}

TEST(CPGTunnelNodeTest, PeerRepliesAndReportsBecomeMessages) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  // The object needs a name in the node, because the report text opens with it.
  const unsigned peer = rig.node.ObjectAdd("pre_DEV2@dom", 0, 0, 0);
  IPGNodeProc *proc = rig.node.proc;
  const std::string path =
      "(pre_DEV2@dom){(Through){3}(Proxy){}(AddrLcl){10.0.0.1:1001}(AddrRmt){10.0.0.2:1002}"
      "(TunnelLcl){10.0.0.3:1003}(TunnelRmt){10.0.0.4:1004}(PrivateRmt){10.0.0.5:1005}}";
  const std::vector<char> rec = pathRecord();

  // Path information asked by a command (value 1, its handle 77).
  ASSERT_EQ(rig.adapter.PeerGetInfo(peer, 1, 77), 0u);
  // The reply itself does not carry the command's handle. The adapter finds 1 and 77 in the
  // pending record and puts them in param1 and param2.
  proc->OnReply(peer, 0, rec.data(), static_cast<unsigned>(rec.size()), rig.node.requests.back().handle);
  // The path changed on its own.
  proc->OnExtRequest(peer, 38, rec.data(), static_cast<unsigned>(rec.size()), 0, 0);
  // A short record is no report.
  proc->OnExtRequest(peer, 38, rec.data(), 100, 0, 0);
  // Statistics: words 18 to 23.
  unsigned stat[24] = {};
  // Each word holds its own index, so the expected text shows which word feeds which name: 18 is
  // rtt and 23 is recvspeed.
  for (unsigned i = 18; i < 24; ++i) stat[i] = i;
  // Takes a record directly, with no request sent. The method stored in it, 63, decides that the
  // reply is read as statistics.
  const unsigned statHandle = rig.adapter.ParamAlloc(63, 0, 0, 0);
  proc->OnReply(peer, 0, stat, sizeof stat, statHandle);
  // Every reply frees its record: a second one with the same handle is dropped.
  proc->OnReply(peer, 0, stat, sizeof stat, statHandle);

  // Five calls give three messages: the short record and the repeated statistics reply leave none.
  ASSERT_EQ(rig.sink.msgs.size(), 3u);
  EXPECT_EQ(rig.sink.msgs[0].kind, kPGMsgPeerInfoReply);
  EXPECT_EQ(rig.sink.msgs[0].param1, 1u);
  EXPECT_EQ(rig.sink.msgs[0].param2, 77u);
  EXPECT_EQ(rig.sink.msgs[0].text1, path);
  EXPECT_EQ(rig.sink.msgs[1].kind, kPGMsgPeerInfoReport);
  EXPECT_EQ(rig.sink.msgs[1].text1, path);
  EXPECT_EQ(rig.sink.msgs[2].kind, kPGMsgStatReply);
  EXPECT_EQ(rig.sink.msgs[2].text1,
            "\"rtt\":18,\"sendbytes\":19,\"sendspeed\":20,\"sendpush\":21,\"recvbytes\":22,\"recvspeed\":23");
}

TEST(CPGTunnelNodeTest, LanScanReplyKeepsWholeEntries) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  IPGNodeProc *proc = rig.node.proc;
  // Five entries with 90-character names: each item is about 120 bytes, so
  // four fit in 512 and the fifth is left out whole.
  const unsigned count = 5;
  // The reply is a 4-byte count and entries of 148 bytes, each with an address first and the name
  // at byte 20. Five entries make 4 + 5 x 148 = 744 bytes.
  std::vector<char> reply(4 + count * 148, 0);
  std::memcpy(reply.data(), &count, 4);
  for (unsigned i = 0; i < count; ++i) {
    PGAddr addr{};
    // Entry i has the address 0xC0A80001 + i, so entry 3 appears as c0a80004 in the list.
    pgAddrSetWord(addr, 3, 0xC0A80001u + i);
    addr.usPort = 9;
    std::memcpy(reply.data() + 4 + i * 148, &addr, sizeof addr);
    // The leading digit makes each name unique, and with 89 letters after it the name has 90
    // characters.
    const std::string name = std::to_string(i) + std::string(89, 'n');
    std::memcpy(reply.data() + 4 + i * 148 + 20, name.c_str(), name.size());
  }
  ASSERT_EQ(rig.adapter.PeerLanScan("", 3, 0), 1);
  proc->OnReply(rig.adapter.ServerObject(), 0, reply.data(), static_cast<unsigned>(reply.size()),
                rig.node.requests.back().handle);
  ASSERT_EQ(rig.sink.msgs.size(), 1u);
  // The branches have different types, so the result is a new string that the reference keeps
  // alive. A message of another kind gives an empty list, and the search for entry 3 then fails.
  const std::string &list = rig.sink.msgs[0].kind == kPGMsgLanScanReply ? rig.sink.msgs[0].text1 : "";
  EXPECT_LT(list.size(), 512u);
  // An item here has 112 characters, so four take 448 and a fifth would reach 560. Entry 3 must be
  // complete up to its closing brace.
  EXPECT_NE(list.find("(3" + std::string(89, 'n') + "){0:0:0:c0a80004:9:0}"), std::string::npos) << list;
  EXPECT_EQ(list.find("(4"), std::string::npos);
  // A failed scan posts an empty list.
  ASSERT_EQ(rig.adapter.PeerLanScan("", 3, 0), 1);
  proc->OnReply(rig.adapter.ServerObject(), 5, nullptr, 0, rig.node.requests.back().handle);
  ASSERT_EQ(rig.sink.msgs.size(), 2u);
  EXPECT_EQ(rig.sink.msgs[1].text1, "");
}

TEST(CPGTunnelNodeTest, CommandRequestsAndOpenCallsAtStop) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  rig.node.requests.clear();
  EXPECT_EQ(rig.adapter.PeerControl(0, "go"), 0u);
  ASSERT_EQ(rig.node.requests.size(), 1u);
  EXPECT_EQ(rig.node.requests[0].method, 4u);
  // A control record has the same shape as an option record: a 4-byte number and 256 bytes of
  // text.
  EXPECT_EQ(rig.node.requests[0].data.size(), 260u);
  EXPECT_EQ(rig.node.requests[0].Word(0), 0u);
  EXPECT_EQ(rig.node.requests[0].Text(4), "go");
  // An unknown peer name gives 6. Once the object exists, the same call sends option 4 with the
  // selection as text.
  EXPECT_EQ(rig.adapter.PeerSetDrivSel("nobody", 1), 6u);
  rig.node.ObjectAdd("pre_DEV2@dom", 0, 0, 0);
  EXPECT_EQ(rig.adapter.PeerSetDrivSel("pre_DEV2@dom", 2), 0u);
  EXPECT_EQ(rig.node.requests.back().Word(0), 4u);
  EXPECT_EQ(rig.node.requests.back().Text(4), "2");
  EXPECT_EQ(rig.adapter.PeerFwdCfg(1, -1, -1, -1), 6u);  // no UDP driver here
  // Open server calls and command path requests are handed over in order,
  // once; the login and option records stay.
  rig.node.requestResult = 0xFFFFFFFFu;
  ASSERT_EQ(rig.adapter.CallRequest("1024:x", 1024, 0x10000005), 0u);
  ASSERT_EQ(rig.adapter.PeerGetInfo(0x20055, 1, 0x10000006), 0u);
  ASSERT_EQ(rig.adapter.CallRequest("33:y", 33, 0x10000007), 0u);
  const unsigned lastHandle = rig.node.requests.back().handle;
  const std::vector<PGTunnelPending> open = rig.adapter.PendingTake();
  ASSERT_EQ(open.size(), 3u);
  // The records come out in the order the requests were made. value2 returns the handle given with
  // each, which lets the caller answer the command that is still waiting.
  EXPECT_EQ(open[0].value, 1024u);
  EXPECT_EQ(open[1].method, 38u);
  EXPECT_EQ(open[1].value2, 0x10000006u);
  EXPECT_EQ(open[2].value2, 0x10000007u);
  EXPECT_TRUE(rig.adapter.PendingTake().empty());
  unsigned m, v, v2, k;
  // Taking a record also frees it, so a reply that arrives afterwards finds nothing.
  EXPECT_FALSE(rig.adapter.ParamGet(lastHandle, m, v, v2, k));
}

// Records the forwarding options set on the UDP driver.
class RecordingUdpPriv : public IPGSocketUDP4Priv {
 public:
  std::vector<std::pair<uint32_t, uint32_t>> set;  // option, value
  // Only the first word is kept, as the options tested here have a single value.
  void PrivSetOption(uint32_t code, const uint32_t *values) override { set.emplace_back(code, values[0]); }
  void PrivRelayStatus(uint32_t *, uint32_t *) override {}
  uint32_t PrivFwdStat(uint32_t *, uint32_t *) override { return 0; }
  void PrivSpeed(uint32_t[2], uint32_t[2]) override {}
};

TEST(CPGTunnelNodeTest, ForwardingLimitsGoToTheUdpDriver) {
  using Set = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    int speed, gate, use, maxSess;
    Set want;  // options 0 speed, 1 gate, 3 use, 4 sessions; negatives left out
  } cases[] = {
      {524288, 0, 1, 3, {{0, 524288}, {1, 0}, {3, 1}, {4, 3}}},
      {-1, 5, -1, 10, {{1, 5}, {4, 10}}},
      {-1, -1, 0, -1, {{3, 0}}},
      {-1, -1, -1, -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + "/" + std::to_string(c.gate) + "/" + std::to_string(c.use) + "/" +
                 std::to_string(c.maxSess));
    NodeRig rig;
    RecordingUdpPriv priv;
    // Set before the call under test; with no driver interface PeerFwdCfg would answer 6.
    rig.node.udpPriv = &priv;
    ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
    // Only negative values mean "leave as it is". Zero is sent like any other, so a gate of 0
    // arrives as {1, 0}. With four negatives the call still succeeds and sets nothing.
    EXPECT_EQ(rig.adapter.PeerFwdCfg(c.speed, c.gate, c.use, c.maxSess), 0u);
    EXPECT_EQ(priv.set, c.want);
  }
  // Without a node there is nothing to set.
  CPGTunnelNode none;
  EXPECT_EQ(none.PeerFwdCfg(1, 1, 1, 1), 6u);
}

}  // namespace

TEST(CPGTunnelNodeTest, GroupsAndTheDigestCheck) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  rig.node.requests.clear();
  const unsigned group = rig.adapter.GroupAdd("grp", 0, 4);
  ASSERT_NE(group, 0u);
  EXPECT_EQ(rig.node.added.back(), (std::pair<std::string, unsigned>{"grp", 4}));
  EXPECT_EQ(rig.adapter.GroupAdd("", 0, 0), 0u);
  // 128 characters would leave no room for the ending zero in a 128-byte name field, so the name
  // is refused with 0.
  EXPECT_EQ(rig.adapter.GroupAdd(std::string(128, 'g'), 0, 0), 0u);
  // Request 32: action 1, count 1, the member's name in 128 bytes, 4 zero.
  EXPECT_EQ(rig.adapter.GroupAddMember(group, "peer@dom"), 1);
  ASSERT_EQ(rig.node.requests.size(), 1u);
  const Request &r = rig.node.requests[0];
  EXPECT_EQ(r.object, group);
  EXPECT_EQ(r.method, 32u);
  ASSERT_EQ(r.data.size(), 136u);
  uint16_t head[2];
  // The first four bytes are two 16-bit numbers, the action and the count, so they are read as a
  // pair and not through Word.
  std::memcpy(head, r.data.data(), 4);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[1], 1);
  EXPECT_EQ(r.Text(4), "peer@dom");
  EXPECT_EQ(r.Word(132), 0u);
  rig.node.requestResult = 5;
  // GroupAddMember turns the node's codes round: a failure such as 5 becomes 0, and success is 1.
  EXPECT_EQ(rig.adapter.GroupAddMember(group, "peer@dom"), 0);
  // The digest check: request 40 on the server object, data in 256 bytes
  // and the value in 128; 1 only when the peer class answers 0.
  const struct {
    unsigned result;
    int matched;
  } checks[] = {{0, 1}, {21, 0}, {0xFFFFFFFFu, 0}};
  // 0xFFFFFFFF, which a login counts as accepted, is no match here: the check needs its answer
  // from the call itself, not from a later reply.
  for (const auto &c : checks) {
    rig.node.requests.clear();
    rig.node.requestResult = c.result;
    EXPECT_EQ(rig.adapter.PeerDigestCheck("data", "dmFsdWU="), c.matched) << c.result;
    ASSERT_EQ(rig.node.requests.size(), 1u);
    EXPECT_EQ(rig.node.requests[0].object, rig.adapter.ServerObject());
    EXPECT_EQ(rig.node.requests[0].method, 40u);
    EXPECT_EQ(rig.node.requests[0].data.size(), 384u);
    EXPECT_EQ(rig.node.requests[0].Text(256), "dmFsdWU=");
  }
}

TEST(CPGTunnelNodeTest, PendingRecordsAreWalkedInTakingOrder) {
  NodeRig rig;
  ASSERT_EQ(rig.adapter.Initialize(rig.Init()), 1);
  // The start holds one record (the option request); three more, one freed.
  const unsigned a = rig.adapter.ParamAlloc(35, 1, 10, 0);
  const unsigned b = rig.adapter.ParamAlloc(35, 2, 20, 1);
  const unsigned c = rig.adapter.ParamAlloc(38, 3, 30, 2);
  rig.adapter.ParamFree(b);
  std::vector<unsigned> values;
  unsigned handle = 0, value = 0, value2 = 0, kind = 0;
  while (rig.adapter.ParamEnum(&handle, &value, &value2, &kind)) values.push_back(value);
  // The walk starts with handle 0 and sets it back to 0 at the end, so the same variable could
  // begin a new walk.
  EXPECT_EQ(handle, 0u);
  // The start's own record comes first, then the two that were kept, with values 1 and 3; the
  // freed one, with value 2, is skipped.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1], 1u);
  EXPECT_EQ(values[2], 3u);
  // The record between a and c was freed, so the step goes straight to c. After the last record
  // the answer is 0.
  EXPECT_EQ(rig.adapter.ParamNext(a), c);
  EXPECT_EQ(rig.adapter.ParamNext(c), 0u);
  // A stale handle starts from the first.
  const unsigned first = rig.adapter.ParamNext(0);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(rig.adapter.ParamNext(b), first);
  handle = b;
  // A walk standing on a freed record goes back to the beginning. A loop that frees records as it
  // goes must therefore fetch the next handle before freeing the current one.
  ASSERT_EQ(rig.adapter.ParamEnum(&handle, &value, &value2, &kind), 1);
  EXPECT_EQ(handle, first);
}
