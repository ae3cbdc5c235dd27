// The energy records and the weekly-repeat rules: masks, day lists and their
// texts, the order a loaded repeat is kept in, the two distance checks and
// what a device reply fills in.
#include "ui/model/settings/energy/EnergySettingModel.h"
#include "ui/model/settings/energy/SleepAppSettingModel.h"

#include "fakes/JsonText.h"

#include <gtest/gtest.h>
#include <QJsonArray>

namespace {

using namespace EnergyWeek;

// Bit 0 is Monday and bit 6 is Sunday, while the day numbers run 1 to 6 with 0 for Sunday. So 65 =
// 1 + 64 reads as {1, 0}, and 96 = 32 + 64 as {6, 0}.
TEST(EnergyWeekTest, MasksReadAsDaysAndTexts) {
  struct Case {
    qint64 mask;
    QList<int> days;
    QString text;
  };
  const Case cases[] = {
      {31, {1, 2, 3, 4, 5}, "周一至周五"}, {96, {6, 0}, "周末"}, {127, {1, 2, 3, 4, 5, 6, 0}, "每天"},
      {21, {1, 3, 5}, "周一,周三,周五"},   {0, {}, ""},          {129, {1}, "周一"},  // bit 7 means nothing
      {65, {1, 0}, "周一,周日"},           {-1, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(daysOfMask(c.mask), c.days);
    EXPECT_EQ(repeatText(daysOfMask(c.mask)), c.text);
    // Only masks from 0 to 127 can come back unchanged: 129 loses bit 7 and would return as 1, and
    // -1 reads as no days and would return as 0.
    if (c.mask >= 0 && c.mask <= 127) EXPECT_EQ(maskOfDays(c.days), c.mask) << "round trip";
  }
}

TEST(EnergyWeekTest, DayListsSkipWhatIsNoDayAndKeepTheirOrder) {
  struct Case {
    QList<int> days;
    qint64 mask;
    QStringList texts;
  };
  const Case cases[] = {
      {{1, 7, -1}, 1, {"周一"}},
      {{1, 1}, 1, {"周一", "周一"}},
      {{0, 6}, 96, {"周日", "周六"}},  // not "周末": the order counts
      {{5, 4, 3, 2, 1}, 31, {"周五", "周四", "周三", "周二", "周一"}},
      {{}, 0, {}},
  };
  // The row number names a failing case, as a day list has no short text of its own.
  int row = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(row++);
    // A mask is a set, so {1, 1} gives 1 and not 2, and the order of the days is lost. The texts
    // keep one entry for each valid day, doubles included, in list order.
    EXPECT_EQ(maskOfDays(c.days), c.mask);
    EXPECT_EQ(dayTexts(c.days), c.texts);
  }
}

// Sunday is day 0, so a plain ascending sort would put it first; here {0, 3, 1} has to become {1,
// 3, 0}.
TEST(EnergyWeekTest, ALoadedRepeatRunsMondayFirstAndSundayLast) {
  EXPECT_EQ(mondayFirst({0, 3, 1}), (QList<int>{1, 3, 0}));
  EXPECT_EQ(mondayFirst({5, 2}), (QList<int>{2, 5}));
  EXPECT_EQ(mondayFirst({0}), (QList<int>{0}));
  EXPECT_EQ(mondayFirst({}), QList<int>());
}

// The gap counts the shorter way round the day: 00:00 and 23:58 lie 1438 minutes apart one way but
// 2 the other, which is too close. Exactly 3 minutes is still refused and 4 is the first gap
// accepted.
TEST(EnergyWeekTest, PowerTimesMustBeMoreThanThreeMinutesApartAcrossMidnightToo) {
  struct Case {
    const char *off, *on;
    qint64 week;
    Check expected;
  };
  const Case cases[] = {
      {"07:00", "07:03", 31, Check::TooClose},    {"07:00", "07:04", 31, Check::Accepted},
      {"08:00", "07:58", 31, Check::TooClose},    {"00:00", "23:58", 31, Check::TooClose},
      {"00:00", "23:56", 31, Check::Accepted},    {"23:00", "00:00", 31, Check::Accepted},
      {"23:59", "00:01", 31, Check::TooClose},    {"07:00", "07:00", 31, Check::TooClose},
      {"02:17", "20:45", 31, Check::Accepted},    {"07:00", "22:00", 0, Check::Unusable},
      {"07:00", "22:00", 128, Check::Unusable},  // no day in the mask
      {"0800", "22:00", 31, Check::Unusable},     {"", "22:00", 31, Check::Unusable},
      {"7:00", "22:00", 31, Check::Accepted},     {"24:00", "22:00", 31, Check::Unusable},
      {"07:60", "22:00", 31, Check::Unusable},    {"07:0x", "22:00", 31, Check::Unusable},
      {"07:00:00", "22:00", 31, Check::Unusable},
  };
  for (const Case &c : cases) {
    // One side has to be a std::string, as two plain char pointers cannot be added.
    SCOPED_TRACE(std::string(c.off) + " " + c.on);
    EXPECT_EQ(powerCheck(c.off, c.on, c.week), c.expected);
  }
}

// Here the limit itself passes, unlike the three minutes of the power times: 23:45 to 00:15 is 15
// + 15 = 30 minutes and is accepted. Equal times count as no sleep at all, not as a full day.
TEST(EnergyWeekTest, SleepNeedsThirtyMinutesAcrossMidnightToo) {
  struct Case {
    const char *start, *end;
    QList<int> repeat;
    Check expected;
  };
  const Case cases[] = {
      {"22:00", "22:29", {1}, Check::TooClose}, {"22:00", "22:30", {1}, Check::Accepted},
      {"23:50", "00:10", {1}, Check::TooClose},  // 20 minutes over midnight
      {"23:45", "00:15", {1}, Check::Accepted}, {"06:00", "06:00", {1}, Check::TooClose},
      {"22:00", "07:00", {}, Check::Unusable},  {"22:00", "7", {1}, Check::Unusable},
      {"ab:cd", "07:00", {1}, Check::Unusable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end);
    EXPECT_EQ(sleepCheck(c.start, c.end, c.repeat), c.expected);
  }
}

TEST(EnergyWeekTest, RecordsTakeOnlyValuesOfTheirOwnType) {
  const EnergySettingModel fresh;
  EXPECT_EQ(fresh.time_on, "00:00");
  EXPECT_EQ(fresh.week, 31);
  EXPECT_EQ(fresh.repeatN, (QList<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(fresh.type, 9);
  EXPECT_FALSE(fresh.is_open || fresh.setted);

  struct Case {
    const char *json;
    EnergySettingModel expected;
  };
  // The record starts from the defaults, so fields the JSON does not name, such as type and
  // is_open, must still hold them after loading. The number 1 for "setted" reads as true.
  EnergySettingModel filled;
  filled.time_on = "07:00";
  filled.time_off = "22:00";
  filled.week = 96;
  filled.repeatN = {0, 6};
  filled.setted = true;
  // A week outside the mask range is refused whole, not cut to its low bits, and one entry that is
  // no number refuses the whole repeat list: [1,"2"] keeps the default weekdays and does not
  // become {1}.
  const Case cases[] = {
      {R"({"time_on":"07:00","time_off":"22:00","week":96,"repeat":[0,6],"setted":1,"other":5})", filled},
      {R"({"time_on":7,"week":"96","repeat":"1,2","setted":"yes"})", fresh},
      {R"({"week":200})", fresh},
      {R"({"week":-1})", fresh},
      {R"({"repeat":{"a":1}})", fresh},
      {R"({"repeat":[1,"2"]})", fresh},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    EnergySettingModel record;
    record.setValues(testkit::json(c.json));
    EXPECT_EQ(record, c.expected);
  }
  // A number that is no day is skipped; the other days stay.
  const std::pair<const char *, QList<int>> skipped[] = {
      {R"({"repeat":[1,7]})", {1}}, {R"({"repeat":[1.5]})", {}}, {R"({"repeat":[-1,6,0,9]})", {6, 0}}};
  // A list of numbers without a valid day replaces the default with an empty list, so [1.5] ends
  // as {} and not as Monday to Friday.
  for (const auto &[json, days] : skipped) {
    SCOPED_TRACE(json);
    EnergySettingModel record;
    record.setValues(testkit::json(json));
    EXPECT_EQ(record.repeatN, days);
  }
  // A fresh sleep record must pass the check before the user edits it, so its defaults need a
  // repeat day and at least 30 minutes between start and end.
  const EnergySettingModel sleep = EnergySettingModel::freshSleep();
  EXPECT_EQ(sleep.type, EnergySettingModel::kSleepType);
  EXPECT_EQ(EnergyWeek::sleepCheck(sleep.start, sleep.end, sleep.repeatN), EnergyWeek::Check::Accepted);
}

// A day number no int holds is skipped like any other number that is no
// day: cut to an int, 4294967297 would read as Monday and -4294967290 as
// Saturday.
TEST(EnergyWeekTest, ADayBeyondAnIntIsSkippedNotWrappedOntoAWeekday) {
  const auto days = EnergyWeek::daysOf(testkit::json(R"({"d":[4294967297,2,-4294967290]})").value("d"));
  // Stops the test here when there is no list, as the next line reads the optional's value.
  ASSERT_TRUE(days.has_value());
  EXPECT_EQ(*days, QList<int>{2});
}

TEST(EnergyWeekTest, AutomaticSleepIntervalsAndTheirTitles) {
  const QList<SleepAppSettingModel> choices = SleepAppSettingModel::timeArray();
  ASSERT_EQ(choices.size(), 6);
  EXPECT_TRUE(choices.first().switch_status);
  struct Case {
    qint64 interval;
    const char *title;
  };
  // An interval that is not on offer, such as 0 or 45, shows the title of 30 minutes. The way back
  // is strict: intervalOf gives no value for an unknown title.
  const Case cases[] = {{30, "30分钟"}, {60, "1小时"},  {120, "2小时"}, {180, "3小时"},
                        {240, "4小时"}, {300, "5小时"}, {0, "30分钟"},  {45, "30分钟"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.interval);
    EXPECT_EQ(SleepAppSettingModel::titleOf(c.interval), QString::fromUtf8(c.title));
  }
  EXPECT_EQ(SleepAppSettingModel::intervalOf("5小时"), 300);
  EXPECT_EQ(SleepAppSettingModel::intervalOf("6小时"), std::nullopt);

  SleepAppSettingModel state;
  state.setValues(testkit::json(R"({"state":"on","interval":120,"stat":5,"unknown":1})"));
  EXPECT_TRUE(state.isOn());
  EXPECT_EQ(state.interval, 120);
  EXPECT_EQ(state.stat, "on") << "a value of the wrong type changes nothing";
}

}  // namespace
