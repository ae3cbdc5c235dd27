// The item model the list and grid share: the texts of each column, the check
// state and the editable name that follow the selection, and consistency
// through reloads (under QAbstractItemModelTester).
#include "ui/model/spaceview/SpaceItemModel.h"

#include "../space/SpaceTestKit.h"

#include <QAbstractItemModelTester>

namespace {

class SpaceItemModelTest : public ::testing::Test {
 protected:
  SpaceKit<> k{"/docs"};
  SpaceItemModel model{k.vm.get()};
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

  void answer(FileRecords rows) {
    k.vm->reloadCurrentPage();
    k.answer(std::move(rows), 0, 1);
    model.reload();
  }
  QVariant at(int row, int column, int role = Qt::DisplayRole) { return model.index(row, column).data(role); }
};

TEST_F(SpaceItemModelTest, ColumnsShowNameSizeTimeAndIcons) {
  auto folder = spacefakes::record("/docs", "照片", "dir");
  auto picture = spacefakes::record("/docs", "猫.png", "file", 1);
  picture->fileLength = 2048;
  picture->fileTime = 0;
  answer({folder, picture});
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(at(0, SpaceItemModel::NameColumn).toString(), "照片");
  EXPECT_EQ(at(0, SpaceItemModel::SizeColumn).toString(), "--");
  EXPECT_EQ(at(1, SpaceItemModel::SizeColumn).toString(), "2.0 KB");
  EXPECT_EQ(at(1, SpaceItemModel::TimeColumn).toString(), "-");
  EXPECT_EQ(at(1, SpaceItemModel::NameColumn, Qt::ToolTipRole).toString(), "猫.png");
  EXPECT_EQ(at(0, SpaceItemModel::NameColumn, SpaceItemModel::IconNameRole).toString(), "list_icon_folder");
  EXPECT_EQ(at(1, SpaceItemModel::NameColumn, SpaceItemModel::IconNameRole).toString(), "列表-文件夹(6)");
  // Only pictures and videos have thumbnails.
  EXPECT_EQ(at(0, SpaceItemModel::NameColumn, SpaceItemModel::ThumbnailPathRole).toString(), "");
  EXPECT_EQ(at(1, SpaceItemModel::NameColumn, SpaceItemModel::ThumbnailPathRole).toString(), "/docs/猫.png");
  EXPECT_TRUE(at(1, SpaceItemModel::NameColumn, SpaceItemModel::StarRole).toBool());
  EXPECT_TRUE(at(0, SpaceItemModel::NameColumn, SpaceItemModel::FolderRole).toBool());
}

TEST_F(SpaceItemModelTest, CheckStateAndEditableNamesFollowTheSelection) {
  answer(spacefakes::records("/docs", 4));
  k.vm->selectRow(2);
  model.selectionChanged();
  EXPECT_EQ(at(2, SpaceItemModel::CheckColumn, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(at(1, SpaceItemModel::CheckColumn, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(model.flags(model.index(2, SpaceItemModel::NameColumn)).testFlag(Qt::ItemIsEditable));
  model.setEditableRows({2});
  EXPECT_TRUE(model.flags(model.index(2, SpaceItemModel::NameColumn)).testFlag(Qt::ItemIsEditable));
  EXPECT_FALSE(model.flags(model.index(2, SpaceItemModel::SizeColumn)).testFlag(Qt::ItemIsEditable));
  model.setNameEditable(2, false);
  EXPECT_FALSE(model.flags(model.index(2, SpaceItemModel::NameColumn)).testFlag(Qt::ItemIsEditable));
  // Out-of-range rows are ignored; a reload forgets editing.
  model.setNameEditable(99, true);
  model.setEditableRows({1});
  answer(spacefakes::records("/docs", 3, "g"));
  EXPECT_FALSE(model.isNameEditable(1));
  EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(SpaceItemModelTest, RowsThatChangedBeforeTheReloadAnswerNothing) {
  answer(spacefakes::records("/docs", 5));
  // The view model already holds fewer rows; the views have not reloaded yet.
  k.vm->reloadCurrentPage();
  k.answer(spacefakes::records("/docs", 2, "h"), 0, 1);
  EXPECT_FALSE(at(4, SpaceItemModel::NameColumn).isValid());
  model.reload();
  EXPECT_EQ(model.rowCount(), 2);
}

}  // namespace
