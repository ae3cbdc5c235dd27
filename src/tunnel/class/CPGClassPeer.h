#pragma once
// CPGClassPeer: the node's built-in peer class (class index 0,
// "PG_CLASS_Peer"). Every peer the node talks to (the server peer included)
// is an object of this class; the class gives each one a session of the
// session layer, stages incoming sessions until they match a peer object,
// announces the node's objects to their peers with sync reports, carries
// every class's messages to and from the peers (with a send backlog for
// objects a peer does not know yet and a receive backlog for peers not yet
// confirmed) and keeps the login to the server peer alive.
//
// Tables: a peer table of PeerUnit (one per object the class may hold) with
// free, used, connecting and dispatch lists and an address hash; a table of
// staged incoming sessions.
//
// Parts (each in files of its own, reached by the others only through the
// narrow interface the owner hands it): the peer table with what every part
// reads (CPGClassPeerTable), the send and receive backlogs
// (CPGClassPeerBacklog), name resolutions (CPGClassPeerResolve), the
// authorisation exchange (CPGClassPeerAuth), the login to the server peer
// (CPGClassPeerLogin, through IPGClassPeerLoginLink), the staged sessions
// and the ties of sessions to entries (CPGClassPeerStaged, through
// IPGClassPeerStagedLink), the receive side (CPGClassPeerRecv, through
// IPGClassPeerRecvLink), the object sync reports (CPGClassPeerSync, through
// IPGClassPeerSyncLink), the carriage of every class's messages
// (CPGClassPeerCarry), what the server says about other peers
// (CPGClassPeerStatus, through IPGClassPeerStatusLink) and the node's
// dispatch values, notifies and per-second work (CPGClassPeerDispatch,
// through IPGClassPeerDispatchLink). The links are implemented by CPGClassPeerLinks,
// which forwards each call to the part or operation that serves it.
//
// Lock order: the node lock, then the session layer's and the transport's
// own locks (taken inside their calls). Neither the owner nor any part has
// a lock of its own: every operation runs with the node lock held, on the
// node's dispatch thread (events, timers, dispatch bits), on the
// application's threads calling into the node, or on the session thread
// handing events to the node.
//
// Time: the second counter comes from the node (GetSecond) and is refreshed
// by OnTimer; the wall clock of sync reports is injectable.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CPGString.h"
#include "PGNodePeer.h"
#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerCarry.h"
#include "tunnel/class/CPGClassPeerDispatch.h"
#include "tunnel/class/CPGClassPeerEntries.h"
#include "tunnel/class/CPGClassPeerLinks.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerRecv.h"
#include "tunnel/class/CPGClassPeerResolve.h"
#include "tunnel/class/CPGClassPeerStaged.h"
#include "tunnel/class/CPGClassPeerStatus.h"
#include "tunnel/class/CPGClassPeerSync.h"
#include "tunnel/class/CPGClassPeerTable.h"
#include "tunnel/class/CPGClassPeerTypes.h"
#include "tunnel/class/CPGPeerLogPull.h"
#include "tunnel/class/CPGPeerMemoryClt.h"
#include "tunnel/class/PGPeerSockets.h"

// The owner's parts other than the table, as the engine's tests reach them.
struct CPGClassPeerParts {
  CPGClassPeerBacklog &backlog;
  CPGClassPeerResolve &resolve;
  CPGClassPeerAuth &auth;
  CPGClassPeerLogin &login;
  CPGClassPeerStaged &staged;
  CPGClassPeerSync &sync;
  CPGClassPeerStatus &status;
  CPGClassPeerEntries &entries;
};

class CPGClassPeer final : public IPGNodePeer {
  friend class CPGClassPeerLinks;

 public:
  explicit CPGClassPeer(IPGPeerSockets *sockets);
  // Owns its session calls (the engine hands it the adapter over its layer).
  explicit CPGClassPeer(std::unique_ptr<IPGPeerSockets> sockets);
  ~CPGClassPeer() override;
  CPGClassPeer(const CPGClassPeer &) = delete;
  CPGClassPeer &operator=(const CPGClassPeer &) = delete;

  // ---- IPGClass ----
  void Release() override {}
  int Initialize(unsigned int context, IPGClassProc *proc, unsigned int size, unsigned int option) override;
  void Clean() override;
  int OnAdd(unsigned int object, unsigned int, unsigned int flags, unsigned int *privId) override {
    return m_entries.OnAdd(object, flags, privId);
  }
  void OnDelete(unsigned int privId) override { m_entries.OnDelete(privId); }
  unsigned int OnRequest(unsigned int privId, unsigned int method, const void *data, unsigned int len,
                         unsigned int handle) override;
  unsigned int OnExtReply(unsigned int privId, unsigned int errCode, const void *data, unsigned int len,
                          unsigned int handle) override;
  unsigned int OnSendResult(unsigned int privId, unsigned int kind, const PGMCastResult *result,
                            unsigned int mcast, unsigned int peer) override;
  int OnReceive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int,
                unsigned int lenKind, unsigned int peer) override {
    return m_recv.OnReceive(privId, prio, method, lenKind, peer);
  }
  unsigned int OnDisp(unsigned int privId, unsigned int bits) override { return m_disp.OnDisp(privId, bits); }
  void OnNotify(unsigned int privId, unsigned int kind, unsigned int param0, unsigned int param1) override {
    m_disp.OnNotify(privId, kind, param0, param1);
  }
  void OnExtResult(unsigned int, unsigned int, unsigned int, void *, unsigned int) override {}
  void OnTimer(unsigned int second, unsigned int count, unsigned int period) override;
  const char *GetName() override { return kPGClassPeerName; }

  // ---- IPGNodePeer ----
  void Attach(IPGNodeSocket *sock, IPGClassProc *proc) override;
  unsigned int PeerMax() override { return m_t.count; }
  PGPeerEntry *PeerEntry(unsigned int index) override;
  unsigned int SelfObject() override { return m_t.self; }
  unsigned int AuthRequired() override { return m_t.opt.authRequired; }
  void SetNodeType(const char *type) override { m_login.SetNodeType(type); }
  void SetServerMode(unsigned int mode) override { m_t.serverMode = mode; }
  void SetLoginOption(unsigned int option) override { m_login.SetLoginOption(option); }
  unsigned int SetNodeParam(const char *param) override;
  unsigned int SelfAddrSet(const char *text, const PGAddr &addr, unsigned int bind,
                           unsigned int family) override;
  unsigned int SelfAddrGet(char *buf, unsigned int size, unsigned int family) override;
  unsigned int AttachObject(unsigned int index, PGNodeLink *link) override;
  void DetachObject(unsigned int index, PGNodeLink *link) override;
  unsigned int AttachObjectNext(unsigned int index, PGNodeLink **cursor) override;
  unsigned int SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) override {
    return m_sync.SendSyncReport(object, peer, action);
  }
  unsigned int SyncRequest(unsigned int index) override { return m_sync.SyncRequest(index); }
  int Send(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int option,
           unsigned int object) override {
    return m_carry.Send(index, msg, flags, option, object);
  }
  int Receive(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int filterLow,
              unsigned int filterHigh) override {
    return m_carry.Receive(index, msg, flags, filterLow, filterHigh);
  }
  void SendError(unsigned int index, unsigned int prio, unsigned int method, unsigned int object,
                 unsigned int param) override {
    m_carry.SendError(index, prio, method, object, param);
  }
  unsigned int SockReceiveCheck(unsigned int index, unsigned int prio, unsigned int method,
                                unsigned int object, unsigned int param, unsigned int flagField) override {
    return m_carry.SockReceiveCheck(index, prio, method, object, param, flagField);
  }
  unsigned int AuthCheck(unsigned int index) override;
  unsigned int AuthDigest(unsigned int index, unsigned int order, const char *text, unsigned int len,
                          unsigned char *digest, unsigned int *size) override;
  void ObjectNotify(unsigned int index, unsigned int value0, unsigned int value1) override;
  // A time-stamp probe to the peer, at most one every 10 s.
  void SendStampProbe(unsigned int index) override;
  int SocketDrop(unsigned int param, unsigned int value) override;
  int SocketSvrReset(unsigned int param, unsigned int value) override;
  int SocketNotifyPush(unsigned int param, unsigned int value) override;
  int SocketNat64Detected(unsigned int param, unsigned int value) override;
  int SocketWaitPeer(unsigned int param, unsigned int) override { return m_staged.SocketWaitPeer(param); }
  int SocketReportFwdStatus(unsigned int param, unsigned int value) override;
  int SocketReportFwdSpeed(unsigned int param, unsigned int value) override;
  int SocketReportFwdStat(unsigned int param, unsigned int value) override;
  int SocketReportRelayError(unsigned int param, unsigned int value) override;
  int SocketReportEvent(unsigned int param, unsigned int value) override;
  int SocketNew(unsigned int param) override { return m_staged.SocketNew(param); }
  int SocketConnect(unsigned int param) override { return m_staged.SocketConnect(param); }

  // ---- The parts (for the engine's tests: set-up and inspection) ----
  CPGClassPeerTable &Table() { return m_t; }
  CPGClassPeerParts Parts() {
    return {m_backlog, m_resolve, m_auth, m_login, m_staged, m_sync, m_status, m_entries};
  }

  // ---- Application requests (CPGClassPeerReq.cpp) ----
  void ResoluteTimerProc();
  unsigned int ResoluteSvrAddr(unsigned int index, const PGAddr *addrs, unsigned int count,
                               const PGAddr &proxy, const PGAddr &proxy6, unsigned int success);

  // The mask comparison of check 0: 0 match, 21 no match, 2 bad operator
  // or option text.
  unsigned int HelperMaskCheck(unsigned int index, unsigned int value, const char *option);
  // Answers a LAN scan request (handle) with the peers the LAN driver found.
  void HelperLanScanReply(unsigned int index, unsigned int handle);
  // Option item 1: the OML text (Enable)(Peer)(Label) to the LAN driver.
  // 0 done, 1 refused or no LAN driver, 2 a bad text or no name to enable.
  unsigned int HelperLanOption(const char *text);
  // The pause between two looks for a named peer during a LAN scan.
  void SetScanPause(std::function<void(unsigned int ms)> pause) { m_scanPause = std::move(pause); }

  // ---- Peer information, transport options, entry reset (CPGClassPeerInfo.cpp) ----
  // The path record of a peer (128 bytes) or its text into buf; the length
  // (text without its zero), 0 when it does not fit. *through gets the path code.
  unsigned int HelperPeerInfoBuild(unsigned int index, unsigned int text, char *buf, unsigned int size,
                                   unsigned int *through);
  // Extension request 38 with the path record, for peers that asked for
  // path reports; a path not known yet is tried again 3 s later, 3 times.
  void HelperReportPeerInfo(unsigned int index, unsigned int tryCount);
  // The relay list option: 0 done, 1 refused below, 2 bad text.
  unsigned int HelperRelayList(const char *text);
  // The peer's driver selection and multipath mode on its session.
  void HelperSockPeerOpt(unsigned int index) { m_t.SessionOptionApply(index); }
  // Back to a fresh entry of the same object: session, address, waiters,
  // agent links, pending work and the per-peer state go.
  void HelperPeerReset(unsigned int index);
  // Deletes the objects of every active peer but the server and static ones.
  void HelperPeerDropAll();
  // Answers the waiters an object leaves behind as their time-outs would.
  void HelperWaitersAnswer(unsigned int index);

  // ---- Service messages (CPGClassPeerService.cpp) ----
  // The server's name lookup answered: the name (cut to 79 characters) and
  // the address found, empty when none. 1 when sent.
  unsigned int SendResolveReply(const char *name, const PGAddr &addr);
  // Each second while logged in: the memory client's finished requests go
  // to the server.
  void HelperMemoryPoll();
  // The memory client (null: the engine's own, which takes no request).
  void SetMemoryClient(std::unique_ptr<IPGPeerMemoryClt> clt);
  // A debug text for the application (extension request 31 on the peer
  // object), only for peers added with kPGPeerAddTrace.
  void HelperDebugOut(unsigned int index, const char *format, ...) __attribute__((format(printf, 3, 4)));

  // ---- Remote log pull (CPGClassPeerLog.cpp) ----
  CPGPeerLogPull *LogPull() { return m_logPull.get(); }
  // A source session of the log pull began (action 1) or ended (0) for the
  // peer object: its add flags and user word 0 follow.
  void HelperLogPullSetFlag(unsigned int object, unsigned int action);

 private:
  // Authorisation, requests, dispatch (the new files).
  // Calls and messages from peers (CPGClassPeerCall.cpp).
  void recvCall(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvCallReply(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvMessage(unsigned int sender, const uint8_t *d, unsigned int len);
  void recvObjError(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  unsigned int reqLogin(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqLogout(unsigned int i);
  unsigned int reqControl(const void *data, unsigned int len);
  unsigned int reqOptionSet(unsigned int i, const void *data, unsigned int len);
  unsigned int reqOptionGet(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqStatusQuery(unsigned int i, const void *data, unsigned int len);
  unsigned int reqAddr(unsigned int i, const void *data, unsigned int len);
  unsigned int reqDigest(unsigned int i, unsigned int code, const void *data, unsigned int len,
                         unsigned int handle);
  unsigned int reqAuthInfo(unsigned int i, const void *data, unsigned int len);
  // Calls, messages, checks, class masks and the speed test.
  unsigned int reqCall(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqMessage(unsigned int i, const void *data, unsigned int len);
  unsigned int reqCheck(unsigned int i, const void *data, unsigned int len);
  unsigned int reqClassCtrl(unsigned int i, const void *data, unsigned int len);
  unsigned int reqSpeedTest(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqStatistic(unsigned int i, unsigned int handle);
  // Agents (CPGClassPeerAgent.cpp).
  unsigned int reqAgentLogin(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqAgentLogout(unsigned int i, const void *data, unsigned int len);
  unsigned int reqAgentMessage(unsigned int i, const void *data, unsigned int len);
  unsigned int reqLanScan(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int extRepCall(unsigned int errCode, const void *data, unsigned int len, unsigned int handle);
  // Path information, transport option items, log pull and pushed options.
  unsigned int reqPathInfo(unsigned int i, unsigned int handle);
  unsigned int reqOptionTransport(unsigned int i, unsigned int item, const std::string &value);
  unsigned int reqLogPullCmd(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  void recvLogPull(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvPushOption(unsigned int i, const uint8_t *d, unsigned int len);
  // Service messages (CPGClassPeerService.cpp); the dispatch checked the
  // gate and the least sizes of 21 to 24.
  unsigned int serviceSend(unsigned int i, unsigned int method, unsigned int prio, unsigned int param,
                           const void *data, unsigned int len);
  void recvAgentLoginReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvAgentMessage(unsigned int i, const uint8_t *d, unsigned int len);
  void recvStampProbe(unsigned int i, const uint8_t *d);
  void recvEcho(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvEchoAnswer(unsigned int i, const PGSocketMsg &m, const uint8_t *d);
  void recvNameLookup(unsigned int i, const uint8_t *d, unsigned int len);
  void recvMemoryRequest(unsigned int i, const uint8_t *d, unsigned int len);
  void logPullStart();
  // Applies the server address text again; with onlyName only when it is a
  // host name (whose cached lookup is dropped first).
  void svrAddrReapply(unsigned int onlyName);

  std::unique_ptr<IPGPeerSockets> m_ownedSock;
  CPGClassPeerTable m_t;
  CPGClassPeerBacklog m_backlog{m_t};
  CPGClassPeerResolve m_resolve;
  CPGClassPeerAuth m_auth{m_t};
  CPGClassPeerLinks m_links{*this};
  CPGClassPeerLogin m_login{m_t, m_backlog, m_links};
  CPGClassPeerStaged m_staged{m_t, m_links};
  CPGClassPeerRecv m_recv{m_t, m_backlog, m_login, m_auth, m_links};
  CPGClassPeerSync m_sync{m_t, m_backlog, m_login, m_auth, m_links};
  CPGClassPeerCarry m_carry{m_t, m_backlog, m_login};
  CPGClassPeerStatus m_status{m_t, m_backlog, m_login, m_resolve, m_staged, m_sync, m_links};
  CPGClassPeerEntries m_entries{m_t, m_backlog, m_login};
  CPGClassPeerDispatch m_disp{m_t, m_backlog, m_login, m_sync, m_status, m_links};

  std::string m_nodeParam;
  PGAddr m_selfAddr[2]{};
  std::string m_selfAddrText[2];
  std::string m_svrAddrText;
  std::function<void(unsigned int ms)> m_scanPause;
  std::unique_ptr<CPGPeerLogPull> m_logPull;
  std::unique_ptr<IPGPeerMemoryClt> m_memClt = std::make_unique<CPGPeerMemoryClt>();
  // Objects whose deletion this class is answering waiters for.
  unsigned int m_deletingObject = 0;
};
