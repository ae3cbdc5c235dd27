#pragma once
// UserAccountDetailModel: the detail panel of one device user: names, space
// used, last login, terminals against the account's limit, and the user's
// permissions on the public space ("share"), USB storage ("usbdisk") and,
// where the device has it (feature 38), the private space ("private").
//
// Loading reads the space (off the GUI thread), the terminal limit (not in
// local mode), and the two permission reads (the user's permissions and the
// Samba guest state), joined by a counter: once both have ended, successfully
// or not, the permission section is laid out once:
//   - guest access on, viewer an administrator, another user: locked, with
//     the three "请先关闭Samba匿名访问功能" texts;
//   - an administrator viewing the own account: no section;
//   - not an administrator: "若要使用此功能，请联系管理员" beside each space
//     the user cannot manage, no delete button;
//   - an administrator (another user, guest access off): editable.
//
// An administrator opens the level table for one space (the space being
// edited is kept explicitly) and picks "管理权限" (grant rw), "普通权限"
// (grant r) or "无权限" (ban, no perm); the permissions are read again after
// each choice. The access switches grant or ban without a perm; a refused
// switch goes back. Nothing changes while guest access is on, nor for a
// viewer who is not an administrator. Local mode refuses the terminals and
// the deletion with a toast and sends nothing.
//
// Threading: GUI thread.

#include "ui/model/settings/SettingListModel.h"
#include "ui/model/settings/users/UserSettingsPorts.h"

#include <QObject>
#include <QPointer>

class UserAccountDetailModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kAdminLevel = QStringLiteral("管理权限");
  static inline const QString kReadLevel = QStringLiteral("普通权限");
  static inline const QString kNoLevel = QStringLiteral("无权限");
  static inline const QString kPermSet = QStringLiteral("设置权限成功");
  static inline const QString kPermRefused = QStringLiteral("无法设置权限");
  static inline const QString kPermReadFailed = QStringLiteral("读取用户权限失败");
  static inline const QString kGuestReadFailed = QStringLiteral("读取samba匿名失败");
  static inline const QString kAskAdmin = QStringLiteral("若要使用此功能，请联系管理员");
  static inline const QString kPublicLocked =
      QStringLiteral("若要设置用户公共空间使用权限，请先关闭Samba匿名访问功能");
  static inline const QString kUsbLocked =
      QStringLiteral("若要设置用户外部存储使用权限，请先关闭Samba匿名访问功能");
  static inline const QString kPrivateLocked =
      QStringLiteral("若要设置用户我的空间使用权限，请先关闭Samba匿名访问功能");
  static constexpr int kPrivateFeature = 38;  // "private_rw"
  static constexpr int kEtmFeature = 17;      // "app_etm"

  enum class Space { None, Share, UsbDisk, Private };
  enum class Layout {
    Pending,      // the reads have not all ended: the section stays collapsed
    GuestLocked,  // Samba guest access is on
    OwnAccount,   // an administrator's own account: no section
    Viewer,       // the viewer is not an administrator
    Admin,        // editable
  };

  explicit UserAccountDetailModel(UserSettingsServices services, QObject *parent = nullptr);

  // The three rows of the level table.
  static QList<SettingListModel> levelRows();
  // The label of a "perm" value ("rw", "r", "-"); nothing for any other.
  static std::optional<QString> levelTitle(const QString &perm);
  // "设备上限<installed>/<max>" of a terminal-limit reply.
  static QString terminalText(const QJsonValue &data);

  void setView(QObject *view) { m_view = view; }
  void loadWithUser(const Users &user);

  const Users &user() const { return m_user; }
  QString nickText() const;
  QString noteText() const { return m_user.alias_name; }
  QString usedSpace() const { return m_usedSpace; }
  QString loginText() const;
  QString terminalLabel() const { return m_terminal; }
  Layout layout() const { return m_layout; }
  bool guestOpen() const { return m_guestOpen; }
  QString publicLevel() const { return m_publicLevel; }
  QString usbLevel() const { return m_usbLevel; }
  std::optional<bool> privateAllowed() const { return m_privateAllowed; }
  bool publicAccess() const { return m_publicAccess; }
  bool usbAccess() const { return m_usbAccess; }
  QString publicDetail() const { return m_publicDetail; }
  QString usbDetail() const { return m_usbDetail; }
  QString privateDetail() const { return m_privateDetail; }
  bool privateShown() const;
  bool privateEnabled() const;
  bool deleteVisible() const { return m_layout != Layout::Viewer; }
  // The space whose level table is open (None: closed).
  Space editing() const { return m_editing; }

  // The level table: opened for a space (administrators only, not while
  // guest access is on), closed, and a row chosen.
  void openLevels(Space space);
  void hideLevels();
  void chooseLevel(int row);
  // The access switches: the check boxes of the public space and USB
  // storage, the radio pairs of USB storage and the private space.
  void setAccess(Space space, bool allow);
  // The terminals button and the delete button: true when the panel goes on
  // (the terminal panel, the typed confirmation); local mode toasts instead.
  bool tapLoginTerminal();
  bool tapDelete();

 signals:
  void changed();

 private:
  void getUserPerm();
  void getSambaPerm();
  void readEnded();
  void layOut();
  QStringList permNames() const;
  bool isSameUser() const;
  void toast(const QString &text);

  UserSettingsServices m_services;
  QPointer<QObject> m_view;
  Users m_user;
  quint64 m_generation = 0;
  int m_pendingReads = 0;  // the join of the two permission reads
  Layout m_layout = Layout::Pending;
  Space m_editing = Space::None;
  QString m_usedSpace;
  QString m_terminal;
  bool m_guestOpen = false;
  QString m_publicLevel;
  QString m_usbLevel;
  std::optional<bool> m_privateAllowed;
  bool m_publicAccess = false;
  bool m_usbAccess = false;
  QString m_publicDetail;
  QString m_usbDetail;
  QString m_privateDetail;
};
