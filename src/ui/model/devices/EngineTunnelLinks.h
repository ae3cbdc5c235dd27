#pragma once
// ITunnelLinks over the tunnel glue (TTPChangeModel): every engine call runs
// on one worker thread of its own, in the order asked, and each answer comes
// back on the GUI thread, so the engine never blocks the screens. The
// installation identifier and the session's access token are read on the GUI
// thread when a call is asked.
//
// A link whose engine call fails answers "" (and writes "错误!" to standard
// output, as the glue's callers always did).
//
// Threading: construct, call and destroy on the GUI thread. The destructor
// waits for the engine call in flight (at most its time-out), then stops the
// engine when it was started.

#include "network/PPT/TTPChangeModel.h"
#include "ui/model/devices/DeviceListPorts.h"
#include "ui/model/session/SessionPorts.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class EngineTunnelLinks : public QObject, public ITunnelLinks {
 public:
  struct Options {
    TTPChangeModel::Options glue;
    std::function<QString()> installationId;  // empty: the keychain's
    std::function<QString()> accessToken;     // empty: the session's
    ISessionFacts *session = nullptr;         // the session (none: no token)
  };

  explicit EngineTunnelLinks(Options options, QObject *parent = nullptr);
  ~EngineTunnelLinks() override;

  void start(std::function<void(bool running)> done) override;
  void peerInfo(const QString &sid) override;
  void linkFresh(const QString &sid, std::function<void(const QString &address)> done) override;
  void linkAt(const QString &sid, const QString &address,
              std::function<void(const QString &address)> done) override;

 private:
  void post(std::function<void()> job);
  // Hands a result to the GUI thread.
  void deliver(std::function<void()> job);
  QString token() const;
  void run();

  Options m_options;
  TTPChangeModel m_glue;   // touched only on the worker
  bool m_started = false;  // worker only
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::thread m_worker;
};
