// The demo device's power and sleep settings over raw requests: the app
// states by pack, timed power off and on, the sleep schedule, automatic
// sleep, the feature entry, and the values it refuses.
#include "DemoDeviceHarness.h"

#include <QJsonArray>

namespace {

using demotest::DemoDeviceHarness;

// Checks settings by round trip: one request changes a value and a later one reads it back, so
// what is compared is the state the demo device kept. Steps inside a test therefore depend on
// their order, while GoogleTest builds a new fixture for each test.
class DemoEnergyTest : public ::testing::Test, public demotest::SignedInDemo {
 protected:
  // This option makes "download" report off in the first test, while "owapp", which is not listed,
  // reports on.
  DemoEnergyTest() : SignedInDemo(std::map<QString, QString>{{"apps_stopped", "download"}}) {}
};

TEST_F(DemoEnergyTest, AppsSwitchByPack) {
  EXPECT_EQ(data("/drvapi/v1/app", "stat", {{"pack", "download"}}).value("stat"), "off");
  EXPECT_EQ(data("/drvapi/v1/app", "stat", {{"pack", "owapp"}}).value("stat"), "on");
  EXPECT_EQ(data("/drvapi/v1/app", "stat", {{"pack", "clock"}}).value("stat"), "off");
  data("/drvapi/v1/app", "on", {{"pack", "clock"}});
  EXPECT_EQ(data("/drvapi/v1/app", "stat", {{"pack", "clock"}}).value("stat"), "on");
  // Here the path itself names the app, so no "pack" parameter is sent.
  data("/drvapi/v1/app/netdisk/baidu", "on");
  EXPECT_EQ(data("/drvapi/v1/app/netdisk/baidu", "stat").value("stat"), "on");
  EXPECT_FALSE(call("/drvapi/v1/app", "stat", {{"pack", "../clock"}}).value("result").toBool());
}

TEST_F(DemoEnergyTest, SchedulesAreCheckedStoredAndReadBack) {
  // The week is a number with one bit per day: 96 is 64 + 32, two days.
  data("/drvapi/v1/app/clock", "setSetting", {{"time_on", "07:00"}, {"time_off", "22:00"}, {"week", 96}});
  const QJsonObject clock = data("/drvapi/v1/app/clock", "getSetting");
  EXPECT_EQ(clock.value("time_on"), "07:00");
  EXPECT_EQ(clock.value("week"), 96);

  // "setted" tells whether a schedule exists; "state" is already 1 without one, so the two must
  // stay separate.
  EXPECT_EQ(data("/drvapi/standby", "status").value("setted"), false);
  EXPECT_EQ(data("/drvapi/standby", "status").value("state"), 1) << "the local sign-in reads it";
  data("/drvapi/standby", "set", {{"start", "23:00"}, {"end", "07:00"}, {"repeat", QJsonArray{6, 0}}});
  const QJsonObject sleep = data("/drvapi/standby", "status");
  EXPECT_EQ(sleep.value("setted"), true);
  // Arrays compare element by element, so the days must come back in the order sent, 6 before 0.
  EXPECT_EQ(sleep.value("range").toObject().value("repeat").toArray(), (QJsonArray{6, 0}));
  data("/drvapi/standby", "unset");
  EXPECT_EQ(data("/drvapi/standby", "status").value("setted"), false);

  // One method both writes and reads; "cmd" picks which.
  data("/drvapi/v1/hd", "standby", {{"cmd", "on"}, {"interval", 120}});
  const QJsonObject autoSleep = data("/drvapi/v1/hd", "standby", {{"cmd", "stat"}});
  EXPECT_EQ(autoSleep.value("state"), "on");
  EXPECT_EQ(autoSleep.value("interval"), 120);

  struct Refused {
    const char *path, *method;
    QJsonObject params;
  };
  // Each row spoils one field and keeps the others valid, so the refusal can only come from that
  // field. The rows mark the limits: a week of 0 or 128 falls outside the seven-bit range 1 to
  // 127, and a repeat day of 7 lies just past 6.
  const Refused refused[] = {
      {"/drvapi/v1/app/clock", "setSetting", {{"time_on", "0700"}, {"time_off", "22:00"}, {"week", 31}}},
      {"/drvapi/v1/app/clock", "setSetting", {{"time_on", "07:00"}, {"time_off", "22:00"}, {"week", 0}}},
      {"/drvapi/v1/app/clock", "setSetting", {{"time_on", "07:00"}, {"time_off", "22:00"}, {"week", 128}}},
      {"/drvapi/standby", "set", {{"start", "23:00"}, {"end", "07:00"}, {"repeat", "1,2"}}},
      {"/drvapi/standby", "set", {{"start", "23:00"}, {"end", "07:00"}, {"repeat", QJsonArray{7}}}},
      {"/drvapi/v1/hd", "standby", {{"cmd", "on"}, {"interval", -5}}},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(DemoDeviceHarness::errorCode(call(r.path, r.method, r.params)), -40002);
  }
  // The first refused row carried a valid week of 31, so a device that stored fields before
  // checking all of them would fail here.
  EXPECT_EQ(data("/drvapi/v1/app/clock", "getSetting").value("week"), 96) << "a refusal changes nothing";
}

TEST_F(DemoEnergyTest, TheFeatureTableAnnouncesAutomaticSleep) {
  const QJsonArray features =
      h.call("/drvapi/v1/sys", "feature", {}, session).value("data").toObject().value("feature").toArray();
  bool found = false;
  // The scan accepts the entry at any position in the table.
  for (const QJsonValue &f : features) found |= f.toObject().value("name") == QLatin1String("auto_standby");
  EXPECT_TRUE(found);
}

}  // namespace
