// Local-mode sign-in end to end: the composition root's sheet against the
// demo device on 127.0.0.1, to the saved session record and the home window,
// and the automatic sign-in of the next start.
#include "app/ClientApp.h"
#include "app/LocalModeEntry.h"

#include "ClientAppTestKit.h"
#include "DemoDevice.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/RefusingKeychain.h"
#include "fakes/Screenshot.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/local/LocalModeLoginViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/local/LocalModeLoginSheet.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs each test against its own demo device and a client built from the options inherited from
// the base fixture. A test opens the sign-in window, then the local-mode sheet, fills in the
// address and account, clicks the button and polls until the outcome shows in the widgets. Results
// are then read from process-wide state (the global user info, the user defaults, the network
// manager) as well as from the windows. That state outlives a client object, which is why the
// restart test resets the user info between its two clients.
class LocalModeEntryTest : public ClientAppFixture {
 protected:
  void SetUp() override {
    // A fatal assertion inside the base only returns from the base, so this wrapper is needed to
    // stop here as well.
    ASSERT_NO_FATAL_FAILURE(ClientAppFixture::SetUp());
    demo::DemoConfig config;
    config.root = dir.filePath(QStringLiteral("device"));
    config.password = QStringLiteral("demo-pass");
    device = std::make_unique<demo::DemoDevice>(config);
    ASSERT_TRUE(device->start()) << device->lastError().toStdString();
  }
  void TearDown() override {
    DRVMessagePushManager::cancelCurrentTask();
    device->stop();
    ClientAppFixture::TearDown();
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(device->port()); }
  // An empty Home slot casts to null and reads as false, so this can be polled from before the
  // window exists.
  bool homeIsOpen(ClientApp &client) const {
    auto *home = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::Home));
    return home && home->isVisible();
  }

  std::unique_ptr<demo::DemoDevice> device;
};

TEST_F(LocalModeEntryTest, SignsInToTheDemoDeviceAndSignsInAgainAtTheNextStart) {
  {
    // The inner scope destroys this client before the settings file is read and the second client
    // is built.
    ClientApp client(options);
    EXPECT_EQ(client.localMode().open(false), nullptr) << "no sign-in window yet";
    client.showSignInWindow();
    // Signing in may hide or delete these windows. QPointer turns null on deletion, so the later
    // checks accept either result.
    QPointer<QWidget> signIn = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::SignIn));
    QPointer<LocalModeLoginSheet> sheet = client.localMode().open(false);
    ASSERT_TRUE(sheet);
    // Typing goes through the input widgets; the other tests write to the view model directly.
    QTest::keyClicks(sheet->IPTextLabel, address());
    QTest::keyClicks(sheet->nameLabel, QStringLiteral("admin"));
    QTest::keyClicks(sheet->passLabel, QStringLiteral("demo-pass"));
    sheet->loginBtn->click();
    ASSERT_TRUE(testkit::waitUntil([&] { return homeIsOpen(client); }, 15000));
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible()) << "the sheet closed";
    EXPECT_TRUE(signIn.isNull() || !signIn->isVisible()) << "the sign-in window closed";
    testkit::saveScreenshot(qobject_cast<QWidget *>(client.registry().controller(WindowSlot::Home)),
                            QStringLiteral("local_login_home"));

    const auto current = DRVGlobalInfo::getGlobalUserInfo();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->loginMode(), 1);
    EXPECT_EQ(current->loginStat(), 2);
    EXPECT_EQ(current->baseUrl(), QStringLiteral("http://") + address());
    // value_or makes a missing token fail the same way as an empty one.
    EXPECT_FALSE(current->session().value_or(QString()).isEmpty()) << "the device's session token";
    EXPECT_EQ(current->sn(), QStringLiteral("DEMO0000000001"));
    EXPECT_NE(DRVNetworkManager::getNetworkManagerHandler(), nullptr) << "the device session started";
  }
  // The saved session: the record in the settings, the password in the keychain.
  EXPECT_TRUE(DRVUserDefault::getIsAutoLogin());
  QFile settings(options.settingsFile);
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_FALSE(settings.readAll().contains("demo-pass"));
  EXPECT_TRUE(secrets->read(QStringLiteral("userInfo.marvekUsermm")).has_value());

  // The next start signs in by itself.
  DRVGlobalInfo::reset();
  // The same options lead to the same settings file and secret store, the route by which the first
  // sign-in reaches this client.
  ClientApp client(options);
  client.showSignInWindow();
  QPointer<LocalModeLoginSheet> sheet = client.localMode().open(true);
  ASSERT_TRUE(sheet);
  // No wait separates open(true) from these checks, so the fields must be filled by the time it
  // returns. The button is never clicked here, so the home window can only come from the automatic
  // sign-in.
  EXPECT_EQ(sheet->IPTextLabel->text(), address());
  EXPECT_EQ(sheet->nameLabel->text(), QStringLiteral("admin"));
  EXPECT_EQ(sheet->passLabel->text(), QStringLiteral("demo-pass"));
  ASSERT_TRUE(testkit::waitUntil([&] { return homeIsOpen(client); }, 15000));
}

// A locked keyring whose prompt the user cancels: the sign-in goes on, asks
// the keyring once for all its secrets, and says once, on the home window,
// that it will not be remembered.
TEST_F(LocalModeEntryTest, ARefusingKeyringIsAskedOnceAndTheWindowSaysSo) {
  // The test shares this state with the store, so it can still read the count after the client has
  // taken the options.
  auto keyring = std::make_shared<testkit::RefusingKeychain::State>();
  options.secrets = testkit::RefusingKeychain::store(keyring);
  ClientApp client(options);
  client.showSignInWindow();
  QPointer<LocalModeLoginSheet> sheet = client.localMode().open(false);
  ASSERT_TRUE(sheet);
  sheet->model()->setAddress(address());
  sheet->model()->setUserName(QStringLiteral("admin"));
  sheet->model()->setPassword(QStringLiteral("demo-pass"));
  sheet->loginBtn->click();
  // Adds one for a toast only if its text matches and its top-level window is Home. One such toast
  // on Home and one on another window give 1; with no Home window the result is 0.
  auto notices = [&] {
    auto *home = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::Home));
    int n = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
      for (ToastView *toast : top->findChildren<ToastView *>())
        n += toast->contentLabel()->text() == ClientApp::kSecretsNotKept && top == home;
    return n;
  };
  // Home may be visible before its toast, so both conditions are polled together.
  ASSERT_TRUE(testkit::waitUntil([&] { return homeIsOpen(client) && notices() == 1; }, 15000));
  EXPECT_EQ(keyring->asked, 1) << "one question for the whole sign-in";
  testkit::saveScreenshot(qobject_cast<QWidget *>(client.registry().controller(WindowSlot::Home)),
                          QStringLiteral("local_login_keyring_refused"));
}

TEST_F(LocalModeEntryTest, AWrongPasswordShowsTheDevicesRefusal) {
  ClientApp client(options);
  client.showSignInWindow();
  // The wait below dereferences this plain pointer, so the sheet has to outlive the failed
  // attempt.
  LocalModeLoginSheet *sheet = client.localMode().open(false);
  ASSERT_TRUE(sheet);
  sheet->model()->setAddress(address());
  sheet->model()->setUserName(QStringLiteral("admin"));
  sheet->model()->setPassword(QStringLiteral("wrong"));
  sheet->loginBtn->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return sheet->loginBtn->text() == QStringLiteral("登录"); }, 15000));
  EXPECT_FALSE(homeIsOpen(client));
  EXPECT_FALSE(DRVUserDefault::getIsAutoLogin()) << "nothing saved";
}

}  // namespace
