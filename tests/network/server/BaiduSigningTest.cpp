/*
 * Checks the request signature made from the session's Baidu token and device id, the stored
 * client secrets and credential, and the server clock. The fixture writes all of these inputs
 * before a test, and the expected hash is worked out here with OpenSSL, so the signing code is not
 * compared with itself. Clock and secret choice come from replaceable sources set through static
 * calls, which outlive a test unless the fixture clears them. The tests go from the bare hash
 * through the full field set to the cases where no signature may be made.
 */
#include "network/server/BaiduSettings.h"
#include "network/server/BaiduSigning.h"
#include "network/server/ServerClock.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace BaiduSigningTestFile {  // own names in a unity batch

namespace {

// A SHA-256 digest has 32 bytes, so the result is 64 lowercase hex digits. The copy is bounded by
// len because the buffer has room for longer digests.
QString sha256Hex(const QString &text) {
  const QByteArray in = text.toUtf8();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(in.constData(), static_cast<size_t>(in.size()), out, &len, EVP_sha256(), nullptr);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), len).toHex());
}

const QString kToken = QStringLiteral("121.baidu-token.Y");
const QString kDeviceId = QStringLiteral("dev-0042");
const QString kSecret1 = QStringLiteral("firstsecretfirstsecretfirstsecr1");
const QString kSecret2 = QStringLiteral("secondsecretsecondsecretsecondS2");
const QString kCredential = QStringLiteral("credentialcredentialcredential99");

class BaiduSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRVUserDefault::setValue(BaiduSettings::kClientSecretKey, kSecret1);
    DRVUserDefault::setValue(BaiduSettings::kSecondClientSecretKey, kSecret2);
    DRVUserDefault::setValue(BaiduSettings::kSignCredentialKey, kCredential);
    // The lambda reads m_now through this on each call, so a test moves the clock by changing the
    // member. It must be cleared before the fixture object is destroyed.
    ServerClock::setSource([this] { return m_now; });
    UserInfo user;
    user.setBaidu_accessToken(kToken);
    user.setBaidu_device_id(kDeviceId);
    DRVGlobalInfo::setGlobalUserInfo(user);
  }
  void TearDown() override {
    ServerClock::setSource(nullptr);
    BaiduSettings::setSecondAppSource(nullptr);
  }

  // The token goes in as its own hex digest, the other parts as plain text. Nothing separates the
  // parts, so their order is part of the signature.
  static QString expectedRand(const QString &secret, const QString &time) {
    return sha256Hex(sha256Hex(kToken) + secret + kDeviceId + time + kCredential);
  }

  testkit::SessionSandbox m_sandbox;
  qint64 m_now = 1700000000;
};

TEST_F(BaiduSigningTest, RandHashesTheTokenDigestSecretDeviceTimeAndCredential) {
  EXPECT_EQ(BaiduSigning::rand(kToken, kSecret1, kDeviceId, QStringLiteral("12"), kCredential),
            expectedRand(kSecret1, QStringLiteral("12")));
}

TEST_F(BaiduSigningTest, DeviceFeaturePicksTheClientSecret) {
  // With false the first secret must enter the hash, with true the second; all other inputs stay
  // the same.
  for (const bool second : {false, true}) {
    BaiduSettings::setSecondAppSource([second] { return second; });
    EXPECT_EQ(BaiduSigning::randForTime(QStringLiteral("99")),
              expectedRand(second ? kSecret2 : kSecret1, QStringLiteral("99")))
        << second;
  }
}

TEST_F(BaiduSigningTest, CommonFieldsCarryTheRecordAndTheClock) {
  QJsonObject fields = *BaiduSigning::commonFields(true);
  EXPECT_EQ(fields.value("access_token"), kToken);
  EXPECT_EQ(fields.value("device_id"), kDeviceId);
  EXPECT_EQ(fields.value("time"), QStringLiteral("1700000000"));
  EXPECT_EQ(fields.value("rand"), expectedRand(kSecret1, QStringLiteral("1700000000")));
  // The client never sets these; an unset one is left out.
  for (const char *absent : {"clienttype", "channel", "redirect_uri"})
    EXPECT_FALSE(fields.contains(absent)) << absent;

  // The pointer refers to the stored record itself, so the setters below change what the next
  // commonFields call reads.
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  user->setRedirect_uri(QStringLiteral("marvektuvelink://baidu_netdisk"));
  user->setChannel(QStringLiteral("ch"));
  user->setClienttype(5);
  // With false the access token is left out, while the optional fields just set now appear.
  fields = *BaiduSigning::commonFields(false);
  EXPECT_FALSE(fields.contains("access_token"));
  EXPECT_EQ(fields.value("redirect_uri"), QStringLiteral("marvektuvelink://baidu_netdisk"));
  EXPECT_EQ(fields.value("channel"), QStringLiteral("ch"));
  EXPECT_EQ(fields.value("clienttype").toInteger(), 5);
}

TEST_F(BaiduSigningTest, SameSecondSameSignatureNextSecondNew) {
  const QJsonObject first = *BaiduSigning::commonFields(true);
  const QJsonObject again = *BaiduSigning::commonFields(true);
  // One second later the time text differs, and as it is hashed, rand must differ too.
  ++m_now;
  const QJsonObject next = *BaiduSigning::commonFields(true);
  EXPECT_EQ(first.value("rand"), again.value("rand"));
  EXPECT_NE(first.value("rand"), next.value("rand"));
  EXPECT_NE(first.value("time"), next.value("time"));
}

TEST_F(BaiduSigningTest, NoSignatureWithoutTokenDeviceIdOrRecord) {
  // A value can be absent or present but empty; both must stop the signature, so each field is
  // tried both ways.
  struct Case {
    const char *name;
    std::optional<QString> token;
    std::optional<QString> deviceId;
  } cases[] = {{"no token", std::nullopt, kDeviceId},
               {"empty token", QString(""), kDeviceId},
               {"no device id", kToken, std::nullopt},
               {"empty device id", kToken, QString("")}};
  for (const Case &c : cases) {
    UserInfo user;
    user.setBaidu_accessToken(c.token);
    user.setBaidu_device_id(c.deviceId);
    DRVGlobalInfo::setGlobalUserInfo(user);
    EXPECT_FALSE(BaiduSigning::commonFields(true)) << c.name;
    EXPECT_FALSE(BaiduSigning::randForTime(QStringLiteral("1"))) << c.name;
  }
  DRVGlobalInfo::setGlobalUserInfo(nullptr);
  EXPECT_FALSE(BaiduSigning::commonFields(true));
}

}  // namespace

}  // namespace BaiduSigningTestFile
