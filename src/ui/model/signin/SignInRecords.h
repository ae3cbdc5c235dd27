#pragma once
// The session records the sign-in roads build, and the automatic sign-in's
// validity rule.
//
// Pure functions; callable from any thread.

#include "common/UserInfo.h"

#include <QJsonObject>
#include <QString>

namespace SignInRecords {

// Whether a stored record may sign in by itself at `now` (whole seconds since
// 1970): its lastRefreshTokenTime is not 0 and now - lastRefreshTokenTime <
// accessTokenExpiredTime, in signed 64-bit arithmetic (an age equal to the
// lifetime is no longer valid).
bool isStoredSessionValid(const UserInfo &record, qint64 now);

// The record of a confirmed QR code (the state reply's data): a fresh record
// with only access_token, vip (= "lan_ip"), baseUrl ("http://" + "lan_ip"),
// refresh_token and sn set. A text the reply does not hold as a string stays
// absent (and so does baseUrl without "lan_ip").
UserInfo fromConfirmedCode(const QJsonObject &data);

// The account session of a ticket or sign-on code login (the login reply's
// data): tokens (session = the access token), devicesNum, the "vozazir"
// account, the "user" fields (uid also as userName; every "native:/" of the
// avatar replaced by centerIp), the four permissions 1. With `lifetime` also
// accessTokenExpiredTime ("at_expires_in") and lastRefreshTokenTime (now).
// A text is stored only when the reply holds it as a string.
UserInfo fromAccountLogin(const QJsonObject &data, const QString &centerIp, bool lifetime, qint64 now);

}  // namespace SignInRecords
