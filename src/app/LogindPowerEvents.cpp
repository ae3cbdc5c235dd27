/*
 * Subscribes to logind's sleep signal once, at construction, and relays each one as willSleep or
 * didWake.
 */
#include "app/LogindPowerEvents.h"

#include "common/LogHelpers.h"

#ifdef DRV_HAVE_QTDBUS
#include <QDBusConnection>
#endif

LogindPowerEvents::LogindPowerEvents(QObject *parent) : PowerEvents(parent) {
#ifdef DRV_HAVE_QTDBUS
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  // connect answers false when the subscription fails, so the flag reports the subscription itself
  // and not merely a reachable bus.
  m_listening =
      bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                  QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
#endif
}

void LogindPowerEvents::prepareForSleep(bool start) {
  printLog(start ? QStringLiteral("computer will sleep") : QStringLiteral("computer did wake"));
  if (start)
    emit willSleep();
  else
    emit didWake();
}
