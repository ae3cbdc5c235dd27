#pragma once
// Reading one field of a device or account-server reply, which is outside
// input: a value of another kind than the one asked for gives nothing.
//
// Pure; any thread.

#include <QJsonValue>
#include <QString>

#include <cmath>
#include <optional>

namespace ReplyFields {

// A whole number as replies send ids, sizes and times (64-bit); nothing for
// any other kind (text, a fraction, a value beyond what a double keeps exactly).
inline std::optional<qint64> wholeNumber(const QJsonValue &value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
  return value.toInteger(static_cast<qint64>(d));
}

inline std::optional<QString> textOf(const QJsonValue &value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace ReplyFields
