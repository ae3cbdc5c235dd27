/*
 * Each load turns a set of button descriptions into fresh button widgets and keeps the set,
 * because every later resize computes the places from it again. Placement pairs a description with
 * its widget by tag, so the tags within one set must differ. The size hint comes from the same
 * set.
 */
#include "ui/widgets/space/UpToolBarForPathView.h"

#include "ui/widgets/kit/KitButtons.h"

#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <utility>

UpToolBarForPathView::UpToolBarForPathView(QWidget *parent) : QWidget(parent) {
  setFixedHeight(kHeight);
}

void UpToolBarForPathView::load(const ToolbarSpec &spec) {
  // A button may be the one whose click asked for the new set: it goes later.
  for (BarIconBtn *button : std::exchange(m_buttons, {})) {
    // Deletion is deferred, so an old button would stay visible beside the new ones without this.
    button->hide();
    button->deleteLater();
  }
  m_spec = spec;
  for (const ToolbarButton &b : spec.buttons) {
    auto *button = new BarIconBtn(QRect(b.x, 0, b.width, b.height), this);
    m_buttons << button;
    const QString icon = b.iconName();
    button->setup(icon, icon, icon, b.title, b.tag);
    button->setIsYellowBG(b.highlighted);
    if (b.dimmed) {
      auto *opacity = new QGraphicsOpacityEffect(button);
      opacity->setOpacity(0.5);
      button->setGraphicsEffect(opacity);
      button->setClickEnabled(false);
    }
    connect(button, &BarIconBtn::barIconBtnClickWithTag, this, &UpToolBarForPathView::tagClicked);
    button->show();
  }
  placeButtons();
  // sizeHint() depends on the set just stored, so the surrounding layout must ask for it again.
  updateGeometry();
}

void UpToolBarForPathView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

void UpToolBarForPathView::placeButtons() {
  constexpr int kMinGap = 6;
  QList<BarIconBtn *> shown;
  for (const ToolbarButton &b : std::as_const(m_spec.buttons))
    if (BarIconBtn *button = buttonWithTag(b.tag)) shown << button;
  // Sizes are matched by position below, so nothing is moved unless every entry found its button.
  if (shown.size() != m_spec.buttons.size()) return;
  const int n = int(shown.size());
  if (n == 0 || sizeHint().width() <= width()) {
    for (int i = 0; i < n; ++i) {
      const ToolbarButton &b = m_spec.buttons[i];
      shown[i]->setGeometry(b.x, 0, b.width, b.height);
    }
    return;
  }
  // Too narrow: the gaps first, then each button's room beyond its content.
  QList<int> widths, least;
  int content = 0, spare = 0;
  for (int i = 0; i < n; ++i) {
    // Capped at the set's width, so the spare room of a button is never negative.
    const int needed = std::min(m_spec.buttons[i].width, shown[i]->contentWidth());
    widths << m_spec.buttons[i].width;
    least << needed;
    content += needed;
    spare += m_spec.buttons[i].width - needed;
  }
  const int room = width() - kMinGap * (n - 1) - content;
  int x = 0;
  for (int i = 0; i < n; ++i) {
    // Shared in proportion to each button's spare room and rounded down. Widths 100 and 100 with
    // contents 60 and 80 in a bar of 186 leave room 40 for spare 60: the extras are 26 and 13, and
    // the row ends at 185.
    const int extra =
        spare > 0 && room > 0 ? int(qint64(widths[i] - least[i]) * std::min(room, spare) / spare) : 0;
    const int w = least[i] + extra;
    shown[i]->setGeometry(x, 0, w, m_spec.buttons[i].height);
    x += w + kMinGap;
  }
}

QList<BarIconBtn *> UpToolBarForPathView::buttons() const {
  return m_buttons;
}

BarIconBtn *UpToolBarForPathView::buttonWithTag(int tag) const {
  for (BarIconBtn *button : buttons()) {
    if (button->theTag() == tag) return button;
  }
  return nullptr;
}

QSize UpToolBarForPathView::sizeHint() const {
  int width = 0;
  for (const ToolbarButton &b : m_spec.buttons) width = std::max(width, b.x + b.width);
  return {width, kHeight};
}
