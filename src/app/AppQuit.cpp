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
  // Only the user's close (the window system's, which reaches the widget's
  // native window; not the client's own close() between two windows) of the
  // last window on screen ends the client.
  if (event->type() != QEvent::Close || !event->spontaneous() || m_tray || m_quitting) return false;
  auto *handle = qobject_cast<QWindow *>(watched);
  if (!handle) return false;
  QWidget *window = nullptr;
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->windowHandle() == handle) window = top;
  if (!window || !isLastWindow(window)) return false;
  if (m_hooks.transfersRunning && m_hooks.transfersRunning()) {
    event->ignore();
    requestQuit(window);
    return true;
  }
  // The window closes as asked; the client ends after it.
  QTimer::singleShot(0, this, [this] { quitNow(); });
  return false;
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
