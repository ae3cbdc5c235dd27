/*
 * Builds button looks as data, setting only the properties that each state defines and leaving the
 * others as empty optionals.
 */
#include "ui/model/kit/ButtonRules.h"

namespace ButtonRules {

Look barIconRest(bool isYellowBG) {
  Look look;
  if (isYellowBG) {
    look.cornerRadius = 5;
    look.borderWidth = 0;
    look.background = kit::kAccent;
    look.titleColor = kit::kWhite;
  } else {
    look.borderWidth = 1;
    look.borderColor = kPlainBorder;
    look.background = kit::kClear;
    look.titleColor = kit::kBrownText;
  }
  return look;
}

Look barIconPressed(bool isYellowBG) {
  Look look;
  if (isYellowBG) {
    look.cornerRadius = 5;
    look.borderWidth = 0;
    // The accent at 0.4 opacity: 0.4 × 255 = 102.
    look.background = kit::Rgb{kit::kAccent.r, kit::kAccent.g, kit::kAccent.b, 102};  // 0.4
  } else {
    // Border and title colours stay unset, so applying this look keeps those already shown.
    look.borderWidth = 1;
    look.background = kLightGrey;
  }
  return look;
}

Look borderButton() {
  Look look;
  look.cornerRadius = 4;
  look.borderWidth = 0.5;
  look.borderColor = kBorderButtonBorder;
  return look;
}

}  // namespace ButtonRules
