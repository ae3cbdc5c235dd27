#pragma once
// The transport's descriptor table: which driver descriptors the I/O loop
// waits on, for reading and/or writing, and the private value handed back
// to the driver's SelectProc.
//
// Drivers change it from the I/O thread and, when a session-layer operation
// enables or disables a driver under the transport lock, from that caller's
// thread; the loop copies it before every wait. So the table has its own
// small lock, a leaf: nothing is called while it is held.

#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr unsigned kPGSockFdMax = 64;

struct PGSockFdEntry {
  uint32_t uDrivType = 0;
  uint32_t uFd = 0;
  uint32_t uMask = 0;  // bit 0 read, bit 1 write
  uint32_t uPriv = 0;
  uint32_t uId = 0;  // new (non-zero) whenever Set adds or replaces the entry
};

class PGSockFdTable {
 public:
  enum class SetResult { Replaced, Removed, Added, Ignored, Full };

  // An entry for fd is replaced (mask non-zero) or removed (mask 0, later
  // entries move down); a new fd is appended unless the table is full.
  SetResult Set(uint32_t drivType, uint32_t fd, uint32_t mask, uint32_t priv);
  // Sets or clears bits in the mask of the first entry for fd; false when
  // there is none.
  bool SetMask(uint32_t fd, uint32_t bits, bool set);
  // Copies the table into out (room kPGSockFdMax); the entry count.
  unsigned Snapshot(PGSockFdEntry *out) const;
  unsigned Used() const;
  void Clear();
  // Removes fd's entry and keeps fd to be closed by the loop (TakeRetired).
  void Retire(int fd);
  // The descriptors retired so far; the caller closes them.
  std::vector<int> TakeRetired();

 private:
  mutable std::mutex m_mutex;
  PGSockFdEntry m_entries[kPGSockFdMax];
  unsigned m_used = 0;
  uint32_t m_nextId = 0;
  std::vector<int> m_retired;
};
