#pragma once
// The UDP socket of a transport driver: bound exactly to the address it is
// given (a loopback address stays loopback, so tests can run two drivers on
// 127.0.0.2 and 127.0.0.3), non-blocking, with a per-datagram time-to-live
// and a count of consecutive send failures that calls the owner back after
// its threshold.
//
// Threading: the owner's (a driver's sockets are opened, used and closed
// under the rules of that driver), with two exceptions that run outside the
// owner's lock: the outbox of a transport send call (PGSockOutbox) sends what
// it queued through WithFd, and ReceiveBatch reads. Both hold the socket's
// gate shared; Open and Close hold it exclusively, so a descriptor is never
// closed or reused under them. Errors met outside the owner's lock are
// counted and reported by the next Send, under it.
//
// Offload: a socket of a kernel that takes UDP segmentation offload says so
// (Gso); a device that refuses it turns it off for the socket (GsoOff).

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "PGAddr.h"
#include "PGSocketDriv.h"

// What a driver hands up of one datagram at most (a longer one is cut).
inline constexpr unsigned kPGUdpRecvBuf = 4096;
// Datagrams one readable notice takes from a socket at most.
inline constexpr unsigned kPGUdpRecvBatch = 64;
// Datagrams read by one system call (recvmmsg), each into a slot of
// kPGUdpRecvBuf bytes of the driver's receive buffer; with coalesced reads
// (UDP GRO) fewer slots of 64 KB, each holding a run of one sender's.
inline constexpr unsigned kPGUdpRecvSlots = 16;
inline constexpr unsigned kPGUdpRecvGroSlots = 4;
inline constexpr size_t kPGUdpRecvBytes = size_t(kPGUdpRecvGroSlots) * 65536;

class PGSockUdpSocket {
 public:
  using ErrorFn = std::function<void(int err, const PGAddr &dest)>;

  PGSockUdpSocket() = default;
  ~PGSockUdpSocket() { Close(); }
  PGSockUdpSocket(const PGSockUdpSocket &) = delete;
  PGSockUdpSocket &operator=(const PGSockUdpSocket &) = delete;

  // family 0 IPv4, 1 IPv6; bufBytes 0 keeps the system's sizes. False when
  // the socket cannot be made or bound.
  // Buffer bytes sized from a driver's configuration (its buffer total in
  // KB); 0, the system's, when it gives none.
  static unsigned BufBytes(const PGSocketDrivConfig &config);
  bool Open(unsigned family, const PGAddr &bind, unsigned bufBytes, unsigned failLimit, ErrorFn onError);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  unsigned Family() const { return m_family; }
  // The bound address and port.
  const PGAddr &Local() const { return m_local; }
  // Bytes sent; a full send buffer counts as sent (Full tells it apart); -1
  // on failure (0 when the failure carried no error number). ttl 0 keeps the
  // socket's. Inside a transport send call (an open PGSockOutbox on this
  // thread) a datagram with ttl 0 is queued there and counted as sent; the
  // call settles its result after sending.
  int Send(const void *data, unsigned length, const PGAddr &dest, unsigned ttl);
  // The last Send found the send buffer full: nothing went.
  bool Full() const { return m_full; }
  // The datagram's length with its sender, or -1 when nothing was read.
  int Receive(void *buffer, unsigned size, PGAddr *from);

  // One datagram slot of ReceiveBatch.
  struct Slot {
    uint8_t *buffer;
    unsigned size;
    unsigned length;   // out
    PGAddr from;       // out
    unsigned segment;  // out: 0, or the size of the coalesced datagrams
  };
  // Reads up to count datagrams with one system call (recvmmsg); the number
  // read, 0 when none was waiting or the socket is closed. Under the gate,
  // not the owner's lock; one reader at a time (the I/O thread). On a
  // socket with coalesced reads (EnableGro) a slot may hold several
  // datagrams of one sender, each segment bytes long but the last: its
  // slots should have kGroSlotBytes.
  unsigned ReceiveBatch(Slot *slots, unsigned count);
  static constexpr unsigned kGroSlotBytes = 65536;
  // Asks the kernel for coalesced reads (UDP generic receive offload) where
  // it offers them and pgSockOffloadGro allows; true when on.
  bool EnableGro();
  bool Gro() const { return m_gro.load(std::memory_order_relaxed); }

  // Runs f(fd, gso) with the gate held shared: fd -1 when the socket is
  // closed; gso whether runs may go as offloaded messages. False when closed.
  template <class F>
  bool WithFd(F &&f) {
    std::shared_lock gate(m_gate);
    if (m_fd < 0) return false;
    f(m_fd, m_gso.load(std::memory_order_relaxed));
    return true;
  }
  bool Gso() const { return m_gso.load(std::memory_order_relaxed); }
  void GsoOff() { m_gso.store(false, std::memory_order_relaxed); }
  // Outcomes of sends made outside the owner's lock.
  void NoteSent() { m_failCount.store(0, std::memory_order_relaxed); }
  void NoteSendError(int err, const sockaddr_storage &dest, socklen_t destLength);

 private:
  int m_fd = -1;
  unsigned m_family = 0;
  void reportDeferred();
  int sendNow(const void *data, unsigned length, const PGAddr &dest, unsigned ttl);

  unsigned m_failLimit = 0;
  std::atomic<unsigned> m_failCount{0};
  bool m_full = false;
  PGAddr m_local{};
  ErrorFn m_onError;
  std::shared_mutex m_gate;
  std::atomic<bool> m_gso{false};
  std::atomic<bool> m_gro{false};
  // Errors met outside the owner's lock, reported by the next Send (a leaf
  // lock: nothing is called under it).
  std::mutex m_deferredMutex;
  unsigned m_deferredCount = 0;
  int m_deferredErr = 0;
  PGAddr m_deferredDest{};
  std::atomic<bool> m_deferred{false};
};

// One batch read of a driver's socket into its receive buffer
// (kPGUdpRecvBytes bytes), outside the driver's lock: Read fills the slots
// with one system call, then the driver may look at (and rewrite) each
// slot's sender before ForEach hands every datagram up in the order read.
// The IPv4 and IPv6 drivers read alike through it.
//
// In a build with AddressSanitizer the bytes of the buffer that no datagram
// handed up may use (past each buffer record's capacity, and the slots the
// read did not fill) are marked unreadable from Read until the batch ends,
// so that a reader that strays past a datagram's record is reported there
// rather than reading what an earlier read left.
struct PGSockUdpBatch {
  PGSockUdpSocket::Slot slots[kPGUdpRecvSlots];
  unsigned count = 0;    // slots read
  bool drained = false;  // the read filled fewer slots than offered: the socket had no more

  PGSockUdpBatch() = default;
  ~PGSockUdpBatch();
  PGSockUdpBatch(const PGSockUdpBatch &) = delete;
  PGSockUdpBatch &operator=(const PGSockUdpBatch &) = delete;

  // Reads one batch of sock into buffer (kPGUdpRecvBytes bytes); the slots
  // read (0: none waited, or the socket is closed).
  unsigned Read(PGSockUdpSocket &sock, uint8_t *buffer);
  // Calls f(from, buf) for every datagram read, in order; a coalesced run
  // goes up one datagram at a time, each in a buffer record that ends where
  // it ends (the next one follows in the slot); each cut to kPGUdpRecvBuf
  // bytes as a single read would cut it. f returns false to stop. The
  // datagrams f was called for.
  template <class F>
  unsigned ForEach(F &&f) {
    unsigned datagrams = 0;
    for (unsigned i = 0; i < count; ++i) {
      const PGSockUdpSocket::Slot &slot = slots[i];
      if (slot.segment == 0) {
        PGSocketBuf buf{slot.buffer, 0, kPGUdpRecvBuf, std::min(slot.length, kPGUdpRecvBuf)};
        ++datagrams;
        if (!f(slot.from, buf)) return datagrams;
        continue;
      }
      for (unsigned at = 0; at < slot.length; at += slot.segment) {
        const unsigned length = std::min(slot.segment, slot.length - at);
        PGSocketBuf buf{slot.buffer + at, 0, length, std::min(length, kPGUdpRecvBuf)};
        ++datagrams;
        if (!f(slot.from, buf)) return datagrams;
      }
    }
    return datagrams;
  }

 private:
  // The buffer whose unused bytes Read marked (sanitizer builds only).
  uint8_t *m_marked = nullptr;
};

// The read loop of one readable notice: batch(drained) reads and hands up
// one batch (the datagrams it took) until a read comes back short or empty
// (the wait is level-triggered, so what comes meanwhile wakes the loop
// again) or kPGUdpRecvBatch datagrams went up.
template <class Batch>
void pgSockUdpReadNotice(Batch &&batch) {
  for (unsigned n = 0; n < kPGUdpRecvBatch;) {
    bool drained = false;
    const unsigned got = batch(drained);
    if (got == 0 || drained) return;
    n += got;
  }
}
