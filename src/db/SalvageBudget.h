#pragma once
// What the salvage of a damaged store may spend, for the whole salvage: the
// bytes it reads of the damaged file and copies out of it, and its time. A
// file can be made so that reading it costs far more than its size; past
// either limit the salvage stops with what it has kept, the damaged file is
// moved aside all the same and the client starts on the fresh store.
//
// A salvage runs in parts (each table's rows by id, then the leaf pages):
// each part, once begun, may spend an equal share of what is left to the
// parts still to come, so one part that runs out (a long table) leaves the
// later ones theirs; what a part leaves unspent goes to those after it.
//
// Time is read from a monotonic clock in milliseconds; tests hand in one
// they step themselves.
//
// Threading: none of its own; one salvage on one thread.

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <functional>

struct SalvageLimits {
  qint64 maxBytes = qint64(256) * 1024 * 1024;
  qint64 maxMillis = 10000;
  std::function<qint64()> clock;  // empty: the steady clock
  // Tests: called at each step of putting the fresh store in place, and
  // after each later round's note (see DBManager::SwapStep), where a test
  // may end the process or take the disk's state.
  std::function<void(int step)> swapStep;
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
    m_partEnd = m_limits.maxMillis;
    m_partBytes = m_limits.maxBytes;
  }

  // Begins the next part of the salvage, one of partsLeft still to come
  // (this one included): it may spend its share of the time and bytes left.
  // Before the first part, everything is one part.
  void beginPart(int partsLeft) {
    m_partStopped = false;
    const qint64 now = m_limits.clock() - m_start;
    const qint64 timeLeft = std::max<qint64>(m_limits.maxMillis - now, 0);
    const qint64 parts = std::max(partsLeft, 1);
    m_partEnd = now + timeLeft / parts;
    m_partBytes = m_spent + (m_limits.maxBytes - m_spent) / parts;
  }

  // Counts bytes about to be read or copied; false (now and from then on,
  // within the part) once the part's bytes or time run out, and the bytes
  // are then not to be read.
  bool spend(qint64 bytes) {
    if (exhausted()) return false;
    if (bytes > m_partBytes - m_spent) {
      stop();
      return false;
    }
    m_spent += bytes;
    return true;
  }

  // Whether the part must stop: its bytes ran out, or its time did.
  bool exhausted() {
    if (!m_partStopped && m_limits.clock() - m_start >= m_partEnd) stop();
    return m_partStopped;
  }

  // Whether the current part stopped at its limits.
  bool stopped() const { return m_partStopped; }
  // Whether any part did: the salvage did not read all it could have.
  bool anyStopped() const { return m_anyStopped; }
  qint64 bytesSpent() const { return m_spent; }
  const SalvageLimits &limits() const { return m_limits; }

 private:
  void stop() {
    m_partStopped = true;
    m_anyStopped = true;
  }

  SalvageLimits m_limits;
  qint64 m_start = 0;
  qint64 m_spent = 0;
  qint64 m_partEnd = 0;    // milliseconds from the start
  qint64 m_partBytes = 0;  // the bytes spent when the part must stop
  bool m_partStopped = false;
  bool m_anyStopped = false;
};
