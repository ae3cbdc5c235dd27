#pragma once
// CPGTunnel: the tunnel service. It turns the engine's node and peer class
// into a port-forwarding client: it reads its configuration, starts the node
// through its node adapter (IPGTunnelNode), logs in to the rendezvous server
// and keeps the login, answers control commands from its two transports, and
// tells the application about everything through events.
//
// The service is an owner of parts, each with one job; a part reaches the
// service and the other parts only through the narrow views the owner
// gives it (IPGTunnelContext and the part's own host interface):
//   CPGTunnelRun        the run: the engine log and timer it holds, the
//                       runtime's start, the node's start and stop, the
//                       loop's dispatch and the second tick
//   CPGTunnelTable      the tunnel table (TableHost is its view)
//   CPGTunnelLogin      the login, relogin, redirects and account commands
//   CPGTunnelServer     server calls, list paging, notifications, pushes
//   CPGTunnelCtrl       the control commands
//   CPGTunnelCnnt       the connection commands
//   CPGTunnelPeer       the node's news about peers, and peer events
//   CPGTunnelAuth       the peer authorisation store
//   CPGTunnelDirect     the direct tunnels and their records
//   CPGTunnelSessHost   the service's side of its TCP sessions; with
//   CPGTunnelSess       the forwarded connections, and
//   CPGTunnelPeerOut    the peer objects of the outgoing tunnels
//   CPGTunnelExtTcp     the port extension (listeners and sockets)
//   CPGTunnelHttpCall   the in-process command transport
//   CPGTunnelHttpReal   the loopback HTTP command transport
//   CPGTunnelCallback   the application's callback thread
//   PGTunnelMsgQueue, PGTunnelReplyWaitList, PGTunnelEventCache,
//   PGTunnelPushCache   the loop's queue and the command-side caches
//
// Threads: the owner's thread (the module thread) runs Initialize, MsgLoop
// with every handler, and Clean, and with them every part above except
// where named below; the run, table, login, server, command, connection,
// peer, auth, direct, session and peer-out parts have no lock, since no
// other thread touches them. Other threads only call PostMsg, HttpRequest,
// HttpAbort, CallbackEventPush, Restart, Relogin and Stop: the engine
// timer's thread (CPGTunnelRun's timer posts the ticks), the HTTP server
// thread of CPGTunnelHttpReal (requests, aborts), callers of
// CPGTunnelHttpCall (requests, aborts) and the node's threads (posted node
// messages). When the queue refuses Restart's or Relogin's message, the
// caller sets the countdown itself: both countdowns are atomic.
//
// Lock order (a lock is only taken after those above it, never before):
//   1. CPGTunnelHttpReal::m_mutex   its server thread posts requests and
//                                   aborts while holding it; the module
//                                   thread takes it alone to reply
//   2. CPGTunnelHttpCall::m_mutex   never held across a post or a reply of
//                                   another part
//   3. leaves, never held while another lock is taken:
//      PGTunnelMsgQueue::m_mutex, PGTunnelReplyWaitList::m_mutex,
//      PGTunnelEventCache::m_mutex, PGTunnelPushCache::m_mutex,
//      CPGTunnelCallback::m_mutex
// m_running and the two countdowns are atomic and read without a lock.
//
// Several services may live in one process (tests run a client and a
// device): the engine timer and log are shared and counted (PGTunnelHome.h),
// and each service keeps its own home folder for its account file.

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PGTimer.h"
#include "tunnel/service/CPGTunnelAuth.h"
#include "tunnel/service/CPGTunnelCnnt.h"
#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelCtrl.h"
#include "tunnel/service/CPGTunnelDirect.h"
#include "tunnel/service/CPGTunnelExtTcp.h"
#include "tunnel/service/CPGTunnelHttpCall.h"
#include "tunnel/service/CPGTunnelHttpReal.h"
#include "tunnel/service/CPGTunnelLogin.h"
#include "tunnel/service/CPGTunnelPeer.h"
#include "tunnel/service/CPGTunnelPeerOut.h"
#include "tunnel/service/CPGTunnelRun.h"
#include "tunnel/service/CPGTunnelServer.h"
#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/CPGTunnelSessHost.h"
#include "tunnel/service/CPGTunnelTable.h"
#include "tunnel/service/IPGTunnelNode.h"
#include "tunnel/service/PGTunnelCfg.h"
#include "tunnel/service/PGTunnelEvents.h"
#include "tunnel/service/PGTunnelHome.h"
#include "tunnel/service/PGTunnelMsg.h"
#include "tunnel/service/PGTunnelPush.h"

// What a service is built with. The node adapter is not owned.
struct CPGTunnelDeps {
  IPGTunnelNode *node = nullptr;
  // The short waits of a node start and stop; tests pass a no-op.
  std::function<void(unsigned ms)> sleepMs;
  // With timers, the engine timer posts the ticks; without, the owner posts
  // kPGMsgTick and kPGMsgCallTick itself (tests on a fake clock).
  bool timers = true;
  // The connections of the TCP sessions; null: the service's own port
  // extension (tests give a fake).
  IPGTunnelPort *port = nullptr;
  // Tests: the sessions behave as a peer that ends both directions at the
  // first end it hears (CPGTunnelSess::SetOneStopPeer).
  bool oneStopPeer = false;
  // Tests, with oneStopPeer: the end of the outgoing stream (the local
  // end's) cuts the incoming one too, the first end either way ending both.
  bool oneStopAtOwnEnd = false;
};

class CPGTunnel : public IPGTunnelMsgSink {
 public:
  explicit CPGTunnel(CPGTunnelDeps deps);
  ~CPGTunnel() override;
  CPGTunnel(const CPGTunnel &) = delete;
  CPGTunnel &operator=(const CPGTunnel &) = delete;

  // ---- Lifecycle (module thread) ----
  // 1 with the service running, else 0 and InitResult() tells why.
  int Initialize(const char *cfgPath, const char *sysInfo, PGTunnelLogFn log, PGTunnelEventFn events);
  void Clean();
  // Runs until a stop message or Stop.
  void MsgLoop();
  // Handles up to max queued messages (also those posted meanwhile) and
  // returns; tests step the loop by hand. false once the loop would end.
  bool MsgLoopStep(unsigned max = ~0u);
  // Any thread: ends the loop.
  void Stop();
  void NodeStop(unsigned status);

  // ---- Any thread ----
  int PostMsg(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const char *t1 = nullptr,
              const char *t2 = nullptr, const char *t3 = nullptr) override;
  int HttpRequest(unsigned handle, const char *name, const char *param);
  int HttpAbort(unsigned handle);
  void CallbackEventPush(unsigned event, const std::string &param, const std::string &match);
  void Restart(unsigned delay, unsigned status);
  void Relogin(unsigned delay, unsigned status, unsigned error);

  // ---- Read by the commands and the tests (module thread) ----
  int InitResult() const { return m_initResult; }
  unsigned Status() const { return m_status; }
  bool Started() const { return m_run.Started(); }
  bool Running() const { return m_running; }
  bool LoggedIn() const { return m_login.LoggedIn(); }
  unsigned Tick() const { return m_run.Now(); }
  unsigned RestartCountdown() const { return m_run.RestartCountdown(); }
  unsigned ReloginCountdown() const { return m_login.ReloginCountdown(); }
  unsigned LoginRetryCount() const { return m_login.RetryCount(); }
  const PGTunnelCfg &Cfg() const { return m_cfg; }
  const std::string &PeerId() const { return m_account.peerId; }
  const std::string &SessionValue() const { return m_login.SessionValue(); }
  unsigned DirectFlag() const { return m_login.DirectFlag(); }
  const std::string &RedirectName() const { return m_login.RedirectName(); }
  CPGTunnelHttpCall &HttpCall() { return m_httpCall; }
  CPGTunnelHttpReal &HttpReal() { return m_httpReal; }
  PGTunnelEventCache &EventCache() { return m_eventCache; }
  PGTunnelReplyWaitList &ReplyWaits() { return m_replyWait; }

  std::string PeerIdShort(const std::string &peerId) const { return pgTunnelPeerIdShort(m_cfg, peerId); }
  // The folder of the account file.
  std::string AccountFolder() const { return m_run.AccountFolder(); }

  // ---- TCP sessions and the tunnels' peer objects (module thread) ----
  CPGTunnelSess &Sessions() { return m_sess; }

  // Sends a reply through the transport that owns the handle.
  void HttpReply(unsigned handle, const std::string &body);

  // ---- Control commands, server calls and notifications, push list and
  // LAN-scan peers (CPGTunnelCtrl.cpp, CPGTunnelServer.cpp,
  // CPGTunnelPush.cpp) ----
  // The server's form of a peer id from the application's: prefix and
  // "@domain" added unless present, the server's own name kept.
  std::string PeerIdFull(const std::string &peer) const;
  // The server's peer name: a redirect's when one is in force.
  const std::string &ServerName() const;
  // When set, every command reply goes here instead of to its transport
  // (tests read the answers without running a transport). Before Initialize.
  void SetReplyTap(std::function<void(unsigned handle, const std::string &body)> tap) {
    m_replyTap = std::move(tap);
  }
  PGTunnelLanPeers &LanPeers() { return m_lanPeers; }
  const std::string &MngUser() const { return m_server.MngUser(); }
  bool CltInfoRetryPending() const { return m_server.CltInfoRetryPending(); }
  bool ListRetryPending() const { return m_server.ListRetryPending(); }
  // ---- Tunnel table, direct tunnels, peer activity and authorisation
  // (CPGTunnelDirect, CPGTunnelAuth, CPGTunnelCnnt); module thread ----
  using DirectRecord = PGTunnelDirectRecord;
  using AuthRecord = PGTunnelAuthRecord;
  static constexpr size_t kDirectNameMax = CPGTunnelDirect::kNameMax;
  static constexpr size_t kElementMax = CPGTunnelDirect::kElementMax;
  static constexpr size_t kAuthInfoMax = CPGTunnelAuth::kInfoMax;
  static constexpr unsigned kActiveListMax = CPGTunnelPeer::kActiveListMax;
  static constexpr unsigned kCnntLocalMark = kPGTunnelCnntLocalMark;
  CPGTunnelTable &Tunnels() { return m_tunnels; }
  const std::vector<DirectRecord> &DirectRecords() const { return m_directs.Records(); }
  const std::vector<AuthRecord> &AuthRecords() const { return m_auth.Records(); }
  // The TCP extension's listeners and the session table; not owned.
  void SetTunnelListen(IPGTunnelListen *listen) { m_tunnelListen = listen; }
  void SetSessLink(IPGTunnelSessLink *link) { m_sessLink = link; }
  // Codes: 0 done (the command is answered), else the command's result.
  unsigned DirectTunnelAdd(const std::string &peer, unsigned type, const std::string &encrypt,
                           const std::string &listenAddr, const std::string &clientAddr, unsigned handle) {
    return m_directs.Add(peer, type, encrypt, listenAddr, clientAddr, handle);
  }
  bool DirectTunnelPeerLanScan(const std::string &peer, const std::string &addr) {
    return m_directs.PeerLanScan(peer, addr);
  }
  // 1 stored (or removed for an empty info), 0 when refused.
  unsigned PeerAuthSet(const std::string &peer, const std::string &info) { return m_auth.Set(peer, info); }
  void PeerAuthApply(const std::string &peer, unsigned handle) { m_auth.Apply(peer, handle); }
  // Up to 256 decimal numbers, each followed by one separator; "" is {0}.
  static std::vector<unsigned> ActiveNumbers(const std::string &list) {
    return CPGTunnelPeer::ActiveNumbers(list);
  }

 protected:
  // Extension points for services derived from this one; empty here.
  virtual void OnExtMessage(const PGTunnelMsg &) {}
  virtual void OnLoginResult(unsigned) {}
  virtual void OnKickOut(unsigned param);
  virtual void OnLoopEnd() {}
  // A control command from a transport (message 4); answers through
  // HttpReply, or not at all for an unknown name.
  virtual void OnCommand(unsigned handle, const std::string &name, const std::string &param) {
    m_ctrl.Dispatch(handle, name, param);
  }

 private:
  // ---- The tunnel table's view of the service (CPGTunnelTableHost.cpp) ----
  class TableHost final : public IPGTunnelTableHost {
   public:
    explicit TableHost(CPGTunnel *owner) : m_owner(owner) {}
    unsigned TableNow() override { return m_owner->m_run.Now(); }
    const std::string &TableOwnPeer() override { return m_owner->m_account.peerId; }
    bool TablePeerCreate(const std::string &peer, unsigned &handle, bool &isStatic) override;
    void TablePeerDelete(unsigned handle) override;
    int TablePeerCheck(unsigned handle) override;
    void TableEvent(unsigned event, const std::string &text, const std::string &match) override {
      m_owner->CallbackEventPush(event, text, match);
    }
    IPGTunnelListen *TableListen() override { return m_owner->m_tunnelListen; }
    void TableSleep(unsigned ms) override { m_owner->m_run.Sleep(ms); }
    int TableResolve(const std::string &text, unsigned timeoutMs, PGAddr &out) override;

   private:
    CPGTunnel *m_owner;
  };
  // What the parts see of the service (IPGTunnelContext) and what the
  // connection commands need of the account and the server calls.
  class Context final : public IPGTunnelContext,
                        public IPGTunnelCnntHost,
                        public IPGTunnelSessSideHost,
                        public IPGTunnelPeerHost,
                        public IPGTunnelServerHost,
                        public IPGTunnelLoginHost,
                        public IPGTunnelCtrlHost,
                        public IPGTunnelRunHost {
   public:
    explicit Context(CPGTunnel *owner) : m_owner(owner) {}
    unsigned CtxNow() override { return m_owner->m_run.Now(); }
    bool CtxStarted() override { return m_owner->m_run.Started(); }
    IPGTunnelNode *CtxNode() override { return m_owner->m_node; }
    const PGTunnelCfg &CtxCfg() override { return m_owner->m_cfg; }
    const std::string &CtxOwnPeer() override { return m_owner->m_account.peerId; }
    void CtxReply(unsigned handle, const std::string &body) override { m_owner->HttpReply(handle, body); }
    IPGTunnelListen *CtxListen() override { return m_owner->m_tunnelListen; }
    IPGTunnelSessLink *CtxSessLink() override { return m_owner->m_sessLink; }
    bool CtxLoggedIn() override { return m_owner->m_login.LoggedIn(); }
    void CtxEvent(unsigned event, const std::string &text, const std::string &match) override {
      m_owner->CallbackEventPush(event, text, match);
    }
    std::string CnntPeerIdFull(const std::string &peer) override { return m_owner->PeerIdFull(peer); }
    std::string CnntPeerIdShort(const std::string &peer) override { return m_owner->PeerIdShort(peer); }
    const std::string &CnntServerName() override { return m_owner->ServerName(); }
    const std::string &CnntSessionValue() override { return m_owner->m_login.SessionValue(); }
    unsigned CnntDirectFlag() override { return m_owner->m_login.DirectFlag(); }
    unsigned CnntCallRequest(unsigned call, const std::string &text, unsigned handle) override {
      return pgTunnelCallRequest(m_owner->m_node, call, text, handle);
    }
    std::string SideDirectDomain() override;
    void SidePeerStatus(unsigned event, const std::string &peer, unsigned count, unsigned error) override {
      m_owner->m_peer.StatusNotify(event, peer, count, error);
    }
    unsigned PeerCallRequest(unsigned method, const std::string &text, unsigned handle) override {
      return pgTunnelCallRequest(m_owner->m_node, method, text, handle);
    }
    void PeerLanScanReply(const std::string &list) override { m_owner->m_server.LanScanReply(list); }
    unsigned SvrCallRequest(unsigned call, const std::string &text, unsigned handle) override {
      return pgTunnelCallRequest(m_owner->m_node, call, text, handle);
    }
    unsigned SvrReportClientInfo() override { return m_owner->m_login.ReportClientInfo(); }
    void SvrRestart(unsigned delay, unsigned status) override { m_owner->Restart(delay, status); }
    void SvrRelogin(unsigned delay, unsigned status, unsigned error) override {
      m_owner->Relogin(delay, status, error);
    }
    unsigned SvrReloginDelay() override { return m_owner->m_login.ReloginDelay(); }
    unsigned SvrLoginStatus(unsigned error) override { return CPGTunnelLogin::StatusOf(error); }
    void SvrRedirectClear() override { m_owner->m_login.RedirectClear(); }
    void SvrSessionSet(const std::string &value) override { m_owner->m_login.SessionSet(value); }
    const PGTunnelAccountInfo &SvrAccount() override { return m_owner->m_account; }
    std::string SvrAccountFolder() override { return m_owner->AccountFolder(); }
    unsigned LoginStatusNow() override { return m_owner->m_status; }
    void LoginStatusSet(unsigned status) override { m_owner->m_status = status; }
    void LoginRestart(unsigned delay, unsigned status) override { m_owner->Restart(delay, status); }
    void LoginRelogin(unsigned delay, unsigned status, unsigned error) override {
      m_owner->Relogin(delay, status, error);
    }
    void LoginResult(unsigned error) override { m_owner->OnLoginResult(error); }
    void LoginKickOut(unsigned param) override { m_owner->OnKickOut(param); }
    PGTunnelAccountInfo &LoginAccount() override { return m_owner->m_account; }
    const PGTunnelSysInfo &LoginSysInfo() override { return m_owner->m_sysInfo; }
    std::string LoginAccountFolder() override { return m_owner->AccountFolder(); }
    std::string CtrlPeerIdFull(const std::string &peer) override { return m_owner->PeerIdFull(peer); }
    const std::string &CtrlServerName() override { return m_owner->ServerName(); }
    PGTunnelCfg &CtrlCfg() override { return m_owner->m_cfg; }
    std::string CtrlToken() override { return m_owner->m_httpReal.Token(); }
    void CtrlRestartSoon() override { m_owner->m_run.RestartSoon(); }
    void CtrlStop() override { m_owner->PostMsg(kPGMsgStop, 0, 0, 0); }
    void SvrFilterReplace(std::vector<std::string> filter) override {
      m_owner->m_cfg.svrFilter = std::move(filter);
    }
    void RunStatusSet(unsigned status) override { m_owner->m_status = status; }
    PGTunnelAccountInfo &RunAccount() override { return m_owner->m_account; }
    PGTunnelSysInfo &RunSysInfo() override { return m_owner->m_sysInfo; }
    void RunRestart(unsigned delay, unsigned status) override { m_owner->Restart(delay, status); }
    void RunRelogin(unsigned delay, unsigned status, unsigned error) override {
      m_owner->Relogin(delay, status, error);
    }
    void RunCommand(unsigned handle, const std::string &name, const std::string &param) override {
      m_owner->OnCommand(handle, name, param);
    }
    void RunExtMessage(const PGTunnelMsg &msg) override { m_owner->OnExtMessage(msg); }
    bool RunRunning() override { return m_owner->m_running; }
    int RunPost(unsigned kind) override { return m_owner->PostMsg(kind, 0, 0, 0); }

   private:
    CPGTunnel *m_owner;
  };

  CPGTunnelDeps m_deps;
  IPGTunnelNode *m_node;
  CPGTunnelHttpCall m_httpCall;
  CPGTunnelHttpReal m_httpReal;
  CPGTunnelCallback m_callback;
  PGTunnelMsgQueue m_queue;
  PGTunnelReplyWaitList m_replyWait;
  PGTunnelEventCache m_eventCache;
  PGTunnelPushCache m_pushCache;

  PGTunnelCfg m_cfg;
  PGTunnelSysInfo m_sysInfo;
  PGTunnelLogFn m_log = nullptr;
  std::atomic<bool> m_running{false};
  int m_initResult = -255;

  // Account state.
  unsigned m_status = kPGStatusNotInit;
  PGTunnelAccountInfo m_account;

  PGTunnelLanPeers m_lanPeers;
  std::function<void(unsigned, const std::string &)> m_replyTap;

  // Tunnel table, direct-tunnel and authorisation records.
  TableHost m_tableHost{this};
  CPGTunnelTable m_tunnels;
  IPGTunnelListen *m_tunnelListen = nullptr;
  IPGTunnelSessLink *m_sessLink = nullptr;
  Context m_context{this};
  CPGTunnelAuth m_auth{m_context};
  CPGTunnelDirect m_directs{m_context, m_tunnels, m_auth};
  CPGTunnelCnnt m_cnnt{m_context, m_context, m_tunnels, m_directs};

  // TCP sessions and their tunnels.
  CPGTunnelExtTcp m_extTcp{this, [this](unsigned code) {
                             CallbackEventPush(1, "{\"errcode\":" + std::to_string(code) + "}", {});
                           }};
  CPGTunnelSessHost m_sessHost{
      m_context, m_context,
      CPGTunnelSessHost::Parts{m_tunnels, m_sess, m_peerOut, m_extTcp, m_lanPeers, m_auth}, m_deps.port};
  CPGTunnelSess m_sess{&m_sessHost};
  CPGTunnelPeerOut m_peerOut{&m_sessHost, m_tunnels, m_sess};
  CPGTunnelServer m_server{m_context, m_context,
                           CPGTunnelServer::Parts{m_tunnels, m_sess, m_peerOut, m_directs, m_cnnt, m_lanPeers,
                                                  m_replyWait, m_pushCache}};
  CPGTunnelLogin m_login{m_context, m_context, CPGTunnelLogin::Parts{m_tunnels, m_server, m_peerOut}};
  CPGTunnelCtrl m_ctrl{
      m_context, m_context,
      CPGTunnelCtrl::Parts{m_login, m_server, m_cnnt, m_auth, m_replyWait, m_pushCache, m_eventCache}};
  CPGTunnelPeer m_peer{m_context, m_context,
                       CPGTunnelPeer::Parts{m_tunnels, m_sess, m_peerOut, m_auth, m_cnnt, m_sessHost}};
  CPGTunnelRun m_run{
      m_context, m_context,
      CPGTunnelRun::Parts{m_login, m_server, m_ctrl, m_peer, m_sessHost, m_directs, m_extTcp, m_httpCall,
                          m_httpReal, m_callback, m_queue, m_replyWait, m_pushCache},
      m_deps.sleepMs, m_deps.timers};
};
