#pragma once
// FileServicePageModel: what the Samba page (SambaMainViewModel) and the
// WebDAV page (WebDAVListViewModel) share: their rows, the service switch of
// one device app, the LAN account's name and the password row.
//
// Switches act at once and only for administrators (admin 1 or more; others
// get "请使用管理员账号进行操作!" and the switch shows the row's state
// again). The service switch asks for the opposite of the state the row
// shows; a refusal puts the switch back (changed()), a success reads the
// state again. A state read without a text "stat" changes nothing.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/services/FileServicePorts.h"
#include "ui/model/settings/services/SambaListModel.h"

#include <QObject>
#include <QPointer>

class FileServicePageModel : public QObject {
  Q_OBJECT
 public:
  // What a row opens.
  enum class Sheet { LanAccount, LocalModeNotice, Folders };

  static inline const QString kNotAdmin = QStringLiteral("请使用管理员账号进行操作!");
  static inline const QString kNoticeTitle = QStringLiteral("功能不可用");
  static inline const QString kLocalMode = QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。");

  void setView(QObject *view) { m_view = view; }
  const QList<SambaListModel> &rows() const { return m_rows; }
  bool isAdmin() const;
  // The help block's texts: its description and its address lines.
  virtual QString helpDetail() const = 0;
  virtual QString helpUser() const = 0;

  // A row's switch was clicked (index into rows()).
  void tapSwitch(int index);
  // A click anywhere on a row.
  virtual void tapRow(int index) = 0;

 signals:
  // A row's state or text changed, or a switch must show its row again.
  void changed();
  void openSheet(FileServicePageModel::Sheet sheet);

 protected:
  FileServicePageModel(FileServiceServices services, QString pack, int serviceRow, int accountRow,
                       QObject *parent);
  QString storedName() const;
  QString deviceIP() const;
  // The app's state into the service row; onService runs with a new state.
  void readService();
  void readAccount();
  void switchService();
  void openPassword();
  void toast(const QString &text);
  virtual void onService(bool /*on*/) {}
  virtual void switchRow(int index) = 0;

  FileServiceServices m_services;
  QPointer<QObject> m_view;
  QList<SambaListModel> m_rows;

 private:
  QString m_pack;
  int m_serviceRow;
  int m_accountRow;
  quint64 m_statRound = 0;
};
