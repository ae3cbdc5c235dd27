/*
 * Draws one found device and reports clicks on its check button by row index. The child widgets
 * are placed once, in the constructor, while paintEvent() adds the picture and the separator
 * behind them. Positions are given from the row's lower edge and converted by fromBottom().
 */
#include "ui/widgets/devices/UnboundDeviceCell.h"

#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr int kCheckSize = 36;

QLabel *makeLabel(QWidget *parent, const QString &text, int pixelSize, int gray) {
  QLabel *label = kit::outsideTextLabel(text, parent);
  label->setFont(kit::pixelFont(pixelSize));
  label->setStyleSheet(QStringLiteral("color: rgb(%1,%1,%1); background: transparent;").arg(gray));
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

UnboundDeviceCell::UnboundDeviceCell(int index, const UnboundDeviceRow &row, QWidget *parent)
    : QWidget(parent), m_index(index) {
  setFixedSize(kWidth, kHeight);
  setAccessibleName(row.name);
  m_name = makeLabel(this, row.name, 20, 51);
  m_name->setGeometry(fromBottom(153, 72, 250, 28));
  m_detail = makeLabel(this, row.ip, 16, 153);
  m_detail->setGeometry(fromBottom(153, 43, 250, 22));
  m_check = new QPushButton(this);
  m_check->setObjectName(QStringLiteral("checkButton"));
  m_check->setFlat(true);
  m_check->setCursor(Qt::PointingHandCursor);
  m_check->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  m_check->setIconSize(QSize(kCheckSize, kCheckSize));
  m_check->setGeometry(fromBottom(kWidth - 86, 54, kCheckSize, kCheckSize));
  connect(m_check, &QPushButton::clicked, this, [this] { emit checkClicked(m_index); });
  setChecked(row.checked);
}

// Qt counts y downwards, so the top edge is the row height less the offset and the rectangle's own
// height. The separator, at offset 0 and 1 high, lands at kHeight - 1, the row's last pixel line.
QRect UnboundDeviceCell::fromBottom(int x, int y, int w, int h) const {
  return QRect(x, kHeight - y - h, w, h);
}

// A click doesn't flip the mark by itself; it only emits the index, and the mark changes when the
// owner calls this.
void UnboundDeviceCell::setChecked(bool checked) {
  m_checked = checked;
  const QString image = checked ? QStringLiteral("icon_tick_s") : QStringLiteral("icon_tick");
  m_check->setIcon(kit::namedImage(image, QSize(kCheckSize, kCheckSize)));
  m_check->setAccessibleName(image);
}

void UnboundDeviceCell::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  BindedDeviceCell::drawProduct(p, fromBottom(18, 17, 107, 94), QStringLiteral("icon_device"), true);
  p.fillRect(fromBottom(20, 0, width() - 40, 1), QColor(231, 231, 231));
}
