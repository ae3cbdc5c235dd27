#pragma once
// ResetPasswordFieldPanel: the safe box's change-password sheet: the old
// password, the new one and its confirmation (password fields), "确定" and
// "取消". OK with an empty old password tells "禁止为空" and goes no
// further; Return in the old-password field is OK. Every field keeps what
// is typed (a password may end in "/" or "."). The home window's title
// buttons are hidden while it is up.
//
// ShellSafeBoxSheets is ISafeBoxSheets with it, on the anchor's window.
//
// Threading: GUI thread. Ownership: the panel deletes itself when closed.

#include "ui/model/safebox/SafeBoxMenu.h"

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QPushButton;
class WindowRegistryCore;

class ResetPasswordFieldPanel : public QDialog, public IPasswordChangeSheet {
  Q_OBJECT
 public:
  static inline const QString kEmpty = QStringLiteral("禁止为空");

  ResetPasswordFieldPanel(QWidget *parentWindow, WindowRegistryCore *registry, IToasts *toasts);
  ~ResetPasswordFieldPanel() override;

  void setCallback(std::function<void(IPasswordChangeSheet &)> callback) { m_callback = std::move(callback); }
  // Shows the sheet on its parent window.
  void begin();

  QString oldPassword() const override;
  QString newPassword() const override;
  QString confirmation() const override;
  void dismiss() override;

  void okAction();
  void cancelAction();

  QLineEdit *inputField = nullptr;   // old password
  QLineEdit *inputField2 = nullptr;  // new password
  QLineEdit *inputField3 = nullptr;  // confirmation
  QPushButton *okBtn = nullptr;
  QPushButton *cancelBtn = nullptr;

 protected:
  void reject() override;

 private:
  void setTitleButtonsShown(bool shown);

  QPointer<WindowRegistryCore> m_registry;
  IToasts *m_toasts;
  std::function<void(IPasswordChangeSheet &)> m_callback;
  bool m_ended = false;
};

class ShellSafeBoxSheets : public ISafeBoxSheets {
 public:
  ShellSafeBoxSheets(WindowRegistryCore *registry, IToasts *toasts)
      : m_registry(registry), m_toasts(toasts) {}
  bool changePassword(QObject *anchor, std::function<void(IPasswordChangeSheet &)> onOk) override;

 private:
  QPointer<WindowRegistryCore> m_registry;
  IToasts *m_toasts;
};
