/*
 * Checks that delayed jobs and jobs posted from another thread run later from the event loop, in
 * the order given. The tests queue work first and then wait, which lets the loop run it.
 */
#include "ui/model/Executor.h"
#include "ui/model/Scheduler.h"

#include "fakes/EventLoop.h"

#include <gtest/gtest.h>
#include <QThread>

#include <memory>
#include <thread>

namespace {

TEST(QtSchedulerTest, CancelledJobsAndJobsOfDestroyedContextsNeverRun) {
  QtScheduler scheduler;
  QStringList ran;
  auto context = std::make_unique<QObject>();
  scheduler.after(0, context.get(), [&] { ran << "dead"; });
  const auto id = scheduler.after(0, nullptr, [&] { ran << "cancelled"; });
  scheduler.after(0, nullptr, [&] { ran << "first"; });
  scheduler.after(0, nullptr, [&] { ran << "last"; });
  scheduler.cancel(id);
  context.reset();
  EXPECT_TRUE(ran.isEmpty()) << "never inside the call";
  // The last job queued serves as the marker: once it has run, the two dropped jobs would have had
  // their turn.
  ASSERT_TRUE(testkit::waitUntil([&] { return ran.contains(QStringLiteral("last")); }));
  EXPECT_EQ(ran, (QStringList{"first", "last"}));
}

TEST(QtExecutorTest, WorkerPostsReachTheGuiThreadInOrder) {
  QtExecutor executor;
  QStringList ran;
  bool allOnMain = true;
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i)
      executor.postMain(nullptr, [&, i] {
        allOnMain = allOnMain && QThread::currentThread() == qApp->thread();
        ran << QString::number(i);
      });
  });
  // The worker only posts; the list is filled on the GUI thread, so it needs no lock.
  worker.join();
  ASSERT_TRUE(testkit::waitUntil([&] { return ran.size() == 20; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ran.at(i), QString::number(i));
  EXPECT_TRUE(allOnMain);
}

}  // namespace
