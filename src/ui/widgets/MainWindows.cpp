/*
 * Builds the fixed frames of the sign-in, home and device-list windows, leaving their content
 * areas to be filled through the pointers kept here. Each constructor creates its widgets first
 * and calls registerLoaded afterwards, so the registry is told of a window whose content already
 * exists. The home window also registers its screen under a slot of its own, and closing the home
 * or device-list window reports back to the registry.
 */
#include "ui/widgets/MainWindows.h"

#include "ui/model/ReopenRule.h"
#include "ui/widgets/kit/DragableView.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr int kModeBarWidth = 72;
constexpr int kLeftColumnWidth = 200;
constexpr int kTopBarHeight = 56;

// The content widget fills the window edge to edge, and the window owns it as its Qt parent.
QWidget *makeContent(QWidget *window) {
  auto *layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *content = new QWidget(window);
  content->setObjectName(QStringLiteral("contentArea"));
  layout->addWidget(content);
  return content;
}

// Colours through the palette, since a plain QWidget paints its Window colour only with
// autoFillBackground on. The argument comes back as a QWidget pointer, so subclasses such as
// QStackedWidget are stored in their member first and filled in a separate step.
QWidget *filled(QWidget *widget, const QColor &color) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  return widget;
}
}  // namespace

HomeScreen::HomeScreen(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HomeViewController"));
  // Lets the screen itself take keyboard focus by click or Tab, which it needs for keyPressEvent
  // to receive keys directly.
  setFocusPolicy(Qt::StrongFocus);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_modeBar = filled(new QWidget(this), QColor(209, 171, 126));
  m_modeBar->setObjectName(QStringLiteral("left1View"));
  m_modeBar->setFixedWidth(kModeBarWidth);
  m_leftColumn = new QStackedWidget(this);
  filled(m_leftColumn, QColor(250, 250, 250));
  m_leftColumn->setObjectName(QStringLiteral("sideContainerView"));
  m_leftColumn->setFixedWidth(kLeftColumnWidth);
  auto *right = filled(new QWidget(this), Qt::white);
  auto *rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  m_topBar = new QWidget(right);
  m_topBar->setObjectName(QStringLiteral("topBarView"));
  m_topBar->setFixedHeight(kTopBarHeight);
  m_children = new DragableView(right);
  filled(m_children, Qt::white);
  m_children->setObjectName(QStringLiteral("childContainerView"));
  m_childStack = new QStackedLayout(m_children);
  m_childStack->setContentsMargins(0, 0, 0, 0);
  m_apps = filled(new QWidget(right), Qt::white);
  m_apps->setObjectName(QStringLiteral("appContainerView"));
  m_appStack = new QStackedLayout(m_apps);
  m_appStack->setContentsMargins(0, 0, 0, 0);
  // The child and app containers have equal stretch in the same column. A hidden widget takes no
  // room in a layout, so the children get the full height below the top bar; with both visible
  // they would share it.
  m_apps->hide();
  rightLayout->addWidget(m_topBar);
  rightLayout->addWidget(m_children, 1);
  rightLayout->addWidget(m_apps, 1);
  layout->addWidget(m_modeBar);
  layout->addWidget(m_leftColumn);
  layout->addWidget(right, 1);
  // What the container shows until a child screen is put in.
  auto *empty = new QLabel(QStringLiteral("Marvek家庭存储"), m_children);
  empty->setObjectName(QStringLiteral("emptyChild"));
  empty->setAlignment(Qt::AlignCenter);
  QFont f = empty->font();
  f.setPixelSize(20);
  empty->setFont(f);
  empty->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  // The first page added to a stacked layout becomes the current one, so the label shows without a
  // further call.
  m_childStack->addWidget(empty);
}

// Accepting each key stops it here; an ignored key press would travel on to the parent window.
void HomeScreen::keyPressEvent(QKeyEvent *event) {
  event->accept();
}

SignInWindow::SignInWindow(WindowRegistryCore *registry)
    : ShellWindow({ReopenRule::kSignInWindow, QString(), WindowSlot::SignIn, false, QSize(480, 560)},
                  registry) {
  m_content = makeContent(this);
  registerLoaded();
}

HomeWindow::HomeWindow(WindowRegistryCore *registry)
    : ShellWindow({ReopenRule::kHomeWindow, QString(), WindowSlot::Home, false, QSize(1100, 760)}, registry) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_screen = new HomeScreen(this);
  layout->addWidget(m_screen);
  registerLoaded();
  // The separate HomeView slot lets others reach the screen without the window: FieldPanel looks
  // it up there to place its toast. A null registry is allowed and skips this step.
  if (registry) registry->windowLoaded(WindowSlot::HomeView, m_screen);
}

void HomeWindow::dismiss() {
  closeWindow();
  // The slot is cleared only while it still holds this window, so a home window that has since
  // taken its place stays registered.
  if (registry() && registry()->controller(WindowSlot::Home) == this) registry()->clear(WindowSlot::Home);
}

DeviceListWindow::DeviceListWindow(WindowRegistryCore *registry)
    : ShellWindow({ReopenRule::kDeviceListWindow, QStringLiteral("设备列表"), WindowSlot::DeviceList, false,
                   QSize(900, 600)},
                  registry) {
  m_content = makeContent(this);
  registerLoaded();
}

void DeviceListWindow::closeEvent(QCloseEvent *event) {
  // The base class runs first because it may refuse the close; the acceptance test below is
  // meaningful only after it has decided, and a refused close leaves the registry untouched.
  ShellWindow::closeEvent(event);
  // The device-list flag is cleared when its window closes.
  if (event->isAccepted() && registry()) registry()->deviceListClosed();
}
