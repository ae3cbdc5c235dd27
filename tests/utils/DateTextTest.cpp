// The one date text of the client in three zones: a time is shown in the
// machine's zone, and "no time" (any time before 1970-01-02 00:00 in UTC+8,
// the records the devices mean as none) is "-" in every zone, also west of
// UTC where a 0 falls on 1969-12-31. The older FileUtils names give the same
// texts.
#include "utils/DateText.h"

#include "utils/FileUtils.h"
#include "utils/TzGuard.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr qint64 kT = 1700000000;     // 2023-11-14 22:13:20 UTC
constexpr qint64 kFirst = 16 * 3600;  // 1970-01-02 00:00:00 in UTC+8
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

struct ZoneCase {
  const char *zone;
  qint64 seconds;
  const char *time;  // DateText::of
  const char *day;   // DateText::dayOf
};
void PrintTo(const ZoneCase &c, std::ostream *os) {
  *os << c.zone << " " << c.seconds;
}

class DateTextTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(DateTextTest, NoTimeIsADashInEveryZoneAndATimeIsTheMachinesOwn) {
  const ZoneCase &c = GetParam();
  testkit::TzGuard zone(c.zone);
  EXPECT_EQ(DateText::of(c.seconds), QString::fromUtf8(c.time));
  EXPECT_EQ(DateText::dayOf(c.seconds), QString::fromUtf8(c.day));
  EXPECT_EQ(FileUtils::getDateFormat(c.seconds), QString::fromUtf8(c.time));
  EXPECT_EQ(FileUtils::getDayFormat(c.seconds), QString::fromUtf8(c.day));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DateTextTest,
    ::testing::Values(ZoneCase{"America/New_York", 0, "-", "-"}, ZoneCase{"America/New_York", -1, "-", "-"},
                      ZoneCase{"America/New_York", -86400 * 400, "-", "-"},
                      ZoneCase{"America/New_York", kFirst - 1, "-", "-"},
                      ZoneCase{"America/New_York", kFirst, "1970-01-01 11:00:00", "1970-01-01"},
                      ZoneCase{"America/New_York", kT, "2023-11-14 17:13:20", "2023-11-14"},
                      ZoneCase{"America/New_York", kMax, "-", "-"}, ZoneCase{"Asia/Shanghai", 0, "-", "-"},
                      ZoneCase{"Asia/Shanghai", -8 * 3600, "-", "-"},
                      ZoneCase{"Asia/Shanghai", kFirst - 1, "-", "-"},
                      ZoneCase{"Asia/Shanghai", kFirst, "1970-01-02 00:00:00", "1970-01-02"},
                      ZoneCase{"Asia/Shanghai", kT, "2023-11-15 06:13:20", "2023-11-15"},
                      ZoneCase{"UTC", 0, "-", "-"}, ZoneCase{"UTC", kFirst - 1, "-", "-"},
                      ZoneCase{"UTC", kFirst, "1970-01-01 16:00:00", "1970-01-01"},
                      ZoneCase{"UTC", kT, "2023-11-14 22:13:20", "2023-11-14"}));

}  // namespace
