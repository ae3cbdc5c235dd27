/*
 * Drives one firmware upgrade as a state machine in which m_state decides which replies and events
 * still count. install sends the request, an accepted reply takes the event slot, handle turns
 * pushed events into signals, and a completed upgrade leads through a delayed reboot request to
 * leaving the device. Replies reach the object through a QPointer because they can outlive it.
 */
#include "ui/model/settings/device/FirmwareUpgrade.h"

#include "ui/model/Scheduler.h"
#include "ui/model/home/AccountExits.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUpgrade, "drv.ui.settings.upgrade")

FirmwareUpgrade::FirmwareUpgrade(Services services, QObject *parent)
    : QObject(parent), m_services(services) {}

FirmwareUpgrade::~FirmwareUpgrade() {
  // Runs before QObject's own destructor clears the QPointers to this object, so the event slot
  // can still match it as the owner.
  stopListening();
}

int FirmwareUpgrade::clampPercent(qint64 progress) {
  return static_cast<int>(std::clamp<qint64>(progress, 0, 100));
}

void FirmwareUpgrade::listen() {
  if (m_state == State::Failed) m_state = State::Offer;
  m_services.events->listen(this, [this](const MessagePushInfo &info) { handle(info); });
}

void FirmwareUpgrade::stopListening() {
  m_services.events->stopListening(this);
}

bool FirmwareUpgrade::isListening() const {
  return m_services.events->isListening(const_cast<FirmwareUpgrade *>(this));
}

void FirmwareUpgrade::install(const QString &url) {
  // Offer and Failed pass, so a failed upgrade can be tried again without calling listen first.
  if (m_state == State::Requesting || m_state == State::Listening || m_state == State::Rebooting) return;
  m_state = State::Requesting;
  QPointer<FirmwareUpgrade> self(this);
  m_services.device->install(url, [self](std::optional<QJsonObject> reply, const QString &text) {
    if (!self || self->m_state != State::Requesting) return;
    if (!reply) {
      self->m_state = State::Offer;
      emit self->refused(text);
      return;
    }
    // Takes the slot from whichever owner held it; that owner gets no further events.
    self->listen();
    self->m_state = State::Listening;
    emit self->accepted();
  });
}

void FirmwareUpgrade::handle(const MessagePushInfo &info) {
  if (info.channel != QLatin1String("sys") || info.action != QLatin1String("upgrade")) return;
  const bool own = m_state == State::Listening;
  const QString name = info.name.value_or(QString());
  const int percent = clampPercent(info.progress);
  // A progress of -1 ends the upgrade under any stage name, and failed then carries the clamped 0.
  if (info.progress < 0 || name == QLatin1String("failed")) {
    if (!own) return;
    stopListening();
    m_state = State::Failed;
    emit failed(percent);
    return;
  }
  if (name == QLatin1String("download")) return emit progressed(Stage::Download, percent);
  if (name == QLatin1String("install")) {
    qCInfo(lcUpgrade) << "complete";
    return emit progressed(Stage::Install, percent);
  }
  if (name != QLatin1String("complete") || !own) return;
  qCInfo(lcUpgrade) << "complete";
  stopListening();
  m_state = State::Rebooting;
  emit completed(percent);
  m_services.scheduler->after(kRebootDelayMs, this, [this] { reboot(); });
}

void FirmwareUpgrade::reboot() {
  QPointer<FirmwareUpgrade> self(this);
  IAccountExits *exits = m_services.exits;
  m_services.device->power(DevicePower::Reboot,
                           [self, exits](std::optional<QJsonObject> reply, const QString &text) {
                             // exits is captured on its own so that an accepted reboot still
                             // leaves the device when this object is gone; only the refusal needs
                             // self.
                             if (reply) return exits->leaveDevice();
                             if (!self) return;
                             // The device stays; the screen keeps its last status and may listen again.
                             self->m_state = State::Failed;
                             emit self->rebootRefused(text);
                           });
}
