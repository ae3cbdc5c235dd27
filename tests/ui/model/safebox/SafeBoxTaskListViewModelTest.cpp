// The safe-box transfer window's model and the transfer page's side bar.
#include "ui/model/safebox/SafeBoxTaskListViewModel.h"
#include "ui/model/transfers/TasklistSegmentsModel.h"
#include "ui/model/transfers/TasklistViewModel.h"

#include "fakes/TransferListRig.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using testkit::transferTask;

namespace {

// Checks the safe-box transfer window's model and the side bar's badges on a shared rig of fake
// lists and a hand-driven clock. The segment chosen decides where the rows come from: segments 0
// and 1 read the safe-box upload and download queues, 2 sends a request for device tasks, and 3
// reads the finished records. A timer repeats the reading from appear() until close(), so tests
// move the clock by kRefreshMs to get one tick and call answerList() to finish a request. Commands
// sent by the tool bar are read from lists.log.
class SafeBoxTaskListViewModelTest : public ::testing::Test, protected testkit::TransferListRig {
 protected:
  // The rig is a base class, so its services exist before this body runs, and vm, being a member,
  // is destroyed before them.
  SafeBoxTaskListViewModelTest() { vm = std::make_unique<SafeBoxTaskListViewModel>(services); }
  QStringList names() const {
    QStringList out;
    for (const auto &t : vm->contentArray()) out << t->taskName.value_or("?");
    return out;
  }

  std::unique_ptr<SafeBoxTaskListViewModel> vm;
};

TEST_F(SafeBoxTaskListViewModelTest, SegmentsShowTheSafeBoxQueuesAndTheHistoryDownloadsFirst) {
  lists.queue(TransferDirection::Upload,
              true) = {transferTask("su", TaskModel::SafeBoxUpload, TaskState::Running)};
  // A normal upload placed beside the safe-box one; it must not turn up in segment 0.
  lists.queue(TransferDirection::Upload, false) = {transferTask("nu", TaskModel::Upload, TaskState::Running)};
  lists.queue(TransferDirection::Download,
              true) = {transferTask("sd", TaskModel::SafeBoxDownload, TaskState::Paused)};
  // The records carry the plain finished types, yet each row shown from them must be marked as the
  // safe box's.
  lists.history[int(TaskModel::FinishedSafeBoxDownload)] = {
      transferTask("d2", TaskModel::FinishedDownload, TaskState::Finished),
      transferTask("d1", TaskModel::FinishedDownload, TaskState::Finished)};
  lists.history[int(TaskModel::FinishedSafeBoxUpload)] = {
      transferTask("u2", TaskModel::FinishedUpload, TaskState::Finished)};
  QSignalSpy reloads(vm.get(), &SafeBoxTaskListViewModel::rowsReloaded);

  vm->appear();
  EXPECT_EQ(names(), QStringList{"su"});
  EXPECT_TRUE(vm->isRunningType());
  vm->chooseSegment(1);
  EXPECT_EQ(names(), QStringList{"sd"});
  vm->chooseSegment(3);
  EXPECT_EQ(names(), (QStringList{"d2", "d1", "u2"}));
  EXPECT_FALSE(vm->isRunningType());
  for (const auto &t : vm->contentArray()) EXPECT_TRUE(t->isSafeBox);
  // A busy store leaves out that tick's records.
  lists.storeBusy = true;
  clock.advance(SafeBoxTaskListViewModel::kRefreshMs);
  EXPECT_TRUE(names().isEmpty());
  // One reload each for appear(), the two segment changes and the tick with the busy store.
  EXPECT_EQ(reloads.count(), 4);

  // The timer stops when the window closes and starts again when it is shown.
  vm->close();
  const int reads = lists.historyReads;
  // Ten intervals pass without a read, which shows that the timer is stopped and not merely late.
  clock.advance(10 * SafeBoxTaskListViewModel::kRefreshMs);
  EXPECT_EQ(lists.historyReads, reads);
  vm->appear();
  // The clock has not moved since appear(), so the records were read at once rather than at the
  // next tick.
  EXPECT_GT(lists.historyReads, reads);
  EXPECT_EQ(vm->segmentIndex(), 3) << "shown again as it was left";
}

TEST_F(SafeBoxTaskListViewModelTest, DeviceTasksComeFromOneRequestAtATimeAndALateReplyDoesNotRedraw) {
  vm->appear();
  vm->chooseSegment(2);
  ASSERT_EQ(lists.listRequests, QStringList{"cp,mv area 1"});
  clock.advance(SafeBoxTaskListViewModel::kRefreshMs);
  EXPECT_EQ(lists.listRequests.size(), 1) << "no second request while one is out";
  QSignalSpy reloads(vm.get(), &SafeBoxTaskListViewModel::rowsReloaded);
  // The third entry is the number 3 and not an object; it is skipped, leaving two rows.
  lists.answerList(QJsonDocument::fromJson(R"([{"pid": "a", "state": 0, "paths": ["/x"]},
                                               {"pid": "b", "state": 4, "paths": ["/y"]}, 3])")
                       .array());
  EXPECT_EQ(vm->rowCount(), 2);
  EXPECT_EQ(reloads.count(), 1);
  // A failed request keeps the rows.
  clock.advance(SafeBoxTaskListViewModel::kRefreshMs);
  lists.answerList(std::nullopt);
  EXPECT_EQ(vm->rowCount(), 2);
  // A reply after the user left the segment updates the list without a reload.
  clock.advance(SafeBoxTaskListViewModel::kRefreshMs);
  vm->chooseSegment(0);
  // Drops the reload caused by changing the segment, so that the count below belongs to the late
  // reply.
  reloads.clear();
  lists.answerList(QJsonArray());
  EXPECT_TRUE(vm->copypasteTaskRunningArray().isEmpty());
  EXPECT_EQ(reloads.count(), 0);
}

TEST_F(SafeBoxTaskListViewModelTest, ToolBarsAndTheirClicksActOnTheSegment) {
  const auto queueBar = SafeBoxTaskListViewModel::toolbarFor(0, QSize(800, 50));
  ASSERT_EQ(queueBar.size(), 3);
  // The first button ends at 440 + 108 = 548 and the next starts at 558, a gap of 10. The third
  // follows after the same step of 118, at 676.
  EXPECT_EQ(queueBar[0].frame, QRect(440, 11, 108, 32));
  EXPECT_EQ(queueBar[1].frame.x(), 558);
  EXPECT_EQ(queueBar[2].frame.x(), 676);
  EXPECT_EQ(queueBar[0].title, "全部暂停");
  EXPECT_EQ(queueBar[0].iconSelected, "icon_tool_pause_s");
  EXPECT_EQ(queueBar[2].tag, 2017);
  const auto deleteBar = SafeBoxTaskListViewModel::toolbarFor(3, QSize(800, 50));
  ASSERT_EQ(deleteBar.size(), 1);
  EXPECT_EQ(deleteBar[0].title, "全部删除");
  EXPECT_EQ(deleteBar[0].frame.x(), 680);

  struct Case {
    int segment;
    int tag;
    QStringList expected;
  };
  // Segment 3 needs two commands for one click because two kinds of record are deleted. Segment 2
  // sends one command per task, and 1999 belongs to no button and does nothing.
  const QList<Case> cases{
      {0, 2015, {"stopAll upload safe"}},
      {0, 2016, {"resumeAll upload safe"}},
      {0, 2017, {"removeAll upload safe"}},
      {1, 2015, {"stopAll download safe"}},
      {1, 2017, {"removeAll download safe"}},
      {3, 2014, {"deleteUserRecords 6", "deleteUserRecords 8"}},
      {2, 2014, {"taskCommand delete p1", "taskCommand delete "}},
      {0, 1999, {}},
  };
  vm->chooseSegment(2);
  // Gives segment 2 its two tasks. The second has no pid and still gets a delete command, with an
  // empty id.
  lists.answerList(QJsonDocument::fromJson(R"([{"pid": "p1", "state": 0}, {"state": 3}])").array());
  for (const Case &c : cases) {
    vm->chooseSegment(c.segment);
    // Cleared after the segment change, so that just the click's own commands are compared.
    lists.log.clear();
    vm->toolbarClicked(c.tag);
    EXPECT_EQ(lists.log, c.expected) << c.segment << " " << c.tag;
  }
}

TEST(TasklistSegmentsModelTest, BadgesCountTheNormalQueuesAndThePagesDeviceTasks) {
  testkit::TransferListRig rig;
  testkit::FakeTransferLists &lists = rig.lists;
  testkit::FakeScheduler &clock = rig.clock;
  TasklistViewModel page(rig.services);
  TasklistSegmentsModel bar(&lists, &clock);
  QSignalSpy badges(&bar, &TasklistSegmentsModel::badgesChanged);
  bar.start();
  EXPECT_EQ(badges.count(), 1) << "the badges are read at once";
  EXPECT_EQ(bar.countFor("上传"), 0);
  EXPECT_EQ(bar.countFor("其他传输"), 0) << "no page yet";
  // The device tasks belong to the page, so their badge stays at 0 until the bar knows it.
  bar.setPage(&page);

  lists.queue(TransferDirection::Upload, false) = {transferTask("a", TaskModel::Upload, TaskState::Paused),
                                                   transferTask("b", TaskModel::Upload, TaskState::Failed)};
  lists.queue(TransferDirection::Upload,
              true) = {transferTask("s", TaskModel::SafeBoxUpload, TaskState::Running)};
  lists.queue(TransferDirection::Download,
              true) = {transferTask("t", TaskModel::SafeBoxDownload, TaskState::Running)};
  clock.advance(TasklistSegmentsModel::kRefreshMs);
  EXPECT_EQ(badges.count(), 2);
  // Paused and failed tasks count as well as running ones would; the safe-box upload beside them
  // does not.
  EXPECT_EQ(bar.countFor("上传"), 2);
  EXPECT_EQ(bar.countFor("下载"), 0) << "safe-box tasks never count";
  EXPECT_EQ(TasklistSegmentsModel::badgeText(0), "");
  EXPECT_EQ(TasklistSegmentsModel::badgeText(2), "2");

  // Choosing a segment in the bar also moves the page, whose request for device tasks is answered
  // next.
  bar.select(2);
  EXPECT_EQ(page.segmentIndex(), 2);
  lists.answerList(QJsonDocument::fromJson(R"([{"pid": "a", "state": 1}, {"pid": "b", "state": 2},
                                               {"pid": "c", "state": 0}, {"pid": "d", "state": -1}])")
                       .array());
  // Four tasks in the states 1, 2, 0 and -1 give 2, so the badge depends on the state and is not
  // the number of rows. No tick is needed for the new count.
  EXPECT_EQ(bar.countFor("其他传输"), 2);
  QSignalSpy selection(&bar, &TasklistSegmentsModel::selectionChanged);
  bar.select(1);
  ASSERT_EQ(selection.count(), 1);
  // The signal carries the segment left first and the one entered second.
  EXPECT_EQ(selection[0].at(0).toInt(), 2);
  EXPECT_EQ(selection[0].at(1).toInt(), 1);
  EXPECT_EQ(bar.selectedSegment(), 1);
}

}  // namespace
