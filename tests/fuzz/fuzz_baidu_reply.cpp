// Feeds arbitrary bytes to the Baidu reply rules, as the body of a good reply
// and as the body of a failed one: every rule must give exactly one outcome
// with a message, and data only as the whole reply object. The entries of a
// "list" become file records or are skipped, never half-made.

#include "network/Manager/FileAttributeInfo.h"
#include "network/server/BaiduReply.h"
#include "network/server/DRVNetworkServerManager.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  ServerExchange exchange;
  if (doc.isObject())
    exchange.body = doc.object();
  else if (doc.isArray())
    exchange.body = doc.array();
  for (bool failed : {false, true}) {
    exchange.transportFailed = failed;
    exchange.transportCode = failed ? -1011 : 0;
    exchange.failedBody = failed ? bytes : QByteArray();
    const ServerOutcome outcomes[] = {BaiduReply::tokenRule(exchange), BaiduReply::errnoRule(exchange),
                                      BaiduReply::userInfoRule(exchange), BaiduReply::nasRule(exchange)};
    for (const ServerOutcome &out : outcomes) {
      check(!out.message.isEmpty());
      check(out.data.isUndefined() || (out.data.isObject() && out.data == exchange.body));
    }
  }
  for (const QJsonValue &entry : doc.object().value(QLatin1String("list")).toArray()) {
    const auto record = DRVNetworkServerManager::getBaiduFileAttributeInfoWithDic(entry.toObject());
    check(!record || (record->fileName && record->fileType && record->fileIcon && record->fileSize));
  }
  return 0;
}
