#pragma once
// The transport's connect protocol: the path messages 'A'..'J', 'P', 'Q'
// (layouts in PGWirePath.h) behind the transport's IPGSockConnectProto seam.
//
// Client mode:
// - registration: 'H' to the servers once a second while the main peer has
//   no path, backing off 1, 2, 4 .. 300 s while no server is current; an
//   'I' from a server of the current set sets the main address, may
//   redirect, and confirms the main peer's path;
// - peer connect: the connect step sends proxy requests ('D', long form of
//   up to 12 addresses, or the short form for peers that answer short) to
//   the peer's servers; the peer gets them relayed as 'E', probes the
//   requester ('A') and answers 'F', relayed back as 'G'; both sides then
//   send 'B' to every candidate address and a 'C' makes a candidate a path;
// - upkeep once a second (CPGSockConnectPath.cpp): keep-alives 'P'/'Q',
//   drop times, multipath extra connects, the through check and its costs.
// Server mode: 'H' answered with 'I' in place; 'D' relayed down as 'E' and
// 'F' relayed back up as 'G' (the short form's return address kept for 10 s
// in a table swept at most 128 records a second).
//
// Threading: every call comes from the transport under its lock (see
// PGSockProcSeams.h); nothing here locks or calls up. Reports go through the
// transport's queue (PostMsg3). Time is the transport's second counter.

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "CPGSocketProc.h"
#include "PGSockProcSeams.h"
#include "PGWirePath.h"

class CPGSockConnect : public IPGSockConnectProto {
 public:
  // Relay return records unused this long are swept (server mode).
  static constexpr uint32_t kReturnKeepSec = 10;
  static constexpr unsigned kSweepPerSecond = 128;
  // Pending incoming connects and alternate mains live this long.
  static constexpr uint32_t kPendKeepSec = 3;
  static constexpr uint32_t kAltMainKeepSec = 10;
  // Lists fed by unvouched datagrams are capped.
  static constexpr size_t kListMax = 256;

  void OnPathMsg(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) override;
  uint32_t PeerCnntStep(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivFilter,
                        uint32_t restart) override;
  uint32_t CnntMainCheck(CPGSocketProc &proc, uint32_t drivFilter, uint32_t restart) override;
  void PeerCnntSendAll(CPGSocketProc &proc, PGSockPeer &peer) override;
  void CnntAddrRequest(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &cnnt) override;
  void CnntTimer(CPGSocketProc &proc) override;
  void ServerSweep(CPGSocketProc &proc) override;
  void NoteIncoming(CPGSocketProc &proc, const PGAddr &mainAddr, const PGAddr &from) override;
  void PeerAdopt(CPGSocketProc &proc, PGSockPeer &peer) override;
  void CnntDropNotice(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &cnnt) override;
  void AddrCheck(CPGSocketProc &proc) override;
  void ThroughCheck(CPGSocketProc &proc, PGSockPeer &peer) override;
  void CnntReorder(CPGSocketProc &proc, PGSockPeer &peer) override;
  void Clean(CPGSocketProc &proc) override;

  // ---- Pieces, public for the table tests ----
  // The once-a-second check of one connected peer's paths; 1 when it still
  // needs the TCP relay driver or has no working path left.
  uint32_t PeerCnntCheck(CPGSocketProc &proc, PGSockPeer &peer, uint32_t pathClass);
  // Multipath on/off (10 s hysteresis) and its extra connects for 30 s.
  uint32_t PeerMultiPathCnnt(CPGSocketProc &proc, PGSockPeer &peer);
  // Classifies the path to addr, stores its through kind and reports.
  void PeerCheckThrough(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr, bool force);
  size_t ReturnCount() const { return m_return.size(); }
  size_t PendingCount() const { return m_pend.size(); }

 private:
  struct Pending {
    uint32_t uSec = 0;
    PGAddr main{}, from{};
    uint32_t uFlag = 0;
    uint32_t drivFlag[kPGDrivCount] = {};
    PGAddr tunnel[kPGDrivCount] = {};
  };
  struct AltMain {
    uint32_t uSec = 0;
    PGAddr main{}, alt{};
  };
  struct Return {
    uint32_t uSec = 0;
    PGAddr from{};
  };
  struct AddrKey {
    size_t operator()(const PGAddr &a) const;
  };
  struct AddrEq {
    bool operator()(const PGAddr &a, const PGAddr &b) const { return pgSockAddrEqual(a, b); }
  };

  // ---- Client handlers ----
  void onProbe(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, const PGPathMsg &msg);
  void onRequest(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, const PGPathMsg &msg);
  void onReply(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, const PGPathMsg &msg);
  void onDrop(CPGSocketProc &proc, const PGAddr &src, const PGPathMsg &msg);
  void onRequestDown(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf,
                     PGPathMsg &msg);
  void onReplyDown(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, const PGPathMsg &msg);
  void onMainReply(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, const PGPathMsg &msg);
  void onActive(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, const PGPathMsg &msg);
  void onActiveReply(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, const PGPathMsg &msg);

  // ---- Server handlers (the datagram is rewritten and sent in place) ----
  void onPxyRequest(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf);
  void onPxyReply(CPGSocketProc &proc, uint32_t drivType, PGSocketBuf &buf);
  void onMainRequest(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf);
  int serverSend(CPGSocketProc &proc, uint32_t arrival, const PGAddr &dst, uint8_t *data, uint32_t length);

  // ---- Senders ----
  int sendMsg(CPGSocketProc &proc, uint32_t drivType, uint32_t peer, const PGAddr &dst, const PGPathMsg &msg,
              const PGAddr *proxy, uint32_t flags);
  void cnntSendMsg(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivType, PGCnntAddr &c, bool extra);
  void cnntAddrSend(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c);
  void sendAll(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivType);
  void probeSend(CPGSocketProc &proc, const PGAddr &main, const PGAddr *list, unsigned count, uint32_t flags);
  void dropSend(CPGSocketProc &proc, PGSockPeer &peer, uint32_t drivType, PGCnntAddr &c, const PGAddr &local);
  void activeSend(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c, bool forced);
  void drivAddrChangeSend(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c);
  uint32_t pxySendMsg(CPGSocketProc &proc, PGSockPeer &peer, uint32_t filter, uint32_t flags);
  void pxySendEach(CPGSocketProc &proc, PGSockPeer &peer, uint32_t filter, uint32_t flags);
  void pxySendOne(CPGSocketProc &proc, PGSockPeer &peer, const PGDrivAddr &local, uint32_t flags);
  void pxyDeliver(CPGSocketProc &proc, PGSockPeer &peer, const PGPathMsg &msg, bool tcpOffered, bool ipOnly);
  void mainSend(CPGSocketProc &proc, uint32_t filter, uint32_t mainState);
  bool mainSendMsg(CPGSocketProc &proc, PGServerEntry &entry, bool tryRelay);

  // ---- Connect addresses ----
  PGCnntAddr *cnntAdd(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr);
  PGCnntAddr *cnntFindOrAdd(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr);
  void cnntFree(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr);
  void cnntTry(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &addr, bool send);
  bool blockMark(CPGSocketProc &proc, PGCnntAddr &c, uint32_t drivType, const PGAddr &local, bool relay);
  void confirm(CPGSocketProc &proc, PGSockPeer &peer, PGCnntAddr &c, uint32_t drivType, const PGAddr &local,
               bool relay);
  void peerStatusUp(CPGSocketProc &proc, PGSockPeer &peer, const PGAddr &pathAddr, uint32_t oldMask);
  bool reachable(CPGSocketProc &proc, const PGAddr &addr, uint32_t drivSel) const;
  bool driverReaches(CPGSocketProc &proc, uint32_t drivType, const PGAddr &addr) const;
  bool enableDriv(CPGSocketProc &proc, uint32_t drivType);
  // The peer's main address of addr's family (main, else alternate main, else main).
  const PGAddr &familyMain(const PGSockPeer &peer, const PGAddr &addr) const;
  bool isFamilyMain(const PGSockPeer &peer, const PGAddr &addr) const;
  bool isRequesterMain(const PGAddr &main, const PGAddr &addr);
  const PGAddr *peerProxy(const PGSockPeer &peer, uint32_t drivType);
  PGSockPeer *peerOf(CPGSocketProc &proc, const PGAddr &main);
  void fillList(CPGSocketProc &proc, PGSockPeer *peer, const PGAddr &requester, PGPathMsg &msg,
                uint32_t filter, const bool *families, uint8_t tcpFlag);
  PGAddr compareAddr(CPGSocketProc &proc) const;
  void pendAdd(CPGSocketProc &proc, const PGAddr &main, const PGAddr &from, uint32_t drivType,
               const PGAddr &tunnel, bool relay, bool extra);
  void altMainNote(CPGSocketProc &proc, const PGAddr &main, const PGAddr &alt);
  const PGAddr *altMainFind(CPGSocketProc &proc, const PGAddr &main);

  std::list<Pending> m_pend;
  std::list<AltMain> m_altMain;
  std::unordered_map<PGAddr, Return, AddrKey, AddrEq> m_return;
  std::vector<PGAddr> m_sweepKeys;
  size_t m_sweepPos = 0;
  uint32_t m_sendCount = 0;
};
