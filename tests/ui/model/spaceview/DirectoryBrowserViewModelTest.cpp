// The device folder picker's logic over recording fakes: the roots of each
// mode and session, the listings of a node (folders, every entry, group
// spaces, external disks), the selection and OK rules with their texts, the
// fresh listing after a new folder, and bad listings. The tree's item model
// runs under QAbstractItemModelTester through the same steps.
#include "ui/model/spaceview/DirectoryBrowserViewModel.h"

#include "fakes/FakePickerPorts.h"
#include "fakes/FakeSpacePorts.h"
#include "fakes/RecordingToasts.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "ui/model/AppEvents.h"
#include "ui/model/spaceview/DirectoryTreeItemModel.h"
#include "utils/FileUtils.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

using M = FolderPickMode;
using VM = DirectoryBrowserViewModel;

// Drives the picker by hand: a test sets rights on the fake session, opens a mode, expands or
// selects nodes, and then plays the recorded listing callbacks. Nothing is answered on its own, so
// replies can be held back, swapped or failed, and their index is the order of asking. Results are
// read from the node tree, the item model and the recorded toasts and dialogs. Session values have
// to be set before open, because the roots are built from them there. This fixed clock value makes
// the times given to disk rows predictable.
constexpr qint64 kNow = 1700000000;

// The fakes sit in the base class and the two QObjects are declared before the view model, so they
// outlive it. Members are destroyed in reverse order: the tester goes first, then the item model
// it watches, then the view model behind both. Keep that order when adding fields.
struct Rig : pickerfakes::PickerFakes {
  QObject anchor;
  QObject home;
  std::unique_ptr<VM> vm;
  std::unique_ptr<DirectoryTreeItemModel> items;
  std::unique_ptr<QAbstractItemModelTester> tester;
  QList<FileAttributeInfoPtr> chosen;
  QList<FileAttributeInfoPtr> creates;
  int closes = 0;

  // The object names turn up in the recorded toast calls, which is how a test tells a message in
  // the picker from one in the home screen.
  Rig() {
    anchor.setObjectName("picker");
    home.setObjectName("home");
  }
  // Creates the view model without opening it. The item model and its tester are attached before
  // setup runs, so the reset or insertion of the first roots is watched too.
  VM &make() {
    VM::Services s = services();
    s.homeContainer = &home;
    s.now = [] { return kNow; };
    vm = std::make_unique<VM>(s);
    vm->setAnchor(&anchor);
    vm->waitCallback = [this](const FileAttributeInfoPtr &r) { chosen.append(r); };
    vm->creatBlock = [this](const FileAttributeInfoPtr &r) { creates.append(r); };
    QObject::connect(vm.get(), &VM::closeRequested, [this] { ++closes; });
    items = std::make_unique<DirectoryTreeItemModel>(vm.get());
    // Fatal stops the run at the moment the model breaks a Qt rule, such as a wrong row count
    // around an insertion, instead of leaving a vague failure later.
    tester = std::make_unique<QAbstractItemModelTester>(
        items.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    return *vm;
  }
  // Builds the view model on the first call and reuses it afterwards, so a second open on one rig
  // is the same picker shown again.
  VM &open(M mode) {
    if (!vm) make();
    vm->setup(mode);
    return *vm;
  }
  // Returns a borrowed pointer that the tree owns. It dies when the roots are rebuilt by setup,
  // and a child dies when its parent is listed again, so fetch it anew after either. A row out of
  // range throws from at().
  DirectoryTreeNodeModel *root(int row) { return vm->treeModel().childNodes().at(size_t(row)).get(); }
  DirectoryTreeNodeModel *child(DirectoryTreeNodeModel *node, int row) {
    return node->childNodes().at(size_t(row)).get();
  }
  // Gives "name path" per child. A missing value shows as "?", so it cannot be mistaken for an
  // empty one.
  static QStringList names(const DirectoryTreeNodeModel &node) {
    QStringList out;
    for (const auto &c : node.childNodes())
      out.append(c->fileInfo->fileName.value_or("?") + ' ' + c->fileInfo->fullName.value_or("?"));
    return out;
  }
  // The call number counts listing requests over the whole rig, not per node. Passing nullopt
  // plays a failed request with its error text; an empty list is a successful listing of an empty
  // folder.
  void answerRecords(int call, std::optional<FileRecords> records, const QString &text = {}) {
    listings.calls[call].records(std::move(records), text);
  }
  // The counterpart for requests answered with raw JSON, which the group listing uses.
  void answerData(int call, std::optional<QJsonValue> data, const QString &text = {}) {
    listings.calls[call].data(std::move(data), text);
  }
};

FileRecords folders(const QString &in, const QStringList &names) {
  FileRecords out;
  for (const QString &n : names) out.append(spacefakes::record(in, n, "dir"));
  return out;
}

// Hands on just the "data" member of a reply. A typing mistake in the JSON text gives an undefined
// value rather than an error, so a case that expects no rows would still pass.
QJsonValue json(const char *text) {
  return QJsonDocument::fromJson(text).object().value("data");
}

// ---- Opening -------------------------------------------------------------------------

TEST(DirectoryBrowserViewModelTest, EachModeOffersItsRootsTextsAndButton) {
  const QString my = "我的空间 /", pub = "公共空间 public/", usb = "外部存储 /usbdisk",
                group = "群组空间 /group", box = "保险箱 /.SafeBox";
  // Rights run from -1 for no access over 0 for read-only to 1 for read and write. The picker
  // chooses a place to write to, so at 0 the public and external roots are already gone. The safe
  // box depends on being unlocked, and upload and push show my space whatever the other values
  // are.
  struct Case {
    const char *name;
    M mode;
    qint64 publicRight, usbRight;
    bool groups, safeBox;
    QStringList roots;
    const char *ok, *title;
    bool files, newFolder;
  } cases[] = {
      {"copy with every right",
       M::Copy,
       1,
       1,
       true,
       true,
       {my, pub, usb, group, box},
       "拷贝到此处",
       "拷贝：选择目标文件夹",
       false,
       true},
      {"move never offers external storage",
       M::Move,
       1,
       1,
       true,
       true,
       {my, pub, group, box},
       "移动到此处",
       "移动：选择目标文件夹",
       false,
       true},
      {"read-only public and usb rights",
       M::Copy,
       0,
       0,
       true,
       true,
       {my, group, box},
       "拷贝到此处",
       "拷贝：选择目标文件夹",
       false,
       true},
      {"no access, no group spaces, safe box locked",
       M::Copy,
       -1,
       -1,
       false,
       false,
       {my},
       "拷贝到此处",
       "拷贝：选择目标文件夹",
       false,
       true},
      {"copy without group spaces",
       M::Copy,
       1,
       1,
       false,
       true,
       {my, pub, usb, box},
       "拷贝到此处",
       "拷贝：选择目标文件夹",
       false,
       true},
      {"move while the safe box is locked",
       M::Move,
       1,
       1,
       true,
       false,
       {my, pub, group},
       "移动到此处",
       "移动：选择目标文件夹",
       false,
       true},
      {"upload: my space alone",
       M::Upload,
       1,
       1,
       true,
       true,
       {my},
       "上传到此处",
       "上传到设备：选择目标文件夹",
       false,
       true},
      {"push: my space alone, files listed, no new folder",
       M::PushToBaidu,
       1,
       1,
       true,
       true,
       {"我的空间（下拉选子目录） /"},
       "推送到此处",
       "推送到百度：选择目标文件",
       true,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case is needed because the rights are requested once per view model, and the
    // refresh count below expects exactly one.
    Rig rig;
    rig.session.publicRight = c.publicRight;
    rig.session.usbRight = c.usbRight;
    rig.session.groups = c.groups;
    rig.session.safeBoxOpen = c.safeBox;
    VM &vm = rig.open(c.mode);
    EXPECT_EQ(Rig::names(vm.treeModel()), c.roots);
    for (const auto &root : vm.treeModel().childNodes()) EXPECT_EQ(root->fileInfo->fileType, "dir");
    EXPECT_EQ(vm.okTitle(), QString::fromUtf8(c.ok));
    EXPECT_EQ(vm.title(), QString::fromUtf8(c.title));
    EXPECT_EQ(vm.isChooseFilesEnable(), c.files);
    EXPECT_EQ(vm.isNewFolderShown(), c.newFolder);
    EXPECT_EQ(rig.items->rowCount(), c.roots.size());
    EXPECT_TRUE(rig.items->hasChildren(rig.items->index(0, 0))) << "every row shows its arrow";
    EXPECT_EQ(rig.session.refreshes, 1) << "the first opening asks for the rights anew";
    EXPECT_TRUE(rig.listings.calls.isEmpty()) << "nothing is listed before a row is expanded";
  }
}

TEST(DirectoryBrowserViewModelTest, ASecondOpeningInAnotherModeShowsOnlyThatMode) {
  Rig rig;
  VM &vm = rig.open(M::Copy);
  vm.expand(rig.root(0));
  rig.answerRecords(0, folders("/", {"docs", "photos"}));
  ASSERT_TRUE(vm.select(rig.child(rig.root(0), 0)));
  // This becomes call 1 and stays unanswered across the next setup.
  vm.expand(rig.root(1));  // still waiting when the picker opens again

  // Opening again replaces the roots, so node pointers taken earlier are dead from here on. That
  // is why the checks below fetch the front node again.
  vm.setup(M::PushToBaidu);
  EXPECT_EQ(Rig::names(vm.treeModel()), QStringList{"我的空间（下拉选子目录） /"});
  EXPECT_TRUE(vm.treeModel().childNodes().front()->childNodes().empty());
  EXPECT_EQ(vm.selectedNode(), nullptr);
  EXPECT_TRUE(vm.isChooseFilesEnable());
  EXPECT_FALSE(vm.isNewFolderShown());
  EXPECT_EQ(vm.okTitle(), "推送到此处");
  // The late reply of the earlier opening changes nothing.
  rig.answerRecords(1, folders("public/", {"shared"}));
  EXPECT_TRUE(vm.treeModel().childNodes().front()->childNodes().empty());
  // The push mode lists every entry.
  vm.expand(rig.root(0));
  // The recorded word tells the request kinds apart: "entries" asks for files and folders,
  // "folders" for folders alone.
  EXPECT_EQ(rig.listings.asked().last(), "entries /");

  vm.setup(M::Move);
  EXPECT_EQ(vm.okTitle(), "移动到此处");
  EXPECT_FALSE(vm.isChooseFilesEnable());
  EXPECT_TRUE(vm.isNewFolderShown());
  // Four rows are my space, public, group and safe box; moving leaves out external storage.
  EXPECT_EQ(rig.items->rowCount(), 4);
  vm.expand(rig.root(0));
  EXPECT_EQ(rig.listings.asked().last(), "folders /");
  EXPECT_EQ(rig.session.refreshes, 1) << "the rights are asked for once";
}

// ---- Listings ----------------------------------------------------------------------

TEST(DirectoryBrowserViewModelTest, ANodeExpandedTwiceFillsOnce) {
  Rig rig;
  VM &vm = rig.open(M::Copy);
  DirectoryTreeNodeModel *my = rig.root(0);
  QSignalSpy inserted(rig.items.get(), &QAbstractItemModel::rowsInserted);
  vm.expand(my);
  vm.expand(my);  // before the first reply
  ASSERT_EQ(rig.listings.asked(), QStringList({"folders /", "folders /"}));
  // The second request is answered first and fills the node. The first reply then arrives late
  // with an extra folder "old", which must not show up: the newest request decides, not the last
  // reply.
  rig.answerRecords(1, folders("/", {"docs", "photos"}));
  rig.answerRecords(0, folders("/", {"docs", "photos", "old"}));
  EXPECT_EQ(Rig::names(*my), QStringList({"docs /docs", "photos /photos"}));
  // One insertion proves that the late reply did not even cause a short change in the view.
  EXPECT_EQ(inserted.size(), 1);
  // A reply for a node whose parent was listed again since goes nowhere.
  vm.expand(rig.child(my, 0));
  // Call 2 asks for the old docs node, and this call 3 replaces that node. When call 3 is
  // answered, a new docs with the same path exists, so a reply matched by path alone would wrongly
  // put "inner" under it.
  vm.expand(my);
  rig.answerRecords(3, folders("/", {"docs"}));
  rig.answerRecords(2, folders("/docs", {"inner"}));
  EXPECT_EQ(Rig::names(*my), QStringList({"docs /docs"}));
  EXPECT_TRUE(rig.child(my, 0)->childNodes().empty());
  // Each listing shows the spinner on the picker; it stops once nothing waits.
  EXPECT_EQ(rig.toasts.calls().count("showSpinner picker"), 4);
  EXPECT_EQ(rig.toasts.calls().last(), "forceHide");
}

TEST(DirectoryBrowserViewModelTest, AFailedListingToastsItsTextAndExpandingAgainAsksAgain) {
  Rig rig;
  VM &vm = rig.open(M::Copy);
  vm.expand(rig.root(1));
  rig.answerRecords(0, std::nullopt, "超时(-1001)");
  EXPECT_TRUE(rig.root(1)->childNodes().empty());
  // mid(1) skips the spinner call of the expansion. The spinner is taken down before the message
  // is shown.
  EXPECT_EQ(rig.toasts.calls().mid(1), QStringList({"forceHide", "makeToast picker 超时(-1001)"}));
  vm.expand(rig.root(1));
  EXPECT_EQ(rig.listings.asked(), QStringList({"folders public/", "folders public/"}));
  // An empty folder keeps its arrow, and the next expansion asks again.
  rig.answerRecords(1, FileRecords{});
  EXPECT_TRUE(rig.items->hasChildren(rig.items->indexOf(rig.root(1))));
  vm.expand(rig.root(1));
  EXPECT_EQ(rig.listings.calls.size(), 3);
}

TEST(DirectoryBrowserViewModelTest, TheGroupRootListsTheSpacesTheUserOwnsOrWrites) {
  // A space is shown if its username equals the session user or its perm is "rw". With no user on
  // both sides the two absent values count as equal. The id has to be a JSON number, so "4" as
  // text is dropped together with entries that have none.
  struct Case {
    const char *name;
    std::optional<QString> uid;
    const char *reply;  // the whole reply; its "data" is handed on
    QStringList shown;
  } cases[] = {
      {"owner or rw",
       "alice",
       R"({"data":[{"id":1,"name":"家庭","path":"/group/1","username":"alice","perm":"r","update_at":1700000000},
                   {"id":2,"name":"同事","path":"/group/2","username":"bob","perm":"rw","update_at":1700000000},
                   {"id":3,"name":"只读","path":"/group/3","username":"bob","perm":"r","update_at":1700000000}]})",
       {"家庭 /group/1", "同事 /group/2"}},
      {"no user on either side counts as the owner",
       std::nullopt,
       R"({"data":[{"id":1,"name":"无主","path":"/group/1","perm":"r"}]})",
       {"无主 /group/1"}},
      {"entries that are not objects and entries without id are skipped",
       "alice",
       R"({"data":[7,"x",null,[1],{"name":"无号","path":"/group/9","username":"alice"},
                   {"id":"4","name":"文本号","path":"/group/4","username":"alice"},
                   {"id":5,"name":"好","path":"/group/5","username":"alice"}]})",
       {"好 /group/5"}},
      {"names that are no path component are skipped",
       "alice",
       R"({"data":[{"id":1,"name":"a/b","path":"/group/1","username":"alice"},
                   {"id":2,"name":"..","path":"/group/2","username":"alice"},
                   {"id":3,"name":"bell\u0007","path":"/group/3","username":"alice"},
                   {"id":4,"name":"","path":"/group/4","username":"alice"},
                   {"id":5,"name":"ok","path":"/group/5","username":"alice"}]})",
       {"ok /group/5"}},
      {"data that is not a list adds nothing", "alice", R"({"data":{"id":1}})", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.session.user = c.uid;
    VM &vm = rig.open(M::Move);
    // Row 2 holds the groups because a move has no external storage. In the copy mode further
    // down, the same root is row 3.
    DirectoryTreeNodeModel *groups = rig.root(2);
    ASSERT_EQ(groups->path(), "/group");
    vm.expand(groups);
    ASSERT_EQ(rig.listings.asked(), QStringList{"groups"});
    rig.answerData(0, json(c.reply));
    EXPECT_EQ(Rig::names(*groups), c.shown);
    for (const auto &g : groups->childNodes()) {
      EXPECT_EQ(g->fileInfo->fileType, "dir");
      // Holds for a space with perm "r" as well, since an owner passes the filter without "rw".
      EXPECT_TRUE(g->fileInfo->adminPerm);
    }
    EXPECT_EQ(vm.iconName(*groups), "icon_group_thumb");
    // Some replies list nothing or carry no update_at, so the time checks run just where there is
    // a time to compare.
    if (!groups->childNodes().empty() && groups->childNodes().front()->fileInfo->fileTime) {
      const FileAttributeInfo &first = *groups->childNodes().front()->fileInfo;
      EXPECT_EQ(first.fileTime, 1700000000);
      // The expected text comes from the same formatter instead of a literal, so it does not hang
      // on how the date is written.
      EXPECT_EQ(first.updateTime, FileUtils::getDateFormat(1700000000));
    }
  }
  // A failed group listing is told in the home screen, not in the picker.
  Rig rig;
  VM &vm = rig.open(M::Copy);
  vm.expand(rig.root(3));
  rig.answerData(0, std::nullopt, "请求失败");
  EXPECT_TRUE(rig.toasts.calls().contains("makeToast home 请求失败"));
  EXPECT_FALSE(rig.toasts.calls().join('|').contains("makeToast picker"));
}

TEST(DirectoryBrowserViewModelTest, ExternalStorageListsByDeviceFamily) {
  // The two optional fields feed different requests, and a case fills at most the one its device
  // family uses. nullopt there means that the request failed, which is not the same as an empty
  // listing.
  struct Case {
    const char *name;
    bool p7;
    std::optional<FileRecords> storage;  // the P7 family's storage-disk listing
    std::optional<QJsonValue> disks;     // the others' disk list
    QStringList shown;
  } cases[] = {
      {"P7 without a storage disk", true, FileRecords{}, std::nullopt, {"USB /sata/usbdisk/"}},
      {"P7 with a storage disk",
       true,
       folders("/sata/storagedisk/", {"movies"}),
       std::nullopt,
       {"USB /sata/usbdisk/", "外挂盘 /sata/storagedisk/"}},
      {"P7 listing failed", true, std::nullopt, std::nullopt, {}},
      {"a disk per entry, unusable ones skipped",
       false,
       std::nullopt,
       json(
           R"({"data":[{"name":"Kingston","dir":"/sata/usbdisk/usb1"},3,{"name":"a/b","dir":"/sata/usbdisk/x"},
                        {"name":"SanDisk","dir":"/sata/usbdisk/usb2","vfs":{"bsize":4096}}]})"),
       {"Kingston /sata/usbdisk/usb1", "SanDisk /sata/usbdisk/usb2"}},
      {"disk list failed", false, std::nullopt, std::nullopt, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.session.p7 = c.p7;
    VM &vm = rig.open(M::Copy);
    DirectoryTreeNodeModel *usb = rig.root(2);
    ASSERT_EQ(usb->path(), "/usbdisk");
    vm.expand(usb);
    // External storage goes through the disk port, so the ordinary listing port must stay
    // untouched.
    EXPECT_TRUE(rig.listings.calls.isEmpty());
    // The P7 branch sends one probe of the storage disk. If it succeeds, the fixed USB row
    // appears, and a second row joins it when the probe found at least one record. If it fails,
    // even the USB row is left out.
    if (c.p7) {
      ASSERT_EQ(rig.disks.probes.size(), 1);
      EXPECT_TRUE(rig.disks.lists.isEmpty());
      // The error text is passed in the successful cases too. The check for toasts below shows
      // that it is not used in either.
      rig.disks.probes[0](c.storage, "失败");
    } else {
      ASSERT_EQ(rig.disks.lists.size(), 1);
      EXPECT_TRUE(rig.disks.probes.isEmpty());
      rig.disks.lists[0](c.disks, "失败");
    }
    EXPECT_EQ(Rig::names(*usb), c.shown);
    for (const auto &d : usb->childNodes()) {
      EXPECT_EQ(d->fileInfo->fileType, "dir");
      // The disk rows take their time from the injected clock, not from the reply.
      EXPECT_EQ(d->fileInfo->fileTime, kNow);
    }
    EXPECT_FALSE(rig.toasts.calls().join('|').contains("makeToast")) << "a failure tells nothing";
    EXPECT_EQ(rig.toasts.calls().last(), "forceHide");
  }
}

TEST(DirectoryBrowserViewModelTest, BadEntriesAreSkippedAndLargeListingsArriveInOneInsert) {
  Rig rig;
  VM &vm = rig.open(M::Copy);
  DirectoryTreeNodeModel *my = rig.root(0);
  vm.expand(my);
  // Ten entries go in and two come out. Dropped are names with a slash, the two dot names, control
  // characters including NUL, the empty name, a null record and a record without a path. Non-ASCII
  // names are valid and stay.
  FileRecords reply =
      folders("/", {"ok", "a/b", "..", ".", "tab\tname", "nul" + QString(QChar(0)), "", "中文"});
  reply.append(nullptr);
  auto pathless = spacefakes::record("/", "nopath", "dir");
  pathless->fullName.reset();
  reply.append(pathless);
  rig.answerRecords(0, reply);
  EXPECT_EQ(Rig::names(*my), QStringList({"ok /ok", "中文 /中文"}));

  // A listing whose entries are not objects, as the device manager decodes it.
  DirectoryTreeNodeModel *pub = rig.root(1);
  vm.expand(pub);
  // The real decoder is used here instead of ready-made records, so the test covers what it makes
  // of odd entries as well. Of six entries, the four that are not objects vanish.
  rig.answerRecords(1, NetworkFileManager::decodeFileListWithResult(json(
                           R"({"data":{"files":[7,"x",null,[1],{"name":3,"path":"public/n"},
                                                {"name":"家庭","path":"public/家庭","type":"dir"}]}})")));
  // A number as name is shown as its text.
  EXPECT_EQ(Rig::names(*pub), QStringList({"3 public/n", "家庭 public/家庭"}));

  // Ten thousand folders under one node: one insertion, every row there.
  DirectoryTreeNodeModel *docs = rig.child(my, 0);
  // The node is the folder /ok, the first survivor of the listing above, whatever the variable is
  // called.
  vm.expand(docs);
  QStringList many;
  for (int i = 0; i < 10000; ++i) many.append(QStringLiteral("d%1").arg(i));
  // Created after the earlier listings, so it counts this insertion alone. One signal per row
  // would make ten thousand view updates.
  QSignalSpy inserted(rig.items.get(), &QAbstractItemModel::rowsInserted);
  rig.answerRecords(2, folders("/ok", many));
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(rig.items->rowCount(rig.items->indexOf(docs)), 10000);
  // The last row is looked up by its text to show that the order held to the end and not just the
  // count.
  EXPECT_EQ(rig.items->index(9999, 0, rig.items->indexOf(docs)).data().toString(), "d9999");
}

TEST(DirectoryTreeItemModelTest, RowsShowNamesIconsAndRecords) {
  Rig rig;
  VM &vm = rig.open(M::PushToBaidu);
  DirectoryTreeNodeModel *my = rig.root(0);
  // This index stays usable while children are inserted below it, because row 0 itself does not
  // move.
  const QModelIndex top = rig.items->index(0, 0);
  EXPECT_EQ(top.data().toString(), "我的空间（下拉选子目录）");
  EXPECT_EQ(top.data(DirectoryTreeItemModel::IconNameRole).toString(), "list_icon_folder");
  EXPECT_EQ(top.data(Qt::SizeHintRole).toSize().height(), VM::kRowHeight);
  EXPECT_EQ(rig.items->nodeOf(top), my);
  vm.expand(my);
  FileRecords reply = folders("/", {"docs"});
  reply.append(spacefakes::record("/", "movie.mp4", "video"));
  rig.answerRecords(0, reply);
  const QModelIndex docs = rig.items->index(0, 0, top);
  const QModelIndex movie = rig.items->index(1, 0, top);
  EXPECT_EQ(docs.data(DirectoryTreeItemModel::IconNameRole).toString(), "list_icon_folder");
  // In the push mode files are listed, so a row that is no folder gets the image for its type and
  // name.
  EXPECT_EQ(movie.data(DirectoryTreeItemModel::IconNameRole).toString(),
            FileUtils::getFileIcon(QStringLiteral("video"), QStringLiteral("movie.mp4")));
  EXPECT_EQ(movie.data(DirectoryTreeItemModel::RecordRole).value<FileAttributeInfoPtr>()->fullName,
            "/movie.mp4");
  EXPECT_EQ(rig.items->parent(movie), top);
  // Outside the push mode a row that is not a folder keeps the folder image.
  vm.setup(M::Copy);
  vm.expand(rig.root(0));
  rig.answerRecords(1, FileRecords{spacefakes::record("/", "odd.bin", "bin")});
  // The indexes are built again from row 0 here, since setup has replaced the roots that top, docs
  // and movie pointed to.
  EXPECT_EQ(
      rig.items->index(0, 0, rig.items->index(0, 0)).data(DirectoryTreeItemModel::IconNameRole).toString(),
      "list_icon_folder");
}

// ---- Choosing ----------------------------------------------------------------------

TEST(DirectoryBrowserViewModelTest, SelectionRulesRefuseSpacesWithoutRightsAndHideTheNewFolderButton) {
  // Just -1 refuses a selection and raises the alert; a read-only place can still be selected. The
  // last flag is about the new-folder button: it hides on rows that merely hold spaces or disks
  // and returns inside a disk. In the refused cases it stays visible because the earlier selection
  // remains in force.
  struct Case {
    const char *name;
    M mode;
    QString path, fileName;
    qint64 privateRight, publicRight, usbRight;
    bool taken, alerted, newFolder;
  } cases[] = {
      {"a folder of my space", M::Copy, "/docs", "docs", 1, 1, 1, true, false, true},
      {"my space without access", M::Copy, "/", "我的空间", -1, 1, 1, false, true, true},
      {"my space read-only", M::Copy, "/", "我的空间", 0, 1, 1, true, false, true},
      {"public space without access", M::Copy, "public/x", "x", 1, -1, 1, false, true, true},
      {"public space read-only", M::Move, "public/x", "x", 1, 0, 1, true, false, true},
      {"a usb disk without access", M::Copy, "/sata/usbdisk/usb1", "usb1", 1, 1, -1, false, true, true},
      {"the group root", M::Copy, "/group", "群组空间", 1, 1, 1, true, false, false},
      {"the external-storage root", M::Copy, "/usbdisk", "外部存储", 1, 1, 1, true, false, false},
      {"the usb folder", M::Copy, "/sata/usbdisk/", "USB", 1, 1, 1, true, false, false},
      {"the storage disk", M::Copy, "/sata/storagedisk", "外挂盘", 1, 1, 1, true, false, false},
      {"inside a usb disk", M::Copy, "/sata/usbdisk/usb1", "usb1", 1, 1, 0, true, false, true},
      {"push: a file below the root", M::PushToBaidu, "/a.txt", "a.txt", 1, 1, 1, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.session.privateRight = c.privateRight;
    rig.session.publicRight = c.publicRight;
    rig.session.usbRight = c.usbRight;
    VM &vm = rig.open(c.mode);
    vm.expand(rig.root(0));
    auto record = spacefakes::record("/", c.fileName, "dir");
    // The path is overwritten, so a child of my space can stand for any place. This shows that the
    // rules go by the path of a record, not by its parent in the tree. It also reaches places
    // whose root is not offered, such as public/x with right 0.
    record->fullName = c.path;
    rig.answerRecords(0, FileRecords{spacefakes::record("/", "before", "dir"), record});
    DirectoryTreeNodeModel *before = rig.child(rig.root(0), 0);
    ASSERT_TRUE(vm.select(before));
    DirectoryTreeNodeModel *node = rig.child(rig.root(0), 1);
    if (c.path == "/" || c.path == "/group" || c.path == "/usbdisk") {
      // The roots themselves.
      for (const auto &r : vm.treeModel().childNodes())
        if (r->path() == c.path) node = r.get();
    }
    EXPECT_EQ(vm.select(node), c.taken);
    // A refused selection must leave the previous node selected rather than clear it.
    EXPECT_EQ(vm.selectedNode(), c.taken ? node : before);
    EXPECT_EQ(rig.dialogs.calls,
              c.alerted ? QStringList{"confirm 提示 您没有权限选择此目录，请联系管理员 cancel:0 anchored:1"}
                        : QStringList{});
    EXPECT_EQ(vm.isNewFolderShown(), c.newFolder);
  }
  // The push mode's root itself cannot be chosen.
  Rig rig;
  // Unlike in the other modes, the root is a mere container here: it is refused even with full
  // rights, and no node is selected.
  VM &vm = rig.open(M::PushToBaidu);
  EXPECT_FALSE(vm.select(rig.root(0)));
  EXPECT_EQ(vm.selectedNode(), nullptr);
  EXPECT_FALSE(vm.isNewFolderShown());
}

TEST(DirectoryBrowserViewModelTest, OkAndNewFolderFollowTheirRules) {
  // Selecting a row and confirming it are separate steps. The disk holders and the group root can
  // be selected, and the refusal comes from confirm: a toast for the disks, a dialog for the group
  // root. One level below, as in /sata/usbdisk/sdb1 or /group/1, the choice goes through.
  struct Case {
    const char *name;
    M mode;
    QString selectPath;  // empty: nothing selected
    QStringList toasts, alerts;
    QString chosen;  // the path handed to the callback, empty: none
  } cases[] = {
      {"nothing selected", M::Copy, "", {"makeToast picker 还没有选择文件哟！"}, {}, ""},
      {"the usb root", M::Copy, "/sata/usbdisk", {"makeToast picker 不能选择根目录"}, {}, ""},
      // Every row that only holds disks, with or without its slash.
      {"the external-storage root", M::Copy, "/usbdisk", {"makeToast picker 不能选择根目录"}, {}, ""},
      {"the external-storage root/", M::Copy, "/usbdisk/", {"makeToast picker 不能选择根目录"}, {}, ""},
      {"the USB row", M::Copy, "/sata/usbdisk/", {"makeToast picker 不能选择根目录"}, {}, ""},
      {"the storage-disk row", M::Copy, "/sata/storagedisk/", {"makeToast picker 不能选择根目录"}, {}, ""},
      {"the storage disk", M::Copy, "/sata/storagedisk", {"makeToast picker 不能选择根目录"}, {}, ""},
      {"a disk", M::Copy, "/sata/usbdisk/sdb1", {}, {}, "/sata/usbdisk/sdb1"},
      {"a folder on the storage disk",
       M::Copy,
       "/sata/storagedisk/sda1/a",
       {},
       {},
       "/sata/storagedisk/sda1/a"},
      {"the group root",
       M::Copy,
       "/group",
       {},
       {"confirm 提示 不能选择群组空间根目录。 cancel:0 anchored:1"},
       ""},
      {"the group root/",
       M::Copy,
       "/group/",
       {},
       {"confirm 提示 不能选择群组空间根目录。 cancel:0 anchored:1"},
       ""},
      {"my space itself", M::Copy, "/", {}, {}, "/"},
      {"a group space", M::Move, "/group/1", {}, {}, "/group/1"},
      {"the safe box", M::Move, "/.SafeBox", {}, {}, "/.SafeBox"},
      {"a file in the push mode", M::PushToBaidu, "/a.txt", {}, {}, "/a.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    VM &vm = rig.open(c.mode);
    vm.expand(rig.root(0));
    auto inner = spacefakes::record("/", "inner", "dir");
    inner->fullName = c.selectPath;
    rig.answerRecords(0, FileRecords{inner});
    // Removes the spinner calls of the expansion, so the comparison below sees what confirm adds
    // and nothing else.
    rig.toasts.clear();
    if (!c.selectPath.isEmpty()) {
      DirectoryTreeNodeModel *node = rig.child(rig.root(0), 0);
      // If a root has the wanted path, it takes the place of the listed child; paths without a
      // root, such as those with an added slash, use the child.
      for (const auto &r : vm.treeModel().childNodes())
        if (r->path() == c.selectPath) node = r.get();
      ASSERT_TRUE(vm.select(node));
    }
    vm.confirm();
    EXPECT_EQ(rig.toasts.calls(), c.toasts);
    EXPECT_EQ(rig.dialogs.calls, c.alerts);
    // The callback and the close request belong together: either both happen once or neither does.
    if (c.chosen.isEmpty()) {
      EXPECT_TRUE(rig.chosen.isEmpty());
      EXPECT_EQ(rig.closes, 0) << "the picker stays open";
    } else {
      ASSERT_EQ(rig.chosen.size(), 1);
      EXPECT_EQ(rig.chosen.first()->fullName, c.chosen);
      EXPECT_EQ(rig.closes, 1);
    }
  }
  // The new-folder button: a toast without a selection, else the request.
  Rig rig;
  VM &vm = rig.open(M::Copy);
  vm.createFolder();
  EXPECT_EQ(rig.toasts.calls(), QStringList{"makeToast picker 请选择文件夹路径!"});
  // Row 1 is the public space, hence the path "public/" in the request.
  ASSERT_TRUE(vm.select(rig.root(1)));
  vm.createFolder();
  ASSERT_EQ(rig.creates.size(), 1);
  EXPECT_EQ(rig.creates.first()->fullName, "public/");
  // Asking for a new folder leaves the picker open, because the user still has to choose a target
  // afterwards.
  EXPECT_EQ(rig.closes, 0);
  // Closing by hand asks for the close but hands no record to the callback, so the caller can tell
  // it from a confirmed choice.
  vm.close();
  EXPECT_EQ(rig.closes, 1);
  EXPECT_TRUE(rig.chosen.isEmpty());
}

TEST(DirectoryBrowserViewModelTest, ANewFolderListsTheSelectedNodeAfresh) {
  Rig rig;
  VM &vm = rig.open(M::Copy);
  DirectoryTreeNodeModel *my = rig.root(0);
  vm.expand(my);
  rig.answerRecords(0, folders("/", {"docs"}));
  DirectoryTreeNodeModel *docs = rig.child(my, 0);
  vm.expand(docs);
  rig.answerRecords(1, folders("/docs", {"a", "b"}));
  ASSERT_TRUE(vm.select(docs));
  // The event carries no path, so the picker relists the node that is selected at that moment.
  emit rig.events.refreshFileList();
  EXPECT_TRUE(docs->childNodes().empty()) << "emptied at once";
  ASSERT_EQ(rig.listings.asked().last(), "folders /docs");
  rig.answerRecords(2, folders("/docs", {"a", "b", "新建文件夹"}));
  // The docs pointer is still good: the refresh replaced the children of the node, not the node
  // itself.
  EXPECT_EQ(Rig::names(*docs), QStringList({"a /docs/a", "b /docs/b", "新建文件夹 /docs/新建文件夹"}));
  // With nothing selected, or once the picker has closed, nothing is asked.
  vm.select(nullptr);
  emit rig.events.refreshFileList();
  // A node is selected again first, so that closing is the one reason left for the next event to
  // be ignored.
  ASSERT_TRUE(vm.select(docs));
  vm.close();
  emit rig.events.refreshFileList();
  // The three calls are the two expansions and the one refresh; the last two events added none.
  EXPECT_EQ(rig.listings.calls.size(), 3);
}

TEST(DirectoryBrowserViewModelTest, ASelectionInsideARelistedNodeIsDropped) {
  Rig rig;
  VM &vm = rig.open(M::Copy);
  DirectoryTreeNodeModel *my = rig.root(0);
  vm.expand(my);
  rig.answerRecords(0, folders("/", {"docs"}));
  ASSERT_TRUE(vm.select(rig.child(my, 0)));
  // Watching starts after the selection, so the single signal counted below is the one for
  // dropping it.
  QSignalSpy changed(&vm, &VM::selectionChanged);
  // Listing the node again deletes its children, and the selected docs is one of them. Without
  // clearing the selection first, selectedNode would point to a destroyed node.
  vm.expand(my);
  EXPECT_EQ(vm.selectedNode(), nullptr);
  EXPECT_EQ(changed.size(), 1);
  // With the selection gone, confirming must not hand over the record of the removed row.
  vm.confirm();
  EXPECT_TRUE(rig.chosen.isEmpty());
}

}  // namespace
