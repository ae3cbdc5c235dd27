#pragma once
// Every delay a screen or a kit service waits for (a toast's 2 s, the HUD's
// fades, a 3 s status timer) goes through IScheduler, so tests step time with
// a fake clock (tests/fakes/FakeScheduler.h) instead of sleeping.
//
// Threading: after() and cancel() belong on the thread that owns the context
// object (the GUI thread for every screen); the job runs there.

#include <QObject>

#include <cstdint>
#include <functional>

class IScheduler {
 public:
  using TimerId = std::uint64_t;
  virtual ~IScheduler() = default;

  // Runs job once, ms milliseconds from now, unless the context object is
  // destroyed first or the timer is cancelled. A null context means the job
  // does not depend on any object. Never runs the job inside this call.
  virtual TimerId after(int ms, QObject *context, std::function<void()> job) = 0;
  // Forgets a pending job; an unknown or finished id is ignored.
  virtual void cancel(TimerId id) = 0;
};

// The real clock: one single-shot QTimer per job, on the calling thread.
class QtScheduler : public IScheduler {
 public:
  QtScheduler() = default;
  ~QtScheduler() override;
  TimerId after(int ms, QObject *context, std::function<void()> job) override;
  void cancel(TimerId id) override;

 private:
  struct Pending;
  Pending *m_pending = nullptr;  // created on first use
  TimerId m_next = 1;
};
