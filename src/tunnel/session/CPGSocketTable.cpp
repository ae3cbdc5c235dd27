// The session layer's unit tables (see CPGSocketTable.h).

#include "CPGSocketTable.h"

#include <cstring>

#include "pgUtil.h"

bool CPGSocketTable::Init(uint32_t units, uint32_t newUnits) {
  if (!m_units.Init(units) || !m_newUnits.Init(newUnits)) {
    Clean();
    return false;
  }
  try {
    // The notes must exist before the loop below, because At notes each unit it returns. The whole
    // table is therefore noted afterwards, and the next TakeNoted visits every slot.
    m_isNoted.assign(units, 0);
    m_noted.reserve(units);
  } catch (...) {
    Clean();
    return false;
  }
  for (uint32_t i = 0; i < units; ++i) {
    PGSocketUnit &u = At(i);
    u.index = i;
    u.cookieLocal = pgRand32();
  }
  return true;
}

void CPGSocketTable::Clean() {
  m_units.Clean();
  m_newUnits.Clean();
  m_isNoted.clear();
  m_noted.clear();
}

bool CPGSocketTable::Released(unsigned sockId) {
  const uint32_t index = pgHandleIndex(sockId);
  if (index >= Size() || m_units.Get(sockId)) return false;
  const PGSocketUnit &u = At(index);
  // Stamp 0 is refused first, so a cleared unit matches no id, not even one whose cookie is 0.
  return u.stamp != 0 && u.stamp == pgHandleCookie(sockId);
}

PGSocketUnit *CPGSocketTable::Alloc() {
  const unsigned handle = m_units.Alloc();
  PGSocketUnit *u = m_units.Get(handle);
  if (!u) return nullptr;
  // m_units.Get bypasses Unit, so the new session has to be noted here.
  note(pgHandleIndex(handle));
  u->index = pgHandleIndex(handle);
  u->stamp = uint16_t(pgHandleCookie(handle));
  return u;
}

void CPGSocketTable::Free(PGSocketUnit &u) {
  // The handle is rebuilt from index and stamp, so the stamp set by Alloc must still be in place;
  // clear it only afterwards.
  m_units.Free(IdOf(u));
}

int CPGSocketTable::FindByAddr(const PGAddr &addr) {
  for (uint32_t i = 0; i < Size(); ++i) {
    // At also notes every slot the search passes.
    const PGSocketUnit &u = At(i);
    if (u.used && u.peer && u.param != kPGSockNoParam && pgSockSameAddr(u.addr, addr)) return int(i);
  }
  return -1;
}

unsigned CPGSocketTable::NewAlloc() {
  return m_newUnits.Alloc();
}

int CPGSocketTable::NewFindByAddr(const PGAddr &addr) {
  for (uint32_t i = 0; i < NewSize(); ++i) {
    const PGSocketNewUnit &n = NewAt(i);
    if (n.used && pgSockSameAddr(n.addr, addr)) return int(i);
  }
  return -1;
}
