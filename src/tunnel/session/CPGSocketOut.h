#pragma once
// CPGSocketOut: the session layer's send-out queue. Datagrams are prepared
// under the section lock (Push) and encrypted and handed to the transport
// after it is released (Flush), so incoming acknowledgements and the node's
// sends never wait for AES or a system call.
//
// Locks: the out lock guards the queue and the spare buffers and is a leaf
// (Push takes it under the section lock); the flush mutex lets one thread
// at a time send, and is taken with no lock of the layer held. Push's own
// stash of spare buffers is guarded by the section lock every Push comes
// with. Nothing here reaches the sessions: the sends whose results differ
// from what was assumed under the lock come back to the caller of Flush.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CPGCrypto.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"

// One datagram on its way out: prepared under the section lock, encrypted
// (when cipher is set) and sent after it.
struct PGSocketOutItem {
  std::unique_ptr<uint8_t[]> mem;  // kPGSockOutSize bytes, datagram at the headroom
  uint32_t length = 0;
  uint32_t peer = 0, path = 0, flags = 0;
  uint32_t cryptLen = 0;  // bytes after the block head to encrypt
  const CPGCrypto::Cipher *cipher = nullptr;
  // The first item of a run under one cipher holds it for the run: the
  // queue is sent and let go of as a whole.
  std::shared_ptr<const CPGCrypto::Cipher> hold;
  // A data block's send result is checked against what was assumed.
  bool block = false, report = false;
  uint32_t sockId = 0, prio = 0, blockNo = 0;
};

// A send that did not go as assumed under the lock (failed, or another path).
struct PGSocketOutResult {
  uint32_t sockId, prio, blockNo, asked, used;
  bool sent;
  bool blocked;  // refused by a full send buffer: nothing went
};

// The data block a queued datagram carries, for its send result.
struct PGSocketOutBlock {
  uint32_t sockId, prio, blockNo;
  bool report;  // its result is wanted even when it went as asked
};

inline constexpr uint32_t kPGSockOutSize = kPGSockHeadroom + kPGSockBufMax;
inline constexpr std::size_t kPGSockOutSpareMax = 1024;
inline constexpr std::size_t kPGSockOutBatchMax = 64;  // datagrams per transport call
// A flush finding this many datagrams queued hands them to the send thread
// (CPGSocketOutFeed): fewer leave at once on the caller's thread, where a
// wake-up would cost more than the send. At 8 the send thread was woken a
// quarter more often for the same stream, with no more gained.
inline constexpr uint32_t kPGSockOutHandMin = 32;

class CPGSocketOut {
 public:
  explicit CPGSocketOut(IPGSockTransport *transport) : m_transport(transport) {}
  CPGSocketOut(const CPGSocketOut &) = delete;
  CPGSocketOut &operator=(const CPGSocketOut &) = delete;

  // Queues a datagram copied from data (length bytes) for the peer record.
  // With a cipher, data is a block in the clear: it gets its zero pad and
  // pad byte here and is encrypted after the block head when sent. With a
  // block, its send result is checked. False when it cannot be queued.
  bool Push(uint32_t peer, const uint8_t *data, uint32_t length, uint32_t path, uint32_t flags,
            const std::shared_ptr<const CPGCrypto::Cipher> &cipher, const PGSocketOutBlock *block);
  // Sends what is queued; the caller holds no lock of the layer. The sends
  // whose results must be set right are appended to results.
  void Flush(std::vector<PGSocketOutResult> &results);
  bool Pending() const { return m_count.load(std::memory_order_acquire) != 0; }
  // Datagrams queued and not yet taken by a flusher.
  uint32_t PendingCount() const { return m_count.load(std::memory_order_acquire); }
  // Drops what is queued and the spare buffers.
  void Clear();

 private:
  void sendAll(PGSocketOutItem *items, std::size_t count, std::vector<PGSocketOutResult> &results);

  IPGSockTransport *m_transport;
  // items under m_lock (a leaf), sent under m_flush
  std::mutex m_lock;
  std::vector<PGSocketOutItem> m_queue;
  std::vector<std::unique_ptr<uint8_t[]>> m_spare;
  std::atomic<uint32_t> m_count{0};
  // Push's (the section lock's): spares taken from m_spare in one go
  std::vector<std::unique_ptr<uint8_t[]>> m_stash;
  std::mutex m_flush;
  // flushing thread only:
  std::vector<PGSocketOutItem> m_sending;
  std::vector<PGSockSendItem> m_batch;
  std::vector<PGSocketBuf> m_bufs;
  std::vector<CPGCrypto::Cipher::Item> m_crypt;
};
