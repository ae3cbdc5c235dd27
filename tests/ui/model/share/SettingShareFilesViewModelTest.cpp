// The share window's rules: titles, the size and count limits around the
// device-app check, the validity, the exact requests of both link back ends,
// the clipboard's exact text, a failed link that leaves nothing to copy, the
// member tiles without the signed-in user, sharing with users (its limits,
// its close after 2 s on the fake clock) and when it is offered.
#include "ui/model/share/SettingShareFilesViewModel.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "ui/model/share/NetworkShareService.h"
#include "ui/model/share/ShareRecords.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace {

using sharefakes::user;

// The name is whatever follows the last slash, so "/docs/a.txt" gives "a.txt" and "/c" gives "c".
// The default size 5 and type "txt" turn up again in the exact file list that the account-server
// test expects, so changing a default breaks that text.
FileAttributeInfoPtr file(const QString &path, qint64 size = 5, const QString &type = "txt") {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = path;
  f->fileName = path.section(u'/', -1);
  f->fileType = type;
  f->fileLength = size;
  return f;
}

class SettingShareFilesViewModelTest : public ::testing::Test {
 protected:
  // Uid 1000 is the signed-in user that the member test expects to find left out. An empty feature
  // set sends links to the account server; the device test puts 44 in and calls make() again.
  void SetUp() override {
    UserInfo me;
    me.setUid(QStringLiteral("1000"));
    facts.record = me;
    facts.center = QStringLiteral("https://center.example");
    facts.features = {};
    make();
  }
  // Replaces the model but keeps the fakes, so recorded calls, clipboard texts and toasts carry
  // over from one model to the next. A test that loops over cases has to clear whatever it counts
  // before it calls this again.
  void make() {
    SettingShareFilesViewModel::Services s;
    s.share = &share;
    s.users = &users;
    s.clipboard = &clipboard;
    s.appGate = &gate;
    s.facts = &facts;
    s.scheduler = &clock;
    // A fixed time makes the requests that carry one comparable as exact text.
    s.now = [] { return qint64(1700000000); };
    model = std::make_unique<SettingShareFilesViewModel>(s);
    QObject::connect(model.get(), &SettingShareFilesViewModel::toastRequested,
                     [this](const QString &t) { toasts << t; });
  }
  // A link for one file up to the link request.
  void linkFor(const FileAttributeInfoPtr &f) {
    model->setFiles({f});
    model->tapShareBtn();
    // A fatal assertion only leaves this helper, not the test that called it, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE. It also needs an empty call list on entry, because the
    // answers go to calls by index.
    ASSERT_EQ(share.calls.size(), 1);
    // The reply spells the path with a double slash while the file has "/docs/a.txt"; the two must
    // still match or no link request follows. The id is 2^40, too big for 32 bits, so a narrowed
    // id would show up in the request.
    share.answerJson(0, R"([{"id":1099511627776,"path":"/docs//a.txt"}])");
    ASSERT_EQ(share.calls.size(), 2);
  }

  sharefakes::RecordingShareService share;
  sharefakes::FakeAccountUsers users;
  sharefakes::RecordingClipboard clipboard;
  sharefakes::ScriptedAppGate gate;
  sessionfakes::FakeSessionFacts facts;
  testkit::FakeScheduler clock;
  // Declared after the fakes and so destroyed before them, since it works through pointers to
  // them.
  std::unique_ptr<SettingShareFilesViewModel> model;
  QStringList toasts;
};

TEST_F(SettingShareFilesViewModelTest, TitlesForOneAndSeveralFiles) {
  EXPECT_EQ(model->title(), "");
  model->setFiles({file("/docs/a.txt")});
  EXPECT_EQ(model->title(), "a.txt");
  model->setFiles({file("/docs/a.txt"), file("/docs/b.txt"), file("/c")});
  // The count includes the file that is named: three files give the first name and a 3.
  EXPECT_EQ(model->title(), "“a.txt”等3个文件");
  model->setFiles({});
  model->tapShareBtn();
  EXPECT_EQ(toasts, QStringList{"未选择分享的文件"});
  // With nothing selected the tap ends at the toast, before the app check is even asked.
  EXPECT_TRUE(gate.codes.isEmpty());
}

TEST_F(SettingShareFilesViewModelTest, TwentyGibibytesAreTheLimitAndSeveralFilesAreRefusedAfterTheAppCheck) {
  const QString refused = "一次只能分享一个小于20G的文件或文件夹";
  struct Case {
    const char *name;
    FileRecords files;
    bool asked;
  };
  // 20 * 1024^3 is 21474836480, and that size still passes: the limit is inclusive and one byte
  // more is refused. The two small files show that the number of files is refused by itself,
  // whatever their size.
  const Case cases[] = {
      {"exactly 20 GiB", {file("/docs/a.txt", 21474836480LL)}, true},
      {"one byte more", {file("/docs/a.txt", 21474836481LL)}, false},
      {"two files", {file("/docs/a.txt"), file("/docs/b.txt")}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    share.calls.clear();
    gate.codes.clear();
    toasts.clear();
    make();
    model->setFiles(c.files);
    model->tapShareBtn();
    EXPECT_EQ(gate.codes, QStringList{"drvshare"}) << "the app check comes first";
    // The one request is for the file's details; it stays unanswered here, so no link request
    // follows it.
    EXPECT_EQ(share.texts().size(), c.asked ? 1 : 0);
    EXPECT_EQ(toasts, c.asked ? QStringList() : QStringList{refused});
  }
  // A check that does not let the link through sends nothing.
  share.calls.clear();
  gate.passes = false;
  make();
  model->setFiles({file("/docs/a.txt")});
  model->tapShareBtn();
  EXPECT_TRUE(share.calls.isEmpty());
}

TEST_F(SettingShareFilesViewModelTest, TheDeviceKeepsLinksWithFeature44AndGetsTheValidityInSeconds) {
  facts.features = {44};
  // The validity goes out in seconds, a day being 86400: seven days are 7 * 86400 = 604800 and
  // fourteen are 1209600.
  const std::pair<ShareValidity, qint64> cases[] = {{ShareValidity::OneDay, 86400},
                                                    {ShareValidity::SevenDays, 604800},
                                                    {ShareValidity::FourteenDays, 1209600}};
  for (const auto &[validity, seconds] : cases) {
    SCOPED_TRACE(seconds);
    share.calls.clear();
    make();
    model->setValidity(validity);
    ASSERT_NO_FATAL_FAILURE(linkFor(file("/docs/a.txt")));
    EXPECT_EQ(share.calls[0].text, "fileDetailsByPath [/docs/a.txt]");
    // The text is compared whole, so the order of the keys matters; QJsonObject keeps them sorted,
    // which puts duration first and type last.
    EXPECT_EQ(share.calls[1].text,
              QStringLiteral(
                  R"(deviceLinks create {"duration":%1,"path":["/docs/a.txt"],"title":"a.txt","type":"1"})")
                  .arg(seconds));
  }
  // This answers the link request that the last pass of the loop left open. The earlier passes
  // never got an answer, so the clipboard and the toasts are still untouched at this point.
  share.answerJson(1, R"({"code":"Ab12","password":"x9y8","web_url":"http://192.168.1.5/share"})");
  EXPECT_EQ(model->mode(), ShareMode::Result);
  // The code is added to the device's address after a slash.
  EXPECT_EQ(model->linkText(), "http://192.168.1.5/share/Ab12");
  EXPECT_EQ(model->codeText(), "提取码：x9y8");
  EXPECT_EQ(model->mainButtonTitle(), "复制链接密码");
  EXPECT_EQ(model->secondaryButtonTitle(), "关闭") << "the link is made: nothing is left to cancel";
  EXPECT_EQ(model->bodyHeight(), 150);
  // The text was copied when the answer came in, without another tap.
  ASSERT_EQ(clipboard.texts.size(), 1);
  // Comparing UTF-8 bytes makes a different colon or a changed line break fail, even where the two
  // texts look alike on screen.
  EXPECT_EQ(clipboard.texts[0].toUtf8(), QByteArray("\xE9\x93\xBE\xE6\x8E\xA5\xEF\xBC\x9A"
                                                    "http://192.168.1.5/share/Ab12\n"
                                                    "\xE6\x8F\x90\xE5\x8F\x96\xE7\xA0\x81\xEF\xBC\x9A"
                                                    "x9y8"));
  EXPECT_TRUE(toasts.isEmpty()) << "the new link is shown, not toasted";
  // Once the link is there the same button copies it again, and this time the toast confirms it.
  model->tapShareBtn();
  EXPECT_EQ(clipboard.texts.size(), 2);
  EXPECT_EQ(clipboard.texts[1], clipboard.texts[0]);
  EXPECT_EQ(toasts, QStringList{"复制成功"});
}

TEST_F(SettingShareFilesViewModelTest, TheAccountServerGetsTheFileListWithTheDeviceIdsWhole) {
  ASSERT_NO_FATAL_FAILURE(linkFor(file("/docs/a.txt")));
  // No validity was set, so 604800 shows that seven days is the default. The fid is the id from
  // the details reply, found by path, while name, size and type come from the selected file and
  // the time from the fixed clock.
  EXPECT_EQ(
      share.calls[1].text,
      R"(accountCreateLink a.txt 604800 [{"fid":1099511627776,"name":"a.txt","size":5,"time":1700000000,"type":"txt"}])");
  share.answerJson(1, R"({"code":"L0000001","password":"1001"})");
  // The reply holds only a code and a password; the address in front comes from the session's
  // center address plus "/s/#/".
  EXPECT_EQ(model->linkText(), "https://center.example/s/#/L0000001");
  ASSERT_EQ(clipboard.texts.size(), 1);
  EXPECT_EQ(clipboard.texts[0], "链接：https://center.example/s/#/L0000001\n提取码：1001");
}

TEST_F(SettingShareFilesViewModelTest, AFailedLinkLeavesNothingToCopy) {
  struct Case {
    const char *name;
    // Each answer goes to call 1, the link request, because linkFor has already answered the
    // details request at index 0.
    std::function<void(sharefakes::RecordingShareService &)> answer;
    QString toast;
  };
  // A refusal passes on the server's reason after the fixed prefix. A reply that lacks the code or
  // the password counts as a failure as well, with one common text for both.
  const Case cases[] = {
      {"refused", [](auto &s) { s.fail(1, "请求失败"); }, "链接分享失败，请求失败"},
      {"no code", [](auto &s) { s.answerJson(1, R"({"password":"1"})"); }, "链接分享失败，返回的链接不完整"},
      {"no password", [](auto &s) { s.answerJson(1, R"({"code":"c"})"); }, "链接分享失败，返回的链接不完整"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    share.calls.clear();
    toasts.clear();
    make();
    ASSERT_NO_FATAL_FAILURE(linkFor(file("/docs/a.txt")));
    c.answer(share);
    EXPECT_EQ(toasts, QStringList{c.toast});
    EXPECT_EQ(model->mode(), ShareMode::Link);
    EXPECT_FALSE(model->hasLink());
    EXPECT_EQ(model->mainButtonTitle(), "创建链接");
    EXPECT_EQ(model->secondaryButtonTitle(), "取消");
    // The clipboard is not cleared between the cases, so this also covers the passes before.
    EXPECT_TRUE(clipboard.texts.isEmpty());
    // The main button makes a link again; it never copies an old one.
    model->tapShareBtn();
    // Two calls come from linkFor and the third from this tap, so a failed attempt does not block
    // the next one.
    EXPECT_EQ(share.calls.size(), 3);
    EXPECT_TRUE(clipboard.texts.isEmpty());
  }
  // Details that name none of the files make no file list.
  share.calls.clear();
  toasts.clear();
  make();
  model->setFiles({file("/docs/a.txt")});
  model->tapShareBtn();
  share.answerJson(0, R"([{"id":5,"path":"/other"}])");
  // The reply is valid but its only path belongs to another file. Without an id there is nothing
  // to link, so the attempt stops after the first call.
  EXPECT_EQ(toasts, QStringList{"合成json失败"});
  EXPECT_EQ(share.calls.size(), 1);
  // Refused details say why and end the attempt.
  share.calls.clear();
  toasts.clear();
  make();
  model->setFiles({file("/docs/a.txt")});
  model->tapShareBtn();
  share.fail(0, "文件不存在");
  // A refusal at this first step is shown as the bare reason, without the prefix that a failed
  // link request gets.
  EXPECT_EQ(toasts, QStringList{"文件不存在"});
  EXPECT_EQ(share.calls.size(), 1);
}

TEST_F(SettingShareFilesViewModelTest, MembersLeaveOutTheSignedInUserAndNameTheRestInReplyOrder) {
  model->setFiles({file("/docs/a.txt")});
  // Created after setFiles, so it counts only the changes that appear() and its answer bring.
  QSignalSpy changed(model.get(), &SettingShareFilesViewModel::membersChanged);
  model->appear();
  ASSERT_EQ(users.requests.size(), 1);
  // The signed-in user sits in the middle of the reply, so the test can tell tags counted over the
  // tiles kept from tags counted over the reply: 1002 is third in the reply but gets 101, not 102.
  users.answer(0, {user("1001", "小明", "native://avatar/1.png"), user("1000", "我"), user("1002", ""),
                   user("1003", "Alice", "file:///etc/passwd")});
  ASSERT_EQ(model->members().size(), 3);
  EXPECT_EQ(model->members()[0].name, "小明");
  EXPECT_EQ(model->members()[0].avatar, "https://center.example/avatar/1.png");
  EXPECT_EQ(model->members()[0].tag, 100);
  EXPECT_EQ(model->members()[1].name, "1002") << "an empty nickname shows the uid";
  EXPECT_EQ(model->members()[1].tag, 101);
  EXPECT_EQ(model->members()[2].tag, 102);
  // Four users arrive but the view is told once, after the whole list is in place.
  EXPECT_EQ(changed.count(), 1);
  for (const auto &m : model->members()) EXPECT_FALSE(m.ticked);
  // Showing the window again asks again and the newest answer counts.
  model->toggleMember(0);
  model->appear();
  model->appear();
  // The requests now have indexes 0, 1 and 2, and the newest is answered first. The late answer to
  // request 1 must be dropped, or the old user would replace the new one.
  users.answer(2, {user("1004", "新")});
  users.answer(1, {user("1001", "旧")});
  ASSERT_EQ(model->members().size(), 1);
  EXPECT_EQ(model->members()[0].name, "新");
  // The first tile was ticked before the list was read again; a tick does not pass to whoever
  // takes that place.
  EXPECT_FALSE(model->members()[0].ticked);
  model->appear();
  users.fail(3, "获取用户列表失败");
  // The toast is a fixed text here; the reason given by the service is not shown.
  EXPECT_EQ(toasts, QStringList{"请求邀请的用户失败"});
}

TEST_F(SettingShareFilesViewModelTest,
       SharingWithUsersSendsTheTickedUidsInTileOrderAndClosesTwoSecondsLater) {
  model->setFiles({file("/docs/a.txt")});
  model->chooseSegment(SettingShareFilesViewModel::kUsersTag);
  EXPECT_EQ(model->mode(), ShareMode::Users);
  EXPECT_EQ(model->mainButtonTitle(), "分享");
  EXPECT_EQ(model->bodyHeight(), 200);
  model->appear();
  users.answer(0, {user("1001", "a"), user("1002", "b"), user("1003", "c")});
  // No tile is ticked yet, so this tap only toasts. The exact list of requests checked further
  // down proves that it sent nothing.
  model->tapShareBtn();
  EXPECT_EQ(toasts, QStringList{"未选择用户！"});
  // The third tile is ticked before the first, yet the request lists 1001 before 1003, so the
  // order is that of the tiles and not of the clicks. Toggling the second tile twice leaves it
  // out.
  model->setMemberTicked(2, true);
  model->toggleMember(0);
  model->toggleMember(1);
  model->toggleMember(1);
  QSignalSpy closed(model.get(), &SettingShareFilesViewModel::closeRequested);
  model->tapShareBtn();
  ASSERT_EQ(share.texts(), QStringList{"shareWithUsers [/docs/a.txt] 1700000000 [1001,1003]"});
  share.fail(0, "权限拒绝");
  EXPECT_EQ(toasts.last(), "好友分享失败，权限拒绝");
  // The ticks survive the failure, so the same users can be tried again without choosing them
  // anew.
  model->tapShareBtn();
  share.answer(1);
  EXPECT_EQ(toasts.last(), "好友分享成功");
  // The close is due at 2000 ms: nothing at 1999, one signal a millisecond later. The clock did
  // not move between the failed and the successful try, so a count of one also shows that the
  // failure scheduled no close.
  clock.advance(1999);
  EXPECT_EQ(closed.count(), 0);
  clock.advance(1);
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(SettingShareFilesViewModelTest, TwentyPathsGoToUsersAndTwentyOneAreRefused) {
  for (int count : {20, 21}) {
    SCOPED_TRACE(count);
    share.calls.clear();
    toasts.clear();
    make();
    FileRecords files;
    for (int i = 0; i < count; ++i) files.append(file(QStringLiteral("/docs/%1.txt").arg(i)));
    model->setFiles(files);
    model->chooseSegment(SettingShareFilesViewModel::kUsersTag);
    model->appear();
    // The user requests are not cleared between the passes, so the second pass has to answer index
    // 1; the last index fits both.
    users.answer(users.requests.size() - 1, {user("1001", "a")});
    // With a user ticked, the number of files is the only reason left for a refusal.
    model->toggleMember(0);
    model->tapShareBtn();
    EXPECT_EQ(share.calls.size(), count == 20 ? 1 : 0);
    // The request for 20 files is never answered, so no success toast is expected.
    EXPECT_EQ(toasts, count == 20 ? QStringList() : QStringList{"单次最多分享一个20个文件"});
  }
}

TEST_F(SettingShareFilesViewModelTest, UsersAreOfferedOnlyWhenEveryFileIsInTheUsersOwnSpace) {
  // One file outside is enough to withdraw the offer: a path without a leading slash, or one under
  // "/.SafeBox". The mixed pair appears in both orders so that looking at only the first or last
  // file would fail, and an empty selection is not offered either.
  const std::pair<FileRecords, bool> cases[] = {
      {{file("/docs/a.txt")}, true},
      {{file("/docs/a.txt"), file("/b.txt")}, true},
      {{file("/docs/a.txt"), file("public/b.txt")}, false},
      {{file("public/b.txt"), file("/docs/a.txt")}, false},
      {{file("/.SafeBox/x.txt")}, false},
      {{}, false},
  };
  for (const auto &[files, offered] : cases) {
    model->setFiles(files);
    EXPECT_EQ(model->usersOffered(), offered) << files.size();
    model->chooseSegment(SettingShareFilesViewModel::kUsersTag);
    // One model serves all cases. The second ends in Users mode and the third expects Link, so the
    // mode must not linger when the new files rule it out.
    EXPECT_EQ(model->mode(), offered ? ShareMode::Users : ShareMode::Link);
  }
}

TEST(ShareTilesTest, TheTileAreaHoldsEveryRowOfTheTilesPlaced) {
  // Five tiles fit in a row, and n rows take n * 78 + 4: six tiles need two rows, 2 * 78 + 4 =
  // 160, and 100 tiles need twenty, 1564. No tiles take no height, not even the extra 4.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 82}, {5, 82}, {6, 160}, {10, 160}, {11, 238}, {100, 1564}};
  for (const auto &[tiles, height] : cases) EXPECT_EQ(ShareRecords::tileAreaHeight(tiles), height) << tiles;
  // Tiles count from zero, so tile 7 is the third in the second row: 7 % 5 = 2 columns across and
  // 7 / 5 = 1 row down.
  EXPECT_EQ(ShareRecords::tileX(7), 2 * 78);
  EXPECT_EQ(ShareRecords::tileY(7), 78);
}

// A local-mode session holds the device's access token where the account
// token would be: the account server is not asked for the device's users.
TEST(NetworkAccountUsersTest, OnlyAnAccountSignInAsksTheAccountServer) {
  struct Case {
    qint64 loginMode;
    const char *token;
    // The first row has a token but the wrong mode, the last the right mode but no token; both
    // conditions are needed.
    bool canList;
  } cases[] = {{1, "device-token", false}, {0, "account-token", true}, {0, "", false}};
  for (const Case &c : cases) {
    UserInfo record;
    record.setLoginMode(c.loginMode);
    record.setAccess_token(QString::fromLatin1(c.token));
    DRVGlobalInfo::setGlobalUserInfo(record);
    EXPECT_EQ(NetworkAccountUsers().canList(), c.canList) << c.loginMode << " " << c.token;
  }
  // The user record is global to the process, so it is put back for the tests that run after this
  // one. The checks above are not fatal, so this line is reached even when one fails.
  DRVGlobalInfo::reset();
}

}  // namespace
