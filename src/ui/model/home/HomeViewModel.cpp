/*
 * Decides what the home screen shows: its mode, the visible columns, the current space and the
 * prompts around it. A side-bar row, button or service name ends in showChild(), which records the
 * screen in m_lastChild, puts it in the child container and emits changed() so that the view reads
 * the state again. Side-bar choices that depend on the user's rights first wait for the device,
 * and m_spaceRequest numbers them so that an answer to an overtaken choice is dropped. Child
 * screens are made on first use and kept, except the safe-box gate, which is made anew for each
 * login or set-up.
 */
#include "ui/model/home/HomeViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"

namespace {

// What a space asks of the user's rights before it is shown.
enum class Right { None, PrivateReadWrite, AnyPublic };
// How a space sets the search field.
enum class Search { Enabled, Disabled, GroupPath };

// refreshSpace() checks the right first and applies the search setting only when the space is
// really shown, so a refused choice leaves the search field alone.
struct SpaceRule {
  Right right;
  Search search;
};

// PrivateReadWrite needs a private right of exactly 1, while AnyPublic accepts 0 as well, since a
// read-only public space can still be browsed. A kind that is not listed falls into the default
// and therefore needs the private right.
SpaceRule ruleOf(HomeChild space) {
  switch (space) {
    case HomeChild::MySpace:
    case HomeChild::Pictures:
    case HomeChild::Videos:
    case HomeChild::Audio:
    case HomeChild::Documents:
    case HomeChild::Star:
      return {Right::PrivateReadWrite, Search::Enabled};
    case HomeChild::PublicSpace:
      return {Right::AnyPublic, Search::Enabled};
    case HomeChild::GroupSpace:
      return {Right::None, Search::GroupPath};
    case HomeChild::Usb:
      return {Right::None, Search::Disabled};
    default:  // safe box, recycle bin, fast files, shares
      return {Right::PrivateReadWrite, Search::Disabled};
  }
}

// The spaces a side-bar row can show.
bool isSideBarSpace(HomeChild kind) {
  // These are the same kinds that spaceOfRow() can return, and the two have to stay in step:
  // selectSideBarSpace() ignores a kind missing here, even if a row leads to it.
  switch (kind) {
    case HomeChild::MySpace:
    case HomeChild::Pictures:
    case HomeChild::Videos:
    case HomeChild::Audio:
    case HomeChild::Documents:
    case HomeChild::PublicSpace:
    case HomeChild::GroupSpace:
    case HomeChild::Usb:
    case HomeChild::SafeBoxSpace:
    case HomeChild::Recycle:
    case HomeChild::FastFolder:
    case HomeChild::Shared:
    case HomeChild::Star:
      return true;
    default:
      return false;
  }
}

// The settings screens by the section list's titles.
std::optional<HomeChild> settingsScreen(const QString &title) {
  // The lookup compares the displayed title exactly, so a changed title needs the same change
  // here; otherwise tapSettingItem() finds no screen and empties the container.
  static const QList<std::pair<QString, HomeChild>> table{
      {QStringLiteral("基础设置"), HomeChild::SettingDetail},
      {QStringLiteral("传输设置"), HomeChild::TransDetail},
      {QStringLiteral("网络设置"), HomeChild::NetworkSetting},
      {QStringLiteral("安全设置"), HomeChild::SafeSetting},
      {QStringLiteral("版本升级"), HomeChild::VersionSetting},
      {QStringLiteral("用户管理"), HomeChild::UserSetting},
      {QStringLiteral("设备管理"), HomeChild::DeviceSetting},
      {QStringLiteral("节能管理"), HomeChild::EnergySetting},
      {QStringLiteral("存储管理"), HomeChild::MemorySetting},
  };
  for (const auto &[name, screen] : table)
    if (name == title) return screen;
  return std::nullopt;
}

// The file spaces whose drop uploads into the user's own space.
bool isMySpaceKind(HomeChild kind) {
  // Favourites are left out although they need the same right as these spaces, so dropUrls()
  // refuses a drop there.
  return kind == HomeChild::MySpace || kind == HomeChild::Pictures || kind == HomeChild::Audio ||
         kind == HomeChild::Videos || kind == HomeChild::Documents;
}

}  // namespace

const QStringList HomeViewModel::kSettingTitles{
    QStringLiteral("用户管理"), QStringLiteral("基础设置"), QStringLiteral("传输设置"),
    QStringLiteral("网络设置"), QStringLiteral("安全设置"), QStringLiteral("节能管理"),
    QStringLiteral("设备管理"), QStringLiteral("存储管理"), QStringLiteral("版本升级")};

HomeViewModel::HomeViewModel(const HomeServices &services, QObject *parent)
    : QObject(parent), m_services(services), m_rows(new HomeListRows(this)) {
  m_status = std::make_unique<HomeDeviceStatus>(m_services, [this]() -> qint64 {
    // The transfer page counts the device's tasks once it exists.
    auto *page = madeCapability(HomeChild::TaskList, &HomeChildEntry::transferPage);
    return page ? page->deviceTaskCount() : 0;
  });
  connect(m_status.get(), &HomeDeviceStatus::changed, this, &HomeViewModel::changed);
  connect(m_status.get(), &HomeDeviceStatus::upgradeRequested, this, [this] {
    // The index must be set before showSettings(), which hands it to the section list once and
    // then clears it.
    m_settingsIndex = kVersionSettingIndex;
    showSettings();
  });
}

HomeViewModel::~HomeViewModel() = default;

void HomeViewModel::setViewAnchors(QObject *childContainer, QObject *window) {
  m_childContainer = childContainer;
  m_window = window;
  m_status->setWindowAnchor(window);
}

// A pure lookup: a kind that was not made yet, or whose value lies beyond the table, gives null
// and creates nothing.
QObject *HomeViewModel::child(HomeChild kind) const {
  const int index = static_cast<int>(kind);
  return index < kHomeChildTableSize ? m_children[index].widget.data() : nullptr;
}

const HomeChildEntry &HomeViewModel::ensure(HomeChild kind) {
  // The gate is not kept in the table. Only makeGate() fills m_gate, so asking here creates
  // nothing.
  if (kind == HomeChild::SafeBoxGate) return m_gate;
  const int index = static_cast<int>(kind);
  if (!m_made[index]) {
    // Set before the factory runs, so the factory is asked once per kind even if it returns an
    // empty entry, and a nested request for the same kind cannot recurse.
    m_made[index] = true;
    m_children[index] = m_services.children->make(kind);
    // The transfer page's side bar points at the page.
    if (kind == HomeChild::TaskListSegment) {
      if (auto *segments = m_children[index].alive(&HomeChildEntry::transferSegments))
        segments->setTransferPage(ensure(HomeChild::TaskList).widget);
    }
  }
  return m_children[index];
}

bool HomeViewModel::isAdmin() const {
  return m_services.session->isAdmin();
}

QString HomeViewModel::deviceName() const {
  return m_services.session->deviceName();
}

QString HomeViewModel::deviceModel() const {
  return m_services.session->model();
}

// The two feature rows belong to the device status and are laid over a copy, so m_shape does not
// have to follow the feature table.
HomeSideBarShape HomeViewModel::sideBarShape() const {
  HomeSideBarShape shape = m_shape;
  shape.groupRowShown = m_status->groupRowShown();
  shape.fastFolderRowShown = m_status->fastFolderRowShown();
  return shape;
}

// For callers that show no space right away. Code that goes straight on to showSpace() sets
// m_searchEnabled directly, because showChild() emits changed() anyway.
void HomeViewModel::setSearchEnabled(bool enabled) {
  m_searchEnabled = enabled;
  emit changed();
}

// ---- Life cycle ----------------------------------------------------------------------

void HomeViewModel::load() {
  // A second run would connect the events below again, and each safe-box event would then be
  // handled twice.
  if (m_loaded) return;
  m_loaded = true;
  m_services.account->reportInstallation();
  QPointer<HomeViewModel> self(this);
  m_services.device->systemInfo([self](std::optional<QJsonValue>) {
    // Whatever the answer: the launch check only waits for it.
    if (self) self->refreshPermissionAtLaunch();
  });
  const bool admin = isAdmin();
  m_shape.offlineEntryShown = admin;
  m_shape.spaceListHeight = admin ? HomeSideBarShape::kAdminHeight : HomeSideBarShape::kUserHeight;
  m_rows->setRows(HomeListViewModel::mySpaceArray(deviceName()));
  // The fresh rows take their selection mark and the safe box's tail icon from the members.
  syncRows();
  if (auto *services = capability(HomeChild::ThirdServerList, &HomeChildEntry::services)) {
    services->setServiceHandler([self](const QString &name) {
      if (self) self->selectService(name);
    });
  }
  m_searchEnabled = true;
  // The user's own space is shown without waiting for the rights; refreshPermissionAtLaunch()
  // moves on to another space later if they do not allow it.
  showChild(HomeChild::MySpace, ensure(HomeChild::MySpace), true);
  m_status->fetchTotalSpace();
  m_status->checkFirmwareUpgrade();
  connect(m_services.events, &AppEvents::refreshSafeBoxLogin, this, [this] { showSafeBoxLogin(false); });
  connect(m_services.events, &AppEvents::notebookSafeBoxPrivacySetting, this, &HomeViewModel::showBoxView);
  connect(m_services.events, &AppEvents::safeBoxReset, this, &HomeViewModel::safeBoxWasReset);
  emit changed();
}

void HomeViewModel::appear() {
  m_status->appear();
}

void HomeViewModel::disappear() {
  m_status->disappear();
}

// ---- Modes ----------------------------------------------------------------------------

void HomeViewModel::applyFileLayout() {
  // Emits nothing, so that showBoxView() can also change the selection before it signals.
  // m_lastChild still holds the last space shown, which is how file mode returns to it from
  // transfers, apps or settings.
  m_layout = HomeLayout{};  // the file layout is the default one
  m_childContent = m_lastChild.widget;
  m_mode = HomeMode::Files;
}

void HomeViewModel::showFiles() {
  applyFileLayout();
  emit changed();
}

void HomeViewModel::showTransfers() {
  m_mode = HomeMode::Transfers;
  m_layout.appContainer = false;
  m_layout.childContainer = true;
  m_layout.settingsColumn = false;
  m_layout.spaceColumn = true;
  // The space column itself stays visible, but its list, scroll area and search box give way to
  // the transfer column.
  m_layout.spaceList = false;
  m_layout.transferColumn = true;
  m_layout.spaceScroll = false;
  m_layout.searchBox = false;
  // The transfer page does not become the space that file mode returns to.
  m_childContent = ensure(HomeChild::TaskList).widget;
  m_transferColumn = ensure(HomeChild::TaskListSegment).widget;
  emit changed();
}

void HomeViewModel::showApps() {
  m_mode = HomeMode::Apps;
  m_layout.appContainer = true;
  m_layout.childContainer = false;
  m_layout.settingsColumn = false;
  m_layout.spaceColumn = false;
  // Apps have a content slot of their own, so m_childContent is left as it was.
  m_appContent = ensure(HomeChild::AppList).widget;
  emit changed();
}

void HomeViewModel::showSettings() {
  m_mode = HomeMode::Settings;
  m_layout.appContainer = false;
  m_layout.childContainer = true;
  m_layout.settingsColumn = true;
  m_layout.spaceColumn = false;
  m_settingsColumn = ensure(HomeChild::SettingLeftBar).widget;
  // The settings screen follows the section list's report; until it
  // reports, the container shows nothing.
  m_childContent = nullptr;
  emit changed();
  // The handler has to be in place before reportSelectedItem(), because that report reaches
  // tapSettingItem() and fills the container emptied above.
  if (auto *sections = capability(HomeChild::SettingLeftBar, &HomeChildEntry::sections)) {
    QPointer<HomeViewModel> self(this);
    sections->setItemHandler([self](const QString &title) {
      if (self) self->tapSettingItem(title);
    });
    if (m_settingsIndex) sections->setSelectedIndex(*m_settingsIndex);
    // The preset section applies to one opening only; later ones report whatever the section list
    // has selected.
    m_settingsIndex.reset();
    sections->reportSelectedItem();
  }
}

void HomeViewModel::tapSettingItem(const QString &title) {
  const auto screen = settingsScreen(title);
  // An unknown title empties the container instead of leaving the previous settings screen under
  // the wrong heading.
  m_childContent = screen ? ensure(*screen).widget.data() : nullptr;
  emit changed();
}

// ---- Spaces ----------------------------------------------------------------------------

void HomeViewModel::showChild(HomeChild kind, const HomeChildEntry &screen, bool withSender) {
  m_layout.settingsColumn = false;
  m_layout.spaceColumn = true;
  // A space chosen with a button takes the selection from the services list.
  if (withSender) {
    // With withSender false, as for a choice made in the services list itself, the list keeps its
    // selection.
    if (auto *services = madeCapability(HomeChild::ThirdServerList, &HomeChildEntry::services))
      services->clearSelection();
  }
  // The entry and its kind are always set together, because drops, the way back to file mode and
  // the safe-box checks read them as a pair.
  m_lastChild = screen;
  m_lastChildKind = kind;
  m_childContent = screen.widget;
  emit changed();
}

void HomeViewModel::showSpace(HomeChild kind, bool withSender) {
  showChild(kind, ensure(kind), withSender);
}

void HomeViewModel::installGroupPathRule() {
  // Callers install this before showing the group space, so a path reported while it is being
  // shown already reaches the handler. Search is off at kGroupRoot and on for every other path.
  if (auto *group = capability(HomeChild::GroupSpace, &HomeChildEntry::group)) {
    QPointer<HomeViewModel> self(this);
    group->setGroupPathHandler([self](const QString &path) {
      if (self) self->setSearchEnabled(path != kGroupRoot);
    });
  }
}

// The device heading and the separator line stand for no space, so selecting them does nothing.
std::optional<HomeChild> HomeViewModel::spaceOfRow(HomeListItem item) {
  switch (item) {
    case HomeListItem::mySpace:
      return HomeChild::MySpace;
    case HomeListItem::myPic:
      return HomeChild::Pictures;
    case HomeListItem::myVid:
      return HomeChild::Videos;
    case HomeListItem::myMus:
      return HomeChild::Audio;
    case HomeListItem::myDoc:
      return HomeChild::Documents;
    case HomeListItem::publicSpace:
      return HomeChild::PublicSpace;
    case HomeListItem::groupSpace:
      return HomeChild::GroupSpace;
    case HomeListItem::usbSpace:
      return HomeChild::Usb;
    case HomeListItem::safeboxSpace:
      return HomeChild::SafeBoxSpace;
    case HomeListItem::recycleSpace:
      return HomeChild::Recycle;
    case HomeListItem::fastFolderSpace:
      return HomeChild::FastFolder;
    case HomeListItem::myShare:
      return HomeChild::Shared;
    case HomeListItem::starSpace:
      return HomeChild::Star;
    case HomeListItem::myDevice:
    case HomeListItem::line:
      break;
  }
  return std::nullopt;
}

// Does not emit changed(); the callers do so, directly or through showSpace().
void HomeViewModel::setSelected(HomeChild space) {
  m_selected = space;
  syncRows();
}

void HomeViewModel::syncRows() {
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    if (spaceOfRow(m_rows->rowAt(row).item) == m_selected) {
      m_rows->selectRow(row);
      break;
    }
  }
  m_rows->setTailIcon(HomeListItem::safeboxSpace, m_safeBoxTail);
}

void HomeViewModel::selectSideBarRow(int row) {
  if (row < 0 || row >= m_rows->rowCount()) return;
  if (const auto space = spaceOfRow(m_rows->rowAt(row).item)) selectSideBarSpace(*space);
}

// The row is marked at once, before the rights are known. If they turn out to be missing,
// refreshSpace() moves the mark back to the space still on screen.
void HomeViewModel::selectSideBarSpace(HomeChild space) {
  if (!isSideBarSpace(space)) return;
  setSelected(space);
  emit changed();
  refreshSpace(space);
}

void HomeViewModel::refreshSpace(HomeChild space) {
  const SpaceRule rule = ruleOf(space);
  // Every choice takes a new number, even one that needs no rights. If Documents waits as request
  // 4 and USB is then chosen as 5, the answer to 4 no longer matches and cannot replace the USB
  // page.
  const quint64 request = supersedeSpaceRequest();
  auto show = [this, space, rule] {
    // The safe box needs its handlers, its loading and a status check, so it does not take the
    // plain path; its search field is switched off in refreshSafeBoxStatus().
    if (space == HomeChild::SafeBoxSpace) {
      showSafeBoxSpace(true);
      return;
    }
    if (space == HomeChild::GroupSpace) installGroupPathRule();
    if (rule.search != Search::GroupPath) m_searchEnabled = rule.search == Search::Enabled;
    showSpace(space, true);
  };
  if (rule.right == Right::None) {
    show();
    return;
  }
  // The device may take up to its request's time-out to answer: the space
  // area shows that the choice is being worked on until then.
  m_spaceWaiting = true;
  m_services.toasts->showSpinner(m_childContainer);
  QPointer<HomeViewModel> self(this);
  m_services.device->refreshPermissions([self, request, rule, show, space](HomePermissions rights) {
    // Only the newest choice acts on its answer.
    if (!self || request != self->m_spaceRequest) return;
    // Comes after the number check, so that a late answer does not hide the spinner of the choice
    // that replaced it.
    self->endSpaceWait();
    // A public right of 0 opens the public space, but a private right of 0 refuses the spaces that
    // need read and write.
    const bool granted = rule.right == Right::AnyPublic ? rights.publicPerm != -1 : rights.privatePerm == 1;
    // Rights read earlier in this session stand in for the ones that could
    // not be read now, and the user hears that they are from before.
    if (granted && (!rights.failed || rights.cached)) {
      show();
      if (rights.failed) self->m_services.toasts->makeToast(self->m_childContainer, kPermissionStale);
      return;
    }
    // The space shown before stays, and the side bar marks it again.
    if (self->m_lastChildKind && isSideBarSpace(*self->m_lastChildKind) &&
        self->m_selected != self->m_lastChildKind) {
      self->setSelected(*self->m_lastChildKind);
      emit self->changed();
    }
    // Only the device's own answer says a right is missing; a request that
    // failed says nothing about rights, and may be tried again.
    if (rights.failed) {
      // The mark may just have been moved back, so a retry of a side-bar space goes through
      // selectSideBarSpace(), which marks its row again before asking.
      self->offerPermissionRetry([self, space] {
        if (!self) return;
        if (isSideBarSpace(space))
          self->selectSideBarSpace(space);
        else
          self->refreshSpace(space);
      });
    } else {
      self->popMessage(rule.right == Right::AnyPublic ? kNoPublicPermission : kNoPrivatePermission);
    }
  });
}

quint64 HomeViewModel::supersedeSpaceRequest() {
  // The spinner of the waiting choice is hidden here because its own callback, once outnumbered,
  // returns before it would do so.
  endSpaceWait();
  return ++m_spaceRequest;
}

void HomeViewModel::endSpaceWait() {
  // Keeps hide() from being called when no choice is waiting.
  if (!m_spaceWaiting) return;
  m_spaceWaiting = false;
  m_services.toasts->hide({});
}

void HomeViewModel::offerPermissionRetry(std::function<void()> retry) {
  // Any result other than OK drops the retry. The prompt may outlast the model, so the function
  // passed in has to check for that itself, as both callers do.
  m_services.dialogs->confirm(m_window, {kPromptTitle, kPermissionUnreachable, true, kRetryTitle},
                              [retry = std::move(retry)](int code) {
                                if (code == IDialogs::kOk) retry();
                              });
}

void HomeViewModel::refreshPermissionAtLaunch() {
  // The number is read but not raised: the launch check supersedes nothing, while any choice made
  // during its request makes its answer void.
  const quint64 request = m_spaceRequest;
  QPointer<HomeViewModel> self(this);
  m_services.device->refreshPermissions([self, request](HomePermissions rights) {
    // A space the user chose meanwhile stays.
    if (!self || request != self->m_spaceRequest) return;
    // Rights that were not read move nobody: the space shown stays, and the
    // user may have them asked again.
    if (rights.failed) {
      self->offerPermissionRetry([self] {
        if (self) self->refreshPermissionAtLaunch();
      });
      return;
    }
    // With a private right of 1 the space on screen stays. Otherwise a public right of 0 or 1
    // leads to the public space, and -1 leads to the group space, which needs no right here.
    if (rights.privatePerm == 1) return;
    if (rights.publicPerm == -1) {
      self->setSelected(HomeChild::GroupSpace);
      self->installGroupPathRule();
      self->showSpace(HomeChild::GroupSpace, true);
    } else {
      self->setSelected(HomeChild::PublicSpace);
      self->m_searchEnabled = true;
      self->showSpace(HomeChild::PublicSpace, true);
    }
  });
}

void HomeViewModel::showSpaceButton(HomeChild space) {
  // A space the user opens directly supersedes one still waiting for rights.
  supersedeSpaceRequest();
  // These spaces open without asking for rights and without moving the side bar's mark.
  switch (space) {
    case HomeChild::GroupSpace:
      installGroupPathRule();
      break;
    case HomeChild::MySpace:
    case HomeChild::Pictures:
    case HomeChild::Videos:
    case HomeChild::Audio:
    case HomeChild::Documents:
    case HomeChild::PublicSpace:
    case HomeChild::Star:
      m_searchEnabled = true;
      break;
    case HomeChild::FastFolder:
    case HomeChild::Recycle:
    case HomeChild::Shared:
    case HomeChild::Baidu:
    case HomeChild::OWDownload:
    case HomeChild::Usb:
      m_searchEnabled = false;
      break;
    default:
      return;
  }
  showSpace(space, true);
}

void HomeViewModel::showOffline() {
  supersedeSpaceRequest();
  setSearchEnabled(false);
  QPointer<HomeViewModel> self(this);
  // The page is shown only when the check lets the app be used; until then the current space stays
  // on screen.
  m_services.device->appCheck(QStringLiteral("download"), [self] {
    if (self) self->showSpace(HomeChild::Offline, true);
  });
}

void HomeViewModel::selectService(const QString &name) {
  // An unknown name changes nothing, so it must not cancel a choice that is still waiting for
  // rights either.
  if (name == QLatin1String("baidu") || name == QLatin1String("offline_download") ||
      name == QLatin1String("usb"))
    supersedeSpaceRequest();
  if (name == QLatin1String("baidu")) {
    m_searchEnabled = false;
    showSpace(HomeChild::Baidu, false);
  } else if (name == QLatin1String("offline_download")) {
    // Signalled on its own because the page appears only after the app check; the other two
    // branches rely on the signal from showSpace().
    setSearchEnabled(false);
    QPointer<HomeViewModel> self(this);
    m_services.device->appCheck(QStringLiteral("owapp"), [self] {
      if (self) self->showSpace(HomeChild::OWDownload, false);
    });
  } else if (name == QLatin1String("usb")) {
    m_searchEnabled = false;
    showSpace(HomeChild::Usb, false);
  }
}

void HomeViewModel::toggleMediaRows() {
  // Needs no signal of its own: showing the user's space emits changed(), which also announces the
  // new shape.
  m_shape.mediaRowsShown = !m_shape.mediaRowsShown;
  m_searchEnabled = true;
  showSpace(HomeChild::MySpace, true);
}

void HomeViewModel::toggleSpaceList() {
  // A height of 0 is what marks the list as folded.
  if (m_shape.spaceListHeight > 0) {
    m_shape.spaceListHeight = 0;
  } else {
    // Unfolding always restores the height of the user's role.
    m_shape.spaceListHeight = isAdmin() ? HomeSideBarShape::kAdminHeight : HomeSideBarShape::kUserHeight;
    m_shape.servicesAsTable = false;
    if (auto *services = madeCapability(HomeChild::ThirdServerList, &HomeChildEntry::services))
      services->setTableForm(false);
  }
  emit changed();
}

void HomeViewModel::toggleServicesForm() {
  m_shape.servicesAsTable = !m_shape.servicesAsTable;
  // m_shape holds the chosen form, so it is kept even when there is no services list to tell.
  if (auto *services = madeCapability(HomeChild::ThirdServerList, &HomeChildEntry::services))
    services->setTableForm(m_shape.servicesAsTable);
  emit changed();
}

// ---- Safe box ----------------------------------------------------------------------------

void HomeViewModel::showSafeBoxSpace(bool withSender) {
  QPointer<HomeViewModel> self(this);
  auto *box = capability(HomeChild::SafeBoxSpace, &HomeChildEntry::safeBox);
  if (box) {
    // In order: ask for a first password, ask for the login, take a new status.
    box->setHandlers({[self, withSender] {
                        if (self) self->openSafeBoxWindow(withSender);
                      },
                      [self, withSender] {
                        if (self) self->showSafeBoxLogin(withSender);
                      },
                      [self](const QString &status) {
                        if (self) self->applySafeBoxStatus(status);
                      }});
  }
  showSpace(HomeChild::SafeBoxSpace, withSender);
  // Loading follows the showing: if it led to one of the handlers that bring up the gate, a later
  // showSpace() would cover the gate again.
  if (box) box->loadSafeBox();
  refreshSafeBoxStatus();
}

void HomeViewModel::refreshSafeBoxStatus() {
  setSearchEnabled(false);
  // The answer comes back through the status handler set in showSafeBoxSpace() and ends in
  // applySafeBoxStatus().
  if (auto *box = capability(HomeChild::SafeBoxSpace, &HomeChildEntry::safeBox)) box->checkSafeBoxStatus();
}

void HomeViewModel::applySafeBoxStatus(const QString &status) {
  // Only this one status hides the menu and the tail icon; every other text counts as a box that
  // has been set up.
  const bool uninited = status == kSafeBoxUninited;
  m_safeBoxTail = uninited ? QString() : kSafeBoxTailIcon;
  m_safeBoxMenuShown = !uninited;
  syncRows();
  emit changed();
}

const HomeChildEntry &HomeViewModel::makeGate() {
  // One gate at a time: the one a finished flow left behind goes.
  if (m_gate.widget && m_gate.widget != m_lastChild.widget) m_gate.widget->deleteLater();
  // The old gate goes through deleteLater(), which waits for the event loop, so one of its
  // handlers may still be running while the new gate is made.
  m_gate = m_services.children->makeSafeBoxGate();
  return m_gate;
}

void HomeViewModel::showSafeBoxLogin(bool withSender) {
  // A copy, because makeGate() returns a reference to m_gate, which the next gate overwrites.
  const HomeChildEntry gate = makeGate();
  if (auto *flow = gate.alive(&HomeChildEntry::gate)) {
    flow->showLoginView();
    QPointer<HomeViewModel> self(this);
    // The box is marked open before it is shown, so loadSafeBox() works on a box that is already
    // unlocked.
    flow->setOpenedHandler([self, withSender] {
      if (!self) return;
      if (auto *box = self->capability(HomeChild::SafeBoxSpace, &HomeChildEntry::safeBox))
        box->setSafeBoxOpen(true);
      self->showSafeBoxSpace(withSender);
    });
  }
  showChild(HomeChild::SafeBoxGate, gate, withSender);
}

void HomeViewModel::openSafeBoxWindow(bool withSender) {
  // Without a button behind it, as after a reset, the status is read again first.
  if (!withSender) refreshSafeBoxStatus();
  // Remembers whether the user is at the safe box now. Someone in another space is not pulled
  // away, although the gate is still prepared.
  const bool onSafeBox =
      m_lastChildKind == HomeChild::SafeBoxGate || m_lastChildKind == HomeChild::SafeBoxSpace;
  const HomeChildEntry gate = makeGate();
  if (auto *flow = gate.alive(&HomeChildEntry::gate)) {
    flow->showPasswordSetupView();
    QPointer<HomeViewModel> self(this);
    flow->setOpenedHandler([self, withSender] {
      if (!self) return;
      if (auto *box = self->capability(HomeChild::SafeBoxSpace, &HomeChildEntry::safeBox))
        box->setSafeBoxOpen(true);
      // Checked anew, because the user may have moved on while the password was being set. The box
      // is then marked open, but the space on screen stays.
      const bool stillOnSafeBox =
          self->m_lastChildKind == HomeChild::SafeBoxGate || self->m_lastChildKind == HomeChild::SafeBoxSpace;
      if (withSender || stillOnSafeBox) self->showSafeBoxSpace(true);
    });
  }
  // Set up out of sight when the user is elsewhere.
  if (withSender || onSafeBox) showChild(HomeChild::SafeBoxGate, gate, withSender);
}

void HomeViewModel::safeBoxWasReset() {
  // The device's box is gone: locked and uninitialised here at once, then
  // read again, and its first set-up is shown next.
  if (auto *box = madeCapability(HomeChild::SafeBoxSpace, &HomeChildEntry::safeBox))
    box->setSafeBoxOpen(false);
  applySafeBoxStatus(kSafeBoxUninited);
  openSafeBoxWindow(false);
}

void HomeViewModel::showBoxView() {
  // showChild() changes neither the mode nor most layout flags, so a request arriving in transfer
  // or app mode has to restore the file layout first.
  applyFileLayout();
  setSelected(HomeChild::SafeBoxSpace);
  emit changed();
  refreshSpace(HomeChild::SafeBoxSpace);
}

// ---- Search, drops, prompts, menus ---------------------------------------------------------------

void HomeViewModel::searchEditingEnded(const QString &text) {
  if (text.isEmpty()) {
    // An emptied search reloads the selected space.
    if (m_selected) refreshSpace(*m_selected);
    return;
  }
  // The model does not search by itself; the text goes out as an event for whichever screens
  // listen.
  emit m_services.events->searchKey(text);
}

void HomeViewModel::dropUrls(const QList<QUrl> &urls) {
  QString question;
  // The question also serves as the verdict: if it is still empty after these branches, the space
  // takes no drops. A locked safe box ends up there too.
  if (m_lastChildKind && isMySpaceKind(*m_lastChildKind)) {
    question = kDropToMySpace;
  } else if (m_lastChildKind == HomeChild::PublicSpace) {
    question = kDropToPublic;
  } else if (m_lastChildKind == HomeChild::SafeBoxSpace) {
    auto *box = m_lastChild.alive(&HomeChildEntry::safeBox);
    if (box && box->isSafeBoxOpen()) question = kDropToSafeBox;
  }
  if (question.isEmpty()) {
    m_services.toasts->makeToast(m_childContainer, kNoDrop);
    return;
  }
  QPointer<HomeViewModel> self(this);
  m_services.dialogs->confirm(m_window, {kPromptTitle, question, true}, [self, urls](int code) {
    if (!self || code != IDialogs::kOk) return;
    for (const QUrl &url : urls) {
      printLog(url.toString());
      self->uploadDroppedFile(url);
    }
  });
}

void HomeViewModel::uploadDroppedFile(const QUrl &url) {
  if (!m_lastChildKind) return;
  const HomeChild kind = *m_lastChildKind;
  // Copied so that the answer to the rights request below uploads to the space that was current
  // when it was sent, even if another one has been shown since.
  const HomeChildEntry target = m_lastChild;
  if (isMySpaceKind(kind) || kind == HomeChild::SafeBoxSpace) {
    if (auto *upload = target.alive(&HomeChildEntry::uploadTarget)) upload->uploadItemAtUrl(url);
    return;
  }
  if (kind != HomeChild::PublicSpace) return;
  QPointer<HomeViewModel> self(this);
  // The rights are asked for each file, so three dropped files send three requests.
  m_services.device->refreshPermissions([self, target, url](HomePermissions rights) {
    if (!self) return;
    // Uploading needs a right of 1. With 0 the public space can be open on screen and still refuse
    // the file.
    if (rights.publicPerm != 1) {
      self->m_services.toasts->makeToast(self->m_childContainer, kNoPublicPermission);
      return;
    }
    if (auto *upload = target.alive(&HomeChildEntry::uploadTarget)) upload->uploadItemAtUrl(url);
  });
}

void HomeViewModel::popMessage(const QString &text) {
  // A plain notice: nothing depends on how it is closed, so the handler is empty.
  m_services.dialogs->confirm(m_window, {kPromptTitle, text, false}, [](int) {});
}

void HomeViewModel::requestMenu(HomeMenu menu, QObject *anchor) {
  // The model builds no menu; it passes the kind and the anchor on to whoever is connected.
  emit menuRequested(menu, anchor);
}
