// The windows the home window's walk does not reach, loaded through their
// fakes with a hostile name (a torrent's, a netdisk task's, a transfer's, a
// safe-box file's, a group member's, a LAN device's, a user's) and a
// device's message: the confirmation and input sheets, toasts and the HUD,
// the offline-download windows, the Baidu task list, the transfer page, the
// safe-box transfer window, the group member list, the LAN and binding rows
// and a user's detail panel. None renders the name as markup.
#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeGroupPorts.h"
#include "fakes/FakeOfflinePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/FakeUserSettingsPorts.h"
#include "fakes/OutsideTextWalk.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "fakes/TransferListRig.h"
#include "ui/model/Executor.h"
#include "ui/widgets/FieldPanel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ProgressHud.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/baidu/BaiduTaskListWindows.h"
#include "ui/widgets/devices/UnboundDeviceCell.h"
#include "ui/widgets/group/GroupMemberDialogs.h"
#include "ui/widgets/local/LocalModeSearchListSheet.h"
#include "ui/widgets/offline/AddOfflineTaskWindow.h"
#include "ui/widgets/offline/OffineTaskDetailDialog.h"
#include "ui/widgets/offline/OfflineTaskListWindow.h"
#include "ui/widgets/safebox/SafeBoxTaskListWindow.h"
#include "ui/widgets/settings/UserSettingScreens.h"
#include "ui/widgets/transfers/TasklistScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QPushButton>
#include <QTest>

namespace {

// Fails with every place of w that renders a hostile name as markup, after
// checking that w shows one at all.
void expectShownAsText(QWidget *w, const char *what) {
  // A widget that shows no hostile name has no leaks either, so without this count the second
  // check could pass while proving nothing.
  EXPECT_GT(testkit::hostileShown(w), 0) << what << ": the name is shown";
  const QStringList leaks = testkit::markupLeaks(w);
  // The leaks are joined one per line, so a single failure lists each place at once instead of
  // stopping at the first.
  EXPECT_TRUE(leaks.isEmpty()) << what << ":\n" << leaks.join(QLatin1Char('\n')).toStdString();
}

class OutsideTextScreensTest : public ::testing::Test {
 protected:
  testkit::MarkerPicture m_picture;
  // Taken from m_picture, so it must stay declared after it: members are constructed in
  // declaration order.
  const QString m_name = m_picture.name();
  // Keeps the windows; each test deletes the ones it made before its fakes go.
  WindowRegistryCore m_registry;
};

TEST_F(OutsideTextScreensTest, SheetsToastsAndTheHud) {
  // The parent of both sheets and the view the toast is shown on, so it is made first and deleted
  // last.
  auto *home = new HomeWindow(&m_registry);
  home->bringToFront();
  auto *question = new NotifyPanel(home, &m_registry);
  // The name is the title and also part of the message, so both texts of the sheet are tested by
  // one check.
  question->loadWithTitle(m_name, QStringLiteral("确定删除任务“%1”吗？").arg(m_name));
  question->beginSheet([](int) {});
  expectShownAsText(question, "confirmation");
  testkit::saveScreenshot(question, QStringLiteral("OutsideText_confirmation"));
  // Ends this sheet before the next one opens on the same window.
  question->cancelBtn->click();

  testkit::RecordingToasts toasts;
  auto *field = new FieldPanel(home, &m_registry, &toasts);
  // All four texts carry the name, including the text prefilled in the field, so no part of the
  // sheet is left with harmless content.
  field->loadWithTitle(m_name, m_name, m_name, m_name);
  field->beginSheet([field] { field->dismiss(); });
  expectShownAsText(field, "input sheet");
  field->dismiss();

  testkit::FakeScheduler clock;
  QtExecutor executor;
  ToastService service(clock, executor);
  service.makeToast(home, m_name);
  // The toast is not expected to exist as soon as makeToast returns, so the test runs the event
  // loop until it appears under home. This is an ASSERT because the next line would otherwise pass
  // on a null pointer.
  ASSERT_TRUE(testkit::waitUntil([&] { return home->findChild<ToastView *>() != nullptr; }));
  expectShownAsText(home->findChild<ToastView *>(), "toast");
  // No containerView is set, so the HUD shows in a window of its own and does not depend on home.
  ProgressHud hud(clock);
  hud.show(m_name, HudLayout::Mode::Text);
  expectShownAsText(&hud, "HUD");
  // Deleted while toasts, clock and service are still in scope, so the sheets and the toast go
  // before the objects they were given.
  delete home;
}

TEST_F(OutsideTextScreensTest, OfflineDownloadWindows) {
  offlinefakes::FakeOfflineDownloads downloads;
  offlinefakes::FakeOfflineDeviceFiles files;
  testkit::FakeScheduler clock;
  commandfakes::AnsweringDialogs dialogs;
  testkit::RecordingToasts toasts;
  commandfakes::FakeFilePicker picker;
  offline::OfflineServices services;
  services.downloads = &downloads;
  services.files = &files;
  services.scheduler = &clock;
  services.dialogs = &dialogs;
  services.toasts = &toasts;
  services.picker = &picker;
  // The same name enters by three routes: as the task's title here, in the path of a file inside
  // the torrent, and in the path of a .torrent file on the device.
  downloads.torrents = QJsonArray{offlinefakes::qbtEntry("q1", "pausedDL", 800, 560, m_name)};
  // The name stands for both the folder and the file in it, so it is met as a leading path segment
  // and as the last one.
  downloads.files = QJsonArray{QJsonObject{{"name", m_name + QStringLiteral("/") + m_name}, {"size", 400}}};
  files.torrentFiles =
      QList{offlinefakes::torrentRecord(QStringLiteral("/bt/") + m_name + QStringLiteral(".torrent"))};
  // Several rounds rather than one, so a request sent only after an earlier answer is itself
  // answered in a later round. The fixed count keeps the loop finite.
  const auto settle = [&] {
    for (int i = 0; i < 5; ++i) {
      downloads.flush();
      files.flush();
      QApplication::processEvents();
    }
  };

  auto *list = new OfflineTaskListWindow(services, &m_registry);
  list->resize(760, 520);
  list->show();
  settle();
  // The index and the row rectangle below mean nothing for an empty model, so the test stops here
  // if the task has not arrived.
  ASSERT_EQ(list->list()->model()->rowCount(), 1);
  expectShownAsText(list, "task list");
  const QModelIndex first = list->list()->model()->index(0, 0);
  // The title and the detail spot are found through the row's geometry, not as child widgets.
  // visualRect gives viewport coordinates, which is why the click further down goes to the
  // viewport and not to the list.
  const QRect row = list->list()->visualRect(first);
  const QString tip =
      testkit::askItemToolTip(list->list(), first, OfflineTaskRowGeometry::of(row).title.center());
  // Qt shows a tooltip that looks like HTML as rich text, so the raw tip need not equal the name.
  // What counts is the text a user would read, and that must be the name character for character.
  EXPECT_EQ(testkit::shownToolTip(tip).toStdString(), m_name.toStdString()) << "the title's tooltip";
  QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                    OfflineTaskRowGeometry::of(row).detail.center());
  ASSERT_NE(list->detail(), nullptr);
  // Opening the detail may send requests of its own; they are answered before the check.
  settle();
  expectShownAsText(list->detail(), "task detail");
  testkit::saveScreenshot(list, QStringLiteral("OutsideText_offlineTasks"));
  // The list goes before the fakes that services points to, and before the second window uses the
  // same services.
  delete list;

  auto *add = new AddOfflineTaskWindow(services, &m_registry);
  add->show();
  settle();
  expectShownAsText(add, "torrents on the device");
  delete add;
}

TEST_F(OutsideTextScreensTest, BaiduTaskList) {
  baidufakes::FakeBaiduRequests requests;
  testkit::FakeScheduler clock;
  commandfakes::AnsweringDialogs dialogs;
  auto *window = new BaiduDirectoryTaskListWindow({&requests, &clock, &dialogs}, &m_registry);
  window->resize(760, 520);
  window->show();
  QApplication::processEvents();
  // The name is used twice, as the task's name and as the last folder of its target path.
  const QJsonObject task{{"task_id", 1}, {"name", m_name}, {"status", 2}, {"speed", 1},
                         {"size", 100},  {"create_at", 1}, {"id", 1},     {"parent_id", 0},
                         {"state", 0},   {"length", 10},   {"ftype", 0},  {"total", 1},
                         {"count", 0},   {"retry", 0},     {"errno", 0},  {"to_dir", "/百度下载/" + m_name}};
  // Each take hands over one waiting call, so the loop goes on until an invalid one comes back and
  // no request of this kind stays open.
  for (baidufakes::Call c = requests.take("device tasks 2 1"); c.valid();
       c = requests.take("device tasks 2 1"))
    c.ok(QJsonArray{task});
  // The other listing is answered with nothing, so the one row expected below can come only from
  // the first.
  for (baidufakes::Call c = requests.take("device tasks 2 3"); c.valid();
       c = requests.take("device tasks 2 3"))
    c.ok(QJsonArray());
  QApplication::processEvents();
  ASSERT_EQ(window->list()->model()->rowCount(), 1);
  expectShownAsText(window, "netdisk tasks");
  delete window;
}

TEST_F(OutsideTextScreensTest, TransferPage) {
  testkit::TransferListRig rig;
  // The false selects the ordinary upload queue; the safe-box test below fills the one selected by
  // true.
  rig.lists.queue(TransferDirection::Upload, false) = {
      testkit::transferTask(m_name, TaskModel::Upload, TaskState::Failed, 0.5f, 2000, "word")};
  // Declared after rig, so it is destroyed first, while the services it uses still exist.
  TasklistScreen screen(rig.services);
  screen.resize(900, 500);
  screen.show();
  // The rows are expected after one refresh interval of the fake clock, so no real time passes.
  rig.clock.advance(TasklistViewModel::kRefreshMs);
  ASSERT_EQ(screen.viewModel()->items()->rowCount(), 1);
  expectShownAsText(&screen, "transfer page");
}

TEST_F(OutsideTextScreensTest, SafeBoxTransferWindow) {
  testkit::TransferListRig rig;
  auto task = testkit::transferTask(m_name, TaskModel::SafeBoxUpload, TaskState::Running, 0.5f, 2000, "word");
  // A safe-box task is marked in two places, by this flag and by the queue it is put in.
  task->isSafeBox = true;
  rig.lists.queue(TransferDirection::Upload, true) = {task};
  auto *window = new SafeBoxTaskListWindow(rig.services, &m_registry);
  window->bringToFront();
  expectShownAsText(window, "safe-box transfers");
  delete window;
}

TEST_F(OutsideTextScreensTest, GroupMemberList) {
  groupfakes::RecordingGroupSpaceService groups;
  sharefakes::FakeAccountUsers users;
  sessionfakes::FakeSessionFacts facts;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  testkit::FakeScheduler scheduler;
  UserInfo me;
  me.setUid(QStringLiteral("1000"));
  // The signed-in user, the group's username and the first member share the uid "1000"; the
  // hostile name belongs to the second member and to the group.
  facts.record = me;
  // Declared after the fakes, so it is destroyed before them.
  QWidget host;
  host.resize(1000, 640);
  host.show();
  GroupMemberScreens opener({&groups, &users, &facts, &toasts, &dialogs, &scheduler});
  GroupSpaceListModel group;
  group.id = 7;
  group.name = m_name;
  group.username = QStringLiteral("1000");
  opener.openMembers(&host, group, [] {});
  QWidget *dialog = opener.lastOpened();
  ASSERT_NE(dialog, nullptr);
  groups.answer(groups.last(), QJsonArray{QJsonObject{{"username", "1000"}, {"gid", 7}, {"perm", "rw"}},
                                          QJsonObject{{"username", m_name}, {"gid", 7}, {"perm", "r"}}});
  // Only "1000" gets a user record. The second member has none, so its name can come only from the
  // member entry.
  users.answer(0, {sharefakes::user("1000", "我")});
  QApplication::processEvents();
  expectShownAsText(dialog, "group members");
}

TEST_F(OutsideTextScreensTest, LanDevices) {
  // The LAN answers with names its devices give themselves.
  LocalModeSearchListCell found;
  // The cells are checked on their own, without a window around them or a call to show.
  found.setContent(m_name, m_name, QString());
  expectShownAsText(&found, "LAN search row");
  UnboundDeviceCell unbound(0, UnboundDeviceRow{m_name, m_name});
  expectShownAsText(&unbound, "device to bind");
}

// The panel needs services() from this other fixture, so the test cannot use m_picture and makes
// its own.
class OutsideTextUserPagesTest : public userfakes::UserPagesFixture {};

TEST_F(OutsideTextUserPagesTest, UserDetailPanel) {
  const testkit::MarkerPicture picture;
  QWidget window;
  window.resize(900, 640);
  window.show();
  // Both the nickname and the alias are hostile while the uid and username are plain, so the
  // result does not depend on which of the two the panel prefers.
  const Users user = Users::initUserWithDictionary(QJsonObject{{"uid", "1001"},
                                                               {"username", "1001"},
                                                               {"nickname", picture.name()},
                                                               {"alias_name", picture.name()},
                                                               {"admin", false},
                                                               {"create_at", 1700000000},
                                                               {"login_at", 1765000000}});
  auto *panel = new UserAccountDetailPanel(services(), user, &window);
  panel->show();
  QApplication::processEvents();
  expectShownAsText(panel, "user detail");
}

}  // namespace
