#pragma once
// The top of the running client: the launch log lines, what a second start
// brings back (the reopen rule over the application's windows) and the URLs
// handed to the client.
//
// Threading: GUI thread only.

#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;
class WindowRegistryCore;

class AppController : public QObject {
  Q_OBJECT
 public:
  // Ends the process in an orderly way with a status (default: quits the
  // event loop with it).
  using ExitFn = std::function<void(int status)>;

  static inline const QString kBaiduRedirect = QStringLiteral("marvektuvelink://baidu_netdisk?code=");

  explicit AppController(WindowRegistryCore &registry, ExitFn exit = {}, QObject *parent = nullptr);

  // Logs "begin launcher app" and the application's name and version.
  void launch();
  // Another start of the client: brings back the window the reopen rule
  // chooses, or ends the process when there is no window at all. Writes the
  // line "打开应用:" with the visible-windows flag to standard output.
  void reopen();
  // URLs given to the client: only the first is looked at. The Baidu
  // redirect is taken without effect; the sign-on callback is logged.
  void openUrls(const QStringList &urls);

  // The application's windows in window-list order (tool windows, pop-ups
  // and the HUD's own window excluded).
  static QList<QWidget *> applicationWindows();

 private:
  WindowRegistryCore &m_registry;
  ExitFn m_exit;
};
