#pragma once
// Which device a request may carry the current session's secrets to.
//
// The current session record belongs to one device (its base URL). The sign-in
// flow also talks to other addresses (a device found on the LAN, a typed
// address, a new device while the record still belongs to the previous one);
// those requests must not carry the previous device's session token or the
// account token. Thread-safe: reads the current record of DRVGlobalInfo.

#include <QString>

#include <optional>

class UserInfo;

namespace DeviceSession {

// The one rule for where the current session's secrets may go: whether
// deviceUrl names the device of the record (same scheme, host and port).
// False without a record or a base URL.
bool isSessionDevice(const UserInfo *record, const QString &deviceUrl);
// The same for the current session record.
bool isSessionDevice(const QString &deviceUrl);

// The current record's device session token when deviceUrl is the session's
// device; otherwise nothing, so the request leaves "session" out.
std::optional<QString> sessionFor(const QString &deviceUrl);

}  // namespace DeviceSession
