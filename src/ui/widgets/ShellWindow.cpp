#include "ui/widgets/ShellWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

ShellWindow::ShellWindow(Options options, WindowRegistryCore *registry)
    : QWidget(nullptr, Qt::Window), m_options(std::move(options)), m_registry(registry) {
  setObjectName(m_options.autosaveName);
  setWindowTitle(m_options.title.isEmpty() ? QGuiApplication::applicationDisplayName() : m_options.title);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  resize(m_options.size);
}

void ShellWindow::registerLoaded() {
  if (m_registry && m_options.slot != WindowSlot::Count_) m_registry->windowLoaded(m_options.slot, this);
}

void ShellWindow::closeWindow() {
  close();
}

void bringWindowToFront(QWidget *window) {
  if (!window) return;
  // show, raise and activate leave a minimised window iconic.
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
}

void ShellWindow::bringToFront() {
  bringWindowToFront(this);
}

void ShellWindow::setTitleButtonsShown(bool shown) {
  if (shown) m_sheets = 0;
  m_titleButtonsShown = shown;
  applyTitleButtons();
}

void ShellWindow::sheetBegan() {
  if (m_sheets++ == 0) {
    m_titleButtonsShown = false;
    applyTitleButtons();
  }
}

void ShellWindow::sheetEnded() {
  if (m_sheets > 0 && --m_sheets == 0) {
    m_titleButtonsShown = true;
    applyTitleButtons();
  }
}

void ShellWindow::applyTitleButtons() {
  // Changing window flags re-creates a shown native window (it flickers, and
  // a sheet on it loses its parent), so a shown window keeps its buttons and
  // only the state is recorded; without a window manager (offscreen) there
  // are no buttons at all.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") || isVisible()) return;
  setWindowFlag(Qt::WindowMaximizeButtonHint, m_titleButtonsShown);
  setWindowFlag(Qt::WindowMinimizeButtonHint, m_titleButtonsShown);
}

void ShellWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (m_centred) return;
  m_centred = true;
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void ShellWindow::closeEvent(QCloseEvent *event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && m_options.closesSession && m_registry)
    m_registry->closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::Nothing);
}

void ShellWindow::mousePressEvent(QMouseEvent *event) {
  // Dragging the background moves the window (children handle their own presses).
  if (event->button() == Qt::LeftButton && windowHandle() &&
      childAt(event->position().toPoint()) == nullptr) {
    if (windowHandle()->startSystemMove()) {
      event->accept();
      return;
    }
  }
  QWidget::mousePressEvent(event);
}
