/*
 * Paints the settings area's small images in code. image takes a name and a size, picks the
 * matching draw function and returns a transparent pixmap with the glyph on it; names it does not
 * draw itself go to the kit's named images. The draw functions keep no state and set their own
 * pens and brushes, sharing the accent colour and one grey. label is a separate helper for styled
 * text labels.
 */
#include "ui/widgets/settings/SettingsPaint.h"

#include "ui/model/settings/SettingLeftBarModel.h"
#include "ui/model/settings/SettingRows.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace settingsui {

namespace {

const QColor kInk(102, 102, 102);

// Fits a track 1.8 times as wide as high into the rectangle and centres it, so other proportions
// leave a margin instead of stretching it. For 40 by 18 the height is min(18, 22.2) = 18 and the
// track is 32.4 wide.
void drawSwitch(QPainter &p, const QRectF &r, bool on) {
  const qreal h = std::min(r.height(), r.width() / 1.8);
  const QRectF track(r.center().x() - h * 0.9, r.center().y() - h / 2, h * 1.8, h);
  p.setPen(Qt::NoPen);
  p.setBrush(on ? kit::toQColor(SettingRows::kAccent) : QColor(220, 220, 220));
  p.drawRoundedRect(track, h / 2, h / 2);
  // The knob keeps 2 units free on all sides: in a track 18 high it is 14 across, starting 2 from
  // the left when off and ending 2 from the right when on.
  const qreal knob = h - 4;
  const qreal x = on ? track.right() - 2 - knob : track.left() + 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

void drawChoice(QPainter &p, const QRectF &r, bool chosen) {
  // The 2 units taken off leave room for the outline, which is drawn half outside the ring. A 16
  // by 16 image gives a ring 14 across and, if chosen, a dot of radius 3.78.
  const qreal side = std::min(r.width(), r.height()) - 2;
  const QRectF ring(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  p.setPen(QPen(chosen ? kit::toQColor(SettingRows::kAccent) : QColor(190, 190, 190), 1.4));
  p.setBrush(Qt::white);
  p.drawEllipse(ring);
  if (chosen) {
    p.setPen(Qt::NoPen);
    p.setBrush(kit::toQColor(SettingRows::kAccent));
    p.drawEllipse(ring.center(), side * 0.27, side * 0.27);
  }
}

void drawTurn(QPainter &p, const QRectF &r) {
  p.setPen(QPen(kit::toQColor(SettingRows::kAccent), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF c = r.center();
  // The offsets are fixed, so the tick stays about 11 wide and 8 high at any image size; only its
  // centre moves.
  p.drawPolyline(QPolygonF{{c.x() - 5, c.y()}, {c.x() - 1, c.y() + 4}, {c.x() + 6, c.y() - 4}});
}

// A terminal: a screen on a stand ("terminal_pc") or a phone ("terminal_iphone").
void drawTerminal(QPainter &p, const QRectF &r, bool computer) {
  p.setPen(QPen(kInk, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const qreal w = r.width(), h = r.height();
  if (computer) {
    // Positions are fractions of the rectangle: at 24 by 24 the screen is 19.2 by 13.2, starting
    // at (2.4, 3.6), and the stand runs from y = 16.8 down to its foot at 20.4.
    const QRectF screen(r.left() + w * 0.1, r.top() + h * 0.15, w * 0.8, h * 0.55);
    p.drawRoundedRect(screen, 1.5, 1.5);
    p.drawLine(QPointF(r.center().x(), screen.bottom()), QPointF(r.center().x(), r.top() + h * 0.85));
    p.drawLine(QPointF(r.left() + w * 0.3, r.top() + h * 0.85),
               QPointF(r.left() + w * 0.7, r.top() + h * 0.85));
  } else {
    const QRectF body(r.left() + w * 0.3, r.top() + h * 0.08, w * 0.4, h * 0.84);
    p.drawRoundedRect(body, 2.5, 2.5);
    p.drawLine(QPointF(body.center().x() - w * 0.06, body.bottom() - h * 0.1),
               QPointF(body.center().x() + w * 0.06, body.bottom() - h * 0.1));
  }
}

// One outline glyph per section, in the kit's grey.
void drawSection(QPainter &p, const QRectF &r, const QString &title) {
  // A tenth is kept free on each side, so 20 by 20 leaves a 16 by 16 box. Some offsets below are
  // plain units instead of fractions, so the glyphs do not scale evenly to very different sizes.
  const QRectF b = r.adjusted(r.width() * 0.1, r.height() * 0.1, -r.width() * 0.1, -r.height() * 0.1);
  const QPointF c = b.center();
  p.setPen(QPen(kInk, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // The glyph is chosen by the exact section name. A renamed section needs its branch renamed too,
  // or it falls through to the plain rounded box at the end.
  if (title == QStringLiteral("用户管理")) {
    p.drawEllipse(QPointF(c.x(), b.top() + b.height() * 0.3), b.width() * 0.2, b.width() * 0.2);
    // Angles count in sixteenths of a degree, so this is the upper half of the ellipse: the
    // shoulders under the head. The rectangle reaches below the box, but the drawn half ends at
    // 0.95 of its height.
    p.drawArc(QRectF(b.left() + 1, b.top() + b.height() * 0.55, b.width() - 2, b.height() * 0.8), 0,
              180 * 16);
  } else if (title == QStringLiteral("基础设置")) {
    p.drawEllipse(c, b.width() * 0.18, b.width() * 0.18);
    for (int i = 0; i < 8; ++i) {
      // Eight spokes 45 degrees apart, each running from 0.3 to 0.45 of the width from the centre,
      // clear of the hub's 0.18 radius.
      const qreal a = M_PI / 4 * i;
      p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * b.width() * 0.3,
                 c + QPointF(std::cos(a), std::sin(a)) * b.width() * 0.45);
    }
  } else if (title == QStringLiteral("传输设置")) {
    // Two arrows side by side, the left one pointing up at 0.3 of the width and the right one
    // pointing down at 0.7. Their heads overlap in width but sit at opposite ends.
    p.drawLine(QPointF(b.left() + b.width() * 0.3, b.bottom()), QPointF(b.left() + b.width() * 0.3, b.top()));
    p.drawPolyline(QPolygonF{{b.left(), b.top() + 4},
                             {b.left() + b.width() * 0.3, b.top()},
                             {b.left() + b.width() * 0.6, b.top() + 4}});
    p.drawLine(QPointF(b.right() - b.width() * 0.3, b.top()),
               QPointF(b.right() - b.width() * 0.3, b.bottom()));
    p.drawPolyline(QPolygonF{{b.right() - b.width() * 0.6, b.bottom() - 4},
                             {b.right() - b.width() * 0.3, b.bottom()},
                             {b.right(), b.bottom() - 4}});
  } else if (title == QStringLiteral("网络设置")) {
    p.drawEllipse(c, b.width() / 2, b.height() / 2);
    // The narrow ellipse inside the circle and the line across the middle turn it into a globe.
    p.drawEllipse(c, b.width() * 0.2, b.height() / 2);
    p.drawLine(QPointF(b.left(), c.y()), QPointF(b.right(), c.y()));
  } else if (title == QStringLiteral("安全设置")) {
    QPainterPath shield;
    shield.moveTo(c.x(), b.top());
    shield.lineTo(b.right(), b.top() + b.height() * 0.2);
    shield.quadTo(b.right(), b.bottom() - b.height() * 0.2, c.x(), b.bottom());
    shield.quadTo(b.left(), b.bottom() - b.height() * 0.2, b.left(), b.top() + b.height() * 0.2);
    shield.closeSubpath();
    p.drawPath(shield);
  } else if (title == QStringLiteral("节能管理")) {
    // The points run round the outline in order; the second half mirrors the first through the
    // centre, which gives the bolt its zigzag.
    QPolygonF bolt{{c.x() + 2, b.top()},    {b.left() + 2, c.y() + 1},  {c.x(), c.y() + 1},
                   {c.x() - 2, b.bottom()}, {b.right() - 2, c.y() - 1}, {c.x(), c.y() - 1}};
    p.drawPolygon(bolt);
  } else if (title == QStringLiteral("设备管理")) {
    p.drawRoundedRect(QRectF(b.left(), b.top() + 2, b.width(), b.height() * 0.6), 2, 2);
    p.drawLine(QPointF(c.x(), b.top() + b.height() * 0.62 + 2), QPointF(c.x(), b.bottom() - 1));
    p.drawLine(QPointF(c.x() - 4, b.bottom() - 1), QPointF(c.x() + 4, b.bottom() - 1));
  } else if (title == QStringLiteral("存储管理")) {
    // Three stacked bars. In a box 16 high they start 5.33 apart and are 3.83 high, leaving a gap
    // of 1.5.
    for (int i = 0; i < 3; ++i)
      p.drawRoundedRect(QRectF(b.left(), b.top() + i * b.height() / 3 + 0.5, b.width(), b.height() / 3 - 1.5),
                        1.5, 1.5);
  } else if (title == QStringLiteral("版本升级")) {
    p.drawEllipse(c, b.width() / 2, b.height() / 2);
    p.drawLine(QPointF(c.x(), b.bottom() - 3), QPointF(c.x(), b.top() + 3));
    p.drawPolyline(QPolygonF{{c.x() - 4, b.top() + 7}, {c.x(), b.top() + 3}, {c.x() + 4, b.top() + 7}});
  } else {
    // Keeps a section without a glyph of its own visible.
    p.drawRoundedRect(b, 3, 3);
  }
}

}  // namespace

QPixmap image(const QString &name, const QSize &size) {
  const bool section = SettingSectionListModel::sections().contains(name);
  // A newly drawn name needs an entry here and a branch below. Without the entry it goes to the
  // kit; without the branch it comes out as the tick, which is the final else.
  const bool own = section || name == SettingRows::kSwitchOn || name == SettingRows::kSwitchOff ||
                   name == SettingRows::kChosen || name == SettingRows::kNotChosen ||
                   name == QStringLiteral("icon_turn") || name == QStringLiteral("terminal_pc") ||
                   name == QStringLiteral("terminal_iphone");
  if (!own) return kit::namedImage(name, size);
  // Returns a null pixmap, since a painter cannot start on one without any area.
  if (size.isEmpty()) return {};
  QPixmap pixmap(size);
  // A new pixmap has undefined contents; clearing it also leaves the area around the glyph
  // see-through.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(QPointF(0, 0), QSizeF(size));
  if (section)
    drawSection(p, r, name);
  else if (name == SettingRows::kSwitchOn || name == SettingRows::kSwitchOff)
    drawSwitch(p, r, name == SettingRows::kSwitchOn);
  else if (name == SettingRows::kChosen || name == SettingRows::kNotChosen)
    drawChoice(p, r, name == SettingRows::kChosen);
  else if (name.startsWith(QStringLiteral("terminal_")))
    drawTerminal(p, r, name == QStringLiteral("terminal_pc"));
  else
    drawTurn(p, r);
  return pixmap;
}

// Makes an empty label whose text the caller sets later. size is passed to the kit's pixel font,
// and color is put into the style sheet as it stands, so it must be a valid style sheet colour.
QLabel *label(QWidget *parent, const QString &name, int size, const char *color) {
  QLabel *l = kit::outsideTextLabel(QString(), parent);
  l->setObjectName(name);
  l->setFont(kit::pixelFont(size));
  l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
  return l;
}

}  // namespace settingsui
