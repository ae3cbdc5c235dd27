#pragma once
// What the services manager's operations share: a request with the services
// error table and the short transport texts. Internal to the
// NetworkOthersManager*.cpp files.

#include "network/Manager/NetworkOthersManager.h"

namespace othersmanager {

// A device request to path; a transport failure reads "请求超时" or "请求失败".
DeviceRequest request(const QString &path, const QString &method, const std::optional<QJsonObject> &params,
                      const QString &success);

}  // namespace othersmanager
