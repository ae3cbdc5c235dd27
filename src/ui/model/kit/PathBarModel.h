#pragma once
// The path bar's segments as data: one segment per folder level from the
// space's root up to the current level, with the text it shows and whether
// it is the current one. PathBtnArrayView (ui/widgets/kit/PathBar.h) draws
// them; a click on a segment asks to jump to its level.
//
// Threading: any thread (the global group table is read under its lock).

#include "ui/model/kit/KitColors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

struct PathSegment {
  int level = 0;
  QString text;
  bool current = false;
  bool operator==(const PathSegment &) const = default;
};

namespace PathBarModel {

inline constexpr kit::Rgb kCurrentColor{51, 51, 51};
inline constexpr kit::Rgb kOtherColor{165, 165, 165};
// The arrow after every segment ("icon_right").
inline constexpr int kArrowWidth = 14;
inline constexpr int kArrowHeight = 24;
inline constexpr int kFontPixelSize = 13;

// The display text of a device path, or with isTitle the space's title
// (FileUtils::getTextWith).
using TextOf = std::function<QString(const QString &path, bool isTitle)>;

// The segments for levels 0 to index: none for a negative index; a list
// without an entry for a level ends the segments at that level. Level 0 shows
// the space's title; level 1 the last component of its display text with a
// group id (a key of groups, without "group/") replaced by the group's
// "name"; deeper levels the last component of their path.
QList<PathSegment> segments(const std::optional<QStringList> &paths, int index, const TextOf &textOf,
                            const QVariantMap &groups);
// As above with FileUtils' texts and the session's group table.
QList<PathSegment> segments(const std::optional<QStringList> &paths, int index, const QVariantMap &groups);

// Level 1's text: the last component of the display text with the first
// group whose id occurs in the path replaced by the group's name. Logs each
// group it looks at and the result through printLog.
QString groupSegmentText(const QString &path, const QString &displayText, const QVariantMap &groups);

inline kit::Rgb colorOf(const PathSegment &s) {
  return s.current ? kCurrentColor : kOtherColor;
}

}  // namespace PathBarModel
