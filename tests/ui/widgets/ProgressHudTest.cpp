/*
 * Drives a ProgressHud on a fake scheduler, so a delayed hide and its fade end when the test
 * advances the clock. The fixture's tests share a 400 by 500 host that is set as the container
 * before the first show, and follow the HUD from show to hidden, with its mouse mask and box
 * geometry checked on the way. The last test sets no container and looks at the window the HUD
 * then provides for itself.
 */
#include "ui/widgets/ProgressHud.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeScheduler.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QMouseEvent>
#include <QTest>

namespace {

// Counts the presses that reach it.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent *) override { ++presses; }
};

class ProgressHudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(400, 500);
    // Without this a child widget would not paint the grey set below, which gives the screenshots
    // their backdrop.
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, QColor(90, 90, 90));
    host.setPalette(pal);
    host.show();
    hud.containerView = &host;
  }
  // The order matters: hud uses clock and shows inside host, so it is declared last and destroyed
  // first. A host destroyed earlier would delete its remaining children, and hud is a member, not
  // a heap object.
  testkit::FakeScheduler clock;
  PressCounter host;
  ProgressHud hud{clock};
};

TEST_F(ProgressHudTest, DelayedHideWithZeroDoesNotFade) {
  hud.show(QStringLiteral("上传中"), HudLayout::Mode::Indeterminate);
  EXPECT_EQ(hud.host(), &host);
  int completions = 0;
  hud.completionHandler = [&] { ++completions; };
  // The second argument chooses the fade: 0 hides at once when the delay ends, while 1 or no value
  // fades, as the next test shows.
  hud.hideDelayed(500, 0);
  clock.advance(500);
  EXPECT_TRUE(hud.isHudHidden()) << "no fade";
  EXPECT_EQ(hud.host(), nullptr) << "removed from its host";
  EXPECT_EQ(completions, 1);
  // Hiding an already hidden HUD must not run the handler again.
  hud.hide(false);
  EXPECT_EQ(completions, 1) << "the handler runs once and is cleared";
}

TEST_F(ProgressHudTest, DelayedHideWithOneOrNothingFades) {
  for (std::optional<int> arg : {std::optional<int>(1), std::optional<int>()}) {
    hud.show(QStringLiteral("x"), HudLayout::Mode::Text);
    hud.hideDelayed(100, arg);
    clock.advance(100);
    EXPECT_EQ(hud.state(), ProgressHud::State::FadingOut);
    // The delay and the fade run one after the other, so the HUD is hidden only after 100 ms plus
    // kFadeOutMs.
    clock.advance(ProgressHud::kFadeOutMs);
    EXPECT_TRUE(hud.isHudHidden());
  }
}

TEST_F(ProgressHudTest, AHideCancelsAPendingDelayedHide) {
  hud.show(QStringLiteral("x"), HudLayout::Mode::Text);
  hud.hideDelayed(2000, 1);
  hud.hide(false);
  hud.show(QStringLiteral("again"), HudLayout::Mode::Text);
  // Well past the 2000 ms of the first hide, which would have taken down the second show had it
  // still been pending.
  clock.advance(5000);
  EXPECT_EQ(hud.state(), ProgressHud::State::Visible) << "the earlier delayed hide was cancelled";
}

TEST_F(ProgressHudTest, ClearMaskKeepsPressesFromTheViewsBelow) {
  hud.maskType = ProgressHud::MaskType::Clear;
  hud.show(QStringLiteral("x"), HudLayout::Mode::Indeterminate);
  QTest::mouseClick(&hud, Qt::LeftButton, {}, QPoint(10, 10));
  // Qt passes a press that a widget ignores on to its parent, so a count of 0 means the press went
  // no further than the HUD.
  EXPECT_EQ(host.presses, 0);
  hud.hide(false);
  hud.maskType = ProgressHud::MaskType::None;
  hud.show(QStringLiteral("x"), HudLayout::Mode::Indeterminate);
  // The attribute is checked instead of a click, because QTest delivers a click straight to the
  // widget it is given.
  EXPECT_TRUE(hud.testAttribute(Qt::WA_TransparentForMouseEvents)) << "without a mask presses pass through";
}

TEST_F(ProgressHudTest, GlyphModesAndPositionsDraw) {
  hud.position = HudLayout::Position::Bottom;
  hud.spinnerSize = 60;
  const std::pair<HudLayout::Mode, const char *> modes[] = {{HudLayout::Mode::Success, "success"},
                                                            {HudLayout::Mode::Error, "error"},
                                                            {HudLayout::Mode::Info, "info"},
                                                            {HudLayout::Mode::Determinate, "determinate"}};
  hud.progress = 0.4;
  for (const auto &[mode, name] : modes) {
    hud.show(QStringLiteral("完成"), mode);
    // Waits for full opacity, so the screenshot does not catch a half-faded box.
    ASSERT_TRUE(testkit::waitUntil([&] { return hud.displayedOpacity() >= 1.0; }));
    // For a font height of 16 this is 60 + 4 + 16 + 4 + 20 = 104, the same for each of the four
    // modes.
    EXPECT_EQ(hud.currentLayout().box.height(), 60 + 4 + QFontMetrics(hud.font).height() + 4 + 20) << name;
    testkit::saveScreenshot(&host, QStringLiteral("ProgressHud-%1").arg(QLatin1String(name)));
  }
  // y grows upward in the layout: the bottom position puts the box 100 below the middle.
  const double middle = std::round((500 - hud.currentLayout().box.height()) / 2);
  // With a box height of 104, middle is round((500 - 104) / 2) = 198 and y is 98.
  EXPECT_EQ(hud.currentLayout().box.y(), middle - 100);
}

TEST(ProgressHudOwnWindowTest, WithoutAHostTheHudShowsInItsOwnWindow) {
  testkit::FakeScheduler clock;
  ProgressHud hud(clock);
  hud.show(QStringLiteral("x"), HudLayout::Mode::Indeterminate);
  ASSERT_NE(hud.host(), nullptr);
  EXPECT_TRUE(hud.host()->isWindow());
  EXPECT_TRUE(hud.host()->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(hud.host()->isVisible());
  hud.hide(false);
  EXPECT_TRUE(hud.isHudHidden());
}

}  // namespace
