/*
 * Carries work from any thread to the dispatch thread. A producer fills a queue under that queue's
 * mutex, then raises a work bit, which wakes the thread to take the bit and drain the queue.
 * Handle units circulate from the free list to the caller, the queue, the host and back.
 */
#include "tunnel/node/PGNodeDispatch.h"

#include <algorithm>
#include <new>

// ---- Work bits and the thread's wait ----

void PGNodeDispatch::Raise(unsigned int bits) {
  // The bit is set before the wake, because the gate's idle hook reads the bits to decide whether
  // there is work.
  if (bits) m_bits.fetch_or(bits);
  m_gate.Wake();
}

// ---- Handle units ----

void PGNodeDispatch::HandleReset(unsigned int max) {
  std::lock_guard lock(m_handleMutex);
  m_handleFree.clear();
  m_handleQueue.clear();
  m_handleCount = m_handleQueued = 0;
  m_handleMax = max;
}

std::unique_ptr<PGNodeHandleUnit> PGNodeDispatch::HandleTake() {
  std::lock_guard lock(m_handleMutex);
  std::unique_ptr<PGNodeHandleUnit> unit;
  if (!m_handleFree.empty()) {
    unit = std::move(m_handleFree.front());
    m_handleFree.pop_front();
  } else if (m_handleCount < m_handleMax) {
    unit.reset(new (std::nothrow) PGNodeHandleUnit);
    if (unit) m_handleCount++;
  }
  return unit;
}

void PGNodeDispatch::HandleGiveBack(std::unique_ptr<PGNodeHandleUnit> unit) {
  // Swapping with an empty vector releases the memory, which clear() would not.
  if (unit->buf.size() > kPGHandleBufKeep) std::vector<char>().swap(unit->buf);
  std::lock_guard lock(m_handleMutex);
  m_handleFree.push_back(std::move(unit));
}

void PGNodeDispatch::HandlePush(std::unique_ptr<PGNodeHandleUnit> unit) {
  {
    std::lock_guard lock(m_handleMutex);
    m_handleQueue.push_back(std::move(unit));
    m_handleQueued++;
  }
  Raise(kPGDispHandle);
}

std::unique_ptr<PGNodeHandleUnit> PGNodeDispatch::HandlePop() {
  std::lock_guard lock(m_handleMutex);
  if (m_handleQueue.empty()) return nullptr;
  auto unit = std::move(m_handleQueue.front());
  m_handleQueue.pop_front();
  m_handleQueued--;
  return unit;
}

bool PGNodeDispatch::HandleScarce() {
  std::lock_guard lock(m_handleMutex);
  // With a maximum of 100, 75 queued gives 25 * 4 = 100, not scarce; 76 gives 96, scarce. The min
  // keeps the subtraction from wrapping below zero.
  return (m_handleMax - std::min(m_handleQueued, m_handleMax)) * 4 < m_handleMax;
}

// ---- Extension results ----

bool PGNodeDispatch::ExtPost(const PGNodeExtResult &result) {
  {
    std::lock_guard lock(m_extMutex);
    try {
      m_extPosted.push_back(result);
    } catch (...) {
      return false;
    }
  }
  Raise(kPGDispExtPost);
  return true;
}

void PGNodeDispatch::ExtMovePosted() {
  bool moved = false;
  {
    std::lock_guard lock(m_extMutex);
    while (!m_extPosted.empty()) {
      m_extDelivery.push_back(m_extPosted.front());
      m_extPosted.pop_front();
      moved = true;
    }
  }
  // Raised after the lock is dropped, and only if something moved, so an empty pass causes no
  // delivery.
  if (moved) Raise(kPGDispExtResult);
}

std::deque<PGNodeExtResult> PGNodeDispatch::ExtTakeDelivery() {
  std::deque<PGNodeExtResult> results;
  std::lock_guard lock(m_extMutex);
  results.swap(m_extDelivery);
  return results;
}

void PGNodeDispatch::ExtClear() {
  std::lock_guard lock(m_extMutex);
  m_extPosted.clear();
  m_extDelivery.clear();
}
