// The transport manager with recording drivers, a recording session layer
// and a hand-stepped loop and clock.
#include "CPGSocketProc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "CPGSockDrivLAN.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP6.h"
#include "Netns.h"
#include "PGSockOutbox.h"
#include "PGSockUdpSocket.h"
#include "PGWireAddr.h"
#include "PGWireFrame.h"
#include "PGWirePath.h"
#include "TransportTestKit.h"

using namespace transporttest;

namespace {

class CPGSocketProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    env.up = &up;
    env.proto = &proto;
    for (int i = 0; i < 4; ++i) env.drivers[i] = &driv[i];
    env.nowMs = [this] { return clockMs.load(); };
    // No I/O thread is started, so queue messages wait until a test calls PumpOnce. That makes the
    // order of ticks, posts and handling entirely the test's choice.
    env.startThread = false;
  }
  void start(uint32_t relay = 0) {
    // The environment is handed over here, so a test that wants another driver or setting has to
    // change env before calling start. On a second call the new transport is constructed before
    // the old one is destroyed.
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uRelay = relay;
    config.uPeerMax = 16;
    ASSERT_EQ(proc->Initialize(1, config), 1);
  }
  void pump() {
    // Several passes without waiting, because handling one message can post another or leave work
    // for the next pass.
    for (int i = 0; i < 4; ++i) proc->PumpOnce(0);
  }
  // The transport counts a second for each call, not by the time passed in: many tests tick for
  // tens of seconds while clockMs stands still. Tests of millisecond intervals move clockMs
  // instead.
  void tick() { proc->Tick(clockMs.load()); }
  // Registers this station at server s1 with main address `main` over UDP4.
  uint32_t registerAt(const PGAddr &server, const PGAddr &main) {
    const PGAddr list[] = {server};
    proc->SetProxy(list, 1);
    // The main address can be set from inside the path handler, so the script plants a handler and
    // then feeds in a message that triggers it. Server and main are captured by copy, and the
    // handler is removed again below so that later path messages do not set the main address a
    // second time.
    proto.onPath = [&, server, main](CPGSocketProc &p, uint32_t, const PGAddr &, PGSocketBuf &) {
      bool changed = false;
      p.MainAddrSetLocked(kPGDrivUDP4, server, nullptr, nullptr, main, &changed);
    };
    // The transport passes path messages on from 84 bytes; at 83 the handler above would not run
    // and no main address would be set.
    uint8_t raw[84] = {0, 'I'};
    PGSocketBuf buf{raw, 0, sizeof(raw), sizeof(raw)};
    proc->OnReceive(kPGDrivUDP4, &server, &buf, 0);
    proto.onPath = nullptr;
    // The 77 is the session layer's own number for the peer. It comes back as sockId with each
    // datagram matched to this record.
    return proc->SetPeerAddr(&server, 77);
  }
  std::vector<std::string> eventsOf(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &e : up.events) {
      // Searching backwards from position 0 can match only at the start of the string, so this is
      // a prefix test that does not scan the rest.
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }

  FakeDriv driv[4];
  RecordingUp up;
  ScriptProto proto;
  std::atomic<uint32_t> clockMs{1000};
  PGSocketProcEnv env;
  // Declared last so that it is destroyed first, while the drivers, the session layer and the
  // protocol it points to still exist.
  std::unique_ptr<CPGSocketProc> proc;
};

std::vector<uint8_t> datagram(uint8_t version, uint8_t kind, size_t size) {
  std::vector<uint8_t> d(size, 0);
  // The size checks let the helper build datagrams too short for a full header: size 1 gives a
  // version byte and no kind.
  if (size > 0) d[0] = version;
  if (size > 1) d[1] = kind;
  return d;
}

}  // namespace

TEST_F(CPGSocketProcTest, IntakeDropTable) {
  start();
  int pathMsgs = 0;
  proto.onPath = [&](CPGSocketProc &, uint32_t, const PGAddr &, PGSocketBuf &) { ++pathMsgs; };
  const PGAddr from = v4(127, 0, 0, 9, 5000);
  const PGAddr mainInWrapper = v4(198, 51, 100, 20, 6000);
  auto wrapped = [&](uint8_t innerVersion, uint8_t innerKind) {
    // The wrapper is 24 bytes: kind 64 at 1, a 16-byte address at 4 and the port at 20, high byte
    // first, so 6000 is written as 0x17 0x70. The 16 bytes after it are the inner datagram with a
    // version and kind of its own, which are checked again once it is unwrapped.
    std::vector<uint8_t> d(24 + 16, 0);
    d[1] = 64;
    std::memcpy(&d[4], mainInWrapper.ucAddr, 16);
    d[20] = mainInWrapper.usPort >> 8;
    d[21] = mainInWrapper.usPort & 0xff;
    d[24] = innerVersion;
    d[25] = innerKind;
    return d;
  };
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    // The expected counts are per datagram, as both counters are reset before each row. A dropped
    // datagram has 0 in both, and no row has both, because a datagram goes either to the session
    // layer or to the path handler.
    int delivered;
    int path;
  } cases[] = {
      {"one byte", datagram(0, 1, 1), 0, 0},
      {"version 4", datagram(4, 1, 32), 0, 0},
      {"version 3", datagram(3, 1, 32), 1, 0},
      {"driver control", datagram(0, 128, 32), 0, 0},
      {"path message of 83 bytes", datagram(0, 'B', 83), 0, 0},
      {"path message of 84 bytes", datagram(0, 'B', 84), 0, 1},
      {"wrapper around a session packet", wrapped(0, 1), 1, 0},
      {"wrapper around version 4", wrapped(4, 1), 0, 0},
      {"wrapper around a wrapper", wrapped(0, 64), 0, 0},
  };
  for (const auto &c : cases) {
    up.data.clear();
    pathMsgs = 0;
    // The row is copied because the buffer record needs writable bytes, and unwrapping may move
    // the record's window.
    std::vector<uint8_t> bytes = c.bytes;
    PGSocketBuf buf{bytes.data(), 0, uint32_t(bytes.size()), uint32_t(bytes.size())};
    EXPECT_EQ(proc->OnReceive(kPGDrivUDP4, &from, &buf, 0), 0u) << c.name;
    EXPECT_EQ(int(up.data.size()), c.delivered) << c.name;
    EXPECT_EQ(pathMsgs, c.path) << c.name;
  }
  // The wrapped session packet came up with the wrapper's address, unwrapped.
  std::vector<uint8_t> bytes = wrapped(0, 1);
  // The loop above only counted deliveries, so the wrapped packet is sent once more to look at its
  // contents. Of its 40 bytes the 16 after the wrapper must arrive.
  PGSocketBuf buf{bytes.data(), 0, uint32_t(bytes.size()), uint32_t(bytes.size())};
  up.data.clear();
  proc->OnReceive(kPGDrivUDP4, &from, &buf, 0);
  ASSERT_EQ(up.data.size(), 1u);
  EXPECT_TRUE(pgSockAddrEqual(up.data[0].src, mainInWrapper));
  EXPECT_EQ(up.data[0].bytes.size(), 16u);
  EXPECT_EQ(up.data[0].bytes[1], 1);
  EXPECT_EQ(up.data[0].sockId, 0u) << "an unknown source still reaches the session layer";

  proc->EnableRecv(0);
  up.data.clear();
  std::vector<uint8_t> ok = datagram(0, 1, 32);
  PGSocketBuf okBuf{ok.data(), 0, uint32_t(ok.size()), uint32_t(ok.size())};
  proc->OnReceive(kPGDrivUDP4, &from, &okBuf, 0);
  EXPECT_TRUE(up.data.empty()) << "with intake disabled every datagram is dropped";
}

TEST_F(CPGSocketProcTest, QueueMessagesKeepTheirOrder) {
  start();
  // Starting the transport may have recorded events of its own; they are dropped so that the exact
  // comparison below covers just these messages.
  up.events.clear();
  proc->PostMsg3(kPGProcMsgPathAdd, 5, 0x10001, 8);
  proc->PostMsg3(kPGProcMsgPathGone, 5, 0x10001, 0);
  proc->Ctrl(0, 2, 0);
  // This one is addressed to a driver, so it does not appear among the session layer's events. It
  // is checked apart, with the type in the upper 16 bits and the argument below them.
  proc->PostMsg(kPGDrivUDP6, 42, 7, 0);
  proc->PostMsg3(kPGProcMsgConnect, 5, 1, 0);
  proc->PostMsg3(kPGProcMsgNat64, 0, 0, 0);
  pump();
  EXPECT_EQ(up.events, (std::vector<std::string>{"path 5 1 65537 8", "path 5 0 65537 0", "batch",
                                                 "connect 5 1", "report 0 7"}));
  EXPECT_EQ(driv[kPGDrivUDP6].msgs, (std::vector<uint32_t>{42u << 16 | 7}));
}

TEST_F(CPGSocketProcTest, AnUnknownMessageEndsTheLoop) {
  start();
  EXPECT_TRUE(proc->PumpOnce(0));
  // The return value of PumpOnce is what keeps the loop going: true after an ordinary pass, false
  // once a message it does not know has been taken.
  proc->PostMsg(kPGSocketProcTarget, 0xffff, 0, 0);
  EXPECT_FALSE(proc->PumpOnce(0));
}

TEST_F(CPGSocketProcTest, UnansweredHeartbeatsCloseAndReopenTheQueue) {
  start();
  // Each tick posts a heartbeat, and without a pump nobody answers it. Three may stay open; the
  // fourth tick finds too many and closes the queue.
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_TRUE(proc->QueueIsOpen()) << "tick " << i + 1;
  }
  driv[kPGDrivUDP4].enables.clear();
  tick();
  EXPECT_FALSE(proc->QueueIsOpen()) << "the fourth tick closes it";
  EXPECT_EQ(driv[kPGDrivUDP4].enables, (std::vector<uint32_t>{0})) << "the drivers go down with it";

  // Recovery takes three steps in this order: the tick starts a new second, the pump lets the loop
  // reopen the queue, and the next tick enables the drivers. Checking the drivers right after the
  // pump would be too early.
  tick();  // a new second: the loop may reopen it
  pump();
  EXPECT_TRUE(proc->QueueIsOpen());
  tick();  // the queue timer brings the drivers back
  EXPECT_EQ(driv[kPGDrivUDP4].enables, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(driv[kPGDrivTCP].enables, (std::vector<uint32_t>{0})) << "the relay driver waits for a peer";

  // An answered heartbeat keeps it open.
  for (int i = 0; i < 6; ++i) {
    tick();
    pump();
  }
  EXPECT_TRUE(proc->QueueIsOpen());
}

TEST_F(CPGSocketProcTest, TheSixtyFifthDescriptorIsRefused) {
  start();
  // The numbers 1000 to 1063 fill the 64 places. They need not be real sockets, since the test
  // does not pump and so nothing waits on them.
  for (uint32_t fd = 1000; fd < 1064; ++fd) proc->OnSetSock(kPGDrivUDP4, fd, kPGSockReadable, 0);
  EXPECT_EQ(proc->FdUsed(), 64u);
  proc->OnSetSock(kPGDrivUDP4, 2000, kPGSockReadable, 0);
  EXPECT_EQ(proc->FdUsed(), 64u);
  // Mask 0 takes the descriptor out and frees its place, which is why 2000 fits now although it
  // was refused a moment ago. The count goes from 64 to 63 and back.
  proc->OnSetSock(kPGDrivUDP4, 1000, 0, 0);
  proc->OnSetSock(kPGDrivUDP4, 2000, kPGSockReadable, 0);
  EXPECT_EQ(proc->FdUsed(), 64u);
  // Changing the mask of a descriptor that is not registered must not add it to the table.
  proc->SetFdMask(kPGDrivUDP4, 4242, 2, 1);
  EXPECT_EQ(proc->FdUsed(), 64u);
}

TEST_F(CPGSocketProcTest, ASendWithoutAPathKicksAtDoublingIntervals) {
  start();
  const PGAddr peerAddr = v4(198, 51, 100, 30, 7000);
  const uint32_t peer = proc->SetPeerAddr(&peerAddr, 3);
  ASSERT_NE(peer, 0u);
  pump();
  const uint32_t base = 50000;
  // The kicks fall at 0, 100, 300, 700, 1500, 3100, 5600 and 8100 ms. The gaps double from 100 to
  // 1600 and then stay at 2500 instead of reaching 3200. The other rows lie inside a gap, most of
  // them 1 ms before its end, to pin the limit exactly.
  const struct {
    uint32_t at;
    bool kick;
  } steps[] = {{0, true},     {50, false},  {99, false},   {100, true},  {299, false},  {300, true},
               {699, false},  {700, true},  {1499, false}, {1500, true}, {3099, false}, {3100, true},
               {5599, false}, {5600, true}, {8099, false}, {8100, true}};
  uint8_t raw[96] = {0, 1};
  for (const auto &s : steps) {
    clockMs = base + s.at;
    const int before = proto.mainChecks;
    PGSocketBuf buf{raw, 64, sizeof(raw), 32};
    EXPECT_EQ(proc->Send(peer, &buf, 0, 0, nullptr), -1) << s.at;
    // The kick is a queued message, not a direct call, so the main check is counted after a pump.
    // The count before the send is subtracted because the total keeps growing across the rows.
    pump();
    EXPECT_EQ(proto.mainChecks - before, s.kick ? 1 : 0) << "at " << s.at << " ms";
  }
  EXPECT_TRUE(driv[kPGDrivUDP4].sent.empty()) << "nothing is sent without a path";
}

TEST_F(CPGSocketProcTest, ASessionDatagramGoesOverThePathOfThePeer) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  const uint32_t peer = registerAt(server, main);
  ASSERT_NE(peer, 0u);
  EXPECT_EQ(driv[kPGDrivUDP4].mainFlag, 1u) << "UDP4 carries the main address";
  uint8_t raw[96] = {};
  raw[64] = 0;
  raw[65] = 5;
  PGSocketBuf buf{raw, 64, sizeof(raw), 32};
  uint32_t used = 0;
  EXPECT_EQ(proc->Send(peer, &buf, 0, 0, &used), 32);
  ASSERT_EQ(driv[kPGDrivUDP4].sent.size(), 1u);
  const SentDatagram &d = driv[kPGDrivUDP4].sent[0];
  EXPECT_TRUE(pgSockAddrEqual(d.dst, server));
  // The packet is sent unwrapped because it leaves from the station's main address, which the
  // receiver can see for itself. A wrapper would add 24 bytes and make this 56.
  EXPECT_EQ(d.bytes.size(), 32u) << "from the main address: no wrapper";
  EXPECT_EQ(d.flags, 0u) << "to the peer's main address: through the driver's own roads";
  EXPECT_NE(used, 0u);
  // The same record may be used for another send, so any change to the window has to be made on a
  // copy.
  EXPECT_EQ(buf.uOffset, 64u) << "the caller's buffer record is untouched";

  PGAddr got{};
  ASSERT_EQ(proc->ProxyAddrGet(&got), 1);
  EXPECT_TRUE(pgSockAddrEqual(got, server));
}

TEST_F(CPGSocketProcTest, ControlTimeoutFreesThePathsAfterTheRelayDelay) {
  start(10);
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  const uint32_t peer = registerAt(server, main);
  ASSERT_NE(peer, 0u);
  // The registration's own path events are still queued. They are delivered here and cleared, or
  // they would be taken for the path's removal below.
  pump();
  up.events.clear();
  tick();
  EXPECT_EQ(proc->Ctrl(peer, 0, 0), 1);  // the time-out starts
  // The first control call above starts the count, so seconds 1 to 9 must pass quietly. The call
  // is repeated each second because the time-out is judged there, and the pump delivers whatever
  // it posted.
  for (int s = 1; s < 10; ++s) {
    tick();
    proc->Ctrl(peer, 0, 0);
    pump();
    EXPECT_TRUE(eventsOf("path").empty()) << "second " << s;
  }
  tick();
  proc->Ctrl(peer, 0, 0);
  pump();
  EXPECT_EQ(eventsOf("path").size(), 1u) << "at 10 s the connect address goes";
}

TEST_F(CPGSocketProcTest, DriverReportsAndTheMainAddress) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  ASSERT_NE(registerAt(server, main), 0u);
  up.events.clear();
  driv[kPGDrivTCP].enables.clear();
  proc->OnReport(kPGDrivTCP, 1);
  EXPECT_TRUE(eventsOf("report").empty()) << "the relay driver is not the main driver";
  // The driver is disabled all the same; what depends on being the main driver is whether the
  // session layer hears of it.
  EXPECT_EQ(driv[kPGDrivTCP].enables, (std::vector<uint32_t>{0}));
  proc->OnReport(kPGDrivUDP4, 1);
  EXPECT_EQ(eventsOf("report"), (std::vector<std::string>{"report 0 2"}));
  up.events.clear();
  proc->OnReport(kPGDrivUDP4, 5);
  // The driver's codes are translated on the way up: 1 becomes 2, 5 becomes 10 and 2 becomes 6.
  // Code 3 goes the other way, as a request to the UDP4 and LAN drivers to look at their addresses
  // again.
  proc->OnReport(kPGDrivUDP4, 2);
  EXPECT_EQ(eventsOf("report"), (std::vector<std::string>{"report 0 10", "report 0 6"}));
  proc->OnReport(kPGDrivUDP4, 3);
  EXPECT_EQ(driv[kPGDrivUDP4].netChanges, (std::vector<uint32_t>{0}));
  EXPECT_EQ(driv[kPGDrivLAN].netChanges, (std::vector<uint32_t>{0}));
}

TEST_F(CPGSocketProcTest, LosingTheMainAddressReportsOnce) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  ASSERT_NE(registerAt(server, main), 0u);
  ASSERT_TRUE(proc->SockDrivAddrExist(main));
  up.events.clear();
  proc->OnAddr(kPGDrivUDP4, &main, 1);
  EXPECT_TRUE(eventsOf("report").empty()) << "an address already listed adds nothing";
  proc->OnAddr(kPGDrivUDP4, &main, 0);
  // The second withdrawal finds neither the address nor a main to reset, so the list of reports
  // still holds one entry.
  proc->OnAddr(kPGDrivUDP4, &main, 0);
  EXPECT_EQ(eventsOf("report"), (std::vector<std::string>{"report 0 2"}));
  EXPECT_FALSE(proc->SockDrivAddrExist(main));
  PGAddr got{};
  // The call succeeds even without a main address, so a caller has to look at the address type to
  // find out that there is none.
  EXPECT_EQ(proc->ThisStaAddrGet(&got, 2), 1);
  EXPECT_EQ(pgAddrType(&got), unsigned(kPgAddrEmpty));
  // Driver types run from 0 to 3. The null buffer shows that the type is checked before the buffer
  // is touched.
  EXPECT_EQ(proc->OnReceive(4, &server, nullptr, 0), 0u);
  proc->OnAddr(7, &main, 1);
  EXPECT_FALSE(proc->SockDrivAddrExist(main)) << "a driver type above 3 is ignored";
}

TEST_F(CPGSocketProcTest, ThePostsStopWhenTheTransportIsDown) {
  start();
  proc->Clean();
  EXPECT_EQ(proc->PostMsg(kPGSocketProcTarget, 0, 0, 0), 0);
  const PGAddr a = v4(127, 0, 0, 5, 1);
  EXPECT_EQ(proc->SetPeerAddr(&a, 1), 0u);
  EXPECT_EQ(proc->Ctrl(0, 2, 0), 0);
}

TEST_F(CPGSocketProcTest, StaleHandlesFailEveryPeerOperation) {
  start();
  const PGAddr a = v4(198, 51, 100, 1, 1), b = v4(198, 51, 100, 2, 1);
  const uint32_t first = proc->SetPeerAddr(&a, 1);
  ASSERT_NE(first, 0u);
  // The lookup goes by address, so asking again with another session number returns the first
  // handle and makes no second record.
  EXPECT_EQ(proc->SetPeerAddr(&a, 2), first) << "one record per main address";
  proc->SockPeerDelete(first);
  // A record is made for another address right after one was deleted, so it may take over the same
  // place. The old handle has to fail from then on and must not reach b's record; the operations
  // below try that one by one.
  const uint32_t second = proc->SetPeerAddr(&b, 3);
  ASSERT_NE(second, 0u);
  PGAddr out{};
  uint32_t flag = 0;
  EXPECT_EQ(proc->PeerMainAddrGet(first, &out), 0);
  EXPECT_EQ(proc->PeerIsLan(first, &flag), 0);
  EXPECT_EQ(proc->SockPeerSetParam(first, 9), 0);
  EXPECT_EQ(proc->Ctrl(first, 0, 0), 0);
  uint8_t raw[96] = {0, 1};
  PGSocketBuf buf{raw, 64, sizeof(raw), 32};
  EXPECT_EQ(proc->Send(first, &buf, 0, 0, nullptr), -1);
  EXPECT_EQ(proc->PeerMainAddrGet(second, &out), 1);
  EXPECT_TRUE(pgSockAddrEqual(out, b));
}

// Two whole transports, each with its I/O thread and real UDP drivers on
// 127.0.0.2 and 127.0.0.3: each station registers at the other (as its
// server), which gives it a path, and session datagrams cross both ways
// while the loops run.
TEST(CPGSocketProcThreadTest, TwoTransportsOnLoopbackExchangeSessionDatagrams) {
  pgharness::isolateProcessNetwork();
  struct Station {
    explicit Station(uint8_t last) {
      PGSockNetEnv net;
      // The station is given no interface addresses and no route, so nothing but the bound
      // loopback addresses can become a path.
      net.listAddrs = [](PGAddr *, unsigned, unsigned) { return 0u; };
      net.selectAddr = [](PGAddr *, const PGAddr &) { return false; };
      udp4 = std::make_unique<CPGSockDrivUDP4>(net);
      udp6 = std::make_unique<CPGSockDrivUDP6>(net);
      const PGAddr bind4 = v4(127, 0, 0, last, 0, 1), bind6 = v6loop(0, 1);
      udp4->SetLocalAddr(&bind4);
      udp6->SetLocalAddr(&bind6);
      env.up = &up;
      env.proto = &proto;
      env.drivers[kPGDrivUDP4] = udp4.get();
      env.drivers[kPGDrivUDP6] = udp6.get();
      proc = std::make_unique<CPGSocketProc>(env);
      PGSocketProcConfig config;
      config.uPeerMax = 8;
      EXPECT_EQ(proc->Initialize(1, config), 1);
      // The drivers are enabled within Initialize, so the port they picked is known only now. It
      // is the address the other station registers at.
      udp4->GetLocalAddr(&addr);
    }
    // The transport is shut down while the drivers, the session layer and the protocol are all
    // still alive, because its I/O thread uses them.
    ~Station() { proc->Clean(); }
    uint32_t registerAt(const PGAddr &server) {
      const PGAddr list[] = {server};
      proc->SetProxy(list, 1);
      const PGAddr mine = addr;
      proto.onPath = [server, mine](CPGSocketProc &p, uint32_t, const PGAddr &, PGSocketBuf &) {
        bool changed = false;
        p.MainAddrSetLocked(kPGDrivUDP4, server, nullptr, nullptr, mine, &changed);
      };
      uint8_t raw[84] = {0, 'I'};
      PGSocketBuf buf{raw, 0, sizeof(raw), sizeof(raw)};
      // The registration message is handed in directly and does not cross the network. Each
      // station can therefore register at the other without that one having to answer.
      proc->OnReceive(kPGDrivUDP4, &server, &buf, 0);
      return proc->SetPeerAddr(&server, 9);
    }
    RecordingUp up;
    ScriptProto proto;
    PGSocketProcEnv env;
    std::unique_ptr<CPGSockDrivUDP4> udp4;
    std::unique_ptr<CPGSockDrivUDP6> udp6;
    std::unique_ptr<CPGSocketProc> proc;
    PGAddr addr{};
  };
  Station a(2), b(3);
  ASSERT_NE(a.addr.usPort, 0);
  // Both sides register before anything is sent, because a datagram reaching a station without a
  // peer record for its source would come up without the number 9 that is checked below.
  const uint32_t toB = a.registerAt(b.addr), toA = b.registerAt(a.addr);
  ASSERT_NE(toB, 0u);
  ASSERT_NE(toA, 0u);
  constexpr int kEach = 50;
  auto sendAll = [](Station &from, uint32_t peer, uint8_t tag) {
    for (int i = 0; i < kEach; ++i) {
      uint8_t raw[64 + 24] = {};
      raw[64 + 1] = 5;
      raw[64 + 8] = tag;
      raw[64 + 9] = uint8_t(i);
      PGSocketBuf buf{raw, 64, sizeof(raw), 24};
      EXPECT_EQ(from.proc->Send(peer, &buf, 0, 0, nullptr), 24);
    }
  };
  // One direction is sent from a second thread, so both transports send and receive at once while
  // their loops run. The thread is joined before the results are read.
  std::thread other([&] { sendAll(b, toA, 0xB0); });
  sendAll(a, toB, 0xA0);
  other.join();
  // Loopback loses nothing; wait (bounded) for the loops to deliver.
  for (int i = 0; i < 400 && (a.up.dataCount() < kEach || b.up.dataCount() < kEach); ++i) usleep(5000);
  ASSERT_EQ(b.up.dataCount(), size_t(kEach));
  ASSERT_EQ(a.up.dataCount(), size_t(kEach));
  for (int i = 0; i < kEach; ++i) {
    const RecordingUp::Data got = b.up.dataAt(size_t(i));
    EXPECT_EQ(got.bytes[8], 0xA0);
    EXPECT_EQ(got.bytes[9], uint8_t(i)) << "in order on loopback";
    EXPECT_TRUE(pgSockAddrEqual(got.src, a.addr));
    EXPECT_EQ(got.sockId, 9u) << "matched to the peer record of its main address";
  }
  EXPECT_EQ(a.up.dataAt(0).bytes[8], 0xB0);
}

TEST_F(CPGSocketProcTest, RelayDelayAndDriverSelectionFromTheFirstValue) {
  // The rows sit on the edges of the value's ranges: at 0 and 2 the relay is wanted at once, from
  // 3 to 3600 it is delayed, and at 3601 it is wanted at once again. The try time-out is 6 except
  // at 3600, where it follows the value.
  const struct {
    uint32_t value;
    bool relayAtOnce;  // a new peer that is no server wants the relay from the start
    bool relayOnly;
    uint32_t tryTimeout;
  } cases[] = {{0, true, false, 6},
               {2, true, false, 6},
               {3, false, false, 6},
               {3600, false, false, 3600},
               {3601, true, true, 6}};
  for (const auto &c : cases) {
    start(c.value);
    const PGAddr peerAddr = v4(198, 51, 100, 40, 7000);
    const uint32_t peer = proc->SetPeerAddr(&peerAddr, 1);
    uint32_t mask = 0;
    ASSERT_EQ(proc->PeerStaMaskGet(peer, &mask), 1);
    EXPECT_EQ((mask & kPGPeerRelayWanted) != 0, c.relayAtOnce) << c.value;
    EXPECT_EQ(proc->TryTimeout(), c.tryTimeout) << c.value;
    // The next start builds a new transport on the same fake drivers before the old object is
    // destroyed, so the old one is shut down here first.
    proc->Clean();
  }
}

TEST_F(CPGSocketProcTest, HalfTheControlTimeoutMarksThePeer) {
  start(10);
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  const uint32_t peer = registerAt(server, main);
  uint32_t mask = 0;
  tick();
  proc->Ctrl(peer, 0, 0);
  for (int s = 1; s <= 5; ++s) {
    tick();
    pump();
    proc->Ctrl(peer, 0, 0);
    proc->PeerStaMaskGet(peer, &mask);
    // With a delay of 10 the half is reached at second 5, so the mark must be missing for four
    // rounds and appear in the last.
    EXPECT_EQ((mask & kPGPeerHalfTimeout) != 0, s >= 5) << "second " << s;
  }
  // Any datagram from the peer clears it and restarts the count.
  uint8_t raw[32] = {0, 1};
  PGSocketBuf buf{raw, 0, sizeof(raw), sizeof(raw)};
  proc->OnReceive(kPGDrivUDP4, &server, &buf, 0);
  proc->PeerStaMaskGet(peer, &mask);
  EXPECT_EQ(mask & kPGPeerHalfTimeout, 0u);
  ASSERT_EQ(up.data.size(), 1u);
  // This is the number given in registerAt, so the datagram was matched to the peer by its source
  // address.
  EXPECT_EQ(up.data[0].sockId, 77u);
  EXPECT_NE(up.data[0].cnntId, 0u) << "counted on the server's connect address";
}

TEST_F(CPGSocketProcTest, ControlDropOfTheServerResetsTheMain) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  const PGAddr other = v4(198, 51, 100, 9, 1);
  const uint32_t peer = registerAt(server, main);
  const uint32_t stranger = proc->SetPeerAddr(&other, 5);
  EXPECT_EQ(proc->Ctrl(stranger, 1, 0), 1);
  PGAddr got{};
  // Ctrl with code 1 drops a peer. The main address hangs on the server's record, so it survives
  // the first drop and is gone after the second.
  proc->ThisStaAddrGet(&got, 2);
  EXPECT_TRUE(pgSockAddrEqual(got, main)) << "a drop of another peer changes nothing";
  EXPECT_EQ(proc->Ctrl(peer, 1, 0), 1);
  proc->ThisStaAddrGet(&got, 2);
  EXPECT_EQ(pgAddrType(&got), unsigned(kPgAddrEmpty));
  driv[kPGDrivUDP4].enables.clear();
  pump();  // the main driver's report 1 disables it; the re-enable follows
  pump();
  EXPECT_EQ(driv[kPGDrivUDP4].enables, (std::vector<uint32_t>{0, 1}));
}

TEST_F(CPGSocketProcTest, Nat64DetectionReachesTheSessionLayer) {
  start();
  PGAddr server6{};
  const uint8_t prefix[] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0};
  std::memcpy(server6.ucAddr, prefix, 8);
  server6.ucAddr[12] = 192;
  server6.ucAddr[13] = 0;
  server6.ucAddr[14] = 2;
  server6.ucAddr[15] = 1;
  server6.usPort = 7781;
  const PGAddr list[] = {server6};
  proc->SetProxy(list, 1);
  int result = -1;
  proto.onPath = [&](CPGSocketProc &p, uint32_t, const PGAddr &src, PGSocketBuf &) {
    result = p.MainNat64CheckLocked(kPGDrivUDP6, src, v4(203, 0, 113, 5, 4000));
  };
  uint8_t raw[84] = {0, 'I'};
  PGSocketBuf buf{raw, 0, sizeof(raw), sizeof(raw)};
  up.events.clear();
  proc->OnReceive(kPGDrivUDP6, &server6, &buf, 0);
  EXPECT_EQ(result, 1);
  // The option is a 4-byte count and one 12-byte record, 16 bytes, with the prefix in the last 8.
  // The IPv4 driver's own option test uses the same layout.
  ASSERT_EQ(driv[kPGDrivUDP4].nat64Option.size(), 16u) << "UDP4 gets the NAT64 route";
  EXPECT_EQ(driv[kPGDrivUDP4].nat64Option[0], 1) << "one route";
  EXPECT_EQ(std::memcmp(driv[kPGDrivUDP4].nat64Option.data() + 8, prefix, 8), 0);
  pump();
  EXPECT_EQ(eventsOf("report"), (std::vector<std::string>{"report 0 7"}));
  // The server now reads as IPv4; its NAT64 form still names it.
  result = -1;
  proc->OnReceive(kPGDrivUDP6, &server6, &buf, 0);
  EXPECT_EQ(result, 1) << "the NAT64 form of the source matches the stripped entry";

  // Once that server is current, its record turns addresses both ways.
  PGAddr plain = server6;
  EXPECT_EQ(proc->Nat64AddrStrip(&plain), 0) << "no current server yet";
  PGAddr server4{};
  // The plain form keeps the last four bytes and the port; the other twelve bytes stay as the
  // empty address has them.
  std::memcpy(server4.ucAddr + 12, server6.ucAddr + 12, 4);
  server4.usPort = server6.usPort;
  proto.onPath = [&](CPGSocketProc &p, uint32_t, const PGAddr &, PGSocketBuf &) {
    bool changed = false;
    p.MainAddrSetLocked(kPGDrivUDP4, server4, nullptr, nullptr, v4(203, 0, 113, 5, 4000), &changed);
  };
  proc->OnReceive(kPGDrivUDP4, &server4, &buf, 0);
  EXPECT_EQ(proc->Nat64Detected(), 1);
  // Stripping and building are checked as a pair. The NAT64 address becomes the plain one, and the
  // plain one has to give back all 16 original bytes, so the prefix is taken from what was
  // detected.
  ASSERT_EQ(proc->Nat64AddrStrip(&plain), 1);
  EXPECT_TRUE(pgSockAddrEqual(plain, server4));
  PGAddr built = server4;
  ASSERT_EQ(proc->Nat64AddrBuild(&built), 1);
  EXPECT_EQ(std::memcmp(built.ucAddr, server6.ucAddr, 16), 0);
}

TEST_F(CPGSocketProcTest, ServerModeSendsByTheMainKindAndCountsKeepAlives) {
  // The start helper is bypassed because it has no way to ask for server mode.
  proc = std::make_unique<CPGSocketProc>(env);
  PGSocketProcConfig config;
  config.uServerMode = 1;
  config.uPeerMax = 8;
  ASSERT_EQ(proc->Initialize(1, config), 1);
  EXPECT_TRUE(driv[kPGDrivLAN].enables.empty()) << "no LAN driver in server mode";
  const PGAddr a = v4(198, 51, 100, 1, 5000);
  PGAddr b{};
  b.ucAddr[0] = 0x20;
  b.ucAddr[1] = 0x01;
  b.ucAddr[15] = 9;
  b.usPort = 5000;
  const uint32_t pa = proc->SetPeerAddr(&a, 1), pb = proc->SetPeerAddr(&b, 2);
  uint8_t raw[96] = {0, 1};
  PGSocketBuf buf{raw, 64, sizeof(raw), 32};
  // Neither peer has registered or has a path, yet both sends succeed: in server mode the kind of
  // the peer's main address picks the driver, UDP4 for the first and UDP6 for the second.
  EXPECT_EQ(proc->Send(pa, &buf, 0, 0, nullptr), 32);
  EXPECT_EQ(proc->Send(pb, &buf, 0, 0, nullptr), 32);
  EXPECT_EQ(driv[kPGDrivUDP4].sent.size(), 1u);
  EXPECT_EQ(driv[kPGDrivUDP6].sent.size(), 1u);
  EXPECT_EQ(proc->SendTo(&a, &buf, kPGDrivUDP4), 32);
  EXPECT_EQ(proc->SetProxy(&a, 1), 1) << "server mode keeps no server list";

  // Keep-alive: 1 once per period of the given seconds.
  std::vector<uint32_t> results;
  for (int s = 0; s < 7; ++s) {
    uint8_t d[32] = {0, 1};
    PGSocketBuf in{d, 0, sizeof(d), sizeof(d)};
    // The last argument is the period, 3 here. The datagrams come one per second, so those at
    // seconds 3 and 6 return 1 and the ones between return 0, including the very first.
    results.push_back(proc->OnReceive(kPGDrivUDP4, &a, &in, 3));
    tick();
  }
  EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 0, 1, 0, 0, 1}));
}

TEST_F(CPGSocketProcTest, DriverAddressesAreCheckedEverySixtyOneSeconds) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  registerAt(server, main);
  const PGAddr extra = v4(127, 0, 0, 4, 4000), kept = v4(127, 0, 0, 5, 4000);
  proc->OnAddr(kPGDrivUDP4, &extra, 1);
  proc->OnAddr(kPGDrivUDP6, &kept, 1);
  // The fake UDP6 driver now claims whatever address it is asked about, while UDP4 keeps its
  // default answer. That difference is why kept survives the check and extra does not.
  driv[kPGDrivUDP6].addrIsLocal = 1;
  for (int s = 0; s < 60; ++s) {
    tick();
    // The pump is needed although no message matters here: without it the heartbeats would go
    // unanswered and the fourth tick would close the queue and take the drivers down.
    pump();
  }
  EXPECT_TRUE(proc->SockDrivAddrExist(extra));
  tick();
  EXPECT_FALSE(proc->SockDrivAddrExist(extra)) << "its driver no longer owns it";
  EXPECT_TRUE(proc->SockDrivAddrExist(kept));
  EXPECT_TRUE(proc->SockDrivAddrExist(main)) << "the main address is kept without asking";
}

TEST_F(CPGSocketProcTest, NamesAndServerListsResetTheMain) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  registerAt(server, main);
  // A name of 128 characters is refused, and the refusal has to come before the reset that an
  // accepted name causes.
  EXPECT_EQ(proc->SetName(std::string(128, 'n').c_str()), 0);
  PGAddr got{};
  proc->ThisStaAddrGet(&got, 2);
  EXPECT_TRUE(pgSockAddrEqual(got, main)) << "a refused name changes nothing";
  ASSERT_EQ(proc->SetName("station-a"), 1);
  char name[16] = {};
  // The name has 9 characters and needs a tenth byte for the terminator, so a size of 9 fails
  // rather than returning a cut name.
  EXPECT_EQ(proc->GetName(name, 9), 0) << "does not fit";
  EXPECT_EQ(proc->GetName(name, sizeof(name)), 1);
  EXPECT_STREQ(name, "station-a");
  proc->ThisStaAddrGet(&got, 2);
  EXPECT_EQ(pgAddrType(&got), unsigned(kPgAddrEmpty)) << "a new name resets the main address";
  EXPECT_EQ(proc->ProxyAddrGet(&got), 0) << "no current server";
  EXPECT_EQ(driv[kPGDrivUDP4].mainFlag, 0u);
}

TEST_F(CPGSocketProcTest, DataOnAConnectAddressReordersItsListAtMostEveryTenSeconds) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  ASSERT_NE(registerAt(server, main), 0u);
  // Registering may already have reordered the list, so the total is measured from here.
  const int atStart = proto.reorders;
  std::vector<int> seconds;
  for (int s = 1; s <= 25; ++s) {
    tick();
    pump();
    const int before = proto.reorders;
    // Three datagrams in the same second show that the limit goes by time and not by the number of
    // datagrams. Together with the total of 2 at the end, each of seconds 10 and 20 can have
    // reordered once.
    for (int i = 0; i < 3; ++i) {
      uint8_t raw[32] = {0, 1};
      PGSocketBuf buf{raw, 0, sizeof(raw), sizeof(raw)};
      proc->OnReceive(kPGDrivUDP4, &server, &buf, 0);
    }
    if (proto.reorders != before) seconds.push_back(s);
  }
  EXPECT_EQ(seconds, (std::vector<int>{10, 20}));
  EXPECT_EQ(proto.reorders - atStart, 2);
}

TEST_F(CPGSocketProcTest, PathInformationOfTheServerPeer) {
  start();
  const PGAddr server = v4(127, 0, 0, 2, 7781), main = v4(127, 0, 0, 3, 4000);
  const uint32_t peer = registerAt(server, main);
  uint32_t through = 0;
  PGAddr self{}, theirs{}, local{}, remote{}, proxy{}, relay{};
  ASSERT_EQ(proc->GetPeerAddrInfo(peer, &through, &self, &theirs, &local, &remote, &proxy, &relay), 1);
  EXPECT_EQ(through, 7u) << "UDP4 without a kind from the driver";
  EXPECT_TRUE(pgSockAddrEqual(self, main));
  EXPECT_TRUE(pgSockAddrEqual(theirs, server));
  EXPECT_TRUE(pgSockAddrEqual(local, main)) << "the path runs from the main address";
  EXPECT_TRUE(pgSockAddrEqual(remote, server));
  EXPECT_TRUE(pgSockAddrEqual(proxy, server));
  EXPECT_EQ(pgAddrType(&relay), unsigned(kPgAddrEmpty));
  // Each output is optional: with all of them null the call still reports that a path exists.
  EXPECT_EQ(proc->GetPeerAddrInfo(peer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  CPGSocketProc::CnntItem items[4];
  ASSERT_EQ(proc->CnntAddrList(peer, items, 4), 1u);
  EXPECT_EQ(items[0].uCost, 128u) << "through kind 0 until the through check ranks it";

  const PGAddr stranger = v4(198, 51, 100, 77, 1);
  const uint32_t other = proc->SetPeerAddr(&stranger, 4);
  EXPECT_EQ(proc->GetPeerAddrInfo(other, &through, &self, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
      << "a peer without a path";
}

TEST_F(CPGSocketProcTest, ADriversProbeCarriesOnlyTheMainAddress) {
  // A driver may have a 'P' sent from its own work: 100 bytes whose only
  // field is this station's main address; the destination's main stays
  // empty, whoever it goes to. Nothing before the transport runs or once
  // the main is gone.
  const PGAddr dst = v4(198, 51, 100, 7, 5000), server = v4(127, 0, 0, 2, 7781);
  start();
  const PGAddr main = v4(127, 0, 0, 3, 4000);
  ASSERT_NE(registerAt(server, main), 0u);
  // The registration may have sent datagrams through the fake driver. They are cleared so that the
  // first entry is the probe.
  driv[kPGDrivUDP4].sent.clear();
  proc->SendProbe(kPGDrivUDP4, &dst, &server);
  ASSERT_EQ(driv[kPGDrivUDP4].sent.size(), 1u);
  const SentDatagram &p = driv[kPGDrivUDP4].sent[0];
  EXPECT_TRUE(pgSockAddrEqual(p.dst, dst));
  EXPECT_TRUE(p.hasProxy);
  EXPECT_EQ(p.flags, 0u);
  ASSERT_EQ(p.bytes.size(), 100u);
  EXPECT_EQ(p.bytes[1], 'P');
  PGPathMsg msg;
  ASSERT_TRUE(pgPathMsgDecode(p.bytes.data(), p.bytes.size(), msg));
  EXPECT_TRUE(pgSockAddrEqual(msg.srcMain, main));
  EXPECT_TRUE(pgWireAddrEmpty(msg.dstMain));
  EXPECT_TRUE(pgWireAddrEmpty(msg.srcTunnel));
  EXPECT_TRUE(pgWireAddrEmpty(msg.dstTunnel));
  // Once the main is reset the probe carries none.
  proc->MainResetLocked(true);
  driv[kPGDrivUDP4].sent.clear();
  proc->SendProbe(kPGDrivUDP4, &dst, nullptr);
  ASSERT_EQ(driv[kPGDrivUDP4].sent.size(), 1u);
  ASSERT_TRUE(
      pgPathMsgDecode(driv[kPGDrivUDP4].sent[0].bytes.data(), driv[kPGDrivUDP4].sent[0].bytes.size(), msg));
  EXPECT_TRUE(pgWireAddrEmpty(msg.srcMain));
}

TEST_F(CPGSocketProcTest, ARetiredSocketLeavesTheTableAndIsClosedOnlyAfterTheNextWait) {
  // A driver done with a registered socket hands it back: it leaves the
  // descriptor table at once, and the loop closes it after a wait that no
  // longer holds it, so a loop that copied the table before never waits on
  // a closed or reused number. Without a running transport it closes at once.
  auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
  start();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  proc->OnSetSock(kPGDrivLAN, uint32_t(fd), kPGSockReadable, 0);
  proc->OnSetSock(kPGDrivLAN, uint32_t(other), kPGSockReadable, 0);
  pump();
  proc->RetireFd(kPGDrivLAN, fd);
  // The retired socket stays open but is gone from the table, as the snapshot shows: one entry,
  // the other socket. The pass below waits on that table and closes the retired one afterwards.
  EXPECT_TRUE(isOpen(fd)) << "closed while the loop may still wait on it";
  PGSockFdEntry entries[kPGSockFdMax];
  const unsigned used = proc->FdTable().Snapshot(entries);
  ASSERT_EQ(used, 1u);
  EXPECT_EQ(int(entries[0].uFd), other);
  proc->PumpOnce(0);
  EXPECT_FALSE(isOpen(fd));
  EXPECT_TRUE(isOpen(other));
  // Retired while the transport stops: Clean closes it.
  proc->RetireFd(kPGDrivLAN, other);
  EXPECT_TRUE(isOpen(other));
  proc->Clean();
  EXPECT_FALSE(isOpen(other));
  const int late = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(late, 0);
  proc->RetireFd(kPGDrivLAN, late);
  EXPECT_FALSE(isOpen(late)) << "no loop runs: closed at once";
}

// The LAN turned on and off by the application's thread while the
// transport's I/O thread waits on its socket: each socket turned off is
// closed by the loop, none is left open, and (under ThreadSanitizer) no
// close races the loop's use of the descriptor.
TEST(CPGSocketProcThreadTest, TheLanTurnedOnAndOffWhileTheLoopRunsLeavesNoSocketBehind) {
  pgharness::isolateProcessNetwork();
  auto openFds = [] {
    // The iterator opens a descriptor of its own and counts it too. It does so in both readings,
    // so the comparison at the end is not affected.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  PGSockNetEnv net;
  net.listAddrs = [](PGAddr *, unsigned, unsigned) { return 0u; };
  net.selectAddr = [](PGAddr *, const PGAddr &) { return false; };
  RecordingUp up;
  ScriptProto proto;
  FakeDriv udp4, udp6, tcp;
  const auto before = openFds();
  {
    CPGSockDrivLAN lan(net, [](unsigned) {});
    PGSocketProcEnv env;
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = &udp4;
    env.drivers[kPGDrivUDP6] = &udp6;
    env.drivers[kPGDrivTCP] = &tcp;
    env.drivers[kPGDrivLAN] = &lan;
    CPGSocketProc proc(env);
    PGSocketProcConfig config;
    config.uPeerMax = 8;
    ASSERT_EQ(proc.Initialize(1, config), 1);
    auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(lan.Priv().PrivEnable(1, 0, "me", ""), 1);
      EXPECT_TRUE(lan.IsOpen());
      // The number of the port is the test: a socket from the round before that was still open
      // would hold the first port.
      EXPECT_EQ(lan.BoundPort(), kPGLanPortFirst) << "the port the last socket held is free again";
      // The number is read while the socket is open, because the driver gives it up when it is
      // turned off and the test has to watch it beyond that.
      const int fd = lan.Fd();
      ASSERT_EQ(lan.Priv().PrivEnable(0, 0, "", ""), 1);
      EXPECT_FALSE(lan.IsOpen());
      // The loop closes the socket on its next pass (a guard only stops a
      // broken run; nothing else opens a descriptor meanwhile).
      for (int k = 0; k < 2000 && isOpen(fd); ++k) usleep(1000);
      ASSERT_FALSE(isOpen(fd)) << i;
    }
    proc.Clean();
  }
  EXPECT_EQ(openFds(), before);
}

// A driver that sends through a real socket, as the UDP drivers do, and notes
// whether each datagram was held back for after the transport's locks.
class SocketDriv : public FakeDriv {
 public:
  int Send(uint32_t peer, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy, uint32_t flags) override {
    FakeDriv::Send(peer, dst, buf, proxy, flags);
    const int result = sock.Send(buf->pData + buf->uOffset, buf->uLength, *dst, 0);
    const PGSockOutbox *box = PGSockOutbox::Current();
    // A datagram counts as held back if the current outbox holds more than it did after the
    // previous send; without an outbox the answer is false. Tests set queuedBefore to 0 before
    // each call into the transport, as a new call starts with an empty outbox: left at 3, a first
    // datagram with a queue of 1 would read as not held.
    heldBack.push_back(box && box->Queued() > queuedBefore);
    queuedBefore = box ? box->Queued() : 0;
    return result;
  }
  PGSockUdpSocket sock;
  std::vector<bool> heldBack;
  unsigned queuedBefore = 0;
};

TEST_F(CPGSocketProcTest, SessionDatagramsLeaveAfterTheLocksAndEachSendLearnsItsOwnOutcome) {
  // The datagrams of a send call are prepared under the transport's lock and
  // go out after it, in order; a datagram the socket refuses fails its own
  // item only, as when it was sent under the lock.
  PGSockUdpSocket rx;
  ASSERT_TRUE(rx.Open(0, v4(127, 0, 0, 2, 0), 1 << 20, 1, nullptr));
  SocketDriv udp;
  ASSERT_TRUE(udp.sock.Open(0, v4(127, 0, 0, 3, 0), 0, 8, nullptr));
  // The fake is replaced before start, since the transport is given its drivers when it is
  // constructed.
  env.drivers[kPGDrivUDP4] = &udp;
  start();
  const uint32_t peer = registerAt(rx.Local(), v4(127, 0, 0, 3, 4000));
  ASSERT_NE(peer, 0u);
  // The middle size is above the 65507 bytes that a UDP datagram can carry over IPv4, so the
  // kernel refuses it while its neighbours go through.
  const unsigned sizes[] = {200, 66000, 300};
  std::vector<std::vector<uint8_t>> raws;
  PGSocketBuf bufs[3];
  PGSockSendItem items[3];
  for (unsigned i = 0; i < 3; ++i) {
    raws.push_back(datagram(0, 5, 64 + sizes[i]));
    for (unsigned k = 64; k < raws[i].size(); ++k) raws[i][k] = uint8_t(k * (i + 3));
    // The fill above ran over the header, so version and kind are written again. The datagram
    // helper had put them at the front of the array, in the room before the packet.
    raws[i][64] = 0;
    raws[i][65] = 5;
    // The pointer stays valid while raws grows: moving a vector keeps its storage, so the outer
    // vector's reallocation does not move the bytes.
    bufs[i] = PGSocketBuf{raws[i].data(), 64, uint32_t(raws[i].size()), sizes[i]};
    items[i].peer = peer;
    items[i].buf = &bufs[i];
  }
  udp.queuedBefore = 0;
  proc->SendBatch(items, 3);
  EXPECT_EQ(items[0].result, 200);
  EXPECT_EQ(items[1].result, kPGSockSendFailed);
  EXPECT_EQ(items[2].result, 300);
  // The refused datagram was held back like the others, so its failure came to light when the
  // batch was sent, after the driver's Send had returned, and still had to find its way to the
  // right item.
  EXPECT_EQ(udp.heldBack, (std::vector<bool>{true, true, true}));
  std::vector<uint8_t> in(70000);
  // The receiver sees the first and third datagrams in that order with nothing between them, so
  // the refused one did not stop or shift what followed.
  for (unsigned i : {0u, 2u}) {
    pollfd p{rx.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    PGAddr from{};
    const int n = rx.Receive(in.data(), unsigned(in.size()), &from);
    ASSERT_EQ(n, int(sizes[i]));
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + n, raws[i].begin() + 64)) << i;
  }

  udp.queuedBefore = 0;
  // A single send takes the same way as a batch: it is held back too, and the socket's refusal
  // still becomes this call's own result.
  EXPECT_EQ(proc->Send(peer, &bufs[1], 0, 0, nullptr), kPGSockSendFailed);
  udp.queuedBefore = 0;
  EXPECT_EQ(proc->Send(peer, &bufs[2], 0, 0, nullptr), 300);
  EXPECT_EQ(udp.heldBack.size(), 5u);
  // The driver is a local of the test and is destroyed before the fixture's members, so the
  // transport has to be let go while the driver still exists.
  proc.reset();  // before the driver goes
}
