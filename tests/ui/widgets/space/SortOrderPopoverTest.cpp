// The sort popover: its rows tick by click and hand the key on; over the
// grid display the space's sort button opens it, and a tick stores the key
// and re-reads the listing.
#include "SpaceScreenTestKit.h"

#include "fakes/Screenshot.h"
#include "ui/widgets/kit/SortOrderMenuController.h"

#include <QPainter>
#include <QPushButton>

namespace {

using namespace spacescreen;

// Checks the sort popover first alone, where a tick hands its key to waitCallback, and then over
// the space screen, where a tick ends in a stored setting and a new listing request. The field and
// the direction are separate groups with one tick each, and the key joins the two, as time and
// descending give "time_desc". Clicks go through click(), which presses the row's centre; its
// assertion on a null row leaves only click() itself, so the test would run on.
void click(QWidget *row) {
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
}

TEST(SortOrderMenuControllerTest, ClicksTickTheirGroupAndReportTheKey) {
  SortOrderMenuController popover(
      SortOrderMenuModel(SortOrderMenuModel::FileName, SortOrderMenuModel::Descending));
  QStringList keys;
  popover.waitCallback = [&](const QString &key) { keys.append(key); };
  popover.show();
  using M = SortOrderMenuModel;
  EXPECT_TRUE(popover.row(M::FileName)->isChecked());
  EXPECT_TRUE(popover.row(M::Descending)->isChecked());
  click(popover.row(M::FileName));  // already ticked
  EXPECT_TRUE(keys.isEmpty());
  // Each click changes one group and keeps the other's tick. From name and descending, Time gives
  // time_desc, Ascending gives time_asc, and Size gives size_asc.
  click(popover.row(M::Time));
  click(popover.row(M::Ascending));
  click(popover.row(M::Size));
  EXPECT_EQ(keys, QStringList({"time_desc", "time_asc", "size_asc"}));
  EXPECT_FALSE(popover.row(M::FileName)->isChecked());
  EXPECT_FALSE(popover.row(M::Time)->isChecked());
  EXPECT_FALSE(popover.row(M::Descending)->isChecked());
  QStringList captions;
  for (int tag : {M::FileName, M::Time, M::Size, M::Ascending, M::Descending})
    captions << popover.row(tag)->labelName();
  EXPECT_EQ(captions, QStringList({"文件名", "时间", "大小", "升序", "降序"}));
  // Without a receiver a tick is dropped.
  popover.waitCallback = nullptr;
  click(popover.row(M::FileName));
  EXPECT_EQ(keys.size(), 3);
}

TEST(SortOrderMenuControllerTest, TheGridsSortButtonStoresTheKeyAndReReads) {
  ScreenKit k;
  // Stored before the screen is made, so that the popover has a key other than its own default to
  // show.
  k.settings.set(Settings::kSortOrder, QStringLiteral("time_desc"));
  auto screen = k.make();
  k.showWith(*screen, spacefakes::records("/docs", 6));
  auto *button = screen->findChild<QPushButton *>(QStringLiteral("sortButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isVisible()) << "the list sorts through its headers";
  screen->showCollection();
  QApplication::processEvents();
  ASSERT_TRUE(button->isVisible());
  button->click();
  auto *popover = screen->sortPopover();
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(popover->isVisible());
  using M = SortOrderMenuModel;
  EXPECT_TRUE(popover->row(M::Time)->isChecked()) << "the rows show the stored key";
  EXPECT_TRUE(popover->row(M::Descending)->isChecked());
  // The pop-up is a window of its own: drawn over the grab of the screen.
  QPixmap shot = screen->grab();
  {
    // The painter must be finished before the pixmap is saved, which is why it has a block of its
    // own. The pop-up's position is global and is mapped into the screen's coordinates first.
    QPainter painter(&shot);
    painter.drawPixmap(screen->mapFromGlobal(popover->pos()), popover->grab());
  }
  QDir().mkpath(testkit::screenshotDir());
  EXPECT_TRUE(shot.save(testkit::screenshotDir() + QStringLiteral("/SortPopover_grid.png")));
  EXPECT_FALSE(testkit::saveScreenshot(popover, QStringLiteral("SortPopover")).isEmpty());
  // Counted just before the tick, so the listing that filled the screen is left out.
  const qsizetype before = k.files.lists.size();
  // Gives the new sort something to clear: row numbers mean other files once the order changes, so
  // the selection must be empty afterwards.
  screen->viewModel()->selectRow(0);
  click(popover->row(M::Size));
  // The direction is kept from the stored time_desc; only the field changes.
  EXPECT_EQ(k.settings.get(Settings::kSortOrder), "size_desc");
  ASSERT_EQ(k.files.lists.size(), before + 1);
  EXPECT_EQ(k.files.orders.last(), "size_desc");
  EXPECT_TRUE(screen->viewModel()->selectedRows().isEmpty());
  k.answerLast(spacefakes::records("/docs", 6), 0, 1);
}

}  // namespace
