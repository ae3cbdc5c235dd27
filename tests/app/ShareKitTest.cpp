// Sharing end to end in the home window, on the demo device and the fake
// account server: links made from the share command (on the account server,
// and on a device that keeps its own links) and copied, a file shared with
// the second user, the three lists of the shared space, a file of the
// received share downloaded byte-exact, a link's files found on the device,
// a share deleted after the confirmation.
#include "AccountHomeTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/ShownWidgets.h"
#include "fakes/SpaceScreenRows.h"
#include "fakes/TestCertificateAuthority.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/share/SettingShareFilesWindow.h"
#include "ui/widgets/share/SharedSpaceScreen.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QSslConfiguration>
#include <QStackedLayout>
#include <QTest>

namespace ShareKitTestFile {  // own names in a unity batch

namespace {

// Two tests make a link from the share window and then find, copy and open it in the shared space;
// they differ in who keeps the link, the account server or the device. The fixture holds the steps
// they have in common: signing in with three members, making a link, and moving through the shared
// space. Lists are filled by replies that come later, so a row is waited for by name, or by name
// and device path, before it is used. The first test also shares with a user, downloads a received
// file and deletes the sent share.
constexpr int kWaitMs = 30000;

using testkit::rowNamed;

bool waitForRow(SpaceScreen *screen, const QString &name) {
  return testkit::waitForRow(screen, name, kWaitMs);
}

// A row of the name at that device path (the rows of the level left stay
// until the new level's reply replaces them).
bool waitForRowAt(SpaceScreen *screen, const QString &name, const QString &path) {
  return testkit::waitUntil(
      [&] {
        // The row is looked up on each poll since a reply can move or remove it. A negative index
        // means there is no such row, and the test on it keeps fullName from being asked about
        // one.
        const int row = rowNamed(screen, name);
        return row >= 0 && screen->viewModel()->rows().fullName(row) == path;
      },
      kWaitMs);
}

// The caller names the widget type and the compiler deduces the match, as in
// waitForTopLevel<NotifyPanel>(...). Callers check for null before they use the result.
template <class W, class Match>
W *waitForTopLevel(const Match &match) {
  return testkit::waitForShown<W>(match, kWaitMs);
}

// Helpers that return a pointer record failures with EXPECT or hand back null, because ASSERT
// works only in functions returning void. The tests therefore assert on what they get.
class ShareKitTest : public testkit::AccountHomeTest {
 protected:
  // Signs in with the account, whose server lists three users of the device.
  void signIn(demotest::DemoDeviceHarness &demo, testkit::FakeAccountServer &account) {
    // Uid 1000 is the user who signs in; the other two are the ones the share window can offer.
    account.addMember({.uid = "1000", .username = "me", .nickname = "我", .admin = 1});
    account.addMember({.uid = "1001", .username = "xiaoming", .nickname = "王小明"});
    account.addMember(
        {.uid = "1002", .username = "lihua", .nickname = "李华", .avatar = "file:///etc/passwd"});
    // The class name is needed: a plain signIn would find this very method and call itself without
    // end.
    AccountHomeTest::signIn(demo, account);
  }
  // Shares the file at the top of the private space by link and answers
  // with the window in its result mode.
  SettingShareFilesWindow *makeLink(SpaceScreen *space, const QString &name) {
    EXPECT_TRUE(waitForRow(space, name));
    // A selection left from an earlier step would otherwise be shared along with the file.
    space->viewModel()->clearSelection();
    space->viewModel()->selectRow(rowNamed(space, name));
    space->viewModel()->contextMenuShowShareView();
    auto *window = waitForTopLevel<SettingShareFilesWindow>([](SettingShareFilesWindow *) { return true; });
    if (!window) return nullptr;
    EXPECT_EQ(window->viewModel()->mode(), ShareMode::Link);
    window->shareInnerBtn()->click();
    // If the mode never changes, the failure is recorded but the window is still returned, so a
    // caller's null check alone does not prove that a link was made.
    EXPECT_TRUE(
        testkit::waitUntil([&] { return window->viewModel()->mode() == ShareMode::Result; }, kWaitMs));
    return window;
  }
  SharedSpaceScreen *showShared(HomeController *controller) {
    controller->viewModel().showSpaceButton(HomeChild::Shared);
    return qobject_cast<SharedSpaceScreen *>(controller->viewModel().child(HomeChild::Shared));
  }
  // Index 0 holds the shares sent, 1 the shares received and 2 the links.
  static void segment(SharedSpaceScreen *shared, int index) {
    QTest::mouseClick(shared->sharedSegmentButtons().at(index), Qt::LeftButton);
  }
  // The row must already be listed: the file info is dereferenced without a check, so callers wait
  // for the row first.
  static void enter(SpaceScreen *screen, const QString &name) {
    screen->viewModel()->enterFolderWithFileInfo(
        *screen->viewModel()->rows().fileInfo(rowNamed(screen, name)));
  }
};

TEST_F(ShareKitTest, AccountLinksSharesWithUsersAndTheSharedSpaceOnTheDemoDevice) {
  demotest::DemoDeviceHarness demo;
  testkit::FakeAccountServer account(authority());
  const QString downloads = m_sandbox.root() + QStringLiteral("/downloads");
  QDir().mkpath(downloads);
  // Points downloads into the sandbox before the client starts; the received file is looked for
  // there later.
  DRVUserDefault::setDownloadPathSetting(downloads);
  demotest::writeFile(demo.root() + QStringLiteral("/plan.txt"), "day one: the sea\n");
  ASSERT_NO_FATAL_FAILURE(signIn(demo, account));
  {
    ClientApp client(options());
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
    ASSERT_NE(space, nullptr);

    // A link on the account server, with the file's device id.
    SettingShareFilesWindow *window = makeLink(space, QStringLiteral("plan.txt"));
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(account.links().size(), 1u);
    // A copy, so that the code and password stay at hand for the clipboard checks further down,
    // whatever happens to the server's list.
    const testkit::FakeAccountServer::Link link = account.links().front();
    EXPECT_EQ(link.title, QStringLiteral("plan.txt"));
    // Seconds: 7 * 86400 = 604800, seven days. The test never touches the duration, so this is
    // what the window uses by itself.
    EXPECT_EQ(link.duration, 7 * 86400);
    const QJsonArray files = QJsonDocument::fromJson(link.files.toUtf8()).array();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0][QStringLiteral("name")].toString(), QStringLiteral("plan.txt"));
    const QString linkText = account.centerIp() + QStringLiteral("/s/#/") + link.code;
    EXPECT_EQ(window->linkResultField()->text(), linkText);
    // Nothing was clicked to copy: making the link already fills the clipboard with the link and
    // its password on two lines.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("链接：") + linkText + QStringLiteral("\n提取码：") + link.password);
    // Three members less the signed-in one leaves two tiles.
    EXPECT_TRUE(testkit::waitUntil([&] { return window->tiles().size() == 2; }, kWaitMs))
        << "the signed-in user is not offered";
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(window, QStringLiteral("ShareKit_accountLink")).isEmpty());

    // The same file to the second user: the window closes after it.
    space->viewModel()->contextMenuShowShareView();
    // The file is still selected from makeLink. The window that showed the result is used again
    // and must be back in its link mode at once, without a wait.
    ASSERT_EQ(window->viewModel()->mode(), ShareMode::Link);
    ASSERT_TRUE(testkit::waitUntil([&] { return window->tiles().size() == 2; }, kWaitMs));
    window->viewModel()->chooseSegment(SettingShareFilesViewModel::kUsersTag);
    // Pins down the order of the members, so that ticking index 0 below is sure to mean uid 1001.
    ASSERT_EQ(window->viewModel()->members().first().user.uid, QStringLiteral("1001"));
    window->viewModel()->setMemberTicked(0, true);
    window->shareInnerBtn()->click();
    EXPECT_TRUE(testkit::waitUntil([&] { return !window->isVisible(); }, kWaitMs));

    // The shared space: the share sent, the share received, the link.
    SharedSpaceScreen *shared = showShared(controller);
    ASSERT_NE(shared, nullptr) << "the shared space is the real screen";
    EXPECT_EQ(home->homeScreen()->childStack()->currentWidget(), shared);
    // No segment is clicked before this: the shared space opens on the shares sent.
    ASSERT_TRUE(waitForRow(shared, QStringLiteral("plan.txt")));
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("ShareKit_sent")).isEmpty());

    segment(shared, 1);
    ASSERT_TRUE(waitForRow(shared, QStringLiteral("家庭照片")));
    // The file was only sent, so its row must have gone once the received shares are listed.
    EXPECT_LT(rowNamed(shared, QStringLiteral("plan.txt")), 0);
    enter(shared, QStringLiteral("家庭照片"));
    // The share and the folder inside it have the same name, so the name alone would match the row
    // of the level just left. The path tells that the inner level has arrived, and only then is
    // the folder entered again.
    ASSERT_TRUE(waitForRowAt(shared, QStringLiteral("家庭照片"), QStringLiteral("/.Share/1001/家庭照片")));
    enter(shared, QStringLiteral("家庭照片"));
    ASSERT_TRUE(
        waitForRowAt(shared, QStringLiteral("行程.txt"), QStringLiteral("/.Share/1001/家庭照片/行程.txt")));
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("ShareKit_insideReceived")).isEmpty());
    // A received file downloads byte-exact under its own name.
    const QByteArray expected =
        demotest::readFile(demo.root() + QStringLiteral("/.Share/1001/家庭照片/行程.txt"));
    // With an empty expectation the comparison below could succeed before anything was downloaded.
    ASSERT_FALSE(expected.isEmpty());
    shared->viewModel()->selectRow(rowNamed(shared, QStringLiteral("行程.txt")));
    shared->viewModel()->contextMenuDownloadFile();
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return demotest::readFile(downloads + QStringLiteral("/行程.txt")) == expected; }, kWaitMs));

    // The link's files are found on the device by their ids; the strip copies the link.
    segment(shared, 2);
    // The received share was left two levels down; the links have to start again from the top
    // level.
    ASSERT_TRUE(testkit::waitUntil([&] { return shared->viewModel()->pathIndex() == 0; }, kWaitMs));
    ASSERT_TRUE(waitForRow(shared, QStringLiteral("plan.txt")));
    shared->viewModel()->selectRow(0);
    QTest::mouseClick(shared->copyLinkBtn(), Qt::LeftButton);
    // This text differs from the one copied by the share window: a plain colon and a blank follow
    // 提取码 here, a full-width colon there.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("链接：") + linkText + QStringLiteral("\n提取码: ") + link.password);
    shared->viewModel()->clearSelection();
    enter(shared, QStringLiteral("plan.txt"));
    // Entering the link leads to the original file at its own path on the device, not to a copy
    // under /.Share.
    EXPECT_TRUE(waitForRowAt(shared, QStringLiteral("plan.txt"), QStringLiteral("/plan.txt")));

    // The sent share is deleted after the confirmation.
    segment(shared, 0);
    ASSERT_TRUE(waitForRow(shared, QStringLiteral("plan.txt")));
    shared->viewModel()->selectRow(rowNamed(shared, QStringLiteral("plan.txt")));
    QTest::mouseClick(shared->cancelLinkBtn(), Qt::LeftButton);
    // Matched by its text, so that only the question about deleting the share is answered with OK.
    auto *question = waitForTopLevel<NotifyPanel>(
        [](NotifyPanel *panel) { return panel->messageLabel->text() == QStringLiteral("确定删除分享？"); });
    ASSERT_NE(question, nullptr);
    question->okBtn->click();
    // The one share sent was the only row, so deleting it must leave the list empty.
    EXPECT_TRUE(testkit::waitUntil([&] { return shared->viewModel()->rows().count() == 0; }, kWaitMs));
    delete home;
  }
}

// The same steps as for an account link, but with feature44 set to on the device makes and keeps
// the link, and the account server must hold none.
TEST_F(ShareKitTest, ADeviceThatKeepsItsLinksMakesListsAndCopiesThem) {
  demotest::DemoDeviceHarness demo(
      std::map<QString, QString>{{QStringLiteral("feature44"), QStringLiteral("on")}});
  testkit::FakeAccountServer account(authority());
  demotest::writeFile(demo.root() + QStringLiteral("/plan.txt"), "day one: the sea\n");
  ASSERT_NO_FATAL_FAILURE(signIn(demo, account));
  {
    ClientApp client(options());
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
    ASSERT_NE(space, nullptr);

    SettingShareFilesWindow *window = makeLink(space, QStringLiteral("plan.txt"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(account.links().empty()) << "the device keeps this link";
    const QString made = window->linkResultField()->text();
    EXPECT_TRUE(made.startsWith(demo.device().baseUrl() + QStringLiteral("/share/"))) << made.toStdString();
    const QString clip = QGuiApplication::clipboard()->text();
    // Only the beginning is compared, since the link's password is not known to the test here.
    EXPECT_TRUE(clip.startsWith(QStringLiteral("链接：") + made + QStringLiteral("\n提取码：")));
    window->closeWindow();

    SharedSpaceScreen *shared = showShared(controller);
    ASSERT_NE(shared, nullptr);
    segment(shared, 2);
    ASSERT_TRUE(waitForRow(shared, QStringLiteral("plan.txt")));
    shared->viewModel()->selectRow(rowNamed(shared, QStringLiteral("plan.txt")));
    QTest::mouseClick(shared->copyLinkBtn(), Qt::LeftButton);
    // section('\n', 0, 0) takes the text before the first line break, so the link is compared and
    // the password line is left out.
    EXPECT_EQ(QGuiApplication::clipboard()->text().section('\n', 0, 0), QStringLiteral("链接：") + made);
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("ShareKit_deviceLinks")).isEmpty());
    shared->viewModel()->clearSelection();
    enter(shared, QStringLiteral("plan.txt"));
    EXPECT_TRUE(waitForRowAt(shared, QStringLiteral("plan.txt"), QStringLiteral("/plan.txt")));
    delete home;
  }
}

}  // namespace

}  // namespace ShareKitTestFile
