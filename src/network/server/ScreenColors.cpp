/*
 * Builds the sign-in palette from function-local statics, so a colour is constructed on its first
 * request and later calls return a reference to that same object.
 */
#include "network/server/ScreenColors.h"

namespace ScreenColors {

const QColor &accent() {
  // fromRgbF takes fractions from 0 to 1; the float divisor matters, as the integer division 219 /
  // 255 would give 0.
  static const QColor color = QColor::fromRgbF(219 / 255.0f, 186 / 255.0f, 146 / 255.0f, 1.0f);
  return color;
}

const QColor &accentSecond() {
  static const QColor color = QColor::fromRgbF(219 / 255.0f, 186 / 255.0f, 146 / 255.0f, 1.0f);
  return color;
}

const QColor &accentDark() {
  static const QColor color = QColor::fromRgbF(209 / 255.0f, 171 / 255.0f, 126 / 255.0f, 1.0f);
  return color;
}

const QColor &lightBackground() {
  static const QColor color = QColor::fromRgbF(250 / 255.0f, 250 / 255.0f, 250 / 255.0f, 1.0f);
  return color;
}

const QColor &darkText() {
  // 0.2 of 255 is 51, so this is RGB 51, 51, 51.
  static const QColor color = QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f);
  return color;
}

const QColor &darkTextSecond() {
  static const QColor color = QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f);
  return color;
}

}  // namespace ScreenColors
