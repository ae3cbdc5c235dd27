/*
 * Stacks the status text below the indicator, sizes a box around both, centres it in the host and
 * shifts it by position. These rectangles are y-up, so toTopLeft() has to flip them with the same
 * host height before drawing; the holder and toast rectangles are y-down already.
 */
#include "ui/model/HudLayout.h"

#include <algorithm>
#include <cmath>

namespace HudLayout {

namespace {
double offsetFor(Position position, double hostHeight) {
  // layout() subtracts this from a y-up coordinate, so the negative Top value raises the box.
  switch (position) {
    case Position::Top:
      return -hostHeight / 5;
    case Position::Center:
      return 0;
    case Position::Bottom:
      return hostHeight / 5;
  }
  return 0;
}

bool drawsGlyph(Mode mode) {
  return mode == Mode::Determinate || mode == Mode::Info || mode == Mode::Success || mode == Mode::Error;
}
}  // namespace

Result layout(const Input &in) {
  const double W = in.host.width();
  const double H = in.host.height();
  const double p = in.padding;
  // The status text sits p below the box's inner edge when an indicator is
  // above it; a margin under the padding would put it outside the box.
  const double m = std::max(in.margin, p);
  // A default QSizeF is -1 by -1; the validity checks turn that into zero.
  const double iw = in.indicator.isValid() ? in.indicator.width() : 0;
  double ih = in.indicator.isValid() ? in.indicator.height() : 0;
  if (drawsGlyph(in.mode)) ih = in.spinnerSize;
  const double lw = in.text.isValid() ? in.text.width() : 0;
  const double lh = in.text.isValid() ? in.text.height() : 0;
  const bool both = ih > 0 && lh > 0;

  // Indicator 120, text 20, margin 10 and padding 4 give 120 + 4 + 20 + 4 + 20 = 168.
  double h = ih + (ih > 0 ? p : 0);
  h += lh + (both ? p : 0);
  h += 2 * m;

  const double y0 = std::round((H - h) / 2);
  const double off = offsetFor(in.position, H);
  const double maxW = W - 4 * m;
  const double iwc = std::min(iw, maxW);

  Result r;
  const double indicatorY = y0 - off + m + (ih > 0 ? p : 0) + (both ? p + lh : 0);
  r.indicator = QRectF(std::round((W - iwc) / 2), indicatorY, iwc, ih);
  // The final 20 comes after the cap: with W 400 and margin 10, a long text gets a 380 label and a
  // 400 box.
  const double lbw = std::min(lw > 0 ? lw + 10 : lw, maxW) + 20;
  r.label = QRectF(std::round((W - lbw) / 2), y0 - off + m - (ih > 0 ? p : 0), lbw, lh);
  const double boxWidth = 2 * m + std::max(std::max(iwc, 0.0), lbw);
  r.box = QRectF(std::round((W - boxWidth) / 2), std::round((H - h) / 2) - off, boxWidth, h);
  return r;
}

QRectF toTopLeft(const QRectF &r, double hostHeight) {
  return QRectF(r.x(), hostHeight - r.y() - r.height(), r.width(), r.height());
}

QRectF holderRect(const QSizeF &container) {
  return QRectF(container.width() / 2 - 150, container.height() / 2 - 75, 300, 100);
}

QRectF toastFrame(const QSizeF &container) {
  return QRectF(0, (container.height() - 100) / 2, container.width(), 100);
}

int toastCornerRadius(const QString &message) {
  return message.contains(QLatin1Char('\n')) ? 10 : 7;
}

QRectF toastLabelRect(const QSizeF &toast, const QSizeF &fittedText) {
  const double w = fittedText.width() + 20;
  const double h = fittedText.height() + 20;
  return QRectF((toast.width() - w) / 2, (toast.height() - h) / 2, w, h);
}

int textHudDelayMs(const QString &message) {
  // Eight characters give 980, raised to 1000; from 25 on it stays 2000.
  const int ms = 500 + 60 * static_cast<int>(message.size());
  return std::clamp(ms, 1000, 2000);
}

}  // namespace HudLayout
