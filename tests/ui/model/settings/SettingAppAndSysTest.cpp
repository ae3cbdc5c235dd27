// The settings window's view models with recording fakes and the fake clock:
// the tab strip, the identity labels and copies, the network tab's rule, the
// safe-box change and reset with their message order, the shared-user rows,
// the sharing tab's reloads and invitations, and the device-manager flows.
#include "ui/model/settings/window/SettingAppAndSysViewModel.h"

#include "fakes/FakeSettingsWindowPorts.h"
#include "ui/model/settings/device/DeviceExitFlows.h"

#include "utils/TzGuard.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace SettingAppAndSysTestFile {  // own names in a unity batch

namespace {

using VM = SettingAppAndSysViewModel;
using Box = SettingAppAndSysSafeBoxModel;
using Tab = VM::Tab;

// Plays the settings window's flows step by step: a test presses something on the view model,
// answers the dialog or request that is then waiting, and compares whole recorded logs, which pins
// the order as well as the content. Flows are chains, so a request exists once its dialog has been
// confirmed, and the closing message once the request has succeeded; answers must be given in that
// order. The fakes belong to the fixture and keep their logs across view models, so a test clears
// a log before comparing it again.
const QStringList kLeaveSteps{"endSession", "closeSessionWindows", "clearTransferQueues", "resetDeviceCount",
                              "showDeviceList"};

// Goes through the parser of Users itself, so a test names just the keys it cares about and the
// parser decides what the missing ones become.
Users member(const QJsonObject &entry) {
  return Users::initUserWithDictionary(entry);
}

// Adds a named view and a factory to the shared window fixture, which supplies the fakes and
// signIn(). Sign-in and device facts may be changed before make() or, for the rights checks, on a
// view model that already exists.
class SettingAppAndSysTest : public windowfakes::SettingsWindowFixture {
 protected:
  SettingAppAndSysTest() { m_view.setObjectName(QStringLiteral("window")); }
  // The view is set before the caller gets the view model, since toasts are recorded with its
  // name. The caller owns the result, and as a local it is destroyed before the fakes.
  std::unique_ptr<VM> make() {
    auto vm = std::make_unique<VM>(services());
    vm->setView(&m_view);
    return vm;
  }
  // The whole log entry for a toast: "window" is the object name set in the constructor.
  QString toast(const QString &text) { return QStringLiteral("makeToast window ") + text; }
  QObject m_view;
};

// ---- Tabs and the basic tab ---------------------------------------------------------------

TEST_F(SettingAppAndSysTest, TabsByAtagAndAnUnknownAtagOnlyResets) {
  // The loop below includes 1005, the network tab, which can't be selected without this device
  // fact.
  m_device.facts.fiveBays = true;
  auto vm = make();
  EXPECT_EQ(vm->tab(), Tab::Basic);
  for (int atag = 1000; atag <= 1005; ++atag) {
    vm->selectTab(atag);
    // The tag is the enum's own number, so a tab whose value changed would no longer match its
    // button.
    EXPECT_EQ(vm->tab(), static_cast<Tab>(atag)) << atag;
  }
  for (int atag : {999, 1006, 0, -1}) {
    // Selects a valid tab first; otherwise an empty tab could be left over from the round before
    // and the check would prove nothing. 999 and 1006 are the direct neighbours of the valid
    // range.
    vm->selectTab(1001);
    vm->selectTab(atag);
    EXPECT_FALSE(vm->tab().has_value()) << atag;
  }
}

TEST_F(SettingAppAndSysTest, ReopeningShowsTheBasicTabWithEverySafeBoxFieldEmpty) {
  auto vm = make();
  // Leaves the basic tab, or the check after appear() would hold even if appear() reset nothing.
  vm->selectTab(1004);
  for (Box::Field f : {Box::Field::Old, Box::Field::New, Box::Field::Repeat, Box::Field::Reset})
    vm->safeBox().setText(f, QStringLiteral("secret1"));
  // With the eye open, New works on its plain twin while the other fields stay on their hidden
  // ones, so appear() has to empty both kinds.
  vm->safeBox().toggleEye(Box::Field::New);
  vm->appear();
  EXPECT_EQ(vm->tab(), Tab::Basic);
  for (Box::Field f : {Box::Field::Old, Box::Field::New, Box::Field::Repeat, Box::Field::Reset}) {
    EXPECT_TRUE(vm->safeBox().pair(f).hidden.isEmpty());
    EXPECT_TRUE(vm->safeBox().pair(f).plain.isEmpty());
  }
}

TEST_F(SettingAppAndSysTest, SerialNumberShowsWholeAndEveryCopyTakesTheWholeValue) {
  // Lengths 14, 18, 7 and 6: a display that cut long numbers, or treated short ones differently,
  // would fail on one of them.
  for (const QString &sn : {QStringLiteral("DEMO0000000001"), QStringLiteral("VQJ2024P7000012345"),
                            QStringLiteral("ABCDEFG"), QStringLiteral("ABCDEF")}) {
    signIn(1, sn);
    auto vm = make();
    EXPECT_EQ(vm->identityText(VM::Identity::Serial), sn);
    // The clipboard fake collects texts over the loop, so it is emptied to show that one copy adds
    // exactly one text.
    m_clipboard.texts.clear();
    vm->copy(VM::Identity::Serial);
    EXPECT_EQ(m_clipboard.texts, QStringList{sn});
  }
  auto vm = make();
  m_clipboard.texts.clear();
  m_toasts.clear();
  vm->copy(VM::Identity::Uid);
  vm->copy(VM::Identity::Address);
  vm->copy(VM::Identity::Mac);
  EXPECT_EQ(m_clipboard.texts, (QStringList{"1000", "192.168.1.20", "02:00:00:00:00:01"}));
  // QStringList(3, x) is a list of three equal entries: one toast for each copy.
  EXPECT_EQ(m_toasts.calls(), QStringList(3, toast(VM::kCopied)));
}

TEST_F(SettingAppAndSysTest, NetworkTabForAnAdministratorOfAP7Only) {
  struct Case {
    int admin;
    bool p7;
    bool visible;
  };
  // Both conditions are needed. The -1 case shows that the administrator flag must equal 1: a
  // plain test for nonzero would let it through.
  for (const Case &c :
       {Case{1, true, true}, Case{0, true, false}, Case{1, false, false}, Case{-1, true, false}}) {
    signIn(c.admin, QStringLiteral("SN"));
    m_device.facts.fiveBays = c.p7;
    auto vm = make();
    EXPECT_EQ(vm->networkVisible(), c.visible) << c.admin << c.p7;
    vm->selectTab(1005);
    // The rule holds for selecting as well as for showing: where the tab is hidden, its tag leaves
    // no tab selected.
    EXPECT_EQ(vm->tab().has_value(), c.visible);
  }
}

TEST_F(SettingAppAndSysTest, BasicAndTransferControlsStoreTheSettingsAndClearCacheEmptiesRecordsAndTemp) {
  auto vm = make();
  vm->setAutoLogin(false);
  vm->setPrintLog(false);
  EXPECT_FALSE(vm->autoLogin());
  EXPECT_FALSE(vm->printLog());
  // The list starts with the current count, marked by a leading space, and then offers 1 to 5, so
  // the current value appears twice.
  EXPECT_EQ(vm->countItems(true), (QStringList{" 3", "1", "2", "3", "4", "5"}));
  // Index 0 is the entry of the current value, so choosing it leaves the stored 3 as it is.
  vm->chooseCount(true, 0);
  EXPECT_EQ(m_settings.get(Settings::kUploadConcurrency), 3);
  // Because of that extra first entry, an index from 1 to 5 equals the count it stands for: index
  // 5 stores 5. The flag picks the upload count when true and the download count when false.
  vm->chooseCount(true, 5);
  vm->chooseCount(false, 2);
  EXPECT_EQ(m_settings.get(Settings::kUploadConcurrency), 5);
  EXPECT_EQ(m_settings.get(Settings::kDownloadConcurrency), 2);
  // The first entry follows the stored value, so the list has to be built again after a choice.
  EXPECT_EQ(vm->countItems(true).first(), " 5");
  vm->setOverwrite(false);
  EXPECT_FALSE(vm->overwrite());
  vm->clearCache();
  // The transfer records go first, then the temporary folders, and one toast reports both.
  EXPECT_EQ(m_cache.steps, (QStringList{"transferStore", "tempFolders"}));
  EXPECT_EQ(m_toasts.calls(), QStringList{toast(VM::kCacheCleared)});
  // A store that could not be started afresh is told, not "缓存已清空".
  m_toasts.clear();
  m_cache.storeResets = false;
  vm->clearCache();
  EXPECT_EQ(m_toasts.calls(), QStringList{toast("清空未完成：传输记录无法重建，请重启客户端后再试")});
}

// ---- Safe box --------------------------------------------------------------------------------

TEST_F(SettingAppAndSysTest, SafeBoxChangeChecksInOrderAndSendsTheVisibleText) {
  struct Case {
    QString old, fresh, repeat, toast;
  };
  const QString six = QStringLiteral("123456");
  // Each case fails more than one check or sits just past a limit, which fixes the order. "a b"
  // with two empty fields is told about the space, not the emptiness; "abc" is too short, yet the
  // mismatch of the new passwords is told first; 21 characters and 5 characters lie one outside
  // the range of 6 to 20.
  const Case cases[] = {
      {"a b", "", "", QStringLiteral("密码不允许含空格!")},
      {"", "", "", QStringLiteral("密码不允许为空!")},
      {"abc", "1234567", "7654321", QStringLiteral("密码输入不一致！")},
      {QString(21, 'x'), six, six, QStringLiteral("旧密码长度应该为6-20位")},
      {six, "12345", "12345", QStringLiteral("新密码长度应该为6-20位")},
  };
  auto vm = make();
  Box &box = vm->safeBox();
  for (const Case &c : cases) {
    m_toasts.clear();
    box.setText(Box::Field::Old, c.old);
    box.setText(Box::Field::New, c.fresh);
    box.setText(Box::Field::Repeat, c.repeat);
    box.modifyPassword();
    EXPECT_EQ(m_toasts.calls(), QStringList{toast(c.toast)}) << c.old.toStdString();
    // No question is asked until the checks have passed.
    EXPECT_TRUE(m_dialogs.calls.isEmpty());
  }
  // The new password typed into its visible plain twin is what is sent.
  box.setText(Box::Field::Old, six);
  box.toggleEye(Box::Field::New);
  box.setText(Box::Field::New, QStringLiteral("abcdef"));
  // Repeat keeps its eye closed, so the comparison must work between New's plain text and Repeat's
  // hidden text.
  box.setText(Box::Field::Repeat, QStringLiteral("abcdef"));
  // Filled to show below that a successful change empties the fields of the change form and leaves
  // the reset form alone.
  box.setText(Box::Field::Reset, QStringLiteral("kept-as-is"));
  box.modifyPassword();
  ASSERT_EQ(m_dialogs.calls, QStringList{"confirm 提示 确认修改保险箱密码？ cancel:1"});
  m_dialogs.answer(IDialogs::kOk);
  // The request goes out after the confirmation, with the old password first and the new one
  // second.
  EXPECT_EQ(m_safeBox.log, QStringList{"modify 123456 abcdef"});
  m_toasts.clear();
  m_safeBox.answer();
  EXPECT_EQ(m_toasts.calls(), QStringList{toast(Box::kChanged)});
  EXPECT_TRUE(box.pair(Box::Field::New).plain.isEmpty());
  EXPECT_TRUE(box.pair(Box::Field::Old).hidden.isEmpty());
  // Reset belongs to the other form and keeps its text.
  EXPECT_EQ(box.pair(Box::Field::Reset).hidden, "kept-as-is");
}

TEST_F(SettingAppAndSysTest, SafeBoxResetLengthsThenStopsTheQueuesAndForgetsTheRecords) {
  auto vm = make();
  Box &box = vm->safeBox();
  struct Case {
    QString password;
    bool asks;
  };
  // The lengths 6 and 20 are accepted and 5 and 21 are not. "p p p p" has 7 characters, so it fits
  // the range and can fail only because of its spaces.
  for (const Case &c :
       {Case{QString(6, 'p'), true}, Case{QString(20, 'p'), true}, Case{QString(21, 'p'), false},
        Case{QString(5, 'p'), false}, Case{"p p p p", false}}) {
    m_dialogs.calls.clear();
    m_toasts.clear();
    box.setText(Box::Field::Reset, c.password);
    box.resetSafeBox();
    EXPECT_EQ(m_dialogs.calls.size(), c.asks ? 1 : 0) << c.password.toStdString();
    // Cancelling closes the question without a request, which the empty log after the loop
    // confirms.
    if (c.asks) m_dialogs.answer(IDialogs::kCancel);
  }
  // The toasts are cleared in every round, so what is left here comes from the last case.
  EXPECT_EQ(m_toasts.calls(), QStringList{toast(QStringLiteral("密码不允许含空格!"))});
  EXPECT_TRUE(m_safeBox.log.isEmpty()) << "cancelled: nothing sent";

  box.setText(Box::Field::Reset, QStringLiteral("secret7"));
  box.resetSafeBox();
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 确认重置保险箱？ " + Box::kResetQuestion + " cancel:1");
  m_dialogs.answer(IDialogs::kOk);
  m_safeBox.fail(QStringLiteral("密码错误"));
  EXPECT_EQ(m_toasts.calls().last(), toast("密码错误"));
  // After a failed reset the queues and the records must stay, since the safe box still exists.
  EXPECT_TRUE(m_transferLog.isEmpty());
  // Pressed again without typing: a failure keeps the password in its field, and the log below
  // holds "secret7" twice.
  box.resetSafeBox();
  m_dialogs.answer(IDialogs::kOk);
  m_safeBox.answer();
  EXPECT_EQ(m_safeBox.log, (QStringList{"delete secret7", "delete secret7"}));
  // The comparison covers the order too: the queues stop before their records are deleted.
  EXPECT_EQ(m_transferLog, (QStringList{"stopAndClear", "deleteRecords"}));
  EXPECT_TRUE(box.pair(Box::Field::Reset).hidden.isEmpty());
}

// ---- Sharing ---------------------------------------------------------------------------------

TEST_F(SettingAppAndSysTest, SharedUserRows) {
  // 1700000000 is 22:13:20 UTC on 14 November 2023, which is 06:13:20 on the 15th at UTC+8;
  // without a fixed zone the first expected date would depend on the machine.
  testkit::TzGuard zone("Asia/Shanghai");  // the dates below as a machine there shows them
  // (a user without a creation time has none: "-", in every zone)
  const QString center = QStringLiteral("https://center.example");
  struct Case {
    QJsonObject entry;
    SharedUserRow row;
  };
  const Case cases[] = {
      {{{"uid", "7"}, {"nickname", ""}, {"admin", 1}, {"create_at", 1700000000}},
       {"7", "管理员", "2023-11-15", std::nullopt}},
      {{{"uid", "8"}, {"avatar", "12345678"}}, {"8", "被分享用户", "-", std::nullopt}},
      {{{"uid", "9"}, {"nickname", "Bo"}, {"avatar", "native://img/a.png"}},
       {"Bo", "被分享用户", "-", QUrl("https://center.example/img/a.png")}},
      {{{"uid", "9"}, {"avatar", "http://cdn.example/a.png"}},
       {"9", "被分享用户", "-", QUrl("http://cdn.example/a.png")}},
      {{{"uid", "9"}, {"avatar", "file:///etc/passwd"}}, {"9", "被分享用户", "-", std::nullopt}},
      {{{"uid", "9"}, {"avatar", "data:image/png;base64,AAAA"}}, {"9", "被分享用户", "-", std::nullopt}},
      {{{"nickname", "NoUid"}}, {"NoUid", "被分享用户", "-", std::nullopt}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SharedUserRow::of(member(c.entry), center), c.row) << c.row.name.toStdString();
}

TEST_F(SettingAppAndSysTest, EachSharingSelectionReloadsAndAnEmptyReplyEmptiesTheTable) {
  auto vm = make();
  QSignalSpy shown(vm.get(), &VM::sharedUsersChanged);
  vm->selectTab(1002);
  // Selecting the tab that is already open asks again, so two requests are now waiting.
  vm->selectTab(1002);
  ASSERT_EQ(m_members.requests.size(), 2);
  // Requests are answered by index: 0 is the first selection and 1 the second.
  m_members.answer(0, {member({{"uid", "1"}}), member({{"uid", "2"}})});
  EXPECT_EQ(vm->sharedRows().size(), 2);
  m_members.fail(1, QStringLiteral("网络异常"));
  EXPECT_EQ(vm->sharedRows().size(), 2) << "a failure keeps the list";
  EXPECT_EQ(m_toasts.calls(), QStringList{toast("网络异常")});
  vm->selectTab(1002);
  // Answered requests keep their place, so the third selection has index 2. An empty list is a
  // valid answer and replaces the rows, unlike a failure.
  m_members.answer(2, {});
  EXPECT_TRUE(vm->sharedRows().isEmpty());
  // Signals came from the two successful replies; the failure sent none, as the rows did not
  // change.
  EXPECT_EQ(shown.count(), 2);
}

TEST_F(SettingAppAndSysTest, InvitationsForAdministratorsOnly) {
  auto vm = make();
  QSignalSpy qr(vm.get(), &VM::showQrCode);
  vm->addSharedUser();
  vm->addSharedUser();
  // A second press before the first reply is not held back: each one sends its own request with
  // the token and the serial number.
  EXPECT_EQ(m_account.calls, (QStringList{"inviteCode tok DEMO00000001", "inviteCode tok DEMO00000001"}));
  m_account.codes.answer(QJsonObject{{"code", "C1"}}, {});
  m_account.codes.answer(QJsonObject{{"code", "C2"}}, {});
  ASSERT_EQ(qr.count(), 2);
  EXPECT_EQ(qr.at(1).at(0).toString(), "C2");
  vm->addSharedUser();
  vm->addSharedUser();
  // The code must be text: a number is not shown as a QR code, and neither is the failed request
  // after it.
  m_account.codes.answer(QJsonObject{{"code", 42}}, {});
  m_account.codes.answer(std::nullopt, QStringLiteral("无法生成邀请码"));
  EXPECT_EQ(qr.count(), 2);
  // Changes the sign-in under the existing view model: the right is looked up at the press, not
  // remembered from its creation.
  signIn(0, QStringLiteral("SN"));
  m_account.calls.clear();
  vm->addSharedUser();
  EXPECT_TRUE(m_account.calls.isEmpty());
  EXPECT_EQ(m_toasts.calls().last(), toast(VM::kNoShareRight));
}

// The members and invitations live on the account server: a local-mode
// sign-in asks nothing and is told that the tab needs an account, where a
// request would have failed with a network text.
TEST_F(SettingAppAndSysTest, ALocalModeSignInIsToldSharingNeedsAnAccount) {
  m_members.listable = false;
  auto vm = make();
  vm->selectTab(1002);
  vm->addSharedUser();
  EXPECT_TRUE(m_members.requests.isEmpty());
  EXPECT_TRUE(m_account.calls.isEmpty());
  // One toast comes from selecting the tab and one from the button; both stop before a request.
  EXPECT_EQ(m_toasts.calls(), (QStringList{toast(VM::kLocalMode), toast(VM::kLocalMode)}));
}

// ---- Device manager --------------------------------------------------------------------------

TEST_F(SettingAppAndSysTest, ANonAdministratorsShutdownSendsNothing) {
  signIn(0, QStringLiteral("SN"));
  auto vm = make();
  vm->shutdown();
  vm->restart();
  // Not even the "raid" question is sent, so the administrator check comes before everything else
  // in both flows.
  EXPECT_TRUE(m_device.calls.isEmpty());
  EXPECT_EQ(m_toasts.calls(), QStringList(2, toast(DeviceExitFlows::kNotAdmin)));
}

TEST_F(SettingAppAndSysTest, ACancelledRaidWarningEndsTheFlow) {
  m_device.rebuilding = true;
  auto vm = make();
  vm->shutdown();
  ASSERT_EQ(m_dialogs.calls.size(), 1);
  EXPECT_TRUE(m_dialogs.calls.first().contains(DeviceExitFlows::kRaidWarning));
  m_dialogs.answer(IDialogs::kCancel);
  // A second dialog would be the next step of the shutdown; the cancel must keep it from opening.
  EXPECT_EQ(m_dialogs.calls.size(), 1);
  // The device was asked about the rebuild and nothing more, so no power command went out.
  EXPECT_EQ(m_device.calls, QStringList{"raid"});
}

TEST_F(SettingAppAndSysTest, DeviceListOneSecondAfterARestartAndAtOnceAfterAnUnbind) {
  auto vm = make();
  // The steps must be answered in turn: the question, the power request, then the closing message.
  // The delay begins once that message is confirmed.
  vm->restart();
  m_dialogs.answer(IDialogs::kOk);
  m_device.powers.answer(QJsonObject{{"result", true}}, {});
  m_dialogs.answer(IDialogs::kOk);  // "知道了"
  // Stops one millisecond short of the second, so the single step that follows shows the exact
  // moment of leaving.
  m_clock.advance(999);
  EXPECT_TRUE(m_exits.steps.isEmpty());
  m_clock.advance(1);
  EXPECT_EQ(m_exits.steps, kLeaveSteps);

  m_exits.steps.clear();
  m_dialogs.calls.clear();
  vm->unbind();
  EXPECT_EQ(m_dialogs.calls,
            QStringList{"confirm " + VM::kUnbindTitle + " " + VM::kUnbindMessage + " cancel:1"});
  m_dialogs.answer(IDialogs::kOk);
  // The device is cleared first, and its success starts the unbind at the account server, which is
  // answered next.
  m_device.clears.answer(QJsonObject{{"result", true}}, {});
  m_deviceAccount.unbinds.answer(QJsonObject(), {});
  EXPECT_TRUE(m_cache.steps.contains("transferStore")) << "records go after the unbind succeeded";
  m_dialogs.answer(IDialogs::kOk);
  // The queues are cleared twice: once by the unbind itself and once more within the leave steps.
  // The clock isn't moved here, so a delayed exit would fail.
  EXPECT_EQ(m_exits.steps, QStringList{"clearTransferQueues"} + kLeaveSteps) << "at once";

  // Anyone else leaves: the device first, then the account server.
  signIn(0, QStringLiteral("SN"));
  m_exits.steps.clear();
  m_dialogs.calls.clear();
  vm->unbind();
  EXPECT_EQ(m_dialogs.calls,
            QStringList{"confirm " + VM::kLeaveTitle + " " + VM::kLeaveMessage + " cancel:1"});
  m_dialogs.answer(IDialogs::kOk);
  // The device is asked to delete the signed-in user's own uid; this request has to succeed before
  // the account server is asked.
  EXPECT_EQ(m_device.calls.last(), "deleteUser 1000");
  m_device.deletes.answer(QJsonObject{{"result", true}}, {});
  m_deviceAccount.removes.answer(QJsonValue(1), {});
  // The settings window's own words for it.
  EXPECT_EQ(m_dialogs.calls.last(), "confirm 恭喜解绑成功 App将退回到设备列表界面... cancel:0 ok:知道了");
  m_dialogs.answer(IDialogs::kOk);
  EXPECT_EQ(m_exits.steps, QStringList{"clearTransferQueues"} + kLeaveSteps);
}

}  // namespace

}  // namespace SettingAppAndSysTestFile
