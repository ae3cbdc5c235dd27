/*
 * Reads loosely typed JSON values into integers, truth values, texts and device origins without
 * ever reporting an error: a value of the wrong kind gives 0, false, nothing or an empty object.
 * integerValue() is the base for codes and 32-bit fields, and it shares its text parser with
 * truthValue(). numericCode() is the strict gate that errorCode() and textValue() go through,
 * while errorMessage() takes the widest reading, anyTextForm().
 */
#include "network/Manager/call/DeviceJson.h"

#include "utils/JsonNumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace DeviceJson {
namespace {

// A number beyond the 64-bit range reads as the nearest end of it.
qint64 clampedInteger(const QJsonValue &value) {
  if (const std::optional<qint64> exact = JsonNumber::toInteger<qint64>(value)) return *exact;
  // Reached only when toInteger gives nothing; the sign then picks which end of the range to
  // return.
  const double d = value.toDouble();
  if (std::isnan(d)) return 0;
  return d > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// The leading integer of a text, as the device's own tools read it.
qint64 leadingInteger(const QString &text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  qint64 value = 0;
  for (; i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
    const int digit = text.at(i).unicode() - '0';
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580,
    // digit 7 passes and gives exactly the maximum, while digit 8 lowers the limit to
    // 922337203685477579 and clamps.
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
      return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    value = value * 10 + digit;
  }
  // The loop keeps value at or below the maximum, so negating it cannot overflow.
  return negative ? -value : value;
}

}  // namespace

qint64 integerValue(const QJsonValue &value) {
  switch (value.type()) {
    case QJsonValue::Double:
      return clampedInteger(value);
    case QJsonValue::String:
      return leadingInteger(value.toString());
    case QJsonValue::Bool:
      return value.toBool() ? 1 : 0;
    default:
      return 0;
  }
}

bool truthValue(const QJsonValue &value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return value.toBool();
    case QJsonValue::Double:
      return value.toDouble() != 0.0;
    case QJsonValue::String: {
      const QString t = value.toString().trimmed().toLower();
      // The first letter alone decides: "Yes" and "t" are true, while "on" goes on to the number
      // parser, reads 0 and is false.
      if (t.startsWith(QLatin1Char('t')) || t.startsWith(QLatin1Char('y'))) return true;
      return leadingInteger(t) != 0;
    }
    default:
      return false;
  }
}

std::optional<qint64> numericCode(const QJsonValue &value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  // -40010.0 passes as a code, 2.5 gives nothing; NaN also fails, as it never equals itself.
  if (std::trunc(d) != d) return std::nullopt;
  return integerValue(value);
}

std::optional<qint64> errorCode(const QJsonObject &reply) {
  const QJsonValue error = reply.value(QStringLiteral("error"));
  if (!error.isObject()) return std::nullopt;
  return numericCode(error.toObject().value(QStringLiteral("code")));
}

std::optional<QString> errorMessage(const QJsonObject &reply) {
  const QJsonValue error = reply.value(QStringLiteral("error"));
  if (!error.isObject()) return std::nullopt;
  return anyTextForm(error.toObject().value(QStringLiteral("msg")));
}

std::optional<QString> anyTextForm(const QJsonValue &value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double: {
      // Whole numbers are taken out first because the 'g' format below may write large ones with
      // an exponent.
      if (const std::optional<qint64> whole = JsonNumber::toWhole<qint64>(value))
        return QString::number(*whole);
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
      return std::nullopt;
  }
}

std::optional<QString> textValue(const QJsonValue &value) {
  if (value.isString()) return value.toString();
  if (const auto whole = numericCode(value)) return QString::number(*whole);
  return std::nullopt;
}

qint64 int32Value(const QJsonValue &value) {
  // Keeps the low 32 bits and then extends their sign: 4294967295 becomes -1, and 2147483648
  // becomes -2147483648.
  return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(integerValue(value))));
}

QString textForm(const QJsonValue &value) {
  return textValue(value).value_or(QStringLiteral("(null)"));
}

QJsonObject objectMember(const QJsonObject &object, const QString &key) {
  const QJsonValue v = object.value(key);
  return v.isObject() ? v.toObject() : QJsonObject();
}

bool sameDevice(const QString &a, const QString &b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  const QUrl ua(a, QUrl::StrictMode);
  const QUrl ub(b, QUrl::StrictMode);
  // Checking one host is enough: if only ub lacks a host, the comparison below fails.
  if (!ua.isValid() || !ub.isValid() || ua.host().isEmpty()) return false;
  const QString scheme = ua.scheme().toLower();
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  return scheme == ub.scheme().toLower() && ua.host().compare(ub.host(), Qt::CaseInsensitive) == 0 &&
         ua.port(defaultPort) == ub.port(defaultPort);
}

}  // namespace DeviceJson
