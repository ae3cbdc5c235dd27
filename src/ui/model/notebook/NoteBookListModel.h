#pragma once
// NoteBookListModel: one note of the device's note store, as the list
// request answers it and as the notebook screen keeps its selected note.
//
// The list reply's "data" is an array of objects. An entry's "nid", "title"
// and "creator" are kept when they are texts; "size", "create_at",
// "update_at" and "top" are read as whole numbers when they are numbers and
// are 0 otherwise. Entries that are not objects are skipped, and a reply
// keeps at most kMaxNotes notes, so a malformed or oversized reply never
// grows the screen without bound.
//
// Also here, as pure functions: the title rule (the file name an editor's
// text is known by) and the two time texts of a note, in the machine's own
// time zone.
//
// Threading: a value type; use it on one thread at a time.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

struct NoteBookListModel {
  // The most notes one list reply gives the screen.
  static constexpr int kMaxNotes = 10000;

  std::optional<QString> nid;
  std::optional<QString> creator;
  std::optional<QString> title;
  qint64 size = 0;
  qint64 create_at = 0;
  qint64 update_at = 0;
  qint64 top = 0;
  bool is_select = false;
  bool selectFlag = false;
  // The stored text as last fetched; "" until fetched.
  QString detail;

  // One list entry, or a create reply's "data".
  static NoteBookListModel fromEntry(const QJsonObject &entry);
  // The notes of a list reply's "data"; nothing when it is not an array.
  static std::optional<QList<NoteBookListModel>> listFrom(const QJsonValue &data);

  // "yyyy-MM-dd HH:mm" of update_at (the list's cell).
  QString listTime() const;
  // "上次修改时间: " and "yyyy年MM月dd日 HH:mm" of update_at (the editor).
  QString editorTime() const;
};

namespace NoteBookText {

// The title of an editor's text: its first line that is not blank, trimmed,
// with each of \ / : * ? < > | " turned into "#"; from 15 characters on its
// first 15 characters and "..."; "未知名称" when there is no such line.
// Characters are counted as the user sees them.
QString titleOf(const QString &text);

inline const QString kUnknownTitle = QStringLiteral("未知名称");
inline constexpr int kTitleLength = 15;

}  // namespace NoteBookText
