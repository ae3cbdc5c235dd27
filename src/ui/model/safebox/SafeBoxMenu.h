#pragma once
// SafeBoxMenu: the safe-box row's menu: change the box's password, or reset
// the box (which destroys it and its content on the device).
//
// Change asks for the old password, the new one and its confirmation in one
// sheet; reset asks for the password in a password field. Both check the
// typed passwords before anything is sent (SafeBoxPasswordRules) and tell
// the first problem on the sheet, which stays up; a refused request is told
// there too. A successful reset stops and empties the safe-box transfers,
// forgets their records and opens the safe box afresh, so the user sets it
// up again (SafeBoxSheetFlows).
//
// Choosing an item first asks the pop-over to close; the sheets work on
// without the menu (they hold only the services).
//
// Threading: GUI thread; the services outlive the sheets.

#include "ui/model/Dialogs.h"
#include "ui/model/safebox/SafeBoxSheetFlows.h"

#include <QObject>
#include <QPointer>

#include <functional>

// The open change-password sheet handed to its OK handler.
class IPasswordChangeSheet {
 public:
  virtual ~IPasswordChangeSheet() = default;
  virtual QString oldPassword() const = 0;
  virtual QString newPassword() const = 0;
  virtual QString confirmation() const = 0;
  virtual void dismiss() = 0;
};

class ISafeBoxSheets {
 public:
  virtual ~ISafeBoxSheets() = default;
  // Begins the three-field sheet on the anchor's window; onOk runs on every
  // OK with a non-empty old password. False when there is no window.
  virtual bool changePassword(QObject *anchor, std::function<void(IPasswordChangeSheet &sheet)> onOk) = 0;
};

class SafeBoxMenu : public QObject {
  Q_OBJECT
 public:
  static inline const QString kModify = QStringLiteral("修改密码");
  static inline const QString kReset = QStringLiteral("重置保险箱");
  static inline const QString kResetMessage =
      QStringLiteral("注意：重置保险箱会清空保险箱内现有的数据，请谨慎操作！");
  static inline const QString kResetPlaceholder = QStringLiteral("请输入6-20位长度密码");
  static inline const QString kModified = QStringLiteral("修改密码成功");
  static inline const QString kResetDone = QStringLiteral("重置保险箱成功");

  struct Services {
    ISafeBoxService *service = nullptr;
    ISafeBoxTransfers *transfers = nullptr;
    ISafeBoxSheets *sheets = nullptr;
    IDialogs *dialogs = nullptr;
    IToasts *toasts = nullptr;
    // The reset's notice (the home screen opens the safe box afresh).
    AppEvents *events = nullptr;
  };

  explicit SafeBoxMenu(Services services, QObject *parent = nullptr);

  // The window that carries the sheets and the home screen's child
  // container, where the success notes go (they outlive the sheet).
  void setAnchors(QObject *window, QObject *homeContainer);

  void modifyPassword();
  void resetSafeBox();

 signals:
  void closeRequested();

 private:
  Services m_services;
  QPointer<QObject> m_window;
  QPointer<QObject> m_homeContainer;
};
