// The device-app check before a tool: which requests it sends in which
// order, what it asks the user, and when the tool opens.
#include "ui/model/home/DeviceAppCheck.h"

#include "fakes/FakeHomePorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QJsonObject>

namespace {

using homefakes::Pending;

class FakeAppService : public IDeviceAppService {
 public:
  bool manages = true;
  bool admin = true;
  QStringList log;
  Pending<std::optional<QJsonValue>> state, sleepState, sleepOff;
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

std::optional<QJsonValue> data(const char *key, const char *value) {
  return QJsonValue(QJsonObject{{QString::fromUtf8(key), QString::fromUtf8(value)}});
}

class DeviceAppCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_container.setObjectName("container");
    m_check.setAnchors(&m_container, &m_window);
  }
  void run(const QString &code) {
    m_check.run(code, [this] { ++m_opened; });
  }

  QObject m_container, m_window;
  FakeAppService m_service;
  testkit::RecordingToasts m_toasts;
  homefakes::FakeHomeDialogs m_dialogs;
  DeviceAppCheck m_check{&m_service, &m_toasts, &m_dialogs};
  int m_opened = 0;
};

TEST_F(DeviceAppCheckTest, ADeviceThatDoesNotManageItsAppsOpensTheToolAtOnce) {
  m_service.manages = false;
  run("download");
  EXPECT_EQ(m_opened, 1);
  EXPECT_TRUE(m_service.log.isEmpty());
  EXPECT_TRUE(m_toasts.calls().isEmpty());
}

TEST_F(DeviceAppCheckTest, ARunningOrUnreadableAppOpensTheToolAfterOneRequest) {
  for (const std::optional<QJsonValue> &answer : {data("stat", "on"), std::optional<QJsonValue>()}) {
    m_opened = 0;
    run("owapp");
    EXPECT_EQ(m_opened, 0) << "not before the device answered";
    m_service.state.answer(answer);
    EXPECT_EQ(m_opened, 1);
    EXPECT_TRUE(m_check.isIdle());
  }
  EXPECT_EQ(m_service.log, QStringList({"state owapp", "state owapp"}));
  EXPECT_EQ(m_toasts.calls(), QStringList({"showProgress container 请等待...", "hide",
                                           "showProgress container 请等待...", "hide"}));
}

TEST_F(DeviceAppCheckTest, AStoppedAppIsAnnouncedAndStartedForTheAdministrator) {
  struct Case {
    const char *name;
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
    m_service.log.clear();
    m_dialogs.calls.clear();
    m_opened = 0;
    run("download");
    m_service.state.answer(data("stat", "off"));
    m_service.sleepState.answer(data("state", c.sleeping ? "on" : "off"));
    EXPECT_EQ(m_dialogs.calls, QStringList({"confirm 提示 " + c.message + " cancel:1"}));
    m_dialogs.answer(IDialogs::kOk);
    if (c.sleeping) m_service.sleepOff.answer(data("result", "ok"));
    EXPECT_EQ(m_opened, 0) << "the tool waits for the start";
    m_service.started.answer();
    EXPECT_EQ(m_opened, 1);
    EXPECT_EQ(m_service.log, c.requests);
  }
}

TEST_F(DeviceAppCheckTest, CancelTheUsersNoticeOrASecondCallNeverOpenTheTool) {
  // Cancel.
  run("download");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "off"));
  m_dialogs.answer(IDialogs::kCancel);
  EXPECT_TRUE(m_check.isIdle());
  // Not the administrator while the device sleeps: either answer ends it.
  m_service.admin = false;
  run("download");
  run("owapp");  // dropped while the first runs
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "on"));
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 提示 " + DeviceAppCheck::kSleepingUser + " cancel:1");
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_TRUE(m_service.state.waiting.empty());
  // No window for the sheet.
  m_dialogs.hasWindow = false;
  run("etm");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "off"));
  EXPECT_TRUE(m_check.isIdle());
  EXPECT_EQ(m_opened, 0);
  EXPECT_EQ(m_service.log.count("state owapp"), 0);
  EXPECT_FALSE(m_service.log.contains("start download"));
  // A later call checks again.
  m_dialogs.hasWindow = true;
  run("download");
  EXPECT_EQ(m_service.log.last(), "state download");
}

TEST_F(DeviceAppCheckTest, AnotherUserConfirmsWithoutAnOverlayAndASilentSleepSwitchOpensOnce) {
  m_service.admin = false;
  run("download");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "off"));
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(m_toasts.calls().count("showProgress container 请等待..."), 1);
  m_service.started.answer();
  EXPECT_EQ(m_opened, 1);

  m_service.admin = true;
  run("download");
  m_service.state.answer(data("stat", "off"));
  m_service.sleepState.answer(data("state", "on"));
  m_dialogs.answer(IDialogs::kOk);
  m_service.sleepOff.answer(std::nullopt);
  EXPECT_EQ(m_opened, 2);
  EXPECT_FALSE(m_service.log.mid(4).contains("start download")) << "no second opening through the start";
}

}  // namespace
