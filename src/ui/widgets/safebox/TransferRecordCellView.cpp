/*
 * Shows one record by computing a complete look and copying it onto fixed child widgets. A setter
 * stores a local task or a device task and clears the other, then the matching layout method asks
 * TransferRecordLayout for frames, texts and hidden flags, and apply puts them on the widgets. A
 * resize runs the same path again with the stored record. Clicks go the other way: the handlers
 * pass the stored record to the actions object, and which record is set decides what a button can
 * do.
 */
#include "ui/widgets/safebox/TransferRecordCellView.h"

#include "ui/model/transfers/TransferRecordActions.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/transfers/TransferIcons.h"

#include <QLabel>
#include <QPushButton>

namespace {

// The elideMiddle choice is stored on the label as a dynamic property, where setElided reads it
// back, so callers need not repeat it.
QLabel *textField(QWidget *parent, int pixels, const QString &color, Qt::Alignment align,
                  bool elideMiddle = false) {
  QLabel *label = kit::outsideTextLabel(QString(), parent);
  label->setFont(kit::pixelFont(pixels));
  label->setAlignment(align | Qt::AlignVCenter);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
  label->setProperty("elideMiddle", elideMiddle);
  return label;
}

QPushButton *iconButton(QWidget *parent, const char *name) {
  auto *button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFlat(true);
  button->setIconSize(QSize(20, 20));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  return button;
}

void setElided(QLabel *label, const QString &text, int width) {
  // The tool tip gets the whole text, so a name that is cut in the row can still be read. Cutting
  // in the middle keeps the start and the ending, such as a file extension.
  kit::setOutsideToolTip(label, text);
  // The text is cut for the width given, not the label's later width, so it has to be set again
  // whenever the frame changes. A negative width from a very narrow row counts as 0.
  label->setText(label->property("elideMiddle").toBool()
                     ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(0, width))
                     : text);
}

}  // namespace

TransferRecordCellView::TransferRecordCellView(TransferRecordActions *actions, QWidget *parent)
    : QWidget(parent), m_actions(actions) {
  const QString ink = QStringLiteral("rgb(39,28,12)");
  const QString dim = QStringLiteral("rgba(39,28,12,128)");
  m_updownIconView = new QLabel(this);
  m_thumbIconView = new QLabel(this);
  m_titleLabel = textField(this, 14, ink, Qt::AlignLeft, true);
  m_descriptionLabel = textField(this, 12, QStringLiteral("rgb(178,178,178)"), Qt::AlignLeft);
  m_progressView = new QWidget(this);
  // The style sheet selects by this object name, which keeps the border and background off the
  // fill view nested inside.
  m_progressView->setObjectName(QStringLiteral("progressView"));
  m_progressView->setAttribute(Qt::WA_StyledBackground);
  m_progressView->setStyleSheet(
      QStringLiteral("#progressView { border: 1px solid rgb(242,242,242); background: rgb(250,250,250); "
                     "border-radius: 3px; }"));
  // A child of the track, so progressValueFrame is measured from the track's corner and not from
  // the row's.
  m_progressValueView = new QWidget(m_progressView);
  m_progressValueView->setObjectName(QStringLiteral("progressValueView"));
  m_progressValueView->setAttribute(Qt::WA_StyledBackground);
  m_progressValueView->setStyleSheet(
      QStringLiteral("#progressValueView { background: rgb(219,186,146); border-radius: 3px; }"));
  m_speedLabel = textField(this, 12, dim, Qt::AlignLeft);
  m_percentLabel = textField(this, 12, dim, Qt::AlignRight);
  m_typeLabel = textField(this, 11, dim, Qt::AlignLeft);
  m_fromtoLabel = textField(this, 11, QStringLiteral("rgb(219,186,146)"), Qt::AlignLeft, true);
  m_openBtn = iconButton(this, "openBtn");
  m_openBtn->setIcon(QIcon(TransferIcons::image(QStringLiteral("icon_document_d"), QSize(20, 20))));
  m_deleteBtn = iconButton(this, "deleteBtn");
  m_deleteBtn->setIcon(QIcon(TransferIcons::image(QStringLiteral("icon_circle_close"), QSize(20, 20))));
  // Gets no icon here because its picture depends on the record; apply sets it.
  m_operationBtn = iconButton(this, "operationBtn");
  connect(m_openBtn, &QPushButton::clicked, this, &TransferRecordCellView::openFile);
  connect(m_deleteBtn, &QPushButton::clicked, this, &TransferRecordCellView::deleteRecord);
  connect(m_operationBtn, &QPushButton::clicked, this, &TransferRecordCellView::operateRecord);
  // Only these two icons have fixed places; apply positions the rest. In a row 40 high, 8 above
  // and 8 below centre a 24 pixel icon, and the second starts 10 after the first ends (10 + 24 +
  // 10 = 44).
  m_updownIconView->setGeometry(10, 8, 24, 24);
  m_thumbIconView->setGeometry(44, 8, 24, 24);
}

void TransferRecordCellView::setElement(const TaskElementPtr &task, bool isRunningType) {
  // The record and the flag must both be stored before the layout call, which reads them. With a
  // null task the layout returns early and the row keeps what it last showed.
  m_element = task;
  m_isRunningType = isRunningType;
  m_mvcopyTaskElement.reset();
  layoutTaskRecord();
}

void TransferRecordCellView::setMvcopyTaskElement(const TransferTaskInfo &info) {
  m_mvcopyTaskElement = TransferRecordLayout::normalisedDeviceTask(info);
  // The running state is judged from the info as it came, while the stored copy is the normalised
  // one.
  m_isRunningType = TransferRecordLayout::isRunningDeviceTask(info);
  m_element.reset();
  layoutDeviceTaskRecord();
}

void TransferRecordCellView::layoutTaskRecord() {
  if (!m_element) return;
  // The label heights are asked from the labels themselves, so the vertical placing follows the
  // real font metrics.
  apply(TransferRecordLayout::forTask(*m_element, m_isRunningType, size(), m_titleLabel->sizeHint().height(),
                                      m_descriptionLabel->sizeHint().height()));
}

void TransferRecordCellView::layoutDeviceTaskRecord() {
  if (!m_mvcopyTaskElement) return;
  apply(TransferRecordLayout::forDeviceTask(*m_mvcopyTaskElement, size(), m_titleLabel->sizeHint().height(),
                                            m_descriptionLabel->sizeHint().height()));
}

void TransferRecordCellView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // A resize can come before any record is set; the device branch then finds nothing and returns.
  if (m_element)
    layoutTaskRecord();
  else
    layoutDeviceTaskRecord();
}

void TransferRecordCellView::apply(const TransferRecordLook &look) {
  const QSize icon(24, 24);
  m_updownIconView->setVisible(!look.updownHidden);
  // An empty optional means "leave as it is": the icon, and the speed and type texts below, keep
  // their earlier value.
  if (look.updownIcon) {
    m_updownIconName = *look.updownIcon;
    m_updownIconView->setPixmap(TransferIcons::image(*look.updownIcon, icon));
  }
  if (look.thumbIcon) m_thumbIconView->setPixmap(TransferIcons::image(*look.thumbIcon, icon));
  m_titleLabel->setGeometry(look.titleFrame);
  setElided(m_titleLabel, look.title, look.titleFrame.width());
  m_descriptionLabel->setGeometry(look.descriptionFrame);
  m_descriptionLabel->setText(look.description);
  m_progressView->setGeometry(look.progressFrame);
  m_progressValueView->setGeometry(look.progressValueFrame);
  m_speedLabel->setGeometry(look.speedFrame);
  if (look.speed) m_speedLabel->setText(*look.speed);
  m_speedLabel->setVisible(!look.speedHidden);
  m_percentLabel->setGeometry(look.percentFrame);
  m_percentLabel->setText(look.percent);
  m_typeLabel->setVisible(look.deviceRow);
  m_fromtoLabel->setVisible(look.deviceRow);
  // In a local row both labels are hidden, so their old frames and texts can stay.
  if (look.deviceRow) {
    m_typeLabel->setGeometry(look.typeFrame);
    if (look.typeText) m_typeLabel->setText(*look.typeText);
    m_fromtoLabel->setGeometry(look.fromtoFrame);
    setElided(m_fromtoLabel, look.fromto, look.fromtoFrame.width());
  }
  m_openBtn->setGeometry(look.openFrame);
  m_openBtn->setVisible(!look.openHidden);
  m_deleteBtn->setGeometry(look.deleteFrame);
  m_operationBtn->setGeometry(look.operationFrame);
  m_operationBtn->setVisible(!look.operationHidden);
  m_operationImage = look.operationImage;
  m_operationBtn->setIcon(QIcon(TransferIcons::image(look.operationImage, QSize(20, 20))));
}

void TransferRecordCellView::openFile() {
  // Does nothing for a device task, which leaves m_element empty. The actions pointer is a
  // QPointer and turns null if its object is deleted, hence the check in the click handlers.
  if (m_actions && m_element) m_actions->open(m_element, this);
}

void TransferRecordCellView::deleteRecord() {
  if (!m_actions) return;
  // The setters leave at most one record set, so the order of these tests does not matter; a row
  // without a record ignores the click.
  if (m_mvcopyTaskElement)
    m_actions->removeDeviceTask(*m_mvcopyTaskElement);
  else if (m_element)
    m_actions->remove(m_element);
}

void TransferRecordCellView::operateRecord() {
  // Local tasks only, as with openFile.
  if (m_actions && m_element) m_actions->operate(m_element);
}
