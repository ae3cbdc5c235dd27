// The LAN half of the device list: the scan's outcomes and their panels and
// toasts, the one-at-a-time checks against the account server, the check
// marks, binding with its two alerts, leaving the scan panels, and a second
// scan that replaces the first.
#include "ui/model/devices/UnboundDeviceListViewModel.h"

#include "fakes/FakeDeviceListPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace {

using devicefakes::FakeDeviceBinding;
using devicefakes::FakeDeviceListAccount;
using devicefakes::FakeLanDiscovery;

// A scan record whose own name differs from the name a row should show, so a test notices if the
// wrong one is used.
LanReply::Record found(const char *sn, const char *mac, const char *ip) {
  return {{"sn", sn}, {"mac", mac}, {"ip", ip}, {"model", "M3"}, {"status", true}, {"name", "own name"}};
}

// The model talks to fakes that hold back their replies until a test gives them, which lets a test
// act while a scan, a check or a bind is still out.
class UnboundDeviceListViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scanPanel.setObjectName(QStringLiteral("refreshUnbindedDeviceView"));
    view.setObjectName(QStringLiteral("view"));
    window.setObjectName(QStringLiteral("window"));
    // The last argument is a function and not a value: it reads everBound when the model asks, so
    // a test can change the flag after the model is built.
    model = std::make_unique<UnboundDeviceListViewModel>(
        UnboundDeviceListViewModel::Services{&discovery, &binding, &account, &toasts, &dialogs},
        [this] { return everBound; });
    // The three containers are told apart by name in the toast calls: scan progress on the first,
    // messages on the second, bind progress on the third.
    model->setContainers(&scanPanel, &view, &window);
    QObject::connect(model.get(), &UnboundDeviceListViewModel::panelChanged,
                     [this](DevicePanel p) { panels.append(p); });
  }
  // A scan that finds the records, each checked with the answer given.
  void scanWith(const LanReply::Records &records, const QList<bool> &bound) {
    model->refresh();
    discovery.answer(records);
    // Give one answer per record. The next check is sent only after the previous answer, and the
    // list is complete after the last one.
    for (bool b : bound) binding.answerCheck(b);
  }
  QStringList rowTexts() const {
    QStringList out;
    // Name and address, with " *" behind the checked row, so one comparison covers the content,
    // the order and the mark.
    for (const UnboundDeviceRow &r : model->rows())
      out << QStringLiteral("%1 %2%3").arg(r.name, r.ip, r.checked ? QStringLiteral(" *") : QString());
    return out;
  }

  QObject scanPanel, view, window;
  FakeLanDiscovery discovery;
  FakeDeviceBinding binding;
  FakeDeviceListAccount account;
  testkit::RecordingToasts toasts;
  homefakes::FakeHomeDialogs dialogs;
  bool everBound = true;
  std::unique_ptr<UnboundDeviceListViewModel> model;
  QList<DevicePanel> panels;
};

TEST_F(UnboundDeviceListViewModelTest, ScanOutcomesSetThePanelsAndToasts) {
  // Three ways to find nothing: a failed scan leaves no panel and says so, a reply without results
  // shows the empty panel silently, and an empty result shows the same panel with a message.
  struct Case {
    const char *name;
    std::optional<LanReply::Records> records;
    std::optional<QString> error;
    DevicePanel panel;
    QStringList toasts;
  };
  const QString scanning = QStringLiteral("showProgress refreshUnbindedDeviceView 正在局域网内扫描设备");
  const Case cases[] = {
      {"error",
       std::nullopt,
       QStringLiteral("send failed"),
       DevicePanel::None,
       {scanning, "hide", "makeToast view 扫描设备失败"}},
      {"no results object", std::nullopt, std::nullopt, DevicePanel::NothingFound, {scanning, "hide"}},
      {"empty",
       LanReply::Records{},
       std::nullopt,
       DevicePanel::NothingFound,
       {scanning, "hide", "makeToast view 未发现可绑定设备"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::RecordingToasts fresh;
    // Starts the recording anew, since the toasts are compared as a whole list.
    toasts = fresh;
    panels.clear();
    model->refresh();
    EXPECT_EQ(model->panel(), DevicePanel::Scanning);
    discovery.answer(c.records, c.error);
    // The model passes through Scanning each time, also when the scan before it ended on another
    // panel.
    EXPECT_EQ(panels, (QList<DevicePanel>{DevicePanel::Scanning, c.panel}));
    EXPECT_EQ(toasts.calls(), c.toasts);
    EXPECT_TRUE(binding.calls.isEmpty());
  }
}

TEST_F(UnboundDeviceListViewModelTest, ChecksOneAtATimeAndListsOnlyUnboundDevices) {
  QSignalSpy rows(model.get(), &UnboundDeviceListViewModel::rowsChanged);
  model->refresh();
  discovery.answer(LanReply::Records{found("W47Q1", "aa:bb:cc:dd:ee:01", "192.168.1.11"),
                                     found("W47Q2", "AA:BB:CC:DD:E1:F2", "192.168.1.12"),
                                     found("W47Q3", "AA:BB:CC:DD:EE:03", "192.168.1.13")});
  // The second check waits for the first answer.
  EXPECT_EQ(binding.calls, QStringList{"isBound tok-1 W47Q1"});
  EXPECT_TRUE(model->isChecking());
  binding.answerCheck(true);
  EXPECT_EQ(binding.calls.last(), QStringLiteral("isBound tok-1 W47Q2"));
  binding.answerCheck(false);  // bound to none (or the check failed)
  // Answers the third check. Only with this last answer are the rows and the panel set.
  binding.answerCheck(true);
  EXPECT_FALSE(model->isChecking());
  EXPECT_EQ(binding.calls.size(), 3);
  EXPECT_EQ(model->panel(), DevicePanel::Unbound);
  // One change for the whole scan, not one per check: the list does not grow while it is being
  // checked.
  ASSERT_EQ(rows.size(), 1);
  // Named by the MAC address, not by the device's own name.
  EXPECT_EQ(rowTexts(), QStringList{"Marvek家庭存储E1F2 192.168.1.12"});
  // The raw records behind the rows are filtered as well, so a row number means the same device in
  // both.
  EXPECT_EQ(model->deviceArray().first().value("sn").toString(), QStringLiteral("W47Q2"));
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("hide"));
}

TEST_F(UnboundDeviceListViewModelTest, EveryDeviceAlreadyBoundFindsNothing) {
  scanWith({found("W47Q1", "AA:01", "10.0.0.1"), found("VQJ2", "AA:02", "10.0.0.2")}, {true, true});
  // Devices that are all bound already end on the same panel as a scan without devices.
  EXPECT_EQ(model->panel(), DevicePanel::NothingFound);
  EXPECT_TRUE(model->rows().isEmpty());
}

TEST_F(UnboundDeviceListViewModelTest, RowNames) {
  // The suffix is the last four characters of the MAC without its colons: AA:BB:CC:DD:EE:FF gives
  // EEFF, and the short A:B gives AB. An invalid QVariant stands for a record without the key.
  const struct {
    QVariant mac;
    const char *name;
  } cases[] = {
      {"AA:BB:CC:DD:EE:FF", "Marvek家庭存储EEFF"},
      {"A:B", "Marvek家庭存储AB"},
      {"", "Marvek家庭存储"},
      {QVariant(), "Marvek家庭存储"},
  };
  for (const auto &c : cases) {
    LanReply::Record r{{"sn", "W47Q"}};
    // Leaves the key out completely, which is a different input from an empty MAC but must give
    // the same name.
    if (c.mac.isValid()) r.insert("mac", c.mac);
    EXPECT_EQ(UnboundDeviceListViewModel::rowName(r), QString::fromUtf8(c.name));
  }
}

TEST_F(UnboundDeviceListViewModelTest, OneCheckMarkThatOnlyMoves) {
  scanWith({found("W47Q1", "AA:01", "10.0.0.1"), found("W47Q2", "AA:02", "10.0.0.2"),
            found("W47Q3", "AA:03", "10.0.0.3")},
           {false, false, false});
  // Created after the scan so that it counts just the selections made below.
  QSignalSpy changed(model.get(), &UnboundDeviceListViewModel::checkChanged);
  model->bindChecked();  // nothing checked: nothing sent, nothing shown
  EXPECT_TRUE(binding.binds.empty());
  EXPECT_TRUE(dialogs.calls.isEmpty());

  model->selectRow(1);
  model->selectRow(1);  // already checked: unchanged
  // With three rows the valid numbers are 0 to 2; 9 is ignored, and the earlier mark stays.
  model->selectRow(9);
  // Three calls, one signal: the repeated and the out-of-range selection report nothing.
  EXPECT_EQ(changed.size(), 1);
  model->selectRow(2);
  EXPECT_EQ(rowTexts(), (QStringList{"Marvek家庭存储AA01 10.0.0.1", "Marvek家庭存储AA02 10.0.0.2",
                                     "Marvek家庭存储AA03 10.0.0.3 *"}));
}

TEST_F(UnboundDeviceListViewModelTest, BindSuccessClosesEverythingAfterTheAlert) {
  scanWith({found("W47Q1", "AA:01", "10.0.0.1"), found("W47Q2", "AA:02", "10.0.0.2")}, {false, false});
  model->selectRow(1);
  QSignalSpy bound(model.get(), &UnboundDeviceListViewModel::deviceBound);
  model->bindChecked();
  model->bindChecked();  // the first bind is still out
  // The filter text with its trailing space leaves out the isBound checks of the scan. Serial and
  // MAC belong to the checked row 1, followed by the account's token.
  EXPECT_EQ(binding.calls.filter("bind "), QStringList{"bind W47Q2 AA:02 tok-1"});
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("showProgress window 正在绑定..."));
  // The reply is just a text; the model has to tell success from failure by its wording.
  binding.answerBind(QStringLiteral("绑定设备到服务器成功"));
  EXPECT_EQ(dialogs.calls, QStringList{"confirm 提示 绑定设备到服务器成功 cancel:0 ok:知道了"});
  // The signal waits until the alert is confirmed, so the listener cannot close the page under it.
  EXPECT_EQ(bound.size(), 0);
  dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(bound.size(), 1);
}

TEST_F(UnboundDeviceListViewModelTest, BindFailureShowsTheTextAndChangesNothing) {
  scanWith({found("W47Q1", "AA:01", "10.0.0.1")}, {false});
  model->selectRow(0);
  QSignalSpy bound(model.get(), &UnboundDeviceListViewModel::deviceBound);
  model->bindChecked();
  binding.answerBind(QStringLiteral("绑定设备到服务器失败,设备已被绑定"));
  // On failure the server's text is kept and gets a prefix; on success it is shown unchanged.
  EXPECT_EQ(dialogs.calls,
            QStringList{"confirm 提示 绑定失败，绑定设备到服务器失败,设备已被绑定 cancel:0 ok:知道了"});
  dialogs.answer(IDialogs::kOk);
  // Confirming the failure alert must not be taken for a finished bind.
  EXPECT_EQ(bound.size(), 0);
  EXPECT_EQ(model->panel(), DevicePanel::Unbound);
  model->bindChecked();  // the row stays checked: it can be tried again
  // A second request goes out, so the failed reply has also ended the block on repeated binds.
  EXPECT_EQ(binding.calls.filter("bind ").size(), 2);
}

TEST_F(UnboundDeviceListViewModelTest, NoBindWithoutSerialOrMac) {
  // Row 0 has an empty serial, row 1 has no MAC at all. Both are listed and can be checked, but
  // binding needs both values.
  scanWith({LanReply::Record{{"sn", ""}, {"mac", "AA:01"}}, LanReply::Record{{"sn", "W47Q2"}}},
           {false, false});
  for (int row : {0, 1}) {
    model->selectRow(row);
    model->bindChecked();
  }
  EXPECT_TRUE(binding.binds.empty());
}

TEST_F(UnboundDeviceListViewModelTest, LeavingTheScanPanels) {
  for (bool ever : {true, false}) {
    SCOPED_TRACE(ever);
    everBound = ever;
    // Where leaving leads: to the bound devices if the account ever had one, otherwise to no
    // panel.
    const DevicePanel back = ever ? DevicePanel::Bound : DevicePanel::None;
    model->refresh();
    discovery.answer(std::nullopt, QStringLiteral("send failed"));
    model->returnBack();
    EXPECT_EQ(model->panel(), back);
    // The failed scan has already hidden its progress, so going back must not hide anything again;
    // the failure message stays the last call.
    EXPECT_NE(toasts.calls().last(), QStringLiteral("hide"));

    // Leaving while the checks run drops their answers.
    model->refresh();
    discovery.answer(LanReply::Records{found("W47Q1", "AA:01", "10.0.0.1")});
    // Here the progress is still showing, because a check is out, and stopping has to hide it.
    model->stopRefresh();
    EXPECT_EQ(toasts.calls().last(), QStringLiteral("hide"));
    // The answer arrives after the user left. Taken as valid, it would list W47Q1 and switch to
    // the unbound panel.
    binding.answerCheck(false);
    EXPECT_EQ(model->panel(), back);
    EXPECT_TRUE(model->rows().isEmpty());
  }
}

TEST_F(UnboundDeviceListViewModelTest, ASecondScanReplacesTheFirst) {
  scanWith({found("W47Q1", "AA:01", "10.0.0.1"), found("W47Q2", "AA:02", "10.0.0.2")}, {false, false});
  model->selectRow(1);
  model->refresh();
  discovery.answer(LanReply::Records{found("W47Q9", "AA:09", "10.0.0.9")});
  binding.answerCheck(false);
  // The new list replaces the old rows instead of being added to them.
  EXPECT_EQ(rowTexts(), QStringList{"Marvek家庭存储AA09 10.0.0.9"});
  model->bindChecked();  // the first list's check mark no longer counts
  EXPECT_TRUE(binding.binds.empty());

  // A scan started while another one's checks run: the old answers are dropped.
  model->refresh();
  discovery.answer(LanReply::Records{found("W47Q1", "AA:01", "10.0.0.1")});
  // The first scan's check is still unanswered at this point.
  model->refresh();
  binding.answerCheck(false);  // the first scan's check
  // The stale answer must not end the scan that is now running, nor bring back the device of the
  // first one.
  EXPECT_EQ(model->panel(), DevicePanel::Scanning);
  discovery.answer(LanReply::Records{found("W47Q2", "AA:02", "10.0.0.2")});
  // This answer belongs to the second scan's own check, and the list is built from it.
  binding.answerCheck(false);
  EXPECT_EQ(rowTexts(), QStringList{"Marvek家庭存储AA02 10.0.0.2"});
}

}  // namespace
