// The send-out queue: datagrams are prepared under the section lock and
// encrypted and handed to the transport after it is released, so incoming
// acknowledgements and the node's sends never wait for AES or a system call.
//
// Order: items are queued under the section lock, so the queue holds them in
// the order the session logic made them; one thread at a time (the flush
// mutex) takes them in that order and sends them, so every session's
// datagrams leave in the order they were made. A thread that finds the flush
// mutex taken leaves its items to the holder, who looks again after letting
// go of it.
//
// Results: under the lock a data block is counted as sent on the path it was
// asked for; the few sends that fail, or that the transport put on another
// path, are set right afterwards under the lock, when the block is still
// waiting for its acknowledgement. A path in back-off leaves it only once a
// send on it is known to have gone, so those sends report success too. A
// block a full send buffer refused is marked missing, with no path back-off,
// and goes again from the next tick on.

#include "CPGSocketOut.h"

#include <algorithm>
#include <cstring>

#include "CPGSocket.h"
#include "PGLog.h"
#include "PGWireSession.h"

bool CPGSocketOut::Push(uint32_t peer, const uint8_t *data, uint32_t length, uint32_t path, uint32_t flags,
                        const std::shared_ptr<const CPGCrypto::Cipher> &cipher,
                        const PGSocketOutBlock *block) {
  if (!m_transport || !peer || length > kPGSockBlockMax || (cipher && length < kPGSockBlockHead))
    return false;
  PGSocketOutItem item;
  if (m_stash.empty()) {
    // The flusher's spares, all at once: the out lock is taken once per
    // datagram (to queue it), not twice.
    std::lock_guard o(m_lock);
    m_stash.swap(m_spare);
  }
  if (!m_stash.empty()) {
    item.mem = std::move(m_stash.back());
    m_stash.pop_back();
  }
  if (!item.mem) {
    item.mem.reset(new (std::nothrow) uint8_t[kPGSockOutSize]);
    if (!item.mem) return false;
  }
  uint8_t *d = item.mem.get() + kPGSockHeadroom;
  std::memcpy(d, data, length);
  if (cipher) {
    const uint32_t plain = length - kPGSockBlockHead;
    const uint32_t pad = uint32_t(pgSessPadCount(plain));
    std::memset(d + length, 0, pad);
    d[length + pad] = uint8_t(pad);
    item.cryptLen = plain + pad;
    length += pad + 1;
  }
  item.length = length;
  item.peer = peer;
  item.path = path;
  item.flags = flags;
  item.cipher = cipher.get();
  if (block) {
    item.block = true;
    item.report = block->report;
    item.sockId = block->sockId;
    item.prio = block->prio;
    item.blockNo = block->blockNo;
  }
  std::lock_guard o(m_lock);
  // A cipher the queue's last item already holds is held for this one too.
  if (item.cipher && (m_queue.empty() || m_queue.back().cipher != item.cipher)) item.hold = cipher;
  m_queue.push_back(std::move(item));
  m_count.fetch_add(1, std::memory_order_release);
  return true;
}

// Encrypts the items and hands them to the transport in one batch; the
// sends whose results must be set right go to results.
void CPGSocketOut::sendAll(PGSocketOutItem *items, std::size_t count,
                           std::vector<PGSocketOutResult> &results) {
  m_batch.resize(count);
  m_bufs.resize(count);
  // The batch's blocks are encrypted together: their chains run side by side.
  m_crypt.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    PGSocketOutItem &item = items[i];
    m_crypt[i] = {item.cryptLen ? item.cipher : nullptr, item.mem.get() + kPGSockHeadroom + kPGSockBlockHead,
                  item.cryptLen, !item.cryptLen};
  }
  CPGCrypto::Cipher::EncryptEach(m_crypt.data(), count);
  for (std::size_t i = 0; i < count; ++i) {
    PGSocketOutItem &item = items[i];
    m_bufs[i] = {item.mem.get(), kPGSockHeadroom, kPGSockOutSize, item.length};
    m_batch[i] = PGSockSendItem{item.peer, m_crypt[i].ok ? &m_bufs[i] : nullptr, item.path, item.flags};
  }
  m_transport->SendBatch(m_batch.data(), unsigned(count));
  for (std::size_t i = 0; i < count; ++i) {
    const PGSocketOutItem &item = items[i];
    const PGSockSendItem &sent = m_batch[i];
    const bool went = sent.buf && sent.result > 0;
    const bool blocked = sent.buf && sent.result == kPGSockSendBlocked;
    const uint32_t used = went ? sent.usedCnnt : 0;
    if (!item.block || (went && used == item.path && !item.report)) continue;
    results.push_back({item.sockId, item.prio, item.blockNo, item.path, used, went, blocked});
  }
}

void CPGSocketOut::Flush(std::vector<PGSocketOutResult> &results) {
  for (;;) {
    std::unique_lock f(m_flush, std::try_to_lock);
    if (!f.owns_lock()) return;  // the holder sends ours too
    for (;;) {
      {
        std::lock_guard o(m_lock);
        if (m_queue.empty()) break;
        m_sending.swap(m_queue);
        m_count.store(0, std::memory_order_relaxed);
      }
      // Bounded batches keep the transport's lock from being held long.
      for (std::size_t at = 0; at < m_sending.size(); at += kPGSockOutBatchMax) {
        const std::size_t n = std::min(m_sending.size() - at, kPGSockOutBatchMax);
        sendAll(m_sending.data() + at, n, results);
      }
      std::lock_guard o(m_lock);
      for (PGSocketOutItem &item : m_sending) {
        if (m_spare.size() < kPGSockOutSpareMax) m_spare.push_back(std::move(item.mem));
      }
      m_sending.clear();
    }
    f.unlock();
    // Items queued while another thread was turned away are ours now.
    if (!m_count.load(std::memory_order_acquire)) break;
  }
}

void CPGSocketOut::Clear() {
  std::lock_guard f(m_flush);
  std::lock_guard o(m_lock);
  m_queue.clear();
  m_spare.clear();  // Push's stash stays: it is the section lock's
  m_count.store(0);
}
