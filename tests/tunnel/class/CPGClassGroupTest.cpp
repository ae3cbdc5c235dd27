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

#include "GroupClassFakes.h"
#include "pgUtil.h"

namespace {

using namespace grouptest;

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
  // A message from peer `from`, read by the class.
  int deliver(unsigned int g, unsigned int method, const std::vector<uint8_t> &msg, unsigned int from) {
    proc.inbox = msg;
    proc.inboxMethod = method;
    return cls.OnReceive(g, 0, method, 0, unsigned(msg.size()), from);
  }
  std::string nameOf(unsigned int h) { return proc.objects.count(h) ? proc.objects[h].name : "?"; }
  // The updates sent, as "to>about:action".
  std::vector<std::string> updates() {
    std::vector<std::string> out;
    for (const auto &m : proc.sent) {
      if (m.method != 2) continue;
      unsigned int used = 0, len = 0;
      const char *t = pgStrFieldRead(&m.data[16], unsigned(m.data.size() - 16), &used, &len);
      out.push_back(nameOf(m.peer) + ">" + std::string(t ? t : "", len) + ":" + std::to_string(m.data[0]));
    }
    return out;
  }
  // Members m0..m(count-1) at addresses 10, 20, ... added by the application.
  void line(unsigned int g, unsigned int count, unsigned int value = 0) {
    std::vector<std::string> names;
    for (unsigned int i = 0; i < count; ++i) {
      names.push_back("m" + std::to_string(i));
      proc.addPeer(names.back(), 10 * (i + 1));
    }
    const auto r = memberRecord(1, names, value);
    EXPECT_EQ(cls.OnRequest(g, 32, r.data(), unsigned(r.size()), 0), 0u);
    proc.sent.clear();
  }
  unsigned int members(unsigned int g) {
    unsigned int count = 0;
    cls.MemberListGet(g, nullptr, &count);
    return count;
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
  // A reply with its flag set carries no list.
  proc.inboxParam = 1;
  cls.OnReceive(g, 0, 1, 0, unsigned(msg.size()), ref);
  cls.MemberListGet(g, nullptr, &count);
  EXPECT_EQ(count, 0u);
  proc.inboxParam = 0;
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
  proc.sent.clear();  // a told of itself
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

TEST_F(CPGClassGroupTest, TextRequestsForMembersAndOptions) {
  const unsigned int g = addGroup(CPGClassGroup::kOptReport);
  struct Case {
    const char *text;
    unsigned int result, members;
  };
  const std::string longName(128, 'n');
  const std::vector<Case> cases = {
      {"(Action){1}(PeerList){(ann){0}(bob){512}}", 0, 2},
      {"(Action){1}(PeerList){(c&Ad&B){3}}", 0, 3},  // escaped name "c(d)"
      {"(PeerList){(dan){0}}", 2, 3},                // no action
      {"(Action){1}(PeerList){(dan)}", 2, 3},        // no value
      {"(Action){1}(PeerList){(dan){}}", 2, 3},      // empty value
      {"(Action){x}(PeerList){(dan){0}}", 2, 3},
      {"(Action){0}(PeerList){(bob){0}}", 0, 2},
      {"(Action){0}(PeerList){(nobody){0}}", 0, 2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cls.OnRequest(g, 32, c.text, 0, 0), c.result) << c.text;
    EXPECT_EQ(members(g), c.members) << c.text;
  }
  const std::string tooLong = "(Action){1}(PeerList){(" + longName + "){0}}";
  EXPECT_EQ(cls.OnRequest(g, 32, tooLong.c_str(), 0, 0), 2u);
  EXPECT_NE(proc.ObjectGetByName("c(d)"), 0u);
  // Reports carry OML-escaped names and the value byte.
  ASSERT_GE(proc.ext.size(), 2u);
  EXPECT_EQ(proc.ext[0], "33 0 (MemberNum){2}(Action){1}(PeerList){(ann){0}(bob){0}}");
  EXPECT_EQ(proc.ext[1], "33 0 (MemberNum){3}(Action){1}(PeerList){(c&Ad&B){3}}");

  // Request 2 as text: the near count and the buffer.
  struct Opt {
    const char *text;
    unsigned int result, nearCount;
  };
  for (const Opt &o :
       {Opt{"(Item){0}(Value){9}", 0, 10}, Opt{"(Item){1}(Value){65536}", 0, 10},
        Opt{"(Item){3}(Value){1}", 2, 10}, Opt{"(Value){8}", 2, 10}, Opt{"(Item){0}", 2, 10}}) {
    EXPECT_EQ(cls.OnRequest(g, 2, o.text, 0, 0), o.result) << o.text;
    EXPECT_EQ(cls.NearCount(g), o.nearCount) << o.text;
  }
}

TEST_F(CPGClassGroupTest, NamedPeerRequestSendsNoticesAndDispatches) {
  EXPECT_EQ(cls.OnRequest(addGroup(0), 34, "(Peer){x}", 0, 0), 13u);  // option 0x2 missing
  const unsigned int g = addGroup(CPGClassGroup::kOptNamedPeer);
  line(g, 3);
  const unsigned int bob = proc.addPeer("bob", 7);
  struct Case {
    std::vector<uint8_t> data;  // empty: the text below
    const char *text;
    unsigned int result;
    const char *named;
  };
  std::vector<uint8_t> rec(128, 0);
  std::memcpy(rec.data(), "bob", 3);
  std::vector<uint8_t> unterminated(128, 'b');
  const std::string tooLong = "(Peer){" + std::string(128, 'p') + "}";
  const std::vector<Case> cases = {
      {{}, "(Peer){carl}", 0, "carl"},  // no object of that name yet: handle 0
      {rec, nullptr, 0, "bob"},
      {unterminated, nullptr, 2, "bob"},
      {std::vector<uint8_t>(127, 0), nullptr, 2, "bob"},
      {{}, tooLong.c_str(), 2, "bob"},
      {{}, "(Other){x}", 2, "bob"},
  };
  for (const Case &c : cases) {
    proc.sent.clear();
    proc.dispSets.clear();
    const unsigned int r = c.text ? cls.OnRequest(g, 34, c.text, 0, 0)
                                  : cls.OnRequest(g, 34, c.data.data(), unsigned(c.data.size()), 0);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cls.NamedPeerName(g), c.named);
    if (r != 0) continue;
    // Every member hears the name; the group object is dispatched with 0x2.
    EXPECT_EQ(proc.sentTo(3).size(), 3u);
    EXPECT_EQ(proc.dispSets, (std::vector<std::pair<unsigned int, unsigned int>>{{groupObject, 2}}));
  }
  EXPECT_EQ(cls.GroupOptionGet(g), bob);
  // A notice that cannot be sent is owed and sent again by the timer.
  proc.sendResult = 1;
  EXPECT_EQ(cls.OnRequest(g, 34, "(Peer){}", 0, 0), 0u);
  EXPECT_EQ(cls.GroupOptionGet(g), 0u);
  proc.sendResult = 0;
  cls.OnTimer(101, 0, 1);
  EXPECT_EQ(proc.sentTo(3).size(), 3u);
  cls.OnTimer(102, 0, 1);
  EXPECT_EQ(proc.sentTo(3).size(), 3u);
}

TEST_F(CPGClassGroupTest, PeerNoticeAcceptedFromTheGroupOnly) {
  const unsigned int ref = proc.addPeer("server", 5), stranger = proc.addPeer("stranger", 6);
  const unsigned int bob = proc.addPeer("bob", 7);
  struct Case {
    unsigned int options;
    unsigned int from;  // 0: the first member
    std::vector<uint8_t> msg;
    const char *named;  // after the message
    unsigned int forwards;
  };
  const std::string longName(128, 'x');
  const std::vector<Case> cases = {
      {CPGClassGroup::kOptNamedPeer, ref, fieldMessage(0, 0, "bob"), "bob", 0},
      {CPGClassGroup::kOptNamedPeer, 0, fieldMessage(0, 0, "bob"), "bob", 0},
      {CPGClassGroup::kOptNamedPeer, stranger, fieldMessage(0, 0, "bob"), "", 0},
      {0, ref, fieldMessage(0, 0, "bob"), "", 0},  // option 0x2 missing
      {CPGClassGroup::kOptNamedPeer, ref, fieldMessage(0, 0, longName), "", 0},
      {CPGClassGroup::kOptNamedPeer, ref, std::vector<uint8_t>(20, 0), "", 0},  // short
      // A zero inside the counted name.
      {CPGClassGroup::kOptNamedPeer,
       ref,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 'b', 0, 'c', 0},
       "",
       0},
      // A reference server passes it on to every member but the sender.
      {CPGClassGroup::kOptNamedPeer | CPGClassGroup::kOptRefServer, 0, fieldMessage(0, 0, "bob"), "bob", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options * 1000 + c.from);
    const unsigned int g = addGroup(c.options, ref);
    line(g, 3);
    proc.ext.clear();
    proc.extHandles.clear();
    const unsigned int from = c.from ? c.from : proc.ObjectGetByName("m0");
    EXPECT_EQ(deliver(g, 3, c.msg, from), 1);
    EXPECT_EQ(cls.NamedPeerName(g), c.named);
    EXPECT_EQ(proc.sentTo(3).size(), c.forwards);
    if (*c.named) {
      EXPECT_EQ(cls.GroupOptionGet(g), bob);
      ASSERT_EQ(proc.ext.size(), 1u);
      EXPECT_EQ(proc.ext[0], "34 " + std::to_string(from) + " (Peer){bob}");
      EXPECT_EQ(proc.extHandles[0], 0x220000u);
    } else {
      EXPECT_TRUE(proc.ext.empty());
    }
    cls.OnDelete(g);
  }
}

TEST_F(CPGClassGroupTest, NearModeAnnouncesToTheWindowAndItsEdges) {
  const unsigned int g = addGroup(CPGClassGroup::kOptRefServer | CPGClassGroup::kOptNear);
  line(g, 10);  // m0..m9 at 10..100, near count 6
  proc.addPeer("x", 55);
  auto r = memberRecord(1, {"x"});
  EXPECT_EQ(cls.OnRequest(g, 32, r.data(), unsigned(r.size()), 0), 0u);
  // Each member of x's window drops the member x pushes out of its own
  // window, then hears of x; x hears of its window.
  EXPECT_EQ(updates(), (std::vector<std::string>{
                           "m2>m5:0",
                           "m2>x:1",
                           "m3>m6:0",
                           "m3>x:1",
                           "m4>m7:0",
                           "m4>x:1",
                           "m5>m2:0",
                           "m5>x:1",
                           "m6>m3:0",
                           "m6>x:1",
                           "m7>m4:0",
                           "m7>x:1",
                           "x>m4:1",
                           "x>m5:1",
                           "x>m3:1",
                           "x>m6:1",
                           "x>m2:1",
                           "x>m7:1",
                       }));
  // A reference reply to a joiner in the same place: its window, itself last.
  proc.sent.clear();
  const unsigned int y = proc.addPeer("y", 56);
  EXPECT_EQ(deliver(g, 0, fieldMessage(1, 0, ""), y), 1);
  ASSERT_FALSE(proc.sentTo(1).empty());
  for (const auto &m : proc.sent) {
    if (m.method == 1) {
      EXPECT_EQ(replyNames(m.data), (std::vector<std::string>{"x", "m5", "m4", "m6", "m3", "m7", "y"}));
    }
  }
  // Removing x lets the edge members back into the windows.
  r = memberRecord(0, {"x"});
  proc.sent.clear();
  EXPECT_EQ(cls.OnRequest(g, 32, r.data(), unsigned(r.size()), 0), 0u);
  std::vector<std::string> toOthers;
  for (const std::string &u : updates()) {
    if (u.rfind("x>", 0) != 0) toOthers.push_back(u);
  }
  // The window of x is now m2, m3, m4 | y, m5, m6.
  EXPECT_EQ(toOthers,
            (std::vector<std::string>{"m2>x:0", "m2>y:1", "m3>x:0", "m3>m5:1", "m4>x:0", "m4>m6:1", "y>x:0",
                                      "y>m2:1", "m5>x:0", "m5>m3:1", "m6>x:0", "m6>m4:1"}));
}

TEST_F(CPGClassGroupTest, AnnouncementsFollowTheMemberValues) {
  struct Case {
    unsigned int options;
    unsigned int watcherValue, starValue, newValue;
    std::vector<std::string> want;  // updates about "n"
  };
  constexpr unsigned int kAll = CPGClassGroup::kValAll, kStar = CPGClassGroup::kValAnnounced;
  constexpr unsigned int kSrv = CPGClassGroup::kOptRefServer;
  const std::vector<Case> cases = {
      // Everyone but a quiet member hears of a plain member.
      {kSrv, CPGClassGroup::kValQuiet, 0, 0, {"s>n:1"}},
      // A hidden member is never announced.
      {kSrv, 0, 0, CPGClassGroup::kValHidden, {}},
      // Special-only: only watchers hear of plain members.
      {kSrv | CPGClassGroup::kOptSpecialOnly, kAll, 0, 0, {"w>n:1"}},
      // Near mode: an announced member goes to every member.
      {kSrv | CPGClassGroup::kOptNear, 0, 0, kStar, {"w>n:1", "s>n:1"}},
      // No reference server and no 0x10: nothing is announced.
      {0, 0, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const unsigned int g = addGroup(c.options);
    proc.addPeer("w", 10);
    proc.addPeer("s", 20);
    proc.addPeer("n", 30);
    auto w = memberRecord(1, {"w"}, c.watcherValue), s2 = memberRecord(1, {"s"}, c.starValue);
    cls.OnRequest(g, 32, w.data(), unsigned(w.size()), 0);
    cls.OnRequest(g, 32, s2.data(), unsigned(s2.size()), 0);
    proc.sent.clear();
    auto n = memberRecord(1, {"n"}, c.newValue);
    EXPECT_EQ(cls.OnRequest(g, 32, n.data(), unsigned(n.size()), 0), 0u);
    std::vector<std::string> about;
    for (const std::string &u : updates()) {
      if (u.rfind("n>", 0) != 0) about.push_back(u);
    }
    EXPECT_EQ(about, c.want);
    cls.OnDelete(g);
  }
}

TEST_F(CPGClassGroupTest, JoinFollowsTheReferencePeerRecordingTheGroup) {
  const unsigned int ref = proc.addPeer("server", 5), other = proc.addPeer("other", 6);
  const unsigned int g = addGroup(CPGClassGroup::kOptNamedPeer, ref);
  EXPECT_TRUE(proc.sent.empty());  // adding sends nothing: the peer does not know the group yet
  // The reference peer comes up: the group object is synced with it, and
  // again every five seconds until the peer has recorded it.
  const std::string refSync = std::to_string(groupObject) + ">" + std::to_string(ref) + ":1";
  cls.MemberPeerChange(ref, 1, 0);
  cls.OnTimer(104, 0, 1);
  cls.OnTimer(105, 0, 1);
  EXPECT_EQ(proc.syncs, (std::vector<std::string>{refSync, refSync}));
  cls.OnNotify(g, kPGNotifyPeerID, ref, 0);    // id cleared
  cls.OnNotify(g, kPGNotifyPeerID, other, 1);  // another peer
  EXPECT_TRUE(proc.sent.empty());
  proc.sendResult = 1;
  cls.OnNotify(g, kPGNotifyPeerID, ref, 1);
  proc.sendResult = 0;
  EXPECT_TRUE(proc.sent.empty());
  cls.OnTimer(106, 0, 1);  // the owed join
  ASSERT_EQ(proc.sentTo(0), (std::vector<unsigned int>{ref}));
  EXPECT_EQ(proc.sent[0].data, std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  cls.OnTimer(107, 0, 1);
  EXPECT_EQ(proc.sentTo(0).size(), 1u);
  proc.syncs.clear();
  cls.OnTimer(110, 0, 1);
  cls.MemberPeerChange(ref, 1, 0);
  EXPECT_TRUE(proc.syncs.empty());  // recorded: nothing more

  // With a named peer set, the reference peer's member hears it when the
  // peer records the group again; the group's deletion sends the leave.
  EXPECT_EQ(cls.OnRequest(g, 32, "(Action){1}(PeerList){(server){0}}", 0, 0), 0u);
  EXPECT_EQ(cls.OnRequest(g, 34, "(Peer){other}", 0, 0), 0u);
  proc.sent.clear();
  cls.OnNotify(g, kPGNotifyPeerID, ref, 1);
  EXPECT_EQ(proc.sentTo(0), (std::vector<unsigned int>{ref}));
  EXPECT_EQ(proc.sentTo(3), (std::vector<unsigned int>{ref}));
  proc.sent.clear();
  cls.OnNotify(g, kPGNotifyDeleting, 0, 0);
  ASSERT_EQ(proc.sentTo(0), (std::vector<unsigned int>{ref}));
  EXPECT_EQ(proc.sent[0].data[0], 0);
}

TEST_F(CPGClassGroupTest, PeerChangesMoveForgetOrDropMembers) {
  struct Case {
    unsigned int options;
    unsigned int up, del;
    std::vector<std::string> ring;     // member names after the change, in ring order
    std::vector<std::string> updates;  // sent about the change
  };
  constexpr unsigned int kSrv = CPGClassGroup::kOptRefServer;
  const std::vector<Case> cases = {
      // Up on a new address: m0 moves behind m2 and the group object syncs with it.
      {kSrv, 1, 0, {"m1", "m2", "m0"}, {}},
      // Near mode: a member that moved is announced again.
      {kSrv | CPGClassGroup::kOptNear, 1, 0, {"m1", "m2", "m0"}, {"m1>m0:1", "m2>m0:1"}},
      // Off line with 0x40: removed, announced, told the others are gone.
      {kSrv | CPGClassGroup::kOptOfflineRemove,
       0,
       0,
       {"m1", "m2"},
       {"m1>m0:0", "m2>m0:0", "m0>m1:0", "m0>m2:0"}},
      // Deleted, but added by the application: keeps its place (without a
      // handle until it is listed again).
      {kSrv, 0, 1, {"m0", "m1", "m2"}, {}},
      // Off line without 0x40: nothing changes.
      {kSrv, 0, 0, {"m0", "m1", "m2"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + " up " + std::to_string(c.up) + " del " + std::to_string(c.del));
    const unsigned int g = addGroup(c.options | CPGClassGroup::kOptReport);
    std::erase_if(proc.objects, [](const auto &o) { return o.second.name[0] == 'm'; });
    line(g, 3);
    proc.syncs.clear();
    const unsigned int m0 = proc.ObjectGetByName("m0");
    proc.addrs[m0] = 100;
    cls.MemberPeerChange(m0, c.up, c.del);
    std::vector<unsigned int> handles(8);
    unsigned int count = 8;
    cls.MemberListGet(g, handles.data(), &count);
    std::vector<std::string> names;
    for (unsigned int i = 0; i < count; ++i) names.push_back(nameOf(handles[i]));
    EXPECT_EQ(names, c.ring);
    EXPECT_EQ(updates(), c.updates);
    if (c.up) {
      EXPECT_EQ(proc.syncs.front(), std::to_string(groupObject) + ">" + std::to_string(m0) + ":1");
    }
    cls.OnDelete(g);
  }
}

TEST_F(CPGClassGroupTest, TraceLinesGoToTheApplicationWithTheTraceOption) {
  const unsigned int a = proc.addPeer("a", 10);
  for (unsigned int options : {0u, CPGClassGroup::kOptTrace}) {
    const unsigned int g = addGroup(CPGClassGroup::kOptRefServer | options);
    proc.ext.clear();
    EXPECT_EQ(deliver(g, 0, fieldMessage(1, 0, ""), a), 1);
    cls.MemberDump(g);
    if (!options) {
      EXPECT_TRUE(proc.ext.empty());
      cls.OnDelete(g);
      continue;
    }
    ASSERT_EQ(proc.ext.size(), 5u);
    EXPECT_EQ(proc.ext[0], "31 0 CPGClassGroup::RecvRefRequest, szName=a, uStatus=3\r\n");
    EXPECT_EQ(proc.ext[1], "31 0 CPGClassGroup::SendRefReply, uPrivID=" + std::to_string(g) + "\r\n");
    EXPECT_EQ(proc.ext[2], "31 0 CPGClassGroup::RecvRefRequest, szName=a, ulAction=1\r\n");
    EXPECT_EQ(proc.ext[3].rfind("31 0 CPGClassGroup::MemberDump: uPrivID=" + std::to_string(g) +
                                    ", a=" + std::to_string(a) + "|",
                                0),
              0u);
    EXPECT_EQ(proc.ext[4], "31 0 CPGClassGroup::MemberDump: Self=\r\n");
  }
}

}  // namespace
