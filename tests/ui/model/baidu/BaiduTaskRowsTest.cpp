// The cloud task cells as a table, and the task rows' item model under
// QAbstractItemModelTester while the device list switches tabs mid-fetch.
#include "ui/model/baidu/BaiduTaskRows.h"

#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeScheduler.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Checks how a task becomes what its cell shows, first through a table of cloud cases, then
// through the item model over the device list. In the second part a fake reply fills the view
// model, rowsChanged makes the row model reset, and the cell look is worked out from the row on
// request. Replies are held back and released by hand to place a tab switch in the middle of a
// fetch.
TEST(BaiduCloudCellsTest, StatusBySegmentAndKind) {
  struct Case {
    // While running, a missing status looks the same as status 3.
    std::optional<qint64> status;
    // Chooses between two sets of looks: status 5 shows the destination when running and the size
    // when not. The bar and the button appear in the running cases alone.
    bool running;
    qint64 type;
    std::optional<QString> toDir;
    const char *state;  // nullptr: not set
    const char *image;  // nullptr: unchanged
    // Goes with the image: 1001 with icon_pause, 1002 with icon_retrytask, and 1000 for the rest,
    // icon_tool_play included.
    int tag;
    bool button;
    double progress;
  } cases[] = {
      {1, true, 2, {}, "正在推送 512.0KB/s", "icon_pause", 1001, true, 0.25},
      {3, true, 1, {}, "正在上传 512.0KB/s", "icon_pause", 1001, true, 0.25},
      {std::nullopt, true, 1, {}, "正在上传 512.0KB/s", "icon_pause", 1001, true, 0.25},
      {4, true, 2, {}, "已暂停", "icon_tool_play", 1000, true, 0.25},
      {5, true, 1, QString("/来自：设备"), "上传到：/来自：设备", nullptr, 1000, true, 0.25},
      {5, true, 2, {}, "推送到：", nullptr, 1000, true, 0.25},
      {6, true, 1, {}, "上传任务失败", "icon_retrytask", 1002, true, 0.25},
      {7, true, 2, {}, "已移除", nullptr, 1000, true, 0.25},
      {5, false, 2, {}, "大小4.00MB", nullptr, 1000, false, 0},
      {6, false, 2, {}, "推送任务失败", "icon_retrytask", 1002, false, 0},
      {7, false, 1, {}, "已移除", nullptr, 1000, false, 0},
      {2, false, 1, {}, nullptr, nullptr, 1000, false, 0},
  };
  for (const Case &c : cases) {
    BaiduTaskInfo t;
    t.status = c.status;
    t.type = c.type;
    t.name = QStringLiteral("报告.pdf");
    // The table's figures follow from these: 524288 / 1024 is 512.0KB/s, 4194304 is 4.00MB, and
    // 1048576 / 4194304 gives a progress of 0.25.
    t.speed = 524288;
    t.size = 4194304;
    t.current_size = 1048576;
    t.to_dir = c.toDir;
    const BaiduTaskCellLook look = BaiduTaskCells::cloudLook(t, c.running);
    const std::string name = QStringLiteral("status %1 running %2 type %3")
                                 .arg(c.status.value_or(-1))
                                 .arg(c.running)
                                 .arg(c.type)
                                 .toStdString();
    EXPECT_EQ(look.state, c.state ? std::optional(QString::fromUtf8(c.state)) : std::nullopt) << name;
    EXPECT_EQ(look.buttonImage, c.image ? std::optional(QString::fromUtf8(c.image)) : std::nullopt) << name;
    EXPECT_EQ(look.tag, c.tag) << name;
    EXPECT_EQ(look.showButton, c.button) << name;
    EXPECT_EQ(look.showBar, c.running) << name;
    EXPECT_DOUBLE_EQ(look.progress, c.progress) << name;
  }
  // No size: an empty bar.
  BaiduTaskInfo empty;
  empty.status = 1;
  empty.current_size = 10;
  EXPECT_EQ(BaiduTaskCells::cloudLook(empty, true).progress, 0.0);
}

QJsonObject deviceTask(qint64 id, const QString &name) {
  return {{"task_id", id},  {"name", name}, {"status", 2},    {"speed", 0}, {"size", 10},
          {"create_at", 1}, {"id", id},     {"parent_id", 0}, {"state", 0}, {"length", 5},
          {"ftype", 0},     {"total", 0},   {"count", 0},     {"retry", 0}, {"errno", 0}};
}

TEST(BaiduTaskRowsModelTest, FollowsTheShownTabAndNeverReadsPastItsRows) {
  baidufakes::FakeBaiduRequests requests;
  testkit::FakeScheduler clock;
  commandfakes::AnsweringDialogs dialogs;
  BaiduDirectoryTaskListViewModel vm({&requests, &clock, &dialogs});
  // The explicit reference return type matters: a lambda without it would return a copy of the
  // list.
  auto *rows = BaiduTaskRowsModel::over(
      &vm, &BaiduDirectoryTaskListViewModel::rowsChanged,
      [&vm]() -> const QList<BaiduTaskInfo> & { return vm.rows(); },
      [&vm](const BaiduTaskInfo &t) { return BaiduTaskCells::look(t, vm.isRunningType()); });
  // Attached before the first fetch, so each later change is checked and a broken model rule
  // aborts the test at once.
  QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(rows, &QAbstractItemModel::modelReset);

  vm.appear();
  requests.take("device tasks 2 1").ok(QJsonArray{deviceTask(1, "a.txt"), deviceTask(2, "b.txt")});
  requests.take("device tasks 2 3").ok(QJsonArray{deviceTask(3, "c.txt")});
  ASSERT_EQ(rows->rowCount(), 3);
  // The second query's row comes after the two from the first.
  EXPECT_EQ(rows->index(2, 0).data().toString(), "c.txt");
  EXPECT_EQ(rows->look(0).state, QStringLiteral("正在推送 0B/s"));

  // A switch mid-fetch: the shown tab is empty at once; the late rows of the
  // first tab stay with it.
  vm.doFetcherBaiduTaskList();
  // Taken but not answered yet, so the tab switch happens while this query is open.
  baidufakes::Call late = requests.take("device tasks 2 1");
  vm.chooseTab(1);
  EXPECT_EQ(rows->rowCount(), 0);
  // Task 4 belongs to the tab that was left. Its chain still goes on to the next link, but the
  // shown count stays 0.
  late.ok(QJsonArray{deviceTask(4, "d.txt")});
  requests.take("device tasks 2 3").ok(QJsonArray());
  EXPECT_EQ(rows->rowCount(), 0);
  requests.take("device tasks 1 1").ok(QJsonArray{deviceTask(5, "e.txt")});
  requests.take("device tasks 1 3").ok(QJsonArray());
  EXPECT_EQ(rows->rowCount(), 1);
  // A row outside the list draws nothing.
  const BaiduTaskCellLook outside = rows->look(5);
  EXPECT_FALSE(outside.state);
  EXPECT_FALSE(outside.showButton);
  // The shown rows went from filled to empty to one row, which needs at least three resets; more
  // are allowed.
  EXPECT_GE(resets.count(), 3);
}

}  // namespace
