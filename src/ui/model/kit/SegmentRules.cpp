/*
 * Computes the segment selector's frames and keeps its selection state. After build, a click takes
 * two calls: clickWithTag deselects the other segments and answers the index, then markSelected
 * lights the clicked one. The owner can report the index between them.
 */
#include "ui/model/kit/SegmentRules.h"

namespace SegmentRules {

QRect labelFrame(int fittedWidth, int labelHeight) {
  const int y = (kSegmentHeight - labelHeight) / 2;
  // A fitted width of 50 gives x = 10 while the frame stays 70 wide.
  if (fittedWidth < kSegmentWidth) return {(kSegmentWidth - fittedWidth) / 2, y, kSegmentWidth, labelHeight};
  return {0, y, fittedWidth, labelHeight};
}

// A label frame 100 wide puts the underline at x = 15, y = 36.
QRect underlineFrame(int labelFrameWidth) {
  return {(labelFrameWidth - kSegmentWidth) / 2, kSegmentHeight - kUnderlineHeight, kSegmentWidth,
          kUnderlineHeight};
}

}  // namespace SegmentRules

SegmentChooser SegmentChooser::build(const QString &first, const QString &second,
                                     const std::optional<QString> &third, const std::optional<QString> &forth,
                                     int selectIndex) {
  SegmentChooser chooser;
  QList<QString> titles{first, second};
  if (third) {
    titles << *third;
    if (forth) titles << *forth;
  }
  for (int i = 0; i < titles.size(); ++i) {
    SegmentState s;
    s.title = titles[i];
    s.tag = SegmentRules::kFirstTag + i;
    // An index outside the titles leaves no segment selected.
    s.isSelected = i == selectIndex;
    s.color = s.isSelected ? SegmentRules::kSelectedColor : SegmentRules::kInitialUnselectedColor;
    chooser.m_segments << s;
  }
  return chooser;
}

QList<int> SegmentChooser::initialX() const {
  QList<int> xs;
  for (int i = 0; i < m_segments.size(); ++i) xs << i * (SegmentRules::kSegmentWidth + SegmentRules::kGap);
  return xs;
}

std::optional<int> SegmentChooser::clickWithTag(int tag) {
  const int index = tag - SegmentRules::kFirstTag;
  // Checked before the loop, so an unknown tag changes no segment.
  if (index < 0 || index >= m_segments.size()) return std::nullopt;
  for (SegmentState &s : m_segments) {
    if (s.tag == tag) continue;
    s.isSelected = false;
    s.color = SegmentRules::kDeselectedColor;
  }
  return index;
}

// Does not deselect the others, so clickWithTag has to run first to keep a single selection.
void SegmentChooser::markSelected(int tag) {
  for (SegmentState &s : m_segments) {
    if (s.tag != tag) continue;
    s.isSelected = true;
    s.color = SegmentRules::kSelectedColor;
  }
}
