// Server login, relogin, kick-out and the status number of the tunnel service.

#include <memory>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "tunnel/service/CPGTunnelLogin.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

constexpr unsigned kRedirectRestartDelay = 1;
constexpr unsigned kKickOutRestartDelay = 60;
// Login errors outside the group 11, 12, 14, 17 and 23 wait this many times the back-off: a delay
// of 20 becomes 60.
constexpr unsigned kGeneralErrorFactor = 3;
// Server call numbers. pgTunnelCallRequest writes the number in front of the text and also hands
// it to the node.
constexpr unsigned kMethodClientInfo = 32;
constexpr unsigned kMethodDomainCfg = 33;

// The content of an element of an OML text, empty when missing.
std::string omlValue(const std::string &text, const char *path) {
  std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
  if (!parser) return {};
  CPGString doc(text.c_str());
  const char *v = parser->GetContent(&doc, path);
  // The text is copied into the returned string before the parser and doc are destroyed, so the
  // caller never holds a pointer into either.
  return v ? v : "";
}

}  // namespace

// A result of 1 means only that the node took the request; the outcome comes later through
// LoginReply. On 0 no retry is arranged here: that is left to the caller, as Relogin does.
int CPGTunnelLogin::Login() {
  IPGTunnelNode *node = m_ctx.CtxNode();
  if (!node ||
      !node->Login(m_host.LoginAccount().peerId, m_host.LoginAccount().pass, m_host.LoginAccount().comment)) {
    pgTunnelLog("Tunnel: NodeLogin: Login request failed");
    m_host.LoginStatusSet(kPGStatusLoginNotSent);
    return 0;
  }
  pgTunnelLog("Tunnel: NodeLogin: Login request success");
  return 1;
}

void CPGTunnelLogin::Logout(unsigned status, unsigned error) {
  m_parts.server.RetriesStop();
  if (IPGTunnelNode *node = m_ctx.CtxNode(); node && node->HasNode()) node->Logout();
  // Zero keeps the present status number, so a caller that has already set a more exact one passes
  // 0.
  if (status) m_host.LoginStatusSet(status);
  LogoutEvent(error);
}

// Errors with no case of their own become 23, but those from 256 up pass through unchanged: 12
// gives 17, 17 gives 23, 300 gives 300. Zero would also give 23, so call it for failures only.
unsigned CPGTunnelLogin::StatusOf(unsigned error) {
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

// The delay grows by one interval per failure and is capped at the maximum. With interval 10 and
// maximum 25 the ceiling is (25 + 9) / 10 = 3, so the delays run 10, 20, 25, 25. The ceiling also
// stops the count, which keeps the product from growing without end. Each call counts as a
// failure, so call it once per reply.
unsigned CPGTunnelLogin::ReloginDelay() {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  const unsigned interval = cfg.loginDelayInterval, max = cfg.loginDelayMax;
  const unsigned ceiling = interval ? (max + interval - 1) / interval : 60;
  if (m_loginRetry < ceiling) ++m_loginRetry;
  const unsigned delay = m_loginRetry * interval;
  return delay < max ? delay : max;
}

// True when accounts come from a configured code and the account in use belongs to another domain
// than the one configured now. The reply handlers then save the configured domain and restart.
bool CPGTunnelLogin::StaleAccountDomain() {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  return cfg.accountCode && m_host.LoginAccount().user != cfg.codeDomain;
}

// Steps shared by the login and the relogin reply: false when the server
// sent us elsewhere and the node restarts.
bool CPGTunnelLogin::Success(const std::string &param, const std::string &session) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  // Any accepted reply ends the back-off, even one that only redirects.
  m_loginRetry = 0;
  const std::string name = omlValue(param, "Redirect.SvrName");
  const std::string addr = omlValue(param, "Redirect.SvrAddr");
  // A redirect needs both name and address; one alone is ignored. The pair is kept in members so
  // that it outlasts the restart, and the login state is not set, since this server is not the one
  // to stay with.
  if (!name.empty() && !addr.empty()) {
    m_redirectName = name;
    m_redirectAddr = addr;
    pgTunnelLog("Tunnel: Redirect, SvrAddr=%s, SvrName=%s", addr.c_str(), name.c_str());
    m_host.LoginRestart(kRedirectRestartDelay, kPGStatusRestarting);
    return false;
  }
  const std::string direct = omlValue(param, "Direct");
  // A missing element counts as 1. Only an explicit value that reads as 0 makes the check below
  // free the direct tunnels.
  m_direct = direct.empty() ? 1 : static_cast<unsigned>(std::strtoul(direct.c_str(), nullptr, 10));
  m_sessionValue = session;
  m_loggedIn = true;
  m_host.LoginStatusSet(kPGStatusLoggedIn);
  if (cfg.directTunnelEnable && m_direct == 0) m_parts.tunnels.TunnelFreeDirect();
  m_parts.server.ListStart();
  if (cfg.mode == PGTunnelMode::Client) m_parts.peerOut.ActiveAll();
  return true;
}

void CPGTunnelLogin::LoginReply(unsigned error, const std::string &param, const std::string &session) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  if (error == 0) {
    pgLogPrint(1, "Tunnel: MsgLoginReply. success, Param=%s", param.c_str());
    // On a redirect neither the result hook nor event 2 is raised: the login is not finished yet.
    if (!Success(param, session)) return;
    m_host.LoginResult(0);
    Event(2, 0, {});
    pgLogPrint(1, "Tunnel: MsgLoginReply. uErr=%u", error);
    return;
  }
  pgTunnelLog("Tunnel::MsgLoginReply, uErr=%u", error);
  // Set before the branches because the last one reads this status back to pass it on with the
  // relogin.
  m_host.LoginStatusSet(StatusOf(error));
  const unsigned delay = ReloginDelay();
  const bool redirected = !m_redirectName.empty() || !m_redirectAddr.empty();
  // The failure may belong to the server we were redirected to, so the stored redirect is dropped
  // before the restart. With it cleared, the same error next time takes the last branch.
  if ((error == 11 || error == 12 || error == 14) && redirected) {
    m_redirectName.clear();
    m_redirectAddr.clear();
    m_host.LoginRestart(kRedirectRestartDelay, 0);
  } else if ((error == 17 || error == 23) && StaleAccountDomain()) {
    pgTunnelAccountSave(m_host.LoginAccountFolder(), cfg, PGTunnelAccountKind::Code, cfg.codeDomain.c_str(),
                        m_host.LoginAccount().comment.c_str());
    m_host.LoginRestart(delay, 23);
  } else {
    m_host.LoginResult(error);
    Event(2, error, {});
    const bool known = error == 11 || error == 12 || error == 14 || error == 17 || error == 23;
    // Example: error 11 goes on with status 18 and the plain delay, while error 9 goes on with
    // status 20 and three times the delay.
    const unsigned status = error == 17 || error == 23 ? 23 : m_host.LoginStatusNow();
    m_host.LoginRelogin(known ? delay : kGeneralErrorFactor * delay, status, error);
  }
  pgLogPrint(1, "Tunnel: MsgLoginReply. uErr=%u", error);
}

// Success matches LoginReply. On failure only a dropped redirect and errors 17 and 23 ask for a
// restart here; the other errors are just reported. All failures then set the status and end the
// logged-in state.
void CPGTunnelLogin::ReloginReply(unsigned error, const std::string &param, const std::string &session) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  if (error == 0) {
    pgLogPrint(1, "Tunnel: MsgReloginReply. success, Param=%s", param.c_str());
    if (Success(param, session)) {
      m_host.LoginResult(0);
      Event(2, 0, {});
    }
    pgLogPrint(1, "Tunnel: MsgReloginReply. uErr=%u", error);
    return;
  }
  const unsigned delay = ReloginDelay();
  const bool redirected = !m_redirectName.empty() || !m_redirectAddr.empty();
  const unsigned status = StatusOf(error);
  if (error == 11 || error == 12 || error == 14) {
    if (redirected) {
      m_redirectName.clear();
      m_redirectAddr.clear();
      m_host.LoginRestart(kRedirectRestartDelay, status);
    } else {
      m_host.LoginResult(error);
      Event(2, error, {});
    }
  } else if (error == 17 || error == 23) {
    if (StaleAccountDomain()) {
      pgTunnelAccountSave(m_host.LoginAccountFolder(), cfg, PGTunnelAccountKind::Code, cfg.codeDomain.c_str(),
                          nullptr);
    } else {
      m_host.LoginResult(error);
      Event(2, error, {});
    }
    m_host.LoginRestart(delay, 23);
  } else {
    m_host.LoginResult(error);
    Event(2, error, {});
  }
  // Written after the restart requests, so the status of this error is the last one set here.
  // Event 3 follows event 2 when both are sent.
  m_host.LoginStatusSet(status);
  LogoutEvent(error);
  pgLogPrint(1, "Tunnel: MsgReloginReply. uErr=%u", error);
}

// Logs out first in both cases, so event 3 precedes any new login.
void CPGTunnelLogin::Relogin(unsigned delay, unsigned status, unsigned error) {
  Logout(status, error);
  if (delay == 0) {
    if (!Login()) {
      m_host.LoginStatusSet(kPGStatusLoginNotSent);
      // Tries again in 10 seconds. Status 0 makes Logout leave the status number alone, so the
      // not-sent status stays visible.
      m_host.LoginRelogin(10, 0, 1);
    }
    return;
  }
  pgTunnelLog("CPGTunnelLogin::MsgRelogin, uDelay=%u", delay);
  // CountdownTick steps this once a second: a delay of 5 runs out on the fifth tick.
  m_reloginCountdown = delay;
}

void CPGTunnelLogin::KickOut(unsigned param, const std::string &addr) {
  pgLogPrint(1, "Tunnel: MsgKickOut. uParam=%u, szAddrNow=%s", param, addr.c_str());
  m_host.LoginKickOut(param);
  m_host.LoginRestart(kKickOutRestartDelay, kPGStatusKickedOut);
  Event(4, param, addr);
}

void CPGTunnelLogin::LogoutEvent(unsigned error) {
  if (!m_loggedIn) return;
  // Cleared before the event goes out, so further calls stay silent until the next successful
  // login.
  m_loggedIn = false;
  Event(3, error, {});
}

unsigned pgTunnelCallRequest(IPGTunnelNode *node, unsigned method, const std::string &text, unsigned handle) {
  if (!node) return 10;
  // For method 33 the text sent starts with "33:".
  return node->CallRequest(std::to_string(method) + ":" + text, method, handle);
}

unsigned CPGTunnelLogin::ReportClientInfo() {
  const std::string text = pgTunnelClientInfo(m_host.LoginSysInfo(), m_host.LoginAccount().comment);
  pgTunnelLog("Tunnel::CallReqReportClientInfo: %s", text.c_str());
  return pgTunnelCallRequest(m_ctx.CtxNode(), kMethodClientInfo, text, 0);
}

unsigned CPGTunnelLogin::GetDomainCfg(const std::string &passCode, unsigned handle) {
  CPGStringValue text;
  pgOMLFormat(text, "(PassCode){%s}", passCode.c_str());
  // The pass code stays out of the log.
  pgTunnelLog("Tunnel::CallReqGetDomainCfg: (PassCode){***}");
  return pgTunnelCallRequest(m_ctx.CtxNode(), kMethodDomainCfg, text.Str(), handle);
}

unsigned CPGTunnelLogin::StatusGet(unsigned option, unsigned &status) {
  if (option != 0) return 2;
  status = m_host.LoginStatusNow();
  return 0;
}

std::string CPGTunnelLogin::AccountUserGet() {
  return m_host.LoginStatusNow() == kPGStatusLoggedIn ? m_host.LoginAccount().user : "";
}

// While logged in the comment comes from memory, otherwise from the account file, where CommentSet
// also stores it when logged out.
std::string CPGTunnelLogin::CommentGet() {
  if (m_host.LoginStatusNow() == kPGStatusLoggedIn) return m_host.LoginAccount().comment;
  PGTunnelAccountFile file;
  return pgTunnelAccountLoad(m_host.LoginAccountFolder(), file) ? file.comment : "";
}

unsigned CPGTunnelLogin::CommentSet(const std::string &comment) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  if (comment.size() > kPGTunnelFieldMax) return 2;
  if (!pgTunnelAccountSave(m_host.LoginAccountFolder(), cfg, m_host.LoginAccount().kind, nullptr,
                           comment.c_str()))
    return 1;
  // The comment is already saved at this point: 10 means it was stored but not reported, and the
  // account in memory keeps its old comment.
  if (m_host.LoginStatusNow() != kPGStatusLoggedIn) return 10;
  // Must come before the report, which reads the comment from the account.
  m_host.LoginAccount().comment = comment;
  return ReportClientInfo();
}

// Leaves the stored redirect alone; that goes through RedirectClear or a failed login.
void CPGTunnelLogin::Reset() {
  m_loggedIn = false;
  m_reloginCountdown = 0;
  m_loginRetry = 0;
}

void CPGTunnelLogin::StartReset() {
  m_direct = 1;
  m_sessionValue.clear();
}

void CPGTunnelLogin::RetryNow() {
  m_loginRetry = 0;
  // One, not zero: CountdownTick reports only the step from 1 to 0, and zero means that no relogin
  // is waiting.
  if (m_reloginCountdown) m_reloginCountdown = 1;
}

void CPGTunnelLogin::RedirectClear() {
  m_redirectName.clear();
  m_redirectAddr.clear();
}

// Event 4 alone uses the text, escaped because it goes into a JSON string. Other numbers outside 1
// to 4 are dropped silently.
void CPGTunnelLogin::Event(unsigned event, unsigned number, const std::string &text) {
  if (event >= 1 && event <= 3) {
    m_ctx.CtxEvent(event, "{\"errcode\":" + std::to_string(number) + "}", {});
  } else if (event == 4) {
    m_ctx.CtxEvent(
        event, "{\"param\":" + std::to_string(number) + ",\"addrnow\":\"" + pgTunnelJsonEscape(text) + "\"}",
        {});
  }
}
