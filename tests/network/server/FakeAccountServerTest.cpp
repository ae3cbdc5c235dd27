// The shared fake account server, driven by the real account-server client:
// its replies must decode as the client expects, its state must follow the
// client's requests, and it must refuse a foreign token or device.
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/UserInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/SessionSandbox.h"
#include "fakes/TestCertificateAuthority.h"
#include "network/server/DRVNetworkServerManager.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>

#include <memory>

namespace {

using testkit::FakeAccountServer;

// What one completion delivered. The done flag is needed because a refused call also completes
// without data, so data alone cannot tell a refusal from a callback that never came.
struct Outcome {
  QJsonValue data;
  QString message;
  bool done = false;
};

// Points the real client at a fake server for each test: it trusts the test authority, stores the
// server's address in the settings and signs in a user with the token and serial that the server
// accepts. Tests then call the client through run() and check both the result and the server's
// state.
class FakeAccountServerTest : public ::testing::Test {
 protected:
  // One authority serves all tests of the suite, while the server it certifies is made anew for
  // each.
  static void SetUpTestSuite() { s_authority = new testkit::TestCertificateAuthority; }
  static void TearDownTestSuite() {
    delete s_authority;
    s_authority = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_authority->isValid());
    // The default TLS configuration is shared by the process, so it is saved before being replaced
    // and put back in TearDown.
    m_previousSsl = QSslConfiguration::defaultConfiguration();
    // Must be in place before the client sends anything, or it would reject the certificate of the
    // fake server.
    QSslConfiguration::setDefaultConfiguration(s_authority->trustingConfiguration());
    m_account = std::make_unique<FakeAccountServer>(*s_authority);
    ASSERT_TRUE(m_account->http().isRunning());
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_account->centerIp());
    UserInfo user;
    // Taken from the server, not written out, so that calls using the signed-in user's token and
    // device are accepted.
    user.setAccess_token(m_account->token());
    user.setSn(m_account->serial());
    DRVGlobalInfo::setGlobalUserInfo(user);
  }
  void TearDown() override {
    m_account.reset();
    QSslConfiguration::setDefaultConfiguration(m_previousSsl);
  }

  // Makes an asynchronous call look synchronous: starts it, then waits until the completion has
  // run or the time is up.
  Outcome run(const std::function<void(ServerCompletion)> &call) {
    // Shared with the callback, which holds its own reference. A completion arriving after the
    // wait has given up still writes to live memory, not to a finished stack frame.
    auto outcome = std::make_shared<Outcome>();
    call([outcome](const QJsonValue &data, const QString &message) {
      outcome->data = data;
      outcome->message = message;
      outcome->done = true;
    });
    // Waits up to ten seconds. A timeout fails the test but does not stop it, and the caller then
    // gets an outcome with done still false.
    EXPECT_TRUE(testkit::waitUntil([&] { return outcome->done; }, 10000));
    return *outcome;
  }

  FakeAccountServer &account() { return *m_account; }
  QString token() const { return m_account->token(); }
  QString sn() const { return m_account->serial(); }

 private:
  static inline testkit::TestCertificateAuthority *s_authority = nullptr;
  // Declared before the server, so it is built first and destroyed last, outliving the server and
  // TearDown.
  testkit::SessionSandbox m_sandbox;
  QSslConfiguration m_previousSsl;
  std::unique_ptr<FakeAccountServer> m_account;
};

TEST_F(FakeAccountServerTest, MembersDecodeRemoveAndRemarkFollowTheRequests) {
  // The admin flag is stored as the number 1, yet the caller must see a JSON true, which is
  // checked below.
  account().addMember({.uid = QStringLiteral("1000"), .username = QStringLiteral("owner"), .admin = 1});
  account().addMember({.uid = QStringLiteral("1001"), .username = QStringLiteral("alice"), .createAt = 7});
  Outcome list = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doFetcherUsersListToCenterWithToken(token(), sn(), std::move(done));
  });
  ASSERT_TRUE(list.data.isArray()) << list.message.toStdString();
  ASSERT_EQ(list.data.toArray().size(), 2);
  const QJsonObject alice = list.data.toArray().at(1).toObject();
  EXPECT_EQ(alice.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
  EXPECT_EQ(alice.value(QStringLiteral("create_at")).toInteger(), 7);
  EXPECT_TRUE(list.data.toArray().at(0).toObject().value(QStringLiteral("admin")).toBool());

  Outcome alias = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doModifyUserMarkWithMarkName(QStringLiteral("小爱"), QStringLiteral("1001"),
                                                          std::move(done));
  });
  EXPECT_TRUE(alias.data.isObject()) << alias.message.toStdString();
  // Looks at the server's own list, proving that the request changed its state and not just that
  // the reply looked right.
  EXPECT_EQ(account().members().at(1).alias, QStringLiteral("小爱"));

  Outcome removed = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doDeleteUserToCenterWithToken(token(), sn(), QStringLiteral("1001"),
                                                           std::move(done));
  });
  EXPECT_EQ(removed.message, QStringLiteral("删除用户成功"));
  // Only the owner is left of the two members.
  EXPECT_EQ(account().members().size(), 1u);
}

TEST_F(FakeAccountServerTest, LinksAreMadeListedAndDeleted) {
  Outcome made = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doFenXiangFilesToCenterWithTitle(
        QStringLiteral("a.txt"), 86400, QStringLiteral("[\"/a.txt\"]"), std::move(done));
  });
  // The server picks the code, so the test reads it from the reply and uses it to recognise the
  // link in the list and to delete it.
  const QString code = made.data.toObject().value(QStringLiteral("code")).toString();
  ASSERT_FALSE(code.isEmpty()) << made.message.toStdString();
  EXPECT_FALSE(made.data.toObject().value(QStringLiteral("password")).toString().isEmpty());

  Outcome listed = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doFetcherShareListToCenterWithNum(10000000, 0, std::move(done));
  });
  const QJsonArray links = listed.data.toObject().value(QStringLiteral("list")).toArray();
  ASSERT_EQ(links.size(), 1) << listed.message.toStdString();
  EXPECT_EQ(links.at(0).toObject().value(QStringLiteral("code")).toString(), code);

  // The outcome is ignored; the server's empty list of links is the proof.
  run([&](ServerCompletion done) {
    DRVNetworkServerManager::doDeleteShareRecordToCenterWithCode({code}, std::move(done));
  });
  EXPECT_TRUE(account().links().empty());
}

TEST_F(FakeAccountServerTest, InvitationCodesAndTerminals) {
  // Fixes the code in advance so that the test knows what to expect.
  account().setNextInviteCode(QStringLiteral("ABC123"));
  Outcome invite = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doGenInviteCodeToCenterWithToken(token(), sn(), QString(), std::move(done));
  });
  EXPECT_EQ(invite.data.toObject().value(QStringLiteral("code")).toString(), QStringLiteral("ABC123"));

  // Two terminals under a limit of 5, so the next call must report 2 installed and a maximum of 5.
  account().setTerminals(QStringLiteral("1001"),
                         {{QStringLiteral("t1"), QStringLiteral("mac"), QStringLiteral("MacBook"), 5},
                          {QStringLiteral("t2"), QStringLiteral("ios"), QStringLiteral("iPhone"), 6}},
                         5);
  Outcome limit = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doFetcherTerminalInfoToCenterWithUid(QStringLiteral("1001"), sn(),
                                                                  std::move(done));
  });
  EXPECT_EQ(limit.data.toObject().value(QStringLiteral("installed")).toInt(), 2);
  EXPECT_EQ(limit.data.toObject().value(QStringLiteral("max")).toInt(), 5);
  run([&](ServerCompletion done) {
    DRVNetworkServerManager::doDeleteTerminalListToCenterWithUid(QStringLiteral("1001"), sn(),
                                                                 {QStringLiteral("t1")}, std::move(done));
  });
  Outcome list = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doFetcherTerminalListToCenterWithUid(QStringLiteral("1001"), sn(),
                                                                  std::move(done));
  });
  // Deleting "t1" leaves one entry; its name shows that the right one went.
  ASSERT_EQ(list.data.toArray().size(), 1);
  EXPECT_EQ(list.data.toArray().at(0).toObject().value(QStringLiteral("name")).toString(),
            QStringLiteral("iPhone"));
}

TEST_F(FakeAccountServerTest, AForeignTokenOrDeviceAndASetRefusalAreRefused) {
  // An empty token or sn stands for the signed-in user's own, so each case names only what is
  // foreign.
  struct Case {
    QString token, sn;
    bool refusedAtAll;
  };
  // The accepted case must stay last. Unbinding changes the server for good within this test, and
  // the refused cases check that isUnbound() is still false.
  for (const Case &c : {Case{QStringLiteral("other"), QString(), true},
                        Case{QString(), QStringLiteral("SN9"), true}, Case{QString(), QString(), false}}) {
    Outcome unbind = run([&](ServerCompletion done) {
      DRVNetworkServerManager::doUnbindDeviceToCenterWithSn(
          c.sn.isEmpty() ? sn() : c.sn, c.token.isEmpty() ? token() : c.token, std::move(done));
    });
    EXPECT_EQ(account().isUnbound(), !c.refusedAtAll) << c.token.toStdString() << c.sn.toStdString();
    EXPECT_EQ(unbind.data.isUndefined() || unbind.data.isNull(), c.refusedAtAll)
        << unbind.message.toStdString();
  }
  // Refuses this path even though the token and device are valid. The check below asks only that
  // the success text is not reported.
  account().refuse(QStringLiteral("/api/v1/user/remove"), -40003, QStringLiteral("no right"));
  Outcome removed = run([&](ServerCompletion done) {
    DRVNetworkServerManager::doDeleteUserToCenterWithToken(token(), sn(), QStringLiteral("1"),
                                                           std::move(done));
  });
  EXPECT_NE(removed.message, QStringLiteral("删除用户成功"));
}

}  // namespace
