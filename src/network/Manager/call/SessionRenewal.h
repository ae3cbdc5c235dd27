#pragma once
// What an error row that says the device session expired (-40001) does: it
// asks the token keeper for a renewal. Two callers run it: the error table's
// message(), and DeviceCall, whose request then waits for the renewal and is
// sent once more.
//
// Threading: main thread (where the reply handlers run).

#include "network/Manager/call/DeviceErrorTable.h"
#include "network/Manager/call/TokenRefresher.h"

namespace SessionRenewal {

// Whether the row asks the token keeper to renew the session.
bool renews(const DeviceErrorRow &row);

// Runs a row's effect. For a renewal row, `then` (when given) waits for the
// renewal the keeper's check starts or finds under way
// (TokenRefresher::refreshThen); without a keeper it gets (false, nothing)
// at once.
void runEffect(const DeviceErrorRow &row, TokenRefresher::RenewalDone then = nullptr);

}  // namespace SessionRenewal
