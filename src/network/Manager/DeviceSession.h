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

namespace DeviceSession {

// The current record's device session token when there is a record and its
// base URL names the same device as deviceUrl (same scheme, host and port);
// otherwise nothing, so the request leaves "session" out.
std::optional<QString> sessionFor(const QString &deviceUrl);

}  // namespace DeviceSession
