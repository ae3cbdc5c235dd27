/*
 * Finds peers on the local network over one UDP socket and carries the transport's data to and
 * from them. PrivEnable opens the socket and sets the name, label and mode; a scan then sends
 * requests by broadcast, by subnet broadcast and host by host. Replies fill a bounded table of
 * peers, which later traffic keeps fresh and the timer and new scans prune. Control messages share
 * the socket with data and are told apart by their second byte. m_mutex guards the descriptor,
 * table and names and is released before the transport is called, while the on/off flags are
 * atomics read without it.
 */
#include "CPGSockDrivLAN.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "CPGSocketProc.h"
#include "PGLog.h"
#include "PGSockPeer.h"
#include "pgUtil.h"

namespace {

constexpr unsigned kSendErrLimit = 5;
constexpr unsigned kBroadcastPasses = 3;
constexpr unsigned kPassPauseMs = 5;

// The socket buffer size in KB from the transport's buffer total and peer
// count; 0 keeps the system's.
unsigned bufKb(const PGSocketDrivConfig &config) {
  uint32_t total = config.uBufTotal;
  if (total == 0) return 0;
  // Rounds up to a multiple of 256 before scaling by peers. A total of 300 becomes 512, and with
  // 256 peers the factor is 2, giving 1024 KB. Fewer than 128 peers still count as factor 1, and
  // the 64-bit product cannot overflow before the cap of 2048 applies.
  if (total & 0xffu) total = (total | 0xffu) + 1;
  const uint32_t times = std::max<uint32_t>(1, config.uPeerMax / 128);
  return unsigned(std::min<uint64_t>(uint64_t(total) * times, 2048));
}

// An IPv4 address sits in the last four of the 16 address bytes. Any mode other than IPv6 is
// treated as IPv4, and the returned length must go along with the structure to bind or sendto.
socklen_t toSockaddr(const PGAddr &addr, uint32_t mode, sockaddr_storage *out) {
  std::memset(out, 0, sizeof(*out));
  if (mode == CPGSockDrivLAN::kModeIPv6) {
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(out);
    s6->sin6_family = AF_INET6;
    std::memcpy(&s6->sin6_addr, addr.ucAddr, 16);
    s6->sin6_port = htons(addr.usPort);
    return sizeof(*s6);
  }
  auto *s4 = reinterpret_cast<sockaddr_in *>(out);
  s4->sin_family = AF_INET;
  std::memcpy(&s4->sin_addr, addr.ucAddr + 12, 4);
  s4->sin_port = htons(addr.usPort);
  return sizeof(*s4);
}

// The reverse of toSockaddr, led by the family the system filled in. For another family the
// address and port stay zero.
PGAddr fromSockaddr(const sockaddr_storage &in) {
  PGAddr addr{};
  if (in.ss_family == AF_INET6) {
    const auto &s6 = reinterpret_cast<const sockaddr_in6 &>(in);
    std::memcpy(addr.ucAddr, &s6.sin6_addr, 16);
    addr.usPort = ntohs(s6.sin6_port);
  } else if (in.ss_family == AF_INET) {
    const auto &s4 = reinterpret_cast<const sockaddr_in &>(in);
    std::memcpy(addr.ucAddr + 12, &s4.sin_addr, 4);
    addr.usPort = ntohs(s4.sin_port);
  }
  return addr;
}

// A control message {0, kind, 0, 0, text field}; the 4-byte head alone when
// the text does not fit, which every receiver ignores.
std::vector<unsigned char> ctrlMessage(uint8_t kind, const std::string &text) {
  std::vector<unsigned char> msg(kPGLanScanMax, 0);
  const size_t used = pgLanScanEncode(PGLanScan{kind, text}, msg.data(), msg.size());
  // Set again because the buffer may hold no kind after a failed encode. The second byte is what
  // makes the receiver treat the datagram as control.
  msg[1] = kind;
  msg.resize(used ? used : 4);
  return msg;
}

}  // namespace

CPGSockDrivLAN::CPGSockDrivLAN(PGSockNetEnv net, std::function<void(unsigned)> sleepMs)
    : m_net(std::move(net)), m_sleep(std::move(sleepMs)), m_priv(*this) {
  // Calling an empty std::function throws, so a caller that passes none gets the ordinary sleep.
  if (!m_sleep) m_sleep = [](unsigned ms) { pgSleep(ms); };
}

// Closes the descriptor directly without going through the transport. The lock's scope ends before
// Clean, which takes m_mutex itself.
CPGSockDrivLAN::~CPGSockDrivLAN() {
  {
    std::lock_guard lock(m_mutex);
    sockCloseLocked();
  }
  Clean();
}

// Prepares the buffer and resets the state but opens no socket; that waits for PrivEnable. It
// returns 0 on a null argument or when the receive buffer cannot be allocated.
int CPGSockDrivLAN::Initialize(uint32_t, IPGSocketProc *proc, const PGSocketDrivConfig *config) {
  if (!proc || !config) return 0;
  m_proc = proc;
  m_config = *config;
  try {
    std::lock_guard lock(m_mutex);
    m_recv.assign(kPGLanRecvBuf, 0);
  } catch (...) {
    // By now unwinding has released the lock taken inside the try block, so Clean can take it
    // again.
    Clean();
    return 0;
  }
  m_addrChanged = 0;
  m_privEnabled = 0;
  m_second = 0;
  m_port = 0;
  m_local.clear();
  return 1;
}

// Drops the peers and the buffer but leaves the socket as it is. With the buffer empty, SelectProc
// returns at its size check and reads nothing.
void CPGSockDrivLAN::Clean() {
  std::lock_guard lock(m_mutex);
  lanCleanLocked("LanClean");
  m_recv.clear();
  m_recv.shrink_to_fit();
  m_privEnabled = 0;
  m_second = 0;
}

int CPGSockDrivLAN::Enable(uint32_t enable) {
  pgLogDebug("CPGSockDrivLAN::Enable, uFlag=%u", enable);
  if (!enable) return sockEnable(0, m_mode.load()) ? 1 : 0;
  // While the private interface is off there is nothing to open, which counts as success. The
  // socket is opened only once PrivEnable has supplied a mode.
  if (!m_privEnabled.load()) return 1;
  if (m_config.uServerMode) return 0;
  if (m_open.load()) return 1;
  return sockEnable(1, m_mode.load()) ? 1 : 0;
}

int CPGSockDrivLAN::Fd() {
  std::lock_guard lock(m_mutex);
  return m_fd;
}

// The caller holds m_mutex. An already open socket is kept as it is, even if mode differs from the
// one it was opened with. Each failure after creation closes the descriptor again, so on a false
// return m_fd is -1.
bool CPGSockDrivLAN::sockOpenLocked(uint32_t mode) {
  if (mode == kModeOff) return false;
  if (m_fd >= 0) {
    pgLogPrint(3, "SockDrivLAN: SockOpen, socket has opened");
    return true;
  }
  const int family = mode == kModeIPv6 ? AF_INET6 : AF_INET;
  m_fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    pgLogPrint(0, "SockDrivLAN: SockOpen, Open socket failed");
    sockCloseLocked();
    return false;
  }
  auto fail = [this](const char *format) {
    // errno is read for the log before the close, which could overwrite it.
    pgLogPrint(0, format, errno);
    sockCloseLocked();
    return false;
  };
  // Sends and receives run under m_mutex, so a blocking call would hold up everyone else who needs
  // the lock.
  const int flags = fcntl(m_fd, F_GETFL, 0);
  if (flags < 0 || fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail("SockDrivLAN: SockOpen, ioctlsocket failed, errno=%d");
  }
  if (const unsigned kb = bufKb(m_config)) {
    const int bytes = int(kb * 1024);
    if (setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) < 0) {
      return fail("SockDrivLAN: SockOpen, set SNDBUF failed, errno=%d");
    }
    if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) < 0) {
      return fail("SockDrivLAN: SockOpen, set RCVBUF failed, errno=%d");
    }
  }
  const int on = 1;
  // Without this option the system refuses sends to broadcast addresses, and the scan depends on
  // them.
  if (setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
    return fail("SockDrivLAN: SockOpen, set BROADCAST failed, errno=%d");
  }
  // No SIGPIPE on a datagram socket here: sends use MSG_NOSIGNAL.
  for (unsigned i = 0; i < kPGLanPortCount; ++i) {
    PGAddr any{};
    any.usPort = uint16_t(kPGLanPortFirst + i);
    sockaddr_storage sa;
    const socklen_t len = toSockaddr(any, mode, &sa);
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&sa), len) == 0) {
      m_port = any.usPort;
      m_sendErr = 0;
      m_sendErrCount = 0;
      return true;
    }
  }
  return fail("SockDrivLAN: SockOpen, Bind socket failed, errno=%d");
}

void CPGSockDrivLAN::sockCloseLocked() {
  const int fd = sockReleaseLocked();
  if (fd >= 0) close(fd);
}

// Gives the descriptor up without closing it: the caller now owns it and must close it or hand it
// to the transport. The caller holds m_mutex.
int CPGSockDrivLAN::sockReleaseLocked() {
  const int fd = m_fd;
  m_fd = -1;
  m_sendErr = 0;
  m_port = 0;
  return fd;
}

// Opens or closes the socket and tells the transport about it. It returns true when the wanted
// state already holds and false in server mode or when opening fails.
bool CPGSockDrivLAN::sockEnable(uint32_t flag, uint32_t mode) {
  if (m_config.uServerMode) return false;
  if (flag) {
    if (m_open.load()) return true;
    int fd = -1;
    {
      std::lock_guard lock(m_mutex);
      if (!sockOpenLocked(mode)) return false;
      fd = m_fd;
    }
    // Set only after the socket exists, since other methods take m_open as leave to use it.
    m_open = 1;
    if (m_proc) {
      m_proc->OnSetSock(kPGDrivLAN, uint32_t(fd), kPGSockReadable, 0);
      m_proc->PostMsg(kPGDrivLAN, kMsgSock, 1, 0);
    }
    return true;
  }
  // The exchange lets just one of several simultaneous callers see the old 1, so the descriptor is
  // released once.
  if (m_open.exchange(0)) {
    int fd = -1;
    {
      std::lock_guard lock(m_mutex);
      fd = sockReleaseLocked();
    }
    // The transport's loop may be waiting on the socket: it closes it.
    if (m_proc) {
      m_proc->RetireFd(kPGDrivLAN, fd);
      m_proc->PostMsg(kPGDrivLAN, kMsgSock, 0, 0);
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return true;
}

// Returns the bytes sent, 0 when there is no socket or the system cannot take the datagram right
// now, and a negative value on a real error. Passing counted as false keeps scan sends to absent
// hosts from marking the socket as broken.
int CPGSockDrivLAN::sockSend(const void *data, unsigned length, const PGAddr &dst, bool counted) {
  int sent = -1;
  int err = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
      sockaddr_storage sa;
      const socklen_t len = toSockaddr(dst, m_mode.load(), &sa);
      sent = int(sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), len));
      err = sent < 0 ? errno : 0;
    }
  }
  if (sent > 0) {
    // Any successful send ends the run of failures, whether that send was counted or not.
    m_sendErrCount = 0;
    return sent;
  }
  if (err == 0 || err == EAGAIN || err == EWOULDBLOCK) return 0;
  if (counted) {
    const uint32_t count = ++m_sendErrCount;
    // The limit is passed on the sixth counted failure in a row. The mark then stays until the
    // socket is released or reopened, and PrivScanLaunch takes another route meanwhile.
    if (count > kSendErrLimit) m_sendErr = 1;
    pgLogDebug("CPGSockDrivLAN::SockSend: errno=%d, ErrCount=%u", err, count);
  }
  return sent < 0 ? sent : -1;
}

int CPGSockDrivLAN::Send(uint32_t, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *, uint32_t) {
  if (!m_open.load() || !dst || !buf || !buf->pData) return -1;
  // The sum is made in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits
  // and pass the check.
  if (uint64_t(buf->uOffset) + buf->uLength > buf->uCapacity) return -1;
  {
    std::lock_guard lock(m_mutex);
    for (Entry &e : m_table) {
      // Stamped before the send and whatever its outcome. TimerProc compares this time with
      // lastRecv to find peers that are sent to but stay silent.
      if (pgSockAddrEqual(e.addr, *dst)) e.lastSend = m_second.load();
    }
  }
  return sockSend(buf->pData + buf->uOffset, buf->uLength, *dst, true);
}

int CPGSockDrivLAN::GetAddrInfo(uint32_t, const PGAddr *remote, uint32_t *through, PGAddr *localEnd,
                                PGAddr *remoteEnd, PGAddr *relayEnd) {
  // On a closed socket the output parameters are left untouched, so callers must look at the
  // result first. Each output is optional.
  if (!m_open.load() || !remote) return 0;
  if (through) *through = 12;
  if (localEnd) {
    PGAddr local{};
    // The local end combines the address chosen for this remote with the port really bound. If no
    // address can be chosen it is reported as all zero.
    if (m_net.selectAddr && m_net.selectAddr(&local, *remote)) {
      local.usPort = BoundPort();
    } else {
      local = PGAddr{};
    }
    *localEnd = local;
  }
  if (remoteEnd) *remoteEnd = *remote;
  if (relayEnd) *relayEnd = PGAddr{};
  return 1;
}

// Stores nothing. It returns 1 if any address byte or the port is set, and 0 for null or an
// entirely empty address.
int CPGSockDrivLAN::SetInitProxy(const PGAddr *server) {
  if (!server) return 0;
  static const PGAddr kEmpty{};
  return std::memcmp(server->ucAddr, kEmpty.ucAddr, sizeof(kEmpty.ucAddr)) != 0 || server->usPort ? 1 : 0;
}

// Only queues the update. The address list is then rebuilt from MsgProc, and not at all if the
// socket is closed by then.
int CPGSockDrivLAN::NetChange(uint32_t, uint32_t kind, uint32_t, uint32_t) {
  if (kind != 0 || !m_proc) return 0;
  return m_proc->PostMsg(kPGDrivLAN, kMsgAddrNetUpdate, 0, 0) ? 1 : 0;
}

// A broadcast can come back to its own sender. Port and address must both match, so a second
// instance on this host with another port is still heard. Until m_local has been filled, no
// datagram counts as our own.
bool CPGSockDrivLAN::isOwnDatagram(const PGAddr &from) const {
  if (from.usPort != BoundPort()) return false;
  return std::any_of(m_local.begin(), m_local.end(), [&](const PGAddr &a) {
    return std::memcmp(a.ucAddr, from.ucAddr, sizeof(a.ucAddr)) == 0;
  });
}

void CPGSockDrivLAN::SelectProc(int fd, uint32_t, uint32_t, uint32_t) {
  sockaddr_storage sa{};
  socklen_t saLen = sizeof(sa);
  int got = -1;
  {
    std::lock_guard lock(m_mutex);
    // The descriptor is compared under the lock, so a readiness report for a socket that has been
    // replaced since is ignored.
    if (fd < 0 || fd != m_fd || m_recv.size() < kPGLanRecvBuf) return;
    got = int(recvfrom(m_fd, m_recv.data(), kPGLanRecvBuf, 0, reinterpret_cast<sockaddr *>(&sa), &saLen));
  }
  // Covers receive errors as well as datagrams shorter than the four-byte head, and so keeps the
  // read of the second byte within received data.
  if (got < 4) return;
  const PGAddr from = fromSockaddr(sa);
  if (isOwnDatagram(from)) return;
  // The buffer is only touched on this thread once received.
  if (m_recv[1] >= 128) {
    pgLogDebug("CPGSockDrivLAN::SelectProc, receive data. Addr=%s", pgSockAddrText(from).c_str());
    ctrlProc(from, m_recv.data(), unsigned(got));
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    for (Entry &e : m_table) {
      // Only peers already in the table are stamped. Data from other senders goes up to the
      // transport too but adds no entry, since entries come from scan replies.
      if (pgSockAddrEqual(e.addr, from)) e.lastRecv = m_second.load();
    }
  }
  PGSocketBuf buf{m_recv.data(), 0, kPGLanRecvBuf, uint32_t(got)};
  if (m_proc) m_proc->OnReceive(kPGDrivLAN, &from, &buf, 0);
}

// A reply adds its sender to the table; any other message that decodes is answered as a scan
// request.
void CPGSockDrivLAN::ctrlProc(const PGAddr &from, const unsigned char *data, unsigned length) {
  PGLanScan msg;
  if (!m_open.load() || !pgLanScanDecode(data, length, msg)) return;
  const std::string &received = msg.text;
  if (msg.kind == kPGLanScanReply) {
    if (received.size() > kPGLanPeerNameMax) {
      pgLogPrint(1, "SockDrivLAN: CtrlProc, peer name too long, Addr=%s", pgSockAddrText(from).c_str());
      return;
    }
    std::lock_guard lock(m_mutex);
    lanAddLocked(from, received);
    return;
  }
  std::string peer;
  {
    std::lock_guard lock(m_mutex);
    // Labels separate groups on one network, and an empty label on either side matches everything.
    // With our label "a", a request for "b" gets no answer, while one for "a" or with no label
    // does.
    if (!m_label.empty() && !received.empty() && m_label != received) return;
    peer = m_peer;
  }
  const std::vector<unsigned char> reply = ctrlMessage(kPGLanScanReply, peer);
  // Sent after the lock above is released, because sockSend takes m_mutex itself.
  sockSend(reply.data(), unsigned(reply.size()), from, true);
}

// Entries are keyed by name, so a peer that comes back from a new address updates its entry and
// does not get a second one. The caller holds m_mutex.
void CPGSockDrivLAN::lanAddLocked(const PGAddr &addr, const std::string &peer) {
  const uint32_t now = m_second.load();
  for (Entry &e : m_table) {
    if (e.peer == peer) {
      e.lastSend = e.lastRecv = now;
      e.addr = addr;
      return;
    }
  }
  // A full table gives up the peer not heard from for the longest time, even if data was sent to
  // it recently.
  if (m_table.size() >= kPGLanPeerMax) {
    const auto oldest = std::min_element(m_table.begin(), m_table.end(), [](const Entry &a, const Entry &b) {
      return a.lastRecv < b.lastRecv;
    });
    pgLogPrint(3, "SockDrivLAN: LanAdd, table full, drops Addr=%s, Peer=%s",
               pgSockAddrText(oldest->addr).c_str(), oldest->peer.c_str());
    m_table.erase(oldest);
  }
  const std::string text = pgSockAddrText(addr);
  pgLogDebug("CPGSockDrivLAN::LanAdd, Addr=%s, Peer=%s", text.c_str(), peer.c_str());
  pgLogPrint(1, "SockDrivLAN: LanAdd, Addr=%s, Peer=%s", text.c_str(), peer.c_str());
  // If memory runs out the peer is simply not listed; a later reply can add it.
  try {
    m_table.push_back(Entry{now, now, addr, peer});
  } catch (...) {
  }
}

void CPGSockDrivLAN::lanCleanLocked(const char *why) {
  for (const Entry &e : m_table) {
    pgLogPrint(3, "SockDrivLAN: %s, Addr=%s, Peer=%s", why, pgSockAddrText(e.addr).c_str(), e.peer.c_str());
  }
  m_table.clear();
}

void CPGSockDrivLAN::MsgProc(uint32_t type, uint32_t a, uint32_t) {
  // Messages may still be queued when the socket closes, and they are dropped here.
  if (!m_open.load()) return;
  switch (type) {
    case kMsgScanLaunch:
      scanLaunch(a);
      break;
    case kMsgScanUnicast:
      scanUnicast(a);
      break;
    case kMsgAddrNetUpdate:
      addrNetUpdate();
      break;
    default:
      break;
  }
}

void CPGSockDrivLAN::TimerProc(uint32_t) {
  // This counter is the clock for all entry times. It also runs while the socket is closed, so
  // entries age in that time.
  ++m_second;
  if (!m_open.load()) return;
  std::lock_guard lock(m_mutex);
  // Drops peers that were sent to long after they were last heard. An idle peer stays, since its
  // lastSend does not move. The first comparison is needed because the times are unsigned:
  // lastSend 10 and lastRecv 12 would otherwise give a huge difference.
  m_table.remove_if(
      [](const Entry &e) { return e.lastSend > e.lastRecv && e.lastSend - e.lastRecv > kPGLanSendOnlyAge; });
}

std::vector<unsigned char> CPGSockDrivLAN::scanRequest() {
  std::string label;
  {
    std::lock_guard lock(m_mutex);
    label = m_label;
  }
  return ctrlMessage(kPGLanScanRequest, label);
}

// Prunes the table, then sends the scan request by general broadcast and by subnet broadcast, and
// finally queues the host-by-host sweep. It pauses between passes on the calling thread.
void CPGSockDrivLAN::scanLaunch(uint32_t age) {
  const uint32_t mode = m_mode.load();
  {
    std::lock_guard lock(m_mutex);
    // After an address change the whole table is dropped, as the peers belonged to the old
    // network. The exchange also clears the mark, so this happens once per change.
    if (m_addrChanged.exchange(0)) {
      lanCleanLocked("LanClean");
    } else if (age != 0) {
      const uint32_t now = m_second.load();
      m_table.remove_if([&](const Entry &e) {
        // An entry goes only if both times are older than age. With now 100 and age 30, lastSend
        // 60 and lastRecv 80 keep it, while lastRecv 65 lets it go. An age of 0 skips this
        // pruning.
        if (now - e.lastSend <= age || now - e.lastRecv <= age) return false;
        pgLogPrint(3, "SockDrivLAN: LanCleanOld, Addr=%s, Peer=%s", pgSockAddrText(e.addr).c_str(),
                   e.peer.c_str());
        return true;
      });
    }
  }
  // Brings m_local up to date first, because the subnet broadcasts and the sweep derive their
  // targets from it.
  if (mode == kModeIPv4) tryGetLocalAddr4();
  const std::vector<unsigned char> req = scanRequest();
  PGAddr bcast{};
  if (mode == kModeIPv6) {
    // IPv6 has no broadcast, so its scan uses a multicast group; IPv4 uses 255.255.255.255.
    bcast.ucAddr[0] = 0xff;
    bcast.ucAddr[1] = 0x02;
    bcast.ucAddr[15] = 1;
  } else {
    std::memset(bcast.ucAddr + 12, 0xff, 4);
  }
  // Datagrams can be lost without notice, so the request is repeated, with a short pause after
  // each pass.
  for (unsigned pass = 0; pass < kBroadcastPasses; ++pass) {
    for (unsigned i = 0; i < kPGLanPortCount; ++i) {
      bcast.usPort = uint16_t(kPGLanPortFirst + i);
      sockSend(req.data(), unsigned(req.size()), bcast, false);
    }
    m_sleep(kPassPauseMs);
  }
  const char *family = mode == kModeIPv6 ? "IPv6" : "IPv4";
  pgLogDebug("CPGSockDrivLAN::MsgScanLaunch: send %s broadcast finish.", family);
  pgLogPrint(2, "SockDrivLAN::MsgScanLaunch: send %s broadcast finish.", family);
  if (mode != kModeIPv4 || m_local.empty()) {
    pgLogDebug("CPGSockDrivLAN::MsgScanLaunch: not a invalid IPv4 local address.");
    pgLogPrint(2, "SockDrivLAN::MsgScanLaunch: not a invalid IPv4 local address.");
    return;
  }
  for (unsigned pass = 0; pass < kBroadcastPasses; ++pass) {
    for (const PGAddr &local : m_local) {
      PGAddr subnet = local;
      subnet.ucAddr[15] = 255;
      for (unsigned i = 0; i < kPGLanPortCount; ++i) {
        subnet.usPort = uint16_t(kPGLanPortFirst + i);
        sockSend(req.data(), unsigned(req.size()), subnet, false);
      }
    }
    m_sleep(kPassPauseMs);
  }
  pgLogDebug("CPGSockDrivLAN::MsgScanLaunch: send subnet broadcast finish.");
  pgLogPrint(2, "SockDrivLAN: MsgScanLaunch: send subnet broadcast finish.");
  // Queued and not called directly, so that the transport can do other work between the broadcasts
  // and the sweep.
  if (!m_proc || !m_proc->PostMsg(kPGDrivLAN, kMsgScanUnicast, 0, 0)) {
    pgLogDebug("CPGSockDrivLAN::MsgScanLaunch: Send unicast start message failed..");
    pgLogPrint(0, "SockDrivLAN: MsgScanLaunch: Send unicast start message failed..");
  }
  pgLogDebug("CPGSockDrivLAN::MsgScanLaunch: finish.");
  pgLogPrint(2, "SockDrivLAN: MsgScanLaunch: finish.");
}

// Sends one slice of the sweep for each local address, then queues the next slice. Splitting it
// keeps a long run of sends from occupying the thread in one go.
void CPGSockDrivLAN::scanUnicast(uint32_t pos) {
  const std::vector<unsigned char> req = scanRequest();
  for (const PGAddr &local : m_local) {
    if (pos >= kPGLanSweepEnd) break;
    const uint32_t end = std::min<uint32_t>(pos + kPGLanSweepStep, kPGLanSweepEnd);
    for (uint32_t p = pos; p < end; ++p) {
      // pos carries both host and port: the remainder by 256 is the last address byte and the
      // quotient the port's place in the range. Position 261 means host 5 on the second port.
      // Hosts 0 and 255 are the network and broadcast addresses and are skipped.
      const uint32_t host = p % 256;
      if (host == 0 || host == 255) continue;
      PGAddr dst = local;
      dst.ucAddr[15] = uint8_t(host);
      dst.usPort = uint16_t(kPGLanPortFirst + p / 256);
      sockSend(req.data(), unsigned(req.size()), dst, false);
    }
  }
  const uint32_t next = pos + kPGLanSweepStep;
  // Closing the socket ends the sweep, as no further slice is queued.
  if (next < kPGLanSweepEnd && m_open.load()) {
    if (!m_proc || !m_proc->PostMsg(kPGDrivLAN, kMsgScanUnicast, next, 0)) {
      pgLogDebug("CPGSockDrivLAN::MsgScanUnicast: Send unicast message failed. uNextPos=%u", next);
      pgLogPrint(0, "SockDrivLAN: MsgScanUnicast: Send unicast message failed. uNextPos=%u", next);
    }
  }
}

void CPGSockDrivLAN::addrNetUpdate() {
  pgLogPrint(2, "SockDrivLAN: MsgAddrNetUpdate");
  if (tryGetLocalAddr4()) {
    // Only marks the change; the table is dropped by the next scanLaunch, so known peers remain
    // usable until then.
    m_addrChanged = 1;
    if (m_proc) m_proc->OnReport(kPGDrivLAN, 8);
  }
}

// Brings m_local in line with the system's listing and returns true if anything was removed or
// added. Addresses that are still listed keep their place. With no listing function the count is
// 0, so the list ends up empty.
bool CPGSockDrivLAN::tryGetLocalAddr4() {
  PGAddr listed[kPGLocalAddrMax] = {};
  const unsigned count =
      m_net.listAddrs ? std::min(m_net.listAddrs(listed, kPGLocalAddrMax, 0), kPGLocalAddrMax) : 0;
  auto inListing = [&](const PGAddr &a) {
    for (unsigned i = 0; i < count; ++i) {
      if (std::memcmp(listed[i].ucAddr, a.ucAddr, 16) == 0) return true;
    }
    return false;
  };
  bool changed = false;
  const size_t before = m_local.size();
  m_local.erase(
      std::remove_if(m_local.begin(), m_local.end(), [&](const PGAddr &a) { return !inListing(a); }),
      m_local.end());
  // Recorded before anything is added, so one address replaced by another still counts as a change
  // although the final size is the same.
  changed = m_local.size() != before;
  static const PGAddr kEmpty{};
  for (unsigned i = 0; i < count; ++i) {
    PGAddr a = listed[i];
    // Entries hold the bare address; the code that sends to them fills in the port on a copy.
    a.usPort = 0;
    a.usFlag = 0;
    if (std::memcmp(a.ucAddr, kEmpty.ucAddr, 16) == 0) continue;
    const bool stored = std::any_of(m_local.begin(), m_local.end(), [&](const PGAddr &s) {
      return std::memcmp(s.ucAddr, a.ucAddr, 16) == 0;
    });
    if (stored || m_local.size() >= kPGLocalAddrMax) continue;
    m_local.push_back(a);
    const std::string text = pgSockAddrText(a);
    pgLogDebug("CPGSockDrivLAN::TryGetLocalAddr4, szAddrIP=%s", text.c_str());
    pgLogPrint(2, "SockDrivLAN: TryGetLocalAddr4, szAddrIP=%s", text.c_str());
    changed = true;
  }
  return changed;
}

// ---- The private interface ----

int CPGSockDrivLANPriv::PrivEnable(uint32_t flag, uint32_t mode, const char *peer, const char *label) {
  CPGSockDrivLAN &d = m_driv;
  if (flag && mode > CPGSockDrivLAN::kModeIPv6) return 0;
  // The IPv6 scan goes to ff02::1, which names no card: an address record
  // carries no scope, so neither the scan nor the answers to link-local
  // senders could leave by a chosen card. The mode is refused rather than
  // left to whichever card the system picks.
  if (flag && mode == CPGSockDrivLAN::kModeIPv6) {
    pgLogPrint(1, "SockDrivLAN: PrivEnable, IPv6 LAN mode is not supported");
    return 0;
  }
  // The socket comes first, so a failed open leaves name, label and mode as they were. If it is
  // already open, this call only replaces those three.
  if (!d.sockEnable(flag, flag ? mode : d.m_mode.load())) return 0;
  if (flag) {
    std::lock_guard lock(d.m_mutex);
    d.m_peer = peer ? peer : "";
    d.m_label = label ? label : "";
    d.m_mode = mode;
    pgLogDebug("CPGSockDrivLAN::PrivEnable: Peer=%s, Label=%s", d.m_peer.c_str(), d.m_label.c_str());
    pgLogPrint(3, "SockDrivLAN: PrivEnable: Peer=%s, Label=%s", d.m_peer.c_str(), d.m_label.c_str());
  } else {
    std::lock_guard lock(d.m_mutex);
    d.m_peer.clear();
    d.m_label.clear();
    d.m_mode = CPGSockDrivLAN::kModeOff;
  }
  // Set last, as Enable treats this flag as the sign that a mode and names are in place.
  d.m_privEnabled = flag ? 1 : 0;
  return 1;
}

int CPGSockDrivLANPriv::PrivReEnable() {
  CPGSockDrivLAN &d = m_driv;
  if (!d.m_open.load()) return 1;
  // The transport asks from its own loop (before a scan), which waits on
  // nothing now: the socket closes at once and the new one takes its port.
  IPGSocketProc *proc = d.m_proc;
  if (proc) {
    // The old descriptor is withdrawn from the transport before it is closed, because the system
    // may give the new socket the same number.
    proc->OnSetSock(kPGDrivLAN, uint32_t(d.Fd()), 0, 0);
    proc->PostMsg(kPGDrivLAN, CPGSockDrivLAN::kMsgSock, 0, 0);
  }
  int fd = -1;
  {
    std::lock_guard lock(d.m_mutex);
    // Closing and reopening under one lock means a sender on another thread meets either the old
    // socket or the new one, not the gap between them.
    d.sockCloseLocked();
    if (!d.sockOpenLocked(d.m_mode.load())) {
      // With no socket left, m_open must fall as well, or the driver would go on reporting itself
      // as usable.
      d.m_open = 0;
      return 0;
    }
    fd = d.m_fd;
  }
  if (proc) {
    proc->OnSetSock(kPGDrivLAN, uint32_t(fd), kPGSockReadable, 0);
    proc->PostMsg(kPGDrivLAN, CPGSockDrivLAN::kMsgSock, 1, 0);
  }
  pgLogDebug("CPGSockDrivLAN::PrivReEnable: success");
  return 1;
}

bool CPGSockDrivLANPriv::PrivIsLanPeer(const PGAddr &addr) {
  CPGSockDrivLAN &d = m_driv;
  if (d.m_config.uServerMode || !d.m_open.load()) return false;
  std::lock_guard lock(d.m_mutex);
  return std::any_of(d.m_table.begin(), d.m_table.end(),
                     [&](const auto &e) { return pgSockAddrEqual(e.addr, addr); });
}

// Only queues the scan; 1 means the message was accepted, not that peers were found. Results are
// read later with PrivPeerList or PrivScanHasResult.
int CPGSockDrivLANPriv::PrivScanLaunch(uint32_t age) {
  CPGSockDrivLAN &d = m_driv;
  if (d.m_config.uServerMode || !d.m_open.load() || d.m_mode.load() == CPGSockDrivLAN::kModeOff) return 0;
  if (!d.m_proc) return 0;
  // After repeated send errors the request goes to the transport's own queue and not straight to
  // this driver, so the socket can be renewed before the scan.
  if (d.m_sendErr.load()) {
    return d.m_proc->PostMsg(kPGSocketProcTarget, kPGProcMsgLanScan, age, 0) ? 1 : 0;
  }
  return d.m_proc->PostMsg(kPGDrivLAN, CPGSockDrivLAN::kMsgScanLaunch, age, 0) ? 1 : 0;
}

// With a null buffer it returns the number of peers, so a caller can size its memory. Otherwise
// the buffer must hold count records; the table may have grown since the size was asked, and the
// surplus is left out.
uint32_t CPGSockDrivLANPriv::PrivPeerList(void *records, uint32_t count) {
  CPGSockDrivLAN &d = m_driv;
  if (d.m_config.uServerMode || !d.m_open.load()) return 0;
  std::lock_guard lock(d.m_mutex);
  if (!records) return uint32_t(d.m_table.size());
  uint32_t n = 0;
  for (const auto &e : d.m_table) {
    if (n >= count) break;
    PGLanPeerRecord rec;
    rec.addr = e.addr;
    rec.addr.usFlag = 0;
    rec.name = e.peer;
    pgLanPeerRecordEncode(rec, static_cast<unsigned char *>(records) + size_t(n) * kPGLanPeerRecordSize,
                          kPGLanPeerRecordSize);
    ++n;
  }
  return n;
}

// Tells whether a peer of this name was heard within the last kPGLanResultAge seconds. Data from
// the peer refreshes that time as well as scan replies, so a hit does not prove that the latest
// scan was answered.
int CPGSockDrivLANPriv::PrivScanHasResult(const char *peer) {
  CPGSockDrivLAN &d = m_driv;
  if (d.m_config.uServerMode || !d.m_open.load() || !peer) return 0;
  std::lock_guard lock(d.m_mutex);
  const uint32_t now = d.m_second.load();
  for (const auto &e : d.m_table) {
    if (e.peer == peer && now - e.lastRecv <= kPGLanResultAge) {
      pgLogPrint(3, "PGSocketLAN::PrivScanHasResult: Get it!");
      return 1;
    }
  }
  return 0;
}
