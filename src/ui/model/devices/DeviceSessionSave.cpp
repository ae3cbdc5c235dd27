/*
 * Copies the facts of a device login, of the device's own answers and of its wired interface into
 * a session record the caller owns. Nothing is stored here, so a change lasts only when the caller
 * saves the record afterwards. applyDeviceLogin() draws on both the login result and the device
 * record, and leaves the firmware pair to applyLoginFirmware().
 */
#include "ui/model/devices/DeviceSessionSave.h"

#include "network/Manager/call/DeviceJson.h"
#include "utils/JsonNumber.h"
#include "utils/StringExtended.h"

namespace DeviceSessionSave {

QString deviceUrl(const QString &address) {
  if (address.contains(QStringLiteral("http://")) || address.contains(QStringLiteral("https://")))
    return address;
  return QStringLiteral("http://") + address;
}

void applyDeviceLogin(UserInfo &session, const UserInfo &result, const TunnelDeviceInfo &record,
                      bool throughTunnel) {
  session.setUserId(result.userId());
  session.setAdmin(JsonNumber::fromDouble<qint64>(record.admin.value_or(0)).value_or(0));
  session.setDomain(record.domain);
  session.setBaseUrl(result.baseUrl());
  // A direct login writes "" so that no tunnel URL of an earlier login remains; the peer id is
  // left as it was.
  session.setPPTUrl(throughTunnel ? result.baseUrl() : std::optional<QString>(QString()));
  if (throughTunnel) session.setSid(record.sid);
  session.setDeviceMac(result.deviceMac());
  session.setVip(record.vip);
  session.setSn(record.sn);
  session.setDeviceName(StringExtended::shownName(record.name));
  session.setProduct(record.product);
  session.setModel(record.model);  // the record's model is the one that stays
  session.setSession(result.session());
  applyLoginFirmware(session, result);
  // A QR sign-in's record carries no user name (the code's confirmation has
  // none): the name the device knows the user by is what its permission
  // requests ask about. A name the sign-in gave stays.
  if (session.userName().value_or(QString()).isEmpty() && !result.userName().value_or(QString()).isEmpty())
    session.setUserName(result.userName());
}

void applyLoginFirmware(UserInfo &session, const UserInfo &result) {
  // The version text decides for both fields: without it the result's number is ignored too.
  if (!result.sysVersion() || result.sysVersion()->isEmpty()) return;
  session.setSysVersion(result.sysVersion());
  session.setSysVerno(result.sysVerno());
}

void applyFirmware(UserInfo &session, const QJsonObject &facts) {
  const QJsonValue version = facts.value(QStringLiteral("version"));
  if (!version.isString() || version.toString().isEmpty()) return;
  session.setSysVersion(version.toString());
  const QJsonValue verno = facts.value(QStringLiteral("verno"));
  // A number of another kind is skipped, while the version set above stays.
  if (verno.isDouble() || verno.isString()) session.setSysVerno(DeviceJson::integerValue(verno));
}

void applyNetworkInfo(UserInfo &session, const std::optional<QJsonObject> &data) {
  const auto text = [&data](const char *key) {
    const QJsonValue v = data ? data->value(QLatin1String(key)) : QJsonValue();
    return v.isString() ? v.toString() : QString();
  };
  session.setDeviceMac(text("MacAddr"));
  session.setDeviceIP(text("IPAddress"));
}

}  // namespace DeviceSessionSave
