// The storage page and the disk health check over the recording fake: the
// 30 s reads only while shown, the database check and repair to the device
// list, the RAID warning, and the health check from "run" to its results.
#include "ui/model/settings/storage/QZDiskDetectionListViewModel.h"
#include "ui/model/settings/storage/QZMemorySettingViewModel.h"

#include "fakes/FakeDeviceSettingsPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeStoragePorts.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using storagefakes::ok;
using storagefakes::refused;

// Stands in for the browser: it keeps each address as text and claims success, so a test can check
// the page that would have opened.
class RecordingBrowser : public IUrlOpener {
 public:
  QStringList opened;
  bool openUrl(const QUrl &url) override {
    opened << url.toString();
    return true;
  }
};

// The report lists slot 1 before slot 0, and only slot 1 has a capacity. Tests that need two disks
// answer SMART reads with it.
const char *kReport = R"({"hds":[{"slot":1,"smart":{"Serial_Number":"S1","User_Capacity":"4 TB"}},
                                 {"slot":0,"smart":{"Serial_Number":"S0"}}]})";

class StorageTest : public ::testing::Test {
 protected:
  StorageTest() {
    UserInfo user;
    // The actions need an administrator, so every test starts as one; a test for another user
    // replaces the record.
    user.setAdmin(1);
    m_session.record = user;
    m_page.setView(&m_view);
    // The recorded toasts include the name of the view, which is why the expected texts begin with
    // "makeToast page".
    m_view.setObjectName("page");
  }
  // Hands out pointers to the fixture's fakes. The page and every health check built in a test
  // therefore share one device, one clock and one list of calls.
  StorageServices services() {
    return {&m_session, &m_device, &m_dialogs, &m_toasts,
            &m_clock,   &m_exits,  &m_browser, QStringLiteral("https://docs.example/p7/help_raid.html")};
  }

  QObject m_view;
  sessionfakes::FakeSessionFacts m_session;
  storagefakes::FakeStorageDevice m_device;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_clock;
  devicefakes::RecordingExits m_exits;
  RecordingBrowser m_browser;
  // Declared last because its initializer takes the addresses of the members above. It is also
  // destroyed first, so those pointers stay valid for its whole life.
  QZMemorySettingViewModel m_page{services()};
};

TEST_F(StorageTest, ThePageReadsEveryThirtySecondsOnlyWhileShown) {
  m_device.facts.m4Pro = true;
  m_page.show();
  // Showing the page reads at once, without waiting for the first period to pass.
  EXPECT_EQ(m_device.calls, QStringList({"smart", "raid"}));
  m_device.smart.answer(ok(kReport));
  m_device.raid.answer(ok(R"({"info":{"mode":"raid1"}})"));
  ASSERT_EQ(m_page.disks().size(), 2);
  EXPECT_EQ(m_page.disks().first().slot, 1) << "an M4 Pro lists the highest slot first";
  EXPECT_EQ(m_page.raidArea().raidModel, "RAID1");
  m_clock.advance(QZMemorySettingViewModel::kPollMs);
  // One period adds one more pair of reads, from two calls to four.
  EXPECT_EQ(m_device.calls.size(), 4);
  m_device.smart.answer(refused());
  // A mode that is a number does not read, so RAID1 stays although the request itself succeeded.
  m_device.raid.answer(ok(R"({"info":{"mode":5}})"));
  EXPECT_EQ(m_page.disks().size(), 2) << "a failed read keeps what the page showed";
  EXPECT_EQ(m_page.raidArea().raidModel, "RAID1");
  m_page.hide();
  m_clock.advance(10 * QZMemorySettingViewModel::kPollMs);
  EXPECT_EQ(m_device.calls.size(), 4) << "nothing while hidden";
  m_page.show();
  // Showing the page again reads immediately, which adds the fifth and sixth calls.
  EXPECT_EQ(m_device.calls.size(), 6);
}

TEST_F(StorageTest, DatabaseCheckAndRepairEndAtTheDeviceList) {
  // state 0: the toast only.
  m_page.dataCheck();
  m_device.database.answer(ok(R"({"state":0})"));
  EXPECT_EQ(m_toasts.calls().last(), "makeToast page " + QZMemorySettingViewModel::kSound);
  EXPECT_TRUE(m_dialogs.calls.isEmpty());

  // state 1: repair, restart, device list.
  m_device.calls.clear();
  m_page.dataCheck();
  m_device.database.answer(ok(R"({"state":1})"));
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 提示 数据检测结果异常，请及时修复 cancel:1 ok:修复");
  // Each step waits for the one before: the repair is sent after this answer, the restart prompt
  // appears after the repair's reply, and the restart is sent after the second answer.
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(m_toasts.calls().last(), "makeToast page " + QZMemorySettingViewModel::kRepairing);
  m_device.repairs.answer(ok());
  EXPECT_EQ(m_dialogs.calls.last(),
            "confirm 是否立即重启？ " + QZMemorySettingViewModel::kRestartMessage + " cancel:0");
  m_dialogs.answer(IDialogs::kOk);
  m_device.restarts.answer(ok());
  // The question about the rebuild is asked once at the start and is not repeated before the
  // repair or the restart.
  EXPECT_EQ(m_device.calls, QStringList({"rebuilding?", "database", "repair", "restart"}));
  EXPECT_EQ(m_exits.deviceListShown(), 1);

  // While the mirror is rebuilt the warning comes first; cancel sends nothing.
  m_device.rebuilding = true;
  m_device.calls.clear();
  m_page.dataCheck();
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 提示 " + QZMemorySettingViewModel::kRebuilding + " cancel:1");
  m_dialogs.answer(IDialogs::kCancel);
  m_page.diskCheck();
  m_dialogs.answer(IDialogs::kCancel);
  // Both actions ask about the rebuild first, and neither gets any further once the user cancels.
  EXPECT_EQ(m_device.calls, QStringList({"rebuilding?", "rebuilding?"}));

  // A refused state, and a state that does not read.
  m_device.rebuilding = false;
  m_page.dataCheck();
  m_device.database.answer(refused("请求超时"));
  // The text of a refusal is shown to the user as it came.
  EXPECT_EQ(m_toasts.calls().last(), "makeToast page 请求超时");
  // The number of dialogs is noted first: a state of "1" as text must not open the repair dialog
  // that the number 1 opens.
  const int sheets = m_dialogs.calls.size();
  m_page.dataCheck();
  m_device.database.answer(ok(R"({"state":"1"})"));
  EXPECT_EQ(m_dialogs.calls.size(), sheets);

  // Another user.
  UserInfo user;
  user.setAdmin(0);
  // The page object stays the same, so it has to read the user's rights when an action starts and
  // not just once at construction.
  m_session.record = user;
  m_device.calls.clear();
  m_page.dataCheck();
  m_page.diskCheck();
  // Not even the question about the rebuild reaches the device without the right to act.
  EXPECT_TRUE(m_device.calls.isEmpty());
  EXPECT_EQ(m_toasts.calls().last(), "makeToast page 非管理员无此权限");
  EXPECT_FALSE(m_page.actionsShown());

  // Help needs no administrator; the address comes from the services unchanged.
  m_page.openHelp();
  EXPECT_EQ(m_browser.opened, QStringList{"https://docs.example/p7/help_raid.html"});
}

TEST_F(StorageTest, TheHealthCheckRunsPollsAndFillsTheCards) {
  struct Case {
    const char *name;
    StorageModelFacts facts;
    bool readsSmart;
  };
  StorageModelFacts p7;
  p7.p7 = true;
  StorageModelFacts m4;
  m4.m4 = true;
  const Case cases[] = {{"P7 reads its disks", p7, true}, {"M4 takes the page's disks", m4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_device.facts = c.facts;
    m_device.calls.clear();
    QZDiskDetectionListViewModel check(services());
    QZMemorySettingDiskDetailModel handed;
    handed.slot = 1;
    // The handed disk matters only on the M4. The P7 reads its own disks first and sends the run
    // after that reply.
    check.start({handed});
    if (c.readsSmart) m_device.smart.answer(ok(kReport));
    EXPECT_EQ(m_device.calls.last(), "disktest run");
    // The name is "host" plus the slot, so slot 1 is "host1". The results arrive under the same
    // names, which is how they find their cards.
    EXPECT_EQ(check.disks().first().hostName, "host" + QString::number(check.disks().first().slot));
    // Accepting the run starts the polling; the first read follows one period later.
    m_device.tests.answer(ok());
    EXPECT_EQ(check.state(), QZDiskDetectionListViewModel::State::Running);
    m_clock.advance(QZDiskDetectionListViewModel::kPollMs);
    EXPECT_EQ(m_device.calls.last(), "disktest read");
    // While the device says that it is running, the check stays in its state and asks again after
    // the next period.
    m_device.tests.answer(ok(R"({"running":true})"));
    EXPECT_TRUE(check.isPolling());
    m_clock.advance(QZDiskDetectionListViewModel::kPollMs);
    // The final reply carries a good result for slot 1 and a number for slot 0. The number is no
    // text, so that card goes on saying that the check is under way.
    m_device.tests.answer(ok(R"({"running":false,"host1":"failed","host0":7})"));
    EXPECT_EQ(check.state(), QZDiskDetectionListViewModel::State::Over);
    EXPECT_FALSE(check.isPolling());
    for (const auto &disk : check.disks())
      EXPECT_EQ(StorageRules::healthText(disk.host), disk.slot == 1 ? "健康状态: 不良" : "健康状态: 检测中");
  }
  // A refused run reads nothing; closing stops the reads.
  m_device.facts = {};
  {
    // The inner block destroys this check before the next one is made, so the two never share the
    // clock.
    QZDiskDetectionListViewModel check(services());
    check.start({});
    m_device.tests.answer(refused("设备忙"));
    EXPECT_EQ(check.detail(), "设备忙");
    // Five periods pass without a read, which shows that a refused run never started the polling.
    m_clock.advance(5 * QZDiskDetectionListViewModel::kPollMs);
    EXPECT_EQ(m_device.calls.last(), "disktest run");
  }
  QZDiskDetectionListViewModel check(services());
  check.start({});
  m_device.tests.answer(ok());
  // Closed after the run was accepted, when polling would otherwise begin; the last call therefore
  // remains the run itself.
  check.close();
  m_clock.advance(5 * QZDiskDetectionListViewModel::kPollMs);
  EXPECT_EQ(m_device.calls.last(), "disktest run");
  EXPECT_EQ(check.state(), QZDiskDetectionListViewModel::State::Closed);
}

// Replies that lack what the page reads, or that are far too long: the page
// and the health check keep what they showed (or show at most kMaxDisks
// disks) and go on working with the next sound reply.
TEST_F(StorageTest, BadRepliesLeaveThePageAndTheHealthCheckWorking) {
  QJsonArray many;
  for (int i = 0; i < 10000; ++i)
    many.append(QJsonObject{{"slot", i}, {"smart", QJsonObject{{"Serial_Number", QString::number(i)}}}});
  const QByteArray longReport = QJsonDocument(QJsonObject{{"hds", many}}).toJson(QJsonDocument::Compact);
  struct Case {
    const char *name;
    QByteArray smart;
    const char *raid;
    qsizetype disks;  // shown after a sound report of two disks
  };
  // An entry without a usable slot and smart object is dropped, but wrong values inside smart cost
  // only those values and the disk stays. So the first case shows no disk and the second shows
  // one.
  const Case cases[] = {
      {"entries without slot or smart", R"({"hds":[{"smart":{}},{"slot":1},{"slot":"2","smart":{}}]})",
       R"({"info":[]})", 0},
      {"values of the wrong type",
       R"({"hds":[{"slot":1,"smart":{"Temperature_Celsius":"hot","Serial_Number":[]}}]})",
       R"({"info":{"mode":["raid1"],"multMode":5}})", 1},
      // A report without a list says there are no disks it can show.
      {"no list", R"({"hds":{"slot":1}})", R"({"mode":"raid5"})", 0},
      {"not an object", R"([1,2,3])", R"("raid5")", 0},
      {"10,000 disks", longReport, R"({})", QZMemorySettingDiskDetailModel::kMaxDisks},
  };
  // A P7 is used because its texts show both the mode and the role of the fifth bay, so both can
  // be seen to survive a bad reply.
  m_device.facts.p7 = true;
  m_page.show();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Answers the pair of reads left open by show() or by the advance at the end of the previous
    // round. Each case thus begins with two disks and a known RAID mode.
    m_device.smart.answer(ok(kReport));
    m_device.raid.answer(ok(R"({"info":{"mode":"raid1","multMode":"hot"}})"));
    ASSERT_EQ(m_page.disks().size(), 2);
    m_clock.advance(QZMemorySettingViewModel::kPollMs);
    m_device.smart.answer(ok(c.smart.constData()));
    m_device.raid.answer(ok(c.raid));
    // A reply that arrives but holds no disks empties the list, unlike a refused read, which
    // leaves it as it was.
    EXPECT_EQ(m_page.disks().size(), c.disks);
    EXPECT_EQ(m_page.raidArea().raidModel, "盘1-4 RAID1") << "a mode that does not read keeps the last";
    EXPECT_EQ(m_page.raidArea().rightModel, "盘5 热备盘");
    EXPECT_TRUE(m_page.isPolling());
    // Opens the pair of reads that the next round answers with sound replies. Without it, those
    // answers would have no request to go to.
    m_clock.advance(QZMemorySettingViewModel::kPollMs);
  }

  // The page's last reads stay unanswered.
  m_page.hide();
  // The last round left two reads of the page waiting. They are dropped so that the SMART answers
  // below go to the health check and not to the page.
  m_device.smart.waiting.clear();
  m_device.raid.waiting.clear();

  // The health check: a SMART reply that does not read keeps the handed
  // disks; reads that do not read keep polling; a result that is not text
  // leaves its card waiting.
  QZDiskDetectionListViewModel check(services());
  QZMemorySettingDiskDetailModel handed;
  handed.slot = 1;
  check.start({handed});
  m_device.smart.answer(ok("[1]"));
  // The unreadable report replaces nothing, so the one handed disk is still there.
  ASSERT_EQ(check.disks().size(), 1);
  EXPECT_EQ(check.state(), QZDiskDetectionListViewModel::State::Idle) << "no test without the disks";
  QZDiskDetectionListViewModel second(services());
  second.start({});
  m_device.smart.answer(ok(longReport.constData()));
  EXPECT_EQ(second.disks().size(), QZMemorySettingDiskDetailModel::kMaxDisks);
  m_device.tests.answer(ok());
  // An array, a "running" that is text and a bare text say nothing clear about the test. None of
  // them may end it, so each is followed by another period of polling.
  for (const char *read : {"[]", R"({"running":"no"})", R"("over")"}) {
    SCOPED_TRACE(read);
    m_clock.advance(QZDiskDetectionListViewModel::kPollMs);
    m_device.tests.answer(ok(read));
    EXPECT_EQ(second.state(), QZDiskDetectionListViewModel::State::Running);
    EXPECT_TRUE(second.isPolling());
  }
  m_clock.advance(QZDiskDetectionListViewModel::kPollMs);
  // A "running" of 0 counts as finished, although the text "no" did not. The object under "host0"
  // is no text and leaves that result empty, while "host1" is still taken.
  m_device.tests.answer(ok(R"({"running":0,"host0":{"x":1},"host1":"pass"})"));
  EXPECT_EQ(second.state(), QZDiskDetectionListViewModel::State::Over);
  EXPECT_EQ(second.disks().at(0).host, "");
  EXPECT_EQ(second.disks().at(1).host, "pass");
}

}  // namespace
