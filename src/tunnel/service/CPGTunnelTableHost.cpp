// The tunnel table inside the service: what the table asks of the service
// (time, own peer id, peer objects, events, listeners, name lookups) and the
// table's part in the service's start, stop and clean-up.

#include "CPGAsyncDomain.h"
#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

constexpr unsigned kPeerCheckConnected = 1;

}  // namespace

bool CPGTunnel::TableHost::TablePeerCreate(const std::string &peer, unsigned &handle, bool &isStatic) {
  // The peer-out objects: found, or made through the server or, while the
  // node is not logged in, with the peer's LAN address.
  isStatic = false;
  handle = m_owner->m_peerOut.ObjCreate(peer, false, isStatic);
  return handle != 0;
}

void CPGTunnel::TableHost::TablePeerDelete(unsigned handle) {
  if (m_owner->m_node) m_owner->m_node->ObjectDelete(handle);
}

int CPGTunnel::TableHost::TablePeerCheck(unsigned handle) {
  IPGTunnelNode *node = m_owner->m_node;
  if (!node || !node->HasNode()) return 6;
  // The adapter logs a failed check.
  return static_cast<int>(node->PeerCheck(handle, kPeerCheckConnected, "3"));
}

int CPGTunnel::TableHost::TableResolve(const std::string &text, unsigned timeoutMs, PGAddr &out) {
  // Literals convert at once; a name waits at most timeoutMs and is picked
  // up by a later try once its lookup ends.
  return pgDomainToAddr(text.c_str(), 2, &out, 1, nullptr, timeoutMs, 0) > 0 ? 1 : 0;
}

bool CPGTunnel::TunnelTableInit() {
  PGTunnelTableCfg cfg;
  cfg.capacity = m_cfg.maxTunnel;
  cfg.forwardMode = m_cfg.mode == PGTunnelMode::Forward;
  cfg.onDemand = m_cfg.tunnelOnDemand != 0;
  cfg.idlePort = m_cfg.tunnelIdlePort != 0;
  cfg.listenAllow = m_cfg.listenAllow;
  return m_tunnels.Init(cfg, &m_tableHost);
}

void CPGTunnel::TunnelTableDrop() {
  while (m_tunnels.First() != kPGTunnelNone) {
    const unsigned index = m_tunnels.First();
    const PGTunnelEntry &e = *m_tunnels.Entry(index);
    if (m_tunnels.IsOutgoing(e) && m_tunnels.TunnelCountOut(e.peerOut) == 1) {
      m_peer.StatusNotify(6, e.peerOut, 0, 0);
    }
    m_tunnels.TunnelFree(index);
  }
}

void CPGTunnel::TunnelTableClean() {
  m_tunnels.Clean();
  m_directs.Clear();
  m_auth.Clear();
}
