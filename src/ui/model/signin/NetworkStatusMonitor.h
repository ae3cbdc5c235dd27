#pragma once
// Whether the computer is on a network, as a watched status: the network
// check of the web sign-on sheet's login button.
//
// INetworkStatusMonitor is the port. One status-change handler at a time:
// start() installs it (replacing an earlier one); it runs with the current
// status soon after, never inside start(), and again at every change, on the
// GUI thread, until stop(). The handler may call stop() itself.
//
// SystemNetworkStatus is the Linux monitor. It watches Qt's network-information
// backend (NetworkManager or GLib's netlink monitor) when one loads, and
// looks at the machine's own interfaces and routes (Reachability, no packet
// sent, no name resolved) every kRouteCheckInterval while started. Online
// by the backend is reachable; otherwise the routes decide, for the target
// host when one is given (a loopback or on-link host needs no default
// route), else for any route.
//
// Threading: GUI thread only.

#include "ui/model/Scheduler.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>

enum class NetworkStatus {
  Unknown,       // the monitor cannot tell (counted as reachable by the sheet)
  NotReachable,  // no route beyond the machine
  Reachable,
};

class INetworkStatusMonitor {
 public:
  using Handler = std::function<void(NetworkStatus status)>;
  virtual ~INetworkStatusMonitor() = default;
  virtual void start(Handler handler) = 0;
  virtual void stop() = 0;
};

class SystemNetworkStatus : public QObject, public INetworkStatusMonitor {
  Q_OBJECT
 public:
  enum class Source {
    Automatic,   // the network-information backend when present, else routes
    RouteCheck,  // the periodic route check only
  };
  static constexpr std::chrono::milliseconds kRouteCheckInterval{2000};

  // targetHost: the host name or address the status is about, read at each
  // check; null or empty: any route.
  explicit SystemNetworkStatus(IScheduler &scheduler, Source source = Source::Automatic,
                               std::function<QString()> targetHost = {}, QObject *parent = nullptr);
  ~SystemNetworkStatus() override;

  void start(Handler handler) override;
  void stop() override;
  bool isStarted() const { return static_cast<bool>(m_handler); }

  // The status now, from the backend or the routes.
  NetworkStatus current() const;
  // What the machine's routes say of the host (Reachability over the shared
  // route source); an empty host: any route.
  static NetworkStatus fromRoutes(const QString &host);

 private:
  bool backendPresent();
  void deliver();
  void scheduleRouteCheck();

  IScheduler &m_scheduler;
  const Source m_source;
  std::function<QString()> m_targetHost;
  bool m_backendTried = false;
  bool m_backend = false;
  Handler m_handler;
  bool m_firstSent = false;
  quint64 m_generation = 0;  // a stop or a new start drops queued deliveries
  NetworkStatus m_last = NetworkStatus::Unknown;
  IScheduler::TimerId m_timer = 0;
  QMetaObject::Connection m_backendChange;
};
