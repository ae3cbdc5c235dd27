// The message queue, the reply-wait list and the two event queues.

#include "tunnel/service/PGTunnelEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tunnel/service/PGTunnelMsg.h"

namespace {

PGTunnelMsg msgOfKind(unsigned kind) {
  PGTunnelMsg m;
  m.kind = kind;
  return m;
}

TEST(PGTunnelMsgQueueTest, OrderAndRestartDrop) {
  PGTunnelMsgQueue q;
  for (unsigned kind : {0u, 4u, 9u, 5u, 13u}) q.Post(msgOfKind(kind));
  // Kinds 0, 9 and 13 are removed, and 4 and 5 stay in the order they were posted.
  q.DropForRestart();
  PGTunnelMsg m;
  ASSERT_TRUE(q.Take(m));
  EXPECT_EQ(m.kind, 4u);
  ASSERT_TRUE(q.Take(m));
  EXPECT_EQ(m.kind, 5u);
  EXPECT_FALSE(q.Take(m));
}

TEST(PGTunnelMsgQueueTest, BoundedAndWakes) {
  PGTunnelMsgQueue q;
  for (size_t i = 0; i < kPGTunnelMsgQueueMax; ++i) ASSERT_EQ(q.Post({}), 1);
  // A full queue refuses the new message and keeps the old ones, the opposite of the event caches
  // below.
  EXPECT_EQ(q.Post({}), 0);
  // Without this the thread's post would be refused and Wait would find old messages.
  q.Clear();
  std::thread poster([&] { q.Post(msgOfKind(7)); });
  // The post may come before or after this call; both must wake it, or the test hangs.
  q.Wait();  // returns once the post arrived
  poster.join();
  PGTunnelMsg m;
  ASSERT_TRUE(q.Take(m));
  EXPECT_EQ(m.kind, 7u);
}

TEST(PGTunnelReplyWaitTest, DropAndTakeByCommand) {
  PGTunnelReplyWaitList list;
  list.Add(1, 24, 0);
  list.Add(2, 15, 1);
  list.Add(3, 24, 0);
  EXPECT_TRUE(list.Drop(1));
  EXPECT_FALSE(list.Drop(1));  // a stale handle finds nothing
  PGTunnelReplyWait w;
  // Handle 1 is gone, so the entry found for command 24 is handle 3. Taking it also removes it,
  // which leaves just command 15.
  ASSERT_TRUE(list.TakeCommand(24, w));
  EXPECT_EQ(w.handle, 3u);
  EXPECT_FALSE(list.TakeCommand(24, w));
  EXPECT_EQ(list.Size(), 1u);
}

TEST(PGTunnelEventCacheTest, SupersedesAndBounds) {
  PGTunnelEventCache cache;
  cache.Add(6, "off-a", "a");
  cache.Add(6, "off-b", "b");
  cache.Add(10, "t1", "127.0.0.1:1");
  cache.Add(5, "on-a", "a");           // removes a's 6
  cache.Add(11, "t2", "127.0.0.1:1");  // removes the 10 of the same address
  cache.Add(8, "t3", "127.0.0.1:1");   // 8 supersedes nothing
  std::vector<std::string> got;
  PGTunnelEvent e;
  while (cache.Take(e)) got.push_back(e.param);
  EXPECT_EQ(got, (std::vector<std::string>{"off-b", "on-a", "t2", "t3"}));
  // The loop above emptied the cache, so 17 adds overflow it by one and the oldest, "0", is lost.
  for (unsigned i = 0; i < 17; ++i) cache.Add(1, std::to_string(i), "");
  EXPECT_EQ(cache.Size(), 16u);
  ASSERT_TRUE(cache.Take(e));
  EXPECT_EQ(e.param, "1");
}

TEST(PGTunnelPushCacheTest, KeepsTheNewestSixteen) {
  PGTunnelPushCache cache;
  for (unsigned i = 0; i < 17; ++i) cache.Add(std::to_string(i));
  std::string s;
  ASSERT_TRUE(cache.Take(s));
  EXPECT_EQ(s, "1");
}

// The callback blocks on the first event until released, so later events
// queue behind it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cond;
  bool open = false;
  bool entered = false;
  std::vector<std::pair<unsigned, std::string>> seen;
  // A single shared instance, because the callback is a plain function without a context argument.
  static Gate &Get() {
    static Gate g;
    return g;
  }
  static void Callback(unsigned event, const char *param) {
    Gate &g = Get();
    std::unique_lock lock(g.mutex);
    g.seen.emplace_back(event, param);
    g.entered = true;
    g.cond.notify_all();
    // Waiting releases the mutex, so the test can lock it and look at the state while the callback
    // is held. Once open is set it stays set, and later events pass straight through.
    g.cond.wait(lock, [&] { return g.open; });
  }
};

TEST(CPGTunnelCallbackTest, QueuedPeerEventsCollapseToTheLast) {
  CPGTunnelCallback cb;
  ASSERT_EQ(cb.Start(&Gate::Callback), 1);
  cb.Push(2, "first", "");
  {
    std::unique_lock lock(Gate::Get().mutex);
    // The first event must be inside the callback before more are pushed; otherwise it could still
    // be queued and change the count below. The time limit turns a lost event into a failure, not
    // a hang.
    ASSERT_TRUE(
        Gate::Get().cond.wait_for(lock, std::chrono::seconds(10), [] { return Gate::Get().entered; }));
  }
  cb.Push(6, "off1", "peer@a");
  cb.Push(5, "on", "peer@a");
  cb.Push(6, "other", "peer@b");
  cb.Push(6, "off2", "peer@a");
  cb.Push(10, "x", "127.0.0.1:5");
  cb.Push(11, "y", "127.0.0.1:5");
  // For peer@a, "on" removes "off1" and "off2" removes "on"; for the address, 11 removes 10. What
  // remains is "other", "off2" and "y".
  EXPECT_EQ(cb.Queued(), 3u);
  {
    std::lock_guard lock(Gate::Get().mutex);
    Gate::Get().open = true;
    Gate::Get().cond.notify_all();
  }
  {
    std::unique_lock lock(Gate::Get().mutex);
    Gate::Get().cond.wait_for(lock, std::chrono::seconds(10), [] { return Gate::Get().seen.size() >= 4; });
  }
  // Called with the mutex free, since a callback still running needs it to finish.
  cb.Stop();
  std::lock_guard lock(Gate::Get().mutex);
  std::vector<std::string> params;
  for (auto &[e, p] : Gate::Get().seen) params.push_back(p);
  EXPECT_EQ(params, (std::vector<std::string>{"first", "other", "off2", "y"}));
}

TEST(CPGTunnelCallbackTest, WithoutCallbackNothingRuns) {
  CPGTunnelCallback cb;
  // Starting without a callback still succeeds, and pushed events are discarded, so they cannot
  // pile up with nobody to take them.
  EXPECT_EQ(cb.Start(nullptr), 1);
  cb.Push(5, "x", "y");
  EXPECT_EQ(cb.Queued(), 0u);
  cb.Stop();
}

}  // namespace
