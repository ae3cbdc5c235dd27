// The transport's records on their own: the peer table, the descriptor
// table and the station's addresses.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PGSockFdTable.h"
#include "PGSockPeer.h"
#include "PGSockStation.h"
#include "TransportTestKit.h"

using namespace transporttest;

// The count is peers / 16 in whole numbers, raised to a power of two and to at least 256. 4111 /
// 16 is 256 and stays there; 4112 / 16 is 257 and becomes 512.
TEST(PGSockPeerTableTest, BucketCountFollowsThePeerCount) {
  const struct {
    uint32_t peers, buckets;
  } cases[] = {{1, 256}, {100, 256}, {4096, 256}, {4111, 256}, {4112, 512}, {5000, 512}, {65536, 4096}};
  for (const auto &c : cases) EXPECT_EQ(PGSockPeerTable::BucketCount(c.peers), c.buckets) << c.peers;
}

// A handle carries the record number in its upper 16 bits and a stamp below, and 0 means no
// handle. The stamp is what lets a kept handle be told from the record's next user.
TEST(PGSockPeerTableTest, StaleHandlesFailAfterDeleteAndReuse) {
  PGSockPeerTable table;
  ASSERT_TRUE(table.Init(2));
  const uint32_t a = table.Create(v4(10, 0, 0, 1, 1000));
  const uint32_t b = table.Create(v4(10, 0, 0, 2, 1000));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(table.Create(v4(10, 0, 0, 3, 1000)), 0u) << "the table is full";
  EXPECT_EQ(table.Find(v4(10, 0, 0, 2, 1000)), b);
  EXPECT_EQ(table.Find(v4(10, 0, 0, 2, 1001)), 0u) << "the port is part of the key";

  ASSERT_TRUE(table.Delete(a));
  EXPECT_EQ(table.Get(a), nullptr);
  // A second delete with the same handle must fail, or it could free a record that belongs to
  // someone else by then.
  EXPECT_FALSE(table.Delete(a));
  const uint32_t c = table.Create(v4(10, 0, 0, 3, 1000));
  ASSERT_NE(c, 0u);
  EXPECT_EQ(c >> 16, a >> 16) << "the freed record is reused";
  EXPECT_NE(c, a) << "with a new stamp";
  EXPECT_EQ(table.Get(a), nullptr);
  EXPECT_EQ(table.Find(v4(10, 0, 0, 1, 1000)), 0u);
  // The list follows creation, not record position: c sits in the record that was a's, yet comes
  // after b.
  EXPECT_EQ(table.Active(), (std::vector<uint32_t>{b, c}));
}

// The free records form a queue. Record 2 is freed first and so handed out first; a stack would
// return record 0 here.
TEST(PGSockPeerTableTest, FreedRecordsAreReusedInTheOrderTheyWereFreed) {
  PGSockPeerTable table;
  ASSERT_TRUE(table.Init(3));
  uint32_t h[3];
  for (uint8_t i = 0; i < 3; ++i) h[i] = table.Create(v4(10, 0, 0, i, 1));
  table.Delete(h[2]);
  table.Delete(h[0]);
  EXPECT_EQ(table.Create(v4(10, 0, 1, 0, 1)) >> 16, h[2] >> 16);
  EXPECT_EQ(table.Create(v4(10, 0, 1, 1, 1)) >> 16, h[0] >> 16);
}

TEST(PGSockPeerTableTest, TheThirtySecondConnectAddressRecyclesTheStalest) {
  // With all 31 slots taken, the address without a path that was sent to
  // longest ago goes (not the one heard from longest ago); when every
  // address has a path, the one heard from longest ago. The first of equals
  // in list order; the slot is reused with a new stamp, the new address
  // goes to the tail, and a level-1 line names the recycled record.
  const struct {
    const char *name;
    int up;  // -1: every record has a path, else the index of the one with a path
    // The two indices differ within each case, so the recycled record shows whether the send or
    // the receive time decided.
    unsigned sendOldest, recvOldest;
    unsigned want;
    const char *line;
  } cases[] = {
      {"unconnected: oldest send", 0, 5, 7, 5, "Recycle trying"},
      {"unconnected: the one with a path is skipped", 5, 5, 7, 0, "Recycle trying"},
      {"all connected: oldest receive", -1, 5, 7, 7, "Recycle cnnted"},
  };
  for (const auto &c : cases) {
    pgtest::LogCapture log;
    PGSockPeerTable table;
    ASSERT_TRUE(table.Init(1));
    // The reference points into the table and is used across the adds below, which change this
    // peer's address list in place.
    PGSockPeer &peer = *table.Get(table.Create(v4(10, 0, 0, 1, 1)));
    for (uint16_t i = 0; i < kPGCnntAddrMax; ++i) {
      // Starts at 1 so that the 0 expected below has to be written by the call.
      uint32_t dropped = 1;
      PGCnntAddr *a = table.CnntAdd(peer, v4(10, 1, 0, 1, uint16_t(100 + i)), 100, &dropped);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(dropped, 0u);
      // The slot number is in the upper half of the ID and starts at 1, which keeps every valid ID
      // different from 0.
      EXPECT_EQ(a->uCnntID >> 16, i + 1u) << "slots 1..31";
    }
    for (unsigned i = 0; i < kPGCnntAddrMax; ++i) {
      PGCnntAddr &a = peer.cnnt[i];
      // 50 marks the stalest record and 200 all others; the new address is added at 500.
      a.uSendSec = i == c.sendOldest ? 50 : 200;
      a.uRecvSec = i == c.recvOldest ? 50 : 200;
      // In the second case index 5 has both the oldest send and the only path, so it is passed
      // over and the choice falls on index 0, whose send time is set to 60 below.
      if (c.up < 0 || int(i) == c.up) a.block[kPGDrivUDP4].uFlag = kPGBlockUp;
    }
    // Index 0 is the oldest-sent in the second case: equal senders of 200
    // leave the first of them.
    if (c.up == 5) peer.cnnt[0].uSendSec = 60;
    // ID and address are saved before the add, since recycling shifts the list and this index then
    // names another record.
    const uint32_t gone = peer.cnnt[c.want].uCnntID;
    const PGAddr goneAddr = peer.cnnt[c.want].addr;
    uint32_t dropped = 0;
    PGCnntAddr *a = table.CnntAdd(peer, v4(10, 2, 0, 1, 1), 500, &dropped);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(dropped, gone) << c.name;
    EXPECT_EQ(a->uCnntID >> 16, gone >> 16) << c.name;
    EXPECT_NE(a->uCnntID, gone) << c.name << ": a recycled slot gets a new stamp";
    EXPECT_EQ(peer.cnnt.size(), kPGCnntAddrMax) << c.name;
    // The recycled entry leaves its place and the new one is appended, so list order stays the
    // order of adding even though the slot number is an old one.
    EXPECT_EQ(a, &peer.cnnt.back()) << c.name;
    EXPECT_EQ(peer.CnntFind(goneAddr), nullptr) << c.name;
    EXPECT_EQ(log.Count(c.line), 1) << c.name;
  }
}

// The cost does not follow the numeric value: 12 costs 1 while 4 costs 8, and several values share
// a cost. 0 and 0xffff have costs of their own, 128 and 256.
TEST(PGSockPeerTableTest, ThroughCostTable) {
  const struct {
    uint32_t through, cost;
  } cases[] = {{12, 1},  {13, 2},  {36, 2},  {4, 8},   {32, 8},  {5, 16},   {6, 17},   {7, 18},      {8, 24},
               {24, 32}, {16, 48}, {41, 48}, {42, 48}, {0, 128}, {9, 1024}, {3, 1024}, {0xffff, 256}};
  for (const auto &c : cases) EXPECT_EQ(pgThroughCost(c.through), c.cost) << c.through;
}

TEST(PGSockPeerTableTest, PathBitsComeFromTheBlocks) {
  // The four connection bits follow the blocks that are up; any of them
  // clears "relay wanted" (0x02), a TCP block clears "reachable through the
  // TCP relay" (0x08); other bits stay.
  const uint32_t wishes = kPGPeerLan | kPGPeerRelayWanted | kPGPeerTcpReachable;
  const struct {
    const char *name;
    unsigned drv0, drv1;  // kPGDrivCount: no block up
    // Added to the first block only. With the relay flag, an UDP4 block that is up counts as a
    // relayed path and not as a direct UDP4 one.
    uint32_t flag0;
    // Two cases start with a path bit that no block backs, UDP6 in the first and UDP4 in the
    // second; the recompute has to drop it and not just add new bits.
    uint32_t before, after;
  } cases[] = {
      {"relayed UDP4 and TCP", kPGDrivUDP4, kPGDrivTCP, kPGBlockRelay, kPGPeerLan | kPGPeerPathUdp6,
       kPGPeerLan | kPGPeerPathRelay | kPGPeerPathTcp},
      {"nothing up keeps the wishes", kPGDrivCount, kPGDrivCount, 0, wishes | kPGPeerPathUdp4, wishes},
      {"UDP4 up", kPGDrivUDP4, kPGDrivCount, 0, wishes, kPGPeerLan | kPGPeerTcpReachable | kPGPeerPathUdp4},
      {"UDP6 up", kPGDrivUDP6, kPGDrivCount, 0, wishes, kPGPeerLan | kPGPeerTcpReachable | kPGPeerPathUdp6},
      {"relayed UDP4 up", kPGDrivUDP4, kPGDrivCount, kPGBlockRelay, wishes,
       kPGPeerLan | kPGPeerTcpReachable | kPGPeerPathRelay},
      {"TCP up", kPGDrivCount, kPGDrivTCP, 0, wishes, kPGPeerLan | kPGPeerPathTcp},
  };
  for (const auto &c : cases) {
    // The blocks sit on two different addresses, so the bits have to be gathered over the whole
    // list.
    PGSockPeer peer;
    peer.cnnt.resize(2);
    // The guard matters because kPGDrivCount, used for no block, is one past the last valid index.
    if (c.drv0 < kPGDrivCount) peer.cnnt[0].block[c.drv0].uFlag = kPGBlockUp | c.flag0;
    if (c.drv1 < kPGDrivCount) peer.cnnt[1].block[c.drv1].uFlag = kPGBlockUp;
    peer.uStaMask = c.before;
    peer.PathBitsRecompute();
    EXPECT_EQ(peer.uStaMask, c.after) << c.name;
  }
}

TEST(PGSockFdTableTest, TheSixtyFifthDescriptorIsRefused) {
  PGSockFdTable table;
  // Fills the table with 100 to 163 in order, so descriptor 100 + n sits at index n.
  for (uint32_t fd = 100; fd < 100 + kPGSockFdMax; ++fd) {
    ASSERT_EQ(table.Set(0, fd, 1, 0), PGSockFdTable::SetResult::Added);
  }
  EXPECT_EQ(table.Set(0, 999, 1, 0), PGSockFdTable::SetResult::Full);
  // Works on a full table because no entry is added. The descriptor alone is the key: the first
  // argument differs from the earlier call and the entry is still replaced.
  EXPECT_EQ(table.Set(1, 100, 3, 7), PGSockFdTable::SetResult::Replaced);
  // A mask of 0 means remove; for a descriptor that is not in the table, as with 12345 below, it
  // is ignored.
  EXPECT_EQ(table.Set(0, 110, 0, 0), PGSockFdTable::SetResult::Removed);
  EXPECT_EQ(table.Set(0, 999, 1, 0), PGSockFdTable::SetResult::Added) << "removing one makes room";
  EXPECT_EQ(table.Set(0, 12345, 0, 0), PGSockFdTable::SetResult::Ignored);
  EXPECT_FALSE(table.SetMask(4242, 2, true)) << "an unknown descriptor changes nothing";
  ASSERT_TRUE(table.SetMask(100, 1, false));
  PGSockFdEntry entries[kPGSockFdMax];
  ASSERT_EQ(table.Snapshot(entries), kPGSockFdMax);
  // The replacement set the mask to 3 and SetMask cleared bit 1, which leaves 2.
  EXPECT_EQ(entries[0].uMask, 2u);
  EXPECT_EQ(entries[0].uPriv, 7u);
  EXPECT_EQ(entries[10].uFd, 111u) << "later entries moved down";
  EXPECT_EQ(entries[kPGSockFdMax - 1].uFd, 999u);
}

// The return value says whether the set of servers changed, so a caller can tell a real change
// from a repeated or reordered list.
TEST(PGSockStationTest, ServerListChanges) {
  PGSockStation st;
  const PGAddr s1 = v4(192, 0, 2, 1, 7781), s2 = v4(192, 0, 2, 2, 7781), s3 = v4(192, 0, 2, 3, 7781);
  const PGAddr first[] = {s1, s2, s3};
  ASSERT_TRUE(st.SetServers(first, 3));
  const PGAddr reordered[] = {s3, s1, s2};
  EXPECT_FALSE(st.SetServers(reordered, 3)) << "the same servers in another order change nothing";
  EXPECT_FALSE(st.SetServers(nullptr, 0));

  PGAddr nine[9];
  for (uint8_t i = 0; i < 9; ++i) nine[i] = v4(192, 0, 2, uint8_t(10 + i), 7781);
  nine[1] = PGAddr{};  // an empty entry is skipped
  ASSERT_TRUE(st.SetServers(nine, 9));
  // Nine entries less the empty one. The rest close up, so from index 1 on each server comes from
  // one place further in the input.
  EXPECT_EQ(st.serverCount, 8u);
  EXPECT_TRUE(pgSockAddrEqual(st.servers[1].addr, nine[2]));
  EXPECT_TRUE(pgSockAddrEqual(st.servers[7].addr, nine[8]));
}

TEST(PGSockStationTest, MainAddressAnswersAndTheTcpRule) {
  PGSockStation st;
  const PGAddr s1 = v4(192, 0, 2, 1, 7781), s2 = v4(192, 0, 2, 2, 7781), mine = v4(198, 51, 100, 7, 4000);
  const PGAddr list[] = {s1, s2};
  st.SetServers(list, 2);
  bool changed = false;
  PGServerHandOut hand;
  // A refusal is checked first, while no server is current, so only membership in the list can be
  // the reason.
  EXPECT_EQ(st.MainAddrSet(kPGDrivUDP4, v4(192, 0, 2, 9, 7781), nullptr, nullptr, mine, 10, &changed, &hand),
            PGSockStation::MainSet::Refused)
      << "an answer from outside the server set changes nothing";
  EXPECT_EQ(st.MainAddrSet(kPGDrivUDP4, s1, nullptr, nullptr, mine, 10, &changed, &hand),
            PGSockStation::MainSet::TakenNewCurrent);
  EXPECT_TRUE(changed);
  // The servers in the list are all IPv4, so only that half of the hand-out is filled.
  EXPECT_TRUE(hand.has4);
  EXPECT_FALSE(hand.has6);
  EXPECT_NE(st.DrivAddrFind(mine), nullptr) << "the main address becomes a driver address";
  EXPECT_EQ(st.MainAddrSet(kPGDrivUDP4, s2, nullptr, nullptr, mine, 11, &changed, &hand),
            PGSockStation::MainSet::Refused)
      << "another server while one is current";
  // The main address was taken at 10, so 12 is still within the 2 s and 13 is past them. The
  // refused answer at 11 does not restart the wait, or 13 would be refused too.
  EXPECT_EQ(st.MainAddrSet(kPGDrivTCP, s1, nullptr, nullptr, v4(203, 0, 113, 1, 9), 12, &changed, &hand),
            PGSockStation::MainSet::Refused)
      << "a TCP answer within 2 s of a UDP main";
  EXPECT_EQ(st.MainAddrSet(kPGDrivTCP, s1, nullptr, nullptr, v4(203, 0, 113, 1, 9), 13, &changed, &hand),
            PGSockStation::MainSet::Taken);
  EXPECT_TRUE(changed);
  EXPECT_EQ(st.mainDriv, kPGDrivTCP);
}

TEST(PGSockStationTest, NamesAndTheirHash) {
  PGSockStation st;
  bool changed = false;
  ASSERT_TRUE(st.SetName("station", &changed));
  EXPECT_TRUE(changed);
  // The result says the name is accepted, the flag that it differs from the old one; setting the
  // same name again succeeds without a change.
  EXPECT_TRUE(st.SetName("station", &changed));
  EXPECT_FALSE(changed);
  const std::string longName(128, 'x');
  EXPECT_FALSE(st.SetName(longName.c_str(), &changed));
  EXPECT_EQ(st.Name(), "station") << "a 128-character name leaves the old one";
  // 127 characters is the longest name accepted.
  EXPECT_TRUE(st.SetName(std::string(127, 'x').c_str(), &changed));
  // Each step multiplies by 31 and adds the next character, from 0: 97 * 31 + 98 = 3105.
  EXPECT_EQ(PGSockStation::PeerNameHash("ab"), uint32_t('a') * 31 + 'b');
  EXPECT_EQ(PGSockStation::PeerNameHash(""), 0u);
}

TEST(PGSockStationTest, RedirectRules) {
  PGSockStation st;
  const PGAddr s1 = v4(192, 0, 2, 1, 7781), r4 = v4(192, 0, 2, 50, 7781);
  PGAddr r6{};
  // Builds 2001::5; the bytes between stay zero from the initialiser.
  r6.ucAddr[0] = 0x20;
  r6.ucAddr[1] = 0x01;
  r6.ucAddr[15] = 5;
  r6.usPort = 7781;
  const PGAddr list[] = {s1};
  st.SetServers(list, 1);
  EXPECT_FALSE(st.Redirect(s1, PGAddr{}, PGAddr{}, 0)) << "both empty";
  EXPECT_FALSE(st.Redirect(s1, r6, PGAddr{}, 0)) << "an IPv6 address as the IPv4 redirect";
  EXPECT_FALSE(st.Redirect(r4, r4, PGAddr{}, 0)) << "a redirect to the source itself";
  ASSERT_TRUE(st.Redirect(s1, r4, r6, 0));
  EXPECT_TRUE(st.redirectMode);
  // One address of each family was given, so two are active. With a single configured server, the
  // count of 1 after the reset shows that the configured list is back in use.
  EXPECT_EQ(st.ActiveCount(), 2u);
  st.ResetMain(true);
  EXPECT_FALSE(st.redirectMode) << "a full reset ends redirect mode";
  EXPECT_EQ(st.ActiveCount(), 1u);
}

TEST(PGSockStationTest, Nat64TurnsTheServerIntoIPv4UntilAFullReset) {
  PGSockStation st;
  PGAddr server6{};
  const uint8_t prefix[] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0};
  std::memcpy(server6.ucAddr, prefix, 8);
  server6.ucAddr[12] = 192;
  server6.ucAddr[13] = 0;
  server6.ucAddr[14] = 2;
  server6.ucAddr[15] = 1;
  server6.usPort = 7781;
  const PGAddr list[] = {server6, v4(192, 0, 2, 7, 7781)};
  st.SetServers(list, 2);
  std::vector<PGNat64> routes;
  EXPECT_EQ(st.Nat64Check(kPGDrivUDP4, server6, v4(203, 0, 113, 5, 1), &routes), 0) << "only a UDP6 answer";
  EXPECT_EQ(st.Nat64Check(kPGDrivUDP6, server6, server6, &routes), 0) << "the seen address must be IPv4";
  // The server was reached over IPv6 but saw an IPv4 sender, so a translator lies between. The
  // result is 2 for a new detection, 1 for a known one and 0 for none.
  ASSERT_EQ(st.Nat64Check(kPGDrivUDP6, server6, v4(203, 0, 113, 5, 1), &routes), 2);
  // One route for the one IPv6 server; the two calls that returned 0 added nothing, and the IPv4
  // server needs no route.
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(std::memcmp(routes[0].prefix, prefix, 8), 0);
  EXPECT_EQ(st.servers[0].uFamily, 0u);
  EXPECT_EQ(pgAddrType(&st.servers[0].addr), unsigned(kPgAddrIPv4));
  // The question still uses the IPv6 address although the entry has become IPv4, so the entry must
  // remember its former address.
  EXPECT_EQ(st.Nat64Check(kPGDrivUDP6, server6, v4(203, 0, 113, 5, 1), &routes), 1) << "already detected";
  st.ResetMain(false);
  EXPECT_EQ(st.servers[0].uFamily, 0u) << "a plain reset keeps it";
  st.ResetMain(true);
  EXPECT_EQ(st.servers[0].uFamily, 1u);
  EXPECT_EQ(std::memcmp(st.servers[0].addr.ucAddr, server6.ucAddr, 16), 0) << "back in its IPv6 form";
  EXPECT_FALSE(st.servers[0].nat64.valid);
}

TEST(PGSockStationTest, DriverAddressCookiesAndCursors) {
  PGSockStation st;
  const uint32_t c1 = st.DrivAddrAdd(v4(10, 0, 0, 1, 1), kPGDrivUDP4, 0, 1);
  const uint32_t c2 = st.DrivAddrAdd(v4(10, 0, 0, 2, 1), kPGDrivTCP, kPGDrivAddrOutside, 1);
  ASSERT_NE(c1, 0u);
  ASSERT_NE(c2, 0u);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(st.drivFlag[kPGDrivTCP] & kPGDrivHasAddr, kPGDrivHasAddr);
  const PGAddr requester = v4(198, 51, 100, 1, 1);
  // Each requester has its own cursor, which walks the address cookies in the order of adding: c1,
  // c2, then c1 again.
  EXPECT_EQ(st.CursorNext(requester), c1) << "a new cursor starts at the first address";
  EXPECT_EQ(st.CursorNext(requester), c2);
  EXPECT_EQ(st.CursorNext(requester), c1) << "and wraps";
  EXPECT_TRUE(st.DrivAddrDelete(v4(10, 0, 0, 2, 1), 5));
  // This was the only TCP address, so the driver's flag goes with it, and the time of the delete,
  // 5, is kept as the last TCP address change.
  EXPECT_EQ(st.drivFlag[kPGDrivTCP] & kPGDrivHasAddr, 0u);
  EXPECT_EQ(st.tcpAddrChangeSec, 5u);
  EXPECT_FALSE(st.DrivAddrDelete(v4(10, 0, 0, 2, 1), 6));
}
