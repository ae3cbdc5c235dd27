/*
 * Turns failure texts and JSON reply fields into optional values, so callers can tell an absent
 * number or text from a real one.
 */
#include "ui/model/baidu/BaiduPorts.h"

#include "utils/JsonNumber.h"

namespace baidu {

BaiduResult BaiduResult::failure(const QString &text) {
  BaiduResult result{std::nullopt, text, std::nullopt};
  bool ok = false;
  // Only a wholly numeric text gives a code: " 31 " yields 31, "31 x" none.
  const qint64 number = text.trimmed().toLongLong(&ok);
  if (ok) result.code = number;
  return result;
}

std::optional<qint64> intValue(const QJsonObject &reply, const char *key) {
  return JsonNumber::toInteger<qint64>(reply.value(QLatin1String(key)));
}

std::optional<QString> textValue(const QJsonObject &reply, const char *key) {
  const QJsonValue v = reply.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace baidu
