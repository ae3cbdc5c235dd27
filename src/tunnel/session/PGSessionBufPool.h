#pragma once
// Pooled block buffers of the session layer, in eight size classes of 256
// to 2048 bytes. A buffer is made on first need and then recycled; all of
// them are freed together by Clear, so the data path allocates nothing once
// the pools are warm.
//
// Threading: none; the session layer's section lock guards the pool.

#include <cstdint>
#include <memory>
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
  void Clear();
  // Buffers made so far, and those idle in the free lists.
  std::size_t Made() const;
  std::size_t Idle() const;

 private:
  struct Pool {
    std::vector<std::unique_ptr<PGSocketBlock>> all;
    std::vector<PGSocketBlock *> idle;
  };
  Pool m_pools[kPGSockPoolCount];
};
