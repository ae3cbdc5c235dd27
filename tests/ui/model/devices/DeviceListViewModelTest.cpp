// The bound half of the device list: fetch gating and the refresh timer,
// tunnel links with the cache, the tunnel status, the cards to draw, the
// empty-list toast and one alert for a run of failures.
#include "ui/model/devices/DeviceListViewModel.h"

#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

using devicefakes::FakeDeviceListAccount;
using devicefakes::FakeTunnelLinks;

// Text that does not parse gives a null document, whose array() is empty, so a typo in a test's
// JSON shows up as an empty device list and not as a parse error.
QJsonArray devices(const char *json) {
  return QJsonDocument::fromJson(json).array();
}

// Three devices: two through the tunnel, one with old firmware.
const char *kThree = R"([
  {"sn":"A","device":{"name":"Alpha","elink":2},"link":[{"sid":"pa"}]},
  {"sn":"B","device":{"name":"Beta","elink":3},"link":[{"sid":"pb"}]},
  {"sn":"C","device":{"name":"Gamma"},"link":[{"sid":"pc"}]}])";

class DeviceListViewModelTest : public ::testing::Test {
 protected:
  // The name given to the table is what the toast log prints, as in "showProgress table ...", so
  // the expected toast texts depend on it.
  void SetUp() override {
    table.setObjectName(QStringLiteral("table"));
    model = std::make_unique<DeviceListViewModel>(
        DeviceListViewModel::Services{&account, &tunnel, &cache, &toasts, &dialogs, &scheduler});
    model->setTable(&table);
    QObject::connect(model.get(), &DeviceListViewModel::cardsChanged,
                     [this](const CardPlan &p) { plans.append(p); });
  }
  // One fetch answered with the list and its status request with states.
  void fetchWith(const char *json, std::optional<QJsonArray> states = QJsonArray()) {
    // Nothing is answered by itself: the fake account holds the request until the test replies,
    // which lets a test stop between the list reply and the status reply. The guard lets a list
    // that leads to no status request go through the same helper. Passing nullopt as states stands
    // for a status request that brought no answer, while the default empty array is an answer that
    // names no peer.
    model->fetchBindedDevices();
    account.answerList(devices(json));
    if (!account.statuses.empty()) account.answerStatus(std::move(states));
  }
  QStringList statusTexts() const {
    QStringList out;
    for (const DeviceCard &c : model->cards()) out << c.statusText;
    return out;
  }

  // The model is given the addresses of these objects, so they are declared before it and
  // destroyed after it.
  QObject table;
  FakeDeviceListAccount account;
  FakeTunnelLinks tunnel;
  LinkedDeviceCache cache;
  testkit::RecordingToasts toasts;
  homefakes::FakeHomeDialogs dialogs;
  testkit::FakeScheduler scheduler;
  std::unique_ptr<DeviceListViewModel> model;
  QList<CardPlan> plans;
};

// The first fetch leaves three records. Of the two calls that follow, one starts a fetch and the
// other is dropped because that fetch is still out, so the log holds two requests and not three.
// Starting a fetch empties the records at once but keeps the three cards, so the screen does not
// go blank during a refresh while a click finds nothing to hand over.
TEST_F(DeviceListViewModelTest, OneFetchAtATimeAndNoRecordsWhileItRuns) {
  fetchWith(kThree);
  ASSERT_EQ(model->records().size(), 3);
  model->fetchBindedDevices();
  model->fetchBindedDevices();
  EXPECT_EQ(account.calls.filter(QStringLiteral("deviceList")).size(), 2);
  EXPECT_EQ(account.calls.first(), QStringLiteral("deviceList tok-1"));
  EXPECT_TRUE(model->records().isEmpty());
  QSignalSpy chosen(model.get(), &DeviceListViewModel::deviceChosen);
  model->clickCard(0);  // the old card has no record behind it
  EXPECT_EQ(chosen.size(), 0);
  EXPECT_EQ(model->cards().size(), 3);
}

// With a count of 0, appear() neither asks the account nor leaves a task in the scheduler. With 2
// it shows the bound panel, raises the progress toast and sends the first request without waiting
// for a tick.
TEST_F(DeviceListViewModelTest, TimerRunsOnlyWithBoundDevicesAndStopsOnDisappear) {
  model->appear(0);
  EXPECT_TRUE(account.calls.isEmpty());
  EXPECT_EQ(scheduler.pending(), 0u);

  QSignalSpy shown(model.get(), &DeviceListViewModel::boundPanelShown);
  model->appear(2);
  EXPECT_EQ(shown.size(), 1);
  EXPECT_EQ(toasts.calls(), QStringList{QStringLiteral("showProgress table 正在加载中")});
  scheduler.advance(2500);  // the first fetch is still out: the tick does nothing
  EXPECT_EQ(account.calls.size(), 1);
  account.answerList(devices(kThree));
  account.answerStatus(QJsonArray());
  // Both replies are in, so the next tick may fetch again. That second request stays unanswered,
  // so any later tick inside the same 2500 ms adds none.
  scheduler.advance(2500);
  EXPECT_EQ(account.calls.filter(QStringLiteral("deviceList")).size(), 2);
  // The second fetch is still out when the list disappears. Its replies arrive afterwards and must
  // not bring the timer back: ten seconds later the count is still two.
  model->disappear();
  account.answerList(devices(kThree));
  account.answerStatus(QJsonArray());
  scheduler.advance(10000);
  EXPECT_EQ(account.calls.filter(QStringLiteral("deviceList")).size(), 2);
}

TEST_F(DeviceListViewModelTest, LinksTunnelDevicesAndReusesCachedAddresses) {
  fetchWith(kThree);
  // The log reads as two passes. The first asks peerInfo for the tunnel devices and would link at
  // a cached address, but the cache is empty. The second asks again for those still without an
  // address and links them afresh. Gamma has no elink and appears in neither.
  EXPECT_EQ(tunnel.calls, (QStringList{"start", "peerInfo pa", "peerInfo pb", "peerInfo pa", "linkFresh pa",
                                       "peerInfo pb", "linkFresh pb"}));
  EXPECT_EQ(model->records()[0]->vip, QStringLiteral("127.0.0.1:6000"));
  EXPECT_EQ(model->records()[1]->vip, QStringLiteral("127.0.0.1:6001"));
  EXPECT_FALSE(model->records()[2]->vip);  // old firmware: never linked
  EXPECT_EQ(cache.size(), 2);
  EXPECT_EQ(account.calls.last(), QStringLiteral("tunnelStatus pa,pb tok-1"));
  // The status reply was empty, so the cards follow the links alone: Alpha and Beta have an
  // address and show as online, Gamma has none and shows as offline.
  EXPECT_EQ(statusTexts(), (QStringList{"设备在线", "设备在线", "设备离线"}));

  // The next refresh links again at the cached address; a refused one gets a
  // fresh port in the same refresh and a second cache entry.
  tunnel.calls.clear();
  // Only Beta's cached address is refused. Alpha is done after the first pass with port 6000,
  // while Beta falls through to the second pass and gets the next free port, 6002. The entry for
  // 6001 stays in the cache, which is why its size goes from 2 to 3.
  tunnel.refusedAt << QStringLiteral("127.0.0.1:6001");
  fetchWith(kThree);
  EXPECT_EQ(tunnel.calls, (QStringList{"start", "peerInfo pa", "linkAt pa 127.0.0.1:6000", "peerInfo pb",
                                       "linkAt pb 127.0.0.1:6001", "peerInfo pb", "linkFresh pb"}));
  EXPECT_EQ(model->records()[0]->vip, QStringLiteral("127.0.0.1:6000"));
  EXPECT_EQ(model->records()[1]->vip, QStringLiteral("127.0.0.1:6002"));
  EXPECT_EQ(cache.size(), 3);

  // A refused fresh link leaves "" and the device offline.
  tunnel.calls.clear();
  tunnel.refused << QStringLiteral("pz");
  fetchWith(R"([{"device":{"name":"Z","elink":2},"link":[{"sid":"pz"}]}])", std::nullopt);
  // The address is set but empty here, unlike the unset one of old firmware: an unset optional
  // would not compare equal to QString(). The cache size below shows that a refused link is not
  // stored.
  EXPECT_EQ(model->records()[0]->vip, QString());
  EXPECT_EQ(statusTexts(), QStringList{"设备离线"});
  EXPECT_EQ(cache.size(), 3);
}

TEST_F(DeviceListViewModelTest, TunnelStatusSetsTheCards) {
  model->fetchBindedDevices();
  account.answerList(devices(R"([
    {"device":{"name":"A","elink":2},"link":[{"sid":"pa"}]},
    {"device":{"name":"B","elink":2},"link":[{"sid":"pb"}]},
    {"device":{"name":"C","elink":2},"link":[{"sid":"pc"}]},
    {"device":{"name":"D","elink":2}},
    {"device":{"name":"E","elink":7},"link":[{"sid":"pe"}]}])"));
  // Only A, B and C are asked about: D has no link and so no peer id, and E's elink of 7 does not
  // count as a tunnel device although it has a peer id.
  EXPECT_EQ(account.calls.last(), QStringLiteral("tunnelStatus pa,pb,pc tok-1"));
  account.answerStatus(devices(R"([{"sid":"pa","state":"offline"},{"sid":"pb","state":"online"},
                                  {"sid":"pc"},{"state":"offline"},{"sid":"pe","state":"online"}])"));
  // Only pa's entry changes a card, from online to offline. The pc entry has no state and leaves C
  // online, and the entry without a sid matches nobody, so D stays online too. E stays offline
  // even though the reply calls pe online.
  EXPECT_EQ(statusTexts(), (QStringList{"设备离线", "设备在线", "设备在线", "设备在线", "设备离线"}));
  EXPECT_EQ(model->cards()[4].offline, true);
}

TEST_F(DeviceListViewModelTest, CardsAreReusedUntilWhatTheyShowChanges) {
  fetchWith(kThree);
  ASSERT_EQ(plans.size(), 1);
  EXPECT_EQ(plans[0].rebuilt, (QList<int>{0, 1, 2}));
  EXPECT_TRUE(plans[0].resetDocument);
  EXPECT_EQ(plans[0].contentHeight, 429);

  // A plan is still sent for an unchanged list, but it names no card to redraw.
  fetchWith(kThree);  // nothing changed on screen
  EXPECT_TRUE(plans[1].rebuilt.isEmpty());
  EXPECT_FALSE(plans[1].resetDocument);

  // Beta goes from online to offline, so index 1 is the only card drawn again.
  fetchWith(kThree, devices(R"([{"sid":"pb","state":"offline"}])"));
  EXPECT_EQ(plans[2].rebuilt, QList<int>{1});
  EXPECT_TRUE(plans[2].resetDocument);  // two fetches never give equal lists

  // One device replaces three: the old cards are all removed and index 0 is built from scratch.
  fetchWith(R"([{"device":{"name":"Alpha","model":"other","elink":2},"link":[{"sid":"pa"}]}])");
  EXPECT_TRUE(plans[3].removedAll);
  EXPECT_EQ(plans[3].rebuilt, QList<int>{0});
  EXPECT_EQ(model->cards().size(), 1);
}

TEST_F(DeviceListViewModelTest, EmptyListShowsTheToast) {
  fetchWith("[]");
  // The progress toast is taken down before the empty-list toast goes up. An empty list is a good
  // reply and not a failure, so no dialog may appear.
  EXPECT_EQ(toasts.calls(), (QStringList{"showProgress table 正在加载中", "forceHide", "hide",
                                         "makeToast table 设备列表为空"}));
  EXPECT_TRUE(dialogs.calls.isEmpty());
}

TEST_F(DeviceListViewModelTest, ARunOfFailuresShowsOneAlert) {
  for (int i = 0; i < 3; ++i) {
    model->fetchBindedDevices();
    account.answerList(std::nullopt, QStringLiteral("请求失败"));
  }
  EXPECT_EQ(dialogs.calls, QStringList{"confirm 提示 请求失败 cancel:0 ok:知道了"});
  // Closing the sheet keeps the rule about an alert that is still up out of the next check.
  dialogs.answer(IDialogs::kOk);

  fetchWith(kThree);  // a good reply arms the report again
  model->fetchBindedDevices();
  // The code inside the message selects the expired-login alert: its own text and button replace
  // the raw message.
  account.answerList(std::nullopt, QStringLiteral("令牌无效(-40001)"));
  EXPECT_EQ(dialogs.calls.last(),
            QStringLiteral("confirm 提示 登录失效，请退出重新登录 cancel:0 ok:重新登录"));
}

TEST_F(DeviceListViewModelTest, NoMessageAlertWhileOneIsUpOrWhileAsleep) {
  model->setSleeping(true);
  model->fetchBindedDevices();
  account.answerList(std::nullopt, QStringLiteral("请求失败"));
  EXPECT_TRUE(dialogs.calls.isEmpty());  // reported (and swallowed) while asleep

  model->setSleeping(false);
  // The failure during sleep used up the report, so without this good reply "first" would raise no
  // sheet after the wake.
  fetchWith(kThree);
  model->fetchBindedDevices();
  account.answerList(std::nullopt, QStringLiteral("first"));
  // This arms the report again, so the open sheet is the only thing left that can hold "second"
  // back.
  fetchWith(kThree);
  model->fetchBindedDevices();
  account.answerList(std::nullopt, QStringLiteral("second"));  // the first is still up
  EXPECT_EQ(dialogs.calls, QStringList{"confirm 提示 first cancel:0 ok:知道了"});
}

// The cards go at once, but the request waits exactly 1000 ms: at 999 ms the log still holds one
// deviceList call, and one millisecond later it holds two.
TEST_F(DeviceListViewModelTest, ReloadEmptiesTheListAndFetchesASecondLater) {
  fetchWith(kThree);
  model->reloadList();
  EXPECT_TRUE(model->cards().isEmpty());
  EXPECT_TRUE(plans.last().removedAll);
  EXPECT_EQ(account.calls.filter(QStringLiteral("deviceList")).size(), 1);
  scheduler.advance(999);
  EXPECT_EQ(account.calls.filter(QStringLiteral("deviceList")).size(), 1);
  scheduler.advance(1);
  EXPECT_EQ(account.calls.filter(QStringLiteral("deviceList")).size(), 2);
}

TEST_F(DeviceListViewModelTest, ClickHandsTheRecordOver) {
  fetchWith(kThree);
  QSignalSpy chosen(model.get(), &DeviceListViewModel::deviceChosen);
  model->clickCard(1);
  // Index 7 lies past the three cards and must be ignored, which leaves one signal in the spy.
  model->clickCard(7);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].value<TunnelDeviceRef>(), model->records()[1]);
}

}  // namespace
