/*
 * Turns a text into a QR picture in two steps: render() encodes its UTF-8 bytes with libqrencode
 * and paints the dark modules as squares on a toned background, and make() scales the result to
 * its final size. A failed encoding passes through both as a null image.
 */
#include "ui/model/signin/QrImage.h"

#include <qrencode.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace QrImage {
namespace {

struct QrCodeFree {
  void operator()(QRcode *code) const { QRcode_free(code); }
};

int channel(double value) {
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

QColor sepia(QColor colour, double intensity) {
  const double r = colour.red(), g = colour.green(), b = colour.blue();
  const double sr = std::min(255.0, 0.393 * r + 0.769 * g + 0.189 * b);
  const double sg = std::min(255.0, 0.349 * r + 0.686 * g + 0.168 * b);
  // For white, blue sums to 0.937 * 255 = 238.9; halfway from 255 that is 246.97, rounded to 247.
  // Red and green sum past 255 and are capped.
  const double sb = std::min(255.0, 0.272 * r + 0.534 * g + 0.131 * b);
  const auto mix = [intensity](double from, double to) { return from + (to - from) * intensity; };
  return QColor(channel(mix(r, sr)), channel(mix(g, sg)), channel(mix(b, sb)));
}

QImage render(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  // Version 0 lets the library choose the smallest symbol that fits the text.
  std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M));
  if (!code) return {};
  const int modules = code->width + 2 * kQuietModules;
  // A 21-module code gives 21 + 2 = 23 modules, so 460 pixels a side.
  const int side = modules * kModulePixels;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(sepia(Qt::white, kSepiaIntensity));
  QPainter painter(&image);
  const QColor dark = sepia(Qt::black, kSepiaIntensity);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Bit 0 of each module byte: 1 = dark.
      if (code->data[y * code->width + x] & 1)
        painter.fillRect((x + kQuietModules) * kModulePixels, (y + kQuietModules) * kModulePixels,
                         kModulePixels, kModulePixels, dark);
    }
  }
  return image;
}

QImage make(const QString &text) {
  const QImage full = render(text);
  if (full.isNull()) return {};
  return full.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace QrImage
