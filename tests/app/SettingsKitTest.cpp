// The settings area end to end in the client: signed in to the demo device,
// the settings mode shows the section list and the transfer page; a download
// folder chosen in the folder dialog (a name with a blank) is where a
// download from the private space lands. The client page clears the cache
// with the transfer store open: the store is new, empty and usable.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/SpaceScreenRows.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/transfer/TransferQueueFactory.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/settings/SettingCells.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/SettingScreens.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace SettingsKitTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;

using testkit::rowNamed;

// Answers the next folder dialog with the folder, from inside its modal loop.
void answerFolderDialog(const QString &folder) {
  auto *poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, folder] {
    for (QWidget *top : QApplication::topLevelWidgets()) {
      auto *dialog = qobject_cast<QFileDialog *>(top);
      if (!dialog || !dialog->isVisible()) continue;
      poll->deleteLater();
      dialog->setDirectory(folder);
      QMetaObject::invokeMethod(dialog, "accept");
      return;
    }
  });
  poll->start(20);
}

TEST(SettingsKitTest, AChosenDownloadFolderReceivesTheDownloadAndClearingKeepsTheStoreUsable) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  const QString chosen = sandbox.root() + QStringLiteral("/my downloads");
  QDir().mkpath(chosen);
  const QByteArray movie(256 * 1024, 'm');
  demotest::writeFile(demo.root() + QStringLiteral("/movie.bin"), movie);

  ASSERT_NO_FATAL_FAILURE(signInForHome(center, demo.device().baseUrl(), kWaitMs));
  ClientApp::Options options = sandboxOptions(sandbox);
  {
    ClientApp client(options);
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);

    // The settings mode: the section list, then "传输设置".
    QTest::mouseClick(controller->modeButton(HomeMode::Settings), Qt::LeftButton);
    auto *sections = home->findChild<SettingLeftBar *>();
    ASSERT_NE(sections, nullptr);
    QTest::mouseClick(sections->row(4), Qt::LeftButton);
    auto *page = qobject_cast<SettingTransScreen *>(controller->viewModel().child(HomeChild::TransDetail));
    ASSERT_NE(page, nullptr) << "the transfer page is the real screen";
    EXPECT_EQ(home->homeScreen()->childStack()->currentWidget(), page);

    answerFolderDialog(chosen);
    QTest::mouseClick(page->rowAt<SettingSetCell>(0)->switchBtn(), Qt::LeftButton);
    EXPECT_EQ(DRVUserDefault::getDownloadPathSetting(),
              QUrl::fromLocalFile(chosen).toString(QUrl::FullyEncoded).remove(QStringLiteral("file://")) +
                  QLatin1Char('/'));
    EXPECT_EQ(page->rowAt<SettingSetCell>(0)->detailLabel()->text(), chosen + QLatin1Char('/'));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_settings_transfers")).isEmpty());

    // A download from the private space lands in the chosen folder.
    controller->viewModel().showSpaceButton(HomeChild::MySpace);
    auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
    ASSERT_NE(space, nullptr);
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("movie.bin")) >= 0; }, kWaitMs));
    space->viewModel()->selectRow(rowNamed(space, QStringLiteral("movie.bin")));
    space->viewModel()->contextMenuDownloadFile();
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return demotest::readFile(chosen + QStringLiteral("/movie.bin")) == movie; }, kWaitMs));

    // Clearing the cache with the store open: a new, empty, usable store.
    const auto store = TransferQueueFactory::shared()->history();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          const auto done = store->finishedRecords(TaskModel::FinishedDownload);
          return done && !done->isEmpty();
        },
        kWaitMs));
    QTest::mouseClick(controller->modeButton(HomeMode::Settings), Qt::LeftButton);
    QTest::mouseClick(sections->row(2), Qt::LeftButton);
    auto *clientPage =
        qobject_cast<SettingDetailScreen *>(controller->viewModel().child(HomeChild::SettingDetail));
    ASSERT_NE(clientPage, nullptr);
    const QString temp = DRVGlobalInfo::getTempUserPath();
    demotest::writeFile(temp + QStringLiteral("/left.bin"), "x");
    const bool logOn = DRVUserDefault::getIsPrintLogForSetting();
    QTest::mouseClick(clientPage->rowAt<SettingBaseCell>(2)->switchBtn(), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/left.bin")));
    EXPECT_TRUE(QFileInfo(temp).isDir()) << "an empty temporary folder remains";
    // The lists' reads answer nothing while the store is busy: ask until it answers.
    std::optional<QList<TaskElementPtr>> after;
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return (after = store->finishedRecords(TaskModel::FinishedDownload)).has_value(); }, kWaitMs));
    EXPECT_TRUE(after && after->isEmpty());
    EXPECT_EQ(DRVUserDefault::getIsPrintLogForSetting(), logOn) << "no setting changes";
    EXPECT_EQ(DRVUserDefault::getDownloadPathSetting().endsWith(QStringLiteral("my%20downloads/")), true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_settings_client")).isEmpty());
    delete home;
  }
  DRVNetworkManager::resetForTesting();
  DRVUserDefault::setStoreFile(QString());
}

}  // namespace

}  // namespace SettingsKitTestFile
