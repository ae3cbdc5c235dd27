// The device event stream: recorded streams split at every byte, the action
// table through fake sheet and window-registry services, the upgrade reboot,
// and the stream's life against the fake device.
#include "common/SessionGeneration.h"
#include "fakes/FakeShell.h"
#include "fakes/LogCapture.h"
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/events/EventStreamParser.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

using devicetest::object;
using testkit::FakeNotifySheets;
using testkit::FakeWindowRegistry;

namespace {

using Action = DRVMessagePushManager::Action;

// Records every event and the thread it came on. Thread-safe.
class RecordingListener : public DRVMessagePushDelegate {
 public:
  void messagePush(const MessagePushInfo &info) override {
    std::lock_guard g(m_mutex);
    m_infos << info;
    m_onMain = m_onMain && testkit::onMainThread();
  }
  QList<MessagePushInfo> infos() const {
    std::lock_guard g(m_mutex);
    return m_infos;
  }
  QStringList actions() const {
    QStringList out;
    for (const auto &i : infos()) out << i.action;
    return out;
  }
  bool allOnMain() const {
    std::lock_guard g(m_mutex);
    return m_onMain;
  }

 private:
  mutable std::mutex m_mutex;
  QList<MessagePushInfo> m_infos;
  bool m_onMain = true;
};

// The system manager's reboot command, answering as scripted.
struct FakeReboot {
  int requests = 0;
  bool succeeds = true;
  std::function<void(DRVMessagePushManager::RebootCompletion)> service() {
    return [this](DRVMessagePushManager::RebootCompletion done) {
      ++requests;
      if (succeeds)
        done(QJsonValue(object(R"({"result": true})")), QStringLiteral("重启成功"));
      else
        done(std::nullopt, QStringLiteral("重启失败"));
    };
  }
};

class DRVMessagePushManagerTest : public devicetest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    DRVMessagePushManager::resetForTesting();
    DRVMessagePushManager::setServices({m_sheets, m_windows, m_reboot.service()});
    DRVGlobalInfo::setIsLogin(true);
  }
  void TearDown() override {
    DRVMessagePushManager::resetForTesting();
    DRVMessagePushManager::setServices({});
    DeviceTest::TearDown();
  }
  // A handler that is not subscribed: bytes are fed straight into it.
  std::shared_ptr<DRVMessagePushManager> quietHandler() {
    auto handler = std::make_shared<DRVMessagePushManager>();
    handler->addDelegate(m_listener);
    return handler;
  }
  // Lets the work queued for the main thread run.
  static void settle() { testkit::spin(30); }

  std::shared_ptr<FakeNotifySheets> m_sheets = std::make_shared<FakeNotifySheets>();
  std::shared_ptr<FakeWindowRegistry> m_windows = std::make_shared<FakeWindowRegistry>();
  std::shared_ptr<RecordingListener> m_listener = std::make_shared<RecordingListener>();
  FakeReboot m_reboot;
};

// ---- A recorded stream, split at every byte position ------------------------

// What a device sent during one session (the current user is "u-7", an
// administrator): framing with comments, ids, CR, CRLF, a bare object and a
// data field over two lines; texts with hyphens and negative numbers.
const QByteArray kRecorded =
    ": connected\r\n"
    "\r\n"
    "data: "
    "{\"channel\":\"sys\",\"action\":\"upgrade\",\"content\":{\"status\":\"升级中\",\"percent\":-1,\"errno\":"
    "-15}}\r\n"
    "\r\n"
    "data: "
    "{\"channel\":\"user\",\"action\":\"modify_admin\",\"content\":{\"src_user\":\"u-7\",\"dst_user\":\"u-"
    "9\","
    "\"time\":\"2024-01-02\"}}\n"
    "id: 17\n"
    "\n"
    "data: {\"channel\":\"disk\",\"action\":\"format\",\"step\":3,\"state\":-2,\"name\":\"磁盘-一\"}\n\n"
    "{\"channel\":\"standby\",\"action\":\"sleep\"}\n"
    "data: {\"channel\":\"sys\",\r\n"
    "data:  \"action\":\"upgrade_reboot\"}\n"
    "\n"
    "data: {\"channel\":\"sys\",\"action\":\"upgrade_reboot\"}\r"
    "\r"
    "event: note\n"
    "data: {\"channel\":\"x\",\"action\":\"halt\",\"percent\":\"-7\"}\n"
    "\n"
    "data: {\"channel\":\"user\",\"action\":\"delete\",\"content\":{\"user\":\"u-8\"}}\n\n"
    "data: not json\n\n";

QList<MessagePushInfo> recordedEvents() {
  auto make = [](const char *json) { return MessagePushInfo::fromEvent(object(json)); };
  MessagePushInfo upgrade;
  upgrade.channel = "sys";
  upgrade.action = "upgrade";
  upgrade.name = QStringLiteral("升级中");
  upgrade.progress = -1;
  upgrade.state = -15;
  upgrade.content = object(R"({"status":"升级中","percent":-1,"errno":-15})");
  MessagePushInfo format;
  format.channel = "disk";
  format.action = "format";
  format.name = QStringLiteral("磁盘-一");
  format.progress = 30;
  format.state = -2;
  MessagePushInfo halt;
  halt.channel = "x";
  halt.action = "halt";
  halt.progress = -7;
  return {upgrade,
          make(R"({"channel":"user","action":"modify_admin","content":{"src_user":"u-7","dst_user":"u-9",
                   "time":"2024-01-02"}})"),
          format,
          make(R"({"channel":"standby","action":"sleep"})"),
          make(R"({"channel":"sys","action":"upgrade_reboot"})"),
          make(R"({"channel":"sys","action":"upgrade_reboot"})"),
          halt,
          make(R"({"channel":"user","action":"delete","content":{"user":"u-8"}})")};
}

const QStringList kRecordedSheets = {
    "当前设备管理员已发生变更，请重新进入",
    "设备已休眠",
    "固件升级成功，设备正在重启中，请您耐心等待。",
    "设备已离线，将退回到设备列表界面！",
};

TEST_F(DRVMessagePushManagerTest, RecordedStreamSplitAtEveryByte) {
  const QList<MessagePushInfo> events = recordedEvents();
  QStringList registryCalls;
  for (int i = 0; i < kRecordedSheets.size(); ++i)
    registryCalls << "closeAllOtherWindows"
                  << "showDeviceList";

  // Position 0 feeds the whole stream at once; -1 feeds it a byte at a time.
  for (qsizetype at = -1; at < kRecorded.size(); ++at) {
    SCOPED_TRACE(at);
    DRVMessagePushManager::resetForTesting();
    m_sheets->clear();
    m_windows->clear();
    m_reboot.requests = 0;
    m_listener = std::make_shared<RecordingListener>();
    DRVGlobalInfo::setIsLogin(true);
    auto handler = quietHandler();
    if (at < 0) {
      for (char byte : kRecorded) handler->didReceiveData(QByteArray(1, byte));
    } else {
      handler->didReceiveData(kRecorded.first(at));
      handler->didReceiveData(kRecorded.sliced(at));
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return m_sheets->shown().size() >= kRecordedSheets.size(); }));
    EXPECT_EQ(m_listener->infos(), events);
    EXPECT_EQ(m_sheets->messages(), kRecordedSheets);
    EXPECT_EQ(m_windows->calls(), registryCalls);
    EXPECT_EQ(m_reboot.requests, 1);
    EXPECT_FALSE(DRVGlobalInfo::getIsLogin());
    if (HasFailure()) break;  // one split's report is enough
  }
  EXPECT_TRUE(m_sheets->allOnMainThread());
  EXPECT_TRUE(m_windows->allOnMainThread());
}

// ---- The action table on decoded values ---------------------------------------

struct ActionCase {
  const char *name;
  const char *event;
  const char *uid;  // of the current record; nullptr: no uid
  qint64 admin;
  bool rebootAllowed;
  Action expected;
  friend void PrintTo(const ActionCase &c, std::ostream *os) { *os << c.name; }
};

class DRVMessagePushManagerActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(DRVMessagePushManagerActionTest, ActionFor) {
  const ActionCase &c = GetParam();
  UserInfo record;
  if (c.uid) record.setUid(QString::fromUtf8(c.uid));
  record.setAdmin(c.admin);
  const auto info = MessagePushInfo::fromEvent(object(c.event));
  EXPECT_EQ(DRVMessagePushManager::actionFor(info, &record, c.rebootAllowed), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DRVMessagePushManagerActionTest,
    ::testing::Values(
        ActionCase{"Unbound", R"({"channel":"user","action":"clear"})", "u-7", 0, true, Action::UnboundSheet},
        ActionCase{"ClearOnOtherChannel", R"({"channel":"sys","action":"clear"})", "u-7", 0, true,
                   Action::None},
        ActionCase{"AdminFromMe", R"({"action":"modify_admin","content":{"src_user":"u-7"}})", "u-7", 1, true,
                   Action::AdminChangedSheet},
        ActionCase{"AdminToMe", R"({"action":"modify_admin","content":{"src_user":"u-1","dst_user":"u-7"}})",
                   "u-7", 0, true, Action::AdminChangedSheet},
        // Hyphens are part of the user id: "u7" is someone else.
        ActionCase{"AdminOtherUser",
                   R"({"action":"modify_admin","content":{"src_user":"u7","dst_user":"u-77"}})", "u-7", 0,
                   true, Action::None},
        ActionCase{"AdminNumericId", R"({"action":"modify_admin","content":{"dst_user":-12}})", "-12", 0,
                   true, Action::AdminChangedSheet},
        ActionCase{"AdminWithoutUid", R"({"action":"modify_admin","content":{}})", nullptr, 0, true,
                   Action::None},
        ActionCase{"DeletedMe", R"({"channel":"user","action":"delete","content":{"user":"u-7"}})", "u-7", 0,
                   true, Action::UserDeletedSheet},
        ActionCase{"DeletedOther", R"({"channel":"user","action":"delete","content":{"user":"u-8"}})", "u-7",
                   0, true, Action::None},
        ActionCase{"DeletedOnOtherChannel", R"({"channel":"sys","action":"delete","content":{"user":"u-7"}})",
                   "u-7", 0, true, Action::None},
        ActionCase{"Sleep", R"({"channel":"standby","action":"sleep"})", "u-7", 0, true, Action::SleepSheet},
        ActionCase{"SleepOnOtherChannel", R"({"channel":"sys","action":"sleep"})", "u-7", 0, true,
                   Action::None},
        ActionCase{"UpgradeReboot", R"({"channel":"sys","action":"upgrade_reboot"})", "u-7", 1, true,
                   Action::UpgradeReboot},
        ActionCase{"UpgradeRebootNotAdmin", R"({"channel":"sys","action":"upgrade_reboot"})", "u-7", 0, true,
                   Action::None},
        ActionCase{"UpgradeRebootAlreadyAsked", R"({"channel":"sys","action":"upgrade_reboot"})", "u-7", 1,
                   false, Action::None},
        ActionCase{"UpgradeRebootOtherChannel", R"({"channel":"user","action":"upgrade_reboot"})", "u-7", 1,
                   true, Action::None},
        ActionCase{"RebootAnyChannel", R"({"channel":"whatever","action":"reboot"})", "u-7", 0, true,
                   Action::OfflineSheet},
        ActionCase{"HaltNoChannel", R"({"action":"halt"})", "u-7", 0, true, Action::OfflineSheet},
        ActionCase{"ProgressOnly", R"({"channel":"sys","action":"upgrade","content":{"percent":-1}})", "u-7",
                   1, true, Action::None}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DRVMessagePushManagerActionNoRecordTest, OnlyEventsThatNeedNoUserAct) {
  auto action = [](const char *event) {
    return DRVMessagePushManager::actionFor(MessagePushInfo::fromEvent(object(event)), nullptr, true);
  };
  EXPECT_EQ(action(R"({"action":"reboot"})"), Action::OfflineSheet);
  EXPECT_EQ(action(R"({"channel":"sys","action":"upgrade_reboot"})"), Action::None);
  EXPECT_EQ(action(R"({"channel":"user","action":"delete","content":{"user":""}})"), Action::None);
}

// ---- Sheets -----------------------------------------------------------------

struct SheetCase {
  const char *name;
  std::optional<int> answer;
  bool keyWindow;
  bool endsSession;
  friend void PrintTo(const SheetCase &c, std::ostream *os) { *os << c.name; }
};

class DRVMessagePushManagerSheetTest : public DRVMessagePushManagerTest,
                                       public ::testing::WithParamInterface<SheetCase> {};

TEST_P(DRVMessagePushManagerSheetTest, OnlyOkEndsTheSession) {
  const SheetCase &c = GetParam();
  m_sheets->answer = c.answer;
  m_sheets->hasKeyWindow = c.keyWindow;
  testkit::LogCapture log;
  auto handler = quietHandler();
  handler->didReceiveData("data: {\"channel\":\"user\",\"action\":\"clear\"}\n\n");
  settle();
  EXPECT_EQ(m_listener->actions(), QStringList{"clear"});  // the listener sees it either way
  if (c.keyWindow) {
    ASSERT_EQ(m_sheets->shown().size(), 1);
    EXPECT_EQ(m_sheets->shown()[0],
              (FakeNotifySheets::Shown{"提示", "设备已被解绑，是否退出到设备列表界面？", true}));
  } else {
    EXPECT_TRUE(m_sheets->shown().isEmpty());
  }
  const QStringList ended = {"closeAllOtherWindows", "showDeviceList"};
  EXPECT_EQ(m_windows->calls(), c.endsSession ? ended : QStringList());
  EXPECT_EQ(DRVGlobalInfo::getIsLogin(), !c.endsSession);
  EXPECT_EQ(log.all().contains("取消删除"), c.answer == 0 && c.keyWindow);
}

INSTANTIATE_TEST_SUITE_P(Answers, DRVMessagePushManagerSheetTest,
                         ::testing::Values(SheetCase{"Ok", 1, true, true},
                                           SheetCase{"Cancel", 0, true, false},
                                           SheetCase{"NotAnswered", std::nullopt, true, false},
                                           SheetCase{"NoKeyWindow", 1, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DRVMessagePushManagerTest, SheetsWithoutTheirCancelButton) {
  auto handler = quietHandler();
  handler->didReceiveData(
      "data: {\"channel\":\"standby\",\"action\":\"sleep\"}\n\ndata: {\"action\":\"reboot\"}\n\n");
  handler->showWarningSleepAlert();
  settle();
  const QList<FakeNotifySheets::Shown> expected = {{"提示", "设备已休眠", false},
                                                   {"提示", "设备已离线，将退回到设备列表界面！", false},
                                                   {"提示", "设备已休眠", false}};
  EXPECT_EQ(m_sheets->shown(), expected);
}

// ---- Upgrade reboot ---------------------------------------------------------

TEST_F(DRVMessagePushManagerTest, FailedRebootRequestLetsTheNextEventAskAgain) {
  m_reboot.succeeds = false;
  testkit::LogCapture log;
  auto handler = quietHandler();
  const QByteArray event = "data: {\"channel\":\"sys\",\"action\":\"upgrade_reboot\"}\n\n";
  handler->didReceiveData(event);
  EXPECT_EQ(m_reboot.requests, 1);
  EXPECT_TRUE(DRVMessagePushManager::isUpgradeRebootAllowed());
  handler->didReceiveData(event);
  EXPECT_EQ(m_reboot.requests, 2);
  settle();
  EXPECT_TRUE(m_sheets->shown().isEmpty());
  EXPECT_TRUE(log.all().contains("升级成功，但是重启失败！"));

  m_reboot.succeeds = true;
  handler->didReceiveData(event);
  handler->didReceiveData(event);
  EXPECT_EQ(m_reboot.requests, 3);
  EXPECT_FALSE(DRVMessagePushManager::isUpgradeRebootAllowed());
  settle();
  EXPECT_EQ(m_sheets->messages(), QStringList{"固件升级成功，设备正在重启中，请您耐心等待。"});
  EXPECT_EQ(m_listener->infos().size(), 4);
}

TEST_F(DRVMessagePushManagerTest, NoRebootForAUserWhoIsNotAdministrator) {
  UserInfo record = *DRVGlobalInfo::getGlobalUserInfo();
  record.setAdmin(0);
  DRVGlobalInfo::setGlobalUserInfo(record);
  quietHandler()->didReceiveData("data: {\"channel\":\"sys\",\"action\":\"upgrade_reboot\"}\n\n");
  EXPECT_EQ(m_reboot.requests, 0);
  EXPECT_TRUE(DRVMessagePushManager::isUpgradeRebootAllowed());
}

TEST_F(DRVMessagePushManagerTest, DetachedListenerGetsNothingButEffectsRemain) {
  auto handler = quietHandler();
  handler->addDelegate({});
  handler->didReceiveData("data: {\"action\":\"halt\"}\n\n");
  settle();
  EXPECT_TRUE(m_listener->infos().isEmpty());
  EXPECT_EQ(m_sheets->messages(), QStringList{"设备已离线，将退回到设备列表界面！"});
}

// With no replacement installed, the reboot reaches the device through the
// shared facade's system manager: its "reboot" command on "/drvapi/user".
class DRVMessagePushManagerRebootTest : public DRVMessagePushManagerTest {
 protected:
  void SetUp() override {
    DRVMessagePushManagerTest::SetUp();
    DRVMessagePushManager::setServices({m_sheets, m_windows, nullptr});
    DRVNetworkManager::createNetworkManagerHandler();
  }
  void TearDown() override {
    DRVNetworkManager::resetForTesting();
    DRVMessagePushManagerTest::TearDown();
  }
  QList<testkit::RecordedRequest> rebootRequests() const { return device().requestsTo("/drvapi/user"); }
  static constexpr const char *kEvent = "data: {\"channel\":\"sys\",\"action\":\"upgrade_reboot\"}\n\n";
};

TEST_F(DRVMessagePushManagerRebootTest, UpgradeRebootIsTheSystemManagersRebootCommand) {
  device().route("POST", "/drvapi/user", testkit::Reply::json(QByteArray(R"({"result":true})")));
  auto handler = quietHandler();
  handler->didReceiveData(kEvent);
  ASSERT_TRUE(testkit::waitUntil([&] { return m_sheets->shown().size() == 1; }));
  EXPECT_EQ(m_sheets->messages(), QStringList{"固件升级成功，设备正在重启中，请您耐心等待。"});
  ASSERT_EQ(rebootRequests().size(), 1);
  const QJsonObject body = rebootRequests().first().jsonObject();
  EXPECT_EQ(body.value("method"), "reboot");
  EXPECT_EQ(body.value("session"), devicetest::kSession);
  EXPECT_FALSE(body.contains("params"));
  EXPECT_FALSE(DRVMessagePushManager::isUpgradeRebootAllowed());
}

TEST_F(DRVMessagePushManagerRebootTest, RefusedOrImpossibleRebootLetsTheNextEventAskAgain) {
  device().route("POST", "/drvapi/user",
                 testkit::Reply::json(QByteArray(R"({"result":false,"error":{"code":-40000}})")));
  testkit::LogCapture log;
  auto handler = quietHandler();
  handler->didReceiveData(kEvent);
  ASSERT_TRUE(testkit::waitUntil([&] { return log.all().contains("升级成功，但是重启失败！"); }));
  EXPECT_EQ(rebootRequests().size(), 1);
  EXPECT_TRUE(DRVMessagePushManager::isUpgradeRebootAllowed());

  // Without a facade there is no system manager to ask: nothing is sent.
  DRVNetworkManager::resetForTesting();
  handler->didReceiveData(kEvent);
  settle();
  EXPECT_EQ(rebootRequests().size(), 1);
  EXPECT_TRUE(DRVMessagePushManager::isUpgradeRebootAllowed());
  EXPECT_TRUE(m_sheets->shown().isEmpty());
}

TEST_F(DRVMessagePushManagerTest, FileInfoListAndAlertFlag) {
  auto handler = quietHandler();
  EXPECT_TRUE(handler->fileInfoArray().isEmpty());
  EXPECT_FALSE(handler->isShowAlert());
  handler->addFileInfo(QStringLiteral("a"));
  handler->addFileInfo(7);
  handler->addFileInfo(QStringLiteral("a"));
  EXPECT_EQ(handler->fileInfoArray(), (QVariantList{QStringLiteral("a"), 7, QStringLiteral("a")}));
  handler->delFileInfo(QStringLiteral("a"));
  EXPECT_EQ(handler->fileInfoArray(), QVariantList{7});
  handler->delFileInfo(QStringLiteral("absent"));
  EXPECT_EQ(handler->fileInfoArray(), QVariantList{7});
  handler->setIsShowAlert(true);
  EXPECT_TRUE(handler->isShowAlert());
  // A subscription starts the list again.
  handler->doMessagePushSubscribe();
  EXPECT_TRUE(handler->fileInfoArray().isEmpty());
  handler->cancelTask();
}

// ---- The stream against the fake device ---------------------------------------

// The reopening's pauses, stepped by the test: each scheduled reopening is
// kept with its pause until the test fires it. Thread-safe (the stream's
// thread schedules).
class ReopenTimers {
 public:
  ReopenTimers() {
    DRVMessagePushManager::setReopenTimer([this](qint64 seconds, std::function<void()> fire) {
      std::lock_guard g(m_mutex);
      m_pending.push_back({seconds, std::move(fire)});
    });
  }
  ~ReopenTimers() { DRVMessagePushManager::setReopenTimer(nullptr); }
  // Waits for the next scheduled reopening and takes it: (pause, fire).
  std::optional<std::pair<qint64, std::function<void()>>> next(int timeoutMs = 10000) {
    if (!testkit::waitUntil([this] { return count() > 0; }, timeoutMs)) return std::nullopt;
    std::lock_guard g(m_mutex);
    auto taken = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    return taken;
  }
  int count() const {
    std::lock_guard g(m_mutex);
    return int(m_pending.size());
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<qint64, std::function<void()>>> m_pending;
};

class DRVMessagePushManagerStreamTest : public DRVMessagePushManagerTest {
 protected:
  void SetUp() override {
    DRVMessagePushManagerTest::SetUp();
    m_events = device().addEventStream("/drvapi/event/sub");
  }
  std::shared_ptr<DRVMessagePushManager> subscribe() {
    auto handler = DRVMessagePushManager::createMessagePushHandler();
    handler->addDelegate(m_listener);
    return handler;
  }
  int streamRequests() { return int(device().requestsTo("/drvapi/event/sub").size()); }
  std::shared_ptr<testkit::EventStream> m_events;
  ReopenTimers m_timers;  // nothing reopens before the test fires it
};

TEST_F(DRVMessagePushManagerStreamTest, SubscribesAndDeliversEventsFromItsOwnThread) {
  auto handler = subscribe();
  ASSERT_TRUE(m_events->waitForConnections(1));
  EXPECT_FALSE(DRVMessagePushManager::isPushSessionEnded());
  const auto request = device().lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/drvapi/event/sub");  // no query, no session
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.header("Connection").toLower(), "keep-alive");
  EXPECT_TRUE(request.body.isEmpty());

  // One byte per HTTP chunk.
  for (char byte : kRecorded) m_events->push(QByteArray(1, byte));
  ASSERT_TRUE(testkit::waitUntil([&] { return m_listener->infos().size() == 8; }, 10000));
  ASSERT_TRUE(testkit::waitUntil([&] { return m_sheets->shown().size() == kRecordedSheets.size(); }));
  EXPECT_EQ(m_listener->infos(), recordedEvents());
  EXPECT_FALSE(m_listener->allOnMain());
  EXPECT_EQ(m_sheets->messages(), kRecordedSheets);
  EXPECT_TRUE(m_sheets->allOnMainThread());
  EXPECT_EQ(handler->streamState(), DRVMessagePushManager::StreamState::Open);
}

// A stream that ends by itself (the device restarted, closed it, the network
// failed) while its session lives is opened again, after a pause that grows
// from 2 s to a minute and starts afresh once the stream brought data.
TEST_F(DRVMessagePushManagerStreamTest, AStreamThatEndsIsOpenedAgainAfterAGrowingPause) {
  testkit::LogCapture log;
  auto handler = subscribe();
  ASSERT_TRUE(m_events->waitForConnections(1));
  m_events->push("data: {\"action\":\"copy\"}\n\ndata: {\"action\":\"lost\"");
  ASSERT_TRUE(testkit::waitUntil([&] { return m_listener->actions() == QStringList{"copy"}; }, 10000));
  QList<qint64> pauses;
  for (int ended = 1; ended <= 7; ++ended) {
    m_events->end();
    const auto reopening = m_timers.next();
    ASSERT_TRUE(reopening) << "end " << ended << " is followed by a reopening";
    EXPECT_EQ(handler->streamState(), DRVMessagePushManager::StreamState::Ended);
    EXPECT_EQ(streamRequests(), ended) << "nothing before the pause is over";
    pauses << reopening->first;
    reopening->second();
    ASSERT_TRUE(testkit::waitUntil([&] { return streamRequests() == ended + 1; }, 10000));
    ASSERT_TRUE(m_events->waitForConnections(1));
  }
  EXPECT_EQ(pauses, (QList<qint64>{2, 4, 8, 16, 32, 60, 60}));
  EXPECT_TRUE(log.all().contains("push 断开"));
  EXPECT_EQ(m_listener->actions(), QStringList{"copy"}) << "the unfinished event is not made up";
  EXPECT_EQ(DRVMessagePushManager::getMessagePushHandler(), handler) << "the same handler, the same listener";

  // The reopened stream works: its events arrive, and the next end waits 2 s again.
  m_events->push("data: {\"action\":\"after\"}\n\n");
  ASSERT_TRUE(testkit::waitUntil([&] { return m_listener->actions().contains("after"); }, 10000));
  m_events->end();
  const auto afresh = m_timers.next();
  ASSERT_TRUE(afresh);
  EXPECT_EQ(afresh->first, 2);
}

// Nothing is reopened for a stream the client closed, for a handler that was
// replaced or cancelled, or once the session the stream was opened for ended.
TEST_F(DRVMessagePushManagerStreamTest, NoReopeningAfterTheClientClosedOrTheSessionEnded) {
  enum class Stop { Cancelled, Replaced, SessionEnded };
  for (const Stop stop : {Stop::Cancelled, Stop::Replaced, Stop::SessionEnded}) {
    SCOPED_TRACE(int(stop));
    auto handler = subscribe();
    ASSERT_TRUE(m_events->waitForConnections(1));
    m_events->end();
    const auto reopening = m_timers.next();
    ASSERT_TRUE(reopening);
    const int before = streamRequests();
    std::shared_ptr<DRVMessagePushManager> next;
    if (stop == Stop::Cancelled) handler->cancelTask();
    if (stop == Stop::Replaced) {
      next = subscribe();
      ASSERT_TRUE(m_events->waitForConnections(1));
    }
    if (stop == Stop::SessionEnded) SessionGeneration::end();
    reopening->second();
    testkit::spin(200);
    EXPECT_EQ(streamRequests(), before + (next ? 1 : 0)) << "the late reopening asked nothing";
    EXPECT_EQ(m_timers.count(), 0) << "and a stream the client closed is not reopened";
    if (next) next->cancelTask();
    handler.reset();
    testkit::spin(50);
    EXPECT_EQ(m_timers.count(), 0);
  }
}

// A page that listens (the upgrade's progress) goes on hearing the device's
// events when a renewal of the session opens a new stream.
TEST_F(DRVMessagePushManagerStreamTest, TheListenerStaysAcrossANewStream) {
  subscribe();
  ASSERT_TRUE(m_events->waitForConnections(1));
  auto renewed = DRVMessagePushManager::createMessagePushHandler();  // no listener of its own
  ASSERT_TRUE(testkit::waitUntil([&] { return streamRequests() == 2; }));
  bool arrived = false;
  for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
    m_events->push("data: {\"channel\":\"sys\",\"action\":\"upgrade\"}\n\n");
    arrived = testkit::waitUntil([&] { return !m_listener->infos().isEmpty(); }, 200);
  }
  EXPECT_TRUE(arrived);
}

TEST_F(DRVMessagePushManagerStreamTest, ADroppedConnectionEndsTheStream) {
  auto handler = subscribe();
  ASSERT_TRUE(m_events->waitForConnections(1));
  m_events->push("data: {\"action\":\"a\"}\n\ndata: {\"act");
  m_events->drop();
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return handler->streamState() == DRVMessagePushManager::StreamState::Ended; }, 10000));
  EXPECT_EQ(m_listener->actions(), QStringList{"a"});
}

TEST_F(DRVMessagePushManagerStreamTest, ANewHandlerCancelsThePreviousStream) {
  auto firstListener = std::make_shared<RecordingListener>();
  auto first = DRVMessagePushManager::createMessagePushHandler();
  first->addDelegate(firstListener);
  ASSERT_TRUE(m_events->waitForConnections(1));
  auto second = subscribe();
  // The first stream was closed before the second was asked for.
  EXPECT_EQ(first->streamState(), DRVMessagePushManager::StreamState::Ended);
  ASSERT_TRUE(testkit::waitUntil([&] { return device().requestsTo("/drvapi/event/sub").size() == 2; }));
  // The fake server notices the closed connection only when it looks, so an
  // event may go to it and be lost: push until the new stream carries one.
  bool arrived = false;
  for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
    m_events->push("data: {\"action\":\"probe\"}\n\n");
    arrived = testkit::waitUntil([&] { return !m_listener->infos().isEmpty(); }, 200);
  }
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(firstListener->infos().isEmpty());
  second->cancelTask();
  EXPECT_TRUE(DRVMessagePushManager::isPushSessionEnded());
  EXPECT_EQ(second->streamState(), DRVMessagePushManager::StreamState::Ended);
}

TEST_F(DRVMessagePushManagerStreamTest, NoSessionRecordNoRequest) {
  DRVGlobalInfo::setGlobalUserInfo(nullptr);
  auto handler = subscribe();
  testkit::spin(200);
  EXPECT_TRUE(device().requestsTo("/drvapi/event/sub").isEmpty());
  EXPECT_EQ(handler->streamState(), DRVMessagePushManager::StreamState::Idle);
  EXPECT_TRUE(DRVMessagePushManager::isPushSessionEnded());
}

// A listener that cannot keep up: it holds its first event until released.
class StalledListener : public DRVMessagePushDelegate {
 public:
  void messagePush(const MessagePushInfo &info) override {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_released; });
    m_actions << info.action;
  }
  void release() {
    {
      std::lock_guard g(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
  }
  QStringList actions() const {
    std::lock_guard g(m_mutex);
    return m_actions;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
  QStringList m_actions;
};

// A device that floods the stream far faster than its listener takes events:
// the client reads only a bounded amount ahead (so the device's sending
// stalls), delivers every event once the listener catches up, drops an event
// over the limit with a log line, and goes on with the next one.
TEST_F(DRVMessagePushManagerStreamTest, AFloodStaysBoundedAndAnOverLongEventIsDropped) {
  constexpr qint64 kMiB = 1024 * 1024;
  const QByteArray flood = "data: {\"channel\":\"sys\",\"action\":\"flood\",\"content\":{\"pad\":\"" +
                           QByteArray(16 * 1024, 'p') + "\"}}\n\n";
  const qint64 floodEvents = 96 * kMiB / flood.size();
  const qint64 floodBytes = floodEvents * flood.size();
  const QByteArray overLong = "data: {\"channel\":\"sys\",\"action\":\"overlong\",\"pad\":\"" +
                              QByteArray(EventStreamParser::kMaxEventBytes + 1024, 'o') + "\"}\n\n";
  const QByteArray last = "data: {\"channel\":\"sys\",\"action\":\"last\"}\n\n";
  testkit::StreamedReply reply;
  reply.contentType = "text/event-stream";
  reply.next = [=](qint64 sent) -> QByteArray {
    if (sent < floodBytes) {
      const qint64 at = sent % flood.size();
      return flood.mid(at);
    }
    const QByteArray rest = overLong + last;
    return rest.mid(sent - floodBytes, 64 * 1024);
  };
  device().routeStreamed("GET", QStringLiteral("/drvapi/event/sub"), reply);

  QStringList logged;
  std::mutex logMutex;
  LogHelpers::setSink([&](const QString &line) {
    if (line.contains(QLatin1String("$$"))) return;  // one line per event
    std::lock_guard g(logMutex);
    logged << line;
  });
  auto listener = std::make_shared<StalledListener>();
  auto handler = DRVMessagePushManager::createMessagePushHandler();
  handler->addDelegate(listener);

  // Wait until the device can send no more: its sent count stops moving (or
  // it sent the whole flood, which a bounded client never lets it).
  qint64 sent = -1;
  int still = 0;
  for (int round = 0; round < 600 && still < 10 && sent < floodBytes; ++round) {
    testkit::spin(50);
    const qint64 now = device().streamedBytes();
    still = now == sent && now > 0 ? still + 1 : 0;
    sent = now;
  }
  EXPECT_LT(sent, 48 * kMiB) << "the client kept reading while its listener was stalled";

  listener->release();
  ASSERT_TRUE(
      testkit::waitUntil([&] { return listener->actions().contains(QStringLiteral("last")); }, 120000));
  const QStringList actions = listener->actions();
  EXPECT_EQ(actions.count(QStringLiteral("flood")), floodEvents) << "every event arrives, none twice";
  EXPECT_FALSE(actions.contains(QStringLiteral("overlong")));
  EXPECT_EQ(actions.constLast(), QStringLiteral("last"));
  handler->cancelTask();
  LogHelpers::resetSink();
  std::lock_guard g(logMutex);
  EXPECT_EQ(logged.filter(QStringLiteral("event stream: dropped an event longer than 1048576 bytes")).size(),
            1)
      << logged.join(QLatin1Char('\n')).toStdString();
}

// A device that restarted and has not signed the client in again answers the
// stream with 401 and an error body: that is no event stream, so its body
// does not start the pause afresh. A minute of the stepped clock sees the
// growing pause's handful of reopenings, not one every 2 s.
TEST_F(DRVMessagePushManagerTest, AnErrorAnswerWithABodyKeepsThePauseGrowing) {
  ReopenTimers timers;
  device().route(
      "GET", "/drvapi/event/sub",
      testkit::Reply::json(
          QByteArrayLiteral(R"({"result":false,"error":{"code":-40001,"msg":"unauthorized"}})"), 401));
  const auto streams = [] { return int(device().requestsTo("/drvapi/event/sub").size()); };
  auto handler = DRVMessagePushManager::createMessagePushHandler();
  ASSERT_TRUE(testkit::waitUntil([&] { return streams() == 1; }, 10000));
  qint64 elapsed = 0;
  QList<qint64> pauses;
  // Bounded by the minute, and by a count too: pauses of no time would
  // never add up to it.
  for (int n = 0;; ++n) {
    ASSERT_LT(n, 32) << "reopened 32 times within a minute";
    const auto reopening = timers.next();
    ASSERT_TRUE(reopening) << "the answer ended the stream, which is opened again later";
    if (elapsed + reopening->first > 60) break;
    elapsed += reopening->first;
    pauses << reopening->first;
    const int before = streams();
    reopening->second();
    ASSERT_TRUE(testkit::waitUntil([&] { return streams() == before + 1; }, 10000));
  }
  EXPECT_EQ(pauses, (QList<qint64>{2, 4, 8, 16})) << "reopened " << pauses.size() << " times in a minute";
  EXPECT_TRUE(m_sheets->shown().isEmpty());
  handler->cancelTask();
}

}  // namespace
