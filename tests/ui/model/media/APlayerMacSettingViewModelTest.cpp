// The player's settings pane: its categories, its option rows and the
// notifications it posts.
#include "ui/model/AppEvents.h"
#include "ui/model/media/APlayerMacSettingViewModel.h"

#include <gtest/gtest.h>

namespace {

// A "*" marks the selected option, so one comparison checks titles, order and selection, and a
// second selected option would show too.
QStringList titles(const QList<APlayerMacSettingRightPictureModel> &items) {
  QStringList out;
  for (const auto &item : items) out << item.title + (item.isSelect ? QStringLiteral("*") : QString());
  return out;
}

class APlayerMacSettingViewModelTest : public ::testing::Test {
 protected:
  // The recording slots are connected before loadLeftArray(), so a notification posted while the
  // defaults are being set would be caught.
  APlayerMacSettingViewModelTest() {
    QObject::connect(&m_events, &AppEvents::videoScaleSetting, [this](const QVariantMap &info) {
      // A missing "scale" and an empty one are both recorded as "scale=", since an invalid
      // QVariant converts to an empty text.
      m_posted << QStringLiteral("VIDEO_SCALE_SETTING scale=") +
                      info.value(QStringLiteral("scale")).toString();
    });
    QObject::connect(&m_events, &AppEvents::videoRotatSetting, [this](const QVariantMap &info) {
      m_posted << QStringLiteral("VIDEO_ROTAT_SETTING rotat=") +
                      info.value(QStringLiteral("rotat")).toString();
    });
    m_vm.loadLeftArray();
  }
  // Declared before m_vm, which is built with its address.
  AppEvents m_events;
  APlayerMacSettingViewModel m_vm{&m_events};
  QStringList m_posted;
};

TEST_F(APlayerMacSettingViewModelTest, StartsWithTheDefaults) {
  ASSERT_EQ(m_vm.rowCount(), 4);
  QStringList left;
  for (const auto &c : m_vm.leftArray()) left << c.title + (c.isSelect ? QStringLiteral("*") : QString());
  EXPECT_EQ(left, (QStringList{"字幕*", "声音", "画面", "色彩"}));
  EXPECT_TRUE(m_vm.rightRow(0).isScale);
  EXPECT_EQ(titles(m_vm.rightRow(0).items()), (QStringList{"原始比例*", "4:3", "16:9", "21:9"}));
  // Rows 1 to 3 all carry the same rotation and flip options, whatever their category title says;
  // only row 0 is about scale.
  for (int row = 1; row < 4; ++row) {
    EXPECT_FALSE(m_vm.rightRow(row).isScale);
    EXPECT_EQ(titles(m_vm.rightRow(row).items()),
              (QStringList{"向左旋转*", "向右旋转", "水平翻转", "垂直翻转"}));
  }
  // The defaults shown post nothing.
  EXPECT_TRUE(m_posted.isEmpty());
}

TEST_F(APlayerMacSettingViewModelTest, ChoosingAnOptionPostsItsCodeEveryTime) {
  // The arguments are the right row, then the option in it. Option 2 of row 0 is "16:9" and posts
  // 1.777777; option 0, the original ratio, posts an empty text instead of a number.
  m_vm.selectItem(0, 2);
  m_vm.selectItem(0, 0);
  m_vm.selectItem(0, 0);  // the selected one again
  m_vm.selectItem(1, 2);
  m_vm.selectItem(3, 3);
  m_vm.selectItem(2, 1);
  // A rotation code is the option's position plus one, the same in each of these rows: options 2,
  // 3 and 1 post 3, 4 and 2. Choosing the selected option again still posts.
  EXPECT_EQ(m_posted, (QStringList{"VIDEO_SCALE_SETTING scale=1.777777", "VIDEO_SCALE_SETTING scale=",
                                   "VIDEO_SCALE_SETTING scale=", "VIDEO_ROTAT_SETTING rotat=3",
                                   "VIDEO_ROTAT_SETTING rotat=4", "VIDEO_ROTAT_SETTING rotat=2"}));
  // Each rotation row keeps its own choice.
  EXPECT_EQ(titles(m_vm.rightRow(1).items()), (QStringList{"向左旋转", "向右旋转", "水平翻转*", "垂直翻转"}));
  EXPECT_EQ(titles(m_vm.rightRow(2).items()), (QStringList{"向左旋转", "向右旋转*", "水平翻转", "垂直翻转"}));
  EXPECT_EQ(titles(m_vm.rightRow(3).items()), (QStringList{"向左旋转", "向右旋转", "水平翻转", "垂直翻转*"}));
  // Out of range does nothing.
  m_vm.selectItem(0, 4);
  // Rows and options both number four, so 4 is the first index outside either range. The total
  // stays at the six posted above.
  m_vm.selectItem(4, 0);
  EXPECT_EQ(m_posted.size(), 6);
}

TEST_F(APlayerMacSettingViewModelTest, ACategoryOnlyMovesTheLeftHighlight) {
  m_vm.selectItem(1, 3);
  m_vm.selectLeftRow(1);
  EXPECT_FALSE(m_vm.leftArray().at(0).isSelect);
  EXPECT_TRUE(m_vm.leftArray().at(1).isSelect);
  // The right rows do not follow the category: row 0 is still the scale row, and the option chosen
  // in row 1 keeps its mark. The single post comes from selectItem().
  EXPECT_TRUE(m_vm.rightRow(0).isScale);
  EXPECT_EQ(titles(m_vm.rightRow(1).items()).at(3), QStringLiteral("垂直翻转*"));
  EXPECT_EQ(m_posted.size(), 1);
}

TEST_F(APlayerMacSettingViewModelTest, ARowMadeAnewStartsFromItsDefaults) {
  m_vm.selectItem(2, 3);
  // Building the row again drops the option chosen just before and puts the mark back on the
  // first.
  m_vm.makeRightRow(2);
  EXPECT_EQ(titles(m_vm.rightRow(2).items()), (QStringList{"向左旋转*", "向右旋转", "水平翻转", "垂直翻转"}));
}

}  // namespace
