/*
 * Gives out the global record's session only if the record has a base URL that
 * DeviceJson::sameDevice() matches to the request's address.
 */
#include "network/Manager/DeviceSession.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/DeviceJson.h"

namespace DeviceSession {

std::optional<QString> sessionFor(const QString &deviceUrl) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || !record->baseUrl() || !DeviceJson::sameDevice(*record->baseUrl(), deviceUrl))
    return std::nullopt;
  return record->session();
}

}  // namespace DeviceSession
