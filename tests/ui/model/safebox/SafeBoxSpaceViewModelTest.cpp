// The safe box's space without widgets: the routing of the device's status
// by the client's lock state, the locked re-read that asks nothing, the
// lock, and the tool bar and menu by selection.
#include "ui/model/safebox/SafeBoxSpaceViewModel.h"

#include "fakes/FakeHomePorts.h"
#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/FakeSpacePorts.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

using safeboxfakes::FakeSafeBoxService;
using safeboxfakes::FakeSafeBoxTransfers;
using Route = SafeBoxSpaceViewModel::Route;

// Runs the view model against fakes for the files, session, dialogs and device, and checks which
// of them an action reaches. The lock state held by the view model decides the path: while locked,
// loadSafeBox() asks the device for a status and turns the reply into a route; once open, it goes
// straight to the file list. m_log collects the route callbacks, the transfer fake's steps and the
// refresh signal in one sequence, whereas spinner and toasts land in m_view.log. Replies arrive
// when a test calls answer(), fail() or reply().
class SafeBoxSpaceViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  // Separate from SetUp() so that a test can swap in a new view model, which starts out locked,
  // while the fakes and their logs live on. Logs that matter have to be cleared by the caller.
  void make() {
    SpaceServices space;
    space.files = &m_files;
    space.session = &m_session;
    space.commands = &m_commands;
    space.dialogs = &m_dialogs;
    SafeBoxSpaceViewModel::SafeBoxServices box{&m_device, &m_transfers, &m_events,
                                               [this] { m_log << "taskList"; }};
    m_vm = std::make_unique<SafeBoxSpaceViewModel>(space, box);
    m_vm->setView(&m_view);
    m_vm->setRoutes({[this] { m_log << "mount"; }, [this] { m_log << "login"; },
                     [this](const QString &status) { m_log << "status " + status; }});
    QObject::connect(&m_events, &AppEvents::refreshSafeBoxLogin, [this] { m_log << "REFRESHSAFEBOXLOGIN"; });
  }
  // Sets the state by hand instead of signing in, then answers the one list request with three
  // records. A failed ASSERT leaves just this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void open() {
    m_vm->setSafeboxStatus(SafeBoxSpaceViewModel::kOpen);
    m_vm->loadSafeBox();
    ASSERT_EQ(m_files.lists.size(), 1);
    m_files.reply(0, spacefakes::listing(spacefakes::records("/.SafeBox/", 3), 0, 1));
  }

  FakeSafeBoxService m_device;
  QStringList m_log;
  FakeSafeBoxTransfers m_transfers{m_log};
  AppEvents m_events;
  spacefakes::FakeSpaceFileService m_files;
  spacefakes::FakeSpaceSession m_session;
  spacefakes::RecordingSpaceCommands m_commands;
  homefakes::FakeHomeDialogs m_dialogs;
  spacefakes::RecordingSpaceView m_view;
  // Declared last, so it is destroyed before the fakes whose addresses it was given.
  std::unique_ptr<SafeBoxSpaceViewModel> m_vm;
};

TEST_F(SafeBoxSpaceViewModelTest, TheStatusRoutesByTheLockState) {
  struct Case {
    std::optional<QString> status;
    qint64 state;
    Route route;
    std::optional<bool> canMoveIn;
  };
  // Local copies give the table short names for the two states. In the rows, an empty canMoveIn
  // means that the status leaves the flag as it is, which happens for "mounted" alone.
  const qint64 locked = SafeBoxSpaceViewModel::kLocked;
  const qint64 open = SafeBoxSpaceViewModel::kOpen;
  const Case cases[] = {
      {"uninited", locked, Route::Mount, false},
      {"uninited", open, Route::Mount, false},
      {"mounted", locked, Route::Login, {}},
      {"mounted", open, Route::Nothing, {}},
      {"unmounted", locked, Route::Login, false},
      {"unmounted", open, Route::Nothing, false},
      // An unknown status counts as locked.
      {"opened", locked, Route::Login, false},
      {"", locked, Route::Login, false},
      {std::nullopt, locked, Route::Login, false},
      {std::nullopt, open, Route::Nothing, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status.value_or("<none>").toStdString() + " " + std::to_string(c.state));
    EXPECT_EQ(SafeBoxSpaceViewModel::routeOf(c.status, c.state),
              (SafeBoxSpaceViewModel::Routing{c.route, c.canMoveIn}));
  }
}

TEST_F(SafeBoxSpaceViewModelTest, ALockedLoadAsksTheDeviceAndRoutes) {
  struct Case {
    QJsonValue reply;
    QString route;  // what the home screen is asked for, empty: nothing
  };
  const Case cases[] = {
      {QJsonObject{{"status", "uninited"}}, "mount"},  {QJsonObject{{"status", "mounted"}}, "login"},
      {QJsonObject{{"status", "unmounted"}}, "login"}, {QJsonObject{{"status", "strange"}}, "login"},
      {QJsonObject{{"status", 3}}, "login"},           {QJsonObject{}, "login"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QJsonDocument(c.reply.toObject()).toJson().toStdString());
    // A new view model per reply, so that no case inherits the flags or the lock state of the one
    // before.
    make();
    m_log.clear();
    m_view.log.clear();
    QSignalSpy shown(m_vm.get(), &SafeBoxSpaceViewModel::listShownChanged);
    m_vm->loadSafeBox();
    EXPECT_EQ(m_device.log.last(), "status");
    m_device.answer(c.reply);
    // Exactly one route per reply. A status that is unknown, a number or absent still ends at the
    // sign-in, so a locked box is never left without a screen.
    EXPECT_EQ(m_log, QStringList{c.route});
    EXPECT_FALSE(m_vm->isCanMoveIn());
    EXPECT_FALSE(m_vm->isListShown());
    EXPECT_EQ(m_view.log, QStringList({"showSpinner", "hideSpinner"}));
    EXPECT_TRUE(m_files.lists.isEmpty()) << "a locked box lists nothing";
  }
}

TEST_F(SafeBoxSpaceViewModelTest, AnUnreadableOrFailedStatusIsToldAndChangesNothing) {
  // Text, an array and a number are not objects and get the toast. An object without a usable
  // status is treated differently: it routes to the sign-in, as the test above shows.
  for (const QJsonValue &reply : {QJsonValue("mounted"), QJsonValue(QJsonArray{}), QJsonValue(7)}) {
    m_view.log.clear();
    m_vm->loadSafeBox();
    m_device.answer(reply);
    EXPECT_EQ(m_view.log, QStringList({"showSpinner", "hideSpinner",
                                       "showToast " + SafeBoxSpaceViewModel::kUnreadableStatus}));
  }
  m_view.log.clear();
  m_vm->loadSafeBox();
  m_device.fail("请求超时");
  // A failure shows the device's own text rather than the one for unreadable replies.
  EXPECT_EQ(m_view.log.last(), "showToast 请求超时");
  EXPECT_TRUE(m_log.isEmpty());
  EXPECT_EQ(m_vm->safeboxStatus(), SafeBoxSpaceViewModel::kLocked);

  // The status check ignores what it cannot read.
  m_vm->checkSafeBoxStatus();
  // The bare text "uninited" is no object, so it must not count as that status, and no status
  // callback runs.
  m_device.answer(QJsonValue("uninited"));
  m_vm->checkSafeBoxStatus();
  m_device.fail("请求失败");
  EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(SafeBoxSpaceViewModelTest, AnOpenBoxListsAndAllowsMovingIn) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_TRUE(m_device.log.isEmpty()) << "an open box is listed without asking its status";
  EXPECT_EQ(m_files.describe(0), "list /.SafeBox/ 0 200");
  EXPECT_TRUE(m_vm->isCanMoveIn());
  EXPECT_TRUE(m_vm->isListShown());
  EXPECT_EQ(m_vm->rows().count(), 3);

  // The status check hands its text on; "uninited" locks.
  m_vm->checkSafeBoxStatus();
  m_device.answer(QJsonObject{{"status", "mounted"}});
  // "mounted" is reported to the callback but leaves the client's lock state alone.
  EXPECT_EQ(m_vm->safeboxStatus(), SafeBoxSpaceViewModel::kOpen);
  m_vm->checkSafeBoxStatus();
  m_device.answer(QJsonObject{{"status", "uninited"}});
  EXPECT_EQ(m_log, QStringList({"status mounted", "status uninited"}));
  EXPECT_EQ(m_vm->safeboxStatus(), SafeBoxSpaceViewModel::kLocked);
  EXPECT_FALSE(m_vm->isCanMoveIn());
}

TEST_F(SafeBoxSpaceViewModelTest, LockingAsksFirstPausesTheTransfersAndSendsNothingToTheDevice) {
  ASSERT_NO_FATAL_FAILURE(open());
  m_vm->performOwnTag(SafeBoxSpaceViewModel::kLockTag);
  // The tag by itself changes nothing; the lock waits for the answer to this question.
  ASSERT_EQ(m_dialogs.calls, QStringList{"confirm 提示 是否上锁保险箱? cancel:1"});
  m_dialogs.answer(IDialogs::kCancel);
  EXPECT_EQ(m_vm->safeboxStatus(), SafeBoxSpaceViewModel::kOpen) << "cancel changes nothing";
  EXPECT_TRUE(m_log.isEmpty());

  m_vm->doLockSafeBox();
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(m_vm->safeboxStatus(), SafeBoxSpaceViewModel::kLocked);
  EXPECT_FALSE(m_vm->isCanMoveIn());
  // The transfers are paused before the signal goes out, so listeners find them already stopped.
  EXPECT_EQ(m_log, QStringList({"pause", "REFRESHSAFEBOXLOGIN"}));
  EXPECT_TRUE(m_device.log.isEmpty()) << "the lock is the client's alone";

  // Locked, nothing of the box is asked for: re-reads, pages, searches.
  const qsizetype lists = m_files.lists.size();
  QSignalSpy shown(m_vm.get(), &SafeBoxSpaceViewModel::listShownChanged);
  m_vm->reloadCurrentPage();
  m_vm->refresh();
  m_vm->loadPage(0);
  m_vm->loadNextPage();
  m_vm->searchFileListWithPage(0, "secret");
  EXPECT_EQ(m_files.lists.size(), lists);
  EXPECT_FALSE(m_vm->isListShown());
  // Five calls while locked give a single change signal: the list is hidden once and the later
  // calls find it hidden.
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.first().first().toBool(), false);

  // The next load asks the device again, whose box is still open: sign in.
  m_vm->loadSafeBox();
  m_device.answer(QJsonObject{{"status", "mounted"}});
  EXPECT_EQ(m_log.last(), "login");
}

TEST_F(SafeBoxSpaceViewModelTest, ToolBarAndMenuFollowTheSelection) {
  ASSERT_NO_FATAL_FAILURE(open());
  m_vm->reloadToolBar();
  QStringList titles;
  // Flattens each button to title:tag:width:x:icon so that one comparison covers the whole bar.
  // The buttons are 80 wide with a gap of 10, hence x steps of 90, up to the wider last one at 7 *
  // 90 = 630.
  for (const ToolbarButton &b : m_view.toolbar.buttons)
    titles
        << QStringLiteral("%1:%2:%3:%4:%5").arg(b.title).arg(b.tag).arg(b.width).arg(b.x).arg(b.iconName());
  EXPECT_EQ(titles, QStringList({"新建:2003:80:0:新建", "上传:2002:80:90:上传", "下载:2001:80:180:下载",
                                 "复制:2004:80:270:复制", "移动:2005:80:360:移动", "删除:2000:80:450:删除",
                                 "上锁:2017:80:540:上锁", "任务列表:2019:108:630:传输"}));
  auto dimmed = [this] {
    QList<bool> out;
    for (const ToolbarButton &b : m_view.toolbar.buttons) out << b.dimmed;
    return out;
  };
  // With no row selected, positions 2 to 5 are dimmed: download, copy, move and delete, which need
  // a file to act on.
  EXPECT_EQ(dimmed(), QList<bool>({false, false, true, true, true, true, false, false}));
  EXPECT_TRUE(m_view.toolbar.buttons[0].highlighted);
  EXPECT_TRUE(m_view.toolbar.buttons[1].highlighted);
  EXPECT_FALSE(m_view.toolbar.buttons[6].highlighted);
  m_vm->selectRow(0);
  m_vm->reloadToolBar();
  // One selected row is enough to light all eight.
  EXPECT_EQ(dimmed(), QList<bool>(8, false));

  using A = SpaceAction;
  // Open, Rename and Attributes appear for exactly one row; with three rows they are gone, and an
  // empty selection keeps Refresh alone.
  const std::pair<QList<int>, QList<SpaceAction>> menus[] = {
      {{}, {A::Refresh}},
      {{1},
       {A::Refresh, A::Separator, A::Open, A::Download, A::Separator, A::Copy, A::Move, A::Rename, A::Delete,
        A::Separator, A::Attributes}},
      {{0, 1, 2}, {A::Refresh, A::Separator, A::Download, A::Separator, A::Copy, A::Move, A::Delete}},
  };
  for (const auto &[rows, actions] : menus) {
    m_vm->reloadSelectedStatus(rows);
    const MenuSpec menu = m_vm->getContextMenu();
    EXPECT_EQ(menu.actions(), actions) << rows.size();
    // These actions must stay out of the safe box's menu whatever is selected.
    for (SpaceAction hidden : {A::Share, A::Star, A::Unstar, A::FastFolder})
      EXPECT_FALSE(menu.contains(hidden));
  }

  // The transfer window's tag; the file tags are the base's.
  EXPECT_TRUE(m_vm->performOwnTag(SafeBoxSpaceViewModel::kTaskListTag));
  EXPECT_EQ(m_log, QStringList{"taskList"});
  // 2001 is the download button's tag. performOwnTag() declines it by returning false, and
  // performTag() carries it out.
  EXPECT_FALSE(m_vm->performOwnTag(2001));
  EXPECT_TRUE(m_vm->performTag(2001));
  // The last menu case left rows 0, 1 and 2 selected, so the download names all three files.
  EXPECT_EQ(m_commands.calls.last(), "downloadFiles /.SafeBox/f0,/.SafeBox/f1,/.SafeBox/f2");
}

}  // namespace
