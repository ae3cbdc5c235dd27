/*
 * Paints the kit's icons, background fills and strips in code instead of loading image files. A
 * request for an icon by name makes a transparent pixmap and goes through exact names first, then
 * the table of tools, then the side bar's glyphs, whose last branch is a folder for any name left
 * over. The drawing helpers share one painter and each sets the pens and brushes it needs, so they
 * do not depend on what was drawn before. Most figures are laid out as fractions of the given
 * rectangle and scale with it.
 */
#include "ui/widgets/kit/KitPaint.h"

#include "ui/widgets/kit/OutsideText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <cmath>

namespace kit {

// Starting from the application's font keeps its family and other settings. The size is in pixels
// rather than points and must be above 0 for Qt to accept it.
QFont pixelFont(int pixelSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

namespace {

const QColor kInk(102, 102, 102);

// A chevron 4 wide and 8 high around the centre. Its size is fixed, so a larger rectangle just
// adds space around it.
void drawArrowRight(QPainter &p, const QRectF &r) {
  p.setPen(QPen(QColor(165, 165, 165), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF c = r.center();
  p.drawPolyline(QPolygonF{{c.x() - 2, c.y() - 4}, {c.x() + 2, c.y()}, {c.x() - 2, c.y() + 4}});
}

// Two triangles pointing away from each other, with 2 pixels between their bases: one spans 5 to 1
// above the centre, the other 1 to 5 below. They do not scale with the rectangle either.
void drawUpDown(QPainter &p, const QRectF &r) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(165, 165, 165));
  const QPointF c = r.center();
  p.drawPolygon(QPolygonF{{c.x() - 3, c.y() - 1}, {c.x() + 3, c.y() - 1}, {c.x(), c.y() - 5}});
  p.drawPolygon(QPolygonF{{c.x() - 3, c.y() + 1}, {c.x() + 3, c.y() + 1}, {c.x(), c.y() + 5}});
}

void drawTick(QPainter &p, const QRectF &r, bool checked) {
  // Leaves one pixel free on each side: a 16 x 16 rectangle gives a box of 14 starting at 1.
  // Taking the shorter side keeps it square in an oblong rectangle.
  const qreal side = std::min(r.width(), r.height()) - 2;
  const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  if (checked) {
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(kAccent));
    p.drawRoundedRect(box, 3, 3);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{{box.left() + side * 0.22, box.top() + side * 0.52},
                             {box.left() + side * 0.43, box.top() + side * 0.72},
                             {box.left() + side * 0.78, box.top() + side * 0.30}});
  } else {
    p.setPen(QPen(QColor(200, 200, 200), 1));
    p.setBrush(Qt::white);
    // The half-pixel inset puts the one-pixel line on pixel centres, where antialiasing would
    // otherwise spread it over two rows.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }
}

// A bare tick, as a menu marks its chosen row.
void drawMenuTick(QPainter &p, const QRectF &r) {
  // The figure takes 60 percent of the shorter side, so 20 x 20 gives a square of 12 with 4 free
  // around it.
  const qreal side = std::min(r.width(), r.height()) * 0.6;
  const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  p.setPen(QPen(toQColor(kAccent), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF{{box.left(), box.top() + side * 0.55},
                           {box.left() + side * 0.38, box.bottom() - side * 0.1},
                           {box.right(), box.top() + side * 0.12}});
}

void drawLock(QPainter &p, const QRectF &r) {
  p.setPen(QPen(toQColor(kAccent), 1.4));
  p.setBrush(Qt::NoBrush);
  const QRectF body(r.left() + r.width() * 0.2, r.top() + r.height() * 0.45, r.width() * 0.6,
                    r.height() * 0.45);
  // The shackle. drawArc counts in sixteenths of a degree from three o'clock, counter-clockwise,
  // so 0 and 180 * 16 give the upper half of the ellipse.
  p.drawArc(QRectF(body.left() + body.width() * 0.15, r.top() + r.height() * 0.12, body.width() * 0.7,
                   r.height() * 0.6),
            0, 180 * 16);
  p.setBrush(toQColor(kAccent));
  // Painted after the shackle, so the body's own stroke closes over the ends of the arc.
  p.drawRoundedRect(body, 1.5, 1.5);
}

// An eye, open ("icon_openeye": the password is hidden, a click shows it)
// or struck through ("icon_closeeye").
void drawEye(QPainter &p, const QRectF &r, bool struck) {
  p.setPen(QPen(QColor(153, 153, 153), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QRectF b = r.adjusted(r.width() * 0.1, r.height() * 0.25, -r.width() * 0.1, -r.height() * 0.25);
  // A quadratic curve reaches only halfway to its control point. The upper control point lies 0.45
  // of the height above the box, so the lid peaks 0.025 of the height below the box's top, and the
  // lower lid mirrors it.
  QPainterPath lids;
  lids.moveTo(b.left(), b.center().y());
  lids.quadTo(b.center().x(), b.top() - b.height() * 0.45, b.right(), b.center().y());
  lids.quadTo(b.center().x(), b.bottom() + b.height() * 0.45, b.left(), b.center().y());
  p.drawPath(lids);
  p.drawEllipse(b.center(), b.height() * 0.28, b.height() * 0.28);
  // The stroke runs from bottom left to top right, one pixel past the box in height and one short
  // of it in width.
  if (struck) p.drawLine(QPointF(b.left() + 1, b.bottom() + 1), QPointF(b.right() - 1, b.top() - 1));
}

// The glyph of a tool or a service: a white figure on a tile of the tool's
// own colour, so each tile of the tools list and the services grid is told
// apart at a glance. False for a name that is no tool.
bool drawToolIcon(QPainter &p, const QRectF &r, const QString &name) {
  // A new figure needs a value here, a case in the switch below and a table row that uses it.
  // Several names may share one figure, as the cloud does with different tiles.
  enum class Glyph { Download, Samba, WebDav, LocalMode, Note, Cloud, Magnet, Bolt };
  struct Tool {
    const char *name;
    Glyph glyph;
    QColor tile;
  };
  // Built once, at the first call. The names are compared whole and are stored as UTF-8, which is
  // why the loop converts them with fromUtf8.
  static const Tool kTools[] = {
      {"all_tool_unlineDown_icon", Glyph::Download, QColor(64, 140, 240)},
      {"all_tool_samba_icon", Glyph::Samba, QColor(240, 150, 60)},
      {"all_tool_webdav_icon", Glyph::WebDav, QColor(60, 175, 120)},
      {"all_tool_localm_icon", Glyph::LocalMode, QColor(40, 170, 180)},
      {"all_tool_note_icon", Glyph::Note, QColor(235, 185, 50)},
      {"all_tool_baidu_icon", Glyph::Cloud, QColor(50, 110, 230)},
      {"百度云盘", Glyph::Cloud, QColor(50, 110, 230)},
      {"天翼云", Glyph::Cloud, QColor(225, 80, 70)},
      {"all_tool_wanwudown_icon", Glyph::Magnet, QColor(140, 90, 210)},
      {"all_tool_xunlei_icon", Glyph::Bolt, QColor(30, 160, 235)},
  };
  const Tool *tool = nullptr;
  for (const Tool &t : kTools)
    if (name == QString::fromUtf8(t.name)) tool = &t;
  // Leaves before the painter is touched, so the caller can go on to another glyph with a clean
  // pixmap.
  if (!tool) return false;
  // For a 40 x 40 rectangle the tile is 38 wide, and the figure's box inside it is 38 * 0.52,
  // about 19.8, after 0.24 is taken off each side.
  const qreal side = std::min(r.width(), r.height()) - 2;
  const QRectF tile(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  p.setPen(Qt::NoPen);
  p.setBrush(tool->tile);
  p.drawRoundedRect(tile, side * 0.22, side * 0.22);
  const QRectF g = tile.adjusted(side * 0.24, side * 0.24, -side * 0.24, -side * 0.24);
  const qreal w = g.width(), h = g.height();
  // The line grows with the tile, 2.375 for a side of 38, but stays at 1.4 for sides under 22.4 so
  // that small icons remain readable.
  p.setPen(QPen(Qt::white, std::max<qreal>(1.4, side / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (tool->glyph) {
    case Glyph::Download:
      // The shaft ends at the same point as the arrow head's tip, a quarter of the height above
      // the tray line.
      p.drawLine(QPointF(g.center().x(), g.top()), QPointF(g.center().x(), g.bottom() - h * 0.25));
      p.drawPolyline(QPolygonF{{g.left() + w * 0.22, g.top() + h * 0.42},
                               {g.center().x(), g.bottom() - h * 0.25},
                               {g.right() - w * 0.22, g.top() + h * 0.42}});
      p.drawLine(QPointF(g.left(), g.bottom()), QPointF(g.right(), g.bottom()));
      break;
    case Glyph::Samba:
      // Two computers on one wire.
      p.drawRect(QRectF(g.left(), g.top(), w * 0.42, h * 0.34));
      p.drawRect(QRectF(g.right() - w * 0.42, g.top(), w * 0.42, h * 0.34));
      // The drops start under the middle of each screen: 0.21 is half of the screen's width of
      // 0.42.
      p.drawLine(QPointF(g.left() + w * 0.21, g.top() + h * 0.34), QPointF(g.left() + w * 0.21, g.bottom()));
      p.drawLine(QPointF(g.right() - w * 0.21, g.top() + h * 0.34),
                 QPointF(g.right() - w * 0.21, g.bottom()));
      p.drawLine(QPointF(g.left(), g.bottom()), QPointF(g.right(), g.bottom()));
      break;
    case Glyph::WebDav:
      // A globe.
      p.drawEllipse(g);
      // The narrower ellipse is the globe's pair of meridians, and the line below is its equator.
      p.drawEllipse(QRectF(g.center().x() - w * 0.22, g.top(), w * 0.44, h));
      p.drawLine(QPointF(g.left(), g.center().y()), QPointF(g.right(), g.center().y()));
      break;
    case Glyph::LocalMode:
      // A house.
      p.drawPolyline(QPolygonF{
          {g.left(), g.top() + h * 0.45}, {g.center().x(), g.top()}, {g.right(), g.top() + h * 0.45}});
      // At 0.15 of the width the roof line is at 0.45 - 0.45 * 0.3 = 0.315 of the height. The
      // walls start at 0.35, close enough for the strokes to meet.
      p.drawPolyline(QPolygonF{{g.left() + w * 0.15, g.top() + h * 0.35},
                               {g.left() + w * 0.15, g.bottom()},
                               {g.right() - w * 0.15, g.bottom()},
                               {g.right() - w * 0.15, g.top() + h * 0.35}});
      p.drawRect(QRectF(g.center().x() - w * 0.12, g.bottom() - h * 0.35, w * 0.24, h * 0.35));
      break;
    case Glyph::Note:
      // The page is 0.8 of the width, and its three text lines sit at the listed fractions of the
      // height.
      p.drawRoundedRect(QRectF(g.left() + w * 0.1, g.top(), w * 0.8, h), 2, 2);
      for (qreal y : {0.3, 0.52, 0.74})
        p.drawLine(QPointF(g.left() + w * 0.28, g.top() + h * y),
                   QPointF(g.right() - w * 0.28, g.top() + h * y));
      break;
    case Glyph::Cloud: {
      QPainterPath cloud;
      const qreal base = g.top() + h * 0.8;
      // The start is the lowest point of the left arc's circle. Angles count counter-clockwise
      // from three o'clock, so the negative sweeps run clockwise: up the left side, over the top,
      // then down the right side to the same base. arcTo joins the arcs with straight lines, and
      // closing the path draws the flat bottom.
      cloud.moveTo(g.left() + w * 0.2, base);
      cloud.arcTo(QRectF(g.left(), base - h * 0.4, w * 0.4, h * 0.4), 270, -180);
      cloud.arcTo(QRectF(g.left() + w * 0.2, g.top() + h * 0.1, w * 0.5, h * 0.5), 180, -160);
      cloud.arcTo(QRectF(g.right() - w * 0.42, base - h * 0.45, w * 0.42, h * 0.45), 90, -180);
      cloud.closeSubpath();
      p.drawPath(cloud);
      break;
    }
    case Glyph::Magnet: {
      // A horseshoe magnet.
      QPainterPath magnet;
      // Down the left arm, round the bottom and up the right arm. The arc's box is centred on the
      // figure, so its 180 degree point is where the left arm ends, and a positive sweep of 180
      // passes through the bottom. The path stays open at the top.
      magnet.moveTo(g.left() + w * 0.1, g.top());
      magnet.lineTo(g.left() + w * 0.1, g.center().y());
      magnet.arcTo(QRectF(g.left() + w * 0.1, g.top() + h * 0.1, w * 0.8, h * 0.8), 180, 180);
      magnet.lineTo(g.right() - w * 0.1, g.top());
      p.drawPath(magnet);
      // Short bars across both arms mark the poles; each runs from the figure's edge to 0.22 of
      // the width, crossing the arm at 0.1.
      p.drawLine(QPointF(g.left(), g.top() + h * 0.22), QPointF(g.left() + w * 0.22, g.top() + h * 0.22));
      p.drawLine(QPointF(g.right() - w * 0.22, g.top() + h * 0.22), QPointF(g.right(), g.top() + h * 0.22));
      break;
    }
    case Glyph::Bolt:
      // The bolt is a filled shape, so it replaces the empty brush that the outlined figures use.
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF{{g.left() + w * 0.58, g.top()},
                              {g.left() + w * 0.18, g.top() + h * 0.56},
                              {g.left() + w * 0.48, g.top() + h * 0.56},
                              {g.left() + w * 0.38, g.bottom()},
                              {g.right() - w * 0.18, g.top() + h * 0.42},
                              {g.left() + w * 0.52, g.top() + h * 0.42}});
      break;
  }
  return true;
}

// A simple outline glyph per space of the side bar.
void drawSpaceIcon(QPainter &p, const QRectF &r, const QString &name) {
  // The margins differ at top and bottom. For 20 x 20 the box runs from 2.4 to 17.6 across and
  // from 3.6 to 17.2 down, so it is wider than high.
  const QRectF b = r.adjusted(r.width() * 0.12, r.height() * 0.18, -r.width() * 0.12, -r.height() * 0.14);
  p.setPen(QPen(kInk, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (name == QStringLiteral("保险箱")) {
    p.drawRoundedRect(b, 2, 2);
    p.drawEllipse(b.center(), b.width() * 0.18, b.width() * 0.18);
  } else if (name.startsWith(QStringLiteral("回收站"))) {
    // The name is matched by its beginning, so one with more text after that word gets the same
    // bin.
    p.drawLine(QPointF(b.left(), b.top() + 2), QPointF(b.right(), b.top() + 2));
    p.drawRect(QRectF(b.left() + 2, b.top() + 4, b.width() - 4, b.height() - 4));
  } else if (name == QStringLiteral("收藏")) {
    QPolygonF star;
    // Ten points in steps of 36 degrees, starting at the top because of the quarter turn taken
    // off. Even points use the full radius and odd ones 0.45 of it: a box 15.2 wide gives 7.6 and
    // 3.42, which makes five spikes.
    for (int i = 0; i < 10; ++i) {
      const qreal radius = (i % 2 ? 0.45 : 1.0) * b.width() / 2;
      const qreal a = M_PI / 5 * i - M_PI / 2;
      star << b.center() + QPointF(radius * std::cos(a), radius * std::sin(a));
    }
    p.drawPolygon(star);
  } else if (name == QStringLiteral("home_app_normal")) {
    // The tools: four tiles.
    const qreal side = std::min(b.width(), b.height());
    // Two tiles and the gap fill the side exactly: 13.6 gives tiles of about 5.7 and a gap of
    // about 2.2. In the loop, i % 2 picks the column and i / 2 the row.
    const qreal cell = side * 0.42, gap = side - 2 * cell;
    const QPointF at(b.center().x() - side / 2, b.center().y() - side / 2);
    for (int i = 0; i < 4; ++i)
      p.drawRoundedRect(QRectF(at.x() + (i % 2) * (cell + gap), at.y() + (i / 2) * (cell + gap), cell, cell),
                        1.5, 1.5);
  } else if (name == QStringLiteral("外部存储")) {
    p.drawRoundedRect(QRectF(b.left() + b.width() * 0.2, b.top(), b.width() * 0.6, b.height()), 2, 2);
    p.drawLine(QPointF(b.center().x(), b.top() + 3), QPointF(b.center().x(), b.top() + 6));
  } else if (name == QStringLiteral("我的分享")) {
    // The three dots are drawn before the lines, which start and end at the dots' centres.
    p.drawEllipse(QPointF(b.left() + 2, b.center().y()), 2, 2);
    p.drawEllipse(QPointF(b.right() - 2, b.top() + 2), 2, 2);
    p.drawEllipse(QPointF(b.right() - 2, b.bottom() - 2), 2, 2);
    p.drawLine(QPointF(b.left() + 2, b.center().y()), QPointF(b.right() - 2, b.top() + 2));
    p.drawLine(QPointF(b.left() + 2, b.center().y()), QPointF(b.right() - 2, b.bottom() - 2));
  } else {
    // Folders: 全部文件, 公共空间, 群组空间, 快捷文件 and anything else.
    QPainterPath folder;
    // The outline goes up the left side, along a tab for 0.4 of the width, then slopes down by a
    // fifth of the height to the body's top edge.
    folder.moveTo(b.left(), b.bottom());
    folder.lineTo(b.left(), b.top());
    folder.lineTo(b.left() + b.width() * 0.4, b.top());
    folder.lineTo(b.left() + b.width() * 0.5, b.top() + b.height() * 0.2);
    folder.lineTo(b.right(), b.top() + b.height() * 0.2);
    folder.lineTo(b.right(), b.bottom());
    folder.closeSubpath();
    p.drawPath(folder);
    // These names have no branch of their own above, so they get the folder first and their mark
    // on top of it.
    if (name == QStringLiteral("快捷文件"))
      p.drawLine(QPointF(b.center().x() - 2, b.bottom() - 3), QPointF(b.center().x() + 2, b.top() + 6));
    if (name == QStringLiteral("群组空间") || name == QStringLiteral("公共空间"))
      p.drawEllipse(QPointF(b.center().x(), b.center().y() + 2), 1.5, 1.5);
  }
}

}  // namespace

QPixmap namedImage(const QString &name, const QSize &size) {
  // An empty name or size gives a null pixmap, so a label set to it shows no picture. For other
  // input there is always a drawing, since unknown names end as a folder.
  if (name.isEmpty() || size.isEmpty()) return {};
  QPixmap pixmap(size);
  // A new QPixmap has undefined content, so it is cleared before anything is painted.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(QPointF(0, 0), QSizeF(size));
  // The order matters at the end of this chain: drawSpaceIcon accepts any name, so it must come
  // after drawToolIcon has said no.
  if (name == QStringLiteral("icon_right"))
    drawArrowRight(p, r);
  else if (name == QStringLiteral("上下箭头"))
    drawUpDown(p, r);
  else if (name == QStringLiteral("icon_tick") || name == QStringLiteral("icon_tick_s"))
    drawTick(p, r, name.endsWith(QStringLiteral("_s")));
  else if (name == QStringLiteral("icon_tick_menu"))
    drawMenuTick(p, r);
  else if (name == QStringLiteral("icon_lock"))
    drawLock(p, r);
  else if (name == QStringLiteral("icon_openeye") || name == QStringLiteral("icon_closeeye"))
    drawEye(p, r, name == QStringLiteral("icon_closeeye"));
  else if (!drawToolIcon(p, r, name))
    drawSpaceIcon(p, r, name);
  return pixmap;
}

void FillView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Without a pen the colour fills right up to the edge. A radius of 0 gives a plain rectangle.
  p.setPen(Qt::NoPen);
  p.setBrush(m_color);
  p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

void GradientStrip::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // The end points are fractions of the size, so the slant follows the strip: 400 x 40 runs from
  // (200, 12.8) to (44, 35.6). Beyond them QLinearGradient continues the end colours, which leaves
  // the right part in the lighter grey.
  QLinearGradient g(QPointF(width() * 0.5, height() * 0.32), QPointF(width() * 0.11, height() * 0.89));
  g.setColorAt(0, QColor(238, 238, 238));
  g.setColorAt(1, QColor(216, 216, 216));
  p.fillRect(rect(), g);
}

// Lays out a title at the left and, when asked for, a close button at the right. No click handler
// is connected here, so the button's effect is left to the strip's user.
TitledStrip::TitledStrip(const QString &title, Close close, QWidget *parent) : GradientStrip(parent) {
  setFixedHeight(40);
  auto *layout = new QHBoxLayout(this);
  // The right margin is 12 beside a button and 16 without one, where it matches the left.
  layout->setContentsMargins(16, 0, close == Close::Button ? 12 : 16, 0);
  m_title = outsideTextLabel(title, this);
  m_title->setFont(pixelFont(14, QFont::Bold));
  layout->addWidget(m_title);
  // The stretch takes the spare width, which pushes the button to the right edge and leaves the
  // title at its own size.
  layout->addStretch(1);
  if (close == Close::None) return;
  m_close = new QPushButton(QStringLiteral("关闭"), this);
  // The object name allows the button to be picked by a style sheet or by findChild.
  m_close->setObjectName(QStringLiteral("closeButton"));
  m_close->setFlat(true);
  layout->addWidget(m_close);
}

}  // namespace kit
