// The settings records and the section list: the record's defaults and its
// key filling, the enumerations' ranges, the 18-row table of sections and
// separators, and which section a selection reports.
#include "ui/model/settings/SettingLeftBarModel.h"
#include "ui/model/settings/SettingListModel.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSize>

namespace {

// Filling matches keys to fields: a key that names no field, such as "unknown", is skipped without
// disturbing the others. The enumerations arrive as plain numbers, so type 7 must come out as
// DownloadCount and cellType 2 as Popup.
TEST(SettingListModelTest, DefaultsAndFillingByKeyIgnoreWhatNamesNoField) {
  SettingListModel record;
  EXPECT_EQ(record.title(), QString());
  EXPECT_EQ(record.detailString(), QString());
  EXPECT_FALSE(record.isOpen());
  EXPECT_EQ(record.type(), SettingSwitchListItem::AutoLogin);
  EXPECT_EQ(record.cellType(), SettingCellType::Switch);
  EXPECT_EQ(record.rightString(), QString());
  EXPECT_EQ(record.code(), QString());

  record.setValues({{"title", "自动登录"},
                    {"is_open", true},
                    {"type", 7},
                    {"cellType", 2},
                    {"rightString", "3"},
                    {"code", "x"},
                    {"detailString", "d"},
                    {"unknown", 1}});
  SettingListModel expected("自动登录", "d", SettingSwitchListItem::DownloadCount, SettingCellType::Popup,
                            true, "3");
  // The code is not among the arguments passed above, so it is set on its own before the whole
  // records are compared.
  expected.setCode("x");
  EXPECT_EQ(record, expected);
  // Numbers outside the enumerations change nothing.
  record.setValues({{"type", 14}, {"cellType", 5}});
  // 14 and 5 each lie one past the last valid number. The record keeps what the first filling
  // stored and does not fall back to its defaults.
  EXPECT_EQ(record.type(), SettingSwitchListItem::DownloadCount);
  EXPECT_EQ(record.cellType(), SettingCellType::Popup);
  // Text that is no number must be refused before the range check: a failed conversion that yields
  // 0 would pass it, since 0 is a valid item, and would overwrite DownloadCount.
  record.setValues({{"type", "two"}});
  EXPECT_EQ(record.type(), SettingSwitchListItem::DownloadCount);
}

TEST(SettingListModelTest, TheEnumerationsTakeOnlyTheirRanges) {
  struct Case {
    qint64 raw;
    bool item;
    bool cell;
  };
  // The cases sit on the edges of both ranges: items run from 0 to 13 and cell kinds from 0 to 4,
  // so 5, 11 and 13 are items but no cell kinds.
  for (const Case &c :
       {Case{-1, false, false}, Case{0, true, true}, Case{2, true, true}, Case{4, true, true},
        Case{5, true, false}, Case{11, true, false}, Case{13, true, false}, Case{14, false, false}}) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(settingSwitchListItemOf(c.raw).has_value(), c.item);
    EXPECT_EQ(settingCellTypeOf(c.raw).has_value(), c.cell);
  }
  EXPECT_EQ(static_cast<int>(*settingSwitchListItemOf(12)), 12);
}

TEST(SettingSectionListTest, NineSectionsEachFollowedByASeparator) {
  SettingSectionListModel rows;
  // The tester checks the model's consistency by itself and aborts on the first violation, so it
  // needs no expectation here.
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(rows.rowCount(), 18);
  const QStringList titles{"用户管理", "基础设置", "传输设置", "网络设置", "安全设置",
                           "节能管理", "设备管理", "存储管理", "版本升级"};
  for (int r = 0; r < 18; ++r) {
    SCOPED_TRACE(r);
    const QModelIndex index = rows.index(r);
    // Even rows are sections and odd rows separators. Row 4 is therefore section 4 / 2 = 2,
    // "传输设置", and row 17 is the separator that ends the list.
    const bool section = r % 2 == 0;
    EXPECT_EQ(index.data(SettingSectionListModel::IsSectionRole).toBool(), section);
    EXPECT_EQ(index.data(Qt::SizeHintRole).toSize().height(), section ? 36 : 8);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), section ? titles[r / 2] : QString());
    EXPECT_EQ(index.data(SettingSectionListModel::IconNameRole).toString(),
              section ? titles[r / 2] : QString());
    EXPECT_EQ(rows.flags(index).testFlag(Qt::ItemIsSelectable), section);
  }
}

TEST(SettingLeftBarModelTest, TheSelectionReportsItsSection) {
  struct Case {
    const char *name;
    // An empty optional skips that step, so each case exercises one way of selecting.
    std::optional<int> before;  // selectIdx set before the list loads
    std::optional<int> after;   // ... and after
    std::optional<int> click;   // a row the user clicks
    int selectedRow;
    QString reported;
  };
  // selectIdx counts sections while a click gives a row: index 8 selects row 16, and a click on
  // row 4 selects section 2. Index 9 or -1 leaves no row selected, yet the first section is still
  // reported.
  const QList<Case> cases{
      {"first load", std::nullopt, std::nullopt, std::nullopt, 0, "用户管理"},
      {"selectIdx 8 before loading", 8, std::nullopt, std::nullopt, 16, "版本升级"},
      {"selectIdx 8 on a loaded list", std::nullopt, 8, std::nullopt, 16, "版本升级"},
      {"a click on a section", std::nullopt, std::nullopt, 4, 4, "传输设置"},
      {"a click on a separator", std::nullopt, std::nullopt, 5, 0, "用户管理"},
      {"no row selected", 9, std::nullopt, std::nullopt, -1, "用户管理"},
      {"a negative index", -1, std::nullopt, std::nullopt, -1, "用户管理"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SettingLeftBarModel list;
    QStringList reports;
    list.setItemHandler([&](const QString &title) { reports << title; });
    if (c.before) list.setSelectIdx(*c.before);
    list.load();
    if (c.after) list.setSelectIdx(*c.after);
    if (c.click) list.chooseRow(*c.click);
    // A click reports by itself, so the list is emptied to leave only the answer to the explicit
    // request below.
    reports.clear();
    list.reportSelectedItem();
    EXPECT_EQ(list.selectedRow(), c.selectedRow);
    EXPECT_EQ(reports, QStringList{c.reported});
  }
}

TEST(SettingLeftBarModelTest, AClickReportsOnceAndASecondLoadChangesNothing) {
  SettingLeftBarModel list;
  QStringList reports;
  list.setItemHandler([&](const QString &title) { reports << title; });
  // The spy is attached before the first load, so the selection made by loading is counted too.
  QSignalSpy moved(&list, &SettingLeftBarModel::selectionChanged);
  list.load();
  EXPECT_TRUE(reports.isEmpty()) << "loading selects without reporting";
  list.chooseRow(2);
  EXPECT_EQ(reports, QStringList{"基础设置"});
  // Selecting by index moves the selection without calling the handler, which is why the reports
  // still hold one title at the end.
  list.setSelectIdx(0);
  list.load();
  EXPECT_EQ(list.selectedRow(), 0);
  // The three moves are the first load, the click on row 2 and the return to index 0. The second
  // load adds none.
  EXPECT_EQ(moved.size(), 3);
  EXPECT_EQ(reports, QStringList{"基础设置"});
  // Without a handler nothing happens.
  SettingLeftBarModel silent;
  silent.load();
  silent.chooseRow(4);
  silent.reportSelectedItem();
  // The selection moves to the clicked row even when nobody listens.
  EXPECT_EQ(silent.selectedRow(), 4);
}

}  // namespace
