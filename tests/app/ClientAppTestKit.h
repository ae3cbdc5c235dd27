#pragma once
// The fixture every in-process test of the composition root starts from: a
// fresh global user, and options that keep the client's settings, home
// folder and secrets inside a temporary folder, with no crash catcher.

#include "app/ClientApp.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// XDG_DATA_HOME at path while it lives, so the client's data folder (and
// the tunnel engine's home in it) is the test's.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const QString &path)
      : m_had(qEnvironmentVariableIsSet("XDG_DATA_HOME")), m_old(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", path.toUtf8());
  }
  ~ScopedDataHome() {
    if (m_had)
      qputenv("XDG_DATA_HOME", m_old);
    else
      qunsetenv("XDG_DATA_HOME");
  }
  ScopedDataHome(const ScopedDataHome &) = delete;
  ScopedDataHome &operator=(const ScopedDataHome &) = delete;

 private:
  bool m_had;
  QByteArray m_old;
};

class ClientAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    DRVGlobalInfo::reset();
    options.settingsFile = dir.filePath(QStringLiteral("settings.conf"));
    options.dataFolder = dir.path();
    options.installCrashCatcher = false;
    options.secrets = secrets;
  }
  void TearDown() override {
    DRVUserDefault::setStoreFile(QString());
    DRVGlobalInfo::reset();
  }

  QTemporaryDir dir;
  std::shared_ptr<testkit::FakeSecretStore> secrets = std::make_shared<testkit::FakeSecretStore>();
  ClientApp::Options options;
};

// The home window's session on the demo device, as the sign-in leaves it:
// the account server at center answers every "/api/" call with success, the
// admin is signed in to the device at baseUrl, which is named "Demo device"
// (and the login mode is the one given, none: as the login left it).
// Call it under ASSERT_NO_FATAL_FAILURE.
inline void signInForHome(testkit::FakeHttpServer &center, const QString &baseUrl, int waitMs,
                          std::optional<int> loginMode = std::nullopt) {
  center.routePrefix("*", QStringLiteral("/api/"),
                     testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
  DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), center.baseUrl());
  ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(baseUrl, waitMs));
  UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
  if (loginMode) user.setLoginMode(*loginMode);
  user.setDeviceName(QStringLiteral("Demo device"));
  DRVGlobalInfo::setGlobalUserInfo(user);
  DRVProtocolManager::createProtocolManager();
}

// The client's options with its settings, data folder and secrets in the
// sandbox, and no crash catcher.
inline ClientApp::Options sandboxOptions(const testkit::SessionSandbox &sandbox) {
  ClientApp::Options options;
  options.settingsFile = sandbox.settingsFile();
  options.dataFolder = sandbox.home();
  options.installCrashCatcher = false;
  options.secrets = std::make_shared<testkit::FakeSecretStore>();
  return options;
}

// Answers the newest visible sheet that matches with OK, waiting for it;
// what names the sheet in a failure. Call it under ASSERT_NO_FATAL_FAILURE.
inline void answerSheetWhere(const std::function<bool(NotifyPanel *)> &matches, const QString &what,
                             int waitMs) {
  NotifyPanel *sheet = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        for (QWidget *top : QApplication::allWidgets())
          if (auto *panel = qobject_cast<NotifyPanel *>(top); panel && panel->isVisible() && matches(panel))
            sheet = panel;
        return sheet != nullptr;
      },
      waitMs))
      << what.toStdString();
  sheet->okAction();
}

// Answers the newest visible sheet titled title with OK, waiting for it.
// Call it under ASSERT_NO_FATAL_FAILURE.
inline void answerSheet(const QString &title, int waitMs) {
  answerSheetWhere([&](NotifyPanel *panel) { return panel->titleLabel->text() == title; }, title, waitMs);
}

// The same for the sheet that asks message (the home window may show sheets
// of its own with the same title).
inline void answerSheetAsking(const QString &message, int waitMs) {
  answerSheetWhere([&](NotifyPanel *panel) { return panel->messageLabel->text() == message; }, message,
                   waitMs);
}

// The device list's window is shown.
inline bool deviceListShown() {
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->objectName() == QLatin1String("NotBindMainController") && top->isVisible()) return true;
  return false;
}

// A client with its home window on the demo device: the sandbox, the
// device, the account server's stand-in (signInForHome routes it) and the
// client the test makes.
class DemoHomeFixture : public ::testing::Test {
 protected:
  ~DemoHomeFixture() override {
    DRVNetworkManager::resetForTesting();
    DRVUserDefault::setStoreFile(QString());
  }
  testkit::SessionSandbox m_sandbox;
  demotest::DemoDeviceHarness m_demo;
  testkit::FakeHttpServer m_center;
  std::unique_ptr<ClientApp> m_client;
  QPointer<HomeWindow> m_home;
};
