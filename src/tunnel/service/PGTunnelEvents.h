#pragma once
// How the tunnel's events reach the application: the event thread that calls
// the application's callback, and the event cache that keeps events for a
// later "eventget" while none waits.
//
// Both queues supersede: a new peer event (5 online, 6 offline, 7 request
// failed) removes every queued, undelivered peer event with the same match
// text (the full peer id); a new tunnel event 10 or 11 removes queued 10s and
// 11s with the same match text (the client address). The application thus
// sees the last state, not every step.
//
// Threading: Push and Add from any thread; each queue has its own mutex. The
// callback runs on the event thread with no lock held, so it may call the
// entry points.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "PGThread.h"

using PGTunnelEventFn = void (*)(unsigned event, const char *param);

struct PGTunnelEvent {
  unsigned event = 0;
  std::string param;
  std::string match;  // what the event is about; never delivered
};

// True when a queued event `old` is replaced by a new event `ev` about the
// same thing.
bool pgTunnelEventSupersedes(unsigned ev, unsigned old);

// The application's callback thread.
class CPGTunnelCallback : public CPGThread {
 public:
  ~CPGTunnelCallback() override { Stop(); }
  // 1 (also without a callback: then no thread runs), 0 when the thread
  // cannot start.
  int Start(PGTunnelEventFn callback);
  void Push(unsigned event, const std::string &param, const std::string &match);
  // Ends the thread, drops what is queued and forgets the callback.
  void Stop();
  size_t Queued();

  // Bounds the queue of a stalled callback; the oldest event goes first.
  static constexpr size_t kQueueMax = 1024;

 protected:
  void Proc() override;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<PGTunnelEvent> m_queue;
  PGTunnelEventFn m_callback = nullptr;
  bool m_run = false;
};

// The event cache of "eventget": at most 16 events, the oldest dropped.
class PGTunnelEventCache {
 public:
  static constexpr size_t kMax = 16;
  void Add(unsigned event, const std::string &param, const std::string &match);
  bool Take(PGTunnelEvent &out);
  void Clear();
  size_t Size();

 private:
  std::mutex m_mutex;
  std::deque<PGTunnelEvent> m_list;
};

// The push cache of "pushget": at most 16 texts, the oldest dropped.
class PGTunnelPushCache {
 public:
  static constexpr size_t kMax = 16;
  void Add(const std::string &text);
  bool Take(std::string &out);
  void Clear();

 private:
  std::mutex m_mutex;
  std::deque<std::string> m_list;
};
