#pragma once
// What the services manager's operations share: a request with the services
// error table and the short transport texts. Internal to the
// NetworkOthersManager*.cpp files.

#include "network/Manager/services/NetworkOthersManager.h"

namespace othersmanager {

// A device request to path; a transport failure reads "请求超时" or "请求失败".
DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts);
// The services manager's texts: success, and "请求超时" or "请求失败" for a
// transport failure.
DeviceTexts texts(const QString &success);

// A transport failure that shows its code: "请求超时,-1001" or
// "请求失败,<code>[,<reason>]".
DeviceRequest requestShowingCode(const QString &path, const QString &method,
                                 const std::optional<QJsonObject> &params);

// Starts a request whose successful reply goes whole and without a text.
void startWholeReply(DeviceRequest request, NetworkOthersManager::ReplyCompletion done);

}  // namespace othersmanager
