#pragma once
// The safe box's sheets of the settings page, and the one entry that opens
// them (the security page calls it; see README.md of this folder):
//
//   SafeBoxSettingSheets sheets(services);
//   sheets.showPasswordSheet(keyWindow);  // change the password
//   sheets.showResetSheet(keyWindow);     // reset the box
//
// SafeBoxPasswordSettingView: the old password, the new one and its
// confirmation, "确定" and "取消". OK checks the three texts (the first
// problem is a toast on the sheet) and sends the change; after success it
// tells "修改密码成功" and closes itself 1 s later with code 1.
//
// SafeBoxresetSettingView: the password, a warning, "确定" (red) and
// "取消" (and a close button that cancels). OK checks the password and
// resets the box; after success it tells "重置成功" on the home screen, the
// safe box's transfers and records are cleaned up and the home screen shows
// the first set-up next (SafeBoxSheetFlows), and the sheet closes 1 s later
// with code 1. A refusal is told on the sheet, which stays open.
//
// Every field of both sheets is a password field. Each sheet is
// window-modal on the window given and hides the home window's title
// buttons while it is up; every way out shows them again. Cancel ends a
// sheet with code 0 at once.
//
// Threading: GUI thread. Ownership: each sheet deletes itself when it has
// ended; the services outlive the sheets.

#include "ui/model/Scheduler.h"
#include "ui/model/safebox/SafeBoxSheetFlows.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ShellWindow;
class WindowRegistryCore;

struct SafeBoxSettingServices {
  SafeBoxSheetServices sheet;
  IScheduler *scheduler = nullptr;         // the 1 s close after success
  WindowRegistryCore *registry = nullptr;  // the home window's title buttons
  QObject *homeView = nullptr;             // where "重置成功" goes
};

// What both sheets share: the window traits, the header and buttons, the
// home window's title buttons, the close after success.
class SafeBoxSettingSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kCloseDelayMs = 1000;

  // Shows the sheet on its window and hides the home window's title buttons.
  void begin();
  virtual void okAction() = 0;
  void cancelAction();

  QLabel *titleLabel = nullptr;
  QPushButton *okBtn = nullptr;
  QPushButton *cancelBtn = nullptr;

 protected:
  SafeBoxSettingSheet(QWidget *window, const QString &name, const QString &title,
                      SafeBoxSettingServices services);
  ~SafeBoxSettingSheet() override;
  // A password field in the sheet's frame style.
  QLineEdit *addPasswordField(const QString &name, const QString &placeholder);
  // Adds the button row (after the sheet's own rows).
  void finishLayout();
  // Ends the sheet with code 1 a second from now.
  void closeSoon();
  void end(int code);
  void reject() override;

  SafeBoxSettingServices m_services;
  QVBoxLayout *m_rows = nullptr;

 private:
  QPointer<ShellWindow> m_home;
  bool m_begun = false;
  bool m_ended = false;
};

class SafeBoxPasswordSettingView : public SafeBoxSettingSheet {
  Q_OBJECT
 public:
  static inline const QString kChanged = QStringLiteral("修改密码成功");

  SafeBoxPasswordSettingView(QWidget *window, SafeBoxSettingServices services);
  void okAction() override;

  QLineEdit *safeBoxOldLabel = nullptr;  // the old password
  QLineEdit *safeBoxNewField = nullptr;
  QLineEdit *safeSureField = nullptr;
};

class SafeBoxresetSettingView : public SafeBoxSettingSheet {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("重置保险箱");
  static inline const QString kDetail =
      QStringLiteral("注意：重置保险箱会清空保险箱内现有的数据，请谨慎操作！");
  static inline const QString kResetDone = QStringLiteral("重置成功");

  SafeBoxresetSettingView(QWidget *window, SafeBoxSettingServices services);
  void okAction() override;

  QPushButton *closeBtn = nullptr;
  QLabel *detailLabel = nullptr;
  QLineEdit *inputField = nullptr;
};

// The entry: opens either sheet on the key window given (or, without one,
// the active window). Answers the sheet, or null when there is no window.
class SafeBoxSettingSheets {
 public:
  explicit SafeBoxSettingSheets(SafeBoxSettingServices services) : m_services(services) {}

  SafeBoxPasswordSettingView *showPasswordSheet(QWidget *keyWindow);
  SafeBoxresetSettingView *showResetSheet(QWidget *keyWindow);

 private:
  SafeBoxSettingServices m_services;
};
