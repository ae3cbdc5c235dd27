/*
 * The live entries are packed at the front of one array, and each operation takes the same mutex.
 * A driver gives up a descriptor through Retire, which drops the entry and queues the number; the
 * loop later collects the queue with TakeRetired and closes it. Until that close the kernel can't
 * hand the number out again, so a copy the loop is still polling can't come to mean another
 * socket.
 */
#include "PGSockFdTable.h"

#include <algorithm>

#include <unistd.h>

#include "PGSocketDriv.h"

// A driver sets an entry when it opens a socket (or opens one again under
// the same number), so every add or replace gives the entry a new identity:
// the loop's poll then registers the descriptor afresh.
PGSockFdTable::SetResult PGSockFdTable::Set(uint32_t drivType, uint32_t fd, uint32_t mask, uint32_t priv) {
  std::lock_guard lock(m_mutex);
  // Zero is skipped when the counter wraps, since a set entry's id is non-zero. Calls that end up
  // removing or ignoring also use up an id, which does no harm.
  if (++m_nextId == 0) m_nextId = 1;
  for (unsigned i = 0; i < m_used; ++i) {
    if (m_entries[i].uFd != fd) continue;
    if (mask != 0) {
      m_entries[i] = PGSockFdEntry{drivType, fd, mask, priv, m_nextId};
      return SetResult::Replaced;
    }
    std::copy(m_entries + i + 1, m_entries + m_used, m_entries + i);
    --m_used;
    return SetResult::Removed;
  }
  if (mask == 0) return SetResult::Ignored;
  if (m_used >= kPGSockFdMax) return SetResult::Full;
  m_entries[m_used++] = PGSockFdEntry{drivType, fd, mask, priv, m_nextId};
  return SetResult::Added;
}

bool PGSockFdTable::SetMask(uint32_t fd, uint32_t bits, bool set) {
  std::lock_guard lock(m_mutex);
  for (unsigned i = 0; i < m_used; ++i) {
    if (m_entries[i].uFd != fd) continue;
    m_entries[i].uMask = set ? (m_entries[i].uMask | bits) : (m_entries[i].uMask & ~bits);
    return true;
  }
  return false;
}

unsigned PGSockFdTable::Snapshot(PGSockFdEntry *out) const {
  std::lock_guard lock(m_mutex);
  std::copy(m_entries, m_entries + m_used, out);
  return m_used;
}

unsigned PGSockFdTable::Used() const {
  std::lock_guard lock(m_mutex);
  return m_used;
}

void PGSockFdTable::Clear() {
  std::lock_guard lock(m_mutex);
  m_used = 0;
}

void IPGSocketProc::RetireFd(uint32_t, int fd) {
  if (fd >= 0) close(fd);
}

void PGSockFdTable::Retire(int fd) {
  std::lock_guard lock(m_mutex);
  for (unsigned i = 0; i < m_used; ++i) {
    if (int(m_entries[i].uFd) != fd) continue;
    std::copy(m_entries + i + 1, m_entries + m_used, m_entries + i);
    --m_used;
    break;
  }
  // Queued even when no entry was found, so the descriptor still gets closed.
  m_retired.push_back(fd);
}

std::vector<int> PGSockFdTable::TakeRetired() {
  std::lock_guard lock(m_mutex);
  std::vector<int> out;
  // The swap empties the queue under the lock, so no later call returns these descriptors again.
  out.swap(m_retired);
  return out;
}
