#pragma once
// Pooled block buffers of the session layer, in eight size classes of 256
// to 2048 bytes. A buffer is made on first need and then recycled; all of
// them are freed together by Clear, so the data path allocates nothing once
// the pools are warm.
//
// Threading: the session layer's section lock guards the pool, but Return:
// a caller with no lock hands blocks back through the return list (the
// return lock, a leaf), which Alloc takes in when a free list runs dry.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "PGSessionTypes.h"

class PGSessionBufPool {
 public:
  // A buffer for length bytes (plus the 24-byte block head unless headless),
  // its datagram offset at 88 (head still to be written before it) or 64,
  // the data copied in when given. Null when the datagram would exceed 1336
  // bytes or memory runs out.
  PGSocketBlock *Alloc(const void *data, uint32_t length, bool headless);
  // Back to its pool; false for a buffer of no pool or one already free.
  bool Free(PGSocketBlock *block);
  // Blocks of this pool back from a caller holding no lock (any thread).
  void Return(PGSocketBlock *const *blocks, std::size_t count);
  void Clear();
  // Buffers made so far, and those idle in the free lists (returned ones
  // once taken in).
  std::size_t Made() const;
  std::size_t Idle() const;

 private:
  struct Pool {
    std::vector<std::unique_ptr<PGSocketBlock>> all;
    std::vector<PGSocketBlock *> idle;
  };
  // Moves the returned blocks into their free lists.
  void takeReturned();

  Pool m_pools[kPGSockPoolCount];
  std::mutex m_returnLock;
  std::vector<PGSocketBlock *> m_returned;  // under m_returnLock
  std::atomic<bool> m_anyReturned{false};
};
