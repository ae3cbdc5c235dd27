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
// free, used, connecting and dispatch lists and an address hash; a
// new-socket table of staged incoming sessions.
//
// Parts (each in files of its own; a part reaches another only through the
// narrow interface the owner hands it, a link the owner implements or the
// other part itself):
//   CPGClassPeerTable    the peer table and what every part reads
//   CPGClassPeerBacklog  the send and receive backlogs
//   CPGClassPeerResolve  name resolutions: the resolver and the pending queue
//   CPGClassPeerAuth     the authorisation exchange between peers
//   CPGClassPeerLogin    the login to the server peer (IPGClassPeerLoginLink;
//                        it reaches the info part to reset the server entry
//                        and drop every peer, the address part to apply the
//                        server address again)
//   CPGClassPeerInfo     the path record and the entry reset (IPGClassPeerInfoLink)
//   CPGClassPeerCall     calls and messages between peers
//   CPGClassPeerAgent    agents (IPGClassPeerAgentLink)
//   CPGClassPeerService  probes, echo, name lookups, memory requests, debug text
//   CPGClassPeerLan      the LAN scan and the LAN driver option
//   CPGClassPeerOption   the option items (reaches the LAN part)
//   CPGClassPeerLog      the remote log pull and the server's pushed options
//                        (reaches the option part for the relay list)
//   CPGClassPeerAddr     the addresses the application sets, with their
//                        pending resolutions (IPGClassPeerAddrLink)
//   CPGClassPeerReq      the other application requests (IPGClassPeerReqLink)
// OnRequest routes each application request to the part that takes it.
//
// Lock order: the node lock, then the session layer's and the transport's
// own locks (taken inside their calls). Neither the owner nor any part has
// a lock of its own: every operation runs with the node lock held, on the
// node's dispatch thread (events, timers, dispatch bits), on the
// application's threads calling into the node, or on the session thread
// handing events to the node. The one lock below the class is the line
// mutex of the log-pull engine the log part owns (CPGPeerLogPull): a leaf,
// taken inside the engine's own calls (under the node lock) and by its
// OnLog on whatever thread writes the engine log (holding no other lock).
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
#include "tunnel/class/CPGClassPeerAddr.h"
#include "tunnel/class/CPGClassPeerAgent.h"
#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerCall.h"
#include "tunnel/class/CPGClassPeerInfo.h"
#include "tunnel/class/CPGClassPeerLan.h"
#include "tunnel/class/CPGClassPeerLog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerOption.h"
#include "tunnel/class/CPGClassPeerReq.h"
#include "tunnel/class/CPGClassPeerResolve.h"
#include "tunnel/class/CPGClassPeerService.h"
#include "tunnel/class/CPGClassPeerTable.h"
#include "tunnel/class/CPGClassPeerTypes.h"
#include "tunnel/class/CPGPeerLogPull.h"
#include "tunnel/class/CPGPeerMemoryClt.h"
#include "tunnel/class/PGPeerSockets.h"

class CPGClassPeer final : public IPGNodePeer,
                           private IPGClassPeerLoginLink,
                           private IPGClassPeerAgentLink,
                           private IPGClassPeerInfoLink,
                           private IPGClassPeerAddrLink,
                           private IPGClassPeerReqLink {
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
  int OnAdd(unsigned int object, unsigned int group, unsigned int flags, unsigned int *privId) override;
  void OnDelete(unsigned int privId) override;
  unsigned int OnRequest(unsigned int privId, unsigned int method, const void *data, unsigned int len,
                         unsigned int handle) override;
  unsigned int OnExtReply(unsigned int privId, unsigned int errCode, const void *data, unsigned int len,
                          unsigned int handle) override;
  unsigned int OnSendResult(unsigned int privId, unsigned int kind, const PGMCastResult *result,
                            unsigned int mcast, unsigned int peer) override;
  int OnReceive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int param,
                unsigned int lenKind, unsigned int peer) override;
  unsigned int OnDisp(unsigned int privId, unsigned int bits) override;
  void OnNotify(unsigned int privId, unsigned int kind, unsigned int param0, unsigned int param1) override;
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
  unsigned int SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) override;
  unsigned int SyncRequest(unsigned int index) override;
  int Send(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int option,
           unsigned int object) override;
  // flags: 0x10000 takes the message from the receive backlog; the bits of
  // kPGPeerRecvSessionBits are the session receive's mode.
  int Receive(unsigned int index, PGSocketMsg *msg, unsigned int flags, unsigned int filterLow,
              unsigned int filterHigh) override;
  void SendError(unsigned int index, unsigned int prio, unsigned int method, unsigned int object,
                 unsigned int param) override;
  unsigned int SockReceiveCheck(unsigned int index, unsigned int prio, unsigned int method,
                                unsigned int object, unsigned int param, unsigned int flagField) override;
  unsigned int AuthCheck(unsigned int index) override;
  unsigned int AuthDigest(unsigned int index, unsigned int order, const char *text, unsigned int len,
                          unsigned char *digest, unsigned int *size) override;
  void ObjectNotify(unsigned int index, unsigned int value0, unsigned int value1) override;
  // A time-stamp probe to the peer, at most one every 10 s.
  void SendStampProbe(unsigned int index) override { m_service.SendStampProbe(index); }
  int SocketDrop(unsigned int param, unsigned int value) override;
  int SocketSvrReset(unsigned int param, unsigned int value) override;
  int SocketNotifyPush(unsigned int param, unsigned int value) override;
  int SocketNat64Detected(unsigned int param, unsigned int value) override;
  int SocketWaitPeer(unsigned int param, unsigned int value) override;
  int SocketReportFwdStatus(unsigned int param, unsigned int value) override;
  int SocketReportFwdSpeed(unsigned int param, unsigned int value) override;
  int SocketReportFwdStat(unsigned int param, unsigned int value) override;
  int SocketReportRelayError(unsigned int param, unsigned int value) override;
  int SocketReportEvent(unsigned int param, unsigned int value) override;
  int SocketNew(unsigned int param) override;
  int SocketConnect(unsigned int param) override;

  // ---- Operations of the class's own (also used by tests) ----
  void SetWallClock(std::function<uint32_t()> wallMs) { m_t.wallMs = std::move(wallMs); }
  PGPeerOptions &Options() { return m_t.opt; }
  PGPeerLogin &Login() { return m_login.Rec(); }
  CPGClassPeerLogin &LoginPart() { return m_login; }
  PeerUnit *Unit(unsigned int index) { return m_t.valid(index) ? &m_t.units[index] : nullptr; }
  unsigned int ServerIndex() const { return m_t.svr; }
  unsigned int SockNewSize() const { return unsigned(m_sockNew.size()); }
  PeerSockNew *SockNewUnit(unsigned int u) { return u < m_sockNew.size() ? &m_sockNew[u] : nullptr; }
  unsigned int HashMask() const { return m_t.hashMask; }
  CPGClassPeerBacklog &Backlog() { return m_backlog; }
  CPGClassPeerResolve &Resolve() { return m_resolve; }

  unsigned int GetOld();
  void PeerStatusSet(unsigned int index, unsigned int status);
  unsigned int PeerFindByAddr(const PGAddr &addr);
  static bool PeerNameIsAddr(const char *name);
  static unsigned int PeerAddrNameBuild(const PGAddr &addr, char *buf, unsigned int size);
  unsigned int SockNewAdd(unsigned int newId);
  void SockNewDelete(unsigned int u, unsigned int keep);
  unsigned int HelperPeerSetAddr(unsigned int index, const PGAddr &addr, const char *proxy4,
                                 const char *proxy6) override;
  unsigned int HelperSvrPeerSetAddr(unsigned int index) override;
  unsigned int SendStatus(unsigned int index) override;
  unsigned int SendActive(unsigned int svr) override;
  void HelperSyncReport(unsigned int index, unsigned int object, unsigned int action);
  void SendMaskInst(unsigned int index);
  void PendingObjectAdd(unsigned int index, unsigned int object, unsigned int action);
  void SessionOptionApply(unsigned int index);
  void PeerSessionRelease(unsigned int index) override;

  // ---- Receive side, dispatch, notifies and timer (CPGClassPeerDisp.cpp) ----
  unsigned int ResoluteRecvStatusReply(unsigned int index, const PGAddr &addr, const PGAddr &proxy,
                                       const PGAddr &proxy6, unsigned int type,
                                       unsigned int success) override;
  void RecvStatusReply(unsigned int sender, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void RecvStatusNotify(unsigned int sender, const uint8_t *d, unsigned int len);
  void PeerOffLine(unsigned int index, unsigned int err) override;
  void ClockOffsetUpdate(unsigned int index, uint32_t stamp, uint32_t peerClock);
  void HelperObjectSync(unsigned int index, unsigned int object, unsigned int action);

  // ---- Parts reached by the tests, and what they inject ----
  // The pause between two looks for a named peer during a LAN scan.
  void SetScanPause(std::function<void(unsigned int ms)> pause) { m_lan.SetScanPause(std::move(pause)); }
  CPGClassPeerInfo &Info() { return m_info; }
  CPGClassPeerService &Service() { return m_service; }
  CPGPeerLogPull *LogPull() { return m_log.Pull(); }

 private:
  void peerFree(unsigned int index);
  void sendSelfSync(PeerUnit &p) override;
  void waitPeerArm(PeerUnit &p);
  unsigned int sockNewPeerCreate(unsigned int u, const char *name);
  unsigned int sockNewPeerMove(unsigned int u, unsigned int index);
  unsigned int socketNewSkip(unsigned int newId);
  int socketConnectAtServer(unsigned int param);
  int socketConnectAtClient(unsigned int param);
  int connectStaged(unsigned int u);
  // Whether a LAN session claiming name from addr may take over peer i.
  bool lanTakeoverAllowed(unsigned int i, const char *name, const PGAddr &addr);
  void lanPeerReuse(unsigned int index, const char *sockName);
  unsigned int pendingSend(PeerUnit &p, unsigned int bit);
  int svrDispSet(unsigned int bits);
  void recvSyncReport(unsigned int i, const uint8_t *d, unsigned int len, bool update);
  unsigned int syncUpdateSend(unsigned int i, unsigned int object, uint32_t echo, const char *obj,
                              const char *group);
  bool recvGate(unsigned int i, unsigned int method);
  // Reads the announced message when it heads its queue: its length, 0 when
  // nothing was read, below 0 when another class's message heads it.
  int recvAnnounced(unsigned int i, unsigned int addressed, unsigned int prio, unsigned int method,
                    PGSocketMsg &m);
  void recvNoticeHold(unsigned int i, unsigned int addressed, unsigned int prio, unsigned int method);
  void recvNoticesRun();
  void recvDispatch(unsigned int i, unsigned int addressed, const PGSocketMsg &m, unsigned int len);
  void statusStep(unsigned int i);
  void waiterTimeout(unsigned int i, unsigned int kind, unsigned int value) override;
  void fwdReport(unsigned int i, unsigned int bits);
  static bool statusFields(const uint8_t *d, unsigned int len, const char *&proxy, const char *&agent,
                           const char *&proxy6);
  unsigned int statusReplyAgent(unsigned int i, const char *agent);
  void selfNotify(unsigned int kind, unsigned int param0, unsigned int param1);
  void timerChecks();

  std::unique_ptr<IPGPeerSockets> m_ownedSock;
  CPGClassPeerTable m_t;
  CPGClassPeerBacklog m_backlog{m_t};
  CPGClassPeerResolve m_resolve;
  CPGClassPeerAuth m_auth{m_t};
  CPGClassPeerInfo m_info{m_t, *this};
  CPGClassPeerLogin m_login{m_t, m_backlog, m_info, m_addr, *this};
  CPGClassPeerCall m_call{m_t, m_auth};
  CPGClassPeerLan m_lan{m_t, m_login.Rec()};
  CPGClassPeerOption m_option{m_t, m_lan};
  CPGClassPeerLog m_log{m_t, m_auth, m_option};
  CPGClassPeerAgent m_agent{m_t, *this};
  CPGClassPeerService m_service{m_t, m_resolve};
  CPGClassPeerAddr m_addr{m_t, m_resolve, m_service, *this};
  CPGClassPeerReq m_req{m_t, m_login, m_auth, *this};

  std::vector<PeerSockNew> m_sockNew;
  PGNodeList m_sockNewFree, m_sockNewUsed;

  std::string m_nodeParam;
  PGAddr m_selfAddr[2]{};
  std::string m_selfAddrText[2];
  unsigned int m_activeAge = 0, m_activeSecond = 0, m_activeSockSecond = 0, m_activeInterval = 30;
  // Announced messages waiting for another class's message ahead of them.
  struct PeerRecvNotice {
    unsigned int index, addressed, sockId, prio, method;
  };
  std::vector<PeerRecvNotice> m_recvNotices;
  bool m_recvNoticesRunning = false;
};
