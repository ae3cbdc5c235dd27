/*
 * Carries requests to a service over UDP and collects the replies, both cut into numbered slices
 * that a 32-bit mask tracks. PutRequest queues a request; SecondProc, driven with a clock in
 * seconds, resolves the service, reads datagrams, sends, and then reports finished requests
 * through callbacks, after which GetReply fetches the data. A request moves from Queued through
 * Sent, Acked and Receiving to Finished and Reported, and a timeout can cut this short. The
 * client's state is shared under m_lock, which the private passes expect to be held already. A
 * process-wide registry maps a context number to its client.
 */
#include "CPGDataCollectClt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "CPGAsyncDomain.h"
#include "PGLog.h"
#include "PGWire.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {

bool isV6Addr(const PGAddr &a) {
  return pgAddrType(&a) == kPgAddrIPv6;
}

// Gives the mask with one bit per slice: 3 slices give (1 << 3) - 1 = 7. Shifting a 32-bit value
// by 32 is undefined, hence the separate case. A count of 0 gives 0, which every mask satisfies,
// so an empty request or reply completes at its first valid ack or slice.
std::uint32_t allSlices(unsigned count) {
  return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

}  // namespace

// One exchange, reusing its fields for both directions. While Sent, mask holds the slices the
// service has confirmed; while Receiving, it holds the slices that have arrived. data likewise
// holds the request first and the reply later. phaseSecond is when the current phase began and is
// what timeouts are measured from, while lastSend just notes the latest transmission.
struct CPGDataCollectClt::Request {
  std::uint32_t sessId = 0;
  State state = State::Queued;
  unsigned action = 0, flags = 0, order = 0, timeout = 30, result = 0;
  unsigned sliceCount = 0;
  std::uint32_t mask = 0;
  std::uint32_t phaseSecond = 0, lastSend = 0;
  std::unique_ptr<std::uint8_t[]> data;
  unsigned capacity = 0, length = 0;
};

CPGDataCollectClt::CPGDataCollectClt(std::function<std::uint32_t()> rand)
    : m_rand(rand ? std::move(rand) : std::function<std::uint32_t()>(pgOsRand32)) {}

CPGDataCollectClt::~CPGDataCollectClt() {
  Close();
}

// Opening an already open client succeeds but keeps the first context. PutRequest returns 0 until
// this has run.
bool CPGDataCollectClt::Open(std::uint32_t context) {
  {
    std::lock_guard lock(m_lock);
    if (m_open) return true;
    m_buffer = std::make_unique<std::uint8_t[]>(kBufferBytes);
    m_context = context;
    m_open = true;
  }
  // Registered after m_lock is released, so the registry's lock is not taken while the client's
  // own is held.
  pgCollectRegistry().Set(context, this);
  return true;
}

// Drops queued and unfinished requests without calling their callbacks. The resolved service
// address is kept, so a later Open can send without a new lookup.
void CPGDataCollectClt::Close() {
  std::uint32_t context;
  {
    std::lock_guard lock(m_lock);
    if (!m_open) return;
    closeSockets();
    m_buffer.reset();
    m_requests.clear();
    m_work = 0;
    m_idleSince = 0;
    m_now = 0;
    m_open = false;
    context = m_context;
  }
  // Another client may have registered under the same context since, and its entry must stay.
  if (pgCollectRegistry().Find(context) == this) pgCollectRegistry().Set(context, nullptr);
}

// Gates PutRequest and GetReply; requests already accepted still go through the passes in
// SecondProc.
void CPGDataCollectClt::SetEnable(unsigned enabled) {
  std::lock_guard lock(m_lock);
  m_enabled = enabled;
}

// The pointer is kept but not owned, so proc must outlive its use here. Null removes the callback
// for that action.
bool CPGDataCollectClt::SetCallback(unsigned action, IPGDataCollectProc *proc) {
  if (action >= kActions) return false;
  std::lock_guard lock(m_lock);
  m_callbacks[action] = proc;
  return true;
}

// Keeps at most four names and forces a new lookup. The sockets are closed because the new service
// may use the other address family, and receivePass relies on at most one of them being open.
void CPGDataCollectClt::SetService(std::vector<std::string> names, std::uint16_t basePort) {
  std::lock_guard lock(m_lock);
  if (names.size() > 4) names.resize(4);
  m_names = std::move(names);
  m_basePort = basePort;
  m_resolved = false;
  m_failCount = 0;
  m_failSecond = 0;
  closeSockets();
}

// Returns the new session id, or 0 when the request is refused. With a full list, a new request
// can only take the place of one with the same action that is still Queued, as the others are
// already in progress.
std::uint32_t CPGDataCollectClt::PutRequest(unsigned action, unsigned flags, unsigned order,
                                            unsigned timeoutSec, const void *data, unsigned length) {
  if (length > kMaxRequestBytes || (length && !data)) return 0;
  std::lock_guard lock(m_lock);
  if (!m_open || !m_enabled) return 0;

  Request *r = nullptr;
  std::uint32_t previousId = 0;
  if (m_requests.size() < kMaxRequests) {
    m_requests.push_back(std::make_unique<Request>());
    r = m_requests.back().get();
  } else {
    auto pick = m_requests.end();
    // Picks the lowest order, the earliest on a tie. With queued orders 3 and 7, a new order 5
    // replaces the 3 and moves to the back of the list; a new order 2 also replaces the 3 but
    // keeps its position.
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
      if ((*it)->state == State::Queued && (*it)->action == action &&
          (pick == m_requests.end() || (*it)->order < (*pick)->order))
        pick = it;
    }
    if (pick == m_requests.end()) return 0;
    previousId = (*pick)->sessId;
    if ((*pick)->order <= order) {
      auto moved = std::move(*pick);
      m_requests.erase(pick);
      m_requests.push_back(std::move(moved));
      r = m_requests.back().get();
    } else {
      r = pick->get();
    }
  }

  // Rounds up: kSliceBytes + 1 bytes need 2 slices, and an empty request needs 0 and gets no
  // buffer.
  unsigned slices = (length + kSliceBytes - 1) / kSliceBytes;
  r->data.reset(slices ? new (std::nothrow) std::uint8_t[slices * kSliceBytes] : nullptr);
  if (slices && !r->data) {
    // The entry is already in the list, so it has to go before returning, or a pass would send it
    // without data.
    m_requests.erase(
        std::find_if(m_requests.begin(), m_requests.end(), [r](auto &p) { return p.get() == r; }));
    return 0;
  }
  // 0 means failure to the caller, and the replaced request's id must not come back, or its late
  // replies would match the new request.
  do r->sessId = m_rand();
  while (r->sessId == 0 || r->sessId == previousId);
  r->state = State::Queued;
  r->action = action;
  r->flags = flags;
  r->order = order;
  r->timeout = timeoutSec ? timeoutSec : 30;
  r->result = 0;
  r->sliceCount = slices;
  r->mask = 0;
  r->phaseSecond = m_now;
  r->lastSend = 0;
  r->capacity = slices * kSliceBytes;
  r->length = length;
  if (length) std::memcpy(r->data.get(), data, length);
  pgLogDebug("CPGDataCollectClt::PutRequest: uAction=%u, uSize=%u", action, length);
  // Bit 1 of m_work turns on the network passes, bit 2 the reporting pass. Clearing m_idleSince
  // cancels a pending socket close.
  m_work |= 1;
  m_idleSince = 0;
  return r->sessId;
}

// Finds the request only once it is Reported, which lasts about three seconds. The request is
// removed even when the buffer is too small, so the caller gets one attempt; size is updated only
// on success.
bool CPGDataCollectClt::GetReply(std::uint32_t sessId, unsigned *action, void *buf, unsigned *size) {
  std::lock_guard lock(m_lock);
  if (!m_open || !m_enabled || !size) return false;
  auto it = std::find_if(m_requests.begin(), m_requests.end(),
                         [&](auto &r) { return r->sessId == sessId && r->state == State::Reported; });
  if (it == m_requests.end()) return false;
  Request &r = **it;
  bool fitted = *size >= r.length && (buf || r.length == 0);
  if (fitted) {
    if (action) *action = r.action;
    if (r.length) std::memcpy(buf, r.data.get(), r.length);
    *size = r.length;
    pgLogDebug("CPGDataCollectClt::GetReply: uAction=%u, uSize=%u", r.action, r.length);
  }
  m_requests.erase(it);
  markIdleIfEmpty(m_now);
  return fitted;
}

// Clearing m_work also stops the passes that call this, so m_idleSince keeps the moment the list
// ran empty instead of moving on each second.
void CPGDataCollectClt::markIdleIfEmpty(std::uint32_t t) {
  if (!m_requests.empty()) return;
  m_idleSince = t;
  m_work = 0;
}

void CPGDataCollectClt::SecondProc(std::uint32_t t) {
  std::vector<std::pair<IPGDataCollectProc *, std::pair<std::uint32_t, unsigned>>> reports;
  std::uint32_t context;
  {
    std::lock_guard lock(m_lock);
    if (!m_open) return;
    m_now = t;
    context = m_context;
    if (m_work & 1) {
      // Receiving comes before sending, so slices acknowledged since the last pass are not sent
      // again.
      resolvePass(t);
      receivePass(t);
      sendPass(t);
    }
    if (m_work & 2) {
      // One request is reported per pass; its callback runs without the lock.
      for (auto &r : m_requests) {
        if (r->state != State::Finished) continue;
        if (r->flags & kFlagSilent) {
          r->state = State::Reported;
          // Makes the age test in completionPass give exactly 3. This holds across unsigned
          // wraparound: with t = 1 the value is 0xFFFFFFFE, and 1 minus that is 3 again.
          r->phaseSecond = t - 3;  // deleted by the pass below
        } else {
          r->state = State::Reported;
          r->phaseSecond = t;
          if (r->action < kActions && m_callbacks[r->action])
            reports.push_back({m_callbacks[r->action], {r->sessId, r->result}});
        }
        break;
      }
      completionPass(t);
    }
    // Idle since second 100, the sockets close at 115. A request put before then finds them still
    // open.
    if (m_idleSince && t - m_idleSince > 14) {
      closeSockets();
      m_idleSince = 0;
    }
  }
  // The requests are already marked Reported, so a callback can fetch its reply with GetReply.
  for (auto &[cb, rep] : reports) cb->OnComplete(context, rep.first, rep.second);
}

// Removes requests reported at least three seconds ago. Finished ones keep bit 2 set, because
// SecondProc reports one per pass and the rest need further passes.
void CPGDataCollectClt::completionPass(std::uint32_t t) {
  bool pending = false;
  m_requests.erase(std::remove_if(m_requests.begin(), m_requests.end(),
                                  [&](const std::unique_ptr<Request> &r) {
                                    if (r->state == State::Finished) pending = true;
                                    if (r->state != State::Reported) return false;
                                    if (t - r->phaseSecond >= 3) return true;
                                    pending = true;
                                    return false;
                                  }),
                   m_requests.end());
  if (!pending) m_work &= ~2u;
  markIdleIfEmpty(t);
}

void CPGDataCollectClt::resolvePass(std::uint32_t t) {
  if (m_resolved || m_names.empty()) return;
  // The first four failures leave m_failSecond at 0, so they normally bring no wait. From the
  // fifth on, the wait equals the failure count: a fifth failure at second 100 allows the next try
  // at 105, and if that fails too, the one after at 111.
  if (t - m_failSecond < m_failCount) return;
  const std::string &name = m_names[m_rand() % m_names.size()];
  PGAddr addr{};
  if (pgDomainToAddr(name.c_str(), 2, &addr, 1, nullptr, 0, 1) == 1) {
    pgLogDebug("CollectClt::ResoluteProc: success, uInterval=%u", m_failCount);
    // The offset picks both the port and the first byte that checksum samples, so the two must
    // change together. With base port 7000 and offset 3, datagrams go to 7003 and sampling starts
    // at byte 3.
    m_offset = m_rand() % 8;
    addr.usPort = static_cast<unsigned short>(m_basePort + m_offset);
    m_service = addr;
    m_failCount = 0;
    m_failSecond = 0;
    m_resolved = true;
  } else if (++m_failCount >= 5) {
    m_failSecond = t;
  }
}

// Returns the socket for the service's address family, creating it on first use. m_sockWord uses
// bits 1 and 2 for IPv4 opened and failed, 4 and 8 for IPv6. A failure bit blocks further attempts
// until closeSockets clears it.
int CPGDataCollectClt::sockOpen() {
  bool v6 = isV6Addr(m_service);
  int &fd = v6 ? m_sock6 : m_sock4;
  unsigned openBit = v6 ? 4 : 1, failBit = v6 ? 8 : 2;
  if (fd >= 0) return fd;
  if (m_sockWord & failBit) return -1;
  fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // receivePass reads until recvfrom fails, with m_lock held, so a blocking socket would stall the
  // client there.
  bool ok = fd >= 0 && ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
  if (fd >= 0 && !ok) pgLogDebug("CPGDataCollectClt::SockOpen, ioctlsocket failed, errno=%d", errno);
  if (ok && v6) {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    ok = ::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0;
    if (!ok) pgLogDebug("CPGDataCollectClt::SockOpen, Bind socket6 failed, errno=%d", errno);
  } else if (ok) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ok = ::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0;
    if (!ok) pgLogDebug("CPGDataCollectClt::SockOpen, Bind socket4 failed, errno=%d", errno);
  }
  if (!ok) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    m_sockWord |= failBit;
    return -1;
  }
  m_sockWord |= openBit;
  return fd;
}

void CPGDataCollectClt::closeSockets() {
  if (m_sock4 >= 0) ::close(m_sock4);
  if (m_sock6 >= 0) ::close(m_sock6);
  m_sock4 = m_sock6 = -1;
  m_sockWord = 0;
}

bool CPGDataCollectClt::sendTo(int fd, const std::uint8_t *dg, unsigned len) {
  ssize_t n;
  if (isV6Addr(m_service)) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, m_service.ucAddr, 16);
    to.sin6_port = htons(m_service.usPort);
    n = ::sendto(fd, dg, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // An IPv4 address sits in the last four of the 16 address bytes.
    std::memcpy(&to.sin_addr, m_service.ucAddr + 12, 4);
    to.sin_port = htons(m_service.usPort);
    n = ::sendto(fd, dg, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
  }
  return n == ssize_t(len);
}

// Samples every eighth byte, starting at m_offset and stopping before sessId % 1024 or the end of
// the data. For session 1044 and offset 3 the bound is 20, so bytes 3, 11 and 19 count. The result
// is 0 when the bound is not above the offset. The sum wraps modulo 2^32.
std::uint32_t CPGDataCollectClt::checksum(const std::uint8_t *data, unsigned len,
                                          std::uint32_t sessId) const {
  std::uint32_t h = 0;
  unsigned end = std::min<unsigned>(sessId % 1024, len);
  for (unsigned k = m_offset; k < end; k += 8) h = h * 31 + data[k];
  return h;
}

bool CPGDataCollectClt::sendSlice(int fd, const Request &r, unsigned index) {
  std::uint8_t dg[kHeaderBytes + kSliceBytes];
  const unsigned offset = index * kSliceBytes;
  // The last slice carries what is left over. An empty request sends a bare header with count 0
  // and checksum 0.
  const unsigned len = r.length > offset ? std::min(kSliceBytes, r.length - offset) : 0;
  const std::uint8_t *data = r.data.get() + offset;
  PGWireWriter out(dg, sizeof dg);
  out.u8(std::uint8_t(r.action));
  out.zeros(3);  // kind 0 (slice), 0, result 0
  out.u32(r.sessId);
  out.u8(std::uint8_t(index));
  out.u8(std::uint8_t(r.sliceCount));
  out.zeros(2);
  out.u32(len ? checksum(data, len, r.sessId) : 0);
  out.zeros(8);
  if (len) out.bytes(data, len);
  return out.ok() && sendTo(fd, dg, unsigned(out.size()));
}

bool CPGDataCollectClt::sendAck(int fd, unsigned action, std::uint32_t sessId, std::uint32_t mask) {
  std::uint8_t dg[kHeaderBytes];
  PGWireWriter out(dg, sizeof dg);
  out.u8(std::uint8_t(action));
  out.u8(1);  // kind: ack
  out.zeros(2);
  out.u32(sessId);
  out.u32(mask);
  out.zeros(12);
  return out.ok() && sendTo(fd, dg, unsigned(out.size()));
}

// Also used for timeouts. The callback is not called here, since the lock is held; bit 2 makes
// SecondProc report the request.
void CPGDataCollectClt::finish(Request &r, unsigned result, std::uint32_t t) {
  r.result = result;
  r.state = State::Finished;
  r.phaseSecond = t;
  m_work |= 2;
}

// Serves one request per pass, the first in list order that has something to send. A request in
// Sent holds back those behind it, while one in Acked is skipped, so others can go out while it
// waits for its reply.
void CPGDataCollectClt::sendPass(std::uint32_t t) {
  if (!m_resolved) return;
  // A request waiting for (or receiving) its reply times out here too, so a
  // reply that never comes still ends in result 3.
  for (auto &r : m_requests) {
    if ((r->state == State::Acked || r->state == State::Receiving) && t - r->phaseSecond >= r->timeout)
      finish(*r, kResultTimeout, t);
  }
  for (auto &rp : m_requests) {
    Request &r = *rp;
    if (r.state != State::Queued && r.state != State::Sent && r.state != State::Receiving) continue;
    // Resending changes lastSend but not phaseSecond, so the limit counts from the first
    // transmission. A request still Queued has no limit.
    if (r.state == State::Sent && t - r.phaseSecond >= r.timeout) {
      r.data.reset();
      r.length = r.capacity = 0;
      finish(r, kResultTimeout, t);
      return;
    }
    int fd = sockOpen();
    if (fd < 0) return;
    unsigned slices = std::max(1u, r.sliceCount);
    if (r.state == State::Queued) {
      for (unsigned i = 0; i < slices; ++i)
        if (!sendSlice(fd, r, i)) break;
      r.phaseSecond = r.lastSend = t;
      r.state = State::Sent;
      pgLogDebug("CollectClt::SendProc: PutRequest, uSessID=%u, uAction=%u, uSliceMask=0x%x, uSize=%u",
                 r.sessId, r.action, r.mask, r.length);
    } else if (r.state == State::Sent) {
      // Repeats just the slices missing from the service's last mask: with 3 slices and mask 5,
      // slice 1 goes out again.
      for (unsigned i = 0; i < slices; ++i)
        if (!(r.mask & (1u << i)) && !sendSlice(fd, r, i)) break;
      r.lastSend = t;
      pgLogDebug("CollectClt::SendProc: SendRequest, uSessID=%u, uAction=%u, uSliceMask=0x%x, uSize=%u",
                 r.sessId, r.action, r.mask, r.length);
    } else {
      // Repeating the mask each pass tells the service which reply slices have not arrived.
      sendAck(fd, r.action, r.sessId, r.mask);
    }
    return;
  }
}

void CPGDataCollectClt::receivePass(std::uint32_t t) {
  for (;;) {
    // At most one socket is open, because the service address changes only after SetService has
    // closed both.
    int fd = m_sock4 >= 0 ? m_sock4 : m_sock6;
    if (fd < 0 || !m_buffer) break;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t n =
        ::recvfrom(fd, m_buffer.get(), kBufferBytes, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n < 0) break;
    PGAddr sender{};
    if (from.ss_family == AF_INET) {
      auto *sin = reinterpret_cast<sockaddr_in *>(&from);
      std::memcpy(sender.ucAddr + 12, &sin->sin_addr, 4);
      sender.usPort = ntohs(sin->sin_port);
    } else if (from.ss_family == AF_INET6) {
      auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&from);
      std::memcpy(sender.ucAddr, &sin6->sin6_addr, 16);
      sender.usPort = ntohs(sin6->sin6_port);
    }
    // All 16 bytes are compared, so an IPv4 sender matches only if the service address also has
    // zeros in its first 12 bytes.
    bool fromService =
        std::memcmp(sender.ucAddr, m_service.ucAddr, 16) == 0 && sender.usPort == m_service.usPort;
    if (n >= 8 && fromService && !m_requests.empty()) handleDatagram(m_buffer.get(), unsigned(n), t);
  }
  markIdleIfEmpty(t);
}

void CPGDataCollectClt::handleDatagram(const std::uint8_t *dg, unsigned len, std::uint32_t t) {
  PGWireReader in(dg, len);
  std::uint8_t action = 0, kind = 0, result = 0;
  std::uint32_t sessId = 0;
  if (!(in.u8(action) && in.u8(kind) && in.skip(1) && in.u8(result) && in.u32(sessId))) return;
  auto it = std::find_if(m_requests.begin(), m_requests.end(), [&](auto &r) { return r->sessId == sessId; });
  if (it == m_requests.end()) return;
  Request &r = **it;
  // Checked before the datagram is used, so a reply arriving past its limit cannot revive the
  // request.
  if ((r.state == State::Acked || r.state == State::Receiving) && t - r.phaseSecond >= r.timeout) {
    finish(r, kResultTimeout, t);
    return;
  }
  // Bytes 8..11 are the ack's mask, or a slice's index, count and two zeros.
  std::uint32_t word = 0, check = 0;
  if (!(in.u32(word) && in.u32(check) && in.skip(8))) return;

  if (kind & 1) {  // acknowledgement of our slices
    if (r.state != State::Sent) return;
    // The new mask replaces the old one, so each acknowledgement must list all slices the service
    // holds.
    r.mask = word;
    if ((r.mask & allSlices(r.sliceCount)) == allSlices(r.sliceCount)) {
      r.state = State::Acked;
      pgLogDebug("CollectClt::ReceiveProc: FinishRequest, uSessID=%u, uAction=%u, uSize=%u", r.sessId,
                 r.action, r.length);
      // From here these fields describe the reply. Restarting phaseSecond gives the wait for the
      // reply its own full timeout, as the first slice does again for the rest.
      r.sliceCount = 0;
      r.mask = 0;
      r.phaseSecond = t;
    }
    return;
  }

  // A slice of the reply.
  if (r.state != State::Acked && r.state != State::Receiving) return;
  const unsigned dataLen = unsigned(std::min<std::size_t>(in.remaining(), kSliceBytes));
  const std::uint8_t *data = nullptr;
  if (!in.view(data, dataLen)) return;
  // Slice 2 of 5 arrives as 0x02050000, giving index 2 and count 5.
  const unsigned index = word >> 24, count = (word >> 16) & 0xFF;
  if (check != checksum(data, dataLen, sessId)) return;
  // A count the 32-bit mask cannot track, or data where a count of 0 leaves
  // no room, has no place in the reply; an empty reply is the one slice 0.
  if (count > kMaxSlices || (count == 0 && dataLen != 0)) return;
  if (count == 0 ? index != 0 : index >= count) return;
  // The first slice fixes the count for the whole reply. The request has been delivered, so its
  // buffer is reused if large enough. If allocation fails, the state stays Acked and a later slice
  // can try again.
  if (r.state == State::Acked) {
    if (count && r.capacity < count * kSliceBytes) {
      r.data.reset(new (std::nothrow) std::uint8_t[count * kSliceBytes]);
      r.capacity = r.data ? count * kSliceBytes : 0;
      if (!r.data) return;
    }
    r.state = State::Receiving;
    r.phaseSecond = t;
    r.mask = 0;
    r.sliceCount = count;
  } else if (count != r.sliceCount) {
    return;
  }
  // Stays within the buffer because index is below count and the capacity covers count full
  // slices. Slices may come in any order, and a duplicate overwrites its own place.
  if (dataLen) std::memcpy(r.data.get() + index * kSliceBytes, data, dataLen);
  bool last = count == 0 || index + 1 == count;
  // Only the last slice can be shorter, so it alone sets the length: index 4 of 5 gives 4 *
  // kSliceBytes + dataLen.
  if (last) r.length = count == 0 ? 0 : index * kSliceBytes + dataLen;
  r.result = result;
  r.mask |= 1u << index;
  bool complete = (r.mask & allSlices(count)) == allSlices(count);
  // Acknowledging the last slice even with gaps shows what is missing: with slices 0, 1 and 3 of 4
  // the mask is 0xB, so slice 2 is still wanted.
  if (last || complete) {
    int fd = m_sock4 >= 0 ? m_sock4 : m_sock6;
    if (fd >= 0) sendAck(fd, action, sessId, r.mask);
  }
  if (complete) {
    pgLogDebug("CollectClt::ReceiveProc: FinishReply, uSessID=%u, uAction=%u, uSize=%u", sessId, r.action,
               r.length);
    finish(r, r.result, t);
  }
}

// A null client removes the entry, and a known context has its client replaced, so a context
// appears at most once.
void CPGContextStackList::Set(std::uint32_t context, CPGDataCollectClt *client) {
  std::lock_guard lock(m_lock);
  auto it = std::find_if(m_list.begin(), m_list.end(), [&](auto &e) { return e.first == context; });
  if (it != m_list.end()) {
    if (client)
      it->second = client;
    else
      m_list.erase(it);
  } else if (client) {
    m_list.emplace_back(context, client);
  }
}

CPGDataCollectClt *CPGContextStackList::Find(std::uint32_t context) {
  std::lock_guard lock(m_lock);
  for (auto &e : m_list)
    if (e.first == context) return e.second;
  return nullptr;
}

CPGContextStackList &pgCollectRegistry() {
  // Built on first use, which C++ guarantees happens once even with several threads calling.
  static CPGContextStackList instance;
  return instance;
}
