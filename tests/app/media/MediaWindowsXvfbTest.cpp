// End to end on a virtual X server: signed in to the demo device, a double
// click on a video, a picture and a text file in the private space opens the
// player, the picture viewer and the document window with that file.
#include "app/ClientApp.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/MediaFixtures.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/SpaceScreenRows.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/media/ImageBrowserWindow.h"
#include "ui/widgets/media/document/WPSOnlineWindow.h"
#include "ui/widgets/media/player/APlayerMacWindow.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {

// Three files are written into the demo device's folder before the client starts, so that they are
// there when it lists the private space. Each is then double-clicked in the table, and the window
// it opens is fetched from the client's window registry by its slot, since the click itself
// returns nothing. Content arrives later than the window, so the test waits for playback, a
// decoded image or a finished page load before checking it. The player and the viewer are closed
// in turn, while the document window stays open for the closing of the whole session at the end.
constexpr int kWaitMs = 30000;

using testkit::rowNamed;

// A double click on the row's name, as the user does it.
void doubleClickRow(SpaceScreen *space, const QString &name) {
  // Does not wait for the row: the listing must already hold it. A missing row gives a negative
  // number and ends only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  const int row = rowNamed(space, name);
  ASSERT_GE(row, 0) << name.toStdString();
  QTableView *table = space->tableView();
  const QModelIndex index = space->itemModel()->index(row, SpaceItemModel::NameColumn);
  // A row outside the visible part has no clickable place in the viewport, so it is scrolled into
  // view before its rectangle is taken.
  table->scrollTo(index);
  // visualRect answers in the viewport's coordinates, so the mouse events go to the viewport and
  // not to the table, whose header would shift them.
  const QPoint at = table->visualRect(index).center();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

// Encodes a 640 by 400 picture in memory. The fill is needed because a new QImage has undefined
// pixels, and the size is what the viewer must report later.
QByteArray picture() {
  QImage image(640, 400, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(MediaWindowsXvfbTest, ADoubleClickOpensTheFilesWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on a virtual X server";
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  // Every request under /api/ gets a well-formed, empty success, so calls to the account server do
  // not fail for want of an answer.
  center.routePrefix("*", QStringLiteral("/api/"),
                     testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), center.baseUrl());
  testkit::MediaFixtures fixtures;
  ASSERT_TRUE(fixtures.makeVideo(demo.root() + QStringLiteral("/holiday.mp4"), 4))
      << fixtures.error().toStdString();
  demotest::writeFile(demo.root() + QStringLiteral("/sky.png"), picture());
  demotest::writeFile(demo.root() + QStringLiteral("/notes.txt"), "meeting notes\nsecond line\n");

  ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(demo.device().baseUrl(), kWaitMs));
  // This is a copy of the signed-in record: the changes count only once it is set back, which
  // happens before the client is built and reads it.
  UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
  user.setLoginMode(1);
  user.setDeviceName(QStringLiteral("Demo device"));
  DRVGlobalInfo::setGlobalUserInfo(user);
  DRVProtocolManager::createProtocolManager();

  ClientApp::Options options;
  options.settingsFile = sandbox.settingsFile();
  options.dataFolder = sandbox.home();
  options.installCrashCatcher = false;
  options.secrets = std::make_shared<testkit::FakeSecretStore>();
  {
    ClientApp client(options);
    DRVNetworkManager::createNetworkManagerHandler();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
    ASSERT_NE(space, nullptr);
    // An X server maps windows asynchronously; the clicks need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(home));
    // The listing comes from the device over the network, and doubleClickRow does not wait for it.
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("notes.txt")) >= 0; }, kWaitMs));

    // The video: the player window plays it.
    ASSERT_NO_FATAL_FAILURE(doubleClickRow(space, QStringLiteral("holiday.mp4")));
    // Looked up right after the click without waiting, so the window has to be registered while
    // the click is handled.
    auto *player = qobject_cast<APlayerMacWindow *>(client.registry().controller(WindowSlot::APlayerMac));
    ASSERT_NE(player, nullptr) << "no player window";
    EXPECT_TRUE(player->isVisible());
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          // The player may not exist yet in the first polls; null counts as "not playing" and the
          // wait goes on.
          IVideoPlayer *p = player->vc()->viewModel()->player();
          return p && p->state() == PlayerState::Playing;
        },
        kWaitMs));
    EXPECT_EQ(player->windowTitle(), QStringLiteral("holiday.mp4"));
    // Closing must not delete the window: its player is asked for its state again at the end.
    player->closeWindow();

    // The picture: the picture viewer shows it.
    ASSERT_NO_FATAL_FAILURE(doubleClickRow(space, QStringLiteral("sky.png")));
    auto *viewer = qobject_cast<ImageBrowserWindow *>(client.registry().controller(WindowSlot::ImageBrowser));
    ASSERT_NE(viewer, nullptr) << "no picture viewer";
    // The viewer can be open before its picture has arrived, so a null image means it is still
    // loading.
    ASSERT_TRUE(testkit::waitUntil([&] { return !viewer->vc()->look().image.isNull(); }, kWaitMs));
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("sky.png"));
    EXPECT_EQ(viewer->vc()->look().image.size(), QSize(640, 400));
    viewer->closeWindow();

    // The text: the document window shows it.
    ASSERT_NO_FATAL_FAILURE(doubleClickRow(space, QStringLiteral("notes.txt")));
    auto *documents = qobject_cast<WPSOnlineWindow *>(client.registry().controller(WindowSlot::WPSOnline));
    ASSERT_NE(documents, nullptr) << "no document window";
    // The script below reads the page's text, which is there only after a load has finished.
    ASSERT_TRUE(testkit::waitUntil([&] { return documents->loadsFinished() > 0; }, kWaitMs));
    // The script's result comes through a callback. An empty optional means "no answer yet", which
    // an empty string could not tell from a page without text.
    std::optional<QString> shown;
    documents->webView()->page()->runJavaScript(QStringLiteral("document.body.innerText"),
                                                QWebEngineScript::ApplicationWorld,
                                                [&](const QVariant &v) { shown = v.toString(); });
    ASSERT_TRUE(testkit::waitUntil([&] { return shown.has_value(); }, kWaitMs));
    EXPECT_TRUE(shown->contains(QStringLiteral("meeting notes"))) << shown->toStdString();
    EXPECT_EQ(documents->titleLabel()->text(), QStringLiteral("notes.txt"));
    // Its local copy stays in the user's temporary folder.
    EXPECT_TRUE(QFileInfo::exists(DRVGlobalInfo::getTempUserPath() + QStringLiteral("/notes.txt")));

    // The end of the session closes them all and stops the player.
    client.registry().closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::Nothing);
    // Both windows are still used after the closing, so the registry may close them but not delete
    // them.
    EXPECT_FALSE(documents->isVisible());
    EXPECT_EQ(player->vc()->viewModel()->player()->state(), PlayerState::Ready);
    // Deleted while the client still exists; the controller found among its children goes with it,
    // so neither pointer may be used afterwards.
    delete home;
  }
  DRVNetworkManager::resetForTesting();
  DRVUserDefault::setStoreFile(QString());
}

}  // namespace
