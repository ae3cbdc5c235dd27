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
// and the device's user name when the session has none (a QR sign-in).
void applyDeviceLogin(UserInfo &session, const UserInfo &result, const TunnelDeviceInfo &record,
                      bool throughTunnel);

// "MacAddr" and "IPAddress" of the wired interface, each "" when missing or
// not a text (both "" without an answer).
void applyNetworkInfo(UserInfo &session, const std::optional<QJsonObject> &data);

}  // namespace DeviceSessionSave
