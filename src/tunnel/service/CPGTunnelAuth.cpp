// The peer authorisation store.

#include "tunnel/service/CPGTunnelAuth.h"

#include "PGLog.h"

unsigned CPGTunnelAuth::Set(const std::string &peer, const std::string &info) {
  // The text is the peer's credential: only its length reaches the log.
  IPGTunnelNode *node = m_ctx.CtxNode();
  pgLogPrint(3, "Tunnel: PeerAuthSet, lpszPeer=%s, Info=<%zu bytes>", peer.c_str(), info.size());
  // A text of exactly 511 bytes is accepted; 512 returns 0 before the list is touched, so an
  // earlier text for this peer stays in force.
  if (info.size() > kInfoMax) return 0;
  PGTunnelAuthRecord *record = nullptr;
  for (PGTunnelAuthRecord &r : m_auths) {
    if (r.peer == peer) record = &r;
  }
  if (!record) {
    try {
      m_auths.push_back(PGTunnelAuthRecord{0, peer, {}});
    } catch (...) {
      return 0;
    }
    record = &m_auths.back();
  }
  // With no node the handle is stored as 0. The text then waits in the record until Apply brings a
  // handle that differs from the stored one.
  record->peerHandle = node ? node->ObjectGetByName(peer) : 0;
  record->info = info;
  if (record->peerHandle) {
    const unsigned err = node->PeerAuthSetInfo(record->peerHandle, info);
    if (static_cast<int>(err) > 0)
      pgLogPrint(3, "TunnelNode: PeerAuthSetInfo, try, iErr=%d", static_cast<int>(err));
  }
  // Removal comes last, so that a known peer object is first given the empty text through
  // PeerAuthSetInfo.
  if (info.empty()) {
    for (auto it = m_auths.begin(); it != m_auths.end(); ++it) {
      if (it->peer == peer) {
        m_auths.erase(it);
        break;
      }
    }
  }
  return 1;
}

void CPGTunnelAuth::Apply(const std::string &peer, unsigned handle) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  for (PGTunnelAuthRecord &r : m_auths) {
    // A handle equal to the stored one is skipped, so repeated calls for the same object don't
    // send the text again.
    if (r.peer != peer || r.peerHandle == handle) continue;
    if (node) {
      const unsigned err = node->PeerAuthSetInfo(handle, r.info);
      if (static_cast<int>(err) > 0)
        pgLogPrint(3, "TunnelNode: PeerAuthSetInfo, try, iErr=%d", static_cast<int>(err));
    }
    r.peerHandle = handle;
    return;
  }
}
