/*
 * Carries the transport's datagrams over one IPv6 UDP socket and keeps track of the addresses this
 * station can be reached at. Enable opens the socket and registers its descriptor, SelectProc
 * hands what arrives to OnReceive, and Send goes straight out. Work that must call the transport
 * back is posted as a message and returns through MsgProc, where neither the driver lock nor the
 * transport lock is held. m_mutex guards the socket and address fields, while the atomics are read
 * without it. Initialize has to succeed before Enable, which returns 0 while m_proc is null.
 */
#include "CPGSockDrivUDP6.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "CPGSockDrivUDP4.h"
#include "PGLog.h"
#include "PGSockPeer.h"
#include "PGSockTransport.h"
#include "PGSocket.h"
#include "pgUtil.h"

namespace {
constexpr unsigned kSockFailLimit = 4;
constexpr uint32_t kOpenFailsBeforeOk = 4;
constexpr uint32_t kErrReportGap = 4;
enum : uint32_t { kMsgAddrs = 0, kMsgSockError = 1, kMsgDrop = 2, kMsgAddrChanged = 3 };
}  // namespace

CPGSockDrivUDP6::CPGSockDrivUDP6(PGSockNetEnv net) : m_net(std::move(net)) {
  // 2001:db8::1, a documentation address: only ever used to pick a route.
  m_defServer.ucAddr[0] = 0x20;
  m_defServer.ucAddr[1] = 0x01;
  m_defServer.ucAddr[2] = 0x0d;
  m_defServer.ucAddr[3] = 0xb8;
  m_defServer.ucAddr[15] = 1;
  m_defServer.usPort = kPGDefaultServerPort;
}

CPGSockDrivUDP6::~CPGSockDrivUDP6() {
  Clean();
}

int CPGSockDrivUDP6::Initialize(uint32_t, IPGSocketProc *proc, const PGSocketDrivConfig *config) {
  if (!proc || !config) return 0;
  m_proc = proc;
  m_config = *config;
  try {
    m_recv.assign(kPGUdpRecvBytes, 0);
  } catch (...) {
    Clean();
    return 0;
  }
  m_second = 0;
  m_lastErrSec = 0;
  m_errReported = false;
  m_openFails = 0;
  m_mainFlag = 0;
  return 1;
}

void CPGSockDrivUDP6::Clean() {
  // Cleared before the lock is taken, so a batch being handed up on the I/O thread stops at its
  // next datagram.
  m_enabled = 0;
  std::lock_guard lock(m_mutex);
  m_sock.Close();
  m_localAddrs.Clear();
  m_watch = PGSockAddrWatch{};
  m_recv.clear();
}

int CPGSockDrivUDP6::Enable(uint32_t enable) {
  pgLogDebug("CPGSockDrivUDP6::Enable, uFlag=%u", enable);
  if (!m_proc) return 0;
  std::lock_guard lock(m_mutex);
  if (enable) {
    // Open reads m_bind only on the way from disabled to enabled, so a bind address set while the
    // socket is open takes effect after the next disable and enable.
    if (m_enabled.load()) return 1;
    auto onError = [this](int err, const PGAddr &dst) { OnSocketError(err, dst); };
    // With a limit of 4, failed opens one to four return 0 and the fifth returns 1, although
    // m_enabled stays 0 and no socket is registered.
    if (!m_sock.Open(1, m_bind, PGSockUdpSocket::BufBytes(m_config), kSockFailLimit, onError)) {
      // A machine without IPv6 fails here every time: after a few tries the
      // failure no longer holds the transport's re-enable back.
      return ++m_openFails > kOpenFailsBeforeOk ? 1 : 0;
    }
    m_openFails = 0;
    m_sock.EnableGro();
    m_enabled = 1;
    m_local = m_sock.Local();
    m_proc->OnSetSock(kPGDrivUDP6, uint32_t(m_sock.Fd()), kPGSockReadable, 0);
    // Posted rather than called: announcing goes through OnAddr, which takes the transport lock
    // that the caller of Enable already holds.
    if (!m_config.uServerMode) m_proc->PostMsg(kPGDrivUDP6, kMsgAddrs, 1, 0);
    return 1;
  }
  if (m_enabled.exchange(0)) {
    // The descriptor leaves the transport's table before the close, because the system may give
    // the same number to another socket right after it.
    m_proc->OnSetSock(kPGDrivUDP6, uint32_t(m_sock.Fd()), 0, 0);
    if (!m_config.uServerMode) m_proc->PostMsg(kPGDrivUDP6, kMsgAddrs, 0, 0);
    m_sock.Close();
  }
  return 1;
}

int CPGSockDrivUDP6::Send(uint32_t, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *, uint32_t) {
  // The sum is formed in 64 bits so that it cannot wrap: offset 0xFFFFFFF0 plus length 0x20 would
  // be 0x10 in 32 bits and pass the capacity test.
  if (!dst || !buf || !buf->pData || uint64_t(buf->uOffset) + buf->uLength > buf->uCapacity) return -1;
  std::lock_guard lock(m_mutex);
  if (!m_sock.IsOpen()) return -1;
  const int sent = m_sock.Send(buf->pData + buf->uOffset, buf->uLength, *dst, 0);
  if (sent < 1) pgLogDebug("CPGSockDrivUDP6::Send: errno=%d", errno);
  // A datagram the full send buffer refused is the sender's to retry, not a
  // loss for it to repair (as with IPv4).
  return sent >= 1 && !m_config.uServerMode && m_sock.Full() ? kPGSockSendBlocked : sent;
}

int CPGSockDrivUDP6::GetAddrInfo(uint32_t, const PGAddr *remote, uint32_t *through, PGAddr *localEnd,
                                 PGAddr *remoteEnd, PGAddr *relayEnd) {
  if (!m_enabled.load() || !remote) return 0;
  if (through) *through = pgAddrIsPublic(remote) ? 32 : 36;
  if (localEnd) *localEnd = PGAddr{};
  if (remoteEnd) *remoteEnd = PGAddr{};
  if (relayEnd) {
    std::lock_guard lock(m_mutex);
    *relayEnd = m_local;
  }
  return 1;
}

int CPGSockDrivUDP6::AddrIsLocal(uint32_t, const PGAddr *addr, uint32_t) {
  if (!addr) return 0;
  std::lock_guard lock(m_mutex);
  // m_local is compared as well because the list is filled only by localAddrRefresh, which does
  // nothing in server mode and has not run right after an open.
  return m_localAddrs.Contains(*addr) || pgSockAddrEqual(*addr, m_local) ? 1 : 0;
}

int CPGSockDrivUDP6::SetInitProxy(const PGAddr *server) {
  if (!server) return 0;
  std::lock_guard lock(m_mutex);
  // Another address type empties m_server: selectLocalIpLocked then does nothing, and
  // localAddrCheck watches the route toward m_defServer instead.
  if (pgAddrType(server) == kPgAddrIPv6) {
    m_server = *server;
    m_server.usFlag = 0;
    selectLocalIpLocked();
  } else {
    m_server = PGAddr{};
  }
  return 1;
}

int CPGSockDrivUDP6::SetLocalAddr(const PGAddr *bind) {
  if (!bind) return 0;
  std::lock_guard lock(m_mutex);
  const bool changed = !pgSockAddrEqual(*bind, m_bind);
  m_bind = *bind;
  if (changed) selectLocalIpLocked();
  return 1;
}

void CPGSockDrivUDP6::selectLocalIpLocked() {
  if (pgAddrType(&m_server) == kPgAddrEmpty || (m_bind.usFlag & 1) || !m_net.selectAddr) return;
  PGAddr chosen{};
  // Only the 16 address bytes are taken over, so m_local keeps the port of the open socket.
  if (m_net.selectAddr(&chosen, m_server)) std::memcpy(m_local.ucAddr, chosen.ucAddr, 16);
  char text[64];
  pgAddrToStr(&m_local, text, sizeof(text));
  pgLogPrint(1, "SockDrivUDP6::SelectLocalIP, AddrLocal=%s", text);
}

int CPGSockDrivUDP6::SetOption(uint32_t code, const void *data, uint32_t size) {
  // Codes other than 10 are accepted and ignored. The transport sends 1 here while this driver
  // carries the main address and 0 otherwise.
  if (code != 10) return 1;
  if (!data || size < 4) return 0;
  uint32_t value;
  std::memcpy(&value, data, 4);
  m_mainFlag = value;
  return 1;
}

int CPGSockDrivUDP6::NetChange(uint32_t, uint32_t kind, uint32_t, uint32_t) {
  if (kind == 0) localAddrRefresh();
  return 0;
}

int CPGSockDrivUDP6::GetLocalAddr(PGAddr *out) {
  if (!out) return 0;
  std::lock_guard lock(m_mutex);
  *out = m_local;
  return 1;
}

void CPGSockDrivUDP6::OnSocketError(int err, const PGAddr &dst) {
  if (m_config.uServerMode) return;
  char text[64];
  pgAddrToStr(&dst, text, sizeof(text));
  pgLogPrint(2, "SockDrivUDP6: OnSocketError: iErrNo=%d, szAddr=%s", err, text);
  // Called from a send, with the driver lock held.
  if (!m_mainFlag.load() && (err == ENETUNREACH || err == EHOSTUNREACH)) return;
  // Only a failure toward the server leads to a report; one toward a peer ends with the log line.
  if (!pgSockAddrEqual(dst, m_server)) return;
  const uint32_t now = m_second.load();
  // After a report in second 10, errors in seconds 11 to 14 are held back and one in second 15
  // passes. m_errReported lets the very first error through whatever the counter says.
  if (m_errReported.load() && now - m_lastErrSec.load() <= kErrReportGap) return;
  m_proc->PostMsg(kPGDrivUDP6, kMsgSockError, 0, 0);
  m_lastErrSec = now;
  m_errReported = true;
  // The report makes the transport disable and re-enable this driver, and the reopening gets its
  // full count of failing tries again.
  m_openFails = 0;
}

// A readable socket is read many datagrams to a system call (coalesced runs
// where the kernel offers them), outside the driver lock, until it has
// nothing or a notice's worth went up.
void CPGSockDrivUDP6::SelectProc(int fd, uint32_t ready, uint32_t, uint32_t) {
  if (!(ready & kPGSockReadable)) return;
  pgSockUdpReadNotice([&](bool &drained) { return m_enabled.load() ? receiveBatch(fd, drained) : 0u; });
}

unsigned CPGSockDrivUDP6::receiveBatch(int fd, bool &drained) {
  {
    std::lock_guard lock(m_mutex);
    // The notice may concern a socket that was closed or replaced after the poll, so the
    // descriptor must still be the current one and the buffer must not have been released by
    // Clean.
    if (!m_sock.IsOpen() || m_sock.Fd() != fd || m_recv.size() < kPGUdpRecvBytes) return 0;
  }
  PGSockUdpBatch batch;
  const unsigned got = batch.Read(m_sock, m_recv.data());
  drained = batch.drained;
  if (got == 0) return 0;
  return batch.ForEach([&](const PGAddr &from, PGSocketBuf &buf) {
    if (!m_enabled.load()) return false;
    if (buf.uLength >= 5) m_proc->OnReceive(kPGDrivUDP6, &from, &buf, 0);
    return true;
  });
}

void CPGSockDrivUDP6::localAddrRefresh() {
  if (!m_net.listAddrs || m_config.uServerMode) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_local.usPort == 0) return;
  }
  PGAddr listed[kPGLocalAddrMax];
  const unsigned count = std::min(m_net.listAddrs(listed, kPGLocalAddrMax, 1), kPGLocalAddrMax);
  if (count == 0) return;
  // Changes are collected under the driver lock and announced after it. OnAddr takes the transport
  // lock, which other threads hold when they ask for the driver lock, so calling it inside could
  // deadlock.
  std::vector<std::pair<PGAddr, bool>> announce;
  {
    std::lock_guard lock(m_mutex);
    const auto result = m_localAddrs.Update(listed, count, m_local.usPort, m_local,
                                            [&](const PGAddr &a, bool up) { announce.emplace_back(a, up); });
    if (result.localGone) selectLocalIpLocked();
  }
  for (const auto &[addr, up] : announce) m_proc->OnAddr(kPGDrivUDP6, &addr, up ? 1 : 0);
}

void CPGSockDrivUDP6::localAddrCheck() {
  if (!m_net.selectAddr) return;
  PGAddr target, local;
  bool fixed;
  {
    std::lock_guard lock(m_mutex);
    target = pgAddrType(&m_server) != kPgAddrEmpty ? m_server : m_defServer;
    local = m_local;
    fixed = (m_bind.usFlag & 1) != 0;
  }
  const bool post = pgSockAddrWatchTick(m_net, 1, m_mutex, m_watch, m_localAddrs, target, local, fixed);
  // The message returns as report 3, on which the transport calls NetChange with kind 0, and that
  // ends in localAddrRefresh.
  if (post) m_proc->PostMsg(kPGDrivUDP6, kMsgAddrChanged, 0, 0);
}

void CPGSockDrivUDP6::MsgProc(uint32_t type, uint32_t a, uint32_t) {
  switch (type) {
    case kMsgAddrs:
      if (a) {
        localAddrRefresh();
      } else {
        for (const PGAddr &addr : pgSockWithdrawAll(m_mutex, m_localAddrs))
          m_proc->OnAddr(kPGDrivUDP6, &addr, 0);
      }
      break;
    case kMsgSockError:
      m_proc->OnReport(kPGDrivUDP6, 0);
      break;
    case kMsgDrop:
      m_proc->OnReport(kPGDrivUDP6, 1);
      break;
    case kMsgAddrChanged:
      m_proc->OnReport(kPGDrivUDP6, 3);
      break;
    default:
      break;
  }
}

void CPGSockDrivUDP6::TimerProc(uint32_t) {
  ++m_second;
  if (!m_config.uServerMode) localAddrCheck();
}
