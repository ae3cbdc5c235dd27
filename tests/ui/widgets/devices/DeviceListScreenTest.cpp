// The device-list screen over its view model (offscreen): several cards
// drawn, a card's hover colours and click, the refresh button, and a
// screenshot of the list.
#include "ui/widgets/devices/DeviceListScreen.h"

#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/devices/BindedDeviceCell.h"

#include <gtest/gtest.h>
#include <QEnterEvent>
#include <QJsonDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

namespace {

class DeviceListScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = std::make_unique<DeviceListViewModel>(
        DeviceListViewModel::Services{&account, &tunnel, &cache, &toasts, &dialogs, &scheduler});
    screen = std::make_unique<DeviceListScreen>(model.get());
    screen->show();
  }
  void showFour() {
    model->appear(4);
    account.answerList(QJsonDocument::fromJson(R"([
      {"device":{"name":"客厅存储","model":"M1","elink":2},"link":[{"sid":"pa"}]},
      {"device":{"name":"书房的家庭存储设备，名字很长很长很长很长很长很长","elink":3},"link":[{"sid":"pb"}]},
      {"device":{"name":"旧固件设备"},"link":[{"sid":"pc"}]},
      {"device":{"name":"办公室","elink":2},"link":[{"sid":"pd"}]}])")
                           .array());
    account.answerStatus(QJsonDocument::fromJson(R"([{"sid":"pd","state":"offline"}])").array());
  }

  devicefakes::FakeDeviceListAccount account;
  devicefakes::FakeTunnelLinks tunnel;
  LinkedDeviceCache cache;
  testkit::RecordingToasts toasts;
  homefakes::FakeHomeDialogs dialogs;
  testkit::FakeScheduler scheduler;
  std::unique_ptr<DeviceListViewModel> model;
  std::unique_ptr<DeviceListScreen> screen;
};

TEST_F(DeviceListScreenTest, DrawsOneCardPerRecord) {
  showFour();
  EXPECT_TRUE(screen->boundPanel()->isVisible());
  ASSERT_EQ(screen->cells().size(), 4);
  const QStringList expected{"设备在线", "设备在线", "设备离线", "设备离线"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const BindedDeviceCell *cell = screen->cells()[i];
    EXPECT_EQ(cell->geometry(), QRect(0, 143 * i, 480, 143));
    EXPECT_EQ(cell->card().statusText, expected[i]);
    EXPECT_EQ(cell->nameColor(), cell->card().offline ? QColor(178, 178, 178) : QColor(51, 51, 51));
  }
  EXPECT_EQ(screen->table()->widget()->height(), 4 * 143);
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), QStringLiteral("device-list")).isEmpty());
}

TEST_F(DeviceListScreenTest, CardsStayUntilTheirTextChanges) {
  showFour();
  const QPointer<BindedDeviceCell> first = screen->cells()[0];
  scheduler.advance(DeviceListViewModel::kRefreshMs);
  account.answerList(QJsonDocument::fromJson(
                         R"([{"device":{"name":"客厅存储","model":"M1","elink":2},"link":[{"sid":"pa"}]}])")
                         .array());
  account.answerStatus(QJsonArray());
  ASSERT_EQ(screen->cells().size(), 1);
  EXPECT_FALSE(first);  // fewer records: every card was made again
  EXPECT_EQ(screen->table()->widget()->height(), 143);
}

TEST_F(DeviceListScreenTest, HoverAndClick) {
  showFour();
  BindedDeviceCell *cell = screen->cells()[1];
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(cell, &enter);
  EXPECT_EQ(cell->nameColor(), QColor(219, 186, 146));
  EXPECT_EQ(cell->statusColor(), QColor(219, 186, 146));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(cell, &leave);
  EXPECT_EQ(cell->nameColor(), QColor(51, 51, 51));
  EXPECT_EQ(cell->statusColor(), QColor(178, 178, 178));

  QSignalSpy chosen(model.get(), &DeviceListViewModel::deviceChosen);
  QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(200, 70));
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].value<TunnelDeviceRef>(), model->records()[1]);
}

TEST_F(DeviceListScreenTest, RefreshButtonReloads) {
  showFour();
  screen->refreshButton()->click();
  EXPECT_TRUE(screen->cells().isEmpty());
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("showProgress bindedDeviceTable 正在加载中"));
  scheduler.advance(DeviceListViewModel::kReloadDelayMs);
  EXPECT_EQ(account.lists.size(), 1u);
}

}  // namespace
