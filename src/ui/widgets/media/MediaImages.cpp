/*
 * Draws the media windows' icons with QPainter at the size asked for. mediaImage picks a helper by
 * the picture's name, and a name it does not know goes on to kit::namedImage. The helpers work in
 * logical pixels inside the rectangle they are given, mostly in fractions of it, while canvas
 * takes care of the screen's pixel ratio. Nothing is cached: each call paints a new pixmap.
 * musicFrame can also be called directly for the frames of an animation.
 */
#include "ui/widgets/media/MediaImages.h"

#include "ui/widgets/kit/KitPaint.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace media {

namespace {

const QColor kOn(255, 255, 255);
const QColor kOff(120, 120, 120);
// APlayerMacSettingPane writes the same colour as a style sheet string; a change here must be made
// there too if the option marks are to match the pane.
const QColor kAccent(219, 186, 146);

// Makes a clear pixmap that is sharp on dense screens: at ratio 2 a size of 48 x 48 gets 96 x 96
// real pixels, yet the painter still counts 48 x 48. Without an application object the ratio is 1.
// The fill is needed because a new pixmap's content is undefined.
QPixmap canvas(const QSize &size) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// Fills with the painter's current brush, so the caller sets the colour first; the pen plays no
// part.
void triangle(QPainter &p, const QRectF &r, bool right) {
  QPainterPath path;
  if (right) {
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right(), r.center().y());
    path.lineTo(r.left(), r.bottom());
  } else {
    path.moveTo(r.right(), r.top());
    path.lineTo(r.left(), r.center().y());
    path.lineTo(r.right(), r.bottom());
  }
  path.closeSubpath();
  p.fillPath(path, p.brush());
}

void skip(QPainter &p, const QRectF &r, bool forward, const QColor &colour) {
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  // The triangle gives up one and a half bar widths, which leaves half a bar as the gap. At width
  // 100 the forward form has its triangle from 0 to 79 and its bar from 86 to 100; the backward
  // form is the mirror image.
  const qreal bar = r.width() * 0.14;
  const QRectF tri = forward ? QRectF(r.left(), r.top(), r.width() - bar * 1.5, r.height())
                             : QRectF(r.left() + bar * 1.5, r.top(), r.width() - bar * 1.5, r.height());
  triangle(p, tri, forward);
  const qreal x = forward ? r.right() - bar : r.left();
  p.drawRect(QRectF(x, r.top(), bar, r.height()));
}

void speaker(QPainter &p, const QRectF &r, bool muted) {
  p.setPen(Qt::NoPen);
  p.setBrush(kOn);
  QPainterPath body;
  const qreal w = r.width();
  body.moveTo(r.left(), r.top() + r.height() * 0.35);
  body.lineTo(r.left() + w * 0.2, r.top() + r.height() * 0.35);
  body.lineTo(r.left() + w * 0.45, r.top() + r.height() * 0.1);
  body.lineTo(r.left() + w * 0.45, r.bottom() - r.height() * 0.1);
  body.lineTo(r.left() + w * 0.2, r.bottom() - r.height() * 0.35);
  body.lineTo(r.left(), r.bottom() - r.height() * 0.35);
  body.closeSubpath();
  p.fillPath(body, kOn);
  QPen pen(kOn, std::max<qreal>(1.5, w * 0.07), Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (muted) {
    // The cross takes the place of the sound waves, to the right of the cone that ends at 45% of
    // the width.
    const QRectF x(r.left() + w * 0.6, r.top() + r.height() * 0.32, w * 0.32, r.height() * 0.36);
    p.drawLine(x.topLeft(), x.bottomRight());
    p.drawLine(x.topRight(), x.bottomLeft());
    return;
  }
  for (int i = 1; i <= 2; ++i) {
    const qreal radius = w * 0.18 * i;
    const QRectF arc(r.left() + w * 0.45 - radius, r.center().y() - radius, radius * 2, radius * 2);
    // Qt counts arc angles in sixteenths of a degree. Starting at -45 and spanning 90 degrees
    // opens the waves to the right; their radii are 18% and 36% of the width.
    p.drawArc(arc, -45 * 16, 90 * 16);
  }
}

void corners(QPainter &p, const QRectF &r, bool inward) {
  QPen pen(kOn, std::max<qreal>(1.5, r.width() * 0.08), Qt::SolidLine, Qt::SquareCap);
  p.setPen(pen);
  const qreal l = r.width() * 0.32;
  // The three tables share one index: for each corner, dx and dy are the unit steps that lead from
  // it into the rectangle.
  const QPointF c[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
  const QPointF dx[] = {{1, 0}, {-1, 0}, {-1, 0}, {1, 0}};
  const QPointF dy[] = {{0, 1}, {0, 1}, {0, -1}, {0, -1}};
  for (int i = 0; i < 4; ++i) {
    QPointF corner = c[i];
    QPointF hx = dx[i] * l, hy = dy[i] * l;
    // Inward marks move the corner in along both axes and turn the arms back towards the edges.
    // With a width of 100, l is 32: the top left mark normally runs from (0,0) to (32,0) and
    // (0,32), but inward from (32,32) to (0,32) and (32,0).
    if (inward) {
      corner += (dx[i] + dy[i]) * l;
      hx = -hx;
      hy = -hy;
    }
    p.drawLine(corner, corner + hx);
    p.drawLine(corner, corner + hy);
  }
}

void gear(QPainter &p, const QRectF &r) {
  p.setPen(QPen(kOn, std::max<qreal>(1.5, r.width() * 0.08)));
  p.setBrush(Qt::NoBrush);
  const QPointF c = r.center();
  const qreal outer = r.width() * 0.45, inner = r.width() * 0.3;
  // Eight teeth, 45 degrees apart, reach from the ring at 30% of the width out to 45%.
  for (int i = 0; i < 8; ++i) {
    const qreal a = i * M_PI / 4;
    p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * inner, c + QPointF(std::cos(a), std::sin(a)) * outer);
  }
  p.drawEllipse(c, inner, inner);
  p.drawEllipse(c, r.width() * 0.12, r.width() * 0.12);
}

void tickBox(QPainter &p, const QRectF &r, bool ticked) {
  // Half of the 1.5 wide outline falls outside the box, so the inset of 1 keeps it from being cut
  // off at the pixmap's edge.
  const QRectF box = r.adjusted(1, 1, -1, -1);
  p.setPen(QPen(ticked ? kAccent : QColor(150, 150, 150), 1.5));
  p.setBrush(ticked ? kAccent : Qt::white);
  p.drawRoundedRect(box, 3, 3);
  if (!ticked) return;
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath tick;
  tick.moveTo(box.left() + box.width() * 0.22, box.center().y());
  tick.lineTo(box.left() + box.width() * 0.43, box.bottom() - box.height() * 0.25);
  tick.lineTo(box.right() - box.width() * 0.2, box.top() + box.height() * 0.27);
  // With the accent brush still set, drawPath would close the open tick and fill it.
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
}

void radio(QPainter &p, const QRectF &r, bool selected) {
  const QRectF ring = r.adjusted(2, 2, -2, -2);
  p.setPen(QPen(selected ? kAccent : kOn, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ring);
  if (!selected) return;
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  // drawEllipse takes radii here, so a quarter of the ring's width makes a dot half as wide as the
  // ring.
  p.drawEllipse(ring.center(), ring.width() * 0.25, ring.height() * 0.25);
}

void arrow(QPainter &p, const QRectF &r, bool right) {
  p.setPen(Qt::NoPen);
  // The half-clear dark disc keeps the white arrow visible on bright pictures.
  p.setBrush(QColor(0, 0, 0, 110));
  p.drawEllipse(r);
  QPen pen(Qt::white, std::max<qreal>(2, r.width() * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  const qreal s = r.width() * 0.18;
  // c is the arrow's tip, moved a little in the direction it points, and both arms run back from
  // it. At width 48, s is 8.64: the right arrow's tip is at about x = 27.5 and its arms end at
  // about x = 15.4, 13.8 above and below the middle.
  const QPointF c = r.center() + QPointF(right ? s * 0.4 : -s * 0.4, 0);
  const qreal d = right ? -1 : 1;
  p.drawLine(c, c + QPointF(d * s * 1.4, -s * 1.6));
  p.drawLine(c, c + QPointF(d * s * 1.4, s * 1.6));
}

void placeholder(QPainter &p, const QRectF &r) {
  // The frame takes 80% of the width and 60% of the height: at 160 x 160 it is 128 x 96, starting
  // at (16,32).
  const QRectF frame = r.adjusted(r.width() * 0.1, r.height() * 0.2, -r.width() * 0.1, -r.height() * 0.2);
  p.setPen(QPen(QColor(150, 150, 150), 3));
  p.setBrush(QColor(60, 60, 60));
  p.drawRoundedRect(frame, 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 150, 150));
  // Both radii come from the width, so the sun stays round whatever the frame's proportions.
  p.drawEllipse(QPointF(frame.left() + frame.width() * 0.3, frame.top() + frame.height() * 0.3),
                frame.width() * 0.08, frame.width() * 0.08);
  QPainterPath hills;
  // The 6 pixel inset matches the frame's corner radius and keeps the hills inside the rounded
  // corners.
  hills.moveTo(frame.left() + 6, frame.bottom() - 6);
  hills.lineTo(frame.left() + frame.width() * 0.4, frame.top() + frame.height() * 0.5);
  hills.lineTo(frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.7);
  hills.lineTo(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.55);
  hills.lineTo(frame.right() - 6, frame.bottom() - 6);
  hills.closeSubpath();
  p.fillPath(hills, QColor(150, 150, 150));
  // The cross: this picture could not be shown.
  p.setPen(QPen(QColor(219, 100, 90), 4, Qt::SolidLine, Qt::RoundCap));
  const QPointF c(frame.right() - frame.width() * 0.12, frame.top() + frame.height() * 0.18);
  const qreal k = frame.width() * 0.07;
  p.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
  p.drawLine(c + QPointF(k, -k), c + QPointF(-k, k));
}

}  // namespace

QPixmap musicFrame(int frame, const QSize &size) {
  QPixmap pixmap = canvas(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(QPointF(0, 0), QSizeF(size));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 40, 40));
  p.drawEllipse(r.adjusted(2, 2, -2, -2));
  const int bars = 5;
  const qreal slot = r.width() * 0.5 / bars;
  for (int i = 0; i < bars; ++i) {
    // Neighbouring bars are three steps apart in a cycle of twelve, so frame 12 looks like frame
    // 0. In frame 0 the phases are 0, 3, 6, 9, 0 and the levels about 0.25, 0.78, 1, 0.78, 0.25;
    // the 0.25 floor keeps a resting bar visible.
    const qreal phase = (frame + i * 3) % 12;
    const qreal level = 0.25 + 0.75 * std::abs(std::sin(phase * M_PI / 12));
    const qreal h = r.height() * 0.45 * level;
    // The five slots cover the middle half of the width. Subtracting h from a fixed base line
    // makes the bars grow upwards.
    const QRectF bar(r.width() * 0.25 + i * slot + slot * 0.15, r.center().y() + r.height() * 0.22 - h,
                     slot * 0.7, h);
    p.setBrush(kAccent);
    p.drawRoundedRect(bar, slot * 0.2, slot * 0.2);
  }
  return pixmap;
}

QPixmap mediaImage(const QString &name, const QSize &size) {
  QPixmap pixmap = canvas(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(QPointF(0, 0), QSizeF(size));
  // Button symbols are drawn in the middle 60% of the size; the tick box, option mark, picture
  // arrows and placeholder use all of it.
  const QRectF inner = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
  if (name == QStringLiteral("播放")) {
    p.setPen(Qt::NoPen);
    p.setBrush(kOn);
    // Moving only the left edge in shifts the triangle slightly to the right.
    triangle(p, inner.adjusted(inner.width() * 0.1, 0, 0, 0), true);
  } else if (name == QStringLiteral("暂停备份")) {
    p.setPen(Qt::NoPen);
    p.setBrush(kOn);
    const qreal bar = inner.width() * 0.3;
    p.drawRect(QRectF(inner.left() + inner.width() * 0.1, inner.top(), bar, inner.height()));
    p.drawRect(QRectF(inner.right() - inner.width() * 0.1 - bar, inner.top(), bar, inner.height()));
  } else if (name == QStringLiteral("停止")) {
    p.setPen(Qt::NoPen);
    p.setBrush(kOn);
    p.drawRect(inner.adjusted(inner.width() * 0.1, inner.height() * 0.1, -inner.width() * 0.1,
                              -inner.height() * 0.1));
  } else if (name.startsWith(QStringLiteral("上一部"))) {
    // For the two skip pictures the ending of the name selects the colour: with it the symbol is
    // white, without it grey.
    skip(p, inner, false, name.endsWith(QStringLiteral("备份")) ? kOn : kOff);
  } else if (name.startsWith(QStringLiteral("下一部"))) {
    skip(p, inner, true, name.endsWith(QStringLiteral("备份")) ? kOn : kOff);
  } else if (name == QStringLiteral("yinliang") || name == QStringLiteral("yinliang备份")) {
    // Here the plain name is the muted speaker, and the name with the ending shows the sound
    // waves.
    speaker(p, inner, name == QStringLiteral("yinliang"));
  } else if (name == QStringLiteral("quanping-2") || name == QStringLiteral("quanping-2备份")) {
    // The ending selects the marks that point inward.
    corners(p, inner, name.endsWith(QStringLiteral("备份")));
  } else if (name == QStringLiteral("设置")) {
    gear(p, inner);
  } else if (name == QStringLiteral("icon_selct_date_n_s") || name == QStringLiteral("icon_selct_date_s")) {
    tickBox(p, r, name == QStringLiteral("icon_selct_date_s"));
  } else if (name == QStringLiteral("选项") || name == QStringLiteral("选项_选中")) {
    radio(p, r, name == QStringLiteral("选项_选中"));
  } else if (name == QStringLiteral("图片左") || name == QStringLiteral("图片右")) {
    arrow(p, r, name == QStringLiteral("图片右"));
  } else if (name == QStringLiteral("图片占位")) {
    placeholder(p, r);
  } else if (name == QStringLiteral("音乐")) {
    // musicFrame paints on a canvas of its own, so the one begun here is dropped; frame 0 serves
    // as the still picture.
    p.end();
    return musicFrame(0, size);
  } else {
    p.end();
    return kit::namedImage(name, size);
  }
  return pixmap;
}

}  // namespace media
