// The wake gate on its own: a signal only to a sleeping worker and once per
// burst, loans of the worker's work, and the idle watch with its hook.
#include "tunnel/base/PGWakeGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

void untilSleeping(PGWakeGate &gate) {
  while (!gate.Sleeping()) std::this_thread::yield();
}

// A wake-up signals the worker only when it sleeps with nothing pending: a
// burst while it sleeps costs one signal, wake-ups while it runs cost none,
// and a wake-up made before the wait is never lost.
TEST(PGWakeGateTest, ABurstCostsOneSignalAndNoWakeUpIsLost) {
  PGWakeGate gate;
  gate.Wake();
  EXPECT_EQ(gate.Signals(), 0u) << "nobody sleeps: no signal";
  gate.Wait();  // returns at once: the wake-up before the wait counts

  std::thread sleeper([&] { gate.Wait(); });
  untilSleeping(gate);
  for (int i = 0; i < 100; ++i) gate.Wake();
  sleeper.join();
  EXPECT_EQ(gate.Signals(), 1u) << "one signal for the burst";
  gate.Reset();  // the burst's wake-ups after the sleeper ran stay pending
  EXPECT_FALSE(gate.Reset());

  for (int i = 0; i < 50; ++i) gate.Wake();  // the worker runs: nobody sleeps
  EXPECT_EQ(gate.Signals(), 1u);
  gate.Wait();  // pending: returns at once

  // Rounds of sleep and wake: each round's wake-up signals exactly once and
  // none is lost (the worker would hang).
  std::thread rounds([&] {
    for (int i = 0; i < 200; ++i) gate.Wait();
  });
  for (int i = 0; i < 200; ++i) {
    untilSleeping(gate);
    gate.Wake();
  }
  rounds.join();
  EXPECT_EQ(gate.Signals(), 201u);
}

// While the worker sleeps another thread may borrow its work: the worker
// stays asleep through the loan whatever wakes it, and a wake-up kept
// during the loan is signalled at its return.
TEST(PGWakeGateTest, ALoanKeepsTheWorkerAsleepAndAWakeUpMeanwhileWakesItAtTheReturn) {
  PGWakeGate gate;
  EXPECT_FALSE(gate.Borrow()) << "no worker sleeps";
  gate.Wake();
  EXPECT_FALSE(gate.Borrow()) << "a wake-up is pending: the worker is about to run";
  gate.Reset();

  std::atomic<int> runs{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (;;) {
      gate.Wait();
      if (stop) return;
      ++runs;
    }
  });
  untilSleeping(gate);
  ASSERT_TRUE(gate.Borrow());
  EXPECT_FALSE(gate.Borrow()) << "one loan at a time";
  EXPECT_FALSE(gate.Sleeping()) << "on loan, the worker is not idle";
  gate.Return();
  EXPECT_EQ(gate.Signals(), 0u) << "a loan with no wake-up leaves the worker asleep";
  EXPECT_TRUE(gate.Sleeping());

  ASSERT_TRUE(gate.Borrow());
  for (int i = 0; i < 10; ++i) gate.Wake();
  EXPECT_EQ(gate.Signals(), 0u) << "no signal while the work is on loan";
  EXPECT_EQ(runs, 0) << "the worker stays asleep through the loan";
  gate.Return();
  EXPECT_EQ(gate.Signals(), 1u) << "the wake-up kept during the loan";
  while (runs == 0) std::this_thread::yield();

  // The borrower took what was raised itself: nothing is left to signal.
  untilSleeping(gate);
  ASSERT_TRUE(gate.Borrow());
  gate.Wake();
  EXPECT_TRUE(gate.Reset());
  gate.Return();
  EXPECT_EQ(gate.Signals(), 1u);
  EXPECT_EQ(gate.Loans(), 3u);

  stop = true;
  gate.Wake();
  worker.join();
  EXPECT_EQ(runs, 1);
}

// The idle watch returns once the worker sleeps with nothing pending, no
// loan out and the owner's hook true, or once it stopped.
TEST(PGWakeGateTest, TheIdleWatchWaitsForTheSleepingWorkerAndItsHook) {
  PGWakeGate gate;
  gate.WaitIdle();  // never started: returns at once
  std::atomic<bool> quiet{false};
  gate.SetIdleHook([&] { return quiet.load(); });
  gate.Started();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) gate.Wait();
    gate.Stopped();
  });
  untilSleeping(gate);
  // The hook turns true while the worker sleeps: the next sleep tells.
  quiet = true;
  gate.Wake();
  gate.WaitIdle();
  // A loan's return tells as well.
  ASSERT_TRUE(gate.Borrow());
  std::thread watcher([&] { gate.WaitIdle(); });
  gate.Return();
  watcher.join();
  stop = true;
  gate.Wake();
  worker.join();
  quiet = false;
  gate.WaitIdle();  // stopped: returns whatever the hook says
}

}  // namespace
