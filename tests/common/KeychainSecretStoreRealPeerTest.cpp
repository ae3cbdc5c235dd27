// The keychain store against a real Secret Service: gnome-keyring on a private
// D-Bus session bus. The outer test starts this test binary again under
// dbus-run-session, with HOME and the runtime folder in a temporary folder, so
// the user's own keyring and bus are never touched and the bus (whose loss
// ends any process still connected to it) lives exactly as long as the inner
// run. The inner suite runs only there and skips everywhere else.

#include "common/AppIdentity.h"
#include "common/DRVUserDefault.h"
#include "common/MainKeychain/MainKeychain.h"
#include "common/SecretQueue.h"
#include "common/SecretStore.h"
#include "fakes/EventLoop.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

constexpr char kInnerSwitch[] = "DRV_KEYCHAIN_PRIVATE_BUS";

TEST(KeychainSecretStoreRealPeerTest, RunsAgainstGnomeKeyringOnAPrivateBus) {
  for (const char *program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"})
    ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
        << program << " is not installed (packages dbus, gnome-keyring, libsecret-tools)";

  testkit::SessionSandbox box;
  const QString runtime = box.root() + QStringLiteral("/run");
  ASSERT_TRUE(QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QLatin1String(kInnerSwitch), QStringLiteral("1"));
  env.insert(QStringLiteral("HOME"), box.home());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

  QProcess inner;
  inner.setProcessEnvironment(env);
  inner.setProcessChannelMode(QProcess::MergedChannels);
  inner.start(QStringLiteral("dbus-run-session"),
              {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
               QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=DISABLED_KeychainOnPrivateBusRealPeerTest.*")});
  ASSERT_TRUE(inner.waitForStarted(10000));
  ASSERT_TRUE(inner.waitForFinished(240000)) << "the inner run did not end";
  const QByteArray output = inner.readAll();
  EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit) << output.constData();
  EXPECT_EQ(inner.exitCode(), 0) << output.constData();
  EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.constData();
}

// Disabled, so that only the run above starts it (on its private bus).
class DISABLED_KeychainOnPrivateBusRealPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qEnvironmentVariableIsSet(kInnerSwitch))
        << "runs only on the private bus that KeychainSecretStoreRealPeerTest starts";

    // --unlock creates the login keyring with the password read from standard
    // input; the daemon then detaches and ends with the bus.
    QProcess keyring;
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    ASSERT_TRUE(keyring.waitForStarted(10000));
    keyring.write("test-only-password");
    keyring.closeWriteChannel();
    ASSERT_TRUE(keyring.waitForFinished(20000));
    ASSERT_TRUE(testkit::waitUntil([] { return secretServiceOnBus(); }, 20000))
        << "no Secret Service on the bus";

    m_box = std::make_unique<testkit::SessionSandbox>();
    SecretStore::setShared(std::make_shared<KeychainSecretStore>(AppIdentity::bundleIdentifier()));
  }

  void TearDown() override { m_box.reset(); }  // puts the previous secret store back

  static bool secretServiceOnBus() {
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:org.freedesktop.secrets")});
    return ask.waitForFinished(10000) && ask.readAllStandardOutput().contains("boolean true");
  }

  // What the keyring itself holds for an item, read by another program.
  static QByteArray lookUp(const QString &key) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               AppIdentity::bundleIdentifier(), QStringLiteral("user"), key});
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput();
  }

  std::unique_ptr<testkit::SessionSandbox> m_box;
};

TEST_F(DISABLED_KeychainOnPrivateBusRealPeerTest, SecretsLiveInTheKeyringAndLogoutErasesThem) {
  UserInfo info;
  info.setNickname(QStringLiteral("Alice"));
  info.setSn(QStringLiteral("SN0001"));
  info.setSession(QStringLiteral("sess-REAL-1"));
  info.setAccess_token(QStringLiteral("at-REAL-2"));
  info.setMarvekUserMM(QStringLiteral("pw-REAL-3"));
  DRVUserDefault::setLastUserInfo(info);
  SecretQueue::settle();  // the queued items reach the keyring

  QFile file(m_box->settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("REAL-"));
  EXPECT_FALSE(lookUp(QStringLiteral("userInfo.session")).isEmpty()) << "item not in the keyring";

  const auto back = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->session(), info.session());
  EXPECT_EQ(back->access_token(), info.access_token());
  EXPECT_EQ(back->marvekUserMM(), info.marvekUserMM());
  EXPECT_FALSE(back->refresh_token().has_value());

  DRVUserDefault::clearLastUserSecrets();
  SecretQueue::settle();
  EXPECT_TRUE(lookUp(QStringLiteral("userInfo.session")).isEmpty());
  const auto afterLogout = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(afterLogout);
  EXPECT_FALSE(afterLogout->session().has_value());
  EXPECT_EQ(afterLogout->nickname(), info.nickname());
}

TEST_F(DISABLED_KeychainOnPrivateBusRealPeerTest, InstallationIdentifierItemIsReplacedWhenTheCacheIsEmpty) {
  const auto first = MainKeychain::getDeviceIDInKeychain();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(MainKeychain::load(AppIdentity::bundleIdentifier()), first);
  DRVUserDefault::setMainKeyChainID(QString(""));
  const auto second = MainKeychain::getDeviceIDInKeychain();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first, second);
  EXPECT_EQ(MainKeychain::load(AppIdentity::bundleIdentifier()), second);
  EXPECT_TRUE(MainKeychain::deleteItem(AppIdentity::bundleIdentifier()));
  EXPECT_FALSE(MainKeychain::load(AppIdentity::bundleIdentifier()).has_value());
}

}  // namespace
