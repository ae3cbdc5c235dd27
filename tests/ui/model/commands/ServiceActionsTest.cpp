// The Baidu, offline-download and fast-folder buttons, and their fast-folder
// removal and Baidu folder flows through the kit's dialogs.
#include "CommandTestKit.h"
#include "ui/model/commands/ServiceActions.h"

namespace {

// Runs the actions against the kit's device, dialogs and commands. Two recorders keep the messages
// apart: m_toasts gets those of the actions themselves, and k.feedback those of the folder flows
// that run through the kit.
class ServiceActionsTest : public ::testing::Test {
 protected:
  ServiceActionsTest() {
    // Member initialisers run before this body, so m_home already exists. Its object name is what
    // appears as "home" in the recorded toasts.
    m_home->setObjectName("home");
    // The home screen is handed over as a function and asked for when needed, so a test can reset
    // m_home later and the actions then see null.
    m_actions = std::make_unique<ServiceActions>(
        ServiceActionServices{&k.device, &m_windows, &k.dialogs, &m_toasts, [this] { return m_home.get(); },
                              [this](bool onDevice) { m_unbound << onDevice; }},
        k.space.vm.get(), k.commands.get());
  }

  CommandKit k;
  commandfakes::RecordingWindows m_windows;
  testkit::RecordingToasts m_toasts;
  std::unique_ptr<QObject> m_home = std::make_unique<QObject>();
  std::unique_ptr<ServiceActions> m_actions;
  QList<bool> m_unbound;  // the page heard of each successful unbinding
};

TEST_F(ServiceActionsTest, TagsOpenTheirWindowsAndFlows) {
  k.space.open(3);
  k.space.vm->selectRow(0);
  k.space.vm->selectRow(2);
  // Five handled tags give three windows, one name sheet and one removal question. With rows 0 and
  // 2 selected, the question names f2, the row selected last.
  for (int tag : {3001, 3003, 2015, 2016, 2026}) EXPECT_TRUE(m_actions->performTag(tag)) << tag;
  // False means that the tag is not one of this class's buttons.
  EXPECT_FALSE(m_actions->performTag(3002));
  EXPECT_EQ(m_windows.shown,
            QList<ServiceWindow>({ServiceWindow::BaiduTaskList, ServiceWindow::AddOfflineTask,
                                  ServiceWindow::OfflineTaskList}));
  EXPECT_EQ(k.dialogs.log,
            QStringList({"input 新建文件夹: 请输入文件夹名：", "confirm 提示: 确定移除快捷文件夹“f2”？"}));
  EXPECT_EQ(k.requests.calls, QStringList({"fastFolders"}));
  k.space.vm->clearSelection();
  // With nothing selected the question is still asked, with an empty name between the quotes.
  m_actions->removeFastFile();
  EXPECT_EQ(k.dialogs.log.last(), "confirm 提示: 确定移除快捷文件夹“”？");
}

// The task-list button opens the list of whoever runs the tasks: the device
// from firmware 5010601, the netdisk (through the account server) before.
TEST_F(ServiceActionsTest, TaskListButtonOpensTheListOfWhoeverRunsTheTasks) {
  const struct {
    bool firmwareRunsTasks;
    bool multiUser;
    ServiceWindow window;
  } cases[] = {
      {true, false, ServiceWindow::BaiduDirectoryTaskList},
      {true, true, ServiceWindow::BaiduDirectoryTaskList},
      {false, false, ServiceWindow::BaiduTaskList},
      {false, true, ServiceWindow::BaiduTaskList},
  };
  // All four combinations run, which shows that the firmware alone picks the window and the
  // multi-user flag changes nothing.
  for (const auto &c : cases) {
    m_windows.shown.clear();
    k.device.newFirmware = c.firmwareRunsTasks;
    k.device.multiUser = c.multiUser;
    EXPECT_TRUE(m_actions->performTag(ServiceActions::kBaiduTaskListTag));
    EXPECT_EQ(m_windows.shown, QList<ServiceWindow>({c.window})) << c.firmwareRunsTasks << c.multiUser;
  }
  // Choosing the list needs no request to the device.
  EXPECT_TRUE(k.device.calls.isEmpty());
}

TEST_F(ServiceActionsTest, UnbindAsksFirstThenUnbindsAtTheServerAndOnNewFirmwareOnTheDevice) {
  k.dialogs.answer = IDialogs::kCancel;
  m_actions->baiduUnbund();
  // Cancelling the question leaves the account bound: no request goes out.
  EXPECT_TRUE(k.device.calls.isEmpty());
  k.dialogs.answer = IDialogs::kOk;
  k.device.newFirmware = true;
  m_actions->baiduUnbund();
  EXPECT_EQ(k.dialogs.log, QStringList(2, "confirm 提示: 确定解绑当前百度账号吗？"));
  // Only the server is asked at first. The device's own request must wait for the server's
  // success, or a refusal would leave the two sides different.
  ASSERT_EQ(k.device.requests(), QStringList({"baiduUnbindServer"}));
  k.device.calls.at(0).done(true, "百度请求成功");
  // The device's own unbinding is not awaited.
  EXPECT_EQ(k.device.requests(), QStringList({"baiduUnbindServer", "baiduUnbindDevice"}));
  EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast space 解绑百度网盘成功！"})) << "on the page";
  // The flag tells the page where the unbinding took place; false stands for the server. It
  // arrives although the device request is still unanswered.
  EXPECT_EQ(m_unbound, QList<bool>({false}));
  // Old firmware, a refusal: the server's message and no device request.
  k.device.newFirmware = false;
  m_actions->unbindBaiduAccount();
  k.device.calls.last().done(false, "百度请求失败");
  // Two requests from the first round plus one to the server now, so the refusal led to no third
  // step.
  EXPECT_EQ(k.device.requests().size(), 3);
  EXPECT_EQ(m_toasts.calls().last(), "makeToast home 百度请求失败");
  // The count stays at 1 because a refusal is not announced to the page.
  EXPECT_EQ(m_unbound.size(), 1);
}

// The waiting panel and the success are the page's; a failure goes to the
// home screen.
TEST_F(ServiceActionsTest, MultiUserAppUnbindsOnTheDeviceWithAWaitingPanel) {
  k.device.multiUser = true;
  m_actions->unbindBaiduAccount();
  // In this mode the one request to the device replaces the server and device pair.
  EXPECT_EQ(k.device.requests(), QStringList({"baiduMulti unbind"}));
  k.device.calls.at(0).done(false, "设备错误");
  m_actions->unbindBaiduAccount();
  k.device.calls.at(1).done(true, "请求成功");
  // Each round shows and hides the panel before its result, so a failure cannot leave it standing.
  // That gives three calls per round, six in all.
  EXPECT_EQ(m_toasts.calls(),
            QStringList({"showProgress space 正在解绑百度网盘，请等待", "hide", "makeToast home 设备错误",
                         "showProgress space 正在解绑百度网盘，请等待", "hide",
                         "makeToast space 解绑百度网盘成功！"}));
  EXPECT_EQ(m_unbound, QList<bool>({true}));
  // Without a home screen a failure is dropped.
  m_home.reset();
  m_actions->unbindBaiduAccount();
  k.device.calls.at(2).done(false, "设备错误");
  // Six earlier calls plus showProgress and hide make 8. The panel is still taken down, and only
  // the failure text is missing.
  EXPECT_EQ(m_toasts.calls().size(), 8);
}

// Removal takes two requests: the list of fast folders is fetched to find the record with the
// selected row's full path, and the sid of that record is then sent.
TEST_F(ServiceActionsTest, RemoveFastFolderFindsItsIdOrReportsItGone) {
  auto fast = std::make_shared<FileAttributeInfo>();
  fast->fullName = "/home/u/f0";
  fast->sid = 42;
  k.space.open(2);
  k.space.vm->selectRow(0);
  m_actions->removeFastFile();
  EXPECT_EQ(k.dialogs.log, QStringList({"confirm 提示: 确定移除快捷文件夹“f0”？"}));
  ASSERT_TRUE(k.requests.pendingFastFolders);
  k.requests.pendingFastFolders(FileRecords{fast}, "获取文件列表成功");
  ASSERT_EQ(k.requests.calls, QStringList({"fastFolders", "removeFast 42"}));
  // The text from the device is not shown; the user sees the flow's own failure message.
  k.requests.answer(false, "device text");
  // Gone already: success without a request.
  k.space.vm->clearSelection();
  // f1 is not in the fetched list. The earlier selection had to be cleared first, or f0 would
  // still be selected as well.
  k.space.vm->selectRow(1);
  m_actions->removeFastFile();
  k.requests.pendingFastFolders(FileRecords{fast}, "获取文件列表成功");
  // The three calls are fastFolders, removeFast 42 and fastFolders, so the second round stopped
  // after the lookup.
  EXPECT_EQ(k.requests.calls.size(), 3);
  EXPECT_EQ(m_toasts.calls(), QStringList()) << "the space's feedback, not the home screen's";
  EXPECT_EQ(k.feedback.calls(), QStringList({"showSpinner space", "hide", "makeToast space 移除失败",
                                             "showSpinner space", "hide", "makeToast space 移除成功"}));
}

TEST_F(ServiceActionsTest, BaiduFolderJoinsThePathAndKeepsTheSheetOnFailure) {
  int announced = 0;
  QObject::connect(&k.events, &AppEvents::refreshFileList, [&announced] { ++announced; });
  // The trailing slash is deliberate: "/apps/" and "new" must give "/apps/new" without a doubled
  // slash.
  k.space.vm->setCurrentPath("/apps/");
  m_actions->performTag(ServiceActions::kNewBaiduFolderTag);
  k.dialogs.ok(0, "new");
  ASSERT_EQ(k.requests.calls, QStringList({"baiduMkdir /apps/new"}));
  k.requests.answer(false, "新建目录失败");
  // The sheet stays open with its failure message on it, so the retry below can use the same
  // sheet, still number 0.
  EXPECT_FALSE(k.dialogs.sheets.at(0)->dismissed);
  k.dialogs.ok(0, "new");
  k.requests.answer(true, "新建目录成功");
  EXPECT_TRUE(k.dialogs.sheets.at(0)->dismissed);
  EXPECT_EQ(k.feedback.calls(), QStringList({"makeToast sheet 新建目录失败"}));
  // Two attempts were made, but only the successful one tells the file lists to refresh.
  EXPECT_EQ(announced, 1);
}

}  // namespace
