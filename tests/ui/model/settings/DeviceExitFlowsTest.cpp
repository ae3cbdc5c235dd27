// Every way out of the device from the settings, with recording fakes and the
// fake clock: restart, shutdown and sleep with their questions, switching
// device, and the typed confirmation's delete, unbind and leave sequences
// with each request failing in turn. Each ends in the one leave-device
// routine, and only after the requests it depends on succeeded.
#include "ui/model/settings/device/QZSettingDeviceDetailModel.h"
#include "ui/model/settings/device/SettingDeleUserModel.h"

#include "fakes/FakeDeviceSettingsPorts.h"
#include "fakes/FakeSettingsPorts.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <memory>

namespace {

using devicefakes::FakeDeviceAccount;
using devicefakes::FakeDeviceSystem;
using devicefakes::RecordingExits;
using testkit::FakeScheduler;
using Flows = DeviceExitFlows;
using Pop = SettingDeleUserModel;

// The texts and phrases the user reads and types, written out.
const QString kBackToList = QStringLiteral("App将退回到设备列表界面...");
// The phrase for deleting another user. The phrases for leaving and unbinding differ from it, so
// typing one of them by habit does not confirm another action.
const QString kDeletePhrase = QStringLiteral("我要删除");
const QString kDeleteTitle = QStringLiteral("删除用户");
const QString kGotIt = QStringLiteral("知道了");
const QString kLeavePhrase = QStringLiteral("我要解除");
const QString kLeft = QStringLiteral("恭喜解除成功");
const QString kNotice = QStringLiteral("提示");
const QString kPowerMessage = QStringLiteral("该操作将中断所有正在上传/下载的任务！");
const QString kRaidWarning = QStringLiteral("RAID正在数据镜像中，继续执行可能会损坏数据，是否继续？");
const QString kRestartTitle = QStringLiteral("确认重新启动设备？");
const QString kRestarted = QStringLiteral("恭喜重启成功");
const QString kShutDown = QStringLiteral("恭喜关机成功");
const QString kShutdownTitle = QStringLiteral("确认关闭设备？");
// The sleep alert has a button text of its own, while the restart, shutdown, leave and unbind
// alerts use kGotIt.
const QString kSleepButton = QStringLiteral("成功了");
const QString kSleepQuestion = QStringLiteral("建议系统休眠5分钟后再唤醒, 确认休眠设备硬盘？");
const QString kSlept = QStringLiteral("恭喜休眠成功");
const QString kUnavailable = QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。");
const QString kUnavailableTitle = QStringLiteral("功能不可用");
const QString kUnbindDetail = QStringLiteral(
    "请输入“我要解绑，删除全部数据”，解绑设备后，将删除硬盘所有的内容，并关机，是否确认解绑？");
const QString kUnbindPhrase = QStringLiteral("我要解绑，删除全部数据");
const QString kUnbindTitle = QStringLiteral("确认解绑Marvek家庭存储？");
const QString kUnbound = QStringLiteral("恭喜解绑成功");

// The leave-device routine as RecordingExits notes it. Tests compare the whole list, so a missing,
// extra or swapped step fails, and a change to the routine has to be repeated here.
const QStringList kLeaveSteps{"endSession", "closeSessionWindows", "clearTransferQueues", "resetDeviceCount",
                              "showDeviceList"};

// Builds the line the dialogs fake records for a sheet, so title, message, cancel button and
// button text are checked in one comparison. With cancel false and kGotIt it ends in "cancel:0
// ok:知道了". With the defaults it ends in "cancel:1" and has no ok part.
QString confirm(const QString &title, const QString &message, bool cancel = true, const QString &ok = {}) {
  return QStringLiteral("confirm %1 %2 cancel:%3").arg(title, message).arg(cancel ? 1 : 0) +
         (ok.isEmpty() ? QString() : QStringLiteral(" ok:") + ok);
}

class ExitFlowsTest : public ::testing::Test {
 protected:
  ExitFlowsTest() {
    UserInfo user;
    user.setAdmin(1);
    user.setUid(QStringLiteral("1000"));
    user.setSn(QStringLiteral("SN1"));
    // The token, serial and uid reappear in the recorded requests, such as "removeUser tok SN1
    // 1000", which proves they were taken from the session record.
    user.setAccess_token(QStringLiteral("tok"));
    m_session.record = user;
    // The toast recorder names its target, so this name is the "page" in expectations such as
    // "makeToast page ...". A toast shown on another object would not match.
    m_anchor.setObjectName(QStringLiteral("page"));
  }
  // Filled by position, so the order must follow the fields of DeviceManagerServices. The pointers
  // refer to members of the fixture, so flows built from them must not outlive the test.
  DeviceManagerServices services() {
    return {&m_session, &m_device, &m_account, &m_dialogs, &m_toasts, &m_clock, &m_exits, &m_cache};
  }
  sessionfakes::FakeSessionFacts m_session;
  FakeDeviceSystem m_device;
  FakeDeviceAccount m_account;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  FakeScheduler m_clock;
  RecordingExits m_exits;
  settingsfakes::RecordingClientCache m_cache;
  QObject m_anchor;
};

// The typed confirmation's request sequences, each run once per outcome of
// its two requests with fresh recordings of the requests, sheets and toasts.
class TypedConfirmTest : public ExitFlowsTest {
 protected:
  // When the device refuses, the account server is not asked and accountOk is false as well. Tests
  // can therefore read accountOk alone as "the whole sequence succeeded".
  struct Outcome {
    const char *name;
    bool deviceOk;
    bool accountOk;
  };
  static constexpr Outcome kOutcomes[]{
      {"device refuses", false, false}, {"account refuses", true, false}, {"both succeed", true, true}};

  // The flows and a confirmation over them with the setup, on the page.
  struct Confirmation {
    Confirmation(const DeviceManagerServices &services, const Pop::Setup &setup, QObject *view)
        : flows(services), pop(&flows, setup) {
      pop.setView(view);
    }
    // Declared before pop because pop is given its address. Members are built in this order and
    // destroyed in reverse, so the flows exist for as long as the confirmation does.
    Flows flows;
    Pop pop;
  };
  // Clears the requests, toasts and sheets of the previous outcome but not m_exits or m_cache.
  // Tests that compare those per outcome clear them themselves; the delete test leaves them to
  // collect over all runs. The result is held by pointer so that the address pop keeps of flows
  // stays valid.
  std::unique_ptr<Confirmation> open(const Pop::Setup &setup) {
    m_device.calls.clear();
    m_account.calls.clear();
    m_toasts.clear();
    m_dialogs.calls.clear();
    return std::make_unique<Confirmation>(services(), setup, &m_anchor);
  }
};

// Follows one command through its stages: the question, the request, the success alert and the
// delayed leave. Each stage is released by hand through an answer or the clock, so a stage that
// ran too early would show up in the recordings.
TEST_F(ExitFlowsTest, RestartAndShutdownAskThenSendTheirCodeThenLeaveOneSecondAfterTheAlert) {
  struct Case {
    DevicePower command;
    QString title;
    QString request;
    QString alert;
  };
  for (const Case &c : {Case{DevicePower::Reboot, kRestartTitle, "power reboot", kRestarted},
                        Case{DevicePower::Halt, kShutdownTitle, "power halt", kShutDown}}) {
    // Both commands share the fixture's fakes, so the recordings of the first must go before the
    // second is compared.
    m_dialogs.calls.clear();
    m_device.calls.clear();
    m_exits.steps.clear();
    Flows flows(services());
    flows.power(c.command, &m_anchor);
    EXPECT_EQ(m_dialogs.calls, QStringList{confirm(c.title, kPowerMessage)});
    m_dialogs.answer(IDialogs::kOk);
    // The RAID state is queried ahead of the command. No rebuild is reported here, so a single
    // question was shown.
    EXPECT_EQ(m_device.calls, (QStringList{"raid", c.request}));
    // The enum value is itself the code: 96 for Reboot and 97 for Halt. Renumbering DevicePower
    // fails here.
    EXPECT_EQ(static_cast<int>(c.command), c.command == DevicePower::Reboot ? 96 : 97);
    m_device.powers.answer(QJsonObject{{"result", true}}, {});
    EXPECT_EQ(m_dialogs.calls.last(), confirm(c.alert, kBackToList, false, kGotIt));
    // The second is counted from this answer to the alert, not from the device's reply.
    m_dialogs.answer(IDialogs::kOk);
    // Stopping at 999 ms and then adding 1 ms pins the delay from both sides: a shorter one fails
    // the first check, a longer one the second.
    m_clock.advance(999);
    EXPECT_TRUE(m_exits.steps.isEmpty()) << "not before a second";
    m_clock.advance(1);
    EXPECT_EQ(m_exits.steps, kLeaveSteps);
  }
}

TEST_F(ExitFlowsTest, PowerCommandsThatStopEarlySendNothing) {
  struct Case {
    const char *name;
    int admin;
    bool rebuilding;
    // One answer per sheet the row expects. Too few would leave a sheet open, which the last check
    // of the loop catches.
    QList<int> answers;  // to the sheets, in order
    QStringList sheets;  // titles shown
    QStringList toasts;
  };
  // The rows follow the order of the checks: the role first, then the RAID warning, then the
  // command's own question. A user without the role gets a toast and no sheet at all, and
  // accepting the warning leads to the usual question rather than straight to the restart.
  const QList<Case> cases{
      {"not an administrator", 0, false, {}, {}, {"makeToast page 非管理员无此权限"}},
      {"RAID warning cancelled", 1, true, {IDialogs::kCancel}, {confirm(kNotice, kRaidWarning)}, {}},
      {"RAID warning accepted, restart cancelled",
       1,
       true,
       {IDialogs::kOk, IDialogs::kCancel},
       {confirm(kNotice, kRaidWarning), confirm(kRestartTitle, kPowerMessage)},
       {}},
  };
  for (const Case &c : cases) {
    m_session.record->setAdmin(c.admin);
    m_device.rebuilding = c.rebuilding;
    m_device.calls.clear();
    m_dialogs.calls.clear();
    m_toasts.clear();
    Flows flows(services());
    flows.power(DevicePower::Reboot, &m_anchor);
    for (int answer : c.answers) m_dialogs.answer(answer);
    EXPECT_EQ(m_dialogs.calls, c.sheets) << c.name;
    EXPECT_EQ(m_toasts.calls(), c.toasts) << c.name;
    // Looks for the command alone instead of an empty list, because the RAID query may already
    // have been recorded.
    EXPECT_FALSE(m_device.calls.contains("power reboot")) << c.name;
    EXPECT_TRUE(m_dialogs.open.empty()) << c.name;
  }
}

TEST_F(ExitFlowsTest, AFailedPowerRequestIsToastedAndStays) {
  Flows flows(services());
  flows.power(DevicePower::Halt, &m_anchor);
  m_dialogs.answer(IDialogs::kOk);
  // nullopt stands for a failed request, with the reason beside it. A reason is shown as it is;
  // the empty one given to the restart below is replaced by the flow's own text, 重启失败.
  m_device.powers.answer(std::nullopt, QStringLiteral("关机失败,code:-1"));
  m_device.powers.asked = 0;
  flows.power(DevicePower::Reboot, &m_anchor);
  m_dialogs.answer(IDialogs::kOk);
  m_device.powers.answer(std::nullopt, QString());
  EXPECT_EQ(m_toasts.calls(), (QStringList{"makeToast page 关机失败,code:-1", "makeToast page 重启失败"}));
  // Well past the one-second leave delay, so a leave scheduled in spite of the failure would have
  // run by now.
  m_clock.advance(5000);
  EXPECT_TRUE(m_exits.steps.isEmpty());
}

// Sleep runs in a fixed order: the question, the query for running transfers, a warning if there
// are some, then the request. The rows cover each point at which the chain can end or go on.
TEST_F(ExitFlowsTest, SleepAsksAboutRunningTransfers) {
  struct Case {
    const char *name;
    // nullopt makes the query itself fail, which differs from an answer that lacks "exist".
    std::optional<QJsonValue> transfers;
    QList<int> answers;
    bool sent;
  };
  // Only "exist": true brings the second sheet. A failed query or an answer without the field goes
  // on to sleep, so a device that cannot tell about its transfers can still be put to sleep.
  const QList<Case> cases{
      {"transfers running, warning cancelled",
       QJsonObject{{"exist", true}},
       {IDialogs::kOk, IDialogs::kCancel},
       false},
      {"transfers running, warning accepted",
       QJsonObject{{"exist", true}},
       {IDialogs::kOk, IDialogs::kOk},
       true},
      {"nothing running", QJsonObject{{"exist", false}}, {IDialogs::kOk}, true},
      {"the query fails", std::nullopt, {IDialogs::kOk}, true},
      {"an answer without exist", QJsonObject{}, {IDialogs::kOk}, true},
      {"first question cancelled", std::nullopt, {IDialogs::kCancel}, false},
  };
  for (const Case &c : cases) {
    m_device.calls.clear();
    m_dialogs.calls.clear();
    // Rows that send the request leave their success alert unanswered. It must go, or it would
    // still be open when the next row gives its answers.
    m_dialogs.open.clear();
    Flows flows(services());
    flows.sleep(&m_anchor);
    m_dialogs.answer(c.answers.first());
    // The query is answered between the two sheets because the second depends on its result. After
    // a cancelled question there is no query to answer.
    if (c.answers.first() == IDialogs::kOk) m_device.transfers.answer(c.transfers, {});
    for (int answer : c.answers.mid(1)) m_dialogs.answer(answer);
    EXPECT_EQ(m_device.calls.contains("sleep"), c.sent) << c.name;
    EXPECT_EQ(m_dialogs.calls.first(), confirm(kNotice, kSleepQuestion)) << c.name;
    // A row that was cancelled has no sleep request waiting, so there is nothing to answer and no
    // alert to compare.
    if (!c.sent) continue;
    m_device.sleeps.answer(QJsonObject{}, {});
    EXPECT_EQ(m_dialogs.calls.last(), confirm(kSlept, kBackToList, false, kSleepButton));
  }
}

TEST_F(ExitFlowsTest, AFailedSleepToastsItsReason) {
  Flows flows(services());
  flows.sleep(&m_anchor);
  m_dialogs.answer(IDialogs::kOk);
  m_device.transfers.answer(std::nullopt, {});
  // The reason starts with a comma because the flow puts 休眠失败 in front, giving 休眠失败,code:5. The
  // power commands instead show a given reason as the whole text.
  m_device.sleeps.answer(std::nullopt, QStringLiteral(",code:5"));
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page 休眠失败,code:5"});
  EXPECT_TRUE(m_exits.steps.isEmpty());
}

TEST_F(ExitFlowsTest, AnAlertWithoutAWindowStillLeaves) {
  m_session.record->setAdmin(1);
  Flows flows(services());
  flows.power(DevicePower::Reboot, &m_anchor);
  m_dialogs.answer(IDialogs::kOk);
  // Switched off after the question was answered, so just the success alert finds no window.
  // Nobody can confirm it, yet the leave must still come after the usual second, or the user would
  // stay on a device that is restarting.
  m_dialogs.hasWindow = false;
  // An empty object counts as success too: what matters is that a value arrived.
  m_device.powers.answer(QJsonObject{}, {});
  m_clock.advance(1000);
  EXPECT_EQ(m_exits.steps, kLeaveSteps);
}

// In local mode the user gets a notice with no cancel button and stays. Otherwise the leave runs
// inside the call, with no alert and no delay: the steps are compared without moving the clock.
TEST_F(ExitFlowsTest, SwitchingDeviceLeavesExceptInLocalMode) {
  Flows flows(services());
  m_session.record->setLoginMode(1);
  flows.switchDevice(&m_anchor);
  EXPECT_EQ(m_dialogs.calls, QStringList{confirm(kUnavailableTitle, kUnavailable, false)});
  EXPECT_TRUE(m_exits.steps.isEmpty());
  m_session.record->setLoginMode(0);
  flows.switchDevice(&m_anchor);
  EXPECT_EQ(m_exits.steps, kLeaveSteps);
  EXPECT_TRUE(m_device.calls.isEmpty()) << "nothing is sent to the device";
}

// ---- The typed confirmation --------------------------------------------------------------------

TEST_F(ExitFlowsTest, ThePhraseMustMatchExactly) {
  // The required phrase depends on both the role and the setup, so there is one row for each of
  // the three phrases.
  struct Case {
    const char *name;
    int admin;
    bool isUnbind;
    QString phrase;
  };
  const QList<Case> cases{
      {"delete another user", 1, false, QStringLiteral("我要删除")},
      {"unbind", 1, true, QStringLiteral("我要解绑，删除全部数据")},
      {"leave", 0, true, QStringLiteral("我要解除")},
  };
  for (const Case &c : cases) {
    m_session.record->setAdmin(c.admin);
    Flows flows(services());
    // An empty setup with uid 2000 means another user, because the signed-in user has uid 1000.
    // The unbind setup is chosen by role and covers both unbinding and leaving.
    Pop::Setup setup = c.isUnbind ? Pop::unbindSetup(c.admin > 0) : Pop::Setup{};
    if (!c.isUnbind) setup.user.uid = QStringLiteral("2000");
    Pop pop(&flows, setup);
    pop.setView(&m_anchor);
    // Near misses: a space before, a space after, nothing, the first two characters, and the
    // phrase twice. They rule out trimming the input and accepting a prefix or a longer text that
    // contains the phrase.
    for (const QString &typed :
         {" " + c.phrase, c.phrase + " ", QString(), c.phrase.left(2), c.phrase + c.phrase}) {
      m_toasts.clear();
      pop.tapSure(typed);
      EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page 请输入”" + c.phrase + "“"}) << c.name;
    }
    // Checked after all five attempts, so none of them reached the device or the account server.
    EXPECT_TRUE(m_device.calls.isEmpty()) << c.name;
    EXPECT_TRUE(m_account.calls.isEmpty()) << c.name;
  }
}

TEST_F(ExitFlowsTest, TheManagerPageOpensUnbindOrLeaveByRole) {
  // The page sends no request itself: it picks a setup by the role of the current record and hands
  // it out in unbindRequested, for the confirmation to be opened with.
  QZSettingDeviceDetailModel page(services());
  QSignalSpy asked(&page, &QZSettingDeviceDetailModel::unbindRequested);
  page.unbind(&m_anchor);
  m_session.record->setAdmin(0);
  page.unbind(&m_anchor);
  // Both setups are read from the recorded signals below, so two emissions must exist.
  ASSERT_EQ(asked.size(), 2);
  const auto admin = asked[0][0].value<Pop::Setup>();
  const auto user = asked[1][0].value<Pop::Setup>();
  EXPECT_EQ(admin.titleString, "确认解绑Marvek家庭存储？");
  EXPECT_EQ(user.titleString, "确认解除？");
  Flows flows(services());
  EXPECT_EQ(Pop(&flows, user).phrase(), kLeavePhrase);
  // The record is put back to the role the setup was made for before the phrase is read, since the
  // phrase has to match the session's role.
  m_session.record->setAdmin(1);
  EXPECT_EQ(Pop(&flows, admin).phrase(), kUnbindPhrase);

  m_session.record->setLoginMode(1);
  page.unbind(&m_anchor);
  EXPECT_EQ(asked.size(), 2) << "local mode gets the notice";
  EXPECT_EQ(m_dialogs.calls.last(), confirm(kUnavailableTitle, kUnavailable, false));
}

TEST_F(TypedConfirmTest, UnbindClearsLocalDataOnlyAfterBothRequestsSucceed) {
  for (const Outcome &c : kOutcomes) {
    // open() does not clear these two, and both are compared for each outcome.
    m_cache.steps.clear();
    m_exits.steps.clear();
    const auto confirmation = open(Pop::unbindSetup(true));
    confirmation->pop.tapSure(kUnbindPhrase);
    EXPECT_TRUE(m_cache.steps.isEmpty()) << c.name << ": nothing local goes before the requests";
    EXPECT_EQ(m_device.calls, QStringList{"clearUsers"}) << c.name;
    // The reason is passed in the successful run as well, where it must not appear.
    m_device.clears.answer(c.deviceOk ? std::optional(QJsonObject{}) : std::nullopt, "删除用户失败");
    if (!c.deviceOk) {
      // The whole list is compared, so the progress must be hidden before the failure is shown and
      // not stay on the page. The account server is not asked after a refusal by the device.
      EXPECT_EQ(m_toasts.calls(),
                (QStringList{"showProgress page 正在解绑...", "hide", "makeToast page 删除用户失败"}));
      EXPECT_TRUE(m_account.calls.isEmpty()) << c.name;
    } else {
      EXPECT_EQ(m_account.calls, QStringList{"unbind SN1 tok"}) << c.name;
      m_account.unbinds.answer(c.accountOk ? std::optional(QJsonValue(QJsonObject{})) : std::nullopt,
                               "解绑失败");
    }
    // True for both failing outcomes. Local data and the session must then be untouched, so that
    // the user can try again.
    if (!c.accountOk) {
      EXPECT_TRUE(m_cache.steps.isEmpty()) << c.name;
      EXPECT_TRUE(m_exits.steps.isEmpty()) << c.name;
      if (c.deviceOk) EXPECT_EQ(m_toasts.calls().last(), "makeToast page 解绑失败") << c.name;
      continue;
    }
    EXPECT_EQ(m_cache.steps, (QStringList{"transferStore", "tempFolders"}));
    EXPECT_EQ(m_dialogs.calls.last(), confirm(kUnbound, kBackToList, false, kGotIt));
    m_dialogs.answer(IDialogs::kOk);
    // The queues are cleared twice: once by the unbind itself and again inside the leave routine,
    // so six steps are recorded. The leave follows the answer at once, without the second the
    // power commands wait.
    EXPECT_EQ(m_exits.steps, (QStringList{"clearTransferQueues"} + kLeaveSteps));
  }
}

TEST_F(TypedConfirmTest, LeaveAsksTheDeviceFirstThenTheAccountServer) {
  // Set once before the loop: the failed runs leave the session as it was, and the exits are a
  // recorder that does not end it.
  m_session.record->setAdmin(0);
  for (const Outcome &c : kOutcomes) {
    m_exits.steps.clear();
    m_cache.steps.clear();
    const auto confirmation = open(Pop::unbindSetup(false));
    confirmation->pop.tapSure(kLeavePhrase);
    // Leaving deletes the user's own account, uid 1000, from the device. The same uid goes to the
    // account server next, along with the token and serial.
    EXPECT_EQ(m_device.calls, QStringList{"deleteUser 1000"}) << c.name;
    EXPECT_TRUE(m_account.calls.isEmpty()) << c.name << ": the device is asked first";
    m_device.deletes.answer(c.deviceOk ? std::optional(QJsonObject{}) : std::nullopt, "删除用户失败");
    if (c.deviceOk) {
      EXPECT_EQ(m_account.calls, QStringList{"removeUser tok SN1 1000"}) << c.name;
      // The account server's success is a plain number here, not an object.
      m_account.removes.answer(c.accountOk ? std::optional(QJsonValue(1)) : std::nullopt, "移除失败");
    }
    if (!c.accountOk) {
      // One ternary covers both failures: the toast carries the reason of whichever request
      // failed, and it is the sole entry, so leaving shows no progress.
      EXPECT_EQ(m_toasts.calls(),
                QStringList{c.deviceOk ? "makeToast page 移除失败" : "makeToast page 删除用户失败"})
          << c.name;
      EXPECT_TRUE(m_exits.steps.isEmpty()) << c.name;
      EXPECT_TRUE(m_cache.steps.isEmpty()) << c.name;
      continue;
    }
    EXPECT_EQ(m_dialogs.calls.last(), confirm(kLeft, kBackToList, false, kGotIt));
    m_dialogs.answer(IDialogs::kOk);
    EXPECT_EQ(m_exits.steps, (QStringList{"clearTransferQueues"} + kLeaveSteps));
  }
}

TEST_F(TypedConfirmTest, DeletingAnotherUserLeavesLocalQueuesAloneAndReportsFailures) {
  for (const Outcome &c : kOutcomes) {
    int refreshed = 0;
    Pop::Setup setup;
    setup.user.uid = QStringLiteral("2000");
    // Counts how often the caller is told to refresh. The counter is declared before the
    // confirmation and so outlives the callback that refers to it.
    setup.tapSureBlock = [&refreshed] { ++refreshed; };
    const auto confirmation = open(setup);
    Pop &pop = confirmation->pop;
    EXPECT_EQ(pop.title(), kDeleteTitle);
    QSignalSpy closed(&pop, &Pop::closeRequested);
    pop.tapSure(kDeletePhrase);
    m_device.deletes.answer(c.deviceOk ? std::optional(QJsonObject{}) : std::nullopt, "删除用户失败");
    if (c.deviceOk) {
      EXPECT_EQ(m_account.calls, QStringList{"removeUser tok SN1 2000"});
      m_account.removes.answer(c.accountOk ? std::optional(QJsonValue(1)) : std::nullopt, "移除失败");
    }
    // The panel closes exactly one second after success, pinned at 999 ms and 1000 ms. After a
    // failure it stays open past that moment and the callback does not run.
    m_clock.advance(999);
    EXPECT_EQ(closed.size(), 0) << c.name;
    m_clock.advance(1);
    EXPECT_EQ(closed.size(), c.accountOk ? 1 : 0) << c.name;
    EXPECT_EQ(refreshed, c.accountOk ? 1 : 0) << c.name;
    if (!c.accountOk)
      EXPECT_EQ(m_toasts.calls(),
                QStringList{c.deviceOk ? "makeToast page 移除失败" : "makeToast page 删除用户失败"})
          << c.name;
  }
  // Neither list was cleared between the outcomes, so this one check covers all three runs,
  // including the successful one.
  EXPECT_TRUE(m_exits.steps.isEmpty()) << "deleting someone else never touches this client's queues";
  EXPECT_TRUE(m_cache.steps.isEmpty());
}

// The setup carries no sign of unbinding, just a uid equal to the session's own. Together with the
// administrator role that is enough to change title, detail, phrase and request: clearUsers is
// sent, not a deletion of uid 1000.
TEST_F(ExitFlowsTest, AnAdministratorsOwnAccountFromTheUserPanelMeansUnbind) {
  Flows flows(services());
  Pop::Setup setup;
  setup.user.uid = QStringLiteral("1000");
  Pop pop(&flows, setup);
  EXPECT_EQ(pop.title(), kUnbindTitle);
  EXPECT_EQ(pop.detail(), kUnbindDetail);
  EXPECT_EQ(pop.phrase(), kUnbindPhrase);
  pop.tapSure(kUnbindPhrase);
  EXPECT_EQ(m_device.calls, QStringList{"clearUsers"});
}

}  // namespace
