#pragma once
// A fake account server over HTTPS for the account-server client: a test
// certificate authority made once per suite, a fake server under "/drvserver"
// that answers every request with the reply the test sets, a private settings
// store pointing the client at it, fixed signature values and a signed-in
// session record.

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/UserInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/SessionSandbox.h"
#include "fakes/TestCertificateAuthority.h"
#include "network/server/DRVNetworkServerManager.h"
#include "network/server/ServerSigning.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <mutex>

namespace servertest {

inline const QString kAppId = QStringLiteral("TESTAPPID0000001");
inline const QString kAppKey = QStringLiteral("00112233AABBCCDD");
inline const QString kSignConstant = QStringLiteral("c0nst@nt10");
inline const QString kQrWord = QStringLiteral("qrtestwd");
inline const QString kUuid = QStringLiteral("6F1C2B3A-0000-4000-8000-00000000ABCD");
inline const QString kCurrentToken = QStringLiteral("tok-cur_1");
inline const QString kCurrentSn = QStringLiteral("SNCUR0001");

// The digest of text by OpenSSL, as lower-case hexadecimal.
inline QString digestHex(const EVP_MD *md, const QString &text) {
  const QByteArray in = text.toUtf8();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(in.constData(), static_cast<size_t>(in.size()), out, &len, md, nullptr);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), len).toHex());
}

// What a caller received.
struct Received {
  QJsonValue data;
  QString message;
  int calls = 0;
  bool onMainThread = false;
};

class AccountServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_authority = new testkit::TestCertificateAuthority; }
  static void TearDownTestSuite() {
    delete s_authority;
    s_authority = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_authority->isValid()) << s_authority->error().toStdString();
    m_previousSsl = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(s_authority->trustingConfiguration());
    m_server = std::make_unique<testkit::FakeHttpServer>(*s_authority);
    ASSERT_TRUE(m_server->isRunning());
    m_server->routePrefix("*", QStringLiteral("/drvserver/"),
                          [this](const testkit::RecordedRequest &) { return currentReply(); });
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_server->baseUrl());
    DRVUserDefault::setValue(QStringLiteral("APP_ID"), kAppId);
    DRVUserDefault::setValue(QStringLiteral("APP_KEY"), kAppKey);
    DRVUserDefault::setValue(QStringLiteral("SERVER_SIGN_CONSTANT"), kSignConstant);
    DRVUserDefault::setValue(QStringLiteral("SERVER_QR_WORD"), kQrWord);
    DRVUserDefault::setMainKeyChainID(kUuid);
    signIn();
  }

  void TearDown() override {
    ServerSigning::setRandomDraw(nullptr);
    m_server.reset();
    QSslConfiguration::setDefaultConfiguration(m_previousSsl);
  }

  // A session record with the current token and serial.
  void signIn(const std::function<void(UserInfo &)> &adjust = {}) {
    UserInfo user;
    user.setAccess_token(kCurrentToken);
    user.setSn(kCurrentSn);
    if (adjust) adjust(user);
    DRVGlobalInfo::setGlobalUserInfo(user);
  }
  void signOut() { DRVGlobalInfo::setGlobalUserInfo(nullptr); }

  void setReply(testkit::Reply reply) {
    std::lock_guard lock(m_replyMutex);
    m_reply = std::move(reply);
  }
  void setReply(const QByteArray &json, int status = 200) { setReply(testkit::Reply::json(json, status)); }

  // Runs one operation and waits for its completion.
  Received run(const std::function<void(ServerCompletion)> &call) {
    auto received = std::make_shared<Received>();
    call([received](const QJsonValue &data, const QString &message) {
      ++received->calls;
      received->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      received->data = data;
      received->message = message;
    });
    EXPECT_TRUE(testkit::waitUntil([&] { return received->calls > 0; }, 10000)) << "no completion";
    // Late duplicates would show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(received->calls, 1);
    return *received;
  }

  testkit::RecordedRequest lastRequest() const { return m_server->lastRequest(); }
  testkit::FakeHttpServer &server() { return *m_server; }
  static testkit::TestCertificateAuthority &authority() { return *s_authority; }

  // The API path of a recorded request (without "/drvserver").
  static QString apiPath(const testkit::RecordedRequest &request) {
    return request.path.mid(QStringLiteral("/drvserver").size());
  }

 private:
  testkit::Reply currentReply() {
    std::lock_guard lock(m_replyMutex);
    return m_reply;
  }

  static inline testkit::TestCertificateAuthority *s_authority = nullptr;
  testkit::SessionSandbox m_sandbox;
  QSslConfiguration m_previousSsl;
  std::unique_ptr<testkit::FakeHttpServer> m_server;
  std::mutex m_replyMutex;
  testkit::Reply m_reply = testkit::Reply::json(QByteArrayLiteral(R"({"result":true,"data":{}})"));
};

}  // namespace servertest
