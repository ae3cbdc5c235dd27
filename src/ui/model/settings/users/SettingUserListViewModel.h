#pragma once
// SettingUserListViewModel: the users page ("用户管理") as an item model. In
// account mode it lists the device's members from the account server, in
// local mode the device's own user accounts; administrators come first, each
// group in reply order. A failed list is an empty page without a message.
//
// Each row (SettingUserCell) shows the remark name with the nickname in
// brackets, or the nickname, the uid or the user name; the creation time; an
// administrator badge; and the edit button, shown to an administrator on
// every row and to anyone else on the own row only. The invitation button
// shows for an administrator outside local mode.
//
// The remark button asks for a remark name (local mode: the "功能不可用"
// notice, nothing sent); the text is checked in this order: a blank, empty,
// 1 to 16 characters as the user sees them (16 Chinese characters pass). A
// refused or failed change keeps the sheet open with its toast.
//
// Threading: GUI thread.

#include "ui/model/Dialogs.h"
#include "ui/model/settings/users/UserSettingsPorts.h"

#include <QAbstractListModel>
#include <QPointer>

#include <optional>

class SettingUserListViewModel : public QAbstractListModel {
  Q_OBJECT
 public:
  static inline const QString kRemarkTitle = QStringLiteral("修改用户备注");
  static inline const QString kRemarkMessage = QStringLiteral("请输入备注名");
  static inline const QString kHasBlank = QStringLiteral("不允许含空格!");
  static inline const QString kEmpty = QStringLiteral("不允许为空!");
  static inline const QString kLength = QStringLiteral("长度应该为1-16位");
  static inline const QString kRemarkDone = QStringLiteral("修改备注成功！");
  static inline const QString kRemarkFailed = QStringLiteral("修改备注失败！");
  static constexpr int kRemarkMaxLength = 16;

  enum Role {
    NickRole = Qt::UserRole + 1,  // "(nickname)" beside a remark name, else empty
    DetailRole,                   // the creation time
    AdminRole,                    // the administrator badge
    EditableRole,                 // the edit button
  };

  // What one row shows.
  struct Row {
    QString name;
    QString nick;  // empty: hidden
    QString detail;
    bool admin = false;
    bool editable = false;
  };

  explicit SettingUserListViewModel(UserSettingsServices services, QObject *parent = nullptr);

  // The row of a user for the signed-in viewer.
  static Row rowFor(const Users &user, const std::optional<QString> &viewerUid, bool viewerAdmin);
  // The refusal of a remark name, or nothing when it may be sent.
  static std::optional<QString> remarkRefusal(const QString &text);

  // Where sheets and toasts go (the page).
  void setView(QObject *view) { m_view = view; }

  // Fetches the list anew (each time the page shows).
  void load();
  bool invitationVisible() const;
  const QList<Users> &users() const { return m_users; }
  Row row(int index) const;

  // The row's remark button and edit button.
  void clickNick(int index);
  // The user whose detail panel the edit button opens (nothing past the end).
  std::optional<Users> userAt(int index) const;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  // A list request has ended (successfully or not).
  void loaded();

 private:
  void show(std::optional<QList<Users>> users);
  void sendRemark(const QString &text, const QString &uid, QPointer<QObject> sheet, InputSheet *sheetPtr);

  UserSettingsServices m_services;
  QList<Users> m_users;
  QPointer<QObject> m_view;
  quint64 m_generation = 0;  // a newer load wins over an older answer
};
