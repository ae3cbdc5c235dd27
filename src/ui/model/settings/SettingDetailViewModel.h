#pragma once
// The client settings page ("基础设置"): the automatic sign-in switch, the
// log output switch and the button that clears the client's cache files.
// Every action ends with the rows rebuilt from the stored settings.
//
// Clearing the cache, in order: the image cache, the temporary folders, the
// transfer store (closed, removed with its side files, reopened empty), the
// log file (restarted), then the toast "清空成功", or, when no empty store
// could be started, IClientCache::kStoreNotReset. No setting changes.
//
// Threading: GUI thread.

#include "ui/model/settings/SettingListModel.h"
#include "ui/model/settings/SettingsPorts.h"

#include <QList>
#include <QObject>
#include <QPointer>

class SettingDetailViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("基础设置");
  static inline const QString kAutoLoginTitle = QStringLiteral("自动登录");
  static inline const QString kAutoLoginDetail = QStringLiteral("启动APP后自动登录账号");
  static inline const QString kLogTitle = QStringLiteral("打开日志");
  static inline const QString kLogDetail = QStringLiteral("打开后，客户端输出日志；否则不输出日志");
  static inline const QString kClearTitle = QStringLiteral("清空缓存");
  static inline const QString kClearDetail = QStringLiteral("清空客户端缓存文件");
  static inline const QString kCleared = QStringLiteral("清空成功");

  explicit SettingDetailViewModel(SettingDetailServices services, QObject *parent = nullptr);

  const QList<SettingListModel> &rows() const { return m_rows; }
  // Where the toast goes (the page's view).
  void setToastContainer(QObject *container) { m_container = container; }

  // A row's control was pressed: performs the row's action, then rebuilds.
  void clickSwitch(const SettingListModel &record);
  void rebuild();

 signals:
  void rowsChanged();

 private:
  void clearCache();

  SettingDetailServices m_services;
  QPointer<QObject> m_container;
  QList<SettingListModel> m_rows;
};
