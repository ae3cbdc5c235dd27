/*
 * Handles a launcher's application-wide events: it logs the start, reacts when the running
 * application is opened again, and looks at URLs handed to it. Reopening gathers the current
 * top-level windows, passes their names and visibility to ReopenRule, and carries out the decision
 * by exiting, fronting one window or raising a visible one. The window list is built afresh on
 * each call.
 */
#include "app/AppController.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "ui/model/ReopenRule.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/ShellWindow.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

AppController::AppController(WindowRegistryCore &registry, ExitFn exit, QObject *parent)
    : QObject(parent), m_registry(registry), m_exit(std::move(exit)) {
  // Tests the member, since the parameter has been moved from. The fallback lets reopen() call
  // m_exit unchecked.
  if (!m_exit) m_exit = [](int status) { QCoreApplication::exit(status); };
}

void AppController::launch() {
  printLog("begin launcher app");
  printLog(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                       QCoreApplication::applicationVersion()));
  if (!QCoreApplication::applicationVersion().isEmpty()) printLog(QCoreApplication::applicationVersion());
}

QList<QWidget *> AppController::applicationWindows() {
  QList<QWidget *> out;
  for (QWidget *w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    // Leaves out popups, tool windows, tooltips and splash screens. Hidden windows stay in, so
    // callers check visibility themselves.
    if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) out << w;
  }
  return out;
}

void AppController::reopen() {
  const QList<QWidget *> windows = applicationWindows();
  bool visible = false;
  QStringList names;
  for (QWidget *w : windows) {
    // A minimised window is not one the user sees: the rule brings it back.
    visible = visible || (w->isVisible() && !w->isMinimized());
    // Names keep the order of windows, unnamed ones included, because decision.index is used to
    // look up the window.
    names << w->objectName();
    printLog(w->objectName());
  }
  std::fprintf(stdout, "打开应用:%s\n", visible ? "true" : "false");
  std::fflush(stdout);
  const ReopenRule::Decision decision =
      ReopenRule::choose(visible, names, DRVGlobalInfo::getIsEnterDev(), DRVGlobalInfo::getIsNotBindVC());
  switch (decision.kind) {
    case ReopenRule::Decision::Kind::Exit:
      m_exit(0);
      return;
    case ReopenRule::Decision::Kind::Raise: {
      bringWindowToFront(windows.at(decision.index));
      return;
    }
    case ReopenRule::Decision::Kind::Nothing:
      // What the platform does for a running application: bring it forward.
      for (QWidget *w : windows)
        if (w->isVisible() && !w->isMinimized()) {
          w->raise();
          w->activateWindow();
          break;
        }
      return;
  }
}

// Only the first URL counts. One containing kBaiduRedirect returns before the callback check, so
// nothing is logged for it.
void AppController::openUrls(const QStringList &urls) {
  if (urls.isEmpty()) return;
  const QString &first = urls.first();
  if (first.contains(kBaiduRedirect)) return;
  if (first.contains(DRVGlobalInfo::getCenterIP() + QStringLiteral("/callback/tuvelink"))) printLog("get it");
}
