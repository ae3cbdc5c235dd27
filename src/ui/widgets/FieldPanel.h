#pragma once
// The one-field input sheet: a title, a message, one text field (plain or
// secure) and the buttons "确定" and "取消". OK (or Return in the field)
// refuses an empty field with the toast "禁止为空" on the home screen's child
// container and otherwise calls the callback with 1; the sheet stays up until
// the caller accepts the text with dismiss(). Cancel (or Escape) closes it
// without calling the callback.
//
// While typing in the plain field, a text that ends in "/" or "." loses that
// last character. The secure field is not filtered, so any password can be
// typed.
//
// Every use takes a new panel, which deletes itself when its sheet has ended.
// Threading: GUI thread only.

#include "ui/model/Dialogs.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class IToasts;
class ShellWindow;
class WindowRegistryCore;

class FieldPanel : public QDialog, public InputSheet {
  Q_OBJECT
 public:
  FieldPanel(QWidget *parentWindow, WindowRegistryCore *registry, IToasts *toasts);

  // Set before loadWithTitle: true makes the secure field the active one.
  void setIsSecurity(bool secure);
  bool isSecurity() const { return m_isSecurity; }
  void setCallback(std::function<void(int)> callback) { m_callback = std::move(callback); }
  void loadWithTitle(const QString &title, const QString &message, const std::optional<QString> &text,
                     const std::optional<QString> &placeholder);
  // Begins the sheet; finished runs once when it has ended.
  void beginSheet(std::function<void()> finished);

  void okAction();
  void cancelAction();

  // InputSheet
  QString textValue() const override;
  void dismiss() override;

  QLineEdit *activeField() const;

  QFrame *headerView = nullptr;
  QLabel *titleLabel = nullptr;
  QLabel *messageLabel = nullptr;
  QFrame *inputBgView = nullptr;
  QLineEdit *inputField = nullptr;
  QLineEdit *securityInputField = nullptr;
  QPushButton *cancelBtn = nullptr;
  QPushButton *okBtn = nullptr;

 protected:
  void reject() override;

 private:
  void filterTyping(const QString &text);

  QPointer<WindowRegistryCore> m_registry;
  IToasts *m_toasts;
  QPointer<ShellWindow> m_home;
  std::function<void(int)> m_callback;
  bool m_isSecurity = false;
  bool m_ended = false;
};
