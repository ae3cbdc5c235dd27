/*
 * Sends the home screen's requests about the device and the account, and folds each usable answer
 * into the members behind the getters or into the session. Request callbacks hold the object
 * through a QPointer and drop the answer once it is gone; those that write to the session also
 * pass the generation read when the request was sent. appear() starts the refreshes and a chain of
 * one-shot timers, and disappear() breaks that chain. m_timer links the two: a nonzero handle
 * means a tick is pending.
 */
#include "ui/model/home/HomeDeviceStatus.h"

#include "common/LogHelpers.h"
#include "network/services/WindowRegistry.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/settings/storage/StorageRecords.h"
#include "utils/JsonNumber.h"
#include "utils/StringExtended.h"

namespace {

// A missing key and a value of another type both give nothing, while an empty text counts as
// present, so callers can tell "not told" from "told to be empty".
std::optional<QString> textOf(const QJsonObject &object, const QString &key) {
  const QJsonValue value = object.value(key);
  return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The account's user id, given as text or as a whole number.
std::optional<QString> userIdOf(const QJsonObject &object) {
  const QJsonValue value = object.value(QStringLiteral("uid"));
  // Both forms end as text, so an id sent as the number 42 compares equal to a stored "42".
  if (value.isString() && !value.toString().isEmpty()) return value.toString();
  if (const std::optional<qint64> id = JsonNumber::toInteger<qint64>(value)) return QString::number(*id);
  return std::nullopt;
}

}  // namespace

HomeDeviceStatus::HomeDeviceStatus(const HomeServices &services, std::function<qint64()> deviceTaskCount,
                                   QObject *parent)
    : QObject(parent), m_services(services), m_deviceTaskCount(std::move(deviceTaskCount)) {
  // Until the device answers again, the rows follow the feature table the
  // sign-in loaded.
  m_groupRow = m_services.session->hasFeature(kGroupSpaceFeature);
  m_fastFolderRow = m_services.session->hasFeature(kFastFolderFeature);
  if (const auto user = m_services.session->user()) m_avatar = user->avatar().value_or(QString());
}

bool HomeDeviceStatus::isAdmin() const {
  const auto user = m_services.session->user();
  return user && user->admin() >= 1;
}

// ---- Transfer dot ----------------------------------------------------------------

void HomeDeviceStatus::appear() {
  fetchDeviceInfo();
  loadGroupSpaces();
  if (const auto user = m_services.session->user();
      user && !user->access_token().value_or(QString()).isEmpty()) {
    QPointer<HomeDeviceStatus> self(this);
    m_services.account->userInfo(
        [self, generation = m_services.session->sessionGeneration()](std::optional<QJsonObject> info) {
          if (self) self->applyCenterUserInfo(info, generation);
        });
  }
  fetchSystemFeatures();
  checkDiskStatus();
  // One timer per appearance: the previous one stops first.
  disappear();
  refreshTransferDot();
  scheduleTick();
}

// Can be called with no timer pending, as appear() does on a first showing: handle 0 skips the
// cancel. Requests already sent are not cancelled, and their answers still apply.
void HomeDeviceStatus::disappear() {
  if (m_timer) m_services.scheduler->cancel(m_timer);
  m_timer = 0;
}

// Each tick arms the next one, so this may run only while no timer is pending; otherwise the older
// handle would be overwritten and its chain could no longer be cancelled.
void HomeDeviceStatus::scheduleTick() {
  m_timer = m_services.scheduler->after(kStatusIntervalMs, this, [this] {
    m_timer = 0;
    refreshTransferDot();
    scheduleTick();
  });
}

void HomeDeviceStatus::refreshTransferDot() {
  // Only a crossing between zero and one task is signalled: going from 0 to 1 emits changed(),
  // going from 3 to 5 does not. A missing counter function adds 0.
  const qint64 tasks = m_services.transfers->uploadTaskCount() + m_services.transfers->downloadTaskCount() +
                       (m_deviceTaskCount ? m_deviceTaskCount() : 0);
  const bool dot = tasks >= 1;
  if (dot == m_dot) return;
  m_dot = dot;
  emit changed();
}

// ---- Storage gauge and firmware prompt ---------------------------------------------

HomeDeviceStatus::Gauge HomeDeviceStatus::gaugeOf(const std::optional<QList<SpaceInfo>> &spaces) {
  // The percentage covers all spaces together, but the label only the last one. With 100 of 400
  // and 50 of 200 used, the percentage is 150 * 100 / 600 = 25 and the label holds the second
  // space's texts. The product is formed in double, so large byte counts cannot overflow qint64.
  Gauge gauge;
  if (spaces && !spaces->isEmpty()) {
    qint64 used = 0;
    qint64 total = 0;
    for (const SpaceInfo &space : *spaces) {
      used += space.used;
      total += space.total;
    }
    // A total of 0 has no share to show: the gauge stays empty.
    gauge.percent = total > 0 ? static_cast<double>(used) * 100.0 / static_cast<double>(total) : 0;
    gauge.label = spaces->last().usedSpace + QLatin1Char('/') + spaces->last().totalSpace;
  }
  return gauge;
}

void HomeDeviceStatus::fetchTotalSpace() {
  QPointer<HomeDeviceStatus> self(this);
  m_services.device->totalSpace([self](std::optional<QList<SpaceInfo>> spaces) {
    if (!self) return;
    // Without an answer gaugeOf() returns the default gauge, so a failed request also replaces the
    // figures shown.
    const Gauge gauge = gaugeOf(spaces);
    self->m_gauge = gauge;
    emit self->changed();
  });
}

void HomeDeviceStatus::showGauge(const Gauge &gauge) {
  if (m_gauge == gauge) return;
  m_gauge = gauge;
  emit changed();
}

void HomeDeviceStatus::checkFirmwareUpgrade() {
  QPointer<HomeDeviceStatus> self(this);
  m_services.device->upgradeCheck([self](std::optional<QJsonValue> data) {
    // toBool() gives false for anything but a JSON boolean, so a missing "needup" or a number
    // there raises no prompt.
    if (!self || !data || !data->toObject().value(QStringLiteral("needup")).toBool()) return;
    // The role is read once and captured, so the text shown and the effect of OK agree even if the
    // session changes while the prompt is open.
    const bool admin = self->isAdmin();
    self->m_services.dialogs->confirm(
        self->m_window, {kUpgradeTitle, admin ? kUpgradeAdmin : kUpgradeUser, true}, [self, admin](int code) {
          if (self && code == IDialogs::kOk && admin) emit self->upgradeRequested();
        });
  });
}

// ---- Device record, groups, user ---------------------------------------------------

void HomeDeviceStatus::fetchDeviceInfo() {
  const auto user = m_services.session->user();
  if (!user || user->access_token().value_or(QString()).isEmpty()) return;
  QPointer<HomeDeviceStatus> self(this);
  // The record of the device asked about: after a sign-out (or another
  // sign-in) the current record is someone else's.
  m_services.account->deviceRecords(
      *user->access_token(), user->sn().value_or(QString()),
      [self, generation = m_services.session->sessionGeneration()](std::optional<QJsonArray> records) {
        if (!self || !records || records->isEmpty()) return;
        const QJsonObject first = records->first().toObject();
        const auto product = textOf(first, QStringLiteral("product"));
        const auto model = textOf(first, QStringLiteral("model"));
        // The user is read again here, not captured at the send, so that fields saved by other
        // answers in the meantime are not overwritten with older values.
        auto current = self->m_services.session->user();
        if (!current || (!product && !model)) return;
        if (product) current->setProduct(product);
        if (model) current->setModel(model);
        self->m_services.session->saveUser(*current, generation);
      });
}

void HomeDeviceStatus::loadGroupSpaces() {
  QPointer<HomeDeviceStatus> self(this);
  // The groups of the device asked: after a sign-out (or another sign-in)
  // they would name the groups of a device the session no longer has.
  m_services.device->groupSpaces(
      [self, generation = m_services.session->sessionGeneration()](std::optional<QJsonValue> data) {
        // An empty list passes this check and sets an empty dictionary; only a missing or
        // non-array answer keeps the old groups.
        if (!self || !data || !data->isArray()) return;
        QVariantMap groups;
        for (const QJsonValue &entry : data->toArray()) {
          const QJsonObject group = entry.toObject();
          const auto path = textOf(group, QStringLiteral("path"));
          if (!path) continue;
          QVariantMap record;
          // Absent keys are left out of the record instead of being stored as null. If two entries
          // share a path, the later one replaces the earlier.
          for (const char *key : {"name", "username"}) {
            if (group.contains(key)) record.insert(key, group.value(key).toVariant());
          }
          groups.insert(*path, record);
        }
        self->m_services.session->setGroupDictionary(groups, generation);
      });
}

void HomeDeviceStatus::applyCenterUserInfo(const std::optional<QJsonObject> &info, quint64 generation) {
  if (!info) return;
  const std::optional<QString> nickname =
      StringExtended::shownName(textOf(*info, QStringLiteral("nickname")));
  std::optional<QString> avatar = textOf(*info, QStringLiteral("avatar"));
  // Has to happen before the comparison below: the record stores the address already replaced, so
  // comparing the raw "native:/" form would report a change on every appearance.
  if (avatar) avatar->replace(kAvatarPrefix, m_services.session->centerAddress());
  auto user = m_services.session->user();
  if (!user) return;
  // A QR sign-in's record knows no user id (the code's confirmation has
  // none): the account's own record gives it.
  const std::optional<QString> uid = userIdOf(*info);
  const bool newUid = uid && uid != user->uid();
  // A missing nickname or avatar clears the stored one, whereas a missing user id keeps the id
  // already known.
  if (nickname != user->nickname() || avatar != user->avatar() || newUid) {
    user->setNickname(nickname);
    user->setAvatar(avatar);
    if (newUid) user->setUid(uid);
    // A refused save means the answer belongs to an ended session, so the avatar shown must not
    // change either.
    if (!m_services.session->saveUser(*user, generation)) return;
  }
  m_avatar = user->avatar().value_or(QString());
  emit changed();
}

// ---- Features and disks --------------------------------------------------------------

void HomeDeviceStatus::fetchSystemFeatures() {
  QPointer<HomeDeviceStatus> self(this);
  m_services.device->systemInfo(
      [self, generation = m_services.session->sessionGeneration()](std::optional<QJsonValue> firmware) {
        if (!self || !firmware) return;
        // The system information request also reloads the feature table, so the rows are read only
        // after its answer.
        self->m_groupRow = self->m_services.session->hasFeature(kGroupSpaceFeature);
        self->m_fastFolderRow = self->m_services.session->hasFeature(kFastFolderFeature);
        const QJsonObject facts = firmware->toObject();
        const QJsonValue version = facts.value(QStringLiteral("version"));
        const QJsonValue verno = facts.value(QStringLiteral("verno"));
        // Both values are required, so the stored version text and number come from the same
        // answer.
        if (version.isString() && verno.isDouble()) {
          if (auto user = self->m_services.session->user()) {
            user->setSysVersion(version.toString());
            user->setSysVerno(verno.toInteger());
            self->m_services.session->saveUser(*user, generation);
          }
        }
        emit self->changed();
      });
}

void HomeDeviceStatus::checkDiskStatus() {
  QPointer<HomeDeviceStatus> self(this);
  m_services.device->diskGroup([self](std::optional<QJsonObject> reply) {
    if (!self || !reply) return;
    const QJsonValue data = reply->value(QStringLiteral("data"));
    // A reply without a disk-group record says nothing about the disks.
    if (!data.isObject()) return;
    const FormatGroupModel group = FormatGroupModel::fromData(data);
    const qint64 count = group.current_count;
    const bool active = group.active;
    // A nonzero count with an active group is the only case without an alert. A count of 2 with an
    // inactive group is reported as unusable disks; a count of 0 is reported as no disk, whatever
    // the active flag says.
    if (count != 0 && active) return;
    if (count != 0) {
      self->showDiskAlert(kDiskUnusable);
    } else {
      self->showDiskAlert(self->isAdmin() ? kNoDiskAdmin : kNoDiskUser);
    }
  });
}

void HomeDeviceStatus::showDiskAlert(const QString &text) {
  // The callback captures the registry instead of this object, so it still works if the model is
  // destroyed while the alert is open. The result code is ignored: however the alert ends, the
  // device list follows.
  WindowRegistry *windows = m_services.windows;
  m_services.dialogs->confirm(m_window, {QStringLiteral("提示"), text, false}, [windows, text](int) {
    printLog(QStringLiteral("disk alert ended: %1").arg(text));
    windows->closeAllOtherWindows();
    windows->showDeviceList();
  });
}
