/*
 * Checks the time texts and parsers of TimeUtils, and the patterns of DateFormatter, against fixed
 * expected values. Tables of cases drive the parameterized tests: a row holds the input and the
 * expected result, and in several tables also a pointer to the function under test. Tests whose
 * result depends on the machine's zone set TZ through a TzGuard, which is process-wide state and
 * so must stay alive during the calls. Most expectations are the same instant, kT, seen through
 * different zones and patterns.
 */
#include "fakes/LogCapture.h"
#include "utils/DateFormatter.h"
#include "utils/TimeUtils.h"
#include "utils/TzGuard.h"

#include <gtest/gtest.h>

namespace TimeUtilsTestFile {  // own names in a unity batch

namespace {

constexpr qint64 kT = 1700000000;  // 2023-11-14 22:13:20 UTC, 2023-11-15 06:13:20 in Shanghai

// One duration in seconds with the three texts expected for it. The hhmm text keeps its trailing
// colon, since it is the mm:ss or hh:mm:ss text without the seconds, and is empty below one
// minute.
struct ClockCase {
  qint64 n;
  const char *mmss;
  const char *hhmm;
  const char *ddhhmm;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClockCase. A failure then shows the seconds rather than the raw bytes of the struct.
void PrintTo(const ClockCase &c, std::ostream *os) {
  *os << c.n;
}

class TimeUtilsClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(TimeUtilsClockTest, Texts) {
  const ClockCase &c = GetParam();
  EXPECT_EQ(TimeUtils::getMMSSFromSS(c.n), QString::fromUtf8(c.mmss));
  EXPECT_EQ(TimeUtils::getHHMMFromSS(c.n), QString::fromUtf8(c.hhmm));
  EXPECT_EQ(TimeUtils::getTimeDDHHMM(c.n), QString::fromUtf8(c.ddhhmm));
}

// The rows sit on both sides of each carry: 59 and 60, 3599 and 3600. Hours do not wrap at a day
// in the clock texts but do in the day text: 90061 = 25 * 3600 + 60 + 1 gives "25:01:01" and also
// "1天1时1分". The row for -5 pins the present output for a negative duration.
INSTANTIATE_TEST_SUITE_P(
    Durations, TimeUtilsClockTest,
    ::testing::Values(ClockCase{0, "00:00", "", "0天0时0分"}, ClockCase{5, "00:05", "", "0天0时0分"},
                      ClockCase{30, "00:30", "", "0天0时0分"}, ClockCase{59, "00:59", "", "0天0时0分"},
                      ClockCase{60, "01:00", "01:", "0天0时1分"}, ClockCase{65, "01:05", "01:", "0天0时1分"},
                      ClockCase{120, "02:00", "02:", "0天0时2分"},
                      ClockCase{3599, "59:59", "59:", "0天0时59分"},
                      ClockCase{3600, "01:00:00", "01:00:", "0天1时0分"},
                      ClockCase{3605, "01:00:05", "01:00:", "0天1时0分"},
                      ClockCase{3660, "01:01:00", "01:01:", "0天1时1分"},
                      ClockCase{90061, "25:01:01", "25:01:", "1天1时1分"},
                      ClockCase{-5, "00:-5", "", "0天0时0分"}));

struct ZoneCase {
  const char *name;
  // A plain function pointer, so one test body serves every function that takes seconds and
  // returns a text.
  QString (*fn)(qint64);
  qint64 n;
  const char *text;
};
void PrintTo(const ZoneCase &c, std::ostream *os) {
  *os << c.name;
}

class TimeUtilsZoneTest : public ::testing::TestWithParam<ZoneCase> {};

// Device times are shown in the machine's own zone: the texts of a machine in
// Shanghai, and a machine in Tokyo an hour later.
TEST_P(TimeUtilsZoneTest, FormatsInTheMachinesZone) {
  // Declared outside the block so that the text outlives the Shanghai guard, which must put TZ
  // back before the Tokyo guard saves it.
  QString inShanghaiAnHourLater;
  {
    testkit::TzGuard zone("Asia/Shanghai");
    EXPECT_EQ(GetParam().fn(GetParam().n), QString::fromUtf8(GetParam().text));
    // Tokyo is UTC+9 and Shanghai UTC+8, so n in Tokyo reads as n + 3600 does in Shanghai: for kT
    // both show 07:13:20. This spares the table a second expected text.
    inShanghaiAnHourLater = GetParam().fn(GetParam().n + 3600);
  }
  // The fixed text for 0 could not equal the text of second 3600, so the comparison below would
  // fail for those rows.
  if (GetParam().n == 0) return;  // 0 is "no time" in every zone
  testkit::TzGuard zone("Asia/Tokyo");
  EXPECT_EQ(GetParam().fn(GetParam().n), inShanghaiAnHourLater);
}

// The lambda turns each row's name into part of the test's name, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeUtilsZoneTest,
    ::testing::Values(ZoneCase{"DateFormat", &TimeUtils::getDateFormat, kT, "2023-11-15 06:13:20"},
                      ZoneCase{"DateFormatEpoch", &TimeUtils::getDateFormat, 0, "1970-01-01 08:00:00"},
                      ZoneCase{"DayFormat", &TimeUtils::getDayFormat, kT, "2023-11-15"},
                      ZoneCase{"DayFormatZero", &TimeUtils::getDayFormat, 0, "未知时间"},
                      ZoneCase{"ShortTime", &TimeUtils::getShortTime, kT, "2023-11-15 06:13"},
                      ZoneCase{"ShortTimeZero", &TimeUtils::getShortTime, 0, "未知时间"},
                      ZoneCase{"FormatDayFormat", &TimeUtils::getFormatDayFormat, kT, "11/15 2023"},
                      ZoneCase{"MonthDay", &TimeUtils::getMonthDayFromTime, kT, "11-15"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TimeUtilsTest, CallerPatternInTheMachinesZoneAndInUtc) {
  testkit::TzGuard zone("Asia/Shanghai");
  // With a caller's pattern, 0 is formatted as the epoch and not replaced by the unknown-time
  // text.
  EXPECT_EQ(TimeUtils::getTime(0, QStringLiteral("yyyy-MM-dd HH:mm")), QStringLiteral("1970-01-01 08:00"));
  EXPECT_EQ(TimeUtils::getTime(kT, QStringLiteral("yyyy年MM月dd日 HH:mm")),
            QStringLiteral("2023年11月15日 06:13"));
  // Stays in UTC although TZ is Shanghai, hence eight hours behind the line above.
  EXPECT_EQ(TimeUtils::getZeroTime(kT, QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            QStringLiteral("2023-11-14 22:13:20"));
  // The date carries UTC, yet the three texts that follow are expected in Shanghai time, so they
  // also prove the conversion: 22:13:20 on the 14th becomes 06:13:20 on the 15th.
  const QDateTime date = QDateTime::fromSecsSinceEpoch(kT, QTimeZone::utc());
  EXPECT_EQ(TimeUtils::getTimeFromDate(date), QStringLiteral("2023-11-15 06:13:20"));
  EXPECT_EQ(TimeUtils::getMonthFromDate(date), QStringLiteral("2023-11"));
  EXPECT_EQ(TimeUtils::getDayFromDate(date), QStringLiteral("2023-11-15"));
  // An invalid date gives an empty text.
  EXPECT_EQ(TimeUtils::getDayFromDate(QDateTime()), QString());
  // The 90 counts minutes: 22:13 plus 1:30 is 23:43. The formatter's own zone, UTC, decides the
  // text here, not TZ.
  EXPECT_EQ(TimeUtils::getResultDate(date, 90, DateFormatter(QStringLiteral("HH:mm"), DateFormatter::utc())),
            QStringLiteral("23:43"));
}

TEST(TimeUtilsTest, CallerPatternLogsTheSeconds) {
  testkit::LogCapture log;
  TimeUtils::getTime(kT, QStringLiteral("yyyy"));
  // Must be fatal: first() on an empty list is undefined. The capture has to exist before the call
  // it listens to.
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral(") 1700000000")));
}

struct ParseCase {
  const char *name;
  qint64 (*fn)(const QString &);
  const char *text;
  qint64 utc;  // seconds when the system's zone is UTC
};
void PrintTo(const ParseCase &c, std::ostream *os) {
  *os << c.name;
}

class TimeUtilsParseTest : public ::testing::TestWithParam<ParseCase> {};

// Parsed in the system's zone: Tokyo is nine hours earlier than UTC for the same wall time.
TEST_P(TimeUtilsParseTest, ParsesInSystemZone) {
  const ParseCase &c = GetParam();
  {
    testkit::TzGuard zone("UTC");
    EXPECT_EQ(c.fn(QString::fromUtf8(c.text)), c.utc);
  }
  testkit::TzGuard zone("Asia/Tokyo");
  // Text that cannot be parsed gives 0 in every zone, so only real results shift: kT becomes
  // 1700000000 - 32400 = 1699967600.
  EXPECT_EQ(c.fn(QString::fromUtf8(c.text)), c.utc == 0 ? 0 : c.utc - 9 * 3600);
}

// A missing field means its first value: "2023-11" and "2023-11-1" both give 1698796800, midnight
// on 1 November. Impossible dates, trailing characters and a day without a time where one is
// required all give 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeUtilsParseTest,
    ::testing::Values(
        ParseCase{"DateTime", &TimeUtils::getTimeStmapFromDateString, "2023-11-14 22:13:20", kT},
        ParseCase{"Day", &TimeUtils::getTimeStmapFromDayString, "2023-11-14", 1699920000},
        ParseCase{"DayShortFields", &TimeUtils::getTimeStmapFromDayString, "2023-11-1", 1698796800},
        ParseCase{"Month", &TimeUtils::getMonthStmapFromDateString, "2023-11", 1698796800},
        ParseCase{"Year", &TimeUtils::getYearStmapFromDateString, "2023", 1672531200},
        ParseCase{"BadMonth", &TimeUtils::getTimeStmapFromDayString, "2023-13-01", 0},
        ParseCase{"BadDay", &TimeUtils::getTimeStmapFromDayString, "2023-02-30", 0},
        ParseCase{"Trailing", &TimeUtils::getTimeStmapFromDayString, "2023-11-14x", 0},
        ParseCase{"Empty", &TimeUtils::getTimeStmapFromDateString, "", 0},
        ParseCase{"WrongShape", &TimeUtils::getTimeStmapFromDateString, "2023-11-14", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TimeUtilsTest, DigitizedPhotoTime) {
  testkit::TzGuard zone("UTC");
  const auto date = TimeUtils::getDateTimeDigitized(QStringLiteral("2023:11:14 22:13:20"));
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(date->toSecsSinceEpoch(), kT);
  // Only colons are accepted between the date fields; dashes give no value.
  EXPECT_FALSE(TimeUtils::getDateTimeDigitized(QStringLiteral("2023-11-14 22:13:20")).has_value());
}

struct ReformatCase {
  const char *name;
  std::optional<QString> (*fn)(const QString &);
  const char *tz;
  const char *text;
  // An empty QString and nullopt are different results here, and the optional comparison tells
  // them apart.
  std::optional<QString> out;
};
void PrintTo(const ReformatCase &c, std::ostream *os) {
  *os << c.name;
}

class TimeUtilsReformatTest : public ::testing::TestWithParam<ReformatCase> {};

TEST_P(TimeUtilsReformatTest, Reformats) {
  testkit::TzGuard zone(GetParam().tz);
  EXPECT_EQ(GetParam().fn(QString::fromUtf8(GetParam().text)), GetParam().out);
}

// Leading zeros are dropped, so "04" becomes 4. Too few parts for a day gives an empty text, while
// a day without numbers gives nullopt; the month function also accepts a full day and ignores it.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeUtilsReformatTest,
    ::testing::Values(
        ReformatCase{"Day", &TimeUtils::getFormatDayFromString, "UTC", "2023-11-04",
                     QStringLiteral("2023年11月4日")},
        // Read and shown in the machine's zone: the same day.
        ReformatCase{"DayInTokyo", &TimeUtils::getFormatDayFromString, "Asia/Tokyo", "2023-11-04",
                     QStringLiteral("2023年11月4日")},
        ReformatCase{"DayTwoParts", &TimeUtils::getFormatDayFromString, "UTC", "2023-11", QString()},
        ReformatCase{"DayNoDate", &TimeUtils::getFormatDayFromString, "UTC", "a-b-c", std::nullopt},
        ReformatCase{"MonthOfDay", &TimeUtils::getFormatMonthFromString, "UTC", "2023-01-31",
                     QStringLiteral("2023年1月")},
        ReformatCase{"Month", &TimeUtils::getFormatMonthFromString, "UTC", "2023-01",
                     QStringLiteral("2023年1月")},
        ReformatCase{"MonthOnePart", &TimeUtils::getFormatMonthFromString, "UTC", "2023", std::nullopt},
        ReformatCase{"Year", &TimeUtils::getFormatYearFromString, "UTC", "2023", QStringLiteral("2023年")},
        ReformatCase{"YearNoNumber", &TimeUtils::getFormatYearFromString, "UTC", "year", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TimeUtilsTest, NowIsTheCurrentSecond) {
  // The clock may tick during the call, so the result is bracketed by two readings instead of
  // compared with one.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  const qint64 now = TimeUtils::getNowTimeTimestamp().toLongLong();
  EXPECT_GE(now, before);
  EXPECT_LE(now, QDateTime::currentSecsSinceEpoch());
}

struct PatternCase {
  const char *name;
  const char *pattern;
  const char *text;  // of kT in Shanghai
};
void PrintTo(const PatternCase &c, std::ostream *os) {
  *os << c.name;
}

class DateFormatterTest : public ::testing::TestWithParam<PatternCase> {};

// The zone is passed to the formatter, so no TzGuard is needed.
TEST_P(DateFormatterTest, Formats) {
  EXPECT_EQ(
      DateFormatter(QString::fromUtf8(GetParam().pattern), QTimeZone(QByteArrayLiteral("Asia/Shanghai")))
          .string(kT),
      QString::fromUtf8(GetParam().text));
}

// Inside quotes a doubled apostrophe stands for one, so 'o''clock' prints o'clock. An unsupported
// letter or an unclosed quote empties the whole text, including the valid yyyy before it.
INSTANTIATE_TEST_SUITE_P(Patterns, DateFormatterTest,
                         ::testing::Values(PatternCase{"Numeric", "yyyy-MM-dd HH:mm:ss",
                                                       "2023-11-15 06:13:20"},
                                           PatternCase{"Unpadded", "yyyy年M月d日", "2023年11月15日"},
                                           PatternCase{"TwoDigitYear", "yy/MM", "23/11"},
                                           PatternCase{"TwelveHourClock", "h:mm a", "6:13 AM"},
                                           PatternCase{"Names", "EEE, d MMM yyyy", "Wed, 15 Nov 2023"},
                                           PatternCase{"LongNames", "EEEE MMMM", "Wednesday November"},
                                           PatternCase{"Quoted", "'at' HH 'o''clock'", "at 06 o'clock"},
                                           PatternCase{"Fraction", "ss.SSS", "20.000"},
                                           PatternCase{"UnsupportedLetter", "yyyy QQ", ""},
                                           PatternCase{"UnclosedQuote", "yyyy 'x", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DateFormatterTest, ParsesAdjacentFieldsByWidth) {
  const DateFormatter f(QStringLiteral("yyyyMMdd HHmm"), DateFormatter::utc());
  const auto date = f.date(QStringLiteral("20231114 2213"));
  ASSERT_TRUE(date.has_value());
  // The pattern has no seconds, so 22:13:20 is read back as 22:13:00, 20 seconds before kT.
  EXPECT_EQ(date->toSecsSinceEpoch(), kT - 20);
  EXPECT_FALSE(f.date(QStringLiteral("20231314 2213")).has_value());
  // A weekday name can be formatted, but parsing it alone yields no date.
  EXPECT_FALSE(
      DateFormatter(QStringLiteral("EEE"), DateFormatter::utc()).date(QStringLiteral("Wed")).has_value());
}

}  // namespace

}  // namespace TimeUtilsTestFile
