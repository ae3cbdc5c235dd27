#pragma once
// CPGSocketPaths: a session's paths. One record per connect path of the
// session's peer, kept in step with the transport's path notices; the
// choice of the path each priority sends on (the cheapest, or several at
// once with multipath); the blocks in flight per path and each path's
// window; and the back-off of a path whose send failed.
//
// Path records live in the session unit and are touched only under the
// owner's section lock; the part has no lock and no state of its own. What
// it reads of the owner (its clock, its configured sizes, the transport's
// path list) and the one thing it asks of it (start a session's handshake
// again when the path it was on goes) come through PGSocketPathEnv.

#include <atomic>
#include <cstdint>
#include <functional>

#include "PGSessionTypes.h"
#include "PGSockTransport.h"

struct PGSocketPathEnv {
  IPGSockTransport *transport = nullptr;
  const std::atomic<uint32_t> *tick = nullptr;    // 10 ms ticks
  const std::atomic<uint32_t> *second = nullptr;  // seconds
  const uint16_t *sendSize = nullptr;             // per priority
  const uint32_t *initWndMax = nullptr;
  const uint32_t *serverMode = nullptr;
  // The handshake of the session starts again (its init path went).
  std::function<void(PGSocketUnit &)> restartInit;
};

class CPGSocketPaths {
 public:
  explicit CPGSocketPaths(PGSocketPathEnv env) : m_env(std::move(env)) {}

  static PGSocketPath *Find(PGSocketUnit &u, uint32_t id);
  void Append(PGSocketUnit &u, uint32_t id, uint32_t cost);
  static void ForgetChoices(PGSocketUnit &u);
  // A path notice of the transport: added or updated, or removed.
  void Notice(PGSocketUnit &u, bool add, uint32_t id, uint32_t cost);
  bool InBackoff(const PGSocketPath &p) const;
  void Backoff(PGSocketPath &p);
  void Open(const PGSocketUnit &u, PGSocketPath &p, uint32_t prio, uint32_t acked);
  uint32_t WndBound(const PGSocketUnit &u, const PGSocketPath &p, uint32_t prio) const;
  // Blocks an ack shows delivered on the path: its delivery rate, its
  // window's bound and pace, the send ring's room for the window.
  void Delivered(PGSocketUnit &u, uint32_t prio, PGSocketPath &p, uint32_t blocks);
  static void Take(PGSocketSendSide &s, const PGSocketPath &p);
  static void FlightLeave(PGSocketUnit &u, PGSocketBlock &b);
  // Reads the peer's paths from the transport into the unit's list.
  void Sync(PGSocketUnit &u);
  // Makes the cheapest path current; with force the most recently
  // announced one of that cost.
  void PrioMin(PGSocketUnit &u, bool force);
  // The path a priority sends on next; never null once the unit is in use.
  PGSocketPath *Select(PGSocketUnit &u, uint32_t prio);
  void SendResult(PGSocketUnit &u, PGSocketBlock &b, uint32_t asked, uint32_t used, bool sent);
  // The periodic check while a unit waits: the transport's time-out step,
  // and the newest cheapest path once the peer stayed silent too long.
  void Check(PGSocketUnit &u);

 private:
  void removed(PGSocketUnit &u, uint32_t id);
  uint32_t tick() const { return m_env.tick->load(); }
  uint32_t second() const { return m_env.second->load(); }

  PGSocketPathEnv m_env;
};
