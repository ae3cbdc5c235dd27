#include "ui/model/HudLayout.h"

#include <gtest/gtest.h>

namespace {

using HudLayout::Mode;
using HudLayout::Position;

HudLayout::Input input(QSizeF host, QSizeF indicator, QSizeF text, Mode mode, Position position, double m,
                       double p, double s) {
  HudLayout::Input in;
  in.host = host;
  in.indicator = indicator;
  in.text = text;
  in.mode = mode;
  in.position = position;
  in.margin = m;
  in.padding = p;
  in.spinnerSize = s;
  return in;
}

TEST(HudLayoutTest, BoxSizeOverTheEdgeCases) {
  struct Case {
    const char *what;
    HudLayout::Input in;
    QSizeF box;
  };
  const Case cases[] = {
      // Empty text: label height 0 and no padding between indicator and text.
      // A margin under the padding counts as the padding.
      {"spinner alone",
       input({400, 300}, {24, 24}, {}, Mode::Indeterminate, Position::Center, 0, 4, 24),
       {24 + 8, 28 + 8}},
      {"spinner alone, margin 10",
       input({400, 300}, {120, 120}, {}, Mode::Indeterminate, Position::Center, 10, 4, 120),
       {2 * 10 + 120, 2 * 10 + 120 + 4}},
      // Both: indicator, padding, text, padding again.
      {"spinner and text",
       input({400, 300}, {24, 24}, {60, 15}, Mode::Indeterminate, Position::Center, 0, 4, 24),
       {60 + 10 + 20 + 8, 24 + 4 + 15 + 4 + 8}},
      // Text mode: the text alone, width min(lw + 10, W - 4m) + 20 + 2m.
      // The text HUD asks for margin 5 and padding 10: the margin counts as 10.
      {"text mode",
       input({400, 300}, {}, {80, 18}, Mode::Text, Position::Center, 5, 10, 300),
       {80 + 10 + 20 + 20, 18 + 20}},
      {"text wider than the host is clipped to W - 4m",
       input({200, 300}, {}, {500, 18}, Mode::Text, Position::Center, 5, 10, 300),
       {(200 - 40) + 20 + 20, 18 + 20}},
      // Glyph modes take the spinner size as indicator height whatever the view.
      {"success glyph",
       input({400, 300}, {}, {40, 10}, Mode::Success, Position::Center, 10, 4, 60),
       {2 * 10 + 70, 60 + 4 + 10 + 4 + 20}},
  };
  for (const Case &c : cases) {
    const HudLayout::Result r = HudLayout::layout(c.in);
    EXPECT_EQ(r.box.size(), c.box) << c.what;
  }
}

TEST(HudLayoutTest, PositionMovesTheBoxByAFifthOfTheHeight) {
  const auto at = [](Position position) {
    return HudLayout::layout(input({400, 500}, {24, 24}, {}, Mode::Indeterminate, position, 0, 4, 24)).box;
  };
  const QRectF centre = at(Position::Center);
  EXPECT_EQ(centre.y(), std::round((500 - 36) / 2.0));
  EXPECT_EQ(at(Position::Bottom).y(), centre.y() - 100) << "y grows upward: bottom is 100 below the middle";
  EXPECT_EQ(at(Position::Top).y(), centre.y() + 100);
  EXPECT_EQ(centre.x(), std::round((400 - 32) / 2.0));
}

// The status text stays inside its box, also when the HUD is set up with a
// margin under its padding (the toast's progress HUD asks for margin 0).
TEST(HudLayoutTest, TheStatusTextStaysInsideTheBox) {
  for (const double margin : {0.0, 2.0, 4.0, 10.0})
    for (const double padding : {4.0, 10.0})
      for (const Mode mode : {Mode::Indeterminate, Mode::Success, Mode::Text}) {
        const HudLayout::Result r = HudLayout::layout(
            input({300, 100}, {24, 24}, {60, 15}, mode, Position::Center, margin, padding, 24));
        EXPECT_TRUE(r.box.contains(r.label)) << margin << " " << padding << " " << int(mode);
        if (mode != Mode::Text) {
          EXPECT_TRUE(r.box.contains(r.indicator)) << margin << " " << padding << " " << int(mode);
        }
      }
}

TEST(HudLayoutTest, IndicatorSitsAboveTheText) {
  const HudLayout::Result r = HudLayout::layout(
      input({400, 300}, {24, 24}, {60, 15}, Mode::Indeterminate, Position::Center, 0, 4, 24));
  const QRectF indicator = HudLayout::toTopLeft(r.indicator, 300);
  const QRectF label = HudLayout::toTopLeft(r.label, 300);
  EXPECT_LT(indicator.bottom(), label.top() + 1);
  EXPECT_EQ(indicator.width(), 24);
  EXPECT_EQ(label.width(), 90);
  EXPECT_EQ(indicator.center().x(), 200);
}

TEST(HudLayoutTest, ToastAndHolderGeometry) {
  EXPECT_EQ(HudLayout::holderRect({600, 400}), QRectF(150, 125, 300, 100));
  EXPECT_EQ(HudLayout::holderRect({600, 400}).center().y(), 200 - 25) << "25 above the container's centre";
  EXPECT_EQ(HudLayout::toastFrame({500, 300}), QRectF(0, 100, 500, 100));
  EXPECT_EQ(HudLayout::toastCornerRadius(QStringLiteral("完成")), 7);
  EXPECT_EQ(HudLayout::toastCornerRadius(QStringLiteral("第一行\n第二行")), 10);
  // An empty message still gets a box 20 larger than its (empty) text.
  EXPECT_EQ(HudLayout::toastLabelRect({500, 100}, {0, 0}), QRectF(240, 40, 20, 20));
}

TEST(HudLayoutTest, TextHudDisplayTime) {
  const std::pair<int, int> cases[] = {{0, 1000}, {8, 1000}, {10, 1100}, {20, 1700}, {25, 2000}, {100, 2000}};
  for (const auto &[chars, ms] : cases)
    EXPECT_EQ(HudLayout::textHudDelayMs(QString(chars, QLatin1Char('x'))), ms) << chars;
}

}  // namespace
