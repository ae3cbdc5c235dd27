#include "tunnel/service/CPGTunnelSess.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "CPGAsyncDomain.h"
#include "PGLog.h"
#include "tunnel/service/IPGTunnelNode.h"
#include "tunnel/service/PGTunnelCfg.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

constexpr size_t kNumberMax = 10;
constexpr size_t kFilterMaskMax = 127;

// A decimal session number of at most 10 digits.
bool readNumber(const std::string &text, unsigned &out) {
  if (text.empty() || text.size() > kNumberMax) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  out = unsigned(v);
  return true;
}

// The hexadecimal address text of a socket name half as a display text.
std::string addrText(const std::string &hex) {
  PGAddr addr{};
  char buf[128] = {};
  if (hex.empty() || !pgAddrFromHex(hex.c_str(), &addr) || !pgAddrToStr(&addr, buf, sizeof buf)) return {};
  return buf;
}

uint32_t ip4Word(const PGAddr &a) {
  uint32_t w;
  std::memcpy(&w, a.ucAddr + 12, 4);
  return w;
}

}  // namespace

// ---- The table ----

bool CPGTunnelSess::Init(unsigned capacity) {
  Clean();
  return m_table.Init(std::max(capacity, kMinCapacity));
}

void CPGTunnelSess::Clean() {
  for (unsigned h : Used()) Free(h, 0);
  m_table.Clean();
  m_used.clear();
  m_pending.clear();
  m_closing.clear();
  m_byName.clear();
  m_cursor = 0;
}

unsigned CPGTunnelSess::Alloc(unsigned kind, const std::string &sockName, unsigned tunnel, unsigned flags) {
  unsigned h = m_table.Alloc();
  if (!h) {
    const auto held = std::find_if(m_used.begin(), m_used.end(), [&](unsigned u) {
      const Sess *w = m_table.Get(u);
      return w && Held(*w);
    });
    if (held == m_used.end()) return 0;
    pgTunnelLog("Tunnel: TcpSessAlloc, table full, held session freed, uSess=%u", *held);
    Free(*held, 0);
    h = m_table.Alloc();
    if (!h) return 0;
  }
  Sess &s = *m_table.Get(h);
  s = Sess{};
  s.sockName = sockName;
  s.kind = kind;
  s.tunnel = tunnel;
  s.time = m_host->SessNow();
  s.objFlags = flags | kObjectFlags;
  m_used.push_back(h);
  s.usedAt = std::prev(m_used.end());
  if (!sockName.empty()) m_byName[sockName] = h;
  PGTunnelSessTunnel t;
  if (m_host->SessTunnel(tunnel, t) && t.outgoing) m_host->SessTunnelCount(tunnel, 1);
  pgTunnelLog("Tunnel: TcpSessAlloc: uSess=%u, uTcpSessCount=%u, strAddrSock=%s", h, Count(),
              sockName.c_str());
  return h;
}

void CPGTunnelSess::Free(unsigned h, unsigned closeMode) {
  Sess *s = m_table.Get(h);
  if (!s) return;
  CursorPast(h);
  pgTunnelLog("Tunnel: TcpSessFree: uSess=%u, uTcpSessCount=%u, strAddrSock=%s", h, Count() - 1,
              s->sockName.c_str());
  if (!s->sockName.empty()) {
    if (auto it = m_byName.find(s->sockName); it != m_byName.end() && it->second == h) m_byName.erase(it);
    if (IPGTunnelPort *port = m_host->SessPort()) port->SockClose(s->sockName, closeMode);
  }
  PGTunnelSessTunnel t;
  if (m_host->SessTunnel(s->tunnel, t) && t.outgoing) m_host->SessTunnelCount(s->tunnel, -1);
  // Deleted while it runs, a transfer ends with a cancel (the peer resets
  // its local end), whatever was confirmed: a cancel asked first would
  // have ended a sender's stream in order. Only a sender that read its
  // stream's end and had all of it confirmed stops.
  for (unsigned object : {s->putObject, s->getObject}) {
    if (object && Node()) Node()->ObjectDelete(object);
  }
  PendingSet(h, false);
  ClosingSet(h, false);
  m_used.erase(s->usedAt);
  *s = Sess{};
  m_table.Free(h);
}

void CPGTunnelSess::CursorPast(unsigned h) {
  if (m_cursor != h) return;
  const Sess *s = m_table.Get(h);
  auto next = s ? std::next(s->usedAt) : m_used.end();
  m_cursor = next == m_used.end() ? 0 : *next;
}

unsigned CPGTunnelSess::FindByName(const std::string &sockName) const {
  auto it = m_byName.find(sockName);
  return it != m_byName.end() && m_table.IsValid(it->second) ? it->second : 0;
}

unsigned CPGTunnelSess::FromObjectName(const std::string &name) {
  const size_t a = name.find(':');
  const size_t b = a == std::string::npos ? a : name.find(':', a + 1);
  if (b == std::string::npos) return 0;
  unsigned first = 0, second = 0;
  if (readNumber(name.substr(a + 1, b - a - 1), first) && m_table.IsValid(first)) return first;
  if (readNumber(name.substr(b + 1), second) && m_table.IsValid(second)) return second;
  return 0;
}

unsigned CPGTunnelSess::FromObject(unsigned object) {
  if (!object || !Node()) return 0;
  const std::string name = Node()->ObjectGetName(object);
  // Both numbers are tried, and the session must own the object: a peer's
  // number that happens to check out as an own handle names nothing.
  const size_t a = name.find(':');
  const size_t b = a == std::string::npos ? a : name.find(':', a + 1);
  if (b == std::string::npos) return 0;
  for (const std::string &part : {name.substr(a + 1, b - a - 1), name.substr(b + 1)}) {
    unsigned h = 0;
    const Sess *s = readNumber(part, h) ? m_table.Get(h) : nullptr;
    if (s && (s->putObject == object || s->getObject == object)) return h;
  }
  return 0;
}

std::vector<unsigned> CPGTunnelSess::Used() const {
  return {m_used.begin(), m_used.end()};
}

std::vector<unsigned> CPGTunnelSess::Pending() const {
  return {m_pending.begin(), m_pending.end()};
}

std::vector<unsigned> CPGTunnelSess::Closing() const {
  return {m_closing.begin(), m_closing.end()};
}

void CPGTunnelSess::PendingSet(unsigned h, bool on) {
  Sess *s = m_table.Get(h);
  if (!s || s->pending == on) return;
  s->pending = on;
  if (on)
    m_pending.push_back(h);
  else
    m_pending.remove(h);
}

void CPGTunnelSess::ClosingSet(unsigned h, bool on) {
  Sess *s = m_table.Get(h);
  if (!s || s->closing == on) return;
  s->closing = on;
  if (on)
    m_closing.push_back(h);
  else
    m_closing.remove(h);
}

bool CPGTunnelSess::AddrTexts(unsigned h, std::string &first, std::string &second) {
  const Sess *s = m_table.Get(h);
  if (!s) return false;
  const size_t slash = s->sockName.find('/');
  if (slash == std::string::npos) return false;
  first = addrText(s->sockName.substr(slash + 1));
  second = addrText(s->sockName.substr(0, slash));
  return !first.empty() && !second.empty();
}

bool CPGTunnelSess::PendingWaitsFor(const std::string &peerOut) {
  for (unsigned h : m_pending) {
    const Sess *s = m_table.Get(h);
    PGTunnelSessTunnel t;
    if (s && s->kind == kAccepting && m_host->SessTunnel(s->tunnel, t) && t.outgoing && t.peerOut == peerOut)
      return true;
  }
  return false;
}

std::string CPGTunnelSess::ParamValueGet(const std::string &params, const std::string &name, bool *found) {
  size_t at = 0;
  while (at <= params.size()) {
    size_t end = params.find('&', at);
    if (end == std::string::npos) end = params.size();
    const std::string pair = params.substr(at, end - at);
    const size_t eq = pair.find('=');
    const bool split = eq != std::string::npos && eq > 0;
    if ((split ? pair.substr(0, eq) : pair) == name) {
      if (found) *found = true;
      return split ? pair.substr(eq + 1) : std::string();
    }
    at = end + 1;
  }
  if (found) *found = false;
  return {};
}

// ---- Peers ----

void CPGTunnelSess::PeerActive(unsigned peer, const std::vector<unsigned> &numbers) {
  const std::vector<unsigned> list = numbers.empty() ? std::vector<unsigned>{0} : numbers;
  for (unsigned h : Used()) {
    Sess *s = m_table.Get(h);
    if (!s || !s->callHandle || s->peer != peer) continue;
    if (std::find(list.begin(), list.end(), s->remoteSess) != list.end())
      s->time = m_host->SessNow();
    else
      Free(h, 0);
  }
}

std::string CPGTunnelSess::ActiveList(unsigned peer, size_t maxChars) {
  std::string list;
  for (unsigned h : m_used) {
    const Sess *s = m_table.Get(h);
    if (!s || s->kind != kAccepting || s->peer != peer) continue;
    const std::string item = (list.empty() ? "" : ",") + std::to_string(h);
    if (list.size() + item.size() > maxChars) break;
    list += item;
  }
  return list;
}

void CPGTunnelSess::PeerSync(unsigned peer, unsigned action) {
  if (action == 0) return;
  for (unsigned h : Pending()) {
    Sess *s = m_table.Get(h);
    if (!s) continue;
    bool sent = false;
    if (s->kind == kRequested) {
      if (s->peer == peer) sent = ReplySend(h);
      if (sent) pgLogPrint(3, "Tunnel: TcpSessPeerSync: resend reply. uPeer=%u", peer);
    } else {
      PGTunnelSessTunnel t;
      if (m_host->SessTunnel(s->tunnel, t)) s->peer = t.peer;
      if (s->peer == peer) sent = RequestSend(h);
      if (sent) pgLogPrint(3, "Tunnel: TcpSessPeerSync: resend request. uPeer=%u", peer);
    }
    if (sent) PendingSet(h, false);
  }
}

void CPGTunnelSess::PeerDropPending(unsigned peer) {
  for (unsigned h : Pending()) {
    const Sess *s = m_table.Get(h);
    if (s && s->peer == peer) Free(h, 0);
  }
}

void CPGTunnelSess::Retarget(unsigned tunnel, unsigned peer) {
  for (unsigned h : Used()) {
    Sess *s = m_table.Get(h);
    if (!s || s->kind != kAccepting || s->tunnel != tunnel) continue;
    s->peer = peer;
    if (s->putObject && s->getObject && Node()) {
      Node()->ObjectSetGroup(s->putObject, peer);
      Node()->ObjectSetGroup(s->getObject, peer);
    } else {
      PendingSet(h, true);
    }
  }
}

void CPGTunnelSess::RequestResend(unsigned tunnel) {
  PGTunnelSessTunnel t;
  if (!m_host->SessTunnel(tunnel, t)) return;
  for (unsigned h : Used()) {
    Sess *s = m_table.Get(h);
    if (!s || s->kind != kAccepting || s->tunnel != tunnel || s->pending || s->putObject || s->getObject)
      continue;
    s->peer = t.peer;
    pgLogPrint(2, "Tunnel: TcpSessRequestResend: resend request");
    RequestSend(h);
  }
}

// ---- Sweeps ----

void CPGTunnelSess::CheckFileStatus() {
  if (!m_table.IsValid(m_cursor)) m_cursor = m_used.empty() ? 0 : m_used.front();
  Sess *s = m_table.Get(m_cursor);
  if (!s) return;
  const unsigned h = m_cursor;
  const auto open = [](Xfer state) { return state == kOpened || state == kRunning; };
  // A closing session's local end went first and its outgoing transfer was
  // told to end: it no longer counts as open, but it still carries the
  // stream's last bytes to the peer. Its end belongs to the closing sweep
  // (drained, or no progress for the disconnect delay); dropped here, the
  // peer's local end took the bytes confirmed so far for the whole stream.
  const bool ended = s->inEnded || s->outEnded;  // both opened once
  if (!s->closing && !ended && !(open(s->putState) && open(s->getState)) &&
      m_host->SessNow() - s->time >= m_host->SessCfg().connectTimeout) {
    pgTunnelLog("Tunnel: TcpSessCheckFileStatus, Drop session, uSess=%u, strAddrSock=%s", h,
                s->sockName.c_str());
    Free(h, 0);
    return;
  }
  const auto next = std::next(s->usedAt);
  m_cursor = next == m_used.end() ? 0 : *next;
}

void CPGTunnelSess::TryConnect() {
  for (unsigned h : Pending()) {
    Sess *s = m_table.Get(h);
    if (!s) continue;
    if (m_host->SessNow() - s->time >= m_host->SessCfg().connectTimeout) {
      pgTunnelLog("Tunnel: TcpSessTryConnect, Drop session, uSess=%u, strAddrSock=%s", h,
                  s->sockName.c_str());
      Free(h, 0);
      continue;
    }
    if (s->kind == kRequested ? ReplySend(h) : RequestSend(h)) PendingSet(h, false);
  }
}

// A draining session that stopped moving for the disconnect delay is cut
// (its local end reset, the peer's cancelled); one whose directions both
// ended only waited for the peer to take its end, and closes in order.
void CPGTunnelSess::CloseSweep() {
  for (unsigned h : Closing()) {
    const Sess *s = m_table.Get(h);
    if (!s || !s->closeTime || m_host->SessNow() - s->closeTime.At() < m_host->SessCfg().disconnectDelay)
      continue;
    pgTunnelLog("Tunnel: TcpSessCloseSweep, Drop session, uSess=%u, strAddrSock=%s", h, s->sockName.c_str());
    // A stalled upload whose answer came whole is cut only once that
    // answer was read.
    Free(h, s->inEnded ? (s->outEnded ? 1 : 4) : 0);
  }
}

void CPGTunnelSess::HeldSweep() {
  IPGTunnelPort *port = m_host->SessPort();
  const unsigned now = m_host->SessNow();
  for (unsigned h : Used()) {
    Sess *s = m_table.Get(h);
    if (!s || !s->endHeld || !s->heldQuiet) continue;
    const uint64_t moved = port ? port->SockMoved(s->sockName) : 0;
    if (moved != s->heldMoved) {
      s->heldMoved = moved;
      s->heldQuiet.Set(now);
    } else if (now - s->heldQuiet.At() >= m_host->SessCfg().heldEndTimeout) {
      LetGoEnd(h);
    }
  }
}

void CPGTunnelSess::PeerOutDrop() {
  for (unsigned h : Used()) {
    const Sess *s = m_table.Get(h);
    if (s && s->kind == kRequested && !s->pending && !s->closing &&
        m_host->SessNow() - s->time >= kRequestedIdle)
      Free(h, 0);
  }
}

// ---- Server filter ----

unsigned CPGTunnelSess::ParseSvrAddr(const std::string &text, PGAddr &out) {
  // Literal addresses convert at once; a name waits briefly for the shared
  // resolver, so a peer that sends unresolvable hosts cannot stall the
  // tunnel thread (a later request finds the name in the resolver's cache).
  char host[kPgHostSize] = {}, port[kPgPortSize] = {};
  const bool split = pgPaserDomainIPnPort(text.c_str(), host, port);
  const bool literal = split && pgAddrIsLiteral(host);
  // A host name (never a literal, nor the hexadecimal form, which has
  // colons) is asked of the resolver only once the filter could admit it:
  // its port alone may already be refused.
  const bool name = split && host[0] && !literal && !std::strchr(host, ':');
  std::string key;
  unsigned wait = literal ? 0 : kNameWaitMs;
  if (name) {
    const unsigned long number = port[0] ? std::strtoul(port, nullptr, 10) : 0;
    if (number <= 65535 && !FilterAdmitsPort(number ? unsigned(number) : 80u)) {
      pgTunnelLog("CPGTunnel::TcpSessParseSvrAddr, filter block port, AddrSvr=%s", text.c_str());
      m_host->SessEvent(1, "{\"errcode\":9}");
      return 13;
    }
    key = host;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // A name that just failed, or was still being looked up, is not waited
    // for again: only a result that came meanwhile is taken.
    if (NameFailedLately(key)) wait = 0;
  }
  if (!pgDomainToAddr(text.c_str(), 0, &out, 1, nullptr, wait, 0)) {
    pgTunnelLog("CPGTunnel::TcpSessParseSvrAddr, pgDomainToAddr failed! AddrSvr=%s", text.c_str());
    m_host->SessEvent(1, "{\"errcode\":8}");
    if (name) NameFailed(key);
    return 2;
  }
  if (name) m_nameFails.erase(key);
  if (out.usPort == 0) out.usPort = 80;
  if (m_filter.empty()) return 0;
  const uint32_t ip = ip4Word(out);
  for (const PGTunnelSvrFilterItem &item : m_filter) {
    if ((ip & item.mask) != ip) continue;
    if (item.ranges.empty()) return 0;
    for (const auto &[first, last] : item.ranges) {
      if (out.usPort >= first && out.usPort <= last) return 0;
    }
    pgTunnelLog("CPGTunnel::TcpSessParseSvrAddr, filter block port, AddrSvr=%s", text.c_str());
    m_host->SessEvent(1, "{\"errcode\":9}");
    return 13;
  }
  pgTunnelLog("CPGTunnel::TcpSessParseSvrAddr, filter block ip, AddrSvr=%s", text.c_str());
  m_host->SessEvent(1, "{\"errcode\":9}");
  return 13;
}

// Whatever address a name gives, the first item covering it decides: a port
// that no item without ranges and no range admits is refused for every one.
bool CPGTunnelSess::FilterAdmitsPort(unsigned port) const {
  if (m_filter.empty()) return true;
  for (const PGTunnelSvrFilterItem &item : m_filter) {
    if (item.ranges.empty()) return true;
    for (const auto &[first, last] : item.ranges)
      if (port >= first && port <= last) return true;
  }
  return false;
}

bool CPGTunnelSess::NameFailedLately(const std::string &key) {
  const auto it = m_nameFails.find(key);
  if (it == m_nameFails.end()) return false;
  if (m_host->SessNow() - it->second < kNameFailKeep) return true;
  m_nameFails.erase(it);
  return false;
}

void CPGTunnelSess::NameFailed(const std::string &key) {
  const unsigned now = m_host->SessNow();
  if (m_nameFails.size() >= kNameFailMax && !m_nameFails.count(key)) {
    // Full: the expired go first, else the oldest.
    std::erase_if(m_nameFails, [&](const auto &fail) { return now - fail.second >= kNameFailKeep; });
    if (m_nameFails.size() >= kNameFailMax)
      m_nameFails.erase(std::min_element(m_nameFails.begin(), m_nameFails.end(),
                                         [](const auto &a, const auto &b) { return a.second < b.second; }));
  }
  m_nameFails[key] = now;
}

bool CPGTunnelSess::SvrFilterItem(const std::string &text, PGTunnelSvrFilterItem &out) {
  out = PGTunnelSvrFilterItem{};
  const size_t colon = text.rfind(':');
  const std::string mask = text.substr(0, colon);
  PGAddr addr{};
  if (mask.empty() || mask.size() > kFilterMaskMax || pgAddrStrType(mask.c_str()) != kPgAddrIPv4 ||
      !pgDomainToAddr(mask.c_str(), 0, &addr, 1, nullptr, 0, 1)) {
    pgTunnelLog("Tunnel: Load config, Parse server filter, Invalid net mask, NetMask=%s", mask.c_str());
    return false;
  }
  out.mask = ip4Word(addr);
  if (colon == std::string::npos) return true;
  size_t at = colon + 1;
  while (at <= text.size() && out.ranges.size() < kRangeMax) {
    size_t end = text.find_first_of(",;", at);
    if (end == std::string::npos) end = text.size();
    const std::string range = text.substr(at, end - at);
    at = end + 1;
    if (range.empty()) continue;
    const size_t dash = range.find_first_of("-~");
    const unsigned long first = std::strtoul(range.c_str(), nullptr, 10);
    const unsigned long last =
        dash == std::string::npos ? first : std::strtoul(range.c_str() + dash + 1, nullptr, 10);
    if (first < 1 || first > last || last > 65535) {
      pgTunnelLog("Tunnel: Load config, Parse server filter, Invalid port range, uPortBegin=%u, uPortEnd=%u",
                  unsigned(first), unsigned(last));
      continue;
    }
    out.ranges.emplace_back(unsigned(first), unsigned(last));
  }
  return true;
}

void CPGTunnelSess::SvrFilterLoad(const std::vector<std::string> &items) {
  if (items.empty()) return;
  m_filter.clear();
  for (const std::string &text : items) {
    if (m_filter.size() >= kFilterMax) break;
    PGTunnelSvrFilterItem item;
    if (text.empty() || !SvrFilterItem(text, item)) continue;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&item.mask);
    std::string log = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                      std::to_string(b[3]) + ":";
    for (size_t i = 0; i < item.ranges.size(); ++i)
      log +=
          (i ? "," : "") + std::to_string(item.ranges[i].first) + "-" + std::to_string(item.ranges[i].second);
    pgLogPrint(3, "Tunnel: Load config, server filter item: %s", log.c_str());
    m_filter.push_back(std::move(item));
  }
}
