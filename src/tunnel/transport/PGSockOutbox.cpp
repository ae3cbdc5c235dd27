#include "PGSockOutbox.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "PGSockTransport.h"
#include "PGSockUdpSocket.h"

namespace {

std::atomic<bool> g_gsoAllowed{true};
std::atomic<bool> g_groAllowed{true};

thread_local PGSockOutbox t_box;
thread_local PGSockOutbox *t_current = nullptr;

// Errors by which a kernel or a device refuses an offloaded message that it
// would take as single datagrams.
bool gsoRefused(int err) {
  return err == EIO || err == EINVAL || err == EOPNOTSUPP || err == ENOPROTOOPT || err == EMSGSIZE;
}

}  // namespace

void pgSockOffloadAllow(bool gso, bool gro) {
  g_gsoAllowed.store(gso);
  g_groAllowed.store(gro);
}

bool pgSockOffloadGso() {
  return g_gsoAllowed.load();
}

bool pgSockOffloadGro() {
  return g_groAllowed.load();
}

PGSockOutbox::Scope::Scope() {
  if (t_current) return;
  t_box.clear();
  t_box.m_open = true;
  t_current = &t_box;
  m_box = &t_box;
}

PGSockOutbox::Scope::~Scope() {
  if (!m_box) return;
  t_current = nullptr;
  // Whatever a caller left unsent still goes (a call that returned early).
  if (m_box->m_open && !m_box->m_entries.empty()) m_box->Flush();
  m_box->m_open = false;
}

PGSockOutbox *PGSockOutbox::Current() {
  return t_current;
}

void PGSockOutbox::clear() {
  m_bytes.clear();
  m_entries.clear();
  m_item = 0;
  m_stable = nullptr;
  m_stableLength = 0;
  m_copied = 0;
}

bool PGSockOutbox::Queue(PGSockUdpSocket &sock, const void *data, unsigned length,
                         const sockaddr_storage &dest, socklen_t destLength) {
  if (!m_open || !data || m_entries.size() >= kEntriesMax) return false;
  // The item's bytes, alone or after a head a driver wrote before them (in
  // the item's headroom, and written again for the next path): the head is
  // copied now, the item's bytes are sent from where they are.
  const auto *from = static_cast<const uint8_t *>(data);
  const bool own = m_stable && from <= m_stable && from + length == m_stable + m_stableLength &&
                   unsigned(m_stable - from) <= kHeadMax;
  const unsigned copy = own ? unsigned(m_stable - from) : length;
  if (m_bytes.size() + copy > kBytesMax) return false;
  try {
    Entry entry{&sock, own ? m_stable : nullptr, 0, copy, length, m_item, destLength, {}, Result::Pending};
    if (copy) {
      const size_t offset = m_bytes.size();
      m_bytes.resize(offset + copy);
      std::memcpy(m_bytes.data() + offset, data, copy);
      entry.offset = uint32_t(offset);
    }
    std::memcpy(&entry.dest, &dest, std::min<size_t>(destLength, sizeof(dest)));
    m_entries.push_back(entry);
    if (!own) ++m_copied;
  } catch (...) {
    return false;
  }
  return true;
}

unsigned PGSockOutbox::iovsOf(const Entry &entry, iovec *iov) const {
  unsigned n = 0;
  if (entry.copied) iov[n++] = {const_cast<uint8_t *>(m_bytes.data() + entry.offset), entry.copied};
  if (entry.bytes) iov[n++] = {const_cast<uint8_t *>(entry.bytes), entry.length - entry.copied};
  return n;
}

bool PGSockOutbox::sameDest(const Entry &a, const Entry &b) const {
  return a.destLength == b.destLength && std::memcmp(&a.dest, &b.dest, a.destLength) == 0;
}

void PGSockOutbox::Flush() {
  m_open = false;  // what comes after goes out at once
  m_lastMessages = 0;
  m_lastCalls = 0;
  const uint32_t count = uint32_t(m_entries.size());
  for (uint32_t first = 0; first < count;) {
    uint32_t end = first + 1;
    while (end < count && m_entries[end].sock == m_entries[first].sock) ++end;
    flushSocket(first, end);
    first = end;
  }
  // Later Outcome calls read the results; the datagrams are done with.
  m_bytes.clear();
}

void PGSockOutbox::flushSocket(uint32_t first, uint32_t end) {
  PGSockUdpSocket &sock = *m_entries[first].sock;
  const bool went = sock.WithFd([&](int fd, bool gso) {
    if (fd < 0) return;
    // Messages: runs of equal datagrams to one address become one offloaded
    // message when the socket offers it (the last of a run may be shorter).
    m_messages.clear();
    for (uint32_t i = first; i < end;) {
      const Entry &head = m_entries[i];
      uint32_t next = i + 1;
      uint32_t bytes = head.length;
      if (gso && pgSockOffloadGso() && head.length > 0 && head.length <= 0xffff) {
        while (next < end && next - i < kGsoSegmentsMax && sameDest(m_entries[next], head) &&
               m_entries[next].length <= head.length && m_entries[next].length > 0 &&
               bytes + m_entries[next].length <= kGsoBytesMax) {
          bytes += m_entries[next].length;
          const bool shorter = m_entries[next].length < head.length;
          ++next;
          if (shorter) break;  // only the last segment may be short
        }
      }
      m_messages.push_back({i, next - i, uint16_t(next - i > 1 ? head.length : 0)});
      i = next;
    }
    sendMessages(sock, fd, first, end);
  });
  if (!went) {
    for (uint32_t i = first; i < end; ++i) m_entries[i].result = Result::Failed;
  }
}

void PGSockOutbox::sendMessages(PGSockUdpSocket &sock, int fd, uint32_t first, uint32_t end) {
  const size_t messages = m_messages.size();
  m_headers.assign(messages, mmsghdr{});
  // Up to two pieces per datagram: a copied head and the item's own bytes.
  m_iovs.resize(2 * size_t(end - first));
  m_iovStart.resize(messages + 1);
  m_controls.resize(messages);
  size_t at = 0;
  for (size_t m = 0; m < messages; ++m) {
    const Message &message = m_messages[m];
    m_iovStart[m] = at;
    for (uint32_t k = 0; k < message.count; ++k) at += iovsOf(m_entries[message.first + k], &m_iovs[at]);
  }
  m_iovStart[messages] = at;
  for (size_t m = 0; m < messages; ++m) {
    const Message &message = m_messages[m];
    msghdr &hdr = m_headers[m].msg_hdr;
    Entry &head = m_entries[message.first];
    hdr.msg_name = &head.dest;
    hdr.msg_namelen = head.destLength;
    hdr.msg_iov = &m_iovs[m_iovStart[m]];
    hdr.msg_iovlen = m_iovStart[m + 1] - m_iovStart[m];
    if (message.segment) {
      std::memset(m_controls[m].bytes, 0, sizeof(m_controls[m].bytes));
      hdr.msg_control = m_controls[m].bytes;
      hdr.msg_controllen = sizeof(m_controls[m].bytes);
      cmsghdr *cm = CMSG_FIRSTHDR(&hdr);
      cm->cmsg_level = SOL_UDP;
      cm->cmsg_type = UDP_SEGMENT;
      cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t segment = message.segment;
      std::memcpy(CMSG_DATA(cm), &segment, sizeof(segment));
    }
  }
  auto mark = [&](const Message &message, Result result) {
    for (uint32_t k = 0; k < message.count; ++k) m_entries[message.first + k].result = result;
  };
  bool anySent = false;
  for (size_t m = 0; m < messages;) {
    const unsigned batch = unsigned(std::min<size_t>(messages - m, kBatchMax));
    ++m_lastCalls;
    const int sent = sendmmsg(fd, &m_headers[m], batch, MSG_NOSIGNAL);
    if (sent > 0) {
      for (int k = 0; k < sent; ++k) mark(m_messages[m + size_t(k)], Result::Sent);
      m_lastMessages += unsigned(sent);
      anySent = true;
      m += size_t(sent);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    const Message &message = m_messages[m];
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // A full send buffer takes none of the rest either: they are the
      // sender's to retry, not losses.
      for (; m < messages; ++m) mark(m_messages[m], Result::Blocked);
      break;
    }
    if (message.segment && gsoRefused(err)) {
      // The offload is refused here: this socket sends single datagrams
      // from now on, starting with this message's.
      sock.GsoOff();
      for (uint32_t k = 0; k < message.count; ++k) sendOne(sock, fd, m_entries[message.first + k]);
      ++m;
      continue;
    }
    mark(message, Result::Failed);
    sock.NoteSendError(err, m_entries[message.first].dest, m_entries[message.first].destLength);
    ++m;
  }
  if (anySent) sock.NoteSent();
}

void PGSockOutbox::sendOne(PGSockUdpSocket &sock, int fd, Entry &entry) {
  ++m_lastCalls;
  iovec iov[2];
  msghdr hdr{};
  hdr.msg_name = &entry.dest;
  hdr.msg_namelen = entry.destLength;
  hdr.msg_iov = iov;
  hdr.msg_iovlen = iovsOf(entry, iov);
  for (;;) {
    const ssize_t sent = sendmsg(fd, &hdr, MSG_NOSIGNAL);
    if (sent >= 0) {
      ++m_lastMessages;
      entry.result = Result::Sent;
      sock.NoteSent();
      return;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      entry.result = Result::Blocked;
      return;
    }
    entry.result = Result::Failed;
    sock.NoteSendError(err, entry.dest, entry.destLength);
    return;
  }
}

const PGSockOutcome *PGSockOutbox::Outcomes(unsigned items) {
  m_outcomes.assign(items ? items : 1, PGSockOutcome::None);
  for (const Entry &entry : m_entries) {
    if (entry.item >= items) continue;
    PGSockOutcome &outcome = m_outcomes[entry.item];
    if (outcome == PGSockOutcome::Sent) continue;
    if (entry.result == Result::Sent) {
      outcome = PGSockOutcome::Sent;
    } else if (entry.result == Result::Blocked) {
      outcome = PGSockOutcome::Blocked;
    } else if (outcome == PGSockOutcome::None) {
      outcome = PGSockOutcome::Failed;
    }
  }
  return m_outcomes.data();
}

int PGSockOutbox::Settle(PGSockOutcome outcome, int result) {
  if (result < 1) return result;
  if (outcome == PGSockOutcome::Blocked) return kPGSockSendBlocked;
  if (outcome == PGSockOutcome::Failed) return kPGSockSendFailed;
  return result;
}
