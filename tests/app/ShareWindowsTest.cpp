// The share window's device-app check is the client's one check: while the
// home window's check runs, the share window's is dropped, and its own runs
// with the overlay and the sheet on the share window.
#include "app/ShareWindows.h"

#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/home/DeviceAppCheck.h"
#include "ui/widgets/share/SettingShareFilesWindow.h"

#include <gtest/gtest.h>
#include <QJsonObject>

namespace {

// A device that manages its apps; every request waits for the test.
class WaitingAppService : public IDeviceAppService {
 public:
  bool managesApps() const override { return true; }
  bool isAdmin() const override { return true; }
  void appState(const QString &code, DataDone done) override {
    log << "state " + code;
    states.add(std::move(done));
  }
  void autoSleepState(DataDone) override { log << "sleep stat"; }
  void autoSleepOff(DataDone) override { log << "sleep off"; }
  void startApp(const QString &code, std::function<void()>) override { log << "start " + code; }

  QStringList log;
  homefakes::Pending<std::optional<QJsonValue>> states;
};

TEST(ShareWindowsTest, TheShareWindowRunsTheClientsOneDeviceAppCheck) {
  WaitingAppService apps;
  testkit::RecordingToasts toasts;
  homefakes::FakeHomeDialogs dialogs;
  QObject home;
  home.setObjectName(QStringLiteral("home"));
  DeviceAppCheck check(&apps, &toasts, &dialogs);
  check.setAnchors(&home, &home);

  WindowRegistryCore registry;
  sessionfakes::FakeSessionFacts session;
  testkit::FakeScheduler scheduler;
  SessionServices services;
  services.registry = &registry;
  services.toasts = &toasts;
  services.dialogs = &dialogs;
  services.session = &session;
  services.scheduler = &scheduler;
  services.appCheck = &check;
  sharefakes::RecordingShareService share;
  sharefakes::FakeAccountUsers users;
  sharefakes::RecordingClipboard clipboard;
  ShareWindows windows(services, &share, &users, &clipboard);
  auto file = std::make_shared<FileAttributeInfo>();
  file->fullName = QStringLiteral("/docs/a.txt");
  file->fileName = QStringLiteral("a.txt");
  file->fileLength = 10;
  windows.open({file});
  SettingShareFilesWindow *window = windows.window();
  ASSERT_NE(window, nullptr);

  // The home window's check runs: the share window's is dropped.
  int homeOpened = 0;
  check.run(QStringLiteral("download"), [&homeOpened] { ++homeOpened; });
  window->viewModel()->tapShareBtn();
  EXPECT_EQ(apps.log, QStringList{"state download"}) << "one check at a time";
  EXPECT_TRUE(share.calls.isEmpty());
  apps.states.answer(QJsonValue(QJsonObject{{"stat", "on"}}));
  EXPECT_EQ(homeOpened, 1);

  // Now the share window's own, on the share window.
  toasts.clear();
  window->viewModel()->tapShareBtn();
  EXPECT_EQ(apps.log, (QStringList{"state download", "state drvshare"}));
  EXPECT_EQ(toasts.calls(), QStringList{"showProgress " + window->objectName() + " 请等待..."});
  EXPECT_FALSE(check.isIdle());
  apps.states.answer(QJsonValue(QJsonObject{{"stat", "on"}}));
  EXPECT_TRUE(check.isIdle());
  EXPECT_FALSE(share.calls.isEmpty()) << "the link is made once the app runs";
}

}  // namespace
