// The transfer page, its cells and its side bar, offscreen.
#include "ui/widgets/transfers/TasklistScreen.h"

#include "fakes/EventLoop.h"
#include "fakes/Screenshot.h"
#include "fakes/TransferListRig.h"
#include "network/Manager/transfer/engine/TransferQueueTasks.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/space/UpToolBarForPathView.h"
#include "ui/widgets/transfers/TasklistLeftSegment.h"
#include "ui/widgets/transfers/TransferCellViews.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>

using testkit::transferTask;

namespace {

// The tests run the transfer page on fake lists and a fake clock, so a refresh happens only when a
// segment is selected or the clock is advanced by a refresh period. The lists are filled before
// the screen is built; the page reads them, turns them into rows and puts a status cell and a
// button cell on the rows in view. Button clicks end as lines in lists.log and do not change the
// lists. Device tasks differ in that their rows come from a JSON answer the test supplies.
class TasklistScreenTest : public ::testing::Test, protected testkit::TransferListRig {
 protected:
  TasklistScreenTest() {
    running = transferTask("report.pdf", TaskModel::Upload, TaskState::Running, 0.42f, 5'000'000, "pdf");
    paused = transferTask("movie.mp4", TaskModel::Upload, TaskState::Paused, 0.3f, 900'000'000, "video");
    failed = transferTask("song.mp3", TaskModel::Upload, TaskState::Failed, 0.7f, 4'000'000, "audio");
    finished = transferTask("photo.jpg", TaskModel::FinishedUpload, TaskState::Finished, 1, 2'400'000, "pic");
    // The order fixes the row numbers used throughout: the queue gives rows 0 to 2 as running,
    // paused and failed, and the finished record follows as row 3. The flag false selects the
    // normal queue rather than the safe box's.
    lists.queue(TransferDirection::Upload, false) = {running, paused, failed};
    lists.history[int(TaskModel::FinishedUpload)] = {finished};
  }
  // The screen is returned shown but without rows; a test still has to select a segment or advance
  // the clock.
  std::unique_ptr<TasklistScreen> makeScreen() {
    auto screen = std::make_unique<TasklistScreen>(services);
    screen->resize(900, 500);
    screen->show();
    return screen;
  }

  // Shared with the lists, so a test can change a task in place and the next refresh picks it up.
  TaskElementPtr running, paused, failed, finished;
};

TEST_F(TasklistScreenTest, ShowsFiveColumnsWithTheStatusHeaderAndTheNameColumnTakingTheRest) {
  auto screen = makeScreen();
  // Column 0 exists in the model but is hidden, so the visible columns are numbered 1 to 4.
  EXPECT_TRUE(screen->tableView()->isColumnHidden(0));
  EXPECT_EQ(screen->viewModel()->items()->headerData(3, Qt::Horizontal, Qt::DisplayRole), "状态");
  EXPECT_EQ(screen->tableView()->columnWidth(1), 330);
  EXPECT_EQ(screen->tableView()->columnWidth(2), 100);
  EXPECT_EQ(screen->tableView()->columnWidth(3), 300);
  EXPECT_EQ(screen->tableView()->columnWidth(4), 60);
  EXPECT_EQ(screen->tableView()->verticalHeader()->defaultSectionSize(), 54);
  EXPECT_EQ(screen->toolbar()->buttons().size(), 6);
  EXPECT_TRUE(screen->indicator()->isVisible() || screen->indicator()->isRunning());
  // No rows until the first refresh.
  EXPECT_EQ(screen->viewModel()->items()->rowCount(), 0);
  // One refresh period brings the first rows, three from the queue and one from the history, and
  // stops the indicator.
  clock.advance(TasklistViewModel::kRefreshMs);
  EXPECT_FALSE(screen->indicator()->isRunning());
  EXPECT_EQ(screen->viewModel()->items()->rowCount(), 4);
}

TEST_F(TasklistScreenTest, RowsShowTheirStateAndTheirButtonsActOnTheirTask) {
  auto screen = makeScreen();
  // Selecting the segment loads its rows at once, so the clock need not be advanced.
  screen->selectSegment(0);
  struct Case {
    int row;
    OptBtnStyle style;
    bool secondShown;
    QString status;
  };
  // The finished row has a single button and no running view, so its second button is expected
  // hidden and its status text is checked apart from the others.
  const QList<Case> cases{{0, OptBtnStyle::taskStopDelete, true, "1.5MB/s"},
                          {1, OptBtnStyle::taskStartDelete, true, "已暂停..."},
                          {2, OptBtnStyle::taskRetryDelete, true, "传输失败"},
                          {3, OptBtnStyle::open, false, ""}};
  for (const Case &c : cases) {
    OptBtnTableCellView *option = screen->optionCell(c.row);
    ProgressTableCellView *status = screen->statusCell(c.row);
    // A missing cell ends the test here, before the pointers are used.
    ASSERT_TRUE(option && status) << c.row;
    EXPECT_EQ(option->style(), c.style);
    EXPECT_EQ(option->opt2Btn()->isVisible(), c.secondShown);
    if (c.row < 3) {
      EXPECT_TRUE(status->runningView()->isVisible());
      EXPECT_EQ(status->speedLabel()->text(), c.status);
    }
  }
  // The progress 0.42 appears as text with two decimals and as the whole number 42 on the bar.
  EXPECT_EQ(screen->statusCell(0)->progressLabel()->text(), "42.00%");
  EXPECT_EQ(screen->statusCell(0)->progress()->value(), 42);
  EXPECT_TRUE(screen->statusCell(3)->completeView()->isVisible());
  EXPECT_EQ(screen->statusCell(3)->completeLabel()->text(), "上传完成 2026-03-01 10:00:00");
  EXPECT_EQ(screen->statusCell(3)->completeIconName(), "icon_fileopt_upload");
  testkit::saveScreenshot(screen.get(), "TasklistScreen-uploads");

  // The row numbers stay valid across these clicks because the removal is only logged and no
  // refresh runs in between.
  screen->optionCell(0)->optBtn()->click();
  screen->optionCell(0)->opt2Btn()->click();
  screen->optionCell(1)->optBtn()->click();
  screen->optionCell(2)->optBtn()->click();
  screen->optionCell(3)->optBtn()->click();
  EXPECT_EQ(lists.log,
            (QStringList{"stopTask upload normal report.pdf", "removeTask upload normal report.pdf",
                         "resumeTask upload normal movie.mp4", "resumeTask upload normal song.mp3",
                         "deleteRecord 3 photo.jpg"}));

  // A refresh with the same tasks keeps the cells and shows the new values.
  OptBtnTableCellView *before = screen->optionCell(0);
  // The same task object changes state, so the row stays and only its contents differ. The pointer
  // comparison below proves that the cell was updated and not replaced.
  running->taskState = TaskState::Paused;
  clock.advance(TasklistViewModel::kRefreshMs);
  EXPECT_EQ(screen->optionCell(0), before);
  EXPECT_EQ(before->style(), OptBtnStyle::taskStartDelete);
  EXPECT_EQ(screen->statusCell(0)->speedLabel()->text(), "已暂停...");
}

// The tooltip Qt shows now, if any.
QLabel *shownToolTip() {
  // Qt's tooltip label is a private class, so it can only be found among the top-level windows by
  // its class name.
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->inherits("QTipLabel") && top->isVisible()) return qobject_cast<QLabel *>(top);
  return nullptr;
}

// The share of a widget's pixels drawn in a colour.
double shareOf(QWidget *widget, const QColor &color) {
  // One fixed format makes the comparison independent of what grab() returns. A pixel counts only
  // if its colour matches exactly, so the blended edges of letters are left out.
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  qint64 same = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) same += image.pixelColor(x, y) == color ? 1 : 0;
  // A null image would have an area of 0, so it is answered before the division. Widening the
  // width first keeps the product in 64 bits.
  return image.isNull() ? 0.0 : double(same) / double(qint64(image.width()) * image.height());
}

// A failed row's whole reason can be read: the pointer resting on its
// shortened text shows it whole, in the normal tooltip colours (the cell's
// own dim colour does not reach the tooltip), and the list's refresh, which
// reads the finished records afresh as new objects, keeps the row's cells
// and the tooltip shown.
TEST_F(TasklistScreenTest, AFailedRowsWholeReasonStaysReadableInItsTooltip) {
  const QString reason = QStringLiteral("上传目录中的 /docs/冲突 夹/子 sub 不是文件夹（-40005）");
  // Set before the screen is built, so the first load already shows the reason.
  failed->setFailedMessage(reason);
  auto screen = makeScreen();
  screen->selectSegment(0);
  ProgressTableCellView *status = screen->statusCell(2);
  ASSERT_TRUE(status);
  QLabel *text = status->speedLabel();
  // The cell puts a fixed prefix before the reason, and the tooltip must repeat both.
  const QString whole = QStringLiteral("传输失败：") + reason;
  ASSERT_EQ(text->text(), whole);

  // The pointer comes to rest on the text, and Qt asks for its tooltip.
  const QPoint at = text->rect().center();
  QCursor::setPos(text->mapToGlobal(at));
  QCoreApplication::processEvents();
  QHelpEvent help(QEvent::ToolTip, at, text->mapToGlobal(at));
  // Sending the event directly spares the test Qt's hover delay. The event carries the point both
  // within the label and on the screen.
  QApplication::sendEvent(text, &help);
  QCoreApplication::processEvents();
  QLabel *tip = shownToolTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->text(), whole);
  const QPalette normal = QToolTip::palette();
  // The ground has to fill more than half of the tooltip, while for the text any exact match is
  // enough, since smoothed letters leave few pixels in the pure colour.
  EXPECT_GT(shareOf(tip, normal.color(QPalette::ToolTipBase)), 0.5) << "the tooltip's own ground";
  EXPECT_GT(shareOf(tip, normal.color(QPalette::ToolTipText)), 0.0) << "the tooltip's own text colour";
  testkit::saveScreenshot(tip, "TasklistScreen-failedReasonToolTip");

  // The next refresh reads the finished record again, a new object.
  TaskElementPtr reread =
      transferTask("photo.jpg", TaskModel::FinishedUpload, TaskState::Finished, 1, 2'400'000, "pic");
  // The record id is what ties the new object to the old row; the object's address is different.
  reread->recordId = finished->recordId;
  lists.history[int(TaskModel::FinishedUpload)] = {reread};
  clock.advance(TasklistViewModel::kRefreshMs);
  QCoreApplication::processEvents();
  // Cells the view let go of are deleted later: that is when a tooltip over
  // one would go.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The pointer must be the one taken before the refresh: a new cell would have taken the
  // tooltip's label away with it.
  EXPECT_EQ(screen->statusCell(2), status) << "the row keeps its cell";
  EXPECT_EQ(shownToolTip(), tip) << "the tooltip is still shown";
  EXPECT_EQ(QToolTip::text(), whole);
  EXPECT_EQ(screen->statusCell(3)->completeLabel()->text(), "上传完成 2026-03-01 10:00:00");
  // Tooltips belong to the whole application, so one left open could be found by a later test.
  QToolTip::hideText();
}

// A task failed because the records of its files were lost has no file
// left to show: the row still names it and says why, within the page.
TEST_F(TasklistScreenTest, ATaskWhoseRecordsWereLostKeepsItsNameAndSaysWhy) {
  // Leaves the task with no files at all and one counted as lost, the state in which its name can
  // no longer come from a file.
  failed->setTransferArray({});
  failed->lostFiles = 1;
  // This call is part of the setup and not only a check: it marks the task failed, and so has to
  // come before the screen reads it.
  ASSERT_TRUE(TransferQueueTasks::failIfRecordsLost(*failed));
  auto screen = makeScreen();
  screen->selectSegment(0);
  const QAbstractItemModel *items = screen->viewModel()->items();
  EXPECT_EQ(items->data(items->index(2, 1), Qt::DisplayRole).toString(), "song.mp3");
  ProgressTableCellView *status = screen->statusCell(2);
  ASSERT_TRUE(status);
  // Only part of the text is compared, because the cell may put its own words before the message.
  EXPECT_TRUE(status->speedLabel()->text().contains(TransferQueueTasks::lostRecordsMessage(1)))
      << status->speedLabel()->text().toStdString();
  testkit::saveScreenshot(screen.get(), "TasklistScreen-lostRecords");
}

TEST_F(TasklistScreenTest, DeviceTasksDeleteFromBothButtonsAndAnEmptyListShowsTheEmptyView) {
  auto screen = makeScreen();
  // Segment 2 holds the device's tasks, whose rows appear only once the list request is answered.
  screen->selectSegment(2);
  EXPECT_EQ(screen->toolbar()->buttons().size(), 2);
  lists.answerList(QJsonDocument::fromJson(R"([
    {"pid": "p1", "state": 2, "type": "cp", "size": 100, "len": 40, "paths": ["/a/x.txt"], "to_dir": "/b"},
    {"pid": "p2", "state": 0, "type": "mv", "size": 300, "len": 150, "paths": ["/a/y.txt", "/a/z.txt"]},
    {"pid": "p3", "state": 3, "paths": ["/c"], "end_at": 0}
  ])")
                       .array());
  // The three tasks differ in state and so in display: p1 gets start and delete, p2 a progress and
  // p3 plain text.
  ASSERT_EQ(screen->viewModel()->items()->rowCount(), 3);
  EXPECT_EQ(screen->optionCell(0)->style(), OptBtnStyle::taskStartDelete);
  EXPECT_EQ(screen->optionCell(1)->style(), OptBtnStyle::open);
  // For p2 the progress is len / size = 150 / 300, shown as 50.00%.
  EXPECT_EQ(screen->statusCell(1)->progressLabel()->text(), "50.00%");
  EXPECT_TRUE(screen->statusCell(1)->speedLabel()->text().startsWith("移动："));
  EXPECT_TRUE(screen->statusCell(2)->textField()->isVisible());
  // An end_at of 0 shows as "-" where the time would stand.
  EXPECT_EQ(screen->statusCell(2)->textField()->text(), "取消 -");
  EXPECT_FALSE(screen->emptyView()->isVisible());
  testkit::saveScreenshot(screen.get(), "TasklistScreen-deviceTasks");
  screen->optionCell(0)->optBtn()->click();
  screen->optionCell(0)->opt2Btn()->click();
  // Both buttons of a device task send the same delete command, even though the style of the first
  // is that of a start button.
  EXPECT_EQ(lists.log, (QStringList{"taskCommand delete p1", "taskCommand delete p1"}));

  // The refresh sends a new request, and answering it with an empty array is what brings up the
  // empty view.
  clock.advance(TasklistViewModel::kRefreshMs);
  lists.answerList(QJsonArray());
  EXPECT_TRUE(screen->emptyView()->isVisible());
  testkit::saveScreenshot(screen.get(), "TasklistScreen-empty");
}

TEST_F(TasklistScreenTest, ToolBarClicksRunTheAllTaskActions) {
  auto screen = makeScreen();
  screen->selectSegment(1);
  BarIconBtn *stopAll = screen->toolbar()->buttonWithTag(TasklistViewModel::kStopAllTag);
  ASSERT_TRUE(stopAll);
  // The button's signal is emitted with its tag, as the tool bar would receive it from a click.
  emit stopAll->barIconBtnClickWithTag(TasklistViewModel::kStopAllTag);
  // The action applies to the segment selected above, here the downloads, and to the normal queue
  // only.
  EXPECT_EQ(lists.log, QStringList{"stopAll download normal"});
}

TEST(TransferCellViewsTest, OperationCellsShowTheirStyleAndCallOnlyTheClosuresThatAreSet) {
  // The cell is used alone, without page or model, and starts with one visible button.
  OptBtnTableCellView cell;
  cell.show();
  EXPECT_EQ(cell.style(), OptBtnStyle::common);
  EXPECT_EQ(cell.firstImage(), "更多");
  EXPECT_FALSE(cell.opt2Btn()->isVisible());
  cell.setStyle(OptBtnStyle::sharedMore);
  EXPECT_EQ(cell.firstImage(), "取消分享-0");
  EXPECT_EQ(cell.secondImage(), "更多");
  EXPECT_TRUE(cell.opt2Btn()->isVisible());
  cell.setStyle(OptBtnStyle::taskStopDelete);
  EXPECT_EQ(cell.secondImage(), "icon_delete");
  // The tooltips say what the buttons do, never an image's name.
  const QList<std::pair<OptBtnStyle, QStringList>> tips{
      {OptBtnStyle::taskStopDelete, {"暂停", "删除"}},  {OptBtnStyle::taskStartDelete, {"开始", "删除"}},
      {OptBtnStyle::taskRetryDelete, {"重试", "删除"}}, {OptBtnStyle::open, {"删除", ""}},
      {OptBtnStyle::sharedMore, {"取消分享", "更多"}},
  };
  // One cell goes through all styles, so leftovers would show: open comes after a style with a
  // delete tooltip on the second button, and that tooltip must be cleared to an empty string.
  for (const auto &[style, expected] : tips) {
    cell.setStyle(style);
    EXPECT_EQ((QStringList{cell.optBtn()->toolTip(), cell.opt2Btn()->toolTip()}), expected) << int(style);
  }
  cell.setStyle(OptBtnStyle::open);
  EXPECT_FALSE(cell.opt2Btn()->isVisible());
  cell.optBtn()->click();  // no closure: nothing happens
  QPushButton *clicked = nullptr;
  // The closure receives the button that was clicked, so one closure can serve both buttons and
  // tell them apart.
  cell.doOptBtnClickedBlock = [&](QPushButton *b) { clicked = b; };
  cell.optBtn()->click();
  EXPECT_EQ(clicked, cell.optBtn());
}

TEST(TransferCellViewsTest, ProgressCellsShowOneModeAtATime) {
  ProgressTableCellView cell;
  cell.resize(300, 54);
  cell.show();
  // The flag false selects the wording for a download; uploads show the other one.
  cell.showCompletedWithText("2026-03-01 10:00:00", false);
  EXPECT_TRUE(cell.completeView()->isVisible());
  EXPECT_EQ(cell.completeLabel()->text(), "下载完成 2026-03-01 10:00:00");
  // A progress above 1 is held back differently in the two places: for 1.02 the label reads 98%
  // and the bar stands at 100.
  cell.showRunningWithSpeed("2MB/s", false, 0, 1.02f);
  EXPECT_FALSE(cell.completeView()->isVisible());
  EXPECT_TRUE(cell.runningView()->isVisible());
  EXPECT_EQ(cell.progressLabel()->text(), "98%");
  EXPECT_EQ(cell.progress()->value(), 100);
  EXPECT_EQ(cell.speedLabel()->toolTip(), "2MB/s");
  // The two texts are joined by a space, so an empty first argument leaves a trailing one.
  cell.showText("", "取消");
  EXPECT_FALSE(cell.runningView()->isVisible());
  EXPECT_EQ(cell.textField()->text(), "取消 ");
}

TEST_F(TasklistScreenTest, SideBarBadgesCountTheNormalQueuesAndSwitchThePage) {
  // The flag true fills the safe box queues. They are there to prove that the badges leave them
  // out: uploads still count 3, and the finished record is not counted either.
  lists.queue(TransferDirection::Upload,
              true) = {transferTask("s", TaskModel::SafeBoxUpload, TaskState::Running)};
  lists.queue(TransferDirection::Download,
              true) = {transferTask("t", TaskModel::SafeBoxDownload, TaskState::Running)};
  TasklistScreen page(services);
  TasklistLeftSegment bar(&lists, &clock);
  bar.resize(200, 300);
  bar.show();
  // Connecting the page also selects its first segment, which is why its 4 rows are there without
  // advancing the clock.
  bar.setTransferPage(&page);
  EXPECT_EQ(bar.cell(0)->taskNumField()->text(), "3");
  EXPECT_TRUE(bar.cell(0)->taskNumField()->isVisible());
  EXPECT_FALSE(bar.cell(1)->taskNumField()->isVisible()) << "safe-box downloads never count";
  EXPECT_FALSE(bar.cell(2)->taskNumField()->isVisible());
  EXPECT_TRUE(bar.cell(0)->isSelected());
  EXPECT_EQ(page.viewModel()->items()->rowCount(), 4) << "the page starts on uploads";

  // The badge of the downloads follows only after the segments' own refresh period; a waiting task
  // counts too.
  lists.queue(TransferDirection::Download,
              false) = {transferTask("d", TaskModel::Download, TaskState::Waiting)};
  clock.advance(TasklistSegmentsModel::kRefreshMs);
  EXPECT_EQ(bar.cell(1)->taskNumField()->text(), "1");
  testkit::saveScreenshot(&bar, "TasklistLeftSegment");

  // Choosing a row in the bar switches the page's segment and moves the single selection along.
  bar.selectRow(1);
  EXPECT_EQ(page.viewModel()->segmentIndex(), 1);
  EXPECT_FALSE(bar.cell(0)->isSelected());
  EXPECT_TRUE(bar.cell(1)->isSelected());
  bar.selectRow(2);
  lists.answerList(
      QJsonDocument::fromJson(R"([{"pid": "a", "state": 0}, {"pid": "b", "state": 4}])").array());
  clock.advance(TasklistSegmentsModel::kRefreshMs);
  // Of the two device tasks in the answer, with states 0 and 4, only one counts.
  EXPECT_EQ(bar.cell(2)->taskNumField()->text(), "1");
}

TEST_F(TasklistScreenTest, ALongHistoryGetsCellsOnlyForTheRowsInView) {
  // With the three queued uploads these 300 records make 303 rows, so the last row is 302 and
  // holds old299.txt.
  QList<TaskElementPtr> many;
  for (int i = 0; i < 300; ++i)
    many << transferTask(QStringLiteral("old%1.txt").arg(i), TaskModel::FinishedUpload, TaskState::Finished);
  lists.history[int(TaskModel::FinishedUpload)] = many;
  auto screen = makeScreen();
  screen->selectSegment(0);
  ASSERT_EQ(screen->viewModel()->items()->rowCount(), 303);
  EXPECT_TRUE(screen->optionCell(0));
  // A null cell stands for a row out of view. At 54 points a row, a page 500 high shows fewer than
  // ten, so row 302 has none until the table is scrolled.
  EXPECT_FALSE(screen->optionCell(302));
  screen->tableView()->scrollToBottom();
  ASSERT_TRUE(screen->optionCell(302));
  EXPECT_EQ(screen->optionCell(302)->style(), OptBtnStyle::open);
  // The click proves that a cell made late, while scrolling, is bound to its own record and not to
  // that of an earlier row.
  screen->optionCell(302)->optBtn()->click();
  EXPECT_EQ(lists.log, QStringList{"deleteRecord 3 old299.txt"});
}

}  // namespace

namespace {

// Every row in view has both cells, shown, drawing its row's own state.
void expectCellsInView(TasklistScreen *screen) {
  // processEvents() alone does not carry out deferred deletions, so they are run explicitly first.
  // Cells the view has dropped are then really gone before the rows are checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  QTableView *table = screen->tableView();
  const TasklistItemModel *items = screen->viewModel()->items();
  // Counted so that the loop cannot pass by skipping rows. The helper therefore suits only lists
  // that fit the page, such as 5 rows * 54 = 270 points.
  int inView = 0;
  for (int row = 0; row < items->rowCount(); ++row) {
    const QRect rect = table->visualRect(items->index(row, TasklistItemModel::StatusColumn));
    // A row that is only partly visible still counts as in view and needs its cells.
    if (!rect.isValid() || !table->viewport()->rect().intersects(rect)) continue;
    ++inView;
    ProgressTableCellView *status = screen->statusCell(row);
    OptBtnTableCellView *option = screen->optionCell(row);
    // ASSERT_TRUE leaves only this helper and not the calling test, and it needs the helper to
    // return void.
    ASSERT_TRUE(status && option) << "row " << row << " has no cells";
    EXPECT_TRUE(status->isVisible()) << "row " << row;
    EXPECT_TRUE(option->isVisible() && option->optBtn()->isVisible()) << "row " << row;
    // The expected style is read from the model, so the helper also holds after a task has changed
    // its state.
    EXPECT_EQ(option->style(), items->row(row).style) << "row " << row;
    if (items->row(row).status.mode == ProgressCell::Mode::Completed)
      EXPECT_EQ(status->completeLabel()->text(), "上传完成 2026-03-01 10:00:00") << "row " << row;
  }
  EXPECT_EQ(inView, items->rowCount()) << "all rows fit the page";
}

}  // namespace

// The home window makes the transfer page hidden, and it refreshes from then
// on: its rows come while its list has not yet got its size. Once the page is
// shown, a finished row keeps its status and its × whatever another row
// does (here the running upload fails, with the same rows), and so does it
// through a refresh the busy store skips.
TEST_F(TasklistScreenTest, AFinishedRowKeepsItsStatusAndItsButtonWhileAnotherRowFails) {
  // Two finished records follow the three queued tasks, so the finished rows are 3 and 4.
  lists.history[int(TaskModel::FinishedUpload)] = {
      finished,
      transferTask("clip.mp4", TaskModel::FinishedUpload, TaskState::Finished, 1, 9'000'000, "video")};
  // makeScreen() is not used because it shows the screen at once, and here the first refresh must
  // happen while the page is hidden.
  auto screen = std::make_unique<TasklistScreen>(services);
  screen->resize(900, 500);
  clock.advance(TasklistViewModel::kRefreshMs);
  ASSERT_EQ(screen->viewModel()->items()->rowCount(), 5);
  screen->show();
  expectCellsInView(screen.get());

  // The task changes in place, so the refresh finds the same five rows with one new state.
  running->taskState = TaskState::Failed;
  running->setFailedMessage(QStringLiteral("上传失败（-40005）"));
  clock.advance(TasklistViewModel::kRefreshMs);
  expectCellsInView(screen.get());
  // One refresh passes while the store is busy and a second after it is free again; the rows are
  // checked after both.
  lists.storeBusy = true;
  clock.advance(TasklistViewModel::kRefreshMs);
  lists.storeBusy = false;
  clock.advance(TasklistViewModel::kRefreshMs);
  expectCellsInView(screen.get());
  // Row 4 is the last finished record, whose single button must still be there.
  ASSERT_NE(screen->optionCell(4), nullptr);
  EXPECT_EQ(screen->optionCell(4)->style(), OptBtnStyle::open);
  testkit::saveScreenshot(screen.get(), "TasklistScreen-finishedBesideAFailedRow");
}
