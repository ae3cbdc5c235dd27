// What the connections of one measured pull did and when (bench_forward's
// PG_BENCH_TRACE=1): per connection the moments its connect returned, its
// first byte and its last byte came, and its bytes; for the whole run the
// bytes that came in each millisecond. From these a run's summary: how
// far apart the connections started and finished, the rate while most of
// the bytes came (from the tenth to the ninth tenth of them) against the
// whole run's, and the milliseconds the run lost at its head and at its
// tail against that middle rate; the time the last connections ran with
// few others beside them. Off, nothing of it runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pulltrace {

using Clock = std::chrono::steady_clock;

// Seconds from the run's start; negative until it happened.
struct Conn {
  double connected = -1, first = -1, last = -1;
  uint64_t bytes = 0;
};

// A run's figures (times in milliseconds, rates in MB/s).
struct Summary {
  double whole = 0, wholeRate = 0;
  double connectMax = 0;  // the last connect to return
  double firstMin = 0, firstMed = 0, firstMax = 0;
  double lastMin = 0, lastMed = 0, lastMax = 0;
  double midRate = 0;                 // from 10 % to 90 % of the bytes
  double headLoss = 0, tailLoss = 0;  // against the middle rate
  double fewTime = 0, fewShare = 0;   // a quarter of the connections or fewer left: ms, % of bytes
  double aloneTime = 0;               // the last connection alone
  double faults = 0;                  // minor page faults of the road's processes
  double udpDrops = 0;                // datagrams the kernel dropped for a full receive buffer
};

class Run {
 public:
  // One bucket a millisecond, a minute of them; later bytes go into the
  // last bucket.
  static constexpr std::size_t kBuckets = 60000;

  Run(unsigned conns, Clock::time_point start)
      : m_start(start), m_conns(conns ? conns : 1), m_perMs(new std::atomic<uint64_t>[kBuckets]) {
    for (std::size_t i = 0; i < kBuckets; ++i) m_perMs[i].store(0, std::memory_order_relaxed);
  }
  Clock::time_point start() const { return m_start; }
  // The run's times count from t instead (a start put off after the
  // connects; their times come out negative).
  void restart(Clock::time_point t) { m_start = t; }
  double since(Clock::time_point t) const { return std::chrono::duration<double>(t - m_start).count(); }
  // Connection i's record: written by that connection's thread only, read
  // after every connection ended.
  Conn &conn(unsigned i) { return m_conns[std::min<std::size_t>(i, m_conns.size() - 1)]; }
  // A request reached the source (its own thread; any order).
  void requested(Clock::time_point at) {
    std::lock_guard lock(m_requestsLock);
    m_requests.push_back(since(at));
  }
  void arrived(Clock::time_point at, uint64_t n) {
    const double ms = since(at) * 1e3;
    const std::size_t b = ms <= 0 ? 0 : std::min<std::size_t>(std::size_t(ms), kBuckets - 1);
    m_perMs[b].fetch_add(n, std::memory_order_relaxed);
  }

  // Each connection's times, in the order their first bytes came, and the
  // rate in each slice of the run (PG_BENCH_TRACE=2).
  void printDetail(FILE *to, double sliceMs = 20) const {
    std::vector<const Conn *> order;
    for (const Conn &c : m_conns) order.push_back(&c);
    std::sort(order.begin(), order.end(), [](const Conn *a, const Conn *b) { return a->first < b->first; });
    for (const Conn *c : order)
      std::fprintf(to,
                   "  connection %2zu: connected %6.1f ms, first byte %6.1f ms, last %6.1f ms, %llu bytes\n",
                   std::size_t(c - m_conns.data()), c->connected * 1e3, c->first * 1e3, c->last * 1e3,
                   (unsigned long long)c->bytes);
    double end = 0;
    for (const Conn &c : m_conns) end = std::max(end, c.last * 1e3);
    {
      std::lock_guard lock(m_requestsLock);
      std::vector<double> r = m_requests;
      std::sort(r.begin(), r.end());
      if (!r.empty())
        std::fprintf(to, "  %zu requests reached the source at %.1f/%.1f/%.1f ms (min/median/max)\n",
                     r.size(), r.front() * 1e3, r[r.size() / 2] * 1e3, r.back() * 1e3);
    }
    std::fprintf(to, "  run started at %.6f s of the monotonic clock\n",
                 std::chrono::duration<double>(m_start.time_since_epoch()).count());
    std::fprintf(to, "  MB/s per %.0f ms:", sliceMs);
    for (double from = 0; from < end; from += sliceMs) {
      uint64_t in = 0;
      for (std::size_t b = std::size_t(from); b < std::size_t(from + sliceMs) && b < kBuckets; ++b)
        in += m_perMs[b].load(std::memory_order_relaxed);
      std::fprintf(to, " %.0f", double(in) / 1e6 / (sliceMs / 1e3));
    }
    std::fprintf(to, "\n");
  }

  Summary summarise(double wholeSeconds) const {
    Summary s;
    uint64_t total = 0;
    std::vector<double> first, last;
    for (const Conn &c : m_conns) {
      total += c.bytes;
      s.connectMax = std::max(s.connectMax, c.connected * 1e3);
      first.push_back(c.first * 1e3);
      last.push_back(c.last * 1e3);
    }
    std::sort(first.begin(), first.end());
    std::sort(last.begin(), last.end());
    s.whole = wholeSeconds * 1e3;
    s.wholeRate = wholeSeconds > 0 ? double(total) / 1e6 / wholeSeconds : 0;
    s.firstMin = first.front(), s.firstMed = first[first.size() / 2], s.firstMax = first.back();
    s.lastMin = last.front(), s.lastMed = last[last.size() / 2], s.lastMax = last.back();
    // The milliseconds by which a tenth and nine tenths of the bytes came.
    double at10 = 0, at90 = 0;
    uint64_t sum = 0;
    for (std::size_t b = 0; b < kBuckets && total; ++b) {
      const uint64_t was = sum;
      sum += m_perMs[b].load(std::memory_order_relaxed);
      if (was * 10 < total && sum * 10 >= total) at10 = double(b + 1);
      if (was * 10 < total * 9 && sum * 10 >= total * 9) {
        at90 = double(b + 1);
        break;
      }
    }
    if (at90 > at10) {
      s.midRate = double(total) * 0.8 / 1e6 / ((at90 - at10) / 1e3);
      const double msPerTenth = (at90 - at10) / 8;
      s.headLoss = at10 - msPerTenth;
      s.tailLoss = (s.whole - at90) - msPerTenth;
    }
    // The end of the run with a quarter of the connections or fewer still
    // pulling: from the finish that left that many, and the share of the
    // bytes that came in it.
    const std::size_t few = std::max<std::size_t>(1, m_conns.size() / 4);
    if (m_conns.size() > 1) {
      const double from = last[last.size() - 1 - few];
      s.fewTime = s.lastMax - from;
      uint64_t in = 0;
      for (std::size_t b = std::size_t(std::max(0.0, from)); b < kBuckets; ++b)
        in += m_perMs[b].load(std::memory_order_relaxed);
      s.fewShare = total ? 100.0 * double(in) / double(total) : 0;
      s.aloneTime = s.lastMax - last[last.size() - 2];
    }
    return s;
  }

 private:
  Clock::time_point m_start;
  std::vector<Conn> m_conns;
  std::unique_ptr<std::atomic<uint64_t>[]> m_perMs;
  mutable std::mutex m_requestsLock;
  std::vector<double> m_requests;  // seconds from the start
};

inline void print(FILE *to, const std::string &road, unsigned conns, const Summary &s) {
  std::fprintf(
      to,
      "trace %s: %.0f ms, %.1f MB/s; middle %.1f MB/s, lost at the head %.0f ms, at the tail %.0f ms; "
      "connects done by %.1f ms; first bytes %.1f/%.1f/%.1f ms; finishes %.0f/%.0f/%.0f ms "
      "(min/median/max)",
      road.c_str(), s.whole, s.wholeRate, s.midRate, s.headLoss, s.tailLoss, s.connectMax, s.firstMin,
      s.firstMed, s.firstMax, s.lastMin, s.lastMed, s.lastMax);
  if (conns > 1)
    std::fprintf(to, "; %u or fewer left for %.0f ms (%.1f %% of the bytes), the last alone %.0f ms",
                 std::max(1u, conns / 4), s.fewTime, s.fewShare, s.aloneTime);
  std::fprintf(to, "; %.0f UDP datagrams dropped for a full receive buffer; %.0f minor page faults\n",
               s.udpDrops, s.faults);
}

// Every traced run's summary by road, and the medians of each figure at
// the end.
class Book {
 public:
  void add(const std::string &road, const Summary &s) {
    m_runs[road].push_back(s);
    if (std::find(m_order.begin(), m_order.end(), road) == m_order.end()) m_order.push_back(road);
  }
  void printMedians(FILE *to) const {
    if (m_order.empty()) return;
    std::fprintf(to, "\ntraced runs, medians: %-24s %6s %6s %6s %6s %6s %7s %7s %7s %7s %7s %7s %7s %8s\n",
                 "road", "MB/s", "mid", "head", "tail", "conn", "first<", "first>", "fin<", "fin>", "few",
                 "alone", "drops", "faults");
    for (const std::string &road : m_order) {
      const std::vector<Summary> &v = m_runs.at(road);
      auto med = [&](double Summary::*f) {
        std::vector<double> x;
        for (const Summary &s : v) x.push_back(s.*f);
        std::sort(x.begin(), x.end());
        return x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
      };
      std::fprintf(to,
                   "traced runs, medians: %-24s %6.1f %6.1f %6.0f %6.0f %6.1f %7.1f %7.1f %7.0f %7.0f %7.0f "
                   "%7.0f %7.0f %8.0f\n",
                   road.c_str(), med(&Summary::wholeRate), med(&Summary::midRate), med(&Summary::headLoss),
                   med(&Summary::tailLoss), med(&Summary::connectMax), med(&Summary::firstMin),
                   med(&Summary::firstMax), med(&Summary::lastMin), med(&Summary::lastMax),
                   med(&Summary::fewTime), med(&Summary::aloneTime), med(&Summary::udpDrops),
                   med(&Summary::faults));
    }
    std::fprintf(
        to,
        "(ms: head/tail = time lost before 10 %% / after 90 %% of the bytes against the middle rate; "
        "conn = last connect done; first</> and fin</> = earliest/latest first byte and finish; "
        "few = a quarter of the connections or fewer left; alone = the last one alone; "
        "drops = UDP datagrams dropped for a full receive buffer; faults = minor page faults of the "
        "road's processes)\n");
  }

 private:
  std::map<std::string, std::vector<Summary>> m_runs;
  std::vector<std::string> m_order;
};

}  // namespace pulltrace
