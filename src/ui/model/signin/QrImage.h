#pragma once
// The sign-in window's QR image: the text as a QR code (error correction M,
// 8-bit mode) with a quiet zone of one module, each module 20 pixels, toned
// sepia at intensity 0.5 (dark modules stay black, light ones become
// RGB 255, 255, 247), then scaled to 150 by 150 pixels.
//
// Pure functions; callable from any thread.

#include <QColor>
#include <QImage>
#include <QString>

namespace QrImage {

constexpr int kModulePixels = 20;
constexpr int kQuietModules = 1;
constexpr int kSide = 150;
constexpr double kSepiaIntensity = 0.5;

// The image of the text; a null image when the text cannot be encoded (too
// long for a QR code).
QImage make(const QString &text);

// The unscaled rendering (kModulePixels per module), for tests of the pixels.
QImage render(const QString &text);

// The sepia tone blended with the colour at the given intensity.
QColor sepia(QColor colour, double intensity);

}  // namespace QrImage
