#pragma once
// CPGTunnelServer: what the tunnel service exchanges with the rendezvous
// server besides the login: the replies of its server calls (routed by call
// number, with the deferred answers of the waiting commands), the tunnel and
// forward list paging, the retry timers of the client information report and
// of the list, forward mode's activity reports, the notifications the server
// sends on its own, server pushes, and LAN-scan replies.
//
// Threading: the tunnel module thread only; no lock of its own (the reply
// wait list and the push cache it is given have theirs).

#include <string>
#include <vector>

#include "tunnel/service/CPGTunnelAuth.h"
#include "tunnel/service/CPGTunnelCnnt.h"
#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelDirect.h"
#include "tunnel/service/CPGTunnelPeerOut.h"
#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/CPGTunnelTable.h"
#include "tunnel/service/PGTunnelEvents.h"
#include "tunnel/service/PGTunnelMsg.h"
#include "tunnel/service/PGTunnelPush.h"

// What the server calls need of the login and the account.
class IPGTunnelServerHost {
 public:
  // Sends a server call; 0 when sent.
  virtual unsigned SvrCallRequest(unsigned call, const std::string &text, unsigned handle) = 0;
  // Sends the client information report (call 32); 0 when sent.
  virtual unsigned SvrReportClientInfo() = 0;
  virtual void SvrRestart(unsigned delay, unsigned status) = 0;
  virtual void SvrRelogin(unsigned delay, unsigned status, unsigned error) = 0;
  // The next relogin delay (the retry count grows) and a login error's status.
  virtual unsigned SvrReloginDelay() = 0;
  virtual unsigned SvrLoginStatus(unsigned error) = 0;
  // Forgets a redirect, so the next start uses the configured server.
  virtual void SvrRedirectClear() = 0;
  // The session value the server set.
  virtual void SvrSessionSet(const std::string &value) = 0;
  virtual const PGTunnelAccountInfo &SvrAccount() = 0;
  virtual std::string SvrAccountFolder() = 0;
  // Replaces the server address filter of the configuration.
  virtual void SvrFilterReplace(std::vector<std::string> filter) = 0;
  virtual ~IPGTunnelServerHost() = default;
};

class CPGTunnelServer {
 public:
  struct Parts {
    CPGTunnelTable &tunnels;
    CPGTunnelSess &sess;
    CPGTunnelPeerOut &peerOut;
    CPGTunnelDirect &directs;
    CPGTunnelCnnt &cnnt;
    PGTunnelLanPeers &lanPeers;
    PGTunnelReplyWaitList &replyWait;
    PGTunnelPushCache &pushCache;
  };
  CPGTunnelServer(IPGTunnelContext &ctx, IPGTunnelServerHost &host, Parts parts)
      : m_ctx(ctx), m_host(host), m_parts(parts) {}

  // Message 10: a server call's reply, routed by its call number.
  void CallReply(unsigned error, unsigned call, unsigned handle, const std::string &data);
  // Message 13: a notification the server sent on its own.
  void Notify(const std::string &text);
  // Message 23: the peers a LAN scan found.
  void LanScanReply(const std::string &list);
  // After a login or relogin: client information and the first list page.
  void ListStart();
  // The one-second work: retries, forward activity.
  void Tick();
  // A node start: every timer and counter from the beginning.
  void Reset();
  // Logged out: the retries stop.
  void RetriesStop() { m_cltInfoRetry.pending = m_tunnelListRetry.pending = false; }
  // The "control" command's server filter; 0 done.
  unsigned FilterSet(const std::string &text);

  const std::string &MngUser() const { return m_mngUser; }
  bool CltInfoRetryPending() const { return m_cltInfoRetry.pending; }
  bool ListRetryPending() const { return m_tunnelListRetry.pending; }

 private:
  struct Retry {
    bool pending = false;
    unsigned delay = 0, counter = 0;
  };
  void DomainReply(const std::string &data, bool notify);
  unsigned ListStepSize() const;
  unsigned ListRequest(unsigned call);
  // The number of elements the page held.
  unsigned ListReply(unsigned call, const std::string &data);
  void RetryTick(Retry &retry, bool list);
  // Forward mode's one-second work: check records, and every 30th second
  // the "Active" notices, the activity reports (call 36) and the retirement
  // of idle peer objects.
  void ActivityTick();
  void NotifyRestart(const std::string &data);
  void NotifyTunnelSta(const std::string &data);
  void PushArrived(const std::string &text);
  // Where the server's news meets the tunnel table.
  unsigned TunnelAdd(const std::string &element, unsigned flags, std::string &name, std::string &clientAddr);
  // Call 36's reply in forward mode: a tunnel the server reports closed goes.
  void TunnelStatus(const std::string &data);

  IPGTunnelContext &m_ctx;
  IPGTunnelServerHost &m_host;
  Parts m_parts;
  unsigned m_listPos = 0, m_listSize = 0;
  unsigned m_activityCount = 0;
  std::string m_mngUser;
  Retry m_cltInfoRetry, m_tunnelListRetry;
};
