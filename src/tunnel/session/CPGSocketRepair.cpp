// The send side's repair index (see CPGSocketRepair.h).

#include "CPGSocketRepair.h"

#include <algorithm>

#include "CPGSocketPaths.h"
#include "PGSessionTypes.h"

namespace {

// The position of an entry's block when it lies in [from, s.sent); the
// entry may be stale otherwise. The ring's slot is compared, so a stale
// entry's block (released since) is never read.
bool placed(const PGSocketSendSide &s, const PGSocketRepairEntry &e, uint32_t from, uint32_t &pos) {
  pos = e.no - s.headNo;
  return pos >= from && pos < s.sent && s.que.at(pos) == e.block;
}

// Keeps the entries keep answers true for, in order.
template <class Keep>
void sieve(std::vector<PGSocketRepairEntry> &list, Keep keep) {
  std::size_t out = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (keep(list[k])) list[out++] = list[k];
  }
  list.resize(out);
}

// Puts e into list (ordered by top from head on) after every entry whose
// top is not above its own; false when the last such entry is e already.
bool enqueue(std::vector<PGSocketRepairEntry> &list, std::size_t head, const PGSocketRepairEntry &e) {
  std::size_t at = list.size();
  while (at > head && int32_t(list[at - 1].top - e.top) > 0) --at;
  if (at > head && list[at - 1].no == e.no && list[at - 1].top == e.top) return false;
  list.insert(list.begin() + std::ptrdiff_t(at), e);
  return true;
}

// Drops the entries before head once they are many.
void compact(std::vector<PGSocketRepairEntry> &list, std::size_t &head) {
  if (head == list.size()) {
    list.clear();
    head = 0;
  } else if (head > 64 && 2 * head > list.size()) {
    list.erase(list.begin(), list.begin() + std::ptrdiff_t(head));
    head = 0;
  }
}

// Entries a list holds before its stale ones and copies go: every block
// of the ring is listed at most once while its entry is current, so twice
// the ring leaves room for what went stale since the last look.
std::size_t room(const PGSocketSendSide &s) {
  return 2 * std::size_t(s.que.size()) + 64;
}

// A list ordered by top from head on keeps the entries keep answers true
// for, each (number, top) once, still in that order.
template <class Keep>
void prune(std::vector<PGSocketRepairEntry> &list, std::size_t &head, Keep keep) {
  list.erase(list.begin(), list.begin() + std::ptrdiff_t(head));
  head = 0;
  sieve(list, keep);
  if (list.empty()) return;
  const uint32_t base = list.front().top;
  auto before = [base](const PGSocketRepairEntry &a, const PGSocketRepairEntry &b) {
    return a.top - base != b.top - base ? a.top - base < b.top - base : a.no < b.no;
  };
  auto same = [](const PGSocketRepairEntry &a, const PGSocketRepairEntry &b) {
    return a.no == b.no && a.top == b.top;
  };
  std::sort(list.begin(), list.end(), before);
  list.erase(std::unique(list.begin(), list.end(), same), list.end());
}

// A block still in flight within [acked, sent).
bool flies(const PGSocketSendSide &s, const PGSocketRepairEntry &e) {
  uint32_t pos = 0;
  return placed(s, e, s.acked, pos) && (e.block->state & kPGBlkInFlight);
}

}  // namespace

uint32_t CPGSocketRepair::cursor(const PGSocketSendSide &s) {
  const uint32_t pos = s.repair.walkedNo - s.headNo;
  return int32_t(pos) > 0 ? pos : 0;
}

void CPGSocketRepair::Reset(PGSocketSendSide &s) {
  PGSocketRepairIndex &x = s.repair;
  x.walkedNo = s.headNo + s.acked;
  x.flying.clear();
  x.resting.clear();
  x.restingHead = 0;
  x.resent.clear();
  x.resentHead = 0;
  x.missing.clear();
  x.missingSorted = true;
}

void CPGSocketRepair::FlightEntered(PGSocketSendSide &s, uint32_t pos, PGSocketBlock &b) {
  if (pos >= cursor(s)) return;  // the forward pass still comes to it
  std::vector<PGSocketRepairEntry> &f = s.repair.flying;
  if (!f.empty() && f.back().block == &b && f.back().no == b.blockNo) return;
  if (f.size() >= room(s)) {
    // Entries carry no top here: (number, 0) names each block once.
    std::size_t head = 0;
    prune(f, head, [&](const PGSocketRepairEntry &e) { return flies(s, e); });
  }
  f.push_back({b.blockNo, 0, &b});
}

void CPGSocketRepair::Missing(PGSocketSendSide &s, PGSocketBlock &b) {
  PGSocketRepairIndex &x = s.repair;
  if (x.missing.size() >= room(s)) MissingList(s);
  if (!x.missing.empty()) {
    const int32_t d = int32_t(b.blockNo - x.missing.back().no);
    if (d == 0) return;
    if (d < 0) x.missingSorted = false;
  }
  x.missing.push_back({b.blockNo, 0, &b});
}

void CPGSocketRepair::Resent(PGSocketSendSide &s, PGSocketBlock &b) {
  // resendTop follows the next unsent number, which does not go back while
  // the side lives: an entry goes at the end but for a stray.
  PGSocketRepairIndex &x = s.repair;
  if (x.resent.size() - x.resentHead >= room(s)) {
    prune(x.resent, x.resentHead, [&](const PGSocketRepairEntry &e) {
      uint32_t pos = 0;
      return placed(s, e, s.acked, pos) && e.block->resendTop == e.top &&
             (e.block->state & (kPGBlkResent | kPGBlkAcked)) == kPGBlkResent;
    });
  }
  enqueue(x.resent, x.resentHead, {b.blockNo, b.resendTop, &b});
}

void CPGSocketRepair::Noted(PGSocketSendSide &s, uint32_t pos, PGSocketBlock &b) {
  if (b.state & kPGBlkInFlight) FlightEntered(s, pos, b);
  if (b.state & kPGBlkMissing) Missing(s, b);
}

void CPGSocketRepair::Forward(PGSocketUnit &u, uint32_t prio, uint32_t top) {
  PGSocketSendSide &s = u.send[prio];
  PGSocketRepairIndex &x = s.repair;
  const uint32_t end = top - s.headNo;
  const PGSocketBlock *held = end < s.sent ? s.que.at(end) : nullptr;
  if (!held) return;
  const uint32_t path = held->lastPath;
  // A block in flight below the held one: a resend the peer cannot have
  // overtaken rests until it can (its resendTop only grows, and it stays a
  // resend while in flight); one on the held block's path leaves; one on
  // another path stays listed. True when it needs no further look.
  auto settle = [&](PGSocketBlock &b) {
    if ((b.state & kPGBlkResent) && int32_t(top - b.resendTop) < 0) {
      if (x.resting.size() - x.restingHead >= room(s))
        prune(x.resting, x.restingHead, [&](const PGSocketRepairEntry &e) { return flies(s, e); });
      enqueue(x.resting, x.restingHead, {b.blockNo, b.resendTop, &b});
      return true;
    }
    if (b.flightPath != path) return false;
    CPGSocketPaths::FlightLeave(u, b);
    return true;
  };
  // Below the cursor only the listed blocks can still be in flight.
  sieve(x.flying, [&](const PGSocketRepairEntry &e) {
    uint32_t pos = 0;
    if (!placed(s, e, s.acked, pos) || !(e.block->state & kPGBlkInFlight)) return false;
    return pos >= end || !settle(*e.block);
  });
  while (x.restingHead < x.resting.size() && int32_t(top - x.resting[x.restingHead].top) >= 0) {
    const PGSocketRepairEntry e = x.resting[x.restingHead++];
    uint32_t pos = 0;
    if (!placed(s, e, s.acked, pos) || !(e.block->state & kPGBlkInFlight)) continue;
    // Below the held block: it went before the number that followed it.
    if (!settle(*e.block)) x.flying.push_back(e);
  }
  compact(x.resting, x.restingHead);
  // From the cursor to the held block every block is seen once.
  const uint32_t from = std::max(cursor(s), s.acked);
  for (uint32_t pos = from; pos < end; ++pos) {
    PGSocketBlock *b = s.que.at(pos);
    if (b && (b->state & kPGBlkInFlight) && !settle(*b)) x.flying.push_back({b->blockNo, 0, b});
  }
  if (end > from) x.walkedNo = s.headNo + end;
}

bool CPGSocketRepair::NextOvertaken(PGSocketSendSide &s, uint32_t top, uint32_t &pos, PGSocketBlock *&b) {
  PGSocketRepairIndex &x = s.repair;
  while (x.resentHead < x.resent.size()) {
    const PGSocketRepairEntry e = x.resent[x.resentHead];
    if (int32_t(top - e.top) + 1 < int32_t(kPGSockResendOvertake)) break;
    ++x.resentHead;
    // Still the resend it was listed as, above the acknowledged position.
    if (!placed(s, e, s.acked + 1, pos) || e.block->resendTop != e.top) continue;
    if ((e.block->state & (kPGBlkResent | kPGBlkAcked)) != kPGBlkResent) continue;
    b = e.block;
    return true;
  }
  compact(x.resent, x.resentHead);
  return false;
}

const std::vector<PGSocketRepairEntry> &CPGSocketRepair::MissingList(PGSocketSendSide &s) {
  PGSocketRepairIndex &x = s.repair;
  sieve(x.missing, [&](const PGSocketRepairEntry &e) {
    uint32_t pos = 0;
    return placed(s, e, s.acked, pos) && (e.block->state & kPGBlkMissing);
  });
  if (!x.missingSorted) {
    const uint32_t head = s.headNo;
    auto before = [head](const PGSocketRepairEntry &a, const PGSocketRepairEntry &b) {
      return a.no - head < b.no - head;
    };
    std::sort(x.missing.begin(), x.missing.end(), before);
    x.missing.erase(
        std::unique(x.missing.begin(), x.missing.end(),
                    [](const PGSocketRepairEntry &a, const PGSocketRepairEntry &b) { return a.no == b.no; }),
        x.missing.end());
    x.missingSorted = true;
  }
  return x.missing;
}

uint32_t CPGSocketRepair::MissingUnsent(PGSocketSendSide &s) {
  uint32_t n = 0;
  for (const PGSocketRepairEntry &e : MissingList(s)) {
    if (!(e.block->state & (kPGBlkAcked | kPGBlkResent))) ++n;
  }
  return n;
}

void CPGSocketRepair::WalkMissing(PGSocketSendSide &s, uint32_t end,
                                  const std::function<bool(uint32_t pos, PGSocketBlock *b)> &visit) {
  const std::vector<PGSocketRepairEntry> &list = MissingList(s);
  const std::size_t count = list.size();
  uint32_t next = s.acked;
  for (std::size_t k = 0; k < count; ++k) {
    const uint32_t pos = list[k].no - s.headNo;
    if (pos >= end) break;
    if (pos > next && visit(next, nullptr)) return;
    next = pos + 1;
    if (visit(pos, list[k].block)) return;
  }
  if (next < end) visit(next, nullptr);
}
