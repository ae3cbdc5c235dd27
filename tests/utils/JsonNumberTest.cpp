// The checked reading of outside numbers: numbers as parsed from reply text
// (so the reader's own integer keeping is part of what is tested), each read
// as a 64-bit and a 32-bit integer, cut and whole.
#include "utils/JsonNumber.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace JsonNumberTestFile {  // own names in a unity batch

namespace {

// Pastes the text unquoted into {"n":...}, so the JSON parser decides its type: 12 arrives as a
// number, while "\"12\"" arrives as a string and must be refused.
QJsonValue parsed(const char *number) {
  return QJsonDocument::fromJson(QByteArray("{\"n\":") + number + "}").object().value(QStringLiteral("n"));
}

// As a double, kMax rounds up to 2^63, which is already out of range, while kMin is exactly -2^63.
// The upper bound therefore can't be tested with a plain "d <= kMax".
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
using Int64 = std::optional<qint64>;
using Int32 = std::optional<qint32>;

TEST(JsonNumberTest, ReadsNumbersExactlyAndRefusesWhatNoIntegerHolds) {
  // The cut columns drop the fraction towards zero, and the whole column refuses any fraction: 2.9
  // gives 2, nothing, 2. 9007199254740993 is 2^53 + 1, which no double holds, so it passes only if
  // the parser and the reader both keep the integer. It also exceeds 32 bits, hence the empty last
  // column.
  const struct {
    const char *text;
    Int64 cut64, whole64;
    Int32 cut32;
  } cases[] = {
      {"0", 0, 0, 0},
      {"-0.0", 0, 0, 0},
      {"1", 1, 1, 1},
      {"-7", -7, -7, -7},
      {"2.9", 2, std::nullopt, 2},
      {"-2.9", -2, std::nullopt, -2},
      {"9007199254740993", 9007199254740993LL, 9007199254740993LL, std::nullopt},
      {"-9007199254740993", -9007199254740993LL, -9007199254740993LL, std::nullopt},
      {"9223372036854775807", kMax, kMax, std::nullopt},
      {"-9223372036854775808", kMin, kMin, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"2147483647", 2147483647, 2147483647, 2147483647},
      {"2147483648", 2147483648LL, 2147483648LL, std::nullopt},
      {"-2147483648", -2147483648LL, -2147483648LL, std::numeric_limits<qint32>::min()},
      {"1e19", std::nullopt, std::nullopt, std::nullopt},
      {"-1e19", std::nullopt, std::nullopt, std::nullopt},
      {"1e300", std::nullopt, std::nullopt, std::nullopt},
      {"-1.7976931348623157e308", std::nullopt, std::nullopt, std::nullopt},
      {"4.5e15", 4500000000000000LL, 4500000000000000LL, std::nullopt},
      {"\"12\"", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const QJsonValue value = parsed(c.text);
    EXPECT_EQ(JsonNumber::toInteger<qint64>(value), c.cut64);
    EXPECT_EQ(JsonNumber::toWhole<qint64>(value), c.whole64);
    EXPECT_EQ(JsonNumber::toInteger<qint32>(value), c.cut32);
  }
  // Undefined is what QJsonObject::value() returns for a missing key, so an absent field reads as
  // no number.
  EXPECT_EQ(JsonNumber::toInteger<qint64>(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(JsonNumberTest, DoublesOutsideTheRangeOrNotFiniteAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 9223372036854775808.0 is 2^63, one above the largest qint64, and -9223372036854777856.0 is the
  // next double below -2^63. Converting either to qint64 without a check would be undefined
  // behaviour.
  for (const double d : {inf, -inf, nan, 9223372036854775808.0, -9223372036854777856.0, 1e300})
    EXPECT_EQ(JsonNumber::fromDouble<qint64>(d), std::nullopt) << d;
  EXPECT_EQ(JsonNumber::fromDouble<qint64>(-9223372036854775808.0), kMin);
  // This is 2^63 - 1024, the largest double below 2^63, so the range check must not refuse it.
  EXPECT_EQ(JsonNumber::fromDouble<qint64>(9223372036854774784.0), 9223372036854774784LL);
  // The range applies to the value after the cut: 255.9 becomes 255 and fits, 256.0 doesn't, and
  // -0.5 becomes 0 while -1.0 stays negative.
  EXPECT_EQ(JsonNumber::fromDouble<quint8>(255.9), quint8(255));
  EXPECT_EQ(JsonNumber::fromDouble<quint8>(256.0), std::nullopt);
  EXPECT_EQ(JsonNumber::fromDouble<quint8>(-0.5), quint8(0));
  EXPECT_EQ(JsonNumber::fromDouble<quint8>(-1.0), std::nullopt);
  // A value made in the client rather than parsed.
  EXPECT_EQ(JsonNumber::toInteger<qint64>(QJsonValue(inf)), std::nullopt);
  // Going through a double would give 9007199254740992, so equality shows that the integer is read
  // directly.
  EXPECT_EQ(JsonNumber::toInteger<qint64>(QJsonValue(qint64(9007199254740993LL))), 9007199254740993LL);
}

}  // namespace

}  // namespace JsonNumberTestFile
