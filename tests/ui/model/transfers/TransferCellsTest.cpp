// What the transfer page's cells show for a record: button styles, the
// status column's modes and texts, and the record rows of the safe-box
// window.
#include "ui/model/safebox/TransferRecordLayout.h"
#include "ui/model/transfers/TransferCells.h"
#include "utils/FileUtils.h"

#include "fakes/FakeTransferListPorts.h"

#include <gtest/gtest.h>

using testkit::transferTask;

namespace {

// A row's buttons depend on the segment as well as the state, since the two kinds of task number
// their states differently: 4 is a failed local task but a finished device one.
TEST(TransferCellsTest, StylesFollowTheSegmentModelAndState) {
  struct Case {
    TaskModel model;
    qint64 state;
    int segment;
    OptBtnStyle style;
  };
  // In the local segments 0 and 1 can be stopped, 2 started and 4 retried. Finished models show
  // the single delete button whatever their state says, as the record with state 2 checks.
  const QList<Case> cases{
      {TaskModel::Upload, 0, 0, OptBtnStyle::taskStopDelete},
      {TaskModel::Download, 1, 1, OptBtnStyle::taskStopDelete},
      {TaskModel::Download, 2, 1, OptBtnStyle::taskStartDelete},
      {TaskModel::Upload, 3, 0, OptBtnStyle::open},
      {TaskModel::Upload, 4, 0, OptBtnStyle::taskRetryDelete},
      {TaskModel::Upload, -1, 0, OptBtnStyle::open},
      {TaskModel::FinishedUpload, 0, 0, OptBtnStyle::open},
      {TaskModel::FinishedDownload, 2, 1, OptBtnStyle::open},
      // Device tasks number states their own way.
      {TaskModel::Download, 2, 2, OptBtnStyle::taskStartDelete},
      {TaskModel::Download, -1, 2, OptBtnStyle::taskRetryDelete},
      {TaskModel::Download, 0, 2, OptBtnStyle::open},
      {TaskModel::Download, 4, 2, OptBtnStyle::open},
  };
  for (const Case &c : cases) {
    // The cast lets one table carry both numberings, since device numbers are stored in the same
    // state field.
    auto task = transferTask("t", c.model, static_cast<TaskState>(c.state));
    EXPECT_EQ(TransferCells::styleFor(*task, c.segment), c.style)
        << "model " << int(c.model) << " state " << c.state << " segment " << c.segment;
  }
  // An empty second name means the row has only one button.
  const QList<std::pair<OptBtnStyle, QStringList>> images{
      {OptBtnStyle::common, {"更多", ""}},
      {OptBtnStyle::shared, {"取消分享-0", ""}},
      {OptBtnStyle::sharedMore, {"取消分享-0", "更多"}},
      {OptBtnStyle::taskStopDelete, {"icon_task_stop", "icon_delete"}},
      {OptBtnStyle::taskStartDelete, {"task_start", "icon_delete"}},
      {OptBtnStyle::taskRetryDelete, {"icon_retry_upload", "icon_delete"}},
      {OptBtnStyle::open, {"icon_delete", ""}},
  };
  for (const auto &[style, names] : images) {
    const OptBtnImages got = TransferCells::imagesOf(style);
    EXPECT_EQ((QStringList{got.first, got.second}), names) << int(style);
  }
}

// The text is corrected but the bar is not: progress 1.02 reads 98% while the bar value stays 102,
// so a view must bring it into range itself.
TEST(TransferCellsTest, ProgressTextsClampAnOvershootAndNameFailureBeforePause) {
  struct Case {
    float progress;
    bool failed;
    qint64 state;
    QString percent;
    QString speed;
    double bar;
  };
  const QList<Case> cases{
      {0.5f, false, 0, "50.00%", "1MB/s", 50},
      {1.0f, false, 0, "100.00%", "1MB/s", 100},
      {1.02f, false, 0, "98%", "1MB/s", 102},
      {0.0f, false, 1, "0.00%", "1MB/s", 0},
      {0.3f, false, 2, "30.00%", "已暂停...", 30},
      {0.3f, true, 2, "30.00%", "传输失败", 30},
      {std::numeric_limits<float>::quiet_NaN(), false, 0, "0.00%", "1MB/s", 0},
  };
  for (const Case &c : cases) {
    const ProgressCell cell = TransferCells::running("1MB/s", c.failed, c.state, c.progress);
    EXPECT_EQ(cell.mode, ProgressCell::Mode::Running);
    EXPECT_EQ(cell.percentText, c.percent);
    EXPECT_EQ(cell.speedText, c.speed);
    // The progress is a float scaled by 100, so 0.3 doesn't land exactly on 30.
    EXPECT_NEAR(cell.barValue, c.bar, 0.01);
  }
  EXPECT_EQ(TransferCells::completed("2026-03-01 10:00:00", true).completeText,
            "上传完成 2026-03-01 10:00:00");
  EXPECT_EQ(TransferCells::completed("", false).completeText, "下载完成 ");
  EXPECT_EQ(TransferCells::completed("", false).completeIcon, "icon_fileopt_download");
  EXPECT_EQ(TransferCells::completed("", true).completeIcon, "icon_fileopt_upload");
  // The label comes first, then a space and the time. Without a time the trailing space stays.
  EXPECT_EQ(TransferCells::plainText("2026-03-01 10:00:00", "取消").text, "取消 2026-03-01 10:00:00");
  EXPECT_EQ(TransferCells::plainText("", "x").text, "x ");
}

// Takes whole records through to the row the page draws, first local tasks and then rows built
// from the device's JSON.
TEST(TransferCellsTest, PageRowsDrawStatusByModelAndDeviceRowsByDeviceState) {
  auto finished = transferTask("up.txt", TaskModel::FinishedUpload, TaskState::Finished, 1, 2048);
  TasklistRow row = TransferCells::tasklistRow(*finished, 0);
  EXPECT_EQ(row.name, "up.txt");
  EXPECT_EQ(row.sizeText, "2.0 KB");
  EXPECT_EQ(row.status.mode, ProgressCell::Mode::Completed);
  EXPECT_EQ(row.status.completeText, "上传完成 2026-03-01 10:00:00");
  EXPECT_FALSE(row.iconName.isEmpty());

  auto failed = transferTask("f.txt", TaskModel::Upload, TaskState::Failed, 0.4f);
  row = TransferCells::tasklistRow(*failed, 0);
  EXPECT_EQ(row.status.speedText, "传输失败");
  EXPECT_EQ(row.style, OptBtnStyle::taskRetryDelete);
  // With the reason it failed, as the device said it (markup stays text).
  failed->setFailedMessage(QStringLiteral("<b>no such folder</b>（-40004）"));
  EXPECT_EQ(TransferCells::tasklistRow(*failed, 0).status.speedText,
            "传输失败：<b>no such folder</b>（-40004）");

  auto folder = transferTask("dir", TaskModel::Upload, TaskState::Running);
  folder->taskType = TaskType::Folder;
  EXPECT_EQ(TransferCells::tasklistRow(*folder, 0).iconName, "list_icon_folder");
  auto empty = transferTask("nofiles", TaskModel::Upload, TaskState::Running);
  // Name and icon normally come from the task's files, so without any the row is blank even though
  // the task was given a name.
  empty->setTransferArray({});
  row = TransferCells::tasklistRow(*empty, 0);
  EXPECT_TRUE(row.name.isEmpty());
  EXPECT_TRUE(row.iconName.isEmpty());
  // A task whose files' records were lost keeps its name and icon in the
  // list, beside the reason it failed.
  for (const TaskType type : {TaskType::File, TaskType::Folder}) {
    // The one difference from the blank row above that keeps the name is lostFiles. The icon must
    // then come from the name itself, and the upper-case JPG still counts as a picture.
    auto lost = transferTask("IMG_0001.JPG", TaskModel::Upload, TaskState::Failed);
    lost->taskType = type;
    lost->setTransferArray({});
    lost->lostFiles = 1;
    lost->setFailedMessage(QStringLiteral("1 个文件的传输记录已丢失"));
    row = TransferCells::tasklistRow(*lost, 0);
    EXPECT_EQ(row.name, "IMG_0001.JPG");
    EXPECT_EQ(row.iconName, type == TaskType::Folder ? "list_icon_folder" : FileUtils::getFileIcon("pic"));
    EXPECT_EQ(row.status.speedText, "传输失败：1 个文件的传输记录已丢失");
  }

  // State 3 is shown as plain text with its end time, and an end_at of 0 becomes the dash.
  auto cancelled = TransferCells::deviceTaskRow(QJsonObject{{"pid", "p"}, {"state", 3}, {"end_at", 0}});
  EXPECT_EQ(TransferCells::statusFor(*cancelled, 2).text, "取消 -");
  auto done = TransferCells::deviceTaskRow(
      QJsonObject{{"pid", "p"}, {"state", 4}, {"type", "cp"}, {"paths", QJsonArray{"/a"}}, {"end_at", 0}});
  EXPECT_TRUE(TransferCells::statusFor(*done, 2).text.startsWith("复制："));
  // The failed state alone decides the text, so a reply without type or paths still gives a usable
  // row.
  auto broken = TransferCells::deviceTaskRow(QJsonObject{{"pid", "p"}, {"state", -1}});
  EXPECT_EQ(TransferCells::statusFor(*broken, 2).speedText, "传输失败");
  // Anything but an object gives a null pointer, which callers must check before using the row.
  EXPECT_EQ(TransferCells::deviceTaskRow(QJsonValue(5)), nullptr);
}

// The right-aligned frames below are all written as 800 minus an offset, so they depend on this
// width.
QSize kRow(800, TransferRecordLayout::kRowHeight);

// A failure reason refines the text in the paused state as well as in the failed one; with 0 the
// general wording is used.
TEST(TransferRecordLayoutTest, LocalTaskTextsFollowItsState) {
  struct Case {
    TaskState state;
    qint64 failedReason;
    QString description;
    QString speed;
    QString image;
  };
  // Running and waiting tasks keep their measured speed, and every other state shows zero, so a
  // stopped task doesn't display its last rate.
  const QList<Case> cases{
      {TaskState::Running, 0, "500B/1000B", "1.5MB/s", "icon_pause"},
      {TaskState::Waiting, 0, "等待中...", "1.5MB/s", "icon_pause"},
      {TaskState::Paused, kFailedReasonNetworkPause, "网络不稳定，暂停中", "0KB/s", "icon_tool_play"},
      {TaskState::Paused, 0, "暂停中...", "0KB/s", "icon_tool_play"},
      {TaskState::Finished, 0, "传输完成...", "0KB/s", "icon_tool_play"},
      {TaskState::Failed, 0, "传输失败", "0KB/s", "icon_retrytask"},
      {TaskState::Failed, kFailedReasonDeviceFull, "设备存储空间不足，传输失败", "0KB/s", "icon_retrytask"},
  };
  for (const Case &c : cases) {
    auto task = transferTask("a.txt", TaskModel::SafeBoxUpload, c.state, 0.5f);
    task->failedReason = c.failedReason;
    const TransferRecordLook look = TransferRecordLayout::forTask(*task, true, kRow, 15, 14);
    EXPECT_EQ(look.description, c.description);
    EXPECT_EQ(look.speed, c.speed);
    EXPECT_EQ(look.operationImage, c.image);
    EXPECT_FALSE(look.operationHidden);
    EXPECT_TRUE(look.openHidden);
    EXPECT_EQ(look.percent, "50.00%");
    EXPECT_EQ(look.updownIcon, "icon_uploading");
    // The full bar is 200 wide, so half done is 100.
    EXPECT_EQ(look.progressValueFrame.width(), 100);
  }
  // Done beyond the total shows 98 % of the total; an overshoot reads 98.00%.
  auto over = transferTask("o.bin", TaskModel::SafeBoxDownload, TaskState::Running, 1.05f, 1000);
  over->finishedLength = 2000;
  const TransferRecordLook look = TransferRecordLayout::forTask(*over, true, kRow, 15, 14);
  EXPECT_EQ(look.description, "980B/1000B");
  // This layout keeps the two decimals on an overshoot, unlike TransferCells::running, which gives
  // a bare 98%.
  EXPECT_EQ(look.percent, "98.00%");
  EXPECT_EQ(look.updownIcon, "icon_downloading");
}

// The task says 0.2 done, yet a finished record shows 100% and the full 200 bar: being finished
// outweighs the stored progress.
TEST(TransferRecordLayoutTest, FinishedRecordsShowTheirSizeAndTheOpenButton) {
  auto task =
      transferTask("a.txt", TaskModel::FinishedSafeBoxDownload, TaskState::Finished, 0.2f, 3 * 1024 * 1024);
  const TransferRecordLook look = TransferRecordLayout::forTask(*task, false, kRow, 15, 14);
  EXPECT_EQ(look.description, "3.00MB");
  EXPECT_EQ(look.percent, "100%");
  EXPECT_FALSE(look.speed.has_value()) << "the speed keeps what it showed";
  EXPECT_TRUE(look.operationHidden);
  EXPECT_FALSE(look.openHidden);
  EXPECT_EQ(look.openFrame, QRect(800 - 62, 8, 24, 24));
  EXPECT_EQ(look.deleteFrame, QRect(800 - 102, 8, 24, 24));
  EXPECT_EQ(look.progressValueFrame.width(), 200);
  // Frames given from the bottom-left corner land flipped in the row.
  EXPECT_EQ(look.progressFrame, QRect(800 - 324, 40 - 24 - 6, 200, 6));
  EXPECT_EQ(look.speedFrame, QRect(800 - 324, 40 - 8 - 17, 100, 17));
  EXPECT_EQ(look.titleFrame, QRect(78, 13, 800 - 548, 15));
}

// One info object is changed step by step, so each block builds on the values the one before it
// left.
TEST(TransferRecordLayoutTest, DeviceTasksReadTheirKindDestinationAndProgress) {
  TransferTaskInfo info;
  info.paths = {"/a/a.txt", "/a/b.txt"};
  info.type = "mv";
  info.state = 0;
  // With no total yet there is nothing to divide by: the row says it is calculating and both
  // percent and bar stay at 0.
  info.size = 0;
  info.len = 0;
  TransferRecordLook look = TransferRecordLayout::forDeviceTask(info, kRow, 15, 14);
  EXPECT_EQ(look.title, "“a.txt“等2个文件");
  EXPECT_EQ(look.typeText, "移动");
  EXPECT_EQ(look.description, "计算中...");
  EXPECT_EQ(look.percent, "0.00%");
  EXPECT_EQ(look.progressValueFrame.width(), 0);
  EXPECT_TRUE(look.updownHidden);
  EXPECT_TRUE(look.openHidden);
  EXPECT_TRUE(look.operationHidden);
  EXPECT_TRUE(look.fromto.startsWith(">> "));

  info.type = "cp";
  info.size = 100;
  info.len = 150;
  info.speed = 2048;
  info.paths = {"/x.txt"};
  look = TransferRecordLayout::forDeviceTask(info, kRow, 15, 14);
  EXPECT_EQ(look.title, "x.txt");
  EXPECT_EQ(look.typeText, "复制");
  EXPECT_EQ(look.percent, "150.00%") << "no limit on device tasks";
  // 150 of 100 bytes makes the bar 1.5 times 200, wider than its track; the local tasks' cap is
  // not applied here.
  EXPECT_EQ(look.progressValueFrame.width(), 300);
  EXPECT_EQ(look.speed, "2.0KB/s");
  EXPECT_EQ(look.description, "150B/100B");

  struct Case {
    qint64 state;
    QString description;
    bool speedHidden;
    QString percent;
  };
  // The size is still 100, so len 50 gives 50%. Only state 4 overrides that with 100%. The speed
  // is hidden once a task has finished or been cancelled, but not when it is paused or has failed.
  const QList<Case> cases{{2, "暂停中...", false, "50.00%"},
                          {4, "传输完成...", true, "100%"},
                          {3, "任务取消", true, "50.00%"},
                          {-1, "任务失败", false, "50.00%"}};
  info.len = 50;
  // Without paths the title falls back to a fixed text, and a type with no wording, such as zip,
  // leaves typeText unset.
  info.paths.clear();
  info.type = "zip";
  for (const Case &c : cases) {
    info.state = c.state;
    look = TransferRecordLayout::forDeviceTask(info, kRow, 15, 14);
    EXPECT_EQ(look.description, c.description);
    EXPECT_EQ(look.speedHidden, c.speedHidden);
    EXPECT_EQ(look.percent, c.percent);
    EXPECT_EQ(look.title, "未知");
    EXPECT_FALSE(look.typeText.has_value());
  }
}

}  // namespace
