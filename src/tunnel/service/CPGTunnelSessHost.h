#pragma once
// CPGTunnelSessHost: the tunnel service's side of its TCP sessions. It sets
// the sessions and the port extension up at a node start and drops them at
// a stop, hands the session messages of the loop to the session table, runs
// their per-second work, and answers what the sessions (IPGTunnelSessHost)
// and the peer-out upkeep (IPGTunnelPeerOutHost) read of the tunnel table,
// the account and the LAN-scan peers.
//
// Threading: the tunnel module thread only; no lock.

#include <string>

#include "tunnel/service/CPGTunnelAuth.h"
#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelExtTcp.h"
#include "tunnel/service/CPGTunnelPeerOut.h"
#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/CPGTunnelTable.h"
#include "tunnel/service/PGTunnelMsg.h"
#include "tunnel/service/PGTunnelPush.h"

// What the session side needs of the account and the peer events.
class IPGTunnelSessSideHost {
 public:
  // The account's domain when direct tunnels are accepted, else empty.
  virtual std::string SideDirectDomain() = 0;
  // Events 5, 6 or 7 with the number of connected peers.
  virtual void SidePeerStatus(unsigned event, const std::string &peer, unsigned count, unsigned error) = 0;
  virtual ~IPGTunnelSessSideHost() = default;
};

class CPGTunnelSessHost final : public IPGTunnelSessHost, public IPGTunnelPeerOutHost {
 public:
  struct Parts {
    CPGTunnelTable &tunnels;
    CPGTunnelSess &sess;
    CPGTunnelPeerOut &peerOut;
    CPGTunnelExtTcp &extTcp;
    PGTunnelLanPeers &lanPeers;
    CPGTunnelAuth &auth;
  };
  // port: the sessions' connections; null: the port extension.
  CPGTunnelSessHost(IPGTunnelContext &ctx, IPGTunnelSessSideHost &host, Parts parts, IPGTunnelPort *port)
      : m_ctx(ctx), m_host(host), m_parts(parts), m_port(port) {}

  // Node start: the port extension's settings and the session table.
  bool Init();
  // Node stop: every session goes, the peer-out records reset.
  void Stop();
  // The session messages of the loop (accept, connect, disconnect, files).
  void Dispatch(const PGTunnelMsg &msg);
  // A peer's reply to a session request.
  void CallReply(const PGTunnelMsg &msg);
  void Tick();

  // ---- IPGTunnelSessHost ----
  unsigned SessNow() override { return m_ctx.CtxNow(); }
  bool SessStarted() override { return m_ctx.CtxStarted(); }
  const PGTunnelCfg &SessCfg() override { return m_ctx.CtxCfg(); }
  IPGTunnelNode *SessNode() override { return m_ctx.CtxNode(); }
  IPGTunnelPort *SessPort() override { return m_port ? m_port : &m_parts.extTcp; }
  bool SessTunnel(unsigned handle, PGTunnelSessTunnel &out) override;
  unsigned SessTunnelOut(const std::string &key) override;
  unsigned SessTunnelServed(const std::string &name) override;
  void SessTunnelCount(unsigned handle, int delta) override;
  unsigned SessTunnelCheck(unsigned handle, unsigned &peer) override;
  std::string SessDirectDomain() override { return m_host.SideDirectDomain(); }
  void SessPeerOutReply(unsigned peer, bool waiting) override;
  void SessPeerRecover(unsigned peer) override;
  void SessEvent(unsigned event, const std::string &text) override { m_ctx.CtxEvent(event, text, {}); }

  // ---- IPGTunnelPeerOutHost ----
  unsigned PeerOutNow() override { return m_ctx.CtxNow(); }
  bool PeerOutLoggedIn() override { return m_ctx.CtxLoggedIn(); }
  const PGTunnelCfg &PeerOutCfg() override { return m_ctx.CtxCfg(); }
  IPGTunnelNode *PeerOutNode() override { return m_ctx.CtxNode(); }
  const std::string &PeerOutOwnPeer() override { return m_ctx.CtxOwnPeer(); }
  bool PeerOutLanPeer(const std::string &peer, std::string &addr, unsigned &seen) override;
  void PeerOutAuthApply(const std::string &peer, unsigned handle) override {
    m_parts.auth.Apply(peer, handle);
  }
  void PeerOutStatus(unsigned event, const std::string &peer, unsigned count, unsigned error) override {
    m_host.SidePeerStatus(event, peer, count, error);
  }

 private:
  IPGTunnelContext &m_ctx;
  IPGTunnelSessSideHost &m_host;
  Parts m_parts;
  IPGTunnelPort *m_port;
};
