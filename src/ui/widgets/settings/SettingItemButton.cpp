/*
 * Builds a clickable row and reports what the mouse does to it. setup creates the text and the
 * check mark as children and records who hears of clicks; place positions both, and every resize
 * runs it again. Left-button releases go to the delegate, while entering and leaving go out as
 * hoverChanged. Until setup has run there are no children and no delegate, so place and a click do
 * nothing.
 */
#include "ui/widgets/settings/SettingItemButton.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QLabel>
#include <QMouseEvent>

SettingItemButton::SettingItemButton(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SettingItemButton"));
}

void SettingItemButton::setup(const QString &label, bool checkable, QObject *owner,
                              SettingItemButtonDelegate *delegate) {
  m_labelName = label;
  m_checkable = checkable;
  // The QPointer turns null when the owner is destroyed, which the raw interface pointer beside it
  // cannot do, so a click tests both.
  m_delegateObject = owner;
  m_delegate = delegate;
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setBackground(Qt::white);
  delete m_label;
  delete m_check;
  m_label = kit::outsideTextLabel(label, this);
  m_label->setObjectName(QStringLiteral("labelView"));
  m_label->setFont(kit::pixelFont(12));
  m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette text = m_label->palette();
  text.setColor(QPalette::WindowText, kText);
  m_label->setPalette(text);
  // Without this the label would take the mouse events over its text instead of the button.
  m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_check = new QLabel(this);
  m_check->setObjectName(QStringLiteral("checkSubMenuView"));
  m_check->setAlignment(Qt::AlignCenter);
  m_check->setPixmap(settingsui::image(QStringLiteral("icon_turn"), QSize(24, 24)));
  m_check->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_check->setVisible(checkable);
  place();
}

void SettingItemButton::setBackground(const QColor &color) {
  m_background = color;
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, color);
  setPalette(palette);
}

void SettingItemButton::place() {
  if (m_label) {
    const int h = m_label->sizeHint().height();
    // Centred vertically: in a 30-high button a 16-high label sits at y = 7. A button narrower
    // than 10 gives width 0, not a negative one.
    m_label->setGeometry(10, (height() - h) / 2, std::max(0, width() - 10), h);
  }
  if (m_check) m_check->setGeometry(width() - 25, 3, 24, 24);
}

void SettingItemButton::mouseReleaseEvent(QMouseEvent *event) {
  QWidget::mouseReleaseEvent(event);
  // Dragging off the button before letting go cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (m_delegateObject && m_delegate) m_delegate->settingItemButtonClicked(this);
}

void SettingItemButton::enterEvent(QEnterEvent *event) {
  QWidget::enterEvent(event);
  emit hoverChanged(true);
}

void SettingItemButton::leaveEvent(QEvent *event) {
  QWidget::leaveEvent(event);
  emit hoverChanged(false);
}

void SettingItemButton::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  place();
}
