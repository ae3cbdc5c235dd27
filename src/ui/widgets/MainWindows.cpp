#include "ui/widgets/MainWindows.h"

#include "common/DRVGlobalInfo.h"
#include "ui/model/ReopenRule.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr int kSideWidth = 200;

QWidget *makeContent(QWidget *window) {
  auto *layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *content = new QWidget(window);
  content->setObjectName(QStringLiteral("contentArea"));
  layout->addWidget(content);
  return content;
}
}  // namespace

HomeScreen::HomeScreen(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HomeViewController"));
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_side = new QWidget(this);
  m_side->setObjectName(QStringLiteral("sideContainerView"));
  m_side->setFixedWidth(kSideWidth);
  m_side->setAutoFillBackground(true);
  QPalette side = m_side->palette();
  side.setColor(QPalette::Window, QColor(250, 250, 250));
  m_side->setPalette(side);
  m_children = new QStackedWidget(this);
  m_children->setObjectName(QStringLiteral("childContainerView"));
  layout->addWidget(m_side);
  layout->addWidget(m_children, 1);
  // What the container shows until a child screen is put in.
  auto *empty = new QLabel(QStringLiteral("Marvek家庭存储"), m_children);
  empty->setObjectName(QStringLiteral("emptyChild"));
  empty->setAlignment(Qt::AlignCenter);
  QFont f = empty->font();
  f.setPixelSize(20);
  empty->setFont(f);
  empty->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  m_children->addWidget(empty);
}

SignInWindow::SignInWindow(WindowRegistryCore *registry)
    : ShellWindow({ReopenRule::kSignInWindow, QString(), WindowSlot::SignIn, false, QSize(480, 560)},
                  registry) {
  m_content = makeContent(this);
  registerLoaded();
}

HomeWindow::HomeWindow(WindowRegistryCore *registry)
    : ShellWindow({ReopenRule::kHomeWindow, QString(), WindowSlot::Home, false, QSize(1100, 700)}, registry) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_screen = new HomeScreen(this);
  layout->addWidget(m_screen);
  registerLoaded();
  if (registry) registry->windowLoaded(WindowSlot::HomeView, m_screen);
}

void HomeWindow::dismiss() {
  closeWindow();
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
  ShellWindow::closeEvent(event);
  // The device-list flag is cleared when its window closes.
  if (event->isAccepted()) DRVGlobalInfo::setIsNotBindVC(false);
}
