/*
 * Decides whether a request may carry the current session token by comparing its address with the
 * base URL of the current record.
 */
#include "network/Manager/call/DeviceSession.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/call/DeviceJson.h"

namespace DeviceSession {

bool isSessionDevice(const UserInfo *record, const QString &deviceUrl) {
  return record && record->baseUrl() && DeviceJson::sameDevice(*record->baseUrl(), deviceUrl);
}

bool isSessionDevice(const QString &deviceUrl) {
  return isSessionDevice(DRVGlobalInfo::getGlobalUserInfo().get(), deviceUrl);
}

std::optional<QString> sessionFor(const QString &deviceUrl) {
  // Held once, so the check and the token come from the same record.
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!isSessionDevice(record.get(), deviceUrl)) return std::nullopt;
  return record->session();
}

}  // namespace DeviceSession
