#pragma once
// Numbers from outside (device, account-server and Baidu replies) as
// integers, checked: a value that is no number, is not finite, or lies
// outside the integer type's range is refused, never cast (casting such a
// double is undefined behaviour). Whole numbers that Qt's JSON reader kept as
// 64-bit integers come back exactly, so 2^53 + 1 stays 2^53 + 1; a double
// would round it.
//
//   const std::optional<qint64> size = JsonNumber::toInteger<qint64>(entry.value("size"));
//
// Every decoder of outside numbers reads them through these functions.
// Pure; any thread.

#include <QJsonValue>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <utility>

namespace JsonNumber {

// d with its fraction cut toward zero, as a T; nothing when d is not finite
// or its whole part lies outside T's range.
template <std::integral T>
std::optional<T> fromDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double whole = std::trunc(d);
  // 2^digits is exact as a double: the first value past T's top.
  const double past = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double least = std::numeric_limits<T>::is_signed ? -past : 0.0;
  if (whole < least || whole >= past) return std::nullopt;
  return static_cast<T>(whole);
}

namespace detail {

// The value as the 64-bit integer the JSON reader kept, when it kept one (or
// holds a double that is one exactly). QJsonValue::toInteger answers its
// default for anything else; asking with two defaults tells that apart from
// a value equal to one of them.
inline std::optional<qint64> exactInteger(const QJsonValue &value) {
  const qint64 value0 = value.toInteger(0);
  if (value0 != 0 || value.toInteger(1) == 0) return value0;
  return std::nullopt;
}

}  // namespace detail

// The number of a JSON value as a T, its fraction cut toward zero; nothing
// for a value of another kind (text, null, absent) or a number outside T's
// range.
template <std::integral T>
std::optional<T> toInteger(const QJsonValue &value) {
  if (!value.isDouble()) return std::nullopt;
  if (const std::optional<qint64> exact = detail::exactInteger(value)) {
    if (!std::in_range<T>(*exact)) return std::nullopt;
    return static_cast<T>(*exact);
  }
  return fromDouble<T>(value.toDouble());
}

// As toInteger, and nothing for a number with a fraction either.
template <std::integral T>
std::optional<T> toWhole(const QJsonValue &value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (std::isfinite(d) && std::trunc(d) != d) return std::nullopt;
  return toInteger<T>(value);
}

}  // namespace JsonNumber
