// The answers published for lock-free asks (see CPGSocketView.h).

#include "CPGSocketView.h"

#include <new>
#include <thread>

#include "PGHandleTable.h"

namespace {

// Reads of an odd count before a reader yields: a publisher writes a few
// words, unless it was preempted.
constexpr int kViewSpins = 64;

// A spin hint to the processor; on other architectures it does nothing and the reader simply
// loops.
inline void viewPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool CPGSocketView::Init(uint32_t count) {
  // Clearing first means that a failure further down leaves no record naming a session.
  Clear();
  Set *current = m_current.load(std::memory_order_relaxed);
  // A set is never shrunk: one made for 64 sessions also serves a later Init for 32.
  if (current && current->count >= count) return true;
  auto set = std::unique_ptr<Set>(new (std::nothrow) Set);
  if (!set) return false;
  set->records.reset(new (std::nothrow) Record[count]);
  if (!set->records) return false;
  set->count = count;
  try {
    // m_sets takes ownership before the pointer is published, so a reader never gets a set that a
    // failed push_back would free.
    m_sets.push_back(std::move(set));
  } catch (...) {
    return false;
  }
  // Pairs with the acquire load in read: a reader that sees the new pointer also sees its count
  // and its records.
  m_current.store(m_sets.back().get(), std::memory_order_release);
  return true;
}

void CPGSocketView::Clear() {
  static constexpr PGSocketViewPrio kNone[4]{};
  // Outgrown sets are cleared too, since a reader that loaded the old pointer may still look
  // there.
  for (const auto &set : m_sets) {
    for (uint32_t i = 0; i < set->count; ++i) write(set->records[i], 0, kNone);
  }
}

void CPGSocketView::Publish(uint32_t index, uint32_t id, const PGSocketViewPrio (&prio)[4]) {
  Set *set = m_current.load(std::memory_order_relaxed);
  if (!set || index >= set->count) return;
  write(set->records[index], id, prio);
}

// Only what changed is written, and nothing when nothing did: a reader's
// copy of the line stays good while a session's answers hold.
void CPGSocketView::write(Record &r, uint32_t id, const PGSocketViewPrio (&prio)[4]) {
  bool same = r.id.load(std::memory_order_relaxed) == id;
  for (uint32_t p = 0; p < 4 && same; ++p) {
    const Record::Prio &q = r.prio[p];
    same = q.sendFree.load(std::memory_order_relaxed) == prio[p].sendFree &&
           q.object.load(std::memory_order_relaxed) == prio[p].object &&
           q.method.load(std::memory_order_relaxed) == prio[p].method &&
           q.size.load(std::memory_order_relaxed) == prio[p].size;
  }
  if (same) return;
  const uint32_t seq = r.seq.load(std::memory_order_relaxed);
  // The count goes, say, from 6 to 7 while the fields change and to 8 when they are complete. The
  // fence keeps the field stores from becoming visible ahead of the odd count; without it a reader
  // could mix old and new fields and still find 6 on both looks.
  r.seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  r.id.store(id, std::memory_order_relaxed);
  for (uint32_t p = 0; p < 4; ++p) {
    Record::Prio &q = r.prio[p];
    q.sendFree.store(prio[p].sendFree, std::memory_order_relaxed);
    q.object.store(prio[p].object, std::memory_order_relaxed);
    q.method.store(prio[p].method, std::memory_order_relaxed);
    q.size.store(prio[p].size, std::memory_order_relaxed);
  }
  r.seq.store(seq + 2, std::memory_order_release);
}

bool CPGSocketView::read(uint32_t id, Snapshot &out) const {
  const Set *set = m_current.load(std::memory_order_acquire);
  const uint32_t index = pgHandleIndex(id);
  // Id 0 marks a free slot, so it must be refused here or it would match an unnamed record.
  if (!id || !set || index >= set->count) return false;
  const Record &r = set->records[index];
  for (int spins = 0;; ++spins) {
    const uint32_t seq = r.seq.load(std::memory_order_acquire);
    if (!(seq & 1)) {
      out.id = r.id.load(std::memory_order_relaxed);
      for (uint32_t p = 0; p < 4; ++p) {
        const Record::Prio &q = r.prio[p];
        out.prio[p].sendFree = q.sendFree.load(std::memory_order_relaxed);
        out.prio[p].object = q.object.load(std::memory_order_relaxed);
        out.prio[p].method = q.method.load(std::memory_order_relaxed);
        out.prio[p].size = q.size.load(std::memory_order_relaxed);
      }
      // The fence keeps the copy above ahead of the second look at the count. If the count was 6
      // before and is 7 or 8 now, the copy may be torn and is taken again.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (r.seq.load(std::memory_order_relaxed) == seq) break;
    }
    if (spins < kViewSpins) {
      viewPause();
    } else {
      std::this_thread::yield();
    }
  }
  // The slot comes from the index alone; comparing the full id rejects an old handle whose slot
  // now carries another cookie.
  return out.id == id;
}

int CPGSocketView::SendFree(uint32_t id, uint32_t prio) const {
  Snapshot s;
  if (prio > 3 || !read(id, s)) return -4;
  return int(s.prio[prio].sendFree);
}

int CPGSocketView::RecvHead(uint32_t id, uint32_t *prio, uint32_t object, uint32_t method) const {
  Snapshot s;
  if (!read(id, s)) return -4;
  const auto match = [&](uint32_t p) -> uint32_t {
    const PGSocketViewPrio &v = s.prio[p];
    // Size 0 fails before the filters, so object and method are compared only for a complete
    // message. Object 5 with method 0xFFFF accepts any method of object 5.
    if (!v.size || (object && object != v.object) || (method <= 0xFFFE && method != v.method)) return 0;
    return v.size;
  };
  // A given priority is the only one looked at, and *prio stays as it was.
  if (*prio <= 3) return int(match(*prio));
  // All four priorities come from one snapshot, so the choice is consistent; without a match *prio
  // keeps its value above 3.
  for (uint32_t p = 0; p < 4; ++p) {
    if (const uint32_t size = match(p)) {
      *prio = p;
      return int(size);
    }
  }
  return 0;
}
