/*
 * Logs in to a bound device when its card is clicked and leads on to the home window. The road is
 * a chain of asynchronous steps: probe, token login, saving the session, disk check, network
 * information, permissions, home. A failed probe branches off to a sleep check, which may offer to
 * wake the device and then start the road again. The session generation taken at the click travels
 * through the login steps, so a session that has ended meanwhile cannot be written to. Replies
 * hold a QPointer and stop when this object is gone.
 */
#include "ui/model/devices/BoundDeviceConnection.h"

#include "common/LogHelpers.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/devices/DeviceSessionSave.h"
#include "ui/model/settings/storage/StorageRecords.h"

namespace {

const QString kNotice = QStringLiteral("提示");
const QString kKnown = QStringLiteral("知道了");
const QString kOk = QStringLiteral("确定");
const QString kLoggingIn = QStringLiteral("登录设备");
const QString kTooOld = QStringLiteral("设备固件版本过低，请前往手机APP升级固件后继续使用。");
const QString kNoAddress = QStringLiteral("无法连接到您的设备，请检查设备和网络状态");
const QString kFirmwareTooLow =
    QStringLiteral("您当前设备的固件版本太低，请在手机客户端升级固件后重新登录mac客户端。");
const QString kSleeping = QStringLiteral("设备处于休眠状态！");
const QString kWaking = QStringLiteral("设备正在唤醒");
const QString kUnreachable = QStringLiteral("设备无法访问！");
const QString kNoAccess = QStringLiteral("此设备无法访问！");
const QString kWakePrompt = QStringLiteral("设备处于休眠状态, 是否唤醒设备？");
const QString kWakingUp = QStringLiteral("正在唤醒...");
const QString kMismatchTitle = QStringLiteral("版本不匹配");
const QString kTestAppText =
    QStringLiteral("当前APP为测试版本，访问的设备为正式版本，请安装正式版本APP或联系客服");
const QString kReleaseAppText =
    QStringLiteral("当前APP为正式版本，访问的设备为测试版本，请安装测试版本APP或联系客服");
const QString kInvalidToken = QStringLiteral("Invalid access 'token'");
const QString kDiskUnusable = QStringLiteral("硬盘无法使用，请使用手机进行格式化！");
const QString kNoDiskAdmin = QStringLiteral("当前未识别到硬盘，设备无法正常使用，请关机后插入硬盘！");
const QString kNoDiskUser =
    QStringLiteral("当前未识别到硬盘，设备无法正常使用，请联系管理员关机后插入硬盘！");

}  // namespace

BoundDeviceConnection::BoundDeviceConnection(Services services, DeviceListViewModel *list, QObject *parent)
    : QObject(parent), m_s(std::move(services)), m_list(list) {
  if (list)
    connect(list, &DeviceListViewModel::cardClicked, this,
            &BoundDeviceConnection::loginBindedDeviceWithIndex);
}

// The pending tick captures this object directly, so it is cancelled before the object goes.
BoundDeviceConnection::~BoundDeviceConnection() {
  stopWakeTimer();
}

// The deployment setting can replace the marker; "staging" is the default. loginFailed compares
// the end of the center URL with it.
QString BoundDeviceConnection::stagingMarker() const {
  return m_s.settings->deploymentText(QStringLiteral("SERVER_STAGING_MARKER"), QStringLiteral("staging"));
}

// Keeps the count here and the one in the list's view model equal; changing the field directly
// would leave the list showing an old wait.
void BoundDeviceConnection::setWakeupWaitCount(int count) {
  m_wakeupWaitCount = count;
  if (m_list) m_list->setWakeupWaitCount(count);
}

// Shows a one-button dialog over the device table. While m_sleeping is set or after the list is
// gone nothing is shown, and closed is not run either, so no step the road depends on may be put
// in closed.
void BoundDeviceConnection::alert(const QString &title, const QString &text, const QString &button,
                                  std::function<void()> closed) {
  if (m_sleeping || !m_list) return;
  // The answer code is ignored: closed runs however the dialog ends.
  m_s.dialogs->confirm(m_list->table(), {title, text, false, button, {}}, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
}

void BoundDeviceConnection::notice(const QString &text, std::function<void()> closed) {
  alert(kNotice, text, kKnown, std::move(closed));
}

// Replaces the progress with a short message. The toast is made in hide's completion, so the two
// do not overlap, and the table is looked up again there because the list may have gone in
// between.
void BoundDeviceConnection::transient(const QString &text) {
  QPointer<DeviceListViewModel> list = m_list;
  IToasts *toasts = m_s.toasts;
  toasts->hide([list, toasts, text] {
    if (list && list->table()) toasts->makeToast(list->table(), text);
  });
}

void BoundDeviceConnection::loginBindedDeviceWithIndex(int index) {
  if (!m_list) return;
  const QList<TunnelDeviceRef> &records = m_list->records();
  if (records.isEmpty() || index < 0 || index >= records.size()) return;
  // A copy of the handle, not a reference into the list: the record is still needed in replies
  // that come after the list may have been reloaded.
  const TunnelDeviceRef record = records.at(index);
  if (record->elink == 1) {
    notice(kTooOld, [] { printLog(kTooOld); });
    return;
  }
  if (!record->vip) {
    notice(kNoAddress, [] { printLog(kNoAddress); });
    return;
  }
  const QString url = DeviceSessionSave::deviceUrl(*record->vip);
  // Set before the requests because saveSession reads this status back and hands it to
  // applyDeviceLogin.
  PPTStatusInfo::setPPTStatusWithStatus(true);
  if (m_list->table()) m_s.toasts->showProgress(m_list->table(), kLoggingIn);
  const auto current = m_s.session->user();
  const QString token = current ? current->access_token().value_or(QString()) : QString();
  QPointer<BoundDeviceConnection> self(this);
  // The generation is read now, as the request is sent, not when the reply comes. Read later, it
  // would be that of whatever session is current then, and the check in saveUser would no longer
  // catch a change.
  m_s.device->probe(url, [self, index, record, url, token, generation = m_s.session->sessionGeneration()](
                             std::optional<QJsonValue> value, const QString &text) {
    if (!self) return;
    // The value itself is not examined; that the device answered with one is enough to try the
    // token login.
    if (value) {
      self->tokenLogin(record, url, token, generation);
      return;
    }
    self->probed(index, record, url, value, text);
  });
}

void BoundDeviceConnection::probed(int index, const TunnelDeviceRef &record, const QString &url,
                                   const std::optional<QJsonValue> &, const QString &text) {
  // The marker may stand anywhere in the text. It means the device did answer, so checking whether
  // it sleeps would be pointless; other failures go on to sleepCheck.
  if (text.contains(QStringLiteral("当前版本太低-1"))) {
    notice(kFirmwareTooLow, [session = m_s.session] {
      const auto current = session->user();
      printLog(QStringLiteral("固件版本") +
               (current ? current->sysVersion().value_or(QString()) : QString()));
    });
    return;
  }
  sleepCheck(index, record, url);
}

void BoundDeviceConnection::sleepCheck(int index, const TunnelDeviceRef &record, const QString &url) {
  QPointer<BoundDeviceConnection> self(this);
  m_s.device->standby(QStringLiteral("status"), url,
                      [self, index, record, url](std::optional<QJsonValue> data, const QString &) {
                        if (self) self->sleepReplied(index, record, url, data);
                      });
}

void BoundDeviceConnection::sleepReplied(int index, const TunnelDeviceRef &record, const QString &url,
                                         const std::optional<QJsonValue> &data) {
  // No answer to the status request either: the device is reported as not accessible and the road
  // ends here.
  if (!data) {
    transient(kNoAccess);
    return;
  }
  const QJsonObject reply = data->toObject();
  // The login progress is removed before the dialog opens, so it does not stay behind the notice.
  const auto sleepAlert = [this](const QString &text) {
    m_s.toasts->forceHide();
    notice(text);
  };
  // A reply with "state" is judged by that alone; "wake" counts when "state" is absent.
  if (reply.contains(QStringLiteral("state"))) {
    // A state that is not an integer becomes -1 and falls to the default, as does 1: both are
    // shown as unreachable.
    switch (reply.value(QStringLiteral("state")).toInteger(-1)) {
      case 3:
        // Waking is offered to administrators. A missing admin field counts as 0, so that user
        // just reads that the device sleeps.
        if (record->admin.value_or(0) >= 1)
          offerWake(index, url);
        else
          sleepAlert(kSleeping);
        return;
      case 2:
        sleepAlert(kSleeping);
        return;
      case 0:
        sleepAlert(kWaking);
        return;
      default:
        transient(kUnreachable);
        return;
    }
  }
  // A missing or non-boolean "wake" reads as false and is shown as sleeping.
  if (reply.value(QStringLiteral("wake")).toBool())
    transient(kUnreachable);
  else
    sleepAlert(kSleeping);
}

// Asks whether to wake the device and, on OK, sends the wake request. The wait with its progress
// starts once the device has accepted that request, not at the click.
void BoundDeviceConnection::offerWake(int index, const QString &url) {
  m_s.toasts->forceHide();
  if (m_sleeping || !m_list) return;
  QPointer<BoundDeviceConnection> self(this);
  m_s.dialogs->confirm(m_list->table(), {kNotice, kWakePrompt, true}, [self, index, url](int code) {
    if (!self || code != IDialogs::kOk) return;
    self->m_s.device->standby(QStringLiteral("wake"), url,
                              [self, index, url](std::optional<QJsonValue> data, const QString &text) {
                                if (!self) return;
                                if (!data) {
                                  // Even without a text the toast area is cleared, so a refused
                                  // wake leaves nothing hanging.
                                  if (!text.isEmpty())
                                    self->transient(text);
                                  else
                                    self->m_s.toasts->hide({});
                                  return;
                                }
                                // The count starts at 1, so the first tick makes it 2.
                                self->setWakeupWaitCount(1);
                                if (self->m_list && self->m_list->table())
                                  self->m_s.toasts->showProgress(self->m_list->table(), kWakingUp);
                                // An earlier wait may still be ticking. Its timer is stopped and
                                // the generation raised, so that late probe replies from it are
                                // not taken for this wait.
                                self->stopWakeTimer();
                                ++self->m_generation;
                                self->wakeTick(index, url);
                              });
  });
}

// Schedules the next 5 s tick of the wake-up wait.
void BoundDeviceConnection::wakeTick(int index, const QString &url) {
  // Set together with scheduling and cleared as the tick fires; stopWakeTimer relies on it to know
  // whether m_wakeTimer still names a pending timer.
  m_wakeTimerRunning = true;
  m_wakeTimer = m_s.scheduler->after(kWakeTickMs, this, [this, index, url] {
    m_wakeTimerRunning = false;
    setWakeupWaitCount(m_wakeupWaitCount + 1);
    // With a kWakeLastTick of 3 the ticks would make the count 2, 3 and 4: the first two probe the
    // device and the third gives up, hides the progress and resets the count.
    if (m_wakeupWaitCount > kWakeLastTick) {
      printLog(QStringLiteral("wakeup timeout"));
      m_s.toasts->hide({});
      setWakeupWaitCount(0);
      return;
    }
    // The next tick is scheduled before the probe is sent, so a slow probe does not stretch the
    // wait, and the running flag is already true when a reply comes. Probing first could make a
    // quick reply look like one from a finished wait.
    wakeTick(index, url);
    QPointer<BoundDeviceConnection> self(this);
    const quint64 generation = m_generation;
    m_s.device->probe(url, [self, index, generation](std::optional<QJsonValue> value, const QString &) {
      if (!self || !value) return;
      printLog(QStringLiteral("wakeup ok"));
      // Several probes can be open at once. The first good reply stops the timer, so later ones
      // end here, as do replies that come after the time-out or belong to an older wait; the login
      // is thus restarted once.
      if (!self->m_wakeTimerRunning || generation != self->m_generation) return;
      self->stopWakeTimer();
      // After a pause the road begins again from the probe, since the session steps have not run
      // yet. The count is reset first, which ends the wait shown in the list.
      self->m_s.scheduler->after(kWakeRestartMs, self, [self, index] {
        if (!self) return;
        self->setWakeupWaitCount(0);
        self->loginBindedDeviceWithIndex(index);
      });
    });
  });
}

// Can be called at any time: without a pending tick it cancels nothing.
void BoundDeviceConnection::stopWakeTimer() {
  if (m_wakeTimerRunning) m_s.scheduler->cancel(m_wakeTimer);
  m_wakeTimerRunning = false;
}

// Exchanges the account token for a device login. A null result is the failure mark, and its text
// is what loginFailed tells the cases apart by.
void BoundDeviceConnection::tokenLogin(const TunnelDeviceRef &record, const QString &url,
                                       const QString &token, quint64 generation) {
  QPointer<BoundDeviceConnection> self(this);
  m_s.device->tokenLogin(token, url,
                         [self, record, generation](std::shared_ptr<UserInfo> result, const QString &text) {
                           if (!self) return;
                           if (!result) {
                             self->loginFailed(text);
                             return;
                           }
                           self->saveSession(*result, record, generation);
                         });
}

void BoundDeviceConnection::loginFailed(const QString &text) {
  // The codes are compared whole, so this one is not mistaken for the plain "-40001" below. It
  // means that app and device belong to different server environments.
  if (text == QStringLiteral("-40001_not_match")) {
    const QString center =
        m_s.centerUrl ? m_s.centerUrl() : m_s.session->centerAddress() + QStringLiteral("/drvserver");
    // A center URL that ends in the marker means this app is the test version, so the user is told
    // to install the release one, and the reverse otherwise.
    const QString message = center.endsWith(stagingMarker()) ? kTestAppText : kReleaseAppText;
    alert(kMismatchTitle, message, kKnown, [message] { printLog(message); });
    m_s.toasts->forceHide();
    return;
  }
  if (text == QStringLiteral("-40001")) {
    transient(kInvalidToken);
    return;
  }
  // A failure without a text still ends the wait visibly.
  if (text.isEmpty()) {
    m_s.toasts->hide({});
    return;
  }
  transient(text);
}

void BoundDeviceConnection::saveSession(const UserInfo &result, const TunnelDeviceRef &record,
                                        quint64 generation) {
  // The write first: refused (the session ended), nothing of the road runs.
  if (auto current = m_s.session->user()) {
    // The login result is merged into a copy of the current record, so a refused save leaves the
    // session's own record untouched.
    DeviceSessionSave::applyDeviceLogin(*current, result, *record, PPTStatusInfo::getPPTStatus());
    if (!m_s.session->saveUser(*current, generation)) {
      m_s.toasts->forceHide();
      return;
    }
    // Set after the save was accepted; a login that came too late must not mark another session as
    // signed in.
    m_s.session->setSignedIn(true);
  }
  m_s.host->renewFacade();
  checkDisks(generation);
}

void BoundDeviceConnection::checkDisks(quint64 generation) {
  QPointer<BoundDeviceConnection> self(this);
  // Evaluated when an alert is needed, so the wording follows the role in the record just saved:
  // an administrator is told to insert a disk, another user to contact the administrator.
  const auto noDisk = [session = m_s.session] { return session->isAdmin() ? kNoDiskAdmin : kNoDiskUser; };
  const bool sent = m_s.device->diskGroups(
      [self, noDisk, generation](std::optional<QJsonObject> reply, const QString &text) {
        if (!self) return;
        const auto diskAlert = [self](const QString &message) {
          self->alert(QString(), message, kOk, [message] { printLog(message); });
        };
        if (!reply) {
          // This one code is let through to the next step as if the disks were usable; any other
          // failure is treated as no disk.
          if (text == QStringLiteral("-43012"))
            self->fetchMac(generation);
          else
            diskAlert(noDisk());
          return;
        }
        const FormatGroupModel group = FormatGroupModel::fromData(reply->value(QStringLiteral("data")));
        // The count is tested before the active flag: with no disk the advice is to insert one,
        // whatever the flag says. Two disks with an active group go on, and two without one get
        // the advice to format.
        if (group.current_count == 0)
          diskAlert(noDisk());
        else if (group.active)
          self->fetchMac(generation);
        else
          diskAlert(kDiskUnusable);
      });
  if (!sent) printLog(QStringLiteral("no device managers for the disk check"));
}

// Completes the session record with the device's network information and starts the services. A
// failed request does not stop the road: the empty optional is handed to applyNetworkInfo and the
// login continues.
void BoundDeviceConnection::fetchMac(quint64 generation) {
  const QString url = m_s.session->baseUrl();
  QPointer<BoundDeviceConnection> self(this);
  m_s.device->networkInfo(url, [self, generation](std::optional<QJsonObject> data) {
    if (!self) return;
    if (auto record = self->m_s.session->user()) {
      DeviceSessionSave::applyNetworkInfo(*record, data);
      record->setLoginStat(2);
      // Stored before automatic login is switched on and the record becomes the session's current
      // one. If the store is refused because the generation is out of date, neither happens and
      // the services are not started.
      if (!self->m_s.session->storeUser(*record, generation)) {
        self->m_s.toasts->forceHide();
        return;
      }
      self->m_s.settings->set(Settings::kAutoLogin, true);
      self->m_s.session->setUser(*record, generation);
    }
    self->m_s.host->startServices();
    // Entering home goes through the scheduler and is bound to the generation by inSession, so
    // that a session ended in between does not open the home window.
    self->m_s.scheduler->after(0, self, self->m_s.session->inSession(generation, [self] {
      if (self) self->enterHome();
    }));
  });
}

void BoundDeviceConnection::enterHome() {
  // Held by a local copy that the completion also captures, because closing the other windows may
  // destroy this object along with its m_s.
  const std::shared_ptr<IConnectionHost> host = m_s.host;
  // The device list keeps its 登录设备 progress until the rights the home
  // window opens with are in (up to the device's time-out): the user is
  // never left without a window.
  QPointer<BoundDeviceConnection> self(this);
  host->refreshPermissions([self, host] {
    host->closeAllOtherWindows();
    // Tested after the windows are closed, since that call may be what ends this object.
    if (self) {
      emit self->closeWindowRequested();
      self->m_s.toasts->forceHide();
    }
    // Outside the test above: the home window opens even when this object went with its window.
    host->openHomeWindow();
  });
}
