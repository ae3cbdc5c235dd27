/*
 * Adapts the peer class's session calls to the session layer wherever arguments or results need
 * reshaping. Session calls go to m_layer, while the UDP4 and LAN calls first fetch the driver's
 * private interface and answer 0 when it is null. The adapter caches no driver pointer, so the
 * lookup is repeated on every such call.
 */
#include <algorithm>
#include <cstring>

#include "tunnel/class/CPGPeerSockets.h"

#include "CPGAsyncDomain.h"
#include "PGLog.h"

unsigned CPGPeerSockets::Add(PGAddr *addr, unsigned newId, unsigned param, unsigned restart) {
  return m_layer.Add(addr, newId, param, restart);
}

unsigned CPGPeerSockets::PeerIsLan(unsigned sockId) {
  unsigned isLan = 0;
  // A 0 result is ambiguous to the caller: the layer refused the call, or the peer is not on the
  // LAN.
  if (!m_layer.PeerIsLan(sockId, &isLan)) return 0;
  return isLan ? 1 : 0;
}

unsigned CPGPeerSockets::SetLocalAddr(const PGAddr &addr, unsigned bind, unsigned family) {
  if (family > 1) return 0;
  PGAddr local = addr;
  // The flag goes into a copy, so the caller's record stays unchanged; any non-zero bind becomes
  // 1.
  local.usFlag = bind ? 1 : 0;
  return m_layer.SetLocalAddr(&local, family);
}

bool CPGPeerSockets::proxyParse(const char *text, unsigned family, PGAddr *out, bool *none) {
  *none = !text || !text[0];
  // *none is set before any return, and *out is left untouched for an empty text.
  if (*none) return true;
  // A name reads as neither family here.
  if (pgAddrStrType(text) != family) return false;
  unsigned nameFlag = 0;
  return pgDomainToAddr(text, family, out, 1, &nameFlag, 0, 1) == 1 && !nameFlag;
}

unsigned CPGPeerSockets::SetPeerProxy(unsigned sockId, const char *proxy4, const char *proxy6) {
  PGAddr pxy4{}, pxy6{};
  bool none4 = true, none6 = true;
  // Both texts are parsed before the layer is called, so a valid proxy4 with a bad proxy6 changes
  // neither.
  if (!proxyParse(proxy4, 0, &pxy4, &none4) || !proxyParse(proxy6, 1, &pxy6, &none6)) {
    pgLogPrint(1, "ClassPeer: SetPeerProxy, proxy is not an address, uSockID=%u", sockId);
    return 0;
  }
  return m_layer.SetPeerProxy(sockId, none4 ? nullptr : &pxy4, none6 ? nullptr : &pxy6);
}

// Items 13, 14 and 21 answer 1 whatever the layer does; the others report the layer's result, and
// an unknown item gives 0.
unsigned CPGPeerSockets::TransportTune(unsigned item, uint32_t value) {
  switch (item) {
    case 12:
      return m_layer.SetInitWnd(value);
    case 13:
      m_layer.SetLoopSpeed(value);
      return 1;
    case 14:
      m_layer.EnableRecv(value);
      return 1;
    case 20:
      return m_layer.SetOption(8, &value, sizeof(value)) > 0 ? 1 : 0;
    case 21:
      m_layer.SetMainSpeed(value);
      return 1;
    case 24:
      return m_layer.SetOption(12, &value, sizeof(value)) > 0 ? 1 : 0;
    default:
      return 0;
  }
}

// stat24 must hold 24 values, four groups of six: group k starts at 6 * k, so stat[2].rttMs lands
// at index 12. A negative result leaves it unwritten.
int CPGPeerSockets::GetSockStat(unsigned sockId, uint32_t *stat24) {
  PGSocketStat stat[4]{};
  const int r = m_layer.GetSockStat(sockId, stat);
  if (r < 0) return r;
  for (unsigned k = 0; k < 4; ++k) {
    const uint32_t v[6] = {stat[k].rttMs,   stat[k].sentBytes, stat[k].sentRate,
                           stat[k].waiting, stat[k].recvBytes, stat[k].recvRate};
    std::memcpy(stat24 + 6 * k, v, sizeof(v));
  }
  return r;
}

unsigned CPGPeerSockets::Udp4Option(unsigned option, uint32_t value) {
  IPGSocketUDP4Priv *u = udp4();
  if (!u || option > 4) return 0;
  u->PrivSetOption(option, &value);
  return 1;
}

// Returns how many values were written: 2 for kinds 0 and 1, 4 for kind 2. Kind 2 with max 3
// returns 0 and leaves values untouched.
unsigned CPGPeerSockets::FwdInfoGet(unsigned kind, unsigned *values, unsigned max) {
  IPGSocketUDP4Priv *u = udp4();
  if (!u || !values) return 0;
  uint32_t v[4] = {};
  unsigned count = 2;
  switch (kind) {
    case 0:
      u->PrivRelayStatus(&v[0], &v[1]);
      break;
    case 1:
      u->PrivFwdStat(&v[0], &v[1]);
      break;
    case 2:
      u->PrivSpeed(&v[0], &v[2]);
      count = 4;
      break;
    default:
      return 0;
  }
  // A short buffer takes nothing: the figures belong together.
  if (max < count) return 0;
  for (unsigned k = 0; k < count; ++k) values[k] = v[k];
  return count;
}

unsigned CPGPeerSockets::LanEnable(unsigned flag, const char *peer, const char *label) {
  IPGSocketLANPriv *l = lan();
  // The conditional covers the whole && expression, so a null driver and a zero or negative result
  // all give 0.
  return l && l->PrivEnable(flag ? 1 : 0, 0, peer, label) > 0 ? 1 : 0;
}

unsigned CPGPeerSockets::LanScanLaunch(unsigned keepFresh) {
  IPGSocketLANPriv *l = lan();
  return l && l->PrivScanLaunch(keepFresh) > 0 ? 1 : 0;
}

unsigned CPGPeerSockets::LanScanHasResult(const char *peer) {
  IPGSocketLANPriv *l = lan();
  return l && peer && l->PrivScanHasResult(peer) > 0 ? 1 : 0;
}

unsigned CPGPeerSockets::LanPeerList(void *records, unsigned count) {
  IPGSocketLANPriv *l = lan();
  // Null records force the count to 0, so the driver is never told of room that does not exist.
  return l ? l->PrivPeerList(records, records ? count : 0) : 0;
}

unsigned CPGPeerSockets::GetPeerAddrInfo(unsigned sockId, unsigned *through, PGAddr *addrs6) {
  // The layer's order is self, peer, local end, remote end, proxy, relay end.
  PGAddr self{}, peer{}, localEnd{}, remoteEnd{}, proxy{}, relayEnd{};
  if (!m_layer.GetPeerAddrInfo(sockId, through, &self, &peer, &localEnd, &remoteEnd, &proxy, &relayEnd))
    return 0;
  // The caller's order puts the proxy first, moved up from fifth; addrs6 needs room for six
  // records and is written only on success.
  const PGAddr ordered[6] = {proxy, self, peer, localEnd, remoteEnd, relayEnd};
  std::copy(ordered, ordered + 6, addrs6);
  return 1;
}
