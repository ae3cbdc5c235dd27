/*
 * Lays a label and an arrow over one flat button and sizes the button to fit them. Type changes
 * and resizes both run layoutButton(); a click goes to the delegate, or nowhere when none is set.
 */
#include "ui/widgets/space/DownToolBarForFTypeView.h"

#include "ui/model/spaceview/SpaceViewRules.h"
#include "ui/widgets/kit/KitPaint.h"

#include <QLabel>
#include <QPushButton>

DownToolBarForFTypeView::DownToolBarForFTypeView(QWidget *parent) : QWidget(parent) {
  m_refreshButton = new QPushButton(this);
  m_refreshButton->setFlat(true);
  m_refreshButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  m_refreshButton->setCursor(Qt::PointingHandCursor);
  m_label = new QLabel(m_refreshButton);
  m_label->setFont(kit::pixelFont(12));
  m_label->setStyleSheet(QStringLiteral("color: rgb(39, 28, 12); background: transparent;"));
  // The label lies on top of the button and would otherwise take the clicks meant for it; the same
  // holds for the arrow.
  m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_arrow = new QLabel(m_refreshButton);
  m_arrow->setFixedSize(kArrowSize, kArrowSize);
  m_arrow->setPixmap(kit::namedImage(QStringLiteral("icon_right"), {kArrowSize, kArrowSize}));
  m_arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(m_refreshButton, &QPushButton::clicked, this, &DownToolBarForFTypeView::onRefreshBtnClick);
  layoutButton();
}

void DownToolBarForFTypeView::setClassify(const QString &classify) {
  m_classify = classify;
  layoutButton();
}

void DownToolBarForFTypeView::onRefreshBtnClick() {
  if (delegate) delegate->fileTypeRefresh();
}

void DownToolBarForFTypeView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutButton();
}

void DownToolBarForFTypeView::layoutButton() {
  m_label->setText(SpaceViewRules::fileTypeTitle(m_classify));
  m_label->adjustSize();
  // An empty label counts as zero wide, so the arrow moves to the button's left edge. With a label
  // 24 wide, the arrow sits at x 24 and the button is 48 wide, starting at x 30 of the bar.
  const QSize label = m_label->text().isEmpty() ? QSize(0, m_label->height()) : m_label->size();
  const int h = height();
  m_label->move(0, (h - label.height()) / 2);
  m_arrow->move(label.width(), (h - kArrowSize) / 2);
  m_refreshButton->setGeometry(kButtonX, 0, label.width() + kArrowSize, h);
}
