// Binding a Baidu account end to end on a virtual X server: the home
// window's Baidu page on the demo device (its Baidu app serving several
// users, no account bound yet) shows the placeholder; its button opens the
// binding window, whose web view loads the stand-in OAuth host's page over
// HTTPS; the page redirects to the client's scheme with the state it was
// sent; the code is exchanged at the stand-in host, the device binds the
// tokens, the window closes and the page lists the netdisk.
#include "../BaiduHomeTestKit.h"

#include "DemoBaidu.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/Screenshot.h"
#include "fakes/ShownWidgets.h"
#include "network/server/BaiduSettings.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/baidu/BaiduSyncScreen.h"
#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"
#include "ui/widgets/home/HomeController.h"

#include <QDir>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr int kWait = 30000;
const QString kCode = QStringLiteral("DEMO-CODE-1");
const QString kSecret = QStringLiteral("demoSecretDemoSecretDemoSecret01");

class BaiduBindingXvfbTest : public testkit::BaiduHomeTest {
 protected:
  void SetUp() override {
    BaiduHomeTest::SetUp();
    // The web engine verifies certificates against the NSS database in $HOME.
    const QString db = qEnvironmentVariable("HOME") + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(db);
    ASSERT_EQ(QProcess::execute(QStringLiteral("certutil"), {"-N", "-d", "sql:" + db, "--empty-password"}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("certutil"), {"-A", "-d", "sql:" + db, "-n", "test-ca", "-t",
                                                             "C,,", "-i", authority().caCertificatePath()}),
              0);
    // The stand-in Baidu host: the OAuth page redirects at once with the
    // state it was sent; the token exchange; the netdisk listing.
    m_pan.route("GET", QStringLiteral("/oauth/2.0/authorize"), [](const testkit::RecordedRequest &r) {
      QUrlQuery back;
      back.addQueryItem(QStringLiteral("code"), kCode);
      back.addQueryItem(QStringLiteral("state"), r.query.value(QStringLiteral("state")));
      return testkit::Reply::empty(302).withHeader(
          "Location", "marvektuvelink://baidu_netdisk?" + back.toString(QUrl::FullyEncoded).toUtf8());
    });
    m_pan.routePrefix("*", QStringLiteral("/oauth/2.0/token"),
                      testkit::Reply::json(QByteArrayLiteral(
                          R"({"access_token":"demo-at","refresh_token":"demo-rt","expires_in":2592000})")));
    m_pan.routePrefix("GET", QStringLiteral("/rest/2.0/xpan/file"), [](const testkit::RecordedRequest &r) {
      return testkit::Reply::json(demo::DemoBaidu::netdiskListReply(
          r.query.value(QStringLiteral("dir")), r.query.value(QStringLiteral("page")).toLongLong(),
          r.query.value(QStringLiteral("num")).toLongLong()));
    });
    const QString host = QUrl(m_pan.baseUrl()).authority();
    DRVUserDefault::setValue(BaiduSettings::kOAuthHostKey, host);
    DRVUserDefault::setValue(BaiduSettings::kPanHostKey, host);
    DRVUserDefault::setValue(BaiduSettings::kClientSecretKey, kSecret);
    ASSERT_NO_FATAL_FAILURE(openHome(m_demo));
  }

  demotest::DemoDeviceHarness m_demo{std::map<QString, QString>{{"feature57", "on"}, {"baidu_bound", "off"}}};
};

TEST_F(BaiduBindingXvfbTest, ThePlaceholdersButtonBindsOnTheDeviceAndThePageLists) {
  m_controller->viewModel().selectService(QStringLiteral("baidu"));
  auto *page = qobject_cast<BaiduSyncScreen *>(m_controller->viewModel().child(HomeChild::Baidu));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return page->loginView() != nullptr; }, kWait))
      << m_demo.device().calls().join('|').toStdString();

  page->doBindBaiduAccount();
  auto *window =
      testkit::waitForShown<BaiduAccountBindWindow>([](BaiduAccountBindWindow *) { return true; }, kWait);
  ASSERT_NE(window, nullptr);
  // The code reaches the exchange, the device binds, the window goes and
  // the page lists the netdisk's first page.
  ASSERT_TRUE(testkit::waitUntil([&] { return page->itemModel()->rowCount() == 200; }, kWait))
      << m_demo.device().calls().join('|').toStdString();
  EXPECT_EQ(page->loginView(), nullptr);
  EXPECT_FALSE(window->isVisible());

  const QList<testkit::RecordedRequest> pages = m_pan.requestsTo(QStringLiteral("/oauth/2.0/authorize"));
  ASSERT_EQ(pages.size(), 1);
  EXPECT_FALSE(pages.first().target.contains("client_secret"));
  EXPECT_FALSE(pages.first().target.contains(kSecret.toLatin1()));
  const QList<testkit::RecordedRequest> tokens = m_pan.requestsTo(QStringLiteral("/oauth/2.0/token"));
  ASSERT_EQ(tokens.size(), 1);
  EXPECT_EQ(tokens.first().query.value(QStringLiteral("code")), kCode);
  EXPECT_TRUE(m_demo.device().calls().join('|').contains(QStringLiteral("bind")))
      << m_demo.device().calls().join('|').toStdString();
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->baidu_refreshToken(), QStringLiteral("demo-rt"));
}

}  // namespace
