// The version page and the upgrade window with recording fakes and the fake
// clock: rows by role, the automatic-upgrade switch, the firmware and client
// checks with their texts and version comparison, and the firmware upgrade
// followed through its events to the reboot or the failure.
#include "ui/model/settings/device/SettingVersionUpdateModel.h"
#include "ui/model/settings/device/UpgradeViewModel.h"

#include "fakes/FakeDeviceSettingsPorts.h"
#include "fakes/JsonText.h"
#include "utils/FileUtils.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace VersionUpgradeTestFile {  // own names in a unity batch

namespace {

using devicefakes::FakeDeviceAccount;
using devicefakes::FakeDeviceSystem;
using devicefakes::FakeUpgradeEvents;
using devicefakes::RecordingExits;
using testkit::FakeScheduler;
using Page = SettingVersionUpdateModel;
using Item = SettingSwitchListItem;
using Cell = SettingCellType;

// The exact order in which the session is left once the device has accepted the reboot. Tests
// compare the whole list, so a missing, extra or swapped step fails.
const QStringList kLeaveSteps{"endSession", "closeSessionWindows", "clearTransferQueues", "resetDeviceCount",
                              "showDeviceList"};

using testkit::json;

// Starts each test as an administrator on firmware 5.2.8 with client 2.1.3. The page and the
// upgrade window get the same fakes, so calls, toasts and dialogs of either end up in the same
// records. Tests change the role by editing the session record in place.
class VersionTest : public ::testing::Test {
 protected:
  VersionTest() {
    UserInfo user;
    user.setAdmin(1);
    user.setSysVersion(QStringLiteral("5.2.8"));
    user.setAccess_token(QStringLiteral("tok"));
    m_session.record = user;
    m_view.setObjectName(QStringLiteral("view"));
  }
  // Hands out pointers to the fixture's members, so a page or window must not outlive the test.
  // The last value is the running client version that the checks compare against.
  VersionServices services() {
    return {&m_session, &m_settings, &m_device, &m_account, &m_events,
            &m_dialogs, &m_toasts,   &m_clock,  &m_exits,   QStringLiteral("2.1.3")};
  }
  std::unique_ptr<Page> page() {
    auto p = std::make_unique<Page>(services());
    p->setView(&m_view);
    return p;
  }
  std::unique_ptr<UpgradeViewModel> window(UpgradeViewModel::Offer offer) {
    auto w = std::make_unique<UpgradeViewModel>(services(), std::move(offer));
    w->setView(&m_view);
    return w;
  }
  // Shows the page and answers its quiet firmware check with nothing offered.
  void shown(Page &p) {
    // show() sends a check of its own. It has to be answered before a test clicks the firmware
    // row, because answers go to the oldest waiting request and the click's answer would otherwise
    // reach this one.
    p.show();
    m_device.checks.answer(QJsonValue(json(R"({"needup":false})")), {});
  }
  // Starts an offered firmware from the page's detail row and has the device accept it.
  void startFromPage(Page &p) {
    shown(p);
    // Row 1 is the firmware row only in the administrator's layout; other users have no switch row
    // above it.
    p.clickSwitch(p.rows()[1]);
    m_device.checks.answer(QJsonValue(json(R"({"needup":true,"version":{"url":"http://fw/x.bin","ver":"5.3.0",
                                               "size":1048576,"time":"T","log":["A"]}})")),
                           {});
    p.startUpgrade();
    m_dialogs.answer(IDialogs::kOk);
    // Only with this acceptance does the upgrade belong to the page. Events that arrive without it
    // are toasted but lead to no reboot and no failure dialog.
    m_device.installs.answer(QJsonObject{{"result", true}}, {});
  }
  sessionfakes::FakeSessionFacts m_session;
  sessionfakes::FakeSettingsStore m_settings;
  FakeDeviceSystem m_device;
  FakeDeviceAccount m_account;
  FakeUpgradeEvents m_events;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  FakeScheduler m_clock;
  RecordingExits m_exits;
  QObject m_view;
};

TEST_F(VersionTest, RowsByRole) {
  auto admin = page();
  admin->show();
  // The last row is the detail row, empty until a check writes to it. It shares its item with the
  // firmware row and differs by the cell type.
  const QList<SettingListModel> adminRows{
      {"闲时自动升级", "自动在设备闲置时间进行版本升级", Item::AutoUpgrade, Cell::Switch},
      {"固件版本", "当前版本: v5.2.8", Item::FirmwareVersion, Cell::Button, false, "检查更新"},
      {"客户端版本", "当前已是最新版本: v2.1.3", Item::ClientVersion, Cell::Switch, false, "检查更新"},
      {"", "", Item::FirmwareVersion, Cell::Switch},
  };
  EXPECT_EQ(admin->rows(), adminRows) << "the firmware row claims nothing before the device answers";
  EXPECT_EQ(m_device.calls, (QStringList{"autoUpgrade state", "upgradeCheck"}));
  m_device.checks.answer(QJsonValue(json(R"({"needup":false})")), {});
  EXPECT_EQ(admin->rows()[1].detailString(), "当前已是最新版本: v5.2.8");
  EXPECT_EQ(admin->detailRow(), adminRows[3]) << "a quiet check that finds nothing leaves the detail row";

  m_session.record->setAdmin(0);
  m_device.calls.clear();
  auto user = page();
  user->show();
  // Other users have no automatic-upgrade row, so everything moves up by one: firmware is row 0,
  // client row 1 and detail row 2. Their firmware row also has no button text.
  QList<SettingListModel> userRows = adminRows.mid(1);
  userRows[0] = {"固件版本", "当前版本: v5.2.8", Item::FirmwareVersion, Cell::Button};
  EXPECT_EQ(user->rows(), userRows);
  EXPECT_EQ(m_device.calls, QStringList{"upgradeCheck"}) << "no state request for other users";
  m_device.checks.answer(std::nullopt, QStringLiteral("请求超时"));
  EXPECT_EQ(user->rows(), userRows) << "a failed quiet check changes nothing";
  EXPECT_TRUE(m_toasts.calls().isEmpty()) << "and says nothing";
  m_device.calls.clear();
  // The role is checked before anything is sent: the click gives the toast and leaves the device
  // calls empty.
  user->clickSwitch(user->rows()[0]);
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast view 非管理员无此权限"});
  EXPECT_TRUE(m_device.calls.isEmpty());
}

// The home screen's "有新固件，是否去更新" leads here: the page says what the
// device offers and, for an administrator, carries the button at once.
TEST_F(VersionTest, TheFirmwareRowSaysWhatTheCheckFound) {
  const QJsonValue offer = json(R"({"needup":true,"version":{"url":"http://fw/x.bin","ver":"5.3.0",
                                    "size":1048576,"time":"T","log":["A"]}})");
  auto p = page();
  p->show();
  m_device.checks.answer(offer, {});
  EXPECT_EQ(p->rows()[1].detailString(), "当前版本: v5.2.8，有新固件: v5.3.0");
  EXPECT_TRUE(p->detailRow().isOpen());
  // The detail row's title holds the download address of the offer, the same one that the install
  // request later sends.
  EXPECT_EQ(p->detailRow().title(), "http://fw/x.bin");
  // The offer found by the quiet check is enough to start from; the firmware row need not be
  // clicked first.
  p->startUpgrade();
  EXPECT_EQ(m_dialogs.calls, QStringList{"confirm 版本有更新 检测到新版本5.3.0,是否更新？ cancel:1"});

  // A later explicit check that finds nothing says so in both rows.
  p->clickSwitch(p->rows()[1]);
  // The same answer has two effects. After a click the detail row says 暂无更新, while the quiet check
  // on showing leaves that row empty.
  m_device.checks.answer(QJsonValue(json(R"({"needup":false})")), {});
  EXPECT_EQ(p->rows()[1].detailString(), "当前已是最新版本: v5.2.8");
  EXPECT_EQ(p->detailRow().detailString(), "暂无更新");

  // Another user learns of the offer in the row; the detail row stays empty.
  m_session.record->setAdmin(0);
  auto user = page();
  user->show();
  m_device.checks.answer(offer, {});
  EXPECT_EQ(user->rows()[0].detailString(), "当前版本: v5.2.8，有新固件: v5.3.0");
  EXPECT_EQ(user->detailRow().detailString(), QString());
  EXPECT_FALSE(user->detailRow().isOpen());

  // The answer of an earlier showing is dropped.
  user->show();
  user->show();
  // Two checks are waiting and this answers the older one, whose showing is over. Showing again
  // has already put the row back to the plain version, so an accepted old answer would bring the
  // offer text back.
  m_device.checks.answer(offer, {});
  EXPECT_EQ(user->rows()[0].detailString(), "当前版本: v5.2.8");
  m_device.checks.answer(QJsonValue(json(R"({"needup":false})")), {});
  EXPECT_EQ(user->rows()[0].detailString(), "当前已是最新版本: v5.2.8");
}

TEST_F(VersionTest, TheSwitchFollowsTheDevicesAnswer) {
  auto p = page();
  p->show();
  m_device.autoUpgrades.answer(QJsonValue(json(R"({"state":"on"})")), {});
  EXPECT_TRUE(p->rows()[0].isOpen());
  // A click sends the opposite of the state shown, here off because the device said on. The row
  // itself waits for the reply.
  p->clickSwitch(p->rows()[0]);
  EXPECT_EQ(m_device.calls.last(), "autoUpgrade off");
  EXPECT_TRUE(p->rows()[0].isOpen()) << "the click alone changes nothing";
  m_device.autoUpgrades.answer(QJsonValue(json(R"({"other":1})")), {});
  EXPECT_TRUE(p->rows()[0].isOpen()) << "an answer without state keeps it";
  p->clickSwitch(p->rows()[0]);
  // The comparison is exact: "ON" is not "on" and so counts as off. A reply without the key is
  // different and leaves the switch as it was.
  m_device.autoUpgrades.answer(QJsonValue(json(R"({"state":"ON"})")), {});
  EXPECT_FALSE(p->rows()[0].isOpen()) << "only the text on is on";
  p->clickSwitch(p->rows()[0]);
  EXPECT_EQ(m_device.calls.last(), "autoUpgrade on");
  m_device.autoUpgrades.answer(std::nullopt, QStringLiteral("请求异常"));
  EXPECT_EQ(m_toasts.calls().last(), "makeToast view 请求异常");
  p->clickSwitch(p->rows()[0]);
  // The key is present but holds a number, which reads as off like any text other than "on".
  m_device.autoUpgrades.answer(QJsonValue(json(R"({"state":7})")), {});
  EXPECT_FALSE(p->rows()[0].isOpen());
}

TEST_F(VersionTest, FirmwareCheckResults) {
  auto p = page();
  shown(*p);
  p->clickSwitch(p->rows()[1]);
  // The spinner is the very first toast call, which also proves that the quiet check during
  // shown() displayed none.
  EXPECT_EQ(m_toasts.calls().first(), "showSpinner view");
  m_device.checks.answer(QJsonValue(json(R"({"needup":false})")), {});
  EXPECT_EQ(p->detailRow().detailString(), "暂无更新");
  EXPECT_FALSE(p->detailRow().isOpen());

  p->clickSwitch(p->rows()[1]);
  m_device.checks.answer(QJsonValue(json(R"({"needup":true,"version":{"url":"http://fw/x.bin","ver":"1.2",
                                             "size":1048576,"time":"T","log":["A","B","A"]}})")),
                         {});
  // A note is numbered by the first place where its text occurs. The log A, B, A therefore reads
  // 1, 2, 1 and not 1, 2, 3.
  EXPECT_EQ(p->detailRow().detailString(), "固件版本: 1.2  大小: " + FileUtils::getMemoySpaceFormat(1048576) +
                                               "\n更新时间: T\n1. A；\n2. B；\n1. A；");
  EXPECT_TRUE(p->detailRow().isOpen());
  EXPECT_EQ(p->detailRow().title(), "http://fw/x.bin");
  // The result is written into the existing detail row; no row is added.
  EXPECT_EQ(p->rows().size(), 4);

  p->clickSwitch(p->rows()[1]);
  m_device.checks.answer(std::nullopt, QStringLiteral("检测失败"));
  EXPECT_EQ(m_toasts.calls().last(), "makeToast view 检测失败");
  EXPECT_TRUE(p->detailRow().isOpen()) << "a failed check keeps the last result";

  p->clickSwitch(p->rows()[1]);
  // An array stands where the version object belongs. The version then reads as empty and the size
  // as 0, and the text is still built: the blanks around the missing version stay in place.
  m_device.checks.answer(QJsonValue(json(R"({"needup":1,"version":[]})")), {});
  EXPECT_TRUE(
      p->detailRow().detailString().startsWith("固件版本:   大小: " + FileUtils::getMemoySpaceFormat(0)))
      << "a wrong shape reads as empty";
}

TEST_F(VersionTest, ClientVersionsAsDigitsAndPieceByPiece) {
  struct Digits {
    QString version;
    std::optional<qint64> digits;
  };
  // The pieces are joined as text, those after the first padded to two digits: 2, 01, 03 gives
  // 20103 and 1, 09, 10 gives 10910. A piece of three digits isn't cut, so 1, 100, 00 gives
  // 110000. A non-number, an empty text or a result too large for 64 bits gives no value.
  for (const Digits &c : {Digits{"2.1.3", 20103}, Digits{"1.10.0", 11000}, Digits{"1.9.10", 10910},
                          Digits{"1.100.0", 110000}, Digits{"1.x.0", std::nullopt}, Digits{"", std::nullopt},
                          Digits{"99999999999.99999999999", std::nullopt}})
    EXPECT_EQ(Page::versionDigits(c.version), c.digits) << c.version.toStdString();

  struct Newer {
    QString running;
    QJsonValue verno;
    QJsonValue ver;
    bool newer;
  };
  // A readable version text decides, piece by piece, because the joined digits can mislead:
  // 1.100.0 gives 110000, which is above the 20000 of 2.0.0. The number counts only when the text
  // is missing or unreadable, as with 20104 against 20103. A missing last piece counts as 0, so
  // 2.1 equals 2.1.0.
  for (const Newer &c : {Newer{"2.1.3", 20103, "2.1.3", false}, Newer{"2.1.3", 20104, "2.1.4", true},
                         Newer{"1.100.0", 20000, "2.0.0", true}, Newer{"2.0.0", 110000, "1.100.0", false},
                         Newer{"1.9.10", 11000, "1.10.0", true}, Newer{"2.1.3", 20104, QJsonValue(), true},
                         Newer{"2.1.3", 20103, "junk", false}, Newer{"2.1.3", "x", "junk", false},
                         Newer{"2.1", 20100, "2.1.0", false}})
    EXPECT_EQ(Page::isNewerClient(c.running, c.verno, c.ver), c.newer)
        << c.running.toStdString() << " vs " << c.ver.toString().toStdString();
}

TEST_F(VersionTest, ClientCheckWritesTheDetailRowAndOffersTheWindow) {
  m_session.record->setAdmin(0);
  auto p = page();
  p->show();
  QSignalSpy offers(p.get(), &Page::clientOffer);
  p->clickSwitch(p->rows()[1]);
  // A failure without a text is shown as no update, in the row and not as a toast.
  m_account.client.answer(std::nullopt, {});
  EXPECT_EQ(p->rows()[2].detailString(), "暂无更新") << "the third row is the detail row for other users";
  EXPECT_TRUE(m_toasts.calls().isEmpty());

  p->clickSwitch(p->rows()[1]);
  m_account.client.answer(QJsonValue(json(R"({"verno":20200,"ver":"2.2.0","size":2048,"update_at":0,
                                              "log":["快","稳"]})")),
                          {});
  const QString text = p->rows()[2].detailString();
  // Only the start and the end of the text are compared; the update time between them is left out.
  // Client notes end in a line break, without the ； that firmware notes have.
  EXPECT_TRUE(text.startsWith("当前版本v2.1.3    最新版本v2.2.0\n版本：2.2.0   大小：" +
                              FileUtils::getMemoySpaceFormat(2048) + "\n更新时间："))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n1. 快\n2. 稳\n")) << text.toStdString();
  EXPECT_FALSE(p->rows()[2].isOpen()) << "a client result never shows the button";
  // Two checks were made but only the second found a newer client, so the signal came once.
  ASSERT_EQ(offers.size(), 1);
  EXPECT_EQ(offers[0][0].value<Page::ClientOffer>().version, "2.2.0");
}

TEST_F(VersionTest, TheDetailRowsButtonChecksTheRoleAndAsks) {
  auto p = page();
  shown(*p);
  p->startUpgrade();
  EXPECT_TRUE(m_dialogs.calls.isEmpty()) << "no offer, no button";
  p->clickSwitch(p->rows()[1]);
  // Size, time and log are missing here; an address and a version are enough for an offer that can
  // be installed.
  m_device.checks.answer(
      QJsonValue(json(R"({"needup":true,"version":{"url":"http://fw/x.bin","ver":"5.3.0"}})")), {});
  p->startUpgrade();
  EXPECT_EQ(m_dialogs.calls, QStringList{"confirm 版本有更新 检测到新版本5.3.0,是否更新？ cancel:1"});
  m_dialogs.answer(IDialogs::kCancel);
  EXPECT_FALSE(m_device.calls.contains("install http://fw/x.bin"));
  // The role is taken at the moment of the click. An offer found as administrator can't be started
  // after the role is gone, and works again once it is back, without a new check.
  m_session.record->setAdmin(0);
  p->startUpgrade();
  EXPECT_EQ(m_toasts.calls().last(), "makeToast view 非管理员无此权限");
  m_session.record->setAdmin(1);
  p->startUpgrade();
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(m_device.calls.last(), "install http://fw/x.bin");
  m_device.installs.answer(std::nullopt, QStringLiteral("系统升级失败"));
  EXPECT_EQ(m_toasts.calls().last(), "makeToast view 系统升级失败");
  // A refused install returns to the offer, so the user can try again.
  EXPECT_EQ(p->upgrade().state(), FirmwareUpgrade::State::Offer);
}

TEST_F(VersionTest, ThePagesUpgradeToastsEachStageAndRebootsAfterComplete) {
  auto p = page();
  startFromPage(*p);
  m_toasts.clear();
  m_events.push("download", 40);
  m_events.push("install", 90);
  m_events.push("complete", 100);
  EXPECT_EQ(m_toasts.calls(),
            (QStringList{"makeToast view 正在下载，请稍候...", "makeToast view 正在安装，请稍候...",
                         "makeToast view 即将重启，将进入设备列表..."}));
  EXPECT_FALSE(m_events.hasListener()) << "stops listening after complete";
  // The reboot waits 2000 milliseconds after complete, which leaves time to read the last toast.
  // 1999 must not be enough.
  m_clock.advance(1999);
  EXPECT_FALSE(m_device.calls.contains("power reboot"));
  m_clock.advance(1);
  EXPECT_EQ(m_device.calls.last(), "power reboot");
  // The session is left only now, when the device has accepted the reboot; the window's test shows
  // that a refusal leaves it untouched.
  m_device.powers.answer(QJsonObject{}, {});
  EXPECT_EQ(m_exits.steps, kLeaveSteps);
}

TEST_F(VersionTest, AnUpgradeStartedElsewhereNeverReboots) {
  auto p = page();
  p->show();
  EXPECT_TRUE(m_events.hasListener()) << "the detail row listens while shown";
  m_events.push("download", 10);
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast view 正在下载，请稍候..."});
  m_events.push("complete", 100);
  m_events.push("failed", 0);
  // Far more than the two seconds after which an upgrade started here would reboot, so a reboot
  // that is merely delayed would be caught.
  m_clock.advance(10000);
  EXPECT_FALSE(m_device.calls.contains("power reboot"));
  EXPECT_TRUE(m_dialogs.calls.isEmpty());
  EXPECT_TRUE(m_exits.steps.isEmpty());
}

TEST_F(VersionTest, ThePagesUpgradeFailure) {
  auto p = page();
  startFromPage(*p);
  m_toasts.clear();
  // A negative progress means failure whatever the stage is called. The running toast is hidden
  // first, and then the failure is shown both as a toast and as a dialog.
  m_events.push("install", -1);
  EXPECT_EQ(m_toasts.calls(), (QStringList{"hide", "makeToast view 固件升级失败"}));
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 提示 固件升级失败，请重试... cancel:0 ok:知道了");
  EXPECT_TRUE(p->detailRow().isOpen()) << "the row keeps its button";
  // The upgrade is over after the failure, so a late complete must not start the countdown to a
  // reboot.
  m_events.push("complete", 100);
  m_clock.advance(5000);
  EXPECT_FALSE(m_device.calls.contains("power reboot"));
}

// ---- The upgrade window ---------------------------------------------------------------------

UpgradeViewModel::Offer firmwareOffer() {
  // The kind and the forced flag keep their defaults, which make this a firmware offer that asks
  // before it installs. Tests that need another kind change the copy they get.
  UpgradeViewModel::Offer offer;
  offer.upgradeURL = QStringLiteral("http://fw/y.bin");
  offer.sysVersion = QStringLiteral("5.3.0");
  offer.notes = QStringLiteral("1. 更快");
  return offer;
}

TEST_F(VersionTest, TheWindowFollowsDownloadInstallCompleteToTheDeviceList) {
  auto w = window(firmwareOffer());
  EXPECT_EQ(w->layout(), UpgradeViewModel::Layout::Offer);
  w->upgradeIt();
  EXPECT_EQ(m_dialogs.calls, QStringList{"confirm 版本有更新 检测到新版本5.3.0,是否更新？ cancel:1"});
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(m_device.calls, QStringList{"install http://fw/y.bin"});
  // An empty object is enough: any reply that isn't a failure counts as accepted.
  m_device.installs.answer(QJsonObject{}, {});
  EXPECT_EQ(w->layout(), UpgradeViewModel::Layout::Upgrading);

  struct Step {
    const char *name;
    qint64 progress;
    QString status;
    int bar;
  };
  // The second step sends 1000 and expects 100: the bar is capped at its upper end while the
  // status text follows the event's name.
  for (const Step &s : {Step{"download", 40, UpgradeViewModel::kDownloading, 40},
                        Step{"download", 1000, UpgradeViewModel::kDownloading, 100},
                        Step{"install", 55, UpgradeViewModel::kInstalling, 55}}) {
    m_events.push(s.name, s.progress);
    EXPECT_EQ(w->statusText(), s.status) << s.name;
    EXPECT_EQ(w->progress(), s.bar) << s.name << " " << s.progress;
  }
  m_events.push("complete", 100);
  EXPECT_EQ(w->statusText(), UpgradeViewModel::kRebooting);
  // The log entry with the old and the new version is sent at complete, before the reboot is
  // requested, while the session and its token are still in use.
  EXPECT_EQ(m_account.calls, QStringList{"log tok upgrade_device 5.2.8 5.3.0"});
  m_events.push("download", 3);
  EXPECT_EQ(w->statusText(), UpgradeViewModel::kRebooting) << "events after the end are ignored";
  m_clock.advance(2000);
  m_device.powers.answer(std::nullopt, QStringLiteral("重启失败,code:-1"));
  EXPECT_EQ(m_toasts.calls().last(), "makeToast view 重启失败,code:-1");
  EXPECT_TRUE(m_exits.steps.isEmpty()) << "a refused reboot closes nothing";
}

TEST_F(VersionTest, TheWindowsFailureShowsTheAlertThenTheOfferASecondLater) {
  // The two ways to fail: an event named "failed", here with a harmless 30, and an ordinary
  // "download" with a negative progress.
  for (qint64 progress : {qint64(30), qint64(-1)}) {
    m_dialogs.calls.clear();
    auto w = window(firmwareOffer());
    w->upgradeIt();
    m_dialogs.answer(IDialogs::kOk);
    m_device.installs.answer(QJsonObject{}, {});
    m_events.push(progress < 0 ? "download" : "failed", progress);
    EXPECT_EQ(w->statusText(), UpgradeViewModel::kFailed) << progress;
    EXPECT_EQ(m_dialogs.calls.last(), "confirm 提示 固件升级失败，请重试... cancel:0 ok:知道了");
    EXPECT_EQ(w->layout(), UpgradeViewModel::Layout::Upgrading);
    // The dialog stays unanswered, so it is the clock that brings the offer back, after exactly
    // 1000 milliseconds, and not the user's click.
    m_clock.advance(999);
    EXPECT_EQ(w->layout(), UpgradeViewModel::Layout::Upgrading);
    m_clock.advance(1);
    EXPECT_EQ(w->layout(), UpgradeViewModel::Layout::Offer);
    EXPECT_TRUE(w->look().upgradeButton) << "立即更新 is back";
    m_events.push("complete", 100);
    m_clock.advance(5000);
    EXPECT_FALSE(m_device.calls.contains("power reboot")) << "nothing after the failure";
    // Throws away the unanswered alert. Otherwise the next pass's OK could reach it instead of the
    // question whether to upgrade.
    m_dialogs.open.clear();
  }
}

TEST_F(VersionTest, WhoMayStartFromTheWindow) {
  m_session.record->setAdmin(0);
  auto w = window(firmwareOffer());
  w->upgradeIt();
  EXPECT_EQ(m_dialogs.calls, QStringList{"confirm 提示 非管理员无权限升级系统哟！ cancel:0 ok:知道了"});
  // The dialog only informs. Pressing OK closes it and must not go on to the install.
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_TRUE(m_device.calls.isEmpty());

  m_session.record->setAdmin(1);
  auto forced = firmwareOffer();
  forced.isForceUpgrade = true;
  auto f = window(forced);
  f->upgradeIt();
  EXPECT_EQ(m_device.calls, QStringList{"install http://fw/y.bin"}) << "a forced offer asks nothing";
  // Still the one dialog from the ordinary user above; the forced offer added none.
  EXPECT_EQ(m_dialogs.calls.size(), 1);

  UpgradeViewModel::Offer client;
  client.isFirmwareType = false;
  m_settings.deployment.insert(UpgradeViewModel::kClientPageKey,
                               QStringLiteral("https://downloads.example/client"));
  auto c = window(client);
  EXPECT_EQ(c->look(), (UpgradeViewModel::Look{false, true, false, false, true, true}));
  // A client offer installs nothing through the device. It opens the download page read from the
  // deployment settings, which are filled before the window is built.
  c->upgradeIt();
  EXPECT_EQ(m_exits.steps, QStringList{"openUrl https://downloads.example/client"});
}

TEST_F(VersionTest, AFloodOfEventsKeepsTheWindowBounded) {
  auto w = window(firmwareOffer());
  w->upgradeIt();
  m_dialogs.answer(IDialogs::kOk);
  m_device.installs.answer(QJsonObject{}, {});
  for (int i = 0; i < 20000; ++i) {
    // The first term runs from -100 to 199. Values of 0 or less are replaced by i % 100, because a
    // negative one would end the upgrade as failed. i = 1 gives 119 - 100 = 19; i = 2 gives 138,
    // above the bar's end, so the cap is tried as well.
    m_events.push(i % 2 ? "download" : "install",
                  (i * 7919) % 300 - 100 > 0 ? (i * 7919) % 300 - 100 : i % 100);
    m_events.push("other", 5);
    // This complete carries other trailing arguments than the plain push and must not count as the
    // end of the upgrade. If it did, a reboot would be waiting on the clock, and the check for no
    // pending timers below would fail.
    m_events.push("complete", 100, QStringLiteral("user"), QStringLiteral("upgrade"));
  }
  EXPECT_GE(w->progress(), 0);
  EXPECT_LE(w->progress(), 100);
  EXPECT_EQ(m_clock.pending(), 0u);
  EXPECT_TRUE(m_exits.steps.isEmpty());
}

}  // namespace

}  // namespace VersionUpgradeTestFile
