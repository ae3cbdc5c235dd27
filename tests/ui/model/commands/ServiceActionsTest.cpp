// The Baidu, offline-download and fast-folder buttons, and the fast-folder
// removal and Baidu folder flows of FileOperations.
#include "CommandTestKit.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/commands/FileOperations.h"
#include "ui/model/commands/ServiceActions.h"

namespace {

class ServiceActionsTest : public ::testing::Test {
 protected:
  ServiceActionsTest() {
    m_home->setObjectName("home");
    m_actions = std::make_unique<ServiceActions>(
        ServiceActionServices{&k.device, &k.operations, &m_windows, &k.dialogs, &m_toasts,
                              [this] { return m_home.get(); }},
        k.space.vm.get(), k.commands.get());
  }

  CommandKit k;
  commandfakes::RecordingWindows m_windows;
  testkit::RecordingToasts m_toasts;
  std::unique_ptr<QObject> m_home = std::make_unique<QObject>();
  std::unique_ptr<ServiceActions> m_actions;
};

TEST_F(ServiceActionsTest, TagsOpenTheirWindowsAndFlows) {
  k.space.open(3);
  k.space.vm->selectRow(0);
  k.space.vm->selectRow(2);
  for (int tag : {3001, 3003, 2015, 2016, 2026}) EXPECT_TRUE(m_actions->performTag(tag)) << tag;
  EXPECT_FALSE(m_actions->performTag(3002));
  EXPECT_EQ(m_windows.shown,
            QList<ServiceWindow>({ServiceWindow::BaiduDirectoryTaskList, ServiceWindow::AddOfflineTask,
                                  ServiceWindow::OfflineTaskList}));
  EXPECT_EQ(k.operations.log, QStringList({"newFolder /home/u baidu:1", "removeFast /home/u/f2"}));
  k.space.vm->clearSelection();
  m_actions->removeFastFile();
  EXPECT_EQ(k.operations.log.last(), "removeFast ");
}

TEST_F(ServiceActionsTest, UnbindAsksFirstThenUnbindsAtTheServerAndOnNewFirmwareOnTheDevice) {
  k.dialogs.answer = IDialogs::kCancel;
  m_actions->baiduUnbund();
  EXPECT_TRUE(k.device.calls.isEmpty());
  k.dialogs.answer = IDialogs::kOk;
  k.device.newFirmware = true;
  m_actions->baiduUnbund();
  EXPECT_EQ(k.dialogs.log, QStringList(2, "confirm 提示: 确定解绑当前百度账号吗？"));
  ASSERT_EQ(k.device.requests(), QStringList({"baiduUnbindServer"}));
  k.device.calls.at(0).done(true, "百度请求成功");
  // The device's own unbinding is not awaited.
  EXPECT_EQ(k.device.requests(), QStringList({"baiduUnbindServer", "baiduUnbindDevice"}));
  EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast home 解绑百度网盘成功！"}));
  // Old firmware, a refusal: the server's message and no device request.
  k.device.newFirmware = false;
  m_actions->unbindBaiduAccount();
  k.device.calls.last().done(false, "百度请求失败");
  EXPECT_EQ(k.device.requests().size(), 3);
  EXPECT_EQ(m_toasts.calls().last(), "makeToast home 百度请求失败");
}

TEST_F(ServiceActionsTest, MultiUserAppUnbindsOnTheDeviceWithAWaitingPanel) {
  k.device.multiUser = true;
  m_actions->unbindBaiduAccount();
  EXPECT_EQ(k.device.requests(), QStringList({"baiduMulti unbind"}));
  k.device.calls.at(0).done(false, "设备错误");
  m_actions->unbindBaiduAccount();
  k.device.calls.at(1).done(true, "请求成功");
  EXPECT_EQ(m_toasts.calls(),
            QStringList({"showProgress home 正在解绑百度网盘，请等待", "hide", "makeToast home 设备错误",
                         "showProgress home 正在解绑百度网盘，请等待", "hide",
                         "makeToast home 解绑百度网盘成功！"}));
  // Without a home screen the feedback is dropped.
  m_home.reset();
  m_actions->unbindBaiduAccount();
  k.device.calls.at(2).done(true, "请求成功");
  EXPECT_EQ(m_toasts.calls().size(), 7);
}

class FileOperationsTest : public ::testing::Test {
 protected:
  CommandKit k;
  FileOperations ops{&k.device, &k.dialogs, nullptr};
  QStringList log;
  OperationTarget target() {
    return {nullptr, [this](const QString &t) { log << "toast " + t; }, [this] { log << "spinner"; },
            [this] { log << "hide"; }, [this] { log << "refresh"; }};
  }
};

TEST_F(FileOperationsTest, FolderNameRule) {
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"photos", std::nullopt},
      {"v1.2", std::nullopt},
      {".cache", "文件名禁止包含特殊字符"},
      {"   ", "请尽量不要以空格来命名文件夹"},
      {"\n\t", "请尽量不要以空格来命名文件夹"},
      {"a/b", "禁止包含特殊字符"},
      {"a|b", "禁止包含特殊字符"},
      {QStringLiteral("nul\u0000"), "禁止包含特殊字符"},
      {"x\x7f", "禁止包含特殊字符"},
  };
  for (const auto &[name, problem] : cases)
    EXPECT_EQ(FileOperations::folderNameProblem(name), problem) << name.toStdString();
}

TEST_F(FileOperationsTest, RemoveFastFolderFindsItsIdOrReportsItGone) {
  auto fast = std::make_shared<FileAttributeInfo>();
  fast->fullName = "/home/u/Work";
  fast->sid = 42;
  ops.showRemoveFastFile(target(), "/home/u/Work");
  EXPECT_EQ(k.dialogs.log, QStringList({"confirm 提示: 确定移除快捷文件夹“Work”？"}));
  ASSERT_EQ(k.device.fastLists.size(), 1);
  k.device.fastLists.at(0)(FileRecords{fast}, "获取文件列表成功");
  ASSERT_EQ(k.device.requests(), QStringList({"removeFast 42"}));
  k.device.calls.at(0).done(false, "device text");
  // Gone already: success without a request.
  ops.showRemoveFastFile(target(), "/home/u/Old");
  k.device.fastLists.at(1)(FileRecords{fast}, "获取文件列表成功");
  EXPECT_EQ(k.device.requests().size(), 1);
  EXPECT_EQ(log, QStringList(
                     {"spinner", "hide", "toast 移除失败", "spinner", "hide", "toast 移除成功", "refresh"}));
}

TEST_F(FileOperationsTest, BaiduFolderJoinsThePathAndKeepsTheSheetOnFailure) {
  ops.showNewFolderAlert(target(), "/apps/", true);
  k.dialogs.ok(0, "new");
  ASSERT_EQ(k.device.requests(), QStringList({"baiduMkdir /apps/new"}));
  k.device.calls.at(0).done(false, "新建目录失败");
  EXPECT_FALSE(k.dialogs.sheets.at(0)->dismissed);
  k.dialogs.ok(0, "new");
  k.device.calls.at(1).done(true, "新建目录成功");
  EXPECT_TRUE(k.dialogs.sheets.at(0)->dismissed);
  EXPECT_EQ(log, QStringList({"toast 新建目录失败", "refresh"}));
}

TEST_F(FileOperationsTest, DeleteWithNothingSelectedSendsNothingAndFailuresStillReload) {
  ops.showDeleteAlert(target(), {}, false);
  EXPECT_TRUE(k.device.calls.isEmpty());
  ops.showDeleteAlert(target(), {entry("/home/u", "a"), entry("/home/u", "b")}, true);
  EXPECT_EQ(k.dialogs.log.last(), "confirm 删除项目: 确认删除这2个文件吗");
  k.device.calls.at(0).done(false, "删除失败");
  EXPECT_EQ(log, QStringList({"spinner", "hide", "toast 删除失败", "refresh"}));
}

}  // namespace
