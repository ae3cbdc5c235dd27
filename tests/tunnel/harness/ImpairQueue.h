#pragma once
// Seeded impairment of a datagram stream: loss, delay with jitter,
// duplication and reordering, driven by an injected "now" (milliseconds).
//
// push() decides the fate of one datagram from the seed alone; pop() hands
// out the datagrams that are due by a given time, in due order (ties in
// push order). Nothing here reads a clock, so the same seed and the same
// calls give the same stream: the in-memory network steps it by hand, the
// UDP relay with the monotonic clock.
//
// Threading: not locked; its owner serialises the calls.

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace pgharness {

struct ImpairConfig {
  uint32_t seed = 1;
  double loss = 0;          // probability a datagram is dropped
  uint32_t delayMs = 0;     // fixed delay
  uint32_t jitterMs = 0;    // extra delay, uniform in [0, jitterMs]
  double duplicate = 0;     // probability a datagram is sent twice
  double reorder = 0;       // probability a datagram is held back
  uint32_t reorderMs = 20;  // how long a held-back datagram waits more
};

struct ImpairStats {
  uint64_t pushed = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t delivered = 0;   // handed out by pop
  uint64_t delaySumMs = 0;  // scheduled delay of the delivered copies
  uint32_t delayMinMs = UINT32_MAX;
  uint32_t delayMaxMs = 0;
};

template <class Item>
class ImpairQueue {
 public:
  explicit ImpairQueue(const ImpairConfig &config) : m_config(config), m_rand(config.seed) {}

  // Schedules item (or drops it); returns the number of copies scheduled.
  int push(Item item, uint64_t nowMs) {
    ++m_stats.pushed;
    if (chance(m_config.loss)) {
      ++m_stats.dropped;
      return 0;
    }
    const bool dup = chance(m_config.duplicate);
    const bool hold = chance(m_config.reorder);
    uint32_t delay = m_config.delayMs + jitter();
    if (hold) {
      delay += m_config.reorderMs;
      ++m_stats.reordered;
    }
    if (dup) {
      ++m_stats.duplicated;
      schedule(item, nowMs, delay + 1);
    }
    schedule(std::move(item), nowMs, delay);
    return dup ? 2 : 1;
  }

  // The items due at nowMs, in order.
  std::vector<Item> pop(uint64_t nowMs) {
    std::vector<Item> out;
    auto end = m_queue.upper_bound({nowMs, UINT64_MAX});
    for (auto it = m_queue.begin(); it != end; ++it) {
      ++m_stats.delivered;
      m_stats.delaySumMs += it->second.delay;
      m_stats.delayMinMs = std::min(m_stats.delayMinMs, it->second.delay);
      m_stats.delayMaxMs = std::max(m_stats.delayMaxMs, it->second.delay);
      out.push_back(std::move(it->second.item));
    }
    m_queue.erase(m_queue.begin(), end);
    return out;
  }

  // When the next item is due; false when none waits.
  bool nextDue(uint64_t &dueMs) const {
    if (m_queue.empty()) return false;
    dueMs = m_queue.begin()->first.first;
    return true;
  }
  std::size_t pending() const { return m_queue.size(); }
  const ImpairStats &stats() const { return m_stats; }

 private:
  struct Entry {
    Item item;
    uint32_t delay;
  };
  bool chance(double p) {
    // Always draws, so one setting does not shift the others' sequence.
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(m_rand);
    return p > 0 && r < p;
  }
  uint32_t jitter() {
    const uint32_t j = std::uniform_int_distribution<uint32_t>(0, m_config.jitterMs)(m_rand);
    return m_config.jitterMs ? j : 0;
  }
  void schedule(Item item, uint64_t nowMs, uint32_t delay) {
    m_queue.emplace(std::pair{nowMs + delay, m_seq++}, Entry{std::move(item), delay});
  }

  ImpairConfig m_config;
  std::mt19937 m_rand;
  std::map<std::pair<uint64_t, uint64_t>, Entry> m_queue;  // (due, push order)
  uint64_t m_seq = 0;
  ImpairStats m_stats;
};

}  // namespace pgharness
