/*
 * Pins button looks as plain values, with no widget involved: ButtonRules returns colours, border
 * widths and corner radii for the rest and pressed states. An empty optional means that the rule
 * sets nothing for that property.
 */
#include "ui/model/kit/ButtonRules.h"

#include <gtest/gtest.h>

namespace {

TEST(ButtonRulesTest, BaseButtonShowsThePressedAccentOnlyWithABorder) {
  EXPECT_EQ(ButtonRules::basePressedBorder(0), std::nullopt);
  EXPECT_EQ(ButtonRules::basePressedBorder(1), (kit::Rgb{219, 186, 146}));
}

TEST(ButtonRulesTest, BarIconLooks) {
  const auto yellow = ButtonRules::barIconRest(true);
  EXPECT_EQ(yellow.cornerRadius, 5);
  EXPECT_EQ(yellow.borderWidth, 0);
  EXPECT_EQ(yellow.background, (kit::Rgb{209, 171, 126}));
  EXPECT_EQ(yellow.titleColor, (kit::Rgb{255, 255, 255}));

  const auto plain = ButtonRules::barIconRest(false);
  EXPECT_EQ(plain.cornerRadius, std::nullopt) << "the radius stays as it was";
  EXPECT_EQ(plain.borderWidth, 1);
  EXPECT_EQ(plain.borderColor, (kit::Rgb{217, 217, 217}));
  EXPECT_EQ(plain.background, (kit::Rgb{0, 0, 0, 0}));
  EXPECT_EQ(plain.titleColor, (kit::Rgb{39, 28, 12}));

  // Pressing the yellow icon keeps its rest colour 209, 171, 126 and lowers only the alpha to 102,
  // which is 40% of 255.
  EXPECT_EQ(ButtonRules::barIconPressed(true).background, (kit::Rgb{209, 171, 126, 102}));
  EXPECT_EQ(ButtonRules::barIconPressed(false).background, ButtonRules::kLightGrey);
  EXPECT_EQ(ButtonRules::borderButton().borderWidth, 0.5);
  EXPECT_EQ(ButtonRules::borderButton().cornerRadius, 4);
}

}  // namespace
