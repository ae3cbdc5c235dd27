#pragma once
// Reading the device's figures out of its replies without trusting them: a
// value is taken only when it is a JSON number that the figure can hold, so
// texts, nulls, negative counts and numbers beyond 64 bits change nothing.
//
// Plain functions; any thread.

#include "utils/JsonNumber.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>

namespace devicefigures {

// object[outer][inner], or undefined when either level is missing or not an object.
inline QJsonValue at(const QJsonObject &object, const char *outer, const char *inner) {
  const QJsonValue first = object.value(QLatin1String(outer));
  return first.isObject() ? first.toObject().value(QLatin1String(inner)) : QJsonValue(QJsonValue::Undefined);
}

// The number with its fraction dropped, when it fits a 64-bit integer.
inline std::optional<qint64> whole(const QJsonValue &value) {
  return JsonNumber::toInteger<qint64>(value);
}

// A count of seconds or bytes: a whole number that is not negative.
inline std::optional<qint64> count(const QJsonValue &value) {
  const auto number = whole(value);
  return number && *number >= 0 ? number : std::nullopt;
}

// A share in percent: negative values are refused, values above 100 read as 100.
inline std::optional<double> percent(const QJsonValue &value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number) || number < 0) return std::nullopt;
  return number > 100 ? 100.0 : number;
}

}  // namespace devicefigures
