// The tunnel table inside the service: what the table asks of the service
// (time, own peer id, peer objects, events, listeners, name lookups) and the
// table's configuration.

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
