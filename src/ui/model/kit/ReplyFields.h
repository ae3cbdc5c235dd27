#pragma once
// Reading one field of a device or account-server reply, which is outside
// input: a value of another kind than the one asked for gives nothing.
//
// Pure; any thread.

#include "utils/JsonNumber.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace ReplyFields {

// A whole number as replies send ids, sizes and times (64-bit, exact);
// nothing for any other kind (text, a fraction, a value beyond 64 bits).
inline std::optional<qint64> wholeNumber(const QJsonValue &value) {
  return JsonNumber::toWhole<qint64>(value);
}

inline std::optional<QString> textOf(const QJsonValue &value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace ReplyFields
