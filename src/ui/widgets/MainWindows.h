#pragma once
// The shells of the three main windows, told apart by their autosave names:
// the sign-in window ("Main"), the home window ("HomeWindow") and the device
// list ("NotBindMainController"). Each registers itself when it is made (its
// window load); their screens plug into contentArea() (sign-in, device list)
// or the home screen's containers.

#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/kit/DragableView.h"

class QStackedLayout;
class QStackedWidget;

// The home screen's frame (HomeViewController): the mode-bar column, the left
// column (space side bar, transfer segments or settings sections), the top
// bar, the child container that holds the current child screen (the drop
// target, which also hosts error toasts of screens not in front) and the
// apps container. The home screen's controller fills them.
class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  explicit HomeScreen(QWidget *parent = nullptr);
  QWidget *modeBarView() const { return m_modeBar; }
  QStackedWidget *leftColumnView() const { return m_leftColumn; }
  QWidget *topBarView() const { return m_topBar; }
  DragableView *childContainerView() const { return m_children; }
  QStackedLayout *childStack() const { return m_childStack; }
  QWidget *appContainerView() const { return m_apps; }
  QStackedLayout *appStack() const { return m_appStack; }

 protected:
  // Key presses on the screen itself are taken without effect.
  void keyPressEvent(QKeyEvent *event) override;

 private:
  QWidget *m_modeBar;
  QStackedWidget *m_leftColumn;
  QWidget *m_topBar;
  DragableView *m_children;
  QStackedLayout *m_childStack;
  QWidget *m_apps;
  QStackedLayout *m_appStack;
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
