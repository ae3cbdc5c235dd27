// The transport manager: lifecycle, the I/O loop and its queue, the tick,
// the station's addresses and the drivers' call-backs. Peer records, the
// intake and the send path are in CPGSocketProcPeer.cpp.
#include "CPGSocketProc.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "CPGSockDrivLAN.h"
#include "CPGSockDrivTCP.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP6.h"
#include "PGLog.h"
#include "PGWireFrame.h"
#include "PGWirePath.h"
#include "pgUtil.h"

namespace {
constexpr unsigned kQueueFailLimit = 8;
constexpr unsigned kServerQueueBuf = 0x200000;
constexpr uint32_t kAddrCheckEvery = 61;
constexpr uint32_t kAddrInUseSec = 29;
constexpr unsigned kMsgBatchMax = 256;

uint32_t monotonicMs() {
  // The cast lets the value wrap after about 49.7 days, so times may only be compared by unsigned
  // difference: from 0xFFFFFF00 to 0x000002E8 is still 0x3E8, or 1000 ms.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}
}  // namespace

class CPGSocketProc::Thread final : public CPGThread {
 public:
  explicit Thread(CPGSocketProc &proc) : m_proc(proc) { SetTag("pgSocketProc"); }

 protected:
  void Proc() override { m_proc.threadProc(); }

 private:
  CPGSocketProc &m_proc;
};

// Passes the queue's close event to msgSocketClose, which takes the drivers down when the
// transport is still meant to run.
class CPGSocketProc::Queue final : public CPGSocketQueue {
 public:
  explicit Queue(CPGSocketProc &proc) : m_proc(proc) {}

 protected:
  void OnClose() override { m_proc.msgSocketClose(); }

 private:
  CPGSocketProc &m_proc;
};

CPGSocketProc::CPGSocketProc(const PGSocketProcEnv &env)
    : m_env(env),
      m_up(env.up),
      m_proto(env.proto ? env.proto : &m_protoNone),
      m_queue_(std::make_unique<Queue>(*this)),
      m_queue(*m_queue_),
      m_thread(std::make_unique<Thread>(*this)) {
  // A driver handed in through env is used but not owned. The missing ones are built here, and
  // m_owned frees them, so m_driv may be used without asking where an entry came from.
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    m_driv[t] = env.drivers[t];
    if (m_driv[t]) continue;
    if (t == kPGDrivUDP4) {
      m_owned[t] = CPGSockDrivUDP4::WithNatClients();
    } else if (t == kPGDrivUDP6) {
      m_owned[t] = std::make_unique<CPGSockDrivUDP6>();
    } else if (t == kPGDrivLAN) {
      m_owned[t] = std::make_unique<CPGSockDrivLAN>();
    } else {
      m_owned[t] = std::make_unique<CPGSockDrivTCP>();
    }
    m_driv[t] = m_owned[t].get();
  }
  pgEpollInit(&m_poll);
}

CPGSocketProc::~CPGSocketProc() {
  Clean();
}

uint32_t CPGSocketProc::nowMs() const {
  return m_env.nowMs ? m_env.nowMs() : monotonicMs();
}

// ---- Lifecycle ----

int CPGSocketProc::Initialize(uint32_t node, const PGSocketProcConfig &config) {
  if (m_running.load() || !m_up) return 0;
  // The first failure's text doubles as the flag that skips the later steps. At the end it is
  // logged and Clean undoes what was set up, so Clean has to cope with a half-built transport.
  const char *failure = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_node = node;
    m_serverMode = config.uServerMode;
    m_option = config.uOption;
    m_pxyRetryBase = config.uPxyRetryBase ? config.uPxyRetryBase : 1;
    // One number selects both delay and road: 2 gives delay 0 and leaves the default selection
    // alone, 30 gives delay 30 with kPGDrivSelAny, and 5000 gives delay 0 with kPGDrivSelRelay.
    if (config.uRelay < 3) {
      m_relayDelay = 0;
    } else if (config.uRelay <= 3600) {
      m_relayDelay = config.uRelay;
      m_drivSelDefault = kPGDrivSelAny;
    } else {
      m_relayDelay = 0;
      m_drivSelDefault = kPGDrivSelRelay;
    }
    const PGSocketDrivConfig drivConfig{config.uServerMode, config.uPeerMax, config.uBufTotal,
                                        config.uOption};
    // Indexed by driver type, so the order of the texts has to follow the values of the kPGDriv
    // constants.
    static const char *const kInitFail[kPGDrivCount] = {
        "SocketProc: Initialize, Initialize UDP4 Socket failed",
        "SocketProc: Initialize, Initialize UDP6 Socket failed",
        "SocketProc: Initialize, Initialize TCP Socket failed",
        "SocketProc: Initialize, Initialize LAN Socket failed"};
    for (uint32_t t = 0; t < kPGDrivCount && !failure; ++t) {
      if (!m_driv[t]->Initialize(node, this, &drivConfig)) failure = kInitFail[t];
    }
    if (!failure && !m_peers.Init(config.uPeerMax))
      failure = "SocketProc: Initialize, Initialize Socket peer list failed";
    m_heartbeat = 0;
    if (!failure && !m_queue.Open("SocketProc", m_serverMode ? kServerQueueBuf : 0, kQueueFailLimit)) {
      failure = "SocketProc: Initialize, Initialize msg socket failed";
    }
    if (!failure) {
      // Set before the drivers are enabled, because they call OnSetSock and PostMsg from inside
      // Enable and both drop the call while m_running is false.
      m_running = true;
      if (!m_driv[kPGDrivUDP4]->Enable(1)) {
        drivAddrCleanLocked();
        failure = "SocketProc: Initialize, Enable socket drivers failed";
      } else {
        m_station.drivFlag[kPGDrivUDP4] |= kPGDrivEnabled;
        m_station.drivSec[kPGDrivUDP4] = now();
        // UDP4 is required, but UDP6 and LAN may fail with only a log line. Their enabled bit then
        // stays clear, and the next drivReEnableLocked tries them again.
        if (m_driv[kPGDrivUDP6]->Enable(1)) {
          m_station.drivFlag[kPGDrivUDP6] |= kPGDrivEnabled;
          m_station.drivSec[kPGDrivUDP6] = now();
        } else {
          pgLogPrint(0, "SocketProc: HelperEnableSocketDriv, This device may not support IPv6 stack !");
        }
        if (!m_serverMode) {
          if (m_driv[kPGDrivLAN]->Enable(1)) {
            m_station.drivFlag[kPGDrivLAN] |= kPGDrivEnabled;
            m_station.drivSec[kPGDrivLAN] = now();
          } else {
            pgLogPrint(0, "SocketProc: HelperEnableSocketDriv, The LAN scan ports may have use up !");
          }
        }
        // Run once the drivers are up, so that each of them is told through option 10 that it does
        // not carry the main address yet.
        MainResetLocked(false);
      }
    }
  }
  if (!failure && !m_up->SockHookInit(1)) failure = "SocketProc: Initialize, Enable active trace failed";
  if (!failure) {
    m_mainReqCount = 0;
    m_mainReqLimit = 0;
    m_recvOff = (m_option & kPGProcOptRecvOff) ? 1 : 0;
    m_lastTickMs = nowMs();
    // Without a thread of its own the transport is driven from outside through PumpOnce. The poll
    // is then created here instead of in threadProc, and the driving code must call Tick itself,
    // as PumpOnce ticks only when m_threadStarted is set.
    if (m_env.startThread) {
      // Set before Start because the new thread reads it in PumpOnce at once; a failed start takes
      // it back so that Clean does not stop a thread that never ran.
      m_threadStarted = true;
      if (!m_thread->Start(kPGThreadPriority, 0)) {
        m_threadStarted = false;
        failure = "SocketProc: Initialize, Start dispatch thread failed";
      }
    } else if (pgEpollCreate(&m_poll) < 0) {
      failure = "SocketProc: Initialize, create epoll failed";
    } else {
      pgEpollSetInit(&m_readSet, 0, &m_poll);
      pgEpollSetInit(&m_writeSet, 1, &m_poll);
      m_pollReady = true;
    }
  }
  if (failure) {
    pgLogPrint(0, "%s", failure);
    Clean();
    return 0;
  }
  pgLogPrint(1, "SocketProc: Initialize, success");
  return 1;
}

void CPGSocketProc::Clean() {
  pgLogPrint(1, "SocketProc: Clean, Begin");
  const bool wasRunning = m_running.exchange(false);
  if (m_threadStarted) {
    // Sent straight through the queue, since PostMsg refuses once m_running is false. It wakes the
    // loop from its wait. If all eight tries fail, the loop still sees m_running after at most
    // about a second.
    const PGSocketProcMsg quit{kPGSocketProcTarget, kPGProcMsgQuit, 0, 0, 0};
    for (int i = 0; i < 8 && m_queue.Send(&quit, sizeof(quit), 0) != int(sizeof(quit)); ++i) {
    }
    // The thread is stopped before m_mutex is taken below, because its handlers may need that lock
    // to finish.
    m_thread->Stop();
    m_threadStarted = false;
    pgLogPrint(3, "SocketProc: Clean, Dispatch thread stoped");
  }
  if (m_pollReady) {
    pgEpollClose(&m_poll);
    m_pollReady = false;
  }
  {
    std::lock_guard lock(m_mutex);
    pgLogPrint(3, "SocketProc: Clean, In section");
    // m_running is already false, so msgSocketClose, should the close call it, returns before it
    // asks for the lock held here.
    m_queue.Close();
    m_heartbeat = 0;
    drivAddrCleanLocked();
    pgLogPrint(3, "SocketProc: Clean, Disable all the socket driver");
    for (uint32_t t = 0; t < kPGDrivCount; ++t) m_driv[t]->Clean();
    m_proto->Clean(*this);
    // The walk uses a copy of the handles and looks each one up again, so it does not depend on
    // what cleaning one peer does to the list.
    const std::vector<uint32_t> active = m_peers.Active();
    for (uint32_t h : active) {
      if (PGSockPeer *peer = m_peers.Get(h)) PeerCnntCleanLocked(*peer, kPGDrivAll);
    }
    m_peers.Clean();
    m_station.Clear();
    m_relayLimit = 0;
    m_relayCount = 0;
    m_second = 0;
    m_fds.Clear();
    // The loop has stopped: what it was to close goes now.
    for (int fd : m_fds.TakeRetired()) close(fd);
    m_reEnablePending = false;
    m_recompute = false;
  }
  if (wasRunning) m_up->SockHookInit(0);
  m_node = 0;
  pgLogPrint(1, "SocketProc: Clean, finish");
}

// ---- The loop ----

void CPGSocketProc::threadProc() {
  m_up->SockThreadHook(1);
  if (pgEpollCreate(&m_poll) < 0) {
    pgLogPrint(0, "SocketProc: ThreadProc, create epoll failed, errno=%d", errno);
    m_up->SockThreadHook(0);
    return;
  }
  pgEpollSetInit(&m_readSet, 0, &m_poll);
  pgEpollSetInit(&m_writeSet, 1, &m_poll);
  m_lastTickMs = nowMs();
  while (m_running.load()) {
    // The wait ends when the next tick is due: 300 ms after the last tick it is 700 ms, and from
    // 1000 ms on the poll does not block at all.
    const uint32_t elapsed = nowMs() - m_lastTickMs;
    if (!PumpOnce(elapsed >= 1000 ? 0 : int(1000 - elapsed))) break;
  }
  pgEpollClose(&m_poll);
  m_up->SockThreadHook(0);
}

// One pass closes retired descriptors, polls, ticks when due, empties the queue and then serves
// the sockets. False ends the loop, either because the transport stopped or because a message
// asked for it; a failed poll alone does not end it.
bool CPGSocketProc::PumpOnce(int waitMs) {
  if (!m_running.load()) return false;
  // A retired descriptor left the table before it was retired, so the copy
  // below no longer has it: it leaves the poll and closes here, on the
  // loop's thread, before the poll could name it again.
  for (int fd : m_fds.TakeRetired()) pgEpollRemoveClose(&m_poll, fd);
  pgEpollSetZero(&m_readSet);
  pgEpollSetZero(&m_writeSet);
  int maxFd = m_queue.FdSet(&m_readSet, -1);
  PGSockFdEntry entries[kPGSockFdMax];
  // The pass works on a copy of the table, so drivers may call OnSetSock or SetFdMask while they
  // are served. Such a change is polled from the next pass on.
  const unsigned used = m_fds.Snapshot(entries);
  for (unsigned i = 0; i < used; ++i) {
    const int fd = int(entries[i].uFd);
    if (entries[i].uMask & kPGSockReadable) pgEpollSetAddId(fd, entries[i].uId, &m_readSet);
    if (entries[i].uMask & kPGSockWritable) pgEpollSetAddId(fd, entries[i].uId, &m_writeSet);
    maxFd = std::max(maxFd, fd);
  }
  const int ready = pgEpollWait(maxFd + 1, &m_readSet, &m_writeSet, nullptr, waitMs);
  if (ready < 0) {
    pgLogPrint(0, "SocketProc: ThreadProc, select failed, errno=%d", errno);
    // The pause keeps a lasting poll error from spinning the thread at full speed.
    if (m_threadStarted) usleep(200 * 1000);
    return m_running.load();
  }
  if (!m_running.load()) return false;
  const uint32_t ms = nowMs();
  // A quiet poll times out when the tick is due. The second test covers a busy one, which would
  // return with ready sockets each time and otherwise put the tick off without end.
  if (m_threadStarted && (ready == 0 || ms - m_lastTickMs >= 1000)) {
    Tick(ms);
    if (!m_running.load()) return false;
  }
  if (ready <= 0) return true;
  // Messages come before the sockets, and one of them may disable a driver whose descriptor is
  // still in the copy. SelectProc can therefore be called for a closed socket, and the driver has
  // to check, as CPGSockDrivUDP6::receiveBatch does.
  if (m_queue.FdIsSet(&m_readSet) && (messageProc() != 0 || !m_running.load())) return false;
  // What the drivers read in this wake goes up as one burst.
  m_up->SockEventBurst(true);
  for (unsigned i = 0; i < used; ++i) {
    const int fd = int(entries[i].uFd);
    uint32_t bits = 0;
    if ((entries[i].uMask & kPGSockReadable) && pgEpollSetIsSet(fd, &m_readSet)) bits |= kPGSockReadable;
    if ((entries[i].uMask & kPGSockWritable) && pgEpollSetIsSet(fd, &m_writeSet)) bits |= kPGSockWritable;
    if (bits && entries[i].uDrivType < kPGDrivCount) {
      m_driv[entries[i].uDrivType]->SelectProc(fd, bits, entries[i].uPriv, ms);
    }
  }
  m_up->SockEventBurst(false);
  return true;
}

int CPGSocketProc::messageProc() {
  // The bound gives the sockets their turn under a flood of messages: after 256 the pass goes on,
  // and the rest waits in the queue for the next poll. Undecodable messages count toward the bound
  // too.
  for (unsigned n = 0; n < kMsgBatchMax; ++n) {
    PGSocketProcMsg msg{};
    unsigned char raw[64];
    const int got = m_queue.Receive(raw, sizeof(raw));
    if (got < 0) return 0;
    if (!pgProcMsgDecode(raw, size_t(got), msg)) continue;
    // This list decides what keeps the loop alive. Any other type addressed to the transport,
    // kPGProcMsgQuit among them, returns 1 and ends the loop, so a new message type must be added
    // here as well as in handleMsg.
    if (msg.uTarget == kPGSocketProcTarget) {
      switch (msg.uType) {
        case kPGProcMsgHeartbeat:
        case kPGProcMsgPeerStep:
        case kPGProcMsgMainConnect:
        case kPGProcMsgConnect:
        case kPGProcMsgMainEvent:
        case kPGProcMsgDrivReport:
        case kPGProcMsgMainChanged:
        case kPGProcMsgNat64:
        case kPGProcMsgPathChanged:
        case kPGProcMsgPathAdd:
        case kPGProcMsgPathGone:
        case kPGProcMsgReEnable:
        case kPGProcMsgBatch:
        case kPGProcMsgLanScan:
          break;
        default:
          return 1;
      }
    }
    handleMsg(msg);
  }
  return 0;
}

void CPGSocketProc::handleMsg(const PGSocketProcMsg &msg) {
  // Targets below kPGDrivCount are driver types. MsgProc is called without the transport lock,
  // because drivers answer with OnAddr and OnReport, which take it.
  if (msg.uTarget < kPGDrivCount) {
    m_driv[msg.uTarget]->MsgProc(msg.uType, msg.uA, msg.uB);
    return;
  }
  if (msg.uTarget != kPGSocketProcTarget) return;
  switch (msg.uType) {
    case kPGProcMsgHeartbeat:
      // A heartbeat that arrives proves the queue works in both directions, so the count of
      // unanswered ones starts again.
      m_heartbeat = 0;
      break;
    case kPGProcMsgPeerStep: {
      std::lock_guard lock(m_mutex);
      peerStepLocked(msg.uA, msg.uB, msg.uC);
      break;
    }
    case kPGProcMsgMainConnect: {
      std::lock_guard lock(m_mutex);
      peerCnntRetryLocked(kPGDrivAll, 1);
      break;
    }
    case kPGProcMsgConnect:
      m_up->SockEventConnect(msg.uA, msg.uB);
      break;
    case kPGProcMsgMainEvent: {
      {
        std::lock_guard lock(m_mutex);
        peerCnntRetryLocked(kPGDrivAll, 0);
      }
      m_up->SockEventConnect(msg.uA, msg.uB);
      break;
    }
    case kPGProcMsgDrivReport:
      OnReport(msg.uA, 1);
      break;
    case kPGProcMsgMainChanged:
      m_up->SockEventReport(0, 2);
      break;
    case kPGProcMsgNat64:
      m_up->SockEventReport(0, 7);
      break;
    case kPGProcMsgPathChanged:
      m_up->SockEventReport(msg.uA, 8);
      break;
    case kPGProcMsgPathAdd:
      m_up->SockEventPath(msg.uA, 1, msg.uB, msg.uC);
      break;
    case kPGProcMsgPathGone:
      m_up->SockEventPath(msg.uA, 0, msg.uB, msg.uC);
      break;
    case kPGProcMsgReEnable: {
      std::lock_guard lock(m_mutex);
      drivReEnableLocked();
      break;
    }
    case kPGProcMsgBatch:
      m_up->BatchFlush();
      break;
    case kPGProcMsgLanScan:
      // PrivReEnable has to succeed before a scan is launched. In server mode lanPriv returns null
      // and the message has no effect.
      if (IPGSocketLANPriv *lan = lanPriv(); lan && lan->PrivReEnable()) lan->PrivScanLaunch(msg.uA);
      break;
    default:
      break;
  }
}

// The drivers' timers run first and without the transport lock, so they may post or report. Lost
// time is not made up: after a stall of 3500 ms there is one tick, and m_second grows by 1, not 3.
void CPGSocketProc::Tick(uint32_t ms) {
  for (uint32_t t = 0; t < kPGDrivCount; ++t) m_driv[t]->TimerProc(ms);
  transportTick();
  m_lastTickMs = ms;
}

void CPGSocketProc::transportTick() {
  ++m_second;
  if (!m_running.load()) return;
  {
    std::lock_guard lock(m_mutex);
    // Server mode restarts the relay count at each tick, so what RelayCount reads back is the
    // amount since the last tick.
    if (m_serverMode) {
      m_relayCount = 0;
      m_proto->ServerSweep(*this);
    } else {
      if (m_recompute) {
        peersRecomputeLocked();
        m_recompute = false;
      }
      m_proto->CnntTimer(*this);
      addrCheckLocked();
    }
  }
  queueTimer();
  m_mainReqCount = 0;
  m_up->SockHookTick();
}

void CPGSocketProc::queueTimer() {
  // Retries a re-enable that is still pending, at each tick while the queue is open. This also
  // covers a kPGProcMsgReEnable message that never got through.
  if (m_queue.IsOpen()) {
    std::lock_guard lock(m_mutex);
    if (m_reEnablePending) drivReEnableLocked();
  }
  m_queue.SetStatus(now());
  // Each tick posts a heartbeat and counts it, even if the post fails. With no answer the count
  // goes 1, 2, 3, and the fourth tick finds 3 and closes the queue. The close is made without
  // m_mutex, since msgSocketClose takes that lock.
  if (m_heartbeat.load() > 2) {
    pgLogPrint(1, "SocketProc: TimerProc, Msg timer count >= 3, close msg socket!");
    m_heartbeat = 0;
    m_queue.Close();
  } else {
    PostMsg(kPGSocketProcTarget, kPGProcMsgHeartbeat, 0, 0);
    ++m_heartbeat;
  }
}

void CPGSocketProc::msgSocketClose() {
  // Leaves the drivers alone when the transport is stopping or the queue is open again.
  if (!m_running.load() || m_queue.IsOpen()) return;
  pgLogPrint(1, "SocketProc: MsgSocketClose, queue socket is invalid, reopen it.");
  std::lock_guard lock(m_mutex);
  // Set before the call because drivDisableLocked looks at it and recomputes the peers in the same
  // step, instead of leaving that to the next tick.
  m_recompute = true;
  drivDisableLocked(kPGDrivAll);
}

// ---- Drivers ----

void CPGSocketProc::drivReEnableLocked() {
  // The pending flag falls only when every driver in the list is enabled; LAN is left out in
  // server mode. On a machine without IPv6, UDP6 reports success from its fifth failed open on,
  // which lets this end.
  bool all = true;
  for (uint32_t t : {kPGDrivUDP4, kPGDrivUDP6, kPGDrivLAN}) {
    if (t == kPGDrivLAN && m_serverMode) continue;
    if (!(m_station.drivFlag[t] & kPGDrivEnabled) && m_driv[t]->Enable(1)) {
      m_station.drivFlag[t] |= kPGDrivEnabled;
      m_station.drivSec[t] = now();
    }
    all = all && (m_station.drivFlag[t] & kPGDrivEnabled);
  }
  if (all) m_reEnablePending = false;
}

void CPGSocketProc::drivDisableLocked(uint32_t drivType) {
  // kPGDrivAll takes every driver down and resets the main connection in full. The main state goes
  // first in both branches, while mainDriv still names the driver that carried it.
  if (drivType >= kPGDrivCount) {
    MainResetLocked(true);
    for (uint32_t t = 0; t < kPGDrivCount; ++t) {
      m_station.DrivAddrRemove(t, now());
      m_driv[t]->Enable(0);
      m_station.drivFlag[t] = 0;
      m_station.drivSec[t] = 0;
    }
  } else {
    if (drivType == m_station.mainDriv) MainResetLocked(true);
    m_station.DrivAddrRemove(drivType, now());
    m_driv[drivType]->Enable(0);
    m_station.drivFlag[drivType] &= ~kPGDrivEnabled;
    m_station.drivSec[drivType] = 0;
  }
  if (m_recompute) {
    peersRecomputeLocked();
    m_recompute = false;
  }
  // Set on every path, so that the drivers come back through queueTimer even when nobody posts a
  // re-enable message.
  m_reEnablePending = true;
}

// Used when starting fails and in Clean. Unlike drivDisableLocked it neither recomputes peers nor
// marks a re-enable as pending, so it does not bring the drivers up again.
void CPGSocketProc::drivAddrCleanLocked() {
  m_station.DrivAddrRemove(kPGDrivAll, now());
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    m_driv[t]->Enable(0);
    m_station.drivFlag[t] = 0;
    m_station.drivSec[t] = 0;
  }
  m_station.addrCheckSec = 0;
}

IPGSocketLANPriv *CPGSocketProc::lanPriv() {
  if (m_serverMode) return nullptr;
  // The pointer passes through void*, and the cast back adjusts nothing. The LAN driver's GetPriv
  // must therefore return exactly an IPGSocketLANPriv pointer.
  return static_cast<IPGSocketLANPriv *>(m_driv[kPGDrivLAN]->GetPriv(0));
}

// Has to follow each change of the main address or its driver. It refreshes the copy SendProbe
// reads and tells the drivers which of them is the main one; UDP6, for example, ignores
// unreachable-network errors while its value is 0.
void CPGSocketProc::mainOptionLocked() {
  {
    std::lock_guard copy(m_probeMainMutex);
    m_probeMain = m_station.mainAddr;
  }
  for (uint32_t t : {kPGDrivUDP4, kPGDrivUDP6, kPGDrivTCP}) {
    const uint32_t value = t == m_station.mainDriv ? 1 : 0;
    m_driv[t]->SetOption(10, &value, sizeof(value));
  }
}

void CPGSocketProc::handOutLocked(const PGServerHandOut &handOut) {
  if (!handOut.valid) return;
  m_driv[kPGDrivUDP4]->SetInitProxy(handOut.has4 ? &handOut.udp4 : nullptr);
  m_driv[kPGDrivUDP6]->SetInitProxy(handOut.has6 ? &handOut.udp6 : nullptr);
  m_driv[kPGDrivTCP]->SetInitProxy(&handOut.tcp);
}

void CPGSocketProc::addrCheckLocked() {
  const uint32_t sec = now();
  if (sec - m_station.addrCheckSec < kAddrCheckEvery) return;
  bool kept[kPGDrivCount] = {};
  std::vector<PGDrivAddr> &list = m_station.DrivAddrs();
  // An address stays if it is the main address, if a live connection uses it, or if its driver
  // still calls it local. The driver is asked last, only when the first two tests found nothing.
  std::erase_if(list, [&](const PGDrivAddr &d) {
    bool keep = m_station.HasMain() && pgSockAddrEqual(d.addr, m_station.mainAddr);
    for (uint32_t h : m_peers.Active()) {
      const PGSockPeer *peer = m_peers.Get(h);
      for (size_t i = 0; peer && !keep && i < peer->cnnt.size(); ++i) {
        const PGCnntBlock &b = peer->cnnt[i].block[d.uDrivType];
        // The cookie ties the connection to this entry of the address list. With 29 as the limit,
        // data received 29 seconds ago still keeps the address and 30 seconds ago does not.
        keep = (b.uFlag & kPGBlockUp) && b.uCookie == d.uCookie && sec - b.uRecvSec <= kAddrInUseSec;
      }
    }
    if (!keep) keep = m_driv[d.uDrivType]->AddrIsLocal(0, &d.addr, 0) != 0;
    if (keep) kept[d.uDrivType] = true;
    return !keep;
  });
  // A driver left without a kept address loses its kPGDrivHasAddr bit.
  for (uint32_t t = 0; t < kPGDrivCount; ++t) {
    if (!kept[t]) m_station.drivFlag[t] &= ~kPGDrivHasAddr;
  }
  m_station.addrCheckSec = sec;
  m_proto->AddrCheck(*this);
}

// ---- IPGSocketProc ----

void CPGSocketProc::OnAddr(uint32_t drivType, const PGAddr *addr, uint32_t flags) {
  if (drivType >= kPGDrivCount || !addr || !m_running.load()) return;
  // Filled under the lock and delivered by flush after it, so the upper layer is not called with
  // the transport lock held.
  Deferred deferred;
  {
    std::lock_guard lock(m_mutex);
    const bool isMain = m_station.HasMain() && pgSockAddrEqual(*addr, m_station.mainAddr);
    const bool listed = m_station.DrivAddrFind(*addr) != nullptr;
    // Bit 1 of flags means the address is up. Only a change counts: withdrawing an unlisted
    // address or announcing a listed one again leaves the list as it is.
    if (listed && !(flags & 1)) {
      if (drivType == kPGDrivTCP) m_station.NoteDroppedTcp(*addr, now());
      m_station.DrivAddrDelete(*addr, now());
      if (isMain) {
        MainResetLocked(false);
        deferred = Deferred{true, 0, 2};
      } else if (drivType == kPGDrivTCP) {
        drivAddrLostRelayLocked();
      }
    } else if (!listed && (flags & 1)) {
      // Flags 5, up with bit 4, from the main driver means the new address takes the place of the
      // main one, so the main state is reset and reported before the address is added.
      if ((flags & 4) && drivType == m_station.mainDriv && m_station.HasMain() && !isMain) {
        MainResetLocked(false);
        deferred = Deferred{true, 0, 2};
      }
      if (m_station.DrivAddrAdd(*addr, drivType, (flags & 2) ? uint32_t(kPGDrivAddrOutside) : 0u, now())) {
        peerCnntRetryLocked(drivType, 1);
      }
    }
    // Also reached when the address was listed before: hearing of the main address again posts a
    // main event for the current server's peer, if it has one.
    if (flags && m_station.HasMain() && pgSockAddrEqual(*addr, m_station.mainAddr)) {
      if (PGServerEntry *cur = m_station.CurrentServer()) {
        if (PGSockPeer *server = m_peers.Get(m_peers.Find(cur->addr))) {
          PostMsg(kPGSocketProcTarget, kPGProcMsgMainEvent, server->uSockId, 1);
        }
      }
    }
  }
  flush(deferred);
}

void CPGSocketProc::flush(const Deferred &deferred) {
  if (deferred.report) m_up->SockEventReport(deferred.sockId, deferred.code);
}

void CPGSocketProc::RetireFd(uint32_t drivType, int fd) {
  if (fd < 0) return;
  pgLogPrint(2, "SocketProc: RetireFd, uDrivType=%u, hSocket=%d", drivType, fd);
  if (!m_running.load() && !m_threadStarted.load()) {
    // No loop runs: nothing adds it to the poll again.
    pgEpollRemoveClose(&m_poll, fd);
    return;
  }
  // The loop may be copying the table that holds it: it closes the
  // descriptor itself, at its next pass (or Clean once it stopped).
  m_fds.Retire(fd);
  // Wake the loop: its next pass drops the socket and closes it.
  PostMsg3(kPGProcMsgHeartbeat, 0, 0, 0);
}

void CPGSocketProc::OnSetSock(uint32_t drivType, uint32_t fd, uint32_t mask, uint32_t priv) {
  if (!m_running.load()) return;
  pgLogPrint(2, "SocketProc: uDrivType=%u, hSocket=%u, uFdMask=%u, uPriv=%u, uUsed=%u", drivType, fd, mask,
             priv, m_fds.Used());
  if (m_fds.Set(drivType, fd, mask, priv) == PGSockFdTable::SetResult::Full) {
    pgLogPrint(0, "SocketProc: OnSetSock, uSockFdUsed=%u, uDrivType=%u", m_fds.Used(), drivType);
  }
}

int CPGSocketProc::PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t b) {
  if (!m_running.load()) return 0;
  const PGSocketProcMsg msg{target, type, a, b, 0};
  return m_queue.Send(&msg, sizeof(msg), 0) == int(sizeof(msg)) ? 1 : 0;
}

// Like PostMsg but addressed to the transport itself and with a third value. It returns 1 only
// when the whole message was queued, and 0 once the transport has stopped.
uint32_t CPGSocketProc::PostMsg3(uint32_t type, uint32_t a, uint32_t b, uint32_t c) {
  if (!m_running.load()) return 0;
  const PGSocketProcMsg msg{kPGSocketProcTarget, type, a, b, c};
  return m_queue.Send(&msg, sizeof(msg), 0) == int(sizeof(msg)) ? 1 : 0;
}

void CPGSocketProc::OnReport(uint32_t drivType, uint32_t code) {
  if (!m_running.load() || m_serverMode) return;
  switch (code) {
    case 0:
    case 1: {
      pgLogPrint(1, "SocketProc: OnReport. uDrivType=%u, uReport=%u", drivType, code);
      bool report;
      {
        std::lock_guard lock(m_mutex);
        // Worked out before drivDisableLocked, which may reset the main state and with it the
        // answer. Without a main connection, a failure of any driver but TCP is reported.
        report = drivType == m_station.mainDriv || (!m_station.HasMain() && drivType != kPGDrivTCP);
        drivDisableLocked(drivType);
        // Reopening is left to a later message, so this call only takes the driver down. Should
        // the post fail, the pending flag makes the next tick do it.
        PostMsg3(kPGProcMsgReEnable, 0, 0, 0);
      }
      if (report) m_up->SockEventReport(0, 2);
      break;
    }
    case 2:
      m_up->SockEventReport(0, 6);
      break;
    case 3: {
      if (drivType >= kPGDrivCount) break;
      // Without the transport lock: a driver announces the addresses it
      // found through OnAddr, which takes that lock itself.
      IPGSocketDriv *driv = nullptr, *lan = nullptr;
      {
        std::lock_guard lock(m_mutex);
        driv = m_driv[drivType];
        // LAN is refreshed along with UDP4, so a changed address reported by UDP4 reaches both
        // drivers.
        if (drivType == kPGDrivUDP4) lan = m_driv[kPGDrivLAN];
      }
      if (driv) driv->NetChange(0, 0, 0, 0);
      if (lan) lan->NetChange(0, 0, 0, 0);
      break;
    }
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      // Codes 4 to 8 go up as 9 to 13.
      m_up->SockEventReport(0, code + 5);
      break;
    default:
      pgLogDebug("CPGSocketProc::OnReport. unknown, uDrivType=%u, uReport=%u", drivType, code);
      break;
  }
}

void CPGSocketProc::SendProbe(uint32_t drivType, const PGAddr *dst, const PGAddr *proxy) {
  if (!m_running.load() || m_serverMode || drivType >= kPGDrivCount || !dst) return;
  // Drivers ask from their own work, where the transport lock may not be
  // taken: only the copy of the main address is read. The 'P' names no
  // destination main; the far side answers it like any other.
  PGPathMsg msg;
  msg.kind = kPGPathActive;
  {
    std::lock_guard copy(m_probeMainMutex);
    msg.srcMain = m_probeMain;
  }
  unsigned char raw[kPGSocketBufHeadroom + kPGPathActiveSize] = {};
  const size_t size = pgPathMsgEncode(msg, raw + kPGSocketBufHeadroom, kPGPathActiveSize);
  if (size == 0) return;
  PGSocketBuf buf{raw, kPGSocketBufHeadroom, sizeof(raw), uint32_t(size)};
  m_driv[drivType]->Send(0, dst, &buf, proxy, 0);
}

void CPGSocketProc::RelayCount(uint32_t, uint32_t op, uint32_t *value) {
  if (!value) return;
  if (op == 0) m_relayCount += *value;
  if (op == 1) *value = m_relayCount.load();
}

void CPGSocketProc::SetFdMask(uint32_t, uint32_t fd, uint32_t bits, uint32_t set) {
  if (m_running.load()) m_fds.SetMask(fd, bits, set != 0);
}

// ---- Station ----

void CPGSocketProc::MainResetLocked(bool full) {
  // The order matters: mainOptionLocked reads the station, so it must run after ResetMain to give
  // the drivers the cleared state and not the old one.
  peerDrivResetLocked(kPGDrivAll);
  m_station.ResetMain(full);
  mainOptionLocked();
}

PGSockStation::MainSet CPGSocketProc::MainAddrSetLocked(uint32_t drivType, const PGAddr &server,
                                                        const PGAddr *alt4, const PGAddr *alt6,
                                                        const PGAddr &mainAddr, bool *changed) {
  PGServerHandOut handOut;
  const auto result = m_station.MainAddrSet(drivType, server, alt4, alt6, mainAddr, now(), changed, &handOut);
  if (result == PGSockStation::MainSet::Refused) return result;
  // Every accepted answer updates the drivers' main option, but server addresses are handed out
  // only when a different server became the current one.
  mainOptionLocked();
  if (result == PGSockStation::MainSet::TakenNewCurrent) handOutLocked(handOut);
  return result;
}

bool CPGSocketProc::MainRedirectLocked(const PGAddr &source, const PGAddr &r4, const PGAddr &r6) {
  if (!m_station.Redirect(source, r4, r6, now())) return false;
  MainResetLocked(false);
  return true;
}

int CPGSocketProc::MainNat64CheckLocked(uint32_t drivType, const PGAddr &source, const PGAddr &seen) {
  std::vector<PGNat64> routes;
  const int result = m_station.Nat64Check(drivType, source, seen, &routes);
  // Only result 2 carries routes to pass on; other results go back to the caller unchanged, and
  // the connection stays.
  if (result != 2) return result;
  // The option is a 4-byte count followed by 12 bytes per route, 4 for valid and 8 for the prefix.
  // Two routes take 28 bytes, with the second one's valid at offset 16 and its prefix at 20.
  std::vector<unsigned char> option(4 + routes.size() * 12);
  const uint32_t count = uint32_t(routes.size());
  std::memcpy(option.data(), &count, 4);
  for (size_t i = 0; i < routes.size(); ++i) {
    std::memcpy(option.data() + 4 + i * 12, &routes[i].valid, 4);
    std::memcpy(option.data() + 8 + i * 12, routes[i].prefix, 8);
  }
  m_driv[kPGDrivUDP4]->SetOption(2, option.data(), uint32_t(option.size()));
  MainResetLocked(false);
  PostMsg3(kPGProcMsgNat64, 0, 0, 0);
  return 1;
}

int CPGSocketProc::SetProxy(const PGAddr *addrs, unsigned count) {
  std::lock_guard lock(m_mutex);
  if (m_serverMode) return 1;
  if (!addrs || count == 0) return 0;
  for (unsigned i = 0; i < count; ++i) {
    char text[64];
    pgAddrToStr(&addrs[i], text, sizeof(text));
    pgLogPrint(0, "SocketProc: SetProxy: uInd=%u, szAddr=%s", i, text);
  }
  // When SetServers returns false the running connection is left alone and the call still
  // succeeds. Otherwise the main state is reset in full and the loop is asked to connect.
  if (!m_station.SetServers(addrs, count)) return 1;
  MainResetLocked(true);
  PostMsg3(kPGProcMsgMainConnect, 0, 0, 0);
  return 1;
}

int CPGSocketProc::ProxyAddrGet(PGAddr *out) {
  std::lock_guard lock(m_mutex);
  if (PGServerEntry *cur = m_station.CurrentServer(); cur && out) {
    *out = cur->addr;
    return 1;
  }
  // Without a current server the call asks the loop to connect and returns 0, so a later call may
  // find one.
  PostMsg3(kPGProcMsgMainConnect, 0, 0, 0);
  return 0;
}

int CPGSocketProc::SetLocalAddr(const PGAddr *addr, uint32_t which) {
  std::lock_guard lock(m_mutex);
  if (which == 0) return m_driv[kPGDrivUDP4]->SetLocalAddr(addr);
  if (which == 1) return m_driv[kPGDrivUDP6]->SetLocalAddr(addr);
  // Values of which other than 0 and 1 set both drivers, and the result returned is then that of
  // UDP6.
  m_driv[kPGDrivUDP4]->SetLocalAddr(addr);
  return m_driv[kPGDrivUDP6]->SetLocalAddr(addr);
}

int CPGSocketProc::ThisStaAddrGet(PGAddr *out, uint32_t which) {
  if (!out) return 0;
  std::lock_guard lock(m_mutex);
  if (which == 0) {
    // A driver handed in through env may be of another class. The cast then gives null and the
    // call returns 0.
    auto *udp4 = dynamic_cast<CPGSockDrivUDP4 *>(m_driv[kPGDrivUDP4]);
    return udp4 ? udp4->GetPubAddr(out) : 0;
  }
  if (which == 1) {
    auto *udp6 = dynamic_cast<CPGSockDrivUDP6 *>(m_driv[kPGDrivUDP6]);
    return udp6 ? udp6->GetLocalAddr(out) : 0;
  }
  *out = m_station.mainAddr;
  return 1;
}

int CPGSocketProc::SetName(const char *name) {
  std::lock_guard lock(m_mutex);
  bool changed = false;
  if (!m_station.SetName(name, &changed)) return 0;
  // A new name drops the main connection and asks for a new one; setting the same name again
  // returns 1 and disturbs nothing.
  if (changed) {
    MainResetLocked(false);
    PostMsg3(kPGProcMsgMainConnect, 0, 0, 0);
  }
  return 1;
}

int CPGSocketProc::GetName(char *buf, unsigned size) {
  std::lock_guard lock(m_mutex);
  const std::string &name = m_station.Name();
  // The size must exceed the length to leave room for the closing zero: "abc" needs 4 bytes. A
  // buffer that is too small gets nothing, not a shortened name.
  if (!buf || size <= name.size()) return 0;
  std::memcpy(buf, name.c_str(), name.size() + 1);
  return 1;
}

int CPGSocketProc::Nat64Detected() {
  std::lock_guard lock(m_mutex);
  PGServerEntry *cur = m_station.CurrentServer();
  return cur ? int(cur->nat64.valid) : 0;
}

int CPGSocketProc::Nat64AddrStrip(PGAddr *addr) {
  std::lock_guard lock(m_mutex);
  PGServerEntry *cur = m_station.CurrentServer();
  return cur && addr ? pgNat64AddrStrip(&cur->nat64, addr) : 0;
}

int CPGSocketProc::Nat64AddrBuild(PGAddr *addr) {
  std::lock_guard lock(m_mutex);
  PGServerEntry *cur = m_station.CurrentServer();
  return cur && addr ? pgNat64PrefixGet(&cur->nat64, addr) : 0;
}

void CPGSocketProc::SetRedirectTable(const PGAddr *pairs, unsigned count) {
  std::lock_guard lock(m_mutex);
  m_station.SetRedirectTable(pairs, count, m_serverMode != 0);
}

bool CPGSocketProc::SockDrivAddrExist(const PGAddr &addr) {
  std::lock_guard lock(m_mutex);
  return m_station.DrivAddrFind(addr) != nullptr;
}

// ---- Options ----

void CPGSocketProc::SetMainSpeed(uint32_t value) {
  std::lock_guard lock(m_mutex);
  m_mainReqLimit = value;
}

int CPGSocketProc::SetLoopSpeed(uint32_t value) {
  std::lock_guard lock(m_mutex);
  return m_driv[kPGDrivUDP4]->SetOption(1, &value, sizeof(value));
}

void CPGSocketProc::EnableRecv(uint32_t on) {
  m_recvOff = on ? 0 : 1;
}

int CPGSocketProc::SetSvrName(const char *name) {
  if (!name || !*name || std::strlen(name) > kPGStationNameMax) return 0;
  std::lock_guard lock(m_mutex);
  if (m_serverMode) return 0;
  // The driver receives a fixed record of 128 bytes padded with zeros, which relies on
  // kPGStationNameMax staying below 128.
  char copy[128] = {};
  std::memcpy(copy, name, std::strlen(name));
  return m_driv[kPGDrivTCP]->SetOption(9, copy, sizeof(copy));
}

int CPGSocketProc::SetRelayList(const void *records, unsigned count, bool longList) {
  constexpr unsigned kRecord = 136, kMax = 7;
  std::lock_guard lock(m_mutex);
  if (m_serverMode || !records || count == 0) return 0;
  // Records beyond the seventh are dropped. Each must be a full 136 bytes in the caller's memory,
  // so two of them make an option of 4 + 272 = 276 bytes.
  const uint32_t n = std::min(count, kMax);
  unsigned char option[4 + kMax * kRecord] = {};
  std::memcpy(option, &n, 4);
  std::memcpy(option + 4, records, n * kRecord);
  return m_driv[kPGDrivTCP]->SetOption(longList ? 7 : 6, option, 4 + n * kRecord);
}

int CPGSocketProc::SetOption(uint32_t code, const void *data, uint32_t size) {
  std::lock_guard lock(m_mutex);
  if (code == 12) {
    if (!data || size < 4) return 0;
    std::memcpy(&m_relayAskDelay, data, 4);
    return 1;
  }
  // Code 8 is both kept here as the relay limit and passed to UDP4, whereas 12 stays here and 4 is
  // only passed on. Other codes return 0.
  if (code == 8) {
    if (!data || size < 4) return 0;
    std::memcpy(&m_relayLimit, data, 4);
    return m_driv[kPGDrivUDP4]->SetOption(code, data, size);
  }
  if (code == 4) return m_driv[kPGDrivUDP4]->SetOption(code, data, size);
  return 0;
}

int CPGSocketProc::DrivCtrl(uint32_t code, uintptr_t a, uintptr_t b) {
  if (code == 11) return m_driv[kPGDrivTCP]->GetOption(code, a, b);
  if (code == 3) return m_driv[kPGDrivUDP4]->GetOption(code, a, b);
  return 0;
}

uint32_t CPGSocketProc::TryCount() const {
  // The value 6 stands in when no relay delay is set. Delay 0 gives count 6 and timeout 6, delay 3
  // gives 3 and 6, and delay 30 gives 30 for both.
  return m_relayDelay ? m_relayDelay : 6;
}

uint32_t CPGSocketProc::TryTimeout() const {
  return std::max<uint32_t>(m_relayDelay, 6);
}

void *CPGSocketProc::GetDriv(uint32_t drivType, uint32_t value) {
  return drivType < kPGDrivCount ? m_driv[drivType]->GetPriv(value) : nullptr;
}
