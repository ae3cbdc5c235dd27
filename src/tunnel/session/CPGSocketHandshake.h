#pragma once
// CPGSocketHandshake: a session's handshake and key agreement. The InitQ /
// InitR exchange with cookies, staged incoming sessions for queries and
// blocks from unknown peers, the key exchange (EncQ / EncR through
// CPGCrypto), and the handshake's and the key query's resend and give-up on
// the timer pass.
//
// No lock and no state of its own: sessions live in the owner's table and
// every call comes with the owner's section lock held. What it uses of the
// owner's other parts (the table, the work lists, the event queue, the
// paths, the key store, the block pool) and the few owner steps it needs
// come through PGSocketHandshakeEnv.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CPGCrypto.h"
#include "CPGSocketEvents.h"
#include "CPGSocketPaths.h"
#include "CPGSocketTable.h"
#include "CPGSocketWork.h"
#include "PGSessionBufPool.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"

struct PGSocketHandshakeEnv {
  IPGSockTransport *transport = nullptr;
  CPGSocketTable *table = nullptr;
  CPGSocketWork *sched = nullptr;
  CPGSocketEvents *events = nullptr;
  CPGSocketPaths *paths = nullptr;
  CPGCrypto *crypto = nullptr;
  PGSessionBufPool *pool = nullptr;
  const std::string *name = nullptr;  // this station's name
  const std::atomic<uint32_t> *tick = nullptr;
  const std::atomic<uint32_t> *second = nullptr;
  std::vector<uint32_t> *connectList = nullptr;  // sessions in their handshake
  std::vector<uint32_t> *newPending = nullptr;   // staged sessions waiting for their event
  // A peer datagram refused.
  std::function<void()> drop;
  // Timer passes a handshake or key query waits before it gives up.
  std::function<uint32_t()> tryLimit;
  // The sessions in their handshake changed.
  std::function<void()> recountConnecting;
  // Queues a datagram (at mem's headroom) for the session's peer.
  std::function<int(PGSocketUnit &, uint8_t *mem, uint32_t memSize, uint32_t length, uint32_t path,
                    uint32_t flags)>
      send;
  // The send and receive sides start again after a reply or a query.
  std::function<void(PGSocketUnit &)> sendResetOnReply;
  std::function<void(PGSocketUnit &)> recvResetOnQuery;
};

class CPGSocketHandshake {
 public:
  explicit CPGSocketHandshake(PGSocketHandshakeEnv env) : m_env(std::move(env)) {}

  // Peer datagrams (section lock held): 1 when the session got work.
  int RecvInitQ(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path);
  int RecvInitR(const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path);
  int RecvEncQ(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path);
  int RecvEncR(const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path);
  // Stages an incoming session (a query, or a block with its datagram);
  // its staged id, or 0.
  unsigned NewAlloc(const PGAddr &src, uint32_t query, const char *name, uint32_t cookie, uint32_t path,
                    const uint8_t *block, uint32_t blockLen);

  // Dispatch steps; true when the step is done.
  bool InitStart(PGSocketUnit &u);
  bool InitQuery(PGSocketUnit &u);
  bool InitReply(PGSocketUnit &u);
  // Sends the key query (kind 3) or reply (kind 4).
  bool SendEnc(PGSocketUnit &u, uint8_t kind);
  // The handshake's and the key query's timers; true when work was marked.
  bool Timer(PGSocketUnit &u);

 private:
  bool sendInit(PGSocketUnit &u, uint8_t kind);
  int encGate(PGSocketUnit &u, uint32_t recvCookie, uint32_t path, const char *who, bool logInitSent);
  bool encRepeat(PGSocketUnit &u, uint16_t queryId);

  PGSocketHandshakeEnv m_env;
};
