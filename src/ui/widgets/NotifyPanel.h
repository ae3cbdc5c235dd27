#pragma once
// The confirmation sheet: a title band, a message, an OK and a cancel button,
// begun window-modal on the window of the caller's choice. It ends with the
// return code 1 for OK and 0 for cancel (Escape counts as cancel). Every use
// takes a new panel, which deletes itself when its sheet has ended.
//
// While it is up the home window's zoom and minimise buttons are hidden (when
// a home window is registered); they come back when the sheet ends.
//
// Threading: GUI thread only.

#include <QDialog>
#include <QPointer>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QHBoxLayout;
class WindowRegistryCore;
class ShellWindow;

class NotifyPanel : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kOk = 1;
  static constexpr int kCancel = 0;
  // The OK button's position when the cancel button is hidden.
  static constexpr int kSingleButtonOkX = 10;

  // A new panel whose sheet will sit on parentWindow.
  NotifyPanel(QWidget *parentWindow, WindowRegistryCore *registry);

  // Fills and styles the panel; with haveCancelBtn false only OK shows, at
  // the position kSingleButtonOkX.
  void loadWithTitle(const QString &title, const QString &message, bool haveCancelBtn = true);
  // Moves the OK button horizontally (the distance from the cancel button,
  // or from the trailing edge when cancel is hidden).
  void setOkBtnX(int x);
  int okBtnX() const { return m_okBtnX; }
  // Begins the sheet; done runs once with the return code.
  void beginSheet(std::function<void(int code)> done);

  void okAction();
  void cancelAction();

  QFrame *headerView = nullptr;
  QLabel *titleLabel = nullptr;
  QLabel *messageLabel = nullptr;
  QPushButton *cancelBtn = nullptr;
  QPushButton *okBtn = nullptr;

 protected:
  void reject() override;

 private:
  void end(int code);

  QPointer<WindowRegistryCore> m_registry;
  QPointer<ShellWindow> m_home;  // the home window whose buttons this panel hid
  QHBoxLayout *m_buttons = nullptr;
  int m_okBtnX = 16;
  bool m_ended = false;
};
