/*
 * Turns the folder paths of a space into labelled segments for the path bar. The overload without
 * a text source passes FileUtils::getTextWith to the other one, which walks the levels and hands
 * level 1 to groupSegmentText. Nothing is kept between calls.
 */
#include "ui/model/kit/PathBarModel.h"

#include "common/LogHelpers.h"
#include "utils/FileUtils.h"

namespace PathBarModel {

QString groupSegmentText(const QString &path, const QString &displayText, const QVariantMap &groups) {
  const QString last = FileUtils::lastPathComponent(displayText);
  const QString pathLast = FileUtils::lastPathComponent(path);
  QString text = last;
  // The map iterates in key order, so the smallest key wins when several ids occur in the path.
  // With "group/g7" named "Team", a last part "g7" becomes "Team" and "g7-old" becomes "Team-old".
  for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
    QString id = it.key();
    id.replace(QStringLiteral("group/"), QString());
    const QString name = it.value().toMap().value(QStringLiteral("name")).toString();
    printLog(QStringLiteral("---%1---%2---%3").arg(pathLast, id, name));
    // An empty id occurs everywhere and would replace nothing sensible.
    if (id.isEmpty() || !path.contains(id)) continue;
    // From here the display text is dropped; an id found only in a parent folder leaves the path's
    // last part unchanged.
    text = pathLast;
    // A group named by a whole device path ("/.GroupSpace/<id>") ends in the
    // segment's own last part.
    if (FileUtils::lastPathComponent(id) == pathLast)
      text = name;
    else
      text.replace(id, name);
    break;
  }
  printLog(text);
  return text;
}

QList<PathSegment> segments(const std::optional<QStringList> &paths, int index, const TextOf &textOf,
                            const QVariantMap &groups) {
  QList<PathSegment> out;
  if (index < 0 || !paths) return out;
  for (int level = 0; level <= index; ++level) {
    // Two paths with index 3 give levels 0 and 1, neither of them current.
    if (level >= paths->size()) break;
    const QString &path = paths->at(level);
    PathSegment s;
    s.level = level;
    s.current = level == index;
    if (level == 0)
      s.text = textOf(path, true);
    else if (level == 1)
      s.text = groupSegmentText(path, textOf(path, false), groups);
    else
      s.text = FileUtils::lastPathComponent(path);
    out.append(s);
  }
  return out;
}

QList<PathSegment> segments(const std::optional<QStringList> &paths, int index, const QVariantMap &groups) {
  return segments(paths, index, &FileUtils::getTextWith, groups);
}

}  // namespace PathBarModel
