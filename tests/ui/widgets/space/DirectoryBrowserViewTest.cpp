// The device folder picker on screen: the registry's one window shows the
// picker's view; expanding a row lists it, a refused row is not selected, the
// buttons run the view model's rules, and a second opening in the push mode
// reuses the window with that mode's texts and rows. Screenshots of the copy
// and the push mode with an expanded tree.
#include "fakes/FakePickerPorts.h"
#include "fakes/FakeSpacePorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/AppEvents.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/spaceview/DirectoryTreeItemModel.h"
#include "ui/widgets/space/DeviceFolderPicker.h"
#include "ui/widgets/space/DirectoryBrowserWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

namespace {

using M = FolderPickMode;

// Opens the device folder picker against fake ports and works its tree and buttons as a user
// would. pick() opens it; expanding a row sends a listing request that stays open until
// answerLast() supplies the records, and only then can row() find the children. Clicks on the
// buttons end in the two callbacks, which write the folder's path to chosen or creates. The window
// belongs to the registry's slot and not to the picker, so the destructor has to take both down in
// order.
class DirectoryBrowserViewTest : public ::testing::Test, protected pickerfakes::PickerFakes {
 protected:
  DirectoryBrowserViewTest() { picker = std::make_unique<DeviceFolderPicker>(&registry, services()); }
  // The picker goes first, while the window that shows its view still exists; then the window is
  // deleted through the registry. If no window was opened the slot gives null, which delete
  // accepts.
  ~DirectoryBrowserViewTest() override {
    picker.reset();
    delete registry.controller(WindowSlot::DirectoryBrowser);
  }

  // A record without a path is noted as an empty string, so a callback that fires still shows in
  // the list.
  bool pick(M mode) {
    return picker->pickFolder(
        nullptr, mode, [this](const FileAttributeInfoPtr &f) { chosen.append(f->fullName.value_or("")); },
        [this](const FileAttributeInfoPtr &f) { creates.append(f->fullName.value_or("")); });
  }
  QTreeView *tree() const { return picker->view()->treeView(); }
  DirectoryTreeItemModel *items() const { return picker->itemModel(); }
  // Walks down from the top, finding each name among the children of the row before: {"我的空间",
  // "文档"} gives 文档 inside 我的空间. A name that is absent, or whose parent has not been listed yet,
  // gives an invalid index, and so does an empty list. Of two rows with the same name the later
  // one is taken.
  QModelIndex row(const QStringList &names) const {
    QModelIndex at;
    for (const QString &name : names) {
      QModelIndex found;
      for (int r = 0; r < items()->rowCount(at); ++r)
        if (items()->index(r, 0, at).data().toString() == name) found = items()->index(r, 0, at);
      if (!found.isValid()) return {};
      at = found;
    }
    return at;
  }
  // Answers the newest request only, so a test answers one expansion before it makes the next.
  // Events are then processed so that the tree takes in the new rows.
  void answerLast(FileRecords records) {
    ASSERT_FALSE(listings.calls.isEmpty());
    listings.calls.last().records(std::move(records), QString());
    QApplication::processEvents();
  }
  // Gives every name the same type; a mixed listing is built by appending the results of several
  // calls.
  static FileRecords entries(const QString &in, const QStringList &names, const QString &type = "dir") {
    FileRecords out;
    for (const QString &n : names) out.append(spacefakes::record(in, n, type));
    return out;
  }
  // Gives an empty string when the slot holds no such window, so the callers' isEmpty() check
  // fails for a missing window too.
  QString shoot(const QString &name) {
    auto *window = qobject_cast<DirectoryBrowserWindow *>(registry.controller(WindowSlot::DirectoryBrowser));
    return window ? testkit::saveScreenshot(window, name) : QString();
  }

  WindowRegistryCore registry;
  std::unique_ptr<DeviceFolderPicker> picker;
  QStringList chosen;
  QStringList creates;
};

TEST_F(DirectoryBrowserViewTest, CopyModeListsExpandedRowsAndHandsTheChosenFolderOn) {
  ASSERT_TRUE(pick(M::Copy));
  auto *window = qobject_cast<DirectoryBrowserWindow *>(registry.controller(WindowSlot::DirectoryBrowser));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->contentView(), picker->view());
  EXPECT_EQ(picker->view()->titleLabel()->text(), "拷贝：选择目标文件夹");
  EXPECT_EQ(picker->view()->okBtn()->text(), "拷贝到此处");
  EXPECT_TRUE(picker->view()->closeBtn()->isVisible());
  ASSERT_EQ(items()->rowCount(), 5);

  tree()->expand(row({"我的空间"}));
  // When a target folder is picked only folders are asked for; the push mode asks for "entries"
  // instead, which brings files as well.
  EXPECT_EQ(listings.asked(), QStringList{"folders /"});
  answerLast(entries("/", {"文档", "照片", "音乐"}));
  tree()->expand(row({"我的空间", "文档"}));
  answerLast(entries("/文档", {"2024 年报", "合同"}));
  tree()->expand(row({"公共空间"}));
  // Paths in the public space start with "public/" and have no leading slash, unlike those of the
  // private space.
  answerLast(entries("public/", {"家庭相册"}));
  tree()->selectionModel()->setCurrentIndex(row({"我的空间", "文档", "合同"}),
                                            QItemSelectionModel::ClearAndSelect);
  QApplication::processEvents();
  ASSERT_NE(picker->viewModel()->selectedNode(), nullptr);
  // The view model has to follow the tree's current row, since the buttons act on the view model's
  // node.
  EXPECT_EQ(picker->viewModel()->selectedNode()->path(), "/文档/合同");
  EXPECT_FALSE(shoot("DirectoryBrowser_copy").isEmpty());

  // The group root takes no new folder; a folder does again.
  tree()->selectionModel()->setCurrentIndex(row({"群组空间"}), QItemSelectionModel::ClearAndSelect);
  EXPECT_FALSE(picker->view()->closeBtn()->isVisible());
  // The group root can be selected but not confirmed: a message comes up and the picker stays
  // open, with nothing handed on.
  picker->view()->okBtn()->click();
  EXPECT_EQ(dialogs.calls, QStringList{"confirm 提示 不能选择群组空间根目录。 cancel:0 anchored:1"});
  tree()->selectionModel()->setCurrentIndex(row({"我的空间", "文档"}), QItemSelectionModel::ClearAndSelect);
  EXPECT_TRUE(picker->view()->closeBtn()->isVisible());
  // In this view closeBtn is the button that asks for a new folder: it reports the selected folder
  // to the second callback and leaves the picker open.
  picker->view()->closeBtn()->click();
  EXPECT_EQ(creates, QStringList{"/文档"});
  picker->view()->okBtn()->click();
  // The whole list is compared, so this also shows that the refused click on the group root chose
  // nothing.
  EXPECT_EQ(chosen, QStringList{"/文档"});
  EXPECT_FALSE(window->isVisible());
}

TEST_F(DirectoryBrowserViewTest, ARefusedRowIsNotSelected) {
  // Takes away the right to the private space; set before the picker opens.
  session.privateRight = -1;
  ASSERT_TRUE(pick(M::Move));
  // An allowed row comes first, so that there is a selection to fall back on when the next one is
  // refused.
  tree()->selectionModel()->setCurrentIndex(row({"公共空间"}), QItemSelectionModel::ClearAndSelect);
  tree()->selectionModel()->setCurrentIndex(row({"我的空间"}), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(dialogs.calls,
            QStringList{"confirm 提示 您没有权限选择此目录，请联系管理员 cancel:0 anchored:1"});
  // Both sides are checked: the tree's highlight and the view model's node must return to the
  // allowed row together, or the buttons would act on a row other than the one shown.
  const QModelIndexList selected = tree()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.first(), row({"公共空间"}));
  EXPECT_EQ(picker->viewModel()->selectedNode()->path(), "public/");
  // Cancelling hides the picker without calling the chosen callback.
  picker->view()->cancelBtn()->click();
  EXPECT_TRUE(chosen.isEmpty());
  EXPECT_FALSE(picker->view()->isVisible());
}

TEST_F(DirectoryBrowserViewTest, PushModeReusesTheWindowAndListsFiles) {
  ASSERT_TRUE(pick(M::Copy));
  tree()->expand(row({"我的空间"}));
  // Leaves a filled tree from the copy mode behind, so the next opening has old rows to get rid
  // of.
  answerLast(entries("/", {"文档"}));
  DirectoryBrowserView *view = picker->view();

  // Opened again while the first opening is still up.
  ASSERT_TRUE(pick(M::PushToBaidu));
  EXPECT_EQ(picker->view(), view) << "one picker, one window";
  EXPECT_EQ(view->titleLabel()->text(), "推送到百度：选择目标文件");
  EXPECT_EQ(view->okBtn()->text(), "推送到此处");
  EXPECT_FALSE(view->closeBtn()->isVisible());
  // Only the private space is offered here, against five top rows in the copy mode.
  ASSERT_EQ(items()->rowCount(), 1);
  tree()->expand(row({"我的空间（下拉选子目录）"}));
  EXPECT_EQ(listings.asked().last(), "entries /");
  FileRecords top = entries("/", {"文档", "照片"});
  top.append(entries("/", {"旅行视频.mp4"}, "video"));
  top.append(entries("/", {"预算表.xlsx"}, "xlsx"));
  answerLast(top);
  tree()->expand(row({"我的空间（下拉选子目录）", "文档"}));
  answerLast(entries("/文档", {"周报.docx", "发票.pdf"}, "pdf"));
  tree()->selectionModel()->setCurrentIndex(row({"我的空间（下拉选子目录）", "预算表.xlsx"}),
                                            QItemSelectionModel::ClearAndSelect);
  QApplication::processEvents();
  EXPECT_FALSE(shoot("DirectoryBrowser_push").isEmpty());
  view->okBtn()->click();
  // A file can be the choice in this mode, not only a folder.
  EXPECT_EQ(chosen, QStringList{"/预算表.xlsx"});
  EXPECT_TRUE(creates.isEmpty());
}

TEST_F(DirectoryBrowserViewTest, TenThousandFoldersUnderOneRowAreShownAndReachable) {
  ASSERT_TRUE(pick(M::Copy));
  QStringList names;
  // Padded to five digits, from 文件夹00000 to 文件夹09999, so the last row's name is known in advance.
  for (int i = 0; i < 10000; ++i) names.append(QStringLiteral("文件夹%1").arg(i, 5, 10, QLatin1Char('0')));
  tree()->expand(row({"我的空间"}));
  // All 10000 rows arrive in a single reply.
  answerLast(entries("/", names));
  const QModelIndex top = row({"我的空间"});
  ASSERT_EQ(items()->rowCount(top), 10000);
  const QModelIndex last = items()->index(9999, 0, top);
  tree()->scrollTo(last);
  QApplication::processEvents();
  EXPECT_TRUE(tree()->viewport()->rect().intersects(tree()->visualRect(last)));
  // Looks the row up again from its place on screen, so the last row must really be laid out there
  // and not merely exist in the model.
  EXPECT_EQ(tree()->indexAt(tree()->visualRect(last).center()), last);
  tree()->selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(picker->viewModel()->selectedNode()->path(), "/文件夹09999");
}

}  // namespace
