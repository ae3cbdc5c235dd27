/*
 * Runs the dialogs and requests by which a device is restarted, shut down, put to sleep, switched,
 * unbound or left, and by which a user is deleted. Each flow is a chain of callbacks that carries
 * its state in captures, not in members. Restart, shutdown, sleep, unbinding and leaving finish in
 * announce, which leads to leaveDevice, whereas deleteUser finishes in its caller's callback.
 * Local transfer records are touched only after both the device and the account have accepted the
 * change.
 */
#include "ui/model/settings/device/DeviceExitFlows.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/home/AccountExits.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/SettingsPorts.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDeviceExit, "drv.ui.settings.device")

DeviceExitFlows::DeviceExitFlows(DeviceManagerServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

bool DeviceExitFlows::isAdmin() const {
  return m_services.session->isAdmin();
}

QString DeviceExitFlows::token() const {
  const auto user = m_services.session->user();
  // No signed-in user and a user without a token both come out as an empty string, so callers
  // cannot tell the two apart.
  return user ? user->access_token().value_or(QString()) : QString();
}

QString DeviceExitFlows::serial() const {
  return m_services.session->serial();
}

QString DeviceExitFlows::ownUid() const {
  const auto user = m_services.session->user();
  return user ? user->uid().value_or(QString()) : QString();
}

void DeviceExitFlows::toast(QObject *anchor, const QString &text, const QString &fallback) {
  // The text that came with the reply takes precedence; the fallback is used only when that text
  // is empty.
  m_services.toasts->makeToast(anchor, text.isEmpty() ? fallback : text);
}

void DeviceExitFlows::showLocalModeNotice(QObject *anchor) {
  m_services.dialogs->confirm(anchor, {kUnavailableTitle, kUnavailable, false}, [](int) {});
}

// ---- Restart and shutdown ------------------------------------------------------------------

void DeviceExitFlows::power(DevicePower command, QObject *anchor) {
  // The admin right is tested here and not again in confirmPower or sendPower, so a new way into
  // the chain needs its own test.
  if (!isAdmin()) return toast(anchor, kNotAdmin);
  // Both pointers become null when their object is destroyed. The callbacks test self before using
  // it but hand where on untested, so the dialog and toast services can receive a null anchor.
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.device->raidRebuilding([self, where, command](bool rebuilding) {
    if (!self) return;
    if (!rebuilding) return self->confirmPower(command, where);
    // During a RAID rebuild the user answers two dialogs: this warning first, then the usual
    // question from confirmPower. Anything but kOk in either one ends the chain before a command
    // is sent.
    self->m_services.dialogs->confirm(where, {kNotice, kRaidWarning}, [self, where, command](int code) {
      if (self && code == IDialogs::kOk) self->confirmPower(command, where);
    });
  });
}

void DeviceExitFlows::confirmPower(DevicePower command, QObject *anchor) {
  const QString title = command == DevicePower::Reboot ? kRestartTitle : kShutdownTitle;
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.dialogs->confirm(anchor, {title, kPowerMessage}, [self, where, command](int code) {
    if (self && code == IDialogs::kOk) self->sendPower(command, where);
  });
}

void DeviceExitFlows::sendPower(DevicePower command, QObject *anchor) {
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.device->power(command,
                           [self, where, command](std::optional<QJsonObject> reply, const QString &text) {
                             if (!self) return;
                             const bool reboot = command == DevicePower::Reboot;
                             // A missing reply counts as failure, and the device list is not
                             // entered: the chain ends with the toast and announce is not reached.
                             if (!reply)
                               return self->toast(where, text, reboot ? kRestartFailed : kShutdownFailed);
                             self->announce(where, reboot ? kRestarted : kShutDown, kGotIt, kLeaveDelayMs);
                           });
}

// ---- Sleep -------------------------------------------------------------------------------------

void DeviceExitFlows::sleep(QObject *anchor) {
  if (!isAdmin()) return toast(anchor, kNotAdmin);
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.dialogs->confirm(anchor, {kNotice, kSleepQuestion}, [self, where](int code) {
    if (self && code == IDialogs::kOk) self->askTransfersThenSleep(where);
  });
}

void DeviceExitFlows::askTransfersThenSleep(QObject *anchor) {
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.device->transfersRunning([self, where](std::optional<QJsonValue> data, const QString &) {
    if (!self) return;
    // No answer, or one without "exist": nothing is known to be running.
    const bool running = data && data->isObject() && data->toObject().value(QStringLiteral("exist")).toBool();
    // toBool gives false for a value that is not a JSON boolean, so {"exist": true} leads to the
    // second question while {"exist": 1} goes straight to sleep.
    if (!running) return self->sendSleep(where);
    self->m_services.dialogs->confirm(where, {kNotice, kTransfersRunning}, [self, where](int code) {
      if (self && code == IDialogs::kOk) self->sendSleep(where);
    });
  });
}

void DeviceExitFlows::sendSleep(QObject *anchor) {
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.device->sleep([self, where](std::optional<QJsonValue> data, const QString &text) {
    if (!self) return;
    // The fixed text is put in front of the reply's text here, not used as a fallback as in
    // sendPower, so an empty reply text still leaves a message.
    if (!data) return self->toast(where, kSleepFailed + text);
    self->announce(where, kSlept, kSleepButton, kLeaveDelayMs);
  });
}

// ---- Switch, unbind, leave, delete -------------------------------------------------------------

void DeviceExitFlows::switchDevice(QObject *anchor) {
  if (m_services.session->isLocalMode()) return showLocalModeNotice(anchor);
  // Switching leaves at once, with no request to the device and no closing dialog.
  m_services.exits->leaveDevice();
}

void DeviceExitFlows::unbind(QObject *anchor) {
  // The progress display stays up across both requests, so each way out has to take it down: the
  // failure branch below hides it, and unbindFromAccount does so once the account has answered.
  m_services.toasts->showProgress(anchor, kUnbinding);
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.device->clearUsers([self, where](std::optional<QJsonObject> reply, const QString &text) {
    if (!self) return;
    if (!reply) {
      // The toast waits until the progress display is hidden. The callback captures the service
      // pointer instead of self, so it needs only the service to be alive, not this object.
      IToasts *toasts = self->m_services.toasts;
      toasts->hide([toasts, where, text] { toasts->makeToast(where, text); });
      return;
    }
    self->unbindFromAccount(where);
  });
}

void DeviceExitFlows::unbindFromAccount(QObject *anchor) {
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  // The account is asked second, after the device has cleared its users. Serial and token are read
  // at this point, not when unbind began.
  m_services.account->unbind(serial(), token(),
                             [self, where](std::optional<QJsonValue> data, const QString &text) {
                               if (!self) return;
                               // This comes before the result is looked at, so neither the error
                               // toast nor the closing dialog appears under the progress display.
                               self->m_services.toasts->forceHide();
                               if (!data) return self->toast(where, text);
                               // The device is gone from the account: only now do the local transfers,
                               // their records and the temporary folders go.
                               self->m_services.exits->clearTransferQueues();
                               self->m_services.cache->resetTransferStore();
                               self->m_services.cache->removeTemporaryFolders();
                               qCInfo(lcDeviceExit) << "unbound";
                               // With a delay of 0, answering the dialog calls leaveDevice
                               // directly, without the scheduler.
                               self->announce(where, kUnbound, kGotIt, 0);
                             });
}

void DeviceExitFlows::leave(QObject *anchor, const QString &done) {
  // The uid is read once and carried through both requests, so they name the same user even if the
  // session changes in between. The token and serial are read when the second request is sent.
  const QString uid = ownUid();
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  m_services.device->deleteUser(
      uid, [self, where, uid, done](std::optional<QJsonObject> reply, const QString &text) {
        if (!self) return;
        if (!reply) return self->toast(where, text);
        self->m_services.account->removeUser(
            self->token(), self->serial(), uid,
            [self, where, done](std::optional<QJsonValue> data, const QString &text) {
              if (!self) return;
              if (!data) return self->toast(where, text);
              self->m_services.exits->clearTransferQueues();
              self->m_services.cache->resetTransferStore();
              self->announce(where, done, kGotIt, 0);
            });
      });
}

void DeviceExitFlows::deleteUser(const QString &uid, QObject *anchor, std::function<void()> done) {
  QPointer<DeviceExitFlows> self(this);
  QPointer<QObject> where(anchor);
  // The callbacks are mutable so that done can be moved from one to the next; in a const lambda
  // std::move would copy it. Since the move empties the capture's claim on done, each reply is
  // expected to arrive once.
  m_services.device->deleteUser(uid, [self, where, uid, done = std::move(done)](
                                         std::optional<QJsonObject> reply, const QString &text) mutable {
    if (!self) return;
    if (!reply) return self->toast(where, text);
    self->m_services.account->removeUser(
        self->token(), self->serial(), uid,
        [self, where, done = std::move(done)](std::optional<QJsonValue> data, const QString &text) mutable {
          if (!self) return;
          if (!data) return self->toast(where, text);
          // Another user's account: this client's own transfers stay as they are.
          self->m_services.scheduler->after(kLeaveDelayMs, self, [done = std::move(done)] {
            if (done) done();
          });
        });
  });
}

// ---- The end ---------------------------------------------------------------------------------

void DeviceExitFlows::announce(QObject *anchor, const QString &message, const QString &button, int delayMs) {
  // The service pointers are copied so that leave does not refer to this object and still works
  // after it is destroyed; the services themselves must live longer.
  IAccountExits *exits = m_services.exits;
  IScheduler *scheduler = m_services.scheduler;
  // The dialog's answer code is ignored, so any answer leads to leaving. A positive delay is
  // counted from that answer, not from the moment the message appears.
  auto leave = [exits, scheduler, delayMs](int) {
    // The device is going away whatever happens to this page meanwhile.
    if (delayMs <= 0) return exits->leaveDevice();
    scheduler->after(delayMs, nullptr, [exits] { exits->leaveDevice(); });
  };
  // When confirm returns false, leave is called here so that the flow still ends in leaveDevice.
  // For it to run just once, confirm must not also call the callback in that case.
  if (!m_services.dialogs->confirm(anchor, {message, kBackToList, false, button}, leave))
    leave(IDialogs::kOk);
}
