/*
 * Checks a tunnel table's adding, refreshing, replacing, lookup, recycling and freeing of entries
 * against a fake host that stands in for the clock, peer objects, listeners and event sink. A test
 * sets the fake's answers, adds tunnels as text elements, then compares the returned index, the
 * entry and what the host recorded. Indexes name slots that get reused, while handles name one
 * life of a slot, so both are checked. Settings are read through Init, so a test that alters them
 * initialises the table again before adding. The port search is the exception to the faking: it
 * works on real sockets, so its tests expect ranges rather than exact ports.
 */
#include "tunnel/service/CPGTunnelTable.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FakeTableHost.h"

namespace svctest {
namespace CPGTunnelTableTestFile {  // own names in a unity batch

const std::string kPeer = "pre_DEV1@dom";
const std::string kPeer2 = "pre_DEV2@dom";

// The table is given a pointer to the host. Members are destroyed in reverse order, so declaring
// the host first keeps it alive until the table is gone.
class CPGTunnelTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(table.Init(cfg, &host)); }
  // Run after changing cfg and before adding tunnels; SetUp has already initialised the table with
  // the default settings.
  void Reinit() { ASSERT_TRUE(table.Init(cfg, &host)); }
  // Returns the entry's index, or kPGTunnelNone when the add is refused. The name TunnelAdd hands
  // back is dropped; out receives an address only in the test that lets the table look for an idle
  // port.
  unsigned Add(const std::string &element, unsigned flags = 0, PGAddr *out = nullptr) {
    std::string name;
    return table.TunnelAdd(element, flags, &name, out);
  }
  unsigned AddTcp(const std::string &name, const std::string &peer, unsigned port, unsigned flags = 0) {
    return Add(tunnelElement(name, 0, peer, "127.0.0.1:" + std::to_string(port), "127.0.0.1:80"), flags);
  }
  // Keys come out in walk order, so comparing the vector checks the order of the entries as well
  // as which ones survive.
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (unsigned i = table.First(); i != kPGTunnelNone; i = table.Next(i))
      out.push_back(table.Entry(i)->key);
    return out;
  }

  PGTunnelTableCfg cfg;
  FakeTableHost host;
  CPGTunnelTable table;
};

TEST_F(CPGTunnelTableTest, KeyBucketIsTheSignedByteHash) {
  EXPECT_EQ(CPGTunnelTable::KeyBucket(""), 0u);
  EXPECT_EQ(CPGTunnelTable::KeyBucket("a"), 97u);
  // Each step multiplies by 31 and adds the byte, and the low eight bits pick the bucket: 97 * 31
  // + 98 = 3105, and 3105 & 255 = 33.
  EXPECT_EQ(CPGTunnelTable::KeyBucket("ab"), (97u * 31 + 98) & 255);
  // Bytes above 127 count as negative.
  EXPECT_EQ(CPGTunnelTable::KeyBucket("\xff"), 0xFFFFFFFFu & 255);
  // Here 0xFF adds -1: 97 * 31 - 1 = 3006, and 3006 & 255 = 190.
  EXPECT_EQ(CPGTunnelTable::KeyBucket("a\xff"), (97u * 31 - 1) & 255);
}

TEST_F(CPGTunnelTableTest, CapacityIsRaisedToEight) {
  // Below the minimum on purpose. Tests that fill the table therefore ask Capacity() instead of
  // relying on the configured number.
  cfg.capacity = 2;
  Reinit();
  EXPECT_EQ(table.Capacity(), 8u);
}

TEST_F(CPGTunnelTableTest, OutgoingTcpListensAndReportsAddedThenOnline) {
  const unsigned i = Add(tunnelElement("t1", 0, kPeer, "127.0.0.1:18080", "127.0.0.1:80"));
  ASSERT_NE(i, kPGTunnelNone);
  const PGTunnelEntry &e = *table.Entry(i);
  EXPECT_EQ(e.key, "t1");
  EXPECT_EQ(e.type, kPGTunnelTcp);
  EXPECT_EQ(e.options, kPGTunnelOptEncrypt);
  EXPECT_EQ(e.peerOut, kPeer);
  EXPECT_EQ(e.addrIn, "127.0.0.1:18080");
  EXPECT_EQ(e.addrSvr, "127.0.0.1:80");
  EXPECT_EQ(e.peerHandle, host.peers[kPeer]);
  EXPECT_EQ(e.retryInterval, 1u);
  // 100 is the fake clock's reading until a test sets host.now.
  EXPECT_EQ(e.created, 100u);
  ASSERT_EQ(host.listen.open.count(18080), 1u);
  // The listener is registered under the handle, not the index, so it stays tied to this one life
  // of the slot.
  EXPECT_EQ(host.listen.open[18080], std::make_pair(kPGTunnelListenTcp, table.Handle(i)));
  // Event 8 reports the tunnel as added and 10 as online; their counterparts are 9 for removed and
  // 11 for offline. The added event carries the client address.
  EXPECT_EQ(host.EventNumbers(), (std::vector<unsigned>{8, 10}));
  EXPECT_EQ(host.events[0].second, "127.0.0.1:18080");
  EXPECT_TRUE(e.flags & kPGTunnelFlagOnline);
}

// A listener beyond loopback would open the device to the LAN: such an add
// is refused, whoever asks (the application, a control command, the
// server), unless the configuration names that very address.
TEST_F(CPGTunnelTableTest, ListenersBeyondLoopbackOnlyWhereTheConfigurationNamesThem) {
  cfg.listenAllow = {"192.168.1.5:18093"};
  Reinit();
  const struct {
    const char *addrIn;
    unsigned port;
    bool added;
  } cases[] = {
      {"127.0.0.1:18090", 18090, true},    {"127.0.0.2:18091", 18091, true},
      {"0.0.0.0:18092", 18092, false},     {"192.168.1.5:18093", 18093, true},
      {"192.168.1.5:18094", 18094, false}, {"10.0.0.7:18095", 18095, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.addrIn);
    // Cleared for each case, so the check for no events judges this add alone and not the accepted
    // ones before it.
    host.events.clear();
    const unsigned i =
        Add(tunnelElement(std::string("t") + std::to_string(c.port), 0, kPeer, c.addrIn, "127.0.0.1:80"));
    EXPECT_EQ(i != kPGTunnelNone, c.added);
    EXPECT_EQ(host.listen.open.count(c.port), c.added ? 1u : 0u);
    if (!c.added) {
      EXPECT_TRUE(host.events.empty()) << "a refused add raises no event";
    }
  }
  EXPECT_EQ(host.peers.count(kPeer), 1u) << "the peer object stays for the tunnels that were added";
  EXPECT_TRUE(host.peerDeletes.empty());
  // An address that does not resolve leaves the shared peer object alone too.
  EXPECT_EQ(Add(tunnelElement("unresolved", 0, kPeer, "no-such-host:18096", "127.0.0.1:80")), kPGTunnelNone);
  EXPECT_TRUE(host.peerDeletes.empty());
}

TEST_F(CPGTunnelTableTest, ProxyListensInProxyModeAndPeerNotConnectedStaysQuiet) {
  // With this answer from the peer check the listener still opens, but event 10 is held back and
  // only the added event is seen.
  host.peerCheck = 6;
  const unsigned i = Add(tunnelElement("p", 1, kPeer, "127.0.0.1:18081", "ignored"));
  ASSERT_NE(i, kPGTunnelNone);
  // A proxy entry has no fixed server, so the address given in the element is discarded rather
  // than stored.
  EXPECT_EQ(table.Entry(i)->addrSvr, "");
  EXPECT_EQ(host.listen.open[18081].first, kPGTunnelListenProxy);
  EXPECT_EQ(host.EventNumbers(), (std::vector<unsigned>{8}));
}

TEST_F(CPGTunnelTableTest, InvalidElementsTouchNothing) {
  // A valid tunnel goes in first, so the final count of 1 shows both that nothing was added and
  // that nothing existing was lost.
  const unsigned first = AddTcp("keep", kPeer, 18000);
  ASSERT_NE(first, kPGTunnelNone);
  host.events.clear();
  const char *bad[] = {
      "(x){(Option){(Encrypt){1}}(Tcp){(PeerOut){p}(AddrIn){127.0.0.1:1}}}",  // no type
      "(x){(Type){3}(Tcp){(PeerOut){p}(AddrIn){127.0.0.1:1}}}",               // type out of range
      "(x){(Type){0}(Tcp){(AddrIn){127.0.0.1:1}}}",                           // no peer
      "not oml at all",
  };
  for (const char *element : bad) {
    SCOPED_TRACE(element);
    EXPECT_EQ(Add(element), kPGTunnelNone);
  }
  EXPECT_EQ(table.UsedCount(), 1u);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(CPGTunnelTableTest, SameElementTwiceRefreshesOnlyOptionsAndFlags) {
  const unsigned i = AddTcp("t", kPeer, 18001);
  const unsigned handle = table.Handle(i);
  host.events.clear();
  host.now = 150;
  // Name, type, peer and both addresses match the existing entry, so it is updated in place: the
  // options drop from encrypt to 0 and the direct flag is set. Index and handle must survive,
  // since the open listener is registered under that handle.
  const unsigned j =
      Add(tunnelElement("t", 0, kPeer, "127.0.0.1:18001", "127.0.0.1:80", 0), kPGTunnelFlagDirect);
  EXPECT_EQ(j, i);
  EXPECT_EQ(table.Handle(j), handle);
  EXPECT_EQ(table.Entry(i)->options, 0u);
  EXPECT_TRUE(table.Entry(i)->flags & kPGTunnelFlagDirect);
  EXPECT_EQ(table.Entry(i)->lastActive, 100u);  // outgoing: unchanged
  EXPECT_TRUE(host.events.empty());
  // Still the one listener from the first add; a refresh must not close and reopen it.
  EXPECT_EQ(host.listen.adds, 1u);
}

TEST_F(CPGTunnelTableTest, ServedEntryRefreshTouchesLastActiveAndOpensNoListener) {
  // The peer is the host itself, which makes this the serving end: it needs neither a peer object
  // nor a listener.
  const unsigned i = AddTcp("s", host.own, 18002);
  ASSERT_NE(i, kPGTunnelNone);
  EXPECT_TRUE(table.IsServed(*table.Entry(i)));
  EXPECT_EQ(table.Entry(i)->peerHandle, 0u);
  EXPECT_TRUE(host.listen.open.empty());
  EXPECT_TRUE(host.events.empty());
  host.now = 130;
  EXPECT_EQ(AddTcp("s", host.own, 18002), i);
  // Unlike an outgoing entry, a served one has its idle time restarted by a refresh, and that time
  // decides when it may be recycled.
  EXPECT_EQ(table.Entry(i)->lastActive, 130u);
  EXPECT_EQ(table.TunnelFindServed("s"), i);
  EXPECT_EQ(table.TunnelFindOut("s"), kPGTunnelNone);
}

TEST_F(CPGTunnelTableTest, SameNameOtherPeerReplacesTheOldTunnel) {
  const unsigned i = AddTcp("t", kPeer, 18003);
  const unsigned oldHandle = table.Handle(i);
  host.events.clear();
  // Both tunnels want port 18003, so the old entry must be taken down completely before the new
  // listener opens. The event order below pins that sequence.
  const unsigned j = AddTcp("t", kPeer2, 18003);
  ASSERT_NE(j, kPGTunnelNone);
  EXPECT_EQ(table.Entry(j)->peerOut, kPeer2);
  EXPECT_EQ(table.EntryByHandle(oldHandle), nullptr);
  // Offline and removed for the old one, then added and online for the new.
  EXPECT_EQ(host.EventNumbers(), (std::vector<unsigned>{11, 9, 8, 10}));
  EXPECT_EQ(host.listen.open[18003].second, table.Handle(j));
  EXPECT_EQ(table.UsedCount(), 1u);
}

TEST_F(CPGTunnelTableTest, NewNameOnAUsedClientAddressFreesTheOldEntryUnlessStrict) {
  AddTcp("a", kPeer, 18004);
  // The client address decides here, not the name: "b" takes over 18004 and "a" is freed.
  EXPECT_NE(AddTcp("b", kPeer, 18004), kPGTunnelNone);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"b"}));
  // A strict add leaves the other entry alone and fails on its listener.
  EXPECT_EQ(AddTcp("c", kPeer, 18004, kPGTunnelFlagStrict), kPGTunnelNone);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"b"}));
}

TEST_F(CPGTunnelTableTest, BusyPortKeepsNonStrictTunnelWithoutOnlineEvent) {
  host.listen.busy.insert(18005);
  const unsigned i = AddTcp("t", kPeer, 18005);
  ASSERT_NE(i, kPGTunnelNone);
  // Event 14 reports the failed listener and precedes the added event. No 10 follows, because the
  // tunnel cannot be online without its listener.
  EXPECT_EQ(host.EventNumbers(), (std::vector<unsigned>{14, 8}));
  EXPECT_TRUE(table.Entry(i)->flags & kPGTunnelFlagNoListen);
  EXPECT_EQ(host.listen.adds, CPGTunnelTable::kListenTries);
  // One pause per failed try, so a busy port holds up the caller for the whole series.
  EXPECT_EQ(host.sleeps, CPGTunnelTable::kListenTries);
  // Once the port frees, the upkeep opens it.
  host.listen.busy.clear();
  // Success also clears the no-listen flag, which marks the entries that still lack their
  // listener.
  EXPECT_TRUE(table.TunnelListenOpen(i, 1));
  EXPECT_FALSE(table.Entry(i)->flags & kPGTunnelFlagNoListen);
}

TEST_F(CPGTunnelTableTest, StrictAddOnBusyPortFailsAfterItsTriesAndFreesThePeer) {
  // Lets a failed strict add look for an idle port and return it through out, so the caller can
  // offer another address.
  cfg.idlePort = true;
  Reinit();
  host.listen.busy.insert(18006);
  PGAddr out{};
  const unsigned i =
      Add(tunnelElement("t", 0, kPeer, "127.0.0.1:18006", "127.0.0.1:80"), kPGTunnelFlagStrict, &out);
  EXPECT_EQ(i, kPGTunnelNone);
  EXPECT_EQ(host.listen.adds, CPGTunnelTable::kListenTriesStrict);
  // The failure is reported but no added event is raised, because the entry does not survive the
  // call.
  EXPECT_EQ(host.EventNumbers(), (std::vector<unsigned>{14}));
  EXPECT_EQ(table.UsedCount(), 0u);
  // No other tunnel uses this peer, so the object made for the failed add has to go with it.
  EXPECT_EQ(host.peerDeletes.size(), 1u);
  // The port search ran on the real stack from the requested port.
  EXPECT_GT(out.usPort, 18006u);
}

TEST_F(CPGTunnelTableTest, PeerObjectKeptWhileAnotherTunnelUsesIt) {
  // This tunnel holds the same peer object, so the failed add of "b" must not delete it.
  AddTcp("a", kPeer, 18010);
  host.listen.busy.insert(18011);
  EXPECT_EQ(AddTcp("b", kPeer, 18011, kPGTunnelFlagStrict), kPGTunnelNone);
  EXPECT_TRUE(host.peerDeletes.empty());
}

TEST_F(CPGTunnelTableTest, UnresolvableClientAddressFailsWithoutEvents) {
  EXPECT_EQ(Add(tunnelElement("t", 0, kPeer, "nowhere.invalid:1", "127.0.0.1:80")), kPGTunnelNone);
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(table.UsedCount(), 0u);
  // The peer object is obtained before the address is resolved, so this failure path has to delete
  // it again.
  EXPECT_EQ(host.peerDeletes.size(), 1u);
}

TEST_F(CPGTunnelTableTest, PeerObjectFailureOrOnDemand) {
  host.peerOk = false;
  EXPECT_EQ(AddTcp("t", kPeer, 18012), kPGTunnelNone);
  EXPECT_EQ(table.UsedCount(), 0u);
  cfg.onDemand = true;
  Reinit();
  const unsigned i = AddTcp("t", kPeer, 18012);
  ASSERT_NE(i, kPGTunnelNone);
  // On demand, the add succeeds without a peer object although the host still refuses to make one;
  // handle 0 marks its absence.
  EXPECT_EQ(table.Entry(i)->peerHandle, 0u);
}

TEST_F(CPGTunnelTableTest, StaticPeerSetsTheStaticFlag) {
  host.peerStatic = true;
  const unsigned i = AddTcp("t", kPeer, 18013, kPGTunnelFlagDirect);
  // The caller passed only the direct flag; the static one comes from the host's answer about the
  // peer. Carrying both, the entry is counted under either argument below.
  EXPECT_EQ(table.Entry(i)->flags & (kPGTunnelFlagStatic | kPGTunnelFlagDirect),
            kPGTunnelFlagStatic | kPGTunnelFlagDirect);
  EXPECT_EQ(table.TunnelCountDirect(true), 1u);
  EXPECT_EQ(table.TunnelCountDirect(false), 1u);
}

TEST_F(CPGTunnelTableTest, StaleHandlesFindNothing) {
  const unsigned i = AddTcp("t", kPeer, 18014);
  const unsigned handle = table.Handle(i);
  EXPECT_EQ(table.IndexOf(handle), i);
  table.TunnelFree(i);
  EXPECT_EQ(table.EntryByHandle(handle), nullptr);
  EXPECT_EQ(table.IndexOf(handle), kPGTunnelNone);
  EXPECT_EQ(table.Entry(i), nullptr);
  EXPECT_EQ(table.TunnelFind("t"), kPGTunnelNone);
  EXPECT_TRUE(host.listen.open.empty());
  // Reuse of every entry never brings the old handle back.
  for (unsigned n = 0; n < 3 * table.Capacity(); ++n) {
    const unsigned k = AddTcp("t" + std::to_string(n), kPeer, 18100 + n);
    ASSERT_NE(k, kPGTunnelNone);
    EXPECT_NE(table.Handle(k), handle);
    table.TunnelFree(k);
  }
  // 0 is never a valid handle, so it can stand for no entry. The two frees after it must simply
  // return, as neither index holds a tunnel.
  EXPECT_EQ(table.IndexOf(0), kPGTunnelNone);
  table.TunnelFree(kPGTunnelNone);
  table.TunnelFree(1000);
}

TEST_F(CPGTunnelTableTest, WalksFollowAllocationOrderAndFreedEntriesGoLast) {
  // The character code keeps the ports apart: "a" is 97, giving 18117, then 18118 and 18119.
  for (const char *name : {"a", "b", "c"}) AddTcp(name, kPeer, 18020 + name[0]);
  table.TunnelFree(table.TunnelFind("b"));
  AddTcp("d", kPeer, 18030);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "c", "d"}));
  // The freed entry went to the tail of the free list: "d" took a fresh one.
  EXPECT_EQ(table.TunnelFind("d"), 3u);
}

TEST_F(CPGTunnelTableTest, LookupsByAddressesAndPosition) {
  const unsigned served = AddTcp("served", host.own, 18040);
  const unsigned tcp = AddTcp("tcp", kPeer, 18041);
  const unsigned proxy = Add(tunnelElement("proxy", 1, kPeer, "127.0.0.1:18042", ""));
  const unsigned other = AddTcp("other", kPeer2, 18043);
  // listen is compared with the entry's server address and client with its own listening address.
  // An empty client matches any. For type 0 listen must match and may not be empty; for type 1 it
  // is ignored, as a proxy stores no server address.
  struct Case {
    std::string peer;
    unsigned type;
    std::string listen, client;
    unsigned want;
  } cases[] = {
      {kPeer, 0, "127.0.0.1:80", "", tcp},
      {kPeer, 0, "127.0.0.1:80", "127.0.0.1:18041", tcp},
      {kPeer, 0, "127.0.0.1:80", "127.0.0.1:9", kPGTunnelNone},
      {kPeer, 0, "127.0.0.1:81", "", kPGTunnelNone},
      {kPeer, 0, "", "", kPGTunnelNone},
      {kPeer, 1, "anything", "", proxy},
      {kPeer, 1, "", "127.0.0.1:18042", proxy},
      {kPeer2, 0, "127.0.0.1:80", "", other},
      {host.own, 0, "127.0.0.1:80", "", served},
      {kPeer, 2, "", "", kPGTunnelNone},
      {"", 0, "127.0.0.1:80", "", kPGTunnelNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.peer + " " + std::to_string(c.type) + " " + c.listen + " " + c.client);
    EXPECT_EQ(table.TunnelFindByAddrs(c.peer, c.type, c.listen, c.client), c.want);
  }
  EXPECT_EQ(table.TunnelFindByClientAddr("127.0.0.1:18041"), tcp);
  EXPECT_EQ(table.TunnelFindByClientAddr("127.0.0.1:18040"), kPGTunnelNone);  // served
  EXPECT_EQ(table.TunnelFindByClientAddr(""), kPGTunnelNone);
  // Enumeration skips the served entry.
  EXPECT_EQ(table.TunnelEnumOut(0), tcp);
  EXPECT_EQ(table.TunnelEnumOut(1), proxy);
  EXPECT_EQ(table.TunnelEnumOut(2), other);
  EXPECT_EQ(table.TunnelEnumOut(3), kPGTunnelNone);
  EXPECT_EQ(table.TunnelFindByPeerHandle(host.peers[kPeer2]), other);
  // The served entry does hold peer handle 0, yet a search for 0 must not return it.
  EXPECT_EQ(table.TunnelFindByPeerHandle(0), kPGTunnelNone);
  EXPECT_EQ(table.TunnelCountOut(kPeer), 2u);
  EXPECT_EQ(table.TunnelCountOut(host.own), 0u);
}

TEST_F(CPGTunnelTableTest, RecycleFreesOnlyServedEntriesIdleTenSeconds) {
  // Fills each slot with an outgoing tunnel, so a further add depends entirely on recycling.
  for (unsigned n = 0; n < table.Capacity(); ++n) {
    ASSERT_NE(AddTcp("o" + std::to_string(n), kPeer, 18200 + n), kPGTunnelNone);
  }
  // Outgoing tunnels only: nothing to recycle.
  EXPECT_EQ(AddTcp("more", kPeer, 18300), kPGTunnelNone);
  table.TunnelFree(table.TunnelFind("o0"));
  table.TunnelFree(table.TunnelFind("o1"));
  host.now = 200;
  ASSERT_NE(AddTcp("s-old", host.own, 0), kPGTunnelNone);
  host.now = 201;
  ASSERT_NE(AddTcp("s-new", host.own, 0, kPGTunnelFlagStrict), kPGTunnelNone);
  host.now = 210;  // s-old idle 10 s, s-new idle 9 s
  // The table is full again, so this add must recycle: "s-old" has been idle 210 - 200 = 10
  // seconds and gives up its slot, while "s-new" at 9 seconds stays.
  EXPECT_NE(AddTcp("x", kPeer, 18301), kPGTunnelNone);
  EXPECT_EQ(table.TunnelFind("s-old"), kPGTunnelNone);
  EXPECT_NE(table.TunnelFind("s-new"), kPGTunnelNone);
  // "x" now holds the recycled slot and the only served entry left is a second short of the limit,
  // so nothing can be freed.
  EXPECT_EQ(AddTcp("y", kPeer, 18302), kPGTunnelNone);
  host.now = 211;  // now the strict one has been idle 10 s
  EXPECT_NE(AddTcp("y", kPeer, 18302), kPGTunnelNone);
  EXPECT_EQ(table.TunnelFind("s-new"), kPGTunnelNone);
}

TEST_F(CPGTunnelTableTest, RecyclePrefersTheStrictCandidate) {
  host.now = 10;
  AddTcp("plain", host.own, 0);
  host.now = 20;
  AddTcp("strict", host.own, 0, kPGTunnelFlagStrict);
  host.now = 40;
  // Both are past ten seconds, "plain" idle for 30 and "strict" for 20. The strict one goes first
  // despite its shorter idle time; "plain" follows on the next call, and the third finds nothing.
  EXPECT_TRUE(table.TunnelRecycle());
  EXPECT_EQ(Keys(), (std::vector<std::string>{"plain"}));
  EXPECT_TRUE(table.TunnelRecycle());
  EXPECT_FALSE(table.TunnelRecycle());
}

TEST_F(CPGTunnelTableTest, DeleteByElementAndFreeDirect) {
  AddTcp("a", kPeer, 18050, kPGTunnelFlagDirect);
  AddTcp("b", kPeer, 18051);
  AddTcp("c", kPeer, 18052, kPGTunnelFlagDirect | kPGTunnelFlagStrict);
  EXPECT_FALSE(table.TunnelDelete("(zz){}"));
  EXPECT_FALSE(table.TunnelDelete(""));
  // The name is enough to find the tunnel; the element needs no peer or addresses.
  EXPECT_TRUE(table.TunnelDelete("(b){(Type){0}}"));
  AddTcp("d", kPeer, 18053);
  // Frees "a" and "c"; the additional strict flag on "c" does not protect it.
  table.TunnelFreeDirect();
  EXPECT_EQ(Keys(), (std::vector<std::string>{"d"}));
}

TEST_F(CPGTunnelTableTest, StateNotifyFollowsTheOnlineFlag) {
  host.peerCheck = 1;
  const unsigned i = AddTcp("t", kPeer, 18060);
  host.events.clear();
  table.TunnelStateNotify(i, kPGTunnelOffline);  // never online: nothing
  table.TunnelStateNotify(i, kPGTunnelOnline);
  table.TunnelStateNotify(i, kPGTunnelOnline);  // once only
  table.TunnelStateNotify(i, kPGTunnelOffline);
  table.TunnelStateNotify(i, kPGTunnelOnline);
  table.TunnelFree(i);
  // The first offline notice and the repeated online one leave no trace. The last 11 and 9 come
  // from TunnelFree, which reports a tunnel that is still online as offline before removing it.
  EXPECT_EQ(host.EventNumbers(), (std::vector<unsigned>{10, 11, 10, 11, 9}));
}

TEST_F(CPGTunnelTableTest, ForwardModeKeysBySubDomain) {
  cfg.forwardMode = true;
  Reinit();
  // An ordinary element carries no sub-domain, so in this mode there is nothing to key it by and
  // it is refused.
  EXPECT_EQ(AddTcp("t", kPeer, 18070), kPGTunnelNone);
  const unsigned i = Add(forwardElement("one", kPeer, "127.0.0.1:80", "WWW.Example"));
  ASSERT_NE(i, kPGTunnelNone);
  EXPECT_EQ(table.Entry(i)->key, "www.example");
  EXPECT_EQ(table.Entry(i)->fwdName, "one");
  EXPECT_TRUE(host.listen.open.empty());
  EXPECT_EQ(table.TunnelFindOut("www.example"), i);
  const unsigned j = Add(forwardElement("two", kPeer, "127.0.0.1:80", "www.example"));
  ASSERT_NE(j, kPGTunnelNone);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"www.example"}));
  EXPECT_EQ(table.Entry(j)->fwdName, "two");
  EXPECT_TRUE(table.TunnelDelete(forwardElement("two", kPeer, "", "www.example")));
  EXPECT_EQ(table.UsedCount(), 0u);
}

TEST_F(CPGTunnelTableTest, CleanClosesEveryListener) {
  AddTcp("a", kPeer, 18080);
  AddTcp("b", kPeer, 18081);
  table.Clean();
  EXPECT_TRUE(host.listen.open.empty());
  // Clean gives up the slots as well as closing the listeners, so no capacity remains.
  EXPECT_EQ(table.Capacity(), 0u);
}

// The port search binds real sockets on loopback.
TEST(CPGTunnelTablePortSearchTest, FindsTheNextFreePortAboveABusyOne) {
  // Binding to port 0 lets the system pick a free port, and getsockname then tells which. Holding
  // the socket open keeps that port occupied during the search.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)), 0);
  socklen_t len = sizeof(sin);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len), 0);
  const unsigned busy = ntohs(sin.sin_port);
  // The search needs at least one port above the busy one.
  ASSERT_LT(busy, 65535u);
  PGAddr out{};
  // Starting one below makes the busy port the first candidate, so the search has to step over it.
  ASSERT_TRUE(CPGTunnelTable::PortSearch(addr4("127.0.0.1", busy - 1), &out, true));
  EXPECT_GT(out.usPort, busy);
  // An IPv4 address sits in the last four of the sixteen address bytes, so byte 12 is its first
  // octet.
  EXPECT_EQ(out.ucAddr[12], 127);
  ::close(fd);
}

TEST(CPGTunnelTablePortSearchTest, EdgesOfTheRange) {
  PGAddr out{};
  // The search begins above the given port, and nothing lies above 65535.
  EXPECT_FALSE(CPGTunnelTable::PortSearch(addr4("127.0.0.1", 65535), &out, true));
  EXPECT_FALSE(CPGTunnelTable::PortSearch(addr4("127.0.0.1", 65535), &out, false));
  // Without a place for the result the call succeeds, even from a port where a search would fail.
  EXPECT_TRUE(CPGTunnelTable::PortSearch(addr4("127.0.0.1", 65535), nullptr, true));
  ASSERT_TRUE(CPGTunnelTable::PortSearch(addr4("127.0.0.1", 0), &out, false));
  // Starting from 0 does not yield a very low port; the result is 81 or higher.
  EXPECT_GE(out.usPort, 81u);
}

}  // namespace CPGTunnelTableTestFile
}  // namespace svctest
