#pragma once
// CPGTunnelPeer: what the tunnel service does with the node's news about
// peers: syncs, errors, calls, authorisation, statistics and path
// information, turned into node settings, session work and events; the
// accepting side's "Active" notices; and the peers' status events (5
// reachable, 6 gone, 7 refused) with the tunnels that follow them.
//
// Threading: the tunnel module thread only; no lock.

#include <set>
#include <string>
#include <vector>

#include "tunnel/service/CPGTunnelAuth.h"
#include "tunnel/service/CPGTunnelCnnt.h"
#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelPeerOut.h"
#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/CPGTunnelSessHost.h"
#include "tunnel/service/CPGTunnelTable.h"
#include "tunnel/service/PGTunnelMsg.h"

// What the peer messages need of the server calls.
class IPGTunnelPeerHost {
 public:
  // Sends a server call; 0 when sent.
  virtual unsigned PeerCallRequest(unsigned method, const std::string &text, unsigned handle) = 0;
  // The peers a LAN scan found.
  virtual void PeerLanScanReply(const std::string &list) = 0;
  virtual ~IPGTunnelPeerHost() = default;
};

class CPGTunnelPeer {
 public:
  static constexpr unsigned kActiveListMax = 256;
  struct Parts {
    CPGTunnelTable &tunnels;
    CPGTunnelSess &sess;
    CPGTunnelPeerOut &peerOut;
    CPGTunnelAuth &auth;
    CPGTunnelCnnt &cnnt;
    CPGTunnelSessHost &sessHost;
  };
  CPGTunnelPeer(IPGTunnelContext &ctx, IPGTunnelPeerHost &host, Parts parts)
      : m_ctx(ctx), m_host(host), m_parts(parts) {}

  // A peer message of the loop (kPGMsgPeerNotify and after).
  void Dispatch(const PGTunnelMsg &msg);
  // Events 5, 6 or 7 with the number of connected peers; the peer's
  // outgoing tunnels go on line or off line with it.
  void StatusNotify(unsigned event, const std::string &peer, unsigned count, unsigned error);
  // A node stop: every tunnel goes; a peer's last one raises its offline
  // event. The reachable peers are forgotten: the next node start counts
  // them again.
  void TunnelsDrop();
  // Up to 256 decimal numbers, each followed by one separator; "" is {0}.
  static std::vector<unsigned> ActiveNumbers(const std::string &list);

 private:
  void MsgNotify(unsigned peer, const std::string &text);
  void MsgSync(unsigned peer, unsigned action);
  void MsgError(unsigned peer, unsigned method, unsigned error);
  void MsgReport(unsigned event, const std::string &data);
  void MsgCallRequest(unsigned requester, unsigned handle, const std::string &text);
  void MsgCallReply(unsigned error, unsigned object, const std::string &data, const std::string &kind);
  void MsgAuthRequest(unsigned peer, unsigned handle, const std::string &info);
  void MsgAuthReply(unsigned peer, unsigned error, const std::string &param);
  void MsgStatReply(unsigned error, unsigned object, const std::string &fields);
  void MsgGetInfoReply(unsigned object, unsigned origin, const std::string &text);
  void MsgGetInfoReport(unsigned peer, const std::string &text);
  // The accepting side's "Active" notice.
  void NotifyActive(unsigned peer, const std::string &list);
  void InfoEvent(const std::string &name, const PGTunnelPathInfo &info);
  std::string ShortEscaped(const std::string &peer);

  IPGTunnelContext &m_ctx;
  IPGTunnelPeerHost &m_host;
  Parts m_parts;
  std::set<std::string> m_syncedPeers;  // peers whose last sync said reachable
};
