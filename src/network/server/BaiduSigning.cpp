/*
 * Builds the signature and the common fields around it from the current session record, the
 * settings and the clock. Both public entry points take the record and go through randFor, which
 * yields nothing unless token and device id are non-empty. commonFields then adds the values that
 * were signed, so the fields and the hash describe the same request.
 */
#include "network/server/BaiduSigning.h"

#include "common/DRVGlobalInfo.h"
#include "network/server/BaiduSettings.h"
#include "network/server/ServerClock.h"
#include "utils/StringExtended.h"

namespace BaiduSigning {
namespace {

// A text the record holds and that is not empty (session copies turn absent
// texts into "").
std::optional<QString> present(const std::optional<QString> &text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// Takes the time as a parameter so that the caller can send exactly the text that was hashed.
std::optional<QString> randFor(const UserInfo &user, const QString &time) {
  const std::optional<QString> token = present(user.baidu_accessToken());
  const std::optional<QString> deviceId = present(user.baidu_device_id());
  if (!token || !deviceId) return std::nullopt;
  return rand(*token, BaiduSettings::clientSecret(BaiduSettings::usesSecondApp()), *deviceId, time,
              BaiduSettings::signCredential());
}

}  // namespace

QString rand(const QString &accessToken, const QString &clientSecret, const QString &deviceId,
             const QString &time, const QString &credential) {
  // The pieces are joined without separators, so their order is part of the result. Only the
  // access token is hashed beforehand; its hex digest is what enters the outer hash.
  return StringExtended::SHA256(StringExtended::SHA256(accessToken) + clientSecret + deviceId + time +
                                credential);
}

std::optional<QString> randForTime(const QString &time) {
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  return user ? randFor(*user, time) : std::nullopt;
}

std::optional<QJsonObject> commonFields(bool withAccessToken) {
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  if (!user) return std::nullopt;
  // Read once and used for both the signature and the "time" field; a second clock reading could
  // differ by a second and no longer match "rand".
  const QString time = QString::number(ServerClock::nowSeconds());
  const std::optional<QString> signature = randFor(*user, time);
  if (!signature) return std::nullopt;
  QJsonObject fields;
  // The dereference relies on randFor having just found a token in this record; the same holds for
  // the device id below.
  if (withAccessToken) fields.insert(QStringLiteral("access_token"), *present(user->baidu_accessToken()));
  if (user->clienttype().isValid())
    fields.insert(QStringLiteral("clienttype"), QJsonValue::fromVariant(user->clienttype()));
  // An empty channel is left out instead of being sent as an empty text.
  if (const auto channel = present(user->channel())) fields.insert(QStringLiteral("channel"), *channel);
  fields.insert(QStringLiteral("device_id"), *present(user->baidu_device_id()));
  if (const auto redirect = present(user->redirect_uri()))
    fields.insert(QStringLiteral("redirect_uri"), *redirect);
  fields.insert(QStringLiteral("time"), time);
  fields.insert(QStringLiteral("rand"), *signature);
  return fields;
}

}  // namespace BaiduSigning
