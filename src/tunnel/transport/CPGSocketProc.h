#pragma once
// The transport manager: owns the four socket drivers, runs the socket I/O
// thread "pgSocketProc", keeps this station's addresses and servers
// (PGSockStation) and one connect record per peer (PGSockPeerTable), and
// moves datagrams between the drivers and the session layer: outgoing
// session datagrams go over the best path of their peer, incoming ones are
// matched to a peer and handed up.
//
// Modes: client (the application's) or server (a rendezvous and relay
// server: no LAN driver, no per-peer connect state beyond the record).
//
// Threading and locks:
// - The I/O thread runs the loop: the queue socket's messages, the drivers'
//   SelectProc, MsgProc and TimerProc, and the one-second tick.
// - One transport mutex guards the peers, the station and every driver call
//   but slots 14..16. It is not recursive. Lock order: the session layer's
//   lock, then this one, then a driver's, then the leaves (the descriptor
//   table's own lock and the queue socket's).
// - No datagram of Send or SendBatch is sent under the mutex: the UDP
//   sockets queue them in the calling thread's outbox (PGSockOutbox), which
//   the call sends after the unlock, before it returns (so a caller that
//   serialises its sends keeps their order), and then settles each item's
//   result from what the kernel took.
// - No up-call (IPGSocketProcUp) is made while the mutex is held: received
//   data and reports are handed up after the unlock, everything else goes
//   through the queue and is delivered by the I/O thread.
// - Time: the transport counts whole seconds, advanced by its tick; the
//   millisecond clock comes from the environment (tests step a fake one and
//   run the loop by hand with PumpOnce and Tick instead of the thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "PGEpoll.h"
#include "PGSockFdTable.h"
#include "PGSockPeer.h"
#include "PGSockProcSeams.h"
#include "PGSockStation.h"
#include "PGSocket.h"
#include "PGSocketDriv.h"
#include "PGThread.h"

// Transport message types (target 4).
enum : uint32_t {
  kPGProcMsgHeartbeat = 0,
  kPGProcMsgPeerStep = 1,
  kPGProcMsgMainConnect = 2,
  kPGProcMsgConnect = 3,
  kPGProcMsgMainEvent = 4,
  kPGProcMsgDrivReport = 5,
  kPGProcMsgMainChanged = 6,
  kPGProcMsgNat64 = 7,
  kPGProcMsgPathChanged = 8,
  kPGProcMsgPathAdd = 9,
  kPGProcMsgPathGone = 10,
  kPGProcMsgReEnable = 11,
  kPGProcMsgBatch = 12,
  kPGProcMsgLanScan = 128,
  kPGProcMsgQuit = 0xffff,
};

// Option flag: start with intake disabled.
inline constexpr uint32_t kPGProcOptRecvOff = 0x10;

// The configuration record of Initialize.
struct PGSocketProcConfig {
  // Below 3: no relay delay; 3..3600: relay delay in seconds; above: relay only.
  uint32_t uRelay = 0;
  uint32_t uParam[3] = {};
  uint32_t uExtra[2] = {};
  uint32_t uServerMode = 0;
  uint32_t uPeerMax = 0;
  uint32_t uBufTotal = 0;
  uint32_t uOption = 0;
  uint32_t uPxyRetryBase = 0;
};

struct PGSocketProcEnv {
  IPGSocketProcUp *up = nullptr;  // required
  // Null: no connect protocol (PGSockConnectNone).
  IPGSockConnectProto *proto = nullptr;
  // Null entries: the built-in drivers (UDP4, UDP6, TCP relay, LAN).
  IPGSocketDriv *drivers[kPGDrivCount] = {};
  // Millisecond clock; null: the monotonic clock.
  std::function<uint32_t()> nowMs;
  // False: no I/O thread; the owner runs PumpOnce and Tick by hand.
  bool startThread = true;
};

class CPGSocketProc final : public IPGSocketProc, public IPGSockTransport {
 public:
  explicit CPGSocketProc(const PGSocketProcEnv &env);
  ~CPGSocketProc() override;
  CPGSocketProc(const CPGSocketProc &) = delete;
  CPGSocketProc &operator=(const CPGSocketProc &) = delete;

  // ---- Lifecycle ----
  int Initialize(uint32_t node, const PGSocketProcConfig &config);
  void Clean();
  bool IsRunning() const { return m_running.load(); }

  // ---- The loop, by hand (tests; the thread runs the same pieces) ----
  // One pass: wait up to waitMs, run the queue messages and ready drivers;
  // false once the loop was told to end.
  bool PumpOnce(int waitMs);
  // The drivers' TimerProc and the transport tick.
  void Tick(uint32_t nowMs);
  uint32_t Second() const { return m_second.load(); }
  bool QueueIsOpen() { return m_queue.IsOpen() != 0; }
  unsigned FdUsed() const { return m_fds.Used(); }

  // ---- IPGSockTransport (session layer) ----
  uint32_t SetPeerAddr(const PGAddr *mainAddr, uint32_t sockId) override;
  void SockPeerDelete(uint32_t peer) override;
  int Send(uint32_t peer, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags, uint32_t *usedCnnt) override;
  // The whole batch under one hold of the transport lock.
  void SendBatch(PGSockSendItem *items, unsigned count) override;
  int SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) override;
  int Ctrl(uint32_t peer, uint32_t type, uint32_t value) override;

  // ---- Peer records (the IPGSockTransport pass-throughs among them) ----
  uint32_t SockPeerGet(const PGAddr &mainAddr, uint32_t *sockId);
  int SockPeerSetParam(uint32_t peer, uint32_t sockId);
  int SetPeerProxy(uint32_t peer, const PGAddr *pxy4, const PGAddr *pxy6) override;
  int PeerOptSet(uint32_t peer, uint32_t option, const char *value) override;
  int PeerIsLan(uint32_t peer, uint32_t *isLan) override;
  int PeerMainAddrGet(uint32_t peer, PGAddr *out) override;
  // The peer's status bits (kPGPeer*), for diagnostics.
  int PeerStaMaskGet(uint32_t peer, uint32_t *mask);
  int GetPeerAddrInfo(uint32_t peer, uint32_t *through, PGAddr *self, PGAddr *peerAddr, PGAddr *localEnd,
                      PGAddr *remoteEnd, PGAddr *proxy, PGAddr *relayEnd) override;
  using CnntItem = PGSockCnntItem;
  unsigned CnntAddrList(uint32_t peer, CnntItem *items, unsigned count) override;

  // ---- Station ----
  int SetProxy(const PGAddr *addrs, unsigned count) override;
  int ProxyAddrGet(PGAddr *out) override;
  int SetLocalAddr(const PGAddr *addr, uint32_t which) override;
  int ThisStaAddrGet(PGAddr *out, uint32_t which) override;
  int SetName(const char *name) override;
  int GetName(char *buf, unsigned size);
  int Nat64Detected() override;
  int Nat64AddrStrip(PGAddr *addr) override;
  int Nat64AddrBuild(PGAddr *addr) override;
  void SetRedirectTable(const PGAddr *pairs, unsigned count);
  bool SockDrivAddrExist(const PGAddr &addr) override;

  // ---- Options ----
  void SetMainSpeed(uint32_t value) override;
  int SetLoopSpeed(uint32_t value) override;
  void EnableRecv(uint32_t on) override;
  int SetSvrName(const char *name) override;
  int SetRelayList(const void *records, unsigned count, bool longList) override;
  int SetOption(uint32_t code, const void *data, uint32_t size) override;
  int DrivCtrl(uint32_t code, uintptr_t a, uintptr_t b) override;
  uint32_t TryCount() const override;
  uint32_t TryTimeout() const override;
  void *GetDriv(uint32_t drivType, uint32_t value) override;
  void RetireFd(uint32_t drivType, int fd) override;

  // ---- IPGSocketProc (drivers) ----
  void OnAddr(uint32_t drivType, const PGAddr *addr, uint32_t flags) override;
  void OnSetSock(uint32_t drivType, uint32_t fd, uint32_t mask, uint32_t priv) override;
  uint32_t OnReceive(uint32_t drivType, const PGAddr *src, PGSocketBuf *buf, uint32_t keepSec) override;
  int PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t b) override;
  void OnPeerAddr(uint32_t drivType, const PGAddr *addr, uint32_t up) override;
  void OnReport(uint32_t drivType, uint32_t code) override;
  void SendProbe(uint32_t drivType, const PGAddr *dst, const PGAddr *proxy) override;
  void RelayCount(uint32_t unused, uint32_t op, uint32_t *value) override;
  void SetFdMask(uint32_t drivType, uint32_t fd, uint32_t bits, uint32_t set) override;
  unsigned FdRoom() override { return kPGSockFdMax - m_fds.Used(); }

  // ---- For the connect protocol: call only under the transport lock, that
  // is from inside an IPGSockConnectProto call ----
  PGSockPeerTable &Peers() { return m_peers; }
  PGSockStation &Station() { return m_station; }
  const PGSockFdTable &FdTable() const { return m_fds; }
  IPGSocketDriv *Driver(uint32_t drivType) { return drivType < kPGDrivCount ? m_driv[drivType] : nullptr; }
  bool ServerMode() const { return m_serverMode != 0; }
  uint32_t RelayDelay() const { return m_relayDelay; }
  uint32_t PxyRetryBase() const { return m_pxyRetryBase; }
  uint32_t RelayAskDelay() const { return m_relayAskDelay; }
  // Server mode budgets, reset by every tick. The relay byte limit (option
  // 8; 0 = none) and the bytes relayed this second.
  uint32_t RelayLimit() const { return m_relayLimit; }
  uint32_t RelayBytes() const { return m_relayCount.load(); }
  void RelayBytesAdd(uint32_t bytes) { m_relayCount += bytes; }
  // Counts one registration request; false once this second's limit
  // (SetMainSpeed; 0 = none) is exceeded.
  bool MainRequestAdmit() { return m_mainReqLimit == 0 || ++m_mainReqCount <= m_mainReqLimit; }
  uint32_t PostMsg3(uint32_t type, uint32_t a, uint32_t b, uint32_t c);
  PGSockStation::MainSet MainAddrSetLocked(uint32_t drivType, const PGAddr &server, const PGAddr *alt4,
                                           const PGAddr *alt6, const PGAddr &mainAddr, bool *changed);
  bool MainRedirectLocked(const PGAddr &source, const PGAddr &r4, const PGAddr &r6);
  int MainNat64CheckLocked(uint32_t drivType, const PGAddr &source, const PGAddr &seen);
  void MainResetLocked(bool full);
  void PeerCnntSetPxyLocked(PGSockPeer &peer, const PGAddr &addr);
  void PeerResetLocked(PGSockPeer &peer, bool keepRelay);
  void PeerCnntCleanLocked(PGSockPeer &peer, uint32_t drivType);
  void PeerCnntStartLocked(PGSockPeer &peer);

 private:
  class Thread;
  class Queue;
  friend class Thread;
  friend class Queue;

  struct AddrInfo {
    uint32_t through = 0;
    PGAddr self{}, peer{}, local{}, remote{}, proxy{}, relay{};
  };
  // Up-calls gathered under the lock and made after it.
  struct Deferred {
    bool report = false;
    uint32_t sockId = 0, code = 0;
  };

  uint32_t nowMs() const;
  uint32_t now() const { return m_second.load(); }
  void threadProc();
  int messageProc();
  void handleMsg(const PGSocketProcMsg &msg);
  void transportTick();
  void queueTimer();
  void msgSocketClose();
  void drivReEnableLocked();
  void drivDisableLocked(uint32_t drivType);
  void drivAddrCleanLocked();
  void peerCnntRetryLocked(uint32_t drivFilter, uint32_t restart);
  void peerDrivResetLocked(uint32_t drivType);
  void peersRecomputeLocked();
  void addrCheckLocked();
  void drivAddrLostRelayLocked();
  void mainOptionLocked();
  void handOutLocked(const PGServerHandOut &handOut);
  void peerStepLocked(uint32_t handle, uint32_t drivFilter, uint32_t restart);
  PGSockPeer *peerLocked(uint32_t handle);
  void initPeerLocked(PGSockPeer &peer, uint32_t sockId);
  int ctrlTimeoutLocked(PGSockPeer &peer);
  int ctrlDropLocked(PGSockPeer &peer, uint32_t force);
  bool addrInfoCandidateLocked(PGSockPeer &peer, AddrInfo &info);
  PGCnntAddr *cnntAddrStatLocked(PGSockPeer &peer, const PGAddr &src, uint32_t drivType, uint32_t length);
  bool peerAddrFamily(const PGSockPeer &peer, const PGAddr &like, PGAddr *out) const;
  int sendClientLocked(PGSockPeer &peer, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags,
                       uint32_t *usedCnnt);
  int sendSelectLocked(PGSockPeer &peer, PGCnntAddr &cnnt, PGSocketBuf *buf, uint32_t flags);
  int sendDataLocked(PGSockPeer &peer, PGCnntAddr &cnnt, uint32_t drivType, PGSocketBuf *buf);
  int sendNoPathLocked(PGSockPeer &peer, PGSocketBuf *buf);
  int sendLocked(uint32_t handle, PGSocketBuf *buf, uint32_t cnntId, uint32_t flags, uint32_t *usedCnnt);
  IPGSocketLANPriv *lanPriv();
  void flush(const Deferred &deferred);

  PGSocketProcEnv m_env;
  IPGSocketProcUp *m_up;
  IPGSockConnectProto *m_proto;
  PGSockConnectNone m_protoNone;
  IPGSocketDriv *m_driv[kPGDrivCount] = {};
  std::unique_ptr<IPGSocketDriv> m_owned[kPGDrivCount];

  // Spins before it sleeps: the transport thread takes it for each datagram
  // it hands up while the dispatch thread holds it for a burst of sends, and
  // a sleep and a wake-up cost more than waiting out the burst.
  PGBusyMutex m_mutex;
  // The main address as SendProbe reads it, refreshed whenever the main
  // changes; a leaf lock, held for the copy only.
  std::mutex m_probeMainMutex;
  PGAddr m_probeMain{};
  std::atomic<bool> m_running{false};
  std::atomic<uint32_t> m_recvOff{0};
  std::atomic<uint32_t> m_second{0};
  uint32_t m_node = 0;
  uint32_t m_serverMode = 0;
  uint32_t m_option = 0;
  uint32_t m_drivSelDefault = kPGDrivSelAny;
  uint32_t m_relayDelay = 0;
  uint32_t m_pxyRetryBase = 1;
  uint32_t m_relayAskDelay = 5;
  bool m_reEnablePending = false;
  bool m_recompute = false;
  uint32_t m_relayLimit = 0;
  std::atomic<uint32_t> m_relayCount{0};
  std::atomic<uint32_t> m_mainReqCount{0};
  uint32_t m_mainReqLimit = 0;
  std::atomic<uint32_t> m_heartbeat{0};

  PGSockStation m_station;
  PGSockPeerTable m_peers;
  PGSockFdTable m_fds;
  std::unique_ptr<Queue> m_queue_;
  CPGSocketQueue &m_queue;
  std::unique_ptr<Thread> m_thread;
  std::atomic<bool> m_threadStarted{false};

  // The loop's poll (the I/O thread's, or the hand-run loop's).
  PGEpoll m_poll{};
  PGEpollSet m_readSet{}, m_writeSet{};
  bool m_pollReady = false;
  uint32_t m_lastTickMs = 0;
};
