/*
 * Shows a pop-up of rows with ticks and passes on the key that results from ticking one. A clicked
 * row does not tick itself: it calls the controller, which lets m_ticks decide, copies the outcome
 * to the rows through showTicks() and then calls waitCallback. This keeps m_ticks the one source
 * for what is ticked.
 */
#include "ui/widgets/kit/SortOrderMenuController.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

constexpr int kTickSize = 24;

}  // namespace

SortOrderButton::SortOrderButton(int tag, const QString &caption, SortOrderMenuController *owner,
                                 QWidget *parent)
    : QWidget(parent), m_tag(tag), m_owner(owner) {
  setObjectName(caption);
  setFixedHeight(SortOrderMenuController::kRowHeight);
  setCursor(Qt::PointingHandCursor);
  m_icon = new QLabel(this);
  m_icon->setPixmap(kit::namedImage(QStringLiteral("icon_tick_menu"), QSize(kTickSize, kTickSize)));
  m_icon->setFixedSize(kTickSize, kTickSize);
  // The tick stands outside the row's layout, at y = (30 - 24) / 2 = 3. The caption fills the
  // whole row on top of it, and its transparent background lets the tick show through.
  m_icon->move(10, (SortOrderMenuController::kRowHeight - kTickSize) / 2);
  m_icon->hide();
  m_caption = kit::outsideTextLabel(caption, this);
  m_caption->setFont(kit::pixelFont(12));
  m_caption->setAlignment(Qt::AlignCenter);
  m_caption->setStyleSheet(QStringLiteral("color: rgb(39, 28, 12); background: transparent;"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_caption);
}

void SortOrderButton::setChecked(bool checked) {
  m_checked = checked;
  m_icon->setVisible(checked);
}

QString SortOrderButton::labelName() const {
  return m_caption->text();
}

// Only a left release inside the row counts, so moving off the row before letting go cancels the
// click. Clicking a row that is already ticked does not report its key again.
void SortOrderButton::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (m_checked) return;
  if (m_owner) m_owner->sortOrderButtonDidCheck(this);
}

SortOrderMenuController::SortOrderMenuController(SortOrderMenuModel ticks, QWidget *parent)
    : QWidget(parent, Qt::Popup), m_ticks(ticks) {
  setObjectName(QStringLiteral("SortOrderMenuController"));
  // A QWidget subclass paints the background and border of a style sheet only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#SortOrderMenuController { background: white; border: 1px solid #dcdcdc; }"));
  setFixedWidth(kWidth);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(1, 4, 1, 4);
  column->setSpacing(0);
  for (const auto &r : SortOrderMenuModel::kFieldRows) {
    m_rows.append(new SortOrderButton(r.tag, QString::fromUtf8(r.caption), this, this));
    column->addWidget(m_rows.last());
  }
  // The line between the two groups.
  auto *line = new kit::FillView(this);
  line->setFill(QColor(242, 242, 242));
  line->setFixedHeight(1);
  column->addSpacing(3);
  column->addWidget(line);
  column->addSpacing(3);
  for (const auto &r : SortOrderMenuModel::kOrderRows) {
    m_rows.append(new SortOrderButton(r.tag, QString::fromUtf8(r.caption), this, this));
    column->addWidget(m_rows.last());
  }
  showTicks();
  // With three field rows and two order rows the layout adds up to 4 + 90 + 7 + 60 + 4 = 165 in
  // height.
  adjustSize();
}

SortOrderButton *SortOrderMenuController::row(int tag) const {
  for (SortOrderButton *b : m_rows)
    if (b->atag() == tag) return b;
  return nullptr;
}

// The rows are refreshed before the callback runs, so a receiver that looks at them finds the new
// ticks.
void SortOrderMenuController::sortOrderButtonDidCheck(SortOrderButton *button) {
  const std::optional<QString> key = m_ticks.check(button->atag());
  showTicks();
  // Without a receiver the key is dropped.
  if (key && waitCallback) waitCallback(*key);
}

void SortOrderMenuController::showTicks() {
  for (SortOrderButton *b : m_rows) b->setChecked(m_ticks.isChecked(b->atag()));
}
