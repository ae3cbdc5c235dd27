// The client's entry point: one instance per user (a later start hands its
// arguments over and exits), the composition root with the tunnel engine
// linked in, the event loop.
//
// MARVEK_SCREENSHOT_DIR, when set, makes the client save its first window as
// "first-window.png" in that folder once it is shown (used by the start-up
// test and for looking at the client on a machine without a display).
//
// The demo run's account server, rendezvous server and device, and its start
// at the QR code, come from the environment for this process only
// (ClientApp::Options::readEnvironment): nothing of them is stored.
#include "app/AppController.h"
#include "app/ClientApp.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace {
void saveFirstWindow(ShellWindow *window) {
  const QString dir = qEnvironmentVariable("MARVEK_SCREENSHOT_DIR");
  if (dir.isEmpty() || !window) return;
  QPointer<ShellWindow> guard(window);
  QTimer::singleShot(200, window, [guard, dir] {
    if (!guard) return;
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/first-window.png");
    const bool saved = guard->grab().save(path);
    std::fprintf(stdout, "first window: %s %s\n", qPrintable(guard->objectName()),
                 saved ? "saved" : "not saved");
    std::fflush(stdout);
  });
}
}  // namespace

int main(int argc, char **argv) {
  // The web engine takes custom schemes only before the application exists.
  BaiduAccountBindWindow::registerScheme();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("marvek-client"));
  QCoreApplication::setApplicationVersion(QStringLiteral(MARVEK_CLIENT_VERSION));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Marvek家庭存储"));
  QGuiApplication::setDesktopFileName(QStringLiteral("marvek-client"));
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QCoreApplication::arguments().mid(1);
  SingleInstance instance(SingleInstance::defaultName());
  if (instance.forwardToRunning(arguments)) return 0;

  TerminationSignals termination;
  int status = 0;
  {
    // The tunnel engine runs in this process; the client reaches it only
    // through its exported entry points.
    ClientApp::Options options;
    options.tunnelEngine = TUNNEL_ENGINE_API_LINKED();
    options.readEnvironment();
    ClientApp client(std::move(options));
    instance.listen();
    QObject::connect(&instance, &SingleInstance::activated, &app, [&client](const QStringList &args) {
      client.controller().reopen();
      client.controller().openUrls(args);
    });
    saveFirstWindow(client.start());
    client.controller().openUrls(arguments);
    status = app.exec();
  }
  return status;
}
