/*
 * Wraps one UDP socket, with batched reads and a count of consecutive send failures that triggers
 * the error callback at a limit. A Send without its own TTL goes to the current outbox if there is
 * one; otherwise sendNow calls the kernel at once. Errors of queued datagrams come in through
 * NoteSendError and are only counted at the next Send. On the receive side PGSockUdpBatch cuts one
 * buffer into slots, has ReceiveBatch fill them and notes whether the socket ran dry.
 */
#include "PGSockUdpSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "../base/PGSocketUtil.h"
#include "PGSockOutbox.h"
#include "PGSocket.h"

// A sanitizer build marks the receive buffer's unused bytes (PGSockUdpBatch).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PG_UDP_BATCH_MARKS 1
#endif
#endif
#if !defined(PG_UDP_BATCH_MARKS) && defined(__SANITIZE_ADDRESS__)
#define PG_UDP_BATCH_MARKS 1
#endif
#ifdef PG_UDP_BATCH_MARKS
#include <sanitizer/asan_interface.h>
#endif

// A total of 0 is passed on as 0 instead of being run through the size calculation. CalcBufSize's
// result is scaled by 1024 to give bytes.
unsigned PGSockUdpSocket::BufBytes(const PGSocketDrivConfig &config) {
  if (config.uBufTotal == 0) return 0;
  return CPGSocketUDP::CalcBufSize(config.uBufTotal, config.uServerMode, config.uPeerMax) * 1024;
}

// The old socket is closed first, so a failed Open leaves the object closed rather than on its
// former socket. The new descriptor is prepared in a local and published with its settings under
// the exclusive gate.
bool PGSockUdpSocket::Open(unsigned family, const PGAddr &bind, unsigned bufBytes, unsigned failLimit,
                           ErrorFn onError) {
  Close();
  if (family > 1) return false;
  PGAddr local{};
  const int fd = SocketUDPStatic::Open(family, bufBytes, &bind, &local, nullptr);
  if (fd < 0) return false;
  // The kernel offers segmentation offload when it knows the option.
  int segment = 0;
  socklen_t segmentSize = sizeof(segment);
  const bool gso = getsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, &segmentSize) == 0;
  std::unique_lock gate(m_gate);
  m_fd = fd;
  m_gso.store(gso);
  m_gro.store(false);
  m_family = family;
  m_local = local;
  // A limit of 0 becomes 1, which reports the very first failure.
  m_failLimit = failLimit ? failLimit : 1;
  m_failCount = 0;
  m_onError = std::move(onError);
  return true;
}

// Closing and setting -1 happen under one exclusive lock, so a holder of the gate sees either an
// open descriptor or -1, never a number the system may have reused.
void PGSockUdpSocket::Close() {
  std::unique_lock gate(m_gate);
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_local = PGAddr{};
}

// Only stores the failure; the callback is left to the next Send. Several failures add up in the
// count, while error and destination are those of the last one.
void PGSockUdpSocket::NoteSendError(int err, const sockaddr_storage &dest, socklen_t) {
  std::lock_guard lock(m_deferredMutex);
  ++m_deferredCount;
  m_deferredErr = err;
  pgsock::fromSockaddr(dest, m_deferredDest);
  m_deferred.store(true);
}

void PGSockUdpSocket::reportDeferred() {
  unsigned count;
  int err;
  PGAddr dest;
  {
    // Takes the stored failures and clears them in one step, then lets go of the lock, so the
    // callback below runs without it and a new failure can be noted meanwhile.
    std::lock_guard lock(m_deferredMutex);
    count = m_deferredCount;
    err = m_deferredErr;
    dest = m_deferredDest;
    m_deferredCount = 0;
    m_deferred.store(false);
  }
  if (count == 0) return;
  // fetch_add returns the old value, hence the second count. With a limit of 3, one earlier
  // failure and two deferred ones make 3, so the callback runs once and counting restarts.
  if (m_failCount.fetch_add(count) + count >= m_failLimit) {
    m_failCount.store(0);
    if (m_onError) m_onError(err, dest);
  }
}

int PGSockUdpSocket::Send(const void *data, unsigned length, const PGAddr &dest, unsigned ttl) {
  if (m_fd < 0 || !data) return -1;
  if (m_deferred.load()) reportDeferred();
  // A datagram with its own TTL skips the outbox, because the socket option must be in place
  // exactly while it is sent. If the outbox declines a datagram, it is sent directly.
  if (ttl == 0) {
    if (PGSockOutbox *box = PGSockOutbox::Current()) {
      sockaddr_storage sa;
      const socklen_t saLength = pgsock::toSockaddr(dest, m_family, sa);
      if (box->Queue(*this, data, length, sa, saLength)) {
        m_full = false;
        return int(length);
      }
    }
  }
  return sendNow(data, length, dest, ttl);
}

// Sends at once. A nonzero ttl is set on the socket for this datagram and the former value put
// back afterwards; if it cannot be read or set, nothing is sent and the failure is not counted.
int PGSockUdpSocket::sendNow(const void *data, unsigned length, const PGAddr &dest, unsigned ttl) {
  const int level = m_family == 1 ? IPPROTO_IPV6 : IPPROTO_IP;
  const int option = m_family == 1 ? IPV6_UNICAST_HOPS : IP_TTL;
  int saved = 0;
  if (ttl != 0) {
    socklen_t size = sizeof(saved);
    const int want = int(ttl);
    if (getsockopt(m_fd, level, option, &saved, &size) != 0 ||
        setsockopt(m_fd, level, option, &want, sizeof(want)) != 0) {
      return -1;
    }
  }
  sockaddr_storage sa;
  const socklen_t saLength = pgsock::toSockaddr(dest, m_family, sa);
  ssize_t sent = sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), saLength);
  // errno is saved here because the setsockopt that restores the TTL may overwrite it.
  const int err = sent < 0 ? errno : 0;
  if (ttl != 0) setsockopt(m_fd, level, option, &saved, sizeof(saved));
  // A full send buffer is not a broken socket: the datagram is dropped, m_full records it and the
  // full length is returned, so it also resets the failure count.
  m_full = sent < 0 && (err == EAGAIN || err == EWOULDBLOCK);
  if (m_full) sent = ssize_t(length);
  if (sent >= 0) {
    m_failCount.store(0);
    return int(sent);
  }
  if (err == 0) return 0;
  if (m_failCount.fetch_add(1) + 1 >= m_failLimit) {
    m_failCount.store(0);
    if (m_onError) m_onError(err, dest);
  }
  return -1;
}

int PGSockUdpSocket::Receive(void *buffer, unsigned size, PGAddr *from) {
  if (m_fd < 0) return -1;
  return m_family == 1 ? pgSocketRecvFrom6(m_fd, buffer, size, from)
                       : pgSocketRecvFrom4(m_fd, buffer, size, from);
}

// m_gro follows the kernel's answer, and a refusal leaves plain reads working. Batches take their
// slot size from this flag, since a coalesced run needs far more room than one datagram.
bool PGSockUdpSocket::EnableGro() {
  if (m_fd < 0 || !pgSockOffloadGro()) return false;
  const int on = 1;
  const bool gro = setsockopt(m_fd, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0;
  m_gro.store(gro);
  return gro;
}

// Reads up to 64 datagrams in one system call without waiting. Returns 0 for nothing to read as
// well as for an error, and only the slots below the returned count are filled in.
unsigned PGSockUdpSocket::ReceiveBatch(Slot *slots, unsigned count) {
  if (!slots || count == 0) return 0;
  constexpr unsigned kMax = 64;
  if (count > kMax) count = kMax;
  struct Control {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(int))];
  };
  mmsghdr headers[kMax];
  iovec iovs[kMax];
  sockaddr_storage names[kMax];
  Control controls[kMax];
  const bool gro = m_gro.load(std::memory_order_relaxed);
  std::memset(headers, 0, sizeof(mmsghdr) * count);
  for (unsigned i = 0; i < count; ++i) {
    iovs[i].iov_base = slots[i].buffer;
    iovs[i].iov_len = slots[i].size;
    headers[i].msg_hdr.msg_name = &names[i];
    headers[i].msg_hdr.msg_namelen = sizeof(names[i]);
    headers[i].msg_hdr.msg_iov = &iovs[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    if (gro) {
      headers[i].msg_hdr.msg_control = controls[i].bytes;
      headers[i].msg_hdr.msg_controllen = sizeof(controls[i].bytes);
    }
  }
  // Stays -1 if the call never runs, which ends in the same 0 as an empty socket.
  int got = -1;
  WithFd([&](int fd, bool) {
    do {
      got = recvmmsg(fd, headers, count, MSG_DONTWAIT, nullptr);
    } while (got < 0 && errno == EINTR);
  });
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) {
    // A datagram larger than its slot is cut: its length says the slot's
    // size and its end is gone, as with a plain read into a short buffer.
    slots[i].length = std::min<unsigned>(headers[i].msg_len, slots[i].size);
    slots[i].segment = 0;
    pgsock::fromSockaddr(names[i], slots[i].from);
    if (!gro) continue;
    msghdr &hdr = headers[i].msg_hdr;
    for (cmsghdr *cm = CMSG_FIRSTHDR(&hdr); cm; cm = CMSG_NXTHDR(&hdr, cm)) {
      if (cm->cmsg_level != SOL_UDP || cm->cmsg_type != UDP_GRO) continue;
      int segment = 0;
      std::memcpy(&segment, CMSG_DATA(cm), sizeof(segment));
      // A segment size counts only when the slot holds more than one datagram. Length 3000 with
      // segment 1200 means 1200, 1200 and 600; length 1200 with segment 1200 stays 0, a single
      // datagram.
      if (segment > 0 && unsigned(segment) < slots[i].length) slots[i].segment = unsigned(segment);
    }
  }
  return unsigned(got);
}

namespace {

#ifdef PG_UDP_BATCH_MARKS
// The test matters for a fully used slot: an empty range is skipped, and a reversed one would turn
// into a huge size.
void udpBatchMarkUnused(uint8_t *from, uint8_t *to) {
  if (from < to) ASAN_POISON_MEMORY_REGION(from, size_t(to - from));
}
void udpBatchMarkUsable(uint8_t *buffer) {
  ASAN_UNPOISON_MEMORY_REGION(buffer, kPGUdpRecvBytes);
}
#endif

}  // namespace

// The buffer belongs to the caller and may be used again, so the marks must not outlive the batch.
PGSockUdpBatch::~PGSockUdpBatch() {
#ifdef PG_UDP_BATCH_MARKS
  if (m_marked) udpBatchMarkUsable(m_marked);
#endif
}

// Splits buffer into equal slots, fewer and larger ones with GRO, and reads once. The buffer must
// span kPGUdpRecvBytes; a null one gives count 0.
unsigned PGSockUdpBatch::Read(PGSockUdpSocket &sock, uint8_t *buffer) {
  const bool gro = sock.Gro();
  const unsigned offered = gro ? kPGUdpRecvGroSlots : kPGUdpRecvSlots;
  const unsigned slotBytes = gro ? PGSockUdpSocket::kGroSlotBytes : kPGUdpRecvBuf;
#ifdef PG_UDP_BATCH_MARKS
  // Marks from the previous read must go before the next one, or writing new datagrams into those
  // bytes would be reported as an error.
  if (m_marked) udpBatchMarkUsable(m_marked);
  m_marked = nullptr;
#endif
  for (unsigned i = 0; i < offered; ++i)
    slots[i] = {buffer + size_t(i) * slotBytes, slotBytes, 0, PGAddr{}, 0};
  count = buffer ? sock.ReceiveBatch(slots, offered) : 0;
  // A short batch means the socket had no more to give, so the caller can stop; a full one means
  // more may be waiting.
  drained = count < offered;
#ifdef PG_UDP_BATCH_MARKS
  if (buffer) {
    // ForEach hands a slot up as records of kPGUdpRecvBuf bytes' capacity
    // (a single datagram) or of each segment's own length (a coalesced run).
    m_marked = buffer;
    // Slots without a datagram are marked whole, filled ones only past the part that may be used.
    for (unsigned i = 0; i < offered; ++i) {
      const PGSockUdpSocket::Slot &slot = slots[i];
      uint8_t *used = slot.buffer;
      if (i < count) used += slot.segment ? slot.length : std::min(kPGUdpRecvBuf, slotBytes);
      udpBatchMarkUnused(used, slot.buffer + slotBytes);
    }
    udpBatchMarkUnused(buffer + size_t(offered) * slotBytes, buffer + kPGUdpRecvBytes);
  }
#endif
  return count;
}
