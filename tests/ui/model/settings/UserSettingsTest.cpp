// The users page, the user detail panel, the terminal panel and the
// invitation sheet, with recording fakes and the fake clock: list order and
// names, who may edit, the remark rule, the permission section's layouts, the
// exact grant and ban requests, the join of the two permission reads, the
// terminals and their delayed reload, local mode, and the invitation QR code
// read back by a real decoder.
#include "ui/model/settings/users/SettingInvitationCodeModel.h"
#include "ui/model/settings/users/SettingUserListViewModel.h"
#include "ui/model/settings/users/UserAccountDetailModel.h"
#include "ui/model/settings/users/UserTerminalManageModel.h"

#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeUserSettingsPorts.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/model/signin/QrImage.h"

#include "utils/TzGuard.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using Detail = UserAccountDetailModel;
using List = SettingUserListViewModel;

// Builds a member through the same dictionary parser that replies go through. The user name
// repeats the uid, and "alias_name" is left out when no alias is given, so a member without a
// remark has no key at all rather than an empty text.
Users user(const QString &uid, const QString &nickname = {}, bool admin = false, const QString &alias = {}) {
  QJsonObject entry{{"uid", uid}, {"username", uid}, {"nickname", nickname}, {"admin", admin}};
  if (!alias.isEmpty()) entry.insert("alias_name", alias);
  entry.insert("create_at", 1700000000);
  return Users::initUserWithDictionary(entry);
}

// The three spaces get three different answers: "rw" for share, "r" for usbdisk and a plain
// has_perm for private. A panel that mixed up two of them would therefore show a wrong level in
// the tests that read them back.
QJsonObject permReply(const QString &userName, const QJsonArray &extra = {}) {
  QJsonArray data{QJsonObject{{"username", userName}, {"perm_name", "share"}, {"perm", "rw"}},
                  QJsonObject{{"username", userName}, {"perm_name", "usbdisk"}, {"perm", "r"}},
                  QJsonObject{{"username", userName}, {"perm_name", "private"}, {"has_perm", true}}};
  for (const QJsonValue &v : extra) data.append(v);
  return QJsonObject{{"result", true}, {"data", data}};
}

// The guest state is a text, "yes" or "no", nested under "data", so the panel has to unwrap the
// reply before comparing it.
QJsonObject guestReply(const char *guest) {
  return QJsonObject{{"result", true}, {"data", QJsonObject{{"guest", guest}}}};
}

// Adds one named view to the shared fixture. The toast recorder writes the name of the view into
// each call, so "makeToast panel ..." proves the message went to the view given with setView,
// while "makeToast sheet ..." went to the input sheet.
class UserSettingsTest : public userfakes::UserPagesFixture {
 protected:
  UserSettingsTest() { m_view.setObjectName(QStringLiteral("panel")); }
  QObject m_view;
};

// ---- The list ----------------------------------------------------------------------------

TEST_F(UserSettingsTest, AdministratorsComeFirstAndEachGroupKeepsReplyOrder) {
  List list(services());
  // In Fatal mode the tester aborts the run as soon as the model's signals and row counts
  // disagree, so both the filled reply and the failed reload are checked for consistency. It is
  // declared after the list and is thus destroyed before it.
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  list.load();
  ASSERT_EQ(m_members.requests.size(), 1);
  // The groups are interleaved on purpose: u1, a1, u2, a2, u3 has to split into a1, a2 and then
  // u1, u2, u3. With two administrators in front, row 2 is the first ordinary member, which the
  // role checks below rely on.
  m_members.answer(0, {user("u1"), user("a1", {}, true), user("u2"), user("a2", {}, true), user("u3")});
  QStringList order;
  for (const Users &u : list.users()) order << *u.uid;
  EXPECT_EQ(order, (QStringList{"a1", "a2", "u1", "u2", "u3"}));
  EXPECT_EQ(list.rowCount(), 5);
  EXPECT_TRUE(list.data(list.index(0), List::AdminRole).toBool());
  EXPECT_FALSE(list.data(list.index(2), List::AdminRole).toBool());

  list.load();  // a failed list empties the page, without a message
  // Requests are numbered in the order they were sent, so 1 is the second load. The five rows of
  // the first reply must go even though the new one brought nothing.
  m_members.fail(1, QStringLiteral("无法获取"));
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_TRUE(m_toasts.calls().isEmpty());
}

TEST_F(UserSettingsTest, RowNamesFallBackFromRemarkToNicknameUidAndUserName) {
  struct Case {
    QJsonObject entry;
    QString name;
    QString nick;
  };
  // A remark takes the name and pushes the nickname into brackets: "Boss" and "(Bo)". Without a
  // remark the nickname itself is the name and the brackets stay empty, so it isn't shown twice.
  // An empty nickname counts as missing, and a null user name does no harm while there is a uid.
  const Case cases[] = {
      {{{"uid", "1"}, {"nickname", "Bo"}, {"alias_name", "Boss"}}, "Boss", "(Bo)"},
      {{{"uid", "1"}, {"nickname", "Bo"}}, "Bo", ""},
      {{{"uid", "1"}, {"nickname", ""}}, "1", ""},
      {{{"username", "dev"}}, "dev", ""},
      {{{"uid", "7"}, {"username", QJsonValue::Null}}, "7", ""},
  };
  for (const Case &c : cases) {
    const List::Row row = List::rowFor(Users::initUserWithDictionary(c.entry), QStringLiteral("1000"), false);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.nick, c.nick);
  }
  // No time is "-" in every zone, also west of UTC where 0 is on 1969-12-31.
  for (const char *name : {"America/New_York", "Asia/Shanghai", "UTC"}) {
    testkit::TzGuard zone(name);
    EXPECT_EQ(List::rowFor(Users::initUserWithDictionary(QJsonObject{{"create_at", 0}}), {}, false).detail,
              "-")
        << name;
  }
  testkit::TzGuard zone("Asia/Shanghai");  // as a machine there shows it
  // The helper's creation time 1700000000 is 2023-11-14 22:13:20 in UTC. Shanghai is eight hours
  // ahead, which gives 06:13:20 on the next day; the zone is fixed so the expected text doesn't
  // depend on the machine.
  EXPECT_EQ(List::rowFor(user("1"), {}, false).detail, "2023-11-15 06:13:20");
}

TEST_F(UserSettingsTest, EditButtonsAndTheInvitationButtonFollowTheViewer) {
  struct Case {
    int admin;
    int loginMode;
    QList<bool> editable;  // rows "1000" (own), "2000"
    bool invitation;
  };
  // All four pairs of role and login mode. The own row is editable in each of them and the other
  // row only for an administrator, whatever the mode, while the invitation button needs both an
  // administrator and login mode 0.
  for (const Case &c : {Case{1, 0, {true, true}, true}, Case{0, 0, {true, false}, false},
                        Case{1, 1, {true, true}, false}, Case{0, 1, {true, false}, false}}) {
    signIn(c.admin, c.loginMode);
    List list(services());
    EXPECT_EQ(list.invitationVisible(), c.invitation) << c.admin << c.loginMode;
    list.load();
    // The list's source depends on the mode: login mode 1 asks the device, otherwise the member
    // service is asked. The reply has to be given to the fake that holds the request.
    if (c.loginMode == 1) {
      m_device.lists.answer(QList<Users>{user("1000"), user("2000")}, {});
    } else {
      // size() - 1 picks the newest request, so the line holds however many earlier passes have
      // left behind.
      m_members.answer(m_members.requests.size() - 1, {user("1000"), user("2000")});
    }
    EXPECT_EQ((QList<bool>{list.row(0).editable, list.row(1).editable}), c.editable) << c.admin;
  }
  // Checked once after all four passes: exactly two calls means one for each local pass, and also
  // that the other two passes didn't touch the device.
  EXPECT_EQ(m_device.calls, (QStringList{"users", "users"})) << "local mode lists the device's own users";
}

TEST_F(UserSettingsTest, RemarkRuleRefusesInTheSheetAndSendsOnlyWhatPasses) {
  struct Case {
    QString text;
    QString toast;  // empty: sent
  };
  // The limit is 16 and both sides of it are tried. It isn't counted in UTF-8 bytes: sixteen
  // Chinese characters take 48 bytes and pass. The family emoji is three emoji with two joiners, 8
  // UTF-16 units but 18 bytes, and passes too.
  const Case cases[] = {
      {"a b", List::kHasBlank},
      {"", List::kEmpty},
      {QString(16, 'x'), {}},
      {QString(17, 'x'), List::kLength},
      {QString(16, QChar(0x4E2D)), {}},
      {QString(17, QChar(0x4E2D)), List::kLength},
      {QStringLiteral("👨‍👩‍👧"), {}},
  };
  List list(services());
  list.load();
  m_members.answer(0, {user("2000", "Bo", false, "Boss")});
  // The sheet is opened once and serves the whole table, because neither a refused text nor a
  // failed request closes it. The placeholder is the nickname "Bo", not the current remark "Boss".
  list.clickNick(0);
  EXPECT_EQ(m_sheets.calls, QStringList{"input 修改用户备注 请输入备注名 placeholder:Bo"});
  for (const Case &c : cases) {
    m_toasts.clear();
    m_account.calls.clear();
    m_sheets.type(c.text);
    if (c.toast.isEmpty()) {
      // The text is sent exactly as typed, followed by the uid of the clicked row.
      EXPECT_EQ(m_account.calls, QStringList{"remark " + c.text + " 2000"}) << c.text.toStdString();
      EXPECT_TRUE(m_toasts.calls().isEmpty());
      // The reply must be given in each pass, or the request would still be waiting when the next
      // text is typed. The toast carries the list's own wording, not the "x" that came with the
      // failure.
      m_account.remarks.answer(std::nullopt, "x");  // refused: the sheet stays
      EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast sheet " + List::kRemarkFailed});
      EXPECT_FALSE(m_sheets.sheet->dismissed);
    } else {
      EXPECT_TRUE(m_account.calls.isEmpty()) << c.text.toStdString();
      EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast sheet " + c.toast});
    }
  }
  // Accepted: the toast, the list again, the sheet closes.
  m_toasts.clear();
  m_sheets.type("Bob");
  m_account.remarks.answer(QJsonObject{{"alias_name", "Bob"}}, "ok");
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast sheet " + List::kRemarkDone});
  // One request from the first load and one from the accepted remark. The second stays unanswered,
  // so the sheet closes without waiting for the new list.
  EXPECT_EQ(m_members.requests.size(), 2);
  EXPECT_TRUE(m_sheets.sheet->dismissed);
}

TEST_F(UserSettingsTest, RemarkPlaceholderOnlyForAnotherMembersExistingRemark) {
  List list(services());
  list.load();
  // Each row fails one of the two conditions. "1000" has a remark but is the viewer's own row;
  // "2000" is another member but has only a nickname. Both sheets open with an empty placeholder.
  m_members.answer(0, {user("1000", "Me", false, "Self"), user("2000", "Bo")});
  list.clickNick(0);
  list.clickNick(1);
  EXPECT_EQ(m_sheets.calls, (QStringList{"input 修改用户备注 请输入备注名 placeholder:",
                                         "input 修改用户备注 请输入备注名 placeholder:"}));
}

// ---- Local mode ----------------------------------------------------------------------------

TEST_F(UserSettingsTest, LocalModeSendsNothingForRemarkTerminalsOrDeletion) {
  // The viewer is an administrator here, so the refusals below come from local mode and not from a
  // missing right.
  signIn(1, 1);
  List list(services());
  list.load();
  m_device.lists.answer(QList<Users>{user("2000")}, {});
  list.clickNick(0);
  EXPECT_EQ(m_sheets.calls, QStringList{"confirm 功能不可用 " + DeviceExitFlows::kUnavailable + " cancel:0"});

  Detail detail(services());
  detail.setView(&m_view);
  detail.loadWithUser(user("2000"));
  // Both taps return false and leave a toast on the panel, so a caller can take the result as the
  // sign not to go on.
  EXPECT_FALSE(detail.tapLoginTerminal());
  EXPECT_FALSE(detail.tapDelete());
  EXPECT_EQ(m_toasts.calls(), (QStringList{"makeToast panel " + DeviceExitFlows::kUnavailable,
                                           "makeToast panel " + DeviceExitFlows::kUnavailable}));
  SettingInvitationCodeModel invitation(services());
  invitation.load();
  // The account calls are not cleared anywhere in this test, so this one check covers everything
  // above. It includes the terminal limit, which loadWithUser requests in the other mode, and the
  // invitation code.
  EXPECT_TRUE(m_account.calls.isEmpty()) << m_account.calls.join('|').toStdString();
}

// ---- The detail panel ---------------------------------------------------------------------

TEST_F(UserSettingsTest, LoadReadsSpaceLimitAndBothPermissionsThenLaysOutOnce) {
  // The features are set before loading because the permission request is built then. With these
  // two the panel asks for four names; the test of the level choices sets none and reads back only
  // usbdisk and share.
  m_session.features = {17, 38};
  Detail detail(services());
  detail.loadWithUser(user("2000", "", false));
  EXPECT_EQ(detail.nickText(), "2000");
  EXPECT_EQ(m_device.calls, (QStringList{"space 2000", "perms 2000 usbdisk,share,private,etm", "guest"}));
  EXPECT_EQ(m_account.calls, QStringList{"limit 2000 SN1"});
  EXPECT_EQ(detail.layout(), Detail::Layout::Pending);
  // The levels can be read as soon as this reply is in: "rw" becomes the administrator level and
  // "r" the read level. Only the layout waits, since it also depends on guest access, and choosing
  // it now could show controls that the second reply has to lock.
  m_device.perms.answer(permReply("2000"), {});
  EXPECT_EQ(detail.layout(), Detail::Layout::Pending) << "waits for the guest read";
  EXPECT_EQ(detail.publicLevel(), Detail::kAdminLevel);
  EXPECT_EQ(detail.usbLevel(), Detail::kReadLevel);
  EXPECT_EQ(detail.privateAllowed(), true);
  m_device.guests.answer(guestReply("no"), {});
  EXPECT_EQ(detail.layout(), Detail::Layout::Admin);

  SpaceInfo space;
  space.usedSpace = QStringLiteral("1.50GB");
  m_device.spaces.answer(space);
  EXPECT_EQ(detail.usedSpace(), "1.50GB");
  m_account.limits.answer(QJsonObject{{"installed", 2}, {"max", 5}}, {});
  EXPECT_EQ(detail.terminalLabel(), "设备上限2/5");
  // A missing or non-numeric count is shown as 0, so the label keeps its form "installed/max" for
  // incomplete replies.
  EXPECT_EQ(Detail::terminalText(QJsonObject{{"installed", 2}}), "设备上限2/0");
  EXPECT_EQ(Detail::terminalText(QJsonObject{{"installed", "x"}, {"max", 3}}), "设备上限0/3");
  // 1e300 fits no 64-bit integer and reads as 0. 9007199254740993 is 2^53 + 1, which a double
  // would round to ...992, so the full number shows that the value is read as an integer.
  EXPECT_EQ(Detail::terminalText(QJsonObject{{"installed", 1e300}, {"max", qint64(9007199254740993LL)}}),
            "设备上限0/9007199254740993");
}

TEST_F(UserSettingsTest, EitherPermissionReadFailingStillLaysTheSectionOut) {
  // In both passes the good reply arrives first and the failing one second, so it is the failure
  // that completes the join. If only successes were counted, the section would stay Pending.
  for (int failing : {0, 1}) {
    // The fake is emptied before the new panel loads, so the answers below reach this pass's
    // requests and not leftovers.
    m_device = {};
    Detail detail(services());
    detail.loadWithUser(user("2000"));
    if (failing == 0) {
      m_device.guests.answer(guestReply("no"), {});
      m_device.perms.answer(std::nullopt, "x");
    } else {
      m_device.perms.answer(permReply("2000"), {});
      m_device.guests.answer(std::nullopt, "x");
    }
    EXPECT_EQ(detail.layout(), Detail::Layout::Admin) << failing;
    EXPECT_FALSE(detail.guestOpen()) << "a failed guest read counts as off";
  }
}

TEST_F(UserSettingsTest, PanelLayouts) {
  struct Case {
    const char *name;
    int admin;
    QString shown;  // the user shown
    const char *guest;
    Detail::Layout layout;
    QStringList details;  // public, usb, private
    bool deleteVisible;
  };
  const QString askAdmin = Detail::kAskAdmin;
  // The rows show which rule wins. The own account is laid out as such even with guest access on,
  // so that rule comes before the guest lock. A viewer who is no administrator gets Viewer even
  // for the own account. The delete button follows the administrator column in all four.
  const Case cases[] = {
      {"guest access on",
       1,
       "2000",
       "yes",
       Detail::Layout::GuestLocked,
       {Detail::kPublicLocked, Detail::kUsbLocked, Detail::kPrivateLocked},
       true},
      {"own account", 1, "me", "yes", Detail::Layout::OwnAccount, {"", "", ""}, true},
      {"not an administrator", 0, "me", "no", Detail::Layout::Viewer, {"", askAdmin, ""}, false},
      {"administrator", 1, "2000", "no", Detail::Layout::Admin, {"", "", ""}, true},
  };
  for (const Case &c : cases) {
    signIn(c.admin, 0);
    m_device = {};
    Detail detail(services());
    detail.loadWithUser(user(c.shown));
    m_device.perms.answer(permReply(c.shown), {});
    m_device.guests.answer(guestReply(c.guest), {});
    EXPECT_EQ(detail.layout(), c.layout) << c.name;
    EXPECT_EQ((QStringList{detail.publicDetail(), detail.usbDetail(), detail.privateDetail()}), c.details)
        << c.name;
    EXPECT_EQ(detail.deleteVisible(), c.deleteVisible) << c.name;
  }
}

TEST_F(UserSettingsTest, RepliesForAnotherUserOrOddValuesChangeNothing) {
  Detail detail(services());
  detail.loadWithUser(user("2000"));
  // Each entry is spoilt in one way: a valid level for another user, an unknown level text, a
  // private entry without has_perm, and two elements that are no objects. Each has to be skipped
  // by itself.
  m_device.perms.answer(
      QJsonObject{
          {"data", QJsonArray{QJsonObject{{"username", "3000"}, {"perm_name", "share"}, {"perm", "rw"}},
                              QJsonObject{{"username", "2000"}, {"perm_name", "usbdisk"}, {"perm", "x"}},
                              QJsonObject{{"username", "2000"}, {"perm_name", "private"}}, "junk", 5}}},
      {});
  EXPECT_EQ(detail.publicLevel(), "");
  EXPECT_EQ(detail.usbLevel(), "");
  // An empty optional means not known, which differs from a known refusal.
  EXPECT_FALSE(detail.privateAllowed().has_value());
}

TEST_F(UserSettingsTest, LevelChoicesSendExactRequestsForTheSpaceBeingEdited) {
  struct Case {
    Detail::Space space;
    int row;
    QString request;
  };
  // The row number picks the action: 0 grants "rw", 1 grants "r" and 2 sends a ban, which carries
  // no level. The space comes from openLevels.
  const Case cases[] = {
      {Detail::Space::Share, 0, "perm grant rw 2000 share"},
      {Detail::Space::Share, 1, "perm grant r 2000 share"},
      {Detail::Space::Share, 2, "perm ban 2000 share"},
      {Detail::Space::UsbDisk, 0, "perm grant rw 2000 usbdisk"},
      {Detail::Space::UsbDisk, 1, "perm grant r 2000 usbdisk"},
      {Detail::Space::UsbDisk, 2, "perm ban 2000 usbdisk"},
  };
  Detail detail(services());
  detail.setView(&m_view);
  detail.loadWithUser(user("2000"));
  m_device.perms.answer(permReply("2000"), {});
  m_device.guests.answer(guestReply("no"), {});
  for (const Case &c : cases) {
    m_device.calls.clear();
    m_toasts.clear();
    // openLevels has to come first, because chooseLevel gets only a row number and takes the space
    // from the one being edited. A successful set resets that to None, so each pass opens the
    // table again.
    detail.openLevels(c.space);
    EXPECT_EQ(detail.editing(), c.space);
    detail.chooseLevel(c.row);
    EXPECT_EQ(m_device.calls, QStringList{c.request});
    m_device.sets.answer(QJsonObject{{"result", true}}, {});
    EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast panel " + Detail::kPermSet});
    EXPECT_EQ(detail.editing(), Detail::Space::None);
    EXPECT_EQ(m_device.calls.last(), "perms 2000 usbdisk,share") << "read back";
    // Answers the read-back so that no permission request is left over for the next pass. Guest
    // access isn't answered again, and the layout still stays Admin afterwards.
    m_device.perms.answer(permReply("2000"), {});
  }
  EXPECT_EQ(detail.layout(), Detail::Layout::Admin);

  // Refused: the toast, the table stays, the permissions are read again.
  m_toasts.clear();
  detail.openLevels(Detail::Space::UsbDisk);
  detail.chooseLevel(1);
  m_device.sets.answer(std::nullopt, "x");
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast panel " + Detail::kPermRefused});
  // After a refusal the space stays open for another choice. The read-back follows here too, so
  // the panel ends up with what the device really holds.
  EXPECT_EQ(detail.editing(), Detail::Space::UsbDisk);
  EXPECT_EQ(m_device.calls.last(), "perms 2000 usbdisk,share");
}

TEST_F(UserSettingsTest, SwitchesSendWithoutPermAndGoBackWhenRefused) {
  m_session.features = {38};
  Detail detail(services());
  detail.loadWithUser(user("2000"));
  m_device.perms.answer(permReply("2000"), {});
  m_device.guests.answer(guestReply("no"), {});
  m_device.calls.clear();
  // Three switches are changed before any answer comes. Unlike the level table, a switch sends no
  // "rw" or "r": "perm grant 2000 usbdisk" only says that access is allowed.
  detail.setAccess(Detail::Space::Share, false);
  detail.setAccess(Detail::Space::Private, false);
  detail.setAccess(Detail::Space::UsbDisk, true);
  EXPECT_EQ(m_device.calls,
            (QStringList{"perm ban 2000 share", "perm ban 2000 private", "perm grant 2000 usbdisk"}));
  // The switch shows the new value at once, before the device has answered. That is why a refusal
  // has to put the old one back.
  EXPECT_FALSE(detail.publicAccess());
  // The answers go to the requests in sending order: share refused, private refused, usbdisk
  // accepted. Share and private were on before the click and must be on again.
  m_device.sets.answer(std::nullopt, "x");
  m_device.sets.answer(std::nullopt, "x");
  m_device.sets.answer(QJsonObject{{"result", true}}, {});
  EXPECT_TRUE(detail.publicAccess()) << "refused: back";
  EXPECT_EQ(detail.privateAllowed(), true);
  EXPECT_TRUE(detail.usbAccess());
}

TEST_F(UserSettingsTest, NothingChangesWhileGuestAccessIsOnOrForAViewerWhoIsNoAdministrator) {
  for (int admin : {1, 0}) {
    signIn(admin, 0);
    m_device = {};
    Detail detail(services());
    detail.loadWithUser(user("2000"));
    m_device.perms.answer(permReply("2000"), {});
    // Each pass leaves just one reason for the lock: an administrator with guest access on, then
    // an ordinary user with guest access off.
    m_device.guests.answer(guestReply(admin ? "yes" : "no"), {});
    // Drops the calls made by loading, so the empty list below means that none of the four
    // attempts sent anything.
    m_device.calls.clear();
    detail.openLevels(Detail::Space::Share);
    detail.chooseLevel(0);
    detail.setAccess(Detail::Space::UsbDisk, false);
    detail.setAccess(Detail::Space::Private, true);
    EXPECT_EQ(detail.editing(), Detail::Space::None);
    EXPECT_TRUE(m_device.calls.isEmpty()) << admin;
    EXPECT_FALSE(detail.privateEnabled());
    // Deletion depends on the role alone; guest access being on doesn't block it.
    EXPECT_EQ(detail.tapDelete(), admin == 1);
  }
}

// ---- Terminals -----------------------------------------------------------------------------

TEST_F(UserSettingsTest, TerminalRowsIconsAndTheUnremovableThisComputerRow) {
  struct Case {
    QJsonObject entry;
    QString icon;
    QString button;
  };
  // "mac" and "win" get the computer icon and every other client here the phone icon, also the
  // unknown "linux". The entry without an id is this computer: its button reads 本机 instead of the
  // delete text.
  const Case cases[] = {
      {{{"id", "t1"}, {"client", "mac"}}, "terminal_pc", "删除设备"},
      {{{"id", "t2"}, {"client", "win"}}, "terminal_pc", "删除设备"},
      {{{"id", "t3"}, {"client", "android"}}, "terminal_iphone", "删除设备"},
      {{{"id", "t4"}, {"client", "ios"}}, "terminal_iphone", "删除设备"},
      {{{"id", "t5"}, {"client", "linux"}, {"extra", 1}}, "terminal_iphone", "删除设备"},
      {{{"client", "mac"}}, "terminal_pc", "本机"},
  };
  for (const Case &c : cases) {
    const TerminalInfo info = TerminalInfo::fromJson(c.entry);
    EXPECT_EQ(info.iconName(), c.icon);
    EXPECT_EQ(info.buttonTitle(), c.button);
  }
  const TerminalInfo dated = TerminalInfo::fromJson({{"create_date", "2024-01-02 03:04:05"}, {"name", 7}});
  EXPECT_EQ(dated.detailText(), "最近登录时间: 2024-01-02 03:04:05");
  EXPECT_EQ(dated.name, "7");
  // A number id is shown whole; one no 64-bit integer holds is no id.
  EXPECT_EQ(TerminalInfo::fromJson({{"id", qint64(9007199254740993LL)}}).id, "9007199254740993");
  EXPECT_EQ(TerminalInfo::fromJson({{"id", 1e300}}).id, "");
}

TEST_F(UserSettingsTest, RemovingATerminalAsksThenReloadsTwoSecondsLater) {
  UserTerminalManageModel model(services());
  model.setView(&m_view);
  model.loadWithUser(user("2000"));
  EXPECT_EQ(m_account.calls, QStringList{"terminals 2000 SN1"});
  // The text "junk" is dropped, so three elements make two rows. Row 0 has no id and is therefore
  // this computer; row 1 can be removed.
  m_account.lists.answer(QJsonArray{QJsonObject{{"client", "mac"}, {"name", "this"}},
                                    QJsonObject{{"id", "t9"}, {"client", "ios"}, {"name", "phone"}}, "junk"},
                         {});
  ASSERT_EQ(model.rows().size(), 2);

  model.clickDele(0);  // this computer: nothing
  EXPECT_TRUE(m_sheets.calls.isEmpty());
  model.clickDele(1);
  EXPECT_EQ(m_sheets.calls, QStringList{"confirm 提示 是否删除这个终端? cancel:1"});
  m_sheets.answer(IDialogs::kCancel);
  EXPECT_EQ(m_account.calls.size(), 1) << "cancelled: nothing sent";

  model.clickDele(1);
  m_sheets.answer(IDialogs::kOk);
  EXPECT_EQ(m_account.calls.last(), "removeTerminal 2000 SN1 t9");
  m_account.removes.answer(QJsonObject(), {});
  // 1999 and then 1 millisecond pin the delay to exactly 2000. The accepted removal alone must not
  // request the list yet.
  m_clock.advance(1999);
  EXPECT_EQ(m_account.calls.last(), "removeTerminal 2000 SN1 t9") << "not at once";
  m_clock.advance(1);
  EXPECT_EQ(m_account.calls.last(), "terminals 2000 SN1");

  // A failed removal is toasted; a failed list keeps the rows.
  model.clickDele(1);
  m_sheets.answer(IDialogs::kOk);
  m_account.removes.answer(std::nullopt, QStringLiteral("删除失败"));
  // This answers the reload sent after the first removal, which was still waiting. Until then the
  // old rows were in place, so row 1 could be clicked again above.
  m_account.lists.answer(std::nullopt, QStringLiteral("网络异常"));
  EXPECT_EQ(m_toasts.calls(), (QStringList{"makeToast panel 删除失败", "makeToast panel 网络异常"}));
  EXPECT_EQ(model.rows().size(), 2);
}

// The serial number goes with the list only while signed in to the device;
// a failure without a text shows nothing.
TEST_F(UserSettingsTest, TerminalsAskWithTheSerialOnlyWhenSignedInAndToastNoEmptyText) {
  UserTerminalManageModel model(services());
  model.setView(&m_view);
  m_session.signedIn = false;
  model.loadWithUser(user("2000"));
  EXPECT_EQ(m_account.calls, QStringList{"terminals 2000 "});
  m_account.lists.answer(QJsonArray{QJsonObject{{"id", "t9"}, {"client", "ios"}}}, {});
  m_session.signedIn = true;
  // The flag was changed between the two requests, and the second carries the serial. So the
  // sign-in state is read for each request and not kept from loadWithUser.
  model.reload();
  EXPECT_EQ(m_account.calls.last(), "terminals 2000 SN1");
  m_account.lists.answer(std::nullopt, QString());
  model.clickDele(0);
  m_sheets.answer(IDialogs::kOk);
  m_account.removes.answer(std::nullopt, QString());
  EXPECT_TRUE(m_toasts.calls().isEmpty());
  EXPECT_EQ(model.rows().size(), 1);
}

// ---- Invitations ---------------------------------------------------------------------------

QString zbar(const QImage &image) {
  // The directory and the picture in it are deleted when the function returns.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("qr.png"));
  EXPECT_TRUE(image.save(path));
  QProcess process;
  process.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
  EXPECT_TRUE(process.waitForFinished(30000));
  // With --raw the tool prints only the decoded text and a line break. Exactly one character is
  // cut off, because trimming would also hide blanks that belong to the code.
  return QString::fromUtf8(process.readAllStandardOutput()).chopped(1);
}

TEST_F(UserSettingsTest, InvitationImageDecodesToThePrefixAndTheCodeAsSent) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) << "zbar-tools missing";
  SettingInvitationCodeModel model(services());
  model.load();
  EXPECT_EQ(m_account.calls, QStringList{"inviteCode tok SN1"});
  // The code has a blank in front and one inside. Both must come back from the decoder, which
  // shows that the model neither trims nor cleans the code before adding the prefix.
  m_account.codes.answer(QJsonObject{{"code", " Ab3 x"}}, {});
  ASSERT_FALSE(model.image().isNull());
  EXPECT_EQ(model.image().size(), QSize(150, 150));
  EXPECT_EQ(zbar(model.image()), QStringLiteral("（请使用Marvek家庭存储APP扫描添加）marvek_ Ab3 x"));
  // A second picture without the prefix checks the drawing by itself, so a failure only in the
  // line above points to the model's text.
  EXPECT_EQ(zbar(QrImage::render(QStringLiteral("Ab3x9"))), QStringLiteral("Ab3x9"));
}

TEST_F(UserSettingsTest, InvitationWithoutATextCodeLeavesTheImageEmpty) {
  // Three replies that succeed but hold no usable code: a number instead of a text, an array, and
  // an object without the key. None may be turned into a picture, not even the number 12345.
  for (const QJsonValue &data :
       {QJsonValue(QJsonObject{{"code", 12345}}), QJsonValue(QJsonArray{}), QJsonValue(QJsonObject{})}) {
    m_account = {};
    SettingInvitationCodeModel model(services());
    model.load();
    m_account.codes.answer(data, {});
    EXPECT_TRUE(model.image().isNull());
  }
  SettingInvitationCodeModel failed(services());
  failed.load();
  m_account.codes.answer(std::nullopt, "x");
  EXPECT_TRUE(failed.image().isNull());
}

// ---- Bad input ----------------------------------------------------------------------------

TEST_F(UserSettingsTest, TenThousandMembersListAndTheModelStaysUsable) {
  List list(services());
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  list.load();
  QList<Users> many;
  // Every thousandth member is an administrator: 0, 1000 and so on to 9000, ten in all. They move
  // to rows 0 to 9, so row 9 is "9000" and row 10 is the first ordinary member, "1".
  for (int i = 0; i < 10000; ++i) many.append(user(QString::number(i), {}, i % 1000 == 0));
  m_members.answer(0, many);
  EXPECT_EQ(list.rowCount(), 10000);
  EXPECT_EQ(*list.users().at(9).uid, "9000");
  EXPECT_EQ(list.data(list.index(10), Qt::DisplayRole).toString(), "1");
  EXPECT_FALSE(list.data(list.index(10000), Qt::DisplayRole).isValid());
  list.clickNick(10000);  // past the end: nothing
  EXPECT_TRUE(m_sheets.calls.isEmpty());
}

}  // namespace
