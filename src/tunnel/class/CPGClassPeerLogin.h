#pragma once
// CPGClassPeerLogin: the node's login to its server peer (client mode): the
// login request and reply, the keep-alive with its receive check, the
// relogin after a loss with its back-off, the login time-out, kick-out and
// logout, and the one-second timer that drives them. It owns the login
// record; the other parts read it through Rec().
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "tunnel/class/CPGClassPeerAddr.h"
#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerInfo.h"
#include "tunnel/class/CPGClassPeerTable.h"

// What the login needs of the rest of the class.
class IPGClassPeerLoginLink {
 public:
  virtual unsigned int HelperSvrPeerSetAddr(unsigned int index) = 0;
  virtual unsigned int SendActive(unsigned int svr) = 0;
  virtual void sendSelfSync(PeerUnit &p) = 0;
  virtual unsigned int SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) = 0;

 protected:
  ~IPGClassPeerLoginLink() = default;
};

class CPGClassPeerLogin {
 public:
  CPGClassPeerLogin(CPGClassPeerTable &table, CPGClassPeerBacklog &backlog, CPGClassPeerInfo &info,
                    CPGClassPeerAddr &addr, IPGClassPeerLoginLink &link)
      : m_t(table), m_backlog(backlog), m_info(info), m_addr(addr), m_link(link) {}

  PGPeerLogin &Rec() { return m_rec; }
  void SetWallSecond(std::function<uint32_t()> wallSec) { m_wallSec = std::move(wallSec); }
  void SetNodeType(const char *type) { m_nodeType = type ? type : ""; }
  void SetLoginOption(unsigned int option) { m_loginOption = option; }

  int HelperLoginRequest(unsigned int svr, unsigned int handle);
  void HelperLoginSend(unsigned int svr);
  unsigned int SendLogin(unsigned int svr);
  void HelperLoginTimeout(unsigned int svr);
  void HelperLoginRestart(unsigned int svr, unsigned int reconnect);
  void HelperLoginTimer();
  // The relogin back-off: 1, then tries x interval seconds up to the most.
  void HelperReloginDelay(unsigned int delay);
  void reloginStart();
  void Logout();
  void recvLoginReply(const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvKickOut(const uint8_t *d, unsigned int len);

 private:
  void loginAnswer(unsigned int errCode, unsigned int expire, unsigned int type, const char *sess,
                   const char *param, const char *version);
  void reloginResult(unsigned int errCode, unsigned int expire, unsigned int type, const char *sess,
                     const char *param);
  void loginSvrPeerCheck();
  void loginKeepAlive();

  CPGClassPeerTable &m_t;
  CPGClassPeerBacklog &m_backlog;
  CPGClassPeerInfo &m_info;
  CPGClassPeerAddr &m_addr;
  IPGClassPeerLoginLink &m_link;
  PGPeerLogin m_rec;
  unsigned int m_loginOption = 0;
  std::string m_nodeType;
  std::function<uint32_t()> m_wallSec = [] { return uint32_t(time(nullptr)); };
};
