#pragma once
// CPGSocket: the engine's peer session layer. It opens one session
// ("socket") per peer, cuts messages into numbered blocks in four
// priorities, handshakes with the peer (InitQ/InitR with cookies), agrees a
// key (EncQ/EncR) when a block is to be sent encrypted, and hands the node
// its events: reports, new incoming sessions, connected, send results,
// messages and dropped blocks.
//
// Session packets (InitQ/InitR, EncQ/EncR, Data, Ack, name query and reply)
// are laid out in PGWireSession.h and read and written only through it and
// the block head helpers of PGSessionTypes.h.
//
// Below it sits the transport, reached only through IPGSockTransport and
// calling back through IPGSockTransportSink (PGSockTransport.h); above it
// the node, reached through IPGSocketNode and calling in through
// IPGNodeSocket (PGNodeSocket.h).
//
// Results: -5 not initialised, -4 bad id or argument, -1 lock or allocation
// failure, 0 nothing done or no room, a positive count on success; flag
// operations answer 1 done, 0 refused.
//
// Parts, each in files of its own: the session table (CPGSocketTable, ids
// are checked handles), a session's paths (CPGSocketPaths), the handshake
// and key agreement (CPGSocketHandshake), a session's lifetime
// (CPGSocketLifetime), the send side, acknowledgement
// and repair (CPGSocketBlocks) and the dispatch thread's work lists
// (CPGSocketWork), a session's message queues (CPGSocketMsgQueues), the
// datagram entry (CPGSocketEntry), the answers published for the node's
// lock-free asks (CPGSocketView, written under the section lock),
// the dispatch loop (CPGSocketLoop, which takes the section lock through
// its hooks) and where a burst's work runs (CPGSocketBurst), without a lock
// of their own (the section lock guards them, or the wake gate's loan);
// the send-out queue
// (CPGSocketOut, fed and its results set right by CPGSocketOutFeed, which
// takes the section lock for that), the batch receive queue (CPGSocketIntake), the report and
// event queues toward the node (CPGSocketEvents) and the dispatch thread's
// wake-up (CPGSocketWake), each with its own lock; and the pass-throughs to
// the transport (CPGSocketStation, the base the layer's calls come from).
// The owner holds them and wires them; they do not reach each other, and
// reach the owner only through the few hooks it hands them.
//
// Threads. Callers hold the node lock; datagrams, reports and path notices
// come on the transport's thread (a wake of its loop's datagrams between
// SockEventBurst open and close: the acks they draw go coalesced at the
// close, blocks held back for a batch are taken there); the 10 ms tick on
// the engine timer thread;
// deferred work runs on the dispatch thread "pgSocketDisp" (the loop of
// CPGSocketLoop, or the host's thread through RunDispatch); the node's
// events are handed out by the loop with no lock of this layer held, those
// queued at the time in one run (one call: the node takes its lock once
// for them). A wake-up of the dispatch thread signals it only when it
// sleeps, once however many come before it runs; it looks for work again
// before it sleeps. At the close of a short burst, while the dispatch
// thread sleeps, the transport's thread runs the loop itself (the wake
// gate lends it: one runner at a time, so the events keep their order) and
// the burst's acks leave after the messages reached the node.
//
// Lock order (outermost first):
//   1. the section lock (owner): sessions, the table, work and timer lists
//      (a PGBusyMutex: the transport's intake, the dispatch thread and the
//      node's calls all take it, and a waiter spins a bounded while before
//      it sleeps);
//   2. the report lock (CPGSocketEvents), then
//   3. the event lock (CPGSocketEvents);
//   4. the wake mutex (CPGSocketWake, the engine's wake gate, innermost).
// Receive takes a message's blocks out of the queue under the section lock
// and copies them into the caller's area after its release; they go back
// to the pool through its return list (the pool's return lock, a leaf).
// Releasing the section lock through SectionLock publishes the sessions the
// hold reached (CPGSocketView), so ReceiveCheck and SendQueueFree take no
// lock; the holds that release it otherwise (the send-out results, the
// station) change no session's queues.
// Leaves, taken under any of the above or alone: the intake lock
// (CPGSocketIntake; the transport's thread holding a datagram back) and the
// out lock
// (CPGSocketOut). The flush mutex (CPGSocketOut) is taken with no lock of
// this layer held: datagrams are not sent under the section lock; they are
// prepared under it into the send-out queue and encrypted and handed to the
// transport after it is released, by one thread at a time in queue order.
// A bulk of them (the window opening for a stream) is handed to the send
// thread "pgSocketOut" (CPGSocketOutFeed) instead: its wake mutex is a
// leaf, taken with no lock of this layer held, and the thread takes the
// flush mutex and then, for the few sends whose results must be set right,
// the section lock, as any flusher does.
// Send and Receive run the unit's send or ack pass on the caller's thread
// when the unit waits for nothing else, and the caller sends the result
// itself; the transport takes no lock of the node, so callers may do that
// under the node lock. Other transport calls may be made under the section
// lock; the node is called only with no lock of this layer held. The layer
// and timer-assist flag words are atomic.
//
// Time: nothing here reads a clock. Tick(stampMs) advances the 10 ms tick
// counter; by default the engine timer calls it. CPGSocketOptions can leave
// out the timer, the dispatch thread or both; a test (or a host with its own
// loop) then calls Tick and RunDispatch itself.
//
// Session keys use CPGCrypto (AES-256-CBC, zero IV, unauthenticated): they
// keep passive listeners out, nothing more.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPGCrypto.h"
#include "CPGSocketBlocks.h"
#include "CPGSocketBurst.h"
#include "CPGSocketEntry.h"
#include "CPGSocketEvents.h"
#include "CPGSocketHandshake.h"
#include "CPGSocketIntake.h"
#include "CPGSocketLifetime.h"
#include "CPGSocketLoop.h"
#include "CPGSocketMsgQueues.h"
#include "CPGSocketOut.h"
#include "CPGSocketOutFeed.h"
#include "CPGSocketPaths.h"
#include "CPGSocketStation.h"
#include "CPGSocketTable.h"
#include "CPGSocketView.h"
#include "CPGSocketWake.h"
#include "CPGSocketWork.h"
#include "PGNodeSocket.h"
#include "PGSessionBufPool.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"
#include "PGThread.h"
#include "PGTimer.h"

class CPGSocket;
struct PGSessAck;

class CPGSocketTimer : public IPGTimerProc {
 public:
  explicit CPGSocketTimer(CPGSocket *owner) : m_owner(owner) {}
  void OnTimer(unsigned timerId, unsigned param, unsigned tick) override;

 private:
  CPGSocket *m_owner;
};

struct CPGSocketOptions {
  // Register Tick with the engine timer thread (else the owner calls Tick).
  bool engineTimer = true;
  // Run the dispatch thread (else the owner calls RunDispatch).
  bool dispatchThread = true;
  // A Send's blocks and a Receive's ack go out on the caller's thread when
  // the unit waits for nothing else (else the dispatch thread sends them).
  bool callerSends = true;
};

// Sizes fixed by Initialize (read for tests and diagnostics).
struct PGSocketTableSizes {
  uint32_t units, events, reports, newUnits, batch;
};

class CPGSocket : public IPGNodeSocket, public IPGSockTransportSink, public CPGSocketStation {
 public:
  explicit CPGSocket(IPGSockTransport *transport, CPGSocketOptions options = {});
  ~CPGSocket() override;
  CPGSocket(const CPGSocket &) = delete;
  CPGSocket &operator=(const CPGSocket &) = delete;

  // ---- IPGNodeSocket: configuration and life ----
  void SetNode(IPGSocketNode *node) override;
  void *SockDrivGet(unsigned int drivType) override;
  unsigned int SetRelayList(const void *relayList, unsigned int count, unsigned int flag) override;
  unsigned int SetMDU(unsigned int mdu) override;
  void SetConfig(const PGSocketConfig *cfg) override;
  unsigned int Initialize(unsigned int context) override;
  void Clean() override;
  unsigned int ThisStaAddrGet(PGAddr *addr, unsigned int type) override;

  unsigned SetInitWnd(unsigned wnd);
  unsigned GetSecond() const;
  unsigned SetName(const char *name);

  // The transport pass-throughs (SetLocalAddr .. GetPeerAddrInfo) come
  // from CPGSocketStation.

  // ---- Socket lifetime and per-socket settings ----
  // The socket id, or 0. addr is read, or written when newId names a
  // staged unit.
  unsigned Add(PGAddr *addr, unsigned newId, unsigned param, unsigned restart);
  void Delete(unsigned sockId);
  unsigned Move(unsigned sockId, unsigned srcSockId);
  unsigned SetPeerAddr(unsigned sockId, const PGAddr *addr);
  unsigned GetName(unsigned sockId, char *buf, unsigned size);
  unsigned GetRecvStamp(unsigned sockId);
  unsigned SetPeerMDU(unsigned sockId, unsigned mdu);
  unsigned EventModifyParam(unsigned sockId, unsigned param);
  int Reconnect(unsigned sockId);
  int SetSockTimeout(unsigned sockId, unsigned seconds);
  int GetSockStat(unsigned sockId, PGSocketStat stat[4]);
  int NewBufGet(unsigned newId, PGSocketMsg *msg);
  void NewDelete(unsigned newId);

  // ---- Messages ----
  int Send(unsigned sockId, PGSocketMsg *msg, unsigned sendFlags);
  int Receive(unsigned sockId, PGSocketMsg *msg, unsigned mode);
  int ReceiveCheck(unsigned int sockId, unsigned int *prio, unsigned int object,
                   unsigned int method) override;
  int SendQueueFree(unsigned int sockId, unsigned int prio) override;
  int SendQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeBytes,
                    unsigned int *pendBytes) override;
  int RecvQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeBytes,
                    unsigned int *pendBytes) override;
  int SendCheckDup(unsigned sockId, const PGSocketMsg *msg, unsigned sendFlags, unsigned cmpLen,
                   unsigned resumeOff);
  int SendDropByObject(unsigned sockId, unsigned prio, unsigned object);
  int SendDropByHandle(unsigned int sockId, unsigned int prio, unsigned int handle) override;

  // ---- Events ----
  int EventPush(unsigned sockId, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned v4);

  // ---- IPGSockTransportSink (transport thread) ----
  void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnntId,
                     uint32_t drivType) override;
  void SockEventConnect(uint32_t sockId, uint32_t action) override;
  void SockEventReport(uint32_t sockId, uint32_t code) override;
  void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnntId, uint32_t cost) override;
  void BatchFlush() override;
  void SockEventBurst(bool open) override;

  // ---- Clock and dispatch ----
  // One 10 ms tick (engine timer thread, or a test).
  void Tick(uint32_t stampMs);
  // Runs dispatch cycles until no work is left (at most maxCycles), then
  // hands out the events. Only without the dispatch thread; a no-op otherwise.
  void RunDispatch(unsigned maxCycles = 64);

  // ---- Diagnostics ----
  PGSocketTableSizes TableSizes() const;
  // 0, 1 or 2; -4 for a bad id.
  int SockState(unsigned sockId);
  unsigned TryLimit() const { return TryLimitFor(m_mode); }
  // Peer datagrams refused as malformed, out of place or unverifiable.
  uint64_t DropCount() const { return m_entry.DropCount(); }
  uint32_t TimerAssist() const { return m_assist.load(); }
  // Round trip (ticks), send window and resend interval (passes) of the
  // path a unit sends on.
  PGSocketLink LinkOf(unsigned sockId);
  // The unit's path records and each priority's choice.
  PGSocketPathView PathsOf(unsigned sockId);
  // The unit's wish to spread blocks over several paths (the peer must
  // allow it too); 1 done, 0 bad id.
  unsigned MultiPathOptSet(unsigned sockId, unsigned on);
  // Timer passes between resends for a smoothed round trip in ticks.
  static uint32_t ResendIntervalFor(uint32_t rttTicks) {
    return CPGSocketBlocks::ResendIntervalFor(rttTicks);
  }
  // Resend time-out in ticks for a smoothed round trip and four times its
  // variation, in ticks.
  static uint32_t RtoFor(uint32_t srttTicks, uint32_t rttVarX4) {
    return CPGSocketBlocks::RtoFor(srttTicks, rttVarX4);
  }

 private:
  friend class CPGSocketTimer;

  // The section lock. Released, it publishes the sessions the hold reached
  // (CPGSocketView). Then the layer's own threads (dispatch, transport),
  // Send and Receive send what is queued (OutMode::Now); other callers
  // leave it to the dispatch thread, which they wake when anything waits;
  // the transport's entry sends itself after its holds (OutMode::Keep).
  enum class OutMode { Now, Wake, Keep };
  class SectionLock {
   public:
    explicit SectionLock(CPGSocket &s, OutMode send = OutMode::Wake) : m_s(s), m_send(send) {
      m_s.m_section.lock();
    }
    ~SectionLock() {
      if (m_locked) unlock();
      if (m_send == OutMode::Keep || !m_s.m_out.Pending()) return;
      if (m_send == OutMode::Now) {
        m_s.m_feed.Flush();
      } else {
        m_s.m_wake.Wake();
      }
    }
    void unlock() {
      m_s.publishViews();
      m_s.m_section.unlock();
      m_locked = false;
    }
    SectionLock(const SectionLock &) = delete;
    SectionLock &operator=(const SectionLock &) = delete;

   private:
    CPGSocket &m_s;
    OutMode m_send;
    bool m_locked = true;
  };

  // -- table --
  bool initTables();
  void cleanLocked();
  // Publishes the answers of every session the table handed out since the
  // last call (section lock held).
  void publishViews();

  // -- queues --
  // Receive's part under the section lock: the message's blocks leave the
  // queue into taken (the first copy of them to be copied).
  int receiveTake(unsigned sockId, PGSocketMsg *msg, unsigned mode, std::vector<PGSocketBlock *> &taken,
                  uint32_t &copy);
  void receiveDrop(unsigned sockId, uint32_t prio, uint32_t method, uint32_t object, uint32_t param,
                   bool filter);

  // -- work, events, reports --

  // -- datagram entry --
  // Takes what the batch receive queue holds (no lock held).
  void takeHeld();
  // Sends what is queued unless a read burst is open (its close sends it).
  void flushOutsideBurst();
  int queueStat(unsigned sockId, unsigned prio, bool recv, unsigned *freeBytes, unsigned *pendBytes);

  IPGSockTransport *m_transport;
  CPGSocketOptions m_options;

  // configuration
  uint16_t m_unitCount = 32;
  uint16_t m_serverMode = 0;
  uint16_t m_sendSize[4] = {16, 16, 16, 16};
  uint16_t m_recvSize[4] = {16, 16, 16, 16};
  uint16_t m_initWnd[4] = {1, 1, 1, 1};
  uint16_t m_transportParam[6] = {};
  uint32_t m_option = 0;
  uint32_t m_transportOption = 0;
  uint32_t m_sendSizeMax = 16;
  uint32_t m_initWndMax = 1;

  std::atomic<int> m_initialised{0};
  IPGSocketNode *m_node = nullptr;
  unsigned m_context = 0;
  uint32_t m_mode = 0;
  uint32_t m_batch = 0;
  uint32_t m_mdu = kPGSockMduDefault;

  // clock: written by the tick only
  unsigned m_timerId = 0;
  std::atomic<uint32_t> m_tick{0};
  std::atomic<uint32_t> m_second{0};
  uint32_t m_tickInSecond = 0;
  CPGSocketTimer m_timerProc{this};

  std::string m_name;
  CPGSocketDisp m_disp{&m_loop};
  bool m_dispStarted = false;

  PGBusyMutex m_section;
  // the flag word and the work, timer and pace lists (no lock: the section
  // lock guards the lists)
  CPGSocketWork m_sched;
  std::atomic<uint32_t> m_assist{0};  // bit 0 paced sends, bit 1 batch flush, bit 2 resend time-outs

  CPGSocketWake m_wake;  // the dispatch thread's wake-up (innermost lock)

  CPGSocketTable m_table;  // sessions and staged sessions
  CPGSocketView m_view;    // their answers for the lock-free asks
  std::vector<uint32_t> m_connectList;

  // reports from the transport and events to the node (their own locks)
  CPGSocketEvents m_events;

  CPGCrypto m_crypto;

  std::vector<uint32_t> m_newPending;  // staged units waiting for their event

  PGSessionBufPool m_pool;
  // Receives copying blocks they took with no lock held; Clean waits for
  // them before it frees the pool.
  std::atomic<uint32_t> m_copying{0};
  std::vector<uint8_t> m_encryptBuf;

  // send-out queue (its own locks, below the section lock)
  CPGSocketOut m_out{m_transport};

  // the batch receive queue (the intake lock, a leaf); bit 1 of the assist
  // word while it holds datagrams back
  CPGSocketIntake m_intake{&m_assist, 0x2};

  // a session's paths (no lock: under the section lock)
  CPGSocketPaths m_paths{PGSocketPathEnv{m_transport, &m_tick, &m_second, m_sendSize, &m_initWndMax, &m_mode,
                                         [this](PGSocketUnit &u) { m_sched.Mark(u, kPGSockWorkInitStart); }}};
  // the owner's side of the send-out queue (no lock: takes the section lock
  // to set send results right)
  CPGSocketOutFeed m_feed{
      PGSocketOutFeedEnv{&m_out, &m_table, &m_paths, &m_sched, &m_assist, &m_section, &m_initialised}};
  // a session's lifetime (no lock: under the section lock)
  CPGSocketLifetime m_life{PGSocketLifetimeEnv{m_transport, &m_table, &m_sched, &m_events, &m_paths, &m_pool,
                                               &m_crypto, &m_wake, &m_tick, &m_connectList, &m_newPending,
                                               m_sendSize, m_recvSize, m_initWnd,
                                               [this](uint32_t count) { ConnectingSet(count); }}};
  // the handshake and key agreement (no lock: under the section lock)
  CPGSocketHandshake m_hs{PGSocketHandshakeEnv{
      m_transport, &m_table, &m_sched, &m_events, &m_paths, &m_crypto, &m_pool, &m_name, &m_tick, &m_second,
      &m_connectList, &m_newPending, [this] { m_entry.Drop(); }, [this] { return TryLimitFor(m_mode); },
      [this] { m_life.RecountConnecting(); },
      [this](PGSocketUnit &u, uint8_t *mem, uint32_t memSize, uint32_t length, uint32_t path,
             uint32_t flags) { return m_feed.Send(u, mem, memSize, length, path, flags); },
      [this](PGSocketUnit &u) { m_blocks.SendResetOnReply(u); },
      [this](PGSocketUnit &u) { m_blocks.RecvResetOnQuery(u); }}};
  // the send side, acknowledgement and repair (no lock: under the section
  // lock)
  CPGSocketBlocks m_blocks{PGSocketBlocksEnv{
      m_transport, &m_table, &m_sched, &m_events, &m_paths, &m_hs, &m_crypto, &m_pool, &m_encryptBuf, &m_tick,
      &m_second, &m_assist, &m_mode, m_initWnd, &m_initWndMax, [this] { m_entry.Drop(); },
      [this] { return TryLimitFor(m_mode); },
      [this](PGSocketUnit &u, const uint8_t *data, uint32_t length, uint32_t path, uint32_t flags,
             std::shared_ptr<const CPGCrypto::Cipher> cipher, const PGSocketBlock *block, uint32_t prio,
             bool report) {
        return m_feed.Push(u, data, length, path, flags, std::move(cipher), block, prio, report);
      },
      [this](PGSocketUnit &u, uint8_t *mem, uint32_t memSize, uint32_t length, uint32_t path,
             uint32_t flags) { return m_feed.Send(u, mem, memSize, length, path, flags); }}};
  // the datagram entry (no lock: under the section lock)
  CPGSocketEntry m_entry{
      PGSocketEntryEnv{m_transport, &m_table, &m_sched, &m_hs, &m_blocks, &m_intake, &m_name, &m_mode,
                       [this](PGSocketUnit &u, uint8_t *mem, uint32_t memSize, uint32_t length, uint32_t path,
                              uint32_t flags) { return m_feed.Send(u, mem, memSize, length, path, flags); }}};
  // the message queues of a session (no lock: under the section lock)
  CPGSocketMsgQueues m_msgs{
      PGSocketMsgQueuesEnv{&m_sched, &m_wake, &m_blocks, &m_pool, m_options.callerSends}};
  // the dispatch loop (no lock of its own: takes the section lock through
  // its hooks)
  CPGSocketLoop m_loop{
      PGSocketLoopEnv{m_transport, &m_table, &m_sched, &m_events, &m_hs, &m_blocks, &m_crypto, &m_wake,
                      &m_assist, &m_newPending, &m_node, &m_initialised,
                      [this](const std::function<void()> &fn) {
                        SectionLock lock(*this, OutMode::Now);
                        fn();
                      },
                      [this](PGSocketUnit &u) { m_life.Free(u); }, [this] { m_life.RecountConnecting(); },
                      [this](unsigned newId) {
                        SectionLock lock(*this, OutMode::Now);
                        m_life.NewFree(newId);
                      },
                      [this](unsigned sockId, uint32_t prio, uint32_t method, uint32_t object, uint32_t param,
                             bool filter) { receiveDrop(sockId, prio, method, object, param, filter); }}};
  // where the work of the transport's bursts runs (no lock: the wake gate
  // lends the loop)
  CPGSocketBurst m_burst{PGSocketBurstEnv{&m_wake, &m_initialised, m_options.dispatchThread, [this] {
                                            m_loop.Cycle();
                                            m_loop.Event();
                                            return m_sched.Flags().load() != 0;
                                          }}};
};
