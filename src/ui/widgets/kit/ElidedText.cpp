/*
 * Shows text of any length inside a limited width, shortening what is painted and leaving the
 * stored text whole. The label keeps the full string in QLabel's own text and works out the
 * shortened form again at each paint, so a resize needs no extra step. The size hints and the
 * painting share one single-line form, which keeps the measured and drawn text in agreement. The
 * two free functions do the same job for buttons and window titles, but shorten once, at the call.
 */
#include "ui/widgets/kit/ElidedText.h"

#include "ui/widgets/kit/OutsideText.h"
#include "utils/StringExtended.h"

#include <QAbstractButton>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace kit {

namespace {

// Enough of a name to know it by, when the room is short.
constexpr int kMinimumChars = 4;

}  // namespace

ElidedLabel::ElidedLabel(QWidget *parent, Qt::TextElideMode mode) : QLabel(parent), m_mode(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setOutsideText(const QString &text) {
  kit::setOutsideText(this, text);
  setOutsideToolTip(this, text);
  updateGeometry();
  update();
}

QString ElidedLabel::oneLine() const {
  QString line = text();
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return line;
}

// Takes QLabel's margin off both sides: a contents width of 100 with a margin of 2 leaves 96
// pixels. The clamp to 0 covers a label narrower than its margins.
QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(oneLine(), m_mode, std::max(0, contentsRect().width() - 2 * margin()));
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  const int textWidth = fontMetrics().horizontalAdvance(oneLine());
  return QSize(textWidth + m.left() + m.right() + 2 * margin(),
               fontMetrics().height() + m.top() + m.bottom() + 2 * margin());
}

// The smaller of the two widths wins, so a name shorter than the few characters reserved is not
// given empty room.
QSize ElidedLabel::minimumSizeHint() const {
  const QSize whole = sizeHint();
  const QMargins m = contentsMargins();
  const int few = fontMetrics().averageCharWidth() * kMinimumChars + m.left() + m.right() + 2 * margin();
  return QSize(std::min(whole.width(), few), whole.height());
}

void ElidedLabel::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shownText(), foregroundRole());
}

void setElidedOutsideButtonText(QAbstractButton *button, const QString &text, int room) {
  setOutsideButtonText(button, button->fontMetrics().elidedText(text, Qt::ElideRight, room));
  setOutsideToolTip(button, text);
}

void setOutsideWindowTitle(QWidget *widget, const QString &text) {
  // Shortening comes before doubling, so a cut cannot split a doubled mark. "a[*]" becomes
  // "a[*][*]", which QWidget shows as "a[*]".
  QString shown = StringExtended::shownName(text);
  shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  widget->setWindowTitle(shown);
}

}  // namespace kit
