#pragma once
// CPGTunnelCtrl: the control commands of the tunnel service: the table of
// the 26 command names, the dispatch, and every command that is not a
// connection command (those go to CPGTunnelCnnt); and, when the node stops,
// the answer 12 of every command still waiting.
//
// Threading: the tunnel module thread only; no lock of its own (the reply
// wait list and the caches it is given have theirs).

#include <string>

#include "tunnel/service/CPGTunnelAuth.h"
#include "tunnel/service/CPGTunnelCnnt.h"
#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelLogin.h"
#include "tunnel/service/CPGTunnelServer.h"
#include "tunnel/service/PGTunnelEvents.h"
#include "tunnel/service/PGTunnelMsg.h"

// What the commands need of the service beyond the shared view.
class IPGTunnelCtrlHost {
 public:
  // The server's form of a peer id, and the server's peer name.
  virtual std::string CtrlPeerIdFull(const std::string &peer) = 0;
  virtual const std::string &CtrlServerName() = 0;
  // The configuration, for "peerfwdcfg" to keep what the node took.
  virtual PGTunnelCfg &CtrlCfg() = 0;
  // The HTTP server's token (the pass of "exit" through it).
  virtual std::string CtrlToken() = 0;
  // "control" reconnect: a waiting restart happens at the next second.
  virtual void CtrlRestartSoon() = 0;
  // "exit": the loop ends.
  virtual void CtrlStop() = 0;
  virtual ~IPGTunnelCtrlHost() = default;
};

class CPGTunnelCtrl {
 public:
  struct Parts {
    CPGTunnelLogin &login;
    CPGTunnelServer &server;
    CPGTunnelCnnt &cnnt;
    CPGTunnelAuth &auth;
    PGTunnelReplyWaitList &replyWait;
    PGTunnelPushCache &pushCache;
    PGTunnelEventCache &eventCache;
  };
  CPGTunnelCtrl(IPGTunnelContext &ctx, IPGTunnelCtrlHost &host, Parts parts)
      : m_ctx(ctx),
        m_host(host),
        m_login(parts.login),
        m_server(parts.server),
        m_cnnt(parts.cnnt),
        m_auth(parts.auth),
        m_replyWait(parts.replyWait),
        m_pushCache(parts.pushCache),
        m_eventCache(parts.eventCache) {}

  // A command from a transport (message 4); an unknown name gets no answer.
  void Dispatch(unsigned handle, const std::string &name, const std::string &param);
  // The node stops: every command still waiting answers 12.
  void PendingAbort();

 private:
  friend struct PGTunnelCtrl;
  // "domainset" and "tunnelset": call 33, waiting for its reply.
  unsigned DomainSet(const std::string &passCode, unsigned handle, unsigned waitValue);

  IPGTunnelContext &m_ctx;
  IPGTunnelCtrlHost &m_host;
  CPGTunnelLogin &m_login;
  CPGTunnelServer &m_server;
  CPGTunnelCnnt &m_cnnt;
  CPGTunnelAuth &m_auth;
  PGTunnelReplyWaitList &m_replyWait;
  PGTunnelPushCache &m_pushCache;
  PGTunnelEventCache &m_eventCache;
};
