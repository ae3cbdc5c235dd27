// The README's road with an account, as `DEMO_ACCOUNT_SERVER=1 scripts/run.sh`
// runs it, on a virtual X server (the sign-in's device step runs in the web
// sign-on sheet): the fake account server of tools/account-server beside the
// demo device, the QR code of the sign-in window confirming itself, the
// client reaching the demo device with the account's token, and a file of
// the private space shared by a link kept on the account server; the shared
// space's users come from the account server too.
#include "../ClientAppTestKit.h"

#include "AccountSignIn.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/Screenshot.h"
#include "fakes/ShownWidgets.h"
#include "fakes/SpaceScreenRows.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/share/SettingShareFilesWindow.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr int kWaitMs = 60000;

// The desktop's keychain answers through a nested event loop, as the
// client's keychain store waits for its job: posted work (a window's close)
// runs inside every secret call.
class NestedLoopSecrets : public testkit::FakeSecretStore {
 public:
  bool write(const QString &key, const QByteArray &data) override {
    spin();
    return FakeSecretStore::write(key, data);
  }
  std::optional<QByteArray> read(const QString &key) override {
    spin();
    return FakeSecretStore::read(key);
  }
  bool remove(const QString &key) override {
    spin();
    return FakeSecretStore::remove(key);
  }

 private:
  static void spin() {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
  }
};

class AccountJourneyXvfbTest : public ::testing::Test {
 protected:
  void TearDown() override { DRVNetworkManager::resetForTesting(); }

  testkit::SessionSandbox m_box;
  testkit::FakeAccountServer m_account;  // plain HTTP on 127.0.0.1, as the tool runs it
  // The device takes the account's token, as run.sh starts it.
  demotest::DemoDeviceHarness m_demo{std::map<QString, QString>{{"account_token", m_account.token()}}};
};

TEST_F(AccountJourneyXvfbTest, TheQrCodeSignsInWithTheAccountAndAFileIsSharedByLink) {
  demoaccount::AccountSignIn::addDemoUsers(m_account);
  demoaccount::AccountSignIn signIn(m_account,
                                    {.address = QStringLiteral("127.0.0.1:%1").arg(m_demo.device().port())},
                                    /*pollsBeforeScan*/ 0);
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_account.centerIp());
  ClientApp::Options options = sandboxOptions(m_box);
  options.secrets = std::make_shared<NestedLoopSecrets>();
  QList<int> exits;
  options.exit = [&exits](int status) { exits << status; };
  options.trayAvailable = [] { return false; };  // closing the last window would quit
  ClientApp client(options);
  ASSERT_NE(client.start(), nullptr);

  // The QR code confirms itself; the home window lists the device.
  HomeWindow *home = nullptr;
  SpaceScreen *space = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        home = qobject_cast<HomeWindow *>(client.registry().controller(WindowSlot::Home));
        auto *controller = home && home->isVisible() ? home->findChild<HomeController *>() : nullptr;
        space = controller ? qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace))
                           : nullptr;
        return space && testkit::rowNamed(space, QStringLiteral("docs")) >= 0;
      },
      kWaitMs))
      << "signed in with the account: " << signIn.confirmedCodes() << " code(s) confirmed";
  EXPECT_TRUE(exits.isEmpty()) << "the sign-in window's close on the way home quits nothing";
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->loginMode(), 1) << "an account sign-in, not local mode";
  EXPECT_EQ(record->access_token(), m_account.token());

  // 分享 a file: a link on the account server.
  space->viewModel()->enterFolderWithFileInfo(
      *space->viewModel()->rows().fileInfo(testkit::rowNamed(space, QStringLiteral("docs"))));
  ASSERT_TRUE(testkit::waitForRow(space, QStringLiteral("readme.txt"), kWaitMs));
  space->viewModel()->clearSelection();
  space->viewModel()->selectRow(testkit::rowNamed(space, QStringLiteral("readme.txt")));
  space->viewModel()->contextMenuShowShareView();
  auto *window =
      testkit::waitForShown<SettingShareFilesWindow>([](SettingShareFilesWindow *) { return true; }, kWaitMs);
  ASSERT_NE(window, nullptr) << "the share window, not the local-mode notice";
  window->shareInnerBtn()->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return m_account.links().size() == 1; }, kWaitMs));
  EXPECT_EQ(m_account.links().front().title, QStringLiteral("readme.txt"));
  ASSERT_TRUE(testkit::waitUntil([&] { return !window->linkResultField()->text().isEmpty(); }, kWaitMs));
  EXPECT_TRUE(window->linkResultField()->text().endsWith(m_account.links().front().code));
  testkit::saveScreenshot(window, QStringLiteral("account-journey-share-link"));
}

}  // namespace
