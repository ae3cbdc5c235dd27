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
// The owner keeps the class's interfaces (IPGClass, IPGNodePeer) and hands
// each call to its parts, each in files of its own; a part reaches another
// only through the narrow interface the owner hands it (a link, every one
// implemented by CPGClassPeerLinks, which forwards each call to the part that
// serves it) or the other part itself:
//   CPGClassPeerTable    the peer table and what every part reads
//   CPGClassPeerEntries  entries as objects come and go, room when full
//   CPGClassPeerStaged   staged incoming sessions and the ties of sessions to
//                        entries (IPGClassPeerStagedLink)
//   CPGClassPeerRecv     the receive side: announced messages, the held ones,
//                        the acceptance gate, the dispatch (IPGClassPeerRecvLink)
//   CPGClassPeerCarry    every class's messages through the peer sessions
//   CPGClassPeerSync     object sync reports, their retries and updates, the
//                        clock offset (IPGClassPeerSyncLink)
//   CPGClassPeerStatus   what the server says about other peers, the active
//                        message (IPGClassPeerStatusLink)
//   CPGClassPeerDispatch dispatch values, notifies, waiters running out, the
//                        per-second work (IPGClassPeerDispatchLink)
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
#include "tunnel/class/CPGClassPeerCarry.h"
#include "tunnel/class/CPGClassPeerDispatch.h"
#include "tunnel/class/CPGClassPeerEntries.h"
#include "tunnel/class/CPGClassPeerInfo.h"
#include "tunnel/class/CPGClassPeerLan.h"
#include "tunnel/class/CPGClassPeerLinks.h"
#include "tunnel/class/CPGClassPeerLog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerOption.h"
#include "tunnel/class/CPGClassPeerRecv.h"
#include "tunnel/class/CPGClassPeerReq.h"
#include "tunnel/class/CPGClassPeerResolve.h"
#include "tunnel/class/CPGClassPeerService.h"
#include "tunnel/class/CPGClassPeerStaged.h"
#include "tunnel/class/CPGClassPeerStatus.h"
#include "tunnel/class/CPGClassPeerSync.h"
#include "tunnel/class/CPGClassPeerTable.h"
#include "tunnel/class/CPGClassPeerTypes.h"
#include "tunnel/class/CPGPeerLogPull.h"
#include "tunnel/class/CPGPeerMemoryClt.h"
#include "tunnel/class/PGPeerSockets.h"

// The owner's parts other than the table, as the engine's tests reach them
// (set-up and inspection).
struct CPGClassPeerParts {
  CPGClassPeerBacklog &backlog;
  CPGClassPeerResolve &resolve;
  CPGClassPeerAuth &auth;
  CPGClassPeerLogin &login;
  CPGClassPeerStaged &staged;
  CPGClassPeerSync &sync;
  CPGClassPeerStatus &status;
  CPGClassPeerEntries &entries;
  CPGClassPeerInfo &info;
  CPGClassPeerLan &lan;
  CPGClassPeerLog &log;
  CPGClassPeerService &service;
  CPGClassPeerAddr &addr;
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
  void SendStampProbe(unsigned int index) override { m_service.SendStampProbe(index); }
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
    return {m_backlog, m_resolve, m_auth, m_login, m_staged,  m_sync, m_status,
            m_entries, m_info,    m_lan,  m_log,   m_service, m_addr};
  }

 private:
  std::unique_ptr<IPGPeerSockets> m_ownedSock;
  CPGClassPeerTable m_t;
  CPGClassPeerLinks m_links{*this};
  CPGClassPeerBacklog m_backlog{m_t};
  CPGClassPeerResolve m_resolve;
  CPGClassPeerAuth m_auth{m_t};
  CPGClassPeerInfo m_info{m_t, m_links};
  CPGClassPeerLogin m_login{m_t, m_backlog, m_info, m_addr, m_links};
  CPGClassPeerCall m_call{m_t, m_auth};
  CPGClassPeerLan m_lan{m_t, m_login.Rec()};
  CPGClassPeerOption m_option{m_t, m_lan};
  CPGClassPeerLog m_log{m_t, m_auth, m_option};
  CPGClassPeerAgent m_agent{m_t, m_links};
  CPGClassPeerService m_service{m_t, m_resolve};
  CPGClassPeerAddr m_addr{m_t, m_resolve, m_service, m_links};
  CPGClassPeerReq m_req{m_t, m_login, m_auth, m_links};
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
};
