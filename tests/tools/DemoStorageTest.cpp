// The demo device's disks over raw requests: the bays per model and option
// in the SMART report, the RAID mode and a P7's fifth bay, the disk group
// with every key of its record, the disk test from "run" to its results,
// and the database check and repair.
#include "DemoDeviceHarness.h"

#include <QJsonArray>

namespace {

using demotest::DemoDeviceHarness;

using Options = std::map<QString, QString>;

struct Device : demotest::SignedInDemo {
  explicit Device(Options options) : SignedInDemo(std::move(options)) {}
  // Gives the slots in the order of the report, so comparing with a case's bays checks numbering
  // and order together. An empty serial number fails the test but lets the loop go on to the
  // remaining disks.
  QList<int> smartSlots() {
    QList<int> bays;
    for (const QJsonValue &entry : data("/drvapi/sys", "hdsmart").value("hds").toArray()) {
      EXPECT_FALSE(entry["smart"]["Serial_Number"].toString().isEmpty());
      bays << entry["slot"].toInt();
    }
    return bays;
  }
};

TEST(DemoStorageTest, BaysRaidModeAndDiskGroupFollowTheModelAndOptions) {
  struct Case {
    const char *name;
    Options options;
    QList<int> bays;
    const char *mode;
    QJsonValue multMode;  // undefined: not sent
  };
  // Slots count from 0 on devices with one or two bays and from 1 on those with four or five. An
  // explicit "bays" wins over the model: the P7 with 2 bays reports 0 and 1, yet its "multMode"
  // still follows "bay5". Without a fifth disk a P7 sends the text "NULL", not a JSON null.
  const Case cases[] = {
      {"own model", {}, {0, 1}, "raid1", QJsonValue::Undefined},
      {"one bay", {{"bays", "1"}}, {0}, "raid1", QJsonValue::Undefined},
      {"five bays", {{"bays", "5"}, {"raid_mode", "LVM"}}, {1, 2, 3, 4, 5}, "LVM", QJsonValue::Undefined},
      {"P7 without a fifth disk", {{"model", "P7"}, {"raid_mode", "raid5"}}, {1, 2, 3, 4}, "raid5", "NULL"},
      {"P7 with a hot spare", {{"model", "P7"}, {"bay5", "hot"}}, {1, 2, 3, 4, 5}, "raid1", "hot"},
      {"P7 with bays asked", {{"model", "P7"}, {"bays", "2"}, {"bay5", "ssd"}}, {0, 1}, "raid1", "ssd"},
      {"M4 Pro", {{"model", "M4Pro"}}, {0, 1}, "raid1", QJsonValue::Undefined},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Device d(c.options);
    EXPECT_EQ(d.smartSlots(), c.bays);
    const QJsonObject info = d.data("/drvapi/v1/sys", "hdinfo").value("info").toObject();
    EXPECT_EQ(info.value("mode"), c.mode);
    // A missing key reads as undefined, so for the models without a fifth bay this comparison
    // proves that the key is absent.
    EXPECT_EQ(info.value("multMode"), c.multMode);
    const QJsonObject group = d.data("/drvapi/v1/sys", "hdgroup");
    // Only the presence of each key is checked here, so a key with an empty value passes and a
    // dropped one is named in the failure.
    for (const char *key : {"mode", "active", "current_count", "group_status", "new_disks", "new_count",
                            "disks", "lost_disks", "need_resize", "bind_info"})
      EXPECT_TRUE(group.contains(key)) << key;
    // The group has to agree with the SMART report: five slots there mean a count of 5 and five
    // entries in "disks".
    EXPECT_EQ(group.value("current_count").toInt(), c.bays.size());
    EXPECT_EQ(group.value("active"), true);
    EXPECT_EQ(group.value("disks").toArray().size(), c.bays.size());
    EXPECT_EQ(group.value("mode"), c.mode);
  }
  // Disks not formatted yet, and none at all, as the home screen's disk check reads them.
  Device fresh(Options{{"disk_group", "new"}});
  const QJsonObject unformatted = fresh.data("/drvapi/v1/sys", "hdgroup");
  // Unformatted disks still count as present: both are in "current_count" and in "new_count", and
  // only "active" tells that there is no working group. With "none" the count itself drops to 0.
  EXPECT_EQ(unformatted.value("current_count"), 2);
  EXPECT_EQ(unformatted.value("active"), false);
  EXPECT_EQ(unformatted.value("new_count"), 2);
  Device none(Options{{"disk_group", "none"}});
  EXPECT_EQ(none.data("/drvapi/v1/sys", "hdgroup").value("current_count"), 0);
}

TEST(DemoStorageTest, TheDiskTestRunsForTwoReadsThenGivesEveryBaysResult) {
  Device d(Options{{"model", "P7"}, {"bay5", "raid"}});
  d.data("/drvapi/v1/sys", "disktest", {{"cmd", "run"}});
  // Progress is counted in reads, not in time, so no waiting is needed: reads one and two answer
  // "running", and the third carries the results. An extra read before this loop would shift the
  // outcome.
  for (int read = 0; read < 2; ++read)
    EXPECT_EQ(d.data("/drvapi/v1/sys", "disktest", {{"cmd", "read"}}).value("running"), true);
  const QJsonObject results = d.data("/drvapi/v1/sys", "disktest", {{"cmd", "read"}});
  EXPECT_EQ(results.value("running"), false);
  // The result keys use the slot numbers, so five bays give host1 to host5 and no host0.
  for (int slot = 1; slot <= 5; ++slot) EXPECT_EQ(results.value(QString("host%1").arg(slot)), "pass") << slot;
  EXPECT_FALSE(results.contains("host0"));
  EXPECT_EQ(DemoDeviceHarness::errorCode(d.call("/drvapi/v1/sys", "disktest", {{"cmd", "../run"}})), -40002);

  // With this option the run itself is refused, which shows in "result" and not in a later read.
  Device busy(Options{{"disktest_refuse", "on"}});
  EXPECT_FALSE(busy.call("/drvapi/v1/sys", "disktest", {{"cmd", "run"}}).value("result").toBool());
}

TEST(DemoStorageTest, ABrokenDatabaseIsSoundAfterARebuild) {
  Device d(Options{{"db_broken", "on"}});
  // State 1 stands for the broken database and 0 for a sound one. The rebuild has to come between
  // the two reads, as it is what changes the state.
  EXPECT_EQ(d.data("/drvapi/sys", "mysql", {{"cmd", "status"}}).value("state"), 1);
  d.data("/drvapi/sys", "mysql", {{"cmd", "rebuild"}});
  EXPECT_EQ(d.data("/drvapi/sys", "mysql", {{"cmd", "status"}}).value("state"), 0);
  EXPECT_EQ(DemoDeviceHarness::errorCode(d.call("/drvapi/sys", "mysql", {{"cmd", "drop"}})), -40002);
}

}  // namespace
