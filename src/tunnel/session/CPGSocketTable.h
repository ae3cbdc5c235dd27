#pragma once
// CPGSocketTable: the session layer's tables of sessions ("units") and of
// staged incoming sessions ("new units"), both on PGHandleTable. A session
// id and a staged id are the table's checked handles: a handle kept past
// its unit's free, or naming a reused slot with an older cookie, names
// nothing. Units are taken in the order they were freed (at the start in
// index order) and never move while the table lives, so the layer's work
// and timer lists keep plain indexes.
//
// The table only keeps the slots: the owner fills and clears a unit's
// fields when it takes or frees one. It notes every session it hands out
// (by id, by index or taken) until the owner takes the notes, so the owner
// can publish what a hold of its lock changed (CPGSocketView).
// Threading: none inside; the owner's section lock guards it.

#include <cstdint>
#include <vector>

#include "PGAddr.h"
#include "PGHandleTable.h"
#include "PGSessionTypes.h"

class CPGSocketTable {
 public:
  // (Re)creates units and newUnits free slots; false when out of memory or
  // over the handle table's size (the tables are then empty).
  bool Init(uint32_t units, uint32_t newUnits);
  void Clean();
  uint32_t Size() const { return m_units.Size(); }
  uint32_t NewSize() const { return m_newUnits.Size(); }

  // ---- sessions ----
  // The session a live id names, or null.
  PGSocketUnit *Unit(unsigned sockId) {
    PGSocketUnit *u = m_units.Get(sockId);
    if (u) note(pgHandleIndex(sockId));
    return u;
  }
  // The unit at an index of the table, used or free (index below Size()).
  PGSocketUnit &At(uint32_t index) {
    note(index);
    return *m_units.At(index);
  }
  static unsigned IdOf(const PGSocketUnit &u) { return pgHandleMake(u.index, u.stamp); }
  // The id names a free slot whose stamp still matches (the owner clears a
  // unit's stamp once it was in use).
  bool Released(unsigned sockId);
  // Takes a free unit (its index and stamp set, the rest left to the
  // owner); null when none is free.
  PGSocketUnit *Alloc();
  // Returns a unit to the free slots; its id names no unit from now on.
  void Free(PGSocketUnit &u);
  // The used unit with a peer record, a parameter and that address; -1 if
  // none.
  int FindByAddr(const PGAddr &addr);
  // Calls fn(index, id, unit) for every unit handed out since the last
  // call (id 0 for a free slot), and forgets them. fn must not call back
  // into the table.
  template <class Fn>
  void TakeNoted(Fn fn) {
    for (uint32_t index : m_noted) {
      m_isNoted[index] = 0;
      fn(index, m_units.HandleAt(index), *m_units.At(index));
    }
    m_noted.clear();
  }

  // ---- staged incoming sessions ----
  PGSocketNewUnit *New(unsigned newId) { return m_newUnits.Get(newId); }
  PGSocketNewUnit &NewAt(uint32_t index) { return *m_newUnits.At(index); }
  unsigned NewIdAt(uint32_t index) const { return m_newUnits.HandleAt(index); }
  // A free staged unit's id (its fields left to the owner), or 0.
  unsigned NewAlloc();
  void NewFree(unsigned newId) { m_newUnits.Free(newId); }
  // The index of the staged unit from that address; -1 if none.
  int NewFindByAddr(const PGAddr &addr);

 private:
  void note(uint32_t index) {
    if (index >= m_isNoted.size() || m_isNoted[index]) return;
    m_isNoted[index] = 1;
    m_noted.push_back(index);  // reserved for every unit: never grows
  }

  PGHandleTable<PGSocketUnit> m_units{PGReuse::FirstFreedFirst};
  std::vector<uint8_t> m_isNoted;
  std::vector<uint32_t> m_noted;
  PGHandleTable<PGSocketNewUnit> m_newUnits{PGReuse::FirstFreedFirst};
};
