// The device-app check before a tool: which requests it sends in which
// order, what it asks the user, and when the tool opens.
#include "ui/model/home/DeviceAppCheck.h"

#include "fakes/FakeHomePorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace {

using homefakes::Pending;

// Logs each request as one line of text and keeps its callback in a Pending, so the test decides
// when the device answers. A check stands still until the test calls answer() on the queue it is
// waiting for.
class FakeAppService : public IDeviceAppService {
 public:
  // By default the device manages its apps and the user is the administrator. Tests change these
  // before run().
  bool manages = true;
  bool admin = true;
  // Requests in the order they were sent. Comparing the whole list checks the order and also that
  // nothing extra was sent.
  QStringList log;
  // An empty optional means the request failed. A JSON null is still an answer, and the two lead
  // to different roads after "sleep off".
  Pending<std::optional<QJsonValue>> state, sleepState, sleepOff;
  // The start reports no result, so its callback takes no argument and the check can't tell a
  // failed start from a good one.
  Pending<> started;

  bool managesApps() const override { return manages; }
  bool isAdmin() const override { return admin; }
  void appState(const QString &code, DataDone done) override {
    log << "state " + code;
    state.add(std::move(done));
  }
  void autoSleepState(DataDone done) override {
    log << "sleep stat";
    sleepState.add(std::move(done));
  }
  void autoSleepOff(DataDone done) override {
    log << "sleep off";
    sleepOff.add(std::move(done));
  }
  void startApp(const QString &code, std::function<void()> done) override {
    log << "start " + code;
    started.add(std::move(done));
  }
};

// Builds a reply with one key, for example {"stat": "off"}. The optional is filled, so this is a
// reply that arrived; a failed request is written as an empty optional instead.
std::optional<QJsonValue> data(const char *key, const char *value) {
  return QJsonValue(QJsonObject{{QString::fromUtf8(key), QString::fromUtf8(value)}});
}

class DeviceAppCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorded toast calls contain this name, which shows that the progress overlay was put on
    // the container and not on the window.
    m_container.setObjectName("container");
    m_check.setAnchors(&m_container, &m_window);
  }
  void run(const QString &code) {
    // A count instead of a flag, so that a tool opened twice shows up as 2.
    m_check.run(code, [this] { ++m_opened; });
  }

  QObject m_container, m_window;
  FakeAppService m_service;
  testkit::RecordingToasts m_toasts;
  homefakes::FakeHomeDialogs m_dialogs;
  // Declared after the fakes whose addresses it takes, so it is destroyed before them.
  DeviceAppCheck m_check{&m_service, &m_toasts, &m_dialogs};
  int m_opened = 0;
};

TEST_F(DeviceAppCheckTest, ADeviceThatDoesNotManageItsAppsOpensTheToolAtOnce) {
  m_service.manages = false;
  run("download");
  // No answer is given in this test, so the callback has to run inside run() itself.
  EXPECT_EQ(m_opened, 1);
  EXPECT_TRUE(m_service.log.isEmpty());
  EXPECT_TRUE(m_toasts.calls().isEmpty());
}

TEST_F(DeviceAppCheckTest, ARunningOrUnreadableAppOpensTheToolAfterOneRequest) {
  // The empty second answer is a failed request. It opens the tool just as "on" does: an
  // unreadable state must not lock the user out.
  for (const std::optional<QJsonValue> &answer : {data("stat", "on"), std::optional<QJsonValue>()}) {
    // Both passes share one fixture, so the count starts again for each answer.
    m_opened = 0;
    run("owapp");
    EXPECT_EQ(m_opened, 0) << "not before the device answered";
    m_service.state.answer(answer);
    EXPECT_EQ(m_opened, 1);
    // The second pass depends on this: a check that is still busy drops the next run().
    EXPECT_TRUE(m_check.isIdle());
  }
  // There is no "sleep stat" here, because the sleep state matters only once the app is known to
  // be stopped.
  EXPECT_EQ(m_service.log, QStringList({"state owapp", "state owapp"}));
  // One overlay for each pass, hidden again by the time the tool is open.
  EXPECT_EQ(m_toasts.calls(), QStringList({"showProgress container 请等待...", "hide",
                                           "showProgress container 请等待...", "hide"}));
}

TEST_F(DeviceAppCheckTest, AStoppedAppIsAnnouncedAndStartedForTheAdministrator) {
  struct Case {
    const char *name;
    // Chooses the message on the sheet and whether "sleep off" has to come before the start: four
    // requests when sleeping, three when not.
    bool sleeping;
    QString message;
    QStringList requests;
  };
  const QList<Case> cases{
      {"sleep not on",
       false,
       DeviceAppCheck::kStoppedAdmin,
       {"state download", "sleep stat", "start download"}},
      {"sleep on",
       true,
       DeviceAppCheck::kSleepingAdmin,
       {"state download", "sleep stat", "sleep off", "start download"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes live through both cases. Without clearing them, the second comparison would also
    // see the first case's requests and sheets.
    m_service.log.clear();
    m_dialogs.calls.clear();
    m_opened = 0;
    run("download");
    m_service.state.answer(data("stat", "off"));
    m_service.sleepState.answer(data("state", c.sleeping ? "on" : "off"));
    // The fake writes title, message and the cancel flag as one line, so this also proves that
    // exactly one sheet was shown.
    EXPECT_EQ(m_dialogs.calls, QStringList({"confirm 提示 " + c.message + " cancel:1"}));
    m_dialogs.answer(IDialogs::kOk);
    // "sleep off" is sent only on the sleeping road. The start follows its answer, so without this
    // line the sleeping case would stop here.
    if (c.sleeping) m_service.sleepOff.answer(data("result", "ok"));
    EXPECT_EQ(m_opened, 0) << "the tool waits for the start";
    m_service.started.answer();
    EXPECT_EQ(m_opened, 1);
    EXPECT_EQ(m_service.log, c.requests);
  }
}

// All the runs here share one check and one m_opened. The zero expected near the end therefore
// covers the cancel, the other user and the absent window together.
TEST_F(DeviceAppCheckTest, CancelTheUsersNoticeOrASecondCallNeverOpenTheTool) {
  // Cancel.
  run("download");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "off"));
  m_dialogs.answer(IDialogs::kCancel);
  // Cancel has to free the check as well, or the next run() would be dropped as a second call.
  EXPECT_TRUE(m_check.isIdle());
  // Not the administrator while the device sleeps: either answer ends it.
  m_service.admin = false;
  run("download");
  // The second call is neither queued nor run later: the log must not hold "state owapp" even
  // after the first check has ended.
  run("owapp");  // dropped while the first runs
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "on"));
  // The user who is not the administrator gets a different text from the administrator's for the
  // same device state.
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 提示 " + DeviceAppCheck::kSleepingUser + " cancel:1");
  m_dialogs.answer(IDialogs::kOk);
  // Ending the first check must not let the dropped call send its request after all.
  EXPECT_TRUE(m_service.state.waiting.empty());
  // No window for the sheet.
  m_dialogs.hasWindow = false;
  run("etm");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "off"));
  EXPECT_TRUE(m_check.isIdle());
  EXPECT_EQ(m_opened, 0);
  EXPECT_EQ(m_service.log.count("state owapp"), 0);
  // Looks at the log of all the runs so far: none of these endings may start the app.
  EXPECT_FALSE(m_service.log.contains("start download"));
  // A later call checks again.
  m_dialogs.hasWindow = true;
  run("download");
  // A check that ended without opening the tool leaves nothing behind that blocks the next one.
  EXPECT_EQ(m_service.log.last(), "state download");
}

TEST_F(DeviceAppCheckTest, AnotherUsersOkStartsNothingAndASilentSleepSwitchOpensOnce) {
  m_service.admin = false;
  run("download");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "off"));
  m_dialogs.answer(IDialogs::kOk);
  // The count is still 1 after OK: the overlay shown while the states were read is the only one,
  // since no start follows for this user.
  EXPECT_EQ(m_toasts.calls().count("showProgress container 请等待..."), 1);
  EXPECT_TRUE(m_service.started.waiting.empty());
  EXPECT_EQ(m_opened, 0);
  EXPECT_TRUE(m_check.isIdle());

  m_service.admin = true;
  run("download");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "on"));
  m_dialogs.answer(IDialogs::kOk);
  // The switch-off gets no answer. The check gives up the start and opens the tool directly, so
  // the callback must run here and not a second time later.
  m_service.sleepOff.answer(std::nullopt);
  EXPECT_EQ(m_opened, 1);
  // The log covers both runs, so this also confirms that the other user's OK sent no start.
  EXPECT_FALSE(m_service.log.contains("start download")) << "no second opening through the start";
}

// One check from the call to its end: what each request is answered with and
// how the sheet is answered, the requests sent, the sheet shown and whether
// the tool opened.
struct Step {
  // Says which waiting callback the step answers. Only the field that belongs to the kind is read:
  // code for Sheet, data for State, Sleep and SleepOff, neither for Started.
  enum Kind { State, Sleep, Sheet, SleepOff, Started } kind;
  std::optional<QJsonValue> data;  // the answer (State, Sleep, SleepOff)
  // The default lets the steps that are not sheet answers leave the code out.
  int code = IDialogs::kOk;        // the sheet's answer (Sheet)
};

Step state(std::optional<QJsonValue> d) {
  return {Step::State, std::move(d)};
}
Step sleep(std::optional<QJsonValue> d) {
  return {Step::Sleep, std::move(d)};
}
Step sheet(int code) {
  return {Step::Sheet, std::nullopt, code};
}
Step sleepOff(std::optional<QJsonValue> d) {
  return {Step::SleepOff, std::move(d)};
}
const Step kStarted{Step::Started, std::nullopt};
// A request that failed, as opposed to a reply with unexpected content.
const std::optional<QJsonValue> kNone;
// A reply that arrives but is an array, so it has neither "stat" nor "state". As the app state it
// opens the tool; as the sleep state it counts as not sleeping.
const std::optional<QJsonValue> kOdd = QJsonValue(QJsonArray{1, 2});
// The optional is filled although the value is null, so it counts as an answer: after "sleep off"
// the start still follows, which it does not after kNone.
const std::optional<QJsonValue> kResultOnly = QJsonValue(QJsonValue::Null);

struct Scenario {
  const char *name;
  const char *code;
  // The rows fill these three by position: device manages its apps, user is the administrator, a
  // window exists for the sheet.
  bool manages, admin, window;
  QList<Step> steps;
  QStringList requests;
  // Also empty when there is no window, because the fake then records no sheet.
  QString sheet;  // the message shown; empty: none
  int opened;     // times the tool opened
};

TEST_F(DeviceAppCheckTest, EveryRoadOfTheCheckEndsItOnce) {
  // The two requests shared by the "download" rows with a stopped app. Rows that go further append
  // theirs, for example "sleep off" and "start download".
  const QStringList stateSleep{"state download", "sleep stat"};
  const QList<Scenario> scenarios{
      {"not managed", "download", false, true, true, {}, {}, {}, 1},
      {"app runs", "owapp", true, true, true, {state(data("stat", "on"))}, {"state owapp"}, {}, 1},
      {"state request fails", "download", true, true, true, {state(kNone)}, {"state download"}, {}, 1},
      {"baidu stopped, admin OK",
       "baidu",
       true,
       true,
       true,
       {state(data("stat", "off")), sleep(data("state", "off")), sheet(IDialogs::kOk), kStarted},
       {"state baidu", "sleep stat", "start baidu"},
       DeviceAppCheck::kStoppedAdmin,
       1},
      {"stopped while sleeping, admin OK",
       "download",
       true,
       true,
       true,
       {state(data("stat", "off")), sleep(data("state", "on")), sheet(IDialogs::kOk), sleepOff(kResultOnly),
        kStarted},
       stateSleep + QStringList{"sleep off", "start download"},
       DeviceAppCheck::kSleepingAdmin,
       1},
      {"stopped, admin cancels",
       "download",
       true,
       true,
       true,
       {state(data("stat", "off")), sleep(data("state", "off")), sheet(IDialogs::kCancel)},
       stateSleep,
       DeviceAppCheck::kStoppedAdmin,
       0},
      {"sleeping, admin cancels",
       "download",
       true,
       true,
       true,
       {state(data("stat", "off")), sleep(data("state", "on")), sheet(IDialogs::kCancel)},
       stateSleep,
       DeviceAppCheck::kSleepingAdmin,
       0},
      {"sleeping, another user OK",
       "download",
       true,
       false,
       true,
       {state(data("stat", "off")), sleep(data("state", "on")), sheet(IDialogs::kOk)},
       stateSleep,
       DeviceAppCheck::kSleepingUser,
       0},
      {"sleeping, another user cancels",
       "download",
       true,
       false,
       true,
       {state(data("stat", "off")), sleep(data("state", "on")), sheet(IDialogs::kCancel)},
       stateSleep,
       DeviceAppCheck::kSleepingUser,
       0},
      // Mend: another user's OK never has the client start the app.
      {"stopped, another user OK",
       "download",
       true,
       false,
       true,
       {state(data("stat", "off")), sleep(data("state", "off")), sheet(IDialogs::kOk)},
       stateSleep,
       DeviceAppCheck::kStoppedUser,
       0},
      {"sleep state fails",
       "download",
       true,
       true,
       true,
       {state(data("stat", "off")), sleep(kNone)},
       stateSleep,
       {},
       1},
      // Mend: the switch-off without an answer opens the tool once, and no
      // start follows.
      {"sleep switch-off fails",
       "download",
       true,
       true,
       true,
       {state(data("stat", "off")), sleep(data("state", "on")), sheet(IDialogs::kOk), sleepOff(kNone)},
       stateSleep + QStringList{"sleep off"},
       DeviceAppCheck::kSleepingAdmin,
       1},
      {"no window for the sheet",
       "etm",
       true,
       true,
       false,
       {state(data("stat", "off")), sleep(data("state", "off"))},
       {"state etm", "sleep stat"},
       {},
       0},
      {"odd state reply", "owapp", true, true, true, {state(kOdd)}, {"state owapp"}, {}, 1},
      {"odd sleep reply",
       "download",
       true,
       true,
       true,
       {state(data("stat", "off")), sleep(kOdd), sheet(IDialogs::kOk), kStarted},
       stateSleep + QStringList{"start download"},
       DeviceAppCheck::kStoppedAdmin,
       1},
  };
  for (const Scenario &c : scenarios) {
    SCOPED_TRACE(c.name);
    // New fakes and a new check for each row, so no row depends on how the one before it ended.
    FakeAppService service;
    service.manages = c.manages;
    service.admin = c.admin;
    testkit::RecordingToasts toasts;
    homefakes::FakeHomeDialogs dialogs;
    dialogs.hasWindow = c.window;
    // No anchors are set here, so these roads also run without a container or a window.
    DeviceAppCheck check(&service, &toasts, &dialogs);
    int opened = 0;
    check.run(QString::fromUtf8(c.code), [&opened] { ++opened; });
    // The steps have to follow the order of the check's own requests, since each answer is what
    // makes it send the next one or show the sheet.
    for (const Step &step : c.steps) {
      switch (step.kind) {
        case Step::State:
          service.state.answer(step.data);
          break;
        case Step::Sleep:
          service.sleepState.answer(step.data);
          break;
        case Step::Sheet:
          dialogs.answer(step.code);
          break;
        case Step::SleepOff:
          service.sleepOff.answer(step.data);
          break;
        case Step::Started:
          service.started.answer();
          break;
      }
    }
    EXPECT_EQ(service.log, c.requests);
    EXPECT_EQ(dialogs.calls,
              c.sheet.isEmpty() ? QStringList() : QStringList{"confirm 提示 " + c.sheet + " cancel:1"});
    EXPECT_EQ(opened, c.opened);
    EXPECT_TRUE(check.isIdle());
    // A callback left over means the check asked for something the row does not list, even if the
    // tool opened the right number of times.
    EXPECT_TRUE(service.state.waiting.empty() && service.sleepState.waiting.empty() &&
                service.sleepOff.waiting.empty() && service.started.waiting.empty() && dialogs.open.empty())
        << "something is still waiting";
    // A device that does not manage its apps shows no overlay, so the list of calls is empty there
    // and last() must not be used on it.
    if (c.manages) EXPECT_EQ(toasts.calls().last(), "hide") << "the overlay is gone";
  }
}

}  // namespace
