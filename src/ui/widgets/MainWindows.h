#pragma once
// The shells of the three main windows, told apart by their autosave names:
// the sign-in window ("Main"), the home window ("HomeWindow") and the device
// list ("NotBindMainController"). Each registers itself when it is made (its
// window load); their screens plug into contentArea() (sign-in, device list)
// or the home screen's containers.

#include "ui/widgets/ShellWindow.h"

class QStackedWidget;

// The home screen's frame: the side area and the child container that holds
// the current child screen (and hosts error toasts of screens not in front).
class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  explicit HomeScreen(QWidget *parent = nullptr);
  QWidget *sideContainerView() const { return m_side; }
  QStackedWidget *childContainerView() const { return m_children; }

 private:
  QWidget *m_side;
  QStackedWidget *m_children;
};

class SignInWindow : public ShellWindow {
  Q_OBJECT
 public:
  explicit SignInWindow(WindowRegistryCore *registry);
  QWidget *contentArea() const { return m_content; }

 private:
  QWidget *m_content;
};

class HomeWindow : public ShellWindow {
  Q_OBJECT
 public:
  explicit HomeWindow(WindowRegistryCore *registry);
  HomeScreen *homeScreen() const { return m_screen; }
  // Leaves the device session's window for good: empties the home slot.
  void dismiss();

 private:
  HomeScreen *m_screen;
};

class DeviceListWindow : public ShellWindow {
  Q_OBJECT
 public:
  explicit DeviceListWindow(WindowRegistryCore *registry);
  QWidget *contentArea() const { return m_content; }

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  QWidget *m_content;
};
