#pragma once
// The segment selector's rules as data, so widths, colours and the order of
// its callbacks are tested without a window. SegmentChooseView and
// BarSegmentBtn (ui/widgets/kit/SegmentChooseView.h) draw what these say.
//
// A selector has two to four segments with the tags 2000 to 2003 (index =
// tag - 2000), each 70 wide at first and 50 apart, so segments built together
// start at x = 0, 120, 240 and 360. A segment's label is 70 wide (its text
// centred) unless its text is wider, which widens the segment; the 70 x 4
// underline stays centred under the label.

#include "ui/model/kit/KitColors.h"

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace SegmentRules {

inline constexpr int kFirstTag = 2000;
inline constexpr int kSegmentWidth = 70;
inline constexpr int kSegmentHeight = 40;
inline constexpr int kGap = 50;
inline constexpr int kUnderlineHeight = 4;
inline constexpr int kUnderlineRadius = 2;
inline constexpr int kFontPixelSize = 15;

inline constexpr kit::Rgb kSelectedColor{219, 186, 146};
inline constexpr kit::Rgb kInitialUnselectedColor{127, 127, 127};
inline constexpr kit::Rgb kDeselectedColor{39, 28, 12};

// The label's frame in its segment for a text of the fitted size.
QRect labelFrame(int fittedWidth, int labelHeight);
// The underline's frame under a label frame of that width, along the
// segment's bottom edge.
QRect underlineFrame(int labelFrameWidth);

}  // namespace SegmentRules

// One segment's look.
struct SegmentState {
  QString title;
  int tag = SegmentRules::kFirstTag;
  bool isSelected = false;
  kit::Rgb color = SegmentRules::kInitialUnselectedColor;
  bool operator==(const SegmentState &) const = default;
};

// The selector's segments and what a click does to them.
class SegmentChooser {
 public:
  // The segments for the titles that are set (first and second always; the
  // third and fourth only when their titles are), selectIndex shown selected.
  static SegmentChooser build(const QString &first, const QString &second,
                              const std::optional<QString> &third, const std::optional<QString> &forth,
                              int selectIndex);

  const QList<SegmentState> &segments() const { return m_segments; }
  // The x of each segment built together (before any of them widened).
  QList<int> initialX() const;

  // The selector's part of a click on the segment with this tag: deselects
  // every other segment and answers the index to report; nothing for a tag
  // that is not one of its segments. The clicked segment is not changed here.
  std::optional<int> clickWithTag(int tag);
  // The clicked segment's own part, after the selector reported the index.
  void markSelected(int tag);

 private:
  QList<SegmentState> m_segments;
};
