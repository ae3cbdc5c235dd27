// The home window's widgets over its view model (offscreen): the frame the
// controller fills, mode buttons, side-bar clicks, search, drops, the gauge
// and the transfer dot; screenshots of the four modes.
#include "ui/widgets/home/HomeController.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/FakeExecutor.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/Screenshot.h"
#include "ui/model/home/NetworkHomeServices.h"
#include "ui/model/safebox/NetworkSafeBoxServices.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ShellDialogs.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/home/HomeMenus.h"
#include "ui/widgets/kit/HomeListCell.h"
#include "ui/widgets/safebox/ResetPasswordFieldPanel.h"
#include "ui/widgets/safebox/SafeBoxMenuPopover.h"
#include "ui/widgets/settings/SettingLeftBar.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace {

using homefakes::HomeFakes;

// Fixture that builds the real window and controller over fakes. A test acts through a click or a
// signal, answers the request the fake is holding, then reads the widgets. An assertion placed
// between the act and the answer sees the waiting state.
class HomeControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static state outlives a fixture, so it is cleared before the window is built and again in
    // TearDown(); without that, one test's values would reach the next.
    DRVGlobalInfo::reset();
    home = new HomeWindow(&registry);
    HomeServices services = f.services();
    // Tests tell screens apart by the object names these placeholders carry, such as
    // "PrivateSpaceViewController".
    services.children = nullptr;  // the real factory: placeholders
    // Read just once, here: a derived fixture must set drawnToasts before calling this SetUp().
    // Otherwise the recording toasts from f stay in place.
    if (drawnToasts) services.toasts = &shownToasts;
    // The menus over the shell's own adapters, as the application gives them.
    services.accountExits = &exits;
    services.safeBoxTransfers = &safeBoxTransfers;
    services.safeBoxService = &safeBoxService;
    services.safeBoxSheets = &safeBoxSheets;
    // Each replacement in services has to be made before this line, as the controller is built
    // from them here.
    controller = new HomeController(home, services);
    home->bringToFront();
    // The fakes hold a request until it is answered. Both launch answers are given here, so a test
    // starts with the private space on show and answers only what it sets off itself.
    f.device.system.answer(QJsonValue(QJsonObject()));  // the launch check's
    f.device.perms.answerLast({});
  }
  // GoogleTest calls this before the members are destroyed, so the reset happens while the
  // registry still exists.
  void TearDown() override { DRVGlobalInfo::reset(); }

  HomeViewModel &vm() { return controller->viewModel(); }
  HomeScreen *screen() { return home->homeScreen(); }
  // Names the page on top of the child stack. It needs a current page, and it says nothing useful
  // in the Apps mode, whose screens live in appStack().
  QString shownChild() { return screen()->childStack()->currentWidget()->objectName(); }
  // The left column is a stack too: each mode brings its own page to the top, which tests
  // recognise by object name.
  QWidget *leftColumn() { return screen()->leftColumnView()->currentWidget(); }
  void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
  // Lets the posted layout requests run, then saves the window.
  void shoot(const QString &name) {
    QCoreApplication::processEvents();
    // An empty result means nothing was saved. EXPECT rather than ASSERT lets the rest of the test
    // run even then.
    EXPECT_FALSE(testkit::saveScreenshot(home, name).isEmpty());
  }
  // Answers the latest storage request, so one must be pending. The gauge's text comes from the
  // two strings and its bar from the numbers: 250 of 1000 gives "250.00GB/1.00TB" and a bar value
  // of 250.
  void answerStorage() {
    SpaceInfo info;
    info.used = 250;
    info.total = 1000;
    info.usedSpace = QStringLiteral("250.00GB");
    info.totalSpace = QStringLiteral("1.00TB");
    f.device.space.answerLast(QList<SpaceInfo>{info});
  }

  // Declared first and so destroyed last: shownToasts, exits and safeBoxSheets below are built
  // with references or pointers to its parts.
  HomeFakes f;
  // The toasts drawn on the window, for a fixture that sets drawnToasts.
  testkit::FakeExecutor toastExecutor;
  // Takes toastExecutor by reference in its constructor, so that member has to stay declared above
  // this one.
  ToastService shownToasts{f.scheduler, toastExecutor};
  bool drawnToasts = false;
  WindowRegistryCore registry;
  // The callback that takes a URL does nothing, so no test run opens a page outside the program.
  ShellAccountExits exits{&f.windows, {[](const QUrl &) {}, {}, {}}};
  NetworkSafeBoxTransfers safeBoxTransfers;
  NetworkSafeBoxService safeBoxService;
  ShellSafeBoxSheets safeBoxSheets{&registry, &f.toasts};
  HomeWindow *home = nullptr;  // owned by the registry
  HomeController *controller = nullptr;
};

// Checks the state straight after SetUp(), with no click made: the starting point the other tests
// build on.
TEST_F(HomeControllerTest, BuildsTheFrameAndShowsThePrivateSpace) {
  EXPECT_EQ(shownChild(), QStringLiteral("PrivateSpaceViewController"));
  EXPECT_EQ(controller->deviceNameButton()->text(), QStringLiteral("客厅的存储"));
  // Rows count from 0, so a cell at 16 means seventeen rows. The assertion also stops the test
  // before the cells below are dereferenced.
  ASSERT_NE(controller->sideBar()->cellAt(16), nullptr);
  EXPECT_EQ(controller->sideBar()->cellAt(0)->titleLabel()->text(), QStringLiteral("客厅的存储"));
  // Row 0 is the device's heading; row 1, the private space, is the one selected at launch.
  EXPECT_TRUE(controller->sideBar()->cellAt(1)->model().isSelect);
  QStringList names;
  for (HomeMode mode : {HomeMode::Files, HomeMode::Transfers, HomeMode::Apps, HomeMode::Settings})
    names << controller->modeButton(mode)->accessibleName();
  EXPECT_EQ(names, (QStringList{"文件按钮", "传输按钮", "应用按钮", "设置按钮"}));
  EXPECT_TRUE(controller->modeButton(HomeMode::Files)->isChecked());
  EXPECT_EQ(leftColumn()->objectName(), QStringLiteral("left2ScrollView"));
  // The services list sits under the side bar.
  EXPECT_NE(home->findChild<HomeServicesList *>(), nullptr);
  // Exactly one: building the window and answering the launch requests must not report the account
  // twice.
  EXPECT_EQ(f.account.reports, 1);
}

// Walks through the four modes in one window and returns to the first, so it also shows that a
// mode leaves nothing behind that the next one trips over.
TEST_F(HomeControllerTest, ModeButtonsSwitchTheContainersAndScreenshotsAreWritten) {
  answerStorage();
  f.transfers.uploads = 2;
  // Moves the fake clock on by one status interval, so the new upload count is picked up without
  // real waiting.
  f.scheduler.advance(HomeDeviceStatus::kStatusIntervalMs);
  EXPECT_FALSE(controller->transferDot()->isHidden());
  EXPECT_EQ(controller->gaugeLabel()->text(), QStringLiteral("250.00GB/1.00TB"));
  EXPECT_EQ(controller->gaugeBar()->value(), 250);
  shoot(QStringLiteral("HomeWindow_files"));

  click(controller->modeButton(HomeMode::Transfers));
  EXPECT_EQ(shownChild(), QStringLiteral("TasklistViewController"));
  EXPECT_EQ(leftColumn()->objectName(), QStringLiteral("tasklistSegmentContainer"));
  // isHidden() tells whether the widget itself was hidden, whatever its parents do, so it pins the
  // controller's own decision.
  EXPECT_TRUE(controller->searchField()->isHidden());
  shoot(QStringLiteral("HomeWindow_transfers"));

  click(controller->modeButton(HomeMode::Apps));
  // Apps swaps the whole container instead of a page in the child stack, and the left column goes
  // with it. That is why appStack() is read here and not shownChild().
  EXPECT_TRUE(screen()->childContainerView()->isHidden());
  EXPECT_FALSE(screen()->appContainerView()->isHidden());
  EXPECT_EQ(screen()->appStack()->currentWidget()->objectName(), QStringLiteral("AppListTipsVC"));
  EXPECT_TRUE(screen()->leftColumnView()->isHidden());
  shoot(QStringLiteral("HomeWindow_apps"));

  click(controller->modeButton(HomeMode::Settings));
  EXPECT_EQ(leftColumn()->objectName(), QStringLiteral("left2ViewForSetting"));
  // No section has been clicked yet: opening the mode is enough to bring up a screen.
  EXPECT_EQ(shownChild(), QStringLiteral("SettingUserListVC")) << "the list reports its first section";
  auto *sections = home->findChild<SettingLeftBar *>();
  ASSERT_NE(sections, nullptr);
  QTest::mouseClick(sections->row(6), Qt::LeftButton);
  EXPECT_EQ(shownChild(), QStringLiteral("SettingNetworkViewController"));
  // Choosing a section changes the screen but not the mode, so the mode button has to stay
  // checked.
  EXPECT_TRUE(controller->modeButton(HomeMode::Settings)->isChecked());
  shoot(QStringLiteral("HomeWindow_settings"));

  click(controller->modeButton(HomeMode::Files));
  EXPECT_EQ(shownChild(), QStringLiteral("PrivateSpaceViewController"));
  EXPECT_FALSE(controller->searchField()->isHidden());
}

// A side-bar click works in two steps: the row is marked at once, while the screen changes only
// when the rights come in.
TEST_F(HomeControllerTest, SideBarClicksSwitchSpacesAfterTheRights) {
  HomeListCell *publicRow = controller->sideBar()->cellAt(6);
  ASSERT_NE(publicRow, nullptr);
  QTest::mouseClick(publicRow, Qt::LeftButton);
  EXPECT_TRUE(controller->sideBar()->cellAt(6)->model().isSelect);
  // The rights are still unanswered, so the old screen must stay although row 6 is already marked.
  EXPECT_EQ(shownChild(), QStringLiteral("PrivateSpaceViewController"));
  f.device.perms.answerLast({});
  EXPECT_EQ(shownChild(), QStringLiteral("PublicSpaceViewController"));
  // Services list: USB without the side bar's selection changing.
  auto *services = home->findChild<HomeServicesList *>();
  // The USB screen comes up on the click itself, with no rights answer in between.
  click(services->findChild<QPushButton *>(QStringLiteral("usb")));
  EXPECT_EQ(shownChild(), QStringLiteral("USBViewController"));
  EXPECT_EQ(services->selectedIndex(), 2);
  EXPECT_TRUE(controller->sideBar()->cellAt(6)->model().isSelect);
  // The search field is disabled here, not hidden as it is in the Transfers mode.
  EXPECT_FALSE(controller->searchField()->isEnabled());
  shoot(QStringLiteral("HomeWindow_usb"));
}

// The space area of a window whose toasts are drawn.
class HomeControllerDrawnToastsTest : public HomeControllerTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp(), which reads the flag while it fills in the services.
    drawnToasts = true;
    HomeControllerTest::SetUp();
    // Runs the toast work queued while the window was built, so the test starts with an empty
    // queue.
    toastExecutor.runMain();
  }
};

// A space clicked on a device slow to tell the rights spins in the space area
// from the click; the space follows the answer and the spinner goes with it.
TEST_F(HomeControllerDrawnToastsTest, AClickedSpaceSpinsUntilTheRightsAreIn) {
  QTest::mouseClick(controller->sideBar()->cellAt(6), Qt::LeftButton);
  // The spinner is drawn through the fake executor, so it exists only after the queued main-thread
  // work has run.
  toastExecutor.runMain();
  QWidget *spinner = shownToasts.spinner();
  ASSERT_NE(spinner, nullptr) << "a sign of work from the click";
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_EQ(spinner->parentWidget(), screen()->childContainerView());
  EXPECT_EQ(shownChild(), QStringLiteral("PrivateSpaceViewController"));
  // Real time, unlike f.scheduler: the event loop has to run for the animation to be seen in the
  // screenshot. The checks don't depend on it.
  QTest::qWait(300);  // the fins fade in as the spinner turns
  shoot(QStringLiteral("HomeWindow_waitingForRights"));
  f.device.perms.answerLast({});
  // Taking the spinner away is queued work as well; without this run it would still be there.
  toastExecutor.runMain();
  EXPECT_EQ(shownToasts.spinner(), nullptr);
  EXPECT_EQ(shownChild(), QStringLiteral("PublicSpaceViewController"));
}

TEST_F(HomeControllerTest, SearchDropsAndMenusReachTheModel) {
  QSignalSpy searched(&f.events, &AppEvents::searchKey);
  controller->searchField()->setText(QStringLiteral("猫"));
  // setText() doesn't emit editingFinished, so the test emits it in place of the Return key or a
  // loss of focus.
  emit controller->searchField()->editingFinished();
  ASSERT_EQ(searched.size(), 1);
  EXPECT_EQ(searched.at(0).at(0).toString(), QStringLiteral("猫"));

  // Stands in for a real drag. The question names the target, the private space, because that is
  // the screen on show; the test ends at the question and checks no upload.
  emit screen()->childContainerView()->dragableViewDidDropURLs({QUrl::fromLocalFile("/tmp/a.txt")});
  EXPECT_EQ(f.dialogs.calls, QStringList{"confirm 提示 确定上传到我的空间？ cancel:1"});

  click(controller->avatarButton());
  ASSERT_TRUE(controller->lastMenu());
  EXPECT_EQ(controller->lastMenu()->objectName(), QStringLiteral("SettingMenu"));
  controller->lastMenu()->close();
}

// The account menu asks the device afresh; the gauge beside it then shows
// the same figures, never older ones.
TEST_F(HomeControllerTest, TheGaugeShowsTheAccountMenusNewerFigures) {
  answerStorage();
  EXPECT_EQ(controller->gaugeLabel()->text(), QStringLiteral("250.00GB/1.00TB"));
  // Opening the menu sends a new storage request, and the answer below goes to that one, not to
  // the one already answered.
  click(controller->avatarButton());
  auto *menu = qobject_cast<AccountMenuPopover *>(controller->lastMenu());
  ASSERT_NE(menu, nullptr);
  SpaceInfo info;
  info.used = 300;
  info.total = 1000;
  info.usedSpace = QStringLiteral("300.00GB");
  info.totalSpace = QStringLiteral("1.00TB");
  f.device.space.answerLast(QList<SpaceInfo>{info});
  EXPECT_EQ(menu->diskUsageLabel()->text(), QStringLiteral("300.00GB/1.00TB"));
  // Compared with the menu's own label, so the two can't drift apart: both go from 250.00GB to
  // 300.00GB on a single answer.
  EXPECT_EQ(controller->gaugeLabel()->text(), menu->diskUsageLabel()->text());
  EXPECT_EQ(controller->gaugeBar()->value(), 300);
}

TEST_F(HomeControllerTest, TheAccountMenuShowsTheSessionAndChangesDevice) {
  // Set before the menu is opened, so the menu has the name to show from the start.
  f.session.record->setUserName(QStringLiteral("alice"));
  click(controller->avatarButton());
  auto *menu = qobject_cast<AccountMenuPopover *>(controller->lastMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->userNameLabel()->text(), QStringLiteral("alice"));
  EXPECT_EQ(menu->deviceNameLabel()->text(), QStringLiteral("客厅的存储"));
  // The answer arrives with the menu already open, so its label and bar must fill in afterwards.
  answerStorage();
  EXPECT_EQ(menu->diskUsageLabel()->text(), QStringLiteral("250.00GB/1.00TB"));
  EXPECT_EQ(menu->diskProgressIndicator()->value(), 250);
  QStringList labels;
  for (int tag : {AccountMenu::Help, AccountMenu::AccountPage, AccountMenu::Settings,
                  AccountMenu::ChangeDevice, AccountMenu::LogOut})
    labels << menu->itemButton(tag)->labelName();
  EXPECT_EQ(labels, (QStringList{"帮助", "Marvek账号", "设置", "切换设备", "退出登录"}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(menu, QStringLiteral("SettingMenu")).isEmpty());

  // "设置" asks for the settings window.
  QSignalSpy settings(&f.events, &AppEvents::openSettingsWindow);
  QTest::mouseClick(menu->itemButton(AccountMenu::Settings), Qt::LeftButton);
  EXPECT_EQ(settings.size(), 1);
  EXPECT_FALSE(menu->isVisible());
  click(controller->avatarButton());
  // The first menu was closed by its item, so the pointer is fetched again for the newly opened
  // one.
  menu = qobject_cast<AccountMenuPopover *>(controller->lastMenu());
  ASSERT_NE(menu, nullptr);

  // Drops the calls recorded so far, so the list below holds just what changing the device does,
  // in order: other windows close first, then the device list opens.
  f.windows.clear();
  QTest::mouseClick(menu->itemButton(AccountMenu::ChangeDevice), Qt::LeftButton);
  EXPECT_FALSE(menu->isVisible()) << "an item closes the menu first";
  EXPECT_EQ(f.windows.calls(), QStringList({"closeAllOtherWindows", "showDeviceList"}));
}

TEST_F(HomeControllerTest, TheSafeBoxMenuOpensTheChangePasswordSheet) {
  // The row is looked up by its item, so the test holds even if rows are added above it.
  const int row = vm().sideBarRows().rowOf(HomeListItem::safeboxSpace);
  emit controller->sideBar()->tailClicked(row);
  auto *menu = qobject_cast<SafeBoxMenuPopover *>(controller->lastMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->modifyButton()->text(), QStringLiteral("修改密码"));
  EXPECT_EQ(menu->resetButton()->text(), QStringLiteral("重置保险箱"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(menu, QStringLiteral("SafeBoxSettingMenu")).isEmpty());
  click(menu->modifyButton());
  EXPECT_FALSE(menu->isVisible());
  auto *panel = home->findChild<ResetPasswordFieldPanel *>();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(home->titleButtonsShown()) << "the home window's buttons hide while the sheet is up";
  // All three fields are empty, so this must end in the "禁止为空" toast, with the panel still open
  // for the steps below.
  panel->okAction();
  EXPECT_EQ(f.toasts.calls().last(), QStringLiteral("makeToast ResetPasswordFieldPanel 禁止为空"));
  // A password may end in "/" or ".": every field keeps what is typed.
  QTest::keyClicks(panel->inputField, QStringLiteral("old-pass/."));
  EXPECT_EQ(panel->inputField->text(), QStringLiteral("old-pass/."));
  for (QLineEdit *field : {panel->inputField, panel->inputField2, panel->inputField3})
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  panel->inputField2->setText(QStringLiteral("new-pass1"));
  panel->inputField3->setText(QStringLiteral("new-pass2"));
  // Return in the first field submits like the OK button. "new-pass1" and "new-pass2" differ, so
  // the mismatch is reported.
  QTest::keyClick(panel->inputField, Qt::Key_Return);
  EXPECT_EQ(f.toasts.calls().last(), QStringLiteral("makeToast ResetPasswordFieldPanel 密码输入不一致！"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(panel, QStringLiteral("ResetPasswordFieldPanel")).isEmpty());
  panel->cancelBtn->click();
  // Cancelling must undo what opening the sheet did to the window's title buttons.
  EXPECT_TRUE(home->titleButtonsShown());
}

// The device-app check's question on the home window, through the shell's sheets.
TEST_F(HomeControllerTest, TheDeviceAppCheckAsksOnTheHomeWindow) {
  // Each method answers inside the call, so the check gets as far as its question before run()
  // returns. App "off", sleep "on" and an admin user together lead to kSleepingAdmin.
  class StoppedApp : public IDeviceAppService {
   public:
    bool managesApps() const override { return true; }
    bool isAdmin() const override { return true; }
    void appState(const QString &, DataDone done) override { done(QJsonValue(QJsonObject{{"stat", "off"}})); }
    void autoSleepState(DataDone done) override { done(QJsonValue(QJsonObject{{"state", "on"}})); }
    void autoSleepOff(DataDone done) override { done(QJsonValue(QJsonObject())); }
    void startApp(const QString &, std::function<void()> done) override { done(); }
  } app;
  testkit::FakeScheduler scheduler;
  testkit::FakeExecutor executor;
  // Built in order of dependence: toasts, then the dialogs that use them, then the check. They are
  // destroyed in reverse, so the check never outlives what it points to.
  ToastService toasts(scheduler, executor);
  ShellDialogs dialogs(registry, toasts);
  DeviceAppCheck check(&app, &toasts, &dialogs);
  check.setAnchors(screen()->childContainerView(), home);
  int opened = 0;
  check.run(QStringLiteral("download"), [&opened] { ++opened; });
  auto *sheet = home->findChild<NotifyPanel *>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->messageLabel->text(), DeviceAppCheck::kSleepingAdmin);
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("DeviceAppCheckSheet")).isEmpty());
  sheet->okBtn->click();
  // The fake's answers come at once, so the callback has already run, and run just once, when the
  // click returns.
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(check.isIdle());
}

TEST_F(HomeControllerTest, FoldingButtonsAndTheSafeBoxTail) {
  auto *fold = home->findChild<QPushButton *>(QStringLiteral("spaceExpansionBtn"));
  ASSERT_NE(fold, nullptr);
  click(fold);
  EXPECT_TRUE(controller->sideBar()->isHidden());
  click(fold);
  EXPECT_FALSE(controller->sideBar()->isHidden());
  auto *services = home->findChild<HomeServicesList *>();
  click(home->findChild<QPushButton *>(QStringLiteral("thirdServerExpansionBtn")));
  EXPECT_TRUE(services->isTableForm());

  // The private space row's button folds the media rows and shows the space.
  vm().showSpaceButton(HomeChild::Star);
  QToolButton *media = controller->mediaFoldButton();
  QCoreApplication::processEvents();
  ASSERT_TRUE(media->isVisible());
  const QRect mySpaceRow = controller->sideBar()->cellAt(1)->geometry();
  // geometry() is relative to the parent, so this comparison holds only while the button and the
  // rows share the same origin.
  EXPECT_TRUE(mySpaceRow.contains(media->geometry().center())) << "on the private space row";
  click(media);
  // Rows 2 to 5 are the media rows. Folding them while one of their screens is up also has to
  // bring back the private space, or the screen shown would have no visible row.
  for (int r = 2; r <= 5; ++r) EXPECT_TRUE(controller->sideBar()->cellAt(r)->isHidden()) << r;
  EXPECT_EQ(shownChild(), QStringLiteral("PrivateSpaceViewController"));
  EXPECT_EQ(media->arrowType(), Qt::RightArrow);
  shoot(QStringLiteral("HomeWindow_mediaFolded"));
  click(media);
  for (int r = 2; r <= 5; ++r) EXPECT_FALSE(controller->sideBar()->cellAt(r)->isHidden()) << r;

  // The safe box's status gives its row a tail button, which opens its menu.
  vm().selectSideBarSpace(HomeChild::SafeBoxSpace);
  f.device.perms.answerLast({});
  // A child offers extra abilities by implementing an interface, so this cast is how to ask for
  // the safe-box flow; null means it has none.
  auto *box = dynamic_cast<IHomeSafeBoxSpace *>(vm().child(HomeChild::SafeBoxSpace));
  EXPECT_EQ(box, nullptr) << "a placeholder offers no safe-box flow";
  QCoreApplication::processEvents();
  const int row = vm().sideBarRows().rowOf(HomeListItem::safeboxSpace);
  emit controller->sideBar()->tailClicked(row);
  ASSERT_TRUE(controller->lastMenu());
  EXPECT_EQ(controller->lastMenu()->objectName(), QStringLiteral("SafeBoxSettingMenu"));
  controller->lastMenu()->close();
}

TEST_F(HomeControllerTest, FeaturesAndRoleHideRows) {
  // Emptied before appear(), which asks the device again; the rows are then checked after that
  // answer.
  f.session.features = {};
  vm().appear();
  f.device.system.answerLast(QJsonValue(QJsonObject{{"version", "5.3"}, {"verno", 5030000}}));
  EXPECT_TRUE(controller->sideBar()->cellAt(7)->isHidden()) << "group spaces need feature 3";
  EXPECT_TRUE(controller->sideBar()->cellAt(13)->isHidden()) << "fast folders need feature 5";
  // A row that needs no feature stays, so the two above were hidden one by one and not with the
  // whole list.
  EXPECT_FALSE(controller->sideBar()->cellAt(6)->isHidden());
}

}  // namespace

namespace {

// A device and an account named with 10,000 characters, as a reply may give them.
class HomeControllerLongNameTest : public HomeControllerTest {
 protected:
  void SetUp() override {
    // The names have to be in the session before the base SetUp() builds the window, so that the
    // first layout already meets them.
    f.session.record->setDeviceName(longName(QStringLiteral("客厅")));
    f.session.record->setUserName(longName(QStringLiteral("alice")));
    HomeControllerTest::SetUp();
  }
  // The x's come on top of the start: "客厅" gives 10,002 characters and "alice" 10,005.
  static QString longName(const QString &start) { return start + QString(10000, QLatin1Char('x')); }
};

TEST_F(HomeControllerLongNameTest, TheWindowKeepsItsWidthAndPaints) {
  QCoreApplication::processEvents();
  // A button's size hint grows with its text, so an unshortened name would push the window wider
  // than 1100.
  EXPECT_EQ(home->width(), 1100);
  EXPECT_LE(home->minimumSizeHint().width(), 1100);
  QPushButton *name = controller->deviceNameButton();
  EXPECT_LE(name->width(), 400);
  EXPECT_TRUE(name->text().startsWith(QStringLiteral("客厅x"))) << name->text().left(20).toStdString();
  // U+2026 is the ellipsis: the button's text itself is cut short, and only the tooltip keeps the
  // whole name.
  EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(name->toolTip(), longName(QStringLiteral("客厅")));
  // grab() renders the widget, so painting with such a name is really carried out here.
  EXPECT_FALSE(home->grab().isNull());
  shoot(QStringLiteral("HomeWindow_longDeviceName"));

  click(controller->avatarButton());
  auto *menu = qobject_cast<AccountMenuPopover *>(controller->lastMenu());
  ASSERT_NE(menu, nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(menu->width(), 260);
  EXPECT_EQ(menu->userNameLabel()->text(), longName(QStringLiteral("alice")))
      << "the label keeps the whole name";
  EXPECT_EQ(menu->userNameLabel()->toolTip(), longName(QStringLiteral("alice")));
  EXPECT_EQ(menu->deviceNameLabel()->toolTip(), longName(QStringLiteral("客厅")));
  // Unlike the button, this label holds the full text, so its width has to be limited apart from
  // its content, here to the menu's 260.
  EXPECT_LE(menu->userNameLabel()->width(), 260);
  EXPECT_FALSE(menu->grab().isNull());
  EXPECT_FALSE(testkit::saveScreenshot(menu, QStringLiteral("SettingMenu_longNames")).isEmpty());
}

}  // namespace
