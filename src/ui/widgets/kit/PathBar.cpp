/*
 * Lays out a path as a row of clickable segments, each a text label followed by an arrow.
 * setPathArray has PathBarModel turn the path into segments, and setSegments replaces the buttons
 * and places them left to right. A click comes back as jumpToPathIndex with the segment's level;
 * the path itself is not changed here.
 */
#include "ui/widgets/kit/PathBar.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QLabel>
#include <QResizeEvent>

PathSegmentButton::PathSegmentButton(const PathSegment &segment, int height, QWidget *parent)
    : QAbstractButton(parent), m_segment(segment) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  m_label = new QLabel(this);
  m_label->setFont(kit::pixelFont(PathBarModel::kFontPixelSize));
  QPalette pal = m_label->palette();
  pal.setColor(QPalette::WindowText, kit::toQColor(PathBarModel::colorOf(segment)));
  m_label->setPalette(pal);
  // Sized to fit its text: segments are not shortened.
  kit::setOutsideText(m_label, segment.text);
  // Font and text must be set before this measurement, which fixes the label's width, the arrow's
  // place and the button's width.
  const QSize fitted = m_label->sizeHint();
  const int width = fitted.width();
  m_label->setGeometry(0, (height - fitted.height()) / 2, width, fitted.height());

  m_arrow = new QLabel(this);
  m_arrow->setPixmap(
      kit::namedImage(QStringLiteral("icon_right"), {PathBarModel::kArrowWidth, PathBarModel::kArrowHeight}));
  m_arrow->setGeometry(width, (height - PathBarModel::kArrowHeight) / 2, PathBarModel::kArrowWidth,
                       PathBarModel::kArrowHeight);
  resize(width + PathBarModel::kArrowWidth, height);
}

PathBtnArrayView::PathBtnArrayView(QWidget *parent) : QWidget(parent) {
  setMinimumHeight(30);
}

void PathBtnArrayView::setPathArray(const std::optional<QStringList> &paths, int index,
                                    const QVariantMap &groups) {
  m_pathArray = paths;
  m_index = index;
  setSegments(PathBarModel::segments(paths, index, groups));
}

void PathBtnArrayView::setSegments(const QList<PathSegment> &segments) {
  m_segments = segments;
  // The buttons are found as child widgets, with no separate list, so the old ones are deleted at
  // once; otherwise segmentButtons would return them beside the new ones.
  for (PathSegmentButton *old : segmentButtons()) delete old;
  int x = 0;
  const int h = height();
  for (const PathSegment &segment : segments) {
    auto *button = new PathSegmentButton(segment, h, this);
    button->move(x, 0);
    const int level = segment.level;
    connect(button, &QAbstractButton::clicked, this, [this, level] { emit jumpToPathIndex(level); });
    // A child added to a parent that is already visible stays hidden until shown.
    button->show();
    x += button->width();
  }
  m_contentWidth = x;
  updateGeometry();
}

void PathBtnArrayView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Buttons are centred for the height they were built with, so a new height rebuilds them from
  // the stored segments; a change of width alone moves nothing.
  if (event->oldSize().height() != height()) setSegments(m_segments);
}

QList<PathSegmentButton *> PathBtnArrayView::segmentButtons() const {
  return findChildren<PathSegmentButton *>(QString(), Qt::FindDirectChildrenOnly);
}

QSize PathBtnArrayView::sizeHint() const {
  return {m_contentWidth, std::max(30, height())};
}
