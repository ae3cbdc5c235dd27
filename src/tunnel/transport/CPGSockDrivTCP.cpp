/*
 * Carries engine datagrams through one relay tunnel at a time, over either of two tunnel kinds,
 * TCP in slot 0 and HTTP in slot 1. Relay names come in through SetOption, are resolved into an
 * address table, and addrGetNext picks from that table the next address to try. An attempt lives
 * in m_trying until the tunnel reports itself connected; it then moves to m_current, the slot that
 * Send uses. TimerProc drives retries, timeouts and name lookups, while SelectProc finishes
 * connects and delivers received data. m_mutex guards the relay lists, the address table and the
 * server address and name; the slot state is handled outside it.
 */
#include "CPGSockDrivTCP.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CPGAsyncDomain.h"
#include "CPGSocketTunnelHTTP.h"
#include "CPGSocketTunnelTCP.h"
#include "PGLog.h"
#include "PGSockPeer.h"
#include "pgUtil.h"

namespace {

constexpr unsigned kResolveMax = 8;
// The wait is passed to the resolver for each name while m_mutex is held, so a pass over five
// unresolved names may keep other users of the lock waiting for about 500 ms.
constexpr unsigned kResolveWaitMs = 100;
constexpr unsigned kCandidateMax = 8;
constexpr unsigned kFdRoom = 8;
constexpr unsigned kTableStep = 16;
constexpr uint32_t kFailsBeforeResolve = 3;
constexpr uint32_t kReportNoTunnel = 0;
constexpr uint32_t kReportPush = 2;
constexpr uint32_t kReportFailed = 7;

// Compares only the address bytes and the port. A zero address with a port set therefore counts as
// not empty.
bool isEmpty(const PGAddr &a) {
  static const PGAddr kEmpty{};
  return std::memcmp(a.ucAddr, kEmpty.ucAddr, sizeof(a.ucAddr)) == 0 && a.usPort == 0;
}

}  // namespace

// Tunnels passed in stay the caller's and must outlive this object, because the destructor still
// closes them through Clean. A null argument makes the driver create and own that tunnel. The slot
// number doubles as the relay type, which is why types above 1 are treated as unusable throughout.
CPGSockDrivTCP::CPGSockDrivTCP(IPGSocketTunnel *tcp, IPGSocketTunnel *http, ResolveFn resolve, RandFn rand)
    : m_resolve(std::move(resolve)), m_rand(std::move(rand)) {
  if (!tcp) m_own[0] = std::make_unique<CPGSocketTunnelTCP>();
  if (!http) m_own[1] = std::make_unique<CPGSocketTunnelHTTP>();
  m_slot[0].tunnel = tcp ? tcp : m_own[0].get();
  m_slot[1].tunnel = http ? http : m_own[1].get();
  if (!m_resolve) {
    m_resolve = [](const char *name, PGAddr *out, unsigned max, unsigned waitMs) {
      return pgDomainToAddr(name, 2, out, max, nullptr, waitMs, 1);
    };
  }
  if (!m_rand) m_rand = [] { return unsigned(std::rand()); };
}

CPGSockDrivTCP::~CPGSockDrivTCP() {
  Clean();
}

int CPGSockDrivTCP::Initialize(uint32_t, IPGSocketProc *proc, const PGSocketDrivConfig *config) {
  if (!proc || !config) return 0;
  m_proc = proc;
  m_serverMode = config->uServerMode;
  m_bufTotal = config->uBufTotal;
  if (!m_slot[0].tunnel->Initialize() || !m_slot[1].tunnel->Initialize()) {
    Clean();
    return 0;
  }
  m_second = 0;
  return 1;
}

// Flags are cleared here directly rather than through tunnelClean, so no sockets are unregistered
// and no address withdrawal is posted. The server address and server name survive a Clean.
void CPGSockDrivTCP::Clean() {
  m_serverMode = 0;
  m_enabled = 0;
  m_second = 0;
  m_current = kPGRelayNone;
  m_trying = kPGRelayNone;
  for (Slot &s : m_slot) {
    s.flags = 0;
    s.tunnel->Close();
    s.tunnel->Clean();
  }
  std::lock_guard lock(m_mutex);
  m_addrs.clear();
  m_base.clear();
  m_relays.clear();
}

int CPGSockDrivTCP::Enable(uint32_t enable) {
  pgLogDebug("CPGSockDrivTCP::Enable, uFlag=%u", enable);
  if (enable) {
    {
      // Runs even when the driver is already enabled, so a repeated Enable also retries names that
      // have not resolved yet.
      std::lock_guard lock(m_mutex);
      resoluteLocked();
    }
    if (m_enabled.load()) return 1;
    if (!m_proc || !m_proc->PostMsg(kPGDrivTCP, kMsgTry, 0, 0)) {
      tunnelClose(false);
      return 0;
    }
    m_enabled = 1;
    return 1;
  }
  // The exchange lets only the call that really switches the driver off close the tunnel; a second
  // disable just returns 1.
  if (m_enabled.exchange(0)) tunnelClose(false);
  return 1;
}

int CPGSockDrivTCP::Send(uint32_t, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *, uint32_t) {
  const uint32_t cur = m_current.load();
  if (cur > 1 || !(m_slot[cur].flags.load() & kConnected) || !dst || !buf) return -1;
  int fd = -1;
  uint32_t priv = 0;
  const int sent = m_slot[cur].tunnel->Send(buf, *dst, &fd, &priv);
  // Asks for a writable event after a successful send, so that SelectProc can flush what the
  // tunnel still holds. SelectProc drops the request once SendFlush returns 0.
  if (sent >= 0 && fd >= 0 && m_proc) m_proc->SetFdMask(kPGDrivTCP, uint32_t(fd), kPGSockWritable, 1);
  return sent;
}

int CPGSockDrivTCP::GetAddrInfo(uint32_t, const PGAddr *remote, uint32_t *through, PGAddr *localEnd,
                                PGAddr *remoteEnd, PGAddr *relayEnd) {
  if (!m_enabled.load() || !remote) return 0;
  if (through) {
    const unsigned type = pgAddrType(remote);
    *through = type == kPgAddrIPv4 ? 16 : type == kPgAddrIPv6 ? 40 : 0;
  }
  for (PGAddr *out : {localEnd, remoteEnd, relayEnd}) {
    if (out) *out = PGAddr{};
  }
  return 1;
}

int CPGSockDrivTCP::AddrIsLocal(uint32_t, const PGAddr *addr, uint32_t) {
  const uint32_t cur = m_current.load();
  if (!addr || cur > 1) return 0;
  const Slot &s = m_slot[cur];
  const uint32_t flags = s.flags.load();
  return ((flags & kSelf4) && pgSockAddrEqual(s.self4, *addr)) ||
                 ((flags & kSelf6) && pgSockAddrEqual(s.self6, *addr))
             ? 1
             : 0;
}

// Only stores the address. It reaches a tunnel at the next Open, so one that is already open keeps
// the server it was given.
int CPGSockDrivTCP::SetInitProxy(const PGAddr *server) {
  std::lock_guard lock(m_mutex);
  m_server = server ? *server : PGAddr{};
  return 1;
}

// The caller must have checked that size is at least 4, or size - 4 would wrap around. The product
// is taken in 64 bits so that a huge count cannot wrap to a small one and pass. In a record the
// type sits at offset 0 and the name at offset 8; bytes 4 to 7 are skipped.
bool CPGSockDrivTCP::parseRelays(const void *data, uint32_t size, std::vector<Relay> *out) const {
  uint32_t count = 0;
  std::memcpy(&count, data, 4);
  if (uint64_t(count) * kPGRelayRecordSize > size - 4) return false;
  const auto *p = static_cast<const unsigned char *>(data) + 4;
  for (uint32_t i = 0; i < count; ++i, p += kPGRelayRecordSize) {
    Relay r;
    std::memcpy(&r.type, p, 4);
    const char *name = reinterpret_cast<const char *>(p + 8);
    r.name.assign(name, strnlen(name, 127));
    out->push_back(std::move(r));
  }
  return true;
}

int CPGSockDrivTCP::SetOption(uint32_t code, const void *data, uint32_t size) {
  switch (code) {
    case 5: {
      if (!data || size < 4) return 0;
      uint32_t push = 0;
      std::memcpy(&push, data, 4);
      m_slot[0].tunnel->SetPush(push);
      m_slot[1].tunnel->SetPush(push);
      return 1;
    }
    // Code 6 replaces the base list and drops any preferred relays; an empty list changes nothing.
    // Code 7 keeps the base list and puts the given relays ahead of it with priority 1, so an
    // empty list there just removes the earlier preferred ones. Both need room for one record even
    // when the count is 0, and server mode accepts them without effect.
    case 6:
    case 7: {
      if (!data || size < 4 + kPGRelayRecordSize) return 0;
      if (m_serverMode) return 1;
      std::vector<Relay> given;
      // A count larger than the records given is refused rather than read past.
      if (!parseRelays(data, size, &given)) return 0;
      std::lock_guard lock(m_mutex);
      if (code == 7) return relayListBuildLocked(given);
      if (given.empty()) return 1;
      m_base = std::move(given);
      return relayListBuildLocked({});
    }
    case 9: {
      if (!data || size < 128) return 0;
      const char *name = static_cast<const char *>(data);
      std::lock_guard lock(m_mutex);
      m_serverName.assign(name, strnlen(name, 127));
      return 1;
    }
    default:
      return 1;
  }
}

// Reports the last failed relay address and its reason. outSize points to the caller's buffer
// size, which must cover the 20 address bytes plus 4 for the reason.
int CPGSockDrivTCP::GetOption(uint32_t code, uintptr_t out, uintptr_t outSize) {
  const auto *size = reinterpret_cast<const uint32_t *>(outSize);
  if (code != 11 || !out || !size || *size < 24) return 0;
  auto *p = reinterpret_cast<unsigned char *>(out);
  std::memcpy(p, &m_lastFail, 20);
  std::memcpy(p + 20, &m_lastReason, 4);
  return 1;
}

// Rebuilt entries start unresolved, so the lookup at the end covers the whole new list. With
// nothing in either list, or if memory runs out in reserve, the relay list in use is left as it
// was.
int CPGSockDrivTCP::relayListBuildLocked(const std::vector<Relay> &preferred) {
  const size_t total = preferred.size() + m_base.size();
  if (total == 0) return 1;
  std::vector<Relay> list;
  try {
    list.reserve(total);
  } catch (...) {
    return 0;
  }
  for (const Relay &r : preferred) list.push_back(Relay{r.type, 0, 0, 0, 1, r.name});
  for (const Relay &r : m_base) list.push_back(Relay{r.type, 0, 0, 0, 0, r.name});
  m_relays = std::move(list);
  resoluteLocked();
  return 1;
}

// Looks up unresolved names and merges the results into the address table, stamping what it
// touches with a new generation. Suppose a relay gave A and B in pass 5 and gives B and C in pass
// 9: B is restamped 9, C is added, and A, still at 5, is freed below. A name that fails to resolve
// keeps its old generation, so its earlier addresses stay usable.
void CPGSockDrivTCP::resoluteLocked() {
  const uint32_t gen = ++m_gen;
  bool changed = false;
  uint32_t top = 0;
  for (uint32_t i = 0; i < m_relays.size(); ++i) {
    Relay &r = m_relays[i];
    if (r.resolved) continue;
    PGAddr found[kResolveMax] = {};
    const unsigned n = std::min(m_resolve(r.name.c_str(), found, kResolveMax, kResolveWaitMs), kResolveMax);
    for (unsigned k = 0; k < n; ++k) {
      if (isEmpty(found[k])) continue;
      r.resolved = 1;
      r.tick = m_second.load();
      r.gen = gen;
      top = std::max(top, r.prio);
      // Tunnel types above 1 resolve but are never chosen: they stay out of the table.
      if (r.type > 1) continue;
      auto same = std::find_if(m_addrs.begin(), m_addrs.end(), [&](const AddrEntry &e) {
        return e.type <= 1 && pgSockAddrEqual(e.addr, found[k]);
      });
      if (same == m_addrs.end()) {
        // A freed entry is reused before the table grows.
        same = std::find_if(m_addrs.begin(), m_addrs.end(), [](const AddrEntry &e) { return e.type > 1; });
      }
      if (same != m_addrs.end() && same->type <= 1) {
        // The use and failure counts were gathered with the other tunnel kind, so they start
        // again.
        if (same->type != r.type) {
          same->type = r.type;
          same->uses = same->fails = 0;
        }
        same->relay = i;
        same->gen = gen;
        same->prio = r.prio;
        continue;
      }
      const AddrEntry entry{r.type, i, 0, 0, gen, r.prio, found[k]};
      changed = true;
      if (same != m_addrs.end()) {
        *same = entry;
        continue;
      }
      try {
        if (m_addrs.size() == m_addrs.capacity()) m_addrs.reserve(m_addrs.size() + kTableStep);
        m_addrs.push_back(entry);
      } catch (...) {
        break;
      }
      const std::string text = pgSockAddrText(found[k]);
      pgLogDebug("CPGSockDrivTCP::ResoluteRelayList, szAddr=%s, AddrUsed=%u", text.c_str(),
                 unsigned(m_addrs.size()));
      pgLogPrint(1, "SockDrivTCP: ResoluteRelayList, szAddr=%s, AddrUsed=%u", text.c_str(),
                 unsigned(m_addrs.size()));
    }
  }
  // Must run after the loop over all relays, since an address may be refreshed by a later name.
  // Entries are marked free rather than erased.
  for (AddrEntry &e : m_addrs) {
    if (e.type <= 1 && e.relay < m_relays.size() && e.gen < m_relays[e.relay].gen) {
      e.type = kFreeEntry;
      changed = true;
    }
  }
  if (!changed || m_addrs.empty()) return;
  // Old and new addresses restart level; otherwise a new entry at 0 would be picked repeatedly
  // until it caught up with the older ones.
  for (AddrEntry &e : m_addrs) e.uses = 0;
  const bool hasTop = std::any_of(m_addrs.begin(), m_addrs.end(),
                                  [&](const AddrEntry &e) { return e.type <= 1 && e.prio == top; });
  // Posted rather than called, because prioCheck takes m_mutex, which is held here, and may close
  // the tunnel.
  if (hasTop && m_proc) m_proc->PostMsg(kPGDrivTCP, kMsgPrioCheck, top, 0);
}

// Chooses the priority whose least used address has the lower count, with ties going to priority
// 1, then picks at random among up to eight addresses at that count. With one preferred address P
// and one base address B, the counts 0/0 give P, 1/0 gives B and 1/1 gives P again, so the two
// alternate.
bool CPGSockDrivTCP::addrGetNext(uint32_t *type, PGAddr *addr) {
  std::lock_guard lock(m_mutex);
  uint32_t minUses[2] = {UINT32_MAX, UINT32_MAX};
  bool has[2] = {false, false};
  for (const AddrEntry &e : m_addrs) {
    if (e.type > 1 || e.prio > 1) continue;
    has[e.prio] = true;
    minUses[e.prio] = std::min(minUses[e.prio], e.uses);
  }
  if (!has[0] && !has[1]) return false;
  const uint32_t prio = has[0] && (!has[1] || minUses[0] < minUses[1]) ? 0 : 1;
  std::vector<size_t> candidates;
  for (size_t i = 0; i < m_addrs.size() && candidates.size() < kCandidateMax; ++i) {
    const AddrEntry &e = m_addrs[i];
    if (e.type <= 1 && e.prio == prio && e.uses == minUses[prio]) candidates.push_back(i);
  }
  const size_t pos = candidates[m_rand() % candidates.size()];
  AddrEntry &e = m_addrs[pos];
  ++e.uses;
  *type = e.type;
  *addr = e.addr;
  pgLogDebug("CPGSockDrivTCP::RelayAddrGetNext, uRelayPos=%u, uPrioMin=%u", unsigned(pos), prio);
  return true;
}

// Drops the tunnel, or the attempt in progress, when its relay is no longer listed with at least
// the given priority. For example, while connected to a base relay of priority 0, a newly resolved
// preferred relay posts priority 1; no entry for the current address reaches 1, so the driver
// closes and tries again.
void CPGSockDrivTCP::prioCheck(uint32_t prio) {
  pgLogDebug("CPGSockDrivTCP::RelayAddrPrioCheck, uPrioMax=%u", prio);
  const uint32_t cur = m_current.load();
  const uint32_t slot = cur <= 1 ? cur : m_trying.load();
  if (slot > 1 || isEmpty(m_slot[slot].relay)) return;
  const PGAddr relay = m_slot[slot].relay;
  {
    std::lock_guard lock(m_mutex);
    for (const AddrEntry &e : m_addrs) {
      if (e.type <= 1 && pgSockAddrEqual(e.addr, relay) && e.prio >= prio) return;
    }
  }
  const std::string text = pgSockAddrText(relay);
  pgLogDebug("CPGSockDrivTCP::RelayAddrPrioCheck, retry connect, AddrCur=%s", text.c_str());
  pgLogPrint(1, "SockDrivTCP: RelayAddrPrioCheck, retry connect, AddrCur=%s", text.c_str());
  tunnelClose(false);
  if (m_proc) m_proc->PostMsg(kPGDrivTCP, kMsgTry, 0, 0);
}

// The third timeout of an address marks its relay unresolved, so the next resoluteLocked pass
// looks the name up again. Until then the address stays in the table and can still be picked.
void CPGSockDrivTCP::addrFail(const PGAddr &addr) {
  std::lock_guard lock(m_mutex);
  for (AddrEntry &e : m_addrs) {
    if (e.type > 1 || !pgSockAddrEqual(e.addr, addr)) continue;
    if (++e.fails >= kFailsBeforeResolve) {
      e.fails = 0;
      if (e.relay < m_relays.size()) m_relays[e.relay].resolved = 0;
    }
    return;
  }
}

// One step of the connect cycle, run on kMsgTry and on timer ticks: pick an address if none is
// being tried, open its tunnel, or check an open one for timeout. Returns true while a tunnel is
// connected or an attempt stands. A failed open or a timeout returns false, and the next tick
// moves on to another address.
bool CPGSockDrivTCP::tunnelTrying() {
  if (m_current.load() <= 1) return true;
  if (!m_proc) return false;
  if (m_trying.load() > 1) {
    uint32_t type = 0;
    PGAddr addr{};
    if (addrGetNext(&type, &addr)) {
      m_trying = type;
      m_slot[type].relay = addr;
      const std::string text = pgSockAddrText(addr);
      pgLogDebug("CPGSockDrivTCP::TunnelTrying, uRelayTry=%u, Addr=%s", type, text.c_str());
      pgLogPrint(1, "SockDrivTCP: TunnelTrying, uRelayTry=%u, Addr=%s", type, text.c_str());
    }
  }
  const uint32_t t = m_trying.load();
  if (t <= 1) {
    Slot &s = m_slot[t];
    if (!(s.flags.load() & kOpen)) {
      PGAddr server;
      std::string name;
      {
        // Copied out so that Open runs without the lock.
        std::lock_guard lock(m_mutex);
        server = m_server;
        name = m_serverName;
      }
      int fds[kFdRoom];
      uint32_t count = kFdRoom;
      if (!s.tunnel->Open(s.relay, m_bufTotal, server, name.c_str())) {
        s.flags = 0;
        s.relay = PGAddr{};
        m_trying = kPGRelayNone;
      } else if (!s.tunnel->GetFdList(fds, &count)) {
        s.flags = 0;
        s.tunnel->Close();
        s.relay = PGAddr{};
        m_trying = kPGRelayNone;
      } else {
        for (uint32_t i = 0; i < count && i < kFdRoom; ++i) {
          m_proc->OnSetSock(kPGDrivTCP, uint32_t(fds[i]), kPGSockReadable | kPGSockWritable, i);
        }
        s.flags = kOpen;
        s.openTick = m_second.load();
      }
    } else if (m_second.load() - s.openTick >= kPGRelayConnectSec) {
      // The relay address must be counted and saved before tunnelClean, which wipes it from the
      // slot.
      addrFail(s.relay);
      m_lastFail = s.relay;
      m_lastReason = kPGRelayReasonTimeout;
      m_proc->OnReport(kPGDrivTCP, kReportFailed);
      tunnelClean(t);
      m_trying = kPGRelayNone;
    }
  }
  pgLogDebug("CPGSockDrivTCP::TunnelTrying, uRelayTrying=%u", m_trying.load());
  return m_trying.load() <= 1;
}

// A connect reported for a slot that is not being tried is ignored. The connected flag must be set
// before addrPublish, which does nothing without it, and m_current is set before m_trying is
// cleared so that SelectProc can always find the slot.
void CPGSockDrivTCP::tunnelConnect(uint32_t slot) {
  pgLogDebug("CPGSockDrivTCP::TunnelConnect, uRelayType=%u", slot);
  if (slot != m_trying.load()) return;
  m_slot[slot].flags |= kConnected;
  m_current = slot;
  addrPublish(slot);
  m_trying = kPGRelayNone;
}

void CPGSockDrivTCP::selfAddr(uint32_t slot, uint32_t family, const PGAddr &addr) {
  Slot &s = m_slot[slot];
  s.flags |= family ? kSelf6 : kSelf4;
  (family ? s.self6 : s.self4) = addr;
  PGAddr &withdraw = family ? s.withdraw6 : s.withdraw4;
  // If a reconnect yields the same address before the queued withdrawal has run, the withdrawal is
  // cancelled; otherwise the address would be announced here and then reported gone.
  if (pgSockAddrEqual(withdraw, addr)) withdraw = PGAddr{};
  m_proc->OnAddr(kPGDrivTCP, &addr, 1);
}

void CPGSockDrivTCP::addrPublish(uint32_t slot) {
  if (slot > 1 || !(m_slot[slot].flags.load() & kConnected)) return;
  for (uint32_t family : {0u, 1u}) {
    PGAddr addr{};
    if (m_slot[slot].tunnel->GetSelfAddr(family, &addr) == 1) selfAddr(slot, family, addr);
  }
}

// Runs later than the close that queued it, from the addresses saved by tunnelClean. Clearing each
// one after its report makes a repeated message harmless.
void CPGSockDrivTCP::addrWithdraw(uint32_t slot) {
  if (slot > 1) return;
  for (PGAddr *addr : {&m_slot[slot].withdraw4, &m_slot[slot].withdraw6}) {
    if (isEmpty(*addr)) continue;
    m_proc->OnAddr(kPGDrivTCP, addr, 0);
    *addr = PGAddr{};
  }
}

// A connected tunnel is taken before an attempt. The exchange empties the state first, so events
// arriving during the cleanup no longer find the slot.
void CPGSockDrivTCP::tunnelClose(bool isError) {
  pgLogDebug("CPGSockDrivTCP::TunnelClose, uIsError=%u", isError ? 1u : 0u);
  uint32_t slot = kPGRelayNone;
  if (m_current.load() <= 1) {
    slot = m_current.exchange(kPGRelayNone);
  } else if (m_trying.load() <= 1) {
    slot = m_trying.exchange(kPGRelayNone);
  }
  tunnelClean(slot);
  if (isError && m_enabled.load() && m_proc) m_proc->PostMsg(kPGDrivTCP, kMsgNoTunnel, 0, 0);
}

// Order matters: the sockets are unregistered while the tunnel can still list them, and the self
// addresses are saved for withdrawal before the slot is wiped. Zero flags mean the slot was never
// opened or is already cleaned, so a second call does nothing.
void CPGSockDrivTCP::tunnelClean(uint32_t slot) {
  pgLogDebug("CPGSockDrivTCP::TunnelClean, uRelayType=%u", slot);
  if (slot > 1 || m_slot[slot].flags.load() == 0) return;
  Slot &s = m_slot[slot];
  int fds[kFdRoom];
  uint32_t count = kFdRoom;
  if (m_proc && s.tunnel->GetFdList(fds, &count)) {
    for (uint32_t i = 0; i < count && i < kFdRoom; ++i) m_proc->OnSetSock(kPGDrivTCP, uint32_t(fds[i]), 0, i);
  }
  if (s.flags.load() & kSelf4) s.withdraw4 = s.self4;
  if (s.flags.load() & kSelf6) s.withdraw6 = s.self6;
  if (m_proc) m_proc->PostMsg(kPGDrivTCP, kMsgAddr, 0, slot);
  s.flags = 0;
  s.tunnel->Close();
  s.openTick = 0;
  s.relay = s.self4 = s.self6 = PGAddr{};
}

// Saves the relay address before tunnelClose wipes it. Unlike a timeout, this does not add to the
// count kept by addrFail.
void CPGSockDrivTCP::fail(uint32_t slot) {
  m_lastFail = m_slot[slot].relay;
  m_lastReason = kPGRelayReasonFail;
  m_proc->OnReport(kPGDrivTCP, kReportFailed);
  tunnelClose(true);
}

void CPGSockDrivTCP::SelectProc(int fd, uint32_t ready, uint32_t priv, uint32_t) {
  const uint32_t cur = m_current.load();
  const uint32_t slot = cur <= 1 ? cur : m_trying.load();
  if (slot > 1 || !m_proc) return;
  Slot &s = m_slot[slot];
  // Catches events that were queued before the slot was closed.
  if (!(s.flags.load() & kOpen)) {
    pgLogDebug("CPGSockDrivTCP::SelectProc: Is not in Open status, uRelayType=%u", slot);
    return;
  }
  if (ready & kPGSockWritable) {
    int left = 0;
    if (s.flags.load() & kConnected) {
      left = s.tunnel->SendFlush(fd, priv);
    } else {
      const int r = s.tunnel->Connected(fd, priv, 0);
      if (r < 0) return fail(slot);
      if (r > 0) tunnelConnect(slot);
    }
    // Without this a socket with nothing left to send would keep reporting writable. While
    // connecting, left stays 0, so the request is dropped after the first writable event.
    if (left == 0) m_proc->SetFdMask(kPGDrivTCP, uint32_t(fd), kPGSockWritable, 0);
  }
  if (!(ready & kPGSockReadable)) return;
  if (!(s.flags.load() & kConnected)) {
    const int r = s.tunnel->Connected(fd, priv, 1);
    if (r < 0) return fail(slot);
    if (r > 0) tunnelConnect(slot);
    pgLogDebug("CPGSockDrivTCP::SelectProc: Connect in read fdset, uRelayType=%u", slot);
  }
  uint32_t r = 0;
  // The low 16 bits of the result give the kind of data and the high 16 bits are 1 when more is
  // waiting: 0x10000 plus a kind loops again, the bare kind ends the loop. A failure must return
  // at once, since fail closes the tunnel being read.
  do {
    PGSocketBuf buf{nullptr, 0, 0, 0};
    PGAddr src{};
    r = s.tunnel->Receive(&buf, &src, fd, priv);
    switch (r & 0xffffu) {
      case kPGTunnelFail:
        return fail(slot);
      case kPGTunnelData4:
      case kPGTunnelData6:
        m_proc->OnReceive(kPGDrivTCP, &src, &buf, 0);
        break;
      case kPGTunnelSelf4:
        selfAddr(slot, 0, src);
        break;
      case kPGTunnelSelf6:
        selfAddr(slot, 1, src);
        break;
      case kPGTunnelPush:
        m_proc->OnReport(kPGDrivTCP, kReportPush);
        break;
      default:
        break;
    }
  } while ((r >> 16) == 1);
}

void CPGSockDrivTCP::MsgProc(uint32_t type, uint32_t a, uint32_t b) {
  switch (type) {
    case kMsgAddr:
      // Non-zero a publishes the self addresses of slot b; zero, as posted by tunnelClean,
      // withdraws them.
      if (a) {
        addrPublish(b);
      } else {
        addrWithdraw(b);
      }
      break;
    case kMsgTry:
      if (!tunnelTrying() && m_enabled.load() && m_proc) m_proc->PostMsg(kPGDrivTCP, kMsgNoTunnel, 0, 0);
      break;
    case kMsgNoTunnel:
      if (m_proc) m_proc->OnReport(kPGDrivTCP, kReportNoTunnel);
      break;
    case kMsgPrioCheck:
      prioCheck(a);
      break;
    default:
      break;
  }
}

void CPGSockDrivTCP::TimerProc(uint32_t) {
  ++m_second;
  {
    // Resolves on every tick, even while disabled, but names already resolved are skipped, so only
    // failed or expired ones cost a lookup.
    std::lock_guard lock(m_mutex);
    resoluteLocked();
  }
  if (m_enabled.load()) tunnelRun();
}

void CPGSockDrivTCP::tunnelRun() {
  const uint32_t cur = m_current.load();
  if (cur <= 1) {
    m_slot[cur].tunnel->TimerProc(m_second.load());
    return;
  }
  if (!tunnelTrying()) {
    if (m_enabled.load() && m_proc) m_proc->PostMsg(kPGDrivTCP, kMsgNoTunnel, 0, 0);
    return;
  }
  const uint32_t t = m_trying.load();
  // An attempt that is open but not yet connected also gets its timer, so the tunnel can act
  // during its handshake.
  if (t <= 1 && (m_slot[t].flags.load() & (kOpen | kConnected)) == kOpen) {
    m_slot[t].tunnel->TimerProc(m_second.load());
  }
}

// Returns a copy, with the preferred relays (priority 1) ahead of the base ones.
std::vector<std::pair<std::string, uint32_t>> CPGSockDrivTCP::RelayList() {
  std::lock_guard lock(m_mutex);
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const Relay &r : m_relays) out.emplace_back(r.name, r.prio);
  return out;
}

// Freed entries remain in the table for reuse, so its size would count too many.
size_t CPGSockDrivTCP::AddrCount() {
  std::lock_guard lock(m_mutex);
  return size_t(
      std::count_if(m_addrs.begin(), m_addrs.end(), [](const AddrEntry &e) { return e.type <= 1; }));
}
