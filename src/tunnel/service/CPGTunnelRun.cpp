/*
 * Brings the tunnel service up, keeps its node running and takes both down again. StartLog comes
 * first, as it fixes the home folder that the log and the account folder hang on; StartRuntime
 * then sets up callbacks, network cards, HTTP and timers. From there all work arrives as messages:
 * Dispatch hands them to the part concerned, and the one-second tick drives countdowns, login and
 * sessions. m_started is set once NodeStart has sent the login and cleared first in NodeStop, and
 * handlers test it to drop late replies. A failed node start is requested again after 10 ticks.
 */
#include "tunnel/service/CPGTunnelRun.h"

#include <cstring>

#include "CPGSysNet.h"
#include "PGLog.h"
#include "PGSandbox.h"
#include "pgUtil.h"

namespace {

// Compared with <= after counting up, so ticks 1 to 9 only wait and the tenth one asks.
constexpr unsigned kPathInfoAfterLogin = 9;

// The listen address of the local HTTP server: loopback only. An address
// that names another host is refused in favour of 127.0.0.1, so the control
// server never answers from outside the machine.
PGAddr httpListenAddr(const std::string &text) {
  PGAddr addr{};
  // 0x7F000001 is 127.0.0.1. The host is fixed here and the text can change only the port.
  pgAddrSetWord(addr, 3, 0x7F000001);
  addr.usPort = 17881;
  char host[kPgHostSize] = {}, port[kPgPortSize] = {};
  if (!text.empty() && pgPaserDomainIPnPort(text.c_str(), host, port)) {
    // The range is checked before the narrowing cast, which would turn 65537 into port 1. A port
    // of 0 or above 65535 leaves 17881 in place.
    if (const unsigned p = static_cast<unsigned>(std::strtoul(port, nullptr, 10)); p > 0 && p < 65536) {
      addr.usPort = static_cast<uint16_t>(p);
    }
    if (*host && std::strcmp(host, "127.0.0.1") != 0 && std::strcmp(host, "localhost") != 0) {
      pgTunnelLog("Tunnel: Initialize, http listen address is not loopback, using 127.0.0.1");
    }
  }
  return addr;
}

// What the node is started with: a redirect in force names its server.
PGTunnelNodeInit nodeInitRecord(const PGTunnelCfg &cfg, const CPGTunnelLogin &login) {
  PGTunnelNodeInit init;
  init.maxSess = cfg.maxSess;
  init.maxTunnel = cfg.maxTunnel;
  const std::string &redirectName = login.RedirectName(), &redirectAddr = login.RedirectAddr();
  // Name and address must both be present. A half-filled redirect falls back to the configured
  // pair, so the two sources are not mixed.
  const bool redirect = !redirectName.empty() && !redirectAddr.empty();
  init.svrName = redirect ? redirectName : cfg.svrName;
  init.svrAddr = redirect ? redirectAddr : cfg.svrAddr;
  init.cltAddr = cfg.cltAddr;
  // Every mode but Client gets the forward type here; NodeStart has turned away mode None before
  // it builds this record.
  if (cfg.mode == PGTunnelMode::Client) {
    init.nodeType = cfg.clientOnly ? "pgTunnel/Client;Only" : "pgTunnel/Client";
  } else {
    init.nodeType = "pgTunnel/Forward";
  }
  init.relays = cfg.relays;
  PGTunnelNodeCfg &c = init.cfg;
  c.fwdSpeed = cfg.fwdSpeed, c.fwdGate = cfg.fwdGate, c.fwdUse = cfg.fwdUse;
  c.fwdMaxSess = cfg.fwdMaxSess;
  c.statEnable = cfg.fwdStatEnable, c.statBytes = cfg.fwdIntervalByte;
  c.statSeconds = cfg.fwdIntervalSecond;
  c.sessBufSize = cfg.sessBufSize, c.tryTime = cfg.p2pTryTime, c.tryInterval = cfg.p2pTryInterval;
  c.digest = cfg.digest, c.clientOnly = cfg.clientOnly;
  c.useIPv4 = cfg.dnsUseIPv4, c.useIPv6 = cfg.dnsUseIPv6;
  c.dnsRandom = static_cast<int>(cfg.dnsRandom);
  c.batchReceive = cfg.batchReceive;
  return init;
}

// The node's options after its start; false when the LAN scan cannot be
// turned on.
bool nodeStartOptions(IPGTunnelNode *node, const PGTunnelCfg &cfg, const std::string &peerId) {
  // The scan serves direct tunnels, so it is skipped unless they are enabled or accepted. It is
  // the one option whose failure fails the node start.
  if (cfg.lanScanEnable && (cfg.directTunnelEnable || cfg.directTunnelAccept)) {
    if (!node->HasNode() || !node->LanScanEnable(peerId, cfg.lanScanLabel)) {
      pgTunnelLog("Tunnel: NodeStart: Enable lan scan failed");
      return false;
    }
  }
  if (node->HasNode()) {
    node->SetReloginDelay(cfg.loginDelayInterval, cfg.loginDelayMax);
    node->SetReportInterval(10);
    node->SetInitWnd(cfg.initWnd);
    // Values above 8 are not passed on, which leaves the node's socket option untouched.
    if (cfg.tryDstRlyDelay <= 8) node->SetSockOption(cfg.tryDstRlyDelay);
    node->SetAuthEnable(cfg.authEnable);
  }
  return true;
}

}  // namespace

void CPGTunnelRun::Sleep(unsigned ms) {
  if (m_sleepMs)
    m_sleepMs(ms);
  else
    pgSleep(ms);
}

std::optional<PGTunnelRunFail> CPGTunnelRun::StartLog(const char *cfgPath, const char *sysInfo,
                                                      PGTunnelLogFn log) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  pgLogDebugEnable(cfg.logDebug);
  m_serviceName = cfg.mode == PGTunnelMode::Client ? "pgTunnelC" : "pgTunnelF";
  pgTunnelHomeDir(cfgPath, m_home);
  CPGSandbox::SetRoot(m_home.c_str());
  // Without a home folder from the configuration path, the sandbox's own root is taken, since
  // AccountFolder and the log folder are built on m_home.
  if (m_home.empty()) {
    char root[kPGTunnelPathMax] = {};
    if (CPGSandbox::GetRoot(root, sizeof root)) m_home = root;
  }
  std::string logDir;
  pgTunnelLogDir(m_home.c_str(), m_serviceName.c_str(), logDir);
  unsigned mask = 0;
  // Each enabled level sets the bit of its index: levels 0, 2 and 3 give 1 + 4 + 8 = 13.
  for (unsigned i = 0; i < 4; ++i) mask |= cfg.logLevel[i] ? 1u << i : 0;
  if (!pgTunnelLogAcquire(mask, logDir.c_str(), cfg.logFileSize, cfg.logFileNum)) {
    pgTunnelLog("Tunnel::Initialize, Init log module failed!");
    return PGTunnelRunFail{kPGStatusStartFailed, -1};
  }
  // Noted right after the acquire, so LogRelease gives the log back even if a later step fails.
  m_holdsLog = true;
  if (log && !pgLogCallbackAdd(log)) {
    pgTunnelLog("Add extend Tunnel Log output failed!");
    return PGTunnelRunFail{kPGStatusStartFailed, -1};
  }
  pgTunnelLogReady(1, log);
  pgTunnelLog("Tunnel: Initialize: Version=%u.%u.%u.%s", 2u, 10u, 8u, "118");
  if (!pgTunnelSysInfoLoad(sysInfo, m_host.RunSysInfo())) {
    pgTunnelLog("Tunnel::Initialize, Load system info failed, lpszSysInfo=%s", sysInfo ? sysInfo : "");
    pgLogPrint(0, "Tunnel: Initialize, Load system info failed, lpszSysInfo=%s", sysInfo ? sysInfo : "");
    return PGTunnelRunFail{kPGStatusNoDevId, -2};
  }
  return std::nullopt;
}

// Stops at the first fatal failure and undoes nothing itself. m_holdsTimer and the two timer ids
// record what was taken, for TimerRelease and TimersStop.
std::optional<PGTunnelRunFail> CPGTunnelRun::StartRuntime(PGTunnelEventFn events) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  if (!m_parts.callback.Start(events)) {
    pgTunnelLog("Tunnel: Initialize: Event calback failed");
    return PGTunnelRunFail{kPGStatusStartFailed, -1};
  }
  // An unusable default card is only logged and the start goes on, whereas a refused card filter
  // below ends it.
  if (!cfg.netCard.empty() && !pgSysNetSetDefNetCard(cfg.netCard.c_str())) {
    pgTunnelLog("Tunnel: Initialize: Set default net card failed. NetCard=%s", cfg.netCard.c_str());
  }
  if (pgSysNet() && !pgSysNetCardFilter(cfg.netCardFilterMode, cfg.netCardFilterList.c_str())) {
    pgTunnelLog("Tunnel: Initialize, Config NetCard Filter failed.");
    pgLogPrint(0, "Tunnel: Initialize: Config NetCard Filter failed");
    return PGTunnelRunFail{kPGStatusCfgRefused, -1};
  }
  if (!m_parts.sessHost.Init()) {
    pgTunnelLog("Tunnel: Initialize, Config ExtTcp failed.");
    pgLogPrint(0, "Tunnel: Initialize: Config ExtTcp failed");
    return PGTunnelRunFail{kPGStatusCfgRefused, -11};
  }
  if (m_timers) {
    if (!pgTunnelTimerAcquire()) {
      pgTunnelLog("Tunnel: Initialize: Init timer failed");
      return PGTunnelRunFail{kPGStatusStartFailed, -1};
    }
    m_holdsTimer = true;
  }
  const PGAddr listen = httpListenAddr(cfg.addrHttpListen);
  // A fresh token each run: only a program given it may use the server.
  if (cfg.maxHttp) m_parts.httpReal.SetAccess(CPGTunnelHttpReal::NewToken(), {});
  if (cfg.maxHttp == 0) pgTunnelLog("Tunnel: Initialize: Real http is disabled");
  // The chain stops at the first failure. With maxHttp 0 the real HTTP server is passed over, and
  // without m_timers no timer is added. The last argument of pgTimerAdd comes back as param in
  // OnTimer.
  if (!m_parts.httpCall.Initialize(0, 0, listen) ||
      (cfg.maxHttp && !m_parts.httpReal.Initialize(cfg.maxHttp, cfg.httpPortRange, listen)) ||
      (m_timers && !(m_callTimer = pgTimerAdd(100, &m_timerProc, 1)))) {
    pgTunnelLog("Tunnel: Initialize: Init http failed");
    return PGTunnelRunFail{kPGStatusStartFailed, -1};
  }
  if (m_timers && !(m_secondTimer = pgTimerAdd(1000, &m_timerProc, 0))) {
    pgTunnelLog("Tunnel: Initialize, Start timer failed.");
    pgLogPrint(0, "Tunnel: Initialize: Start timer failed");
    return PGTunnelRunFail{kPGStatusStartFailed, -1};
  }
  return std::nullopt;
}

void CPGTunnelRun::Reset() {
  m_parts.login.Reset();
  m_restartCountdown = 0;
  m_tick = 0;
  m_started = false;
  m_pathInfoCount = 0;
  // True means no query is due; a server sync sets it to false.
  m_pathInfoDone = true;
  m_parts.server.Reset();
}

void CPGTunnelRun::TimersStop() {
  if (m_secondTimer) pgTimerDelete(m_secondTimer);
  // Zeroing the id makes a second call harmless and lets TimersActive report the truth.
  m_secondTimer = 0;
  if (m_callTimer) pgTimerDelete(m_callTimer);
  m_callTimer = 0;
}

void CPGTunnelRun::TimerRelease() {
  if (m_holdsTimer) pgTunnelTimerRelease();
  m_holdsTimer = false;
}

void CPGTunnelRun::LogRelease() {
  if (m_holdsLog) pgTunnelLogRelease();
  m_holdsLog = false;
}

// Returns 1 once the login request is sent, not when the server has accepted it. Each failure sets
// a status and returns 0; the callers then ask for the restart.
int CPGTunnelRun::NodeStart() {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  IPGTunnelNode *node = m_ctx.CtxNode();
  m_parts.queue.DropForRestart();
  if (cfg.mode == PGTunnelMode::None) {
    pgTunnelLog("Tunnel: NodeStart: Invalid mode.");
    m_host.RunStatusSet(kPGStatusCfgRefused);
    return 0;
  }
  PGTunnelAccountInfo account;
  if (!pgTunnelAccountBuild(AccountFolder(), cfg, m_host.RunSysInfo(), account)) {
    pgTunnelLog("Tunnel: NodeStart: Build account info failed.");
    m_host.RunStatusSet(kPGStatusNoAccount);
    return 0;
  }
  if (IPGSysNet *net = pgSysNet(); net && !net->SetProxy(0, cfg.proxyEnable, cfg.proxyHost.c_str(),
                                                         cfg.proxyUser.c_str(), cfg.proxyPass.c_str())) {
    pgTunnelLog("Tunnel: NodeStart: Set Proxy failed.");
    m_host.RunStatusSet(kPGStatusStartFailed);
    return 0;
  }
  if (!node || !node->Initialize(nodeInitRecord(cfg, m_parts.login))) {
    pgTunnelLog("Tunnel: NodeStart: Init node failed");
    m_host.RunStatusSet(kPGStatusNoNode);
    return 0;
  }
  // The account is published only after the node has initialised, so an earlier failure leaves the
  // host's account as it was.
  m_host.RunAccount() = account;
  if (!nodeStartOptions(node, cfg, account.peerId)) {
    m_host.RunStatusSet(kPGStatusStartFailed);
    return 0;
  }
  m_parts.login.StartReset();
  Sleep(100);
  if (!m_parts.login.Login()) {
    m_host.RunStatusSet(kPGStatusLoginNotSent);
    // Status 0 tells NodeStop to set none, which keeps the login failure just recorded.
    NodeStop(0);
    return 0;
  }
  m_host.RunStatusSet(kPGStatusLoggingIn);
  m_started = true;
  m_parts.extTcp.SetStarted(true);
  m_parts.directs.BackResume();
  pgTunnelLog("Tunnel: NodeStart, success.");
  return 1;
}

// Also runs when the node never started, as MsgRestart calls it unconditionally. Logging out and
// dropping tunnels come before Clean, while the node is still there to be used.
void CPGTunnelRun::NodeStop(unsigned status) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  pgTunnelLog("Tunnel: NodeStop.");
  m_started = false;
  m_parts.server.RetriesStop();
  if (node && node->HasNode()) node->Logout();
  if (status) m_host.RunStatusSet(status);
  m_parts.login.LogoutEvent(0);
  m_parts.login.CountdownSet(0);
  m_parts.ctrl.PendingAbort();
  m_parts.peer.TunnelsDrop();
  m_host.RunAccount().kind = PGTunnelAccountKind::None;
  Sleep(200);
  m_parts.sessHost.Stop();
  if (node) node->Clean();
  m_parts.pushCache.Clear();
  pgTunnelLog("Tunnel: NodeStop end.");
}

void CPGTunnelRun::TimerProc::OnTimer(unsigned, unsigned param, unsigned) {
  if (!m_run->m_host.RunRunning()) return;
  if (param == 1)
    m_run->m_host.RunPost(kPGMsgCallTick);
  else if (param == 0)
    m_run->m_host.RunPost(kPGMsgTick);
}

void CPGTunnelRun::MsgStart() {
  // A second start message must not initialise a running node again.
  if (m_started) return;
  if (!NodeStart()) m_host.RunRestart(kRestartAfterFailure, 0);
}

void CPGTunnelRun::MsgRestart(unsigned delay, unsigned status) {
  NodeStop(status);
  if (delay == 0) {
    if (!NodeStart()) m_host.RunRestart(kRestartAfterFailure, 0);
  } else {
    // The node stays down meanwhile. Tick counts this to zero, so a delay of 10 starts the node on
    // the tenth tick.
    m_restartCountdown = delay;
  }
}

void CPGTunnelRun::Dispatch(const PGTunnelMsg &m) {
  switch (m.kind) {
    case kPGMsgTick:
      return Tick();
    case kPGMsgStart:
      return MsgStart();
    case kPGMsgRestart:
      return MsgRestart(m.param0, m.param1);
    case kPGMsgRelogin:
      return m_parts.login.Relogin(m.param0, m.param1, m.param2);
    case kPGMsgCommand:
      return m_host.RunCommand(m.param0, m.text1, m.text2);
    case kPGMsgCommandDrop:
      m_parts.replyWait.Drop(m.param0);
      return;
    case kPGMsgCallTick:
      m_parts.httpCall.TimerProc();
      return;
    default:
      break;
  }
  // The extension range is tested before the peer range, because the >= of the second test would
  // match it too.
  if (m.kind >= kPGMsgExtFirst) return m_host.RunExtMessage(m);
  if (m.kind >= kPGMsgPeerNotify) return m_parts.peer.Dispatch(m);
  DispatchNode(m);
}

void CPGTunnelRun::DispatchNode(const PGTunnelMsg &m) {
  switch (m.kind) {
    case kPGMsgLoginReply:
      return m_parts.login.LoginReply(m.param0, m.text1, m.text2);
    case kPGMsgReloginReply:
      // A reply can still be queued when the node has stopped; without the test it would act on a
      // login that is gone.
      if (m_started) m_parts.login.ReloginReply(m.param0, m.text1, m.text2);
      return;
    case kPGMsgKickOut:
      if (m_started) m_parts.login.KickOut(m.param0, m.text1);
      return;
    case kPGMsgServerSync:
      // Each such sync starts the wait anew, so a second one during the wait postpones the query.
      if (m_started && m.param0) m_pathInfoCount = 0, m_pathInfoDone = false;
      return;
    case kPGMsgTcpAccept:
    case kPGMsgTcpConnect:
    case kPGMsgTcpDisconnect:
      return m_parts.sessHost.Dispatch(m);
    case kPGMsgCallReply:
      if (m_started) m_parts.server.CallReply(m.param0, m.param1, m.param2, m.text1);
      return;
    case kPGMsgServerNotify:
      if (m_started) m_parts.server.Notify(m.text1);
      return;
    default:
      return;  // the session and server-call messages belong to the tunnel table
  }
}

void CPGTunnelRun::Tick() {
  IPGTunnelNode *node = m_ctx.CtxNode();
  ++m_tick;
  if (node) node->SetNow(m_tick);
  // A successful start falls through, and the rest of this tick already serves the new node.
  if (m_restartCountdown && --m_restartCountdown == 0 && !NodeStart())
    m_host.RunRestart(kRestartAfterFailure, 0);
  if (!m_started) return;
  if (m_parts.login.CountdownTick() && !m_parts.login.Login()) {
    m_host.RunStatusSet(kPGStatusLoginNotSent);
    m_host.RunRelogin(kRestartAfterFailure, 0, 1);
  }
  if (!m_started) return;
  m_parts.server.Tick();
  if (m_ctx.CtxCfg().mode == PGTunnelMode::Client) PathInfoTick();
  m_parts.sessHost.Tick();
}

void CPGTunnelRun::PathInfoTick() {
  IPGTunnelNode *node = m_ctx.CtxNode();
  if (!m_parts.login.LoggedIn() || m_pathInfoDone) return;
  // The count runs on past the limit, so while the server object is missing the query is tried
  // again at each tick.
  if (++m_pathInfoCount <= kPathInfoAfterLogin) return;
  const unsigned server = node ? node->ServerObject() : 0;
  if (!server || !node->HasNode()) return;
  if (const unsigned err = node->PeerGetInfo(server, 0, 0); err > 0) {
    pgTunnelLog("TunnelNode: PeerGetInfo: iErr=%d", static_cast<int>(err));
  }
  // Set even when the query failed: after the log line it is not repeated until the next sync.
  m_pathInfoDone = true;
}
