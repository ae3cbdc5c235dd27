#include "ui/widgets/devices/BindedDeviceCell.h"

#include "common/LogHelpers.h"
#include "ui/widgets/kit/KitPaint.h"
#include "utils/ProductUtils.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

QColor gray(int n) {
  return QColor(n, n, n);
}
const QColor kGold(219, 186, 146);

QColor nameColorFor(bool offline) {
  return offline ? gray(178) : gray(51);
}

}  // namespace

BindedDeviceCell::BindedDeviceCell(const DeviceCard &card, QWidget *parent)
    : QWidget(parent), m_card(card), m_nameColor(nameColorFor(card.offline)), m_statusColor(gray(153)) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setAccessibleName(card.name);
}

QRectF BindedDeviceCell::fromBottom(qreal x, qreal y, qreal w, qreal h) const {
  return QRectF(x, height() - y - h, w, h);
}

void BindedDeviceCell::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);

  const QRectF image = fromBottom(18, 17, 107, 94);
  p.drawPixmap(image.toRect(),
               kit::namedImage(ProductUtils::getPruductIconWithModel(m_card.model, m_card.product),
                               image.size().toSize()));

  const QRectF name = fromBottom(153, 60, 240, 40);
  p.setFont(kit::pixelFont(20));
  p.setPen(m_nameColor);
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
  p.drawPixmap(arrow.toRect(), kit::namedImage(QStringLiteral("icon_goto"), arrow.size().toSize()));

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
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  printLog(QStringLiteral("mouse event3"));
  emit clicked(m_card.index);
}
