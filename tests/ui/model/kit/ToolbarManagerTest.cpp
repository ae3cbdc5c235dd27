/*
 * Checks the toolbar actions from dialog to request to reply, with fakes in place of the dialogs,
 * the requests, the toasts and the screen. An action opens a sheet, the test answers it, the fake
 * request records a text line, and the test then supplies the reply. Replies end in toasts,
 * refreshes of the delegate or application events. The order matters: nothing may be sent before
 * the user confirms, and a reply may arrive after the screen or sheet has gone.
 */
#include "ui/model/kit/ToolbarManager.h"

#include "fakes/FakeToolbarPorts.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/AppEvents.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace {

using namespace kitfakes;

// The file name is the part after the last slash; tests for group spaces overwrite it, since a
// group's shown name differs from its path.
FileAttributeInfoPtr entry(const QString &fullName, const QString &type = QStringLiteral("file")) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = fullName;
  f->fileName = fullName.section('/', -1);
  f->fileType = type;
  return f;
}

// One set of fakes per scenario. The delegate sits in a unique_ptr so that a test can destroy the
// screen while a request is still pending.
struct Kit {
  FakeToolbarRequests requests;
  ScriptedDialogs dialogs;
  testkit::RecordingToasts toasts;
  AppEvents events;
  RecordingPanels panels;
  std::unique_ptr<RecordingToolbarDelegate> delegate = std::make_unique<RecordingToolbarDelegate>();
  FakeInputSheet sheet;

  Kit() { sheet.setObjectName(QStringLiteral("sheet")); }
  // Returns a new manager by value, and the tests use it as a temporary. It is gone by the time a
  // dialog or request is answered, so pending callbacks must not rely on the manager object still
  // existing.
  ToolbarManager manager() {
    return ToolbarManager(ToolbarServices{&requests, &dialogs, &toasts, &events, &panels}, delegate.get());
  }
};

TEST(ToolbarManagerTest, ConfirmationTextsAndActions) {
  struct Case {
    const char *name;
    std::function<void(ToolbarManager)> open;
    QString title, message, request;
  };
  const FileRecords two{entry("/a/1.txt"), entry("/a/2.txt")};
  auto g1 = entry("/group/g1", "group");
  // 2^40 + 41 = 1099511627817. Cut to 32 bits it would become 41, so the expected request text
  // shows that the id keeps its full width.
  g1->fid = (1LL << 40) + 41;  // group ids are 64-bit
  g1->fileName = QStringLiteral("家人");
  auto g2 = entry("/group/g2", "group");
  g2->fid = 42;
  const Case cases[] = {
      {"delete clean", [&](ToolbarManager m) { m.showDeleteAlert(two, true); }, "删除项目",
       "确认删除这2个文件吗", "delete /a/1.txt,/a/2.txt clean:1"},
      {"delete to bin", [&](ToolbarManager m) { m.showDeleteAlert(two, false); }, "删除项目",
       "被删除文件可在回收站中查看或还原，是否删除文件？", "delete /a/1.txt,/a/2.txt clean:0"},
      {"restore", [&](ToolbarManager m) { m.showRecoverRecycleFileAlert(two); }, "还原文件",
       "是否恢复这2个文件？", "restore [/a/1.txt,/a/2.txt]"},
      {"restore none", [&](ToolbarManager m) { m.showRecoverRecycleFileAlert({}); }, "还原文件",
       "是否恢复这0个文件？", "restore []"},
      {"clean", [&](ToolbarManager m) { m.showClearAlert(); }, "提示", "是否确定清空回收站", "clean"},
      {"group",
       [&](ToolbarManager m) {
         // Two groups are passed, but the message names only the first and the request carries
         // only its id.
         m.showDeleteGroupSpaceAlert({g1, g2});
       },
       "删除项目", "确认删除“家人”吗", "delgroup 1099511627817"},
      {"usb", [&](ToolbarManager m) { m.showUMountUSBDiskAlertWithPath("/sata/usbdisk/U盘1"); }, "提示",
       "确认卸载外部存储“U盘1”吗？", "umount /sata/usbdisk/U盘1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Kit k;
    c.open(k.manager());
    ASSERT_EQ(k.dialogs.confirms.size(), 1);
    EXPECT_EQ(k.dialogs.confirms[0].request.title, c.title);
    EXPECT_EQ(k.dialogs.confirms[0].request.message, c.message);
    EXPECT_EQ(k.dialogs.confirms[0].anchor, k.delegate->containerView());
    // The dialog is open but unanswered here; a request at this point would have run without the
    // user's consent.
    EXPECT_TRUE(k.requests.calls.isEmpty()) << "nothing before OK";
    k.dialogs.answerConfirm(IDialogs::kOk);
    EXPECT_EQ(k.requests.calls, QStringList{c.request});
    EXPECT_EQ(k.toasts.calls(), QStringList{"showSpinner view"});
    k.requests.answer(true, "ok");
    // The spinner starts with the request and must be hidden by the reply, and a success refreshes
    // the screen exactly once.
    EXPECT_EQ(k.toasts.calls(), (QStringList{"showSpinner view", "hide"}));
    EXPECT_EQ(k.delegate->refreshes, 1);
  }
}

TEST(ToolbarManagerTest, FailuresToastTheReplyAndOnlyDeleteReloadsAnyway) {
  Kit k;
  k.manager().showClearAlert();
  k.dialogs.answerConfirm(IDialogs::kOk);
  k.requests.answer(false, "设备忙");
  EXPECT_EQ(k.toasts.calls().last(), "makeToast view 设备忙");
  // A failed clean leaves the list as it is, while the failed delete below still refreshes once.
  EXPECT_EQ(k.delegate->refreshes, 0);

  k.manager().showDeleteAlert({entry("/a/x")}, false);
  k.dialogs.answerConfirm(IDialogs::kOk);
  k.requests.answer(false, "删除失败");
  EXPECT_EQ(k.toasts.calls().last(), "makeToast view 删除失败");
  EXPECT_EQ(k.delegate->refreshes, 1);
}

TEST(ToolbarManagerTest, CancelSendsNothingAndLogsTheCancelLine) {
  testkit::LogCapture log;
  Kit k;
  k.manager().showDeleteAlert({entry("/a/x")}, true);
  k.dialogs.answerConfirm(IDialogs::kCancel);
  k.manager().showUMountUSBDiskAlertWithPath("/sata/usbdisk/u");
  k.dialogs.answerConfirm(IDialogs::kCancel);
  EXPECT_TRUE(k.requests.calls.isEmpty());
  const QString text = log.lines().join('\n');
  EXPECT_TRUE(text.contains("取消删除")) << text.toStdString();
  EXPECT_TRUE(text.contains("取消弹出外部存储"));
}

TEST(ToolbarManagerTest, DeleteWithNothingSelectedSendsNothing) {
  Kit k;
  k.manager().showDeleteAlert({}, true);
  EXPECT_EQ(k.dialogs.confirms[0].request.message, "确认删除这0个文件吗");
  // Even after OK an empty selection stops before the spinner, since no reply would come to hide
  // it.
  k.dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_TRUE(k.requests.calls.isEmpty());
  EXPECT_TRUE(k.toasts.calls().isEmpty()) << "no spinner";
}

TEST(ToolbarManagerTest, RemoveFastFolderLooksItUpFirst) {
  auto fast = entry("/home/u/work", "dir");
  // Removal goes by this id, which the caller does not have: it passes only a path, and the id
  // comes from the looked-up list.
  fast->sid = 9001;
  {
    Kit k;
    k.manager().showRemoveFastFile("/home/u/work");
    EXPECT_EQ(k.dialogs.confirms[0].request.message, "确定移除快捷文件夹“work”？");
    k.dialogs.answerConfirm(IDialogs::kOk);
    // The matching folder is second in the list, so taking the first entry would not produce
    // "removeFast 9001".
    k.requests.pendingFastFolders(FileRecords{entry("/other"), fast}, "ok");
    EXPECT_EQ(k.requests.calls, (QStringList{"fastFolders", "removeFast 9001"}));
    k.requests.answer(false, "device text");
    // A failed removal shows a fixed text and not the reply's "device text"; only a failed lookup,
    // further down, shows its own message.
    EXPECT_EQ(k.toasts.calls().last(), "makeToast view 移除失败");
    EXPECT_EQ(k.delegate->refreshes, 0);
  }
  {
    Kit k;
    // The path is missing from the returned list, so there is nothing left to remove: this counts
    // as success, with a toast and a refresh.
    k.manager().showRemoveFastFile("/home/u/gone");
    k.dialogs.answerConfirm(IDialogs::kOk);
    k.requests.pendingFastFolders(FileRecords{fast}, "ok");
    EXPECT_EQ(k.requests.calls, QStringList{"fastFolders"}) << "no remove request";
    EXPECT_EQ(k.toasts.calls().last(), "makeToast view 移除成功");
    EXPECT_EQ(k.delegate->refreshes, 1);
  }
  {
    Kit k;
    k.manager().showRemoveFastFile("/home/u/work");
    k.dialogs.answerConfirm(IDialogs::kOk);
    // An empty optional means that the lookup itself failed, unlike a list without the folder.
    k.requests.pendingFastFolders(std::nullopt, "请求超时");
    EXPECT_EQ(k.toasts.calls().last(), "makeToast view 请求超时");
  }
}

TEST(ToolbarManagerTest, MoveShowsTheSpinnerAndCopyDoesNot) {
  Kit k;
  // The target folder's change is told before the delegate's own refresh.
  QStringList changed;
  QObject::connect(&k.events, &AppEvents::deviceFolderChanged, [&](const QString &folder) {
    // Storing the refresh count with each event makes the order visible: "/b/ after 0 refreshes"
    // means that the event came before the refresh.
    changed << QStringLiteral("%1 after %2 refreshes").arg(folder).arg(k.delegate->refreshes);
  });
  k.manager().doMove({entry("/a/x")}, "/b/");
  k.manager().doCopy({entry("/a/y")}, "/c/");
  EXPECT_EQ(k.requests.calls, (QStringList{"move /a/x to /b/", "copy /a/y to /c/"}));
  EXPECT_EQ(k.toasts.calls(), QStringList{"showSpinner view"});
  // Two requests are pending and are answered in the order they were sent: the move succeeds, then
  // the copy fails without a refresh.
  k.requests.answer(true);
  k.requests.answer(false, "复制失败");
  EXPECT_EQ(k.delegate->refreshes, 1);
  EXPECT_EQ(k.toasts.calls().last(), "makeToast view 复制失败");
  k.manager().doCopy({entry("/a/y")}, "/c/");
  k.requests.answer(true);
  // The failed copy to /c/ leaves no entry. The /c/ entry comes from the second copy, when the
  // move had already refreshed once.
  EXPECT_EQ(changed, (QStringList{"/b/ after 0 refreshes", "/c/ after 1 refreshes"}));
}

TEST(ToolbarManagerTest, AttributesOfAFolderAreAskedFirstAndShownEvenAfterAFailure) {
  Kit k;
  k.manager().showAttributeAlert(entry("/a/f.txt"));
  EXPECT_EQ(k.panels.calls, QStringList{"file /a/f.txt anchored:1"});
  auto dir = entry("/a/dir", "dir");
  dir->updateTime = QStringLiteral("2024-01-02");
  k.manager().showAttributeAlert(dir);
  // 5000000000 does not fit in 32 bits, so the size has to be read from the JSON number as a
  // 64-bit value.
  k.requests.pendingAttributes(QJsonObject{{"size", 5000000000.0}, {"dirs", 3}, {"files", 7}});
  ASSERT_EQ(k.panels.calls.last(), "folder /a/dir anchored:1");
  EXPECT_EQ(k.panels.last->fileLength, 5000000000LL);
  EXPECT_EQ(k.panels.last->dirNum, 3);
  EXPECT_EQ(k.panels.last->fileNum, 7);
  // The reply has no time, so this value comes from the record that was passed in.
  EXPECT_EQ(k.panels.last->updateTime, "2024-01-02");
  k.manager().showAttributeAlert(dir);
  k.requests.pendingAttributes(std::nullopt);
  // Without a reply the panel still opens, with size 0 and the name from the record.
  EXPECT_EQ(k.panels.last->fileLength, 0);
  EXPECT_EQ(k.panels.last->fileName, "dir");
}

TEST(ToolbarManagerTest, RenameFlow) {
  Kit k;
  k.manager().showRenameAlert(entry("/a/a.txt"));
  ASSERT_EQ(k.dialogs.inputs.size(), 1);
  const InputRequest &r = k.dialogs.inputs[0].request;
  EXPECT_EQ(r.title, "文件重命名");
  EXPECT_EQ(r.message, "请输入新文件名：");
  EXPECT_EQ(r.text, "a.txt");
  EXPECT_EQ(r.placeholder, "禁止包含特殊字符");

  k.dialogs.submit(k.sheet, "a:b.txt");
  EXPECT_EQ(k.toasts.calls().last(), "makeToast sheet 文件名禁止包含特殊字符");
  // An unchanged name is reported as a success and refreshes the list, but sends no request and
  // leaves the sheet open.
  k.dialogs.submit(k.sheet, "a.txt");
  EXPECT_EQ(k.toasts.calls().last(), "makeToast sheet 文件重命名成功");
  EXPECT_EQ(k.delegate->refreshes, 1);
  EXPECT_FALSE(k.sheet.dismissed);
  EXPECT_TRUE(k.requests.calls.isEmpty());

  k.dialogs.submit(k.sheet, " b.txt");
  EXPECT_EQ(k.requests.calls, QStringList{"rename /a/a.txt [ b.txt]"}) << "sent as typed";
  k.requests.answer(false, "文件已存在");
  EXPECT_EQ(k.toasts.calls().last(), "makeToast sheet 文件已存在");
  // The sheet survives a failed request so that the user can correct the name; only the success
  // below dismisses it.
  EXPECT_FALSE(k.sheet.dismissed);
  k.dialogs.submit(k.sheet, "c.txt");
  k.requests.answer(true);
  EXPECT_TRUE(k.sheet.dismissed);
  EXPECT_EQ(k.delegate->refreshes, 2);
}

TEST(ToolbarManagerTest, RenameToAnotherExtensionAsksFirst) {
  Kit k;
  k.manager().showRenameAlert(entry("/a/a.txt"));
  k.dialogs.submit(k.sheet, "a.doc");
  ASSERT_EQ(k.dialogs.confirms.size(), 1);
  EXPECT_EQ(k.dialogs.confirms[0].request.title, "确认更改文件类型?");
  EXPECT_EQ(k.dialogs.confirms[0].request.message, "更改文件类型后，可能导致文件不可用。");
  EXPECT_EQ(k.dialogs.confirms[0].anchor, nullptr) << "on the key window: the input sheet";
  k.dialogs.answerConfirm(IDialogs::kCancel);
  EXPECT_TRUE(k.requests.calls.isEmpty());
  // Dropping the extension counts as changing it, so "a" needs the same confirmation as "a.doc".
  k.dialogs.submit(k.sheet, "a");
  k.dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_EQ(k.requests.calls, QStringList{"rename /a/a.txt [a]"});
}

TEST(ToolbarManagerTest, NewFolderOnTheDeviceAndOnTheNetdisk) {
  Kit k;
  QSignalSpy refreshed(&k.events, &AppEvents::refreshFileList);
  QSignalSpy changed(&k.events, &AppEvents::deviceFolderChanged);
  k.manager().showNewFolderAlert("", false);
  EXPECT_TRUE(k.dialogs.inputs.isEmpty()) << "no folder, no sheet";

  // With or without the final slash, the request must name the same folder "/a/b/".
  for (const char *folder : {"/a/b/", "/a/b"}) {
    k.manager().showNewFolderAlert(folder, false);
    EXPECT_EQ(k.dialogs.inputs.last().anchor, nullptr) << "on the key window";
    EXPECT_EQ(k.dialogs.inputs.last().request.text, std::nullopt);
    k.dialogs.submit(k.sheet, "照片");
  }
  EXPECT_EQ(k.requests.calls, (QStringList{"mkdir /a/b/ [照片]", "mkdir /a/b/ [照片]"}));
  // Only one of the two pending requests is answered, so each signal is expected once.
  k.requests.answer(true);
  EXPECT_EQ(refreshed.count(), 1);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.first().first().toString(), "/a/b/") << "the folder it was made in";
  EXPECT_TRUE(k.sheet.dismissed);

  k.manager().showNewFolderAlert("/apps/", true);
  k.dialogs.submit(k.sheet, "x");
  // The netdisk request takes one joined path, where the device request takes folder and name
  // separately.
  EXPECT_EQ(k.requests.calls.last(), "baiduMkdir /apps/x");

  k.manager().showNewFolderAlert("/a", false);
  for (const char *bad : {".cache", "   ", "a:b", ".."}) k.dialogs.submit(k.sheet, bad);
  EXPECT_EQ(
      k.toasts.calls().mid(k.toasts.calls().size() - 4),
      (QStringList{"makeToast sheet 文件名禁止包含特殊字符", "makeToast sheet 请尽量不要以空格来命名文件夹",
                   "makeToast sheet 禁止包含特殊字符", "makeToast sheet 文件名禁止包含特殊字符"}));
  // Two device folders and one netdisk folder make three; none of the four refused names added a
  // request.
  EXPECT_EQ(k.requests.calls.size(), 3);
}

TEST(ToolbarManagerTest, GroupSpaceSheets) {
  Kit k;
  k.manager().showNewGroupSpaceAlert();
  EXPECT_EQ(k.dialogs.inputs.last().request.title, "新建");
  EXPECT_EQ(k.dialogs.inputs.last().request.message, "请输入群组空间名：");
  k.dialogs.submit(k.sheet, "家人");
  k.requests.answer(false, "群组已存在");
  EXPECT_EQ(k.toasts.calls().last(), "makeToast sheet 群组已存在");
  EXPECT_FALSE(k.sheet.dismissed) << "a failed new group space keeps the sheet";

  auto group = entry("/group/g5", "group");
  group->fid = (1LL << 40) + 5;
  group->fileName = QStringLiteral("家人");
  k.manager().showRenameGroupSpaceAlert(group);
  EXPECT_EQ(k.dialogs.inputs.last().request.title, "重命名");
  EXPECT_EQ(k.dialogs.inputs.last().request.text, "家人");
  // 1 + 19 + 1 = 21 characters, so the limit is exceeded before any trimming takes place.
  k.dialogs.submit(k.sheet, QStringLiteral(" ") + QString(19, 'g') + QStringLiteral(" "));
  EXPECT_EQ(k.toasts.calls().last(), "makeToast sheet 群组名称不可超过20个字符");
  // The tab is refused although trimming would remove it, so the check sees the raw text. Plain
  // spaces pass the check and are trimmed only for the request.
  k.dialogs.submit(k.sheet, "\t朋友");
  EXPECT_EQ(k.toasts.calls().last(), "makeToast sheet 禁止包含特殊字符") << "a control character";
  k.dialogs.submit(k.sheet, "  朋友 ");
  EXPECT_EQ(k.requests.calls.last(), "renameGroup 1099511627781 [朋友]") << "trimmed at both ends";
}

TEST(ToolbarManagerTest, AGoneScreenOrSheetIsNotAddressed) {
  Kit k;
  // A separate sheet on the heap, so that it can be destroyed while its rename is still waiting
  // for a reply.
  auto sheet = std::make_unique<FakeInputSheet>();
  k.manager().showRenameAlert(entry("/a/a.txt"));
  k.dialogs.submit(*sheet, "b.txt");
  sheet.reset();
  k.delegate.reset();
  // Counted after both are gone: the late failure must add no toast, and opening another dialog
  // without a delegate must still work.
  const qsizetype toasts = k.toasts.calls().size();
  k.requests.answer(false, "late");
  k.manager().showClearAlert();  // a manager of no screen: sheets still work
  EXPECT_EQ(k.toasts.calls().size(), toasts);
}

TEST(ToolbarManagerTest, ASpinnerRequestAnsweredAfterItsScreenWentTouchesNothing) {
  Kit k;
  k.manager().doMove({entry("/a/x")}, "/b/");
  EXPECT_EQ(k.toasts.calls(), QStringList{"showSpinner view"});
  // The reply would normally hide the spinner and refresh, but both belong to the closed window,
  // so the toast list must stay as it was.
  k.delegate.reset();  // the window closed, and its toasts with it
  k.requests.answer(true);
  EXPECT_EQ(k.toasts.calls(), QStringList{"showSpinner view"});
}

TEST(ToolbarManagerTest, NumberTexts) {
  // Signs and surrounding spaces are accepted, but the rest must be digits to the end, so "12a"
  // and "1.5" fail.
  for (const char *yes : {"12", "-3", " 7 ", "+0"}) EXPECT_TRUE(ToolbarManager::isPureInt(yes)) << yes;
  for (const char *no : {"", "1.5", "12a", "a"}) EXPECT_FALSE(ToolbarManager::isPureInt(no)) << no;
  // Whole numbers, exponents and a missing leading digit all count as floats; a lone "." or a
  // second point does not.
  for (const char *yes : {"1.5", "-.5", "3", "2e10"}) EXPECT_TRUE(ToolbarManager::isPureFloat(yes)) << yes;
  for (const char *no : {"", ".", "1.5.2", "x1"}) EXPECT_FALSE(ToolbarManager::isPureFloat(no)) << no;
}

}  // namespace
