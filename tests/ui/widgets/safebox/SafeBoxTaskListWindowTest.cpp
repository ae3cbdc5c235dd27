// The safe-box transfer window and its record rows, the bottom tool bar of
// transfer records, offscreen.
#include "ui/widgets/safebox/SafeBoxTaskListWindow.h"

#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/TransferListRig.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/SegmentChooseView.h"
#include "ui/widgets/safebox/TransferRecordCellView.h"
#include "ui/widgets/transfers/DownToolBarForTransferRecordsView.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using testkit::transferTask;

namespace {

// The rig supplies the fake lists and services, and the constructor fills them before a test makes
// its window. The upload queue holds one running, one paused and one failed task, and the history
// has two downloads and one upload. The download queue stays empty, which the test of segment 1
// relies on.
class SafeBoxTaskListWindowTest : public ::testing::Test, protected testkit::TransferListRig {
 protected:
  SafeBoxTaskListWindowTest() {
    auto up =
        transferTask("diary.docx", TaskModel::SafeBoxUpload, TaskState::Running, 0.5f, 2'000'000, "word");
    auto net = transferTask("scan.pdf", TaskModel::SafeBoxUpload, TaskState::Paused, 0.2f, 8'000'000, "pdf");
    // This reason makes the paused row read "网络不稳定，暂停中". The row still offers the play icon, so
    // the user can resume it by hand.
    net->failedReason = kFailedReasonNetworkPause;
    auto bad = transferTask("keys.txt", TaskModel::SafeBoxUpload, TaskState::Failed, 0.9f, 1000);
    // Both marks matter: the flag on each task, and the true passed to queue(), which picks the
    // safe box's own upload queue. The log later shows them as "upload safe".
    for (const auto &t : {up, net, bad}) t->isSafeBox = true;
    lists.queue(TransferDirection::Upload, true) = {up, net, bad};
    // The list is keyed by the safe-box model while the tasks in it carry the plain
    // FinishedDownload model. The difference is deliberate test data: deleting one of these
    // records must use the list's model, not the task's own.
    lists.history[int(TaskModel::FinishedSafeBoxDownload)] = {
        transferTask("new.jpg", TaskModel::FinishedDownload, TaskState::Finished, 1, 300'000, "pic"),
        transferTask("old.jpg", TaskModel::FinishedDownload, TaskState::Finished, 1, 200'000, "pic")};
    lists.history[int(TaskModel::FinishedSafeBoxUpload)] = {
        transferTask("up.zip", TaskModel::FinishedUpload, TaskState::Finished, 1, 9'000'000, "zip")};
  }
  // Reads the full names from the tool tips, top to bottom, so one comparison checks the names,
  // the row count and the order.
  QStringList titles(SafeBoxTaskListWindow &w) {
    QStringList out;
    for (int r = 0; r < w.table()->rowCount(); ++r) out << w.row(r)->titleLabel()->toolTip();
    return out;
  }

  WindowRegistryCore registry;
};

TEST_F(SafeBoxTaskListWindowTest, SegmentsRowsAndToolBarsFollowTheChosenSegment) {
  // The constructor puts the window into its registry slot by itself; the next line finds it there
  // before it has been shown.
  auto *window = new SafeBoxTaskListWindow(services, &registry);
  EXPECT_EQ(registry.controller(WindowSlot::SafeBoxTaskList), window);
  window->bringToFront();
  EXPECT_EQ(window->titleLabel()->text(), "保险箱任务列表");
  EXPECT_EQ(*window->segments()->firstTitle, "上传中");
  EXPECT_EQ(*window->segments()->forthTitle, "历史记录");
  EXPECT_EQ(titles(*window), (QStringList{"diary.docx", "scan.pdf", "keys.txt"}));
  EXPECT_EQ(window->toolButtons().size(), 3);
  // Row 1 is the task paused by the network, row 0 the running one and row 2 the failed one, in
  // the order they were queued.
  TransferRecordCellView *row = window->row(1);
  EXPECT_EQ(row->descriptionLabel()->text(), "网络不稳定，暂停中");
  EXPECT_EQ(row->operationImage(), "icon_tool_play");
  // Progress is a fraction from 0 to 1, so 0.5 reads "50.00%". A finished record reads "100%"
  // without decimals, as the history segment shows below.
  EXPECT_EQ(window->row(0)->percentLabel()->text(), "50.00%");
  EXPECT_EQ(window->row(2)->descriptionLabel()->text(), "传输失败");
  EXPECT_FALSE(window->row(0)->openBtn()->isVisible());
  testkit::saveScreenshot(window, "SafeBoxTaskListWindow-uploads");

  // The same button does opposite things by state: it stops the running task in row 0 and resumes
  // the paused one in row 1. The log is compared whole, so an extra call would fail too.
  window->row(0)->operationBtn()->click();
  window->row(1)->operationBtn()->click();
  window->row(2)->deleteBtn()->click();
  EXPECT_EQ(lists.log, (QStringList{"stopTask upload safe diary.docx", "resumeTask upload safe scan.pdf",
                                    "removeTask upload safe keys.txt"}));

  window->chooseSegment(1);
  EXPECT_EQ(window->table()->rowCount(), 0);
  EXPECT_EQ(window->toolButtons().size(), 3) << "an empty queue keeps its buttons";

  window->chooseSegment(3);
  // The history joins two lists, the downloads first and then the uploads, so "up.zip" comes after
  // both pictures.
  EXPECT_EQ(titles(*window), (QStringList{"new.jpg", "old.jpg", "up.zip"}));
  ASSERT_EQ(window->toolButtons().size(), 1);
  EXPECT_EQ(window->toolButtons()[0]->title(), "全部删除");
  EXPECT_EQ(window->row(2)->percentLabel()->text(), "100%");
  EXPECT_TRUE(window->row(2)->openBtn()->isVisible());
  EXPECT_FALSE(window->row(2)->operationBtn()->isVisible());
  testkit::saveScreenshot(window, "SafeBoxTaskListWindow-history");
  lists.log.clear();
  window->row(0)->deleteBtn()->click();
  // Opening a record leaves no entry in the lists' log. The expected list holds the deletion
  // alone, although both buttons were clicked.
  window->row(0)->openBtn()->click();
  EXPECT_EQ(lists.log, QStringList{"deleteRecord 6 new.jpg"}) << "a safe-box record under its safe-box model";

  window->chooseSegment(2);
  // Segment 2 shows tasks that run on the device, so its rows appear once the list request is
  // answered. The first task is a move of two files, the second a copy of one.
  lists.answerList(QJsonDocument::fromJson(R"([
    {"pid": "m1", "state": 0, "type": "mv", "size": 0, "len": 0, "paths": ["/.SafeBox/a.txt", "/.SafeBox/b.txt"],
     "to_dir": "/.SafeBox/old", "speed": 0},
    {"pid": "m2", "state": 4, "type": "cp", "size": 100, "len": 100, "paths": ["/.SafeBox/c.txt"]}
  ])")
                       .array());
  ASSERT_EQ(window->table()->rowCount(), 2);
  // A task with several paths is named after the first path's file name and the number of paths:
  // two paths beginning with /.SafeBox/a.txt give "“a.txt“等2个文件".
  EXPECT_EQ(window->row(0)->titleLabel()->toolTip(), "“a.txt“等2个文件");
  EXPECT_EQ(window->row(0)->descriptionLabel()->text(), "计算中...");
  // A device task goes neither up nor down, so the type label with "移动" stands where other rows
  // have the direction icon.
  EXPECT_TRUE(window->row(0)->typeLabel()->isVisible());
  EXPECT_EQ(window->row(0)->typeLabel()->text(), "移动");
  EXPECT_FALSE(window->row(0)->updownIconView()->isVisible());
  EXPECT_FALSE(window->row(1)->speedLabel()->isVisible());
  testkit::saveScreenshot(window, "SafeBoxTaskListWindow-deviceTasks");
  lists.log.clear();
  // The signal is emitted directly with the delete-all tag, without a mouse click. The view model
  // turns it into one delete command for each listed pid, whatever the task's state.
  emit window->toolButtons()[0]->barIconBtnClickWithTag(SafeBoxTaskListViewModel::kDeleteAllTag);
  EXPECT_EQ(lists.log, (QStringList{"taskCommand delete m1", "taskCommand delete m2"}));

  // Closing stops the refresh; showing again brings the same window back as it was left.
  window->closeBtnClicked();
  EXPECT_FALSE(window->viewModel()->isTimerRunning());
  // The factory runs only if the slot holds no window. The closed window is still registered, so
  // the callback must not run; if it does, it fails the test and makes nothing.
  RegisteredWindow *again = SafeBoxTaskListWindow::showRegistered(registry, [] {
    ADD_FAILURE() << "a second window was made";
    return nullptr;
  });
  EXPECT_EQ(again, static_cast<RegisteredWindow *>(window));
  // The chosen segment survives closing, and showing the window starts the refresh timer again.
  EXPECT_EQ(window->viewModel()->segmentIndex(), 2);
  EXPECT_TRUE(window->viewModel()->isTimerRunning());
}

TEST_F(SafeBoxTaskListWindowTest, AnEmptySegmentSaysSo) {
  // The queue is emptied before the window is made, so the first segment has no rows from the
  // start.
  lists.queue(TransferDirection::Upload, true) = {};
  auto *window = new SafeBoxTaskListWindow(services, &registry);
  window->bringToFront();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->table()->rowCount(), 0);
  // The label is found by its object name, so renaming it in the window breaks this lookup. The
  // same label is kept for all checks below and is hidden once a segment has rows.
  auto *empty = window->findChild<QLabel *>(QStringLiteral("emptyText"));
  ASSERT_NE(empty, nullptr) << "an empty segment has its words";
  EXPECT_TRUE(empty->isVisible()) << "上传中 has no task";
  EXPECT_EQ(empty->text(), "还没有文件哦");
  testkit::saveScreenshot(window, "SafeBoxTaskListWindow-empty");
  window->chooseSegment(SafeBoxTaskListViewModel::kHistorySegment);
  EXPECT_EQ(window->table()->rowCount(), 3);
  EXPECT_FALSE(empty->isVisible()) << "the history has rows";
  window->closeBtnClicked();
}

TEST(DownToolBarForTransferRecordsViewTest, ShowsItsButtonsByTheFlagsAndReportsClicks) {
  // Each delegate call becomes one word in calls. The flag of the start-or-stop call is written as
  // "pause" or "start", so the test sees which way the button worked.
  struct Recorder : DownToolBarForTransferRecordsViewDelegate {
    QStringList calls;
    void retryFailedTask() override { calls << "retry"; }
    void clearFailedTask() override { calls << "clear"; }
    void operateAllTaskWithIsStopAll(bool stop) override { calls << (stop ? "pause" : "start"); }
    void deleteAllTask() override { calls << "delete"; }
  } recorder;
  DownToolBarForTransferRecordsView bar;
  bar.resize(520, 44);
  bar.show();
  EXPECT_EQ(bar.pauseAllButton()->text(), "全部暂停");
  EXPECT_EQ(bar.deleteAllButton()->text(), "全部取消");
  for (BaseButton *b : {bar.retryFailedButton(), bar.clearFailedButton(), bar.pauseAllButton()})
    EXPECT_TRUE(b->isVisible());
  // Compares the right edge of one button with the left edge of the next, which catches an overlap
  // when the longer texts are laid out in 520 pixels.
  EXPECT_LE(bar.retryFailedButton()->geometry().right(), bar.clearFailedButton()->geometry().left())
      << "the buttons never cover each other";
  testkit::saveScreenshot(&bar, "DownToolBarForTransferRecordsView");
  bar.baseButtonClickWithTag(1000);  // no delegate yet: nothing
  bar.delegate = &recorder;
  // The flag changes nothing on screen by itself; the new text "全部开始" appears after rebuild().
  bar.isStopAll = false;
  bar.rebuild();
  EXPECT_EQ(bar.pauseAllButton()->text(), "全部开始");
  // The tags 1000 to 1003 give retry, clear, start and delete in turn. The third reads "start"
  // because isStopAll is false. The unknown tag 7 also ends in delete, hence the second "delete"
  // in the expected list.
  for (int tag : {1000, 1001, 1002, 1003, 7}) bar.baseButtonClickWithTag(tag);
  EXPECT_EQ(recorder.calls, (QStringList{"retry", "clear", "start", "delete", "delete"}));
  // For finished records only the delete button remains, and its text changes from cancelling all
  // to deleting all.
  bar.isRunningTaskType = false;
  bar.rebuild();
  EXPECT_FALSE(bar.retryFailedButton()->isVisible());
  EXPECT_FALSE(bar.pauseAllButton()->isVisible());
  EXPECT_TRUE(bar.deleteAllButton()->isVisible());
  EXPECT_EQ(bar.deleteAllButton()->text(), "全部删除");
}

}  // namespace
