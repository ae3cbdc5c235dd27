// The peer class's tables and operations over a recording node and session
// layer: entries and making room, staged sessions, server and client
// binding, the status and active messages, sync reports, backlogs and the
// relogin schedule.

#include "tunnel/class/CPGClassPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ClassPeerFixture.h"
#include "LogCapture.h"

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// ---- Tables ----

TEST_F(ClassPeerTest, TablesSizedFromObjectCount) {
  struct Case {
    unsigned int count, serverMode, sockNew, mask;
  } cases[] = {{8, 0, 32, 7}, {4096, 0, 128, 4095}, {4096, 1, 512, 4095}, {6, 0, 32, 0}};
  for (const Case &c : cases) {
    peer.Clean();
    init(c.count, c.serverMode);
    EXPECT_EQ(peer.Parts().staged.Size(), c.sockNew) << c.count;
    EXPECT_EQ(peer.Table().hashMask, c.mask) << c.count;
    EXPECT_EQ(peer.PeerMax(), c.count);
  }
  // Modulo buckets still find what they hashed.
  const unsigned int o = connected("p", addr4(127, 0, 0, 9, 4000), PGPeerStatus::Reached);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(127, 0, 0, 9, 4000)), priv(o));
  EXPECT_EQ(peer.Table().FindByAddr(addr4(127, 0, 0, 9, 4001)), kPGPeerNotFound);
}

TEST_F(ClassPeerTest, SecondSelfAndSecondServerReplaceTheFirst) {
  const unsigned int s1 = add("me", kPGPeerAddSelf);
  EXPECT_EQ(priv(s1), peer.PeerMax());
  const unsigned int s2 = add("me2", kPGPeerAddSelf);
  EXPECT_EQ(proc.objects.count(s1), 0u);
  EXPECT_EQ(peer.SelfObject(), s2);

  const unsigned int v1 = add("SVR", kPGPeerAddServer);
  const unsigned int v2 = add("SVR2", kPGPeerAddServer);
  EXPECT_EQ(proc.objects.count(v1), 0u);
  EXPECT_EQ(peer.Table().svr, priv(v2));

  // The self object's index touches no entry.
  peer.OnDelete(peer.PeerMax());
  EXPECT_EQ(peer.SelfObject(), 0u);
  EXPECT_EQ(unit(v2).status, PGPeerStatus::Connecting);
}

TEST_F(ClassPeerTest, FullTableFreesOldestConnectingButNeverServerOrAllowed) {
  peer.Clean();
  init(3, 0);
  const unsigned int s = add("SVR", kPGPeerAddServer);
  const unsigned int a = add("allowed", kPGPeerAddAllowed);
  const unsigned int old = add("old");
  const unsigned int fresh = add("fresh");
  ASSERT_NE(fresh, 0u);
  EXPECT_EQ(proc.objects.count(old), 0u);
  EXPECT_EQ(proc.objects.count(s), 1u);
  EXPECT_EQ(proc.objects.count(a), 1u);

  // With only the server and an allowed peer left nothing can be freed
  // once the connecting peer is connected and is the only candidate... the
  // in-use walk takes the oldest activity instead.
  peer.Table().StatusSet(priv(fresh), PGPeerStatus::Reached);
  proc.second += 5;
  EXPECT_NE(add("newer"), 0u);
  EXPECT_EQ(proc.objects.count(fresh), 0u);

  // A table of only protected peers refuses the add.
  peer.Clean();
  init(2, 0);
  add("SVR", kPGPeerAddServer);
  add("allowed", kPGPeerAddAllowed);
  EXPECT_EQ(add("more"), 0u);
}

TEST_F(ClassPeerTest, DeletedPeerReleasesSessionHashAndLogin) {
  const unsigned int s = loggedIn();
  const unsigned int sockId = unit(s).uSockId;
  const unsigned int index = priv(s);
  proc.ObjectDelete(s);
  EXPECT_EQ(sock.sessions.count(sockId), 0u);
  EXPECT_EQ(peer.Table().FindByAddr(addr4(127, 0, 0, 1, 7781)), kPGPeerNotFound);
  EXPECT_EQ(peer.Table().svr, kPGPeerNone);
  EXPECT_EQ(peer.Parts().login.Rec().established, 0u);
  EXPECT_EQ(peer.Table().Unit(index)->status, PGPeerStatus::Free);
}

// ---- Staged sessions and binding ----

TEST_F(ClassPeerTest, IncomingSessionSkipDecisions) {
  struct Case {
    const char *what;
    std::vector<std::vector<uint8_t>> reports;
    bool dropped;
  } cases[] = {
      {"no queued messages", {}, false},
      {"removal report", {syncReport(0, 5, "peerA", "")}, true},
      {"add after removal", {syncReport(0, 5, "peerA", ""), syncReport(9, 6, "peerA", "")}, false},
      {"removal of an address name", {syncReport(0, 5, "_PEER_:7f000001", "")}, false},
      {"older stamp ignored", {syncReport(0, 7, "peerA", ""), syncReport(9, 6, "peerA", "")}, true},
      {"truncated report ignored", {std::vector<uint8_t>(20, 0)}, false},
  };
  unsigned int newId = 1;
  for (const Case &c : cases) {
    auto &st = sock.staged[newId];
    st.addr = addr4(127, 0, 0, 2, uint16_t(5000 + newId));
    for (const auto &r : c.reports) st.queue.push_back({PGSocketMsg{0, 0, 1, 0, 0, 0, 0, nullptr, 0}, r});
    sock.calls.clear();
    const int r = peer.SocketNew(newId);
    EXPECT_EQ(sock.with("NewDelete").size(), c.dropped ? 1u : 0u) << c.what;
    EXPECT_EQ(r, c.dropped ? 0 : 1) << c.what;
    newId++;
  }
}

TEST_F(ClassPeerTest, StagedUnitWithSameAddressReplacesOlderKeepingItsSocket) {
  sock.staged[1].addr = addr4(127, 0, 0, 2, 5000);
  sock.staged[2].addr = addr4(127, 0, 0, 2, 5000);
  ASSERT_EQ(peer.SocketNew(1), 1);
  const unsigned int first = peer.Parts().staged.Unit(0)->sockId;
  ASSERT_EQ(peer.SocketNew(2), 1);
  EXPECT_EQ(peer.Parts().staged.Unit(0)->sockId, 0u);
  EXPECT_NE(peer.Parts().staged.Unit(1)->sockId, 0u);
  EXPECT_THAT(sock.with("Delete"), IsEmpty());
  EXPECT_EQ(sock.sessions.count(first), 1u);
}

TEST_F(ClassPeerTest, ServerBindsUnknownSessionToAddressNamedPeer) {
  peer.Clean();
  init(8, 1);
  sock.staged[1].addr = addr4(127, 0, 0, 3, 6000);
  sock.staged[1].name = "client1";
  ASSERT_EQ(peer.SocketNew(1), 1);
  const unsigned int sockId = peer.Parts().staged.Unit(0)->sockId;
  ASSERT_EQ(peer.SocketConnect((0u << 16) | 0xFFFF), 1);
  char name[128];
  ASSERT_TRUE(CPGClassPeerStaged::PeerAddrNameBuild(addr4(127, 0, 0, 3, 6000), name, sizeof(name)));
  const unsigned int o = proc.ObjectGetByName(name);
  ASSERT_NE(o, 0u);
  EXPECT_TRUE(CPGClassPeerStaged::PeerNameIsAddr(name));
  EXPECT_EQ(unit(o).uSockId, sockId);
  EXPECT_EQ(unit(o).status, PGPeerStatus::Connecting);
  EXPECT_EQ(sock.sessions[sockId].param, priv(o) << 16);
  EXPECT_EQ(proc.with("ObjectAdd").back(), std::string("ObjectAdd ") + name + " 0 0 0x10000");
  EXPECT_EQ(peer.Parts().staged.Unit(0)->sockId, 0u);
}

TEST_F(ClassPeerTest, ClientBindsNewNameAsPeerAndAsksDispatch) {
  sock.staged[1].addr = addr4(127, 0, 0, 4, 6000);
  sock.staged[1].name = "peerB";
  ASSERT_EQ(peer.SocketNew(1), 1);
  ASSERT_EQ(peer.SocketConnect(0xFFFF), 1);
  const unsigned int o = proc.ObjectGetByName("peerB");
  ASSERT_NE(o, 0u);
  EXPECT_EQ(unit(o).sessionUp, 1u);
  EXPECT_EQ(proc.with("ObjectDispSet").back(), "ObjectDispSet " + std::to_string(o) + " 0x1");
}

TEST_F(ClassPeerTest, ClientAsksServerAboutKnownNameFromOtherAddress) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Reached);
  sock.staged[1].addr = addr4(127, 0, 0, 6, 7000);
  sock.staged[1].name = "peerB";
  ASSERT_EQ(peer.SocketNew(1), 1);
  proc.calls.clear();
  ASSERT_EQ(peer.SocketConnect(0xFFFF), 1);
  // Status request: flag 0, 14 zero bytes, the name's string field.
  EXPECT_THAT(proc.with("MCastAlloc"), ElementsAre("MCastAlloc owner=" + std::to_string(svr) +
                                                   " method=7 prio=0 count=1 timeout=3 param=901"));
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre("MCastSend 501 00000000000000000000000000000000"
                                                  "00000006"
                                                  "7065657242000000"));
  EXPECT_EQ(unit(b).statusWaiter, 901u);
  EXPECT_EQ(unit(b).addr.ucAddr[15], 5);  // the session was not taken
}

TEST_F(ClassPeerTest, ALanSessionTakesOverAKnownPeerOnlyWhenScannedThereAndThePeerIsDownOrSilent) {
  // A LAN host claiming a known peer's name takes that peer's session over
  // only when the LAN scan found that name at that address, and the peer's
  // own session is down or has been silent 40 s. Every decision is logged
  // at level 1.
  const PGAddr lanAt = addr4(127, 0, 0, 7, 7000);
  const struct {
    const char *name;
    std::vector<std::pair<std::string, PGAddr>> scanned;
    PGPeerStatus status;  // of the known peer
    unsigned int silent;  // seconds since its session was heard from
    bool taken;
  } cases[] = {
      {"scanned there, peer not reached", {{"peerB", lanAt}}, PGPeerStatus::Connecting, 0, true},
      {"not scanned", {{"peerC", lanAt}}, PGPeerStatus::Connecting, 0, false},
      {"scanned at another address",
       {{"peerB", addr4(127, 0, 0, 8, 7000)}},
       PGPeerStatus::Connecting,
       0,
       false},
      {"scanned there, peer connected and heard from", {{"peerB", lanAt}}, PGPeerStatus::Synced, 5, false},
      {"scanned there, peer silent 39 s", {{"peerB", lanAt}}, PGPeerStatus::Synced, 39, false},
      {"scanned there, peer silent 40 s", {{"peerB", lanAt}}, PGPeerStatus::Synced, 40, true},
  };
  loggedIn();
  for (const auto &c : cases) {
    pgtest::LogCapture log;
    const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), c.status);
    const unsigned int oldSock = unit(b).uSockId;
    unit(b).sessionUp = c.status >= PGPeerStatus::Reached;
    sock.lanPeers = c.scanned;
    sock.second = 1000;
    sock.recvStamp = 1000 - c.silent;
    sock.staged[1] = FakeSockets::Staged{lanAt, "peerB", true, {}};
    ASSERT_EQ(peer.SocketNew(1), 1);
    unsigned int u = 0;
    while (u < peer.Parts().staged.Size() && !peer.Parts().staged.Unit(u)->sockId) ++u;
    ASSERT_LT(u, peer.Parts().staged.Size());
    sock.calls.clear();
    EXPECT_EQ(peer.SocketConnect(u << 16 | 0xFFFF), c.taken ? 1 : 0) << c.name;
    EXPECT_EQ(unit(b).addr.ucAddr[15], c.taken ? 7 : 5) << c.name;
    EXPECT_EQ((unit(b).uFlags & kPGPeerAddLanTaken) != 0, c.taken) << c.name;
    EXPECT_EQ(unit(b).uSockId, oldSock) << c.name;
    if (c.taken) {
      EXPECT_EQ(unit(b).status, PGPeerStatus::Reached) << c.name;
      EXPECT_EQ(peer.Table().FindByAddr(lanAt), priv(b)) << c.name;
      EXPECT_FALSE(sock.with("Move").empty()) << c.name;
      EXPECT_EQ(log.Count("LAN takeover, szSockName=peerB"), 1) << c.name;
    } else {
      EXPECT_EQ(unit(b).status, c.status) << c.name;
      EXPECT_TRUE(sock.with("Move").empty()) << c.name;
      EXPECT_FALSE(sock.with("Delete").empty()) << c.name << ": the claimant's session goes";
      EXPECT_EQ(log.Count("LAN takeover refused, szSockName=peerB"), 1) << c.name;
    }
    EXPECT_EQ(peer.Parts().staged.Unit(u)->sockId, 0u) << c.name;
    proc.ObjectDelete(b);
  }
}

TEST_F(ClassPeerTest, ReportsWithoutServerPeerAreDeclined) {
  EXPECT_EQ(peer.SocketReportFwdStatus(0, 0), 0);
  EXPECT_EQ(peer.SocketReportFwdSpeed(0, 0), 0);
  EXPECT_EQ(peer.SocketReportFwdStat(0, 0), 0);
  EXPECT_EQ(peer.SocketReportRelayError(0, 0), 0);
  EXPECT_EQ(peer.SocketReportEvent(0, 0), 0);
  EXPECT_EQ(peer.SocketSvrReset(0, 0), 0);
  loggedIn();
  proc.calls.clear();
  EXPECT_EQ(peer.SocketReportFwdStatus(0, 0), 1);
  EXPECT_EQ(peer.SocketReportEvent(0, 0), 1);
  EXPECT_THAT(proc.with("ObjectDispSet"), ElementsAre("ObjectDispSet " + std::to_string(svr) + " 0x20",
                                                      "ObjectDispSet " + std::to_string(svr) + " 0x200"));
}

TEST_F(ClassPeerTest, ActiveMessageIsSixteenZeroBytesToServer) {
  loggedIn();
  sock.second = 42;
  proc.calls.clear();
  EXPECT_EQ(peer.SocketNotifyPush(0, 0), 1);
  EXPECT_THAT(proc.with("MCastSend"), ElementsAre("MCastSend 501 00000000000000000000000000000000"));
  EXPECT_THAT(proc.with("MCastFree"), ElementsAre("MCastFree 501"));
  peer.Parts().login.Rec().status = PGPeerLoginStatus::Sent;
  EXPECT_EQ(peer.SocketNotifyPush(0, 0), 0);
}

TEST_F(ClassPeerTest, AddressNameBuildRefusesSmallBuffer) {
  char small[127];
  EXPECT_EQ(CPGClassPeerStaged::PeerAddrNameBuild(addr4(127, 0, 0, 1, 1), small, sizeof(small)), 0u);
  EXPECT_FALSE(CPGClassPeerStaged::PeerNameIsAddr("_PE:1"));
  EXPECT_FALSE(CPGClassPeerStaged::PeerNameIsAddr("peer"));
  EXPECT_TRUE(CPGClassPeerStaged::PeerNameIsAddr("_PEER_:0:0:0:7f000001:1:0"));
}

// ---- Sync reports ----

TEST_F(ClassPeerTest, SyncReportBytesAndDuplicateSuppression) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  unit(b).uSess[0] = 0xA1B2C3D4;
  const unsigned int sockId = unit(b).uSockId;
  const unsigned int obj = proc.ObjectAdd("file1", 5, b, 0, nullptr);
  const std::string head = "Send " + std::to_string(sockId) + " obj=0 method=1 param=0 prio=0 flags=0 ";
  const uint32_t h = obj;
  auto sent = sock.with("Send " + std::to_string(sockId) + " obj=0 method=1");
  ASSERT_EQ(sent.size(), 1u);  // the peer was still connecting when its session was set
  const uint8_t be[4] = {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
  EXPECT_EQ(sent[0], head + hex(be, 4) +
                         "01020304"
                         "00000000"
                         "a1b2c3d4"
                         "00000000"
                         "0001"
                         "00000000000000000000" +
                         "0000000666696c6531000000" + "000000067065657242000000");

  // Same report with another stamp while the first is still queued.
  peer.Table().SetWallClock([] { return 0x05060708u; });
  EXPECT_EQ(peer.SendSyncReport(obj, b, 1), 1u);
  EXPECT_EQ(sock.with("Send " + std::to_string(sockId) + " obj=0 method=1").size(), 1u);

  // A removal carries handle 0 and the name; the node forgets the peer's id.
  proc.ObjectDelete(obj);
  sent = sock.with("Send " + std::to_string(sockId) + " obj=0 method=1");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].substr(head.size(), 16), "0000000005060708");
  EXPECT_NE(sent[1].find("66696c6531"), std::string::npos);
  EXPECT_FALSE(proc.with("ObjPeerCleanID " + std::to_string(obj)).empty());
}

// A report of the peer's is answered with this node's handle for the named
// object (0: not here). An answer that cannot go at once waits and goes with
// the entry's next dispatch, but it holds what was true when the report
// came: once this node's own report about the object went out meanwhile (the
// object was added, or deleted), the waiting answer must not follow it, or
// the peer keeps the stale handle of the last word it read. An added object
// answered "not here" after its report left the peer without its handle, so
// the peer's messages to it waited for a report that never came again (a
// forwarded connection whose open never completed). Rows: what happens
// between the peer's report and the dispatch, and the handle the peer must
// hold at the end (kOwn: the object's).
TEST_F(ClassPeerTest, AWaitingSyncAnswerNeverFollowsALaterReportOfTheObject) {
  constexpr uint32_t kOwn = 0xFFFFFFFF;
  struct Row {
    const char *what;
    bool hereAtReport;  // the object exists when the peer's report comes
    bool addedAfter, deletedAfter;
    uint32_t lastWord;
  };
  const Row rows[] = {
      {"added after the report", false, true, false, kOwn},
      {"deleted after the report", true, false, true, 0},
      {"absent throughout", false, false, false, 0},
      {"here throughout", true, false, false, kOwn},
  };
  loggedIn();
  uint8_t k = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ++k;
    const std::string peerName = "peer" + std::to_string(k), objName = "FilePut:7:" + std::to_string(k);
    const unsigned int b = connected(peerName.c_str(), addr4(127, 0, 0, k, 7000), PGPeerStatus::Synced);
    const unsigned int sockId = unit(b).uSockId;
    const char *name = objName.c_str();
    unsigned int obj = row.hereAtReport ? proc.ObjectAdd(name, 5, b, 0, nullptr) : 0;

    // The peer reports its object; the answer finds the send queue full.
    sock.sendResult = 0;
    const std::vector<uint8_t> report = syncReport(0x4321, 0x0A0B0C0D, name, "me");
    sock.sessions[sockId].inbox.push_back(
        {PGSocketMsg{0, 0, kPGPeerMethodSync, 0, 0, 0, 0, nullptr, 0}, report});
    peer.OnReceive(priv(b), 0, kPGPeerMethodSync, 0, unsigned(report.size()), b);
    ASSERT_TRUE(sock.sessions[sockId].inbox.empty());
    ASSERT_TRUE(unit(b).dispBits & kPGPeerDispSyncUpdate);

    // Room again; the object comes or goes, and its report goes out at once.
    sock.sendResult = 1;
    if (row.addedAfter) obj = proc.ObjectAdd(name, 5, b, 0, nullptr);
    const uint32_t own = obj;
    if (row.deletedAfter) proc.ObjectDelete(obj);
    peer.Parts().sync.SendMaskInst(priv(b));
    EXPECT_EQ(unit(b).dispBits & kPGPeerDispSyncUpdate, 0u);

    // The last word the peer reads about the object (a report or an
    // answer: the handle leads the body, the name follows).
    std::string last;
    const std::string nameHex = hex(name, unsigned(std::strlen(name)));
    for (const std::string &line : sock.with("Send " + std::to_string(sockId) + " obj=0 method=")) {
      const bool sync =
          line.find(" method=1 ") != std::string::npos || line.find(" method=2 ") != std::string::npos;
      if (sync && line.find(nameHex) != std::string::npos) last = line.substr(line.rfind(' ') + 1, 8);
    }
    const uint32_t want = row.lastWord == kOwn ? own : row.lastWord;
    char wantHex[9];
    std::snprintf(wantHex, sizeof wantHex, "%08x", want);
    EXPECT_EQ(last, wantHex);
  }
}

TEST_F(ClassPeerTest, ReportToAddressNamedPeerIsRetriedByDispatch) {
  loggedIn();
  char name[128];
  CPGClassPeerStaged::PeerAddrNameBuild(addr4(127, 0, 0, 8, 8000), name, sizeof(name));
  const unsigned int p = connected(name, addr4(127, 0, 0, 8, 8000), PGPeerStatus::Synced);
  const unsigned int obj = proc.ObjectAdd("file2", 5, p, 0, nullptr);
  EXPECT_EQ(peer.SendSyncReport(obj, p, 1), 0u);
  EXPECT_TRUE(unit(p).dispBits & kPGPeerDispObjAdd);
  ASSERT_EQ(unit(p).pendingAdds, 1u);

  // The server tells the peer's real name; the retry sends and clears.
  proc.objects[p].name = "peerC";
  peer.Parts().sync.SendMaskInst(priv(p));
  EXPECT_EQ(unit(p).dispBits & kPGPeerDispObjAdd, 0u);
  EXPECT_EQ(unit(p).pendingAdds, 0u);
  EXPECT_THAT(unit(p).pending, IsEmpty());
  EXPECT_FALSE(sock.with("Send " + std::to_string(unit(p).uSockId) + " obj=0 method=1").empty());
}

TEST_F(ClassPeerTest, ErrorMessageBytes) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  peer.SendError(priv(b), 2, 11, 0x1234, 9);
  peer.SendError(priv(b), 2, 11, 0x1234, 9);  // still queued: not again
  EXPECT_THAT(sock.with("Send " + std::to_string(unit(b).uSockId) + " obj=0 method=12"),
              ElementsAre("Send " + std::to_string(unit(b).uSockId) +
                          " obj=0 method=12 param=9 prio=0 flags=0 00000000000012340102000b00000000"));
}

// ---- Send and receive ----

TEST_F(ClassPeerTest, SendToUnknownObjectUsesSendBacklog) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int i = priv(b);
  peer.Table().opt.sendBacklogMax = 2;
  uint8_t d1[] = {1, 2, 3};
  auto msg = [&](uint8_t *d, unsigned int len, unsigned int prio) {
    return PGSocketMsg{0, 0, 11, 0, prio, 0, len, d, 0};
  };
  PGSocketMsg m = msg(d1, 3, 0);
  EXPECT_EQ(peer.Send(i, &m, 0, 1, 77), 3);  // no-wait: nothing queued
  EXPECT_EQ(peer.Parts().backlog.SendBacklogCount(), 0u);
  EXPECT_EQ(peer.Send(i, &m, 0, 0, 77), 3);
  EXPECT_EQ(peer.Send(i, &m, 0, 0, 77), -5);  // identical: refused
  m = msg(d1, 3, 1);
  EXPECT_EQ(peer.Send(i, &m, 0, 0, 77), -5);  // only priority 0 waits
  uint8_t d2[] = {4}, d3[] = {5};
  m = msg(d2, 1, 0);
  EXPECT_EQ(peer.Send(i, &m, 0, 0, 77), 1);
  m = msg(d3, 1, 0);
  {
    pgtest::LogCapture full;
    EXPECT_EQ(peer.Send(i, &m, 0, 0, 77), 1);  // at the limit: the oldest goes, said in the log
    EXPECT_EQ(full.Count("backlog full. uPrivID=" + std::to_string(i) + ", uMethod=11, uObject=77"), 1);
  }
  EXPECT_EQ(peer.Parts().backlog.SendBacklogCount(), 2u);

  // The peer gives its id for object 77: the held messages go out in order.
  proc.peerIds[{77, b}] = 4444;
  sock.calls.clear();
  peer.Parts().backlog.SendBacklogPop(i);
  EXPECT_THAT(sock.with("Send"), ElementsAre("Send " + std::to_string(unit(b).uSockId) +
                                                 " obj=4444 method=11 param=0 prio=0 flags=0 04",
                                             "Send " + std::to_string(unit(b).uSockId) +
                                                 " obj=4444 method=11 param=0 prio=0 flags=0 05"));
  EXPECT_EQ(peer.Parts().backlog.SendBacklogCount(), 0u);

  // Held messages expire after 29 s, each said in the log (a message that
  // never reached its peer is what the log of a stuck transfer needs).
  pgtest::LogCapture log;
  m = msg(d1, 3, 0);
  peer.Send(i, &m, 0, 0, 78);
  proc.second += 30;
  peer.OnTimer(proc.second, 0, 1);
  m = msg(d2, 1, 0);
  peer.Send(i, &m, 0, 0, 78);
  EXPECT_EQ(peer.Parts().backlog.SendBacklogCount(), 1u);
  EXPECT_EQ(
      log.Count("held message dropped unsent. uPrivID=" + std::to_string(i) + ", uMethod=11, uObject=78"), 1);
}

// The peer names an object while the session's queue is full: the held
// message stays held and goes out once the queue has room, told by a send
// result or found by the once-a-second pass, however many passes it stays
// full. It must not wait for another sync of the peer, which may never come
// (a transfer's start reply then aged out unsent and its connection was
// dropped after 30 s).
TEST_F(ClassPeerTest, HeldMessageTheSessionRefusedGoesOutOnceThereIsRoom) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int i = priv(b);
  struct Case {
    const char *room;
    bool bySendResult;
    unsigned int fullPasses;  // once-a-second passes that still find the queue full
  } cases[] = {{"send result", true, 0}, {"timer", false, 0}, {"timer, after full passes", false, 3}};
  unsigned int key = 90;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.room);
    ++key;
    uint8_t d[] = {7, uint8_t(key)};
    PGSocketMsg m{0, 0, 11, 0, 0, 0, 2, d, 0};
    ASSERT_EQ(peer.Send(i, &m, 0, 0, key), 2);
    proc.peerIds[{key, b}] = 5000 + key;
    sock.sendResult = 0;
    peer.Parts().backlog.SendBacklogPop(i);
    for (unsigned int k = 0; k < c.fullPasses; ++k) peer.OnTimer(++proc.second, 0, 1);
    EXPECT_EQ(peer.Parts().backlog.SendBacklogCount(), 1u);

    sock.sendResult = 1;
    sock.calls.clear();
    if (c.bySendResult)
      peer.OnSendResult(i, 0, nullptr, 0, b);
    else
      peer.OnTimer(++proc.second, 0, 1);
    EXPECT_THAT(sock.with("Send"),
                ElementsAre("Send " + std::to_string(unit(b).uSockId) + " obj=" + std::to_string(5000 + key) +
                            " method=11 param=0 prio=0 flags=0 07" + hex(&d[1], 1)));
    EXPECT_EQ(peer.Parts().backlog.SendBacklogCount(), 0u);
  }
}

TEST_F(ClassPeerTest, SendBeforeLoginOnlyToAllowedPeers) {
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int a =
      connected("lanA", addr4(127, 0, 0, 6, 7000), PGPeerStatus::Synced, kPGPeerAddAllowed);
  uint8_t d[] = {1};
  PGSocketMsg m{0, 5, 11, 0, 0, 0, 1, d, 0};
  EXPECT_EQ(peer.Send(priv(b), &m, 0, 0, 1), -5);
  EXPECT_EQ(peer.Send(priv(a), &m, 0, 0, 1), 1);
  EXPECT_EQ(peer.Send(peer.PeerMax(), &m, 0, 0, 1), -3);
}

TEST_F(ClassPeerTest, MessageFromConnectingPeerIsHeldThenDelivered) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Connecting);
  const unsigned int i = priv(b);
  FakeSession &s = sock.sessions[unit(b).uSockId];
  std::vector<uint8_t> big(4000, 0xAB);  // longer than 1024: held all the same
  s.inbox.push_back({PGSocketMsg{0, 33, 11, 0, 1, 6, 0, nullptr, 0}, big});
  s.inbox.push_back({PGSocketMsg{0, 34, 11, 0, 1, 7, 0, nullptr, 0}, {9, 9}});
  EXPECT_EQ(peer.SockReceiveCheck(i, 1, 11, 33, 6, 4000), 1u);
  EXPECT_EQ(peer.SockReceiveCheck(i, 1, 11, 34, 7, 2), 1u);
  EXPECT_EQ(peer.Parts().backlog.RecvBacklogCount(), 2u);

  uint8_t buf[8192];
  PGSocketMsg m{0, 0, 0xFFFF, 0, 4, 0, sizeof(buf), buf, 0};
  EXPECT_EQ(peer.Receive(i, &m, 0x10000, 0, 0), -5);  // still connecting
  peer.Table().StatusSet(i, PGPeerStatus::Reached);
  EXPECT_EQ(peer.SockReceiveCheck(i, 1, 11, 35, 0, 1), 0u);  // now delivered directly
  sock.calls.clear();
  EXPECT_EQ(peer.Receive(i, &m, 0x10000, 33, 0), 4000);
  EXPECT_EQ(m.uObject, 33u);
  EXPECT_EQ(m.uValue, 6u);
  EXPECT_EQ(buf[3999], 0xAB);
  EXPECT_THAT(sock.with("EventPush"),
              ElementsAre("EventPush " + std::to_string(unit(b).uSockId) + " 1 11 34 7 2"));

  // Held messages older than 3 s are dropped.
  proc.second += 4;
  peer.OnTimer(proc.second, 0, 1);
  m.uLen = sizeof(buf);
  EXPECT_EQ(peer.Receive(i, &m, 0x10000, 0, 0), -5);
  EXPECT_EQ(peer.Parts().backlog.RecvBacklogCount(), 0u);
}

// The receive flags of PeerReceive that the session understands reach it:
// the file class reads data with 0x3 (the head of another object's message
// reported, single blocks of one kind gathered); the backlog bit does not.
TEST_F(ClassPeerTest, ReceiveHandsTheSessionTheCallersReceiveBits) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Connecting);
  const unsigned int i = priv(b);
  const unsigned int sockId = unit(b).uSockId;
  peer.Table().StatusSet(i, PGPeerStatus::Reached);
  uint8_t buf[64];
  struct Row {
    unsigned int flags, mode;
  };
  for (const Row &row : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{3, 3}, Row{0x100003, 3}}) {
    sock.calls.clear();
    PGSocketMsg m{0, 0, 0xFFFF, 0, 3, 0, sizeof(buf), buf, 0};
    EXPECT_EQ(peer.Receive(i, &m, row.flags, 0, 0), 0);
    EXPECT_THAT(sock.with("Receive"),
                ElementsAre("Receive " + std::to_string(sockId) + " mode=" + std::to_string(row.mode)))
        << "flags " << row.flags;
  }
}

// A peer-class message is read only while it heads its queue. Another
// class's message ahead of it (file data: method 0 like the activity notice,
// but another object) stays for its reader; the announced message is read
// once that one is gone, on the next second.
TEST_F(ClassPeerTest, AnnouncedMessageBehindAnotherClassesMessageWaitsItsTurn) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int file = proc.ObjectAdd("file9", 5, 0, 0, nullptr);
  FakeSession &s = sock.sessions[unit(b).uSockId];
  const std::vector<uint8_t> data(16, 0xAB);
  const std::vector<uint8_t> report = syncReport(4321, 0x0A0B0C0D, "file9", "");
  s.inbox.push_back({PGSocketMsg{0, file, 0, 0, 0, 0, 0, nullptr, 0}, data});
  s.inbox.push_back({PGSocketMsg{0, 0, kPGPeerMethodSync, 0, 0, 0, 0, nullptr, 0}, report});
  // Announced: an activity notice (same method as the data) and the report.
  peer.OnReceive(priv(b), 0, kPGPeerMethodActive, 0, 16, b);
  peer.OnReceive(priv(b), 0, kPGPeerMethodSync, 0, unsigned(report.size()), b);
  ASSERT_EQ(s.inbox.size(), 2u);
  EXPECT_EQ(s.inbox.front().first.uObject, file);
  EXPECT_EQ(s.inbox.front().second, data);
  EXPECT_EQ(proc.peerIds.count(std::make_pair(file, b)), 0u);
  // Still behind the data a second later.
  proc.second++;
  peer.OnTimer(proc.second, 0, 1);
  EXPECT_EQ(s.inbox.size(), 2u);
  // The file class reads its data: the report heads the queue and is read.
  s.inbox.pop_front();
  proc.second++;
  peer.OnTimer(proc.second, 0, 1);
  EXPECT_TRUE(s.inbox.empty());
  EXPECT_EQ(proc.peerIds[std::make_pair(file, b)], 4321u);
}

// What heads the queue decides the read: the announced method on object 0
// or on the addressed peer object is read; another object, or another
// method, is left.
TEST_F(ClassPeerTest, AnnouncedMessageIsReadOnlyWhenTheHeadIsIt) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Synced);
  const unsigned int c = connected("peerC", addr4(127, 0, 0, 6, 7000), PGPeerStatus::Synced);
  const unsigned int other = proc.ObjectAdd("grp", 2, 0, 0, nullptr);
  FakeSession &s = sock.sessions[unit(b).uSockId];
  struct Row {
    unsigned int object, method, addressed, announced;
    bool read;
  };
  const Row rows[] = {
      {0, 11, priv(b), 11, true},  {c, 11, priv(c), 11, true},  {other, 11, priv(b), 11, false},
      {c, 11, priv(b), 11, false}, {0, 12, priv(b), 11, false}, {other, 0, priv(b), 0, false},
  };
  for (const Row &row : rows) {
    s.inbox.clear();
    s.inbox.push_back(
        {PGSocketMsg{0, row.object, uint16_t(row.method), 0, 0, 0, 0, nullptr, 0}, {1, 2, 3, 4}});
    peer.OnReceive(row.addressed, 0, row.announced, 0, 4, b);
    EXPECT_EQ(s.inbox.empty(), row.read) << "object " << row.object << " method " << row.method;
  }
}

TEST_F(ClassPeerTest, ReceiveBacklogLimitsCountAndBytes) {
  loggedIn();
  const unsigned int b = connected("peerB", addr4(127, 0, 0, 5, 7000), PGPeerStatus::Connecting);
  const unsigned int i = priv(b);
  FakeSession &s = sock.sessions[unit(b).uSockId];
  struct Case {
    unsigned int max, bytes, each, pushes, held;
  } cases[] = {{2, 1u << 20, 10, 5, 2}, {32, 2500, 1000, 5, 2}, {32, 500, 1000, 3, 0}};
  for (const Case &c : cases) {
    peer.Parts().backlog.RecvBacklogClean(kPGPeerNotFound);
    peer.Table().opt.recvBacklogMax = c.max;
    peer.Table().opt.recvBacklogBytes = c.bytes;
    for (unsigned int k = 0; k < c.pushes; ++k) {
      s.inbox.push_back(
          {PGSocketMsg{0, 40 + k, 11, 0, 1, 0, 0, nullptr, 0}, std::vector<uint8_t>(c.each, 1)});
      peer.SockReceiveCheck(i, 1, 11, 40 + k, 0, c.each);
    }
    EXPECT_EQ(peer.Parts().backlog.RecvBacklogCount(), c.held) << c.max << " " << c.bytes;
  }
}

// ---- Relogin and digest ----

TEST_F(ClassPeerTest, ReloginDelayScheduleOnFakeClock) {
  loggedIn();
  std::vector<unsigned int> delays;
  for (int k = 0; k < 33; ++k) {
    peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
    peer.Parts().login.HelperReloginDelay(0);
    EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::ReloginWait);
    delays.push_back(peer.Parts().login.Rec().timer);
  }
  std::vector<unsigned int> want = {1};
  for (unsigned int d = 10; d < 300; d += 10) want.push_back(d);
  while (want.size() < delays.size()) want.push_back(300);
  EXPECT_EQ(delays, want);
  peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
  peer.Parts().login.HelperReloginDelay(7);
  EXPECT_EQ(peer.Parts().login.Rec().timer, 7u);
  peer.Parts().login.Rec().mode = PGPeerLoginMode::Requested;
  peer.Parts().login.Rec().status = PGPeerLoginStatus::Idle;
  peer.Parts().login.HelperReloginDelay(0);
  EXPECT_EQ(peer.Parts().login.Rec().status, PGPeerLoginStatus::Idle);  // only after a first login
}

TEST_F(ClassPeerTest, AuthDigestMixesSessionValues) {
  const unsigned int b = add("peerB");
  unit(b).uSess[0] = 0x01020304;
  unit(b).uSess[1] = 0x10203040;
  unsigned char out[32];
  unsigned int size = 31;
  EXPECT_EQ(peer.AuthDigest(priv(b), 1, "abc", 3, out, &size), 0u);
  size = 32;
  ASSERT_EQ(peer.AuthDigest(priv(b), 1, "abcde", 5, out, &size), 1u);
  const uint8_t mixed[5] = {uint8_t((0x01 + 'a') ^ 0x10), uint8_t((0x02 + 'b') ^ 0x20),
                            uint8_t((0x03 + 'c') ^ 0x30), uint8_t((0x04 + 'd') ^ 0x40),
                            uint8_t((0x01 + 'e') ^ 0x10)};
  unsigned char want[32];
  pgSha256(mixed, 5, want, 32);
  EXPECT_EQ(hex(out, 32), hex(want, 32));
  unsigned char other[32];
  ASSERT_EQ(peer.AuthDigest(priv(b), 0, "abcde", 5, other, &size), 1u);
  EXPECT_NE(hex(out, 32), hex(other, 32));
}

}  // namespace
