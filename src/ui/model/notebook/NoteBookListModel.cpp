#include "ui/model/notebook/NoteBookListModel.h"

#include "utils/JsonNumber.h"
#include "utils/TimeUtils.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

namespace {

std::optional<QString> textOf(const QJsonObject &entry, const char *key) {
  const QJsonValue value = entry.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// A whole number of a number value; 0 for anything else (and for a number
// outside what 64 bits hold).
qint64 numberOf(const QJsonObject &entry, const char *key) {
  return JsonNumber::toInteger<qint64>(entry.value(QLatin1String(key))).value_or(0);
}

// A time in seconds since 1970; 0 for what numberOf refuses and for a time
// past the year 9999, which no date text can show.
qint64 timeOf(const QJsonObject &entry, const char *key) {
  constexpr qint64 kLastShownSecond = 253402300799;  // 9999-12-31 23:59:59 UTC
  const qint64 seconds = numberOf(entry, key);
  return seconds < 0 || seconds > kLastShownSecond ? 0 : seconds;
}

}  // namespace

NoteBookListModel NoteBookListModel::fromEntry(const QJsonObject &entry) {
  NoteBookListModel note;
  note.nid = textOf(entry, "nid");
  note.creator = textOf(entry, "creator");
  note.title = textOf(entry, "title");
  note.size = numberOf(entry, "size");
  note.create_at = timeOf(entry, "create_at");
  note.update_at = timeOf(entry, "update_at");
  note.top = numberOf(entry, "top");
  return note;
}

std::optional<QList<NoteBookListModel>> NoteBookListModel::listFrom(const QJsonValue &data) {
  if (!data.isArray()) return std::nullopt;
  QList<NoteBookListModel> notes;
  for (const QJsonValue &entry : data.toArray()) {
    if (notes.size() >= kMaxNotes) break;
    if (entry.isObject()) notes.append(fromEntry(entry.toObject()));
  }
  return notes;
}

QString NoteBookListModel::listTime() const {
  return TimeUtils::getTime(update_at, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString NoteBookListModel::editorTime() const {
  return QStringLiteral("上次修改时间: ") +
         TimeUtils::getTime(update_at, QStringLiteral("yyyy年MM月dd日 HH:mm"));
}

namespace NoteBookText {

namespace {

// The text of the first count characters as the user sees them, and whether
// the text has that many.
std::pair<QString, bool> leading(const QString &text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  qsizetype end = 0;
  while (seen < count) {
    const qsizetype next = finder.toNextBoundary();
    if (next <= 0) return {text, false};
    end = next;
    ++seen;
  }
  return {text.left(end), true};
}

}  // namespace

QString titleOf(const QString &text) {
  for (const QString &piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    QString line = piece.trimmed();
    if (line.isEmpty()) continue;
    for (const QChar reserved : QStringLiteral("\\/:*?<>|\"")) line.replace(reserved, QLatin1Char('#'));
    const auto [head, long_] = leading(line, kTitleLength);
    return long_ ? head + QStringLiteral("...") : line;
  }
  return kUnknownTitle;
}

}  // namespace NoteBookText
