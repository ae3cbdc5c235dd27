// The device list and the computer's sleep: while it sleeps neither the
// list's refresh nor the connection road raises a sheet; after the wake they
// do again; before start() and after stop() the port is not followed.
#include "ui/model/devices/DeviceListSleepWatch.h"

#include "fakes/FakeConnectionPorts.h"
#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/devices/BoundDeviceConnection.h"
#include "ui/model/devices/PowerEvents.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

namespace {

class DeviceListSleepWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.setObjectName(QStringLiteral("table"));
    list = std::make_unique<DeviceListViewModel>(
        DeviceListViewModel::Services{&account, &tunnel, &cache, &toasts, &dialogs, &scheduler});
    list->setTable(&table);
    road = std::make_unique<BoundDeviceConnection>(
        BoundDeviceConnection::Services{nullptr, nullptr, &toasts, &dialogs, &scheduler, {}}, list.get());
    watch = std::make_unique<DeviceListSleepWatch>(&power, list.get(), road.get());
  }
  // One failed fetch of the list; true when it raised a sheet.
  bool failedFetchRaisesSheet() {
    const qsizetype before = dialogs.calls.size();
    list->fetchBindedDevices();
    account.answerList(std::nullopt, QStringLiteral("请求失败"));
    const bool raised = dialogs.calls.size() > before;
    if (raised) dialogs.answer(IDialogs::kOk);
    // A good reply arms the failure report again.
    list->fetchBindedDevices();
    account.answerList(QJsonDocument::fromJson(R"([{"device":{"name":"A"}}])").array());
    return raised;
  }
  // A click on the old-firmware card; true when it raised a sheet.
  bool refusedCardRaisesSheet() {
    const qsizetype before = dialogs.calls.size();
    road->loginBindedDeviceWithIndex(0);
    const bool raised = dialogs.calls.size() > before;
    if (raised) dialogs.answer(IDialogs::kOk);
    return raised;
  }

  QObject table;
  PowerEvents power;
  devicefakes::FakeDeviceListAccount account;
  devicefakes::FakeTunnelLinks tunnel;
  LinkedDeviceCache cache;
  testkit::RecordingToasts toasts;
  homefakes::FakeHomeDialogs dialogs;
  testkit::FakeScheduler scheduler;
  std::unique_ptr<DeviceListViewModel> list;
  std::unique_ptr<BoundDeviceConnection> road;
  std::unique_ptr<DeviceListSleepWatch> watch;
};

TEST_F(DeviceListSleepWatchTest, NoSheetFromSleepToWake) {
  watch->start();
  EXPECT_TRUE(failedFetchRaisesSheet());
  ASSERT_TRUE(refusedCardRaisesSheet());

  emit power.willSleep();
  EXPECT_FALSE(failedFetchRaisesSheet());
  EXPECT_FALSE(refusedCardRaisesSheet());

  emit power.didWake();
  EXPECT_TRUE(failedFetchRaisesSheet());
  EXPECT_TRUE(refusedCardRaisesSheet());
}

TEST_F(DeviceListSleepWatchTest, FollowsThePortOnlyWhileStarted) {
  emit power.willSleep();  // not started yet
  EXPECT_TRUE(failedFetchRaisesSheet());
  watch->start();
  watch->start();
  EXPECT_TRUE(watch->isListening());
  watch->stop();
  EXPECT_FALSE(watch->isListening());
  emit power.willSleep();
  EXPECT_TRUE(failedFetchRaisesSheet());
  EXPECT_TRUE(refusedCardRaisesSheet());

  // The road and the list may go first.
  watch->start();
  road.reset();
  list.reset();
  emit power.willSleep();
  emit power.didWake();
}

}  // namespace
