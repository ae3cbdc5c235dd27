#pragma once
// PGWakeGate: how a worker thread that sleeps until there is work is woken.
//
// Any thread may Wake it. A wake-up signals the thread only when it sleeps
// (or is about to: the flag is read under the gate's mutex, so a wake-up
// racing the sleep is never lost), and only once: further wake-ups before
// the thread runs cost no signal, nor do wake-ups while it runs (it looks
// for work again before it sleeps).
//
// Lending: while the thread sleeps with nothing pending, another thread
// may Borrow its work: it runs the work itself, and the sleeping thread
// stays asleep until the loan is returned (a wake-up meanwhile is kept and
// signalled at the Return), so the work never runs on two threads at once.
//
// Idle watch: Started and Stopped mark the thread's life; WaitIdle blocks
// another thread until the worker sleeps with nothing pending, no loan out
// and its owner's own idle hook true, or until it stopped.
//
// The gate's mutex is a leaf: nothing is called under it but the idle
// hook, which must only read.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class PGWakeGate {
 public:
  // Marks a wake-up pending and signals the thread if it sleeps.
  void Wake();
  // The worker: sleeps until a wake-up is pending and no loan is out, and
  // takes it.
  void Wait();
  // Takes a pending wake-up without waiting (a host that runs the work
  // itself, or a borrower about to run it); true when one was pending.
  bool Reset();
  // True while the worker sleeps with no wake-up pending and no loan out.
  bool Sleeping();
  // Signals sent to the sleeping worker so far.
  uint64_t Signals();

  // ---- Lending ----
  // True when the worker sleeps with nothing pending and nobody else has
  // borrowed: the caller now runs the work until it calls Return.
  bool Borrow();
  // Ends the loan; a wake-up raised during it wakes the worker now.
  void Return();
  // Loans made so far.
  uint64_t Loans();

  // ---- Idle watch ----
  void Started();
  void Stopped();
  // Blocks until the worker sleeps with nothing pending, no loan out and
  // the idle hook (if any) true, or has stopped (or never started). The
  // hook is asked each time the worker goes to sleep and on each watch.
  void WaitIdle();
  void SetIdleHook(std::function<bool()> hook) { m_idleHook = std::move(hook); }

 private:
  bool idleLocked() const;

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::condition_variable m_idleCond;
  bool m_pending = false;
  bool m_sleeping = false;
  bool m_lent = false;
  bool m_stopped = true;
  uint64_t m_signals = 0;
  uint64_t m_loans = 0;
  std::function<bool()> m_idleHook;
};
