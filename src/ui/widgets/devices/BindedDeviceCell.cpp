/*
 * Paints one device card entirely by hand, without child widgets, and turns a left click into a
 * signal carrying the card's index. The mouse handlers only change stored colours and the hover
 * flag and then ask for a repaint; painting reads those members together with the copied card
 * data. The product drawing is static, so it can also be rendered into a standalone pixmap for use
 * elsewhere.
 */
#include "ui/widgets/devices/BindedDeviceCell.h"

#include "common/LogHelpers.h"
#include "ui/widgets/kit/KitPaint.h"
#include "utils/ProductUtils.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

QColor gray(int n) {
  return QColor(n, n, n);
}
const QColor kGold(219, 186, 146);

QColor nameColorFor(bool offline) {
  return offline ? gray(178) : gray(51);
}

}  // namespace

// The models share one drawing; the bays tell the larger models apart.
void BindedDeviceCell::drawProduct(QPainter &p, const QRectF &r, const QString &image, bool online) {
  // The tighter of the two limits sets the width, so the box stays inside r. For the card's 107 by
  // 94 area they are 66.3 and 73.3, giving a box about 66 wide and 81 high.
  const qreal w = std::min(r.width() * 0.62, r.height() * 0.78);
  const QRectF box(r.center().x() - w / 2, r.top() + r.height() * 0.06, w, r.height() * 0.86);
  QLinearGradient shade(box.topLeft(), box.bottomRight());
  shade.setColorAt(0, QColor(250, 250, 250));
  shade.setColorAt(1, QColor(214, 214, 214));
  p.setPen(QPen(gray(160), 1.2));
  p.setBrush(shade);
  p.drawRoundedRect(box, 6, 6);
  // The match is case-sensitive, and any other image name, an empty one included, gets two bays.
  const int bays = image.contains(QStringLiteral("P7")) || image.contains(QStringLiteral("p48")) ? 4 : 2;
  const qreal inset = box.width() * 0.14;
  // The bays share half the box height whatever their number: in a box 80.8 high, two are 20.2
  // each and four are 10.1, with 3 units between them. Four therefore end near 60.7, above the
  // light at about 69.5.
  const qreal bayHeight = box.height() * 0.5 / bays;
  for (int i = 0; i < bays; ++i) {
    const QRectF bay(box.left() + inset, box.top() + box.height() * 0.14 + i * (bayHeight + 3),
                     box.width() - 2 * inset, bayHeight);
    p.setPen(QPen(gray(175), 1));
    p.setBrush(gray(236));
    p.drawRoundedRect(bay, 2, 2);
    p.setPen(QPen(gray(190), 1));
    p.drawLine(QPointF(bay.left() + 4, bay.center().y()), QPointF(bay.right() - 12, bay.center().y()));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(online ? QColor(96, 190, 120) : gray(190));
  p.drawEllipse(QPointF(box.center().x(), box.bottom() - box.height() * 0.14), 3.5, 3.5);
  p.setBrush(kGold);
  p.drawRect(QRectF(box.left() + inset, box.bottom() - box.height() * 0.06, box.width() - 2 * inset, 1.5));
}

QPixmap BindedDeviceCell::productPicture(const QString &image, const QSize &size, qreal ratio) {
  // The pixmap is allocated in device pixels, so 100 by 80 at ratio 2 becomes 200 by 160. Setting
  // the ratio before painting lets drawProduct() work in the logical size.
  QPixmap picture(size * ratio);
  picture.setDevicePixelRatio(ratio);
  // A new pixmap's contents are undefined, so it is cleared before the box is drawn over part of
  // it.
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  drawProduct(p, QRectF(QPointF(0, 0), QSizeF(size)), image, true);
  p.end();
  return picture;
}

namespace {

// The "go to" arrow: a chevron in a thin circle.
void drawGoto(QPainter &p, const QRectF &r, const QColor &color) {
  const QRectF c = r.adjusted(2, 2, -2, -2);
  p.setPen(QPen(color, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c);
  // The chevron scales with the circle: a 36-pixel square leaves a circle of 32 and s of 5.76, so
  // the tip lies about 4.6 right of the centre and the arms 7.5 above and below it.
  const qreal s = c.width() * 0.18;
  QPainterPath chevron;
  chevron.moveTo(c.center().x() - s * 0.6, c.center().y() - s * 1.3);
  chevron.lineTo(c.center().x() + s * 0.8, c.center().y());
  chevron.lineTo(c.center().x() - s * 0.6, c.center().y() + s * 1.3);
  p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(chevron);
}

}  // namespace

BindedDeviceCell::BindedDeviceCell(const DeviceCard &card, QWidget *parent)
    : QWidget(parent), m_card(card), m_nameColor(nameColorFor(card.offline)), m_statusColor(gray(153)) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  // The name is only painted, with no label behind it, so assistive tools need it set here.
  setAccessibleName(card.name);
}

QRectF BindedDeviceCell::fromBottom(qreal x, qreal y, qreal w, qreal h) const {
  // For the product image, y 17 and height 94 in a card 143 high give a top of 143 - 17 - 94 = 32.
  return QRectF(x, height() - y - h, w, h);
}

void BindedDeviceCell::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);

  const QRectF image = fromBottom(18, 17, 107, 94);
  drawProduct(p, image, ProductUtils::getPruductIconWithModel(m_card.model, m_card.product), !m_card.offline);

  const QRectF name = fromBottom(153, 60, 240, 40);
  p.setFont(kit::pixelFont(20));
  p.setPen(m_nameColor);
  // The name is shortened with the metrics of the painter's current font, so the font must be set
  // first for the result to fit the 240-pixel width.
  p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(p.font()).elidedText(m_card.name, Qt::ElideMiddle, int(name.width())));

  if (m_card.entered) {
    const QRectF tag = fromBottom(name.right() + 9, 42.5, 40, 15);
    p.setPen(QPen(kGold, 1));
    p.drawRoundedRect(tag, 4, 4);
    p.setFont(kit::pixelFont(12));
    p.drawText(tag, Qt::AlignCenter, QStringLiteral("当前"));
  }

  p.setFont(kit::pixelFont(16));
  p.setPen(m_statusColor);
  p.drawText(fromBottom(153, 42, 250, 22), Qt::AlignLeft | Qt::AlignVCenter, m_card.statusText);

  const QRectF arrow = fromBottom(width() - 50 - 36, 54, 36, 36);
  drawGoto(p, arrow, m_hovered ? kGold : gray(178));

  p.fillRect(fromBottom(20, 0, width() - 40, 1), gray(231));
}

void BindedDeviceCell::enterEvent(QEnterEvent *) {
  printLog(QStringLiteral("mouse event2"));
  m_hovered = true;
  m_nameColor = kGold;
  m_statusColor = kGold;
  update();
}

void BindedDeviceCell::leaveEvent(QEvent *) {
  m_hovered = false;
  m_nameColor = nameColorFor(m_card.offline);
  m_statusColor = gray(178);
  update();
}

void BindedDeviceCell::mouseReleaseEvent(QMouseEvent *event) {
  // The position is checked at release, so pressing on the card and letting go outside it cancels
  // the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  printLog(QStringLiteral("mouse event3"));
  emit clicked(m_card.index);
}
