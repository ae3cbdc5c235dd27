/*
 * Builds UserInfo records from account-server replies and decides whether a stored one may still
 * be used. Both builders read strings through text(), which keeps a missing or non-string value
 * apart from an empty string. The two lifetime fields that isStoredSessionValid() compares are
 * written only by fromAccountLogin(), and only on request.
 */
#include "ui/model/signin/SignInRecords.h"

#include "utils/StringExtended.h"

#include <QJsonArray>
#include <QJsonValue>

#include <optional>

namespace SignInRecords {
namespace {

std::optional<QString> text(const QJsonObject &object, const char *key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

bool isStoredSessionValid(const UserInfo &record, qint64 now) {
  if (record.lastRefreshTokenTime() == 0) return false;
  // Refreshed at 1000 with a lifetime of 3600, a record passes at 4599 and fails at 4600.
  return now - record.lastRefreshTokenTime() < record.accessTokenExpiredTime();
}

UserInfo fromConfirmedCode(const QJsonObject &data) {
  UserInfo record;
  record.setAccess_token(text(data, "access_token"));
  const std::optional<QString> lanIp = text(data, "lan_ip");
  record.setVip(lanIp);
  if (lanIp) record.setBaseUrl(QStringLiteral("http://") + *lanIp);
  record.setRefresh_token(text(data, "refresh_token"));
  record.setSn(text(data, "sn"));
  return record;
}

UserInfo fromAccountLogin(const QJsonObject &data, const QString &centerIp, bool lifetime, qint64 now) {
  UserInfo record;
  record.setRefresh_token(text(data, "refresh_token"));
  record.setAccess_token(text(data, "access_token"));
  record.setSession(text(data, "access_token"));
  const QJsonValue devices = data.value(QLatin1String("devices"));
  record.setDevicesNum(devices.isArray() ? devices.toArray().size() : 0);
  // toObject() gives an empty object when the value is missing or of another type, so the fields
  // read from it just stay absent.
  const QJsonObject vozazir = data.value(QLatin1String("vozazir")).toObject();
  record.setDidiUsername(text(vozazir, "username"));
  record.setDidiPassword(text(vozazir, "password"));
  const QJsonObject user = data.value(QLatin1String("user")).toObject();
  record.setUid(text(user, "uid"));
  record.setUserName(text(user, "uid"));
  record.setInvitor(text(user, "invitor"));
  record.setNickname(StringExtended::shownName(text(user, "nickname")));
  record.setNation(text(user, "nation"));
  record.setModel(text(user, "model"));
  record.setProduct(text(user, "product"));
  std::optional<QString> avatar = text(user, "avatar");
  if (avatar) avatar->replace(QStringLiteral("native:/"), centerIp);
  record.setAvatar(avatar);
  record.setPublicPerm(1);
  record.setUsbPerm(1);
  record.setGroupPerm(1);
  record.setPrivatePerm(1);
  if (lifetime) {
    // A missing "at_expires_in" reads as 0, and such a record fails isStoredSessionValid() even at
    // age 0.
    record.setAccessTokenExpiredTime(data.value(QLatin1String("at_expires_in")).toInteger());
    record.setLastRefreshTokenTime(now);
  }
  return record;
}

}  // namespace SignInRecords
