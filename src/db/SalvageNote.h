#pragma once
// The note a salvage cut short keeps beside the damaged file it set aside
// ("<file>.bad.unread"): what it has still to read of that file, and what
// the rows read later are judged by. A text file, a line each, between a
// first line "note <format>" (kFormat) and a last line "end":
//   <table> <first id> <last id>   ids of the table not read yet
//   <table> all                    nothing of the table read, its size unknown
//   deal <key> <uid> <order> <isFile> <left> <taken> <bytes> <lastId> <closedAt> [<root>]
//                                  a task from before tasks had ids, in the
//                                  deal of its file rows (LegacyDeal.h), with
//                                  the folder its rows came from once known
//   task <uid>                     an unfinished task read from the file so far
// Names are percent-encoded (one word each). A note without its last line,
// with a line that does not read, or of another format does not read as a
// whole (see parse); a note is read up to kMostNoteBytes.
//
// Threading: none of its own; the store's thread.

#include "db/LegacyDeal.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// What a salvage did not read of each table: runs of ids, or the whole
// table when nothing of it read and no highest id bounds it. Kept beside the
// damaged file ("<file>.unread", a line per run: the table's name and its
// first and last id, or "all") while a later start is to read it, with what
// the rows read then are judged by: how the file rows of tasks without ids
// were dealt so far (a line per task, "deal"), and the unfinished tasks read
// from the file so far ("task": a row of one of them whose task is gone
// later was removed with it, not lost).
struct UnreadRows {
  std::vector<std::pair<qint64, qint64>> runs[2];
  bool all[2] = {false, false};
  LegacyDeal deal;
  QSet<QString> known;

  // Nothing is left to read (what the rows read are judged by aside).
  bool empty() const { return !all[0] && !all[1] && runs[0].empty() && runs[1].empty(); }
  bool holds(size_t t, qint64 id) const {
    if (all[t]) return true;
    return std::any_of(runs[t].begin(), runs[t].end(),
                       [id](const auto &r) { return id >= r.first && id <= r.second; });
  }
  // Task rows are still to be read: a file row whose task is not in the
  // store may be waiting for it.
  bool tasksLeft() const { return all[0] || !runs[0].empty(); }
  // The ids named, each at most one record (some may have been deleted
  // before the damage); a whole table counts none, as its size is not known.
  qint64 count() const {
    qint64 n = 0;
    for (const auto &table : runs)
      for (const auto &[first, last] : table) n += last - first + 1;
    return n;
  }

  // The note's text (see above).
  QByteArray text() const;
  // Writes the note at path (0600), whole or not at all (a power cut
  // leaves the note before or after). True when written and its name is on
  // the disk (the folder synced after the rename).
  bool save(const QString &path) const;
  // What a kept text names; nothing when it does not read whole (cut short,
  // garbled, or of a later format). A text of an earlier build (no "note"
  // line) is read line by line, a line that does not read passed over.
  static std::optional<UnreadRows> parse(const QByteArray &text);
  // What the note at path names (nothing read when there is none); nothing
  // when it does not read whole, or is longer than kMostNoteBytes.
  static std::optional<UnreadRows> load(const QString &path);

  static constexpr int kFormat = 1;
  static constexpr qint64 kMostNoteBytes = 4 * 1024 * 1024;
};

// What the notes (but `except`) have still to read, as one, with every task
// they know of.
UnreadRows mergedNotes(const QStringList &notes, const QString &except);
