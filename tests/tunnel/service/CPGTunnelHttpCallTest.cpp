// The call channel: time-outs on the 100 ms tick, aborts, busy slots, stale
// handles, and its percent encoding and reply reader.

#include "tunnel/service/CPGTunnelHttpCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ServiceFixture.h"

namespace svctest {
namespace {

// A started service whose loop the test does not run: requests stay queued,
// and the test answers or times them out by hand.
class ChannelRig : public ServiceRig {
 public:
  ChannelRig() {
    EXPECT_EQ(Start(), 1);
    tunnel->MsgLoopStep();
  }
  CPGTunnelHttpCall &Channel() { return tunnel->HttpCall(); }
  // Waits until the caller's request is queued and gives its handle. The wait
  // is bounded by time, not by a count of tries: on a loaded machine the
  // caller's thread may not run for a while. When it gives up, the channel is
  // cleaned so that the caller's call ends and the test fails instead of
  // waiting on it for good.
  unsigned QueuedHandle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      unsigned handle = 0;
      if (PeekCommand(handle)) return handle;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    Channel().Clean();
    return 0;
  }

 private:
  bool PeekCommand(unsigned &handle) {
    // The reply-wait list is empty here, so a queued "eventget" parks its
    // handle there: the test reads it back from the list.
    tunnel->MsgLoopStep();
    PGTunnelReplyWait w;
    if (!tunnel->ReplyWaits().TakeCommand(kPGCmdEventGet, w)) return false;
    handle = w.handle;
    return true;
  }
};

TEST(CPGTunnelHttpCallTest, TimeOutAfter120TicksThenTheReplyIsStale) {
  ChannelRig rig;
  auto call = std::async(std::launch::async, [&] {
    std::vector<std::string> v;
    return rig.Channel().Request("eventget", "", 12000, true, {"event"}, v);
  });
  const unsigned handle = rig.QueuedHandle();
  ASSERT_NE(handle, 0u);
  EXPECT_GE(handle, kPGHttpCallBase);
  for (int i = 0; i < 119; ++i) rig.Channel().TimerProc();
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  rig.Channel().TimerProc();
  EXPECT_EQ(call.get(), -12);
  // The tunnel was told to drop the handle, and a late reply finds nothing.
  const std::string late = "eventget:{\"result\":\"0\",\"event\":\"1\",\"param\":\"\"}";
  EXPECT_EQ(rig.Channel().Reply(handle, 200, "", late.c_str(), static_cast<unsigned>(late.size())), 0);
}

TEST(CPGTunnelHttpCallTest, CleanAbortsAWaitingCall) {
  ChannelRig rig;
  auto call = std::async(std::launch::async, [&] {
    std::vector<std::string> v;
    return rig.Channel().Request("eventget", "", 0, true, {"event"}, v);
  });
  ASSERT_NE(rig.QueuedHandle(), 0u);
  rig.Channel().Clean();
  EXPECT_EQ(call.get(), -6);
  std::vector<std::string> v;
  EXPECT_EQ(rig.Channel().Request("versionget", "", 100, false, {}, v), -6);  // not initialised
}

TEST(CPGTunnelHttpCallTest, SixteenSlotsThenBusy) {
  ChannelRig rig;
  std::vector<unsigned> slots;
  for (unsigned i = 0; i < CPGTunnelHttpCall::kSlots; ++i) slots.push_back(rig.Channel().SlotAlloc());
  EXPECT_EQ(rig.Channel().SlotAlloc(), CPGTunnelHttpCall::kNoSlot);
  std::vector<std::string> v;
  EXPECT_EQ(rig.Channel().Request("versionget", "", 100, false, {}, v), -14);
  rig.Channel().SlotFree(slots[3]);
  EXPECT_EQ(rig.Channel().SlotAlloc(), slots[3]);
  for (unsigned s : slots) rig.Channel().SlotFree(s);
}

TEST(CPGTunnelHttpCallTest, AReusedSlotRefusesTheEarlierCallsHandle) {
  ChannelRig rig;
  // Fifteen slots held: both calls below go through the one left.
  std::vector<unsigned> held;
  for (unsigned i = 1; i < CPGTunnelHttpCall::kSlots; ++i) held.push_back(rig.Channel().SlotAlloc());
  const std::string answer = "eventget:{\"result\":\"0\",\"event\":\"7\",\"param\":\"\"}";
  const auto reply = [&](unsigned handle) {
    return rig.Channel().Reply(handle, 200, "", answer.c_str(), static_cast<unsigned>(answer.size()));
  };
  unsigned handles[2] = {};
  for (unsigned &handle : handles) {
    auto call = std::async(std::launch::async, [&] {
      std::vector<std::string> v;
      return rig.Channel().Request("eventget", "", 0, true, {"event"}, v);
    });
    handle = rig.QueuedHandle();
    ASSERT_NE(handle, 0u);
    if (&handle == &handles[1]) {
      EXPECT_EQ(pgHandleIndex(handle - kPGHttpCallBase), pgHandleIndex(handles[0] - kPGHttpCallBase))
          << "the same slot";
      EXPECT_NE(handle, handles[0]);
      EXPECT_EQ(reply(handles[0]), 0) << "the earlier call's handle names nothing now";
      EXPECT_EQ(reply(handle & 0x0FFFFFFFu), 0) << "not a call handle";
      EXPECT_EQ(reply(handle + 0x10000), 0) << "another slot, not handed out";
    }
    EXPECT_EQ(reply(handle), 1);
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(reply(handle), 0) << "answered once";
  }
  // A slot not handed out cannot be called on.
  std::string text;
  rig.Channel().SlotFree(held[0]);
  EXPECT_EQ(rig.Channel().Call(held[0], "eventget", "", 100, text), -6);
  for (unsigned h : held) rig.Channel().SlotFree(h);
}

TEST(CPGTunnelHttpCallTest, UrlEncode) {
  const std::pair<const char *, const char *> cases[] = {
      {"a b&c", "a%20b%26c"},
      {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
      {"%/?=@", "%25%2F%3F%3D%40"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(CPGTunnelHttpCall::UrlEncode(in), out) << in;
  EXPECT_EQ(CPGTunnelHttpCall::UrlEncode(nullptr), "");
}

TEST(CPGTunnelHttpCallTest, JsonGet) {
  struct Case {
    const char *reply;
    const char *key;
    bool found;
    const char *value;
  } cases[] = {
      {"x:{\"a\":\"1\",\"b\":\"2\"}", "b", true, "2"},
      {"x:{\"a\":\"q\\\"r\"}", "a", true, "q\"r"},
      {"x:{\"a\":\"\\\\\\\"\"}", "a", true, "\\\""},
      {"x:{\"a\":\"1\"}", "A", false, ""},
      {"x:{\"a\":\"1\"}", "b", false, ""},
      {"no object", "a", false, ""},
      {"x:{\"a\":\"unterminated", "a", false, ""},
      {"x:{\"a\":5,\"b\":\"6\"}", "b", false, ""},  // only quoted values are read
  };
  for (const Case &c : cases) {
    std::string v;
    EXPECT_EQ(CPGTunnelHttpCall::JsonGet(c.reply, c.key, v), c.found) << c.reply;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.reply;
    }
  }
}

}  // namespace
}  // namespace svctest
