#pragma once
// The engine's checked handles: every object, session, timer and request is
// named by a 32-bit handle, its unit's table index shifted left by 16 and
// or-ed with the unit's 16-bit cookie. A cookie is random (from the OS
// generator, so neither a peer nor a process-wide srand can predict it) and
// non-zero, is
// drawn again (different from the last) whenever a unit is taken or freed,
// and is checked on every use, so a handle kept past its unit's free never
// names the unit's next occupant. Handle 0 never names a live unit.
//
// PGHandleTable<Unit> owns `count` units (at most 65536) and hands them out
// in one of three orders:
//   LowestFirst      the free unit with the lowest index (timers);
//   LastFreedFirst   a freed unit goes to the head of the free list, so the
//                    unit freed last is taken next (crypto sessions);
//   FirstFreedFirst  a freed unit goes to the tail, so units are reused in
//                    the order they were freed (node objects).
// At Init every unit is free, in index order.
//
// The table does not touch a unit's contents on Alloc or Free: the owner
// fills and clears its fields. Units never move while the table lives (from
// Init to the next Init or Clean), so a unit may hold what cannot be copied
// or moved (a condition variable a caller waits on) and a pointer to a unit
// stays good until then. Threading: none inside; the owner's lock
// guards the table. Nothing here throws; Init reports memory exhaustion.

#include <cstdint>
#include <deque>
#include <memory>
#include <new>

#include "pgOsRand.h"

enum class PGReuse { LowestFirst, LastFreedFirst, FirstFreedFirst };

inline constexpr unsigned int pgHandleIndex(unsigned int handle) {
  return handle >> 16;
}
inline constexpr unsigned int pgHandleCookie(unsigned int handle) {
  return handle & 0xFFFFu;
}
inline constexpr unsigned int pgHandleMake(unsigned int index, unsigned int cookie) {
  return index << 16 | (cookie & 0xFFFFu);
}

template <class Unit>
class PGHandleTable {
 public:
  static constexpr unsigned int kMaxUnits = 0x10000;

  explicit PGHandleTable(PGReuse reuse = PGReuse::FirstFreedFirst) : m_reuse(reuse) {}

  // (Re)creates count default units, all free with fresh cookies. False when
  // count exceeds kMaxUnits or memory runs out (the table is then empty).
  bool Init(unsigned int count) {
    Clean();
    if (count > kMaxUnits) return false;
    try {
      m_slots.reset(new Slot[count]);
      m_count = count;
      for (unsigned int i = 0; i < count; ++i) {
        m_slots[i].cookie = pgOsRandStamp(0);
        if (m_reuse != PGReuse::LowestFirst) m_free.push_back(i);
      }
    } catch (...) {
      Clean();
      return false;
    }
    return true;
  }

  // Destroys every unit; the table is empty afterwards.
  void Clean() {
    m_slots.reset();
    m_count = 0;
    m_free.clear();
    m_used = 0;
  }

  unsigned int Size() const { return m_count; }
  unsigned int UsedCount() const { return m_used; }

  // Takes a free unit and returns its new handle, or 0 when none is free.
  unsigned int Alloc() {
    unsigned int index;
    if (m_reuse == PGReuse::LowestFirst) {
      index = 0;
      while (index < m_count && m_slots[index].used) ++index;
      if (index == m_count) return 0;
    } else {
      if (m_free.empty()) return 0;
      index = m_free.front();
      m_free.pop_front();
    }
    Slot &slot = m_slots[index];
    slot.cookie = pgOsRandStamp(slot.cookie);
    slot.used = true;
    ++m_used;
    return pgHandleMake(index, slot.cookie);
  }

  // Returns a unit to the free list (by the table's order) with a new
  // cookie. False for a bad handle, which changes nothing.
  bool Free(unsigned int handle) { return release(handle, m_reuse == PGReuse::LastFreedFirst); }

  // Returns a unit just taken by Alloc, on a failure path, so it is the next
  // one taken again.
  bool PutBack(unsigned int handle) { return release(handle, true); }

  // The unit a handle names, or null for a bad handle (index out of range,
  // cookie mismatch or a free unit).
  Unit *Get(unsigned int handle) {
    const unsigned int index = pgHandleIndex(handle);
    if (index >= m_count) return nullptr;
    Slot &slot = m_slots[index];
    if (!slot.used || slot.cookie != pgHandleCookie(handle)) return nullptr;
    return &slot.unit;
  }
  const Unit *Get(unsigned int handle) const { return const_cast<PGHandleTable *>(this)->Get(handle); }
  bool IsValid(unsigned int handle) const { return Get(handle) != nullptr; }

  // The unit at index, used or free (null out of range): for an owner that
  // keeps lists of indexes and checks the unit's state itself.
  Unit *At(unsigned int index) { return index < m_count ? &m_slots[index].unit : nullptr; }

  // The current handle of the unit at index, or 0 when it is free or out of
  // range (for walks over the table in index order).
  unsigned int HandleAt(unsigned int index) const {
    if (index >= m_count || !m_slots[index].used) return 0;
    return pgHandleMake(index, m_slots[index].cookie);
  }

  // The next used unit after `handle` in index order (from the start for
  // 0), or 0 at the end.
  unsigned int Next(unsigned int handle) const {
    for (unsigned int i = handle ? pgHandleIndex(handle) + 1 : 0; i < m_count; ++i) {
      if (m_slots[i].used) return HandleAt(i);
    }
    return 0;
  }

 private:
  struct Slot {
    Unit unit{};
    uint16_t cookie = 0;
    bool used = false;
  };

  bool release(unsigned int handle, bool toFront) {
    const unsigned int index = pgHandleIndex(handle);
    if (!Get(handle)) return false;
    Slot &slot = m_slots[index];
    // The cookie stays until the unit is taken again, when Alloc draws one
    // that differs from it: restamping here too could let Alloc draw the
    // freed handle's cookie back.
    slot.used = false;
    --m_used;
    if (m_reuse != PGReuse::LowestFirst) {
      // The deque never outgrows the table, and push only fails on a fresh
      // block; keep the unit free but unlisted rather than throw.
      try {
        if (toFront) {
          m_free.push_front(index);
        } else {
          m_free.push_back(index);
        }
      } catch (...) {
      }
    }
    return true;
  }

  PGReuse m_reuse;
  std::unique_ptr<Slot[]> m_slots;
  unsigned int m_count = 0;
  std::deque<unsigned int> m_free;
  unsigned int m_used = 0;
};
