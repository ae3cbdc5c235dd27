// The group class over a fake node: member rings, near windows at the ring's
// edges, the member limit, application member changes and the reference
// messages between a reference server and its members.

#include "tunnel/class/CPGClassGroup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ClassPeerFakes.h"
#include "pgUtil.h"

namespace {

using classtest::FakeObject;

// Peer objects with addresses, sends recorded per (peer, method), and one
// queued message for PeerReceive.
class GroupProc : public classtest::StubClassProc {
 public:
  std::map<unsigned int, FakeObject> objects;
  std::map<unsigned int, uint32_t> addrs;
  unsigned int self = 0, nextHandle = 1, nextMCast = 1, second = 100, peerMax = 1024;
  int sendResult = 0;  // failed sends per MCastSend
  unsigned int syncResult = 1;
  struct Sent {
    unsigned int peer, method;
    std::vector<uint8_t> data;
  };
  std::vector<Sent> sent;
  std::map<unsigned int, unsigned int> mcastPeer, mcastMethod;
  std::vector<std::string> syncs, ext;
  std::vector<uint8_t> inbox;
  unsigned int inboxMethod = 0;

  unsigned int addPeer(const std::string &name, uint32_t addr) {
    const unsigned int h = nextHandle++;
    objects[h] = FakeObject{h, name, 0, 0, 0, {}};
    addrs[h] = addr;
    return h;
  }

  void ObjectDelete(unsigned int) override {}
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

  unsigned int GetSecond() override { return second; }
  unsigned int ClassTimerSet(unsigned int, unsigned int) override { return 1; }
  unsigned int GetPeerMax() override { return peerMax; }
  unsigned int GetSelfObject() override { return self; }
  unsigned int PeerGetStatus(unsigned int) override { return 3; }
  unsigned int PeerGetAddr(unsigned int object, PGAddr *addr) override {
    *addr = PGAddr{};
    const uint32_t a = addrs.count(object) ? addrs[object] : 0;
    std::memcpy(addr, &a, 4);
    // Big-endian order in the first word makes the compare follow the number.
    auto *b = reinterpret_cast<uint8_t *>(addr);
    b[0] = uint8_t(a >> 24), b[1] = uint8_t(a >> 16), b[2] = uint8_t(a >> 8), b[3] = uint8_t(a);
    return 1;
  }
  unsigned int ObjectAdd(const char *name, unsigned int cls, unsigned int, unsigned int,
                         IPGNodeProc *) override {
    if (cls != 0) return 0;
    return addPeer(name, 0xF0000000u + nextHandle);
  }
  unsigned int ObjectGetByName(const char *name) override {
    for (auto &[h, o] : objects) {
      if (o.name == name) return h;
    }
    return 0;
  }
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override {
    auto it = objects.find(object);
    if (it == objects.end() || it->second.name.size() >= size) return 0;
    std::memcpy(buf, it->second.name.c_str(), it->second.name.size() + 1);
    return 1;
  }
  unsigned int ObjectHandle(const PGNodeObject *unit) override {
    return unit ? reinterpret_cast<const FakeObject *>(unit)->handle : 0;
  }
  unsigned int ObjectSync(unsigned int object, unsigned int peer, unsigned int action) override {
    syncs.push_back(std::to_string(object) + ">" + std::to_string(peer) + ":" + std::to_string(action));
    return syncResult;
  }
  unsigned int ObjectNotify(unsigned int, unsigned int, unsigned int, unsigned int) override { return 1; }
  unsigned int MCastAlloc(unsigned int, unsigned int method, unsigned int, const unsigned int *handles,
                          unsigned int count, unsigned int, unsigned int, unsigned int) override {
    mcastPeer[nextMCast] = count ? handles[0] : 0;
    mcastMethod[nextMCast] = method;
    return nextMCast++;
  }
  int MCastSend(unsigned int mc, unsigned int, const void *data, unsigned int len, unsigned int,
                unsigned int) override {
    if (sendResult == 0) {
      const auto *d = static_cast<const uint8_t *>(data);
      sent.push_back(Sent{mcastPeer[mc], mcastMethod[mc], std::vector<uint8_t>(d, d + len)});
    }
    return sendResult;
  }
  void MCastFree(unsigned int) override {}
  int PeerReceive(unsigned int, unsigned int *, unsigned int *, unsigned int *method, unsigned int *,
                  unsigned int *, unsigned int *, void *buf, unsigned int size, unsigned int,
                  unsigned int) override {
    const unsigned int n = std::min<unsigned int>(size, unsigned(inbox.size()));
    std::memcpy(buf, inbox.data(), n);
    *method = inboxMethod;
    return int(n);
  }
  unsigned int ObjExtRequest(unsigned int, unsigned int method, const void *data, unsigned int len,
                             unsigned int, unsigned int param, unsigned int text) override {
    ext.push_back(std::to_string(method) + " " + std::to_string(param) + " " +
                  (text ? std::string(static_cast<const char *>(data), len) : std::to_string(len)));
    return 1;
  }

  // The names of the peers sent `method`, in order.
  std::vector<unsigned int> sentTo(unsigned int method) const {
    std::vector<unsigned int> out;
    for (const Sent &s : sent) {
      if (s.method == method) out.push_back(s.peer);
    }
    return out;
  }
};

std::vector<uint8_t> memberRecord(unsigned int action, const std::vector<std::string> &names,
                                  unsigned int value = 0) {
  std::vector<uint8_t> r(4 + 132 * names.size(), 0);
  const uint16_t a = uint16_t(action), c = uint16_t(names.size());
  std::memcpy(&r[0], &a, 2);
  std::memcpy(&r[2], &c, 2);
  for (size_t i = 0; i < names.size(); ++i) {
    std::memcpy(&r[4 + 132 * i], names[i].c_str(), names[i].size());
    std::memcpy(&r[4 + 132 * i + 128], &value, 4);
  }
  return r;
}

class CPGClassGroupTest : public ::testing::Test {
 protected:
  GroupProc proc;
  CPGClassGroup cls;
  unsigned int groupObject = 0;
  unsigned int m_rings = 0;

  void SetUp() override {
    proc.self = proc.addPeer("self", 0);
    groupObject = proc.nextHandle++;
    ASSERT_EQ(cls.Initialize(0, &proc, 4, 1), 1);
  }
  unsigned int addGroup(unsigned int options, unsigned int ref = 0) {
    unsigned int priv = 99;
    EXPECT_EQ(cls.OnAdd(groupObject, ref, options, &priv), 1);
    return priv;
  }
  unsigned int change(unsigned int g, unsigned int action, const std::vector<std::string> &names) {
    const auto r = memberRecord(action, names);
    return cls.OnRequest(g, 32, r.data(), unsigned(r.size()), 0);
  }
  // A ring of `before` members below this node's address and `after` above it.
  std::vector<unsigned int> ring(unsigned int g, unsigned int before, unsigned int after) {
    proc.addrs[proc.self] = 1000;
    std::vector<std::string> names{"self"};
    std::vector<unsigned int> handles;
    for (unsigned int i = 0; i < before + after; ++i) {
      const uint32_t addr = i < before ? 100 + i : 2000 + i;
      const std::string name = "r" + std::to_string(m_rings) + "m" + std::to_string(i);
      handles.push_back(proc.addPeer(name, addr));
      names.push_back(name);
    }
    EXPECT_EQ(change(g, 1, names), 0u);
    ++m_rings;
    return handles;
  }
  unsigned int nearOf(unsigned int priv, unsigned int n, std::vector<unsigned int> *out) {
    out->assign(64, 0);
    const unsigned int c = cls.MemberListNear(priv, out->data(), n);
    out->resize(c);
    return c;
  }
};

TEST_F(CPGClassGroupTest, NearWindowsAtTheRingEdges) {
  struct Case {
    unsigned int before, after, n;
    std::vector<int> expect;  // ring indexes into the members, in walk order
  };
  // Members m0..m(before-1) lie before this node, the rest after it.
  const std::vector<Case> cases = {
      // 3 before, 10 after, 8 asked: the last ring member fills the fourth before-slot.
      {3, 10, 8, {2, 3, 1, 4, 0, 5, 12, 6}},
      // 10 before, 3 after: the after side wraps to the first ring members.
      {0 + 10, 3, 8, {9, 10, 8, 11, 7, 12, 6, 0}},
      // Both sides short: no wrap, every member once.
      {1, 2, 8, {0, 1, 2}},
      // Odd count: nearest after, second after, nearest before, third after.
      {3, 3, 5, {3, 4, 2, 5, 1}},
      // One member asked: none; forty asked: at most 32.
      {20, 20, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + "/" + std::to_string(c.after) + " n=" + std::to_string(c.n));
    const unsigned int g = addGroup(0);
    const auto handles = ring(g, c.before, c.after);
    std::vector<unsigned int> got;
    nearOf(g, c.n, &got);
    std::vector<unsigned int> want;
    for (int i : c.expect) want.push_back(handles[size_t(i)]);
    EXPECT_EQ(got, want);
    cls.OnDelete(g);
  }
  const unsigned int g = addGroup(0);
  ring(g, 20, 20);
  std::vector<unsigned int> got;
  EXPECT_EQ(nearOf(g, 40, &got), 32u);
}

TEST_F(CPGClassGroupTest, NearCountAndMemberIsNear) {
  const unsigned int g = addGroup(0);
  struct Case {
    const char *value;
    unsigned int want;
  };
  for (const Case &c : {Case{"7", 8}, Case{"2", 6}, Case{"10", 10}}) {
    uint8_t rec[260] = {};
    std::memcpy(rec + 4, c.value, std::strlen(c.value));
    EXPECT_EQ(cls.OnRequest(g, 2, rec, sizeof rec, 0), 0u);
    EXPECT_EQ(cls.NearCount(g), c.want) << c.value;
  }
  uint8_t bad[260] = {};
  std::memset(bad + 4, '1', 256);
  EXPECT_EQ(cls.OnRequest(g, 2, bad, sizeof bad, 0), 2u);
  EXPECT_EQ(cls.OnRequest(g, 2, bad, 100, 0), 2u);

  const auto h = ring(g, 3, 10);
  EXPECT_EQ(cls.MemberIsNear(g, h[12], 8), 1u);  // wrapped into the before side
  EXPECT_EQ(cls.MemberIsNear(g, h[6], 8), 1u);
  EXPECT_EQ(cls.MemberIsNear(g, h[7], 8), 0u);
  EXPECT_EQ(cls.MemberIsNear(g, proc.self, 8), 0u);
}

TEST_F(CPGClassGroupTest, MemberLimitAndListing) {
  const unsigned int g = addGroup(CPGClassGroup::kOptReport);
  std::vector<std::string> names{"self"};
  for (int i = 0; i < 257; ++i) names.push_back("p" + std::to_string(i));
  EXPECT_EQ(change(g, 1, names), 0u);
  unsigned int count = 0;
  cls.MemberListGet(g, nullptr, &count);
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(proc.ObjectGetByName("p256") != 0, true);
  // The report names every member that was added and not the 257th.
  ASSERT_EQ(proc.ext.size(), 1u);
  EXPECT_NE(proc.ext[0].find("(MemberNum){256}(Action){1}"), std::string::npos);
  EXPECT_NE(proc.ext[0].find("(p255){0}"), std::string::npos);
  EXPECT_EQ(proc.ext[0].find("(p256)"), std::string::npos);

  std::vector<unsigned int> handles(300);
  count = 10;
  cls.MemberListGet(g, handles.data(), &count);
  EXPECT_EQ(count, 10u);
  for (unsigned int i = 0; i < count; ++i) EXPECT_NE(handles[i], proc.self);
}

TEST_F(CPGClassGroupTest, BadMemberRecordsRefused) {
  const unsigned int g = addGroup(0);
  auto r = memberRecord(1, {"a"});
  EXPECT_EQ(cls.OnRequest(g, 32, r.data(), unsigned(r.size()) - 1, 0), 2u);
  auto empty = memberRecord(1, {""});
  EXPECT_EQ(cls.OnRequest(g, 32, empty.data(), unsigned(empty.size()), 0), 2u);
  std::memset(&r[4], 'x', 128);  // no terminator
  EXPECT_EQ(cls.OnRequest(g, 32, r.data(), unsigned(r.size()), 0), 2u);
  EXPECT_EQ(cls.OnRequest(g, 77, nullptr, 0, 0), 4u);
  EXPECT_EQ(cls.OnRequest(3, 32, nullptr, 0, 0), 6u);
}

TEST_F(CPGClassGroupTest, ReferenceServerAnswersJoinsAndAnnounces) {
  const unsigned int g = addGroup(CPGClassGroup::kOptRefServer);
  const unsigned int a = proc.addPeer("a", 10), b = proc.addPeer("b", 20);
  proc.inbox.assign(16, 0);
  proc.inbox[0] = 1;
  proc.inboxMethod = 0;
  EXPECT_EQ(cls.OnReceive(g, 0, 0, 0, 16, a), 1);
  EXPECT_EQ(cls.OnReceive(g, 0, 0, 0, 16, b), 1);
  // Each joiner gets the list; a learns of b.
  EXPECT_EQ(proc.sentTo(1), (std::vector<unsigned int>{a, b}));
  EXPECT_EQ(proc.sentTo(2), (std::vector<unsigned int>{a}));
  const auto &reply = proc.sent[1].data;  // b's reply, before a hears of b
  ASSERT_EQ(proc.sent[1].peer, b);
  ASSERT_GE(reply.size(), 16u);
  EXPECT_EQ(reply[1], 2);  // two entries: a and b

  // Leave: b announced as removed to a.
  proc.sent.clear();
  proc.inbox[0] = 0;
  EXPECT_EQ(cls.OnReceive(g, 0, 0, 0, 16, b), 1);
  ASSERT_EQ(proc.sentTo(2), (std::vector<unsigned int>{a}));
  EXPECT_EQ(proc.sent[0].data[0], 0);
  unsigned int count = 0;
  cls.MemberListGet(g, nullptr, &count);
  EXPECT_EQ(count, 1u);
}

TEST_F(CPGClassGroupTest, MemberLearnsFromItsReferencePeerOnly) {
  const unsigned int ref = proc.addPeer("server", 5), other = proc.addPeer("other", 6);
  const unsigned int g = addGroup(CPGClassGroup::kOptReport, ref);
  cls.RefPeerSet(g, ref);  // unchanged: already the reference peer
  // A reply of two names.
  std::vector<uint8_t> msg(16, 0);
  msg[1] = 2;
  for (const char *name : {"x", "y"}) {
    uint8_t e[4 + 12] = {};
    const unsigned int used = pgStrFieldWrite(e + 4, 12, name);
    msg.insert(msg.end(), e, e + 4 + used);
  }
  proc.inbox = msg;
  proc.inboxMethod = 1;
  cls.OnReceive(g, 0, 1, 0, unsigned(msg.size()), other);
  unsigned int count = 0;
  cls.MemberListGet(g, nullptr, &count);
  EXPECT_EQ(count, 0u);
  cls.OnReceive(g, 0, 1, 0, unsigned(msg.size()), ref);
  cls.MemberListGet(g, nullptr, &count);
  EXPECT_EQ(count, 2u);
  // More entries than the node has peer slots: dropped whole.
  proc.peerMax = 1;
  msg[1] = 2;
  const unsigned int g2 = addGroup(0, ref);
  cls.RefPeerSet(g2, ref);
  proc.inbox = msg;
  cls.OnReceive(g2, 0, 1, 0, unsigned(msg.size()), ref);
  cls.MemberListGet(g2, nullptr, &count);
  EXPECT_EQ(count, 0u);
}

TEST_F(CPGClassGroupTest, AppMemberSurvivesRemoveUpdate) {
  const unsigned int ref = proc.addPeer("server", 5);
  const unsigned int g = addGroup(0, ref);
  EXPECT_EQ(change(g, 1, {"keep"}), 0u);
  std::vector<uint8_t> upd(16, 0);
  uint8_t f[16] = {};
  const unsigned int used = pgStrFieldWrite(f, sizeof f, "keep");
  upd.insert(upd.end(), f, f + used);
  proc.inbox = upd;
  proc.inboxMethod = 2;
  cls.OnReceive(g, 0, 2, 0, unsigned(upd.size()), ref);
  unsigned int count = 0;
  cls.MemberListGet(g, nullptr, &count);
  EXPECT_EQ(count, 1u);
}

TEST_F(CPGClassGroupTest, FailedUpdateIsRetriedInOrder) {
  const unsigned int g = addGroup(CPGClassGroup::kOptRefServer);
  EXPECT_EQ(change(g, 1, {"a"}), 0u);
  proc.sendResult = 1;
  EXPECT_EQ(change(g, 1, {"b", "c"}), 0u);
  EXPECT_TRUE(proc.sent.empty());
  proc.sendResult = 0;
  cls.OnTimer(101, 0, 1);
  // a is told about b then c; b and c about each other and a.
  const auto to = proc.sentTo(2);
  EXPECT_EQ(std::count(to.begin(), to.end(), proc.ObjectGetByName("a")), 2);
  proc.sent.clear();
  cls.OnTimer(102, 0, 1);
  EXPECT_TRUE(proc.sent.empty());
}

}  // namespace
