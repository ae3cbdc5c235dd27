/*
 * Reads the current session on each call; a missing URL or token becomes an empty string, not
 * nullopt.
 */
#include "network/Manager/transfer/model/DeviceEndpoint.h"

#include "common/DRVGlobalInfo.h"
#include "common/UserInfo.h"

std::optional<DeviceEndpoint> currentDeviceEndpoint() {
  const auto info = DRVGlobalInfo::getGlobalUserInfo();
  if (!info) return std::nullopt;
  return DeviceEndpoint{info->baseUrl().value_or(QString()), info->session().value_or(QString())};
}
