#pragma once
// UserTerminalManageModel: the terminals of one user (the client
// installations signed in with the account), as the account server lists
// them, and their removal.
//
// TerminalInfo is one terminal: four texts taken from a reply object (a
// number under one of the keys becomes its decimal text, any other value
// the empty text; other keys are ignored). A row shows "terminal_pc" for
// "win" and "mac", "terminal_iphone" for every other client; a terminal
// without an id is this computer ("本机") and cannot be removed.
//
// The list is asked with the session's serial number only while signed in
// to a device (an empty one otherwise). Removing asks first ("是否删除这个
// 终端?"); after the account server confirmed, the list is read again 2 s
// later. A failed list keeps the rows and toasts the message; a failed
// removal toasts its message; an empty message is not toasted.
//
// Threading: GUI thread; the delay runs on IScheduler.

#include "ui/model/settings/users/UserSettingsPorts.h"

#include <QObject>
#include <QPointer>

struct TerminalInfo {
  QString id;
  QString client;
  QString name;
  QString create_date;

  static TerminalInfo fromJson(const QJsonObject &object);
  // The row's icon asset and texts.
  QString iconName() const;
  QString detailText() const;
  bool isThisComputer() const { return id.isEmpty(); }
  QString buttonTitle() const;
  bool operator==(const TerminalInfo &) const = default;
};

class UserTerminalManageModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kConfirmTitle = QStringLiteral("提示");
  static inline const QString kConfirmMessage = QStringLiteral("是否删除这个终端?");
  static constexpr int kReloadDelayMs = 2000;

  explicit UserTerminalManageModel(UserSettingsServices services, QObject *parent = nullptr);

  void setView(QObject *view) { m_view = view; }
  void loadWithUser(const Users &user);
  void reload();
  const QList<TerminalInfo> &rows() const { return m_rows; }
  const Users &user() const { return m_user; }

  // A row's "删除设备" button.
  void clickDele(int row);

 signals:
  void rowsChanged();

 private:
  UserSettingsServices m_services;
  QPointer<QObject> m_view;
  Users m_user;
  QList<TerminalInfo> m_rows;
};
