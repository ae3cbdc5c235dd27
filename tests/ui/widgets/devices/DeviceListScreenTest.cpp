// The device-list screen over its view models (offscreen): several cards
// drawn, a card's hover colours and click, the refresh button, the loading
// overlay gone once the cards are drawn, the base content, the LAN panels
// (scanning, unbound list, nothing found) with their buttons, and a
// screenshot of each.
#include "ui/widgets/devices/DeviceListScreen.h"

#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeExecutor.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/devices/UnboundDeviceCell.h"

#include <gtest/gtest.h>
#include <QEnterEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds the screen over two real view models whose ports are fakes, then plays the account
// server, the local network and the clock by hand. A test triggers a request through the model or
// a button, answers it through the matching fake, and reads the widgets and the recorded toasts.
// The bound list needs two answers in order, first the devices and then their states; a scan needs
// the found records and then one binding check for each record. Refreshes and delayed reloads
// happen only when the fake scheduler is advanced.
class DeviceListScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { makeScreen(&toasts); }
  void makeScreen(IToasts *shown) {
    // The old objects go in the reverse of the order they are built in: the screen holds plain
    // pointers to both models, and the LAN model's callback asks the device model. Replacing a
    // model first would leave the others pointing at a destroyed object.
    screen.reset();
    lan.reset();
    model = std::make_unique<DeviceListViewModel>(
        DeviceListViewModel::Services{&account, &tunnel, &cache, shown, &dialogs, &scheduler});
    lan = std::make_unique<UnboundDeviceListViewModel>(
        UnboundDeviceListViewModel::Services{&discovery, &binding, &account, shown, &dialogs},
        [this] { return model->isEverBindedModel(); });
    screen = std::make_unique<DeviceListScreen>(model.get(), lan.get());
    screen->show();
  }
  // Which of the screen's panels show, base content first.
  QList<bool> shown() const {
    // isVisibleTo asks only whether the base view is hidden within the screen, so it can be true
    // while a panel is up. Base content therefore counts as shown only when none of the four
    // panels is visible.
    return {screen->baseView()->isVisibleTo(screen.get()) && !screen->boundPanel()->isVisible() &&
                !screen->scanningPanel()->isVisible() && !screen->unboundPanel()->isVisible() &&
                !screen->nothingFoundPanel()->isVisible(),
            screen->boundPanel()->isVisible(), screen->scanningPanel()->isVisible(),
            screen->unboundPanel()->isVisible(), screen->nothingFoundPanel()->isVisible()};
  }
  // An ASSERT in a helper returns from the helper only, so after a missing button the test goes on
  // with a failure recorded. click() also works on a button that is hidden, as long as it is
  // enabled.
  void click(const char *button) {
    QPushButton *b = screen->button(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
  }
  // Four records that end as two online and two offline cards: pd is reported offline by the
  // status answer, while pc, which has no elink value, is offline without being named there. The
  // list has to be answered before the states.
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
  devicefakes::FakeLanDiscovery discovery;
  devicefakes::FakeDeviceBinding binding;
  // Members are destroyed in reverse order, so the screen goes first, then the models, and last
  // the fakes they point to. Keep these three at the end.
  std::unique_ptr<DeviceListViewModel> model;
  std::unique_ptr<UnboundDeviceListViewModel> lan;
  std::unique_ptr<DeviceListScreen> screen;
};

// Records differ only in serial number, MAC and IP address; the model and status are the same for
// all of them.
LanReply::Record found(const char *sn, const char *mac, const char *ip) {
  return {{"sn", sn}, {"mac", mac}, {"ip", ip}, {"model", "M3"}, {"status", true}};
}

TEST_F(DeviceListScreenTest, DrawsOneCardPerRecord) {
  showFour();
  EXPECT_TRUE(screen->boundPanel()->isVisible());
  ASSERT_EQ(screen->cells().size(), 4);
  const QStringList expected{"设备在线", "设备在线", "设备离线", "设备离线"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const BindedDeviceCell *cell = screen->cells()[i];
    // Cards are stacked without gaps: card 2 starts at 143 * 2 = 286, and four cards make the
    // table 572 high.
    EXPECT_EQ(cell->geometry(), QRect(0, 143 * i, 480, 143));
    EXPECT_EQ(cell->card().statusText, expected[i]);
    EXPECT_EQ(cell->nameColor(), cell->card().offline ? QColor(178, 178, 178) : QColor(51, 51, 51));
  }
  EXPECT_EQ(screen->table()->widget()->height(), 4 * 143);
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), QStringLiteral("device-list")).isEmpty());
}

TEST_F(DeviceListScreenTest, CardsStayUntilTheirTextChanges) {
  showFour();
  // A QPointer turns null when its widget is destroyed, which is how the test sees that the card
  // was replaced and not reused.
  const QPointer<BindedDeviceCell> first = screen->cells()[0];
  // Moving the clock on by one refresh period makes the model ask for the list again; this time
  // one record comes back instead of four.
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
  // The events are sent straight to the card because no real pointer moves over an offscreen
  // window. sendEvent returns after the card has handled the event, so the colours can be read at
  // once.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(cell, &enter);
  EXPECT_EQ(cell->nameColor(), QColor(219, 186, 146));
  EXPECT_EQ(cell->statusColor(), QColor(219, 186, 146));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(cell, &leave);
  EXPECT_EQ(cell->nameColor(), QColor(51, 51, 51));
  // The status text goes back to grey even on this online card, while the name goes back to its
  // dark colour.
  EXPECT_EQ(cell->statusColor(), QColor(178, 178, 178));

  QSignalSpy chosen(model.get(), &DeviceListViewModel::deviceChosen);
  QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(200, 70));
  ASSERT_EQ(chosen.size(), 1);
  // The signal has to carry the record at the clicked card's own index, so cards and records must
  // stay in the same order.
  EXPECT_EQ(chosen[0][0].value<TunnelDeviceRef>(), model->records()[1]);
}

TEST_F(DeviceListScreenTest, RefreshButtonReloads) {
  showFour();
  screen->refreshButton()->click();
  // The cards go at once, but the new request waits for kReloadDelayMs, so the clock has to be
  // advanced before it can be counted.
  EXPECT_TRUE(screen->cells().isEmpty());
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("showProgress bindedDeviceTable 正在加载中"));
  scheduler.advance(DeviceListViewModel::kReloadDelayMs);
  EXPECT_EQ(account.lists.size(), 1u);
}

TEST_F(DeviceListScreenTest, LoadingOverlayIsGoneOnceTheCardsAreDrawn) {
  testkit::FakeExecutor executor;
  ToastService realToasts(scheduler, executor);
  // The fixture's screen was built on recording toasts, which draw nothing; it is built again on
  // the real service so that there is an overlay to look for.
  makeScreen(&realToasts);
  const auto holders = [&] {
    int visible = 0;
    // findChildren returns hidden widgets too, so only the visible holders are counted.
    for (QWidget *h : screen->table()->findChildren<QWidget *>(QStringLiteral("hudHolder")))
      if (h->isVisible()) ++visible;
    return visible;
  };
  model->appear(2);
  // Work queued for the main thread runs only here, so each count of the overlays comes after a
  // runMain().
  executor.runMain();
  EXPECT_EQ(holders(), 1);  // "正在加载中" while the list is fetched
  account.answerList(QJsonDocument::fromJson(R"([{"device":{"name":"客厅存储","model":"M1"}},
                                                 {"device":{"name":"书房"}}])")
                         .array());
  executor.runMain();
  ASSERT_EQ(screen->cells().size(), 2);
  EXPECT_EQ(holders(), 0);  // not fading over the second card
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), QStringLiteral("device-list-loaded")).isEmpty());

  // A refresh with the cards up puts no overlay over them.
  scheduler.advance(DeviceListViewModel::kRefreshMs);
  executor.runMain();
  EXPECT_EQ(holders(), 0);
  // The toast service and the executor are locals of this test and die before the fixture's
  // members. The screen is taken down while both still exist, and the last runMain() runs what
  // that left queued.
  screen.reset();
  executor.runMain();
}

TEST_F(DeviceListScreenTest, BaseContentWithoutBoundDevices) {
  model->appear(0);
  EXPECT_EQ(shown(), (QList<bool>{true, false, false, false, false}));
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), QStringLiteral("device-list-no-device")).isEmpty());
  click("beginUseBtn");
  EXPECT_EQ(shown(), (QList<bool>{false, true, false, false, false}));
  EXPECT_EQ(account.lists.size(), 1u);
  QSignalSpy change(screen.get(), &DeviceListScreen::changeAccountRequested);
  click("changeAccountBtn");
  EXPECT_EQ(change.size(), 1);
}

TEST_F(DeviceListScreenTest, ScanFindsOneUnboundDeviceAndBindsIt) {
  showFour();
  click("scanDeviceBtn");
  EXPECT_EQ(shown(), (QList<bool>{false, false, true, false, false}));
  EXPECT_EQ(toasts.calls().last(),
            QStringLiteral("showProgress refreshUnbindedDeviceView 正在局域网内扫描设备"));
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), QStringLiteral("device-list-scanning")).isEmpty());

  // The four records get the check answers bound, free, bound, free, in this order. The second and
  // fourth remain, so the two cells stand for W47Q2 and Y5HD4.
  discovery.answer(LanReply::Records{found("W47Q1", "AA:BB:CC:DD:EE:01", "192.168.1.11"),
                                     found("W47Q2", "AA:BB:CC:DD:3A:7F", "192.168.1.12"),
                                     found("VQJ3", "AA:BB:CC:DD:EE:03", "192.168.1.13"),
                                     found("Y5HD4", "AA:BB:CC:DD:61:C4", "192.168.1.14")});
  for (bool bound : {true, false, true, false}) binding.answerCheck(bound);
  EXPECT_EQ(shown(), (QList<bool>{false, false, false, true, false}));
  const auto &cells = screen->unboundCells();
  ASSERT_EQ(cells.size(), 2);
  EXPECT_EQ(cells[0]->geometry(), QRect(0, 0, 480, 143));
  EXPECT_EQ(cells[1]->geometry(), QRect(0, 143, 480, 143));
  EXPECT_EQ(screen->unboundTable()->widget()->size(), QSize(480, 286));
  // The name ends in the last two bytes of the MAC address without the colon: 3A:7F gives 3A7F.
  EXPECT_EQ(cells[0]->nameLabel()->text(), QStringLiteral("Marvek家庭存储3A7F"));
  EXPECT_EQ(cells[0]->detailLabel()->text(), QStringLiteral("192.168.1.12"));
  EXPECT_EQ(cells[0]->checkButton()->geometry(), QRect(394, 53, 36, 36));

  // One device can be ticked at a time, and the bind request below has to carry the serial number
  // and MAC of the second cell.
  cells[1]->checkButton()->click();
  EXPECT_FALSE(cells[0]->isChecked());
  EXPECT_TRUE(cells[1]->isChecked());
  EXPECT_EQ(cells[1]->checkButton()->accessibleName(), QStringLiteral("icon_tick_s"));
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), QStringLiteral("device-list-unbound")).isEmpty());
  click("bindDeviceBtn");
  EXPECT_EQ(binding.calls.last(), QStringLiteral("bind Y5HD4 AA:BB:CC:DD:61:C4 tok-1"));

  click("returnBack02Btn");
  EXPECT_EQ(shown(), (QList<bool>{false, true, false, false, false}));
}

TEST_F(DeviceListScreenTest, NothingFoundAndFailedScans) {
  showFour();
  click("scanDeviceBtn");
  // An empty record list is a scan that worked and found nothing; it has its own panel and toast.
  discovery.answer(LanReply::Records{});
  EXPECT_EQ(shown(), (QList<bool>{false, false, false, false, true}));
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("makeToast DeviceListScreen 未发现可绑定设备"));
  EXPECT_FALSE(testkit::saveScreenshot(screen.get(), QStringLiteral("device-list-nothing-found")).isEmpty());

  click("rescanDeviceBtn");
  EXPECT_EQ(discovery.starts, 2);
  // No value at all means that the scan failed: the screen falls back to the base content with
  // another toast, not to the panel for nothing found.
  discovery.answer(std::nullopt, QStringLiteral("no route"));
  EXPECT_EQ(shown(), (QList<bool>{true, false, false, false, false}));
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("makeToast DeviceListScreen 扫描设备失败"));
  click("returnBack03Btn");  // hidden, but the bound panel comes back all the same
  EXPECT_EQ(shown(), (QList<bool>{false, true, false, false, false}));

  click("scanDeviceBtn");
  // The scan is left while its answer is still outstanding, so the progress toast has to be hidden
  // by the way back itself.
  click("returnBackBtn");
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("hide"));
  EXPECT_EQ(shown(), (QList<bool>{false, true, false, false, false}));
}

}  // namespace
