#pragma once
// CPGSocketIntake: the batch receive queue. With batching on, the
// transport's thread copies each datagram into a free entry and holds data
// blocks back while entries are left, so that one pass under the section
// lock takes many datagrams at once: within the transport's read burst
// every data block (the owner takes the queue at the burst's close, in the
// same hold of the section lock as the burst's acks), outside one those
// that ask for no ack; anything else, or the last free entry, makes it take
// them at once.
//
// Lock: the intake lock, a leaf: taken under the section lock or alone, so
// the transport's thread does not wait for the section lock while it only
// holds a datagram back. Take runs with the section lock held and hands the
// entries out with the intake lock released.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "PGSessionTypes.h"
#include "PGSockTransport.h"

enum class PGIntakeHold {
  Held,     // kept back: more may follow before the queue is taken
  Take,     // queued: the queue should be taken now
  Dropped,  // no free entry: the datagram is lost, the queue should be taken
};

class CPGSocketIntake {
 public:
  // holding: the bit set in *assist while datagrams are held back (the
  // timer then takes them); set and cleared under the intake lock.
  CPGSocketIntake(std::atomic<uint32_t> *assist, uint32_t holding) : m_assist(assist), m_holding(holding) {}

  void Init(uint32_t count);
  void Clear();
  uint32_t Size() const { return m_size.load(); }

  // The transport's read burst opens or closes.
  void Burst(bool open);
  // Copies the datagram (buf's offset and length, checked by the caller to
  // fit kPGSockBufMax) into a free entry.
  PGIntakeHold Hold(const PGAddr &src, const PGSocketBuf &buf, uint32_t sockId, uint32_t path);
  // Calls take(entry) for every queued entry in order (section lock held by
  // the caller), then frees them; returns what the calls or-ed together.
  template <class Fn>
  int Take(Fn take) {
    {
      std::lock_guard intake(m_lock);
      m_taking.swap(m_pending);
      m_assist->fetch_and(~m_holding);  // nothing is held back for the timer now
    }
    int taken = 0;
    for (PGSocketBatchEntry *e : m_taking) taken |= take(*e);
    {
      std::lock_guard intake(m_lock);
      for (PGSocketBatchEntry *e : m_taking) m_free.push_back(e);
    }
    m_taking.clear();
    return taken;
  }

 private:
  std::atomic<uint32_t> *m_assist;
  uint32_t m_holding;
  std::atomic<uint32_t> m_size{0};
  std::mutex m_lock;
  std::vector<std::unique_ptr<PGSocketBatchEntry>> m_area;
  std::vector<PGSocketBatchEntry *> m_free;
  std::vector<PGSocketBatchEntry *> m_pending;
  std::vector<PGSocketBatchEntry *> m_taking;  // the taker only (section lock)
  bool m_burst = false;                        // under the intake lock
};
