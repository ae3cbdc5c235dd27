#pragma once
// Where work runs: the GUI thread (every view change, every completion a
// screen sees) or a background pool (file walks, hashing, local file stats).
// View models take an IExecutor through their constructor so tests can run
// both kinds of work by hand (tests/fakes/FakeExecutor.h).
//
// Threading: both operations may be called from any thread.

#include <QObject>

#include <functional>

class IExecutor {
 public:
  virtual ~IExecutor() = default;

  // Queues job on the GUI thread, after what is queued there already; skipped
  // when the context object is gone by then. Never runs inside this call.
  virtual void postMain(QObject *context, std::function<void()> job) = 0;
  // Runs job on a background thread; it must not touch widgets.
  virtual void postBackground(std::function<void()> job) = 0;
};

// Queued invocation on the application object's thread and the global pool.
class QtExecutor : public IExecutor {
 public:
  void postMain(QObject *context, std::function<void()> job) override;
  void postBackground(std::function<void()> job) override;
};

// The process's one QtExecutor, the fallback of code built without an
// executor of its own. It lives for the whole run: a background job may
// still hold it after whatever posted the job is gone.
IExecutor &processExecutor();
