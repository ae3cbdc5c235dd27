// The Baidu netdisk page: both binding roads, paging, push and pull on old
// and new firmware, the unbinding's follow-up and the code exchange.
#include "ui/model/baidu/BaiduSyncViewModel.h"

#include "common/UserInfo.h"
#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSpacePorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>

namespace {

using baidufakes::FakeBaiduRequests;

// Sheets with their button titles; answered by the test.
class SheetDialogs : public IDialogs {
 public:
  // The sheet is written down as message|ok title|cancel title and its callback is kept, so the
  // test presses the button later and can look at the page in between. A sheet without a cancel
  // button shows "-", and an empty cancel title becomes 取消.
  bool confirm(QObject *, const ConfirmRequest &r, std::function<void(int)> done) override {
    const QString cancel = !r.showCancel             ? QStringLiteral("-")
                           : r.cancelTitle.isEmpty() ? QStringLiteral("取消")
                                                     : r.cancelTitle;
    sheets << QStringLiteral("%1|%2|%3").arg(r.message, r.okTitle, cancel);
    answers.append(std::move(done));
    return true;
  }
  bool input(QObject *, const InputRequest &, std::function<void(InputSheet &)>) override { return false; }
  QStringList sheets;
  QList<std::function<void(int)>> answers;
};

// The length is derived from the id, 1000 + fsId, so the entry with id 100 has 1100 bytes in the
// expected payloads. Folders have length 0.
FileAttributeInfoPtr netdiskEntry(const QString &path, qint64 fsId, bool dir = false) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fullName = path;
  info->fileName = path.section('/', -1);
  info->fs_id = fsId;
  info->fileLength = dir ? 0 : 1000 + fsId;
  info->fileType = dir ? QStringLiteral("dir") : QStringLiteral("txt");
  return info;
}

// The paths begin at /f0 whatever firstId is, so entries(50, 201) repeats names of the first page
// and only the ids tell the two pages apart.
FileRecords entries(int n, qint64 firstId = 1) {
  FileRecords files;
  for (int i = 0; i < n; ++i) files.append(netdiskEntry(QStringLiteral("/f%1").arg(i), firstId + i));
  return files;
}

// A valid of 0 means a usable binding and 1 an invalid one. The token and the device id are there
// in both cases, so the number alone makes the difference.
QJsonObject binding(qint64 valid) {
  return {{"oauth_valid", valid}, {"access_token", "bt-1"}, {"device_id", "bd-1"}};
}

// vm comes last and is destroyed first, before the fakes its services point to. exits keeps the
// order of the calls that leave the page, which lets a test check that the cookies go before the
// sign-out.
struct Page {
  FakeBaiduRequests requests;
  baidufakes::FakeBaiduBindWindow bindWindow;
  commandfakes::FakeFolderPicker picker;
  testkit::RecordingToasts toasts;
  sessionfakes::FakeSessionFacts facts;
  SheetDialogs dialogs;
  spacefakes::RecordingSpaceView view;
  testkit::FakeScheduler scheduler;
  AppEvents events;
  QStringList exits;  // cookies, signOut, unbindOnDevice, newFolder <path>
  bool allowListed = false;
  std::unique_ptr<BaiduSyncViewModel> vm;

  // The default firmware is the lowest one in these tests that uses the new transfer requests;
  // 5010600, one below, still gets the old ones.
  explicit Page(qint64 firmware = 5010601, QSet<int> features = {}) {
    UserInfo user;
    user.setSn(QStringLiteral("SN1"));
    user.setSysVerno(firmware);
    facts.record = user;
    facts.features = std::move(features);
    view.anchorObject.setObjectName(QStringLiteral("page"));
    SpaceServices space;
    space.dialogs = &dialogs;
    space.facts = &facts;
    space.scheduler = &scheduler;
    space.events = &events;
    BaiduSyncServices baidu;
    baidu.requests = &requests;
    baidu.bindWindow = &bindWindow;
    baidu.picker = &picker;
    baidu.toasts = &toasts;
    baidu.clearCookies = [this] { exits << "cookies"; };
    baidu.signOut = [this] { exits << "signOut"; };
    baidu.allowListed = [this] { return allowListed; };
    // Allowing the device changes what allowListed() answers from now on, so the check after a
    // finished binding can end differently from the one before it.
    baidu.allowDevice = [this] {
      exits << "allowDevice";
      allowListed = true;
    };
    baidu.newDeviceFolder = [this](const QString &in) { exits << "newFolder " + in; };
    baidu.unbindOnDevice = [this] { exits << "unbindOnDevice"; };
    baidu.appKey = QStringLiteral("appkey");
    vm = std::make_unique<BaiduSyncViewModel>(space, baidu);
    vm->setView(&view);
  }
  // Appears and answers the binding check with a valid binding, then the
  // first page with the rows.
  void bound(const FileRecords &rows) {
    vm->viewWillAppear();
    // The pending check is taken whatever its name, so the helper serves the device road and the
    // account server road alike. With feature 50 on the account server road, allowListed would
    // have to be set first for the listing to follow.
    Call check = requests.pending.isEmpty() ? Call() : requests.pending.takeFirst();
    check.ok(binding(0));
    requests.take("list").rows(rows);
  }
  using Call = baidufakes::Call;
};

// ---- Binding ---------------------------------------------------------------------

struct BindingCase {
  const char *name;
  bool multi;
  bool feature50;
  bool allowListed;
  std::optional<qint64> valid;  // nothing: the reply fails with failure
  const char *failure;
  // This is also the value expected of isOauthValid(): the page asks for a listing exactly when it
  // holds the binding to be valid.
  bool lists;
  bool placeholder;
  const char *sheet;  // the sheet asked for ("" none)
};

// GoogleTest would otherwise print the parameter as raw bytes. The name keeps the messages
// readable.
void PrintTo(const BindingCase &c, std::ostream *os) {
  *os << c.name;
}

class BaiduBindingTest : public ::testing::TestWithParam<BindingCase> {};

// The first request already shows the road: with feature 57 the device is asked with auth, without
// it the account server is. The reply is then the only thing that varies, and the listing, the
// placeholder and the sheet are compared together, so an unwanted extra reaction fails as well.
TEST_P(BaiduBindingTest, EachAnswerOfTheCheckLeadsWhereItShould) {
  const BindingCase &c = GetParam();
  QSet<int> features;
  if (c.multi) features << 57;
  if (c.feature50) features << 50;
  Page p(5010601, features);
  p.allowListed = c.allowListed;
  p.vm->viewWillAppear();
  ASSERT_EQ(p.requests.log, QStringList{c.multi ? "auth" : "server binding"});
  baidufakes::Call check = p.requests.pending.takeFirst();
  if (c.valid)
    check.ok(binding(*c.valid));
  else
    check.fail(c.failure);
  EXPECT_EQ(p.requests.waiting("list / 0 200"), c.lists);
  EXPECT_EQ(p.vm->isOauthValid(), c.lists);
  EXPECT_EQ(p.vm->isPlaceholderShown(), c.placeholder);
  EXPECT_EQ(p.dialogs.sheets.join(";"), QString(c.sheet));
  // The netdisk token is stored whenever the reply says the binding is valid.
  const bool stored = c.valid == 0;
  EXPECT_EQ(p.facts.record->baidu_accessToken().value_or(""), stored ? "bt-1" : "");
  EXPECT_EQ(p.facts.record->baidu_device_id().value_or(""), stored ? "bd-1" : "");
}

// An empty middle part means that the page gave no title for the ok button, and the dash that the
// sheet cannot be cancelled.
const char *kReauth = "百度登录失效，请重新授权登录||-";
const char *kExpired = "登录授权过期，请重新登录||取消";

// The error numbers lead the same way on both roads: -48003 to the placeholder, -48001 to a new
// authorisation, and -40001 to a new sign-in, even inside a longer text. The roads differ on an
// invalid binding, where the device's sheet also offers to unbind, and on the allow list, which
// does not hold back DeviceValid although feature 50 is set.
INSTANTIATE_TEST_SUITE_P(
    Table, BaiduBindingTest,
    ::testing::Values(
        BindingCase{"ServerValid", false, false, false, 0, "", true, false, ""},
        BindingCase{"ServerValidAllowList", false, true, true, 0, "", true, false, ""},
        BindingCase{"ServerValidOutsideAllowList", false, true, false, 0, "", false, false, kReauth},
        BindingCase{"ServerInvalid", false, false, false, 1, "", false, false, kReauth},
        BindingCase{"ServerNotBound", false, false, false, std::nullopt, "-48003", false, true, ""},
        BindingCase{"ServerExpired", false, false, false, std::nullopt, "-48001", false, false, kReauth},
        BindingCase{"ServerSession", false, false, false, std::nullopt, "登录过期 -40001", false, false,
                    kExpired},
        BindingCase{"ServerOther", false, false, false, std::nullopt, "-49001", false, false, ""},
        BindingCase{"ServerTransport", false, false, false, std::nullopt, "请求失败", false, false, ""},
        BindingCase{"DeviceValid", true, true, false, 0, "", true, false, ""},
        BindingCase{"DeviceInvalid", true, false, false, 1, "", false, false,
                    "百度登录失效，请选择重新授权登录或解绑原账号再登录|解绑后登录|重新登录"},
        BindingCase{"DeviceNotBound", true, false, false, std::nullopt, "-48003", false, true, ""},
        BindingCase{"DeviceExpired", true, false, false, std::nullopt, "-48001", false, false, kReauth},
        BindingCase{"DeviceSession", true, false, false, std::nullopt, "-40001", false, false, kExpired},
        BindingCase{"DeviceOther", true, false, false, std::nullopt, "请检查服务器", false, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// oauth_valid has to be a number and the token a text: "0" is refused although 0 would do. Such a
// reply counts neither as valid nor as expired, so there is no listing and no sheet either.
TEST(BaiduSyncViewModelTest, RepliesWithoutTheirKeysAreRefused) {
  const QJsonObject replies[] = {
      {},
      {{"oauth_valid", "0"}, {"access_token", "t"}, {"device_id", "d"}},
      {{"oauth_valid", 0}, {"device_id", "d"}},
      {{"oauth_valid", 0}, {"access_token", 7}, {"device_id", "d"}},
  };
  for (const QJsonObject &reply : replies) {
    Page p;
    p.vm->viewWillAppear();
    p.requests.take("server binding").ok(reply);
    EXPECT_FALSE(p.vm->isOauthValid());
    EXPECT_FALSE(p.requests.waiting("list"));
    EXPECT_TRUE(p.dialogs.sheets.isEmpty());
  }
  Page p;
  p.vm->viewWillAppear();
  p.requests.take("server binding").ok(QJsonArray{1, 2});
  EXPECT_FALSE(p.vm->isOauthValid());
}

TEST(BaiduSyncViewModelTest, SheetsLeadToBindingUnbindingOrSigningOut) {
  {  // re-authorisation: placeholder, binding window; a finished binding checks again
    Page p;
    p.vm->viewWillAppear();
    p.requests.take("server binding").fail("-48001");
    p.dialogs.answers.at(0)(IDialogs::kOk);
    EXPECT_TRUE(p.vm->isPlaceholderShown());
    ASSERT_EQ(p.bindWindow.opened, 1);
    // A window closed without a binding starts no check. The placeholder goes away only when the
    // check after done(true) comes back valid, not with the binding itself.
    p.bindWindow.done(false);
    EXPECT_FALSE(p.requests.waiting("server binding"));
    p.bindWindow.done(true);
    p.requests.take("server binding").ok(binding(0));
    EXPECT_FALSE(p.vm->isPlaceholderShown());
    EXPECT_TRUE(p.requests.waiting("list / 0 200"));
  }
  // Neither button of this sheet just closes it: ok asks for the unbinding, and cancel, titled
  // 重新登录, clears the cookies and then signs out.
  for (int answer : {IDialogs::kOk, IDialogs::kCancel}) {  // device road, invalid
    Page p(5010601, {57});
    p.vm->viewWillAppear();
    p.requests.take("auth").ok(binding(1));
    p.dialogs.answers.at(0)(answer);
    const QStringList expected =
        answer == IDialogs::kOk ? QStringList{"unbindOnDevice"} : QStringList{"cookies", "signOut"};
    EXPECT_EQ(p.exits, expected);
  }
  // Here the buttons have the usual sense: ok clears the cookies before signing out, cancel leaves
  // everything as it is.
  for (int answer : {IDialogs::kOk, IDialogs::kCancel}) {  // the session expired
    Page p;
    p.vm->viewWillAppear();
    p.requests.take("server binding").fail("-40001");
    p.dialogs.answers.at(0)(answer);
    const QStringList expected = answer == IDialogs::kOk ? QStringList{"cookies", "signOut"} : QStringList();
    EXPECT_EQ(p.exits, expected);
  }
}

// A device with the Baidu app outside the allow list: the account server
// says the binding is valid, the page asks to authorise again, the binding
// window binds, and the check that follows lists the netdisk (the finished
// binding allowed the device) instead of asking once more.
TEST(BaiduSyncViewModelTest, AFinishedBindingAllowsTheDeviceAndEndsInTheListing) {
  Page p(5010601, {50});
  p.vm->viewWillAppear();
  p.requests.take("server binding").ok(binding(0));
  ASSERT_EQ(p.dialogs.sheets, QStringList{kReauth});
  EXPECT_FALSE(p.requests.waiting("list"));
  p.dialogs.answers.at(0)(IDialogs::kOk);
  ASSERT_EQ(p.bindWindow.opened, 1);
  p.bindWindow.done(false);
  EXPECT_TRUE(p.exits.isEmpty()) << "a closed window allows nothing";
  p.bindWindow.done(true);
  EXPECT_EQ(p.exits, QStringList{"allowDevice"});
  // This is the same reply that led to the sheet above. What has changed is allowListed, which the
  // finished binding set by way of allowDevice.
  p.requests.take("server binding").ok(binding(0));
  EXPECT_EQ(p.dialogs.sheets.size(), 1) << "no second request to authorise";
  EXPECT_EQ(p.bindWindow.opened, 1);
  EXPECT_TRUE(p.vm->isOauthValid());
  EXPECT_FALSE(p.vm->isPlaceholderShown());
  p.requests.take("list / 0 200").rows(entries(2));
  EXPECT_EQ(p.vm->rows().count(), 2);
}

// The netdisk's folders are not the device's: a change of the device folder
// "/" (an upload, a copy or a new folder there) does not read the netdisk's
// "/" again.
TEST(BaiduSyncViewModelTest, ADeviceFolderChangeDoesNotReReadTheNetdisk) {
  Page p;
  p.bound(entries(2));
  ASSERT_EQ(p.vm->currentPath(), "/");
  // The event names exactly the path the page is showing, so a comparison of paths alone would
  // call for a reload. The clock then passes the delay after a folder change, so a reload that was
  // merely postponed would show up too.
  emit p.events.deviceFolderChanged(QStringLiteral("/"));
  p.scheduler.advance(PrivateSpaceViewModel::kFolderChangeDelayMs);
  EXPECT_FALSE(p.requests.waiting("list"));
  EXPECT_EQ(p.vm->rows().count(), 2);
}

// Here -48003 arrives while rows are shown. It takes them away and ends the binding as far as the
// page is concerned, so neither a reload nor an explicit request for the first page sends anything
// until a new check succeeds.
TEST(BaiduSyncViewModelTest, NotBoundEmptiesAShownListAndLaterLoadsSendNothing) {
  Page p;
  p.bound(entries(3));
  ASSERT_EQ(p.vm->rows().count(), 3);
  p.vm->checkBinding();
  p.requests.take("server binding").fail("-48003");
  EXPECT_EQ(p.vm->rows().count(), 0);
  EXPECT_TRUE(p.vm->isPlaceholderShown());
  p.requests.log.clear();
  p.vm->reloadCurrentPage();
  p.vm->loadPage(0);
  EXPECT_TRUE(p.requests.log.isEmpty());
}

// ---- Listing ----------------------------------------------------------------------

TEST(BaiduSyncViewModelTest, PagesOf200UntilAShortPageAndAReloadAsksForEveryRow) {
  Page p;
  p.vm->loadPage(1);  // not bound yet, and beyond the first page
  EXPECT_TRUE(p.requests.log.isEmpty());
  p.bound(entries(200));
  // 200 rows fill the page, so another one is assumed before anything is known about it.
  EXPECT_EQ(p.vm->pages(), 2);
  p.vm->loadNextPage();
  // Pages are counted from 0, so the second one is asked for as 1. Its 50 rows are fewer than 200,
  // which marks the end, and the next loadNextPage() stays silent.
  p.requests.take("list / 1 200").rows(entries(50, 201));
  EXPECT_EQ(p.vm->rows().count(), 250);
  EXPECT_EQ(p.vm->page(), 1);
  EXPECT_EQ(p.vm->pages(), 2);
  p.requests.log.clear();
  p.vm->loadNextPage();
  EXPECT_TRUE(p.requests.log.isEmpty());
  // A reload fetches both loaded pages in one request from the start: 2 times 200 makes 400.
  // Asking for 200 again would cut the 250 rows shown.
  p.vm->reloadCurrentPage();
  ASSERT_EQ(p.requests.log, QStringList{"list / 0 400"});
  p.requests.take("list").rows(entries(250));
  EXPECT_EQ(p.vm->rows().count(), 250);
}

// The netdisk's number decides, whatever the text says: -6 (the token is no
// longer accepted) alerts and shows the placeholder; anything else is toasted.
TEST(BaiduSyncViewModelTest, ListFailuresByNumber) {
  // The second text does not mention the number at all, so only the code passed beside it can lead
  // to the alert.
  const std::pair<const char *, qint64> lost[] = {
      {"百度请求失败, errno:-6", -6}, {"Invalid Bduss", -6}, {"-6", -6}};
  for (const auto &[text, code] : lost) {
    Page p;
    p.bound(entries(2));
    p.vm->reloadCurrentPage();
    p.requests.take("list").fail(text, code);
    ASSERT_EQ(p.dialogs.sheets, QStringList{"百度登录失效，请重新授权登录|重新登录|-"}) << text;
    // The alert comes first and the placeholder only with its answer. The two rows stay in the
    // list even then, unlike after a -48003 from the binding check.
    EXPECT_FALSE(p.vm->isPlaceholderShown());
    p.dialogs.answers.at(0)(IDialogs::kOk);
    EXPECT_TRUE(p.vm->isPlaceholderShown());
    EXPECT_EQ(p.vm->rows().count(), 2);
    EXPECT_TRUE(p.view.only("showToast").isEmpty()) << text;
  }
  // The last row has the wording of a lost token but another number, and the one before it has no
  // number at all. Both must end as a plain toast.
  const std::pair<const char *, std::optional<qint64>> others[] = {
      {"百度请求失败, errno:-7", -7}, {"-60", -60}, {"网络错误 -6x", std::nullopt}, {"errno:-6", -60}};
  for (const auto &[text, code] : others) {
    Page p;
    p.bound(entries(2));
    p.vm->reloadCurrentPage();
    // The result is put together by hand because one row has no number, which only an empty code
    // can express.
    baidu::BaiduResult failed = baidu::BaiduResult::failure(text);
    failed.code = code;
    p.requests.take("list").failWith(failed);
    EXPECT_TRUE(p.dialogs.sheets.isEmpty()) << text;
    EXPECT_EQ(p.view.only("showToast"), QStringList{QStringLiteral("showToast ") + text});
    EXPECT_EQ(p.vm->rows().count(), 2);
  }
}

// Every listing reply rebuilds the path bar and the tool bar before it is
// read, so a failed first listing leaves the page its buttons (the task list
// and the unbinding among them), whichever failure it was.
TEST(BaiduSyncViewModelTest, AFailedFirstListingStillShowsTheToolbar) {
  const std::pair<const char *, qint64> failures[] = {{"百度请求失败, errno:-7", -7}, {"Invalid Bduss", -6}};
  for (const auto &[text, code] : failures) {
    SCOPED_TRACE(text);
    Page p;
    p.vm->viewWillAppear();
    p.requests.take("server binding").ok(binding(0));
    // This empties the view's log, so that what is read below was caused by the listing's reply
    // alone.
    p.view.take();
    p.requests.take("list / 0 200").fail(text, code);
    const QStringList log = p.view.take();
    ASSERT_GE(log.size(), 3);
    // Only the first three calls are fixed, since what follows them depends on the failure: a
    // toast for -7, an alert for -6.
    EXPECT_EQ(log.mid(0, 3), QStringList({"stopIndicator", "setPathBar 0 [/baiduSync/]", "setToolbar"}));
    EXPECT_EQ(spacefakes::describe(p.view.toolbar).join(" "),
              "新建/新建/3001 x0 w80 hl 推送到百度/下载/3002 x90 w120 上传到设备/上传/3005 x220 w120 hl dim "
              "任务列表/传输/3003 x350 w108 解除绑定/usb_popup_icon/3004 x468 w108");
  }
}

// The buttons are laid out with gaps of 10: 0 + 80 + 10 gives 90, then 90 + 120 + 10 gives 220,
// 220 + 120 + 10 gives 350 and 350 + 108 + 10 gives 468. Button 3005, the pull to the device, is
// dimmed while nothing is selected and clear once row 1 is selected and the bar rebuilt.
TEST(BaiduSyncViewModelTest, TheToolbarAndThePathBarOfTheNetdisk) {
  Page p;
  p.bound(entries(3));
  EXPECT_EQ(spacefakes::describe(p.view.toolbar).join(" "),
            "新建/新建/3001 x0 w80 hl 推送到百度/下载/3002 x90 w120 上传到设备/上传/3005 x220 w120 hl dim "
            "任务列表/传输/3003 x350 w108 解除绑定/usb_popup_icon/3004 x468 w108");
  p.vm->reloadSelectedStatus({1});
  p.vm->reloadToolBar();
  EXPECT_FALSE(p.view.toolbar.buttons.at(2).dimmed);
  // The path bar shows /baiduSync in front of the folder, while the request names the netdisk's
  // own path, /photos. The two forms must not be mixed up.
  p.vm->enterFolderWithFileInfo(*netdiskEntry("/photos", 9, true));
  p.requests.take("list /photos 0 200").rows(entries(1));
  EXPECT_EQ(p.view.only("setPathBar").last(), "setPathBar 1 [/baiduSync/,/baiduSync/photos]");
  EXPECT_TRUE(p.vm->getContextMenu().items.isEmpty());
}

// ---- Push and pull ------------------------------------------------------------------

struct TransferCase {
  const char *name;
  qint64 firmware;
  bool push;
  // The one line expected in the log, JSON included, so a changed key, type or order of the items
  // fails the comparison.
  const char *request;
};

void PrintTo(const TransferCase &c, std::ostream *os) {
  *os << c.name;
}

class BaiduTransferTest : public ::testing::TestWithParam<TransferCase> {};

// A push starts with button 3002 and picks a file of the device; a pull starts with 3005 and picks
// the device folder that takes the selected rows. The request needs the path that was picked, so
// it goes out only when the picker answers.
TEST_P(BaiduTransferTest, PayloadsFollowTheFirmware) {
  const TransferCase &c = GetParam();
  Page p(c.firmware);
  // Ids from 100 on make the first file 1100 bytes long. The third row becomes a folder, so the
  // selection of rows 0 and 2 mixes both kinds.
  FileRecords rows = entries(3, 100);
  rows[2] = netdiskEntry("/album", 102, true);
  p.bound(rows);
  p.requests.log.clear();
  // The id is changed after the binding reply brought bd-1. The old pull has to send bd-9, which
  // shows that it reads the record at the time of the transfer.
  p.facts.record->setBaidu_device_id(QStringLiteral("bd-9"));
  if (c.push) {
    ASSERT_TRUE(p.vm->performBaiduTag(3002));
    auto entry = std::make_shared<FileAttributeInfo>();
    entry->fullName = QStringLiteral("/sata/home/a.mp4");
    entry->fileLength = 4096;
    p.picker.chosen(entry);
  } else {
    p.vm->reloadSelectedStatus({0, 2});
    ASSERT_TRUE(p.vm->performBaiduTag(3005));
    auto folder = std::make_shared<FileAttributeInfo>();
    folder->fullName = QStringLiteral("/sata/home/in");
    p.picker.chosen(folder);
  }
  ASSERT_EQ(p.requests.log, QStringList{c.request});
  p.requests.pending.takeFirst().ok();
  const QString success = c.push ? "showHomeToast 推送任务添加成功" : "showToast 添加上传任务成功";
  EXPECT_TRUE(p.view.log.contains(success)) << p.view.log.join("\n").toStdString();
}

// The two firmware numbers are neighbours and so pin the change-over. The old push sends size and
// path, the new one the path alone. The old pull sends bare numeric ids with the device id, the
// new one an object for each row with the id as a text and a type of 1 for a folder and 0 for a
// file.
INSTANTIATE_TEST_SUITE_P(
    Table, BaiduTransferTest,
    ::testing::Values(TransferCase{"PushOld", 5010600, true,
                                   R"(netdisk upload [{"fileSize":4096,"path":"/sata/home/a.mp4"}] /)"},
                      TransferCase{"PushNew", 5010601, true, R"(upload ["/sata/home/a.mp4"] /)"},
                      TransferCase{"PullOld", 5010600, false,
                                   "netdisk download bd-9 [100,102] /sata/home/in"},
                      TransferCase{"PullNew", 5010601, false,
                                   R"(download [{"id":"100","path":"/f0","size":1100,"type":0},)"
                                   R"({"id":"102","path":"/album","size":0,"type":1}] /sata/home/in)"}),
    [](const auto &info) { return std::string(info.param.name); });

// A picked entry without a path still sends the old push, with the path key left out rather than
// empty. A failure is shown with showHomeToast, as a push's success is, and carries the error's
// own text.
TEST(BaiduSyncViewModelTest, PushWithoutPathAndTransferFailures) {
  Page p(5010600);
  p.bound(entries(1));
  p.requests.log.clear();
  p.vm->uploadBaidu();
  p.picker.chosen(std::make_shared<FileAttributeInfo>());
  ASSERT_EQ(p.requests.log, QStringList{R"(netdisk upload [{"fileSize":0}] /)"});
  p.requests.pending.takeFirst().fail("-48003");
  EXPECT_EQ(p.view.only("showHomeToast").last(), "showHomeToast -48003");
}

// The selection is looked at twice: before the picker opens and again when it answers. In the
// first case the user is told what to do and no picker comes up, so its callback stays unset.
TEST(BaiduSyncViewModelTest, APullWithNothingSelectedSendsNothing) {
  Page p;
  p.bound(entries(2));
  p.requests.log.clear();
  p.vm->uploadDevice();
  EXPECT_FALSE(p.picker.chosen);
  EXPECT_EQ(p.view.only("showToast"), QStringList{"showToast 请先选择要上传到设备的文件"});
  // The selection went while the picker was up.
  p.vm->reloadSelectedStatus({1});
  p.vm->uploadDevice();
  p.picker.newFolderIn(netdiskEntry("/sata/home", 0, true));
  EXPECT_EQ(p.exits, QStringList{"newFolder /sata/home"});
  p.vm->clearSelection();
  p.picker.chosen(netdiskEntry("/sata/home", 0, true));
  EXPECT_TRUE(p.requests.log.isEmpty());
}

// ---- Unbinding and the code exchange ------------------------------------------------

TEST(BaiduSyncViewModelTest, AfterAnUnbindingCookiesGoAndTheBindingIsCheckedAgain) {
  {  // device road: the list goes at once
    Page p(5010601, {57});
    p.bound(entries(2));
    p.requests.log.clear();
    // After an unbinding on the device the page empties itself without asking anyone, whereas
    // unbound(false) below asks the account server again and its -48003 leads to the same empty
    // page.
    p.vm->unbound(true);
    EXPECT_EQ(p.exits, QStringList{"cookies"});
    EXPECT_EQ(p.vm->rows().count(), 0);
    EXPECT_TRUE(p.vm->isPlaceholderShown());
    EXPECT_TRUE(p.requests.log.isEmpty());
  }
  {  // account server: checked again, which answers not bound
    Page p;
    p.bound(entries(2));
    p.requests.log.clear();
    p.vm->unbound(false);
    EXPECT_EQ(p.exits, QStringList{"cookies"});
    p.requests.take("server binding").fail("-48003");
    EXPECT_EQ(p.vm->rows().count(), 0);
    EXPECT_TRUE(p.vm->isPlaceholderShown());
  }
}

// The chain runs from the exchange over the server's refresh and the device's registration to the
// usual binding check, each step started by the success of the one before. An empty code does not
// start it at all.
TEST(BaiduSyncViewModelTest, TheCodeExchangeChainAndItsFailures) {
  {
    Page p;
    p.vm->doRefreshBaiduTokenWithCode(QString());
    EXPECT_TRUE(p.requests.log.isEmpty());
  }
  {
    Page p;
    p.vm->doRefreshBaiduTokenWithCode("c0de");
    p.requests.take("exchange c0de appkey marvektuvelink://baidu_netdisk")
        .ok(QJsonObject{{"access_token", "nt"}, {"refresh_token", "rt"}, {"expires_in", 2592000}});
    EXPECT_EQ(p.facts.record->baidu_refreshToken().value_or(""), "rt");
    EXPECT_EQ(p.facts.record->baidu_expires_in(), 2592000);
    // The new token reaches the record only through the binding check.
    EXPECT_FALSE(p.facts.record->baidu_accessToken().has_value());
    p.requests.take("server refresh nt").ok();
    p.requests.take("register nt").ok();
    EXPECT_TRUE(p.requests.waiting("server binding"));
    EXPECT_FALSE(p.toasts.calls().join(";").contains("失败"));
  }
  // The numbers follow the chain: 0 is a refused exchange, 1 a reply without a token, 2 a failed
  // refresh on the server and 3 a failed registration. All four end in the same toast, once, and
  // without a binding check.
  for (int failAt = 0; failAt < 4; ++failAt) {
    Page p;
    p.vm->doRefreshBaiduTokenWithCode("c0de");
    baidufakes::Call exchange = p.requests.take("exchange");
    if (failAt == 0)
      exchange.fail("invalid_grant");
    else if (failAt == 1)
      exchange.ok(QJsonObject{{"expires_in", 0}});  // no token
    else {
      // An expiry of 0 does not stop this chain, and the record then holds that 0.
      exchange.ok(QJsonObject{{"access_token", "nt"}, {"expires_in", 0}});
      EXPECT_EQ(p.facts.record->baidu_expires_in(), 0);
      baidufakes::Call server = p.requests.take("server refresh nt");
      if (failAt == 2)
        server.fail("请求失败");
      else {
        server.ok();
        p.requests.take("register nt").fail("-1");
      }
    }
    EXPECT_EQ(p.view.only("showToast"), QStringList{"showToast 重新绑定百度网盘失败"}) << failAt;
    EXPECT_FALSE(p.requests.waiting("server binding"));
  }
}

// Answers that land after the session ended (a sign-out, another account
// signed in since) write nothing into the session record, and the page goes
// no further with them: no listing, no sheet, no next step of the exchange.
// Within the session the same answers write the netdisk's tokens.
TEST(BaiduSyncViewModelTest, AnswersLandingAfterTheSessionEndedWriteNothingIntoTheRecord) {
  struct Case {
    const char *name;
    QSet<int> features;
    // ask and late are kept apart so that the session can end between them: ask stops with one
    // request still open, and late answers it.
    std::function<void(Page &)> ask;   // up to the answer that lands late
    std::function<void(Page &)> late;  // that answer
    QString next;                      // what the page asks next within the session
    bool writes;                       // the answer writes the record within the session
  };
  // The same answer serves as the late one in the exchange row and as preparation for the two rows
  // after it.
  const auto answerExchange = [](Page &p) {
    p.requests.take("exchange")
        .ok(QJsonObject{{"access_token", "nt"}, {"refresh_token", "rt"}, {"expires_in", 2592000}});
  };
  // The rows below call these lambdas through references, so both have to stay locals of the test
  // that outlive the loop over the cases.
  const auto exchange = [&](Page &p) {
    p.vm->doRefreshBaiduTokenWithCode("c0de");
    answerExchange(p);
  };
  const std::vector<Case> cases{
      {"account server's binding",
       {},
       [](Page &p) { p.vm->viewWillAppear(); },
       [](Page &p) { p.requests.take("server binding").ok(binding(0)); },
       "list",
       true},
      {"device's binding",
       {57},
       [](Page &p) { p.vm->viewWillAppear(); },
       [](Page &p) { p.requests.take("auth").ok(binding(0)); },
       "list",
       true},
      {"code exchange",
       {},
       [](Page &p) { p.vm->doRefreshBaiduTokenWithCode("c0de"); },
       answerExchange,
       "server refresh nt",
       true},
      {"server's refresh",
       {},
       exchange,
       [](Page &p) { p.requests.take("server refresh nt").ok(); },
       "register nt",
       false},
      {"device's register",
       {},
       [&](Page &p) {
         exchange(p);
         p.requests.take("server refresh nt").ok();
       },
       [](Page &p) { p.requests.take("register nt").ok(); },
       "server binding",
       false},
  };
  for (const Case &c : cases) {
    // The run within the session is the control. Without it, a late answer that never had any
    // effect would pass the first run unnoticed.
    for (const bool ended : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ended ? " after the session ended" : " within the session"));
      Page p(5010601, c.features);
      c.ask(p);
      UserInfo next;
      next.setSn(QStringLiteral("SN2"));
      if (ended) {
        p.facts.endSession();
        p.facts.record = next;
      }
      // The mark is set after ask(), so the requests that led up to the late answer are not
      // counted against it.
      const qsizetype asked = p.requests.log.size();
      c.late(p);
      if (ended) {
        EXPECT_EQ(p.facts.record->sn(), std::optional<QString>("SN2"));
        EXPECT_EQ(p.facts.record->baidu_accessToken(), std::nullopt);
        EXPECT_EQ(p.facts.record->baidu_refreshToken(), std::nullopt);
        EXPECT_EQ(p.facts.record->baidu_device_id(), std::nullopt);
        EXPECT_EQ(p.requests.log.mid(asked), QStringList());
        EXPECT_FALSE(p.vm->isOauthValid());
        EXPECT_TRUE(p.dialogs.sheets.isEmpty());
        // The toast of a failed exchange must stay away as well: a chain cut short by the end of
        // the session is not reported as a failure to whoever is signed in now.
        EXPECT_EQ(p.view.only("showToast"), QStringList());
      } else {
        EXPECT_TRUE(p.requests.waiting(c.next)) << p.requests.log.join(" | ").toStdString();
        if (c.writes) {
          EXPECT_EQ(p.facts.record->sn(), std::optional<QString>("SN1"));
          // Which token arrives depends on the row: a binding check writes the access token, while
          // the exchange writes the refresh token and leaves the access token to the later check.
          // Either one is therefore accepted.
          EXPECT_TRUE(p.facts.record->baidu_accessToken() || p.facts.record->baidu_refreshToken());
        }
      }
    }
  }
}

}  // namespace
