#include "app/AppQuit.h"

#include "app/AppController.h"
#include "ui/model/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace {

// The tray's picture: the product's accent colour with its initial, unless
// the desktop's icon theme has the client's own.
QIcon trayPicture() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(219, 186, 146));
  p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(36);
  font.setBold(true);
  p.setFont(font);
  p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("M"));
  p.end();
  return QIcon::fromTheme(QStringLiteral("marvek-client"), QIcon(pixmap));
}

}  // namespace

AppQuit::AppQuit(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {
  if (!m_hooks.trayAvailable) m_hooks.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (m_hooks.trayAvailable()) {
    m_menu = new QMenu;
    connect(m_menu->addAction(kShow), &QAction::triggered, this, [this] {
      if (m_hooks.showWindow) m_hooks.showWindow();
    });
    connect(m_menu->addAction(kQuit), &QAction::triggered, this, [this] { requestQuit(); });
    m_tray = new QSystemTrayIcon(trayPicture(), this);
    m_tray->setToolTip(QGuiApplication::applicationDisplayName());
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && m_hooks.showWindow) m_hooks.showWindow();
    });
    m_tray->show();
  }
  qApp->installEventFilter(this);
}

AppQuit::~AppQuit() {
  qApp->removeEventFilter(this);
  delete m_menu;
}

bool AppQuit::isLastWindow(const QWidget *window) {
  for (QWidget *other : AppController::applicationWindows())
    if (other != window && other->isVisible() && !window->isAncestorOf(other)) return false;
  return true;
}

bool AppQuit::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Show && m_held) {
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget && widget->isWindow() && AppController::applicationWindows().contains(widget)) m_held = false;
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool ctrlQ = key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier;
    if (ctrlQ || key->matches(QKeySequence::Quit)) {
      auto *widget = qobject_cast<QWidget *>(watched);
      requestQuit(widget ? widget->window() : nullptr);
      return true;
    }
    return false;
  }
  // The close of the last window on screen ends the client, unless the client
  // itself opens another in the same turn (its own close() between two
  // windows reaches here just like the user's: Qt closes a top-level window
  // through the window system either way). So the decision waits for the turn
  // to end.
  if (event->type() != QEvent::Close || !event->spontaneous() || m_tray || m_quitting) return false;
  auto *handle = qobject_cast<QWindow *>(watched);
  if (!handle) return false;
  QWidget *window = nullptr;
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->windowHandle() == handle) window = top;
  // A dialog or sheet closing (an alert's OK) is no close of the client's
  // window, even when the window it belongs to is away for the moment.
  if (!window || window->windowType() != Qt::Window || !isLastWindow(window)) return false;
  const bool ask = m_hooks.transfersRunning && m_hooks.transfersRunning();
  // While transfers run the window stays until the question is answered.
  if (ask) event->ignore();
  QPointer<QWidget> closed(window);
  QTimer::singleShot(0, this, [this, closed, ask] { afterLastClose(closed, ask); });
  return ask;
}

void AppQuit::afterLastClose(QWidget *window, bool kept) {
  if (m_quitting || m_asking || m_held) return;
  // A window on screen now (the closed one too, when the client showed it
  // again; not the kept one or its sheets).
  const auto others = [window, kept] {
    for (QWidget *other : AppController::applicationWindows()) {
      if (!other->isVisible()) continue;
      if (kept && window && (other == window || window->isAncestorOf(other))) continue;
      return true;
    }
    return false;
  };
  if (others()) {
    // The client moved on to another window: the kept one closes as asked.
    if (kept && window) window->close();
    return;
  }
  if (kept && window) {
    requestQuit(window);
    return;
  }
  quitNow();
}

void AppQuit::requestQuit(QWidget *over) {
  if (m_asking || m_quitting) return;
  if (!m_hooks.transfersRunning || !m_hooks.transfersRunning() || !m_hooks.dialogs) {
    quitNow();
    return;
  }
  m_asking = true;
  QPointer<AppQuit> self(this);
  const bool asked = m_hooks.dialogs->confirm(over, {kQuestionTitle, kQuestion, true}, [self](int code) {
    if (!self) return;
    self->m_asking = false;
    if (code == IDialogs::kOk) self->quitNow();
  });
  // No window to ask on: the user asked to quit.
  if (!asked) {
    m_asking = false;
    quitNow();
  }
}

void AppQuit::quitNow() {
  if (m_quitting) return;
  m_quitting = true;
  if (m_tray) m_tray->hide();
  if (m_hooks.exit) m_hooks.exit(0);
}
