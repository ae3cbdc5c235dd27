/*
 * Compares refresh tokens exactly; an empty used token matches no record.
 */
#include "common/LateRenewal.h"

namespace LateRenewal {

bool sessionHolds(const UserInfo &record, const QString &usedRefreshToken) {
  return !usedRefreshToken.isEmpty() && record.refresh_token() == usedRefreshToken;
}

}  // namespace LateRenewal
