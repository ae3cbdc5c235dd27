#pragma once
// AccountMenu: the account pop-over of the home window's avatar button. It
// shows the signed-in user's avatar and name (the nickname, else the user
// name), the device's name and how much of its storage is used, and offers
// five items: help, the account page, settings, change device and log out.
//
// Every item first asks for the pop-over to close. Help and the account page
// open the maker's pages in the browser. Settings asks for the settings
// window (AppEvents::openSettingsWindow; Ctrl+, opens the same). Change device (not in local mode,
// which gets a notice instead) leaves the device through the one leave
// routine (IAccountExits::leaveDevice), the sign-in kept. Log out
// asks first; on OK the cookies go at once and the rest runs once the sheet
// has gone: the signed-in and automatic sign-in flags are cleared (the
// user's automatic sign-in option is kept), the windows close, the queues
// are emptied and the sign-in window comes forward.
//
// Threading: GUI thread. The services outlive the menu; the log-out work
// does not need the menu any more once it is posted.

#include "ui/model/AppEvents.h"
#include "ui/model/Dialogs.h"
#include "ui/model/home/AccountExits.h"
#include "ui/model/home/HomeDeviceStatus.h"
#include "ui/model/home/HomePorts.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class AccountMenu : public QObject {
  Q_OBJECT
 public:
  // The items' tags, in the order they are shown.
  enum Item { Help = 1000, AccountPage = 1001, Settings = 1002, ChangeDevice = 1003, LogOut = 1004 };
  static inline const QString kHelp = QStringLiteral("帮助");
  static inline const QString kAccountPage = QStringLiteral("Marvek账号");
  static inline const QString kSettings = QStringLiteral("设置");
  static inline const QString kChangeDevice = QStringLiteral("切换设备");
  static inline const QString kLogOut = QStringLiteral("退出登录");
  static inline const QString kUnavailableTitle = QStringLiteral("功能不可用");
  static inline const QString kUnavailable =
      QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。");
  static inline const QString kLogOutTitle = QStringLiteral("确认退出登录？");
  static inline const QString kLogOutMessage = QStringLiteral("该操作将中断所有正在上传/下载的任务！");
  // The client settings with the maker's page addresses, and their defaults
  // (placeholders of the documentation domain).
  static inline const QString kHelpPageKey = QStringLiteral("helpPageURL");
  static inline const QString kAccountPageKey = QStringLiteral("accountPageURL");
  static inline const QString kHelpPageDefault = QStringLiteral("http://help.example.com/list/p_207.html");
  static inline const QString kAccountPageDefault = QStringLiteral("https://id.example.com/account-page");

  struct Services {
    ISessionFacts *session = nullptr;
    IHomeDevice *device = nullptr;
    IDialogs *dialogs = nullptr;
    IAccountExits *exits = nullptr;
    AppEvents *events = nullptr;  // where the settings window is asked for
  };

  AccountMenu(Services services, QUrl helpPage, QUrl accountPage, QObject *parent = nullptr);

  // The window that carries the menu's sheets.
  void setAnchor(QObject *window) { m_anchor = window; }
  // Fills the texts from the session and asks for the storage figures.
  void load();

  QString avatarUrl() const { return m_avatar; }
  QString deviceName() const { return m_deviceName; }
  QString userName() const { return m_userName; }
  const HomeDeviceStatus::Gauge &gauge() const { return m_gauge; }
  // The items as (tag, label), in order.
  static QList<std::pair<int, QString>> items();

  // An item was pressed.
  void choose(int tag);

 signals:
  void changed();
  // The device answered the storage figures (the top bar shows the same).
  void gaugeFetched(const HomeDeviceStatus::Gauge &gauge);
  // The pop-over is to close.
  void closeRequested();

 private:
  void changeDevice();
  void logOut();

  Services m_services;
  QUrl m_helpPage;
  QUrl m_accountPage;
  QPointer<QObject> m_anchor;
  QString m_avatar;
  QString m_deviceName;
  QString m_userName;
  HomeDeviceStatus::Gauge m_gauge;
};
