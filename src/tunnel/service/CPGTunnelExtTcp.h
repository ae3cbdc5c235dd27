#pragma once
// CPGTunnelExtTcp: the tunnel service's TCP port extension. The module's
// owner events become tunnel messages: an accepted connection (6), the end
// of an outgoing connect (7, with 1 when it is up) and a closed connection
// (8); a module error raises event 1 at once.
//
// The events run on the extension's workers with its mutex held; they only
// post, so they never call the module back. Accepts, connects and closes
// are posted only while the service's node is started (SetStarted), which
// the tunnel thread sets; an accept that is not posted is refused, and the
// module frees its socket.

#include <atomic>
#include <functional>

#include "tunnel/ext/CPGExtTcp.h"
#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/CPGTunnelTable.h"
#include "tunnel/service/PGTunnelMsg.h"

class CPGTunnelExtTcp final : public CPGExtTcp, public IPGTunnelPort, public IPGTunnelListen {
 public:
  using ErrorFn = std::function<void(unsigned code)>;
  CPGTunnelExtTcp(IPGTunnelMsgSink *sink, ErrorFn onError) : m_sink(sink), m_onError(std::move(onError)) {}

  void SetStarted(bool started) { m_started = started; }

  // IPGTunnelPort.
  int Connect(const PGAddr &remote, const PGAddr &local, std::string *name) override {
    return CPGExtTcp::Connect(remote, local, name);
  }
  void SockClose(const std::string &name, unsigned mode) override { CPGExtTcp::SockClose(name, mode); }
  void SockHoldEnd(const std::string &name, bool hold) override { CPGExtTcp::SockHoldEnd(name, hold); }
  uint64_t SockMoved(const std::string &name) override { return CPGExtTcp::SockMoved(name); }

  // IPGTunnelListen.
  int ListenAdd(const PGAddr &addr, unsigned mode, unsigned tunnel) override {
    return CPGExtTcp::ListenAdd(addr, mode, tunnel);
  }
  void ListenDelete(const PGAddr &addr) override { CPGExtTcp::ListenDelete(addr); }
  int ListenExist(const PGAddr &addr) override { return CPGExtTcp::ListenExist(addr); }
  int PortCheck(const PGAddr &addr) override { return CPGExtTcp::PortCheck(addr); }

 protected:
  int OnAccept(const std::string &name, const std::string &host, unsigned int tunnel) override;
  void OnConnect(const std::string &name, unsigned int result) override;
  void OnDisconnect(const std::string &name, unsigned int how) override;
  void OnError(unsigned int code) override;

 private:
  IPGTunnelMsgSink *m_sink;
  ErrorFn m_onError;
  std::atomic<bool> m_started{false};
};
