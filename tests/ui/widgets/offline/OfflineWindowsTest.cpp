// The offline-download windows offscreen: the task list with rows of every
// state and its buttons, the task detail, both tabs of the add dialog, and a
// screenshot of each.
#include "ui/widgets/offline/AddOfflineTaskWindow.h"
#include "ui/widgets/offline/OffineTaskDetailDialog.h"
#include "ui/widgets/offline/OfflineTaskListWindow.h"

#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeOfflinePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/kit/SegmentChooseView.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <QImage>
#include <QTableWidget>

namespace {

using offlinefakes::aria2Row;
using offlinefakes::qbtEntry;

class OfflineWindowsTest : public ::testing::Test {
 protected:
  OfflineWindowsTest() {
    m_services.downloads = &m_downloads;
    m_services.files = &m_files;
    m_services.scheduler = &m_clock;
    m_services.dialogs = &m_dialogs;
    m_services.toasts = &m_toasts;
    m_services.picker = &m_picker;
    m_downloads.torrents = QJsonArray{
        qbtEntry("q1", "downloading", 4'700'000'000, 1'900'000'000,
                 QString::fromUtf8("流浪地球 2 (2023) 4K.mkv")),
        qbtEntry("q2", "pausedDL", 800'000'000, 560'000'000, QString::fromUtf8("纪录片合集")),
        qbtEntry("q3", "stalledUP", 2'100'000'000, 2'100'000'000, "ubuntu-24.04-desktop-amd64.iso"),
        qbtEntry("q4", "missingFiles", 300'000'000, 20'000'000, QString::fromUtf8("旧的下载.zip"))};
    m_downloads.waitingRows = QList{aria2Row("a1", "paused", 50'000'000, 5'000'000, "debian-12.iso.torrent")};
    m_downloads.activeRows =
        QList{aria2Row("a2", "error", 10'000'000, 0, QString::fromUtf8("失败的链接.bin"))};
    m_downloads.stoppedRows = QList{aria2Row("a3", "complete", 12'345'678, 12'345'678, "manual.pdf")};
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      m_downloads.flush();
      m_files.flush();
      QApplication::processEvents();
    }
  }
  // Clicks the centre of a rectangle of a row of the list.
  void clickRow(OfflineTaskListWindow &window, int row, QRect OfflineTaskRowGeometry::*part) {
    QListView *list = window.list();
    const QRect rowRect = list->visualRect(list->model()->index(row, 0));
    const QRect target = OfflineTaskRowGeometry::of(rowRect).*part;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, target.center());
  }

  offlinefakes::FakeOfflineDownloads m_downloads;
  offlinefakes::FakeOfflineDeviceFiles m_files;
  testkit::FakeScheduler m_clock;
  commandfakes::AnsweringDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  commandfakes::FakeFilePicker m_picker;
  offline::OfflineServices m_services;
  // Owns the windows; goes first, before the fakes they use.
  WindowRegistryCore m_registry;
};

TEST_F(OfflineWindowsTest, TaskListShowsBothSegmentsAndItsButtonsSendTheirCommands) {
  auto *window = new OfflineTaskListWindow(m_services, &m_registry);
  EXPECT_EQ(m_registry.controller(WindowSlot::OfflineTaskList), window);
  window->show();
  settle();
  ASSERT_EQ(window->list()->model()->rowCount(), 4);
  testkit::saveScreenshot(window, "offline_task_list_running");

  m_downloads.log.clear();
  clickRow(*window, 0, &OfflineTaskRowGeometry::operation);
  clickRow(*window, 1, &OfflineTaskRowGeometry::operation);
  clickRow(*window, 3, &OfflineTaskRowGeometry::operation);
  // aria2 rows have no detail: a click there does nothing.
  clickRow(*window, 2, &OfflineTaskRowGeometry::detail);
  m_dialogs.answer = IDialogs::kOk;
  clickRow(*window, 2, &OfflineTaskRowGeometry::remove);
  EXPECT_EQ(m_downloads.log,
            QStringList({"manage pause q1", "manage resume q2", "aria2 unpause a2", "aria2 remove a1"}));
  EXPECT_EQ(m_dialogs.log, QStringList({"confirm 提示: 确定删除任务“debian-12.iso.torrent”吗？"}));
  EXPECT_EQ(window->detail(), nullptr);

  QTest::mouseClick(window->segments()->secondBtn(), Qt::LeftButton);
  settle();
  ASSERT_EQ(window->list()->model()->rowCount(), 3);
  EXPECT_FALSE(window->viewModel()->isRunningType());
  testkit::saveScreenshot(window, "offline_task_list_finished");

  // Opening again brings the same window back with the segment chosen last.
  window->closeBtnClicked();
  EXPECT_FALSE(window->viewModel()->isTimerRunning());
  OfflineTaskListWindow::showRegistered(m_registry, [] { return nullptr; });
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->viewModel()->segmentIndex(), 1);
}

TEST_F(OfflineWindowsTest, DetailListsTheFilesAndSavesTheChoiceWhileTheListWaits) {
  m_downloads.files = QJsonArray{
      QJsonObject{
          {"name", QString::fromUtf8("纪录片合集/第一集.mp4")}, {"priority", 1}, {"size", 400'000'000}},
      QJsonObject{
          {"name", QString::fromUtf8("纪录片合集/第二集.mp4")}, {"priority", 0}, {"size", 380'000'000}},
      QJsonObject{{"name", QString::fromUtf8("纪录片合集/字幕.srt")}, {"priority", 1}, {"size", 48'000}}};
  auto *window = new OfflineTaskListWindow(m_services, &m_registry);
  window->resize(760, 520);
  window->show();
  settle();
  clickRow(*window, 1, &OfflineTaskRowGeometry::detail);
  OffineTaskDetailDialog *detail = window->detail();
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(window->viewModel()->isDetailOpen());
  settle();
  ASSERT_EQ(detail->table()->rowCount(), 3);
  EXPECT_FALSE(detail->allSelectBtn()->isChecked());
  EXPECT_EQ(detail->table()->item(1, 0)->checkState(), Qt::Unchecked);
  testkit::saveScreenshot(detail, "offline_task_detail");

  detail->table()->item(1, 0)->setCheckState(Qt::Checked);
  EXPECT_TRUE(detail->allSelectBtn()->isChecked());
  m_downloads.log.clear();
  QTest::mouseClick(detail->saveButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(m_downloads.log, QStringList({"prio q2 1 1"}));
  m_clock.advance(2000);
  QApplication::processEvents();
  EXPECT_FALSE(window->viewModel()->isDetailOpen());
  EXPECT_TRUE(window->viewModel()->isTimerRunning());
  window->close();
}

TEST_F(OfflineWindowsTest, AddDialogShowsBothTabsAndAddsWhatIsChosen) {
  m_files.torrentFiles =
      QList{offlinefakes::torrentRecord("/下载/种子/流浪地球.torrent", 48'213),
            offlinefakes::torrentRecord("/bt/ubuntu-24.04-desktop-amd64.iso.torrent", 239'104)};
  m_files.deviceFiles["/bt/ubuntu-24.04-desktop-amd64.iso.torrent"] = "d8:announce0:e";
  auto *window = new AddOfflineTaskWindow(m_services, &m_registry);
  window->show();
  settle();
  ASSERT_EQ(window->btTableView()->rowCount(), 2);
  EXPECT_FALSE(window->emptyIconView()->isVisible());
  window->btTableView()->selectRow(1);
  testkit::saveScreenshot(window, "offline_add_torrents");
  // The size column's text keeps off the scroll bar: the 12 pixels before it
  // are bare (of one colour) on every row.
  {
    QTableWidget *table = window->btTableView();
    const QImage drawn = table->grab().toImage();
    const int bar = table->verticalScrollBar()->mapTo(table, QPoint(0, 0)).x();
    for (int row = 0; row < table->rowCount(); ++row) {
      const QRect cell = table->visualRect(table->model()->index(row, 2))
                             .translated(table->viewport()->mapTo(table, QPoint(0, 0)));
      const QColor bare = drawn.pixelColor(bar - 1, cell.center().y());
      for (int x = bar - 12; x < bar; ++x)
        for (int y = cell.top() + 2; y < cell.bottom() - 2; ++y)
          ASSERT_EQ(drawn.pixelColor(x, y), bare) << "row " << row << " at " << x << "," << y;
    }
  }
  QTest::mouseClick(window->okBtn(), Qt::LeftButton);
  settle();
  EXPECT_EQ(m_downloads.log,
            QStringList({"addTorrent ubuntu-24.04-desktop-amd64.iso.torrent d8:announce0:e"}));
  EXPECT_EQ(m_dialogs.log, QStringList({"confirm 提示: 添加离线下载成功，可在离线下载任务中查看。"}));
  EXPECT_FALSE(window->isVisible());

  AddOfflineTaskWindow::showRegistered(m_registry, [] { return nullptr; });
  settle();
  QTest::mouseClick(window->segments()->secondBtn(), Qt::LeftButton);
  EXPECT_FALSE(window->btTableView()->isVisible());
  EXPECT_TRUE(window->linkField()->isVisible());
  window->linkField()->setText("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=demo");
  testkit::saveScreenshot(window, "offline_add_link");
  m_downloads.log.clear();
  QTest::mouseClick(window->okBtn(), Qt::LeftButton);
  settle();
  EXPECT_EQ(m_downloads.log,
            QStringList({"addBT magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=demo"}));
  EXPECT_TRUE(window->linkField()->text().isEmpty());
  window->close();
}

TEST_F(OfflineWindowsTest, AnEmptyDeviceShowsThePictureOnTheTorrentTabOnly) {
  m_files.torrentFiles = QList<FileAttributeInfoPtr>{};
  auto *window = new AddOfflineTaskWindow(m_services, &m_registry);
  window->show();
  settle();
  EXPECT_TRUE(window->emptyIconView()->isVisible());
  QTest::mouseClick(window->segments()->secondBtn(), Qt::LeftButton);
  EXPECT_FALSE(window->emptyIconView()->isVisible());
  QTest::mouseClick(window->okBtn(), Qt::LeftButton);
  EXPECT_EQ(m_toasts.calls().size(), 1);
  EXPECT_TRUE(m_downloads.log.isEmpty());
  window->close();
}

}  // namespace
