// The send side's repair index against the walks over the whole
// unacknowledged window it replaces: two copies of a send side go through
// the same seeded sequences of first sends, resends, reported losses,
// acknowledgements, sends the transport moved to another path or refused
// for a full buffer, and ring heads moving on with blocks reused, over
// several paths; one copy keeps the index the way the session layer does
// and asks it, the other walks the ring. Flight counts, block states, the
// blocks marked and the resend runs must agree at every step.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CPGSocketPaths.h"
#include "CPGSocketRepair.h"
#include "PGSessionTypes.h"

namespace {

constexpr uint32_t kRing = 96;
constexpr uint32_t kPaths = 3;

// One copy: a unit with three paths and one priority's send ring.
struct Side {
  PGSocketUnit u;
  std::vector<std::unique_ptr<PGSocketBlock>> blocks;
  bool indexed = false;  // keeps and asks the repair index; else walks the ring

  explicit Side(bool withIndex) : indexed(withIndex) {
    for (uint32_t id = 1; id <= kPaths; ++id) {
      PGSocketPath p;
      p.id = id;
      p.pathWnd = 4096;
      u.paths.push_back(p);
    }
    s().que.Create(kRing);
    for (uint32_t k = 0; k < kRing; ++k) blocks.push_back(std::make_unique<PGSocketBlock>());
  }
  PGSocketSendSide &s() { return u.send[0]; }
  PGSocketBlock &at(uint32_t pos) { return *s().que.at(pos); }
};

// The steps of the session layer that change what the index tracks, made
// on both copies alike (the indexed one told as the layer tells it).
class Model {
 public:
  explicit Model(uint32_t seed) : m_rng(seed), m_a(true), m_b(false) {
    m_paths = std::make_unique<CPGSocketPaths>(
        PGSocketPathEnv{nullptr, &m_tick, &m_second, nullptr, nullptr, nullptr, {}});
    // Free blocks for both copies, taken in the same order.
    for (uint32_t k = 0; k < kRing; ++k) m_free.push_back(k);
  }

  uint32_t pick(uint32_t n) { return n ? uint32_t(m_rng() % n) : 0; }

  // One random step; the name of what it did.
  std::string step() {
    m_tick += 1;
    PGSocketSendSide &s = m_a.s();
    const uint32_t r = pick(100);
    if (r < 10) return queue();
    if (r < 30) return firstSend();
    if (s.sent == s.acked) return queue();
    if (r < 38) return resend(r % 2 == 0);
    if (r < 44) return missingRange();
    if (r < 50) return cumulative();
    if (r < 54) return held();
    if (r < 70) return forward();
    if (r < 82) return overtaken();
    if (r < 86) return moved();
    if (r < 89) return blocked();
    if (r < 91) return failed();
    if (r < 97) return resendPass();
    return release();
  }

  // Everything the two copies hold alike, and what the index answers
  // against a walk of the ring.
  void check(const std::string &what) {
    PGSocketSendSide &sa = m_a.s(), &sb = m_b.s();
    ASSERT_EQ(sa.headNo, sb.headNo) << what;
    ASSERT_EQ(sa.acked, sb.acked) << what;
    ASSERT_EQ(sa.sent, sb.sent) << what;
    ASSERT_EQ(sa.que.count(), sb.que.count()) << what;
    ASSERT_EQ(sa.resendLimit, sb.resendLimit) << what;
    for (uint32_t k = 0; k < kPaths; ++k) ASSERT_EQ(m_a.u.paths[k].inFlight, m_b.u.paths[k].inFlight) << what;
    std::vector<uint32_t> missing;
    uint32_t unsent = 0;
    for (uint32_t pos = 0; pos < sa.que.count(); ++pos) {
      const PGSocketBlock &x = m_a.at(pos), &y = m_b.at(pos);
      ASSERT_EQ(x.state, y.state) << what << " at " << pos;
      ASSERT_EQ(x.blockNo, y.blockNo) << what << " at " << pos;
      ASSERT_EQ(x.lastPath, y.lastPath) << what << " at " << pos;
      if (x.state & kPGBlkInFlight) {
        ASSERT_EQ(x.flightPath, y.flightPath) << what << " at " << pos;
      }
      ASSERT_EQ(x.resendTop, y.resendTop) << what << " at " << pos;
      if (pos >= sa.acked && pos < sa.sent && (y.state & kPGBlkMissing)) {
        missing.push_back(pos);
        if (!(y.state & (kPGBlkAcked | kPGBlkResent))) ++unsent;
      }
    }
    std::vector<uint32_t> listed;
    for (const PGSocketRepairEntry &e : CPGSocketRepair::MissingList(sa)) listed.push_back(e.no - sa.headNo);
    ASSERT_EQ(listed, missing) << what;
    ASSERT_EQ(CPGSocketRepair::MissingUnsent(sa), unsent) << what;
    // Stale entries and copies go before a list outgrows twice the ring.
    const PGSocketRepairIndex &x = sa.repair;
    const std::size_t room = 2 * kRing + 64;
    ASSERT_LE(x.flying.size(), room) << what;
    ASSERT_LE(x.resting.size() - x.restingHead, room) << what;
    ASSERT_LE(x.resent.size() - x.resentHead, room) << what;
    ASSERT_LE(x.missing.size(), room) << what;
    // The counts agree with the blocks' own flags.
    for (uint32_t k = 0; k < kPaths; ++k) {
      uint32_t flying = 0;
      for (uint32_t pos = 0; pos < sb.que.count(); ++pos) {
        const PGSocketBlock &y = m_b.at(pos);
        if ((y.state & kPGBlkInFlight) && y.flightPath == k + 1) ++flying;
      }
      ASSERT_EQ(m_b.u.paths[k].inFlight, flying) << what;
    }
  }

  // The peer stays silent: every unacknowledged block goes again, time
  // after time, some reported missing in between, none acknowledged.
  void stall(uint32_t rounds) {
    while (m_a.s().que.freeCount()) queue();
    while (m_a.s().sent < m_a.s().que.count()) firstSend();
    for (uint32_t r = 0; r < rounds; ++r) {
      const uint32_t from = m_a.s().acked, to = m_a.s().sent;
      for (uint32_t pos = from; pos < to; ++pos) {
        both([&](Side &x) {
          sendOne(x, pos, 1 + (pos + r) % kPaths, true, true);
          PGSocketBlock &b = x.at(pos);
          b.state = (b.state & ~kPGBlkMissing) | kPGBlkResent;
          if (x.indexed) CPGSocketRepair::Resent(x.s(), b);
        });
      }
      missingRange();
      blocked();
      moved();
      check("stall round " + std::to_string(r));
      if (testing::Test::HasFatalFailure()) return;
    }
  }

  uint64_t marks() const { return m_marks; }
  uint64_t runs() const { return m_runs; }
  uint64_t forwards() const { return m_forwards; }

 private:
  template <class F>
  void both(F f) {
    f(m_a);
    f(m_b);
  }
  uint32_t anyPath() { return 1 + pick(kPaths); }

  std::string queue() {
    const uint32_t n = 1 + pick(8);
    for (uint32_t k = 0; k < n && !m_free.empty() && m_a.s().que.freeCount(); ++k) {
      const uint32_t slot = m_free.front();
      m_free.erase(m_free.begin());
      both([&](Side &x) {
        PGSocketBlock *b = x.blocks[slot].get();
        b->state = kPGBlkUnnumbered;
        b->blockNo = x.s().headNo + x.s().que.count();
        b->lastPath = kPGSockNoPath;
        x.s().que.push(b);
      });
    }
    return "queue";
  }

  // The session layer's send of one block (sendBlock): numbered, its
  // resend fields for a resend, then the path's flight count.
  void sendOne(Side &x, uint32_t pos, uint32_t path, bool resend, bool sent) {
    PGSocketSendSide &s = x.s();
    PGSocketBlock &b = x.at(pos);
    b.blockNo = s.headNo + pos;
    if (resend) {
      b.resendTop = s.headNo + s.sent;
      b.resendTick = m_tick;
      if (x.indexed && (b.state & kPGBlkResent)) CPGSocketRepair::Resent(s, b);
    }
    const bool flew = b.state & kPGBlkInFlight;
    m_paths->SendResult(x.u, b, path, path, sent);
    if (x.indexed && sent && !flew && (b.state & kPGBlkInFlight)) CPGSocketRepair::FlightEntered(s, pos, b);
  }

  std::string firstSend() {
    const uint32_t n = 1 + pick(12), path = anyPath();
    for (uint32_t k = 0; k < n && m_a.s().sent < m_a.s().que.count(); ++k) {
      both([&](Side &x) {
        const uint32_t pos = x.s().sent++;
        sendOne(x, pos, path, false, true);
        x.at(pos).state = (x.at(pos).state | kPGBlkSent) & ~(kPGBlkUnnumbered | kPGBlkResent);
      });
    }
    return "first send";
  }

  uint32_t unackedPos() {
    const PGSocketSendSide &s = m_a.s();
    return s.acked + pick(s.sent - s.acked);
  }

  // A resend of a run (marked a resend), or a probe of one block that
  // leaves its marks as they are.
  std::string resend(bool mark) {
    const uint32_t from = unackedPos(), n = mark ? 1 + pick(4) : 1, path = anyPath();
    for (uint32_t pos = from; pos < from + n && pos < m_a.s().sent; ++pos) {
      both([&](Side &x) {
        sendOne(x, pos, path, true, true);
        if (!mark) return;
        PGSocketBlock &b = x.at(pos);
        b.state = (b.state & ~kPGBlkMissing) | kPGBlkResent;
        if (x.indexed) CPGSocketRepair::Resent(x.s(), b);
      });
    }
    return mark ? "resend" : "probe";
  }

  std::string missingRange() {
    const uint32_t from = unackedPos(), n = 1 + pick(6);
    both([&](Side &x) {
      PGSocketSendSide &s = x.s();
      for (uint32_t pos = from; pos < from + n && pos < s.sent; ++pos) {
        PGSocketBlock &b = x.at(pos);
        if (b.state & (kPGBlkMissing | kPGBlkAcked)) continue;
        b.state |= kPGBlkMissing;
        CPGSocketPaths::FlightLeave(x.u, b);
        if (x.indexed) CPGSocketRepair::Missing(s, b);
      }
    });
    return "missing range";
  }

  std::string cumulative() {
    const uint32_t to = unackedPos() + 1;
    both([&](Side &x) {
      PGSocketSendSide &s = x.s();
      for (uint32_t k = s.acked; k < to; ++k) {
        PGSocketBlock &b = x.at(k);
        b.state = (b.state | kPGBlkAcked) & ~kPGBlkMissing;
        CPGSocketPaths::FlightLeave(x.u, b);
      }
      s.acked = to;
      if (s.resendLimit < s.acked) s.resendLimit = 0;
    });
    return "cumulative ack";
  }

  std::string held() {
    const uint32_t pos = unackedPos();
    both([&](Side &x) {
      PGSocketBlock &b = x.at(pos);
      if (b.state & kPGBlkAcked) return;
      b.state = (b.state | kPGBlkAcked) & ~kPGBlkMissing;
      CPGSocketPaths::FlightLeave(x.u, b);
    });
    return "held";
  }

  // The blocks before the peer's highest one on its path leave the flight.
  std::string forward() {
    const uint32_t top = m_a.s().headNo + unackedPos() + (pick(10) == 0 ? 200 : 0);
    ++m_forwards;
    both([&](Side &x) {
      if (x.indexed) {
        CPGSocketRepair::Forward(x.u, 0, top);
        return;
      }
      PGSocketSendSide &s = x.s();
      const uint32_t end = top - s.headNo;
      const PGSocketBlock *heldBlock = end < s.sent ? s.que.at(end) : nullptr;
      if (!heldBlock) return;
      for (uint32_t pos = s.acked; pos < end; ++pos) {
        PGSocketBlock *b = s.que.at(pos);
        if (!b || !(b->state & kPGBlkInFlight) || b->flightPath != heldBlock->lastPath) continue;
        if ((b->state & kPGBlkResent) && int32_t(top - b->resendTop) < 0) continue;
        CPGSocketPaths::FlightLeave(x.u, *b);
      }
    });
    return "forward";
  }

  void markLost(Side &x, uint32_t pos, std::vector<uint32_t> &marked) {
    PGSocketSendSide &s = x.s();
    PGSocketBlock &b = x.at(pos);
    b.state = (b.state | kPGBlkMissing) & ~kPGBlkResent;
    CPGSocketPaths::FlightLeave(x.u, b);
    if (x.indexed) CPGSocketRepair::Missing(s, b);
    s.resendLimit = std::max(s.resendLimit, pos + 1);
    marked.push_back(pos);
  }

  // The peer's highest block grew: resends that blocks sent after them
  // have overtaken are lost again.
  std::string overtaken() {
    const uint32_t top = m_a.s().headNo + unackedPos();
    std::vector<uint32_t> markedA, markedB;
    both([&](Side &x) {
      PGSocketSendSide &s = x.s();
      std::vector<uint32_t> &marked = x.indexed ? markedA : markedB;
      if (int32_t(top - s.heldTop) <= 0) return;
      s.heldTop = top;
      if (x.indexed) {
        uint32_t pos = 0;
        PGSocketBlock *b = nullptr;
        while (CPGSocketRepair::NextOvertaken(s, top, pos, b)) markLost(x, pos, marked);
      } else {
        for (uint32_t pos = s.acked + 1; pos < s.sent; ++pos) {
          PGSocketBlock *b = s.que.at(pos);
          if (!b || (b->state & (kPGBlkResent | kPGBlkAcked)) != kPGBlkResent) continue;
          if (int32_t(top - b->resendTop) + 1 >= int32_t(kPGSockResendOvertake)) markLost(x, pos, marked);
        }
      }
    });
    std::sort(markedA.begin(), markedA.end());
    EXPECT_EQ(markedA, markedB);
    m_marks += markedB.size();
    return "overtaken";
  }

  // The transport sent it on another path than the one asked for.
  std::string moved() {
    const uint32_t pos = unackedPos(), used = anyPath();
    both([&](Side &x) {
      PGSocketBlock &b = x.at(pos);
      if (b.state & kPGBlkAcked) return;
      const uint32_t asked = b.lastPath == kPGSockNoPath ? 1 : b.lastPath;
      m_paths->SendResult(x.u, b, asked, used, true);
      if (x.indexed) CPGSocketRepair::Noted(x.s(), pos, b);
    });
    return "moved";
  }

  // A full send buffer refused it: it goes again later.
  std::string blocked() {
    const uint32_t pos = unackedPos();
    both([&](Side &x) {
      PGSocketSendSide &s = x.s();
      PGSocketBlock &b = x.at(pos);
      if (b.state & kPGBlkAcked) return;
      b.state = (b.state | kPGBlkMissing) & ~kPGBlkResent;
      CPGSocketPaths::FlightLeave(x.u, b);
      s.resendLimit = std::max(s.resendLimit, pos + 1);
      if (x.indexed) CPGSocketRepair::Noted(s, pos, b);
    });
    return "blocked";
  }

  std::string failed() {
    const uint32_t pos = unackedPos();
    both([&](Side &x) { sendOne(x, pos, anyPath(), true, false); });
    return "failed";
  }

  // The resend pass over blocks marked missing, runs by path; each run
  // recorded and marked a resend.
  std::string resendPass() {
    const bool firstRun = pick(4) == 0;
    const uint32_t cap = 1 + pick(12), interval = pick(3);
    std::vector<std::vector<uint32_t>> runsA, runsB;
    bool markedA = false, markedB = false;
    both([&](Side &x) {
      PGSocketSendSide &s = x.s();
      std::vector<std::vector<uint32_t>> &runs = x.indexed ? runsA : runsB;
      bool &marked = x.indexed ? markedA : markedB;
      uint32_t taken = 0, runStart = 0, runLen = 0, runPath = kPGSockNoPath;
      bool any = false;
      auto eligible = [&](const PGSocketBlock &b) {
        if (b.state & kPGBlkAcked) return false;
        if (!(b.state & kPGBlkMissing)) return false;
        if (!(b.state & kPGBlkResent)) return true;
        return m_tick - b.resendTick >= interval;
      };
      auto flush = [&] {
        if (!runLen) return;
        std::vector<uint32_t> run;
        for (uint32_t k = 0; k < runLen; ++k) {
          sendOne(x, runStart + k, runPath, true, true);
          PGSocketBlock &b = x.at(runStart + k);
          b.state = (b.state & ~kPGBlkMissing) | kPGBlkResent;
          if (x.indexed) CPGSocketRepair::Resent(s, b);
          run.push_back(runStart + k);
        }
        runs.push_back(run);
        any = true;
        runLen = 0;
      };
      auto visit = [&](uint32_t pos, PGSocketBlock *b) {
        if (b && (b->state & kPGBlkMissing)) {
          marked = true;
          if (taken >= cap) return true;
        }
        if (!b || !eligible(*b) || taken >= cap) {
          flush();
          return any && firstRun;
        }
        if (runLen && b->lastPath != runPath) {
          flush();
          if (any && firstRun) return true;
        }
        if (!runLen) {
          runStart = pos;
          runPath = b->lastPath;
        }
        ++runLen;
        ++taken;
        return false;
      };
      if (x.indexed) {
        CPGSocketRepair::WalkMissing(s, s.sent, visit);
      } else {
        for (uint32_t pos = s.acked; pos < s.sent; ++pos) {
          if (visit(pos, s.que.at(pos))) break;
        }
      }
      if (!(any && firstRun)) flush();
    });
    EXPECT_EQ(runsA, runsB);
    EXPECT_EQ(markedA, markedB);
    m_runs += runsB.size();
    return "resend pass";
  }

  // The acknowledged blocks leave the ring; their buffers are reused.
  std::string release() {
    const uint32_t n = m_a.s().acked;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t slot = 0;
      both([&](Side &x) {
        PGSocketSendSide &s = x.s();
        PGSocketBlock *b = s.que.pop();
        ++s.headNo;
        --s.acked;
        if (s.sent) --s.sent;
        if (s.resendLimit) --s.resendLimit;
        CPGSocketPaths::FlightLeave(x.u, *b);
        for (uint32_t i = 0; i < kRing; ++i) {
          if (x.blocks[i].get() == b) slot = i;
        }
      });
      m_free.push_back(slot);
    }
    return "release";
  }

  std::mt19937 m_rng;
  std::atomic<uint32_t> m_tick{1}, m_second{1};
  std::unique_ptr<CPGSocketPaths> m_paths;
  Side m_a, m_b;
  std::vector<uint32_t> m_free;
  uint64_t m_marks = 0, m_runs = 0, m_forwards = 0;
};

TEST(CPGSocketRepairTest, TheIndexAgreesWithTheWalksOverTheWholeWindowAtEveryStep) {
  uint64_t marks = 0, runs = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Model model(seed);
    for (int i = 0; i < 3000; ++i) {
      const std::string what = model.step();
      model.check("seed " + std::to_string(seed) + " step " + std::to_string(i) + " " + what);
      if (testing::Test::HasFailure()) return;
    }
    marks += model.marks();
    runs += model.runs();
  }
  // The sequences reach what they are meant to compare.
  EXPECT_GT(marks, 1000u);
  EXPECT_GT(runs, 1000u);
}

TEST(CPGSocketRepairTest, ASilentPeerWithBlocksResentTimeAfterTimeKeepsTheIndexBounded) {
  Model model(7);
  for (int i = 0; i < 200; ++i) model.step();
  model.stall(400);
}

}  // namespace
