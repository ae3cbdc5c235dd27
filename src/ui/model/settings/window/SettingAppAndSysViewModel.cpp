/*
 * Backs the settings window: it tracks the chosen tab and passes each tab's actions to the
 * matching service, while the safe-box tab has a model of its own. Settings are read from the
 * store on each call and not cached here; only the chosen tab and the member list are kept.
 * Setters write first and then emit changed(), so a listener that reads back gets the stored
 * value. Requests and dialogs answer through callbacks guarded by a QPointer.
 */
#include "ui/model/settings/window/SettingAppAndSysViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/SettingListModel.h"
#include "ui/model/settings/SettingRows.h"
#include "ui/model/settings/SettingsPorts.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/model/settings/users/UserSettingsPorts.h"
#include "ui/model/share/SharePorts.h"
#include "utils/DateText.h"
#include "utils/JsonNumber.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettingAppAndSys, "drv.ui.settings.window")

namespace {

// These bounds guard the cast to Tab in selectTab() and must match the enum, which runs from Basic
// = 1000 to Network = 1005. A new tab at the end needs kLastTab raised too.
constexpr int kFirstTab = 1000;
constexpr int kLastTab = 1005;

// The type is what tells the shared SettingRows code whether uploads or downloads are meant.
// Callers still have to set the right string to the current count.
SettingListModel countRecord(bool upload) {
  SettingListModel record;
  record.setType(upload ? SettingSwitchListItem::UploadCount : SettingSwitchListItem::DownloadCount);
  record.setCellType(SettingCellType::Popup);
  return record;
}

}  // namespace

SharedUserRow SharedUserRow::of(const Users &user, const QString &centerAddress) {
  SharedUserRow row;
  const QString nickname = user.nickname.value_or(QString());
  // An empty nickname is treated like a missing one, so the uid steps in for both.
  row.name = nickname.isEmpty() ? user.uid.value_or(QString()) : nickname;
  row.role = user.isAdmin ? QStringLiteral("管理员") : QStringLiteral("被分享用户");
  row.date = DateText::dayOf(JsonNumber::toInteger<qint64>(user.create_at).value_or(0));
  const QString avatar = user.avatar.value_or(QString());
  // "native:/" alone is 8 characters, so an address of 9 or more has something besides the bare
  // prefix.
  if (avatar.size() >= 9) {
    QString address = avatar;
    address.replace(QStringLiteral("native:/"), centerAddress);
    // The checks run after the replacement, so they also cover the centre address. If that is
    // empty, "native:/a.png" becomes "a.png", which has no scheme and gives no avatar.
    const QUrl url(address, QUrl::StrictMode);
    // Pictures load from the web only: never a local file or inline data.
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
        !url.host().isEmpty())
      row.avatar = url;
  }
  return row;
}

SettingAppAndSysViewModel::SettingAppAndSysViewModel(SettingAppAndSysServices services, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_safeBox(std::make_unique<SettingAppAndSysSafeBoxModel>(services.safeBox)) {}

SettingAppAndSysViewModel::~SettingAppAndSysViewModel() = default;

void SettingAppAndSysViewModel::setView(QObject *view) {
  m_view = view;
  // The safe-box model shows its own toasts and dialogs, so it needs the same view.
  m_safeBox->setView(view);
}

void SettingAppAndSysViewModel::toast(const QString &text) {
  m_services.toasts->makeToast(m_view, text);
}

// ---- Tabs ----------------------------------------------------------------------------------

void SettingAppAndSysViewModel::appear() {
  // The tab is set directly and not through selectTab(), as the basic tab needs no request.
  m_tab = Tab::Basic;
  m_safeBox->clearFields();
  emit changed();
}

void SettingAppAndSysViewModel::close() {
  m_safeBox->clearFields();
}

void SettingAppAndSysViewModel::selectTab(int atag) {
  // Resetting first means a refused tag leaves no tab chosen, not the previous one. For example,
  // 1006 is out of range, and 1005 is refused while networkVisible() is false; 1002 becomes
  // Sharing.
  m_tab.reset();
  if (atag >= kFirstTab && atag <= kLastTab && (atag != int(Tab::Network) || networkVisible()))
    m_tab = static_cast<Tab>(atag);
  emit changed();
  // The request follows changed(), so the tab switch does not wait for the reply. The member list
  // reports its arrival separately through sharedUsersChanged().
  if (m_tab == Tab::Sharing) reloadSharedUsers();
}

bool SettingAppAndSysViewModel::networkVisible() const {
  return m_services.session->isAdmin() && m_services.exits->services().device->modelFacts().fiveBays;
}

// ---- Basic ---------------------------------------------------------------------------------

QString SettingAppAndSysViewModel::identityText(Identity which) const {
  const auto user = m_services.session->user();
  // Without a signed-in user each identity is empty, the same as a value the user record lacks.
  if (!user) return {};
  switch (which) {
    case Identity::Serial:
      return user->sn().value_or(QString());
    case Identity::Uid:
      return user->uid().value_or(QString());
    case Identity::Address:
      return user->deviceIP().value_or(QString());
    case Identity::Mac:
      return user->deviceMac().value_or(QString());
  }
  return {};
}

void SettingAppAndSysViewModel::copy(Identity which) {
  m_services.clipboard->setText(identityText(which));
  toast(kCopied);
}

bool SettingAppAndSysViewModel::autoLogin() const {
  return m_services.settings->get(Settings::kAutoLoginSetting);
}

bool SettingAppAndSysViewModel::printLog() const {
  return m_services.settings->get(Settings::kPrintLog);
}

void SettingAppAndSysViewModel::setAutoLogin(bool on) {
  qCInfo(lcSettingAppAndSys) << (on ? "on" : "off");
  m_services.settings->set(Settings::kAutoLoginSetting, on);
  emit changed();
}

void SettingAppAndSysViewModel::setPrintLog(bool on) {
  qCInfo(lcSettingAppAndSys) << (on ? "on" : "off");
  m_services.settings->set(Settings::kPrintLog, on);
  emit changed();
}

void SettingAppAndSysViewModel::clearCache() {
  // The result is kept for the toast, so the temporary folders are removed even when the transfer
  // store could not be reset.
  const bool storeReset = m_services.cache->resetTransferStore();
  m_services.cache->removeTemporaryFolders();
  toast(storeReset ? kCacheCleared : IClientCache::kStoreNotReset);
}

// ---- Transfer ------------------------------------------------------------------------------

QStringList SettingAppAndSysViewModel::countItems(bool upload) const {
  SettingListModel record = countRecord(upload);
  const qint64 stored = upload ? m_services.settings->get(Settings::kUploadConcurrency)
                               : m_services.settings->get(Settings::kDownloadConcurrency);
  // The stored number passes through transferCount() before it is shown, here and in
  // chooseCount(), so both start from the same count.
  record.setRightString(QString::number(SettingRows::transferCount(stored)));
  return SettingRows::popupItems(record);
}

void SettingAppAndSysViewModel::chooseCount(bool upload, int index) {
  // The record is built just as in countItems(), so the index is resolved against the same type
  // and current count as the list it was picked from.
  SettingListModel record = countRecord(upload);
  const qint64 stored = upload ? m_services.settings->get(Settings::kUploadConcurrency)
                               : m_services.settings->get(Settings::kDownloadConcurrency);
  record.setRightString(QString::number(SettingRows::transferCount(stored)));
  if (const auto count = SettingRows::choosePopup(*m_services.settings, record, index))
    qCInfo(lcSettingAppAndSys) << "count" << *count;
  // Emitted also when choosePopup() returned nothing, so listeners can go back to the stored
  // count.
  emit changed();
}

bool SettingAppAndSysViewModel::overwrite() const {
  return SettingRows::overwriteChosen(*m_services.settings);
}

void SettingAppAndSysViewModel::setOverwrite(bool overwrite) {
  SettingRows::chooseOverwrite(*m_services.settings, overwrite);
  emit changed();
}

// ---- Sharing -------------------------------------------------------------------------------

QList<SharedUserRow> SettingAppAndSysViewModel::sharedRows() const {
  QList<SharedUserRow> rows;
  // Rows are built on each call from the stored users, with the centre address of the current
  // session.
  const QString center = m_services.session->centerAddress();
  for (const Users &user : m_shared) rows.append(SharedUserRow::of(user, center));
  return rows;
}

void SettingAppAndSysViewModel::reloadSharedUsers() {
  if (!m_services.members->canList()) return toast(kLocalMode);
  QPointer<SettingAppAndSysViewModel> self(this);
  m_services.members->deviceUsers([self](std::optional<QList<Users>> users, QString text) {
    if (!self) return;
    // A failed read leaves m_shared untouched, so the members read earlier stay listed.
    if (!users) return self->toast(text);
    self->m_shared = std::move(*users);
    emit self->sharedUsersChanged();
  });
}

void SettingAppAndSysViewModel::addSharedUser() {
  // The local-mode check comes first, so such a sign-in is told that an account is needed,
  // whatever its rights are.
  if (!m_services.members->canList()) return toast(kLocalMode);
  if (!m_services.session->isAdmin()) return toast(kNoShareRight);
  const auto user = m_services.session->user();
  const QString token = user ? user->access_token().value_or(QString()) : QString();
  QPointer<SettingAppAndSysViewModel> self(this);
  m_services.account->inviteCode(token, m_services.session->serial(),
                                 [self](std::optional<QJsonValue> data, const QString &text) {
                                   if (!self) return;
                                   if (!data) return self->toast(text);
                                   // toObject() gives an empty object when the data is something
                                   // else, so the lookup then finds no text and the check below
                                   // ends it.
                                   const QJsonValue code = data->toObject().value(QLatin1String("code"));
                                   // A code that is not text opens nothing.
                                   if (!code.isString()) return;
                                   emit self->showQrCode(code.toString());
                                 });
}

// ---- Device manager ------------------------------------------------------------------------

void SettingAppAndSysViewModel::shutdown() {
  m_services.exits->power(DevicePower::Halt, m_view);
}

void SettingAppAndSysViewModel::restart() {
  m_services.exits->power(DevicePower::Reboot, m_view);
}

void SettingAppAndSysViewModel::unbind() {
  const bool admin = m_services.session->isAdmin();
  QPointer<SettingAppAndSysViewModel> self(this);
  // The role read here picks only the wording. Nothing is sent until the callback gets OK.
  m_services.dialogs->confirm(
      m_view, {admin ? kUnbindTitle : kLeaveTitle, admin ? kUnbindMessage : kLeaveMessage, true},
      [self](int code) {
        if (!self || code != IDialogs::kOk) return;
        // Asked again: the answer may come much later.
        if (self->m_services.session->isAdmin())
          self->m_services.exits->unbind(self->m_view);
        else
          self->m_services.exits->leave(self->m_view, DeviceExitFlows::kUnbound);
      });
}
