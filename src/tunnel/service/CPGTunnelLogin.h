#pragma once
// CPGTunnelLogin: the service's login to the rendezvous server and what it
// gives: the login and relogin requests and replies, the relogin back-off
// and countdown, redirects to another server, the kick-out, the direct flag
// and session value the server sets, the client information report, and
// the account commands (status, domain, comment).
//
// Threading: the tunnel module thread only; no lock. CountdownSet may come
// from any thread (the service's Relogin, when the queue refuses its
// message): the countdown is atomic.

#include <atomic>
#include <string>

#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelPeerOut.h"
#include "tunnel/service/CPGTunnelServer.h"
#include "tunnel/service/CPGTunnelTable.h"
#include "tunnel/service/PGTunnelCfg.h"

// Status numbers reported by "statusget".
enum PGTunnelStatus : unsigned {
  kPGStatusLoggedIn = 0,
  kPGStatusCfgRefused = 4,
  kPGStatusNoDevId = 5,
  kPGStatusNoAccount = 7,
  kPGStatusNoNode = 8,
  kPGStatusStartFailed = 9,
  kPGStatusLoginNotSent = 10,
  kPGStatusRestarting = 11,
  kPGStatusLoggingIn = 16,
  kPGStatusKickedOut = 32,
  kPGStatusNotInit = 255,
};

// A server call through the node: "<method>:<text>"; 0 when sent, 10
// without a node.
unsigned pgTunnelCallRequest(IPGTunnelNode *node, unsigned method, const std::string &text, unsigned handle);

// What the login needs of the service: its status number, restarts and
// relogins, the derived service's hooks, events and the account.
class IPGTunnelLoginHost {
 public:
  virtual unsigned LoginStatusNow() = 0;
  virtual void LoginStatusSet(unsigned status) = 0;
  virtual void LoginRestart(unsigned delay, unsigned status) = 0;
  virtual void LoginRelogin(unsigned delay, unsigned status, unsigned error) = 0;
  // The derived service's hooks.
  virtual void LoginResult(unsigned error) = 0;
  virtual void LoginKickOut(unsigned param) = 0;
  virtual PGTunnelAccountInfo &LoginAccount() = 0;
  virtual const PGTunnelSysInfo &LoginSysInfo() = 0;
  virtual std::string LoginAccountFolder() = 0;
  virtual ~IPGTunnelLoginHost() = default;
};

class CPGTunnelLogin {
 public:
  struct Parts {
    CPGTunnelTable &tunnels;
    CPGTunnelServer &server;
    CPGTunnelPeerOut &peerOut;
  };
  CPGTunnelLogin(IPGTunnelContext &ctx, IPGTunnelLoginHost &host, Parts parts)
      : m_ctx(ctx), m_host(host), m_parts(parts) {}

  // The login request; 0 when it could not be sent (status 10).
  int Login();
  void Logout(unsigned status, unsigned error);
  // Event 3 once, when logged in.
  void LogoutEvent(unsigned error);
  // The status number of a login error.
  static unsigned StatusOf(unsigned error);
  // The next relogin delay; the retry count grows up to its ceiling.
  unsigned ReloginDelay();
  void LoginReply(unsigned error, const std::string &param, const std::string &session);
  void ReloginReply(unsigned error, const std::string &param, const std::string &session);
  // Message 20: log out, and in again now or after the delay.
  void Relogin(unsigned delay, unsigned status, unsigned error);
  void KickOut(unsigned param, const std::string &addr);
  unsigned ReportClientInfo();
  unsigned GetDomainCfg(const std::string &passCode, unsigned handle);

  // The account commands. StatusGet: 2 for a non-zero option, else 0 with
  // the status number. AccountUserGet: the account's domain while logged in.
  unsigned StatusGet(unsigned option, unsigned &status);
  std::string AccountUserGet();
  std::string CommentGet();
  unsigned CommentSet(const std::string &comment);

  // A run starts or ends: logged out, no countdown, no retries.
  void Reset();
  // A node start: the direct flag and the session value as before a login.
  void StartReset();
  // The countdown of a relogin: set (any thread), and stepped once a second
  // (true when it ran out now).
  void CountdownSet(unsigned delay) { m_reloginCountdown = delay; }
  bool CountdownTick() { return m_reloginCountdown && --m_reloginCountdown == 0; }
  // "relogin" command: the back-off starts again and a waiting relogin
  // happens at the next second.
  void RetryNow();
  void RedirectClear();
  void SessionSet(const std::string &value) { m_sessionValue = value; }

  bool LoggedIn() const { return m_loggedIn; }
  unsigned ReloginCountdown() const { return m_reloginCountdown; }
  unsigned RetryCount() const { return m_loginRetry; }
  const std::string &SessionValue() const { return m_sessionValue; }
  unsigned DirectFlag() const { return m_direct; }
  const std::string &RedirectName() const { return m_redirectName; }
  const std::string &RedirectAddr() const { return m_redirectAddr; }

 private:
  // Steps shared by the login and the relogin reply: false when the server
  // sent us elsewhere and the node restarts.
  bool Success(const std::string &param, const std::string &session);
  bool StaleAccountDomain();
  // Events 2 (login result) and 3 (logged out) with the error, 4 (kicked
  // out) with the parameter and the address now.
  void Event(unsigned event, unsigned number, const std::string &text);

  IPGTunnelContext &m_ctx;
  IPGTunnelLoginHost &m_host;
  Parts m_parts;
  bool m_loggedIn = false;
  unsigned m_loginRetry = 0;
  std::atomic<unsigned> m_reloginCountdown{0};
  unsigned m_direct = 1;
  std::string m_sessionValue;
  std::string m_redirectName, m_redirectAddr;
};
