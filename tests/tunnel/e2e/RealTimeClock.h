// Drives engines whose fake clock follows the monotonic clock (for peers
// that run in real time, like the test server's endpoints or a delaying
// relay): a 10 ms tick for every 10 ms that passes, the loops pumped in
// between.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace enginetest {

// Advances now in 10 ms ticks as real time passes, calling tick(now) for
// each and pump() in between, until done() holds. guardMs only stops a
// broken run; the result is done() at the end.
template <class Tick, class Pump>
bool runOnMonotonicClock(uint32_t &now, const std::function<bool()> &done, int guardMs, Tick tick,
                         Pump pump) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t base = now;
  for (;;) {
    if (done()) return true;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (ms > guardMs) return done();
    while (now + 10 <= base + uint32_t(ms)) {
      now += 10;
      tick(now);
    }
    pump();
  }
}

}  // namespace enginetest
