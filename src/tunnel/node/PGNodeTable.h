#pragma once
// A node table: a fixed array of units named by checked handles. The
// handle table decides the cookies and the order of reuse (units come back
// in the order they were freed); the units themselves live in one array, so
// the node can reach a free unit's kept buffers and tell whether a pointer
// lies inside the table.
//
// Threading: none; the node's section lock guards it.

#include <functional>
#include <memory>
#include <new>

#include "PGHandleTable.h"

template <class Unit>
class PGNodeTable {
 public:
  PGNodeTable() : m_handles(PGReuse::FirstFreedFirst) {}

  // Every unit default-constructed and free, in index order. False when
  // memory runs out (the table is then empty).
  bool Init(unsigned int count) {
    Clean();
    m_units.reset(new (std::nothrow) Unit[count ? count : 1]);
    if (!m_units || !m_handles.Init(count)) {
      Clean();
      return false;
    }
    m_size = count;
    return true;
  }
  void Clean() {
    m_handles.Clean();
    m_units.reset();
    m_size = 0;
  }
  unsigned int Size() const { return m_size; }

  // A free unit's new handle, or 0 when none is free.
  unsigned int Alloc() { return m_handles.Alloc(); }
  // Back to the tail of the free list with a new cookie.
  bool Free(unsigned int handle) { return m_handles.Free(handle); }
  // A unit just taken goes back to the head, to be taken next.
  bool PutBack(unsigned int handle) { return m_handles.PutBack(handle); }

  // The unit a live handle names, or null.
  Unit *Get(unsigned int handle) {
    return m_handles.IsValid(handle) ? &m_units[pgHandleIndex(handle)] : nullptr;
  }
  // The unit at an index whether free or not, or null outside the table.
  Unit *At(unsigned int index) { return index < m_size ? &m_units[index] : nullptr; }
  unsigned int HandleAt(unsigned int index) const { return m_handles.HandleAt(index); }
  // The index of a unit pointer, or -1 for a pointer outside the table.
  long IndexOf(const Unit *unit) const {
    if (!unit || !m_units) return -1;
    std::less_equal<const Unit *> le;
    std::less<const Unit *> lt;
    if (!le(m_units.get(), unit) || !lt(unit, m_units.get() + m_size)) return -1;
    return long(unit - m_units.get());
  }

 private:
  PGHandleTable<char> m_handles;
  std::unique_ptr<Unit[]> m_units;
  unsigned int m_size = 0;
};
