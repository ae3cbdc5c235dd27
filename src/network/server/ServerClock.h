#pragma once
// The wall clock of the account-server client: the "time" of the Baidu
// requests and the age of the access token both count whole seconds since
// 1970. Tests install a clock of their own so that the renewal margin and the
// same-second signatures are exact, without waiting.
//
// Thread-safe: any thread may read the clock or install one.

#include <QtGlobal>

#include <functional>

namespace ServerClock {

// The current time as whole seconds since 1970 (fraction dropped).
qint64 nowSeconds();

// Installs the clock nowSeconds() reads; nullptr restores the system clock.
void setSource(std::function<qint64()> source);

}  // namespace ServerClock
