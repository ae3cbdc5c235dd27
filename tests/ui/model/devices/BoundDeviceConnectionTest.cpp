// Connecting to a clicked card with recording fakes and the hand-stepped
// clock: the refusals, the probe, the sleep states, the wake-up wait, the
// token login's failures, the saves, the disk check and the home window.
#include "ui/model/devices/BoundDeviceConnection.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/FakeConnectionPorts.h"
#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "network/token/NetworkRefreshToken.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

using devicefakes::FakeDeviceConnection;

// Cards: 0 old firmware, 1 tunnel (administered), 2 never linked, 3 tunnel (not administered).
const char *kDevices = R"([
  {"sn":"A","device":{"name":"Old"},"link":[{"sid":"pa"}]},
  {"sn":"B","admin":1,"domain":"dom","device":{"name":"Home","product":"P","model":"M","elink":2},
   "link":[{"sid":"pb"}]},
  {"sn":"C","device":{"name":"Plain","elink":0}},
  {"sn":"D","admin":0,"device":{"name":"Guest","elink":3},"link":[{"sid":"pd"}]}])";

// The local tunnel addresses expected for card 1 and card 3. They appear in the log as the target
// of each request.
const QString kHome = QStringLiteral("http://127.0.0.1:6000");
const QString kGuest = QStringLiteral("http://127.0.0.1:6001");

// The fixture loads the four cards, then lets a test answer each request by hand: probe, token
// login, disk groups, network info and, at the end, permissions. The device and the host write
// into one shared log, so the order of steps across both can be checked. A request stays open
// until the test answers it, which makes it possible to sign out, or to check the state, between
// two steps.
class BoundDeviceConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.setObjectName(QStringLiteral("table"));
    UserInfo current;
    // This token must turn up again in the tokenLogin line of the log.
    current.setAccess_token(QStringLiteral("AT1"));
    current.setAdmin(1);
    DRVGlobalInfo::setGlobalUserInfo(current);
    list = std::make_unique<DeviceListViewModel>(
        DeviceListViewModel::Services{&account, &tunnel, &cache, &toasts, &dialogs, &scheduler});
    // The table is the anchor of the list's messages, recorded under its object name "table".
    list->setTable(&table);
    // Cards can be clicked only after the fetch has been answered, so the list and the status are
    // both delivered here.
    list->fetchBindedDevices();
    account.answerList(QJsonDocument::fromJson(kDevices).array());
    account.answerStatus(QJsonArray());
    BoundDeviceConnection::Services s{
        device, host, &toasts, &dialogs, &scheduler, [this] { return center; }, &facts, &settings};
    road = std::make_unique<BoundDeviceConnection>(s, list.get());
    // Drops what the fetch recorded, so a test can compare the complete list of toasts. The
    // recorder keeps its address, and the pointers handed out above remain valid.
    toasts = {};
  }
  void click(int index) { list->clickCard(index); }
  // A value is a device that answered. Without one the probe failed, and the text then says why.
  void answerProbe(std::optional<QJsonValue> value, const QString &text = QString()) {
    FakeDeviceConnection::answer(device->probes, std::move(value), text);
  }
  // A null pointer stands for a failed request, which differs from an empty object: the wake-up
  // tests pass "{}" as a successful reply.
  void answerStandby(const char *json) {
    FakeDeviceConnection::answer(
        device->standbys,
        json ? std::optional<QJsonValue>(QJsonDocument::fromJson(json).object()) : std::nullopt,
        QStringLiteral("请求失败"));
  }
  // Counts over the whole log, so tests take the number before a step and compare differences.
  qsizetype probeCount() const { return log.filter(QStringLiteral("probe ")).size(); }

  // Declared first so that it is built before, and destroyed after, the members that work on the
  // stored session.
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  QObject table;
  // Must stay above device and host, whose initialisers take it.
  QStringList log;
  // Read through a function when it is needed, so a test may change it after SetUp.
  QString center = QStringLiteral("https://account.example/drvserver");
  devicefakes::FakeDeviceListAccount account;
  devicefakes::FakeTunnelLinks tunnel;
  LinkedDeviceCache cache;
  testkit::RecordingToasts toasts;
  homefakes::FakeHomeDialogs dialogs;
  testkit::FakeScheduler scheduler;
  std::shared_ptr<FakeDeviceConnection> device = std::make_shared<FakeDeviceConnection>(log);
  std::shared_ptr<devicefakes::FakeConnectionHost> host =
      std::make_shared<devicefakes::FakeConnectionHost>(log);
  // Declared before road, which receives a plain pointer to it and is therefore destroyed first.
  std::unique_ptr<DeviceListViewModel> list;
  std::unique_ptr<BoundDeviceConnection> road;
};

TEST_F(BoundDeviceConnectionTest, RefusalsComeBeforeAnyRequest) {
  click(0);
  click(2);
  // Only cards 0 to 3 exist, so this click is ignored. Three clicks give two sheets.
  click(7);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(
      dialogs.calls,
      (QStringList{"confirm 提示 设备固件版本过低，请前往手机APP升级固件后继续使用。 cancel:0 ok:知道了",
                   "confirm 提示 无法连接到您的设备，请检查设备和网络状态 cancel:0 ok:知道了"}));
  // While a fetch is in flight there is no record to click.
  list->fetchBindedDevices();
  click(1);
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(BoundDeviceConnectionTest, FullRoadSavesChecksDisksAndOpensHome) {
  QSignalSpy closing(road.get(), &BoundDeviceConnection::closeWindowRequested);
  // Cleared beforehand, so that the true after the click can only come from the click.
  PPTStatusInfo::setPPTStatusWithStatus(false);
  click(1);
  EXPECT_TRUE(PPTStatusInfo::getPPTStatus());
  EXPECT_EQ(toasts.calls(), QStringList{"showProgress table 登录设备"});
  // The successful probe leads straight to the login, with the account's token and the same
  // address.
  answerProbe(QJsonObject{{"version", "5.2.8"}});
  EXPECT_EQ(log, (QStringList{"probe " + kHome, "tokenLogin AT1 " + kHome}));
  FakeDeviceConnection::answer(device->logins, FakeDeviceConnection::loginResult(kHome, "SESS"), QString());
  auto saved = DRVUserDefault::getLastUserInfo();
  // The session is the one from the login reply, while the sid, name and domain match card 1 in
  // kDevices.
  EXPECT_EQ(saved->session(), QStringLiteral("SESS"));
  EXPECT_EQ(saved->PPTUrl(), kHome);
  EXPECT_EQ(saved->sid(), QStringLiteral("pb"));
  EXPECT_EQ(saved->deviceName(), QStringLiteral("Home"));
  EXPECT_EQ(saved->domain(), QStringLiteral("dom"));
  EXPECT_EQ(saved->loginStat(), 0);  // the MAC step sets it
  // The first two log lines are the probe and the login. The record is saved before the disks have
  // been checked.
  EXPECT_EQ(log.mid(2), (QStringList{"renewFacade", "diskGroups"}));

  // Disks that are present and active let the road go on to the network info.
  FakeDeviceConnection::answer(
      device->disks, QJsonObject{{"data", QJsonObject{{"current_count", 2}, {"active", true}}}}, QString());
  FakeDeviceConnection::answer(device->networks, QJsonObject{{"MacAddr", "AA"}, {"IPAddress", "10.1.1.1"}});
  // The record is read again because the network reply has added the MAC address and raised the
  // login state from 0 to 2. Automatic login is on from here as well.
  saved = DRVUserDefault::getLastUserInfo();
  EXPECT_EQ(saved->loginStat(), 2);
  EXPECT_EQ(saved->deviceMac(), QStringLiteral("AA"));
  EXPECT_TRUE(DRVUserDefault::getIsAutoLogin());
  // Runs work scheduled with no delay; the services and permissions are expected in the log after
  // it.
  scheduler.advance(0);
  EXPECT_EQ(log.mid(4), (QStringList{"networkInfo " + kHome, "startServices", "refreshPermissions"}));
  // The list and its 登录设备 progress stay until the rights are in.
  EXPECT_TRUE(closing.isEmpty());
  EXPECT_FALSE(toasts.calls().contains(QStringLiteral("forceHide")))
      << toasts.calls().join(u'|').toStdString();
  // The host holds the permissions callback back. Only when it is called may the other windows
  // close and the home window open, since the home window depends on the user's rights.
  host->pendingPermissions();
  EXPECT_EQ(log.mid(7), (QStringList{"closeAllOtherWindows", "openHomeWindow"}));
  EXPECT_EQ(closing.size(), 1);
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("forceHide"));
}

// A sign-out (another account) while the road waits for the device login or
// for the MAC step: that reply, and the rest of the road, write nothing into
// the session record and open no home window.
TEST_F(BoundDeviceConnectionTest, AReplyLandingAfterASignOutWritesNothingAndTheRoadStops) {
  const auto login = [this] {
    FakeDeviceConnection::answer(device->logins, FakeDeviceConnection::loginResult(kHome, "SESS"), QString());
  };
  // The disk reply is delivered first because the network request is made only in answer to it.
  const auto disksThenMac = [this] {
    FakeDeviceConnection::answer(
        device->disks, QJsonObject{{"data", QJsonObject{{"current_count", 2}, {"active", true}}}}, QString());
    // The road may already have stopped at the disk reply, and then there is no network request to
    // answer.
    if (!device->networks.empty())
      FakeDeviceConnection::answer(device->networks,
                                   QJsonObject{{"MacAddr", "AA"}, {"IPAddress", "10.1.1.1"}});
  };
  struct Case {
    const char *name;
    bool loginBeforeTheSignOut;
  };
  // The two cases sign out at different points: with the login still open, and with the login
  // saved but the disk reply open. Both run in one fixture, so the second also shows that a new
  // click works after a stopped road.
  for (const Case c : {Case{"device login", false}, Case{"disk check and MAC step", true}}) {
    SCOPED_TRACE(c.name);
    click(1);
    answerProbe(QJsonObject{{"version", "5.2.8"}});
    if (c.loginBeforeTheSignOut) login();
    testkit::SessionSandbox::signOut();
    // Taken after the sign-out, so only lines caused by the late reply are judged.
    const qsizetype before = log.size();
    if (c.loginBeforeTheSignOut)
      disksThenMac();
    else
      login();
    scheduler.advance(0);
    // The request layer drops a reply of an ended session; one that got
    // through (a fake's) stops the road at its first write: at most the
    // next request is asked, never the facade, the services or the home.
    const QStringList after = log.mid(before);
    EXPECT_TRUE(after.isEmpty() || after == QStringList{"networkInfo " + kHome})
        << after.join(" | ").toStdString();
    const auto stored = DRVUserDefault::getLastUserInfo();
    // After a sign-out the stored record may be missing or merely emptied, and both are accepted.
    EXPECT_TRUE(!stored || stored->session().value_or(QString()).isEmpty());
    EXPECT_TRUE(!stored || !stored->deviceMac());
    EXPECT_TRUE(DRVGlobalInfo::getGlobalUserInfo()->session().value_or(QString()).isEmpty());
    EXPECT_FALSE(DRVGlobalInfo::getIsLogin());
    EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
    // In the first case the disks were never asked for; in the second the request has been used
    // up.
    EXPECT_TRUE(device->disks.empty());
  }
}

// One failed probe and the standby reply that follows. Each row expects either a sheet or a toast,
// not both.
struct SleepCase {
  const char *name;
  int card;
  const char *reply;  // null: no data
  QString dialog;     // expected sheet, or empty
  QString toast;      // expected transient toast, or empty
};

// Inherits the whole set-up and adds the row, so each case starts with fresh cards and an empty
// log.
class BoundDeviceSleepTest : public BoundDeviceConnectionTest,
                             public ::testing::WithParamInterface<SleepCase> {};

TEST_P(BoundDeviceSleepTest, ProbeFailureAsksTheSleepState) {
  const SleepCase &c = GetParam();
  click(c.card);
  answerProbe(std::nullopt, QStringLiteral("访问设备失败"));
  answerStandby(c.reply);
  // Takes only the second log line, right after the probe, and checks that the question went to
  // the same address.
  EXPECT_EQ(log.mid(1, 1), QStringList{"standby status " + (c.card == 1 ? kHome : kGuest)});
  // Joining turns "no sheet" into an empty string, which matches an empty expectation, and a
  // second, unexpected sheet would show up too.
  EXPECT_EQ(dialogs.calls.join('|'), c.dialog);
  // Progress messages are recorded as well, so only makeToast lines are filtered when no toast is
  // expected.
  if (c.toast.isEmpty())
    EXPECT_FALSE(toasts.calls().filter("makeToast").size());
  else
    EXPECT_EQ(toasts.calls().last(), QStringLiteral("makeToast table ") + c.toast);
  EXPECT_TRUE(device->logins.empty());
}

// Shared by the three rows in which the device sleeps and no wake-up is offered.
const QString kSleepAlert = QStringLiteral("confirm 提示 设备处于休眠状态！ cancel:0 ok:知道了");

// State 3 is split by the card's rights: card 1 has admin 1 and is offered the wake-up, card 3 has
// admin 0 and only gets the alert. A reply without a state is judged by its wake flag. An awake
// device whose probe failed counts as unreachable.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundDeviceSleepTest,
    ::testing::Values(SleepCase{"NoData", 1, nullptr, {}, "此设备无法访问！"},
                      SleepCase{"State3AdminIsOfferedTheWake",
                                1,
                                R"({"state":3})",
                                "confirm 提示 设备处于休眠状态, 是否唤醒设备？ cancel:1",
                                {}},
                      SleepCase{"State3Guest", 3, R"({"state":3})", kSleepAlert, {}},
                      SleepCase{"State2", 1, R"({"state":2})", kSleepAlert, {}},
                      SleepCase{
                          "State0", 1, R"({"state":0})", "confirm 提示 设备正在唤醒 cancel:0 ok:知道了", {}},
                      SleepCase{"OtherState", 1, R"({"state":5})", {}, "设备无法访问！"},
                      SleepCase{"AwakeButUnreachable", 1, R"({"wake":true})", {}, "设备无法访问！"},
                      SleepCase{"NotAwake", 1, R"({"wake":false})", kSleepAlert, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BoundDeviceConnectionTest, TooOldFirmwareFromTheProbe) {
  click(1);
  // The probe fails as it does for a sleeping device, and only the text tells the two apart. It is
  // therefore checked before the sleep state is asked, and no standby request goes out.
  answerProbe(std::nullopt, QStringLiteral("当前版本太低-1"));
  EXPECT_EQ(dialogs.calls,
            QStringList{"confirm 提示 您当前设备的固件版本太低，请在手机客户端升级固件后重新登录mac客户端。 "
                        "cancel:0 ok:知道了"});
  EXPECT_TRUE(device->standbys.empty());
}

class BoundDeviceWakeTest : public BoundDeviceConnectionTest {
 protected:
  // Up to the wake reply: the wait has begun.
  void wake() {
    click(1);
    answerProbe(std::nullopt, QStringLiteral("访问设备失败"));
    answerStandby(R"({"state":3})");
    // Accepts the offered wake-up; the wake request is sent only after this answer.
    dialogs.answer(IDialogs::kOk);
    EXPECT_EQ(log.last(), QStringLiteral("standby wake ") + kHome);
    answerStandby(R"({})");
    // The counter stands at 1 as soon as the wait begins, before any tick has passed.
    EXPECT_EQ(road->wakeupWaitCount(), 1);
    EXPECT_EQ(toasts.calls().last(), QStringLiteral("showProgress table 正在唤醒..."));
  }
};

TEST_F(BoundDeviceWakeTest, ProbesOnTicksOneToSevenThenGivesUp) {
  wake();
  const qsizetype probesBefore = probeCount();
  // Each tick sends one probe, and a failed answer keeps the wait going: seven ticks, seven
  // probes.
  for (int tick = 1; tick <= 7; ++tick) {
    scheduler.advance(BoundDeviceConnection::kWakeTickMs);
    answerProbe(std::nullopt, QString());
  }
  EXPECT_EQ(probeCount() - probesBefore, 7);
  // The eighth tick sends nothing. It ends the wait and sets the counter back to 0.
  scheduler.advance(BoundDeviceConnection::kWakeTickMs);
  EXPECT_EQ(probeCount() - probesBefore, 7);
  EXPECT_EQ(road->wakeupWaitCount(), 0);
  // Ten further ticks without a probe show that the timer has stopped and does not merely skip its
  // work.
  scheduler.advance(10 * BoundDeviceConnection::kWakeTickMs);
  EXPECT_EQ(probeCount() - probesBefore, 7);
  EXPECT_TRUE(device->logins.empty());
}

TEST_F(BoundDeviceWakeTest, AnsweringProbeRestartsTheRoadOneSecondLater) {
  wake();
  scheduler.advance(BoundDeviceConnection::kWakeTickMs);
  // The first tick's probe fails, so the wait goes on and the second tick finds the device awake.
  answerProbe(std::nullopt, QString());
  scheduler.advance(BoundDeviceConnection::kWakeTickMs);
  answerProbe(QJsonObject{{"version", "5"}});
  const qsizetype probesBefore = probeCount();
  // One millisecond short of the delay nothing may happen yet; the next millisecond starts the
  // road.
  scheduler.advance(BoundDeviceConnection::kWakeRestartMs - 1);
  EXPECT_EQ(probeCount(), probesBefore);
  scheduler.advance(1);
  EXPECT_EQ(road->wakeupWaitCount(), 0);
  EXPECT_EQ(probeCount(), probesBefore + 1);  // the card's road again
  scheduler.advance(20 * BoundDeviceConnection::kWakeTickMs);
  EXPECT_EQ(probeCount(), probesBefore + 1);  // the wait's timer is gone
}

// One failed token login. The center address matters only for the version mismatch, where it
// decides which of two sheets is shown.
struct LoginFailureCase {
  const char *name;
  const char *text;
  const char *center;
  QString dialog;
  QString toast;
};

class BoundDeviceLoginFailureTest : public BoundDeviceConnectionTest,
                                    public ::testing::WithParamInterface<LoginFailureCase> {};

TEST_P(BoundDeviceLoginFailureTest, ShowsTheFailure) {
  const LoginFailureCase &c = GetParam();
  // Has to be set before the click, so that the road sees it when the login fails.
  center = QString::fromUtf8(c.center);
  click(1);
  // An empty object is still a successful probe: no version is needed for the road to reach the
  // login.
  answerProbe(QJsonObject());
  FakeDeviceConnection::answer(device->logins, nullptr, QString::fromUtf8(c.text));
  EXPECT_EQ(dialogs.calls.join('|'), c.dialog);
  if (!c.toast.isEmpty()) EXPECT_EQ(toasts.calls().last(), QStringLiteral("makeToast table ") + c.toast);
  // The facade is renewed only after a successful login, so its absence shows that the road ended
  // here.
  EXPECT_FALSE(log.contains(QStringLiteral("renewFacade")));
}

// The first two rows have the same error text and differ only in the address: "/staging" reverses
// the wording about release and test versions. Without the "_not_match" suffix, -40001 becomes a
// fixed toast, and other texts are shown as they came.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundDeviceLoginFailureTest,
    ::testing::Values(
        LoginFailureCase{
            "MismatchOnRelease",
            "-40001_not_match",
            "https://account.example/drvserver",
            "confirm 版本不匹配 当前APP为正式版本，访问的设备为测试版本，请安装测试版本APP或联系客服 "
            "cancel:0 ok:知道了",
            {}},
        LoginFailureCase{
            "MismatchOnStaging",
            "-40001_not_match",
            "https://account.example/staging",
            "confirm 版本不匹配 当前APP为测试版本，访问的设备为正式版本，请安装正式版本APP或联系客服 "
            "cancel:0 ok:知道了",
            {}},
        LoginFailureCase{"Refused", "-40001", "", {}, "Invalid access 'token'"},
        LoginFailureCase{"Other", "请求超时！", "", {}, "请求超时！"}),
    [](const auto &info) { return std::string(info.param.name); });

// One answer to the disk check. The session's admin value matters when no disk is found, because
// it decides whom the sheet tells to insert one.
struct DiskCase {
  const char *name;
  const char *reply;  // null: the request failed with text
  const char *text;
  qint64 sessionAdmin;
  QString dialog;  // empty: the road goes on
};

class BoundDeviceDiskTest : public BoundDeviceConnectionTest,
                            public ::testing::WithParamInterface<DiskCase> {};

TEST_P(BoundDeviceDiskTest, DisksDecideTheRoad) {
  const DiskCase &c = GetParam();
  click(1);
  answerProbe(QJsonObject());
  auto result = FakeDeviceConnection::loginResult(kHome, "S");
  FakeDeviceConnection::answer(device->logins, result, QString());
  // Set after the login reply and before the disk reply, so this value is in force when the disks
  // are judged.
  DRVGlobalInfo::getGlobalUserInfo()->setAdmin(c.sessionAdmin);
  FakeDeviceConnection::answer(
      device->disks,
      c.reply ? std::optional<QJsonObject>(QJsonDocument::fromJson(c.reply).object()) : std::nullopt,
      QString::fromUtf8(c.text));
  EXPECT_EQ(dialogs.calls.join('|'), c.dialog);
  // The network info request is the next step of the road, so exactly one is open when no sheet
  // was shown and none when the road stopped.
  EXPECT_EQ(device->networks.size(), c.dialog.isEmpty() ? 1u : 0u);
  EXPECT_EQ(DRVUserDefault::getLastUserInfo()->session(), QStringLiteral("S"));  // saved either way
}

// A disk that is present but not active asks for formatting. No disk is recognised both from a
// count of 0 and from a failed request with its text. The failure "-43012" is the exception and
// lets the road go on without a sheet.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundDeviceDiskTest,
    ::testing::Values(
        DiskCase{"Usable", R"({"data":{"current_count":1,"active":true}})", "", 1, {}},
        DiskCase{"Unusable", R"({"data":{"current_count":1,"active":false}})", "", 1,
                 "confirm  硬盘无法使用，请使用手机进行格式化！ cancel:0 ok:确定"},
        DiskCase{"NoDiskAdmin", R"({"data":{"current_count":0}})", "", 1,
                 "confirm  当前未识别到硬盘，设备无法正常使用，请关机后插入硬盘！ cancel:0 ok:确定"},
        DiskCase{
            "NoDiskUser", nullptr, "磁盘组信息获取失败", 0,
            "confirm  当前未识别到硬盘，设备无法正常使用，请联系管理员关机后插入硬盘！ cancel:0 ok:确定"},
        DiskCase{"NoGroupsGoesOn", nullptr, "-43012", 1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The alert is dropped during sleep, not postponed: after waking, the second click brings the
// count to 1, where a postponed alert would make it 2.
TEST_F(BoundDeviceConnectionTest, NoAlertWhileTheComputerSleeps) {
  road->setSleeping(true);
  click(0);
  EXPECT_TRUE(dialogs.calls.isEmpty());
  road->setSleeping(false);
  click(0);
  EXPECT_EQ(dialogs.calls.size(), 1);
}

}  // namespace
