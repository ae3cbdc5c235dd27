#pragma once
// SafeLANSettingModel: the logic of the LAN access account sheet
// (SafeLANSettingView), with which a user sets the password of the account
// that computers on the home network use for Samba, WebDAV and Time Machine.
//
// load() reads the account and announces its name (the signed-in user's
// name when the read fails). save() checks the entries in this order, the
// first failure being one toast on the sheet:
//   1. the name, trimmed, is empty: "用户名禁止全部都是空格！";
//   2. it has fewer than 3 or more than 16 UTF-16 units: "请输入3到16位长度名称！";
//   3. either password has fewer than 6 or more than 20 user-perceived
//      characters: "请输入6-20位数字、字母组合密码";
//   4. they differ: "两次密码输入不相同";
//   5. the password holds anything but letters, digits and "_" (blanks
//      anywhere included; they are never trimmed away):
//      "不能包含字母数字下划线以外的字符".
// Then only the password is sent (the name is shown, not sent). Success
// tells "设置成功" and asks the sheet to close 1.5 s later; a refusal tells
// the device's text and the sheet stays open.
//
// The passwords are never kept here, logged or put into a signal.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/services/FileServicePorts.h"

#include <QObject>
#include <QPointer>

#include <optional>

class SafeLANSettingModel : public QObject {
  Q_OBJECT
 public:
  // Who signs in with this account (the sheet and the security page say it).
  static inline const QString kSharedBy = QStringLiteral("Samba和WebDAV共用此账号密码");
  static inline const QString kNameBlank = QStringLiteral("用户名禁止全部都是空格！");
  static inline const QString kNameLength = QStringLiteral("请输入3到16位长度名称！");
  static inline const QString kPasswordLength = QStringLiteral("请输入6-20位数字、字母组合密码");
  static inline const QString kMismatch = QStringLiteral("两次密码输入不相同");
  static inline const QString kBadCharacter = QStringLiteral("不能包含字母数字下划线以外的字符");
  static inline const QString kSaved = QStringLiteral("设置成功");
  static constexpr int kCloseDelayMs = 1500;

  explicit SafeLANSettingModel(FileServiceServices services, QObject *parent = nullptr);

  // Where toasts go (the sheet).
  void setView(QObject *view) { m_view = view; }

  // Reads the account's name.
  void load();
  // The first problem of the entries, or nothing when they may be sent.
  static std::optional<QString> check(const QString &name, const QString &password, const QString &confirm);
  // Checks and sends.
  void save(const QString &name, const QString &password, const QString &confirm);
  bool isSaving() const { return m_saving; }

 signals:
  void nameLoaded(const QString &name);
  // Close the sheet: code 1 after saving.
  void closeRequested(int code);

 private:
  FileServiceServices m_services;
  QPointer<QObject> m_view;
  bool m_saving = false;
};
