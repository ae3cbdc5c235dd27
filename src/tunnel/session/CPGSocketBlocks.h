#pragma once
// CPGSocketBlocks: a session's blocks on both sides. The send side (first
// sends within the window and the pace, over one path or several), the
// acknowledgements (cumulative, and ranges for blocks past a gap; those
// owed during a burst of datagrams coalesced, CPGSocketAckCoalesce), the repair
// of lost blocks (resends and their timers, the round trip and time-out
// estimates), and the receive side's intake of data blocks in order. What
// an ack or a resend pass looks for in the send ring it finds through the
// ring's repair index (CPGSocketRepair), not by walking the window.
//
// No lock of its own: sessions live in the owner's table and every call
// comes with the owner's section lock held. What it uses of the owner's
// other parts and the few owner steps it needs come through
// PGSocketBlocksEnv.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CPGCrypto.h"
#include "CPGSocketAckCoalesce.h"
#include "CPGSocketEvents.h"
#include "CPGSocketHandshake.h"
#include "CPGSocketPaths.h"
#include "CPGSocketTable.h"
#include "CPGSocketWork.h"
#include "PGSessionBufPool.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"

struct PGSessAck;

struct PGSocketBlocksEnv {
  IPGSockTransport *transport = nullptr;
  CPGSocketTable *table = nullptr;
  CPGSocketWork *sched = nullptr;
  CPGSocketEvents *events = nullptr;
  CPGSocketPaths *paths = nullptr;
  CPGSocketHandshake *hs = nullptr;  // stages blocks from unknown peers
  CPGCrypto *crypto = nullptr;
  PGSessionBufPool *pool = nullptr;
  std::vector<uint8_t> *decryptBuf = nullptr;  // kPGSockBufMax bytes
  const std::atomic<uint32_t> *tick = nullptr;
  const std::atomic<uint32_t> *second = nullptr;
  std::atomic<uint32_t> *assist = nullptr;  // the timer's assist word
  const uint32_t *serverMode = nullptr;
  const uint16_t *initWnd = nullptr;  // per priority
  const uint32_t *initWndMax = nullptr;
  // A peer datagram refused.
  std::function<void()> drop;
  // Timer passes a busy session waits for its peer before it gives up.
  std::function<uint32_t()> tryLimit;
  // Queues a datagram for the session's peer (a data block with its result
  // checked).
  std::function<bool(PGSocketUnit &, const uint8_t *data, uint32_t length, uint32_t path, uint32_t flags,
                     const std::shared_ptr<const CPGCrypto::Cipher> &cipher, const PGSocketBlock *block,
                     uint32_t prio, bool report)>
      outPush;
  // Queues a datagram (at mem's headroom) for the session's peer.
  std::function<int(PGSocketUnit &, uint8_t *mem, uint32_t memSize, uint32_t length, uint32_t path,
                    uint32_t flags)>
      send;
};

class CPGSocketBlocks {
 public:
  explicit CPGSocketBlocks(PGSocketBlocksEnv env) : m_env(std::move(env)) {}

  // A burst of peer datagrams begins / ends (holds nest): the acks its data
  // blocks are owed go, coalesced, when the last hold ends.
  void AckHold() { m_coalesce.Hold(); }
  void AckRelease();
  // The transport's read burst opens or closes (see CPGSocketAckCoalesce).
  void AckBurst(bool open);
  // Acks owed and not yet sent (tests and checks).
  std::size_t AcksOwed() const { return m_coalesce.Owed(); }

  int RecvData(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path);
  int RecvAck(const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path);
  bool DispSend(PGSocketUnit &u);
  bool DispResend(PGSocketUnit &u);
  bool DispRecvData(PGSocketUnit &u);
  bool DispRecvAck(PGSocketUnit &u);
  bool DispAck(PGSocketUnit &u);
  void SendResetOnReply(PGSocketUnit &u);
  void RecvResetOnQuery(PGSocketUnit &u);
  bool DispPrioTimers(PGSocketUnit &u);
  // Every tick while a resend or probe timer runs: the timers whose
  // time-out has passed fire.
  void DispResendDue();
  // Timer passes between resends for a smoothed round trip in ticks.
  static uint32_t ResendIntervalFor(uint32_t rttTicks);
  // Resend time-out in ticks for a smoothed round trip and four times its
  // variation, in ticks.
  static uint32_t RtoFor(uint32_t srttTicks, uint32_t rttVarX4);

 private:
  bool recvAckExRange(PGSocketUnit &u, uint32_t prio, uint32_t ackPos, uint32_t start, uint32_t length,
                      uint32_t &delivered);
  void recvAckRestart(PGSocketUnit &u, uint32_t path, const char *why);
  // Builds the ack of the receive side's state now (the free slots it
  // names count as advertised).
  PGSessAck buildAck(PGSocketUnit &u, uint32_t prio, bool range, uint32_t start, uint32_t length);
  // Sends an ack at once (what a burst owed the priority goes first).
  void sendAck(PGSocketUnit &u, uint32_t prio, bool range, uint32_t start, uint32_t length, uint32_t path);
  void sendAckNow(PGSocketUnit &u, const PGSessAck &a, uint32_t path);
  // An ack owed for an arriving block: at once, or owed until the burst ends.
  void oweAck(PGSocketUnit &u, const PGSessAck &a, uint32_t path, bool pinned);
  CPGSocketAckCoalesce::SendFn ackSender();
  // Times the path's probe when the ack answers it (never a resent block).
  void rttSample(PGSocketUnit &u, uint32_t prio, const PGSessAck &a, PGSocketPath &path);
  // The block a gap ack shows the peer has just placed behind the range.
  static bool heldAfterRange(const PGSessAck &a, uint32_t &held);
  // That block leaves the flight and waits for the cumulative ack.
  bool recvAckHeld(PGSocketUnit &u, uint32_t prio, uint32_t blockNo);
  // Every block sent on the same path before the peer's highest one has
  // arrived or is lost: it leaves the flight (a resend once blocks sent
  // after it arrived).
  void recvAckForward(PGSocketUnit &u, uint32_t prio, uint32_t top);
  // Marks missing the first block a gap ack names and the resends the
  // peer should hold by now; true when one was marked.
  bool recvAckOvertaken(PGSocketUnit &u, uint32_t prio, const PGSessAck &a, const PGSocketPath &path);
  uint32_t dispPrio(PGSocketUnit &u, uint32_t flag);
  uint32_t sendShare(PGSocketUnit &u, uint32_t prio, uint32_t budget, const PGSocketPath &path);
  void sendLowerKick(PGSocketUnit &u, uint32_t prio);
  // Send types: 1 resend, 2 resend asking an ack, 3 first send asking an
  // ack, 4 first send. 1 sent, 0 waits for a key, -1 failed, -2 the
  // transport's send buffer is full (nothing went; the block is unchanged).
  int sendBlock(PGSocketUnit &u, PGSocketBlock &block, uint32_t prio, uint32_t pos, uint32_t type,
                uint32_t path);
  bool resendEligible(const PGSocketSendSide &s, const PGSocketBlock &b, bool unacked) const;
  bool sendMultiPathRange(PGSocketUnit &u, uint32_t prio, bool unacked, bool firstRun);
  bool sendMultiPathSingle(PGSocketUnit &u, uint32_t prio, bool unacked);
  void sendMultiPathTop(PGSocketUnit &u, uint32_t prio);
  void prioTimerStart(PGSocketUnit &u, uint32_t prio, uint32_t bit);
  void prioTimerStop(PGSocketUnit &u, uint32_t prio, uint32_t bit);
  void resendFire(PGSocketUnit &u, uint32_t prio);

  PGSocketBlocksEnv m_env;
  CPGSocketAckCoalesce m_coalesce;
};
