#pragma once
// The peer session layer's records: the block ring, pooled block buffers,
// socket units, staged new units, events, reports and batch entries, and the
// work bits that tie them together.
//
// Every record here is plain data owned by CPGSocket and guarded by its
// locks (see CPGSocket.h); nothing here locks or allocates on its own except
// PGTQue::Create and the buffer pool.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CPGSocketRepair.h"
#include "PGAddr.h"
#include "PGWireSession.h"

// A fixed ring of slots: head (next slot to take), tail (next slot to fill),
// and a wrapped flag while the tail has wrapped behind the head, so a full
// ring (head == tail, wrapped) and an empty one (head == tail) differ.
// Created once with at least one slot; push and pop refuse on an uncreated,
// full or empty ring instead of touching memory.
template <class T>
class PGTQue {
 public:
  bool Create(uint32_t size) {
    if (!m_slots.empty() || size == 0) return false;
    m_slots.assign(size, T{});
    m_head = m_tail = 0;
    m_wrapped = false;
    return true;
  }
  void Destroy() {
    m_slots.clear();
    m_head = m_tail = 0;
    m_wrapped = false;
  }
  bool created() const { return !m_slots.empty(); }
  uint32_t size() const { return uint32_t(m_slots.size()); }
  uint32_t count() const { return m_wrapped ? size() + m_tail - m_head : m_tail - m_head; }
  uint32_t freeCount() const { return size() - count(); }
  bool push(T value) {
    if (!created() || freeCount() == 0) return false;
    m_slots[m_tail] = value;
    if (++m_tail == size()) {
      m_tail = 0;
      m_wrapped = true;
    }
    return true;
  }
  T pop() {
    if (!created() || count() == 0) return T{};
    T value = m_slots[m_head];
    m_slots[m_head] = T{};
    if (++m_head == size()) {
      m_head = 0;
      m_wrapped = false;
    }
    return value;
  }
  // The k-th queued slot from the head; k must be below count().
  T &at(uint32_t k) { return m_slots[slot(k)]; }
  const T &at(uint32_t k) const { return m_slots[slot(k)]; }
  // Grows the ring to size slots, keeping every queued slot at its place
  // from the head; false when size is not larger or memory runs out.
  bool Grow(uint32_t size) {
    if (!created() || size <= this->size()) return false;
    std::vector<T> slots;
    try {
      slots.assign(size, T{});
    } catch (...) {
      return false;
    }
    const uint32_t n = count();
    for (uint32_t k = 0; k < n; ++k) slots[k] = at(k);
    m_slots.swap(slots);
    m_head = 0;
    m_tail = n;
    m_wrapped = false;
    return true;
  }
  // Takes the slot at the tail end back; T{} when empty.
  T popBack() {
    if (!created() || count() == 0) return T{};
    if (m_tail == 0) {
      m_tail = size();
      m_wrapped = false;
    }
    --m_tail;
    T value = m_slots[m_tail];
    m_slots[m_tail] = T{};
    return value;
  }

 private:
  // The walks of the receive queue call at() for every block they look at:
  // a wrap is a subtraction, not a division (k at or above the size, which
  // no caller asks for, still wraps as before).
  uint32_t slot(uint32_t k) const {
    const uint32_t n = size();
    const uint32_t i = m_head + k;
    if (i < n) return i;
    return i - n < n ? i - n : i % n;
  }

  std::vector<T> m_slots;
  uint32_t m_head = 0;
  uint32_t m_tail = 0;
  bool m_wrapped = false;
};

// ---- Sizes and limits ----
inline constexpr uint32_t kPGSockHeadroom = 64;
inline constexpr uint32_t kPGSockBlockHead = 24;
inline constexpr uint32_t kPGSockBlockMax = 1336;  // datagram with its head
inline constexpr uint32_t kPGSockBufMax = 2048;    // receive buffer limit
inline constexpr uint32_t kPGSockMduDefault = 1024;
inline constexpr uint32_t kPGSockMduMax = 1280;
inline constexpr uint32_t kPGSockNameMax = 127;
inline constexpr uint32_t kPGSockPoolCount = 8;
inline constexpr uint32_t kPGSockBatchCount = 32;
inline constexpr uint32_t kPGSockNewRing = 16;
inline constexpr uint32_t kPGSockNoNumber = 0xFFFFFFFFu;
inline constexpr uint32_t kPGSockNoParam = 0xFFFFFFFFu;
inline constexpr uint32_t kPGSockTryLimitClient = 360;  // 50 ms passes: 18 s
inline constexpr uint32_t kPGSockTryLimitServer = 120;  // 6 s
inline constexpr uint32_t kPGSockInitResendPasses = 10;
inline constexpr uint32_t kPGSockResendPasses = 10;   // resend interval before a round trip is measured
inline constexpr uint32_t kPGSockDelayAckPasses = 5;  // the window-update ack repeats every 250 ms
inline constexpr uint32_t kPGSockProbeSpacing = 10;   // ticks between two round-trip probes
inline constexpr uint32_t kPGSockSendWndMax = 640;    // blocks per tick at most
// A path's window on a long path follows twice its measured
// bandwidth-delay product, up to this many blocks in flight; the send and
// receive rings of a priority grow to twice their window, up to the ring
// bound.
inline constexpr uint32_t kPGSockPathWndMax = 4096;
inline constexpr uint32_t kPGSockRingMax = 8192;
// Delivery-rate rounds a path remembers for its bandwidth (the largest of
// them counts), and the fixed-point scale of a rate in blocks per tick.
inline constexpr uint32_t kPGSockBwRounds = 8;
inline constexpr uint32_t kPGSockBwScale = 16;
// The resend time-out: the smoothed round trip plus four times its
// variation (at least kPGSockRtoSlack ticks), never below kPGSockRtoMin
// ticks; it doubles with each time-out without progress, up to
// kPGSockRtoBackoffMax doublings and kPGSockRtoMax ticks.
inline constexpr uint32_t kPGSockRtoMin = 3;
inline constexpr uint32_t kPGSockRtoSlack = 2;
inline constexpr uint32_t kPGSockRtoMax = 300;
inline constexpr uint32_t kPGSockRtoBackoffMax = 4;
inline constexpr uint32_t kPGSockResendWalkMin = 28;  // blocks a resend walk may take at least
// Blocks sent after a resend that the peer must have seen before the resend
// counts as lost again (room for a little reordering on the path).
inline constexpr uint32_t kPGSockResendOvertake = 3;
// Ticks beyond the round trip before a resend the peer still lacks counts
// as lost again.
inline constexpr uint32_t kPGSockResendSlack = 2;
// Positions an ack looks down for a missing run to report again.
inline constexpr uint32_t kPGSockHoleScan = 64;
inline constexpr uint32_t kPGSockNoPath = 0x7FFFFFFF;
inline constexpr uint32_t kPGSockDefaultPathCost = 160;  // the stand-in record of a peer without paths
inline constexpr uint32_t kPGSockLanCostMax = 7;         // paths to a private address: never multipath
inline constexpr uint32_t kPGSockDirectCostMax = 47;     // above: a relayed path
inline constexpr uint32_t kPGSockRelayCostMax = 63;
inline constexpr uint32_t kPGSockBackoffStep = 5;       // ticks a failed path stays unused, per failure
inline constexpr uint32_t kPGSockMultiPathHold = 5;     // seconds window-limited before multipath turns on
inline constexpr uint32_t kPGSockPathListMax = 32;      // connect paths read from the transport at once
inline constexpr uint32_t kPGSockPathCheckPasses = 10;  // timer passes between two path checks

// ---- Block flags (byte 2 of a Data block) ----
enum : uint8_t {
  kPGBlockAckReq = 0x01,
  kPGBlockLast = 0x02,
  kPGBlockSingle = 0x04,
  kPGBlockCrypt = 0x08,
  kPGBlockUser = 0x10,
  kPGBlockNoAck = 0x40,
};

// ---- Send flags of Send ----
enum : uint32_t { kPGSendEncrypt = 0x1, kPGSendSingle = 0x2, kPGSendUser = 0x8 };

// ---- Layer work flags ----
enum : uint32_t {
  kPGWorkSockMask = 0x3FFF,
  kPGWorkNewUnit = 0x00010000,
  kPGWorkTimerPass = 0x00020000,
  kPGWorkReport = 0x00040000,
  kPGWorkPace = 0x00080000,
  kPGWorkWakeMask = 0x000121FC,
};

// ---- Per-socket work bits, in the order DispSockWork runs them ----
enum : uint32_t {
  kPGSockWorkSend = 0x0001,
  kPGSockWorkResend = 0x0002,
  kPGSockWorkRecvData = 0x0004,
  kPGSockWorkRecvAck = 0x0008,
  kPGSockWorkInitQuery = 0x0010,
  kPGSockWorkInitReply = 0x0020,
  kPGSockWorkEncQ = 0x0040,
  kPGSockWorkEncR = 0x0080,
  kPGSockWorkInitStart = 0x0100,
  kPGSockWorkAck = 0x0200,
  kPGSockWorkRelease = 0x0400,
  kPGSockWorkGiveUp = 0x0800,
};

// ---- Per-priority flags ----
enum : uint32_t {
  kPGPrioSend = 0x1,
  kPGPrioResend = 0x2,
  kPGPrioDeliver = 0x4,
  kPGPrioAck = 0x8,
  kPGPrioRecv = 0x0200,
};

// ---- Timer flags of a unit: 0x1 while any priority timer runs, 0x10 while
// a key query of ours waits for its reply ----
enum : uint32_t { kPGTimerResend = 0x1, kPGTimerInit = 0x8, kPGTimerKey = 0x10 };

// ---- Per-priority timer word ----
enum : uint32_t { kPGPrioTimerDelayAck = 0x1, kPGPrioTimerProbe = 0x2, kPGPrioTimerResend = 0x4 };

// ---- Block states on the send side ----
enum : uint32_t {
  kPGBlkUnnumbered = 0x01,  // queued while the session was not connected
  kPGBlkSent = 0x02,
  kPGBlkAcked = 0x04,
  kPGBlkInFlight = 0x08,  // counted in the in-flight count of its flightPath
  kPGBlkMissing = 0x10,   // reported missing by a range ack
  kPGBlkResent = 0x20,
};

// ---- Pending actions of an acknowledgement ----
enum : uint32_t { kPGPendSend = 0x1, kPGPendResend = 0x2, kPGPendTimer = 0x4, kPGPendReopen = 0x8 };

// ---- Handshake ----
enum class PGSockState : uint32_t { InitStart = 0, InitSent = 1, Connected = 2 };
enum : uint32_t { kPGHsQueryOwed = 0x1, kPGHsRestart = 0x2 };
enum : uint32_t { kPGOptRestartOnParam = 0x1, kPGOptMultipath = 0x2 };
inline constexpr uint8_t kPGCapsAll = 0x0F;
inline constexpr uint8_t kPGCapsPrepare = 0x0B;

// One pooled block buffer: 64 bytes of headroom, then the datagram (the
// 24-byte block head and the payload). The capacity is the datagram size plus
// 96, rounded up to a multiple of 256, so its pool is capacity / 256 - 1.
struct PGSocketBlock {
  std::unique_ptr<uint8_t[]> data;
  uint32_t offset = 0;
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t state = 0;  // bit 0 number unassigned
  uint32_t handle = 0;
  uint32_t blockNo = 0;
  uint32_t lastPath = 0x7FFFFFFF;  // connect id of its last transmission
  uint32_t flightPath = 0;         // the path whose in-flight count holds it (kPGBlkInFlight)
  uint32_t resendRound = 0;        // tick round of its last resend
  uint32_t resendTop = 0;          // number of the next unsent block when it was last resent
  uint32_t resendTick = 0;         // tick of its last resend
  bool idle = true;                // on its pool's free list
  // A received block's head as it arrived, read once when the block enters
  // the receive ring: the looks at the queue (message sizes, filters, the
  // gathering of single blocks, the announcements) compare these fields
  // instead of reading the datagram again. Send-side blocks leave it unset
  // (their heads change on the way out).
  PGSessDataHead head;
  uint8_t *dgram() { return data.get() + offset; }
};

// The head fields of a queued or received block.
// Send side of a priority. Positions count from the head of the ring:
// below acked the peer holds the blocks (released by the acknowledgement
// step), below sent they went on the wire at least once.
struct PGSocketSendSide {
  PGTQue<PGSocketBlock *> que;
  uint32_t headNo = 0;   // number of the block at the head
  uint32_t sent = 0;     // blocks from the head handed to the wire
  uint32_t acked = 0;    // blocks from the head the peer acknowledged
  uint32_t window = 1;   // initial window, kept for the statistics
  uint32_t sendWnd = 1;  // blocks per tick when paced
  uint32_t resendInterval = kPGSockResendPasses;
  uint32_t resendLimit = 0;
  uint32_t resendPasses = 0;
  uint32_t probeCounter = 0;
  uint32_t probeMark = 0;
  uint32_t zeroWnd = 0;
  uint32_t peerWnd = 0xFFFF;
  // The number after the last block the peer's ring has room for, from its
  // last ack (its cumulative number, the span it holds beyond it and its
  // free slots); before the first ack only peerWnd bounds the window.
  uint32_t peerEdge = 0;
  bool peerEdgeKnown = false;
  uint32_t pending = 0;
  uint32_t countdown = 0;
  uint32_t sentInTick = 0;
  uint32_t lastSendTick = 0;
  uint32_t sinceAckReq = 0;
  uint32_t outOfRange = 0;
  uint32_t tickRound = 0;
  uint32_t heldTop = 0;  // highest number the peer reported holding, for the lost-resend check
  uint32_t rto = kPGSockResendPasses * 5;  // resend time-out in ticks (of its path)
  uint32_t resendStart = 0;                // tick the resend timer last (re)started
  uint32_t probeStart = 0;                 // tick the probe timer last (re)started
  uint32_t rtoBackoff = 0;                 // time-outs in a row without progress
  // The most free slots the peer has announced: about its receive ring,
  // which a window must not outgrow.
  uint32_t peerRoom = 0;
  bool sendBlocked = false;  // a send the full send buffer refused goes again next tick
  bool windowLimited = false;
  uint32_t limitedSecond = 0;
  bool multiPath = false;         // blocks spread over several paths
  uint32_t path = kPGSockNoPath;  // connect id of the path in use; kPGSockNoPath: none chosen
  uint32_t msgBytes = 0;          // acknowledged payload of the message in progress
  uint64_t bytes = 0;             // sent since the last statistics call
  PGSocketRepairIndex repair;     // what acks and resends look for in the ring (CPGSocketRepair)
};

struct PGSocketRecvSide {
  PGTQue<PGSocketBlock *> que;
  uint32_t baseNo = 0;             // number of the block at the head
  uint32_t ready = 0;              // contiguous blocks from the head
  uint32_t announced = 0;          // ready blocks already announced to the node
  uint32_t highest = 0xFFFFFFFFu;  // highest number seen (baseNo - 1 when none)
  uint32_t advFree = 0xFFFF;       // free slots last advertised; 0 while closed
  uint32_t delay = 0;              // passes of the delayed-ack timer
  uint32_t taken = 0;
  uint64_t bytes = 0;
};

// The owner took enough since the last ack that the peer, which sends no
// further than that ack's free slots, should learn of the room: a quarter
// of the ring more.
inline bool windowGrew(const PGSocketRecvSide &rs) {
  const uint32_t free = rs.que.freeCount();
  return rs.advFree < 0xFFFF && free > rs.advFree &&
         free - rs.advFree >= std::max<uint32_t>(rs.que.size() / 4, 1);
}

// One connect path of the socket's peer as the transport announced it, with
// what the layer learnt about it: blocks in flight, round trip, windows and
// the back-off after a failed send. Connect id 0 is the stand-in record of
// a peer the transport has announced no path for (the transport chooses).
struct PGSocketPath {
  uint32_t id = 0;
  uint32_t cost = 0;
  uint32_t generation = 0;
  uint32_t updateSecond = 0;
  uint32_t pathWnd = 1;  // blocks in flight at most
  uint32_t inFlight = 0;
  uint32_t sendWnd = 1;  // blocks per tick once paced
  uint32_t resendInterval = kPGSockResendPasses;
  uint32_t backoff = 0;  // ticks unused after the last failure; 0 none
  uint32_t backoffStart = 0;
  uint32_t probeNo = kPGSockNoNumber;  // the block timed for the round trip
  uint32_t probePrio = 0;
  uint32_t probeTick = 0;
  uint32_t lastProbeTick = 0;
  uint32_t srtt = 0;                       // smoothed round trip in ticks; 0 before the first sample
  uint32_t rttVar = 0;                     // smoothed variation of the round trip, ticks x 4
  uint32_t minRtt = 0;                     // least round trip sampled, ticks; 0 before the first sample
  uint32_t rto = kPGSockResendPasses * 5;  // resend time-out in ticks
  // Delivery rate: blocks the peer acknowledged or reported holding, the
  // round in progress and the rates (blocks per tick x kPGSockBwScale) of
  // the last rounds.
  uint32_t delivered = 0;
  uint32_t roundStart = 0;
  uint32_t roundDelivered = 0;
  uint32_t bwAt = 0;
  uint32_t bw[kPGSockBwRounds] = {};
};

// Round trip and windows of the path a unit sends on (diagnostics).
struct PGSocketLink {
  uint32_t srtt = 0;
  uint32_t probeNo = kPGSockNoNumber;
  uint32_t probeTick = 0;
  uint32_t lastProbeTick = 0;
  uint32_t sendWnd = 1;
  uint32_t resendInterval = kPGSockResendPasses;
  uint32_t rto = kPGSockResendPasses * 5;  // resend time-out, ticks
  uint32_t pathWnd = 1;
};

// A unit's paths as PathsOf reports them: the list in its order, the
// current (cheapest) path, and each priority's path and multipath flag.
struct PGSocketPathView {
  std::vector<PGSocketPath> paths;
  uint32_t current = kPGSockNoPath;
  uint32_t prioPath[4] = {kPGSockNoPath, kPGSockNoPath, kPGSockNoPath, kPGSockNoPath};
  bool multiPath[4] = {};
};

// The same address and port.
inline bool pgSockSameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

struct PGSocketUnit {
  bool used = false;
  uint32_t index = 0;  // its slot in the session table
  uint16_t stamp = 0;  // the cookie of its id while taken (0 once freed)
  uint32_t peer = 0;   // the transport's peer record
  PGAddr addr{};       // the peer's main address
  uint32_t silence = 0;
  uint32_t options = 0;
  uint32_t silenceTimeout = 0;
  uint32_t work = 0;
  uint32_t timer = 0;
  bool onWork = false;
  bool onTimer = false;
  bool connecting = false;
  uint32_t param = kPGSockNoParam;
  uint32_t mdu = 0;
  uint32_t recvStamp = 0;
  uint32_t statTick = 0;
  std::string peerName;
  uint32_t cookieLocal = 0;
  uint32_t cookieRemote = 0;
  uint32_t crypto = 0;
  uint16_t encQuery = 0;  // query id of the exchange that agreed the key in use
  uint32_t peerFlags = 0;
  PGSockState state = PGSockState::InitStart;
  uint32_t hsFlags = 0;
  uint32_t hsPasses = 0;
  uint32_t keyPasses = 0;  // timer passes the key query has waited
  uint32_t initPath = 0;
  uint32_t queryPath = 0;
  uint32_t resume[4] = {};
  bool hasResume = false;
  std::vector<PGSocketPath> paths;   // in list order
  uint32_t pathGen = 0;              // advanced by every path list refresh
  uint32_t curPath = kPGSockNoPath;  // connect id of the current path; kPGSockNoPath: none
  uint32_t prioFlags[4] = {};
  uint32_t prioTimer[4] = {};
  bool paced = false;
  PGSocketSendSide send[4];
  PGSocketRecvSide recv[4];

  void setMultipath(bool on) { options = on ? (options | kPGOptMultipath) : (options & ~kPGOptMultipath); }
  // This side allows multipath and the peer said it does too.
  bool multipathAgreed() const { return (options & kPGOptMultipath) && (peerFlags & 0x02); }
};

// An incoming session that nobody has accepted yet.
struct PGSocketNewUnit {
  bool used = false;
  bool notified = false;
  PGAddr addr{};
  std::string name;
  uint32_t cookie = 0;
  uint32_t query = 0;  // 1 when staged by an InitQ
  uint32_t path = 0;
  PGTQue<PGSocketBlock *> ring;
};

struct PGSocketEvent {
  uint32_t kind = 0;
  uint32_t value[4] = {};
  uint32_t param = 0;
  uint32_t value4 = 0;
  uint32_t sockId = 0;
  bool operator==(const PGSocketEvent &) const = default;
};

// What the transport told of a peer record: a report code, or a connect.
enum class PGSockReportKind : uint32_t { Report, Connect };

struct PGSocketReport {
  PGSockReportKind kind = PGSockReportKind::Report;
  uint32_t sockId = 0;
  uint32_t value = 0;
};

struct PGSocketBatchEntry {
  uint8_t data[kPGSockBufMax];
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t sockId = 0;
  uint32_t path = 0;
  PGAddr from{};
};

// One priority's statistics as GetSockStat fills them.
struct PGSocketStat {
  uint32_t rttMs;
  uint32_t sentBytes;
  uint32_t sentRate;
  uint32_t waiting;
  uint32_t recvBytes;
  uint32_t recvRate;
};

// The head of a block's datagram (at least 24 bytes). The layer wrote it, or
// checked it when the datagram arrived, so it always reads; an unreadable
// one reads as an empty head.
inline PGSessDataHead pgBlockHeadOf(const uint8_t *dgram) {
  PGSessDataHead h;
  if (!pgSessDataHeadDecode(dgram, kPGSessDataHeadSize, h)) return PGSessDataHead{};
  return h;
}
