#pragma once
// The looks of the kit's buttons as data (BaseButton's pressed border,
// BarIconBtn's highlighted, plain and pressed styles, BorderButton's frame),
// so the widgets in ui/widgets/kit/KitButtons.h only apply them.
//
// Threading: pure functions.

#include "ui/model/kit/KitColors.h"

#include <optional>

namespace ButtonRules {

// A layer look; an empty optional leaves that property as it was.
struct Look {
  std::optional<int> cornerRadius;
  std::optional<double> borderWidth;
  std::optional<kit::Rgb> borderColor;
  std::optional<kit::Rgb> background;
  std::optional<kit::Rgb> titleColor;
  bool operator==(const Look &) const = default;
};

inline constexpr kit::Rgb kPlainBorder{217, 217, 217};  // grey 0.85
inline constexpr kit::Rgb kLightGrey{170, 170, 170};    // the platform's light grey
inline constexpr kit::Rgb kBorderButtonBorder{216, 216, 216};

// BaseButton: the border colour while pressed (only with a border).
inline std::optional<kit::Rgb> basePressedBorder(double borderWidth) {
  if (borderWidth == 0) return std::nullopt;
  return kit::kPressedAccent;
}

// BarIconBtn at rest: highlighted (isYellowBG) or plain.
Look barIconRest(bool isYellowBG);
// BarIconBtn while the mouse is down.
Look barIconPressed(bool isYellowBG);
// BorderButton's frame.
Look borderButton();

}  // namespace ButtonRules
