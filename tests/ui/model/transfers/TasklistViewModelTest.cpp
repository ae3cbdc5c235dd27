// The transfer page's model: refresh and poll cadence, row order, device task
// rows, the tool bar and its all-task actions per segment, and the row actions.
#include "ui/model/transfers/TasklistViewModel.h"

#include "fakes/TransferListRig.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using testkit::transferTask;

namespace {

// Text that doesn't parse gives an empty object, not an error, so a typo in a test's reply shows
// up as missing rows.
QJsonValue json(const char *text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text);
  return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// The rig is a base class, so the services, clock and fake ports exist before the view model is
// built and outlive it.
class TasklistViewModelTest : public ::testing::Test, protected testkit::TransferListRig {
 protected:
  TasklistViewModelTest() {
    vm = std::make_unique<TasklistViewModel>(services);
    // Fatal mode aborts the run at the moment the item model breaks a rule of Qt's model contract,
    // so every test here checks its row signals too.
    tester = std::make_unique<QAbstractItemModelTester>(
        vm->items(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  QStringList names() const {
    QStringList out;
    for (const auto &t : vm->contentArray()) out << t->taskName.value_or("?");
    return out;
  }

  // The tester watches the view model's item model. Declared after it, it is destroyed first.
  std::unique_ptr<TasklistViewModel> vm;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

// The device list is polled on a slower beat than the local rows: the first request comes at the
// fourth refresh and later ones every third. Segment 2 instead asks at each refresh, limited to
// one request at a time.
TEST_F(TasklistViewModelTest,
       PollsTheDeviceOnEveryThirdRefreshOfTheLocalSegmentsAndEveryRefreshOfTheDeviceSegment) {
  vm->start();
  QList<int> polledAt;
  for (int refresh = 1; refresh <= 10; ++refresh) {
    clock.advance(TasklistViewModel::kRefreshMs);
    // answerList tells whether a request was waiting, which is how the test learns that this
    // refresh polled. Answering at once also leaves no request outstanding for the next poll.
    if (lists.answerList(QJsonArray())) polledAt << refresh;
  }
  EXPECT_EQ(polledAt, (QList<int>{4, 7, 10}));
  EXPECT_EQ(lists.listRequests.first(), "cp,mv,deco,zip area 2");

  // Segment 2: every refresh asks, but never while a request is out.
  vm->selectSegment(TransferCells::kDeviceSegment);
  // The selection itself asks, before the clock moves.
  EXPECT_EQ(lists.pendingLists.size(), 1u);
  clock.advance(TasklistViewModel::kRefreshMs);
  clock.advance(TasklistViewModel::kRefreshMs);
  EXPECT_EQ(lists.pendingLists.size(), 1u);
  EXPECT_FALSE(vm->isRequestCopyPasteOK());
  // A failed request must end the wait as a good reply does, or the segment would never ask again.
  lists.answerList(std::nullopt);
  EXPECT_TRUE(vm->isRequestCopyPasteOK());
  clock.advance(TasklistViewModel::kRefreshMs);
  // One advance is enough for a new request now that the earlier one has ended.
  EXPECT_EQ(lists.pendingLists.size(), 1u);
  // Refreshes on segment 2 leave the counter of the other segments alone.
  EXPECT_EQ(vm->limitMVCPRequest(), 1);
}

// A local segment's rows come from two sources joined in a fixed order, the live queue first and
// the finished records after it.
TEST_F(TasklistViewModelTest,
       LocalRowsAreTheNormalQueueThenTheFinishedRecordsAndABusyStoreShowsTheQueueAlone) {
  lists.queue(TransferDirection::Upload, false) = {transferTask("u1", TaskModel::Upload, TaskState::Running),
                                                   transferTask("u2", TaskModel::Upload, TaskState::Waiting)};
  // This task sits in the safe-box queue and must not appear among the page's rows, though its
  // direction matches segment 0.
  lists.queue(TransferDirection::Upload,
              true) = {transferTask("safe", TaskModel::SafeBoxUpload, TaskState::Running)};
  lists.queue(TransferDirection::Download,
              false) = {transferTask("d1", TaskModel::Download, TaskState::Paused)};
  lists.history[int(TaskModel::FinishedUpload)] = {
      transferTask("old", TaskModel::FinishedUpload, TaskState::Finished)};
  lists.history[int(TaskModel::FinishedDownload)] = {
      transferTask("gotten", TaskModel::FinishedDownload, TaskState::Finished)};
  QSignalSpy rows(vm.get(), &TasklistViewModel::rowsChanged);

  vm->selectSegment(0);
  EXPECT_EQ(names(), (QStringList{"u1", "u2", "old"}));
  vm->selectSegment(1);
  EXPECT_EQ(names(), (QStringList{"d1", "gotten"}));
  EXPECT_EQ(vm->items()->rowCount(), 2);
  EXPECT_EQ(vm->items()->data(vm->items()->index(1, TasklistItemModel::NameColumn), Qt::DisplayRole),
            "gotten");
  // The finished record is still in the history. A busy store leaves it out for this refresh, and
  // the live queue is shown without waiting for it.
  lists.storeBusy = true;
  vm->reloadFileList();
  EXPECT_EQ(names(), (QStringList{"d1"}));
  lists.queue(TransferDirection::Download, false).clear();
  // With the store still busy and the queue empty there are no rows from either source, so
  // rowsChanged carries true.
  vm->reloadFileList();
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.last().at(0).toBool()) << "an empty list shows the empty view";
  // An unknown segment shows nothing; it doesn't fall back to a known one.
  vm->selectSegment(7);
  EXPECT_TRUE(vm->contentArray().isEmpty());
}

// A reset costs a view its selection and scroll position, so the model resets only when the set of
// rows changes and otherwise reports changed data.
TEST_F(TasklistViewModelTest, TheSameTasksRefreshTheirDataWithoutResettingTheItemModel) {
  auto task = transferTask("u1", TaskModel::Upload, TaskState::Running, 0.25f);
  lists.queue(TransferDirection::Upload, false) = {task};
  vm->reloadFileList();
  QSignalSpy resets(vm->items(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(vm->items(), &QAbstractItemModel::dataChanged);
  // The queue holds this same object, so the new progress reaches the list without replacing the
  // task. The model must announce it all the same.
  task->currentPorgress = 0.5f;
  vm->reloadFileList();
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(vm->items()->row(0).status.percentText, "50.00%");
  // A new row changes the set, and that does reset.
  lists.queue(TransferDirection::Upload, false) << transferTask("u2", TaskModel::Upload, TaskState::Waiting);
  vm->reloadFileList();
  EXPECT_EQ(resets.count(), 1);
}

// Rows are known by their tasks' own ids, not by the objects a refresh
// reads nor by their names: the device's tasks, read afresh from every
// reply, keep their rows while their ids stay; a task gone and another of
// the same name in its place is another row.
TEST_F(TasklistViewModelTest, RowsAreKnownByTheirTasksIdsAcrossRefreshes) {
  QSignalSpy resets(vm->items(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(vm->items(), &QAbstractItemModel::dataChanged);
  lists.queue(TransferDirection::Upload,
              false) = {transferTask("same.txt", TaskModel::Upload, TaskState::Running, 0.25f)};
  vm->reloadFileList();
  // Filling the empty list signals too, so the spy is cleared to count only the replacement.
  resets.clear();
  // Name, model, state and progress all equal those of the first task. Only the id differs, as
  // each transferTask call makes a task of its own.
  lists.queue(TransferDirection::Upload,
              false) = {transferTask("same.txt", TaskModel::Upload, TaskState::Running, 0.25f)};
  vm->reloadFileList();
  EXPECT_EQ(resets.count(), 1) << "another task of the same name";

  vm->selectSegment(TransferCells::kDeviceSegment);
  // The id says which task it is and len how far it got: 50 of 200, then 100 of 200, which is the
  // 0.5 expected below.
  const auto reply = [](int id, int len) {
    return QJsonValue(QJsonArray{QJsonObject{{"id", id},
                                             {"pid", "p"},
                                             {"state", 1},
                                             {"size", 200},
                                             {"len", len},
                                             {"type", "mv"},
                                             {"paths", QJsonArray{"/a/x.txt"}}}});
  };
  // Selecting the segment already sent a request, so its reply can be given without a refresh.
  ASSERT_TRUE(lists.answerList(reply(7, 50)));
  resets.clear();
  changes.clear();
  vm->reloadFileList();
  ASSERT_TRUE(lists.answerList(reply(7, 100))) << "the refresh asked the device again";
  EXPECT_EQ(resets.count(), 0) << "the same device task, read afresh";
  // Each reply builds new task objects, yet id 7 keeps its row and only the data change is
  // signalled.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FLOAT_EQ(vm->contentArray().at(0)->currentPorgress, 0.5f);
  vm->reloadFileList();
  // Everything but the id equals the reply before, so the id alone causes the reset.
  ASSERT_TRUE(lists.answerList(reply(8, 100)));
  EXPECT_EQ(resets.count(), 1) << "another device task of the same name";
}

// Follows one mixed reply into rows and the count, then checks what a failure, a reply to a hidden
// segment and an empty reply each leave behind.
TEST_F(TasklistViewModelTest, DeviceRepliesBuildRowsAndCountTheTasksInProgress) {
  QSignalSpy count(vm.get(), &TasklistViewModel::mvcopyingCountChanged);
  vm->selectSegment(TransferCells::kDeviceSegment);
  // Six entries go in and five rows come out: the string is skipped without spoiling the rest.
  // Later entries leave out fields such as id, size or type, and still get a row.
  lists.answerList(json(R"([
    {"id": 7, "pid": "p7", "state": 1, "size": 200, "len": 50, "type": "mv",
     "paths": ["/a/x.txt", "/a/y.txt"], "to_dir": "/b", "end_at": 0},
    {"pid": "p8", "state": 2, "size": 0, "len": 0, "type": "cp", "paths": ["/c.txt"]},
    {"pid": "p9", "state": 0, "type": "zip", "paths": []},
    "not an object",
    {"pid": "p10", "state": -1, "type": "deco", "paths": ["/d"]},
    {"pid": "p11", "state": 4, "paths": ["/e"]}
  ])"));
  ASSERT_EQ(vm->contentArray().size(), 5);
  // Of the five, only the tasks in states 1 and 0 are in progress; the paused, failed and finished
  // ones don't count.
  EXPECT_EQ(vm->mvcopyingCount(), 2);
  // The signal fires once for the whole reply, not once per task.
  EXPECT_EQ(count.count(), 1);
  const TaskElementPtr &first = vm->contentArray().at(0);
  // Several paths are named by the first one's file name and their number.
  EXPECT_EQ(first->taskName, "x.txt等2个文件");
  EXPECT_TRUE(first->speed()->startsWith("移动："));
  EXPECT_EQ(first->pid, "p7");
  EXPECT_EQ(first->taskID, 7);
  // Progress is len over size, 50 / 200. A size of 0, as in the next row, must not be divided by.
  EXPECT_FLOAT_EQ(first->currentPorgress, 0.25f);
  // An end_at of 0 means there is no end time, shown as a dash.
  EXPECT_EQ(first->completeTime(), "-");
  EXPECT_TRUE(vm->contentArray().at(1)->speed()->startsWith("复制："));
  EXPECT_FLOAT_EQ(vm->contentArray().at(1)->currentPorgress, 0.0f) << "a size of 0 shows no progress";
  EXPECT_FALSE(vm->contentArray().at(2)->taskName.has_value()) << "no paths, no name";
  // A deco task is worded as a move, though its type isn't mv.
  EXPECT_TRUE(vm->contentArray().at(3)->speed()->startsWith("移动："));

  // A failed request keeps the rows and the count.
  vm->reloadFileList();
  // Losing one reply must not blank the page, so nullopt is kept apart from an empty array, which
  // does clear the rows.
  lists.answerList(std::nullopt);
  EXPECT_EQ(vm->contentArray().size(), 5);
  EXPECT_EQ(vm->mvcopyingCount(), 2);

  // A reply while segment 0 is shown changes only the count.
  lists.queue(TransferDirection::Upload, false) = {transferTask("u1", TaskModel::Upload, TaskState::Running)};
  vm->selectSegment(0);
  // Local segments poll on some refreshes only. Four in a row are enough to reach a poll wherever
  // the counter stands.
  for (int i = 0; i < 4; ++i) vm->reloadFileList();
  ASSERT_TRUE(lists.answerList(json(R"([])")));
  // The count belongs to the device tasks and follows each reply, whichever segment is shown; the
  // rows are touched only while segment 2 is.
  EXPECT_EQ(vm->mvcopyingCount(), 0);
  EXPECT_EQ(names(), QStringList{"u1"});

  // An empty reply on segment 2 empties the list.
  QSignalSpy rows(vm.get(), &TasklistViewModel::rowsChanged);
  // The old segment's rows go at the moment of the switch. Row actions depend on the segment, so
  // rows left over would be acted on as device tasks.
  vm->selectSegment(TransferCells::kDeviceSegment);
  EXPECT_TRUE(names().isEmpty()) << "never the upload rows under the device tasks, not even until the reply";
  lists.answerList(json("[]"));
  EXPECT_TRUE(vm->contentArray().isEmpty());
  EXPECT_TRUE(rows.last().at(0).toBool());
}

// The device tasks' segment never shows the download records, also when
// the device does not answer the task list.
TEST_F(TasklistViewModelTest, TheDeviceSegmentNeverShowsTheDownloadRecords) {
  lists.queue(TransferDirection::Download,
              false) = {transferTask("d1", TaskModel::Download, TaskState::Running)};
  vm->selectSegment(TransferCells::kDownloadSegment);
  EXPECT_EQ(names(), QStringList{"d1"});
  vm->selectSegment(TransferCells::kDeviceSegment);
  EXPECT_TRUE(names().isEmpty());
  // A failed request leaves the rows as they are, so this passes only because the switch itself
  // emptied the list. Were that left to the reply, d1 would stay on the page.
  lists.answerList(std::nullopt);  // the device refuses the list
  EXPECT_TRUE(names().isEmpty());
  // A further refresh, with its request still unanswered, must not fall back to the download queue
  // either.
  vm->reloadFileList();
  EXPECT_TRUE(names().isEmpty());
}

// The tool bar is a pure function of the segment, so it can be checked without a view model; the
// last lines then tie the live one to it.
TEST_F(TasklistViewModelTest, ToolBarsShowSixButtonsOnLocalSegmentsAndTwoOnTheDeviceSegment) {
  const ToolbarSpec local = TasklistViewModel::toolbarFor(0);
  ASSERT_EQ(local.buttons.size(), 6);
  QList<int> tags, xs, widths;
  // The commas make one statement of the three appends, so all of them run for each button.
  for (const auto &b : local.buttons) tags << b.tag, xs << b.x, widths << b.width;
  EXPECT_EQ(tags, (QList<int>{2020, 2021, 2022, 2023, 2024, 2025}));
  // Each x is the previous x plus its width plus 10: 354+136+10 is 500 and 500+136+10 is 646.
  EXPECT_EQ(xs, (QList<int>{0, 118, 236, 354, 500, 646}));
  EXPECT_EQ(widths, (QList<int>{108, 108, 108, 136, 136, 148}));
  EXPECT_EQ(local.buttons[3].title, "重试失败任务");
  EXPECT_EQ(local.buttons[0].iconName(), "小开始");
  const ToolbarSpec device = TasklistViewModel::toolbarFor(2);
  ASSERT_EQ(device.buttons.size(), 2);
  EXPECT_EQ(device.buttons[0].title, "全部取消");
  EXPECT_EQ(device.buttons[1].title, "清除全部已完成");
  EXPECT_EQ(device.buttons[1].x, 118);
  QSignalSpy toolbar(vm.get(), &TasklistViewModel::toolbarChanged);
  vm->selectSegment(2);
  // The switch announces the new tool bar once. A view that rebuilds its buttons on this signal
  // does so a single time.
  EXPECT_EQ(toolbar.count(), 1);
  EXPECT_EQ(vm->toolbar(), device);
}

// The same tag means different calls on different segments. Local ones act on the normal queue or
// the finished records of their direction, while the device segment sends one command per listed
// task.
TEST_F(TasklistViewModelTest, AllTaskActionsActOnTheShownSegment) {
  struct Case {
    int segment;
    int tag;
    QStringList expected;
  };
  // An empty expectation is a button with nothing to do on that segment. The numbers after
  // deleteUserRecords tell finished uploads, 3, from finished downloads, 1.
  const QList<Case> cases{
      {0, 2020, {"resumeAll upload normal"}},
      {1, 2020, {"resumeAll download normal"}},
      {2, 2020, {}},
      {0, 2021, {"stopAll upload normal"}},
      {1, 2021, {"stopAll download normal"}},
      {0, 2022, {"removeAll upload normal"}},
      {1, 2022, {"removeAll download normal"}},
      {2, 2022, {"taskCommand cancel p1", "taskCommand cancel p2"}},
      {0, 2025, {"deleteUserRecords 3"}},
      {1, 2025, {"deleteUserRecords 1"}},
      {2, 2025, {"taskCommand delete p1", "taskCommand delete p2"}},
      {1, 2023, {"resumeTask download normal failed"}},
      {1, 2024, {"removeTask download normal failed"}},
      {0, 2023, {"resumeTask upload normal upFailed"}},
      {2, 2023, {}},
  };
  lists.queue(TransferDirection::Upload, false) = {
      transferTask("up", TaskModel::Upload, TaskState::Running),
      transferTask("upFailed", TaskModel::Upload, TaskState::Failed)};
  lists.queue(TransferDirection::Download, false) = {
      transferTask("ok", TaskModel::Download, TaskState::Paused),
      transferTask("failed", TaskModel::Download, TaskState::Failed)};
  // This record has the failed state but lies in the history, not the queue. Retrying or removing
  // failed tasks must pass it by, so the download cases for 2023 and 2024 name only "failed".
  lists.history[int(TaskModel::FinishedDownload)] = {
      transferTask("done", TaskModel::FinishedDownload, TaskState::Failed)};
  for (const Case &c : cases) {
    vm->selectSegment(c.segment);
    // Device rows exist only after a reply, and without it the all-task commands would have no
    // pids to go to.
    if (c.segment == 2) {
      lists.answerList(json(R"([{"pid": "p1", "state": 4, "paths": ["/a"]},
                                {"pid": "p2", "state": 0, "paths": ["/b"]}])"));
    }
    // Cleared after the setup, so that only the calls made by the action are compared.
    lists.log.clear();
    // True means the tag is one this page knows, not that something was done: it also holds for
    // the cases that expect no call.
    EXPECT_TRUE(vm->performTag(c.tag));
    EXPECT_EQ(lists.log, c.expected) << "segment " << c.segment << " tag " << c.tag;
  }
  // A tag from another screen's tool bar is turned down, so the caller can tell it wasn't handled.
  EXPECT_FALSE(vm->performTag(2000));
}

// For local tasks the first button depends on the state: running or waiting stops, paused or
// failed resumes. The second removes the task. A finished record has a single action, so both
// buttons delete it.
TEST_F(TasklistViewModelTest, RowButtonsPauseResumeOrDeleteByRecord) {
  struct Case {
    TaskElementPtr task;
    int segment;
    QString first;
    QString second;
  };
  auto safeRunning = transferTask("s", TaskModel::SafeBoxDownload, TaskState::Running);
  // The flag sends the calls to the safe-box queue, although the task is shown on the ordinary
  // download segment.
  safeRunning->isSafeBox = true;
  // A paused download would be resumed on a local segment. As a device task, known by its pid, it
  // gets the delete command from both buttons.
  auto device = transferTask("dev", TaskModel::Download, TaskState::Paused);
  device->pid = QStringLiteral("p5");
  const QList<Case> cases{
      {transferTask("run", TaskModel::Upload, TaskState::Running), 0, "stopTask upload normal run",
       "removeTask upload normal run"},
      {transferTask("wait", TaskModel::Download, TaskState::Waiting), 1, "stopTask download normal wait",
       "removeTask download normal wait"},
      {transferTask("paused", TaskModel::Download, TaskState::Paused), 1, "resumeTask download normal paused",
       "removeTask download normal paused"},
      {transferTask("failed", TaskModel::Upload, TaskState::Failed), 0, "resumeTask upload normal failed",
       "removeTask upload normal failed"},
      {transferTask("fin", TaskModel::FinishedUpload, TaskState::Finished), 0, "deleteRecord 3 fin",
       "deleteRecord 3 fin"},
      {transferTask("got", TaskModel::FinishedDownload, TaskState::Finished), 1, "deleteRecord 1 got",
       "deleteRecord 1 got"},
      {safeRunning, 1, "stopTask download safe s", "removeTask download safe s"},
      {device, 2, "taskCommand delete p5", "taskCommand delete p5"},
  };
  for (const Case &c : cases) {
    // None of these tasks is in a queue. The buttons work on the element they are given, and the
    // segment only tells how to treat it.
    vm->selectSegment(c.segment);
    lists.log.clear();
    vm->firstButtonClicked(c.task);
    vm->secondButtonClicked(c.task);
    EXPECT_EQ(lists.log, (QStringList{c.first, c.second})) << c.task->taskName->toStdString();
  }
  // A finished local task leaves operate alone; a safe-box finished record is deleted under its own model.
  lists.log.clear();
  // There is nothing to stop or resume in a finished task, so the log holds just the deletion that
  // follows.
  vm->operateRecordWithElement(transferTask("x", TaskModel::Upload, TaskState::Finished));
  auto safeRecord = transferTask("sr", TaskModel::FinishedDownload, TaskState::Finished);
  safeRecord->isSafeBox = true;
  // The record's model is the plain finished download, filed under 1, but the safe-box flag moves
  // the deletion to 6.
  vm->deleteRecordWithElement(safeRecord);
  EXPECT_EQ(lists.log, QStringList{"deleteRecord 6 sr"});
}

// A file on this computer opens directly, whether known by a download's save path or an upload's
// file URL. A file on the device goes to the viewer for its type.
TEST_F(TasklistViewModelTest, OpeningAFinishedTransferPicksItsViewer) {
  // The size at which opening a device file starts to ask first. The cases stay one byte below it,
  // except the video.
  const qint64 big = TransferRecordActions::kLargeFile;
  auto remote = [](const QString &name, const QString &type, qint64 length) {
    auto task = transferTask(name, TaskModel::FinishedUpload, TaskState::Finished, 1, length, type);
    task->transferArray().first()->fileInfo->fullName = "/docs/" + name;
    return task;
  };
  auto download = transferTask("got.txt", TaskModel::FinishedDownload, TaskState::Finished);
  download->savePath = QStringLiteral("/home/u/Downloads/got.txt");
  auto local = transferTask("my file.txt", TaskModel::FinishedUpload, TaskState::Finished);
  // The path is a percent-encoded URL, so %20 has to be decoded to a space before the local file
  // can be opened.
  local->transferArray().first()->fileInfo->fullName = QStringLiteral("file:///home/u/my%20file.txt");
  auto folder = transferTask("dir", TaskModel::FinishedUpload, TaskState::Finished);
  folder->taskType = TaskType::Folder;
  auto nameless = transferTask("n", TaskModel::FinishedDownload, TaskState::Finished);
  nameless->taskName.reset();
  struct Case {
    TaskElementPtr task;
    QStringList opened;
  };
  // Video is not held to the size limit, so four times the limit still plays. A type of "default"
  // says nothing, and n.jpg is then judged by its name. A pdf has no viewer of its own here and
  // goes through a copy.
  const QList<Case> cases{
      {download, {"local /home/u/Downloads/got.txt"}},
      {local, {"local /home/u/my file.txt"}},
      {remote("v.mp4", "video", big * 4), {"video /docs/v.mp4"}},
      {remote("a.mp3", "audio", 10), {"audio /docs/a.mp3"}},
      {remote("p.jpg", "pic", big - 1), {"picture /docs/p.jpg"}},
      {remote("doc.pdf", "pdf", big - 1), {"copy /docs/doc.pdf"}},
      {remote("n.jpg", "default", 10), {"picture /docs/n.jpg"}},
      {transferTask("run.txt", TaskModel::Upload, TaskState::Running), {}},
      {nameless, {}},
      {folder, {}},
  };
  for (const Case &c : cases) {
    files.log.clear();
    vm->openFileWithElement(c.task, nullptr);
    EXPECT_EQ(files.log, c.opened) << c.task->taskName.value_or("-").toStdString();
  }
  // Three of the cases open nothing, yet only one of them tells the user why; the others stay
  // silent.
  EXPECT_EQ(toasts.calls(), QStringList{"makeToast null 请在对应目录中打开"});
  // No case may ask about size, not even the oversized video.
  EXPECT_TRUE(dialogs.confirms.isEmpty());
}

// Three gates stand before the download: the user's consent, a chosen folder and a target path
// that stays inside it. Failing any of them sends nothing.
TEST_F(TasklistViewModelTest, ALargeDeviceFileIsDownloadedOnlyWhenTheUserAgreesAndPicksAFolder) {
  // Exactly the limit already asks, while the test above opens a file one byte smaller without a
  // question.
  auto task = testkit::transferTask("big.pdf", TaskModel::FinishedUpload, TaskState::Finished, 1,
                                    TransferRecordActions::kLargeFile, "pdf");
  task->transferArray().first()->fileInfo->fullName = QStringLiteral("/docs/big.pdf");
  vm->openFileWithElement(task, nullptr);
  ASSERT_EQ(dialogs.confirms.size(), 1);
  EXPECT_EQ(dialogs.confirms[0].request.title, "提示");
  EXPECT_EQ(dialogs.confirms[0].request.message, "文件太大，是否下载后打开？");
  dialogs.answerConfirm(IDialogs::kCancel);
  EXPECT_TRUE(files.log.isEmpty());

  vm->openFileWithElement(task, nullptr);
  // An empty choice stands for a folder dialog the user closed. It must be set before the confirm
  // is answered, because the answer runs straight on to the folder question.
  files.chosenFolder.reset();
  dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_EQ(files.log, QStringList{"chooseFolder"});
  EXPECT_TRUE(lists.log.isEmpty()) << "a cancelled folder choice downloads nothing";

  vm->openFileWithElement(task, nullptr);
  files.chosenFolder = QStringLiteral("/home/u/Save");
  dialogs.answerConfirm(IDialogs::kOk);
  // The target is the chosen folder joined with the file's name, without the directories it has on
  // the device.
  EXPECT_EQ(lists.log, QStringList{"downloadFiles normal /home/u/Save/big.pdf"});

  // A device name that would leave the chosen folder is refused.
  lists.log.clear();
  // The target is built from fileName, so this is the field to change. Joined to /home/u/Save it
  // would resolve to /home/u/evil.pdf, one level above the choice.
  task->transferArray().first()->fileInfo->fileName = QStringLiteral("../evil.pdf");
  vm->openFileWithElement(task, nullptr);
  dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_TRUE(lists.log.isEmpty());
}

// All selected compares the selection with the rows, and on an empty list nothing is left
// unselected, so it holds.
TEST_F(TasklistViewModelTest, SelectionIsAllSelectedOnAnEmptyListAndClearedByASegmentChange) {
  EXPECT_TRUE(vm->isAllSelected());
  lists.queue(TransferDirection::Upload, false) = {transferTask("a", TaskModel::Upload, TaskState::Running),
                                                   transferTask("b", TaskModel::Upload, TaskState::Running)};
  vm->reloadFileList();
  vm->addSelectedRow(1);
  // Adding the same row again must not count twice. Two entries for two rows would otherwise pass
  // as everything selected while row 0 is not.
  vm->addSelectedRow(1);
  EXPECT_FALSE(vm->isAllSelected());
  vm->addSelectedRow(0);
  EXPECT_TRUE(vm->isAllSelected());
  // Selected rows are plain indexes, and in another segment's list they would point at unrelated
  // tasks.
  vm->selectSegment(1);
  EXPECT_TRUE(vm->selectedRowIndexes().isEmpty());
}

TEST_F(TasklistViewModelTest, WithoutADeviceNoRequestIsOutstanding) {
  // When the port can't take the request, no answer will ever come. Marking one as outstanding
  // would block all later refreshes of this segment, since only one may be out at a time.
  lists.deviceReachable = false;
  vm->selectSegment(2);
  EXPECT_TRUE(vm->isRequestCopyPasteOK());
}

}  // namespace
