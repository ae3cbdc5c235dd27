/*
 * Implements buttons that draw their own frames and report clicks with a tag. The push button
 * swaps its border colour while held and puts the saved one back on release. The tool-bar button
 * is a plain widget with an icon, a title and a transparent layer on top that catches the mouse;
 * presses and releases on that layer change the look, and the release sends the tag. Looks arrive
 * as sets of optional values, so applying one changes just the parts it names. The remaining
 * buttons alter how a standard push button is painted.
 */
#include "ui/widgets/kit/KitButtons.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

// ---- BaseButton ------------------------------------------------------------

BaseButton::BaseButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {
  // Going through clicked means a click made by keyboard or by click() reports the tag too,
  // without any mouse event.
  connect(this, &QPushButton::clicked, this, &BaseButton::baseButtonMouseUp);
}

void BaseButton::setBorder(double width, const QColor &color) {
  m_borderWidth = width;
  m_borderColor = color;
  update();
}

void BaseButton::saveOriginalBorder() {
  // Keeps the first colour seen and ignores later calls. Both callers run it before a press can
  // change the colour, so the pressed accent is not saved as the normal one.
  if (!m_orginBorderColor) m_orginBorderColor = m_borderColor;
}

void BaseButton::paintEvent(QPaintEvent *event) {
  // The standard button is painted first, so the frame lies on top of it.
  QPushButton::paintEvent(event);
  saveOriginalBorder();
  if (m_borderWidth <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(m_borderColor, m_borderWidth));
  p.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so half its width is taken off: a width of 2 gives an inset of 1
  // and the stroke stays inside the widget.
  const qreal inset = m_borderWidth / 2;
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
}

void BaseButton::mousePressEvent(QMouseEvent *event) {
  saveOriginalBorder();
  // An empty result leaves the colour as it is.
  if (const auto pressed = ButtonRules::basePressedBorder(m_borderWidth)) {
    m_borderColor = kit::toQColor(*pressed);
    update();
  }
  QPushButton::mousePressEvent(event);
}

void BaseButton::mouseReleaseEvent(QMouseEvent *event) {
  // Released anywhere restores the frame; only a release inside clicks.
  if (m_orginBorderColor) m_borderColor = *m_orginBorderColor;
  update();
  // The base class emits clicked from here, so the normal colour is already back when the tag's
  // receivers run.
  QPushButton::mouseReleaseEvent(event);
}

void BaseButton::baseButtonMouseUp() {
  if (m_orginBorderColor) m_borderColor = *m_orginBorderColor;
  emit baseButtonClickWithTag(m_theTag);
}

// ---- EventButton -----------------------------------------------------------

EventButton::EventButton(QWidget *parent) : QWidget(parent) {
  // Qt then paints no background for this layer, and the icon and title beneath it stay visible.
  setAttribute(Qt::WA_NoSystemBackground);
}

void EventButton::mousePressEvent(QMouseEvent *event) {
  // Accepting stops the event from passing on to the parent widget, and makes this layer the one
  // that gets the matching release.
  event->accept();
  if (isEnabled()) emit eventButtonMouseDown();
}

void EventButton::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  if (isEnabled()) emit eventButtonMouseUp();
}

// ---- BarIconBtn ------------------------------------------------------------

BarIconBtn::BarIconBtn(const QRect &frame, QWidget *parent) : QWidget(parent) {
  setGeometry(frame);
}

void BarIconBtn::setup(const QString &iconName, const QString &iconName_s, const QString &iconName_d,
                       const QString &title, int tag) {
  m_title = title;
  m_iconName = iconName;
  m_iconName_s = iconName_s;
  m_iconName_d = iconName_d;
  m_theTag = tag;
  // The parts are built once, so a later call stores new names and tag but leaves the existing
  // icon and title as they are.
  if (!m_iconView) {
    m_iconView = new QLabel(this);
    m_iconView->setGeometry(9, 6, 20, 20);
    m_iconView->setPixmap(m_webImage.isNull()
                              ? kit::namedImage(iconName, {20, 20})
                              : m_webImage.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_iconView->show();
  }
  if (!m_titleLabel) {
    m_titleLabel = kit::outsideTextLabel(title, this);
    m_titleLabel->setFont(kit::pixelFont(14));
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleLabel->adjustSize();
    // QRect::right() is the last pixel inside: 28 for an icon at 9 that is 20 wide. Adding 2 puts
    // the title at 30.
    const int x = m_iconView->geometry().right() + 1 + 1;  // icon x + width + 1
    m_titleLabel->move(x, (height() - m_titleLabel->height()) / 2);
    m_titleLabel->show();
  }
  ButtonRules::Look look;
  look.cornerRadius = 5;
  look.background = kit::kAccent;
  look.titleColor = kit::kWhite;
  // Must follow the creation of the title label, as the title colour is skipped while there is no
  // label.
  apply(look);
  if (!m_clickButton) {
    m_clickButton = new EventButton(this);
    m_clickButton->setGeometry(0, 0, width(), height());
    connect(m_clickButton, &EventButton::eventButtonMouseDown, this, &BarIconBtn::eventButtonMouseDown);
    connect(m_clickButton, &EventButton::eventButtonMouseUp, this, &BarIconBtn::eventButtonMouseUp);
    m_clickButton->show();
  }
  // The layer has to be above the icon and title, or they would cover part of the area it listens
  // on.
  m_clickButton->raise();
  m_clickButton->setEnabled(true);
}

// A title 40 wide starting at 30 ends at 70; adding the icon's inset of 9 gives 79. Before setup
// there is nothing to measure, so the current width is returned.
int BarIconBtn::contentWidth() const {
  if (!m_iconView) return width();
  const int titleRight =
      m_titleLabel ? m_titleLabel->geometry().right() + 1 : m_iconView->geometry().right() + 1;
  return titleRight + m_iconView->x();
}

void BarIconBtn::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The click layer covers the whole button at any size.
  if (m_clickButton) m_clickButton->setGeometry(rect());
}

void BarIconBtn::setIsYellowBG(bool yellow) {
  m_isYellowBG = yellow;
  apply(ButtonRules::barIconRest(yellow));
}

void BarIconBtn::setClickEnabled(bool enabled) {
  if (m_clickButton) m_clickButton->setEnabled(enabled);
}

bool BarIconBtn::isClickEnabled() const {
  return m_clickButton && m_clickButton->isEnabled();
}

// Before setup there is no title, and the result is an invalid QColor.
QColor BarIconBtn::titleColor() const {
  return m_titleLabel ? m_titleLabel->palette().color(QPalette::WindowText) : QColor();
}

// Values missing from the look keep what an earlier look set, so the result depends on the looks
// applied before.
void BarIconBtn::apply(const ButtonRules::Look &look) {
  if (look.cornerRadius) m_radius = *look.cornerRadius;
  if (look.borderWidth) m_borderWidth = *look.borderWidth;
  if (look.borderColor) m_borderColor = kit::toQColor(*look.borderColor);
  if (look.background) m_background = kit::toQColor(*look.background);
  if (look.titleColor && m_titleLabel) {
    QPalette pal = m_titleLabel->palette();
    pal.setColor(QPalette::WindowText, kit::toQColor(*look.titleColor));
    m_titleLabel->setPalette(pal);
  }
  update();
}

void BarIconBtn::eventButtonMouseDown() {
  apply(ButtonRules::barIconPressed(m_isYellowBG));
}

void BarIconBtn::eventButtonMouseUp() {
  // The resting look is applied before the signal, so a receiver that restyles the button has the
  // last word. The tag is optional: 0 is a real tag and is sent, while a button not yet set up
  // sends nothing.
  apply(ButtonRules::barIconRest(m_isYellowBG));
  if (m_theTag) emit barIconBtnClickWithTag(*m_theTag);
}

void BarIconBtn::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal inset = m_borderWidth / 2;
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // A width of 0 needs NoPen, because a QPen of width 0 still draws a one-pixel line.
  p.setPen(m_borderWidth > 0 ? QPen(m_borderColor, m_borderWidth) : QPen(Qt::NoPen));
  p.setBrush(m_background);
  p.drawRoundedRect(r, m_radius, m_radius);
}

// ---- NSButtonWithImageSpacing, BorderButton ---------------------------------

void NSButtonWithImageSpacing::paintEvent(QPaintEvent *) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // Fractions are dropped, so a padding of 2.7 insets by 2. The whole control shrinks, its bevel
  // as well as its content.
  const int h = static_cast<int>(horizontalImagePadding);
  const int v = static_cast<int>(verticalImagePadding);
  option.rect = rect().adjusted(h, v, -h, -v);
  p.drawControl(QStyle::CE_PushButton, option);
}

void BorderButton::paintEvent(QPaintEvent *event) {
  NSButtonWithImageSpacing::paintEvent(event);
  // The border colour, border width and corner radius are read without a test, so the rule must
  // always fill in these three.
  const ButtonRules::Look look = ButtonRules::borderButton();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kit::toQColor(*look.borderColor), *look.borderWidth));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), *look.cornerRadius,
                    *look.cornerRadius);
}
