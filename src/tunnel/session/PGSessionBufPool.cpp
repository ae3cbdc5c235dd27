/*
 * Hands out block buffers by size class and recycles them. Each class owns its buffers in one list
 * and keeps raw pointers to the free ones in another, so a block in use is still owned by the
 * pool. Alloc tries the free list, then the blocks handed back through Return, and only then makes
 * a new buffer. The idle flag, set by Free and Return and cleared by Alloc, keeps a block from
 * being queued twice.
 */
#include "PGSessionBufPool.h"

#include <cstring>
#include <new>

#include "PGLog.h"

PGSocketBlock *PGSessionBufPool::Alloc(const void *data, uint32_t length, bool headless) {
  // Summed in 64 bits, so a length near the 32-bit limit cannot wrap past the size check.
  const uint64_t need = uint64_t(length) + (headless ? 0 : kPGSockBlockHead);
  if (need > kPGSockBlockMax) {
    pgLogPrint(1, "CPGSocket::BufAlloc: Data size too long, uSizeTemp=%llu", (unsigned long long)need);
    return nullptr;
  }
  // For 1000 bytes with a head, need is 1024; adding 96 and rounding up gives 1280, which is pool
  // index 4.
  const uint32_t capacity = uint32_t((need + 96 + 255) / 256 * 256);
  Pool &pool = m_pools[capacity / 256 - 1];
  // The relaxed flag only avoids taking the lock; a missed return costs one new buffer, as the
  // list itself is read under the lock.
  if (pool.idle.empty() && m_anyReturned.load(std::memory_order_relaxed)) takeReturned();
  PGSocketBlock *block = nullptr;
  if (!pool.idle.empty()) {
    block = pool.idle.back();
    pool.idle.pop_back();
  } else {
    auto made = std::unique_ptr<PGSocketBlock>(new (std::nothrow) PGSocketBlock);
    if (!made) {
      pgLogPrint(1, "Socket: BufAlloc: no free buffer.");
      return nullptr;
    }
    made->data.reset(new (std::nothrow) uint8_t[capacity]);
    if (!made->data) return nullptr;
    made->capacity = capacity;
    block = made.get();
    pool.all.push_back(std::move(made));
  }
  block->idle = false;
  block->state = 0;
  block->handle = 0;
  block->blockNo = 0;
  block->lastPath = 0x7FFFFFFF;
  block->offset = kPGSockHeadroom + (headless ? 0 : kPGSockBlockHead);
  block->length = 0;
  // Without data the length stays 0 and the caller sets it after filling the block.
  if (data && length) {
    std::memcpy(block->data.get() + block->offset, data, length);
    block->length = length;
  }
  return block;
}

bool PGSessionBufPool::Free(PGSocketBlock *block) {
  if (!block) {
    pgLogPrint(1, "CPGSocket::BufFree: NULL");
    return false;
  }
  // Capacity 0 wraps to a huge index, which the range check below refuses.
  const uint32_t index = block->capacity / 256 - 1;
  if (block->capacity % 256 != 0 || index >= kPGSockPoolCount) {
    pgLogPrint(1, "CPGSocket::BufFree: Invalid buffer size.");
    return false;
  }
  if (block->idle) return false;
  block->offset = 0;
  block->length = 0;
  block->idle = true;
  m_pools[index].idle.push_back(block);
  return true;
}

// A returned block counts as free at once (a second Free of it is refused);
// it waits in the return list until Alloc takes it in.
void PGSessionBufPool::Return(PGSocketBlock *const *blocks, std::size_t count) {
  std::lock_guard lock(m_returnLock);
  for (std::size_t k = 0; k < count; ++k) {
    PGSocketBlock *block = blocks[k];
    if (!block || block->idle || block->capacity % 256 != 0 || block->capacity / 256 - 1 >= kPGSockPoolCount)
      continue;
    block->offset = 0;
    block->length = 0;
    block->idle = true;
    try {
      m_returned.push_back(block);
    } catch (...) {
      // Out of memory: the block stays made but unused until Clear.
    }
  }
  m_anyReturned.store(!m_returned.empty(), std::memory_order_relaxed);
}

void PGSessionBufPool::takeReturned() {
  std::lock_guard lock(m_returnLock);
  // Every class is refilled, not just the one that ran dry.
  for (PGSocketBlock *block : m_returned) m_pools[block->capacity / 256 - 1].idle.push_back(block);
  m_returned.clear();
  m_anyReturned.store(false, std::memory_order_relaxed);
}

void PGSessionBufPool::Clear() {
  {
    std::lock_guard lock(m_returnLock);
    m_returned.clear();
    m_anyReturned.store(false, std::memory_order_relaxed);
  }
  // This frees blocks still in use as well, so no caller may hold one across Clear.
  for (Pool &pool : m_pools) {
    pool.idle.clear();
    pool.all.clear();
  }
}

std::size_t PGSessionBufPool::Made() const {
  std::size_t n = 0;
  for (const Pool &pool : m_pools) n += pool.all.size();
  return n;
}

// Made minus Idle also counts returned blocks not yet taken in.
std::size_t PGSessionBufPool::Idle() const {
  std::size_t n = 0;
  for (const Pool &pool : m_pools) n += pool.idle.size();
  return n;
}
