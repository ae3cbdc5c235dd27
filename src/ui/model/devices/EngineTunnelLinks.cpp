/*
 * Keeps blocking tunnel engine calls off the calling thread. A public method gathers what it needs
 * on the caller's thread and posts a job; the single worker runs the jobs in order and hands each
 * answer back through deliver(). The mutex guards the queue and the stop flag, while the glue and
 * m_started need no lock because only jobs touch them.
 */
#include "ui/model/devices/EngineTunnelLinks.h"

#include "common/MainKeychain/MainKeychain.h"

#include <QPointer>

#include <cstdio>

namespace {

void writeFailure() {
  std::fprintf(stdout, "错误!\n");
  std::fflush(stdout);
}

}  // namespace

EngineTunnelLinks::EngineTunnelLinks(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_glue(m_options.glue) {
  m_worker = std::thread([this] { run(); });
}

EngineTunnelLinks::~EngineTunnelLinks() {
  // Posted before m_stopping is set, so the worker still finds it: run() returns only once the
  // queue is empty. The job itself checks m_started, since a start queued earlier may yet set it.
  post([this] {
    if (m_started) m_glue.stopPPT();
  });
  {
    std::lock_guard g(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_worker.join();
}

void EngineTunnelLinks::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      if (m_jobs.empty()) return;  // stopping, nothing left
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    // Runs outside the lock, so post() never waits for a long engine call.
    job();
  }
}

void EngineTunnelLinks::post(std::function<void()> job) {
  {
    std::lock_guard g(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_wake.notify_one();
}

void EngineTunnelLinks::deliver(std::function<void()> job) {
  // Queued to this object's (the GUI) thread; dropped if the object is gone.
  QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection);
}

QString EngineTunnelLinks::token() const {
  if (m_options.accessToken) return m_options.accessToken();
  const auto user = m_options.session ? m_options.session->user() : std::nullopt;
  return user ? user->access_token().value_or(QString()) : QString();
}

void EngineTunnelLinks::start(std::function<void(bool running)> done) {
  const QString id = m_options.installationId ? m_options.installationId()
                                              : MainKeychain::getDeviceIDInKeychain().value_or(QString());
  post([this, id, done = std::move(done)]() mutable {
    const bool running = m_glue.connectStart(id) == 0;
    // Never reset, so a later failed start does not cancel the stop in the destructor.
    if (running) m_started = true;
    deliver([running, done = std::move(done)] {
      if (done) done(running);
    });
  });
}

void EngineTunnelLinks::peerInfo(const QString &sid) {
  post([this, sid] { m_glue.getPeeridInfo(sid); });
}

void EngineTunnelLinks::linkFresh(const QString &sid, std::function<void(const QString &address)> done) {
  // The capture reads the token now, on the caller's thread, not when the job runs.
  post([this, sid, token = token(), done = std::move(done)]() mutable {
    QString address;
    const int code = m_glue.connectPPt(sid, token, &address);
    if (code != 0) {
      writeFailure();
      // Drops whatever the failed call may have written, because "" is how callers recognise a
      // failure.
      address.clear();
    }
    deliver([address, done = std::move(done)] { done(address); });
  });
}

void EngineTunnelLinks::linkAt(const QString &sid, const QString &address,
                               std::function<void(const QString &address)> done) {
  post([this, sid, address, token = token(), done = std::move(done)]() mutable {
    const int code = m_glue.connectWithPPT(sid, address, token);
    if (code != 0) writeFailure();
    // Success answers with the address that was asked for.
    deliver([linked = code == 0 ? address : QString(), done = std::move(done)] { done(linked); });
  });
}
