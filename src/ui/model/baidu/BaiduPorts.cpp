#include "ui/model/baidu/BaiduPorts.h"

namespace baidu {

BaiduResult BaiduResult::failure(const QString &text) {
  BaiduResult result{std::nullopt, text, std::nullopt};
  bool ok = false;
  const qint64 number = text.trimmed().toLongLong(&ok);
  if (ok) result.code = number;
  return result;
}

std::optional<qint64> intValue(const QJsonObject &reply, const char *key) {
  const QJsonValue v = reply.value(QLatin1String(key));
  if (!v.isDouble()) return std::nullopt;
  return static_cast<qint64>(v.toDouble());
}

std::optional<QString> textValue(const QJsonObject &reply, const char *key) {
  const QJsonValue v = reply.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace baidu
