// The class services (IPGClassProc): handle checks, multicast units,
// waiters, extension instances, per-peer ids and peer calls. Every call runs
// inside a class module call, with the node's section lock held.

#include <gtest/gtest.h>

#include <string>

#include "NodeFixture.h"

using namespace nodetest;

namespace {

// Adds to the shared fixture a way to make handles that were valid once. The tests call start()
// first, build objects through the node, then use proc() inside locked(). Return values are
// checked there, while the calls recorded by peer->cls, ext and cls are compared afterwards to
// show what got past the service.
class CPGNodeClassProcTest : public NodeFixture {
 public:
  // A stale handle of each table: allocated, then freed.
  struct Stale {
    // One handle for each table. The slot test also fills this struct with a made-up number and
    // with zeros, so the same cases run on all three kinds.
    unsigned int object, mcast, waiter, inst;
  };
  // Needs a started node. The caller has to check that the four handles are non-zero, because a
  // failed allocation would leave 0 here and the test would repeat its zero case instead of trying
  // a freed handle.
  Stale makeStale() {
    Stale s{};
    const unsigned int p = addPeer("stalePeer");
    locked([&] {
      s.mcast = proc()->MCastAlloc(p, 1, 0, nullptr, 0, 0, 5, 0);
      proc()->MCastFree(s.mcast);
      s.waiter = proc()->WaiterAlloc(anchor, 5, 0, 0);
      proc()->WaiterFree(s.waiter, nullptr, nullptr);
      s.inst = proc()->ExtInstAlloc(0, "f", "", 0, 0, 2);
      proc()->ExtInstFree(s.inst, 0, 0);
    });
    // The peer owns the multicast unit, so it has to outlive MCastAlloc and MCastFree. Deleting an
    // owner gives its units back, so deleting it earlier would take the explicit MCastFree out of
    // the picture.
    node->ObjectDelete(p);
    s.object = p;
    return s;
  }
};

// Runs the same calls with a freed, a made-up and a zero handle. Each call must return its refusal
// value, and none may reach a peer socket or an extension module.
TEST_F(CPGNodeClassProcTest, EverySlotRefusesBadAndStaleHandles) {
  ASSERT_TRUE(start());
  const Stale stale = makeStale();
  ASSERT_TRUE(stale.object && stale.mcast && stale.waiter && stale.inst);
  const Stale bad{0xFFFF0001, 0xFFFF0001, 0xFFFF0001, 0xFFFF0001};
  const Stale zero{0, 0, 0, 0};
  // makeStale opened and freed an extension instance, which leaves an OnClose record. Without
  // clearing, the check for no OnClose at the end would fail on that record.
  peer->cls.clear();
  ext.clear();
  for (const Stale &h : {stale, bad, zero}) {
    locked([&] {
      IPGClassProc *c = proc();
      // u serves as input and output for many calls. Where a call reads it as a size, the case
      // sets it in the argument itself, as in &(u = 32), so the order of the cases does not matter
      // to it.
      unsigned int u = 0, u2 = 0, arr[4] = {};
      PGAddr addr{};
      PGMCastResult res[2];
      unsigned char digest[32] = {};
      char buf[8];
      // long long holds signed and unsigned results alike, so -3 from one call and 0u from another
      // can be compared in one table without wrapping.
      struct Case {
        const char *what;
        long long result, expected;
      };
      // The calls run while the array is being initialised, in the order written. Refusals differ
      // by group: -3 for sending, receiving and queue calls, -1 for MCastSend, 5 for ObjectRequest
      // and ObjectReply, and 0 for the others. A new case must use the value of its own group.
      const Case cases[] = {
          {"PeerGetStatus", c->PeerGetStatus(h.object), 0},
          {"PeerGetAddr", c->PeerGetAddr(h.object, &addr), 0},
          {"PeerGetStampOffset", c->PeerGetStampOffset(h.object, 5), 0},
          {"Send", c->Send(h.object, &u, anchor, 1, 0, 0, &u2, "x", 1, 0), -3},
          {"Send from", c->Send(anchor, &u, h.object, 1, 0, 0, &u2, "x", 1, 0), -3},
          {"PeerReceive", c->PeerReceive(h.object, &u, &u, &u, &u, &u, &u, buf, 8, 0, 0), -3},
          {"SendQueueFree", c->SendQueueFree(h.object, 0), -3},
          {"ReceiveCheck", c->ReceiveCheck(h.object, &u, 0, 0), -3},
          {"SendQueueStat", c->SendQueueStat(h.object, 0, &u, &u2), -3},
          {"RecvQueueStat", c->RecvQueueStat(h.object, 0, &u, &u2), -3},
          {"SendDropByHandle", c->SendDropByHandle(h.object, 0, 1), -3},
          {"PeerDigestMake", c->PeerDigestMake(h.object, "t", 1, digest, &(u = 32)), 0},
          {"PeerDigestCheck", c->PeerDigestCheck(h.object, "t", 1, digest, 32), 0},
          {"GroupMemberList", c->GroupMemberList(h.object, nullptr, &u), 0},
          {"GroupMemberNear", c->GroupMemberNear(h.object, arr, 4), 0},
          {"GroupMemberIsNear", c->GroupMemberIsNear(h.object, anchor, 1), 0},
          {"GroupOptionGet", c->GroupOptionGet(h.object), 0},
          {"ObjectDispSet", c->ObjectDispSet(h.object, 1), 0},
          {"ObjectSync", c->ObjectSync(h.object, 0, 1), 0},
          {"ObjectNotify", c->ObjectNotify(h.object, 9, 0, 0), 0},
          {"ObjectIsValid", c->ObjectIsValid(h.object), 0},
          {"ObjectGetName", c->ObjectGetName(h.object, buf, 8), 0},
          {"ObjPeerIsSync", c->ObjPeerIsSync(h.object, 0, &u), 0},
          {"ObjPeerIsSync peer", c->ObjPeerIsSync(anchor, h.object, &u), 0},
          {"ObjectGetInfo", c->ObjectGetInfo(h.object, &u, &u, &u, &u), 0},
          {"ObjectSetParam", c->ObjectSetParam(h.object, 1, 1), 0},
          {"ObjectGetParam", c->ObjectGetParam(h.object, 1, &u), 0},
          {"ObjMCastClean", c->ObjMCastClean(h.object), 0},
          {"ObjPeerListAlloc", c->ObjPeerListAlloc(h.object), 0},
          {"ObjPeerGetID", c->ObjPeerGetID(h.object, anchor), 0},
          {"ObjectRequest", c->ObjectRequest(h.object, 1, nullptr, 0, 0), 5},
          {"ObjExtRequest", c->ObjExtRequest(h.object, 1, nullptr, 0, 0, 0, 0), 0},
          {"ObjReply", c->ObjReply(h.object, 1, nullptr, 0, 0, 0), 0},
          {"ObjectReply", c->ObjectReply(h.object, 1, nullptr, 0, 7), 5},
          {"MCastAlloc owner", c->MCastAlloc(h.object, 1, 0, nullptr, 0, 0, 1, 0), 0},
          {"WaiterAlloc key 0", c->WaiterAlloc(0, 1, 0, 0), 0},
          {"ObjectSetName", c->ObjectSetName(h.object, "n"), 0},
          {"ObjPeerSetID", c->ObjPeerSetID(h.object, 3, anchor), 0},
          {"PeerCleanID", c->PeerCleanID(h.object, 3), 0},
          {"MCastSend", c->MCastSend(h.mcast, 0, "x", 1, 0, 0), -1},
          {"MCastSetList", c->MCastSetList(h.mcast, arr, 1, 0), 0},
          {"MCastEnum", c->MCastEnum(h.mcast, 1), 0},
          {"MCastGetList", c->MCastGetList(h.mcast, arr, &(u = 4)), 0},
          {"MCastGetResult", c->MCastGetResult(h.mcast, arr, res, &(u = 2), 0), 0},
          {"MCastGetInfo", c->MCastGetInfo(h.mcast, &u, &u, &u, &u, &u), 0},
          {"WaiterFree", c->WaiterFree(h.waiter, &u, &u2), 0},
          {"WaiterSetTimeout", c->WaiterSetTimeout(h.waiter, 1), 0},
          {"ExtInstWrite", c->ExtInstWrite(h.inst, 0, buf, &u, 0), 0},
          {"ExtInstRead", c->ExtInstRead(h.inst, 0, buf, &u, 0), 0},
          {"ExtInstCtrl", c->ExtInstCtrl(h.inst, 0, buf, &u, 0), 0},
      };
      // The handle is printed with the name because the same case runs three times, and the name
      // alone would not tell which kind of handle failed.
      for (const Case &k : cases) EXPECT_EQ(k.result, k.expected) << k.what << " handle " << h.object;
      // No result is looked at for these calls. What they must not do shows after the loop: the
      // anchor still exists, and no send, probe, notification or OnClose was recorded.
      c->ObjectDelete(h.object);
      c->MCastFree(h.mcast);
      c->MCastReset(h.mcast, 0);
      c->ExtInstFree(h.inst, 0, 0);
      c->ObjPeerCleanID(h.object, anchor);
      c->PeerActive(h.object);
      c->ObjPeerSync(h.object, 1, 2);
    });
  }
  // Finding the anchor by name shows that ObjectDelete with a bad handle did not remove a live
  // object.
  EXPECT_EQ(node->ObjectGetByName("anchor"), anchor);
  EXPECT_TRUE(peer->cls.calls("Send").empty());
  EXPECT_TRUE(peer->cls.calls("Receive").empty());
  EXPECT_TRUE(peer->cls.calls("SendStampProbe").empty());
  EXPECT_TRUE(peer->cls.calls("PeerObjectNotify").empty());
  EXPECT_TRUE(ext.calls("OnClose").empty());
}

// The handles here are 0, which alone would give -3 as in the slot test. Getting -4 shows that the
// buffer is examined first. A null buffer with length 4 and a good buffer with length 0 count as
// the same error for Send.
TEST_F(CPGNodeClassProcTest, MissingBuffersComeBeforeHandleChecks) {
  ASSERT_TRUE(start());
  locked([&] {
    unsigned int u = 0;
    EXPECT_EQ(proc()->Send(0, &u, 0, 1, 0, 0, &u, nullptr, 4, 0), -4);
    EXPECT_EQ(proc()->Send(0, &u, 0, 1, 0, 0, &u, "x", 0, 0), -4);
    EXPECT_EQ(proc()->PeerReceive(0, &u, &u, &u, &u, &u, &u, nullptr, 4, 0, 0), -4);
  });
}

TEST_F(CPGNodeClassProcTest, ClassLookupAndTimerSlots) {
  ASSERT_TRUE(start());
  locked([&] {
    EXPECT_EQ(proc()->ClassFind("PG_CLASS_Peer"), 0u);
    EXPECT_EQ(proc()->ClassFind("PG_CLASS_Group"), 1u);
    EXPECT_EQ(proc()->ClassFind("PG_CLASS_Other"), 3u);
    // An unknown class name gives 0xFFFF and not 0, because 0 is a real answer, the one for
    // PG_CLASS_Peer.
    EXPECT_EQ(proc()->ClassFind("PG_CLASS_None"), 0xFFFFu);
    // Slots 16 and 7 are refused with 0. Slot 3, which ClassFind gave for PG_CLASS_Other, is
    // accepted with 1, even with a time of 0.
    EXPECT_EQ(proc()->ClassTimerSet(16, 1), 0u);
    EXPECT_EQ(proc()->ClassTimerSet(7, 1), 0u);
    EXPECT_EQ(proc()->ClassTimerSet(3, 0), 1u);
    EXPECT_EQ(proc()->GetPeerMax(), 8u);
    EXPECT_EQ(proc()->GetSecond(), 1u);
    EXPECT_EQ(proc()->Unnamed(), 0u);
  });
}

TEST_F(CPGNodeClassProcTest, PeerCallsReachTheEntryAndItsSocket) {
  ASSERT_TRUE(start());
  // Takes entry 0, so that the peer under test gets entry 1. A call that wrongly fell back to
  // entry 0 would then show in the expected socket number and in the records.
  addPeer("p0");
  const unsigned int p = addPeer("p1");  // entry 1, socket 101
  peer->entries[1].status = PGPeerStatus::Reached;
  peer->entries[1].addr.usPort = 4000;
  locked([&] {
    IPGClassProc *c = proc();
    PGAddr addr{};
    unsigned int a = 0, b = 0, prio = 2;
    EXPECT_EQ(c->PeerGetStatus(p), 2u);
    EXPECT_EQ(c->PeerGetStatus(anchor), 3u) << "no peer entry";
    EXPECT_EQ(c->PeerGetAddr(p, &addr), 1u);
    EXPECT_EQ(addr.usPort, 4000);
    EXPECT_EQ(c->PeerGetAddr(anchor, &addr), 1u);
    EXPECT_EQ(addr.usPort, 2) << "this station's main address";
    EXPECT_EQ(c->PeerGetStampOffset(p, 5), 1005u);
    // The 3 passed in comes back behind the socket's 101, so the result shows both that the right
    // socket was asked and that the argument arrived.
    EXPECT_EQ(c->SendQueueFree(p, 3), 1013);
    EXPECT_EQ(c->SendQueueFree(anchor, 3), -3);
    EXPECT_EQ(c->SendQueueStat(p, 0, &a, &b), 101);
    EXPECT_EQ(c->SendDropByHandle(p, 0, 9), 101);
    c->PeerActive(p);
    unsigned char digest[32];
    // size goes in as the room available. 31 is one byte short and gives 0, and 32 is just enough.
    // The check likewise refuses a length of 31 even though the bytes match.
    unsigned int size = 31;
    EXPECT_EQ(c->PeerDigestMake(p, "abc", 3, digest, &size), 0u) << "digest room below 32";
    size = 32;
    EXPECT_EQ(c->PeerDigestMake(p, "abc", 3, digest, &size), 1u);
    EXPECT_EQ(c->PeerDigestCheck(p, "abc", 3, digest, 32), 1u);
    EXPECT_EQ(c->PeerDigestCheck(p, "abc", 3, digest, 31), 0u);
    // Changes one bit in the last of the 32 bytes, so a comparison that stopped early would still
    // accept the digest and fail the test.
    digest[31] ^= 1;
    EXPECT_EQ(c->PeerDigestCheck(p, "abc", 3, digest, 32), 0u);

    c->ObjectSetParam(anchor, 0, 0x40000 | 0x80000);
    // 55 is the id that the peer knows the anchor by. It appears as obj=55 in the send record
    // below; without an id the record shows obj=0, as in the multicast test.
    c->ObjPeerSetID(anchor, 55, p);
    unsigned int word = 0;
    EXPECT_EQ(c->Send(p, &prio, anchor, 7, 8, 9, &word, "hello", 5, 1), 5);
    EXPECT_EQ(word, 0x55u);
    unsigned int obj = 0, method = 0xFFFF, param = 0, value = 0;
    // Two of the output pointers are null, and the call still succeeds and returns 5. The digest
    // array is reused as the 32-byte receive buffer, so its old content is gone after this.
    EXPECT_EQ(c->PeerReceive(p, nullptr, &obj, &method, &param, &value, nullptr, digest, 32, 0x00020001, 0),
              5);
    EXPECT_EQ(param, 77u);
  });
  // The space after Send matters: calls() matches on part of a record, and plain Send would also
  // pick up SendStampProbe.
  EXPECT_EQ(peer->cls.calls("Send "),
            std::vector<std::string>{"Send 1 obj=55 m=7 p=8 v=9 len=5 flags=9 opt=1 from=" +
                                     std::to_string(anchor)});
  EXPECT_EQ(peer->cls.calls("Receive"), std::vector<std::string>{"Receive 1 4 0 1 2"});
  EXPECT_EQ(peer->cls.calls("SendStampProbe"), std::vector<std::string>{"SendStampProbe 1"});
}

// ---- Per-peer ids ----

TEST_F(CPGNodeClassProcTest, AListStoreOfMorePeersThanItHoldsBecomesAnArrayAndKeepsEveryId) {
  // 36 peers do not fit a plain start(), which reports a maximum of 8, so this one asks for 40.
  ASSERT_TRUE(start(nullptr, 40));
  std::vector<unsigned int> peers;
  for (int i = 0; i < 36; ++i) peers.push_back(addPeer(("p" + std::to_string(i)).c_str()));
  locked([&] {
    // All ids are written before the first is read. Ids stored while the store was still a list
    // are therefore read after it has changed, which is where a faulty copy would lose them.
    for (unsigned int i = 0; i < peers.size(); ++i)
      EXPECT_EQ(proc()->ObjPeerSetID(anchor, 1000 + i, peers[i]), 1u);
    for (unsigned int i = 0; i < peers.size(); ++i)
      EXPECT_EQ(proc()->ObjPeerGetID(anchor, peers[i]), 1000 + i);
    // The result tells whether something changed, so 0 here is not an error.
    EXPECT_EQ(proc()->ObjPeerSetID(anchor, 1000, peers[0]), 0u) << "same id again: no change";
    proc()->ObjPeerCleanID(anchor, peers[3]);
    EXPECT_EQ(proc()->ObjPeerGetID(anchor, peers[3]), 0u);
    // Starts at 9, a value that neither answer uses, so an output left unwritten would be noticed.
    // The return value says that the handles were accepted, and sync carries the answer: 1 for a
    // peer with an id, 0 once the id is cleaned.
    unsigned int sync = 9;
    EXPECT_EQ(proc()->ObjPeerIsSync(anchor, peers[4], &sync), 1u);
    EXPECT_EQ(sync, 1u);
    EXPECT_EQ(proc()->ObjPeerIsSync(anchor, peers[3], &sync), 1u);
    EXPECT_EQ(sync, 0u);
    EXPECT_EQ(proc()->ObjPeerIsSync(anchor, anchor, &sync), 1u);
    EXPECT_EQ(sync, 1u) << "a valid object without a peer entry counts as synchronised";
  });
}

// Follows a peer object from a store for its own id to one that takes other peers too, then checks
// that PeerCleanID removes an id by its value and not everything known for the peer.
TEST_F(CPGNodeClassProcTest, PeerObjectStoresAndPeerCleanID) {
  ASSERT_TRUE(start());
  const unsigned int p = addPeer("p");
  const unsigned int q = addPeer("q");
  const unsigned int obj = node->ObjectAdd("o", 2, 0, 0);
  locked([&] {
    IPGClassProc *c = proc();
    EXPECT_EQ(c->ObjPeerSetID(p, 5, q), 0u) << "a single store holds only the peer's own id";
    EXPECT_EQ(c->ObjPeerSetID(p, 5, p), 1u);
    EXPECT_EQ(c->ObjPeerGetID(p, p), 5u);
    // After this the same kind of call that was refused above, an id for q on p, is accepted.
    EXPECT_EQ(c->ObjPeerListAlloc(p), 1u);
    EXPECT_EQ(c->ObjPeerSetID(p, 6, q), 1u);
    EXPECT_EQ(c->ObjPeerListAlloc(obj), 1u) << "other classes keep their store";
    EXPECT_EQ(c->ObjPeerSetID(obj, 21, q), 1u);
    EXPECT_EQ(c->PeerCleanID(q, 0), 1u) << "id 0 names nothing";
    EXPECT_EQ(c->ObjPeerGetID(p, q), 6u);
    // q has id 21 on obj and id 6 on p. Cleaning 21 clears the first pair and leaves the second.
    EXPECT_EQ(c->PeerCleanID(q, 21), 1u);
    EXPECT_EQ(c->ObjPeerGetID(obj, q), 0u);
    EXPECT_EQ(c->ObjPeerGetID(p, q), 6u);
  });
  // One report is expected over the whole test, for obj and q. The ids set on the peer object p
  // and the clean with id 0 add none.
  EXPECT_EQ(
      peer->cls.calls("SendSyncReport"),
      std::vector<std::string>{"SendSyncReport " + std::to_string(obj) + " " + std::to_string(q) + " 1"});
}

// ---- Multicast ----

struct ListCase {
  const char *what;
  // The owner: 0 a member of the group (so a member itself), 1 attached to a
  // peer, 2 a peer in no group, 3 the group object, 4 a class-2 object alone.
  int ownerKind;
  // Passed to MCastAlloc in this order. An empty list is passed as a null pointer with length 0.
  std::vector<int> list;  // indexes into the three peers
  unsigned int mode;
  // Compared in order, so a case fixes the sequence of members as well as the set.
  std::vector<int> expect;  // indexes into the three peers; -1 = the owner itself
  bool refused;
};

// GoogleTest finds this by argument lookup and prints the case text on failure. It has to stay in
// the namespace of ListCase, or the raw bytes are printed instead.
void PrintTo(const ListCase &c, std::ostream *os) {
  *os << c.what;
}

// The base is already a test fixture, so the parameter is added with WithParamInterface.
// TestWithParam would bring in a second Test base.
class MCastListTest : public CPGNodeClassProcTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MCastListTest, MemberListFollowsTheOwnersGroup) {
  const ListCase &c = GetParam();
  ASSERT_TRUE(start());
  const unsigned int grp = addGroup("grp");
  unsigned int peers[3];
  // The peers join the group before any owner does, which is why the owner comes last in the
  // expected lists.
  for (int i = 0; i < 3; ++i) peers[i] = addPeer(("p" + std::to_string(i)).c_str(), grp);
  unsigned int owner = 0;
  switch (c.ownerKind) {
    case 0:
      owner = node->ObjectAdd("owner", 2, grp, 0);
      break;
    case 1:
      owner = node->ObjectAdd("owner", 2, peers[1], 0);
      break;
    case 2:
      owner = addPeer("solo");
      break;
    case 3:
      owner = grp;
      break;
    default:
      owner = anchor;
      break;
  }
  std::vector<unsigned int> list;
  for (int i : c.list) list.push_back(peers[i]);
  locked([&] {
    const unsigned int mc = proc()->MCastAlloc(owner, 9, 1, list.empty() ? nullptr : list.data(),
                                               unsigned(list.size()), c.mode, 5, 3);
    // The return leaves the lambda, not the test. No statement follows the lambda, so a refused
    // case ends here.
    if (c.refused) {
      EXPECT_EQ(mc, 0u);
      return;
    }
    ASSERT_NE(mc, 0u);
    // count goes in as the room in got and comes back as the number of handles written. The
    // largest expected list has 4 members.
    unsigned int got[8], count = 8;
    ASSERT_EQ(proc()->MCastGetList(mc, got, &count), 1u);
    std::vector<unsigned int> expect;
    for (int i : c.expect) expect.push_back(i < 0 ? owner : peers[i]);
    EXPECT_EQ(std::vector<unsigned int>(got, got + count), expect);
    unsigned int o = 0, method = 0, priv = 0, prio = 0, param = 0;
    EXPECT_EQ(proc()->MCastGetInfo(mc, &o, &method, &priv, &prio, &param), 1u);
    EXPECT_EQ(o, owner);
    EXPECT_EQ(method, 9u);
    EXPECT_EQ(param, 3u);
    // A new unit must be the first one its owner reports. The outputs that are not wanted may be
    // null.
    unsigned int first = 0;
    proc()->ObjectGetInfo(owner, nullptr, nullptr, nullptr, &first);
    EXPECT_EQ(first, mc);
  });
}

// With members p0, p1, p2 and the owner, mode 2 and list {0} leave p1, p2 and the owner. Mode 1
// with {2, 0} gives p0, p2 in group order, while mode 7 with the same list keeps the caller's
// order p2, p0. Without a group the list is taken as it is, even in mode 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MCastListTest,
    ::testing::Values(ListCase{"group, mode 2 excludes the list", 0, {0}, 2, {1, 2, -1}, false},
                      ListCase{"group, mode 1 keeps the listed members", 0, {2, 0}, 1, {0, 2}, false},
                      ListCase{"group, other mode takes the list", 0, {2, 0}, 7, {2, 0}, false},
                      ListCase{"group, no list: every member", 0, {}, 0, {0, 1, 2, -1}, false},
                      ListCase{"attached to a peer: that peer", 1, {}, 0, {1}, false},
                      ListCase{"list without a group object", 1, {0, 1}, 2, {0, 1}, false},
                      ListCase{"a peer alone: itself", 2, {}, 0, {-1}, false},
                      ListCase{"a group object alone: its members", 3, {}, 0, {0, 1, 2}, false},
                      ListCase{"another class alone: refused", 4, {}, 0, {}, true}));

TEST_F(CPGNodeClassProcTest, MCastSendHonoursClassMasksAndRecordsResults) {
  ASSERT_TRUE(start());
  unsigned int peers[3];
  for (int i = 0; i < 3; ++i) peers[i] = addPeer(("p" + std::to_string(i)).c_str());
  // Clears bit 2 and leaves the others set. The anchor is a class-2 object, so its sends to this
  // peer are held back.
  peer->entries[1].uSendMask = ~(1u << 2);  // class 2 may not send to peer 1
  peer->sendResult[2] = -5;                 // peer 2 is not connected
  locked([&] {
    IPGClassProc *c = proc();
    const unsigned int mc = c->MCastAlloc(anchor, 4, 2, peers, 3, 0, 5, 11);
    ASSERT_NE(mc, 0u);
    EXPECT_EQ(c->MCastSend(mc, 6, "abcd", 4, 0, 0), 1) << "one failure (peer 2); peer 1 not tried";
    unsigned int handles[3] = {peers[0], peers[1], peers[2]}, count = 3;
    PGMCastResult res[3];
    ASSERT_EQ(c->MCastGetResult(mc, handles, res, &count, 0), 1u);
    // The three results tell the outcomes apart: 4 is the number of bytes sent to peer 0, 0 means
    // peer 1 was not tried, and -5 is the error from peer 2's socket.
    EXPECT_EQ(res[0].iResult, 4);
    EXPECT_EQ(res[0].uSendWord, 0x55u);
    EXPECT_EQ(res[0].u64Queued, 4u);
    EXPECT_EQ(res[1].iResult, 0);
    EXPECT_EQ(res[2].iResult, -5);
    // count is input and output, so it is set to the array size again before each full query. With
    // last argument 1 the call overwrites handles with the members that had no success, here peers
    // 1 and 2.
    count = 3;
    ASSERT_EQ(c->MCastGetResult(mc, handles, res, &count, 1), 1u);
    EXPECT_EQ(count, 2u) << "members without a successful send";
    EXPECT_EQ(handles[0], peers[1]);
    EXPECT_EQ(c->MCastGetResult(mc, handles, res, &count, 2), 0u);
    // Names one member and passes 0x4, so only peer 0 gets this send. The result counts failures,
    // so 0 is success.
    EXPECT_EQ(c->MCastSend(mc, 6, "abcd", 4, peers[0], 0x4), 0) << "unrecorded single send";

    const unsigned int empty = c->MCastAlloc(anchor, 4, 2, peers, 1, 0, 5, 0);
    EXPECT_EQ(c->MCastSetList(empty, peers, 1, 1), 0u) << "last argument must be 0";
    // Both units belong to the anchor. 1 steps to the next unit in allocation order, 0 steps back,
    // and the end of the chain gives 0.
    EXPECT_EQ(c->MCastEnum(mc, 1), empty);
    EXPECT_EQ(c->MCastEnum(empty, 0), mc);
    EXPECT_EQ(c->MCastEnum(empty, 1), 0u);
  });
  const std::string sendPeer0 =
      "Send 0 obj=0 m=4 p=6 v=11 len=4 flags=0 opt=0 from=" + std::to_string(anchor);
  // Peer 0 was sent to twice, so the first record is the one from the full send. p=6 comes from
  // MCastSend, while m=4 and v=11 come from MCastAlloc.
  EXPECT_EQ(peer->cls.calls("Send 0").front(), sendPeer0);
  EXPECT_TRUE(peer->cls.calls("Send 1").empty());
}

// When not a single peer could be tried, MCastSend returns -1, and not 0, which would read as no
// failures. The peer p is outside the group, so the unit of the group's owner has nobody to send
// to, although allocating it succeeds.
TEST_F(CPGNodeClassProcTest, UnrecordedSendWithoutTargetsOrAuthorisation) {
  ASSERT_TRUE(start());
  const unsigned int grp = addGroup("grp");
  const unsigned int owner = node->ObjectAdd("owner", 2, grp, 0);
  const unsigned int p = addPeer("p");
  peer->authRequired = 1;
  // privOf gives the peer's entry index. This state together with authRequired makes the peer
  // unauthorised.
  peer->entries[privOf(p)].uAuthState = 3;
  locked([&] {
    const unsigned int none = proc()->MCastAlloc(owner, 1, 0, nullptr, 0, 0, 5, 0);
    ASSERT_NE(none, 0u);
    EXPECT_EQ(proc()->MCastSend(none, 0, "x", 1, 0, 0x4), -1) << "no members";
    const unsigned int mc = proc()->MCastAlloc(anchor, 1, 0, &p, 1, 0, 5, 0);
    EXPECT_EQ(proc()->MCastSend(mc, 0, "x", 1, 0, 0x4), -1) << "an unauthorised peer is not tried";
    EXPECT_EQ(proc()->MCastSend(mc, 0, "x", 1, 0, 0), -1);
  });
  EXPECT_TRUE(peer->cls.calls("Send ").empty());
}

TEST_F(CPGNodeClassProcTest, MulticastUnitsRunOutAndComeBackWithTheirOwner) {
  PGNodeCfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.uMCastMax = 2;
  ASSERT_TRUE(start(&cfg));
  const unsigned int owner = node->ObjectAdd("o", 3, 0, 0);
  const unsigned int p = addPeer("p");
  locked([&] {
    EXPECT_NE(proc()->MCastAlloc(owner, 1, 0, &p, 1, 0, 1, 0), 0u);
    EXPECT_NE(proc()->MCastAlloc(owner, 1, 0, &p, 1, 0, 1, 0), 0u);
    // The anchor holds no unit yet and is still refused, so the limit of 2 is for the whole node
    // and not for each owner. The waiter allocated next shows that waiters do not draw on it.
    EXPECT_EQ(proc()->MCastAlloc(anchor, 1, 0, &p, 1, 0, 1, 0), 0u);
    EXPECT_EQ(proc()->WaiterAlloc(anchor, 1, 0, 0) != 0, true);
  });
  // Neither unit was freed by hand. The anchor's allocation below can succeed only if deleting the
  // owner returned them.
  node->ObjectDelete(owner);
  locked([&] { EXPECT_NE(proc()->MCastAlloc(anchor, 1, 0, &p, 1, 0, 1, 0), 0u); });
}

// ---- Waiters ----

TEST_F(CPGNodeClassProcTest, WaitersAreFoundByKeyInAllocationOrder) {
  ASSERT_TRUE(start());
  // A second key, placed between two waiters of the anchor, so that a search by key has something
  // to skip.
  const unsigned int other2 = node->ObjectAdd("o", 3, 0, 0);
  locked([&] {
    IPGClassProc *c = proc();
    const unsigned int w1 = c->WaiterAlloc(anchor, 5, 1, 2);
    const unsigned int w2 = c->WaiterAlloc(other2, 5, 3, 4);
    const unsigned int w3 = c->WaiterAlloc(anchor, 5, 5, 6);
    unsigned int a = 0, b = 0;
    // A search starts at 0 and goes on from the handle last found. For the anchor it gives w1,
    // then w3, then 0, stepping over w2.
    EXPECT_EQ(c->WaiterFind(0, anchor, &a, &b), w1);
    EXPECT_EQ(c->WaiterFind(w1, anchor, &a, &b), w3);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(c->WaiterFind(w3, anchor, &a, &b), 0u);
    EXPECT_EQ(c->WaiterFind(w1, 0, &a, &b), w2) << "key 0 matches any";
    // Freeing returns the waiter's key and its two stored values. The next search from w1 reaches
    // w3, so the chain was closed around the freed waiter.
    EXPECT_EQ(c->WaiterFree(w2, &a, &b), other2);
    EXPECT_EQ(b, 4u);
    EXPECT_EQ(c->WaiterFind(w1, 0, &a, &b), w3);
    EXPECT_EQ(c->WaiterSetTimeout(w3, 9), 1u);
  });
}

// ---- Extension instances ----

TEST_F(CPGNodeClassProcTest, ExtensionInstancesCallTheirModule) {
  ASSERT_TRUE(start());
  // Kept outside the lambda because inst is used again after the lock is released, for posting
  // results and for the later free.
  unsigned int inst = 0, bare = 0;
  locked([&] {
    IPGClassProc *c = proc();
    unsigned int len = 0;
    // The 77 is the caller's own value. It comes back as the last number of the OnExtResult record
    // below.
    inst = c->ExtInstAlloc(0, "path", "opt", 1, 77, 2);
    ASSERT_NE(inst, 0u);
    EXPECT_EQ(c->ExtInstWrite(inst, 1, nullptr, &len, 0), 11);
    EXPECT_EQ(c->ExtInstRead(inst, 2, nullptr, &len, 0), 22);
    EXPECT_EQ(c->ExtInstCtrl(inst, 3, nullptr, &len, 0), 33);
    bare = c->ExtInstAlloc(9, "path", "opt", 1, 0, 2);
    ASSERT_NE(bare, 0u) << "an empty slot gives an instance without a module";
    EXPECT_EQ(c->ExtInstWrite(bare, 1, nullptr, &len, 0), 0);
    EXPECT_EQ(c->ExtInstRead(bare, 1, nullptr, &len, 0), 0);
    EXPECT_EQ(c->ExtInstCtrl(bare, 1, nullptr, &len, 0), 0);
    // Makes the module refuse to open, and the allocation then returns 0 instead of an instance
    // without a module.
    ext.openResult = 0;
    EXPECT_EQ(c->ExtInstAlloc(0, "refused", "", 0, 0, 2), 0u);
  });
  // Called without the section lock, and it just queues the result. Delivery happens by settle(),
  // where the handle is checked, so the bad handle is accepted here and yet leaves no OnExtResult
  // record.
  EXPECT_EQ(ext.proc->ExtResultPost(inst, 4, 5, nullptr), 1u);
  EXPECT_EQ(ext.proc->ExtResultPost(0xFFFF0001, 4, 5, nullptr), 1u) << "checked when delivered";
  settle();
  EXPECT_EQ(cls.calls("OnExtResult"),
            std::vector<std::string>{"OnExtResult " + std::to_string(inst) + " 4 5 77"});
  locked([&] { proc()->ExtInstFree(inst, 8, 9); });
  // The two arguments of ExtInstFree reach the module unchanged. One record also shows that the
  // refused open caused no OnClose.
  EXPECT_EQ(ext.calls("OnClose"), std::vector<std::string>{"OnClose 8 9"});
  node->Clean();
  EXPECT_EQ(ext.proc->ExtResultPost(inst, 4, 5, nullptr), 0u) << "not running";
}

}  // namespace
