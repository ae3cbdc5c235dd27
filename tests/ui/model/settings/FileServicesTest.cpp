// The file-service pages' logic: the LAN account sheet's checks and what it
// sends, the security page's routing, the Samba and WebDAV rows and
// switches, and the Samba folder choice. Device answers come from the
// recording fake; bad answers leave the pages working.
#include "ui/model/settings/services/SafeLANSettingModel.h"
#include "ui/model/settings/services/SambaMainViewModel.h"
#include "ui/model/settings/services/SambaPathSettingModel.h"
#include "ui/model/settings/services/SettingSafeViewModel.h"
#include "ui/model/settings/services/WebDAVListViewModel.h"

#include "fakes/FakeFileServicePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace FileServicesTestFile {  // own names in a unity batch

namespace {

using servicefakes::ok;
using servicefakes::okJson;
using servicefakes::refused;
using Sheet = FileServicePageModel::Sheet;

// The texts the user reads, written out.
const QString kLanBadCharacter = QStringLiteral("不能包含字母数字下划线以外的字符");
const QString kLanMismatch = QStringLiteral("两次密码输入不相同");
const QString kLanNameBlank = QStringLiteral("用户名禁止全部都是空格！");
const QString kLanNameLength = QStringLiteral("请输入3到16位长度名称！");
const QString kLanPasswordLength = QStringLiteral("请输入6-20位数字、字母组合密码");
const QString kLanSaved = QStringLiteral("设置成功");
const QString kSambaGuestOn = QStringLiteral("请先关闭Samba匿名访问");
const QString kSambaServiceOff = QStringLiteral("请先打开Samba服务");
const QString kSafeBoxUninited = QStringLiteral("保险箱还未设置过密码");
const QString kSafeBoxUnmounted = QStringLiteral("保险箱尚未登录");

class FileServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorded toasts name their view, so this name is the "page" in every expected "makeToast
    // page ..." line.
    m_view.setObjectName("page");
    // The default user is an administrator, not in local mode, on firmware 5010301, the first
    // number above the 5010300 limit for guest access.
    setUser(1, 0, 5010301);
    // The stored session has another name than the signed-in alice, so a test can tell which of
    // the two a page has read.
    UserInfo stored;
    stored.setUserName(QStringLiteral("stored_bob"));
    m_session.stored = stored;
  }
  // An admin value of 1 is an administrator, while the tests use 0 and -1 for others. A loginMode
  // of 1 is local mode, in which the LAN password row opens a notice in place of the account
  // sheet.
  void setUser(int admin, int loginMode, qint64 verno) {
    UserInfo user;
    user.setUserName(QStringLiteral("alice"));
    user.setAdmin(admin);
    user.setLoginMode(loginMode);
    user.setSysVerno(verno);
    user.setDeviceIP(QStringLiteral("192.168.1.20"));
    m_session.record = user;
  }
  // The pages get pointers to the fixture's own fakes, so a page must not outlive the fixture.
  // Each test keeps its pages as locals for that reason.
  FileServiceServices services() { return {&m_session, &m_device, &m_toasts, &m_scheduler}; }
  QStringList toasts() const { return m_toasts.calls(); }

  // A Samba page whose four reads were answered.
  // (Requests of earlier cases are forgotten.)
  void loadSamba(SambaMainViewModel &page, const char *stat, const char *guest, const char *nmbd) {
    // The new fake is assigned into the same object, so the pointer that services() gave to an
    // already built page stays valid. It also drops replies an earlier case left waiting.
    m_device = servicefakes::FakeFileServiceDevice();
    page.setView(&m_view);
    // load() has to come before the answers, as it puts the four requests into the queues that the
    // next lines answer.
    page.load();
    m_device.accounts.answer(okJson(R"({"alisname":"lanbob"})"));
    m_device.stats.answer(okJson(stat));
    m_device.guests.answer(okJson(guest));
    m_device.scans.answer(okJson(nmbd));
    // The four reads are dropped from the record, so a test sees just the calls its own clicks
    // cause.
    m_device.calls.clear();
  }

  QObject m_view;
  sessionfakes::FakeSessionFacts m_session;
  servicefakes::FakeFileServiceDevice m_device;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_scheduler;
};

// ---- The LAN account sheet --------------------------------------------------------------------

TEST_F(FileServicesTest, LanSheetChecksInOrder) {
  // These are the shortest and the longest password allowed, 6 and 20 characters, so the cases
  // using them depend on the name alone.
  const QString p6 = "abc_12", p20 = "abcdefghij0123456789";
  // A missing problem means the input is accepted. The blank name has four characters and would
  // pass the length rule, so it needs its own check. Names count UTF-16 units, but passwords count
  // whole characters: "abcde" with a combining accent on the e is six units yet five characters,
  // and is refused for its length.
  struct Case {
    QString name, password, confirm;
    std::optional<QString> problem;
  } cases[] = {
      {"ab", p6, p6, kLanNameLength},
      {"abc", p6, p6, std::nullopt},
      {"abcdefghijklmnop", p20, p20, std::nullopt},
      {"abcdefghijklmnopq", p6, p6, kLanNameLength},
      {QString::fromUtf8("张三"), p6, p6, kLanNameLength},
      // 😀 is two UTF-16 units: two of them make a 4-unit name.
      {QString::fromUtf8("😀😀"), p6, p6, std::nullopt},
      {" \n\t ", p6, p6, kLanNameBlank},
      {"  bob  ", p6, p6, std::nullopt},
      {"bob", "abcde", "abcde", kLanPasswordLength},
      {"bob", "abcdefghij0123456789x", "abcdefghij0123456789x", kLanPasswordLength},
      // Length is checked before equality.
      {"bob", "abcde", "zzzzzzzz", kLanPasswordLength},
      {"bob", "abcdefg", "abcdefh", kLanMismatch},
      {"bob", "under_score", "under_score", std::nullopt},
      {"bob", "with-hyphen", "with-hyphen", kLanBadCharacter},
      {"bob", QString::fromUtf8("密码abcdef"), QString::fromUtf8("密码abcdef"), kLanBadCharacter},
      {"bob", "inner space", "inner space", kLanBadCharacter},
      // Surrounding blanks are refused, never trimmed away.
      {"bob", " abcdef ", " abcdef ", kLanBadCharacter},
      {"bob", "abcdef\t", "abcdef\t", kLanBadCharacter},
      // Six user-perceived characters of which one is e + combining accent.
      {"bob", QString::fromUtf8("abcde\u0301"), QString::fromUtf8("abcde\u0301"), kLanPasswordLength},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SafeLANSettingModel::check(c.name, c.password, c.confirm), c.problem)
        << c.name.toStdString() << " / " << c.password.toStdString();
  }
}

TEST_F(FileServicesTest, LanSheetSendsOnlyThePasswordAndClosesAfterSaving) {
  SafeLANSettingModel sheet(services());
  sheet.setView(&m_view);
  // Both spies are connected before load(), so no signal sent during loading can be missed.
  QSignalSpy names(&sheet, &SafeLANSettingModel::nameLoaded);
  QSignalSpy closes(&sheet, &SafeLANSettingModel::closeRequested);
  sheet.load();
  // An empty "alisname" falls through to "username", and the control character is taken out of the
  // name: "lan", U+0007 and "bob" read as "lanbob".
  m_device.accounts.answer(okJson(R"({"alisname":"","username":"lan\u0007bob"})"));
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(names[0][0].toString(), "lanbob");

  // The name has three letters and passes, so the five-letter password is what fails. The call
  // list still holds just the read, as input that fails a check is not sent.
  sheet.save("bad", "short", "short");
  EXPECT_EQ(toasts(), QStringList{"makeToast page " + kLanPasswordLength});
  EXPECT_EQ(m_device.calls, QStringList{"lan read"});

  m_toasts.clear();
  sheet.save("lanbob", "secret_1", "secret_1");
  EXPECT_EQ(m_device.calls, (QStringList{"lan read", "lan password"}));
  // The fake keeps the password in a field of its own and writes just "lan password" to the call
  // list, which lets the last line of this test search that list for the password.
  EXPECT_EQ(m_device.lastPassword, "secret_1");
  // The device's own text reaches the user unchanged, and the sheet stays open so that the save
  // can be tried again, as the next step does.
  m_device.passwords.answer(refused("修改密码失败"));
  EXPECT_EQ(toasts(), QStringList{"makeToast page 修改密码失败"});
  EXPECT_TRUE(closes.isEmpty());

  m_toasts.clear();
  sheet.save("lanbob", "secret_1", "secret_1");
  m_device.passwords.answer(ok());
  EXPECT_EQ(toasts(), QStringList{"makeToast page " + kLanSaved});
  // The close waits for the scheduler. One millisecond short of the delay nothing may have
  // happened, and the last millisecond brings exactly one close signal.
  m_scheduler.advance(SafeLANSettingModel::kCloseDelayMs - 1);
  EXPECT_TRUE(closes.isEmpty());
  m_scheduler.advance(1);
  ASSERT_EQ(closes.size(), 1);
  EXPECT_EQ(closes[0][0].toInt(), 1);
  // No toast, signal or log line carried the password.
  for (const QString &line : toasts() + m_device.calls) EXPECT_FALSE(line.contains("secret_1"));
}

TEST_F(FileServicesTest, LanSheetNameFallsBackToTheSignedInUser) {
  // The null pointer stands for a refused request. The others are an array, an object without
  // either name, one with a wrong type and an empty name, and a bare text.
  const char *replies[] = {nullptr, "[]", R"({"data":1})", R"({"alisname":5,"username":""})", R"("text")"};
  for (const char *json : replies) {
    SafeLANSettingModel sheet(services());
    QSignalSpy names(&sheet, &SafeLANSettingModel::nameLoaded);
    sheet.load();
    m_device.accounts.answer(json ? okJson(json) : refused());
    ASSERT_EQ(names.size(), 1);
    // The fallback is the user of the current session, alice, and not the stored session's
    // stored_bob. One signal comes for each reply, so the sheet gets a name even when the read
    // fails.
    EXPECT_EQ(names[0][0].toString(), "alice") << (json ? json : "refused");
  }
}

// ---- The security page -------------------------------------------------------------------------

TEST_F(FileServicesTest, SecurityRowsRouteByTheSafeBoxState) {
  using S = SettingSafeViewModel::Sheet;
  // Row 1 leads to the password sheet and row 2 to the reset sheet, but just when the box is
  // neither "uninited" nor "unmounted". A reply without a status opens the reset sheet like
  // "mounted" does, while a reply that is no object opens nothing and shows a toast.
  struct Case {
    int row;
    ServiceReply reply;
    QStringList toasts;
    QList<S> sheets;
  } cases[] = {
      {1, okJson(R"({"status":"uninited"})"), {"makeToast page " + kSafeBoxUninited}, {}},
      {2, okJson(R"({"status":"unmounted"})"), {"makeToast page " + kSafeBoxUnmounted}, {}},
      {1, okJson(R"({"status":"mounted"})"), {}, {S::SafeBoxPassword}},
      {2, okJson(R"({"status":"mounted"})"), {}, {S::SafeBoxReset}},
      {2, okJson(R"({})"), {}, {S::SafeBoxReset}},
      {1, refused("请求超时"), {"makeToast page 请求超时"}, {}},
      {1, okJson("[1]"), {"makeToast page 请求成功"}, {}},
  };
  for (const auto &c : cases) {
    SettingSafeViewModel page(services());
    page.setView(&m_view);
    QList<S> opened;
    QObject::connect(&page, &SettingSafeViewModel::openSheet, [&](S s) { opened << s; });
    m_toasts.clear();
    // The tap itself just asks the device for the status; the toast or the sheet follows from the
    // answer, so the answer has to come second.
    page.tapRow(c.row);
    m_device.safeBox.answer(c.reply);
    EXPECT_EQ(toasts(), c.toasts) << c.row;
    EXPECT_EQ(opened, c.sheets) << c.row;
  }
}

TEST_F(FileServicesTest, SecurityLanRowAndLocalMode) {
  using S = SettingSafeViewModel::Sheet;
  for (int mode : {0, 1}) {
    setUser(1, mode, 5010301);
    SettingSafeViewModel page(services());
    // An assertion that stops the test, as the lines below index the three rows directly.
    ASSERT_EQ(page.rows().size(), 3);
    EXPECT_EQ(page.rows()[0].rightString(), "设置");
    EXPECT_EQ(page.rows()[1].rightString(), "修改");
    EXPECT_EQ(page.rows()[2].rightString(), "重置");
    QList<S> opened;
    QObject::connect(&page, &SettingSafeViewModel::openSheet, [&](S s) { opened << s; });
    page.tapRow(0);
    // Row 3 lies past the last row and must be ignored, so the list below holds the one sheet from
    // row 0.
    page.tapRow(3);
    EXPECT_EQ(opened, QList<S>{mode == 1 ? S::LocalModeNotice : S::LanAccount});
    // The safe-box rows still ask the device in local mode.
    m_device.calls.clear();
    page.tapRow(1);
    EXPECT_EQ(m_device.calls, QStringList{"safebox status"});
    // The request was left unanswered on purpose of the check above, and its callback belongs to
    // this pass's page. Clearing the queue keeps it from being answered in the next pass, after
    // that page is gone.
    m_device.safeBox.waiting.clear();
  }
}

// ---- Rows ---------------------------------------------------------------------------------------

TEST_F(FileServicesTest, RowListsAndGrouping) {
  // The item values equal the row positions, and the other tests use those numbers. For Samba 0 is
  // the service, 1 guest access, 2 the scan, 3 the account name, 4 the password and 5 the folders;
  // for WebDAV 0 is the service, 2 the account name and 3 the password.
  const auto samba = SambaListViewModel::loadSambaArray("bob");
  ASSERT_EQ(samba.size(), 7);
  const auto web = SambaListViewModel::loadWebDAVArray("bob");
  ASSERT_EQ(web.size(), 5);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<int>(samba[i].item), i);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int>(web[i].webItem), i);
  // The account-name rows: the stored name, neither switch nor arrow.
  for (const auto &row : {samba[3], web[2]}) {
    EXPECT_EQ(row.rightT, "bob");
    EXPECT_FALSE(row.isSwitch);
    EXPECT_FALSE(row.isRow);
  }
  EXPECT_TRUE(samba[0].isSwitch && samba[1].isSwitch && samba[2].isSwitch && web[0].isSwitch);
  EXPECT_TRUE(samba[4].isRow && samba[5].isRow && web[3].isRow);
  // The first flag is set on rows 0 and 3 and the second on rows 2 and 5, which makes two blocks
  // of three, 0 to 2 and 3 to 5. Row 6 has neither flag.
  const QList<SambaRowGrouping> sambaGroups{{true, false},  {false, false}, {false, true}, {true, false},
                                            {false, false}, {false, true},  {false, false}};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(SambaListViewModel::sambaGrouping(samba[i].item), sambaGroups[i]) << i;
  // The same pattern gives two blocks of two here, rows 0 to 1 and 2 to 3, with row 4 outside
  // them.
  const QList<SambaRowGrouping> webGroups{
      {true, false}, {false, true}, {true, false}, {false, true}, {false, false}};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(SambaListViewModel::webDAVGrouping(web[i].webItem), webGroups[i]) << i;
  // A number just past the last row, or below zero, gives no item. A plain cast would yield an
  // enum value that names no row.
  EXPECT_FALSE(sambaListModelItemOf(7));
  EXPECT_FALSE(webDAVListModelItemOf(5));
  EXPECT_FALSE(sambaListModelItemOf(-1));
}

TEST_F(FileServicesTest, NonAdministratorsSwitchNothing) {
  for (int admin : {0, -1}) {
    setUser(admin, 0, 5010301);
    SambaMainViewModel samba(services());
    // The service is on, so the refusals below come from the missing administrator right and not
    // from the gate for a service that is off.
    loadSamba(samba, R"({"stat":"on"})", R"({"guest":"no"})", R"({"nmbd":"no"})");
    WebDAVListViewModel web(services());
    web.setView(&m_view);
    // The spies start after loading, so they count just the signals of the refused taps.
    QSignalSpy sambaChanged(&samba, &FileServicePageModel::changed);
    QSignalSpy webChanged(&web, &FileServicePageModel::changed);
    m_toasts.clear();
    for (int row : {0, 1, 2}) samba.tapSwitch(row);
    web.tapSwitch(0);
    // The record was emptied at the end of loadSamba and the WebDAV page was never loaded, so any
    // entry here would come from a tap.
    EXPECT_TRUE(m_device.calls.isEmpty()) << admin;
    EXPECT_EQ(toasts().size(), 4);
    for (const QString &t : toasts()) EXPECT_EQ(t, "makeToast page " + FileServicePageModel::kNotAdmin);
    // Each refused switch shows its row's state again.
    EXPECT_EQ(sambaChanged.size(), 3);
    EXPECT_EQ(webChanged.size(), 1);
    // The device said "on" and the refused tap did not turn the row over.
    EXPECT_TRUE(samba.rows()[0].switchStatus);
  }
}

// ---- The Samba page -----------------------------------------------------------------------------

// A device signed in to with a port in its address: the help names the host
// alone with the service's own port, never "host:port:5005".
TEST(FileServiceHelpTest, TheHelpAddressesLeaveTheSignInPortOut) {
  // A single colon starts a port, and brackets mark where an IPv6 address ends. The bare "fe80::1"
  // has colons but no port: cutting it at its last colon would leave "fe80:".
  const struct {
    const char *signedInAt;
    const char *host;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"}, {"127.0.0.1:21403", "127.0.0.1"}, {"nas.local:80", "nas.local"},
      {"[fe80::1]:8080", "[fe80::1]"},  {"fe80::1", "fe80::1"},           {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.signedInAt);
    const QString host = QString::fromUtf8(c.host);
    EXPECT_TRUE(SambaListViewModel::sambaUserText(QString::fromUtf8(c.signedInAt))
                    .contains(QStringLiteral("smb://") + host + QStringLiteral("\n")));
    const QString help =
        SambaListViewModel::webDAVHelpText(QStringLiteral("bob"), QString::fromUtf8(c.signedInAt));
    EXPECT_TRUE(help.contains(QStringLiteral("输入 dav://") + host + QStringLiteral(":5005\n")));
    EXPECT_TRUE(help.contains(QStringLiteral("访问地址为 http://") + host + QStringLiteral(":5005。")));
  }
}

// The help is written for this platform: its file managers' "connect to
// server", no other system's tools, no help control that is not there.
TEST(FileServiceHelpTest, TheHelpSpeaksOfThisPlatformsFileManagers) {
  const QString samba = SambaListViewModel::sambaUserText(QStringLiteral("192.168.1.20"));
  const QString webdav =
      SambaListViewModel::webDAVHelpText(QStringLiteral("bob"), QStringLiteral("192.168.1.20"));
  for (const QString &help : {samba, webdav}) {
    EXPECT_TRUE(help.contains(QStringLiteral("在文件管理器中打开“连接到服务器”"))) << help.toStdString();
    for (const char *foreign : {"Finder", "访达", "Mac", "⍰", "上方帮助"})
      EXPECT_FALSE(help.contains(QString::fromUtf8(foreign))) << foreign;
  }
  // The page is built without a session or a device, so making the rows must not depend on either.
  SettingSafeViewModel page(FileServiceServices{});
  EXPECT_EQ(page.rows()[0].detailString(), "Samba和WebDAV共用此账号密码");
  EXPECT_FALSE(page.rows()[0].detailString().contains("time machine"));
}

TEST_F(FileServicesTest, SambaLoadsItsFourStates) {
  SambaMainViewModel page(services());
  // Before anything is loaded, the account row shows the stored session's name. The device's
  // "alisname" replaces it once the read is answered.
  EXPECT_EQ(page.rows()[3].rightT, "stored_bob");
  loadSamba(page, R"({"stat":"on"})", R"({"guest":"yes"})", R"({"nmbd":"yes"})");
  EXPECT_TRUE(page.rows()[0].switchStatus);
  EXPECT_TRUE(page.rows()[1].switchStatus);
  EXPECT_TRUE(page.rows()[2].switchStatus);
  EXPECT_EQ(page.rows()[3].rightT, "lanbob");
  EXPECT_TRUE(page.isOpenSamba());
  EXPECT_TRUE(page.guestOn());
  // The address in this text is the one from the session record; none of the four device replies
  // carries it.
  EXPECT_EQ(page.helpUser(),
            "    * 在文件管理器中打开“连接到服务器”（或在地址栏中）\n    * 输入 smb://192.168.1.20\n"
            "    * 输入局域网账号和密码");
}

TEST_F(FileServicesTest, SambaSwitchesAskForTheOppositeAndReadBack) {
  // Each case gives the state before the tap, the firmware, the tapped row and the device's reply
  // to the change. The service at "on" sends "app samba off", and after a good reply "stat samba"
  // reads the state back. For guest access and the scan, 1 and 0 set the value and -1 reads it, so
  // a refused change ends after the first call.
  struct Case {
    const char *stat, *guest, *nmbd;
    qint64 verno;
    int row;
    ServiceReply reply;
    QStringList calls;  // after the click and its answer
    QStringList toasts;
  } cases[] = {
      {R"({"stat":"on"})", R"({"guest":"no"})", "{}", 5010301, 0, ok(), {"app samba off", "stat samba"}, {}},
      {R"({"stat":"off"})", R"({"guest":"no"})", "{}", 5010301, 0, ok(), {"app samba on", "stat samba"}, {}},
      {R"({"stat":"off"})", R"({"guest":"no"})", "{}", 5010301, 0, refused(), {"app samba on"}, {}},
      // Service off refuses guest access and the scan.
      {R"({"stat":"off"})",
       R"({"guest":"no"})",
       "{}",
       5010301,
       1,
       ok(),
       {},
       {"makeToast page " + kSambaServiceOff}},
      {R"({"stat":"off"})",
       R"({"guest":"no"})",
       "{}",
       5010301,
       2,
       ok(),
       {},
       {"makeToast page " + kSambaServiceOff}},
      {R"({"stat":"on"})", R"({"guest":"no"})", "{}", 5010301, 1, okJson("{}"), {"guest 1", "guest -1"}, {}},
      {R"({"stat":"on"})", R"({"guest":"yes"})", "{}", 5010301, 1, ok(), {"guest 0", "guest -1"}, {}},
      {R"({"stat":"on"})", R"({"guest":"no"})", "{}", 5010301, 1, refused(), {"guest 1"}, {}},
      // Guest access only on firmware above 5010300.
      {R"({"stat":"on"})", R"({"guest":"no"})", "{}", 5010300, 1, ok(), {}, {}},
      {R"({"stat":"on"})",
       R"({"guest":"no"})",
       R"({"nmbd":"yes"})",
       5010300,
       2,
       ok(),
       {"nmbd 0", "nmbd -1"},
       {}},
  };
  for (const auto &c : cases) {
    setUser(1, 0, c.verno);
    SambaMainViewModel page(services());
    loadSamba(page, c.stat, c.guest, c.nmbd);
    m_toasts.clear();
    // Connected after loading, so the count below covers just the tap and its answer.
    QSignalSpy changed(&page, &FileServicePageModel::changed);
    page.tapSwitch(c.row);
    // The service change waits in its own queue, while guest access and the scan each use one
    // queue for both the change and the read that follows.
    servicefakes::Pending<const ServiceReply &> *queue =
        c.row == 0 ? &m_device.apps : (c.row == 1 ? &m_device.guests : &m_device.scans);
    // A tap stopped by a gate sends nothing and leaves the queue empty, so there is nothing to
    // answer. Just the change is answered here; the read that follows stays waiting until the next
    // case replaces the fake.
    if (!queue->waiting.empty()) queue->answer(c.reply);
    EXPECT_EQ(m_device.calls, c.calls) << c.row << " " << c.stat;
    EXPECT_EQ(toasts(), c.toasts) << c.row;
    // A refused or failed change shows the row's state again.
    if (c.calls.size() < 2) EXPECT_EQ(changed.size(), 1) << c.row;
  }
}

// A change the device took ("result" true) is read back also when its reply
// has no "data": putting the switch back would show the state from before
// the change, and the page's gates would follow it (here the password row
// would open while the device lets guests in).
TEST_F(FileServicesTest, SambaChangeTakenWithoutDataIsReadBack) {
  // The replies are all accepted ones that carry no usable object. What the switch shows must
  // therefore come from the second request, whose answer is readBack.
  struct Case {
    const char *name;
    int row;
    ServiceReply reply;
    const char *readBack;
  } cases[] = {
      {"guest, no data", 1, ok(), R"({"guest":"yes"})"},
      {"guest, data not an object", 1, okJson(R"("done")"), R"({"guest":"yes"})"},
      {"scan, no data", 2, ok(), R"({"nmbd":"yes"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SambaMainViewModel page(services());
    loadSamba(page, R"({"stat":"on"})", R"({"guest":"no"})", R"({"nmbd":"no"})");
    m_toasts.clear();
    page.tapSwitch(c.row);
    auto &queue = c.row == 1 ? m_device.guests : m_device.scans;
    queue.answer(c.reply);
    // Checked with an assertion that stops the test, as the next answer needs the read to be
    // waiting in the queue.
    ASSERT_EQ(m_device.calls,
              c.row == 1 ? QStringList({"guest 1", "guest -1"}) : QStringList({"nmbd 1", "nmbd -1"}));
    queue.answer(okJson(c.readBack));
    EXPECT_TRUE(page.rows()[c.row].switchStatus) << "the switch shows what the device now holds";
    // The password row shows that the page's gate uses the state read back: with guest access now
    // on it is refused with a toast, while the scan has no say in it.
    page.tapRow(4);
    EXPECT_EQ(toasts(), c.row == 1 ? QStringList{"makeToast page " + kSambaGuestOn} : QStringList{});
  }
}

// A read or a change of guest access or of the scan that gets no reply is
// logged; one that comes back is not.
TEST_F(FileServicesTest, SambaFlagsWithoutAReplyAreLogged) {
  const QString guest = "读取samba匿名失败", scan = "读取samba主动扫描失败";
  // Must exist before the page loads, so that the two failed reads land in it.
  testkit::LogCapture log;
  SambaMainViewModel page(services());
  page.setView(&m_view);
  page.load();
  // The service has to be on, or the taps on guest access and the scan below would stop at their
  // gate and send nothing. The account read stays unanswered and has no part in this test.
  m_device.stats.answer(okJson(R"({"stat":"on"})"));
  m_device.guests.answer(refused());
  m_device.scans.answer(refused());
  EXPECT_TRUE(log.all().contains(guest));
  EXPECT_TRUE(log.all().contains(scan));
  for (int row : {1, 2}) {
    log.clear();
    // A refused change logs the same text as a refused read, and just one line of it, as no read
    // follows a refusal.
    page.tapSwitch(row);
    (row == 1 ? m_device.guests : m_device.scans).answer(refused());
    EXPECT_EQ(log.lines().size(), 1) << row;
    EXPECT_TRUE(log.all().endsWith(row == 1 ? guest : scan)) << log.all().toStdString();
    log.clear();
    // This tap needs two answers, one for the change and one for the read after it. An empty
    // object holds no flag, yet it is a reply and so is not logged.
    page.tapSwitch(row);
    (row == 1 ? m_device.guests : m_device.scans).answer(okJson("{}"));
    (row == 1 ? m_device.guests : m_device.scans).answer(okJson("{}"));
    EXPECT_TRUE(log.lines().isEmpty()) << log.all().toStdString();
  }
}

TEST_F(FileServicesTest, SambaRowClicksAreGated) {
  // The password row, 4, needs the service on and guest access off; local mode then decides which
  // sheet opens. The folder row, 5, needs just the service, so guest access does not stop it. The
  // account row, 3, and a row that does not exist, 9, do nothing.
  struct Case {
    const char *stat, *guest;
    int localMode;
    int row;
    QStringList toasts;
    QList<Sheet> sheets;
  } cases[] = {
      {R"({"stat":"off"})", R"({"guest":"no"})", 0, 4, {"makeToast page " + kSambaServiceOff}, {}},
      {R"({"stat":"on"})", R"({"guest":"yes"})", 0, 4, {"makeToast page " + kSambaGuestOn}, {}},
      {R"({"stat":"on"})", R"({"guest":"no"})", 0, 4, {}, {Sheet::LanAccount}},
      {R"({"stat":"on"})", R"({"guest":"no"})", 1, 4, {}, {Sheet::LocalModeNotice}},
      {R"({"stat":"off"})", R"({"guest":"no"})", 0, 5, {"makeToast page " + kSambaServiceOff}, {}},
      {R"({"stat":"on"})", R"({"guest":"yes"})", 0, 5, {}, {Sheet::Folders}},
      {R"({"stat":"on"})", R"({"guest":"no"})", 0, 3, {}, {}},
      {R"({"stat":"on"})", R"({"guest":"no"})", 0, 9, {}, {}},
  };
  for (const auto &c : cases) {
    setUser(1, c.localMode, 5010301);
    SambaMainViewModel page(services());
    loadSamba(page, c.stat, c.guest, "{}");
    m_toasts.clear();
    // A new list for each case, so a sheet opened by an earlier one cannot count here.
    QList<Sheet> opened;
    QObject::connect(&page, &FileServicePageModel::openSheet, [&](Sheet s) { opened << s; });
    page.tapRow(c.row);
    EXPECT_EQ(toasts(), c.toasts) << c.row << c.stat << c.guest;
    EXPECT_EQ(opened, c.sheets) << c.row << c.stat << c.guest;
    // Row clicks are decided from the state already loaded and send nothing to the device.
    EXPECT_TRUE(m_device.calls.isEmpty());
  }
}

TEST_F(FileServicesTest, SambaBadRepliesLeaveTheRows) {
  SambaMainViewModel page(services());
  loadSamba(page, R"({"stat":"on"})", R"({"guest":"yes"})", R"({"nmbd":"yes"})");
  // A copy of all rows, so a bad reply that changed any of them would be noticed, not just one
  // that changed the service switch.
  const auto before = page.rows();
  // An object without "stat", one with a number in it, and replies that are no object at all. Each
  // must count as no news: reading one as "off" would also lock the rows that need the service.
  const char *bad[] = {"{}", R"({"stat":1})", "[]", "null", R"("on")"};
  for (const char *json : bad) {
    page.getSambaStat();
    m_device.stats.answer(okJson(json));
    EXPECT_EQ(page.rows(), before) << json;
    EXPECT_TRUE(page.isOpenSamba());
  }
  page.getSambaStat();
  m_device.stats.answer(refused());
  EXPECT_EQ(page.rows(), before);
  // A name with control characters reads without them.
  page.load();
  // The zero character, the line break, the escape character and the direction mark U+202E go. The
  // "[31m" after the escape is plain printable text and stays, hence "abc[31md".
  m_device.accounts.answer(okJson(R"({"alisname":"a\u0000b\nc\u001b[31md\u202e"})"));
  EXPECT_EQ(page.rows()[3].rightT, "abc[31md");
}

// ---- The WebDAV page ----------------------------------------------------------------------------

TEST_F(FileServicesTest, WebDAVSwitchRowsAndHelp) {
  WebDAVListViewModel page(services());
  page.setView(&m_view);
  page.load();
  // This page makes two reads, where the Samba page makes four: it has no guest access and no
  // scan.
  EXPECT_EQ(m_device.calls, (QStringList{"lan read", "stat webdav"}));
  // There is no "alisname" in this reply, so the name comes from "username".
  m_device.accounts.answer(okJson(R"({"username":"lanbob"})"));
  m_device.stats.answer(okJson(R"({"stat":"on"})"));
  EXPECT_EQ(page.rows()[2].rightT, "lanbob");
  EXPECT_TRUE(page.rows()[0].switchStatus);
  m_device.calls.clear();

  page.tapSwitch(0);
  // The order of the answers counts: the read of the state is sent after the change has been
  // accepted, so there is nothing to answer in the second queue before that.
  m_device.apps.answer(ok());
  m_device.stats.answer(okJson(R"({"stat":"off"})"));
  EXPECT_FALSE(page.rows()[0].switchStatus);
  page.tapSwitch(0);
  m_device.apps.answer(refused());
  // The second tap asks for "on" because the state read back was "off". Its refusal ends the
  // exchange without another read, and the switch stays off.
  EXPECT_EQ(m_device.calls, (QStringList{"app webdav off", "stat webdav", "app webdav on"}));
  EXPECT_FALSE(page.rows()[0].switchStatus);

  // The password row opens the sheet even with the service off; the port
  // and account rows do nothing.
  QList<Sheet> opened;
  QObject::connect(&page, &FileServicePageModel::openSheet, [&](Sheet s) { opened << s; });
  for (int row : {1, 2, 3, 4}) page.tapRow(row);
  EXPECT_EQ(opened, QList<Sheet>{Sheet::LanAccount});

  // The help names the stored session's user and the device's address.
  const QString help = page.helpDetail();
  // The account row shows the device's lanbob at this point, but the help text takes the name of
  // the stored session.
  EXPECT_TRUE(help.contains("当前账号为stored_bob，密码使用局域网账号密码。"));
  EXPECT_TRUE(help.contains("输入 dav://192.168.1.20:5005\n"));
  // The Samba page fills this second help text; the WebDAV page leaves it empty.
  EXPECT_TRUE(page.helpUser().isEmpty());
}

// ---- The folder choice --------------------------------------------------------------------------

TEST_F(FileServicesTest, FolderChoiceReadsAndSends) {
  // Just the number 1 ticks a box; 0, 2, a text or a missing key leaves it empty. The checks stand
  // in row order, USB disk, download, owapp, while the sent line starts with download. So {true,
  // false, true} is sent as download=0 usb=1 owapp=1.
  struct Case {
    bool guest;
    ServiceReply read;
    QList<bool> checks;  // the check-box rows after the read
    QString sent;        // when confirmed untouched
  } cases[] = {
      {false,
       okJson(R"({"usbdisk":1,"download":0,"owapp":1})"),
       {true, false, true},
       "folders write download=0 usb=1 owapp=1"},
      {false,
       okJson(R"({"usbdisk":2,"download":1,"owapp":"x"})"),
       {false, true, false},
       "folders write download=1 usb=0 owapp=0"},
      {true, okJson(R"({"usbdisk":1})"), {true, false, false}, "folders write download=0 usb=1 owapp=0"},
      {false, refused(), {false, false, false}, "folders write download=0 usb=0 owapp=0"},
      {true, okJson("[1,1,1]"), {false, false, false}, "folders write download=0 usb=0 owapp=0"},
  };
  for (const auto &c : cases) {
    SambaPathSettingViewModel choice(services(), c.guest);
    // Guest access has one row fewer. The three boxes are the same, so they sit at rows 1 to 3 for
    // guests and at rows 2 to 4 otherwise.
    ASSERT_EQ(choice.rows().size(), c.guest ? 4 : 5);
    EXPECT_EQ(choice.rows()[0].title, c.guest ? "公共空间" : "个人空间");
    choice.getPathInfo();
    // A refused read, or one that is no object, leaves all boxes empty, and the choice can still
    // be confirmed; it then sends three zeros.
    m_device.folderReads.answer(c.read);
    QList<bool> checks;
    for (const auto &row : choice.rows()) {
      if (row.isCheck)
        checks << row.checkStatus;
      else
        EXPECT_FALSE(row.checkStatus);
    }
    EXPECT_EQ(checks, c.checks);
    m_device.calls.clear();
    QSignalSpy closes(&choice, &SambaPathSettingViewModel::closeRequested);
    choice.tapSure();
    EXPECT_EQ(m_device.calls, QStringList{c.sent});
    // The close comes with the answer itself. The scheduler is not moved here, unlike for the LAN
    // sheet, which waits after saving.
    m_device.folderWrites.answer(ok());
    EXPECT_EQ(closes.size(), 1);
  }
}

TEST_F(FileServicesTest, FolderChoiceTicksAndKeepsChoicesAfterARefusal) {
  // The choice is not read from the device in this test, so all boxes start empty and the ticks
  // below come from the taps alone.
  SambaPathSettingViewModel choice(services(), false);
  choice.setView(&m_view);
  QSignalSpy closes(&choice, &SambaPathSettingViewModel::closeRequested);
  choice.tapCheck(0);  // the personal space has no box
  // Row 2 is the USB disk and row 4 is owapp, which is why the sent line has those two at 1 and
  // download at 0.
  choice.tapCheck(2);
  choice.tapCheck(4);
  // The list has five rows, so 9 is past its end and must change nothing.
  choice.tapCheck(9);
  choice.tapSure();
  EXPECT_EQ(m_device.calls, QStringList{"folders write download=0 usb=1 owapp=1"});
  // After a refusal the device's text is shown and the sheet stays open with its ticks, so the
  // user can confirm again without choosing anew.
  m_device.folderWrites.answer(refused("samba请求失败"));
  EXPECT_EQ(toasts(), QStringList{"makeToast page samba请求失败"});
  EXPECT_TRUE(closes.isEmpty());
  EXPECT_TRUE(choice.rows()[2].checkStatus);
  choice.tapCancel();
  EXPECT_EQ(closes.size(), 1);
  // Still just the one write from tapSure: cancelling closes the sheet without sending the ticks.
  EXPECT_EQ(m_device.calls.size(), 1);
}

}  // namespace

}  // namespace FileServicesTestFile
