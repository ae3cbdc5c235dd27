#include "PGThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A flag one thread raises and another waits for.
class Latch {
 public:
  void Open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cond.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m_mutex);
    m_cond.wait(lock, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = false;
};

// Collects messages until the quit message.
class Collector : public CPGThread {
 public:
  ~Collector() override { Stop(); }
  std::vector<unsigned> Received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 protected:
  void Proc() override {
    unsigned a, b, c, d;
    while (GetMsg(&a, &b, &c, &d)) {
      std::lock_guard lock(m_mutex);
      m_received.insert(m_received.end(), {a, b, c, d});
    }
  }

 private:
  std::mutex m_mutex;
  std::vector<unsigned> m_received;
};

struct StackCase {
  unsigned requested;
  unsigned used;
};

void PrintTo(const StackCase &c, std::ostream *os) {
  *os << c.requested;
}

class CPGThreadStackTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(CPGThreadStackTest, RoundsTheStackSize) {
  EXPECT_EQ(CPGThread::RoundStackSize(GetParam().requested), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CPGThreadStackTest,
                         ::testing::Values(StackCase{0, 0}, StackCase{1, 8192}, StackCase{8191, 8192},
                                           StackCase{10000, 12288}, StackCase{16384, 16384},
                                           StackCase{131072, 131072}));

TEST(CPGThreadTest, OverlongTagIsIgnored) {
  Collector thread;
  thread.SetTag("pgNodeDisp");
  thread.SetTag(std::string(128, 'x').c_str());
  EXPECT_STREQ(thread.GetTag(), "pgNodeDisp");
  thread.SetTag(std::string(127, 'y').c_str());
  EXPECT_EQ(std::string(thread.GetTag()), std::string(127, 'y'));
}

// The OS shows each engine thread by its tag, cut to the 15 characters the
// kernel keeps; an untagged one as "pgThread".
class NameReader : public CPGThread {
 public:
  ~NameReader() override { Stop(); }
  std::string name;

 protected:
  void Proc() override {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  }
};

TEST(CPGThreadTest, EveryThreadCarriesItsTagAsItsOsName) {
  const struct {
    const char *tag, *name;
  } cases[] = {{"pgTimer", "pgTimer"}, {"pgSocketDispatch!", "pgSocketDispatc"}, {nullptr, "pgThread"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NameReader t;
    if (c.tag) t.SetTag(c.tag);
    ASSERT_EQ(t.Start(0, 0), 1);
    t.Stop();
    EXPECT_EQ(t.name, c.name);
  }
}

TEST(CPGThreadTest, QueueIsFirstInFirstOutAndEndsAtTheQuitMessage) {
  Collector thread;  // not started: the queue works on its own
  EXPECT_EQ(thread.PeekMsg(nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(thread.PostMsg(1, 2, 3, 4), 1);
  ASSERT_EQ(thread.PostMsg(0xFFFE, 0, 0, 0), 1);
  ASSERT_EQ(thread.PostMsg(0xFFFF, 0, 0, 0), 1);
  EXPECT_EQ(thread.GetMsgCount(), 3u);

  unsigned a = 0, d = 0;
  EXPECT_EQ(thread.PeekMsg(&a, nullptr, nullptr, &d), 1);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(d, 4u);
  EXPECT_EQ(thread.GetMsgCount(), 3u);
  EXPECT_EQ(thread.GetMsg(&a, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(thread.GetMsg(&a, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a, 0xFFFEu);
  EXPECT_EQ(thread.GetMsg(&a, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(thread.GetMsgCount(), 0u);
}

TEST(CPGThreadTest, KeepsAtMost64MessageNodes) {
  Collector thread;
  for (unsigned i = 0; i < 100; i++) ASSERT_EQ(thread.PostMsg(i, 0, 0, 0), 1);
  EXPECT_EQ(thread.GetMsgNodeCount(), 100u);
  for (unsigned i = 0; i < 100; i++) ASSERT_EQ(thread.GetMsg(nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(thread.GetMsgNodeCount(), 64u);
  for (unsigned i = 0; i < 10; i++) ASSERT_EQ(thread.PostMsg(i, 0, 0, 0), 1);
  EXPECT_EQ(thread.GetMsgNodeCount(), 64u) << "steady traffic reuses nodes";
}

TEST(CPGThreadTest, BodyReceivesMessagesFromOtherThreadsAndCanRunAgain) {
  Collector thread;
  for (int run = 0; run < 2; run++) {
    ASSERT_EQ(thread.Start(kPGThreadPriority, 0), 1);
    EXPECT_TRUE(thread.IsStarted());
    std::thread poster([&] {
      for (unsigned i = 1; i <= 50; i++) thread.PostMsg(i, i, i, i);
      thread.PostMsg(kPGThreadQuitMsg, 0, 0, 0);
    });
    poster.join();
    thread.Stop();
    EXPECT_FALSE(thread.IsStarted());
    const auto received = thread.Received();
    ASSERT_EQ(received.size(), 200u * (run + 1));
    EXPECT_EQ(received[received.size() - 4], 50u);
  }
}

class SelfStopper : public CPGThread {
 public:
  Latch done;

 protected:
  void Proc() override {
    Stop();  // must not wait for itself
    done.Open();
  }
};

TEST(CPGThreadTest, BodyStoppingItsOwnThreadDoesNotHang) {
  SelfStopper thread;
  ASSERT_EQ(thread.Start(kPGThreadPriority, 64 * 1024), 1);
  thread.done.Wait();
  thread.Stop();
  EXPECT_FALSE(thread.IsStarted());
}

// A body that deletes its own object: the entry must not touch it afterwards
// (the sanitizer builds catch a write into freed memory).
class SelfDeleter : public CPGThread {
 public:
  explicit SelfDeleter(Latch &done) : m_done(done) {}

 protected:
  void Proc() override {
    Latch &done = m_done;
    SetDestroy(1);
    delete this;
    done.Open();
  }

 private:
  Latch &m_done;
};

TEST(CPGThreadTest, BodyDeletingItsObjectLeavesItAlone) {
  Latch done;
  auto *thread = new SelfDeleter(done);
  ASSERT_EQ(thread->Start(kPGThreadPriority, 0), 1);
  done.Wait();
}

// An owner that destroys the object as soon as Stop returns.
TEST(CPGThreadTest, ObjectCanBeDestroyedRightAfterStop) {
  for (int i = 0; i < 20; i++) {
    auto thread = std::make_unique<Collector>();
    ASSERT_EQ(thread->Start(kPGThreadPriority, 0), 1);
    thread->PostMsg(kPGThreadQuitMsg, 0, 0, 0);
    thread->Stop();
    thread.reset();
  }
}

}  // namespace

// The busy mutex excludes: threads adding to a plain counter under it, with
// sections long enough that waiters spin and with spins used up (they then
// sleep and are woken), lose no addition; try_lock refuses while it is held.
TEST(PGBusyMutexTest, ExcludesUnderContentionAndTryLockRefusesWhileHeld) {
  PGBusyMutex mutex;
  uint64_t counter = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(mutex);
        const uint64_t v = counter;
        if ((i + t) % 512 == 0) std::this_thread::yield();  // a long section now and then
        counter = v + 1;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(counter, uint64_t(kThreads) * kRounds);

  std::unique_lock held(mutex);
  std::thread other([&] { EXPECT_FALSE(mutex.try_lock()); });
  other.join();
  held.unlock();
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}
