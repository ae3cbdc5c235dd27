// The node's lifecycle, configuration and object table through IPGNode.

#include <gtest/gtest.h>

#include <string>

#include "NodeFixture.h"
#include "pgCollect.h"

using namespace nodetest;

namespace {

// Drives a node through its public calls and judges it by return values, by what can be read back
// from it, and by the text lines its recording neighbours kept. A test calls start first, with or
// without a configuration, then adds objects and compares whole lists of lines, so a missing or an
// extra call fails as well as a wrong argument. Class services behind proc() are called inside
// locked. Where several cases share one node, the record is cleared before each case so that lines
// of an earlier one do not count.
class CPGNodeTest : public NodeFixture {};

// Zeroing the whole structure means a test differs from the defaults just in the fields it sets;
// it also zero-fills szNodeType, so copied text stays terminated.
PGNodeCfg zeroCfg() {
  PGNodeCfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  return cfg;
}

// Sizes and words follow different rules: an unusable size falls back to its default, while a word
// that is too large is capped. A configured peer maximum of 65535 therefore gives 256, but
// uWord[0] = 70000 gives 65535.
TEST_F(CPGNodeTest, ConfigurationSizesOnlyReplaceDefaultsInRange) {
  PGNodeCfg cfg = zeroCfg();
  std::strcpy(cfg.szNodeType, "client");
  cfg.uPeerMax = 65535;      // out of range: default 256
  cfg.uPrioSize[0] = 0;      // default 64
  cfg.uPrioSize[1] = 65534;  // taken
  cfg.uPrioSize[2] = 40;     // taken
  cfg.uWord[0] = 70000;      // capped at 65535 in the socket configuration
  cfg.uWord[5] = 12;
  cfg.uWord[kPGNodeCfgWordServerMode] = 1;
  cfg.uWord[kPGNodeCfgWordLoginOption] = 0x80;
  cfg.uSockOption = 9;
  ASSERT_TRUE(start(&cfg));
  const PGSocketConfig &sc = sock->config;
  EXPECT_EQ(sc.usPeerMax, 256);
  EXPECT_EQ(sc.usServerMode, 1);
  EXPECT_EQ(sc.usSendSize[0], 64);
  EXPECT_EQ(sc.usSendSize[1], 65534);
  EXPECT_EQ(sc.usSendSize[2], 40);
  // uPrioSize[3] was left zero, so this is the default of the fourth priority; the defaults differ
  // by priority.
  EXPECT_EQ(sc.usSendSize[3], 128);
  // Receive sizes follow from the send sizes, not from the configuration: 64 + 16 = 80 and 40 + 10
  // = 50, while 65534 + 16383 = 81917 no longer fits and becomes 65535.
  EXPECT_EQ(sc.usRecvSize[0], 80);
  EXPECT_EQ(sc.usRecvSize[1], 65535);  // a quarter more, held at the field's top
  EXPECT_EQ(sc.usRecvSize[2], 50);
  EXPECT_EQ(sc.usInitWnd[0], 0);
  EXPECT_EQ(sc.usParam[0], 65535);
  EXPECT_EQ(sc.usParam[5], 12);
  EXPECT_EQ(sc.uOption, 0x80u);
  EXPECT_EQ(sc.uSockOption, 9u);
  // The login option word has two readers: it reaches the socket configuration as uOption and the
  // classes through GetNodeOption, and both must see the same value.
  EXPECT_EQ(proc()->GetNodeOption(), 0x80u);
  EXPECT_EQ(peer->cls.calls("SetNodeType"), std::vector<std::string>{"SetNodeType client"});
  EXPECT_EQ(peer->cls.calls("SetServerMode"), std::vector<std::string>{"SetServerMode 1"});
}

TEST_F(CPGNodeTest, NullConfigurationKeepsEveryDefaultAndClassOptionOne) {
  ASSERT_TRUE(start());
  EXPECT_EQ(sock->config.usPeerMax, 256);
  EXPECT_EQ(sock->config.usSendSize[2], 256);
  // The two numbers are the registered size and the class option. The peer class is given 256, the
  // same default that appears as usPeerMax, whatever table size the fake was built with.
  EXPECT_EQ(cls.calls("Initialize"), std::vector<std::string>{"Initialize 100 1"});
  EXPECT_EQ(peer->cls.calls("Initialize"), std::vector<std::string>{"Initialize 256 1"});
  EXPECT_EQ(group->cls.calls("Initialize"), std::vector<std::string>{"Initialize 32 1"});
  EXPECT_EQ(ext.calls("OnInitialize"), std::vector<std::string>{"OnInitialize 5"});
}

TEST_F(CPGNodeTest, RegistrationRefusesBadArgumentsAndOccupiedSlots) {
  ASSERT_TRUE(start());
  FakeClass extra("X");
  FakeExt extraExt;
  struct Case {
    const char *what;
    unsigned int result;
  };
  // The calls run while the table is being built, in written order. ExtLink(0, 5) is thus tried
  // while slot 5 is still empty, and the same call succeeds below once that slot is filled.
  const Case cases[] = {
      {"slot 16", node->ClassRegister(&extra, 16, 1)},
      {"null module", node->ClassRegister(nullptr, 4, 1)},
      {"size 0", node->ClassRegister(&extra, 4, 0)},
      {"size 65535", node->ClassRegister(&extra, 4, 65535)},
      {"occupied class slot", node->ClassRegister(&extra, 2, 1)},
      {"occupied ext slot", node->ExtRegister(&extraExt, 0, 1)},
      {"ext slot 16", node->ExtRegister(&extraExt, 16, 1)},
      {"link to empty slot", node->ExtLink(0, 5)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, 0u) << c.what;
  EXPECT_EQ(node->ExtRegister(&extraExt, 5, 1), 1u);
  EXPECT_EQ(node->ExtLink(0, 5), 1u);
  // The link is told to the module in the first slot given, with the number of the second, so ext
  // in slot 0 records 5.
  EXPECT_EQ(ext.calls("Link"), std::vector<std::string>{"Link 5"});
}

TEST_F(CPGNodeTest, InitializeFailuresLeaveTheNodeCleanedAndNotRunning) {
  struct Case {
    const char *what;
    // A function rather than a value, because the failure must be arranged after the case's fresh
    // socket and node exist.
    std::function<void(CPGNodeTest &)> arrange;
  };
  const Case cases[] = {
      {"socket layer", [](CPGNodeTest &t) { t.sock->initResult = 0; }},
      {"class module", [](CPGNodeTest &t) { t.cls.initResult = 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The node takes ownership of its parts, so each case needs new ones. The raw socket pointer
    // has to be taken before the move, as s is empty afterwards.
    auto s = std::make_unique<FakeSocket>();
    auto p = std::make_unique<FakePeer>(8);
    auto g = std::make_unique<FakeGroup>(4);
    sock = s.get();
    node = static_cast<CPGNode *>(pgNodeNew(PGNodeParts{std::move(s), std::move(p), std::move(g)}));
    // cls belongs to the fixture and outlives a case, so a failure arranged for one case must be
    // undone before the next.
    cls.initResult = 1;
    node->ClassRegister(&cls, 2, 100);
    c.arrange(*this);
    EXPECT_EQ(node->Initialize(1, &host, nullptr), 0u);
    EXPECT_EQ(node->ObjectAdd("a", 2, 0, 0), 0u);
    // Result 1 is distinct from the 5 that a running node gives for a bad handle, so this shows
    // that the running state is tested before the handle.
    EXPECT_EQ(node->ObjectRequest(1, 0, nullptr, 0, 0), 1u);  // not running
    node->Release();
    // The member must not keep pointing at a released node; the next case assigns a new one.
    node = nullptr;
  }
}

// Clean is final: it drops the objects, so the anchor's name is gone, and the arguments that
// worked in a first Initialize are then refused. The class module must have been cleaned exactly
// once, even with the second attempt in between.
TEST_F(CPGNodeTest, ACleanedNodeCannotBeInitialisedAgain) {
  ASSERT_TRUE(start());
  node->Clean();
  EXPECT_EQ(node->ObjectGetByName("anchor"), 0u);
  EXPECT_EQ(node->Initialize(1, &host, nullptr), 0u);
  EXPECT_FALSE(sock->calls("Clean").empty());
  EXPECT_EQ(cls.calls("Clean").size(), 1u);
}

TEST_F(CPGNodeTest, OptionsPassThroughToTheirLayers) {
  ASSERT_TRUE(start());
  EXPECT_EQ(node->SetOption(1, nullptr), 1u);
  EXPECT_EQ(node->SetOption(0, "1200"), 1u);
  EXPECT_EQ(node->SetOption(0, ""), 0u);
  EXPECT_EQ(node->SetOption(2, "5"), 0u);
  // The 7 here and the 3 below are the fixed answers of FakeSocket and FakePeer, which shows that
  // the node returns its neighbour's result unchanged.
  EXPECT_EQ(node->SetRelayList(nullptr, 3), 7u);
  EXPECT_EQ(node->SetNodeParam("x"), 3u);
  EXPECT_EQ(node->Reserved(), 0u);
  // The prefix "Set" catches both kinds of call. The empty text and option 2 left no line, so they
  // were refused before the session layer was reached.
  EXPECT_EQ(sock->calls("Set"), (std::vector<std::string>{"SetMDU 1200", "SetRelayList 3 0"}));
  char buf[16];
  EXPECT_EQ(node->GetSelfAddr(buf, sizeof(buf), 1), 1u);
  EXPECT_STREQ(buf, "self1");
  // FakePeer would gladly write "self2" into this buffer, so the refusal of family 2 comes from
  // the node itself.
  EXPECT_EQ(node->GetSelfAddr(buf, sizeof(buf), 2), 0u);
  EXPECT_EQ(node->GetSelfAddr(nullptr, 4, 0), 0u);
  EXPECT_EQ(node->GetSockDrivPriv(3), sock);
  EXPECT_EQ(pgNodeSockDrivPriv(nullptr, 3), nullptr);
}

// ---- Object add, find and enumerate ----

TEST_F(CPGNodeTest, ObjectAddRules) {
  ASSERT_TRUE(start());
  const unsigned int peerA = addPeer("peerA");
  const unsigned int grp = addGroup("grp");
  ASSERT_NE(peerA, 0u);
  ASSERT_NE(grp, 0u);
  const unsigned int blocked = addPeer("blocked");
  // The flag is set straight in the fake's table, under the index that privOf gives for the
  // handle; the node sees it when it next looks at the entry.
  peer->entries[privOf(blocked)].ucFlag = 0x20;
  struct Case {
    const char *what;
    const char *name;
    unsigned int cls, group;
    bool ok;
  };
  const Case cases[] = {
      {"empty name", "", 2, 0, false},
      {"class without module", "c4", 4, 0, false},
      {"class 16", "c16", 16, 0, false},
      {"same name, other class", "anchor", 3, 0, false},
      {"group object into a group", "g2", 1, grp, false},
      {"into a peer that forbids attaching", "x1", 2, blocked, false},
      {"into an object of class 2", "x2", 2, anchor, false},
      {"into a group", "m1", 2, grp, true},
      {"into a peer", "m2", 2, peerA, true},
      {"group object onto a peer", "g3", 1, peerA, true},
      {"unknown group handle kept", "m3", 2, 0x00990001, true},
  };
  // An accepted object must report exactly the group it was added with. That includes 0x00990001,
  // which names no existing object: it is kept as given instead of being refused or turned into 0.
  // Refused cases have no handle to ask about.
  for (const Case &c : cases) {
    const unsigned int h = node->ObjectAdd(c.name, c.cls, c.group, 0);
    EXPECT_EQ(h != 0, c.ok) << c.what;
    if (!h) continue;
    unsigned int g = 0;
    EXPECT_EQ(node->ObjectGetGroup(h, &g), 1u);
    EXPECT_EQ(g, c.group) << c.what;
  }
  // Adding a name again is not an error when the class matches: the caller gets the first handle
  // back. With another class, as in the table above, the same name gives 0.
  EXPECT_EQ(node->ObjectAdd("anchor", 2, 0, 0), anchor) << "same name and class gives the existing object";
  EXPECT_EQ(group->groups[privOf(grp)].pHead != nullptr, true);
  // count goes in as the room in members and comes back as the number written. One is expected,
  // because g2 was refused and the other accepted objects went elsewhere.
  unsigned int members[4], count = 4;
  EXPECT_EQ(group->MemberListGet(privOf(grp), members, &count), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(members[0], node->ObjectGetByName("m1"));
}

TEST_F(CPGNodeTest, FindEnumerateAndNames) {
  ASSERT_TRUE(start());
  const unsigned int a = node->ObjectAdd("a", 3, 0, 0);
  // Flag 0x200000 keeps an object out of enumeration but not out of lookup by name, so its handle
  // is valid here and yet missing from the order below.
  const unsigned int hidden = node->ObjectAdd("hidden", 3, 0, 0x200000);
  const unsigned int b = node->ObjectAdd("b", 3, 0, 0);
  const unsigned int c = node->ObjectAdd("c", 3, 0, 0);
  ASSERT_TRUE(a && hidden && b && c);
  std::vector<unsigned int> order;
  // Handle 0 starts the walk, each result is the key to the next one, and 0 ends it. Objects come
  // in the order they were added.
  for (unsigned int h = node->ObjectEnum(0, 3); h; h = node->ObjectEnum(h, 3)) order.push_back(h);
  EXPECT_EQ(order, (std::vector<unsigned int>{a, b, c}));
  EXPECT_EQ(node->ObjectEnum(0xFFFF0001, 3), a) << "a bad handle starts from the head";
  EXPECT_EQ(node->ObjectGetByName("hidden"), hidden);
  EXPECT_EQ(node->ObjectGetByName(""), 0u);
  EXPECT_EQ(node->ObjectGetByName("nope"), 0u);
  // Two bytes hold "a" and its zero exactly; "hidden" would need seven, and the name is refused
  // rather than cut.
  char buf[2];
  EXPECT_EQ(node->ObjectGetName(a, buf, 2), 1u);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(node->ObjectGetName(hidden, buf, 2), 0u) << "name and zero must fit";
  unsigned int klass = 0;
  EXPECT_EQ(node->ObjectGetClass(b, &klass), 1u);
  EXPECT_EQ(klass, 3u);
}

// With room for four objects, the anchor plus a, b and c fill the table. That forces d and e into
// the two units freed below and makes the reuse order visible.
TEST_F(CPGNodeTest, StaleHandlesAreRefusedAndUnitsComeBackInFreedOrder) {
  PGNodeCfg cfg = zeroCfg();
  cfg.uObjMax = 4;
  ASSERT_TRUE(start(&cfg));  // anchor takes unit 0
  const unsigned int a = node->ObjectAdd("a", 3, 0, 0);
  const unsigned int b = node->ObjectAdd("b", 3, 0, 0);
  const unsigned int c = node->ObjectAdd("c", 3, 0, 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(node->ObjectAdd("d", 3, 0, 0), 0u) << "object maximum reached";
  // b goes before a on purpose: if the unit freed last were reused first, d would land in a's unit
  // and the check below would fail.
  node->ObjectDelete(b);
  node->ObjectDelete(a);
  const unsigned int d = node->ObjectAdd("d", 3, 0, 0);
  const unsigned int e = node->ObjectAdd("e", 3, 0, 0);
  // The upper 16 bits of a handle are the unit. Since d shares b's unit but not its handle, the
  // lower half must have changed, which is how an old handle is told from the new one in the same
  // unit.
  EXPECT_EQ(d >> 16, b >> 16) << "the unit freed first is reused first";
  EXPECT_EQ(e >> 16, a >> 16);
  EXPECT_NE(d, b);
  EXPECT_NE(e, a);

  unsigned int out = 0;
  char name[8];
  struct Case {
    const char *what;
    unsigned int result, expected;
  };
  // The set covers two handles whose units now belong to e and d, the zero handle, and unit
  // 0xFFFF, far beyond the maximum of four.
  for (unsigned int stale : {a, b, 0u, 0xFFFF0001u}) {
    const Case cases[] = {
        {"ObjectGetName", node->ObjectGetName(stale, name, sizeof(name)), 0},
        {"ObjectGetClass", node->ObjectGetClass(stale, &out), 0},
        {"ObjectGetPrivID", node->ObjectGetPrivID(stale, &out), 0},
        {"ObjectGetGroup", node->ObjectGetGroup(stale, &out), 0},
        {"ObjectSetGroup", node->ObjectSetGroup(stale, 0), 0},
        {"ObjectSync", node->ObjectSync(stale, 0, 0), 0},
        {"ObjectRequest", node->ObjectRequest(stale, 1, nullptr, 0, 0), 5},
        {"ObjectReply", node->ObjectReply(stale, 1, nullptr, 0, 0), 5},
    };
    for (const Case &k : cases) EXPECT_EQ(k.result, k.expected) << k.what << " " << stale;
    // Deletion returns nothing, so its refusal is checked afterwards: d sits in the unit that
    // stale handle b names and must still be found.
    node->ObjectDelete(stale);
  }
  EXPECT_EQ(node->ObjectGetByName("d"), d);
  EXPECT_TRUE(other.calls("OnRequest").empty());
  EXPECT_TRUE(other.calls("OnExtReply").empty());
}

// A class that deletes its object again while it is told of the deletion
// (an answered time-out that deletes, say) changes nothing: one notify, one
// delete.
TEST_F(CPGNodeTest, ADeleteFromInsideTheDeletionNotifyIsIgnored) {
  ASSERT_TRUE(start());
  const unsigned int a = node->ObjectAdd("a", 3, 0, 0);
  settle();
  // The fake drops its map entry in OnDelete, not in OnNotify, so the private index can still be
  // looked up here and the nested call gets the handle that is being deleted.
  other.onNotify = [&](unsigned int priv, unsigned int kind) {
    if (kind == kPGNotifyDeleting) other.proc->ObjectDelete(other.objects.at(priv));
  };
  node->ObjectDelete(a);
  // The lines read private index, kind and two parameters: kind 0 came from adding the object,
  // kind 1 from deleting it. A second kind 1 would mean the nested call had started another
  // deletion.
  EXPECT_EQ(other.calls("OnNotify"), (std::vector<std::string>{"OnNotify 0 0 0 0", "OnNotify 0 1 0 0"}));
  EXPECT_EQ(other.calls("OnDelete"), std::vector<std::string>{"OnDelete 0"});
  EXPECT_EQ(node->ObjectGetByName("a"), 0u);
  EXPECT_NE(node->ObjectAdd("a", 3, 0, 0), 0u);
}

TEST_F(CPGNodeTest, DeleteNotifiesThenFreesAndForgetsTheName) {
  ASSERT_TRUE(start());
  const unsigned int a = node->ObjectAdd("a", 3, 0, 0);
  settle();
  node->ObjectDelete(a);
  // The two callbacks are compared in separate lists, so this fixes how often each ran and with
  // what, not their order relative to each other.
  EXPECT_EQ(other.calls("OnNotify"), (std::vector<std::string>{"OnNotify 0 0 0 0", "OnNotify 0 1 0 0"}));
  EXPECT_EQ(other.calls("OnDelete"), std::vector<std::string>{"OnDelete 0"});
  EXPECT_EQ(node->ObjectGetByName("a"), 0u);
}

TEST_F(CPGNodeTest, SetGroupRules) {
  ASSERT_TRUE(start());
  const unsigned int p = addPeer("p");
  const unsigned int g1 = addGroup("g1");
  const unsigned int g2 = addGroup("g2");
  const unsigned int obj = node->ObjectAdd("o", 2, g1, 0);
  ASSERT_TRUE(p && g1 && g2 && obj);
  EXPECT_EQ(node->ObjectSetGroup(obj, g1), 1u) << "the same group";
  EXPECT_EQ(node->ObjectSetGroup(g2, g1), 0u) << "group into group";
  EXPECT_EQ(node->ObjectSetGroup(obj, anchor), 0u) << "class-2 group";
  EXPECT_EQ(node->ObjectSetGroup(obj, 0x00880001), 0u) << "bad group handle";
  // Moving must take the link out of g1's list before it goes into g2's, since an object has one
  // link; the two heads below show both halves.
  EXPECT_EQ(node->ObjectSetGroup(obj, g2), 1u);
  EXPECT_EQ(group->groups[privOf(g1)].pHead, nullptr);
  EXPECT_NE(group->groups[privOf(g2)].pHead, nullptr);
  EXPECT_EQ(node->ObjectSetGroup(g2, p), 1u);
  // The group class gets its own private index and the peer's full handle. The refused move into
  // g1 left no line, or this list would be longer.
  EXPECT_EQ(group->cls.calls("RefPeerSet"),
            std::vector<std::string>{"RefPeerSet " + std::to_string(privOf(g2)) + " " + std::to_string(p)});
  // Group 0 means no group: the object leaves its list and joins no other.
  EXPECT_EQ(node->ObjectSetGroup(obj, 0), 1u);
  EXPECT_EQ(group->groups[privOf(g2)].pHead, nullptr);
}

// Deleting a peer leaves its objects alive with group 0, and a new peer of the same name gets them
// back. An object deleted in between must not return, and the order of attachment is kept.
TEST_F(CPGNodeTest, ARecreatedPeerTakesBackTheObjectsOfItsPredecessor) {
  ASSERT_TRUE(start());
  const unsigned int p1 = addPeer("peer");
  const unsigned int a = node->ObjectAdd("a", 2, p1, 0);
  const unsigned int g = addGroup("g", p1);
  const unsigned int gone = node->ObjectAdd("gone", 2, p1, 0);
  ASSERT_TRUE(p1 && a && g && gone);
  node->ObjectDelete(p1);
  node->ObjectDelete(gone);
  // Starting at 1 shows that the 0 compared below was really written by the call.
  unsigned int grp = 1;
  node->ObjectGetGroup(a, &grp);
  EXPECT_EQ(grp, 0u);
  const unsigned int p2 = addPeer("peer");
  ASSERT_NE(p2, 0u);
  for (unsigned int h : {a, g}) {
    EXPECT_EQ(node->ObjectGetGroup(h, &grp), 1u);
    EXPECT_EQ(grp, p2);
  }
  std::vector<unsigned int> attached;
  // A null cursor starts at the head; the loop ends when the call gives 0 instead of a handle.
  PGNodeLink *cursor = nullptr;
  while (unsigned int h = peer->AttachObjectNext(privOf(p2), &cursor)) attached.push_back(h);
  EXPECT_EQ(attached, (std::vector<unsigned int>{a, g}));
  EXPECT_FALSE(group->cls.calls("RefPeerSet").empty());
}

TEST_F(CPGNodeTest, DeletingAPeerClearsItsIdsAndTellsTheGroupClass) {
  ASSERT_TRUE(start());
  const unsigned int p = addPeer("p");
  const unsigned int obj = node->ObjectAdd("o", 2, 0, 0);
  // Stores 77 as obj's id at peer p. Ids must not outlive the peer, because its entry index is
  // handed out again.
  locked([&] { EXPECT_EQ(proc()->ObjPeerSetID(obj, 77, p), 1u); });
  node->ObjectDelete(p);
  // FakePeer::OnAdd takes the first free entry, so p2 gets index 0 as p had. An id left behind
  // under that index would now be read as p2's.
  const unsigned int p2 = addPeer("p2");  // same entry index
  ASSERT_EQ(privOf(p2), 0u) << "the entry of the deleted peer";
  locked([&] { EXPECT_EQ(proc()->ObjPeerGetID(obj, p2), 0u); });
  // Both classes are told the handle of the deleted peer, not of p2. In the sync report the peer
  // itself is the object, the peer field is 0, and action 0 stands for a removal.
  EXPECT_EQ(group->cls.calls("MemberPeerChange"),
            std::vector<std::string>{"MemberPeerChange " + std::to_string(p) + " 0 1"});
  EXPECT_EQ(peer->cls.calls("SendSyncReport"),
            std::vector<std::string>{"SendSyncReport " + std::to_string(p) + " 0 0"});
}

}  // namespace

namespace {

TEST_F(CPGNodeTest, ObjectSyncAsksThePeerClassAndForgetsThePeersId) {
  ASSERT_TRUE(start());
  const unsigned int p = addPeer("p");
  const unsigned int obj = node->ObjectAdd("o", 2, 0, 0);
  const std::string ps = std::to_string(p), os = std::to_string(obj);
  struct Case {
    const char *what;
    unsigned int object, action;
    // Handles are known only at run time, so o and p hold their places and are replaced below.
    const char *peerCall;  // after the object and peer handles
    bool idCleared;
  };
  const Case cases[] = {
      {"a peer object asks for a sync", p, 1, "SyncRequest 0", true},
      {"another object reports an add", obj, 1, "SendSyncReport o p 1", true},
      {"another object reports a removal", obj, 0, "SendSyncReport o p 0", true},
  };
  for (const Case &c : cases) {
    peer->cls.clear();
    locked([&] {
      // The id is set anew for each case and read back at once, so a 0 after ObjectSync can only
      // come from that call.
      proc()->ObjPeerSetID(c.object, 9, p);
      EXPECT_EQ(proc()->ObjPeerGetID(c.object, p), 9u) << c.what;
    });
    EXPECT_EQ(node->ObjectSync(c.object, p, c.action), 1u) << c.what;
    std::string expect = c.peerCall;
    // The last character of the pattern is the action, so it is carried over when the line is
    // rebuilt with real handles. The SyncRequest row has no placeholders and is used as it is.
    if (expect.find(" o p ") != std::string::npos)
      expect = "SendSyncReport " + os + " " + ps + " " + expect.back();
    // Filtering by the name alone keeps a second call with other arguments visible, so the
    // comparison would fail on it.
    const std::vector<std::string> calls = peer->cls.calls(expect.substr(0, expect.find(' ')));
    EXPECT_EQ(calls, std::vector<std::string>{expect}) << c.what;
    locked([&] { EXPECT_EQ(proc()->ObjPeerGetID(c.object, p) == 0, c.idCleared) << c.what; });
  }
}

}  // namespace

namespace {

TEST_F(CPGNodeTest, SetAddrBindsOnlyLiteralAddressesItWasAskedToBind) {
  ASSERT_TRUE(start());
  // One character more than the longest accepted text of 127.
  const std::string longText(128, '1');
  struct Case {
    const char *what;
    const char *text;
    unsigned int family, result;
    const char *selfAddrSet;  // the peer class's record, "" none
  };
  // The record holds the text without its prefix, then the bind flag, then the family. Asking to
  // bind sets the flag for a literal but not for localhost, which is still accepted; a plain
  // address goes in with the flag at 0.
  const Case cases[] = {
      {"null", nullptr, 0, 0, ""},
      {"empty", "", 0, 0, ""},
      {"longer than 127", longText.c_str(), 0, 0, ""},
      {"family 2", "127.0.0.1:80", 2, 0, ""},
      {"netif without a port", "netif#lo", 0, 0, ""},
      {"netif of an unknown card", "netif#nocard9:80", 0, 0, ""},
      {"bind a literal", "bind#127.0.0.1:5000", 0, 1, "SelfAddrSet 127.0.0.1:5000 1 0"},
      {"nat mode is never bound", "natmode#127.0.0.1:5000", 0, 1, "SelfAddrSet 127.0.0.1:5000 0 0"},
      {"a plain address", "127.0.0.2:80", 1, 1, "SelfAddrSet 127.0.0.2:80 0 1"},
      {"a host name is taken but not bound", "bind#localhost:80", 0, 1, "SelfAddrSet localhost:80 0 0"},
  };
  for (const Case &c : cases) {
    peer->cls.clear();
    EXPECT_EQ(node->SetAddr(c.text, c.family), c.result) << c.what;
    const std::vector<std::string> expect =
        *c.selfAddrSet ? std::vector<std::string>{c.selfAddrSet} : std::vector<std::string>{};
    EXPECT_EQ(peer->cls.calls("SelfAddrSet"), expect) << c.what;
  }
}

// The MDU and the own address's port come as texts: a number beyond its
// field, or a negative one, is refused; the cast would have wrapped it into
// range (4294968320 is 1024 to 32 bits, 70000 is port 4464 to 16).
TEST_F(CPGNodeTest, OptionNumbersBeyondTheirFieldAreRefusedNotWrapped) {
  ASSERT_TRUE(start());
  const struct {
    const char *text;
    unsigned int result;
    const char *setMdu;  // the session layer's record, "" none
  } mdus[] = {
      {"4294968320", 0, ""},
      {"-4294966272", 0, ""},
      {"18446744073709552640", 0, ""},
      {"-1", 0, ""},
      {" +1200", 1, "SetMDU 1200"},
      {"1280x", 1, "SetMDU 1280"},
      {"4294967295", 0, "SetMDU 4294967295"},
  };
  for (const auto &c : mdus) {
    sock->clear();
    EXPECT_EQ(node->SetOption(0, c.text), c.result) << c.text;
    const std::vector<std::string> expect =
        *c.setMdu ? std::vector<std::string>{c.setMdu} : std::vector<std::string>{};
    EXPECT_EQ(sock->calls("SetMDU"), expect) << c.text;
  }
  const struct {
    const char *text;
    unsigned int result;
    const char *selfAddrSet;
  } addrs[] = {
      {"netif#lo:70000", 0, ""},
      {"netif#lo:-1", 0, ""},
      {"netif#lo:99999999999999999999", 0, ""},
      {"netif#lo:65535", 1, "SelfAddrSet 0:0:0:7f000001:65535:0 1 0"},
  };
  for (const auto &c : addrs) {
    peer->cls.clear();
    EXPECT_EQ(node->SetAddr(c.text, 0), c.result) << c.text;
    const std::vector<std::string> expect =
        *c.selfAddrSet ? std::vector<std::string>{c.selfAddrSet} : std::vector<std::string>{};
    EXPECT_EQ(peer->cls.calls("SelfAddrSet"), expect) << c.text;
  }
}

// The collection calls take no node, just the context number given at start: 42 finds this node
// and 43 finds none. Callback kind 5 is accepted and 6 refused, and Clean ends the lookup, so a
// context must not be used after it.
TEST_F(CPGNodeTest, DataCollectionCallsFindTheNodesClientByContext) {
  ASSERT_TRUE(start());  // context 42
  unsigned int action = 0, size = 4;
  char buf[4];
  EXPECT_EQ(pgCollectSetEnable(42, 1), 1u);
  EXPECT_EQ(pgCollectSetCallback(42, 5, nullptr), 1u);
  EXPECT_EQ(pgCollectSetCallback(42, 6, nullptr), 0u);
  EXPECT_EQ(pgCollectSetEnable(43, 1), 0u) << "no node of that context";
  EXPECT_EQ(pgCollectGetReply(42, 12345, &action, buf, &size), 0u) << "no such request";
  node->Clean();
  EXPECT_EQ(pgCollectSetEnable(42, 1), 0u) << "unregistered by Clean";
}

}  // namespace
