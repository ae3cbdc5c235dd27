// The home view model: load, modes and the child-screen table, space
// switching by rights, search, drops, the safe-box entry and prompts.
#include "fakes/FakeHomePorts.h"
#include "ui/model/home/HomeViewModel.h"

#include <gtest/gtest.h>

namespace {

using homefakes::HomeFakes;

// The fake dialogs record a confirm as one string: title, message, whether there is a cancel
// button, and an ok label when one is given. The tests compare the whole string, so a change of
// wording or of buttons fails them.
const QString kConfirmMySpace = QStringLiteral("confirm 提示 确定上传到我的空间？ cancel:1");
const QString kPrivateNotice = QStringLiteral("confirm 提示 我的空间没有权限，请联系设备管理员！ cancel:0");
const QString kPublicNotice = QStringLiteral("confirm 提示 公共空间没有权限，请联系设备管理员！ cancel:0");

// The fakes are declared before the view model that is built from f.services(), and members are
// destroyed in reverse order, so the fakes outlive it. Keep f above vm.
struct HomeViewModelTest : ::testing::Test {
  HomeFakes f;
  std::unique_ptr<HomeViewModel> vm;
  QObject container;
  QObject window;

  void SetUp() override {
    // The name turns up in the recorded toasts, as in "showSpinner container", which lets the
    // tests check where a toast or spinner was anchored.
    container.setObjectName(QStringLiteral("container"));
    make();
  }
  // Replaces the view model but not the fakes, so counters, logs, open dialogs and unanswered
  // requests carry over from the model before. Tests that loop over make() therefore clear the
  // records they compare, or compare a counter with its value just before the step. The new model
  // is constructed before the old one is destroyed.
  void make() {
    vm = std::make_unique<HomeViewModel>(f.services());
    vm->setViewAnchors(&container, &window);
  }
  // Loads and answers the launch requests with full rights.
  void load(HomePermissions launch = {}) {
    // The order is fixed: the rights are requested only once the system information has been
    // answered, so answering them first would find no request from this load. answerLast picks the
    // newest request, which matters when an earlier model left some waiting.
    vm->load();
    f.device.system.answerLast(QJsonValue(QJsonObject()));
    f.device.perms.answerLast(launch);
  }
  QObject *screen(HomeChild kind) { return f.children.screen(kind); }
  // The fake screens carry their class name as object name, so the content can be compared as
  // text. An empty container reads as "nothing", which lets a test expect it like a screen.
  QString shown() const {
    return vm->childContent() ? vm->childContent()->objectName() : QStringLiteral("nothing");
  }
};

TEST_F(HomeViewModelTest, LoadShowsThePrivateSpaceAndMakesOnlyWhatItNeeds) {
  vm->load();
  EXPECT_EQ(f.account.reports, 1);
  EXPECT_EQ(f.device.system.asked, 1);
  EXPECT_EQ(f.device.space.asked, 1) << "storage gauge once per load";
  EXPECT_EQ(f.device.upgrade.asked, 1) << "firmware prompt once per load";
  // The list comparison also fixes the order, services list first, and proves that no other screen
  // is made at load.
  EXPECT_EQ(f.children.made, (QList<HomeChild>{HomeChild::ThirdServerList, HomeChild::MySpace}));
  EXPECT_EQ(shown(), QStringLiteral("PrivateSpaceViewController"));
  EXPECT_EQ(vm->lastChildKind(), HomeChild::MySpace);
  EXPECT_EQ(vm->selectedSpace(), HomeChild::MySpace);
  EXPECT_TRUE(vm->searchEnabled());
  EXPECT_EQ(vm->layout(), HomeLayout{});
  EXPECT_EQ(vm->deviceName(), QStringLiteral("客厅的存储"));
  EXPECT_TRUE(f.children.screen(HomeChild::ThirdServerList)->service) << "services list wired at load";
  // The launch check waits for the system information, then asks for rights.
  EXPECT_EQ(f.device.perms.asked, 0);
  // An answer of nullopt stands for no reply. The rights are requested all the same, so a silent
  // system information call does not block the launch check.
  f.device.system.answer(std::nullopt);
  EXPECT_EQ(f.device.perms.asked, 1);
}

TEST_F(HomeViewModelTest, SideBarShapeFollowsTheRole) {
  struct Case {
    qint64 admin;
    int height;
    bool offline;
  };
  // Roles 1 and 2 get the same shape, 530 with the offline entry. Role 0 gets 486 and no entry.
  // The sign-in comes before make(), so each model is built and loaded under the role it is
  // checked for.
  for (const Case c : {Case{1, 530, true}, Case{2, 530, true}, Case{0, 486, false}}) {
    f.signIn(1, 1, 1, c.admin);
    make();
    vm->load();
    EXPECT_EQ(vm->sideBarShape().spaceListHeight, c.height) << c.admin;
    EXPECT_EQ(vm->sideBarShape().offlineEntryShown, c.offline) << c.admin;
    // Folding and unfolding restores the role's height.
    vm->toggleSpaceList();
    EXPECT_EQ(vm->sideBarShape().spaceListHeight, 0);
    vm->toggleSpaceList();
    EXPECT_EQ(vm->sideBarShape().spaceListHeight, c.height);
  }
}

TEST_F(HomeViewModelTest, ModesShowTheirContainersAndFileModeReturnsToTheLastSpace) {
  load();
  // Starts from a space other than the one shown at load. Otherwise the return at the end could
  // not be told from a reset to the private space.
  vm->selectSideBarSpace(HomeChild::PublicSpace);
  f.device.perms.answer({});
  ASSERT_EQ(shown(), QStringLiteral("PublicSpaceViewController"));

  vm->showTransfers();
  EXPECT_EQ(vm->mode(), HomeMode::Transfers);
  EXPECT_EQ(shown(), QStringLiteral("TasklistViewController"));
  EXPECT_EQ(vm->transferColumnContent(), screen(HomeChild::TaskListSegment));
  EXPECT_TRUE(f.children.log.contains("TasklistLeftSegmentVC.page TasklistViewController"));
  // A default HomeLayout is the layout of file mode, so only the differences are set here: three
  // parts off and the transfer column on. Comparing whole layouts also catches a flag that changed
  // without being meant to.
  HomeLayout transfers;
  transfers.spaceList = transfers.spaceScroll = transfers.searchBox = false;
  transfers.transferColumn = true;
  EXPECT_EQ(vm->layout(), transfers);
  EXPECT_EQ(vm->lastChildKind(), HomeChild::PublicSpace) << "transfer mode keeps the space";

  vm->showApps();
  EXPECT_EQ(vm->appContent(), screen(HomeChild::AppList));
  EXPECT_TRUE(vm->layout().appContainer);
  EXPECT_FALSE(vm->layout().childContainer);
  EXPECT_FALSE(vm->layout().spaceColumn);
  EXPECT_FALSE(vm->layout().settingsColumn);

  // No rights are answered between this call and the checks, so the last space must come back at
  // once, without waiting for the device.
  vm->showFiles();
  EXPECT_EQ(vm->mode(), HomeMode::Files);
  EXPECT_EQ(vm->layout(), HomeLayout{});
  EXPECT_EQ(shown(), QStringLiteral("PublicSpaceViewController"));
  EXPECT_EQ(vm->selectedSpace(), HomeChild::PublicSpace);
}

TEST_F(HomeViewModelTest, SettingModeShowsTheReportedSectionAndKeepsTheSpace) {
  load();
  vm->showSettings();
  auto *sections = f.children.screen(HomeChild::SettingLeftBar);
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(vm->settingsColumnContent(), sections);
  EXPECT_TRUE(vm->layout().settingsColumn);
  EXPECT_FALSE(vm->layout().spaceColumn);
  // The fake list reports nothing until it has titles: the container is empty.
  EXPECT_EQ(shown(), QStringLiteral("nothing"));

  // From here the fake list has titles to report. The loop below plays the user's clicks by
  // sending each title through item().
  sections->titles = HomeViewModel::kSettingTitles;
  struct Case {
    const char *title;
    const char *screen;
  };
  // The last case depends on the order. 其他 comes after 存储管理, whose screen is showing by then, so
  // "nothing" proves that an unknown title empties the container and does not leave the previous
  // section up.
  for (const Case c :
       {Case{"基础设置", "SettingDetailViewController"}, Case{"传输设置", "SettingTransViewController"},
        Case{"网络设置", "SettingNetworkViewController"}, Case{"安全设置", "SettingSafeViewController"},
        Case{"版本升级", "SettingVersionUpdateVC"}, Case{"用户管理", "SettingUserListVC"},
        Case{"设备管理", "QZSettingDeviceManagerVC"}, Case{"节能管理", "EnergySettingViewController"},
        Case{"存储管理", "QZMemorySettingViewController"}, Case{"其他", "nothing"}}) {
    sections->item(QString::fromUtf8(c.title));
    EXPECT_EQ(shown(), QString::fromUtf8(c.screen)) << c.title;
  }
  // Entering again reports the list's selection; the space is untouched.
  sections->selected = 3;
  // The container is empty after 其他, so the network screen can only come from the selection the
  // list reports on entry.
  vm->showSettings();
  EXPECT_EQ(shown(), QStringLiteral("SettingNetworkViewController"));
  // Two entries into the settings made one list. It is reused, which is why its selection survives
  // leaving the mode.
  EXPECT_EQ(f.children.made.count(HomeChild::SettingLeftBar), 1);
  vm->showFiles();
  EXPECT_EQ(shown(), QStringLiteral("PrivateSpaceViewController"));
}

TEST_F(HomeViewModelTest, SideBarRowsFollowTheRights) {
  struct Case {
    HomeChild space;
    HomePermissions rights;
    QString notice;  // empty: shown
    bool search;
  };
  // The third number is the right to the private space and the first the right to the public one.
  // The two are judged differently: 0 refuses the private space but still opens the public one,
  // which only -1 refuses. So {1, 1, 0} refuses each private row below, yet opens PublicSpace.
  const HomePermissions readOnlyPrivate{1, 1, 0};
  const std::vector<Case> cases{
      {HomeChild::MySpace, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::Pictures, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::Videos, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::Audio, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::Documents, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::Recycle, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::FastFolder, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::Shared, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::Star, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::SafeBoxSpace, readOnlyPrivate, kPrivateNotice, false},
      {HomeChild::PublicSpace, readOnlyPrivate, {}, true},
      {HomeChild::PublicSpace, {0, 1, 1}, {}, true},
      {HomeChild::PublicSpace, {-1, 1, 1}, kPublicNotice, false},
      {HomeChild::Pictures, {}, {}, true},
      {HomeChild::Star, {}, {}, true},
      {HomeChild::Recycle, {}, {}, false},
      {HomeChild::FastFolder, {}, {}, false},
      {HomeChild::Shared, {}, {}, false},
  };
  for (const Case &c : cases) {
    const QString name = HomeChildNames::className(c.space);
    make();
    load();
    f.dialogs.calls.clear();
    // The USB screen opens without a rights request and gives a start that differs from both
    // outcomes: a granted space must replace it, while a refused one must leave it shown and hand
    // the selection back.
    vm->showSpaceButton(HomeChild::Usb);  // search off, another space shown
    vm->selectSideBarSpace(c.space);
    // The selection moves at the click, before the device has answered. A refusal therefore has to
    // undo it, as the else branch checks.
    EXPECT_EQ(vm->selectedSpace(), c.space) << "selected before the answer: " << name.toStdString();
    f.device.perms.answerLast(c.rights);
    if (c.notice.isEmpty()) {
      EXPECT_EQ(shown(), name);
      EXPECT_TRUE(f.dialogs.calls.isEmpty()) << name.toStdString();
    } else {
      EXPECT_EQ(shown(), QStringLiteral("USBViewController")) << "refused: " << name.toStdString();
      EXPECT_EQ(vm->selectedSpace(), HomeChild::Usb)
          << "the side bar marks what is shown: " << name.toStdString();
      EXPECT_EQ(f.dialogs.calls, QStringList{c.notice}) << name.toStdString();
    }
    // For a refused row, false is the value USB left behind, so a refusal must not turn the search
    // on. The safe box is left out of this check.
    if (c.space != HomeChild::SafeBoxSpace) EXPECT_EQ(vm->searchEnabled(), c.search) << name.toStdString();
  }
}

TEST_F(HomeViewModelTest, ARefusedSpaceLeavesTheSideBarOnTheSpaceShown) {
  load();
  EXPECT_EQ(shown(), QStringLiteral("PrivateSpaceViewController"));
  // Here the space to fall back to is the one shown by the launch itself and not one opened by a
  // button, so the launch has to record it as well.
  vm->selectSideBarSpace(HomeChild::Shared);
  f.device.perms.answerLast(HomePermissions{1, 1, 0});
  EXPECT_EQ(shown(), QStringLiteral("PrivateSpaceViewController")) << "我的空间 stays shown";
  EXPECT_EQ(vm->selectedSpace(), HomeChild::MySpace);
  EXPECT_EQ(vm->sideBarRows().selectedRow(), vm->sideBarRows().rowOf(HomeListItem::mySpace));
}

// A request that failed says nothing about rights: the user hears of the
// connection and may ask again; only the device's own answer of no right
// shows the rights message.
TEST_F(HomeViewModelTest, AFailedPermissionRequestIsToldAsTheConnectionWithRetry) {
  const QString kUnreachable =
      QStringLiteral("confirm 提示 无法连接设备，未能获取空间权限，请检查网络后重试。 cancel:1 ok:重试");
  struct Case {
    const char *name;
    HomePermissions answer;
    QString notice;
  };
  // These are the same numbers as a plain refusal of the private space; only the flag differs. The
  // flag must be looked at before the numbers, or a lost connection would be reported as a missing
  // right.
  HomePermissions failed{1, 1, 0};
  failed.failed = true;
  HomePermissions failedKnownNone{-1, -1, -1};
  failedKnownNone.failed = true;
  const std::vector<Case> cases{
      {"refused_connection", failed, kUnreachable},
      {"failed_with_no_right_known_before", failedKnownNone, kUnreachable},
      {"device_says_no_right", HomePermissions{1, 1, -1}, kPrivateNotice},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make();
    load();
    // The fakes outlive make(), so both the record and the dialogs still open are emptied. The
    // answer given further down then goes to the dialog of this case.
    f.dialogs.calls.clear();
    f.dialogs.open.clear();
    vm->showSpaceButton(HomeChild::Usb);
    vm->selectSideBarSpace(HomeChild::Shared);
    f.device.perms.answerLast(c.answer);
    EXPECT_EQ(f.dialogs.calls, QStringList{c.notice});
    EXPECT_EQ(shown(), QStringLiteral("USBViewController"));
    // A refusal by the device is a notice with one button and no 重试, so the rest applies only to
    // failed requests.
    if (!c.answer.failed) continue;
    // 重试 asks the device again, and its answer opens the space.
    const int asked = f.device.perms.asked;
    f.dialogs.answer(IDialogs::kOk);
    EXPECT_EQ(f.device.perms.asked, asked + 1);
    f.device.perms.answerLast(HomePermissions{});
    EXPECT_EQ(shown(), HomeChildNames::className(HomeChild::Shared));
    EXPECT_EQ(vm->selectedSpace(), HomeChild::Shared);
  }
}

// A space chosen on a slow or silent device shows its spinner from the
// click, and whatever the rights request comes to at the device's time-out
// is said: rights read earlier in the session open the space with a toast
// that they are from before; rights never read (what a sign-in assumed), or
// read as refused, get the connection message with 重试.
TEST_F(HomeViewModelTest, AChosenSpaceShowsItsSpinnerAtOnceAndTheOutcomeIsToldAtTheTimeOut) {
  constexpr int kDeviceTimeOutMs = 40'000;
  const QString kUnreachable =
      QStringLiteral("confirm 提示 无法连接设备，未能获取空间权限，请检查网络后重试。 cancel:1 ok:重试");
  const QString kStale = QStringLiteral("makeToast container ") + HomeViewModel::kPermissionStale;
  // Builds a failed answer. cached tells whether the numbers were read earlier in the session or
  // are merely assumed.
  auto failedWith = [](qint64 privatePerm, bool cached) {
    HomePermissions rights{1, 1, privatePerm};
    rights.failed = true;
    rights.cached = cached;
    return rights;
  };
  struct Case {
    const char *name;
    HomePermissions answer;
    bool opens;
    QString told;  // the toast or the dialog, or nothing
  };
  // A failed request opens the space only if the right was both read before and granted. Private
  // right 1 with cached set opens it with the stale toast; 1 without cached, or -1 with it, keeps
  // the old space and brings up the connection dialog.
  const std::vector<Case> cases{
      {"read_and_granted", HomePermissions{1, 1, 1}, true, QString()},
      {"failed_on_a_right_read_before", failedWith(1, true), true, kStale},
      {"failed_on_the_sign_ins_assumption", failedWith(1, false), false, kUnreachable},
      {"failed_on_a_refusal_read_before", failedWith(-1, true), false, kUnreachable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make();
    load();
    // The public space is shown first, so that opening the private space and staying put give
    // different results.
    vm->showSpaceButton(HomeChild::PublicSpace);
    f.toasts.clear();
    f.dialogs.calls.clear();
    vm->selectSideBarSpace(HomeChild::MySpace);
    // The first step: the side bar marks the choice and the space area spins.
    EXPECT_EQ(vm->selectedSpace(), HomeChild::MySpace);
    EXPECT_EQ(f.toasts.calls(), QStringList{QStringLiteral("showSpinner container")});
    // The clock goes to 39,999 ms, then one more to reach 40,000. Up to the last millisecond
    // nothing may be said and the spinner must stay; the outcome itself is delivered by hand
    // through answerLast.
    f.scheduler.advance(kDeviceTimeOutMs - 1);
    EXPECT_EQ(f.toasts.calls().size(), 1) << "still waiting, still spinning";
    EXPECT_TRUE(f.dialogs.calls.isEmpty());
    f.scheduler.advance(1);
    f.device.perms.answerLast(c.answer);
    // Stops the test here if the spinner was not hidden, since at(1) below needs a second entry.
    ASSERT_GE(f.toasts.calls().size(), 2);
    EXPECT_EQ(f.toasts.calls().at(1), QStringLiteral("hide")) << "the spinner goes with the answer";
    EXPECT_EQ(shown(), c.opens ? QStringLiteral("PrivateSpaceViewController")
                               : QStringLiteral("PublicSpaceViewController"));
    EXPECT_EQ(vm->selectedSpace(), c.opens ? HomeChild::MySpace : HomeChild::PublicSpace);
    // Skips the two spinner entries and joins what is left with the dialogs. For the stale case
    // the toasts are showSpinner, hide, makeToast, so one entry remains. The comparison thus
    // proves that the user is told exactly one thing, or nothing when the rights were read and
    // granted.
    QStringList told = f.toasts.calls().mid(2) + f.dialogs.calls;
    EXPECT_EQ(told, c.told.isEmpty() ? QStringList() : QStringList{c.told});
  }
  // A space opened directly meanwhile takes the spinner away with the choice.
  make();
  load();
  f.toasts.clear();
  vm->selectSideBarSpace(HomeChild::Star);
  vm->showSpaceButton(HomeChild::Usb);
  EXPECT_EQ(f.toasts.calls(), (QStringList{"showSpinner container", "hide"}));
  // The answer for Star arrives after USB was opened. It must neither switch the space nor hide a
  // spinner that is already gone, so the toast record stays at two entries.
  f.device.perms.answerLast(HomePermissions{});
  EXPECT_EQ(shown(), QStringLiteral("USBViewController"));
  EXPECT_EQ(f.toasts.calls().size(), 2);
}

// At launch a rights request that failed moves nobody: the space the user
// had stays, and 重试 asks again; only rights read switch the space.
TEST_F(HomeViewModelTest, AFailedRightsRequestAtLaunchKeepsTheSpaceAndOffersTheRetry) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "never read");
    make();
    f.dialogs.calls.clear();
    // Without the failed flag these numbers would move the user to the group space, since both the
    // public and the private right are refused. Staying on the private space shows that the flag
    // wins, whether or not the rights were cached.
    HomePermissions failed{-1, 1, 0};  // what a record without rights read holds
    failed.failed = true;
    failed.cached = cached;
    load(failed);
    EXPECT_EQ(vm->selectedSpace(), HomeChild::MySpace);
    EXPECT_EQ(vm->lastChildKind(), HomeChild::MySpace);
    EXPECT_EQ(shown(), QStringLiteral("PrivateSpaceViewController"));
    EXPECT_EQ(
        f.dialogs.calls,
        QStringList{"confirm 提示 无法连接设备，未能获取空间权限，请检查网络后重试。 cancel:1 ok:重试"});
    const int asked = f.device.perms.asked;
    f.dialogs.answer(IDialogs::kOk);
    EXPECT_EQ(f.device.perms.asked, asked + 1);
    // 重试 repeats the launch check and does not simply reopen the private space: private 0 is not
    // enough, public 0 is, so the user now lands on the public space.
    f.device.perms.answerLast(HomePermissions{0, 1, 0});
    EXPECT_EQ(vm->selectedSpace(), HomeChild::PublicSpace) << "rights read move the user";
  }
}

TEST_F(HomeViewModelTest, GroupAndUsbRowsNeedNoRightsAndTheGroupPathSetsTheSearch) {
  load();
  // Taken after load(), which makes a rights request of its own. The count must still be the same
  // once both rows have been chosen.
  const int asked = f.device.perms.asked;
  vm->selectSideBarSpace(HomeChild::Usb);
  EXPECT_EQ(shown(), QStringLiteral("USBViewController"));
  EXPECT_FALSE(vm->searchEnabled());
  vm->selectSideBarSpace(HomeChild::GroupSpace);
  EXPECT_EQ(shown(), QStringLiteral("GroupSpaceViewController"));
  EXPECT_EQ(f.device.perms.asked, asked);
  EXPECT_FALSE(vm->searchEnabled()) << "kept until the group screen reports";
  auto *group = f.children.screen(HomeChild::GroupSpace);
  // The search follows the path the group screen reports: a path inside a group turns it on, the
  // bare "group/" turns it off again.
  group->groupPath(QStringLiteral("group/12/photos"));
  EXPECT_TRUE(vm->searchEnabled());
  group->groupPath(QStringLiteral("group/"));
  EXPECT_FALSE(vm->searchEnabled());
}

TEST_F(HomeViewModelTest, SideBarRowsAreTheKitsRowsAndFollowTheSelection) {
  load();
  // A reference into the current view model, so it follows the selection but ends with that model.
  // After make() below, the rows are fetched anew.
  const HomeListRows &rows = vm->sideBarRows();
  ASSERT_EQ(rows.rowCount(), 17);
  EXPECT_EQ(rows.rowAt(0).title, QStringLiteral("客厅的存储"));
  EXPECT_EQ(rows.selectedRow(), rows.rowOf(HomeListItem::mySpace));
  // The device row and the dividers change nothing.
  for (const int row : {0, 8, 12, 16, 17, -1}) vm->selectSideBarRow(row);
  EXPECT_EQ(vm->selectedSpace(), HomeChild::MySpace);
  EXPECT_EQ(rows.selectedRow(), rows.rowOf(HomeListItem::mySpace));
  // Ignoring a row also means sending no rights request for it.
  EXPECT_TRUE(f.device.perms.waiting.empty());
  // Each space row selects its space at once, before the rights answer.
  for (int row = 1; row < rows.rowCount(); ++row) {
    // Rows that stand for no space give an empty optional and are skipped. The others are checked
    // while their rights are still unanswered.
    const auto space = HomeViewModel::spaceOfRow(rows.rowAt(row).item);
    if (!space) continue;
    vm->selectSideBarRow(row);
    EXPECT_EQ(vm->selectedSpace(), space) << row;
    EXPECT_EQ(rows.selectedRow(), row);
  }
  // The launch redirect and the safe-box status show in the rows.
  make();
  load({0, 1, 0});
  EXPECT_EQ(vm->sideBarRows().selectedRow(), vm->sideBarRows().rowOf(HomeListItem::publicSpace));
  vm->selectSideBarSpace(HomeChild::SafeBoxSpace);
  f.device.perms.answer({});
  f.children.screen(HomeChild::SafeBoxSpace)->safeBox.status(QStringLiteral("locked"));
  const int box = vm->sideBarRows().rowOf(HomeListItem::safeboxSpace);
  EXPECT_EQ(vm->sideBarRows().rowAt(box).tailIcon, HomeViewModel::kSafeBoxTailIcon);
}

TEST_F(HomeViewModelTest, OnlyTheNewestChoiceActsOnItsRights) {
  load();
  // Two requests are now waiting, and answer() serves the oldest first. The first reply belongs to
  // Pictures although PublicSpace is selected, so acting on it would show a space the user has
  // already left, even though the rights are granted.
  vm->selectSideBarSpace(HomeChild::Pictures);
  vm->selectSideBarSpace(HomeChild::PublicSpace);
  f.device.perms.answer({});  // the pictures' late answer
  EXPECT_EQ(shown(), QStringLiteral("PrivateSpaceViewController"));
  f.device.perms.answer({});
  EXPECT_EQ(shown(), QStringLiteral("PublicSpaceViewController"));
  // A space opened directly, or a service, supersedes a choice still waiting.
  vm->selectSideBarSpace(HomeChild::Recycle);
  vm->showSpaceButton(HomeChild::Star);
  // This answer belongs to Recycle and grants it. Opening Star directly has cancelled that choice,
  // so Star must stay.
  f.device.perms.answer({});
  EXPECT_EQ(shown(), QStringLiteral("StarViewController"));
  vm->selectSideBarSpace(HomeChild::Recycle);
  f.children.screen(HomeChild::ThirdServerList)->service(QStringLiteral("baidu"));
  f.device.perms.answer({});
  EXPECT_EQ(shown(), QStringLiteral("BaiduSyncViewController"));
}

TEST_F(HomeViewModelTest, LaunchWithoutPrivateRightsLandsOnPublicOrGroup) {
  struct Case {
    HomePermissions rights;
    HomeChild lands;
  };
  // The private space is tried first, then the public one, then the group. {0, 1, 0} fails on
  // private 0 but passes on public 0; {-1, 1, 0} fails on both and ends in the group space.
  for (const Case c : {Case{{1, 1, 1}, HomeChild::MySpace}, Case{{0, 1, 0}, HomeChild::PublicSpace},
                       Case{{1, 1, -1}, HomeChild::PublicSpace}, Case{{-1, 1, 0}, HomeChild::GroupSpace}}) {
    make();
    load(c.rights);
    EXPECT_EQ(vm->selectedSpace(), c.lands);
    EXPECT_EQ(vm->lastChildKind(), c.lands);
  }
  // A space chosen while the check runs stays.
  make();
  // The helper load() is not used, because the choice has to fall between the rights request and
  // its answer. These rights alone would lead to the group space, but the user's own choice wins.
  vm->load();
  f.device.system.answer(std::nullopt);
  vm->selectSideBarSpace(HomeChild::Usb);
  f.device.perms.answer({-1, 1, 0});
  EXPECT_EQ(vm->lastChildKind(), HomeChild::Usb);
}

TEST_F(HomeViewModelTest, SearchReachesOnlyMadeScreensAndAnEmptyTextReloadsTheSpace) {
  load();
  vm->selectSideBarSpace(HomeChild::PublicSpace);
  f.device.perms.answer({});
  f.children.log.clear();
  vm->searchEditingEnded(QStringLiteral("cat"));
  // The order in which the screens are searched does not matter, so the list is sorted before
  // comparing. The hidden private space and the services list are searched along with the space
  // shown.
  QStringList searched = f.children.log.filter(QStringLiteral(".search cat"));
  searched.sort();
  EXPECT_EQ(searched,
            (QStringList{"PrivateSpaceViewController.search cat", "PublicSpaceViewController.search cat",
                         "ThirdServerListViewController.search cat"}));
  // A search must not create screens: Pictures was never opened, so it is neither made nor
  // searched.
  EXPECT_FALSE(f.children.made.contains(HomeChild::Pictures));

  const int asked = f.device.perms.asked;
  vm->searchEditingEnded(QString());
  EXPECT_EQ(f.device.perms.asked, asked + 1) << "the selected space goes through its rights again";
  f.device.perms.answer({});
  EXPECT_EQ(shown(), QStringLiteral("PublicSpaceViewController"));
  // Still the three entries for "cat": an empty text is not passed on as a search but only reloads
  // the selected space.
  EXPECT_EQ(f.children.log.filter(QStringLiteral(".search")).size(), 3);
}

TEST_F(HomeViewModelTest, DropsAskAboutTheLastSpaceAndHandTheFilesToItsUploads) {
  const QList<QUrl> urls{QUrl::fromLocalFile("/home/u/a.txt"), QUrl::fromLocalFile("/home/u/b.jpg")};
  struct Case {
    HomeChild space;
    const char *question;  // nullptr: refused with a toast
  };
  for (const Case c :
       {Case{HomeChild::MySpace, "确定上传到我的空间？"}, Case{HomeChild::Pictures, "确定上传到我的空间？"},
        Case{HomeChild::Documents, "确定上传到我的空间？"}, Case{HomeChild::Star, nullptr},
        Case{HomeChild::Recycle, nullptr}, Case{HomeChild::FastFolder, nullptr},
        Case{HomeChild::Shared, nullptr}, Case{HomeChild::Usb, nullptr}, Case{HomeChild::Baidu, nullptr},
        Case{HomeChild::OWDownload, nullptr}}) {
    const QString name = HomeChildNames::className(c.space);
    make();
    load();
    // The button opens the space without a rights request, so the drop is judged by the space
    // alone.
    vm->showSpaceButton(c.space);
    f.dialogs.calls.clear();
    f.dialogs.open.clear();
    f.toasts = testkit::RecordingToasts();
    f.children.log.clear();
    vm->dropUrls(urls);
    // Spaces that take no drops answer with a toast and no question, so there is no dialog to
    // answer.
    if (!c.question) {
      EXPECT_TRUE(f.dialogs.calls.isEmpty()) << name.toStdString();
      EXPECT_EQ(f.toasts.calls(), QStringList{"makeToast container 此界面无法拖拽"}) << name.toStdString();
      continue;
    }
    EXPECT_EQ(f.dialogs.calls,
              QStringList{QStringLiteral("confirm 提示 %1 cancel:1").arg(QString::fromUtf8(c.question))});
    f.dialogs.answer(IDialogs::kOk);
    // The files go in the order they were dropped to the screen of the last space. Pictures and
    // Documents ask about 我的空间 in the question, yet the uploads go to their own screens, as the
    // name in the log shows.
    EXPECT_EQ(f.children.log, (QStringList{name + ".upload a.txt", name + ".upload b.jpg"}));
  }
}

TEST_F(HomeViewModelTest, DropInTransferModeAsksAboutTheLastSpaceAndCancelUploadsNothing) {
  load();
  vm->showTransfers();
  vm->dropUrls({QUrl::fromLocalFile("/tmp/x")});
  EXPECT_EQ(f.dialogs.calls, QStringList{kConfirmMySpace});
  // Cleared after the question, so that an entry found below could only come from the cancel.
  f.children.log.clear();
  f.dialogs.answer(IDialogs::kCancel);
  EXPECT_TRUE(f.children.log.isEmpty());
  // An empty drop still asks; OK uploads nothing.
  vm->dropUrls({});
  f.dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(f.dialogs.calls.size(), 2);
  EXPECT_TRUE(f.children.log.isEmpty());
}

TEST_F(HomeViewModelTest, PublicDropChecksTheRightPerFile) {
  load();
  vm->showSpaceButton(HomeChild::PublicSpace);
  vm->dropUrls({QUrl::fromLocalFile("/tmp/a"), QUrl::fromLocalFile("/tmp/b")});
  EXPECT_EQ(f.dialogs.calls, QStringList{"confirm 提示 确定上传到公共空间？ cancel:1"});
  f.dialogs.answer(IDialogs::kOk);
  f.children.log.clear();
  // The rights are requested after OK and once per file, hence two answers for two files. Public
  // right 0 is enough to open the space but not to upload, so each file gets its own toast and
  // neither is sent.
  f.device.perms.answer({0, 1, 1});
  f.device.perms.answer({0, 1, 1});
  EXPECT_EQ(f.toasts.calls(), QStringList(2, "makeToast container 公共空间没有权限，请联系设备管理员！"));
  EXPECT_TRUE(f.children.log.isEmpty());
  // With read and write each file is uploaded.
  vm->dropUrls({QUrl::fromLocalFile("/tmp/c")});
  f.dialogs.answer(IDialogs::kOk);
  // Public right 1 lets the upload through; the two rights after it are the same as in the refused
  // case.
  f.device.perms.answer({1, 1, 1});
  EXPECT_EQ(f.children.log, QStringList{"PublicSpaceViewController.upload c"});
}

TEST_F(HomeViewModelTest, SafeBoxSignInOpensTheSpaceAndOnlyAnOpenBoxTakesDrops) {
  load();
  vm->selectSideBarSpace(HomeChild::SafeBoxSpace);
  f.device.perms.answer({});
  auto *box = f.children.screen(HomeChild::SafeBoxSpace);
  EXPECT_TRUE(f.children.log.contains("SafeBoxSpaceViewController.loadSafeBox"));
  EXPECT_TRUE(f.children.log.contains("SafeBoxSpaceViewController.checkSafeBoxStatus"));
  EXPECT_FALSE(vm->searchEnabled());

  // Status drives the row's tail icon and the menu button.
  box->safeBox.status(QStringLiteral("uninited"));
  EXPECT_TRUE(vm->safeBoxTailIcon().isEmpty());
  EXPECT_FALSE(vm->safeBoxMenuShown());
  box->safeBox.status(QStringLiteral("locked"));
  EXPECT_EQ(vm->safeBoxTailIcon(), HomeViewModel::kSafeBoxTailIcon);
  EXPECT_TRUE(vm->safeBoxMenuShown());

  // Locked: no drop; the space asks for the sign-in, which opens the box.
  f.toasts.clear();  // the spinner of the wait for rights
  vm->dropUrls({QUrl::fromLocalFile("/tmp/a")});
  EXPECT_EQ(f.toasts.calls(), QStringList{"makeToast container 此界面无法拖拽"});
  // The space itself asks for the sign-in. The view model answers with a gate screen in the login
  // view, shown in place of the space.
  box->safeBox.login();
  // The lines below dereference the gate, so the test must stop here if none was made.
  ASSERT_TRUE(f.children.lastGate);
  EXPECT_EQ(vm->childContent(), f.children.lastGate.data());
  EXPECT_TRUE(f.children.log.contains("SafeBoxViewController.showLoginView"));
  // The end of the sign-in opens the box and puts the space back in place of the gate. Only now
  // does the same drop that was refused above lead to a question.
  f.children.lastGate->opened();
  EXPECT_TRUE(box->open);
  EXPECT_EQ(shown(), QStringLiteral("SafeBoxSpaceViewController"));
  f.dialogs.calls.clear();
  vm->dropUrls({QUrl::fromLocalFile("/tmp/a")});
  EXPECT_EQ(f.dialogs.calls, QStringList{"confirm 提示 确定上传到保险箱？ cancel:1"});
}

TEST_F(HomeViewModelTest, PasswordSetupFromTheMenuShowsOnlyWhenTheUserIsOnTheSafeBox) {
  load();
  // Elsewhere: the set-up is made but not shown.
  vm->openSafeBoxWindow(false);
  EXPECT_EQ(f.children.gates, 1);
  EXPECT_EQ(shown(), QStringLiteral("PrivateSpaceViewController"));
  // On the safe box: shown, and its end opens the space.
  vm->showSafeBoxSpace(true);
  vm->openSafeBoxWindow(false);
  EXPECT_EQ(vm->childContent(), f.children.lastGate.data());
  EXPECT_TRUE(f.children.log.contains("SafeBoxViewController.showPasswordSetupView"));
  f.children.lastGate->opened();
  EXPECT_EQ(shown(), QStringLiteral("SafeBoxSpaceViewController"));
}

TEST_F(HomeViewModelTest, NotificationsOpenTheSafeBoxFlows) {
  load();
  vm->showSettings();
  // Sent from the settings on purpose: the notification has to return to file mode first. The safe
  // box is selected at once but, like a click in the side bar, shown only after the rights answer.
  emit f.events.notebookSafeBoxPrivacySetting();
  EXPECT_EQ(vm->mode(), HomeMode::Files);
  EXPECT_EQ(vm->selectedSpace(), HomeChild::SafeBoxSpace);
  f.device.perms.answer({});
  EXPECT_EQ(shown(), QStringLiteral("SafeBoxSpaceViewController"));

  emit f.events.refreshSafeBoxLogin();
  EXPECT_EQ(vm->childContent(), f.children.lastGate.data());
  EXPECT_TRUE(f.children.log.contains("SafeBoxViewController.showLoginView"));
}

TEST_F(HomeViewModelTest, AResetLocksTheSpaceAndShowsTheFirstSetupNext) {
  load();
  vm->showSafeBoxSpace(true);
  auto *box = f.children.screen(HomeChild::SafeBoxSpace);
  // Puts the box into its opened state by hand, without the sign-in, so that the reset has an icon
  // and an open box to take away.
  box->safeBox.status(QStringLiteral("mounted"));
  box->open = true;
  ASSERT_FALSE(vm->safeBoxTailIcon().isEmpty());
  f.children.log.clear();
  emit f.events.safeBoxReset();
  EXPECT_FALSE(box->open) << "locked at once";
  EXPECT_TRUE(vm->safeBoxTailIcon().isEmpty()) << "and uninitialised: no password menu";
  EXPECT_FALSE(vm->safeBoxMenuShown());
  // The order is checked too: the status is read again before the password set-up appears.
  // Comparing the whole list shows that nothing else was logged on the way.
  EXPECT_EQ(f.children.log, QStringList({"SafeBoxSpaceViewController.checkSafeBoxStatus",
                                         "SafeBoxViewController.showPasswordSetupView"}));
  EXPECT_EQ(vm->childContent(), f.children.lastGate.data()) << "the user is on the safe box";
}

TEST_F(HomeViewModelTest, ServicesListChoicesKeepItsSelectionButASpaceButtonClearsIt) {
  load();
  auto *services = f.children.screen(HomeChild::ThirdServerList);
  f.children.log.clear();
  services->service(QStringLiteral("baidu"));
  EXPECT_EQ(shown(), QStringLiteral("BaiduSyncViewController"));
  services->service(QStringLiteral("usb"));
  EXPECT_EQ(shown(), QStringLiteral("USBViewController"));
  services->service(QStringLiteral("offline_download"));
  EXPECT_EQ(shown(), QStringLiteral("OWDownloadViewController"));
  // An unknown service leaves the current screen alone.
  services->service(QStringLiteral("other"));
  EXPECT_EQ(shown(), QStringLiteral("OWDownloadViewController"));
  // Of the four choices only offline_download checks for an app; USB and Baidu open without one.
  EXPECT_EQ(f.device.appChecks, QStringList{"owapp"});
  EXPECT_FALSE(f.children.log.contains("ThirdServerListViewController.clearSelection"));
  EXPECT_FALSE(vm->searchEnabled());

  // Goes the way of a space button, not of the services list, so the list loses its selection. The
  // app checked here is "download", not "owapp".
  vm->showOffline();
  EXPECT_EQ(f.device.appChecks, (QStringList{"owapp", "download"}));
  EXPECT_EQ(shown(), QStringLiteral("OfflineViewController"));
  EXPECT_TRUE(f.children.log.contains("ThirdServerListViewController.clearSelection"));
}

TEST_F(HomeViewModelTest, FirmwarePromptSendsAnAdministratorToTheUpgradeScreen) {
  struct Case {
    qint64 admin;
    const char *message;
    int answer;
    bool upgrades;
  };
  // Only an administrator who answers OK is taken to the settings. Others get a message to contact
  // one, and their OK leads nowhere.
  for (const Case c : {Case{1, "有新固件，是否去更新", IDialogs::kOk, true},
                       Case{1, "有新固件，是否去更新", IDialogs::kCancel, false},
                       Case{0, "检测到新固件，请联系管理员升级", IDialogs::kOk, false}}) {
    f.signIn(1, 1, 1, c.admin);
    make();
    load();
    f.dialogs.calls.clear();
    f.device.upgrade.answerLast(QJsonValue(QJsonObject{{"needup", true}}));
    EXPECT_EQ(f.dialogs.calls,
              QStringList{QStringLiteral("confirm 固件更新 %1 cancel:1").arg(QString::fromUtf8(c.message))});
    f.dialogs.answer(c.answer);
    EXPECT_EQ(vm->mode() == HomeMode::Settings, c.upgrades);
    // The upgrade works by selecting an entry in the settings list, so the list must be made
    // before the selection is set.
    if (c.upgrades) EXPECT_EQ(f.children.screen(HomeChild::SettingLeftBar)->selected, 8);
  }
  // No reply, or no upgrade needed: nothing.
  f.dialogs.calls.clear();
  // The dialogs are cleared once before the loop and not inside it, so the check at the end covers
  // both replies.
  for (const std::optional<QJsonValue> &reply :
       {std::optional<QJsonValue>(QJsonObject{{"needup", false}}), std::optional<QJsonValue>()}) {
    make();
    load();
    f.device.upgrade.answerLast(reply);
  }
  EXPECT_TRUE(f.dialogs.calls.isEmpty());
}

TEST_F(HomeViewModelTest, PopMessageIsAOneButtonNoticeAndMenusAreForwarded) {
  vm->popMessage(QStringLiteral("你好"));
  EXPECT_EQ(f.dialogs.calls, QStringList{"confirm 提示 你好 cancel:0"});
  QList<HomeMenu> menus;
  // The lambda captures menus by reference and the connection lasts as long as vm, which outlives
  // this body, so no menu may be requested after it. The signal is delivered directly, so the list
  // is complete right after the requests.
  QObject::connect(vm.get(), &HomeViewModel::menuRequested, [&](HomeMenu m, QObject *anchor) {
    menus << m;
    EXPECT_EQ(anchor, &window);
  });
  vm->requestMenu(HomeMenu::SafeBox, &window);
  vm->requestMenu(HomeMenu::Account, &window);
  EXPECT_EQ(menus, (QList<HomeMenu>{HomeMenu::SafeBox, HomeMenu::Account}));
}

}  // namespace
