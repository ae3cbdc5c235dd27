#pragma once
// The opaque colours the sign-in screens share: the accent of the sign-in
// sheets, the device cards and the device-list buttons, a second accent of
// the same value, its darker shade, the light background and two dark greys
// for text. Each is made once, on first use, and lives for the process.
//
// Thread-safe (function-local statics).

#include <QColor>

namespace ScreenColors {

const QColor &accent();           // RGB 219, 186, 146
const QColor &accentSecond();     // RGB 219, 186, 146, kept apart from accent()
const QColor &accentDark();       // RGB 209, 171, 126
const QColor &lightBackground();  // RGB 250, 250, 250
const QColor &darkText();         // grey 0.2
const QColor &darkTextSecond();   // grey 0.2, kept apart from darkText()

}  // namespace ScreenColors
