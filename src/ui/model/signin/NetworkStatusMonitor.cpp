/*
 * Reports the machine's network status to one handler from two sources: the change signal of Qt's
 * backend and a repeating route check. start() clears any earlier watch and queues a first report;
 * after that both sources lead into deliver(), which recomputes current() and calls the handler
 * only when the value differs from m_last. Queued callbacks carry the m_generation they were made
 * under, so a stop() or a new start() turns them into no-ops.
 */
#include "ui/model/signin/NetworkStatusMonitor.h"

#include "common/Reachability.h"

#include <QNetworkInformation>
#include <QPointer>

namespace {

// Site is grouped with Online, so an intranet without internet access still counts as Reachable.
// The other results are not final: current() then asks the routes.
NetworkStatus fromBackend(QNetworkInformation::Reachability reachability) {
  switch (reachability) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
      return NetworkStatus::Reachable;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
      return NetworkStatus::NotReachable;
    case QNetworkInformation::Reachability::Unknown:
      break;
  }
  return NetworkStatus::Unknown;
}

}  // namespace

SystemNetworkStatus::SystemNetworkStatus(IScheduler &scheduler, Source source,
                                         std::function<QString()> targetHost, QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_source(source), m_targetHost(std::move(targetHost)) {}

SystemNetworkStatus::~SystemNetworkStatus() {
  stop();
}

bool SystemNetworkStatus::backendPresent() {
  // Loaded on first use only: a backend may talk to the system bus.
  if (!m_backendTried && m_source == Source::Automatic) {
    // Set whatever the load returns, so a failed load is not repeated at the next start().
    m_backendTried = true;
    m_backend = QNetworkInformation::instance() ||
                QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  }
  return m_backend && QNetworkInformation::instance();
}

NetworkStatus SystemNetworkStatus::fromRoutes(const QString &host) {
  const auto target = host.isEmpty() ? Reachability::reachabilityForInternetConnection()
                                     : Reachability::reachabilityWithHostName(host);
  if (!target) return NetworkStatus::Unknown;
  return target->currentReachabilityStatus() == Reachability::NotReachable ? NetworkStatus::NotReachable
                                                                           : NetworkStatus::Reachable;
}

NetworkStatus SystemNetworkStatus::current() const {
  // The backend knows the way out; the routes also know a local target.
  if (m_backend && QNetworkInformation::instance() &&
      fromBackend(QNetworkInformation::instance()->reachability()) == NetworkStatus::Reachable)
    return NetworkStatus::Reachable;
  return fromRoutes(m_targetHost ? m_targetHost() : QString());
}

void SystemNetworkStatus::start(Handler handler) {
  // Runs before the empty-handler test, so start() with an empty handler amounts to stop().
  stop();
  if (!handler) return;
  m_handler = std::move(handler);
  const quint64 generation = ++m_generation;
  if (backendPresent()) {
    m_backendChange = connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged,
                              this, [this, generation] {
                                if (generation == m_generation) deliver();
                              });
  }
  // The first status goes out on its own turn, whatever it is.
  m_scheduler.after(0, this, [this, generation] {
    if (generation != m_generation) return;
    // deliver() stays shut until this point, so a backend change cannot overtake the first report.
    m_firstSent = true;
    m_last = current();
    // Scheduled before the handler runs, so a stop() made inside the handler finds the timer and
    // cancels it.
    scheduleRouteCheck();
    // The copy keeps the callable alive while it runs, since a stop() inside it clears m_handler.
    Handler handler = m_handler;
    handler(m_last);
  });
}

void SystemNetworkStatus::stop() {
  ++m_generation;
  m_handler = nullptr;
  m_firstSent = false;
  if (m_timer != 0) m_scheduler.cancel(m_timer);
  m_timer = 0;
  disconnect(m_backendChange);
}

void SystemNetworkStatus::scheduleRouteCheck() {
  if (!m_handler || m_timer != 0) return;
  const quint64 generation = m_generation;
  m_timer = m_scheduler.after(static_cast<int>(kRouteCheckInterval.count()), this, [this, generation] {
    m_timer = 0;
    if (generation != m_generation) return;
    deliver();
    // The handler may have stopped or restarted the watch; this chain then ends, and a restart
    // builds its own.
    if (generation == m_generation) scheduleRouteCheck();
  });
}

void SystemNetworkStatus::deliver() {
  if (!m_handler || !m_firstSent) return;
  const NetworkStatus status = current();
  if (status == m_last) return;
  m_last = status;
  Handler handler = m_handler;
  handler(status);
}
