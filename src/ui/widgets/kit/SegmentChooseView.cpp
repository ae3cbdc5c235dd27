/*
 * Shows a row of titles, one of them coloured and underlined as selected, and turns a click into
 * an index for the owner. buildSegments() reads the stored titles on the first show, and from then
 * on m_rules holds the positions, colours and selection. A click travels up from the segment as a
 * tag; the selector repaints the other segments and emits the index, and once control is back in
 * the segment it paints itself as selected.
 */
#include "ui/widgets/kit/SegmentChooseView.h"

#include "common/LogHelpers.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>

// ---- BarSegmentBtn -----------------------------------------------------------

BarSegmentBtn::BarSegmentBtn(QWidget *parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
}

// The text can be measured only after the font is set, and the alignment, the label's frame, the
// underline and the segment's width all follow from that measurement, so the order matters. title
// and isSelected must be set beforehand, since a second call returns at once.
void BarSegmentBtn::build() {
  if (m_titleLabel) return;
  using namespace SegmentRules;
  m_titleLabel = kit::outsideTextLabel(title.value_or(QString()), this);
  m_titleLabel->setFont(kit::pixelFont(kFontPixelSize));
  m_titleLabel->adjustSize();
  const int fitted = m_titleLabel->width();
  // Centred text in a 70-point label; a wider text keeps its own width.
  m_titleLabel->setAlignment((fitted < kSegmentWidth ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  m_titleLabel->setGeometry(labelFrame(fitted, m_titleLabel->height()));

  m_bottomSegmentView = new kit::FillView(this);
  m_bottomSegmentView->setGeometry(underlineFrame(m_titleLabel->width()));
  m_bottomSegmentView->setFill(kit::toQColor(kSelectedColor), kUnderlineRadius);
  setLook(isSelected, isSelected ? kSelectedColor : kInitialUnselectedColor);
  resize(m_titleLabel->width(), height());
}

void BarSegmentBtn::setLook(bool selected, const kit::Rgb &color) {
  isSelected = selected;
  if (m_titleLabel) {
    QPalette pal = m_titleLabel->palette();
    pal.setColor(QPalette::WindowText, kit::toQColor(color));
    m_titleLabel->setPalette(pal);
  }
  if (m_bottomSegmentView) m_bottomSegmentView->setVisible(selected);
}

void BarSegmentBtn::applyState(const SegmentState &state) {
  setLook(state.isSelected, state.color);
}

QColor BarSegmentBtn::titleColor() const {
  return m_titleLabel ? m_titleLabel->palette().color(QPalette::WindowText) : QColor();
}

// QWidget's own handler ignores a press, which would hand it and the release to the parent;
// accepting it makes the release arrive at this segment.
void BarSegmentBtn::mousePressEvent(QMouseEvent *event) {
  event->accept();
}

void BarSegmentBtn::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  printLog(QStringLiteral("mouse event3"));
  if (!theTag) return;
  // The selector hears of it before this segment looks selected.
  emit barSegmentBtnClickWithTag(*theTag);
  setLook(true, SegmentRules::kSelectedColor);
}

// ---- SegmentChooseView -------------------------------------------------------

SegmentChooseView::SegmentChooseView(QWidget *parent) : QWidget(parent) {}

void SegmentChooseView::setup(const QString &first, const QString &second,
                              const std::optional<QString> &third, const std::optional<QString> &forth,
                              int selected) {
  firstTitle = first;
  secondTitle = second;
  thirdTitle = third;
  forthTitle = forth;
  selectIndex = selected;
}

void SegmentChooseView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  buildSegments();
}

void SegmentChooseView::buildSegments() {
  // The titles and selectIndex are read only while there are no segments, so changing them later
  // does not alter the row.
  if (m_buttons.isEmpty())
    m_rules = SegmentChooser::build(firstTitle.value_or(QString()), secondTitle.value_or(QString()),
                                    thirdTitle, forthTitle, selectIndex);
  const SegmentChooser &rules = m_rules;
  const QList<int> xs = rules.initialX();
  // Segments built together are placed before any of them has widened.
  QList<BarSegmentBtn *> fresh;
  // A slot whose segment was deleted holds a null QPointer and is refilled in place: if the third
  // of four is gone, the new one goes to index 2 at xs[2], so m_buttons stays parallel to the
  // rules' segments.
  for (int i = 0; i < rules.segments().size(); ++i) {
    if (i < m_buttons.size() && m_buttons[i]) continue;
    const SegmentState &state = rules.segments()[i];
    auto *button = new BarSegmentBtn(this);
    button->setGeometry(xs[i], 0, SegmentRules::kSegmentWidth, SegmentRules::kSegmentHeight);
    button->title = state.title;
    button->theTag = state.tag;
    button->isSelected = state.isSelected;
    connect(button, &BarSegmentBtn::barSegmentBtnClickWithTag, this,
            &SegmentChooseView::barSegmentBtnClickWithTag);
    if (i < m_buttons.size())
      m_buttons[i] = button;
    else
      m_buttons.append(button);
    fresh << button;
  }
  // A child added to a parent that is already visible, as it is during showEvent(), stays hidden
  // until show() is called.
  for (BarSegmentBtn *button : fresh) {
    button->build();
    button->show();
  }
}

void SegmentChooseView::barSegmentBtnClickWithTag(int tag) {
  const std::optional<int> index = m_rules.clickWithTag(tag);
  if (!index) return;
  for (int i = 0; i < m_buttons.size(); ++i)
    if (i != *index && m_buttons[i]) m_buttons[i]->applyState(m_rules.segments()[i]);
  emit segmentChooseViewSelectIndex(*index);
  // The clicked segment shows itself selected once this returns.
  m_rules.markSelected(tag);
}

// Without a left margin, stretches on both sides centre the selector; with a margin of 20 only the
// right stretch is added and the selector starts 20 from the left. The caller has to set the
// titles before the row is shown.
SegmentChooseView *addSegmentRow(QBoxLayout *layout, QWidget *parent, int width,
                                 std::optional<int> leftMargin) {
  auto *holder = new QWidget(parent);
  holder->setFixedHeight(44);
  auto *row = new QHBoxLayout(holder);
  row->setContentsMargins(leftMargin.value_or(0), 0, 0, 0);
  auto *segments = new SegmentChooseView(holder);
  segments->setFixedSize(width, 44);
  if (!leftMargin) row->addStretch(1);
  row->addWidget(segments);
  row->addStretch(1);
  layout->addWidget(holder);
  auto *line = new kit::FillView(parent);
  line->setFill(QColor(242, 242, 242));
  line->setFixedHeight(1);
  layout->addWidget(line);
  return segments;
}
