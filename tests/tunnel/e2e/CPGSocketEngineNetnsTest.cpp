// Two whole engines (session layer over the transport and its UDP driver)
// register with the test rendezvous server and talk through a session, in a
// private network namespace, stepped on a shared fake clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "EngineTestKit.h"
#include "Netns.h"
#include "PGLog.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"

namespace {

constexpr std::size_t kE2ESize = 3000;

using enginetest::Engine;
using rendezvoustest::ip4;

class CPGSocketEngineNetnsTest : public ::testing::Test, public enginetest::Stepper {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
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
  engines = {&a, &b};
  const PGAddr servers[] = {server.Addr4()};
  a.proc->SetProxy(servers, 1);
  b.proc->SetProxy(servers, 1);
  ASSERT_TRUE(runUntil([&] { return a.main().usPort && b.main().usPort; }, 3000));
  PGAddr bMain = b.main();
  const unsigned idA = a.layer->Add(&bMain, 0, 5, 0);
  ASSERT_NE(idA, 0u);
  const PGAddr srv = server.Addr4();
  a.proc->SetPeerProxy(a.proc->SetPeerAddr(&bMain, idA), &srv, nullptr);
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
  engines = {&a};
  std::vector<uint8_t> data(kE2ESize);
  PGSocketMsg m{};
  m.uPrio = 1;
  m.uLen = uint32_t(data.size());
  m.pData = data.data();
  ASSERT_EQ(a.layer->Send(idA, &m, 0), int(kE2ESize));
  const unsigned limitSteps = a.layer->TryLimit() * 5;
  ASSERT_TRUE(runUntil([&] { return a.layer->SockState(idA) != 2; }, int(limitSteps + 50)));
  EXPECT_GT(a.node.drops, 0u);
  server.Stop();
}

}  // namespace
