// The shared space: which list each segment and level asks for, entering a
// share or a link and coming back to it, the join of an account-server
// link's files to the device's paths, the strip's buttons, the delete by
// segment after the confirmation, the copied link texts and the menu.
#include "ui/model/share/SharedViewModel.h"

#include "fakes/FakeExecutor.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/FakeSpacePorts.h"
#include "ui/model/Dialogs.h"
#include "utils/FileUtils.h"

#include <gtest/gtest.h>

namespace {

// The cast comes before the shift, because shifting a 32-bit int by 40 is undefined. The value is
// 1099511627776, the id of the first record below, and would not survive a narrowing to 32 bits.
constexpr qint64 kBigId = qint64(1) << 40;

// The second record has a small id and its own title, so a test can tell which row was entered
// from the request alone.
const char *kRecords = R"({"records":[
  {"id":1099511627776,"uid":"1001","title":"家庭照片","ctime":1700000000},
  {"id":7,"uid":"1002","title":"工作","ctime":1700000100}]})";
// The first link expires one day after it was made, 1700086400 - 1700000000 = 86400 seconds. The
// second has 0 as its expiry, which is shown as "-".
const char *kAccountLinks = R"({"list":[
  {"id":1099511627777,"uid":"1000","title":"a.txt","code":"c1","password":"p1","create_at":1700000000,"expired_at":1700086400},
  {"id":9,"uid":"1000","title":"b","code":"c2","password":"p2","create_at":1700000000,"expired_at":0}]})";
// Unlike an account link, a device link brings its own address in web_url.
const char *kDeviceLinks = R"({"list":[
  {"id":5,"uid":"1000","title":"a.txt","code":"dc","password":"dp","create_at":1700000000,"expired_at":1700086400,
   "web_url":"http://device.example/share"}]})";

class SharedViewModelTest : public ::testing::Test {
 protected:
  SharedViewModelTest() {
    facts.center = QStringLiteral("https://center.example");
    // Without feature 44 the third segment talks to the account server. Tests for the device's
    // links add 44 later, on the same model.
    facts.features = {};
    make();
  }
  void make() {
    SpaceServices space{&files, &session, &commands, &dialogs, &scheduler, &executor, &settings, &facts};
    vm = std::make_unique<SharedViewModel>(space, SharedViewModel::Services{&share, &clipboard});
    // The view is attached after construction, so it has to be set before any list is asked for.
    vm->setView(&view);
  }
  QStringList requests() const { return share.texts(); }
  // The index of the newest request, which is the one the tests usually answer. It is -1 while
  // nothing has been sent.
  qsizetype last() const { return share.calls.size() - 1; }
  // Lists the segment and answers its list with the JSON.
  void list(int segment, const char *json) {
    // The segment sends its request at once, without the clock or the executor being moved, so
    // last() on the next line is the request for this list.
    vm->setSegment(segment);
    share.answerJson(last(), json);
  }
  QStringList names() const {
    QStringList out;
    for (int i = 0; i < vm->rows().count(); ++i) out << vm->rows().fileName(i);
    return out;
  }

  spacefakes::FakeSpaceFileService files;
  spacefakes::FakeSpaceSession session;
  spacefakes::RecordingSpaceView view;
  spacefakes::RecordingSpaceCommands commands;
  spacefakes::RecordingSpaceDialogs dialogs;
  testkit::FakeScheduler scheduler;
  testkit::FakeExecutor executor;
  sessionfakes::FakeSettingsStore settings;
  sessionfakes::FakeSessionFacts facts;
  sharefakes::RecordingShareService share;
  sharefakes::RecordingClipboard clipboard;
  // Declared last and so destroyed first, while the fakes it points to still exist.
  std::unique_ptr<SharedViewModel> vm;
};

TEST_F(SharedViewModelTest, EachSegmentAsksForItsWholeList) {
  struct Case {
    int segment;
    bool feature44;
    QString request;
  };
  // Feature 44 changes the request of segment 2 only; the last case shows that the received shares
  // are asked for as before.
  const Case cases[] = {
      {0, false, "shareRecords from_me 0 10000000"}, {1, false, "shareRecords to_me 0 10000000"},
      {2, false, "accountLinks 10000000 0"},         {2, true, R"(deviceLinks list {"num":100000,"page":0})"},
      {1, true, "shareRecords to_me 0 10000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request.toStdString());
    // The model is not rebuilt between the cases, so the feature has to be looked up for each
    // request and not remembered from construction.
    facts.features = c.feature44 ? QSet<int>{44} : QSet<int>{};
    share.calls.clear();
    // The third and fourth cases both choose segment 2: choosing the current segment again must
    // still send a request.
    vm->setSegment(c.segment);
    ASSERT_EQ(requests(), QStringList{c.request});
    EXPECT_EQ(vm->pathIndex(), 0);
    EXPECT_EQ(vm->currentPath(), "shared/");
  }
  // Another index is no segment.
  share.calls.clear();
  vm->setSegment(3);
  EXPECT_TRUE(requests().isEmpty());
  // The refused index leaves the segment of the last case, 1, in place.
  EXPECT_EQ(vm->segment(), SharedViewModel::Segment::Received);
}

TEST_F(SharedViewModelTest, AReceivedShareIsEnteredByItsWholeIdAndListedAgainOnReturn) {
  list(1, kRecords);
  ASSERT_EQ(names(), (QStringList{"家庭照片", "工作"}));
  EXPECT_EQ(vm->rows().fileType(0), "shared");
  // At the top level the size column shows when the share was made, because a share has no size of
  // its own.
  EXPECT_EQ(vm->sizeText(0), FileUtils::getDateFormat(1700000000));
  EXPECT_EQ(vm->timeText(0), "-") << "share records carry no expiry";
  // The row's type is "shared", yet it gets the folder icon since it can be entered.
  EXPECT_EQ(vm->iconName(0), "list_icon_folder");

  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  EXPECT_EQ(vm->sid(), kBigId);
  // Entering a share is one step in the history, so goBack() can return to it later.
  EXPECT_EQ(vm->pathIndex(), 1);
  ASSERT_EQ(requests().last(), "shareContent 1099511627776");
  // The paths come without the local prefix; the rows checked below have "/.Share" in front of
  // them.
  share.answerJson(last(), R"({"files":[
    {"name":"海边","path":"/1001/家庭照片/海边","size":0,"type":"dir","cttime":1700000000},
    {"name":"a.txt","path":"/1001/a.txt","size":2048,"type":"txt","cttime":1700000000}]})");
  ASSERT_EQ(names(), (QStringList{"海边", "a.txt"}));
  EXPECT_EQ(vm->rows().fullName(0), "/.Share/1001/家庭照片/海边") << "no separator is added";
  // A folder shows "-" and not a size of zero.
  EXPECT_EQ(vm->sizeText(0), "-");
  EXPECT_EQ(vm->sizeText(1), FileUtils::getMemoySpaceFormat(2048));
  // Inside a share the second column is a real size again, so its title changes with the level.
  EXPECT_EQ(vm->columnTitles(), (QStringList{"名称", "大小", "更新时间", "   操作"}));

  // A folder inside is a folder of the device.
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  // From here on the listing goes through the file service and not the share service. The share's
  // id is kept all the same, because going back needs it to ask for the content again.
  ASSERT_EQ(files.lists.size(), 1);
  EXPECT_EQ(files.lists[0].path, "/.Share/1001/家庭照片/海边");
  EXPECT_EQ(vm->sid(), kBigId);

  // Counted instead of compared with a fixed number, so that the check covers exactly the one
  // request that goBack() adds.
  const qsizetype before = share.calls.size();
  vm->goBack();
  ASSERT_EQ(share.calls.size(), before + 1);
  EXPECT_EQ(requests().last(), "shareContent 1099511627776");

  // Entering the last entry's path again reloads without a new entry.
  vm->goForward();
  const qsizetype items = vm->history().items().size();
  vm->enterFolderWithFileInfo(*spacefakes::record("/.Share/1001/家庭照片", "海边", "dir"));
  EXPECT_EQ(vm->history().items().size(), items);
  // The three listings are the first visit, the step forward and this reload. The history has not
  // grown, so going back does not stop twice at the same folder.
  EXPECT_EQ(files.lists.size(), 3);
  EXPECT_EQ(files.lists.last().path, "/.Share/1001/家庭照片/海边");
}

TEST_F(SharedViewModelTest, ASentShareKeepsTheDevicePathsOfItsFiles) {
  list(0, kRecords);
  // Row 1 is the record with id 7, so the request shows that the chosen row counts and not simply
  // the first.
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(1));
  ASSERT_EQ(requests().last(), "shareContent 7");
  share.answerJson(last(),
                   R"({"files":[{"name":"a.txt","path":"/docs/a.txt","size":5,"type":"txt","cttime":1}]})");
  ASSERT_EQ(vm->rows().count(), 1);
  // No "/.Share" goes in front here: the files of a sent share already lie in the sender's own
  // space, while received ones are reached under that prefix.
  EXPECT_EQ(vm->rows().fullName(0), "/docs/a.txt");
}

TEST_F(SharedViewModelTest, AnAccountLinksFilesGetTheirPathsFromTheDeviceById) {
  list(2, kAccountLinks);
  ASSERT_EQ(names(), (QStringList{"a.txt", "b"}));
  EXPECT_EQ(vm->timeText(0), FileUtils::getDateFormat(1700086400));
  EXPECT_EQ(vm->timeText(1), "-");
  EXPECT_EQ(vm->columnTitles(), (QStringList{"名称", "分享时间", "失效时间", ""}));

  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  // Code and password are kept from the row because the account server wants both before it lists
  // the files of a link.
  EXPECT_EQ(vm->code(), "c1");
  EXPECT_EQ(vm->password(), "p1");
  EXPECT_EQ(vm->sid(), kBigId + 1);
  ASSERT_EQ(requests().last(), "accountLinkContent c1 p1");
  share.answerJson(last(), R"({"share":{"files":[
    {"fid":1099511627778,"name":"a.txt","type":"txt","size":5,"time":1700000000},
    {"fid":42,"name":"gone.txt","type":"txt","size":1,"time":1700000000},
    {"name":"no-fid.txt","type":"txt","size":1,"time":1}]}})");
  // The entry without a fid is gone before the device is asked, since it could never be matched to
  // a path.
  ASSERT_EQ(requests().last(), "fileDetailsById [1099511627778,42]");
  EXPECT_EQ(names(), (QStringList{"a.txt", "b"})) << "the links stay until the files have their paths";
  // The device names one of them, and an id that no row has.
  share.answerJson(last(), R"([{"id":1099511627778,"path":"/docs/a.txt"},{"id":5,"path":"/other"}])");
  // gone.txt stays listed although the device did not name it, and the unknown id 5 adds no row.
  // Only the path is missing, so the user still sees what the link contains.
  ASSERT_EQ(names(), (QStringList{"a.txt", "gone.txt"}));
  EXPECT_EQ(vm->rows().fullName(0), "/docs/a.txt");
  EXPECT_EQ(vm->rows().fileInfo(1)->fullName, std::nullopt);
  EXPECT_EQ(vm->rows().fileInfo(0)->fid, kBigId + 2);
}

TEST_F(SharedViewModelTest, ADeviceLinkIsAskedForByItsCodeAlone) {
  facts.features = {44};
  list(2, kDeviceLinks);
  ASSERT_EQ(vm->rows().count(), 1);
  // For a device link the full name holds the web address and not a path; the copied link text is
  // built from it.
  EXPECT_EQ(vm->rows().fullName(0), "http://device.example/share");
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  // The password is not sent, in contrast to the request for an account link.
  ASSERT_EQ(requests().last(), R"(deviceLinks info {"code":"dc"})");
  share.answerJson(last(), R"({"share":{"code":"dc"},"files":[
    {"path":"/docs/a.txt","type":"txt","name":"a.txt","size":5,"time":1700000000}]})");
  // The rows are there after a single answer: the device's reply already has the paths, so no
  // second request by id is needed.
  ASSERT_EQ(vm->rows().count(), 1);
  EXPECT_EQ(vm->rows().fullName(0), "/docs/a.txt");
}

TEST_F(SharedViewModelTest, TheButtonsFollowSelectionLevelAndSegment) {
  using B = SharedViewModel::Buttons;
  struct Case {
    int segment;
    int selected;  // rows selected at the top
    B top;
  };
  // In order of the four values: the first is true only for segment 2, the second only there with
  // exactly one row selected, the third for every segment at the top level, and the fourth with
  // exactly one row selected in any segment. Two selected rows switch the second and fourth off
  // again, just as none does.
  const Case cases[] = {
      {0, 0, {false, false, true, false}}, {0, 1, {false, false, true, true}},
      {0, 2, {false, false, true, false}}, {1, 1, {false, false, true, true}},
      {2, 0, {true, false, true, false}},  {2, 1, {true, true, true, true}},
      {2, 2, {true, false, true, false}},
  };
  for (const Case &c : cases) {
    // The trace number joins both inputs: 21 is segment 2 with one row selected.
    SCOPED_TRACE(c.segment * 10 + c.selected);
    // A new list has to start without a selection. The case with two rows in segment 0 is followed
    // by one row in segment 1, which expects the flags for exactly one.
    list(c.segment, c.segment == 2 ? kAccountLinks : kRecords);
    for (int i = 0; i < c.selected; ++i) vm->selectRow(i);
    EXPECT_EQ(vm->buttons(), c.top);
  }
  // Inside a share or link both are hidden.
  vm->clearSelection();
  // The loop ended in segment 2, so this enters the first account link.
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  share.answerJson(last(), R"({"share":{"files":[]}})");
  EXPECT_FALSE(vm->buttons().copyShown);
  EXPECT_FALSE(vm->buttons().cancelShown);
}

TEST_F(SharedViewModelTest, DeleteSendsTheSegmentsRequestAfterOkAndNothingAfterCancel) {
  struct Case {
    int segment;
    bool feature44;
    const char *json;
    QString request;
  };
  // Shares are deleted by id and links by code. The last word separates the two kinds of share:
  // "del" for one the user sent, "quit" for one that was received.
  const Case cases[] = {
      {0, false, kRecords, "deleteShares [1099511627776] del"},
      {1, false, kRecords, "deleteShares [1099511627776] quit"},
      {2, false, kAccountLinks, "accountDeleteLinks [c1]"},
      {2, true, kDeviceLinks, R"(deviceLinks delete {"code":["dc"]})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request.toStdString());
    facts.features = c.feature44 ? QSet<int>{44} : QSet<int>{};
    list(c.segment, c.json);
    vm->selectRow(0);
    const qsizetype before = share.calls.size();
    // Emptied for each case so that answers 0 and 1 below are the two dialogs of this pass.
    dialogs.calls.clear();
    dialogs.answers.clear();

    vm->deleteSelected();
    ASSERT_EQ(dialogs.calls, QStringList{"confirm 删除分享 确定删除分享？ cancel:1 anchored:1"});
    // Nothing is sent while the dialog is open; the request depends on the button passed to this
    // callback.
    dialogs.answers[0](IDialogs::kCancel);
    EXPECT_EQ(share.calls.size(), before) << "Cancel sends nothing";

    // The row is not selected again, so cancelling has to leave the selection as it was.
    vm->deleteSelected();
    dialogs.answers[1](IDialogs::kOk);
    ASSERT_EQ(share.calls.size(), before + 1);
    EXPECT_EQ(requests().last(), c.request);
    // Done: the list is read again.
    share.answer(last());
    // One call more than before for the delete and one for reading the list again.
    EXPECT_EQ(share.calls.size(), before + 2);
  }
  // A refusal is shown and the list stays.
  list(0, kRecords);
  vm->selectRow(0);
  vm->deleteSelected();
  dialogs.answers.last()(IDialogs::kOk);
  view.take();
  // Taken after the delete was sent, so the equal count below shows that a refusal does not read
  // the list again.
  const qsizetype before = share.calls.size();
  share.fail(last(), "无权限");
  EXPECT_EQ(share.calls.size(), before);
  EXPECT_EQ(view.only("showToast"), QStringList{"showToast 无权限"});
  // Both rows remain, since nothing was removed on the server.
  EXPECT_EQ(vm->rows().count(), 2);
}

TEST_F(SharedViewModelTest, ACopiedLinkIsTheLinkOfWhoeverKeepsIt) {
  list(2, kAccountLinks);
  vm->selectRow(0);
  vm->copySelectedLink();
  // The same model now gets its links from the device, so both copies go through one code path
  // with a different source.
  facts.features = {44};
  list(2, kDeviceLinks);
  vm->selectRow(0);
  vm->copySelectedLink();
  // An account link is the center address, "/s/#/" and the code; a device link is its own web_url,
  // a slash and the code. Both use an ASCII colon and a space before the password, unlike the text
  // the share window copies.
  EXPECT_EQ(clipboard.texts, (QStringList{"链接：https://center.example/s/#/c1\n提取码: p1",
                                          "链接：http://device.example/share/dc\n提取码: dp"}));
  EXPECT_EQ(view.only("showToast"), (QStringList{"showToast 复制成功", "showToast 复制成功"}));
  // Two rows selected: nothing is copied.
  vm->selectRow(0);
  list(2, kDeviceLinks);
  vm->copySelectedLink();
  EXPECT_EQ(clipboard.texts.size(), 2);
}

TEST_F(SharedViewModelTest, OnlyTheFilesInsideAShareHaveAMenu) {
  list(0, kRecords);
  EXPECT_TRUE(vm->getContextMenu().items.isEmpty());
  vm->selectRow(0);
  // Selecting a row does not change this: at the top level the entries are shares, not files, and
  // file actions do not apply to them.
  EXPECT_TRUE(vm->getContextMenu().items.isEmpty());
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  share.answerJson(last(),
                   R"({"files":[{"name":"a.txt","path":"/a.txt","size":5,"type":"txt","cttime":1}]})");
  // With no file selected only Refresh is left.
  EXPECT_EQ(vm->getContextMenu().actions(), QList<SpaceAction>{SpaceAction::Refresh});
  vm->selectRow(0);
  // A selected file can be downloaded, but it cannot be deleted or shared on from within a share.
  EXPECT_TRUE(vm->getContextMenu().contains(SpaceAction::Download));
  EXPECT_FALSE(vm->getContextMenu().contains(SpaceAction::Delete));
  EXPECT_FALSE(vm->getContextMenu().contains(SpaceAction::Share));
}

TEST_F(SharedViewModelTest, AFailedListInsideAShareEmptiesTheRowsAndAFailedTopListKeepsThem) {
  list(0, kRecords);
  share.calls.clear();
  vm->reloadCurrentPage();
  // Index 0 is the reload, because the calls were cleared just before it.
  share.fail(0, "网络错误");
  EXPECT_EQ(vm->rows().count(), 2);
  // The rows of the top list are still in place when this request goes out. If it fails they have
  // to go, or the shares would appear as the contents of the one just entered.
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  view.take();
  share.fail(last(), "分享不存在");
  EXPECT_EQ(vm->rows().count(), 0);
  EXPECT_EQ(view.only("showToast"), QStringList{"showToast 分享不存在"});
}

}  // namespace

namespace {

TEST_F(SharedViewModelTest, ReceivedFilesGoToTheDownloadCommandWithTheirNamesAsSent) {
  // The command's sanitiser decides what such names become locally
  // (FileCommandsDownloadTest); the space hands them on untouched.
  list(1, kRecords);
  vm->enterFolderWithFileInfo(*vm->rows().fileInfo(0));
  // The name and the last part of the path differ on purpose here, so the checks can tell which of
  // the two is used where.
  share.answerJson(last(),
                   R"({"files":[{"name":"../x","path":"/1001/y","size":5,"type":"txt","cttime":1}]})");
  vm->selectRow(0);
  vm->contextMenuDownloadFile();
  // The command is recorded with the path on the device, "/1001/y" under "/.Share"; the name does
  // not take part in building it.
  EXPECT_EQ(commands.calls, QStringList{"downloadFiles /.Share/1001/y"});
  EXPECT_EQ(vm->rows().fileName(0), "../x");
}

}  // namespace
