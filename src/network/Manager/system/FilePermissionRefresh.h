#pragma once
// Refreshes the current user's rights on the device's shared areas (public
// share, USB disks and, where the device has it, the private space) into the
// current session record, and stores the record as the last user.
//
// Firmware up to kLastVersionWithoutApi has no permission API: the completion
// gets (1, 1, 1) at once on the calling thread and the record is not changed.
// Otherwise the completion runs once on the main thread with the record's
// rights after the refresh. A failed request or an empty permission list
// changes nothing: the record keeps its previous rights, which the completion
// receives together with the failure text. Values: 1 read and write, 0 read
// only, -1 no access. A reply that lands after its session ended (sign-out,
// leaving the device; SessionGeneration) changes and stores
// nothing, and the completion is not called: it would open windows of the
// ended session.

#include <QString>

#include <functional>
#include <optional>

namespace FilePermissionRefresh {

constexpr qint64 kLastVersionWithoutApi = 5020600;

// failure: nothing when the rights were refreshed.
using Completion = std::function<void(qint64 publicPerm, qint64 usbPerm, qint64 privatePerm,
                                      std::optional<QString> failure)>;

// The private space's right is asked when the device has one (feature code
// 38 of the shared feature table).
void doRefreshFPermWithCompletion(Completion done);
// The same with the feature given.
void doRefreshFPermWithCompletion(bool withPrivateSpace, Completion done);

// Whether a refresh of the current session has read the rights from the
// device. Until one has, the record's rights are the ones a sign-in assumed
// (every right granted), which a failed refresh must not pass off as read.
// Main thread.
bool readInThisSession();

}  // namespace FilePermissionRefresh
