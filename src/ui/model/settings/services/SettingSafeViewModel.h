#pragma once
// SettingSafeViewModel: the security page ("安全设置") with three rows: the
// LAN access account ("设置"), the safe-box password ("修改") and the
// safe-box reset ("重置").
//
// The LAN row opens the LAN account sheet, or in local mode the notice
// "功能不可用". The safe-box rows first ask the device for the safe box's
// state: "uninited" tells "保险箱还未设置过密码", "unmounted" tells
// "保险箱尚未登录", any other state opens the matching safe-box sheet, and
// a failed read tells the request's text. Answers of an earlier tap are
// dropped when a later tap asked again.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/SettingListModel.h"
#include "ui/model/settings/services/FileServicePorts.h"

#include <QList>
#include <QObject>
#include <QPointer>

class SettingSafeViewModel : public QObject {
  Q_OBJECT
 public:
  enum class Row { LanAccount = 0, SafeBoxPassword = 1, SafeBoxReset = 2 };
  // What a row opens.
  enum class Sheet { LanAccount, LocalModeNotice, SafeBoxPassword, SafeBoxReset };

  static inline const QString kTitle = QStringLiteral("安全设置");
  static inline const QString kUninited = QStringLiteral("保险箱还未设置过密码");
  static inline const QString kUnmounted = QStringLiteral("保险箱尚未登录");
  static inline const QString kNoticeTitle = QStringLiteral("功能不可用");
  static inline const QString kLocalMode = QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。");

  explicit SettingSafeViewModel(FileServiceServices services, QObject *parent = nullptr);

  void setView(QObject *view) { m_view = view; }
  const QList<SettingListModel> &rows() const { return m_rows; }

  // The row's button (an index past the rows does nothing).
  void tapRow(int index);

 signals:
  void openSheet(SettingSafeViewModel::Sheet sheet);

 private:
  void askSafeBox(Sheet sheet);

  FileServiceServices m_services;
  QPointer<QObject> m_view;
  QList<SettingListModel> m_rows;
  quint64 m_round = 0;
};
