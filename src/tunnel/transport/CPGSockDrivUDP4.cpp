/*
 * Carries engine datagrams over an IPv4 UDP socket and, while NAT64 routes are set, over a second
 * IPv6 socket. Initialize must come before Enable, which opens the sockets and registers them with
 * the I/O loop. Outgoing data passes through Send to SockSend, which picks the routes; readable
 * sockets enter at SelectProc, and dispatch sorts each datagram into payload for the transport or
 * control traffic for the NAT clients. The driver lock guards sockets, routes, peers and
 * addresses. Methods ending in Locked, and SockSend, expect it to be held. Address and error
 * reports are mostly posted as messages, so MsgProc raises them later.
 */
#include "CPGSockDrivUDP4.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "PGLog.h"
#include "PGSockPeer.h"
#include "PGSockTransport.h"
#include "PGSocket.h"
#include "PGWireUdp4.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {
// Together these limit the random local ports to 32768 through 49151, of which at most 32
// consecutive ones are tried.
constexpr unsigned kPortFirst = 32768;
constexpr unsigned kPortSpan = 16384;
constexpr unsigned kPortTries = 32;
constexpr unsigned kSockFailLimit = 8;
constexpr uint32_t kPeerIdleSec = 60;
constexpr uint32_t kErrReportGap = 4;
constexpr uint32_t kRouteRecvSlack = 30;

// Types for PostMsg, taken apart again in MsgProc. The hole step and probe-now types are also
// passed unchanged to the NAT clients' OnMsg, and the three Fwd values must stay consecutive
// because MsgProc computes the report code from their distance to kMsgFwd4.
enum : uint32_t {
  kMsgAddrs = 0,
  kMsgSockError = 2,
  kMsgDrop = 3,
  kMsgHoleStep = 4,
  kMsgProbe = 5,
  kMsgAddrChanged = 6,
  kMsgProbeNow = 7,
  kMsgFwd4 = 8,
  kMsgFwd5 = 9,
  kMsgFwd6 = 10,
};

// A zero address or a zero port counts as unset. Only the last address word is looked at, so this
// does not prove that the address is IPv4.
bool isV4Set(const PGAddr &addr) {
  return pgAddrWord(addr, 3) != 0 && addr.usPort != 0;
}
}  // namespace

CPGSockDrivUDP4::CPGSockDrivUDP4(PGSockNetEnv net, IPGSockDrivUDP4Clients *clients)
    : m_net(std::move(net)), m_clients(clients) {
  // Built in before a server is known; only ever used to pick a route,
  // never sent to (a documentation address).
  m_defServer.ucAddr[12] = 192;
  m_defServer.ucAddr[13] = 0;
  m_defServer.ucAddr[14] = 2;
  m_defServer.ucAddr[15] = 1;
  m_defServer.usPort = kPGDefaultServerPort;
}

CPGSockDrivUDP4::CPGSockDrivUDP4(PGSockNetEnv net, std::unique_ptr<IPGSockDrivUDP4Clients> clients)
    : CPGSockDrivUDP4(std::move(net), clients.get()) {
  // The delegated constructor has already stored the raw pointer. Moving the unique_ptr does not
  // move the object, so m_clients stays valid for as long as m_ownedClients holds it.
  m_ownedClients = std::move(clients);
}

// Clean calls into the clients. Owned clients are still alive here, since members are destroyed
// after the destructor body; clients passed as a raw pointer must outlive the driver.
CPGSockDrivUDP4::~CPGSockDrivUDP4() {
  Clean();
}

// Packs the last address word and the port into 48 bits: word 0x0A000001 with port 0x1388 gives
// 0x0A0000011388. The other address words are ignored, so two addresses that differ only there
// share one peer record.
uint64_t CPGSockDrivUDP4::key(const PGAddr &addr) {
  return uint64_t(pgAddrWord(addr, 3)) << 16 | addr.usPort;
}

void *CPGSockDrivUDP4::GetPriv(uint32_t) {
  return m_clients ? m_clients->Priv() : nullptr;
}

int CPGSockDrivUDP4::Initialize(uint32_t, IPGSocketProc *proc, const PGSocketDrivConfig *config) {
  if (!proc || !config) return 0;
  m_proc = proc;
  m_config = *config;
  try {
    // One buffer serves all receive paths. Its size doubles as a readiness test: receiveBatch
    // refuses to read while it is smaller than kPGUdpRecvBytes, which is the case before this call
    // and after Clean.
    m_recv.assign(kPGUdpRecvBytes, 0);
  } catch (...) {
    pgLogPrint(0, "SockDrivUDP4: Initialize, Alloc receive buffer failed");
    Clean();
    return 0;
  }
  m_second = 0;
  m_mainFlag = 0;
  m_lastErrSec = 0;
  m_errReported = false;
  pgLogPrint(0, "SockDrivUDP4: Initialize, success");
  return 1;
}

void CPGSockDrivUDP4::Clean() {
  // Cleared first, so that receive loops checking the flag stop between datagrams. The clients are
  // then told before the lock is taken and while the sockets are still open.
  m_enabled = 0;
  if (m_clients && !m_config.uServerMode) m_clients->OnClean(*this);
  std::lock_guard lock(m_mutex);
  m_peers.clear();
  m_localAddrs.Clear();
  m_watch = PGSockAddrWatch{};
  m_route4 = Route{};
  for (Route &r : m_routes) r = Route{};
  m_routeCount = 0;
  sockCloseLocked();
  m_recv.clear();
}

// ---- Sockets ----

bool CPGSockDrivUDP4::sockOpenLocked() {
  // An open socket is kept as it is, so a changed m_bind takes effect only when the socket has
  // been closed and is opened again.
  if (!m_sock4.IsOpen()) {
    PGAddr bind{};
    if (m_bind.usFlag & 1) bind = m_bind;
    auto onError = [this](int err, const PGAddr &dst) { OnSocketError(0, err, dst); };
    bool opened = false;
    if (m_bind.usPort != 0) {
      bind.usPort = m_bind.usPort;
      opened = m_sock4.Open(0, bind, PGSockUdpSocket::BufBytes(m_config), kSockFailLimit, onError);
    } else {
      // Walks upward from a random start and wraps inside the span. With start 16380, the first
      // four tries are ports 49148 to 49151 and the fifth is 32768. If all tries fail, port 0
      // leaves the choice to the system.
      std::minstd_rand pick(pgOsRand32());
      const unsigned start = pick() % kPortSpan;
      for (unsigned i = 0; i < kPortTries && !opened; ++i) {
        bind.usPort = uint16_t(kPortFirst + (start + i) % kPortSpan);
        opened = m_sock4.Open(0, bind, PGSockUdpSocket::BufBytes(m_config), kSockFailLimit, onError);
      }
      if (!opened) {
        bind.usPort = 0;
        opened = m_sock4.Open(0, bind, PGSockUdpSocket::BufBytes(m_config), kSockFailLimit, onError);
      }
    }
    if (!opened) {
      pgLogPrint(0, "SockDrivUDP4: SockOpen, Open udp4 socket failed");
      sockCloseLocked();
      return false;
    }
    m_sock4.EnableGro();
    const PGAddr bound = m_sock4.Local();
    m_local.usPort = bound.usPort;
    // A socket bound to the wildcard address reports zero here. The local address chosen earlier
    // by selectLocalIpLocked is then kept, and only the port is taken over.
    if (pgAddrWord(bound, 3) != 0) std::memcpy(m_local.ucAddr, bound.ucAddr, 16);
  }
  // The result is ignored on purpose of the return value: a failed IPv6 open still leaves the
  // driver enabled with its IPv4 socket.
  if (!m_config.uServerMode && m_routeCount > 0 && !m_sock64.IsOpen()) nat64OpenLocked();
  return true;
}

bool CPGSockDrivUDP4::nat64OpenLocked() {
  const PGAddr any{};
  auto onError = [this](int err, const PGAddr &dst) { OnSocketError(1, err, dst); };
  if (!m_sock64.Open(1, any, PGSockUdpSocket::BufBytes(m_config), kSockFailLimit, onError)) {
    pgLogPrint(0, "SockDrivUDP4: SockOpen, Open upd6 socket failed");
    return false;
  }
  return true;
}

void CPGSockDrivUDP4::sockCloseLocked() {
  m_sock64.Close();
  m_sock4.Close();
}

int CPGSockDrivUDP4::Enable(uint32_t enable) {
  pgLogDebug("CPGSockDrivUDP4::Enable, uFlag=%u", enable);
  if (!m_proc) return 0;
  if (enable) {
    // Enabling twice succeeds without reopening or registering anything again.
    if (m_enabled.load()) return 1;
    {
      std::lock_guard lock(m_mutex);
      if (!sockOpenLocked()) return 0;
      m_proc->OnSetSock(kPGDrivUDP4, uint32_t(m_sock4.Fd()), kPGSockReadable, 0);
      if (m_sock64.IsOpen()) m_proc->OnSetSock(kPGDrivUDP4, uint32_t(m_sock64.Fd()), kPGSockReadable, 1);
      m_enabled = 1;
      // Announcing addresses is left to MsgProc, where localAddrRefresh calls OnAddr without the
      // driver lock. By then m_local carries the bound port, which the refresh needs.
      if (!m_config.uServerMode) m_proc->PostMsg(kPGDrivUDP4, kMsgAddrs, 1, 0);
    }
    // Called after the lock is released, because ClientSend and other public methods a client may
    // use take the lock themselves.
    if (m_clients && !m_config.uServerMode) m_clients->OnEnable(*this, true);
    return 1;
  }
  // The exchange lets just one caller run the teardown; a second disable returns success at once.
  if (!m_enabled.exchange(0)) return 1;
  {
    std::lock_guard lock(m_mutex);
    // Registrations are removed before sockCloseLocked, while the descriptors are still valid to
    // name.
    if (m_sock4.IsOpen()) m_proc->OnSetSock(kPGDrivUDP4, uint32_t(m_sock4.Fd()), 0, 0);
    if (m_sock64.IsOpen()) m_proc->OnSetSock(kPGDrivUDP4, uint32_t(m_sock64.Fd()), 0, 1);
    if (!m_config.uServerMode) m_proc->PostMsg(kPGDrivUDP4, kMsgAddrs, 0, 0);
    sockCloseLocked();
    m_peers.clear();
  }
  if (m_clients && !m_config.uServerMode) m_clients->OnEnable(*this, false);
  return 1;
}

// Entry for callers that do not hold the driver lock. Code already running under it, such as a
// client's PeerSend, has to use SockSend directly.
int CPGSockDrivUDP4::ClientSend(const void *data, unsigned length, const PGAddr &dst, unsigned ttl) {
  std::lock_guard lock(m_mutex);
  if (!m_sock4.IsOpen()) return -1;
  return SockSend(data, length, dst, ttl);
}

PGAddr CPGSockDrivUDP4::BindAddr() {
  std::lock_guard lock(m_mutex);
  return m_bind;
}

bool CPGSockDrivUDP4::routeUsable(const Route &route) const {
  const uint32_t now = m_second.load();
  return !route.used || now - route.lastSend < route.tolerance ||
         route.lastSend - route.lastRecv <= kRouteRecvSlack;
}

void CPGSockDrivUDP4::routeSent(Route &route) {
  const uint32_t now = m_second.load();
  // A send that comes at least tolerance seconds after the previous one widens the tolerance by
  // one. With tolerance 3 and the last send at second 10, a send at 12 leaves it at 3, while one
  // at 14 makes it 4. routeRecvLocked sets it back to 0.
  if (route.used && now - route.lastSend >= route.tolerance) ++route.tolerance;
  route.used = true;
  route.lastSend = now;
}

bool CPGSockDrivUDP4::fullLocked() const {
  return m_routeCount == 0 ? m_sock4.Full() : m_sock64.Full();
}

// Without routes this is a plain IPv4 send. With routes the same datagram goes out through each
// usable one, so the receiver may see duplicates, and IPv4 is tried only if no route accepted it.
// Returns -1 for an unset destination or when nothing is usable.
int CPGSockDrivUDP4::SockSend(const void *data, unsigned length, const PGAddr &dst, unsigned ttl) {
  if (!isV4Set(dst)) return -1;
  if (m_routeCount == 0) return m_sock4.Send(data, length, dst, ttl);
  int sent = -1;
  bool any = false;
  for (unsigned i = 0; i < m_routeCount; ++i) {
    Route &route = m_routes[i];
    if (!routeUsable(route)) continue;
    PGAddr v6 = dst;
    // Works on a copy, since the prefix rewrites the address and the next route needs the plain
    // IPv4 destination. The ttl argument is not applied on this path.
    pgNat64PrefixGet(&route.nat, &v6);
    const int got = m_sock64.Send(data, length, v6, 0);
    if (got >= 1) {
      routeSent(route);
      sent = got;
      any = true;
    }
  }
  if (any) return sent;
  if (!routeUsable(m_route4)) return -1;
  sent = m_sock4.Send(data, length, dst, ttl);
  if (sent >= 1) routeSent(m_route4);
  return sent;
}

int CPGSockDrivUDP4::Send(uint32_t, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy,
                          uint32_t flags) {
  if (!m_enabled.load() || !dst || !buf || !buf->pData) return -1;
  // Added in 64 bits so the bounds check cannot wrap: offset 0xFFFFFFF0 plus length 0x20 would be
  // 0x10 in 32 bits and pass.
  if (uint64_t(buf->uOffset) + buf->uLength > buf->uCapacity) return -1;
  const unsigned char *data = buf->pData + buf->uOffset;
  std::lock_guard lock(m_mutex);
  // Direct sends skip the peer table and the clients' PeerSend. Server mode always takes this
  // branch and returns the plain send result, never kPGSockSendBlocked.
  if (m_config.uServerMode || (flags & 1)) {
    if ((flags & 1) && (flags & 2)) {
      // Three short-lived datagrams precede the payload when flag 2 is set as well. At 4 bytes
      // they fall below the 5-byte minimum of the receive paths, so a driver of this kind that
      // gets one drops it before dispatch.
      static const unsigned char kPoke[4] = {0, 255, 0, 0};
      for (int i = 0; i < 3; ++i) SockSend(kPoke, sizeof(kPoke), *dst, 4);
    }
    const int sent = SockSend(data, buf->uLength, *dst, 0);
    if (sent > 0 && !m_config.uServerMode && fullLocked()) return kPGSockSendBlocked;
    if (sent > 0 && m_clients && !m_config.uServerMode) m_clients->OnDirectSent(unsigned(sent));
    return sent;
  }
  // Creates the peer record if needed and stores the proxy as its server. When the table is full
  // and the peer is new, the send fails here.
  if (!isV4Set(*dst) || !peerFindLocked(*dst, proxy, true)) return -1;
  if (m_clients) {
    // Runs with the driver lock held. A result of -2 means the client did not take the datagram,
    // which then goes straight to the destination; other values are returned to the caller as they
    // are.
    const int sent = m_clients->PeerSend(*this, *dst, *buf, false);
    if (sent != -2) return sent;
  }
  // A session datagram the full send buffer refused is the sender's to
  // retry, not a loss for it to repair.
  const int sent = SockSend(data, buf->uLength, *dst, 0);
  return sent >= 1 && fullLocked() ? kPGSockSendBlocked : sent;
}

// ---- Peers ----

CPGSockDrivUDP4::Peer *CPGSockDrivUDP4::peerFindLocked(const PGAddr &addr, const PGAddr *server,
                                                       bool create) {
  // A hit replaces the stored server if a different one is given, but does not refresh lastActive.
  // The returned pointer leads into m_peers, so use it only under the lock: TimerProc and Enable
  // erase records.
  const uint64_t k = key(addr);
  auto it = m_peers.find(k);
  if (it != m_peers.end()) {
    if (server && !pgSockAddrEqual(*server, it->second.server)) it->second.server = *server;
    return &it->second;
  }
  // The table is capped at the configured peer count: records come from
  // datagrams and sends alike, and a flood must not grow it without bound.
  if (!create || m_peers.size() >= std::max<uint32_t>(m_config.uPeerMax, 1)) return nullptr;
  Peer peer;
  peer.addr = addr;
  if (server) peer.server = *server;
  // Starting from the current second gives a new record the full idle period before TimerProc may
  // remove it.
  peer.lastPunch = peer.lastActive = m_second.load();
  try {
    return &m_peers.emplace(k, peer).first->second;
  } catch (...) {
    return nullptr;
  }
}

PGAddr CPGSockDrivUDP4::PeerServerLocked(const PGAddr &addr) {
  const auto it = m_peers.find(key(addr));
  return it == m_peers.end() ? PGAddr{} : it->second.server;
}

unsigned CPGSockDrivUDP4::PeerCount() {
  std::lock_guard lock(m_mutex);
  return unsigned(m_peers.size());
}

unsigned CPGSockDrivUDP4::LocalAddrCount() {
  std::lock_guard lock(m_mutex);
  return m_localAddrs.Used();
}

bool CPGSockDrivUDP4::Nat64SocketOpen() {
  std::lock_guard lock(m_mutex);
  return m_sock64.IsOpen();
}

int CPGSockDrivUDP4::GetAddrInfo(uint32_t, const PGAddr *remote, uint32_t *through, PGAddr *localEnd,
                                 PGAddr *remoteEnd, PGAddr *relayEnd) {
  // How a peer is reached is known only to the NAT clients; without them the
  // transport fills in the direct defaults.
  if (!m_enabled.load()) return 0;
  // Reports success in server mode without writing any of the outputs, so callers must not rely on
  // them being filled.
  if (m_config.uServerMode) return 1;
  if (!m_clients || !remote) return 0;
  uint32_t kind = 0;
  PGAddr local{}, far{}, relay{};
  if (!m_clients->AddrInfo(*remote, &kind, &local, &far, &relay)) return 0;
  if (through) *through = kind;
  if (localEnd) *localEnd = local;
  if (remoteEnd) *remoteEnd = far;
  if (relayEnd) *relayEnd = relay;
  return 1;
}

int CPGSockDrivUDP4::AddrIsLocal(uint32_t, const PGAddr *addr, uint32_t) {
  if (!addr) return 0;
  std::lock_guard lock(m_mutex);
  // Both this test and AddrIsOwn run under the driver lock, so the client must answer without
  // calling a method that takes it.
  if (m_localAddrs.Contains(*addr)) return 1;
  // The addresses the NAT clients announced stay while they still hold:
  // without this the transport's check drops them until the next loop reply.
  return m_clients && !m_config.uServerMode && m_clients->AddrIsOwn(*addr) ? 1 : 0;
}

void CPGSockDrivUDP4::TryConnect(uint32_t, const PGAddr *addr, const PGAddr *proxy, uint32_t) {
  if (m_config.uServerMode || !m_enabled.load() || !addr) return;
  char text[64];
  pgAddrToStr(addr, text, sizeof(text));
  pgLogDebug("CPGSockDrivUDP4::TryConnect, AddrMain=%s", text);
  {
    std::lock_guard lock(m_mutex);
    // Only an existing record is reset; no record is created for an unknown peer. A given proxy
    // still replaces that record's server.
    if (Peer *peer = peerFindLocked(*addr, proxy, false)) peer->flag = 0;
  }
  if (m_clients) m_clients->OnTryConnect(*this, *addr);
}

// ---- Addresses ----

int CPGSockDrivUDP4::SetInitProxy(const PGAddr *server) {
  PGAddr now, local;
  {
    std::lock_guard lock(m_mutex);
    // Null clears the server and returns 0. An address that is not IPv4 returns 1 but leaves the
    // current server in place.
    if (!server) {
      m_server = PGAddr{};
      return 0;
    }
    if (pgAddrType(server) != kPgAddrIPv4) return 1;
    m_server = PGAddr{};
    std::memcpy(m_server.ucAddr + 12, server->ucAddr + 12, 4);
    m_server.usPort = server->usPort;
    selectLocalIpLocked();
    now = m_server;
    local = m_local;
  }
  // The clients get copies taken under the lock, so they are called unlocked and still see a
  // server and local address that belong together.
  if (m_clients && !m_config.uServerMode) m_clients->OnAddrs(*this, now, local);
  return 1;
}

int CPGSockDrivUDP4::SetLocalAddr(const PGAddr *bind) {
  if (!bind) return 0;
  PGAddr server, local;
  bool changed;
  {
    std::lock_guard lock(m_mutex);
    // The flag is compared too, because bit 1 decides whether the bind address is fixed. Setting
    // or clearing it alone must rebuild m_local.
    changed = !pgSockAddrEqual(*bind, m_bind) || bind->usFlag != m_bind.usFlag;
    m_bind = *bind;
    if (changed) {
      m_local = PGAddr{};
      if (m_bind.usFlag & 1) std::memcpy(m_local.ucAddr + 12, m_bind.ucAddr + 12, 4);
      m_local.usPort = m_bind.usPort;
      selectLocalIpLocked();
    }
    server = m_server;
    local = m_local;
  }
  if (changed && m_clients && !m_config.uServerMode) m_clients->OnAddrs(*this, server, local);
  return 1;
}

void CPGSockDrivUDP4::selectLocalIpLocked() {
  // A fixed bind address is never overridden by route selection. Otherwise the address that
  // selectAddr picks toward the server is copied without its port, so m_local keeps the bound
  // port.
  if (!isV4Set(m_server) || (m_bind.usFlag & 1) || !m_net.selectAddr) return;
  PGAddr chosen{};
  if (m_net.selectAddr(&chosen, m_server)) std::memcpy(m_local.ucAddr, chosen.ucAddr, 16);
  char text[64];
  pgAddrToStr(&m_local, text, sizeof(text));
  pgLogPrint(1, "SockDrivUDP4: SelectLocalIP, AddrLocal=%s", text);
}

int CPGSockDrivUDP4::GetPubAddr(PGAddr *out) {
  // The public address is learned by the hole-punching client.
  if (!out) return 0;
  *out = PGAddr{};
  return m_clients && m_clients->PubAddr(out) ? 1 : 0;
}

int CPGSockDrivUDP4::GetServerAddr(PGAddr *out) {
  if (!out) return 0;
  std::lock_guard lock(m_mutex);
  *out = m_server;
  return isV4Set(m_server) ? 1 : 0;
}

int CPGSockDrivUDP4::GetLocalAddr(PGAddr *out) {
  if (!out) return 0;
  std::lock_guard lock(m_mutex);
  *out = m_local;
  return 1;
}

void CPGSockDrivUDP4::localAddrRefresh() {
  if (m_config.uServerMode || !m_net.listAddrs) return;
  PGAddr listed[kPGLocalAddrMax];
  unsigned count;
  {
    std::lock_guard lock(m_mutex);
    // Port 0 means no socket has been bound yet, and addresses announced with it could not be
    // reached.
    if (m_local.usPort == 0) return;
  }
  count = m_net.listAddrs(listed, kPGLocalAddrMax, 0);
  // An empty listing is treated as no news: addresses already announced stay rather than being
  // withdrawn.
  if (count == 0) return;
  std::vector<std::pair<PGAddr, bool>> announce;
  {
    std::lock_guard lock(m_mutex);
    // Changes are gathered under the lock and passed to OnAddr after it is released, so the
    // transport may call back into the driver.
    const auto result = m_localAddrs.Update(listed, std::min(count, kPGLocalAddrMax), m_local.usPort, m_local,
                                            [&](const PGAddr &a, bool up) { announce.emplace_back(a, up); });
    if (result.reselect || result.localGone) selectLocalIpLocked();
  }
  for (const auto &[addr, up] : announce) m_proc->OnAddr(kPGDrivUDP4, &addr, up ? 1 : 0);
}

void CPGSockDrivUDP4::localAddrCheck() {
  if (!m_net.selectAddr) return;
  PGAddr target, local;
  bool fixed;
  {
    std::lock_guard lock(m_mutex);
    // Without a known server the built-in address serves as the target, so changes of the local
    // route are noticed even before SetInitProxy.
    target = isV4Set(m_server) ? m_server : m_defServer;
    local = m_local;
    fixed = (m_bind.usFlag & 1) != 0;
  }
  const bool post = pgSockAddrWatchTick(m_net, 0, m_mutex, m_watch, m_localAddrs, target, local, fixed);
  if (post) m_proc->PostMsg(kPGDrivUDP4, kMsgAddrChanged, 0, 0);
}

void CPGSockDrivUDP4::OnSocketError(unsigned, int err, const PGAddr &dst) {
  if (m_config.uServerMode) return;
  char text[64];
  pgAddrToStr(&dst, text, sizeof(text));
  pgLogPrint(2, "SockDrivUDP4: OnSocketError: iErrNo=%d, szAddr=%s", err, text);
  // Called from a send, with the driver lock held: m_server is stable.
  if (!pgSockAddrEqual(dst, m_server)) return;
  const uint32_t now = m_second.load();
  // The first error is let through; later ones need a gap of more than 4 seconds. After a report
  // at second 100, an error at 104 is dropped and one at 105 is posted.
  if (m_errReported.load() && now - m_lastErrSec.load() <= kErrReportGap) return;
  // While option 10 is zero, unreachable errors are ignored. Returning before the time is stored
  // keeps them from delaying the report of another error.
  if (!m_mainFlag.load() && (err == ENETUNREACH || err == EHOSTUNREACH)) return;
  m_proc->PostMsg(kPGDrivUDP4, kMsgSockError, 0, 0);
  m_lastErrSec = now;
  m_errReported = true;
}

// ---- Options ----

int CPGSockDrivUDP4::SetOption(uint32_t code, const void *data, uint32_t size) {
  if (code == 1 || code == 4 || code == 8) return 0;
  if (code == 10) {
    if (!data || size < 4) return 0;
    uint32_t value;
    std::memcpy(&value, data, 4);
    m_mainFlag = value;
    return 1;
  }
  if (code != 2) return 1;
  // The layout is a 4-byte count followed by 12-byte records, each a 4-byte valid field and an
  // 8-byte prefix. Clearing the routes with count 0 still takes 16 bytes. A count of 5 in 40 bytes
  // is cut to 3 at most, as (40 - 4) / 12 is 3.
  if (!data || size < 16) return 0;
  uint32_t count;
  std::memcpy(&count, data, 4);
  // Never read past the records the caller handed over.
  count = std::min<uint32_t>({count, kPGNat64RouteMax, (size - 4) / 12});
  std::lock_guard lock(m_mutex);
  // The send and receive history goes with the old routes, so the new ones are judged afresh.
  m_route4 = Route{};
  for (Route &r : m_routes) r = Route{};
  const unsigned char *p = static_cast<const unsigned char *>(data) + 4;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(&m_routes[i].nat.valid, p + i * 12, 4);
    std::memcpy(m_routes[i].nat.prefix, p + i * 12 + 4, 8);
  }
  m_routeCount = count;
  if (m_config.uServerMode || !m_proc) return 1;
  // While the driver is disabled the routes are only stored; the next Enable opens the IPv6 socket
  // through sockOpenLocked.
  if (count > 0 && !m_sock64.IsOpen() && m_enabled.load()) {
    if (nat64OpenLocked()) m_proc->OnSetSock(kPGDrivUDP4, uint32_t(m_sock64.Fd()), kPGSockReadable, 1);
  } else if (count == 0 && m_sock64.IsOpen()) {
    m_proc->OnSetSock(kPGDrivUDP4, uint32_t(m_sock64.Fd()), 0, 1);
    m_sock64.Close();
  }
  return 1;
}

int CPGSockDrivUDP4::NetChange(uint32_t, uint32_t kind, uint32_t, uint32_t) {
  // Kind 0 refreshes the addresses on the calling thread, whereas kind 1 is posted and reaches the
  // clients through MsgProc.
  if (kind == 0) {
    localAddrRefresh();
    return 1;
  }
  if (kind == 1) return m_proc ? m_proc->PostMsg(kPGDrivUDP4, kMsgProbeNow, 0, 0) : 0;
  return 0;
}

// ---- The I/O thread ----

// A readable socket is read until it has nothing (or a batch of datagrams
// went up), so a burst costs one wake of the I/O loop rather than one per
// datagram. The driver's own sockets are read many datagrams to a system
// call, outside the driver lock (senders are not held up by the read).
void CPGSockDrivUDP4::SelectProc(int fd, uint32_t ready, uint32_t priv, uint32_t nowMs) {
  if (!(ready & kPGSockReadable)) return;
  // The priv value tells the sockets apart: 0 is the IPv4 socket, 1 the NAT64 socket, and 3 a
  // socket of the clients, which is read one datagram at a time through ReadSocket.
  if (priv == 3) {
    for (unsigned n = 0; n < kPGUdpRecvBatch && m_enabled.load(); ++n) {
      if (!receiveOne(fd, priv, nowMs)) return;
    }
    return;
  }
  pgSockUdpReadNotice(
      [&](bool &drained) { return m_enabled.load() ? receiveBatch(fd, priv, nowMs, drained) : 0u; });
}

void CPGSockDrivUDP4::routeRecvLocked(uint32_t priv, PGAddr &from) {
  if (m_routeCount == 0) return;
  Route *route = &m_route4;
  // On the NAT64 socket the first route whose prefix matches turns the sender into its IPv4 form
  // and gets the credit. If none matches, the sender stays as received and no route is updated.
  // Other sockets credit m_route4.
  if (priv == 1) {
    route = nullptr;
    for (unsigned i = 0; i < m_routeCount && !route; ++i) {
      if (pgNat64AddrStrip(&m_routes[i].nat, &from)) route = &m_routes[i];
    }
  }
  if (route) {
    route->lastRecv = m_second.load();
    route->tolerance = 0;
  }
}

unsigned CPGSockDrivUDP4::receiveBatch(int fd, uint32_t priv, uint32_t nowMs, bool &drained) {
  PGSockUdpSocket *sock;
  {
    std::lock_guard lock(m_mutex);
    if (m_recv.size() < kPGUdpRecvBytes) return 0;
    sock = priv == 1 ? &m_sock64 : &m_sock4;
    // Compares the descriptor because a notice may arrive after the socket was closed or reopened;
    // reading then would serve the wrong socket.
    if (!sock->IsOpen() || sock->Fd() != fd) return 0;
  }
  PGSockUdpBatch batch;
  const unsigned got = batch.Read(*sock, m_recv.data());
  drained = batch.drained;
  if (got == 0) return 0;
  {
    std::lock_guard lock(m_mutex);
    // Senders are translated before any delivery, so dispatch and the peer table see IPv4
    // addresses even for NAT64 traffic.
    for (unsigned i = 0; i < got; ++i) routeRecvLocked(priv, batch.slots[i].from);
  }
  return batch.ForEach([&](const PGAddr &from, PGSocketBuf &buf) {
    // Checked before each datagram, since handling the previous one may have disabled the driver.
    // Returning false ends the batch.
    if (!m_enabled.load()) return false;
    if (buf.uLength >= 5 && buf.pData[0] <= 3) dispatch(from, buf, nowMs, fd, priv);
    return true;
  });
}

bool CPGSockDrivUDP4::receiveOne(int fd, uint32_t priv, uint32_t nowMs) {
  PGAddr from{};
  int got;
  {
    std::lock_guard lock(m_mutex);
    if (m_recv.empty()) return false;
    // A socket of the hole client's port pool.
    if (!m_clients || m_config.uServerMode) return false;
    got = m_clients->ReadSocket(fd, m_recv.data(), kPGUdpRecvBuf, &from);
    if (got < 0) return false;
    routeRecvLocked(priv, from);
  }
  PGSocketBuf buf{m_recv.data(), 0, kPGUdpRecvBuf, uint32_t(got)};
  // Returns true for a datagram that is too short or has a wrong first byte, so the caller goes on
  // reading; false means there is nothing more to read.
  if (got < 5 || m_recv[0] > 3) return true;
  dispatch(from, buf, nowMs, fd, priv);
  return true;
}

void CPGSockDrivUDP4::dispatch(const PGAddr &from, PGSocketBuf &buf, uint32_t nowMs, int fd, uint32_t priv) {
  const uint8_t kind = buf.pData[1];
  // Kinds below 128 are plain payload, kind 128 is wrapped payload and the higher ones are control
  // messages.
  if (!(kind & 0x80)) {
    // Client mode hands it to the hole client's receive, which delivers it
    // up; in server mode it goes up for the server handlers.
    if (m_clients && !m_config.uServerMode) m_clients->OnData(*this, from, from, false);
    m_proc->OnReceive(kPGDrivUDP4, &from, &buf, 0);
    return;
  }
  if (m_config.uServerMode) {
    // A server keeps no NAT state of its own: what stations send to their
    // server goes up to the transport's server side; the rest is dropped.
    // Stations wrap their data to the server in kind 128 once they know
    // their public address: it goes up unwrapped, from the actual sender
    // (the wrapper's claim is not believed).
    if (kind == kPGUdp4Relayed) {
      PGUdp4Relayed relayed;
      if (!pgUdp4RelayedDecode(buf.pData + buf.uOffset, buf.uLength, relayed)) return;
      // The inner buffer is a view into the same memory, not a copy. If the payload begins 20
      // bytes in, its offset is 20 and the capacity stays that of the whole buffer.
      PGSocketBuf inner{buf.pData, uint32_t(relayed.inner - buf.pData), buf.uCapacity,
                        uint32_t(relayed.innerLen)};
      m_proc->OnReceive(kPGDrivUDP4, &from, &inner, 0);
      return;
    }
    if (pgUdp4ServerBound(kind)) m_proc->OnReceive(kPGDrivUDP4, &from, &buf, 0);
    return;
  }
  if (kind != kPGUdp4Relayed) {
    if (m_clients) m_clients->OnControl(*this, from, buf, nowMs, fd, priv);
    return;
  }
  PGUdp4Relayed relayed;
  if (!pgUdp4RelayedDecode(buf.pData, buf.uLength, relayed)) return;
  const PGAddr src = pgWireAddr4To(relayed.src);
  // With flag 1 the wrapper's source is recorded as a live peer, which restarts its idle period.
  // The lock is dropped before the client and transport calls below.
  if (relayed.flag & 1) {
    std::lock_guard lock(m_mutex);
    if (Peer *peer = peerFindLocked(src, nullptr, true)) peer->lastActive = m_second.load();
  }
  PGSocketBuf inner{buf.pData, uint32_t(relayed.inner - buf.pData), buf.uCapacity,
                    uint32_t(relayed.innerLen)};
  if (m_clients) m_clients->OnData(*this, src, from, (relayed.flag & 1) != 0);
  // Delivered under the address named in the wrapper, not the sender's, so the transport sees the
  // peer even when a relay forwarded the datagram.
  m_proc->OnReceive(kPGDrivUDP4, &src, &inner, 0);
}

void CPGSockDrivUDP4::MsgProc(uint32_t type, uint32_t a, uint32_t b) {
  switch (type) {
    case kMsgHoleStep:
    case kMsgProbeNow:
      if (m_clients && !m_config.uServerMode) m_clients->OnMsg(*this, type, a, b);
      break;
    case kMsgProbe: {
      // A path probe toward {address a, port b} through the current server.
      PGAddr dst{}, server;
      pgAddrSetWord(dst, 3, a);
      dst.usPort = uint16_t(b);
      {
        std::lock_guard lock(m_mutex);
        server = m_server;
      }
      m_proc->SendProbe(kPGDrivUDP4, &dst, isV4Set(server) ? &server : nullptr);
      break;
    }
    case kMsgAddrs:
      // A nonzero argument comes from enabling and announces addresses; zero comes from disabling
      // and withdraws those announced.
      if (a) {
        localAddrRefresh();
      } else if (!m_config.uServerMode) {
        for (const PGAddr &addr : pgSockWithdrawAll(m_mutex, m_localAddrs))
          m_proc->OnAddr(kPGDrivUDP4, &addr, 0);
      }
      break;
    case kMsgSockError:
      m_proc->OnReport(kPGDrivUDP4, 0);
      break;
    case kMsgDrop:
      m_proc->OnReport(kPGDrivUDP4, 1);
      break;
    case kMsgAddrChanged:
      m_proc->OnReport(kPGDrivUDP4, 3);
      break;
    case kMsgFwd4:
    case kMsgFwd5:
    case kMsgFwd6:
      // Maps message types 8, 9 and 10 to report codes 4, 5 and 6.
      m_proc->OnReport(kPGDrivUDP4, type - kMsgFwd4 + 4);
      break;
    default:
      break;
  }
}

void CPGSockDrivUDP4::TimerProc(uint32_t) {
  // The driver's clock counts these calls and also advances while disabled, so stored times keep
  // their meaning across a disable and enable.
  const uint32_t now = ++m_second;
  if (!m_enabled.load() || m_config.uServerMode) return;
  {
    std::lock_guard lock(m_mutex);
    // A record last active at second 100 survives at 160 and is erased at 161.
    std::erase_if(m_peers, [&](const auto &item) { return now - item.second.lastActive > kPeerIdleSec; });
  }
  if (m_clients) m_clients->Tick(*this, now);
  localAddrCheck();
}
