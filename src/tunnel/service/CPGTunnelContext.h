#pragma once
// IPGTunnelContext: what the tunnel service's parts may read of the service
// and the one way they answer a command. The service gives each part this
// narrow view instead of itself; tests give a fake.
//
// Threading: called on the tunnel module thread only.

#include <string>

#include "tunnel/service/CPGTunnelTable.h"
#include "tunnel/service/IPGTunnelNode.h"
#include "tunnel/service/PGTunnelCfg.h"

class IPGTunnelContext {
 public:
  // The service's second counter.
  virtual unsigned CtxNow() = 0;
  // The node runs (started by NodeStart, not yet stopped).
  virtual bool CtxStarted() = 0;
  virtual IPGTunnelNode *CtxNode() = 0;
  virtual const PGTunnelCfg &CtxCfg() = 0;
  // This node's own peer id.
  virtual const std::string &CtxOwnPeer() = 0;
  // Sends a command reply through the transport that owns the handle.
  virtual void CtxReply(unsigned handle, const std::string &body) = 0;
  // The TCP extension's listeners and the session table; null when unset.
  virtual IPGTunnelListen *CtxListen() = 0;
  virtual IPGTunnelSessLink *CtxSessLink() = 0;
  // Logged in to the rendezvous server.
  virtual bool CtxLoggedIn() = 0;
  // An event to the application (and to a waiting "eventget").
  virtual void CtxEvent(unsigned event, const std::string &text, const std::string &match) = 0;
  virtual ~IPGTunnelContext() = default;
};
