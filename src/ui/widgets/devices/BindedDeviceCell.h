#pragma once
// The card of one bound device on the device-list screen: product image,
// name (cut in the middle), status line, a hidden "当前" tag, the arrow and a
// divider. The name and status turn gold while the mouse is over the card; a
// click reports the card's index.
//
// Threading: GUI thread only.

#include "ui/model/devices/DeviceListViewModel.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;

class BindedDeviceCell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 143;

  explicit BindedDeviceCell(const DeviceCard &card, QWidget *parent = nullptr);

  // The product picture: a storage box seen from the front, with its drive
  // bays and a status light (lit when online), fitted into r.
  static void drawProduct(QPainter &p, const QRectF &r, const QString &image, bool online);
  // The same picture of an online device as a pixmap of that size, sharp at
  // the screen's pixel ratio (the device pages show it).
  static QPixmap productPicture(const QString &image, const QSize &size, qreal ratio);

  const DeviceCard &card() const { return m_card; }
  bool isHovered() const { return m_hovered; }
  QColor nameColor() const { return m_nameColor; }
  QColor statusColor() const { return m_statusColor; }

 signals:
  void clicked(int index);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  // The card's rectangles are given from the lower left, as the layout
  // table draws them; this flips one into widget coordinates.
  QRectF fromBottom(qreal x, qreal y, qreal w, qreal h) const;

  DeviceCard m_card;
  bool m_hovered = false;
  QColor m_nameColor;
  QColor m_statusColor;
};
