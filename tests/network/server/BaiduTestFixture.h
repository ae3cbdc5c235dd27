#pragma once
// The account-server fixture with the Baidu hosts pointed at the same fake
// HTTPS server: "/oauth/" and "/rest/" answer with the Baidu reply the test
// sets. The session record holds a Baidu token and device id, the clock is
// fixed and the Baidu application values are test values.

#include "ServerTestFixture.h"

#include "common/DRVUserDefault.h"
#include "network/server/BaiduSettings.h"
#include "network/server/ServerClock.h"

#include <QUrl>

namespace baidutest {

using servertest::digestHex;

inline constexpr qint64 kNow = 1750000000;
inline const QString kBaiduToken = QStringLiteral("126.baidu-access.Tok");
inline const QString kBaiduDevice = QStringLiteral("bd-device-7");
inline const QString kSecret1 = QStringLiteral("firstSecretFirstSecretFirstSecr1");
inline const QString kSecret2 = QStringLiteral("secondSecretSecondSecretSecondS2");
inline const QString kCredential = QStringLiteral("credentialCredentialCredential99");

inline QString expectedRand(const QString &secret = kSecret1) {
  const QString inner = digestHex(EVP_sha256(), kBaiduToken);
  return digestHex(EVP_sha256(), inner + secret + kBaiduDevice + QString::number(kNow) + kCredential);
}

class BaiduTest : public servertest::AccountServerTest {
 protected:
  void SetUp() override {
    AccountServerTest::SetUp();
    const QString host = QUrl(server().baseUrl()).authority();
    DRVUserDefault::setValue(BaiduSettings::kOAuthHostKey, host);
    DRVUserDefault::setValue(BaiduSettings::kPanHostKey, host);
    DRVUserDefault::setValue(BaiduSettings::kClientSecretKey, kSecret1);
    DRVUserDefault::setValue(BaiduSettings::kSecondClientSecretKey, kSecret2);
    DRVUserDefault::setValue(BaiduSettings::kSignCredentialKey, kCredential);
    ServerClock::setSource([] { return kNow; });
    for (const char *prefix : {"/oauth/", "/rest/"}) {
      server().routePrefix("*", QString::fromLatin1(prefix), [this](const testkit::RecordedRequest &) {
        std::lock_guard lock(m_mutex);
        return m_baiduReply;
      });
    }
    signIn([](UserInfo &user) {
      user.setBaidu_accessToken(kBaiduToken);
      user.setBaidu_device_id(kBaiduDevice);
    });
  }
  void TearDown() override {
    ServerClock::setSource(nullptr);
    BaiduSettings::setSecondAppSource(nullptr);
    AccountServerTest::TearDown();
  }
  void setBaiduReply(const QByteArray &json, int status = 200) {
    std::lock_guard lock(m_mutex);
    m_baiduReply = testkit::Reply::json(json, status);
  }
  // The fields of a netdisk request: the query of a GET without its
  // "method", the form body of a POST.
  static testkit::FieldList fieldsOf(const testkit::RecordedRequest &request) {
    if (request.method != "GET") return request.form;
    testkit::FieldList out;
    for (const auto &[name, value] : request.query.items()) {
      if (name != QLatin1String("method")) out.append(name, value);
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  testkit::Reply m_baiduReply = testkit::Reply::json(QByteArrayLiteral(R"({"errno":0})"));
};

}  // namespace baidutest
