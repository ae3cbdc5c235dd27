// The storage and network pages' rules as tables: RAID texts and the fifth
// bay, bay names and disk order per model, what a SMART report and a
// disk-group reply fill in, the wired cards' texts, the bond fields and the
// address rows.
#include "fakes/JsonText.h"
#include "ui/model/settings/network/NetworkRecords.h"
#include "ui/model/settings/storage/StorageRules.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace StorageRulesTestFile {  // own names in a unity batch

namespace {

using namespace StorageRules;

const auto json = testkit::jsonValue;

// The facts of a device of one model.
StorageModelFacts only(bool StorageModelFacts::*model) {
  StorageModelFacts f;
  // The pointer to member picks the one flag to set; the others keep the defaults of the record.
  f.*model = true;
  return f;
}
StorageModelFacts p7() {
  return only(&StorageModelFacts::p7);
}
StorageModelFacts m4Pro() {
  return only(&StorageModelFacts::m4Pro);
}
StorageModelFacts m4() {
  return only(&StorageModelFacts::m4);
}
StorageModelFacts m3() {
  return only(&StorageModelFacts::m3);
}
StorageModelFacts n6() {
  return only(&StorageModelFacts::n6);
}

// The mode is matched without regard to case and shown in capitals. Only a P7 splits the area in
// two, with bays 1-4 on the left and the role of bay 5 on the right.
TEST(StorageRulesTest, RaidAreaByModeModelAndFifthBay) {
  const QString raid5 = raidDetail("RAID5");
  const QString large = raidDetail("LVM");
  EXPECT_TRUE(raid5.startsWith("RAID5提供容错保护功能"));
  EXPECT_TRUE(large.startsWith("大硬盘模式"));
  // JBOD shares the large-disk text with LVM.
  EXPECT_EQ(raidDetail("JBOD"), large);
  struct Case {
    const char *name;
    const char *mode;
    // A missing multMode differs from the text "NULL": on a P7 the first gives "盘5 " without a
    // role, the second "盘5 无盘".
    std::optional<QString> mult;
    StorageModelFacts facts;
    RaidArea expected;
  };
  RaidArea p7Null{"盘1-4 RAID5", raid5, "盘5 无盘", "", false, false, true, true};
  RaidArea p7Hot{"盘1-4 RAID5", raid5, "盘5 热备盘", bayRoleDetail("hot"), false, false, true, true};
  RaidArea p7None{"盘1-4 LVM", large, "盘5 ", "", false, false, true, true};
  // Off the P7 the right side stays empty, and the first two flags swap between LVM (false, true)
  // and RAID (true, false).
  RaidArea otherLvm{"LVM", large, "", "", false, true, true, false};
  RaidArea otherRaid{"RAID1", raidDetail("RAID1"), "", "", true, false, true, false};
  // An N6 shows the same texts as another device with LVM, but with all four flags off.
  RaidArea onN6{"LVM", large, "", "", false, false, false, false};
  const Case cases[] = {
      {"raid5 in lower case on a P7 without a fifth disk", "raid5", QString("NULL"), p7(), p7Null},
      {"hot spare", "RAID5", QString("hot"), p7(), p7Hot},
      {"no multMode", "LVM", std::nullopt, p7(), p7None},
      {"LVM elsewhere", "LVM", std::nullopt, m4(), otherLvm},
      {"RAID elsewhere", "raid1", std::nullopt, m4Pro(), otherRaid},
      {"N6", "lvm", std::nullopt, n6(), onN6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const RaidArea got = raidArea(c.mode, c.mult, c.facts);
    // The two titles are compared first so that a failure names the wrong text; the comparison of
    // the whole record then covers details and flags.
    EXPECT_EQ(got.raidModel, c.expected.raidModel);
    EXPECT_EQ(got.rightModel, c.expected.rightModel);
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(bayRoleName("ssd"), "SSD加速盘");
  EXPECT_EQ(bayRoleName("storage"), "外挂盘");
  // Unlike the mode, a bay role is matched with its case, and an unknown role gives an empty name.
  EXPECT_EQ(bayRoleName("Hot"), "");
}

TEST(StorageRulesTest, BayNamesPerModel) {
  struct Case {
    const char *name;
    StorageModelFacts facts;
    qint64 slot;
    const char *row;
    const char *card;
  };
  // Rows and cards have separate names, so one must not be derived from the other: slot 0 of an M4
  // Pro is "左2:" in a row and "左二: " on a card. The differing spaces after the colons are part of
  // the expected texts.
  const Case cases[] = {
      {"M4 Pro slot 1", m4Pro(), 1, "左1:", "左一:"}, {"M4 Pro slot 0", m4Pro(), 0, "左2:", "左二: "},
      {"M4 slot 0", m4(), 0, "左2:", "左二: "},       {"P7 slot 3", p7(), 3, "盘位3: ", "盘位3: "},
      {"M3 slot 0", m3(), 0, "B盘位:", "A盘位: "},    {"N6", n6(), 2, "盘1: ", "B盘位:"},
      {"other slot 0", {}, 0, "A盘位: ", "A盘位: "},  {"other slot 1", {}, 1, "B盘位:", "B盘位:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowBayName(c.slot, c.facts), QString::fromUtf8(c.row));
    EXPECT_EQ(cardBayName(c.slot, c.facts), QString::fromUtf8(c.card));
  }
  StorageModelFacts m4e = m4();
  // The flag comes on top of m4. Such a device sorts the page from the highest slot down but the
  // health check from the lowest up, so the two rules must stay separate.
  m4e.m4E = true;
  EXPECT_TRUE(pageSortsDescending(m4Pro()));
  EXPECT_TRUE(pageSortsDescending(m4e));
  EXPECT_FALSE(pageSortsDescending(p7()));
  EXPECT_TRUE(checkSortsDescending(m4Pro()));
  EXPECT_FALSE(checkSortsDescending(m4e));
}

TEST(StorageRulesTest, SmartReportsFillDiskRecordsWithoutTrustingThem) {
  // An entry needs a numeric slot and a smart object to count. That leaves slots 2 and 0 and the
  // last entry for slot 1, whose values have wrong types; the other four entries are dropped.
  const QJsonValue report = json(R"({"hds":[
      {"slot":2,"smart":{"Serial_Number":"S2","User_Capacity":"4 TB","Device_Model":"WD40","Temperature_Celsius":38,"Extra":1}},
      {"slot":0,"smart":{"Serial_Number":"S0","Device_Model":"ST2000","Temperature_Celsius":0,"slot":9}},
      {"smart":{"Serial_Number":"no slot"}},
      {"slot":1},
      {"slot":"3","smart":{}},
      {"slot":1,"smart":{"Serial_Number":7,"Temperature_Celsius":"hot"}},
      7
  ]})");
  const auto ascending = QZMemorySettingDiskDetailModel::fromReport(report, false);
  // Both assertions guard what follows: the optional is dereferenced and three positions are read.
  ASSERT_TRUE(ascending.has_value());
  ASSERT_EQ(ascending->size(), 3);
  EXPECT_EQ(ascending->at(0).slot, 0) << "the entry's slot wins over one inside smart";
  EXPECT_EQ(ascending->at(1).Serial_Number, "") << "a value of the wrong type stays empty";
  EXPECT_EQ(ascending->at(1).Temperature_Celsius, 0);
  EXPECT_EQ(ascending->at(2).User_Capacity, "4 TB");
  const QZMemorySettingDiskDetailModel &noCapacity = ascending->at(0);
  // A missing value leaves its label standing alone instead of hiding the line.
  EXPECT_EQ(capacityText(noCapacity), "容量: ");
  EXPECT_EQ(temperatureText(noCapacity), "温度: 0℃");
  EXPECT_EQ(modelText(noCapacity), "硬盘型号: ST2000");
  EXPECT_EQ(serialText(noCapacity), "S/N: S0");
  const auto descending = QZMemorySettingDiskDetailModel::fromReport(report, true);
  // The second argument reverses the order, so slot 2 comes first instead of slot 0.
  EXPECT_EQ(descending->first().slot, 2);

  // A report without a list of disks gives no result at all, while an empty list is a valid result
  // with no disks. Callers can tell the two apart.
  EXPECT_FALSE(QZMemorySettingDiskDetailModel::fromReport(json(R"({"hds":{}})"), false).has_value());
  EXPECT_FALSE(QZMemorySettingDiskDetailModel::fromReport(json("[1]"), false).has_value());
  EXPECT_TRUE(QZMemorySettingDiskDetailModel::fromReport(json(R"({"hds":[]})"), false)->isEmpty());

  // Every one of these entries is well formed, so only the limit on the number of disks can
  // shorten the result.
  QJsonArray many;
  for (int i = 0; i < 10000; ++i)
    many.append(QJsonObject{{"slot", i}, {"smart", QJsonObject{{"Serial_Number", QString::number(i)}}}});
  const auto bounded = QZMemorySettingDiskDetailModel::fromReport(QJsonObject{{"hds", many}}, false);
  EXPECT_EQ(bounded->size(), QZMemorySettingDiskDetailModel::kMaxDisks);

  EXPECT_EQ(healthText("pass"), "健康状态: 良好");
  EXPECT_EQ(healthText("failed"), "健康状态: 不良");
  EXPECT_EQ(healthText("unplugged"), "健康状态: 无硬盘");
  // An empty result means that none has arrived yet, so the card says that the check is still
  // going on.
  EXPECT_EQ(healthText(""), "健康状态: 检测中");
}

TEST(StorageRulesTest, TheDiskGroupRecord) {
  const FormatGroupModel group = FormatGroupModel::fromData(json(
      R"({"mode":"raid1","active":false,"current_count":2,"group_status":"ok","new_disks":[1],"new_count":1,
          "disks":[{"a":1}],"lost_disks":[],"need_resize":true,"bind_info":{"sn":"x"},"other":3})"));
  EXPECT_EQ(group.mode, "raid1");
  EXPECT_EQ(group.current_count, 2);
  EXPECT_TRUE(group.needsFormat());
  EXPECT_TRUE(group.need_resize);
  EXPECT_EQ(group.bind_info.value("sn"), "x");
  EXPECT_EQ(group.disks.size(), 1);
  // Values of the wrong type are not converted: "2" does not become 2, and the record stays equal
  // to an untouched one.
  const FormatGroupModel odd = FormatGroupModel::fromData(json(R"({"active":"yes","current_count":"2"})"));
  EXPECT_EQ(odd, FormatGroupModel());
  // A reply that is no object also yields the default record here, whereas the network record
  // below reports a failed read.
  EXPECT_EQ(FormatGroupModel::fromData(json("[]")), FormatGroupModel());
}

TEST(NetworkRulesTest, CardTexts) {
  struct Case {
    const char *data;
    const char *bond;
    const char *port;
  };
  // The cards differ when the duplex is unknown: the bond title says half duplex, the port card
  // leaves it out. A missing speed becomes empty text and a missing MTU becomes 0, which explains
  // the leading space in the last case.
  const Case cases[] = {
      {R"({"SPEED":"1000","Duplex":"Full","MTU":1500})", "1000 mbps全双工 1500MTU",
       "1000 mbps全双工 1500MTU"},
      {R"({"SPEED":"100","Duplex":"Half","MTU":1500})", "100 mbps半双工 1500MTU", "100 mbps半双工 1500MTU"},
      {R"({"SPEED":"100","Duplex":"","MTU":1500})", "100 mbps半双工 1500MTU", "100 mbps 1500MTU"},
      {"{}", " mbps半双工 0MTU", " mbps 0MTU"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data);
    const auto m = SettingNetworkModel::fromData(json(c.data));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(NetworkRules::bondCardTitle(*m), QString::fromUtf8(c.bond));
    EXPECT_EQ(NetworkRules::portCardMessage(*m), QString::fromUtf8(c.port));
  }
  EXPECT_EQ(NetworkRules::bondModeTitle("2"), "平衡策略");
  EXPECT_EQ(NetworkRules::bondModeTitle(""), "适配器适应性负载均衡");
  EXPECT_EQ(NetworkRules::preselectedMode("6"), "6");
  // A mode that is not on offer falls back to "1", so that one choice is always preselected.
  EXPECT_EQ(NetworkRules::preselectedMode("9"), "1");
  // Missing keys are accepted, as "{}" above shows, but a present key with a wrong type or null
  // rejects the whole record.
  EXPECT_FALSE(SettingNetworkModel::fromData(json(R"({"MTU":"1500"})")).has_value())
      << "a wrong type fails the read";
  EXPECT_FALSE(SettingNetworkModel::fromData(json(R"({"IP":null})")).has_value());
  EXPECT_FALSE(SettingNetworkModel::fromData(json("[1]")).has_value());
}

TEST(NetworkRulesTest, BondFieldsAreWholeNumbersOfAtLeastOne) {
  struct Case {
    const char *mii, *down, *up;
    const char *error;
  };
  // Spaces are removed before the check, even inside a number, so "1 2" reads as 12 and a field of
  // blanks counts as empty. The fields are checked in order and the first failure gives the
  // message: three empty fields complain only about the first. The twenty-digit number does not
  // fit 64 bits and is refused as malformed.
  const Case cases[] = {
      {"1 2", "200", " 300 ", ""},
      {"", "", "", "请输入Mii检测频率"},
      {"0", "1", "1", "请输入正确的Mii检测频率"},
      {"1a2", "1", "1", "请输入正确的Mii检测频率"},
      {"100", "  ", "1", "请输入停用延迟"},
      {"100", "1", "-5", "请输入正确的启用延迟"},
      {"100", "99999999999999999999", "1", "请输入正确的停用延迟"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mii);
    const NetworkRules::BondEntry entry = NetworkRules::readBondEntry(c.mii, c.down, c.up);
    EXPECT_EQ(entry.error, QString::fromUtf8(c.error));
  }
  const NetworkRules::BondEntry entry = NetworkRules::readBondEntry("1 2", "200", "300");
  EXPECT_EQ(entry.miimon, 12);
  // QJsonObject keeps its keys sorted, so the compact text can be compared as a whole. The delays
  // go out as numbers, the mode as text.
  EXPECT_EQ(
      QJsonDocument(NetworkRules::setwireParams("4", entry)).toJson(QJsonDocument::Compact),
      R"({"bond-downdelay":200,"bond-miimon":12,"bond-primary":"enp2s0/enp3s0","bond-slaves":"enp2s0 enp3s0",)"
      R"("bond-updelay":300,"iface":"bond0","model":"4"})");
}

TEST(NetworkRulesTest, AddressRowsInventNothing) {
  const auto summary =
      SettingNetworkModel::fromData(json(R"({"IPAddress":"192.168.5.20","NetWork":"nas.example"})"));
  const auto rows = NetworkRules::addressRows(*summary);
  // The rows are read by position below, so their number must be right first.
  ASSERT_EQ(rows.size(), 7);
  EXPECT_EQ(rows[0], std::make_pair(QString("IP地址"), QString("192.168.5.20")));
  EXPECT_EQ(rows[1].second, "-") << "a missing key shows \"-\"";
  EXPECT_EQ(rows[5].second, "nas.example");
  EXPECT_EQ(rows[6].second, "80");
  // The same seven-row view can also be built from the address settings, with two differences: an
  // unusable value shows as empty instead of "-", and the sixth row repeats the address.
  const IPAddrSettingModel config = IPAddrSettingModel::fromData(
      json(R"({"NetMode":"STATIC","IPAddress":"10.0.0.2","NetMask":3})").toObject());
  EXPECT_EQ(config.type, IPAddrSettingModel::IPSettingType::manual);
  const auto fallback = NetworkRules::addressRows(config);
  EXPECT_EQ(fallback[0].second, "10.0.0.2");
  EXPECT_EQ(fallback[1].second, "") << "a value of the wrong type stays empty";
  EXPECT_EQ(fallback[5].second, "10.0.0.2") << "the address once more";
  // Without a NetMode the address counts as assigned by DHCP; "STATIC" above gives manual.
  EXPECT_EQ(IPAddrSettingModel::fromData({}).type, IPAddrSettingModel::IPSettingType::dhcp);
}

}  // namespace

}  // namespace StorageRulesTestFile
