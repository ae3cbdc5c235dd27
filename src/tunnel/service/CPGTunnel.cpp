/*
 * Ties the service's parts together and turns calls from other threads into queued messages that
 * the module thread handles. Initialize loads the configuration, starts the log, runtime and
 * tunnel table, then posts a start message for MsgLoop to dispatch. Restart and Relogin retry a
 * refused post and then fall back to a countdown, so the request is not lost with the message.
 * Clean takes the parts down in a fixed order, and a failed Initialize may leave the log held
 * until the next Initialize or the destructor.
 */
#include "tunnel/service/CPGTunnel.h"

#include <cstring>

#include "CPGSysNet.h"
#include "PGLog.h"
#include "PGSandbox.h"
#include "pgUtil.h"

namespace {

// With the sleeps used below, the retries last at most about 3.2 s for start (32 * 100 ms), 6.4 s
// for restart (32 * 200 ms), 3.2 s for relogin and 1.6 s for stop.
constexpr unsigned kStartPostTries = 32;
constexpr unsigned kRestartPostTries = 32;
constexpr unsigned kReloginPostTries = 16;
constexpr unsigned kStopPostTries = 16;
constexpr unsigned kRestartAfterFailure = CPGTunnelRun::kRestartAfterFailure;

// The tunnel table's settings from the configuration.
PGTunnelTableCfg tableCfg(const PGTunnelCfg &config) {
  PGTunnelTableCfg cfg;
  cfg.capacity = config.maxTunnel;
  cfg.forwardMode = config.mode == PGTunnelMode::Forward;
  cfg.onDemand = config.tunnelOnDemand != 0;
  cfg.idlePort = config.tunnelIdlePort != 0;
  cfg.listenAllow = config.listenAllow;
  return cfg;
}

}  // namespace

// The node is read from m_deps because deps has been moved from by then; this relies on m_deps
// being declared before m_node.
CPGTunnel::CPGTunnel(CPGTunnelDeps deps) : m_deps(std::move(deps)), m_node(m_deps.node) {
  m_httpCall.SetTunnel(this);
  m_httpReal.SetTunnel(this);
  if (m_node) m_node->SetSink(this);
  if (m_node) m_node->SetPortExt(&m_extTcp);
  m_tunnelListen = &m_extTcp;
  m_sessLink = &m_sess;
  m_sess.SetOneStopPeer(m_deps.oneStopPeer, m_deps.oneStopAtOwnEnd);
}

CPGTunnel::~CPGTunnel() {
  // The timers hold a pointer to this object.
  if (m_running || m_run.TimersActive()) Clean();
  // Also reached without Clean, when a failed start still holds the log. After a Clean these
  // releases run a second time, so they must tolerate having nothing to release.
  m_run.LogRelease();
  m_run.TimerRelease();
  m_callback.Stop();
  // The node is not owned and may outlive this object, so it must not keep the pointer.
  if (m_node) m_node->SetSink(nullptr);
}

int CPGTunnel::Initialize(const char *cfgPath, const char *sysInfo, PGTunnelLogFn log,
                          PGTunnelEventFn events) {
  // A failed start leaves its status and result; a clean one after a
  // partial start keeps them.
  auto fail = [this](PGTunnelRunFail why, bool clean) {
    m_status = why.status;
    m_initResult = why.result;
    // Clean stops the node with kPGStatusRestarting, which is why the status and result are
    // written again after it.
    if (clean) Clean();
    m_initResult = why.result;
    m_status = why.status;
    return 0;
  };
  m_log = log;
  m_initResult = -255;
  // A failed start is not cleaned; what it took of the shared engine goes now.
  m_run.LogRelease();
  m_run.TimerRelease();
  m_cfg = PGTunnelCfg{};
  if (!pgTunnelCfgLoad(cfgPath, m_cfg)) {
    pgTunnelLog("Tunnel::Initialize, Load cfg failed!");
    return fail({kPGStatusCfgRefused, -7}, false);
  }
  if (const auto why = m_run.StartLog(cfgPath, sysInfo, log)) return fail(*why, false);
  // From this step on, parts may already be running, so a failure needs a full Clean; the earlier
  // failures do not.
  if (const auto why = m_run.StartRuntime(events)) return fail(*why, true);
  if (!m_tunnels.Init(tableCfg(m_cfg), &m_tableHost)) {
    pgTunnelLog("Tunnel: Initialize: Alloc tunnel table failed");
    return fail({kPGStatusStartFailed, -1}, true);
  }
  m_run.Reset();
  // Set before the start message is posted, since MsgLoopStep takes nothing from the queue while
  // this is false.
  m_running = true;
  m_initResult = 0;
  bool posted = false;
  for (unsigned i = 0; i < kStartPostTries && !posted; ++i) {
    posted = PostMsg(kPGMsgStart, 0, 0, 0) != 0;
    if (!posted) m_run.Sleep(100);
  }
  if (!posted) {
    pgTunnelLog("Tunnel: Initialize, Post start msg failed.");
    // Initialize still returns 1 in this case: the start is left to the restart message or, if
    // that is refused too, to the countdown.
    Restart(kRestartAfterFailure, 0);
  }
  pgTunnelLog("Tunnel: Initialize success");
  return 1;
}

void CPGTunnel::NodeStop(unsigned status) {
  m_run.NodeStop(status);
}

void CPGTunnel::Clean() {
  pgTunnelLog("Tunnel: Clean, Begin");
  m_running = false;
  m_callback.Stop();
  m_eventCache.Clear();
  m_run.NodeStop(kPGStatusRestarting);
  m_tunnels.Clean();
  m_directs.Clear();
  m_auth.Clear();
  m_run.TimersStop();
  m_run.Reset();
  // Reads the configuration, so m_cfg may be reset only after this.
  if (m_cfg.maxHttp) m_httpReal.Clean();
  m_httpCall.Clean();
  m_sess.Clean();
  m_run.TimerRelease();
  m_queue.Clear();
  m_replyWait.Clear();
  m_login.RedirectClear();
  m_cfg = PGTunnelCfg{};
  pgTunnelLog("Tunnel: Clean, finish");
  // Comes last so that the lines logged above still have the log.
  m_run.LogRelease();
}

void CPGTunnel::Stop() {
  m_callback.Stop();
  // Cleared before posting, so the loop ends even if every post is refused. The message wakes a
  // loop that is waiting on the queue.
  m_running = false;
  for (unsigned i = 0; i < kStopPostTries; ++i) {
    if (PostMsg(kPGMsgStop, 0, 0, 0)) break;
    m_run.Sleep(100);
  }
}

void CPGTunnel::Restart(unsigned delay, unsigned status) {
  for (unsigned i = 0; i < kRestartPostTries; ++i) {
    if (PostMsg(kPGMsgRestart, delay, status, 0)) return;
    m_run.Sleep(200);
  }
  // Only the delay survives in this fallback; the status travels in the message alone. The
  // caller's thread has been blocked by the sleeps until now.
  m_run.CountdownSet(delay);
  pgLogPrint(0, "Tunnel: Restart: failed.");
}

void CPGTunnel::Relogin(unsigned delay, unsigned status, unsigned error) {
  for (unsigned i = 0; i < kReloginPostTries; ++i) {
    if (PostMsg(kPGMsgRelogin, delay, status, error)) return;
    m_run.Sleep(200);
  }
  m_login.CountdownSet(delay);
  pgLogPrint(0, "Tunnel: Relogin: failed.");
}

int CPGTunnel::PostMsg(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const char *t1, const char *t2,
                       const char *t3) {
  PGTunnelMsg msg;
  msg.kind = kind, msg.param0 = p0, msg.param1 = p1, msg.param2 = p2;
  if (t1) msg.text1 = t1;
  if (t2) msg.text2 = t2;
  if (t3) msg.text3 = t3;
  return m_queue.Post(std::move(msg));
}

int CPGTunnel::HttpRequest(unsigned handle, const char *name, const char *param) {
  return PostMsg(kPGMsgCommand, handle, 0, 0, name ? name : "", param ? param : "");
}

int CPGTunnel::HttpAbort(unsigned handle) {
  return PostMsg(kPGMsgCommandDrop, handle, 0, 0);
}

bool CPGTunnel::MsgLoopStep(unsigned max) {
  PGTunnelMsg msg;
  // m_running is checked before each message, so a handler that clears it ends the step with the
  // remaining messages still queued. With max 2 and five messages waiting, two are handled and the
  // result is true.
  for (unsigned n = 0; n < max && m_running && m_queue.Take(msg); ++n) {
    // Kinds above the extension range end the loop without being dispatched.
    if (msg.kind > kPGMsgExtLast) {
      m_running = false;
      break;
    }
    m_run.Dispatch(msg);
  }
  return m_running;
}

void CPGTunnel::MsgLoop() {
  while (MsgLoopStep()) m_queue.Wait();
  OnLoopEnd();
}

void CPGTunnel::OnKickOut(unsigned param) {
  pgLogPrint(0, "Tunnel: OnKickOut: Param=%u", param);
}

std::string CPGTunnel::Context::SideDirectDomain() {
  if (!m_owner->m_cfg.directTunnelAccept || !m_owner->m_login.DirectFlag()) return {};
  return m_owner->m_account.user;
}

std::string CPGTunnel::PeerIdFull(const std::string &peer) const {
  // The server's name is passed through before the prefix and domain are considered. With prefix
  // "p_" and domain "dom", "cam" becomes "p_cam@dom", while "p_cam@x" stays as it is, so a full id
  // can be passed in again unchanged.
  if (peer == ServerName()) return peer;
  std::string id = peer;
  const std::string &prefix = m_cfg.codePrefix, &domain = m_cfg.codeDomain;
  if (!prefix.empty() && id.compare(0, prefix.size(), prefix) != 0) id = prefix + id;
  if (!domain.empty() && id.find('@') == std::string::npos) id += "@" + domain;
  return id;
}

const std::string &CPGTunnel::ServerName() const {
  // Returns a reference into the login or the configuration, so a caller that needs the name
  // beyond a redirect change or Clean must copy it.
  return m_login.RedirectName().empty() ? m_cfg.svrName : m_login.RedirectName();
}
