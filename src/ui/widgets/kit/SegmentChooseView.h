#pragma once
// The tab-like selector of two to four underlined titles (SegmentChooseView)
// and its segments (BarSegmentBtn). Owners set the titles and selectIndex
// before the view is first shown (setup() does both); the segments are built
// once then and never rebuilt. A click reports the segment's index through
// segmentChooseViewSelectIndex, after the other segments were deselected and
// before the clicked one looks selected; selectIndex itself is not changed by
// a click. Rules and colours: SegmentRules (ui/model/kit/SegmentRules.h).
//
// Threading: GUI thread.

#include "ui/model/kit/SegmentRules.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
namespace kit {
class FillView;
}

class BarSegmentBtn : public QWidget {
  Q_OBJECT
 public:
  explicit BarSegmentBtn(QWidget *parent = nullptr);

  std::optional<QString> title;
  std::optional<int> theTag;
  bool isSelected = false;

  // Builds the label and the underline (once) and widens the segment to its
  // label; the selector calls it when it builds the segment.
  void build();
  // Shows a state of the rules (title colour, underline, isSelected).
  void applyState(const SegmentState &state);
  QLabel *titleLabel() const { return m_titleLabel; }
  kit::FillView *bottomSegmentView() const { return m_bottomSegmentView; }
  QColor titleColor() const;

 signals:
  void barSegmentBtnClickWithTag(int tag);

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  void setLook(bool selected, const kit::Rgb &color);

  QLabel *m_titleLabel = nullptr;
  kit::FillView *m_bottomSegmentView = nullptr;
};

class SegmentChooseView : public QWidget {
  Q_OBJECT
 public:
  explicit SegmentChooseView(QWidget *parent = nullptr);

  std::optional<QString> firstTitle, secondTitle, thirdTitle, forthTitle;
  int selectIndex = 0;

  // Sets the titles and the selected index (before the view is first shown).
  void setup(const QString &first, const QString &second, const std::optional<QString> &third = std::nullopt,
             const std::optional<QString> &forth = std::nullopt, int selected = 0);
  // Builds the segments that do not exist yet (also done when first shown).
  void buildSegments();

  BarSegmentBtn *firstBtn() const { return m_buttons.value(0); }
  BarSegmentBtn *secondBtn() const { return m_buttons.value(1); }
  BarSegmentBtn *thirdBtn() const { return m_buttons.value(2); }
  BarSegmentBtn *forthBtn() const { return m_buttons.value(3); }

 public slots:
  void barSegmentBtnClickWithTag(int tag);

 signals:
  void segmentChooseViewSelectIndex(int index);

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  SegmentChooser m_rules;
  QList<QPointer<BarSegmentBtn>> m_buttons;
};

class QBoxLayout;

// Adds to a window's layout the 44-point row of its segments, of the given
// width, centred or after a left margin, and the grey line under the row;
// returns the segments for the caller to set up.
SegmentChooseView *addSegmentRow(QBoxLayout *layout, QWidget *parent, int width,
                                 std::optional<int> leftMargin = std::nullopt);
