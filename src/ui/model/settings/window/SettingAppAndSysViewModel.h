#pragma once
// SettingAppAndSysViewModel: the separate settings window's tabs and what
// they do, apart from the safe box (SettingAppAndSysSafeBoxModel):
//
//   1000 basic ("基础设置")       automatic sign-in and log output (the
//                                 client page's settings), clearing the
//                                 cache (the transfer records and the
//                                 temporary folders, "缓存已清空"), and the
//                                 device's identity with copy buttons (the
//                                 serial number shows its first 8
//                                 characters; a copy takes the whole value);
//   1001 transfer ("传输设置")    parallel uploads and downloads, overwrite
//                                 on upload (the transfer page's rules);
//   1002 sharing ("共享管理")     the device's members (SharedUserRow), read
//                                 anew each time the tab is chosen, and an
//                                 administrator's invitation, shown as a QR
//                                 code in the one QR window; both come from
//                                 the account server, so a local-mode
//                                 sign-in is told they need an account;
//   1003 device manager           shutdown, restart, unbind (administrators)
//        ("设备管理")              or leave (others): the device manager's
//                                 flows, ending through the leave-device
//                                 routine (a leave announces "恭喜解绑成功"
//                                 here);
//   1004 safe box ("保险箱");
//   1005 network ("网络设置")     for an administrator of a P7 device only.
//
// Each appearance shows the basic tab with every safe-box field empty.
//
// Threading: GUI thread.

#include "network/Manager/system/Users.h"
#include "ui/model/settings/network/NetworkSettingsPorts.h"
#include "ui/model/settings/window/SettingAppAndSysSafeBoxModel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class DeviceExitFlows;
class IAccountUsers;
class IClientCache;
class IClipboard;
class ISessionFacts;
class ISettingsStore;
class IUserAccounts;

struct SettingAppAndSysServices {
  ISessionFacts *session = nullptr;
  ISettingsStore *settings = nullptr;
  IClientCache *cache = nullptr;
  IClipboard *clipboard = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IAccountUsers *members = nullptr;
  IUserAccounts *account = nullptr;
  DeviceExitFlows *exits = nullptr;
  SafeBoxTabServices safeBox;
  // The network tab's wired interfaces page (none: the tab stays empty).
  WireServices wire;
};

// One row of the sharing tab.
struct SharedUserRow {
  QString name;  // the nickname, else the uid
  QString role;  // "管理员" or "被分享用户"
  QString date;  // "yyyy-MM-dd"
  // The avatar's address: only http or https, with "native:/" replaced by
  // the account server's address; nothing for 8 characters or fewer.
  std::optional<QUrl> avatar;
  bool operator==(const SharedUserRow &) const = default;

  static SharedUserRow of(const Users &user, const QString &centerAddress);
};

class SettingAppAndSysViewModel : public QObject {
  Q_OBJECT
 public:
  enum class Tab : int { Basic = 1000, Transfer, Sharing, DeviceManager, SafeBox, Network };
  enum class Identity { Serial, Uid, Address, Mac };

  static inline const QString kCacheCleared = QStringLiteral("缓存已清空");
  static inline const QString kCopied = QStringLiteral("复制成功");
  static inline const QString kNoShareRight = QStringLiteral("非管理员用户无权限分享");
  // The members and invitations live on the account server: a local-mode
  // sign-in has no account to ask.
  static inline const QString kLocalMode = QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。");
  static inline const QString kUnbindTitle = QStringLiteral("确认解绑Marvek家庭存储？");
  static inline const QString kUnbindMessage =
      QStringLiteral("解绑设备后，将删除设备中的全部内容，并关机，是否确认解绑?");
  static inline const QString kLeaveTitle = QStringLiteral("确认解除？");
  static inline const QString kLeaveMessage =
      QStringLiteral("解绑后，将删除我的空间的全部内容，是否确认解绑?");

  explicit SettingAppAndSysViewModel(SettingAppAndSysServices services, QObject *parent = nullptr);
  ~SettingAppAndSysViewModel() override;

  // Where sheets and toasts go (the window's content).
  void setView(QObject *view);
  SettingAppAndSysSafeBoxModel &safeBox() { return *m_safeBox; }

  // ---- Tabs ----
  void appear();
  // The tab strip's click by atag; an unknown atag only resets.
  void selectTab(int atag);
  std::optional<Tab> tab() const { return m_tab; }
  bool networkVisible() const;
  const WireServices &wireServices() const { return m_services.wire; }
  // The window closes: the safe-box fields are emptied.
  void close();

  // ---- Basic ----
  // The value as its label shows it and copy takes it: whole (a serial
  // number cut short would name another device).
  QString identityText(Identity which) const;
  void copy(Identity which);
  bool autoLogin() const;
  bool printLog() const;
  void setAutoLogin(bool on);
  void setPrintLog(bool on);
  void clearCache();

  // ---- Transfer ----
  QStringList countItems(bool upload) const;
  void chooseCount(bool upload, int index);
  bool overwrite() const;
  void setOverwrite(bool overwrite);

  // ---- Sharing ----
  const QList<Users> &sharedUsers() const { return m_shared; }
  QList<SharedUserRow> sharedRows() const;
  void reloadSharedUsers();
  void addSharedUser();

  // ---- Device manager ----
  void shutdown();
  void restart();
  void unbind();

 signals:
  void changed();
  void sharedUsersChanged();
  // The invitation code to show in the QR window.
  void showQrCode(const QString &code);

 private:
  void toast(const QString &text);

  SettingAppAndSysServices m_services;
  std::unique_ptr<SettingAppAndSysSafeBoxModel> m_safeBox;
  QPointer<QObject> m_view;
  std::optional<Tab> m_tab = Tab::Basic;
  QList<Users> m_shared;
};
