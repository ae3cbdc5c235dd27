// The item model the list and grid share: the texts of each column, the check
// state and the editable name that follow the selection, consistency through
// reloads, and a next page announced as inserted rows after the rows that stay
// (under QAbstractItemModelTester).
#include "ui/model/spaceview/SpaceItemModel.h"

#include "../space/SpaceTestKit.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

namespace {

class SpaceItemModelTest : public ::testing::Test {
 protected:
  // Declaration order matters: the model is built on the kit's view model, and the tester attaches
  // to the finished model. In Fatal mode a broken model contract aborts the run instead of being
  // logged.
  SpaceKit<> k{"/docs"};
  SpaceItemModel model{k.vm.get()};
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

  // Lists the folder as page 0 of 1 and then reloads the item model by hand, because the kit's own
  // view does not pass reloads on to it.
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
  // 2048 bytes divided by 1024 gives the "2.0 KB" expected below.
  picture->fileLength = 2048;
  // A time of 0 counts as no time and is shown as "-" rather than as a date in 1970.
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
  // The selection lives in the view model; the item model has to be told that it changed.
  model.selectionChanged();
  EXPECT_EQ(at(2, SpaceItemModel::CheckColumn, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(at(1, SpaceItemModel::CheckColumn, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // Selecting a row does not make its name editable; that takes setEditableRows() or
  // setNameEditable().
  EXPECT_FALSE(model.flags(model.index(2, SpaceItemModel::NameColumn)).testFlag(Qt::ItemIsEditable));
  model.setEditableRows({2});
  EXPECT_TRUE(model.flags(model.index(2, SpaceItemModel::NameColumn)).testFlag(Qt::ItemIsEditable));
  EXPECT_FALSE(model.flags(model.index(2, SpaceItemModel::SizeColumn)).testFlag(Qt::ItemIsEditable));
  model.setNameEditable(2, false);
  EXPECT_FALSE(model.flags(model.index(2, SpaceItemModel::NameColumn)).testFlag(Qt::ItemIsEditable));
  // Out-of-range rows are ignored; a reload forgets editing.
  model.setNameEditable(99, true);
  // Row 1 exists both before and after the reload, which brings 3 rows, so the false answer below
  // shows that the mark was dropped and not merely that the row is out of range.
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
  // The item model still announces 5 rows while the view model holds 2, so index(4) can be made
  // but has no row behind it. data() must return an invalid value here instead of reading past the
  // end.
  EXPECT_FALSE(at(4, SpaceItemModel::NameColumn).isValid());
  model.reload();
  EXPECT_EQ(model.rowCount(), 2);
}

// The view a screen is: the rows go to the item model as the view model says.
struct ForwardingView : spacefakes::RecordingSpaceView {
  // Holds the model by reference, so the model has to outlive the view.
  explicit ForwardingView(SpaceItemModel &model) : model(model) {}
  void reloadList() override {
    // The base call keeps the "reloadList" log entry that the test looks for; the model is
    // reloaded after it.
    spacefakes::RecordingSpaceView::reloadList();
    model.reload();
  }
  void rowsAppended(int first) override {
    // Logs the entry itself with the first new row, then lets the model announce the insertion.
    log.append(QStringLiteral("rowsAppended %1").arg(first));
    model.appendRows(first);
  }
  SpaceItemModel &model;
};

TEST_F(SpaceItemModelTest, ANextPageIsInsertedAfterTheRowsThatStay) {
  ForwardingView view(model);
  k.vm->setView(&view);
  k.vm->reloadCurrentPage();
  // The count of 3 pages is what lets loadNextPage() ask for page 1 further down.
  k.answer(spacefakes::records("/docs", 200), 0, 3);
  ASSERT_EQ(model.rowCount(), 200);
  QStringList before;
  for (int row = 0; row < 200; ++row) before << at(row, SpaceItemModel::NameColumn).toString();
  // A persistent index is adjusted by insertions but invalidated by a reset, so it reveals which
  // of the two the model used.
  const QPersistentModelIndex kept = model.index(150, SpaceItemModel::NameColumn);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // The first listing logged a reloadList; without this the check that the append causes none
  // would fail.
  view.log.clear();

  k.vm->loadNextPage();
  k.answer(spacefakes::records("/docs", 50, "n"), 1, 3);
  EXPECT_TRUE(view.log.contains("rowsAppended 200"));
  EXPECT_FALSE(view.log.contains("reloadList")) << "an appended page is no reload";
  ASSERT_EQ(inserted.size(), 1);
  // An invalid parent index means the rows were inserted at the top level.
  EXPECT_FALSE(inserted.at(0).at(0).value<QModelIndex>().isValid());
  EXPECT_EQ(inserted.at(0).at(1).toInt(), 200);
  // The last row is inclusive: 200 + 50 - 1 = 249.
  EXPECT_EQ(inserted.at(0).at(2).toInt(), 249);
  EXPECT_EQ(reset.size(), 0);
  ASSERT_EQ(model.rowCount(), 250);
  for (int row = 0; row < 200; ++row) EXPECT_EQ(at(row, SpaceItemModel::NameColumn).toString(), before[row]);
  EXPECT_EQ(at(200, SpaceItemModel::NameColumn).toString(), "n0");
  ASSERT_TRUE(kept.isValid());
  EXPECT_EQ(kept.row(), 150);
  EXPECT_EQ(kept.data().toString(), before[150]);

  // A re-read of the folder replaces the rows: a reset, not an insert.
  k.vm->reloadCurrentPage();
  k.answer(spacefakes::records("/docs", 3, "r"), 0, 1);
  // The spies count from their creation, so 1 is still the insertion of the appended page and the
  // re-read added none.
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(reset.size(), 1);
  EXPECT_EQ(model.rowCount(), 3);
  // The local view is destroyed at the end of this test while the view model lives on in the
  // fixture, so the kit's own view is put back first.
  k.vm->setView(&k.view);
}

TEST_F(SpaceItemModelTest, AnAppendThatDoesNotContinueTheRowsIsAReload) {
  answer(spacefakes::records("/docs", 4));
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  model.appendRows(2);  // not where the model stands
  model.appendRows(4);  // nothing grew
  EXPECT_EQ(inserted.size(), 0);
  // Both calls fall back to a full reset: the first names row 2 while the model stands at 4, the
  // second names the right row but the view model still holds 4 rows.
  EXPECT_EQ(reset.size(), 2);
  EXPECT_EQ(model.rowCount(), 4);
}

}  // namespace
