/*
 * Builds the home window's mode bar, left column and top bar once, then draws them from
 * HomeViewModel. Input goes to the view model's methods; its changed signal leads back to
 * render(), which reads the state afresh, and menuRequested leads to showMenu(). Child screens
 * arrive from the view model as plain QObjects and join a stacked layout when first shown. The
 * view model must exist before the build methods, which connect to it, and its rows must be loaded
 * before the first render(). An event filter tells the model when the window shows or hides.
 */
#include "ui/widgets/home/HomeController.h"

#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/home/HomeMenus.h"
#include "ui/widgets/kit/AvatarLoader.h"
#include "ui/widgets/kit/DragableView.h"
#include "ui/widgets/kit/HomeListCell.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/safebox/SafeBoxMenuPopover.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kAvatarSize = 36;
// The room of the device's name and model in the top bar: a name from the
// device may be of any length.
constexpr int kDeviceNameRoom = 240;
constexpr int kDeviceModelRoom = 160;
// The mode buttons' text: white when chosen, else a light accent.
const QColor kModeOn = Qt::white;
const QColor kModeOff(243, 229, 212);

// Shows the widget in a stacked layout, adding it the first time.
void showIn(QStackedLayout *stack, QObject *content) {
  // Null content, or an object that is no widget, leaves the stack as it is, so the page shown
  // before stays.
  auto *widget = qobject_cast<QWidget *>(content);
  if (!widget) return;
  if (stack->indexOf(widget) < 0) stack->addWidget(widget);
  stack->setCurrentWidget(widget);
}

// The transfer dot: a red dot in a white ring.
QWidget *makeDot(QWidget *parent) {
  auto *ring = new QWidget(parent);
  ring->setObjectName(QStringLiteral("redTransPot"));
  ring->setFixedSize(10, 10);
  ring->setStyleSheet(QStringLiteral("#redTransPot { background: white; border-radius: 5px; }"));
  auto *inner = new QWidget(ring);
  inner->setObjectName(QStringLiteral("innerRedPot"));
  // The 6-point dot sits 2 points in from each side of the 10-point ring (2 + 6 + 2 = 10), and
  // each radius is half its square's side, which makes both round.
  inner->setGeometry(2, 2, 6, 6);
  inner->setStyleSheet(QStringLiteral("#innerRedPot { background: red; border-radius: 3px; }"));
  // Stays hidden until render() reads transferDotVisible().
  ring->hide();
  return ring;
}

QPushButton *smallTextButton(const QString &text, QWidget *parent) {
  auto *button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setFont(kit::pixelFont(12));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; color: rgb(102,102,102); padding: 2px 6px; }"));
  return button;
}

// A section of the space column: a grey title, and a small text button at
// the right edge.
struct SectionHeader {
  QHBoxLayout *layout;
  QPushButton *button;
};

SectionHeader sectionHeader(const QString &title, const QString &buttonText, const QString &buttonName,
                            QWidget *parent) {
  // Made without a parent: the caller must add it to a layout, which then takes it over. The label
  // and the button belong to parent from the start.
  auto *layout = new QHBoxLayout;
  auto *label = new QLabel(title, parent);
  label->setFont(kit::pixelFont(12));
  label->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  QPushButton *button = smallTextButton(buttonText, parent);
  button->setObjectName(buttonName);
  layout->addWidget(label);
  layout->addStretch(1);
  layout->addWidget(button);
  return {layout, button};
}

}  // namespace

HomeController::HomeController(HomeWindow *window, HomeServices services,
                               const std::function<void(HomeChildFactory &)> &installChildren)
    : QObject(window), m_window(window), m_screen(window->homeScreen()) {
  // The factory is made and filled even when the caller brings its own children factory; it serves
  // as the default only if services.children is null.
  m_factory = std::make_unique<HomeChildFactory>(m_screen);
  if (installChildren) installChildren(*m_factory);
  if (!services.children) services.children = m_factory.get();
  // Copied after children is filled in, so this copy and the view model's name the same factory.
  // showMenu() takes the menus' services from it later.
  m_services = services;
  m_vm = std::make_unique<HomeViewModel>(services);
  m_vm->setViewAnchors(m_screen->childContainerView(), window);
  m_avatars = new AvatarLoader(this);

  // These come before load() and render(), which use the widgets made here. buildSpaceColumn()
  // also installs the side bar's event filter.
  buildModeBar();
  buildSpaceColumn();
  buildTopBar();
  connect(m_screen->childContainerView(), &DragableView::dragableViewDidDropURLs, m_vm.get(),
          &HomeViewModel::dropUrls);
  connect(m_vm.get(), &HomeViewModel::changed, this, &HomeController::render);
  connect(m_vm.get(), &HomeViewModel::menuRequested, this, &HomeController::showMenu);
  window->installEventFilter(this);

  // The order counts: load() comes before the side bar takes the rows, and the side bar needs its
  // cells before render() shows or hides them one by one.
  m_vm->load();
  m_sideBar->setRows(&m_vm->sideBarRows());
  render();
  // A window already on screen sends no further Show event, so the event filter would miss this
  // first appearance.
  if (window->isVisible()) m_vm->appear();
}

HomeController::~HomeController() {
  // The view model's screens are the home screen's children; the model goes
  // first so nothing it holds is asked after this.
  m_vm.reset();
}

bool HomeController::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_sideBar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    placeMediaFold();
  // The model is tested because the destructor drops it while the filter is still installed.
  // Events are only observed here; the base class's answer lets them go on to the window.
  if (watched == m_window && m_vm) {
    if (event->type() == QEvent::Show) m_vm->appear();
    if (event->type() == QEvent::Hide) m_vm->disappear();
  }
  return QObject::eventFilter(watched, event);
}

// ---- Building ---------------------------------------------------------------------------

void HomeController::buildModeBar() {
  auto *layout = new QVBoxLayout(m_screen->modeBarView());
  layout->setContentsMargins(0, 24, 0, 24);
  layout->setSpacing(12);
  struct Mode {
    const char *title;
    const char *accessible;
    void (HomeViewModel::*show)();
  };
  // The order must match HomeMode's values: render() checks button i when mode() equals i, and the
  // dot below finds its button by HomeMode::Transfers. Moving an entry here without the enum would
  // light the wrong button.
  const std::array<Mode, 4> modes{{{"文件", "文件按钮", &HomeViewModel::showFiles},
                                   {"传输", "传输按钮", &HomeViewModel::showTransfers},
                                   {"应用", "应用按钮", &HomeViewModel::showApps},
                                   {"设置", "设置按钮", &HomeViewModel::showSettings}}};
  for (size_t i = 0; i < modes.size(); ++i) {
    auto *button = new QToolButton(m_screen->modeBarView());
    button->setText(QString::fromUtf8(modes[i].title));
    button->setAccessibleName(QString::fromUtf8(modes[i].accessible));
    button->setCheckable(true);
    button->setFixedSize(56, 48);
    button->setFont(kit::pixelFont(14, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; color: %1; }"
                       "QToolButton:checked { color: %2; background: rgba(255,255,255,40); }")
            .arg(kModeOff.name(), kModeOn.name()));
    connect(button, &QToolButton::clicked, m_vm.get(), modes[i].show);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    m_modeButtons[i] = button;
  }
  layout->addStretch(1);
  // A child of the transfer button, so it can only be made after the loop and moves with that
  // button. At x 40 in a 56-point button, the 10-point dot leaves 6 points on the right, the same
  // as above it.
  m_dot = makeDot(m_modeButtons[static_cast<size_t>(HomeMode::Transfers)]);
  m_dot->move(40, 6);
}

void HomeController::buildSpaceColumn() {
  QStackedWidget *column = m_screen->leftColumnView();
  // The space column: side bar and services list in one scroll area.
  auto *scroll = new QScrollArea(column);
  scroll->setObjectName(QStringLiteral("left2ScrollView"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_spacePage = new QWidget(scroll);
  m_spacePage->setObjectName(QStringLiteral("left2View"));
  auto *layout = new QVBoxLayout(m_spacePage);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(2);
  const SectionHeader spaceHeader = sectionHeader(QStringLiteral("空间"), QStringLiteral("收起"),
                                                  QStringLiteral("spaceExpansionBtn"), m_spacePage);
  // The fold button's text here is only a start value; renderSideBar() sets it from the side bar's
  // shape.
  m_spaceFold = spaceHeader.button;
  connect(m_spaceFold, &QPushButton::clicked, m_vm.get(), &HomeViewModel::toggleSpaceList);
  layout->addLayout(spaceHeader.layout);
  m_sideBar = new HomeSideBar(m_spacePage);
  connect(m_sideBar, &HomeSideBar::rowClicked, m_vm.get(), qOverload<int>(&HomeViewModel::selectSideBarRow));
  // The menu opens at the row's tail icon, or at the side bar as a whole if no cell is found for
  // the row.
  connect(m_sideBar, &HomeSideBar::tailClicked, this, [this](int row) {
    HomeListCell *cell = m_sideBar->cellAt(row);
    m_vm->requestMenu(HomeMenu::SafeBox, cell ? static_cast<QObject *>(cell->tailIcon()) : m_sideBar);
  });
  layout->addWidget(m_sideBar);
  // Sits over the private space row's trailing end (the rows are rebuilt
  // with the model; the button stays).
  m_mediaFold = new QToolButton(m_sideBar);
  m_mediaFold->setObjectName(QStringLiteral("privateSpaceExpansionBtn"));
  m_mediaFold->setAutoRaise(true);
  m_mediaFold->setFixedSize(24, 24);
  m_mediaFold->setCursor(Qt::PointingHandCursor);
  m_mediaFold->setStyleSheet(QStringLiteral("QToolButton { border: none; color: rgb(153,153,153); }"));
  connect(m_mediaFold, &QToolButton::clicked, m_vm.get(), &HomeViewModel::toggleMediaRows);
  // The fold button is in no layout, so it does not follow the cells by itself; eventFilter()
  // places it again when the side bar is resized or asked for a new layout.
  m_sideBar->installEventFilter(this);
  const SectionHeader servicesHeader = sectionHeader(QStringLiteral("服务"), QStringLiteral("列表"),
                                                     QStringLiteral("thirdServerExpansionBtn"), m_spacePage);
  m_servicesForm = servicesHeader.button;
  connect(m_servicesForm, &QPushButton::clicked, m_vm.get(), &HomeViewModel::toggleServicesForm);
  layout->addSpacing(8);
  layout->addLayout(servicesHeader.layout);
  m_servicesHolder = new QWidget(m_spacePage);
  m_servicesHolder->setObjectName(QStringLiteral("thirdServerContainerView"));
  // Given the holder as parent, the layout installs itself there, which is why no pointer is kept.
  // renderSideBar() gets it back through layout() and casts it without a check, so the holder's
  // layout must remain a QStackedLayout; the same holds for the transfer and settings pages below.
  new QStackedLayout(m_servicesHolder);
  layout->addWidget(m_servicesHolder);
  layout->addStretch(1);
  scroll->setWidget(m_spacePage);
  // Must be the column's first page: renderLeftColumn() picks it by index 0, while the other two
  // are picked by pointer.
  column->addWidget(scroll);
  // The transfer segment list's and the settings section list's columns.
  m_transferPage = new QWidget(column);
  m_transferPage->setObjectName(QStringLiteral("tasklistSegmentContainer"));
  new QStackedLayout(m_transferPage);
  column->addWidget(m_transferPage);
  m_settingsPage = new QWidget(column);
  m_settingsPage->setObjectName(QStringLiteral("left2ViewForSetting"));
  new QStackedLayout(m_settingsPage);
  column->addWidget(m_settingsPage);
}

void HomeController::buildTopBar() {
  auto *layout = new QHBoxLayout(m_screen->topBarView());
  layout->setContentsMargins(20, 10, 20, 10);
  layout->setSpacing(12);
  m_search = new QLineEdit(m_screen->topBarView());
  m_search->setObjectName(QStringLiteral("searchTextField"));
  m_search->setPlaceholderText(QStringLiteral("搜索"));
  m_search->setFixedSize(240, 30);
  m_search->setFont(kit::pixelFont(13));
  m_search->setStyleSheet(
      QStringLiteral("QLineEdit { background: white; border: 0.5px solid rgb(216,216,216);"
                     " border-radius: 15px; padding: 0 12px; }"
                     "QLineEdit:disabled { background: rgb(245,245,245); }"));
  // Qt sends editingFinished on Return and also when the field loses focus, so leaving the field
  // ends a search edit too.
  connect(m_search, &QLineEdit::editingFinished, this,
          [this] { m_vm->searchEditingEnded(m_search->text()); });
  layout->addWidget(m_search);
  layout->addStretch(1);
  m_gauge = new QProgressBar(m_screen->topBarView());
  m_gauge->setObjectName(QStringLiteral("progressIndicator"));
  // Counted in tenths of a percent, so the bar can move in steps finer than one percent; render()
  // multiplies to match.
  m_gauge->setRange(0, 1000);
  m_gauge->setTextVisible(false);
  m_gauge->setFixedSize(120, 6);
  m_gauge->setStyleSheet(
      QStringLiteral("QProgressBar { background: rgb(235,235,235); border: none; border-radius: 3px; }"
                     "QProgressBar::chunk { background: rgb(255,149,0); border-radius: 3px; }"));
  m_gaugeLabel = new QLabel(m_screen->topBarView());
  m_gaugeLabel->setObjectName(QStringLiteral("progressLabel"));
  m_gaugeLabel->setFont(kit::pixelFont(12));
  m_gaugeLabel->setStyleSheet(QStringLiteral("color: rgb(102,102,102);"));
  layout->addWidget(m_gauge);
  layout->addWidget(m_gaugeLabel);
  m_deviceName = new QPushButton(m_screen->topBarView());
  m_deviceName->setObjectName(QStringLiteral("deviceNameBtn"));
  m_deviceName->setFlat(true);
  m_deviceName->setFont(kit::pixelFont(14, QFont::DemiBold));
  m_deviceName->setStyleSheet(QStringLiteral("QPushButton { border: none; color: rgb(51,51,51); }"));
  layout->addWidget(m_deviceName);
  m_deviceModel = new kit::ElidedLabel(m_screen->topBarView());
  m_deviceModel->setMaximumWidth(kDeviceModelRoom);
  m_deviceModel->setObjectName(QStringLiteral("deviceModelLabel"));
  m_deviceModel->setFont(kit::pixelFont(12));
  m_deviceModel->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  layout->addWidget(m_deviceModel);
  m_avatar = new QToolButton(m_screen->topBarView());
  m_avatar->setObjectName(QStringLiteral("userHeaderBtn"));
  m_avatar->setFixedSize(kAvatarSize, kAvatarSize);
  m_avatar->setIconSize(QSize(kAvatarSize, kAvatarSize));
  m_avatar->setAutoRaise(true);
  // The default picture stays until a fetch succeeds.
  m_avatar->setIcon(AvatarLoader::defaultPicture(kAvatarSize));
  connect(m_avatar, &QToolButton::clicked, this, [this] { m_vm->requestMenu(HomeMenu::Account, m_avatar); });
  layout->addWidget(m_avatar);
}

// ---- Drawing the model -----------------------------------------------------------------------

void HomeController::render() {
  // Redraws from the model instead of tracking what changed, so it has to be harmless to repeat.
  // Comparing each index with the mode leaves at most one button checked, whatever a click did to
  // the button itself.
  for (size_t i = 0; i < m_modeButtons.size(); ++i)
    m_modeButtons[i]->setChecked(static_cast<size_t>(m_vm->mode()) == i);
  m_dot->setVisible(m_vm->status().transferDotVisible());
  m_search->setEnabled(m_vm->searchEnabled());
  m_search->setVisible(m_vm->layout().searchBox);
  const HomeDeviceStatus::Gauge &gauge = m_vm->status().gauge();
  // The cast drops what is left after the tenth: 42.57 percent gives 425.7 and so 425 of 1000.
  m_gauge->setValue(static_cast<int>(gauge.percent * 10));
  kit::setOutsideText(m_gaugeLabel, gauge.label);
  // A name of any length keeps to its room; the tooltip holds it whole.
  kit::setElidedOutsideButtonText(m_deviceName, m_vm->deviceName(), kDeviceNameRoom);
  m_deviceModel->setOutsideText(m_vm->deviceModel());
  m_deviceModel->setVisible(!m_vm->deviceModel().isEmpty());
  // Only a changed address starts a fetch. loadAvatar() records the address before the picture
  // arrives, so renders in the meantime do not ask again.
  if (m_vm->status().avatarUrl() != m_avatarUrl) loadAvatar(m_vm->status().avatarUrl());
  renderLeftColumn();
  renderSideBar();
  renderContainers();
}

void HomeController::renderLeftColumn() {
  const HomeLayout &layout = m_vm->layout();
  QStackedWidget *column = m_screen->leftColumnView();
  // The transfer flag does not count here: the transfer page is seen only when the space column's
  // flag is set as well.
  column->setVisible(layout.spaceColumn || layout.settingsColumn);
  // Settings is tested first and wins if both flags are set; with neither, the space page comes
  // back. The page is chosen even when the model has no content for it yet, since showIn() ignores
  // null.
  if (layout.settingsColumn) {
    showIn(static_cast<QStackedLayout *>(m_settingsPage->layout()), m_vm->settingsColumnContent());
    column->setCurrentWidget(m_settingsPage);
  } else if (layout.transferColumn) {
    showIn(static_cast<QStackedLayout *>(m_transferPage->layout()), m_vm->transferColumnContent());
    column->setCurrentWidget(m_transferPage);
  } else {
    column->setCurrentIndex(0);
  }
}

void HomeController::renderSideBar() {
  const HomeSideBarShape shape = m_vm->sideBarShape();
  // A height of zero stands for the folded list, so the side bar needs both the layout's consent
  // and a height above zero.
  m_sideBar->setVisible(m_vm->layout().spaceList && shape.spaceListHeight > 0);
  // Both header buttons name what a click leads to, not the present state: an open list reads
  // "收起", and services in table form read "网格".
  m_spaceFold->setText(shape.spaceListHeight > 0 ? QStringLiteral("收起") : QStringLiteral("展开"));
  m_servicesForm->setText(shape.servicesAsTable ? QStringLiteral("网格") : QStringLiteral("列表"));
  // Model rows and side bar cells share one index. Hiding a cell leaves the rows in place, so the
  // indexes used by cellAt() and rowOf() do not shift when the media rows are folded.
  const HomeListRows &rows = m_vm->sideBarRows();
  for (int row = 0; row < rows.rowCount(); ++row) {
    HomeListCell *cell = m_sideBar->cellAt(row);
    if (!cell) continue;
    bool shown = true;
    switch (rows.rowAt(row).item) {
      case HomeListItem::myPic:
      case HomeListItem::myVid:
      case HomeListItem::myMus:
      case HomeListItem::myDoc:
        shown = shape.mediaRowsShown;
        break;
      case HomeListItem::groupSpace:
        shown = shape.groupRowShown;
        break;
      case HomeListItem::fastFolderSpace:
        shown = shape.fastFolderRowShown;
        break;
      // Rows of other kinds are shown whatever the shape says.
      default:
        break;
    }
    cell->setVisible(shown);
  }
  m_mediaFold->setArrowType(shape.mediaRowsShown ? Qt::DownArrow : Qt::RightArrow);
  m_mediaFold->setToolTip(shape.mediaRowsShown ? QStringLiteral("收起") : QStringLiteral("展开"));
  // The cells may still move once their layout has run; the event filter then places the button
  // again.
  placeMediaFold();
  showIn(static_cast<QStackedLayout *>(m_servicesHolder->layout()), m_vm->servicesListContent());
  // The entry is found by object name, which HomeServicesList takes from the first half of its
  // kServices pairs; renaming it there would leave this entry out of the rule. Content without
  // such a child is left alone.
  if (QWidget *services = qobject_cast<QWidget *>(m_vm->servicesListContent())) {
    // Offline downloads are for administrators.
    if (auto *offline = services->findChild<QWidget *>(QStringLiteral("offline_download")))
      offline->setVisible(shape.offlineEntryShown);
  }
}

void HomeController::placeMediaFold() {
  // rowOf() is negative when the model has no such row; without a row or a cell the button is
  // hidden rather than left at its old place.
  const int row = m_vm->sideBarRows().rowOf(HomeListItem::mySpace);
  HomeListCell *cell = row >= 0 ? m_sideBar->cellAt(row) : nullptr;
  m_mediaFold->setVisible(cell != nullptr);
  if (!cell) return;
  const QRect at = cell->geometry();
  // The cell's geometry is used as side bar coordinates, the button's own parent. A cell at (0,
  // 40) of 200 x 36 has right() 199 and its centre at y 57, so the 24-point button goes to x 199 -
  // 24 - 6 = 169 and y 57 - 12 = 45.
  m_mediaFold->move(at.right() - m_mediaFold->width() - 6, at.center().y() - m_mediaFold->height() / 2);
  // Cells made after the button lie above it among the side bar's children, so it has to be lifted
  // over them each time.
  m_mediaFold->raise();
}

void HomeController::renderContainers() {
  const HomeLayout &layout = m_vm->layout();
  m_screen->childContainerView()->setVisible(layout.childContainer);
  m_screen->appContainerView()->setVisible(layout.appContainer);
  // The child stack is brought up to date even while its container is hidden. Without content it
  // goes back to its first page, so the last child does not stay in view.
  if (QObject *content = m_vm->childContent()) {
    showIn(m_screen->childStack(), content);
  } else {
    m_screen->childStack()->setCurrentIndex(0);
  }
  // Unlike the child stack, this one is left untouched while its container is hidden.
  if (layout.appContainer) showIn(m_screen->appStack(), m_vm->appContent());
}

// ---- Avatar and menus ----------------------------------------------------------------------------

void HomeController::loadAvatar(const QString &url) {
  // Set before the fetch, since the callback compares its own address with this one to tell
  // whether it is still wanted.
  m_avatarUrl = url;
  QPointer<QToolButton> button(m_avatar);
  m_avatars->fetch(url, kAvatarSize, this, [this, button, url](std::optional<QPixmap> picture) {
    // A later address wins; a failed load keeps the current picture.
    if (!button || url != m_avatarUrl || !picture) return;
    button->setIcon(AvatarLoader::round(*picture, kAvatarSize));
  });
}

void HomeController::showMenu(HomeMenu menu, QObject *anchor) {
  // deleteLater() lets a menu that is still handling an event finish before it goes; the new one
  // does not wait for it.
  if (m_menu) m_menu->deleteLater();
  HomeMenuPopover *popover = nullptr;
  if (menu == HomeMenu::Account) {
    AccountMenu::Services services{m_services.session, m_services.device, m_services.dialogs,
                                   m_services.accountExits, m_services.events};
    // Captures the settings pointer by value and looks each page up when called; without settings
    // the built-in default address is used.
    const auto page = [settings = m_services.settings](const QString &key, const QString &fallback) {
      return QUrl(settings ? settings->deploymentText(key, fallback) : fallback);
    };
    auto model = std::make_unique<AccountMenu>(
        services, page(AccountMenu::kHelpPageKey, AccountMenu::kHelpPageDefault),
        page(AccountMenu::kAccountPageKey, AccountMenu::kAccountPageDefault));
    model->setAnchor(m_window);
    // Connected while the model is still held here, as the next step moves it into the popover. A
    // gauge fetched by the menu goes to the shared status, the same one render() draws the top bar
    // from.
    connect(model.get(), &AccountMenu::gaugeFetched, this,
            [this](const HomeDeviceStatus::Gauge &gauge) { m_vm->status().showGauge(gauge); });
    // The menu takes the picture now on the avatar button, the default one or the loaded one, and
    // so needs no fetch of its own.
    popover = new AccountMenuPopover(std::move(model), m_avatar->icon().pixmap(kAvatarSize), m_screen);
  } else {
    // Any menu other than Account ends up here. Its services are set by name, while the account
    // menu's are given by position and depend on the order of that struct's fields.
    SafeBoxMenu::Services services;
    services.service = m_services.safeBoxService;
    services.transfers = m_services.safeBoxTransfers;
    services.sheets = m_services.safeBoxSheets;
    services.dialogs = m_services.dialogs;
    services.toasts = m_services.toasts;
    services.events = m_services.events;
    auto model = std::make_unique<SafeBoxMenu>(services);
    model->setAnchors(m_window, m_screen->childContainerView());
    popover = new SafeBoxMenuPopover(std::move(model), m_screen);
  }
  m_menu = popover;
  // The anchor is the one given to requestMenu(): the avatar button, a row's tail icon or the side
  // bar. An object that is no widget reaches popUpAt() as null.
  popover->popUpAt(qobject_cast<QWidget *>(anchor));
}
