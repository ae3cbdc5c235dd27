// The rules of the settings rows as tables: what the control at the right of
// a row shows for its record, the right-text button's width, the pop-up's
// items and what a choice stores, and the two-choice row's stored answer.
#include "ui/model/settings/SettingRows.h"

#include "fakes/FakeSessionPorts.h"

#include <gtest/gtest.h>

namespace {

using Look = SettingRows::ControlLook;
using sessionfakes::FakeSettingsStore;

// Title and detail are fixed because these tests look only at the kind, the open state, the right
// text and the type.
SettingListModel row(SettingCellType cell, bool open, const QString &right = {},
                     SettingSwitchListItem type = SettingSwitchListItem::AutoLogin) {
  return SettingListModel("t", "d", type, cell, open, right);
}

// The defaults stand for a look that sets no width and does not ask to keep anything, so only the
// cases that differ name them.
Look look(bool visible, const QString &title, const QString &image, std::optional<kit::Rgb> fill, int radius,
          std::optional<int> width = std::nullopt, bool keep = false) {
  return Look{visible, title, image, fill, radius, width, keep};
}

TEST(SettingRowsTest, TheControlOfEachRowKind) {
  using C = SettingCellType;
  const auto accent = SettingRows::kAccent;
  const auto right = SettingRows::kRightText;
  struct Case {
    const char *name;
    // A pointer to the rule lets one table run the base row, the right-text row and the page's own
    // button through the same comparison.
    Look (*fill)(const SettingListModel &);
    SettingListModel record;
    Look expected;
  };
  // A right text wins over the row's kind, and its width is 28 plus 15 per character: two give 58,
  // five give 103. Without a text a switch row falls back to the switch image but keeps radius 4,
  // where the base row has 0. A pop-up record drawn as a base row also counts as a switch.
  const QList<Case> cases{
      {"switch on", &SettingRows::baseLook, row(C::Switch, true), look(true, "", "icon_switch_on", {}, 0)},
      {"switch off", &SettingRows::baseLook, row(C::Switch, false), look(true, "", "icon_switch_off", {}, 0)},
      {"a pop-up kind as a base row is a switch", &SettingRows::baseLook, row(C::Popup, true),
       look(true, "", "icon_switch_on", {}, 0)},
      {"button row", &SettingRows::baseLook, row(C::Button, true), look(true, "清空", "", accent, 4)},
      {"right text 修改", &SettingRows::baseRightTextLook, row(C::Switch, false, "修改"),
       look(true, "修改", "", right, 4, 58)},
      {"right text 设置 on a button row", &SettingRows::baseRightTextLook, row(C::Button, false, "设置"),
       look(true, "设置", "", right, 4, 58)},
      {"right text of five", &SettingRows::baseRightTextLook, row(C::Switch, false, "ABCDE"),
       look(true, "ABCDE", "", right, 4, 103)},
      {"no right text, switch", &SettingRows::baseRightTextLook, row(C::Switch, true),
       look(true, "", "icon_switch_on", {}, 4)},
      {"no right text, button: no button at all", &SettingRows::baseRightTextLook, row(C::Button, false),
       look(false, "", "", {}, 4)},
      {"the page's own button", &SettingRows::setLook, row(C::Button, false),
       look(true, "", "", accent, 4, {}, true)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fill(c.record), c.expected);
  }
  EXPECT_FALSE(SettingRows::setRightTextLook(row(C::Button, false)).has_value()) << "an empty text leaves it";
  EXPECT_EQ(SettingRows::setRightTextLook(row(C::Button, false, "修改"))->width, 58);
  EXPECT_EQ(SettingRows::rightTextWidth(QString()), 28);
  // The emoji is one character but two UTF-16 units. Counting units would give 28 + 2 * 15 = 58
  // instead of 43.
  EXPECT_EQ(SettingRows::rightTextWidth(QStringLiteral("😀")), 43) << "characters, not UTF-16 units";
}

TEST(SettingRowsTest, ThePopUpListsTheCurrentCountThenOneToFiveAndStoresTheChoice) {
  using Item = SettingSwitchListItem;
  const SettingListModel uploads = row(SettingCellType::Popup, false, "3", Item::UploadCount);
  // The first item repeats the current count behind a space. This shifts the plain counts by one,
  // so that indexes 1 to 5 equal the count they stand for.
  EXPECT_EQ(SettingRows::popupItems(uploads), (QStringList{" 3", "1", "2", "3", "4", "5"}));
  struct Case {
    const char *name;
    Item type;
    QString current;
    int index;
    // The value that the choice returns and also writes; empty when nothing may be written.
    std::optional<qint64> stored;
    std::optional<Setting> setting;
  };
  // Six items make 0 to 5 the valid indexes, so 6 and -1 are refused. Index 0 stores the current
  // count again. A type that is neither the upload nor the download count writes nothing, even
  // with a valid index.
  const QList<Case> cases{
      {"the current item keeps the count", Item::UploadCount, "3", 0, 3, Setting::UploadConcurrency},
      {"5 for uploads", Item::UploadCount, "3", 5, 5, Setting::UploadConcurrency},
      {"1 for downloads", Item::DownloadCount, "4", 1, 1, Setting::DownloadConcurrency},
      {"another row stores nothing", Item::SameName, "3", 5, std::nullopt, std::nullopt},
      {"an index past the items", Item::UploadCount, "3", 6, std::nullopt, std::nullopt},
      {"no item", Item::UploadCount, "3", -1, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case keeps the count of writes free of earlier choices.
    FakeSettingsStore settings;
    EXPECT_EQ(
        SettingRows::choosePopup(settings, row(SettingCellType::Popup, false, c.current, c.type), c.index),
        c.stored);
    if (c.setting) {
      // The size must be asserted, not just expected, because the next lines read the first entry.
      ASSERT_EQ(settings.writes.size(), 1);
      EXPECT_EQ(settings.writes[0].first, *c.setting);
      EXPECT_EQ(settings.writes[0].second.toLongLong(), *c.stored);
    } else {
      EXPECT_TRUE(settings.writes.isEmpty());
    }
  }
}

TEST(SettingRowsTest, TheTwoChoiceRowShowsAndStoresTheSameNameAnswer) {
  FakeSettingsStore settings;
  EXPECT_TRUE(SettingRows::overwriteChosen(settings)) << "overwrite by default";
  // The pair holds the images of the two choices in order, and exactly one of them is the selected
  // image.
  EXPECT_EQ(SettingRows::twoSelectImages(true), std::pair(QString("select_btn"), QString("select_no_btn")));
  EXPECT_EQ(SettingRows::twoSelectImages(false), std::pair(QString("select_no_btn"), QString("select_btn")));
  SettingRows::chooseOverwrite(settings, false);
  // The answer is read back through the same store, which shows that writing and reading use the
  // same setting.
  EXPECT_FALSE(SettingRows::overwriteChosen(settings));
  ASSERT_EQ(settings.writes.size(), 1);
  EXPECT_EQ(settings.writes[0].first, Setting::UploadOverride);
}

TEST(SettingRowsTest, AStoredCountOutsideOneToFiveCountsAsThree) {
  // A count outside the range is replaced by three and not moved to the nearest limit: 6 becomes
  // 3, not 5, and 0 becomes 3, not 1.
  for (const auto &[stored, shown] : std::initializer_list<std::pair<qint64, qint64>>{
           {1, 1}, {5, 5}, {3, 3}, {0, 3}, {6, 3}, {-2, 3}, {std::numeric_limits<qint64>::max(), 3}}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(SettingRows::transferCount(stored), shown);
  }
}

}  // namespace
