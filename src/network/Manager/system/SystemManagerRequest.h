#pragma once
// What the system manager's operations share. Internal to the
// NetworkSystemManager*.cpp files.

#include "network/Manager/call/DeviceText.h"
#include "network/Manager/system/NetworkSystemManager.h"

namespace systemmanager {

// A device request to path with the system error table. No params: the body
// has no "params".
DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts);

// "请求成功" / word, short failure text.
DeviceTexts shortTexts(const char *failureWord = DeviceText::kRequestFailed);
// "请求成功" / none: without a reply, "请求异常" whatever the error.
DeviceTexts noReplyTexts();

// The current session's firmware number (0 without a session).
qint64 currentVerno();

// Completes at once on the calling thread.
template <typename R>
void completeNow(const DeviceCompletion<R> &done, std::optional<QString> text) {
  if (done) done(std::nullopt, std::move(text));
}

}  // namespace systemmanager
