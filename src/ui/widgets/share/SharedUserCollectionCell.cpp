/*
 * One user tile with avatar, name and check box, which reports clicks and leaves their meaning to
 * the receiver. A click on the tile emits doSelfAction without touching the tick; a click on the
 * box emits doCheckBoxAction with the new state. The owner answers through setTicked.
 */
#include "ui/widgets/share/SharedUserCollectionCell.h"

#include "ui/widgets/kit/AvatarLoader.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>

SharedUserCollectionCell::SharedUserCollectionCell(QWidget *parent) : QWidget(parent) {
  setFixedSize(kWidth, kHeight);
  setCursor(Qt::PointingHandCursor);
  m_avatar = new QLabel(this);
  m_avatar->setGeometry(16, 10, kAvatarSide, kAvatarSide);
  m_name = new QLabel(this);
  m_name->setGeometry(0, 55, kWidth, 17);
  m_name->setAlignment(Qt::AlignCenter);
  m_name->setFont(kit::pixelFont(12));
  m_name->setStyleSheet(QStringLiteral("color: rgb(128,128,128); background: transparent;"));
  m_check = new QCheckBox(this);
  m_check->setGeometry(50, 5, 16, 16);
  // clicked follows user input only, so setTicked does not send the owner's own change back to it.
  connect(m_check, &QCheckBox::clicked, this,
          [this](bool checked) { emit doCheckBoxAction(m_tag, checked); });
}

void SharedUserCollectionCell::loadWithUser(int theTag, const QString &name, const QString &avatar,
                                            bool isChecked, AvatarLoader *loader) {
  m_tag = theTag;
  // One line: control characters and line breaks of a name show as spaces.
  QString shown = name;
  // A name such as "Li", line break, "Wei" shows as "Li Wei".
  for (QChar &c : shown)
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  // The label gets the shortened name, the tool tip the full one.
  kit::setOutsideText(m_name, m_name->fontMetrics().elidedText(shown, Qt::ElideMiddle, kWidth - 4));
  kit::setOutsideToolTip(m_name, shown);
  setTicked(isChecked);
  if (loader)
    loader->load(avatar, m_avatar, kAvatarSide);
  else
    m_avatar->setPixmap(AvatarLoader::defaultPicture(kAvatarSide));
}

void SharedUserCollectionCell::setTicked(bool ticked) {
  m_check->setChecked(ticked);
}

bool SharedUserCollectionCell::isChecked() const {
  return m_check->isChecked();
}

// Only a left release inside the tile counts, so dragging off before letting go cancels the click.
void SharedUserCollectionCell::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit doSelfAction(m_tag);
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}
