// The transfer lists end to end: the composition root's home window shows
// the transfer page over the transfer engine's real queues, which upload to
// and download from the demo device; the rows move from the queues to the
// finished records of the store, and the side bar counts them meanwhile.
// The files are handed to the queues directly (the space screens' hand-over
// has its own tests).
#include "app/ClientApp.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/transfer/download/NetworkDownload.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/Manager/transfer/upload/NetworkUpload.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/space/UpToolBarForPathView.h"
#include "ui/widgets/transfers/TasklistLeftSegment.h"
#include "ui/widgets/transfers/TasklistScreen.h"
#include "ui/widgets/transfers/TransferCellViews.h"

#include <gtest/gtest.h>
#include <QLabel>

namespace TransferListsDemoDeviceTestFile {  // own names in a unity batch

namespace {

// Hand-made file records go into the upload and download queues, and the test polls the page until
// the expected number of rows is finished, then compares the bytes on disk with what was sent. One
// transfer engine, with its store in a temporary folder, is handed to the client and reached again
// through the network facade, so the page and the test work on the same queues. Sign-in and the
// protocol manager come before the client, which lives in an inner scope and is gone before the
// shared network manager is reset. Page and side bar are refreshed explicitly before their state
// is read.
constexpr int kWaitMs = 60000;

FileAttributeInfoPtr localUpload(const QString &path, qint64 length) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = QFileInfo(path).fileName();
  info->fullName = QStringLiteral("file://") + path;
  info->fileType = QStringLiteral("coordinate");
  info->fileLength = length;
  info->savePath = QStringLiteral("/docs");
  return info;
}

// The reverse of localUpload: fullName is the plain device path, without a scheme, and savePath is
// the whole local path including the file name, not just its folder.
FileAttributeInfoPtr deviceDownload(const QString &devicePath, qint64 length, const QString &target) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = QFileInfo(devicePath).fileName();
  info->fullName = devicePath;
  info->fileType = QStringLiteral("default");
  info->fileLength = length;
  info->savePath = target;
  return info;
}

// A task without a name yields an empty string, so the list keeps one entry per row and its order
// can be compared with the queue's.
QStringList rowNames(TasklistScreen &page) {
  QStringList names;
  for (const auto &task : page.viewModel()->contentArray()) names << task->taskName.value_or(QString());
  return names;
}

// Used as a polling condition, so it refreshes the page itself on each call. The row count is
// checked first because all_of is true for an empty list: with count 3, no rows or two finished
// rows still mean "not yet".
bool allFinished(TasklistScreen &page, TaskModel finished, int count) {
  page.refresh();
  const auto &rows = page.viewModel()->contentArray();
  if (rows.size() != count) return false;
  return std::all_of(rows.begin(), rows.end(),
                     [finished](const TaskElementPtr &t) { return t->model == finished; });
}

TEST(TransferListsDemoDeviceTest, UploadsAndDownloadsMoveThroughTheListsToFinished) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  center.routePrefix("*", QStringLiteral("/api/"),
                     testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), center.baseUrl());
  // A fatal assertion inside a helper only leaves that helper; the wrapper ends the test here as
  // well, before anything relies on the session.
  ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(demo.device().baseUrl(), kWaitMs));
  DRVProtocolManager::createProtocolManager();

  // Declared before the options and the engine so that it is destroyed after them: the engine's
  // store has its database file in this folder.
  QTemporaryDir work;
  ClientApp::Options options;
  options.settingsFile = sandbox.settingsFile();
  options.dataFolder = sandbox.home();
  options.installCrashCatcher = false;
  options.secrets = std::make_shared<testkit::FakeSecretStore>();
  TransferEngine::Parts parts;
  // A database in a fresh folder starts without records, which the exact row counts below depend
  // on.
  parts.store = std::make_shared<DBManager>(work.filePath(DBManager::kFileName));
  auto engine = std::make_shared<TransferEngine>(std::move(parts));
  options.transferQueues = engine;
  {
    ClientApp client(options);
    DRVNetworkManager::Ptr facade = DRVNetworkManager::createNetworkManagerHandler();
    // The queue calls used below belong to the concrete classes. A handler of another type casts
    // to null, which the assertion catches.
    auto upload = std::dynamic_pointer_cast<NetworkUpload>(facade->uploadHandler());
    auto download = std::dynamic_pointer_cast<NetworkDownload>(facade->downloadHandler());
    ASSERT_TRUE(upload && download);

    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    controller->viewModel().showTransfers();
    auto *page = home->findChild<TasklistScreen *>();
    auto *bar = home->findChild<TasklistLeftSegment *>();
    ASSERT_TRUE(page && bar) << "the transfer mode shows the transfer page and its side bar";

    // Three uploads, queued while the queue is not running yet: the page and the badge show them waiting.
    FileRecords ups;
    QList<QByteArray> upBytes;
    for (int i = 0; i < 3; ++i) {
      // Each file differs in length and content, so a mixed-up or cut-off transfer fails the
      // comparison: i = 1 gives 200,000 bytes of 'b' in up1.bin.
      upBytes << QByteArray(100'000 * (i + 1), char('a' + i));
      const QString path = work.filePath(QStringLiteral("up%1.bin").arg(i));
      demotest::writeFile(path, upBytes.last());
      ups << localUpload(path, upBytes.last().size());
    }
    ASSERT_TRUE(upload->setUploadFiles(ups));
    page->refresh();
    EXPECT_EQ(rowNames(*page), (QStringList{"up0.bin", "up1.bin", "up2.bin"}));
    EXPECT_EQ(page->optionCell(0)->style(), OptBtnStyle::taskStopDelete);
    bar->reload();
    EXPECT_EQ(bar->cell(0)->taskNumField()->text(), "3");
    testkit::saveScreenshot(home, "TransferListsDemoDevice-uploadsQueued");
    // At the window's default size nothing of the tool bar or the badge is cut off.
    EXPECT_EQ(home->size(), QSize(1100, 760));
    // Pending layout events are handled first, so that the geometry read below is final.
    QCoreApplication::processEvents();
    UpToolBarForPathView *toolbar = page->toolbar();
    ASSERT_EQ(toolbar->buttons().size(), 6);
    for (BarIconBtn *button : toolbar->buttons()) {
      EXPECT_TRUE(toolbar->rect().contains(button->geometry())) << button->title().toStdString();
      // Lying inside the bar is not enough: a button squeezed below the width of its content would
      // pass the check above.
      EXPECT_GE(button->width(), button->contentWidth()) << button->title().toStdString();
    }
    // The bar's right edge in the page's coordinates. The point lies one past the last pixel, so
    // equality still fits.
    EXPECT_LE(toolbar->mapTo(page, QPoint(toolbar->width(), 0)).x(), page->width());
    QLabel *badge = bar->cell(0)->taskNumField();
    EXPECT_EQ(badge->height(), 17);
    // The row's rectangle shrinks by 8 at each side and 2 at top and bottom; a badge 17 high
    // therefore needs a row at least 21 high.
    EXPECT_TRUE(bar->cell(0)->rect().adjusted(8, 2, -8, -2).contains(badge->geometry()))
        << "inside the row's rounded box";

    upload->startUpload();
    ASSERT_TRUE(testkit::waitUntil([&] { return allFinished(*page, TaskModel::FinishedUpload, 3); }, kWaitMs))
        << rowNames(*page).join(',').toStdString();
    // Read from the device's folder on disk, so the result does not depend on what the page
    // claims.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(demotest::readFile(demo.root() + QStringLiteral("/docs/up%1.bin").arg(i)), upBytes[i]);
    EXPECT_EQ(page->optionCell(0)->style(), OptBtnStyle::open);
    EXPECT_TRUE(page->statusCell(0)->completeView()->isVisible());
    bar->reload();
    EXPECT_FALSE(bar->cell(0)->taskNumField()->isVisible());
    testkit::saveScreenshot(home, "TransferListsDemoDevice-uploadsFinished");

    // Two downloads on the downloads segment.
    bar->selectRow(1);
    const QString target = work.filePath(QStringLiteral("got"));
    QDir().mkpath(target);
    // The lengths match the device's files: "hello demo\n" is 11 bytes, and cat.jpg is 3000 times
    // 'c'.
    ASSERT_TRUE(download->setDownloadFiles(
        {deviceDownload(QStringLiteral("/docs/readme.txt"), 11, target + QStringLiteral("/readme.txt")),
         deviceDownload(QStringLiteral("/photos/cat.jpg"), 3000, target + QStringLiteral("/cat.jpg"))}));
    download->startDownload();
    ASSERT_TRUE(
        testkit::waitUntil([&] { return allFinished(*page, TaskModel::FinishedDownload, 2); }, kWaitMs))
        << rowNames(*page).join(',').toStdString();
    EXPECT_EQ(demotest::readFile(target + QStringLiteral("/readme.txt")), "hello demo\n");
    EXPECT_EQ(demotest::readFile(target + QStringLiteral("/cat.jpg")), QByteArray(3000, 'c'));
    // Only the four characters and the space after them are compared; the rest of the label is
    // left open.
    EXPECT_EQ(page->statusCell(0)->completeLabel()->text().left(5), "下载完成 ");
    testkit::saveScreenshot(home, "TransferListsDemoDevice-downloadsFinished");

    // Clearing the finished downloads empties the segment.
    page->viewModel()->performTag(TasklistViewModel::kClearCompletedTag);
    page->refresh();
    EXPECT_TRUE(page->viewModel()->contentArray().isEmpty());
    EXPECT_TRUE(page->emptyView()->isVisible());
    home->close();
  }
  // Runs after the inner scope has destroyed the client, so the shared manager is not reset under
  // a living one.
  DRVNetworkManager::resetForTesting();
}

}  // namespace

}  // namespace TransferListsDemoDeviceTestFile
