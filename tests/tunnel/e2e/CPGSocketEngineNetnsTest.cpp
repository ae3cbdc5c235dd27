// Two whole engines (session layer over the transport and its UDP driver)
// register with the test rendezvous server and talk through a session, in a
// private network namespace: stepped on a shared fake clock, and in real
// time over a lossy, delayed relay between them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestKit.h"
#include "ImpairWire.h"
#include "Netns.h"
#include "PGLog.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"

namespace {

// Registers a pair of engines with a rendezvous server, opens a session from alpha to beta and
// checks what crosses it. In both tests the engines first learn their main addresses through the
// server; alpha then adds beta's address as a peer with the server as its proxy, and data flows
// once both ends show the session. One test steps a fake clock and ends with beta vanishing, the
// other streams checked messages over an impaired wire in real time.
constexpr std::size_t kE2ESize = 3000;

using enginetest::Engine;
using rendezvoustest::ip4;

class CPGSocketEngineNetnsTest : public ::testing::Test, public enginetest::Stepper {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    // With RV_LOG set in the environment, the engines' log lines go to stderr, which helps to
    // trace a failing run.
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
  }
};

TEST_F(CPGSocketEngineNetnsTest, TwoEnginesConnectExchangeEveryPriorityAndDropADeadPeer) {
  pgrendezvous::RendezvousConfig rc;
  rc.bind4 = ip4(1);
  rc.timeoutSec = 60;
  pgrendezvous::RendezvousServer server(rc);
  ASSERT_TRUE(server.Start());
  Engine a(ip4(2), "alpha"), b(ip4(3), "beta");
  // The stepping helpers inherited from Stepper work on this list, so it must name the live
  // engines before the first wait.
  engines = {&a, &b};
  const PGAddr servers[] = {server.Addr4()};
  a.proc->SetProxy(servers, 1);
  b.proc->SetProxy(servers, 1);
  // A non-zero port shows that the main address is known; bMain is copied from it only after this
  // wait.
  ASSERT_TRUE(runUntil([&] { return a.main().usPort && b.main().usPort; }, 3000));
  PGAddr bMain = b.main();
  const unsigned idA = a.layer->Add(&bMain, 0, 5, 0);
  ASSERT_NE(idA, 0u);
  const PGAddr srv = server.Addr4();
  a.proc->SetPeerProxy(a.proc->SetPeerAddr(&bMain, idA), &srv, nullptr);
  // Both ends must be ready: beta's id is read from connected[0] next, which needs a non-empty
  // list.
  ASSERT_TRUE(runUntil([&] { return a.layer->SockState(idA) == 2 && !b.node.connected.empty(); }, 3000));
  const unsigned idB = b.node.connected[0];
  for (unsigned p = 0; p < 4; ++p) {
    for (const unsigned flags : {0u, unsigned(kPGSendEncrypt)}) {
      EXPECT_TRUE(deliver(a, idA, b, idB, p, kE2ESize, flags)) << "prio " << p << " flags " << flags;
    }
  }
  // Beta goes away: alpha, with a message in flight, gives its session up
  // within the try limit (360 passes of 50 ms).
  b.layer->Clean();
  b.proc->Clean();
  // Beta has been cleaned up and must not be stepped any more.
  engines = {&a};
  std::vector<uint8_t> data(kE2ESize);
  PGSocketMsg m{};
  m.uPrio = 1;
  m.uLen = uint32_t(data.size());
  m.pData = data.data();
  ASSERT_EQ(a.layer->Send(idA, &m, 0), int(kE2ESize));
  // Five steps make one 50 ms pass, so a limit of 360 passes gives 1800 steps, plus 50 to spare.
  const unsigned limitSteps = a.layer->TryLimit() * 5;
  ASSERT_TRUE(runUntil([&] { return a.layer->SockState(idA) != 2; }, int(limitSteps + 50)));
  EXPECT_GT(a.node.drops, 0u);
  server.Stop();
}

// Builds 10.77.0.last in the address's final four bytes; the port stays 0.
PGAddr wireAddr(uint8_t last) {
  PGAddr a{};
  a.ucAddr[12] = 10;
  a.ucAddr[13] = 77;
  a.ucAddr[15] = last;
  return a;
}

TEST_F(CPGSocketEngineNetnsTest, EveryPriorityArrivesByteExactThroughALossyDelayedRelay) {
  // Alpha and beta in namespaces of their own, joined by a wire through the
  // impairment relay: 5 % loss and 20 ms each way, for every datagram
  // between them and the server's (which sits on beta's side).
  pgharness::ImpairConfig ic;
  ic.seed = 38;
  ic.loss = 0.05;
  ic.delayMs = 20;
  pgharness::ImpairWire wire;
  wire.start(ic);
  wire.hostB().ip("addr add 10.77.0.3/24 dev wire0");
  pgrendezvous::RendezvousConfig rc;
  rc.bind4 = wireAddr(3);
  rc.inNamespace = true;
  rc.timeoutSec = 900;
  pgrendezvous::RendezvousServer server(rc);
  {
    // The server has to start inside beta's namespace; the block ends that stay before the engines
    // are made.
    pgharness::NetnsHost::Enter inside(wire.hostB());
    ASSERT_TRUE(server.Start());
  }
  Engine a(wireAddr(1), "alpha", &wire.hostA()), b(wireAddr(2), "beta", &wire.hostB());
  engines = {&a, &b};
  const PGAddr servers[] = {server.Addr4()};
  a.proc->SetProxy(servers, 1);
  b.proc->SetProxy(servers, 1);
  ASSERT_TRUE(runRealTime([&] { return a.main().usPort && b.main().usPort; }, 60000));
  PGAddr bMain = b.main();
  const unsigned idA = a.layer->Add(&bMain, 0, 5, 0);
  ASSERT_NE(idA, 0u);
  const PGAddr srv = server.Addr4();
  a.proc->SetPeerProxy(a.proc->SetPeerAddr(&bMain, idA), &srv, nullptr);
  ASSERT_TRUE(runRealTime([&] { return a.layer->SockState(idA) == 2 && !b.node.connected.empty(); }, 30000));
  const unsigned idB = b.node.connected[0];

  // CI carries 1 MB in all; PG_LONG_CAMPAIGN=1 carries 16 MB.
  const uint64_t perPrio = std::getenv("PG_LONG_CAMPAIGN") ? 4ull << 20 : 256u << 10;
  // Mixing priority, message number and offset makes swapped or shifted data show: p=1, k=2, i=3
  // gives 29+22+21=72.
  auto byteAt = [](unsigned p, unsigned k, unsigned i) { return uint8_t(p * 29 + k * 11 + i * 7); };
  // Lengths run from 1 to 6000, within the 8192-byte buffers; p=1, k=5 gives 1+6286%6000=287.
  auto lengthOf = [](unsigned p, unsigned k) { return 1 + (k * 1237 + p * 101) % 6000; };
  uint64_t sent[4] = {}, got[4] = {}, mismatches = 0;
  unsigned sentMsg[4] = {}, gotMsg[4] = {};
  std::vector<uint8_t> buf(8192), out(8192);
  const bool done = runRealTime(
      [&] {
        bool all = true;
        for (unsigned p = 0; p < 4; ++p) {
          while (sent[p] < perPrio) {
            const unsigned len = lengthOf(p, sentMsg[p]);
            for (unsigned i = 0; i < len; ++i) buf[i] = byteAt(p, sentMsg[p], i);
            PGSocketMsg m{};
            m.uPrio = p;
            m.uObject = 9;
            m.usMethod = 2;
            m.uLen = len;
            m.pData = buf.data();
            // A refused send leaves the counters alone, so the next pass rebuilds the same message
            // and tries again. Odd priorities go encrypted.
            if (a.layer->Send(idA, &m, p % 2 ? unsigned(kPGSendEncrypt) : 0u) <= 0) break;
            sent[p] += len;
            ++sentMsg[p];
          }
          for (;;) {
            PGSocketMsg r{};
            r.uPrio = p;
            r.usMethod = 0xFFFF;
            r.uLen = uint32_t(out.size());
            r.pData = out.data();
            const int n = b.layer->Receive(idB, &r, 0);
            if (n <= 0) break;
            // Messages are matched by arrival count, so each priority must deliver whole messages
            // in sending order.
            const unsigned k = gotMsg[p]++;
            if (unsigned(n) != lengthOf(p, k)) ++mismatches;
            for (int i = 0; i < n; ++i) mismatches += out[i] != byteAt(p, k, unsigned(i));
            got[p] += unsigned(n);
          }
          // The byte test covers a priority whose sends were held back, the message test the tail
          // still under way.
          if (got[p] < perPrio || gotMsg[p] < sentMsg[p]) all = false;
        }
        return all;
      },
      std::getenv("PG_LONG_CAMPAIGN") ? 600000 : 120000);
  EXPECT_TRUE(done);
  EXPECT_EQ(mismatches, 0u);
  for (unsigned p = 0; p < 4; ++p) {
    // Compared with sent rather than perPrio, as the last message may overshoot that amount.
    EXPECT_EQ(got[p], sent[p]) << p;
    EXPECT_EQ(gotMsg[p], sentMsg[p]) << p;
  }
  EXPECT_EQ(a.layer->SockState(idA), 2);
  const pgharness::ImpairRelay::Stats st = wire.stats();
  // Without real drops both ways, the run would prove nothing about loss.
  EXPECT_GT(st.up.dropped, 0u);
  EXPECT_GT(st.down.dropped, 0u);
  EXPECT_GE(st.up.delayMinMs, 20u);
  EXPECT_GE(st.down.delayMinMs, 20u);
  server.Stop();
}

}  // namespace
