#pragma once
// The breadcrumb above a space's file list (PathBtnArrayView): one flat
// segment per folder level from the space's root to the current level, each
// followed by the "icon_right" arrow; the current level is dark, the others
// grey (PathBarModel). A click on a segment emits jumpToPathIndex with its
// level; the owner (the space view model) jumps and sets the bar again.
//
// Threading: GUI thread.

#include "ui/model/kit/PathBarModel.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;

// One segment: its text and the arrow, touching the next segment.
class PathSegmentButton : public QAbstractButton {
  Q_OBJECT
 public:
  PathSegmentButton(const PathSegment &segment, int height, QWidget *parent);
  const PathSegment &segment() const { return m_segment; }
  QLabel *label() const { return m_label; }
  QLabel *arrow() const { return m_arrow; }

 protected:
  void paintEvent(QPaintEvent *) override {}

 private:
  PathSegment m_segment;
  QLabel *m_label;
  QLabel *m_arrow;
};

class PathBtnArrayView : public QWidget {
  Q_OBJECT
 public:
  explicit PathBtnArrayView(QWidget *parent = nullptr);

  // Stores the history's paths and the current level and rebuilds the bar
  // with the texts of FileUtils and the session's group table.
  // groups: the session's group spaces' names (level 1 of a group space).
  void setPathArray(const std::optional<QStringList> &paths, int index, const QVariantMap &groups = {});
  // Rebuilds the bar from ready segments (removes every earlier segment).
  void setSegments(const QList<PathSegment> &segments);

  const std::optional<QStringList> &pathArray() const { return m_pathArray; }
  int index() const { return m_index; }
  QList<PathSegmentButton *> segmentButtons() const;
  // The width the segments take.
  int contentWidth() const { return m_contentWidth; }
  QSize sizeHint() const override;

 signals:
  void jumpToPathIndex(int level);

 protected:
  // The segments follow the bar's height.
  void resizeEvent(QResizeEvent *event) override;

 private:
  QList<PathSegment> m_segments;
  std::optional<QStringList> m_pathArray;
  int m_index = -1;
  int m_contentWidth = 0;
};
