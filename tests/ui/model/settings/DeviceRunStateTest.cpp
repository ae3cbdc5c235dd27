// The run-state panel and the device detail's texts with recording fakes and
// the fake clock: the figures read from "stat" (means of five samples, the
// uptime, speeds, the fan), the disk rows per model, replies of every wrong
// shape, and polls that run only while the page is shown.
#include "ui/model/settings/device/QZSettingDeviceDetailModel.h"
#include "ui/model/settings/device/QZSettingDeviceRunStateModel.h"

#include "fakes/FakeDeviceSettingsPorts.h"
#include "fakes/FakeSettingsPorts.h"
#include "fakes/JsonText.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

using devicefakes::FakeDeviceSystem;
using testkit::FakeScheduler;
using Fan = QZSettingDeviceRunStateModel::Fan;

using testkit::json;

// Wraps figures in the reply envelope that applyState() unpacks: the figures sit under "data",
// beside "result".
QJsonObject stat(const QJsonObject &data) {
  return {{QStringLiteral("result"), true}, {QStringLiteral("data"), data}};
}

// cpu(12.9) gives {"result":true,"data":{"cpu":{"percent":12.9}}}.
QJsonObject cpu(double percent) {
  return stat({{QStringLiteral("cpu"), QJsonObject{{QStringLiteral("percent"), percent}}}});
}

class RunStateTest : public ::testing::Test {
 protected:
  // Samples are kept inside the model, so cases that compare means need a new one each time.
  std::unique_ptr<QZSettingDeviceRunStateModel> make() {
    return std::make_unique<QZSettingDeviceRunStateModel>(
        QZSettingDeviceRunStateModel::Services{&m_device, &m_clock});
  }
  FakeDeviceSystem m_device;
  FakeScheduler m_clock;
};

TEST_F(RunStateTest, CpuAndMemoryShowTheTruncatedMeanOfTheLastFiveSamples) {
  struct Case {
    const char *name;
    QList<double> samples;
    QString shown;
  };
  // Six samples from 10 to 60 leave 20 to 60, with a mean of 200 / 5 = 40. Keeping all six would
  // give 210 / 6 = 35, so the text shows that the oldest one was dropped. A mean of 12.9 is cut to
  // 12, not rounded to 13, and 250 is limited to 100.
  const QList<Case> cases{
      {"one sample, truncated", {12.9}, "12%"},
      {"six samples keep the last five", {10, 20, 30, 40, 50, 60}, "40%"},
      {"above 100 reads as 100", {250}, "100%"},
      {"zero", {0}, "0%"},
  };
  for (const Case &c : cases) {
    auto model = make();
    // CPU and memory arrive in separate replies, so each keeps its own samples. A reply without a
    // figure must not add a sample for it, or the means would be off.
    for (double sample : c.samples) {
      model->applyState(cpu(sample));
      model->applyState(stat({{"mem", QJsonObject{{"used_percent", sample}}}}));
    }
    EXPECT_EQ(model->figures().cpu, c.shown) << c.name;
    EXPECT_EQ(model->figures().memory, c.shown) << c.name;
    EXPECT_LE(model->cpuSamples().size(), QZSettingDeviceRunStateModel::kSamples) << c.name;
  }
}

TEST_F(RunStateTest, UptimeSpeedsAndFanAreReadFigureByFigure) {
  auto model = make();
  // 90061 s is 86400 + 3600 + 60 + 1, so one day, one hour and one minute, with the last second
  // dropped. 1536 bytes divided by 1024 give 1.5KB, while 0 stays in bytes. The fan speed comes as
  // text.
  model->applyState(
      json(R"({"data":{"host":{"uptime":90061},"net":{"tx":1536,"rx":0},"fan":{"speed":"2"}}})"));
  EXPECT_EQ(model->figures().uptime, "1天1时1分");
  EXPECT_EQ(model->figures().upload, "1.5KB/S");
  EXPECT_EQ(model->figures().download, "0B/S");
  EXPECT_EQ(model->figures().fan, Fan::Turning);

  // 59 seconds are less than a minute, so all three parts of the uptime read 0. This reply has no
  // "net" at all.
  model->applyState(json(R"({"data":{"host":{"uptime":59},"fan":{"speed":"0"}}})"));
  EXPECT_EQ(model->figures().uptime, "0天0时0分");
  EXPECT_EQ(model->figures().upload, "1.5KB/S") << "a figure the reply lacks stays";
  EXPECT_EQ(model->figures().fan, Fan::Still);

  model->applyState(json(R"({"data":{"host":{"uptime":120}}})"));
  EXPECT_EQ(model->figures().fan, Fan::Still) << "a reply without \"fan\" leaves the picture";
}

TEST_F(RunStateTest, WrongValuesLeaveTheirFigureAndTheRestStillApply) {
  auto model = make();
  model->applyState(json(R"({"data":{"host":{"uptime":3600},"cpu":{"percent":20},"mem":{"used_percent":30},
                                     "net":{"tx":2048,"rx":1024},"fan":{"speed":"0"}}})"));
  // Taken after a reply in which all the figures were valid, so a wrong value that reset its
  // figure to a default would differ from it.
  const auto before = model->figures();
  // The replies go from wrong types inside the right objects, through negative numbers and ones
  // far beyond 64-bit integers, to containers of the wrong kind and an empty reply. A fan speed
  // given as a number is refused too, as text is expected.
  const QList<const char *> bad{
      R"({"data":{"host":{"uptime":"3"},"cpu":{"percent":"50"},"mem":{"used_percent":null},
                  "net":{"tx":"9","rx":true},"fan":{"speed":1}}})",
      R"({"data":{"host":{"uptime":-5},"cpu":{"percent":-1},"mem":{"used_percent":-40},
                  "net":{"tx":-100,"rx":-1}}})",
      R"({"data":{"host":{"uptime":1e300},"net":{"tx":1e40,"rx":-1e308}}})",
      R"({"data":{"host":7,"cpu":[],"mem":"x","net":null,"fan":{}}})",
      R"({"data":[1,2]})",
      R"({"data":"text"})",
      R"({})",
  };
  for (const char *reply : bad) {
    model->applyState(json(reply));
    EXPECT_EQ(model->figures().uptime, before.uptime) << reply;
    EXPECT_EQ(model->figures().cpu, before.cpu) << reply;
    EXPECT_EQ(model->figures().memory, before.memory) << reply;
    EXPECT_EQ(model->figures().upload, before.upload) << reply;
    EXPECT_EQ(model->figures().download, before.download) << reply;
    EXPECT_EQ(model->figures().fan, before.fan) << reply;
  }
  // A refused value kept as a sample would not show in the text right away but would distort later
  // means.
  EXPECT_EQ(model->cpuSamples(), QList<double>{20}) << "refused samples are not kept";

  // The mean of the samples 20 and 50 is 35. Had one refused value been kept as 0, it would be 70
  // / 3, shown as 23%. The wrong uptime in the same reply does not stop the CPU figure.
  model->applyState(json(R"({"data":{"host":{"uptime":"x"},"cpu":{"percent":50}}})"));
  EXPECT_EQ(model->figures().cpu, "35%") << "one bad figure does not stop the others";
}

TEST_F(RunStateTest, DiskRowsFollowTheModel) {
  using Row = QZSettingDeviceRunStateModel::DiskRow;
  // A default row, which is what bays beyond the model's number have to equal.
  const Row none{};
  struct Case {
    const char *name;
    DeviceModelFacts facts;
    const char *hds;
    bool single;
    QString singleText;
    QList<Row> rows;
  };
  // The slot number decides the row, not the position in the list. With two bays, slot 0 is the
  // first row and slot 1 the second, unless leftRightBays is set, which puts slot 1 first. With
  // five bays the slots count from 1, so slot 3 fills the third row. A temperature is cut, 41.7 to
  // 41. A bay without a usable entry reads as empty, and when a slot appears twice the later entry
  // stands: 33, not 30.
  const QList<Case> cases{
      // Disk A is slot 0, as the storage page and the health check name it.
      {"two slots, only slot 0 at 41.7",
       {},
       R"([{"slot":0,"smart":{"Temperature_Celsius":41.7}}])",
       false,
       {},
       {{"硬盘A", "41°C", true, 36}, {"硬盘B", "未插入硬盘", true, 36}, none, none, none}},
      {"two slots, both",
       {},
       R"([{"slot":1,"smart":{"Temperature_Celsius":38}},{"slot":0,"smart":{"Temperature_Celsius":40}}])",
       false,
       {},
       {{"硬盘A", "40°C", true, 36}, {"硬盘B", "38°C", true, 36}, none, none, none}},
      {"two slots named from the left",
       {.leftRightBays = true},
       R"([{"slot":1,"smart":{"Temperature_Celsius":38}},{"slot":0,"smart":{"Temperature_Celsius":40}}])",
       false,
       {},
       {{"左一", "38°C", true, 36}, {"左二", "40°C", true, 36}, none, none, none}},
      {"five slots with an empty list",
       {.fiveBays = true},
       "[]",
       false,
       {},
       {{"盘1", "未插入硬盘", true, 36},
        {"盘2", "未插入硬盘", true, 36},
        {"盘3", "未插入硬盘", true, 36},
        {"盘4", "未插入硬盘", true, 36},
        {"盘5", "未插入硬盘", true, 36}}},
      {"five slots, a later entry of a slot wins",
       {.fiveBays = true},
       R"([{"slot":3,"smart":{"Temperature_Celsius":30}},{"slot":3,"smart":{"Temperature_Celsius":33}},
           {"slot":5,"smart":{"Temperature_Celsius":50}}])",
       false,
       {},
       {{"盘1", "未插入硬盘", true, 36},
        {"盘2", "未插入硬盘", true, 36},
        {"盘3", "33°C", true, 36},
        {"盘4", "未插入硬盘", true, 36},
        {"盘5", "50°C", true, 36}}},
      {"one disk",
       {.singleDisk = true},
       R"([{"slot":0,"smart":{"Temperature_Celsius":45}}])",
       true,
       "45°C",
       {none, none, none, none, none}},
      {"entries without slot or smart are skipped",
       {},
       R"([{"smart":{"Temperature_Celsius":45}},{"slot":1},{"slot":"1","smart":{"Temperature_Celsius":9}},
           {"slot":1,"smart":{"Temperature_Celsius":"9"}},7,null,{"slot":0,"smart":[]}])",
       false,
       {},
       {{"硬盘A", "未插入硬盘", true, 36}, {"硬盘B", "未插入硬盘", true, 36}, none, none, none}},
  };
  for (const Case &c : cases) {
    // Set before make(), so the model sees these facts from its construction on.
    m_device.facts = c.facts;
    auto model = make();
    model->applySmart(QJsonObject{{"hds", QJsonDocument::fromJson(c.hds).array()}});
    EXPECT_EQ(model->figures().singleDisk, c.single) << c.name;
    // The text of the single disk is compared just where the model shows one; for the others the
    // row checks are what counts.
    if (c.single) EXPECT_EQ(model->figures().singleDiskTemperature, c.singleText) << c.name;
    // Goes over all kBays rows, not just the filled ones, so a row that should stay at its default
    // is checked as well.
    for (int i = 0; i < QZSettingDeviceRunStateModel::kBays; ++i)
      EXPECT_EQ(model->figures().rows[i], c.rows[i]) << c.name << " row " << i;
  }
}

TEST_F(RunStateTest, SmartDataOfTheWrongShapeChangesNothing) {
  m_device.facts.fiveBays = true;
  auto model = make();
  // Gives the rows a temperature to lose: on a new model, a reply that wrongly reset them would be
  // harder to notice.
  model->applySmart(json(R"({"hds":[{"slot":2,"smart":{"Temperature_Celsius":31}}]})"));
  const auto before = model->figures().rows;
  // In order: null, a number, a bare array, "hds" as an object instead of a list, and an object
  // without "hds". None of these says anything about the disks, unlike an empty "hds" list, which
  // is a valid answer and shows the bays as empty.
  for (const QJsonValue &data : {QJsonValue(), QJsonValue(3), QJsonValue(QJsonArray{}),
                                 QJsonValue(json(R"({"hds":{"slot":1}})")), QJsonValue(json(R"({})"))}) {
    model->applySmart(data);
    EXPECT_EQ(model->figures().rows, before);
  }
}

// The clock is moved by hand along one timeline. The state is polled every 3 s and the disks every
// 30 s, and the request counters show which ticks really asked.
TEST_F(RunStateTest, PollsRunWhileShownAndStopWhenHidden) {
  auto model = make();
  model->start();
  EXPECT_EQ(m_device.calls, (QStringList{"state", "smart"})) << "both at once on show";
  EXPECT_EQ(model->figures().memory, "*") << "memory reads * until the next reply";
  m_device.state.answer(cpu(10), {});
  m_device.smart.answer(QJsonValue(QJsonObject{{"hds", QJsonArray{}}}), {});

  // The first state request was answered, so the tick at 3 s sends the second. That one stays
  // unanswered, which is why the tick at 6 s sends nothing.
  m_clock.advance(3000);
  EXPECT_EQ(m_device.state.asked, 2);
  m_clock.advance(3000);
  EXPECT_EQ(m_device.state.asked, 2) << "one request in flight at a time";
  m_device.state.answer(cpu(20), {});
  // Brings the total to 30 s. The samples are 10 and 20 by now, so the mean reads 15%.
  m_clock.advance(24000);
  EXPECT_EQ(m_device.smart.asked, 2) << "the disks every 30 s";
  EXPECT_EQ(model->figures().cpu, "15%");

  model->stop();
  EXPECT_FALSE(model->isPolling());
  // Kept as baselines, because further state ticks fell within the last 24 s and their number is
  // not the point here.
  const int states = m_device.state.asked, smarts = m_device.smart.asked;
  // Answers a request that was sent before the page was hidden. Had it been taken, the mean would
  // be (10 + 20 + 90) / 3 = 40%.
  m_device.state.answer(cpu(90), {});
  EXPECT_EQ(model->figures().cpu, "15%") << "a reply after hiding is dropped";
  // Two minutes would hold 40 state ticks and 4 disk ticks. The pending count below also shows
  // that stop() cancelled its timers instead of letting them run without effect.
  m_clock.advance(120000);
  EXPECT_EQ(m_device.state.asked, states);
  EXPECT_EQ(m_device.smart.asked, smarts);
  EXPECT_EQ(m_clock.pending(), 0u);

  model->start();
  EXPECT_EQ(m_device.state.asked, states + 1) << "showing again starts again";
  // The late 90 is missing, and hiding the page did not empty the list, so the mean goes on from
  // the earlier samples.
  EXPECT_EQ(model->cpuSamples(), (QList<double>{10, 20})) << "samples live across polls";
}

TEST_F(RunStateTest, AFloodOfRepliesKeepsBoundedSamples) {
  auto model = make();
  // Odd rounds send 1e9 and even ones -1e9. The negative half is refused, and the list stays at
  // kSamples however many valid ones arrive. Their mean of 1e9 is limited to 100%.
  for (int i = 0; i < 10000; ++i) model->applyState(cpu(i % 2 ? 1e9 : -1e9));
  EXPECT_EQ(model->cpuSamples().size(), QZSettingDeviceRunStateModel::kSamples);
  EXPECT_EQ(model->figures().cpu, "100%");
}

// ---- The detail panel's texts ----------------------------------------------------------------

class DeviceDetailTest : public ::testing::Test {
 protected:
  // The serial has 20 characters on purpose, longer than the panel shows, so tests can tell the
  // shown text from the serial sent in requests.
  DeviceDetailTest() {
    UserInfo user;
    user.setAdmin(1);
    user.setDeviceName(QStringLiteral("客厅"));
    user.setProduct(QStringLiteral("P7"));
    user.setSn(QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    user.setUid(QStringLiteral("1000"));
    user.setAccess_token(QStringLiteral("tok"));
    m_session.record = user;
  }
  std::unique_ptr<QZSettingDeviceDetailModel> make() {
    // Filled by position in the field order of DeviceManagerServices; the pointers refer to the
    // fixture's own fakes.
    return std::make_unique<QZSettingDeviceDetailModel>(DeviceManagerServices{
        &m_session, &m_device, &m_account, &m_dialogs, &m_toasts, &m_clock, &m_exits, &m_cache});
  }
  sessionfakes::FakeSessionFacts m_session;
  FakeDeviceSystem m_device;
  devicefakes::FakeDeviceAccount m_account;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  FakeScheduler m_clock;
  devicefakes::RecordingExits m_exits;
  settingsfakes::RecordingClientCache m_cache;
};

TEST_F(DeviceDetailTest, SerialNumbersAreCutToFifteenCharacters) {
  EXPECT_EQ(QZSettingDeviceDetailModel::serialText("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNO");
  // This serial has 22 characters and still stays whole, so length alone does not decide the cut.
  // The 20 characters above are cut to 15, while short and empty serials come back as they are.
  EXPECT_EQ(QZSettingDeviceDetailModel::serialText("ABVQJDEFGHIJKLMNOPQRST"), "ABVQJDEFGHIJKLMNOPQRST");
  EXPECT_EQ(QZSettingDeviceDetailModel::serialText("SHORT"), "SHORT");
  EXPECT_EQ(QZSettingDeviceDetailModel::serialText(""), "");
}

TEST_F(DeviceDetailTest, MemoryIsWholeGigabytesRoundedUp) {
  struct Case {
    const char *name;
    QJsonValue total;
    QString shown;
  };
  // 1024LL makes the product 64-bit. Twice this value is 2147483648, one more than a 32-bit int
  // can hold.
  const qint64 gib = 1024LL * 1024 * 1024;
  // One byte above 2 GiB already reads as 3GB, so a partial gigabyte counts as a whole one. Zero,
  // negative numbers and text are not sizes, and the default text stays.
  const QList<Case> cases{
      {"exactly 2 GiB", 2 * gib, "内存: 2GB"},
      {"one byte more", 2 * gib + 1, "内存: 3GB"},
      {"zero keeps the default", 0, QZSettingDeviceDetailModel::kUnknownMemory},
      {"negative keeps the default", -5, QZSettingDeviceDetailModel::kUnknownMemory},
      {"text keeps the default", QStringLiteral("2"), QZSettingDeviceDetailModel::kUnknownMemory},
  };
  for (const Case &c : cases) {
    auto model = make();
    // Must come before the answer, because load() sends the state request that is answered next.
    model->load();
    m_device.state.answer(stat({{"mem", QJsonObject{{"total", c.total}}}}), {});
    EXPECT_EQ(model->texts().memory, c.shown) << c.name;
  }
}

// The name and the product never run together into one word.
TEST(DeviceDetailNameTest, NameAndProductStayApart) {
  // A space goes between two Latin words, as in "Demo device DEMO-1", but not after a Chinese
  // character or an opening bracket, where the parts already stay apart. If either part is empty,
  // no stray space is left.
  const struct {
    const char *name, *product, *text;
  } cases[] = {
      {"Demo device", "DEMO-1", "产品名称: Demo device DEMO-1"},
      {"客厅", "P7", "产品名称: 客厅P7"},
      {"家庭存储", "P7", "产品名称: 家庭存储P7"},
      {"My NAS (", "M4", "产品名称: My NAS (M4"},
      {"", "M4", "产品名称: M4"},
      {"Demo device", "", "产品名称: Demo device"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(QZSettingDeviceDetailModel::nameText(QString::fromUtf8(c.name), QString::fromUtf8(c.product)),
              QString::fromUtf8(c.text))
        << c.name;
}

TEST_F(DeviceDetailTest, TextsComeFromTheSessionThenTheDeviceAndTheAccount) {
  // Selects the default CPU text that is shown until the device has answered.
  m_device.facts.intelCpu = true;
  auto model = make();
  model->load();
  // Read before any request is answered, so these texts come from the session record and the
  // device facts alone.
  EXPECT_EQ(model->texts().name, "产品名称: 客厅P7");
  EXPECT_EQ(model->texts().sn, "设备SN: ABCDEFGHIJKLMNO");
  EXPECT_EQ(model->texts().cpu, QZSettingDeviceDetailModel::kIntelCpu);
  EXPECT_TRUE(model->texts().powerButtons);
  // The request carries the full serial, although the panel shows just its first 15 characters.
  EXPECT_EQ(m_account.calls, QStringList{"deviceRecords tok ABCDEFGHIJKLMNOPQRST"});
  m_device.state.answer(stat(json(R"({"cpu":{"model_name":"Intel N5105"}})")), {});
  EXPECT_EQ(model->texts().cpu, "CPU: Intel N5105");
  // The records come as a list. The display name from the account replaces the device name 客厅 of
  // the session, and the product name fills the model line.
  m_account.records.answer(QJsonArray{QJsonObject{{"prod_display_name", "家庭存储"}, {"product_name", "P7"}}},
                           {});
  EXPECT_EQ(model->texts().name, "产品名称: 家庭存储P7");
  EXPECT_EQ(model->texts().product, "产品型号: P7");

  // The same model is loaded again for another kind of device and a user without the administrator
  // role. The CPU text must go back to a default and not keep the Intel name from the earlier
  // reply.
  m_device.facts = {.singleDisk = true};
  m_session.record->setAdmin(0);
  model->load();
  EXPECT_EQ(model->texts().memory, QZSettingDeviceDetailModel::kSingleDiskMemory);
  EXPECT_EQ(model->texts().cpu, QZSettingDeviceDetailModel::kArmCpu);
  EXPECT_FALSE(model->texts().powerButtons);
  m_account.records.answer(QJsonArray{}, {});
  // The reply fails after load() has put the default in place, so the panel still shows a memory
  // text and not the error.
  m_device.state.answer(std::nullopt, "请求异常");
  EXPECT_EQ(model->texts().memory, QZSettingDeviceDetailModel::kSingleDiskMemory)
      << "a failure keeps the default";
}

}  // namespace
