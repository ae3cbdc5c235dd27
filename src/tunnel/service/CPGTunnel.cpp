#include "tunnel/service/CPGTunnel.h"

#include <cstring>

#include "CPGSysNet.h"
#include "PGLog.h"
#include "PGSandbox.h"
#include "pgUtil.h"

namespace {

constexpr unsigned kStartPostTries = 32;
constexpr unsigned kRestartPostTries = 32;
constexpr unsigned kReloginPostTries = 16;
constexpr unsigned kStopPostTries = 16;
constexpr unsigned kRestartAfterFailure = 10;
constexpr unsigned kPathInfoAfterLogin = 9;

// The listen address of the local HTTP server: loopback only. An address
// that names another host is refused in favour of 127.0.0.1, so the control
// server never answers from outside the machine.
PGAddr httpListenAddr(const std::string &text) {
  PGAddr addr{};
  pgAddrSetWord(addr, 3, 0x7F000001);
  addr.usPort = 17881;
  char host[kPgHostSize] = {}, port[kPgPortSize] = {};
  if (!text.empty() && pgPaserDomainIPnPort(text.c_str(), host, port)) {
    if (const unsigned p = static_cast<unsigned>(std::strtoul(port, nullptr, 10)); p > 0 && p < 65536) {
      addr.usPort = static_cast<uint16_t>(p);
    }
    if (*host && std::strcmp(host, "127.0.0.1") != 0 && std::strcmp(host, "localhost") != 0) {
      pgTunnelLog("Tunnel: Initialize, http listen address is not loopback, using 127.0.0.1");
    }
  }
  return addr;
}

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

// What the node is started with: a redirect in force names its server.
PGTunnelNodeInit nodeInitRecord(const PGTunnelCfg &cfg, const CPGTunnelLogin &login) {
  PGTunnelNodeInit init;
  init.maxSess = cfg.maxSess;
  init.maxTunnel = cfg.maxTunnel;
  const std::string &redirectName = login.RedirectName(), &redirectAddr = login.RedirectAddr();
  const bool redirect = !redirectName.empty() && !redirectAddr.empty();
  init.svrName = redirect ? redirectName : cfg.svrName;
  init.svrAddr = redirect ? redirectAddr : cfg.svrAddr;
  init.cltAddr = cfg.cltAddr;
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
    if (cfg.tryDstRlyDelay <= 8) node->SetSockOption(cfg.tryDstRlyDelay);
    node->SetAuthEnable(cfg.authEnable);
  }
  return true;
}

}  // namespace

CPGTunnel::CPGTunnel(CPGTunnelDeps deps) : m_deps(std::move(deps)), m_node(m_deps.node) {
  m_httpCall.SetTunnel(this);
  m_httpReal.SetTunnel(this);
  if (m_node) m_node->SetSink(this);
  if (m_node) m_node->SetPortExt(&m_extTcp);
  m_tunnelListen = &m_extTcp;
  m_sessLink = &m_sess;
}

CPGTunnel::~CPGTunnel() {
  // The timers hold a pointer to this object.
  if (m_running || m_secondTimer || m_callTimer) Clean();
  if (m_holdsLog) pgTunnelLogRelease();
  if (m_holdsTimer) pgTunnelTimerRelease();
  m_callback.Stop();
  if (m_node) m_node->SetSink(nullptr);
}

void CPGTunnel::Sleep(unsigned ms) {
  if (m_deps.sleepMs)
    m_deps.sleepMs(ms);
  else
    pgSleep(ms);
}

int CPGTunnel::InitFail(unsigned status, int result, bool clean) {
  m_status = status;
  m_initResult = result;
  if (clean) Clean();
  m_initResult = result;
  m_status = status;
  return 0;
}

int CPGTunnel::InitLogAndInfo(const char *cfgPath, const char *sysInfo, PGTunnelLogFn log) {
  pgLogDebugEnable(m_cfg.logDebug);
  m_serviceName = m_cfg.mode == PGTunnelMode::Client ? "pgTunnelC" : "pgTunnelF";
  pgTunnelHomeDir(cfgPath, m_home);
  CPGSandbox::SetRoot(m_home.c_str());
  if (m_home.empty()) {
    char root[kPGTunnelPathMax] = {};
    if (CPGSandbox::GetRoot(root, sizeof root)) m_home = root;
  }
  std::string logDir;
  pgTunnelLogDir(m_home.c_str(), m_serviceName.c_str(), logDir);
  unsigned mask = 0;
  for (unsigned i = 0; i < 4; ++i) mask |= m_cfg.logLevel[i] ? 1u << i : 0;
  if (!pgTunnelLogAcquire(mask, logDir.c_str(), m_cfg.logFileSize, m_cfg.logFileNum)) {
    pgTunnelLog("Tunnel::Initialize, Init log module failed!");
    return InitFail(kPGStatusStartFailed, -1, false);
  }
  m_holdsLog = true;
  if (log && !pgLogCallbackAdd(log)) {
    pgTunnelLog("Add extend Tunnel Log output failed!");
    return InitFail(kPGStatusStartFailed, -1, false);
  }
  pgTunnelLogReady(1, log);
  pgTunnelLog("Tunnel: Initialize: Version=%u.%u.%u.%s", 2u, 10u, 8u, "118");
  if (!pgTunnelSysInfoLoad(sysInfo, m_sysInfo)) {
    pgTunnelLog("Tunnel::Initialize, Load system info failed, lpszSysInfo=%s", sysInfo ? sysInfo : "");
    pgLogPrint(0, "Tunnel: Initialize, Load system info failed, lpszSysInfo=%s", sysInfo ? sysInfo : "");
    return InitFail(kPGStatusNoDevId, -2, false);
  }
  return 1;
}

int CPGTunnel::InitRuntime(PGTunnelEventFn events) {
  if (!m_callback.Start(events)) {
    pgTunnelLog("Tunnel: Initialize: Event calback failed");
    return InitFail(kPGStatusStartFailed, -1, true);
  }
  if (!m_cfg.netCard.empty() && !pgSysNetSetDefNetCard(m_cfg.netCard.c_str())) {
    pgTunnelLog("Tunnel: Initialize: Set default net card failed. NetCard=%s", m_cfg.netCard.c_str());
  }
  if (pgSysNet() && !pgSysNetCardFilter(m_cfg.netCardFilterMode, m_cfg.netCardFilterList.c_str())) {
    pgTunnelLog("Tunnel: Initialize, Config NetCard Filter failed.");
    pgLogPrint(0, "Tunnel: Initialize: Config NetCard Filter failed");
    return InitFail(kPGStatusCfgRefused, -1, true);
  }
  if (!m_sessHost.Init()) {
    pgTunnelLog("Tunnel: Initialize, Config ExtTcp failed.");
    pgLogPrint(0, "Tunnel: Initialize: Config ExtTcp failed");
    return InitFail(kPGStatusCfgRefused, -11, true);
  }
  if (m_deps.timers) {
    if (!pgTunnelTimerAcquire()) {
      pgTunnelLog("Tunnel: Initialize: Init timer failed");
      return InitFail(kPGStatusStartFailed, -1, true);
    }
    m_holdsTimer = true;
  }
  const PGAddr listen = httpListenAddr(m_cfg.addrHttpListen);
  // A fresh token each run: only a program given it may use the server.
  if (m_cfg.maxHttp) m_httpReal.SetAccess(CPGTunnelHttpReal::NewToken(), {});
  if (m_cfg.maxHttp == 0) pgTunnelLog("Tunnel: Initialize: Real http is disabled");
  if (!m_httpCall.Initialize(0, 0, listen) ||
      (m_cfg.maxHttp && !m_httpReal.Initialize(m_cfg.maxHttp, m_cfg.httpPortRange, listen)) ||
      (m_deps.timers && !(m_callTimer = pgTimerAdd(100, &m_timerProc, 1)))) {
    pgTunnelLog("Tunnel: Initialize: Init http failed");
    return InitFail(kPGStatusStartFailed, -1, true);
  }
  if (m_deps.timers && !(m_secondTimer = pgTimerAdd(1000, &m_timerProc, 0))) {
    pgTunnelLog("Tunnel: Initialize, Start timer failed.");
    pgLogPrint(0, "Tunnel: Initialize: Start timer failed");
    return InitFail(kPGStatusStartFailed, -1, true);
  }
  return 1;
}

int CPGTunnel::Initialize(const char *cfgPath, const char *sysInfo, PGTunnelLogFn log,
                          PGTunnelEventFn events) {
  m_log = log;
  m_initResult = -255;
  // A failed start is not cleaned; what it took of the shared engine goes now.
  if (m_holdsLog) pgTunnelLogRelease();
  if (m_holdsTimer) pgTunnelTimerRelease();
  m_holdsLog = m_holdsTimer = false;
  m_cfg = PGTunnelCfg{};
  if (!pgTunnelCfgLoad(cfgPath, m_cfg)) {
    pgTunnelLog("Tunnel::Initialize, Load cfg failed!");
    return InitFail(kPGStatusCfgRefused, -7, false);
  }
  if (!InitLogAndInfo(cfgPath, sysInfo, log) || !InitRuntime(events)) return 0;
  if (!m_tunnels.Init(tableCfg(m_cfg), &m_tableHost)) {
    pgTunnelLog("Tunnel: Initialize: Alloc tunnel table failed");
    return InitFail(kPGStatusStartFailed, -1, true);
  }
  ResetRunState();
  m_running = true;
  m_initResult = 0;
  bool posted = false;
  for (unsigned i = 0; i < kStartPostTries && !posted; ++i) {
    posted = PostMsg(kPGMsgStart, 0, 0, 0) != 0;
    if (!posted) Sleep(100);
  }
  if (!posted) {
    pgTunnelLog("Tunnel: Initialize, Post start msg failed.");
    Restart(kRestartAfterFailure, 0);
  }
  pgTunnelLog("Tunnel: Initialize success");
  return 1;
}

void CPGTunnel::ResetRunState() {
  m_login.Reset();
  m_restartCountdown = 0;
  m_tick = 0;
  m_started = false;
  m_pathInfoCount = 0;
  m_pathInfoDone = true;
  m_server.Reset();
}

int CPGTunnel::NodeStart() {
  m_queue.DropForRestart();
  if (m_cfg.mode == PGTunnelMode::None) {
    pgTunnelLog("Tunnel: NodeStart: Invalid mode.");
    m_status = kPGStatusCfgRefused;
    return 0;
  }
  PGTunnelAccountInfo account;
  if (!pgTunnelAccountBuild(AccountFolder(), m_cfg, m_sysInfo, account)) {
    pgTunnelLog("Tunnel: NodeStart: Build account info failed.");
    m_status = kPGStatusNoAccount;
    return 0;
  }
  if (IPGSysNet *net = pgSysNet(); net && !net->SetProxy(0, m_cfg.proxyEnable, m_cfg.proxyHost.c_str(),
                                                         m_cfg.proxyUser.c_str(), m_cfg.proxyPass.c_str())) {
    pgTunnelLog("Tunnel: NodeStart: Set Proxy failed.");
    m_status = kPGStatusStartFailed;
    return 0;
  }
  if (!m_node || !m_node->Initialize(nodeInitRecord(m_cfg, m_login))) {
    pgTunnelLog("Tunnel: NodeStart: Init node failed");
    m_status = kPGStatusNoNode;
    return 0;
  }
  m_account = account;
  if (!nodeStartOptions(m_node, m_cfg, m_account.peerId)) {
    m_status = kPGStatusStartFailed;
    return 0;
  }
  m_login.StartReset();
  Sleep(100);
  if (!m_login.Login()) {
    m_status = kPGStatusLoginNotSent;
    NodeStop(0);
    return 0;
  }
  m_status = kPGStatusLoggingIn;
  m_started = true;
  m_extTcp.SetStarted(true);
  m_directs.BackResume();
  pgTunnelLog("Tunnel: NodeStart, success.");
  return 1;
}

void CPGTunnel::NodeStop(unsigned status) {
  pgTunnelLog("Tunnel: NodeStop.");
  m_started = false;
  m_server.RetriesStop();
  if (m_node && m_node->HasNode()) m_node->Logout();
  if (status) m_status = status;
  m_login.LogoutEvent(0);
  m_login.CountdownSet(0);
  m_ctrl.PendingAbort();
  m_peer.TunnelsDrop();
  m_account.kind = PGTunnelAccountKind::None;
  Sleep(200);
  m_sessHost.Stop();
  if (m_node) m_node->Clean();
  m_pushCache.Clear();
  pgTunnelLog("Tunnel: NodeStop end.");
}

void CPGTunnel::Clean() {
  pgTunnelLog("Tunnel: Clean, Begin");
  m_running = false;
  m_callback.Stop();
  m_eventCache.Clear();
  NodeStop(kPGStatusRestarting);
  m_tunnels.Clean();
  m_directs.Clear();
  m_auth.Clear();
  if (m_secondTimer) pgTimerDelete(m_secondTimer);
  m_secondTimer = 0;
  ResetRunState();
  if (m_cfg.maxHttp) m_httpReal.Clean();
  if (m_callTimer) pgTimerDelete(m_callTimer);
  m_callTimer = 0;
  m_httpCall.Clean();
  m_sess.Clean();
  if (m_holdsTimer) pgTunnelTimerRelease();
  m_holdsTimer = false;
  m_queue.Clear();
  m_replyWait.Clear();
  m_login.RedirectClear();
  m_cfg = PGTunnelCfg{};
  pgTunnelLog("Tunnel: Clean, finish");
  if (m_holdsLog) pgTunnelLogRelease();
  m_holdsLog = false;
}

void CPGTunnel::Stop() {
  m_callback.Stop();
  m_running = false;
  for (unsigned i = 0; i < kStopPostTries; ++i) {
    if (PostMsg(kPGMsgStop, 0, 0, 0)) break;
    Sleep(100);
  }
}

void CPGTunnel::Restart(unsigned delay, unsigned status) {
  for (unsigned i = 0; i < kRestartPostTries; ++i) {
    if (PostMsg(kPGMsgRestart, delay, status, 0)) return;
    Sleep(200);
  }
  m_restartCountdown = delay;
  pgLogPrint(0, "Tunnel: Restart: failed.");
}

void CPGTunnel::Relogin(unsigned delay, unsigned status, unsigned error) {
  for (unsigned i = 0; i < kReloginPostTries; ++i) {
    if (PostMsg(kPGMsgRelogin, delay, status, error)) return;
    Sleep(200);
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

void CPGTunnel::TimerProc::OnTimer(unsigned, unsigned param, unsigned) {
  if (!m_owner->m_running) return;
  if (param == 1)
    m_owner->PostMsg(kPGMsgCallTick, 0, 0, 0);
  else if (param == 0)
    m_owner->PostMsg(kPGMsgTick, 0, 0, 0);
}

bool CPGTunnel::MsgLoopStep(unsigned max) {
  PGTunnelMsg msg;
  for (unsigned n = 0; n < max && m_running && m_queue.Take(msg); ++n) {
    if (msg.kind > kPGMsgExtLast) {
      m_running = false;
      break;
    }
    Dispatch(msg);
  }
  return m_running;
}

void CPGTunnel::MsgLoop() {
  while (MsgLoopStep()) m_queue.Wait();
  OnLoopEnd();
}

void CPGTunnel::MsgStart() {
  if (m_started) return;
  if (!NodeStart()) Restart(kRestartAfterFailure, 0);
}

void CPGTunnel::MsgRestart(unsigned delay, unsigned status) {
  NodeStop(status);
  if (delay == 0) {
    if (!NodeStart()) Restart(kRestartAfterFailure, 0);
  } else {
    m_restartCountdown = delay;
  }
}

void CPGTunnel::Dispatch(const PGTunnelMsg &m) {
  switch (m.kind) {
    case kPGMsgTick:
      return OnTick();
    case kPGMsgStart:
      return MsgStart();
    case kPGMsgRestart:
      return MsgRestart(m.param0, m.param1);
    case kPGMsgRelogin:
      return m_login.Relogin(m.param0, m.param1, m.param2);
    case kPGMsgCommand:
      return OnCommand(m.param0, m.text1, m.text2);
    case kPGMsgCommandDrop:
      m_replyWait.Drop(m.param0);
      return;
    case kPGMsgCallTick:
      m_httpCall.TimerProc();
      return;
    default:
      break;
  }
  if (m.kind >= kPGMsgExtFirst) return OnExtMessage(m);
  if (m.kind >= kPGMsgPeerNotify) return m_peer.Dispatch(m);
  DispatchNode(m);
}

void CPGTunnel::DispatchNode(const PGTunnelMsg &m) {
  switch (m.kind) {
    case kPGMsgLoginReply:
      return m_login.LoginReply(m.param0, m.text1, m.text2);
    case kPGMsgReloginReply:
      if (m_started) m_login.ReloginReply(m.param0, m.text1, m.text2);
      return;
    case kPGMsgKickOut:
      if (m_started) m_login.KickOut(m.param0, m.text1);
      return;
    case kPGMsgServerSync:
      if (m_started && m.param0) m_pathInfoCount = 0, m_pathInfoDone = false;
      return;
    case kPGMsgTcpAccept:
    case kPGMsgTcpConnect:
    case kPGMsgTcpDisconnect:
      return m_sessHost.Dispatch(m);
    case kPGMsgCallReply:
      if (m_started) m_server.CallReply(m.param0, m.param1, m.param2, m.text1);
      return;
    case kPGMsgServerNotify:
      if (m_started) m_server.Notify(m.text1);
      return;
    default:
      return;  // the session and server-call messages belong to the tunnel table
  }
}

void CPGTunnel::OnTick() {
  ++m_tick;
  if (m_node) m_node->SetNow(m_tick);
  if (m_restartCountdown && --m_restartCountdown == 0 && !NodeStart()) Restart(kRestartAfterFailure, 0);
  if (!m_started) return;
  if (m_login.CountdownTick() && !m_login.Login()) {
    m_status = kPGStatusLoginNotSent;
    Relogin(kRestartAfterFailure, 0, 1);
  }
  if (!m_started) return;
  m_server.Tick();
  if (m_cfg.mode == PGTunnelMode::Client) ServerPathInfoTick();
  m_sessHost.Tick();
}

void CPGTunnel::ServerPathInfoTick() {
  if (!m_login.LoggedIn() || m_pathInfoDone) return;
  if (++m_pathInfoCount <= kPathInfoAfterLogin) return;
  const unsigned server = m_node ? m_node->ServerObject() : 0;
  if (!server || !m_node->HasNode()) return;
  if (const unsigned err = m_node->PeerGetInfo(server, 0, 0); err > 0) {
    pgTunnelLog("TunnelNode: PeerGetInfo: iErr=%d", static_cast<int>(err));
  }
  m_pathInfoDone = true;
}

void CPGTunnel::OnKickOut(unsigned param) {
  pgLogPrint(0, "Tunnel: OnKickOut: Param=%u", param);
}

std::string CPGTunnel::Context::SideDirectDomain() {
  if (!m_owner->m_cfg.directTunnelAccept || !m_owner->m_login.DirectFlag()) return {};
  return m_owner->m_account.user;
}

std::string CPGTunnel::PeerIdFull(const std::string &peer) const {
  if (peer == ServerName()) return peer;
  std::string id = peer;
  const std::string &prefix = m_cfg.codePrefix, &domain = m_cfg.codeDomain;
  if (!prefix.empty() && id.compare(0, prefix.size(), prefix) != 0) id = prefix + id;
  if (!domain.empty() && id.find('@') == std::string::npos) id += "@" + domain;
  return id;
}

const std::string &CPGTunnel::ServerName() const {
  return m_login.RedirectName().empty() ? m_cfg.svrName : m_login.RedirectName();
}
