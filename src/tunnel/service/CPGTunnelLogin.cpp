// Server login, relogin, kick-out and the status number of the tunnel service.

#include <memory>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

constexpr unsigned kRedirectRestartDelay = 1;
constexpr unsigned kKickOutRestartDelay = 60;
constexpr unsigned kGeneralErrorFactor = 3;
constexpr unsigned kMethodClientInfo = 32;
constexpr unsigned kMethodDomainCfg = 33;

// The content of an element of an OML text, empty when missing.
std::string omlValue(const std::string &text, const char *path) {
  std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
  if (!parser) return {};
  CPGString doc(text.c_str());
  const char *v = parser->GetContent(&doc, path);
  return v ? v : "";
}

}  // namespace

int CPGTunnel::NodeLogin() {
  if (!m_node || !m_node->Login(m_account.peerId, m_account.pass, m_account.comment)) {
    pgTunnelLog("Tunnel: NodeLogin: Login request failed");
    m_status = kPGStatusLoginNotSent;
    return 0;
  }
  pgTunnelLog("Tunnel: NodeLogin: Login request success");
  return 1;
}

void CPGTunnel::NodeLogout(unsigned status, unsigned error) {
  m_server.RetriesStop();
  if (m_node && m_node->HasNode()) m_node->Logout();
  if (status) m_status = status;
  LogoutEvent(error);
}

unsigned CPGTunnel::LoginStatus(unsigned error) const {
  switch (error) {
    case 8:
      return 19;
    case 9:
      return 20;
    case 11:
      return 18;
    case 12:
      return 17;
    case 13:
      return 21;
    case 14:
      return 22;
    default:
      return error >= 256 ? error : 23;
  }
}

unsigned CPGTunnel::ReloginDelay() {
  const unsigned interval = m_cfg.loginDelayInterval, max = m_cfg.loginDelayMax;
  const unsigned ceiling = interval ? (max + interval - 1) / interval : 60;
  if (m_loginRetry < ceiling) ++m_loginRetry;
  const unsigned delay = m_loginRetry * interval;
  return delay < max ? delay : max;
}

bool CPGTunnel::StaleAccountDomain() const {
  return m_cfg.accountCode && m_account.user != m_cfg.codeDomain;
}

// Steps shared by the login and the relogin reply: false when the server
// sent us elsewhere and the node restarts.
bool CPGTunnel::LoginSuccess(const std::string &param, const std::string &session) {
  m_loginRetry = 0;
  const std::string name = omlValue(param, "Redirect.SvrName");
  const std::string addr = omlValue(param, "Redirect.SvrAddr");
  if (!name.empty() && !addr.empty()) {
    m_redirectName = name;
    m_redirectAddr = addr;
    pgTunnelLog("Tunnel: Redirect, SvrAddr=%s, SvrName=%s", addr.c_str(), name.c_str());
    Restart(kRedirectRestartDelay, kPGStatusRestarting);
    return false;
  }
  const std::string direct = omlValue(param, "Direct");
  m_direct = direct.empty() ? 1 : static_cast<unsigned>(std::strtoul(direct.c_str(), nullptr, 10));
  m_sessionValue = session;
  m_loggedIn = true;
  m_status = kPGStatusLoggedIn;
  if (m_cfg.directTunnelEnable && m_direct == 0) m_tunnels.TunnelFreeDirect();
  m_server.ListStart();
  if (m_cfg.mode == PGTunnelMode::Client) m_peerOut.ActiveAll();
  return true;
}

void CPGTunnel::MsgLoginReply(unsigned error, const std::string &param, const std::string &session) {
  if (error == 0) {
    pgLogPrint(1, "Tunnel: MsgLoginReply. success, Param=%s", param.c_str());
    if (!LoginSuccess(param, session)) return;
    OnLoginResult(0);
    EventBuild(2, 0, {}, 0);
    pgLogPrint(1, "Tunnel: MsgLoginReply. uErr=%u", error);
    return;
  }
  pgTunnelLog("Tunnel::MsgLoginReply, uErr=%u", error);
  m_status = LoginStatus(error);
  const unsigned delay = ReloginDelay();
  const bool redirected = !m_redirectName.empty() || !m_redirectAddr.empty();
  if ((error == 11 || error == 12 || error == 14) && redirected) {
    m_redirectName.clear();
    m_redirectAddr.clear();
    Restart(kRedirectRestartDelay, 0);
  } else if ((error == 17 || error == 23) && StaleAccountDomain()) {
    pgTunnelAccountSave(AccountFolder(), m_cfg, PGTunnelAccountKind::Code, m_cfg.codeDomain.c_str(),
                        m_account.comment.c_str());
    Restart(delay, 23);
  } else {
    OnLoginResult(error);
    EventBuild(2, error, {}, 0);
    const bool known = error == 11 || error == 12 || error == 14 || error == 17 || error == 23;
    const unsigned status = error == 17 || error == 23 ? 23 : m_status;
    Relogin(known ? delay : kGeneralErrorFactor * delay, status, error);
  }
  pgLogPrint(1, "Tunnel: MsgLoginReply. uErr=%u", error);
}

void CPGTunnel::MsgReloginReply(unsigned error, const std::string &param, const std::string &session) {
  if (error == 0) {
    pgLogPrint(1, "Tunnel: MsgReloginReply. success, Param=%s", param.c_str());
    if (LoginSuccess(param, session)) {
      OnLoginResult(0);
      EventBuild(2, 0, {}, 0);
    }
    pgLogPrint(1, "Tunnel: MsgReloginReply. uErr=%u", error);
    return;
  }
  const unsigned delay = ReloginDelay();
  const bool redirected = !m_redirectName.empty() || !m_redirectAddr.empty();
  const unsigned status = LoginStatus(error);
  if (error == 11 || error == 12 || error == 14) {
    if (redirected) {
      m_redirectName.clear();
      m_redirectAddr.clear();
      Restart(kRedirectRestartDelay, status);
    } else {
      OnLoginResult(error);
      EventBuild(2, error, {}, 0);
    }
  } else if (error == 17 || error == 23) {
    if (StaleAccountDomain()) {
      pgTunnelAccountSave(AccountFolder(), m_cfg, PGTunnelAccountKind::Code, m_cfg.codeDomain.c_str(),
                          nullptr);
    } else {
      OnLoginResult(error);
      EventBuild(2, error, {}, 0);
    }
    Restart(delay, 23);
  } else {
    OnLoginResult(error);
    EventBuild(2, error, {}, 0);
  }
  m_status = status;
  LogoutEvent(error);
  pgLogPrint(1, "Tunnel: MsgReloginReply. uErr=%u", error);
}

void CPGTunnel::MsgRelogin(unsigned delay, unsigned status, unsigned error) {
  NodeLogout(status, error);
  if (delay == 0) {
    if (!NodeLogin()) {
      m_status = kPGStatusLoginNotSent;
      Relogin(10, 0, 1);
    }
    return;
  }
  pgTunnelLog("CPGTunnel::MsgRelogin, uDelay=%u", delay);
  m_reloginCountdown = delay;
}

void CPGTunnel::MsgKickOut(unsigned param, const std::string &addr) {
  pgLogPrint(1, "Tunnel: MsgKickOut. uParam=%u, szAddrNow=%s", param, addr.c_str());
  OnKickOut(param);
  Restart(kKickOutRestartDelay, kPGStatusKickedOut);
  EventBuild(4, param, addr, 0);
}

void CPGTunnel::LogoutEvent(unsigned error) {
  if (!m_loggedIn) return;
  m_loggedIn = false;
  EventBuild(3, error, {}, 0);
}

unsigned CPGTunnel::CallRequest(unsigned method, const std::string &text, unsigned handle) {
  if (!m_node) return 10;
  return m_node->CallRequest(std::to_string(method) + ":" + text, method, handle);
}

unsigned CPGTunnel::CallReqReportClientInfo() {
  const std::string text = pgTunnelClientInfo(m_sysInfo, m_account.comment);
  pgTunnelLog("Tunnel::CallReqReportClientInfo: %s", text.c_str());
  return CallRequest(kMethodClientInfo, text, 0);
}

unsigned CPGTunnel::CallReqGetDomainCfg(const std::string &passCode, unsigned handle) {
  CPGStringValue text;
  pgOMLFormat(text, "(PassCode){%s}", passCode.c_str());
  // The pass code stays out of the log.
  pgTunnelLog("Tunnel::CallReqGetDomainCfg: (PassCode){***}");
  return CallRequest(kMethodDomainCfg, text.Str(), handle);
}

unsigned CPGTunnel::StatusGet(unsigned option, unsigned &status) const {
  if (option != 0) return 2;
  status = m_status;
  return 0;
}

std::string CPGTunnel::AccountUserGet() const {
  return m_status == kPGStatusLoggedIn ? m_account.user : "";
}

std::string CPGTunnel::CommentGet() {
  if (m_status == kPGStatusLoggedIn) return m_account.comment;
  PGTunnelAccountFile file;
  return pgTunnelAccountLoad(AccountFolder(), file) ? file.comment : "";
}

unsigned CPGTunnel::CommentSet(const std::string &comment) {
  if (comment.size() > kPGTunnelFieldMax) return 2;
  if (!pgTunnelAccountSave(AccountFolder(), m_cfg, m_account.kind, nullptr, comment.c_str())) return 1;
  if (m_status != kPGStatusLoggedIn) return 10;
  m_account.comment = comment;
  return CallReqReportClientInfo();
}
