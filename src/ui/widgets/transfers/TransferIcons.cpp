/*
 * Turns an image name into a pixmap. image() first asks glyphOf() for a shape by name prefix; a
 * known shape is painted by drawGlyph() on a transparent pixmap, in an ink chosen by the name's
 * suffix. A name without a shape goes on to the space lists' file icons or the kit's named images.
 * Nothing is cached here, so each call for a glyph paints it anew.
 */
#include "ui/widgets/transfers/TransferIcons.h"

#include "ui/model/kit/KitColors.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/space/SpaceDelegates.h"

#include <QPainter>
#include <QPainterPath>

namespace TransferIcons {

namespace {

enum class Glyph { None, Pause, Play, Stop, Retry, Delete, CircleClose, Upload, Download, Open, Document };

Glyph glyphOf(const QString &name) {
  struct Entry {
    const char *prefix;
    Glyph glyph;
  };
  // The first matching prefix wins, so a longer name must stand before its own beginning:
  // "icon_task_upload_2" is Pause only because it comes ahead of "icon_task_upload", which would
  // make it Upload.
  static const Entry kEntries[] = {
      {"icon_pause", Glyph::Pause},
      {"icon_tool_pause", Glyph::Pause},
      {"icon_task_upload_2", Glyph::Pause},
      {"icon_tool_play", Glyph::Play},
      {"task_start", Glyph::Play},
      {"小开始", Glyph::Play},
      {"icon_task_stop", Glyph::Stop},
      {"icon_retry", Glyph::Retry},
      {"icon_circle_close", Glyph::CircleClose},
      {"icon_delete", Glyph::Delete},
      {"icon_share_delete", Glyph::Delete},
      {"icon_fileopt_delete", Glyph::Delete},
      {"icon_tool_dropall", Glyph::Delete},
      {"icon_uploading", Glyph::Upload},
      {"icon_fileopt_upload", Glyph::Upload},
      {"icon_task_upload", Glyph::Upload},
      {"icon_downloading", Glyph::Download},
      {"icon_fileopt_download", Glyph::Download},
      {"icon_task_down", Glyph::Download},
      {"icon_open", Glyph::Open},
      {"icon_other_task", Glyph::Open},
      {"icon_document", Glyph::Document},
      {"icon_detail", Glyph::Document},
  };
  for (const Entry &e : kEntries)
    if (name.startsWith(QString::fromUtf8(e.prefix))) return e.glyph;
  return Glyph::None;
}

// All measures are fractions of the shorter side around the centre, so a glyph keeps its shape at
// any size and stays centred in a rectangle that is not square.
void drawGlyph(QPainter &p, const QRectF &r, Glyph glyph, const QColor &ink) {
  const QPointF c = r.center();
  const qreal s = std::min(r.width(), r.height());
  // The line grows with the icon but stays at least 1.2 wide: a side of 18 gives 1.5, while a side
  // of 12 would give 1.0 and gets 1.2.
  p.setPen(QPen(ink, std::max<qreal>(1.2, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::Pause:
      p.setBrush(ink);
      // Solid shapes are filled without an outline, which would make them larger by half the pen's
      // width on each side.
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(c.x() - s * 0.25, c.y() - s * 0.3, s * 0.17, s * 0.6), 1, 1);
      p.drawRoundedRect(QRectF(c.x() + s * 0.08, c.y() - s * 0.3, s * 0.17, s * 0.6), 1, 1);
      break;
    case Glyph::Play:
      p.setBrush(ink);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF{
          {c.x() - s * 0.2, c.y() - s * 0.3}, {c.x() + s * 0.3, c.y()}, {c.x() - s * 0.2, c.y() + s * 0.3}});
      break;
    case Glyph::Stop:
      p.setBrush(ink);
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(c.x() - s * 0.22, c.y() - s * 0.22, s * 0.44, s * 0.44), 2, 2);
      break;
    case Glyph::Retry: {
      const QRectF ring(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.6);
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
      // ring starts at 60 degrees and runs 280, leaving a gap of 80 on the right for the arrow.
      p.drawArc(ring, 60 * 16, 280 * 16);
      // This is where the arc starts: at radius 0.3s and 60 degrees, x is 0.3s * 0.5 = 0.15s right
      // of the centre and y is about 0.04s below the top. Changing the start angle means moving
      // this point too.
      const QPointF tip(ring.center().x() + s * 0.15, ring.top() + s * 0.04);
      p.drawLine(tip, tip + QPointF(-s * 0.15, -s * 0.1));
      p.drawLine(tip, tip + QPointF(-s * 0.1, s * 0.14));
      break;
    }
    case Glyph::CircleClose:
      p.drawEllipse(QRectF(c.x() - s * 0.38, c.y() - s * 0.38, s * 0.76, s * 0.76));
      // The cross inside the circle is the same one Delete draws.
      [[fallthrough]];
    case Glyph::Delete:
      p.drawLine(QPointF(c.x() - s * 0.17, c.y() - s * 0.17), QPointF(c.x() + s * 0.17, c.y() + s * 0.17));
      p.drawLine(QPointF(c.x() + s * 0.17, c.y() - s * 0.17), QPointF(c.x() - s * 0.17, c.y() + s * 0.17));
      break;
    case Glyph::Upload:
    case Glyph::Download: {
      // The y axis points down, so -1 puts the arrow's head at the top and 1 at the bottom; both
      // directions share the rest of the drawing.
      const qreal dir = glyph == Glyph::Upload ? -1 : 1;
      p.drawLine(QPointF(c.x(), c.y() - dir * s * 0.3), QPointF(c.x(), c.y() + dir * s * 0.3));
      p.drawPolyline(QPolygonF{{c.x() - s * 0.2, c.y() + dir * s * 0.1},
                               {c.x(), c.y() + dir * s * 0.3},
                               {c.x() + s * 0.2, c.y() + dir * s * 0.1}});
      break;
    }
    case Glyph::Open:
    case Glyph::Document:
      p.drawRoundedRect(QRectF(c.x() - s * 0.25, c.y() - s * 0.32, s * 0.5, s * 0.64), 2, 2);
      p.drawLine(QPointF(c.x() - s * 0.12, c.y() - s * 0.08), QPointF(c.x() + s * 0.12, c.y() - s * 0.08));
      p.drawLine(QPointF(c.x() - s * 0.12, c.y() + s * 0.08), QPointF(c.x() + s * 0.12, c.y() + s * 0.08));
      break;
    case Glyph::None:
      break;
  }
}

}  // namespace

QPixmap image(const QString &name, const QSize &size) {
  // An empty name or size gives a null pixmap, before any painter is opened on it.
  if (name.isEmpty() || size.isEmpty()) return {};
  const Glyph glyph = glyphOf(name);
  if (glyph == Glyph::None) {
    if (name.startsWith(QStringLiteral("file_icon_")) || name.startsWith(QStringLiteral("list_icon_")) ||
        name.startsWith(QStringLiteral("列表-")) || name == QStringLiteral("icon_group_thumb"))
      return SpacePaint::fileIcon(name, size);
    return kit::namedImage(name, size);
  }
  // Drawn with twice the pixels for sharp edges on dense screens: a size of 18 by 18 gets a 36 by
  // 36 buffer. With the ratio set before the painter opens, the drawing below still uses the 18 by
  // 18 coordinates.
  const qreal dpr = 2.0;
  QPixmap pixmap(size * dpr);
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap's content is undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Pressed ("_p", "_s") images are drawn in the accent colour.
  const bool accent = name.endsWith(QStringLiteral("_p")) || name.endsWith(QStringLiteral("_s"));
  const QColor ink = accent ? kit::toQColor(kit::kAccent) : QColor(102, 102, 102);
  drawGlyph(p, QRectF(0, 0, size.width(), size.height()), glyph, ink);
  return pixmap;
}

}  // namespace TransferIcons
