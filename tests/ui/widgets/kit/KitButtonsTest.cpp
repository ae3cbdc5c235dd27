/*
 * Drives the kit's buttons with simulated mouse events and reads back their border, background and
 * title colours, then counts the click signals, which carry the button's tag. BarIconBtn gets its
 * parts from setup, so the tests call that before they reach for its label, icon or click layer.
 * The last test puts the button types side by side in a screenshot.
 */
#include "ui/widgets/kit/KitButtons.h"

#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

// The border colour a framed BaseButton takes while it is held down.
const QColor kPressed(219, 186, 146);

TEST(KitButtonsTest, BaseButtonShowsThePressedAccentOnlyWithABorder) {
  BaseButton framed(QStringLiteral("确定"));
  framed.setTheTag(7);
  framed.setBorder(1, QColor(10, 20, 30));
  framed.resize(80, 30);
  framed.show();
  QSignalSpy clicks(&framed, &BaseButton::baseButtonClickWithTag);
  QTest::mousePress(&framed, Qt::LeftButton);
  EXPECT_EQ(framed.borderColor(), kPressed);
  QTest::mouseRelease(&framed, Qt::LeftButton);
  EXPECT_EQ(framed.borderColor(), QColor(10, 20, 30));
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks[0][0].toInt(), 7);

  // With a border width of 0 the press leaves the stored colour alone, so no accent appears on a
  // button that has no frame.
  BaseButton bare;
  bare.setBorder(0, QColor(1, 2, 3));
  bare.resize(80, 30);
  bare.show();
  QTest::mousePress(&bare, Qt::LeftButton);
  EXPECT_EQ(bare.borderColor(), QColor(1, 2, 3));
  QTest::mouseRelease(&bare, Qt::LeftButton);
}

TEST(KitButtonsTest, BaseButtonReleasedOutsideRestoresTheFrameWithoutAClick) {
  BaseButton button(QStringLiteral("x"));
  button.setBorder(1, Qt::black);
  button.resize(80, 30);
  button.show();
  QSignalSpy clicks(&button, &BaseButton::baseButtonClickWithTag);
  QTest::mousePress(&button, Qt::LeftButton);
  // The point (300, 300) is far outside the 80 x 30 button, so Qt counts no click, yet the release
  // must still give the frame its old colour.
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(300, 300));
  EXPECT_EQ(button.borderColor(), QColor(Qt::black));
  EXPECT_EQ(clicks.count(), 0);
}

TEST(KitButtonsTest, BarIconButtonSetupBuildsItsPartsOnce) {
  BarIconBtn button(QRect(0, 0, 90, 32));
  EXPECT_EQ(button.background(), QColor(Qt::white)) << "white at creation";
  button.setup("上传", "上传_s", "上传_d", QStringLiteral("上传"), 2001);
  ASSERT_TRUE(button.iconView() && button.titleLabel() && button.alpha0clickButton());
  // The icon ends at x = 9 + 20 = 29 and the title starts at 30; 6 pixels stay free above and
  // below it in the height of 32.
  EXPECT_EQ(button.iconView()->geometry(), QRect(9, 6, 20, 20));
  EXPECT_EQ(button.titleLabel()->x(), 30);
  EXPECT_EQ(button.titleLabel()->text(), QStringLiteral("上传"));
  EXPECT_EQ(button.alpha0clickButton()->geometry(), QRect(0, 0, 90, 32));
  EXPECT_EQ(button.background(), QColor(209, 171, 126));
  EXPECT_EQ(button.titleColor(), QColor(Qt::white));

  QLabel *label = button.titleLabel();
  // Switched off first, so that the check below can tell that the second setup turned it on again.
  button.setClickEnabled(false);
  button.setup("x", "x", "x", QStringLiteral("新标题"), 2002);
  EXPECT_EQ(button.titleLabel(), label);
  EXPECT_EQ(label->text(), QStringLiteral("上传")) << "a second setup keeps the label";
  EXPECT_TRUE(button.isClickEnabled()) << "and enables the click layer again";
  EXPECT_EQ(button.theTag(), 2002);
}

TEST(KitButtonsTest, BarIconButtonPressLooksAndClicks) {
  BarIconBtn button(QRect(0, 0, 90, 32));
  button.setup("新建文件夹", "", "", QStringLiteral("新建"), 2003);
  // Comes after setup, which puts the yellow background on.
  button.setIsYellowBG(false);
  button.show();
  EXPECT_EQ(button.borderWidth(), 1);
  EXPECT_EQ(button.background(), QColor(0, 0, 0, 0));
  EXPECT_EQ(button.titleColor(), QColor(39, 28, 12));
  QSignalSpy clicks(&button, &BarIconBtn::barIconBtnClickWithTag);
  // The mouse goes to the click layer that covers the whole button, not to the BarIconBtn itself;
  // the layer's press and release change the look of the button beneath.
  QTest::mousePress(button.alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(button.background(), QColor(170, 170, 170)) << "plain pressed: light grey";
  QTest::mouseRelease(button.alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(button.background(), QColor(0, 0, 0, 0)) << "back to clear";
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks[0][0].toInt(), 2003);

  button.setIsYellowBG(true);
  QTest::mousePress(button.alpha0clickButton(), Qt::LeftButton);
  // The same yellow at an alpha of 102 out of 255, which is 40 percent.
  EXPECT_EQ(button.background(), QColor(209, 171, 126, 102));
  QTest::mouseRelease(button.alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(button.background(), QColor(209, 171, 126));

  button.setClickEnabled(false);
  QTest::mousePress(button.alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(button.background(), QColor(209, 171, 126)) << "disabled: no pressed look";
  QTest::mouseRelease(button.alpha0clickButton(), Qt::LeftButton);
  // Still 2: one click from the plain look and one from the yellow look, none from the disabled
  // press.
  EXPECT_EQ(clicks.count(), 2) << "and no click";
}

TEST(KitButtonsTest, ScreenshotOfTheButtons) {
  QWidget strip;
  // The selector names the strip alone, so the white background does not pass down to the buttons
  // and hide their own.
  strip.setStyleSheet(QStringLiteral("QWidget#strip{background:white;}"));
  strip.setObjectName(QStringLiteral("strip"));
  strip.resize(520, 52);
  auto *upload = new BarIconBtn(QRect(10, 10, 80, 32), &strip);
  upload->setup("上传", "", "", QStringLiteral("上传"), 2001);
  auto *newFolder = new BarIconBtn(QRect(100, 10, 110, 32), &strip);
  newFolder->setup("新建文件夹", "", "", QStringLiteral("新建文件夹"), 2003);
  newFolder->setIsYellowBG(false);
  auto *base = new BaseButton(QStringLiteral("确定"), &strip);
  base->setGeometry(220, 10, 80, 32);
  base->setBorder(1, QColor(216, 216, 216));
  auto *border = new BorderButton(QStringLiteral("取消"), &strip);
  border->setGeometry(310, 10, 80, 32);
  border->horizontalImagePadding = 4;
  auto *checked = new NSButtonWithIsChecked(QStringLiteral("文件"), &strip);
  checked->setGeometry(400, 10, 80, 32);
  checked->setCheckedFlag(true);
  EXPECT_TRUE(checked->checkedFlag());
  strip.show();
  EXPECT_FALSE(testkit::saveScreenshot(&strip, QStringLiteral("kit_buttons")).isEmpty());
}

}  // namespace
