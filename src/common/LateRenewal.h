#pragma once
// The one rule for an account-token renewal the account server answers late,
// kept by every road that renews: the token keeper during a session, and the
// stored-session resume at launch.
//
// A server that carries a renewal out after its client stopped waiting has
// replaced the refresh token; its answer is then the only pair that still
// works. So the request stays open for kAnswerWindow seconds, and its answer
// is stored only while the session that asked still holds the refresh token
// the renewal used: another sign-in meanwhile has tokens of its own.
//
// Threading: any thread; the record is the caller's copy.

#include "common/UserInfo.h"

#include <QString>

namespace LateRenewal {

// How long a renewal request waits for the account server's answer.
inline constexpr int kAnswerWindow = 300;

// Whether a renewal's answer may be stored into the session of `record`.
bool sessionHolds(const UserInfo &record, const QString &usedRefreshToken);

}  // namespace LateRenewal
