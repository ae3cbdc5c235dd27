// The two Baidu task-list windows offscreen: rows in every state in each tab
// or segment (with a screenshot of each), the cell buttons, polling while
// shown, and one window per registry slot.
#include "ui/widgets/baidu/BaiduTaskListWindows.h"

#include "common/UserInfo.h"
#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/kit/SegmentChooseView.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Feeds hand-built task replies to the two windows through fake request ports and compares the
// commands that clicks on the rows leave in the request log. The two builders make the JSON rows,
// the fixture shares its fakes with the windows, and both tests take the same path: show, answer
// the queries, count rows, click, switch the segment, close. Rows exist only once the queries are
// answered, so the answers must come before the clicks. The log is cleared before the clicks so
// that only their commands are compared.
QJsonObject deviceTask(qint64 id, const QString &name, qint64 status, qint64 length, bool folder = false) {
  return {{"task_id", id},
          {"name", name},
          {"status", status},
          {"speed", 1572864},
          {"size", 10485760},
          {"create_at", 1},
          {"id", id},
          {"parent_id", 0},
          {"state", 0},
          {"length", length},
          {"ftype", folder ? 1 : 0},
          {"total", 12},
          {"count", 5},
          {"retry", 0},
          {"errno", 0},
          {"to_dir", "/sata/home/百度下载/" + name}};
}

// Progress is current_size against the fixed size: 8388608 of 20971520 is 40 percent.
QJsonObject cloudTask(qint64 id, const QString &name, qint64 status, qint64 current) {
  return {{"task_id", id},    {"category", 1},   {"name", name},     {"detail_info", ""},
          {"status", status}, {"speed", 524288}, {"size", 20971520}, {"current_size", current},
          {"ctime", 1},       {"mtime", 2}};
}

// Every running state of the device's list, files and a folder.
QJsonArray runningDeviceTasks() {
  // Ids run from 1 to 8 in row order, so row n holds task n + 1, and the click checks rely on
  // that. The third argument is the status: row 2 is task 3 with status 2.
  return {deviceTask(1, "毕业论文终稿.docx", 0, 0),  deviceTask(2, "旅行照片 2026", 1, 0, true),
          deviceTask(3, "家庭相册.zip", 2, 6291456), deviceTask(4, "会议录音.mp3", 3, 2097152),
          deviceTask(5, "西湖夜景.jpg", 4, 4194304), deviceTask(6, "课程视频.mp4", 6, 1048576),
          deviceTask(7, "报价单.xlsx", 7, 0),        deviceTask(8, "设计稿 v3", 5, 10485760, true)};
}

class BaiduTaskListWindowsTest : public ::testing::Test {
 protected:
  // Only the cloud window is given m_facts; its commands must carry this device id, as in "cloud
  // operate 1 bd-7 1".
  BaiduTaskListWindowsTest() {
    UserInfo user;
    user.setBaidu_device_id(QStringLiteral("bd-7"));
    m_facts.record = user;
  }
  // Hands out pointers to the fixture's own fakes, so a window writes to the log the test reads,
  // and the fakes must outlive it.
  BaiduTaskListServices services() { return {&m_requests, &m_clock, &m_dialogs}; }
  // Answers every waiting task query of that prefix with tasks.
  void answerAll(const QString &prefix, const QJsonValue &tasks) {
    // Takes calls until an invalid one comes back, so a prefix with nothing waiting passes
    // silently and the row count afterwards has to catch it. An answer that at once started
    // another query with the same prefix would keep the loop going.
    for (baidufakes::Call c = m_requests.take(prefix); c.valid(); c = m_requests.take(prefix)) c.ok(tasks);
    QApplication::processEvents();
  }
  // The pointer to member picks which rectangle of the row to hit, so one helper serves both the
  // operation and the remove button. visualRect gives viewport coordinates, which is why the click
  // goes to the viewport and not to the list. The row must be laid out already.
  void clickRow(BaiduTaskWindow &window, int row, QRect BaiduTaskRowGeometry::*part) {
    QListView *list = window.list();
    const QRect rowRect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      (BaiduTaskRowGeometry::of(rowRect).*part).center());
  }

  baidufakes::FakeBaiduRequests m_requests;
  testkit::FakeScheduler m_clock;
  commandfakes::AnsweringDialogs m_dialogs;
  sessionfakes::FakeSessionFacts m_facts;
  // Owns the windows; goes first, before the fakes they use.
  WindowRegistryCore m_registry;
};

TEST_F(BaiduTaskListWindowsTest, DeviceListShowsEachTabAndItsButtonsManageTheTasks) {
  auto *window = new BaiduDirectoryTaskListWindow(services(), &m_registry);
  EXPECT_EQ(m_registry.controller(WindowSlot::BaiduDirectoryTaskList), window);
  window->resize(760, 520);
  window->show();
  QApplication::processEvents();
  EXPECT_TRUE(window->viewModel()->isPolling());
  answerAll("device tasks 2 1", runningDeviceTasks());
  // This empty answer must not wipe the eight rows that the first query brought.
  answerAll("device tasks 2 3", QJsonArray());
  ASSERT_EQ(window->list()->model()->rowCount(), 8);
  testkit::shoot(window, "baidu_device_tasks_running");

  // Pause a transferring task, resume the paused one, retry the failed one.
  m_requests.log.clear();
  // Rows 2, 4 and 5 are tasks 3, 5 and 6 with statuses 2, 4 and 6. A log entry reads kind, task
  // id, action: "device manage 2 3 1" pauses task 3. Action 2 resumes, and a retry sends 1 as a
  // pause does.
  clickRow(*window, 2, &BaiduTaskRowGeometry::operation);
  clickRow(*window, 4, &BaiduTaskRowGeometry::operation);
  clickRow(*window, 5, &BaiduTaskRowGeometry::operation);
  EXPECT_EQ(m_requests.log,
            QStringList({"device manage 2 3 1", "device manage 2 5 2", "device manage 2 6 1"}));
  // Delete asks first; cancelling sends nothing, OK sends action 7.
  m_requests.log.clear();
  // The answer must be set before its click. The log is compared once after both clicks, so its
  // single entry also shows that the cancelled one sent nothing.
  m_dialogs.answer = IDialogs::kCancel;
  clickRow(*window, 0, &BaiduTaskRowGeometry::remove);
  m_dialogs.answer = IDialogs::kOk;
  clickRow(*window, 0, &BaiduTaskRowGeometry::remove);
  EXPECT_EQ(m_requests.log, QStringList({"device manage 2 1 7"}));
  // Drops the calls the clicks left unanswered, so the finished tab starts with none waiting.
  m_requests.pending.clear();

  // The finished tab: kind 2 then kind 1, no buttons but delete.
  QTest::mouseClick(window->segments()->thirdBtn(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(window->viewModel()->tab(), BaiduDirectoryTaskListViewModel::Tab::Complete);
  // The running rows go as soon as the tab changes, before any reply has come.
  EXPECT_EQ(window->list()->model()->rowCount(), 0);
  answerAll("device tasks 2 2", QJsonArray{deviceTask(11, "相册备份", 5, 10485760, true),
                                           deviceTask(12, "失败的文件.pdf", 6, 0)});
  answerAll("device tasks 1 2",
            QJsonArray{deviceTask(13, "已推送的视频.mp4", 5, 10485760), deviceTask(14, "已移除.txt", 7, 0)});
  ASSERT_EQ(window->list()->model()->rowCount(), 4);
  m_requests.log.clear();
  // Row 1 is task 12 with status 6, the status whose button sent a retry in the running tab.
  clickRow(*window, 1, &BaiduTaskRowGeometry::operation);
  EXPECT_TRUE(m_requests.log.isEmpty());
  testkit::shoot(window, "baidu_device_tasks_finished");

  // The close button stops polling; reopening keeps the finished tab.
  window->closeButton()->click();
  EXPECT_FALSE(window->viewModel()->isPolling());
  // The maker would run only if the slot were empty. The closed window is still registered, so a
  // call to it is reported as a failure.
  RegisteredWindow *again = BaiduDirectoryTaskListWindow::showRegistered(m_registry, [&]() {
    ADD_FAILURE() << "a second window";
    return new BaiduDirectoryTaskListWindow(services(), &m_registry);
  });
  EXPECT_EQ(again, static_cast<RegisteredWindow *>(window));
  EXPECT_EQ(window->segments()->selectIndex, 2);
  EXPECT_TRUE(window->viewModel()->isPolling());
  // Hiding stops it too.
  window->hide();
  EXPECT_FALSE(window->viewModel()->isPolling());
}

TEST_F(BaiduTaskListWindowsTest, CloudListShowsBothSegmentsAndPausesOnlyWaitingOrRunningTasks) {
  auto *window = new BaiduTaskListWindow(services(), &m_facts, &m_registry);
  EXPECT_EQ(m_registry.controller(WindowSlot::BaiduTaskList), window);
  window->resize(760, 520);
  window->show();
  QApplication::processEvents();
  // The chain: (2,1), (2,3), (1,1), (1,3), one link after the other.
  const QList<std::pair<QString, QJsonArray>> chain = {
      {"cloud tasks 2 1", {cloudTask(1, "毕业照.zip", 1, 0)}},
      {"cloud tasks 2 3", {cloudTask(2, "学习资料", 3, 8388608)}},
      {"cloud tasks 1 1", {cloudTask(3, "年终总结.pptx", 4, 10485760)}},
      {"cloud tasks 1 3", {cloudTask(4, "备份.tar", 6, 0), cloudTask(5, "旧文件.doc", 7, 0)}}};
  // Each query is looked for only after the one before it was answered, so the replies cannot be
  // given ahead. The rows add up as 1 + 1 + 1 + 2 = 5.
  for (const auto &[prefix, tasks] : chain) {
    baidufakes::Call c = m_requests.take(prefix);
    ASSERT_TRUE(c.valid()) << prefix.toStdString();
    // The cloud reply wraps its rows in an object under "list"; the device reply is the bare
    // array.
    c.ok(QJsonObject{{"list", tasks}});
    QApplication::processEvents();
  }
  ASSERT_EQ(window->list()->model()->rowCount(), 5);
  testkit::shoot(window, "baidu_cloud_tasks_running");

  m_requests.log.clear();
  clickRow(*window, 0, &BaiduTaskRowGeometry::operation);  // waiting: pause
  clickRow(*window, 2, &BaiduTaskRowGeometry::operation);  // paused: resume
  clickRow(*window, 3, &BaiduTaskRowGeometry::operation);  // failed: retry sends nothing
  // Entries read task id, device id, action: 1 pauses task 1 and 2 resumes task 3. Row 3 is task 4
  // with status 6, which the device window would retry.
  EXPECT_EQ(m_requests.log, QStringList({"cloud operate 1 bd-7 1", "cloud operate 3 bd-7 2"}));
  m_requests.pending.clear();

  QTest::mouseClick(window->segments()->secondBtn(), Qt::LeftButton);
  baidufakes::Call first = m_requests.take("cloud tasks 2 2");
  ASSERT_TRUE(first.valid());
  first.ok(QJsonObject{{"list", QJsonArray{cloudTask(6, "已完成的合集", 2, 20971520)}}});
  // Task 7 has status 6 like task 4 in the first segment: the query that brings a task decides
  // where it is listed, not its status.
  m_requests.take("cloud tasks 1 2")
      .ok(QJsonObject{{"list", QJsonArray{cloudTask(7, "上传完成.mp4", 6, 0)}}});
  QApplication::processEvents();
  ASSERT_EQ(window->list()->model()->rowCount(), 2);
  testkit::shoot(window, "baidu_cloud_tasks_finished");
  window->closeButton()->click();
  EXPECT_FALSE(window->viewModel()->isPolling());
}

}  // namespace
