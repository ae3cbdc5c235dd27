#pragma once
// How the client ends on Linux, where no dock brings a windowless client
// back:
// - with a system tray, a tray icon stays while the client runs; its menu
//   has "显示" (the window the reopen rule chooses, else the sign-in window)
//   and "退出"; closing the last window leaves the client in the tray;
// - without one, closing the last window quits;
// - Ctrl+Q in any window quits.
// A quit while transfers run asks first ("退出后传输将中断…"), on the
// window it came from; "取消" keeps the client (and that window) as it was.
//
// Install it once, on the application object (it filters the application's
// events). Threading: GUI thread.

#include <QObject>
#include <QPointer>

#include <functional>

class IDialogs;
class QMenu;
class QSystemTrayIcon;
class QWidget;

class AppQuit : public QObject {
  Q_OBJECT
 public:
  static inline const QString kShow = QStringLiteral("显示");
  static inline const QString kQuit = QStringLiteral("退出");
  static inline const QString kQuestionTitle = QStringLiteral("提示");
  static inline const QString kQuestion = QStringLiteral("退出后传输将中断，确定要退出吗？");

  struct Hooks {
    IDialogs *dialogs = nullptr;
    std::function<bool()> transfersRunning;  // a task of the queues runs or waits
    std::function<void()> showWindow;        // "显示"
    std::function<void(int status)> exit;    // ends the event loop
    // Whether the desktop has a system tray (QSystemTrayIcon's answer by default).
    std::function<bool()> trayAvailable;
  };

  explicit AppQuit(Hooks hooks, QObject *parent = nullptr);
  ~AppQuit() override;

  // Quits; asks first on the window (or the one in front) while transfers run.
  void requestQuit(QWidget *over = nullptr);
  // The client closes its windows on its way to one it opens later (a
  // sign-in that reaches its home window after a device request): no close
  // quits until an application window shows again.
  void holdUntilNextWindow() { m_held = true; }
  // The tray icon, or null without a system tray.
  QSystemTrayIcon *trayIcon() const { return m_tray; }
  QMenu *trayMenu() const { return m_menu; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Whether the window is the last of the application's windows on screen.
  static bool isLastWindow(const QWidget *window);
  // After the turn in which the last window closed (or, while transfers run,
  // was kept): quits, or asks, unless the client showed another window.
  void afterLastClose(QWidget *window, bool kept);
  void quitNow();

  Hooks m_hooks;
  QSystemTrayIcon *m_tray = nullptr;  // child
  QMenu *m_menu = nullptr;            // owned
  bool m_asking = false;
  bool m_quitting = false;
  bool m_held = false;
};
