/*
 * Holds what the detail panel of one user shows and carries out the permission changes made there.
 * Loading a user clears the texts and starts separate reads; the permission read and the guest
 * read are joined by a counter, and the layout is chosen once both have ended. Replies carry the
 * generation of their load and are dropped after a newer one. Administrator rights and the guest
 * flag decide which layout applies and whether an edit is sent at all.
 */
#include "ui/model/settings/users/UserAccountDetailModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "utils/DateText.h"
#include "utils/JsonNumber.h"

#include <QJsonArray>

namespace {

const QString kShare = QStringLiteral("share");
const QString kUsbDisk = QStringLiteral("usbdisk");
const QString kPrivate = QStringLiteral("private");
const QString kEtm = QStringLiteral("etm");

// None has no name on the device and gives an empty text; both callers turn None away before they
// get here.
QString permName(UserAccountDetailModel::Space space) {
  switch (space) {
    case UserAccountDetailModel::Space::Share:
      return kShare;
    case UserAccountDetailModel::Space::UsbDisk:
      return kUsbDisk;
    case UserAccountDetailModel::Space::Private:
      return kPrivate;
    case UserAccountDetailModel::Space::None:
      break;
  }
  return {};
}

// A number of the reply, 0 when missing, not a number or beyond 64 bits.
qint64 count(const QJsonObject &data, const char *key) {
  return JsonNumber::toInteger<qint64>(data.value(QLatin1String(key))).value_or(0);
}

}  // namespace

UserAccountDetailModel::UserAccountDetailModel(UserSettingsServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

// The position of a row is what chooseLevel receives, and its code is what goes to the device. The
// codes must stay the same three that levelTitle understands.
QList<SettingListModel> UserAccountDetailModel::levelRows() {
  QList<SettingListModel> rows;
  const auto add = [&rows](const QString &title, const QString &detail, const QString &code) {
    SettingListModel row;
    row.setTitle(title);
    row.setDetailString(detail);
    row.setCode(code);
    rows.append(row);
  };
  add(kAdminLevel, QStringLiteral("可访问、上传、下载、删除"), QStringLiteral("rw"));
  add(kReadLevel, QStringLiteral("可访问、下载，不可上传与删除"), QStringLiteral("r"));
  add(kNoLevel, QString(), QStringLiteral("-"));
  return rows;
}

// An unknown code gives nothing, and getUserPerm then leaves the level and switch as they were.
std::optional<QString> UserAccountDetailModel::levelTitle(const QString &perm) {
  if (perm == QLatin1String("rw")) return kAdminLevel;
  if (perm == QLatin1String("r")) return kReadLevel;
  if (perm == QLatin1String("-")) return kNoLevel;
  return std::nullopt;
}

// An "installed" of 2 and a "max" of 5 give "设备上限2/5". Data that is not an object reads as an
// empty one and gives "设备上限0/0".
QString UserAccountDetailModel::terminalText(const QJsonValue &data) {
  const QJsonObject object = data.toObject();
  return QStringLiteral("设备上限%1/%2").arg(count(object, "installed")).arg(count(object, "max"));
}

void UserAccountDetailModel::loadWithUser(const Users &user) {
  // Raising the generation first cuts off every reply still due for the previous user, including
  // those that would count down the join below.
  const quint64 generation = ++m_generation;
  m_user = user;
  m_layout = Layout::Pending;
  m_editing = Space::None;
  m_usedSpace.clear();
  m_terminal.clear();
  m_publicDetail.clear();
  m_usbDetail.clear();
  m_privateDetail.clear();
  emit changed();

  // The space and terminal reads stand outside the join: each fills its own text whenever it
  // arrives, and a failure leaves that text empty without holding up the layout.
  QPointer<UserAccountDetailModel> self(this);
  m_services.device->space(user.uid.value_or(QString()), [self, generation](std::optional<SpaceInfo> space) {
    if (!self || generation != self->m_generation || !space) return;
    self->m_usedSpace = space->usedSpace;
    emit self->changed();
  });
  // The limit lives on the account server, which local mode does not reach.
  if (!m_services.session->isLocalMode())
    m_services.account->terminalLimit(user.uid.value_or(QString()), m_services.session->serial(),
                                      [self, generation](std::optional<QJsonValue> data, const QString &) {
                                        if (!self || generation != self->m_generation || !data) return;
                                        self->m_terminal = terminalText(*data);
                                        emit self->changed();
                                      });
  // The counter must be set before the reads start, since a port may answer within the call, as
  // the network one does without a manager. Set afterwards, it would miss those answers and the
  // layout would stay pending.
  m_pendingReads = 2;
  getUserPerm();
  getSambaPerm();
}

QString UserAccountDetailModel::nickText() const {
  const QString nickname = m_user.nickname.value_or(QString());
  return nickname.isEmpty() ? m_user.uid.value_or(QString()) : nickname;
}

QString UserAccountDetailModel::loginText() const {
  return DateText::of(JsonNumber::toInteger<qint64>(m_user.login_at).value_or(0));
}

QStringList UserAccountDetailModel::permNames() const {
  QStringList names{kUsbDisk, kShare};
  // Names that depend on a feature are asked for only when the session reports that feature.
  if (m_services.session->hasFeature(kPrivateFeature)) names << kPrivate;
  if (m_services.session->hasFeature(kEtmFeature)) names << kEtm;
  return names;
}

bool UserAccountDetailModel::privateShown() const {
  return m_services.session->hasFeature(kPrivateFeature);
}

// Open guest access locks the private switch even for an administrator.
bool UserAccountDetailModel::privateEnabled() const {
  return m_services.session->isAdmin() && !m_guestOpen;
}

// Serves both the first load and the refresh after a level change; readEnded tells the two apart
// by the counter.
void UserAccountDetailModel::getUserPerm() {
  QPointer<UserAccountDetailModel> self(this);
  const quint64 generation = m_generation;
  const QString userName = m_user.username.value_or(QString());
  m_services.device->permissions(
      userName, permNames(), [self, generation, userName](std::optional<QJsonObject> reply, const QString &) {
        if (!self || generation != self->m_generation) return;
        if (!reply) {
          printLog(kPermReadFailed);
        } else {
          for (const QJsonValue &value : reply->value(QLatin1String("data")).toArray()) {
            const QJsonObject entry = value.toObject();
            if (entry.value(QLatin1String("username")).toString() != userName) continue;
            const QString name = entry.value(QLatin1String("perm_name")).toString();
            const QString perm = entry.value(QLatin1String("perm")).toString();
            // One code sets both the level title and the switch: "r" gives the read level with
            // access on, "-" gives no level with access off.
            const std::optional<QString> title = levelTitle(perm);
            if (name == kShare && title) {
              self->m_publicLevel = *title;
              self->m_publicAccess = perm != QLatin1String("-");
            } else if (name == kUsbDisk && title) {
              self->m_usbLevel = *title;
              self->m_usbAccess = perm != QLatin1String("-");
            } else if (name == kPrivate) {
              // The flag is accepted as a boolean or a number, where 0 means no and anything else
              // yes. Any other type, or a missing flag, keeps the earlier value.
              const QJsonValue has = entry.value(QLatin1String("has_perm"));
              if (has.isBool() || has.isDouble())
                self->m_privateAllowed = has.isBool() ? has.toBool() : has.toDouble() != 0;
            }
          }
        }
        // This runs after a failed read too; otherwise one failure would leave the join open and
        // the panel without a layout.
        emit self->changed();
        self->readEnded();
      });
}

void UserAccountDetailModel::getSambaPerm() {
  QPointer<UserAccountDetailModel> self(this);
  const quint64 generation = m_generation;
  m_services.device->sambaGuest([self, generation](std::optional<QJsonObject> reply, const QString &) {
    if (!self || generation != self->m_generation) return;
    if (!reply) {
      printLog(kGuestReadFailed);
    } else {
      // Missing or mistyped parts of the reply turn into empty objects, so the lookup cannot fail.
      // Only the exact texts "yes" and "no" change the flag.
      const QJsonValue guest = reply->value(QLatin1String("data")).toObject().value(QLatin1String("guest"));
      if (guest == QLatin1String("yes")) self->m_guestOpen = true;
      if (guest == QLatin1String("no")) self->m_guestOpen = false;
    }
    self->readEnded();
  });
}

void UserAccountDetailModel::readEnded() {
  // Re-reads after a level change are not part of the join.
  if (m_pendingReads <= 0) return;
  // The counter goes from 2 to 1 to 0, and whichever read ends last triggers the layout, so their
  // order does not matter.
  if (--m_pendingReads == 0) layOut();
}

// Accounts are compared by user name, not by uid. A missing user name counts as an empty one.
bool UserAccountDetailModel::isSameUser() const {
  const QString own = m_services.session->userName();
  return own == m_user.username.value_or(QString());
}

void UserAccountDetailModel::layOut() {
  const bool admin = m_services.session->isAdmin();
  const bool same = isSameUser();
  // The order of the cases matters. With guest access open, an administrator looking at another
  // user gets the locked layout, while the same administrator's own account falls through to the
  // next case. Anyone who is not an administrator gets the viewer layout whatever the guest
  // setting.
  if (m_guestOpen && admin && !same) {
    m_layout = Layout::GuestLocked;
    m_publicDetail = kPublicLocked;
    m_usbDetail = kUsbLocked;
    m_privateDetail = kPrivateLocked;
  } else if (admin && same) {
    m_layout = Layout::OwnAccount;
  } else if (!admin) {
    m_layout = Layout::Viewer;
    // A viewer is told to ask an administrator only where something is withheld: full access shows
    // no hint, while the read level or no access does.
    m_publicDetail = m_publicLevel == kAdminLevel ? QString() : kAskAdmin;
    m_usbDetail = m_usbLevel == kAdminLevel ? QString() : kAskAdmin;
  } else {
    m_layout = Layout::Admin;
    m_publicDetail.clear();
    m_usbDetail.clear();
    m_privateDetail.clear();
  }
  emit changed();
}

void UserAccountDetailModel::openLevels(Space space) {
  // Only the share and the USB disk have levels to choose from. Private space is a plain switch
  // and goes through setAccess.
  if (!m_services.session->isAdmin() || m_guestOpen) return;
  if (space != Space::Share && space != Space::UsbDisk) return;
  m_editing = space;
  emit changed();
}

void UserAccountDetailModel::hideLevels() {
  m_editing = Space::None;
  emit changed();
}

void UserAccountDetailModel::chooseLevel(int row) {
  const QList<SettingListModel> rows = levelRows();
  if (row < 0 || row >= rows.size() || m_editing == Space::None) return;
  // The rights are checked again because the guest read may have ended, or the session changed,
  // since the level list was opened.
  if (!m_services.session->isAdmin() || m_guestOpen) return;
  const QString code = rows.at(row).code();
  // "rw" and "r" are sent as a grant with that code, "-" as a ban with an empty level.
  const bool grant = code == QLatin1String("rw") || code == QLatin1String("r");
  QPointer<UserAccountDetailModel> self(this);
  const quint64 generation = m_generation;
  m_services.device->setPermission(grant ? QStringLiteral("grant") : QStringLiteral("ban"),
                                   grant ? code : QString(), m_user.username.value_or(QString()),
                                   permName(m_editing),
                                   [self, generation](std::optional<QJsonObject> reply, const QString &) {
                                     if (!self || generation != self->m_generation) return;
                                     if (reply) {
                                       self->toast(kPermSet);
                                       self->hideLevels();
                                     } else {
                                       self->toast(kPermRefused);
                                     }
                                     // The levels are read again after success and refusal alike,
                                     // because nothing here stores the chosen level itself: the
                                     // shown one comes from the device's reply.
                                     self->getUserPerm();
                                   });
}

// Switches at once and undoes the change if the device refuses. Unlike chooseLevel it does not
// read the permissions again, so a success leaves the value set here.
void UserAccountDetailModel::setAccess(Space space, bool allow) {
  if (!m_services.session->isAdmin() || m_guestOpen || space == Space::None) return;
  bool *state = space == Space::Share ? &m_publicAccess : space == Space::UsbDisk ? &m_usbAccess : nullptr;
  // The private flag may still be unknown. Its earlier value is then taken as the opposite of the
  // request: switching on counts as off before, and a refusal puts it back to off.
  const bool before = state ? *state : m_privateAllowed.value_or(!allow);
  if (state)
    *state = allow;
  else
    m_privateAllowed = allow;
  emit changed();
  QPointer<UserAccountDetailModel> self(this);
  const quint64 generation = m_generation;
  // A switch sends no level, only grant or ban for the named space.
  m_services.device->setPermission(
      allow ? QStringLiteral("grant") : QStringLiteral("ban"), QString(), m_user.username.value_or(QString()),
      permName(space), [self, generation, space, before](std::optional<QJsonObject> reply, const QString &) {
        // A reply for a user no longer shown must not undo anything, since the fields now belong
        // to another load.
        if (!self || generation != self->m_generation || reply) return;
        // Refused: the switch shows what the device still has.
        if (space == Space::Share)
          self->m_publicAccess = before;
        else if (space == Space::UsbDisk)
          self->m_usbAccess = before;
        else
          self->m_privateAllowed = before;
        emit self->changed();
      });
}

// False means the local-mode notice was shown in place of the action; in account mode the answer
// is true for every viewer.
bool UserAccountDetailModel::tapLoginTerminal() {
  if (m_services.session->isLocalMode()) {
    toast(DeviceExitFlows::kUnavailable);
    return false;
  }
  return true;
}

// Local mode is checked first, so even an administrator gets the notice there. Outside it, a
// viewer without administrator rights gets false with no message.
bool UserAccountDetailModel::tapDelete() {
  if (m_services.session->isLocalMode()) {
    toast(DeviceExitFlows::kUnavailable);
    return false;
  }
  return m_services.session->isAdmin();
}

void UserAccountDetailModel::toast(const QString &text) {
  m_services.toasts->makeToast(m_view, text);
}
