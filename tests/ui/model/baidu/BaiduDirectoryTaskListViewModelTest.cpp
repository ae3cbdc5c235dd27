// The device-side Baidu task list: the cell table, the tabs' request pairs,
// failures of either request, tab switches mid-fetch and the buttons.
#include "ui/model/baidu/BaiduDirectoryTaskListViewModel.h"

#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeScheduler.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Tab = BaiduDirectoryTaskListViewModel::Tab;

// The figures give readable results: 1536 bytes a second is 1.5KB/s, 512 of 2048 bytes is a
// progress of 0.25, and 3 of 10 becomes (3/10) on a folder.
BaiduTaskInfo task(qint64 status, qint64 type, bool folder) {
  BaiduTaskInfo t;
  t.id = 9;
  t.type = type;
  t.status = status;
  t.name = folder ? QStringLiteral("album") : QStringLiteral("a.mp4");
  t.ftype = folder ? 1 : 0;
  t.speed = 1536;
  t.size = 2048;
  t.length = 512;
  t.count = 3;
  t.total = 10;
  t.to_dir = QStringLiteral("/sata/in/album");
  return t;
}

// All the keys are filled in, so a test overrides just the one it cares about, such as status.
// There is no type among them: the type a row shows later has to come from the request that
// fetched it.
QJsonObject entry(qint64 id, const QString &name) {
  return {{"task_id", id},  {"name", name}, {"status", 1},    {"speed", 0}, {"size", 10},
          {"create_at", 1}, {"id", id},     {"parent_id", 0}, {"state", 0}, {"length", 0},
          {"ftype", 0},     {"total", 0},   {"count", 0},     {"retry", 0}, {"errno", 0}};
}

// A row without a name appears as "?" and so cannot be mistaken for a row that is absent.
QStringList names(const QList<BaiduTaskInfo> &rows) {
  QStringList out;
  for (const BaiduTaskInfo &t : rows) out << t.name.value_or("?");
  return out;
}

// Type 1 words the state as an upload and type 2 as a push. In running mode a status outside the
// named ones, such as 9, reads like a transfer under way. Outside running mode there is no button
// and no bar, the progress is full, and statuses 0 and 2 set no text.
TEST(BaiduTaskCellsTest, StatusByModeKindAndFolder) {
  // With status 5 in running mode the uploaded file's row names to_dir itself, /sata/in/album,
  // while the pushed folder's row names the directory above it, /sata/in.
  struct Case {
    qint64 status;
    bool running;
    qint64 type;
    bool folder;
    const char *state;  // nullptr: not set
    const char *image;  // nullptr: unchanged
    int tag;
  } cases[] = {
      {0, true, 1, false, "正在排队...  ", "icon_pause", 1001},
      {0, true, 2, true, "正在排队...  (3/10)", "icon_pause", 1001},
      {1, true, 1, false, "正在等待...  ", "icon_pause", 1001},
      {1, true, 2, true, "正在等待...  (3/10)", "icon_pause", 1001},
      {2, true, 1, false, "正在上传 1.5KB/s", "icon_pause", 1001},
      {3, true, 2, true, "正在推送 1.5KB/s (3/10)", "icon_pause", 1001},
      {9, true, 2, false, "正在推送 1.5KB/s", "icon_pause", 1001},
      {4, true, 1, false, "已暂停", "icon_tool_play", 1000},
      {5, true, 1, false, "上传到：/sata/in/album", nullptr, 1000},
      {5, true, 2, true, "推送到：/sata/in", nullptr, 1000},
      {6, true, 1, false, "上传任务失败", "icon_retrytask", 1002},
      {6, true, 2, true, "推送任务失败", "icon_retrytask", 1002},
      {7, true, 1, false, "已移除", nullptr, 1000},
      {5, false, 1, false, "大小2.0KB", nullptr, 1000},
      {6, false, 1, true, "上传任务失败", nullptr, 1000},
      {6, false, 2, false, "推送任务失败", nullptr, 1000},
      {7, false, 2, false, "已移除", nullptr, 1000},
      {2, false, 1, false, nullptr, nullptr, 1000},
      {0, false, 2, true, nullptr, nullptr, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QStringLiteral("status %1 running %2 type %3 folder %4")
                     .arg(c.status)
                     .arg(c.running)
                     .arg(c.type)
                     .arg(c.folder)
                     .toStdString());
    const BaiduTaskCellLook l = BaiduTaskCells::look(task(c.status, c.type, c.folder), c.running);
    EXPECT_EQ(l.state, c.state ? std::optional<QString>(c.state) : std::nullopt);
    EXPECT_EQ(l.buttonImage, c.image ? std::optional<QString>(c.image) : std::nullopt);
    EXPECT_EQ(l.tag, c.tag);
    EXPECT_EQ(l.showButton, c.running);
    EXPECT_EQ(l.showBar, c.running);
    EXPECT_DOUBLE_EQ(l.progress, c.running ? 0.25 : 1.0);
    if (c.folder) EXPECT_EQ(l.icon, "list_icon_folder");
  }
  // With a size of 0 the progress would be 512 divided by 0, so this case has to come out as 0
  // rather than as infinity.
  BaiduTaskInfo empty = task(2, 1, false);
  empty.size = 0;
  EXPECT_EQ(BaiduTaskCells::look(empty, true).progress, 0);
}

// vm holds pointers to the three fakes and is declared after them, so it is destroyed first.
// changes counts the signals, which shows whether an answer touched the visible list or only a
// hidden tab's.
struct ListRig {
  baidufakes::FakeBaiduRequests requests;
  testkit::FakeScheduler scheduler;
  commandfakes::AnsweringDialogs dialogs;
  BaiduDirectoryTaskListViewModel vm{{&requests, &scheduler, &dialogs}};
  int changes = 0;
  ListRig() {
    QObject::connect(&vm, &BaiduDirectoryTaskListViewModel::rowsChanged, [this] { ++changes; });
  }
  void answer(const QString &line, const QJsonArray &entries) { requests.take(line).ok(entries); }
};

// The second request of a pair goes out once the first is answered, and the rows are joined in
// that order. A row's type equals the first number of its request, so tab 2 shows type 2 first and
// then type 1.
TEST(BaiduDirectoryTaskListTest, EachTabAsksItsPairsAndShowsBothAnswersInOrder) {
  struct Case {
    int tab;
    const char *first;
    const char *second;
    qint64 firstKind;
    qint64 secondKind;
  } cases[] = {{0, "device tasks 2 1", "device tasks 2 3", 2, 2},
               {1, "device tasks 1 1", "device tasks 1 3", 1, 1},
               {2, "device tasks 2 2", "device tasks 1 2", 2, 1}};
  for (const Case &c : cases) {
    ListRig r;
    r.vm.chooseTab(c.tab);
    EXPECT_EQ(r.vm.isRunningType(), c.tab != 2);
    r.answer(c.first, {entry(1, "a"), entry(2, "b")});
    ASSERT_EQ(r.requests.log, QStringList({c.first, c.second}));
    r.answer(c.second, {entry(3, "c")});
    EXPECT_EQ(names(r.vm.rows()), QStringList({"a", "b", "c"}));
    EXPECT_EQ(r.vm.rows().first().type, c.firstKind);
    EXPECT_EQ(r.vm.rows().last().type, c.secondKind);
  }
}

// Rows are replaced only when both requests are over. A failed second one therefore discards the x
// already received and keeps a, whereas a failed first one still lets the second be asked and its
// rows shown.
TEST(BaiduDirectoryTaskListTest, EitherRequestFailing) {
  ListRig r;
  r.vm.appear();
  r.answer("device tasks 2 1", {entry(1, "a")});
  r.answer("device tasks 2 3", {});
  ASSERT_EQ(names(r.vm.rows()), QStringList({"a"}));
  // The second failing: the rows stay.
  r.vm.doFetcherBaiduTaskList();  // waits for nothing: the first fetch ended
  r.answer("device tasks 2 1", {entry(5, "x")});
  r.requests.take("device tasks 2 3").fail("-1");
  EXPECT_EQ(names(r.vm.rows()), QStringList({"a"}));
  // The first failing: the second's tasks alone; bad entries skipped.
  r.vm.doFetcherBaiduTaskList();
  r.requests.take("device tasks 2 1").fail("请求超时");
  // One of the three entries is usable. The bare text and the object with nothing but a name are
  // left out without spoiling the reply.
  r.answer("device tasks 2 3", {entry(6, "y"), QJsonValue("junk"), QJsonObject{{"name", "z"}}});
  EXPECT_EQ(names(r.vm.rows()), QStringList({"y"}));
  // A reply that is no list gives no rows.
  r.vm.doFetcherBaiduTaskList();
  // Unlike a failure, a successful reply of the wrong shape counts as an empty list, so the y
  // shown before goes away.
  r.requests.take("device tasks 2 1").ok(QJsonObject{{"list", 1}});
  r.requests.take("device tasks 2 3").ok(QJsonValue("x"));
  EXPECT_TRUE(r.vm.rows().isEmpty());
}

// A fetch belongs to the tab that started it. The upload tab's second answer lands while the push
// tab is shown, so it completes the upload rows without signalling a change of the visible ones.
TEST(BaiduDirectoryTaskListTest, ATabSwitchMidFetchKeepsEachTabsRowsApart) {
  ListRig r;
  r.vm.appear();
  r.answer("device tasks 2 1", {entry(1, "up")});
  r.vm.chooseTab(1);
  EXPECT_TRUE(r.vm.rows().isEmpty());  // the push tab's own (empty) rows, at once
  const int before = r.changes;
  r.answer("device tasks 2 3", {});
  EXPECT_EQ(r.changes, before);  // the upload tab's rows are not the shown ones
  EXPECT_EQ(names(r.vm.rowsOf(Tab::Upload)), QStringList({"up"}));
  EXPECT_TRUE(r.vm.rows().isEmpty());
  r.answer("device tasks 1 1", {});
  r.answer("device tasks 1 3", {entry(2, "push")});
  EXPECT_EQ(names(r.vm.rows()), QStringList({"push"}));
}

// A fetch asked for while another is running is remembered, not sent. The extra call and the
// timer's tick together cause a single further fetch: the log goes from 1 to 2 with the second
// half, then to 3 as the remembered fetch begins.
TEST(BaiduDirectoryTaskListTest, OneFetchPerTabAndPollingStopsWhenHidden) {
  ListRig r;
  r.vm.appear();
  r.vm.doFetcherBaiduTaskList();
  r.scheduler.advance(BaiduDirectoryTaskListViewModel::kRefreshMs);
  EXPECT_EQ(r.requests.log, QStringList({"device tasks 2 1"}));
  r.answer("device tasks 2 1", {});
  r.answer("device tasks 2 3", {});
  // The requests that waited run once.
  EXPECT_EQ(r.requests.log.size(), 3);
  r.answer("device tasks 2 1", {});
  r.answer("device tasks 2 3", {});
  // Nothing is waiting this time, so the fifth request comes from the timer alone. Its second half
  // makes six, the number that has to stand after stop().
  r.scheduler.advance(BaiduDirectoryTaskListViewModel::kRefreshMs);
  EXPECT_EQ(r.requests.log.size(), 5);
  r.answer("device tasks 2 1", {});
  r.answer("device tasks 2 3", {});
  r.vm.stop();
  EXPECT_FALSE(r.vm.isPolling());
  r.scheduler.advance(10 * BaiduDirectoryTaskListViewModel::kRefreshMs);
  EXPECT_EQ(r.requests.log.size(), 6);
}

// A logged line gives the type, the task id and the action: resuming task 4 reads "2 4 2" and
// deleting task 5 reads "2 5 7". A tag that does not fit the row's status, or a row past the end,
// sends nothing.
TEST(BaiduDirectoryTaskListTest, ButtonsSendTheirActionsAndFetchAfter) {
  ListRig r;
  r.vm.doFetcherBaiduTaskList();
  QJsonObject paused = entry(4, "p");
  paused["status"] = 4;
  QJsonObject running = entry(5, "r");
  running["status"] = 2;
  r.answer("device tasks 2 1", {paused, running});
  r.answer("device tasks 2 3", {});
  r.requests.log.clear();
  r.vm.operateRow(0, BaiduTaskCells::kResumeTag);
  r.vm.operateRow(1, BaiduTaskCells::kResumeTag);  // not paused: nothing
  r.vm.operateRow(1, BaiduTaskCells::kPauseTag);
  r.vm.operateRow(1, BaiduTaskCells::kRetryTag);
  r.vm.operateRow(7, BaiduTaskCells::kPauseTag);  // past the end
  // Declining still counts as having been asked, so two identical questions stand in the dialog
  // log against a single delete request.
  r.dialogs.answer = IDialogs::kCancel;
  r.vm.deleteRow(0, nullptr);
  r.dialogs.answer = IDialogs::kOk;
  r.vm.deleteRow(1, nullptr);
  EXPECT_EQ(r.requests.log, QStringList({"device manage 2 4 2", "device manage 2 5 1", "device manage 2 5 1",
                                         "device manage 2 5 7"}));
  EXPECT_EQ(r.dialogs.log, QStringList(2, "confirm 提示: 确定删除该任务?"));
  // The list is fetched again after a failed action as well, so the rows do not depend on the
  // action having worked.
  r.requests.take("device manage").fail("-1");
  EXPECT_TRUE(r.requests.waiting("device tasks 2 1"));
  // The finished tab has no operation buttons.
  r.vm.chooseTab(2);
  r.requests.log.clear();
  r.vm.operateRow(0, BaiduTaskCells::kPauseTag);
  EXPECT_TRUE(r.requests.log.isEmpty());
}

}  // namespace
