// The sign-in roads through the composition root, on a virtual X server with
// a real web view, against the fake account server on 127.0.0.1: a confirmed
// QR code and a web sign-on both end in the device list with the sign-in
// window closed.
#include "app/SignInFlow.h"

#include "app/ClientApp.h"
#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/signin/SignInTestKit.h"
#include "ui/model/signin/SignInViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/signin/SignInScreen.h"
#include "ui/widgets/signin/web/WebSignOnSheet.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QWebEngineView>

namespace {

class SignInFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString db = sandbox.home() + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(db);
    ASSERT_EQ(QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", "sql:" + db, "--empty-password"}),
              0);
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("certutil"), {"-A", "-d", "sql:" + db, "-n", "test-ca", "-t", "C,,",
                                                       "-i", account.authority().caCertificatePath()}),
        0);
    options.settingsFile = sandbox.settingsFile();
    options.homeFolder = sandbox.home();
    options.installCrashCatcher = false;
    options.secrets = secrets;
    account.applySettings();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(account.http().port());
    DRVUserDefault::setValue(QStringLiteral("SIGNON_ACCOUNT_HOST"), host);
    DRVUserDefault::setValue(QStringLiteral("SIGNON_STORE_HOST"), host);
    account.http().route(
        "GET", QStringLiteral("/cnwebauthnv3/preLogin"),
        testkit::Reply::text("<html><head><title>Sign on</title></head><body>sign on</body></html>", 200,
                             "text/html; charset=utf-8"));
  }
  static QWidget *slot(ClientApp &client, WindowSlot which) {
    return qobject_cast<QWidget *>(client.registry().controller(which));
  }
  bool endsInTheDeviceList(ClientApp &client, ShellWindow *signIn) {
    return testkit::waitUntil(
        [&] {
          QWidget *list = slot(client, WindowSlot::DeviceList);
          return list && list->isVisible() && !signIn->isVisible();
        },
        30000);
  }

  testkit::SessionSandbox sandbox;
  signintest::FakeAccountServer account;
  std::shared_ptr<testkit::FakeSecretStore> secrets = std::make_shared<testkit::FakeSecretStore>();
  ClientApp::Options options;
};

TEST_F(SignInFlowTest, AConfirmedQrCodeEndsInTheDeviceList) {
  account.queueStates({QJsonObject{{"state", 2}}, QJsonObject{{"state", 1},
                                                              {"access_token", "AT-qr"},
                                                              {"refresh_token", "RT-qr"},
                                                              {"sn", "W47Q1"},
                                                              {"lan_ip", "192.168.5.6"},
                                                              {"code", "C1"}}});
  ClientApp client(options);
  ShellWindow *signIn = client.start();
  ASSERT_TRUE(endsInTheDeviceList(client, signIn));
  EXPECT_FALSE(client.signIn().model()->isPolling());
  const QList<testkit::RecordedRequest> lists =
      account.http().requestsTo(signintest::FakeAccountServer::kDevices);
  ASSERT_EQ(lists.size(), 1);
  EXPECT_EQ(lists.first().query.value("token"), QStringLiteral("AT-qr"));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->sn(), QStringLiteral("W47Q1"));
  EXPECT_TRUE(testkit::waitUntil([&] { return client.signIn().webSheet() == nullptr; })) << "the sheet went";
}

TEST_F(SignInFlowTest, AWebSignOnEndsInTheDeviceList) {
  ClientApp client(options);
  ShellWindow *signIn = client.start();
  auto *screen = signIn->findChild<SignInScreen *>();
  ASSERT_NE(screen, nullptr);
  screen->loginBtn->click();
  WebSignOnSheet *sheet = client.signIn().webSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(account.http().waitForRequestsTo(signintest::FakeAccountServer::kCodeState, 1, 30000))
      << "the QR poll goes on behind the web sheet";
  ASSERT_TRUE(
      testkit::waitUntil([&] { return sheet->webView->title() == QStringLiteral("Sign on"); }, 30000));
  sheet->webView->page()->runJavaScript(
      QStringLiteral("location.href = "
                     "'https://127.0.0.1:%1/callback/tuvelink?marvekid.wust=TK-9&marvekid.action=login';")
          .arg(account.http().port()));
  ASSERT_TRUE(endsInTheDeviceList(client, signIn));
  EXPECT_EQ(
      account.http().requestsTo(signintest::FakeAccountServer::kTicketLogin).first().query.value("code"),
      QStringLiteral("TK-9"));
  ASSERT_NE(DRVGlobalInfo::getGlobalUserInfo(), nullptr);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->access_token(), QStringLiteral("AT-web-1"));
  EXPECT_FALSE(client.signIn().model()->isPolling()) << "closing the sign-in window ends the poll";
}

}  // namespace
