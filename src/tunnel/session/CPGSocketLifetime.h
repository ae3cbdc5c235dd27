#pragma once
// CPGSocketLifetime: a session's lifetime. Takes a session from the table
// and sets it up (its queues, windows, cookie, paths and the transport's
// peer record), frees it with what it holds (its unsent blocks go to the
// node as timed out), frees or drops a staged session, restarts a
// session's handshake and counts again the sessions still connecting.
//
// No lock of its own: every call comes with the owner's section lock held.
// What it uses of the owner's other parts comes through
// PGSocketLifetimeEnv.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "CPGCrypto.h"
#include "CPGSocketEvents.h"
#include "CPGSocketPaths.h"
#include "CPGSocketTable.h"
#include "CPGSocketWake.h"
#include "CPGSocketWork.h"
#include "PGAddr.h"
#include "PGSessionBufPool.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"

struct PGSocketLifetimeEnv {
  IPGSockTransport *transport = nullptr;
  CPGSocketTable *table = nullptr;
  CPGSocketWork *sched = nullptr;
  CPGSocketEvents *events = nullptr;
  CPGSocketPaths *paths = nullptr;
  PGSessionBufPool *pool = nullptr;
  CPGCrypto *crypto = nullptr;
  CPGSocketWake *wake = nullptr;
  const std::atomic<uint32_t> *tick = nullptr;
  std::vector<uint32_t> *connectList = nullptr;  // sessions still connecting
  std::vector<uint32_t> *newPending = nullptr;   // staged sessions waiting for their event
  // Each priority's queue sizes and first window (the owner's settings).
  const uint16_t *sendSize = nullptr;
  const uint16_t *recvSize = nullptr;
  const uint16_t *initWnd = nullptr;
  // The count of sessions still connecting changed.
  std::function<void(uint32_t count)> connectingSet;
};

class CPGSocketLifetime {
 public:
  explicit CPGSocketLifetime(PGSocketLifetimeEnv env)
      : m_env(std::move(env)),
        m_transport(m_env.transport),
        m_table(*m_env.table),
        m_sched(*m_env.sched),
        m_events(*m_env.events),
        m_paths(*m_env.paths),
        m_pool(*m_env.pool),
        m_crypto(*m_env.crypto),
        m_wake(*m_env.wake),
        m_tick(*m_env.tick),
        m_connectList(*m_env.connectList),
        m_newPending(*m_env.newPending),
        m_sendSize(m_env.sendSize),
        m_recvSize(m_env.recvSize),
        m_initWnd(m_env.initWnd) {}
  CPGSocketLifetime(const CPGSocketLifetime &) = delete;
  CPGSocketLifetime &operator=(const CPGSocketLifetime &) = delete;

  // A new session toward addr with the node's parameter; null when the
  // table is full or the transport keeps no peer record for it.
  PGSocketUnit *Alloc(const PGAddr &addr, unsigned param);
  // Frees a used session and what it holds.
  void Free(PGSocketUnit &u);
  // Frees a staged session (a stale id does nothing).
  void NewFree(unsigned newId);
  // Drops the staged session from addr with its pending event.
  void NewDrop(const PGAddr &addr);
  // Starts the session's handshake again.
  void ResetInitStart(PGSocketUnit &u);
  // Keeps on the connecting list only the sessions still connecting.
  void RecountConnecting();

 private:
  PGSocketLifetimeEnv m_env;
  IPGSockTransport *m_transport;
  CPGSocketTable &m_table;
  CPGSocketWork &m_sched;
  CPGSocketEvents &m_events;
  CPGSocketPaths &m_paths;
  PGSessionBufPool &m_pool;
  CPGCrypto &m_crypto;
  CPGSocketWake &m_wake;
  const std::atomic<uint32_t> &m_tick;
  std::vector<uint32_t> &m_connectList;
  std::vector<uint32_t> &m_newPending;
  const uint16_t *m_sendSize;
  const uint16_t *m_recvSize;
  const uint16_t *m_initWnd;
};
