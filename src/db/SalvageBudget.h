#pragma once
// What the salvage of a damaged store may spend, for the whole salvage: the
// bytes it reads of the damaged file and copies out of it, and its time. A
// file can be made so that reading it costs far more than its size; past
// either limit the salvage stops with what it has kept, the damaged file is
// moved aside all the same and the client starts on the fresh store.
//
// Time is read from a monotonic clock in milliseconds; tests hand in one
// they step themselves.
//
// Threading: none of its own; one salvage on one thread.

#include <QtGlobal>

#include <chrono>
#include <functional>

struct SalvageLimits {
  qint64 maxBytes = qint64(256) * 1024 * 1024;
  qint64 maxMillis = 10000;
  std::function<qint64()> clock;  // empty: the steady clock
};

class SalvageBudget {
 public:
  explicit SalvageBudget(SalvageLimits limits) : m_limits(std::move(limits)) {
    if (!m_limits.clock)
      m_limits.clock = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
      };
    m_start = m_limits.clock();
  }

  // Counts bytes about to be read or copied; false (now and from then on)
  // once the bytes or the time run out, and the bytes are then not to be
  // read.
  bool spend(qint64 bytes) {
    if (exhausted()) return false;
    if (bytes > m_limits.maxBytes - m_spent) {
      m_stopped = true;
      return false;
    }
    m_spent += bytes;
    return true;
  }

  // Whether the salvage must stop: the bytes ran out, or the time did.
  bool exhausted() {
    if (!m_stopped && m_limits.clock() - m_start >= m_limits.maxMillis) m_stopped = true;
    return m_stopped;
  }

  bool stopped() const { return m_stopped; }
  qint64 bytesSpent() const { return m_spent; }
  const SalvageLimits &limits() const { return m_limits; }

 private:
  SalvageLimits m_limits;
  qint64 m_start = 0;
  qint64 m_spent = 0;
  bool m_stopped = false;
};
