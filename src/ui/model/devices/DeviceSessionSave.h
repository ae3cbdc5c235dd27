#pragma once
// The session fields a connection road writes: after the device login (the
// login result's and the device record's fields) and after the wired
// interface query (MAC and IP address). Shared by the roads of a QR sign-in,
// of the device list and of a resumed tunnel session.
//
// Threading: plain functions over the caller's record.

#include "common/UserInfo.h"
#include "ui/model/devices/TunnelDeviceInfo.h"

#include <QJsonObject>

#include <optional>

namespace DeviceSessionSave {

// The device's URL from an address: as it is when it holds "http://" or
// "https://", else "http://" followed by it.
QString deviceUrl(const QString &address);

// The fields of a device login, in the order the road writes them: user id,
// admin, domain, base URL, the tunnel URL (the base URL through the tunnel,
// else "") and, through the tunnel, the peer id; the device's MAC from the
// result, the address, serial, name, product, model and the session token;
// the firmware version and number when the login's result has them; and
// the device's user name when the session has none (a QR sign-in).
void applyDeviceLogin(UserInfo &session, const UserInfo &result, const TunnelDeviceInfo &record,
                      bool throughTunnel);

// The firmware version and number a device login's result carries
// (IDeviceConnection::tokenLogin); none leaves the session's as they are.
void applyLoginFirmware(UserInfo &session, const UserInfo &result);

// The firmware version ("version", text) and number ("verno", a number or
// its digits) of the device's facts (its "sn" answer); a value missing or of
// another kind leaves the field as it is.
void applyFirmware(UserInfo &session, const QJsonObject &facts);

// "MacAddr" and "IPAddress" of the wired interface, each "" when missing or
// not a text (both "" without an answer).
void applyNetworkInfo(UserInfo &session, const std::optional<QJsonObject> &data);

}  // namespace DeviceSessionSave
