#pragma once
// Reads table rows straight from the leaf pages of a SQLite database file:
// the last road to the rows of a damaged store whose interior pages no
// longer lead to its intact leaves (SQLite itself, seeking by id, reads none
// of the rows below a damaged interior page).
//
// Every page of the file is read on its own. A page counts only when it is a
// table leaf page whose header, cell pointers, cells, records and overflow
// chains all check out against the page and the file: every length, offset,
// count and page number is checked before it is used, a page that does not
// parse is skipped, and memory stays bounded by one page and one row (at
// most kMaxRowBytes). Pages on the free list are not read. A file whose
// header does not read is taken as the store writes it: pages of 4096 bytes
// in UTF-8.
//
// The scan knows nothing of tables: each row comes with its id and its
// values in column order, and the caller tells the rows of its tables by
// their shape. A row holding a blob or a reserved type is skipped (the store
// writes neither). The file is read as it is on disk: a write-ahead log left
// beside it is not read (SQLite folds it into the file when its last
// connection closes).
//
// Threading: none of its own; plain file reads on the caller's thread.

#include "db/SqliteDatabase.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct LeafRow {
  qint64 rowid = 0;
  std::vector<SqliteValue> values;  // in column order; NULL, integer, real or text
};

namespace SqliteLeafScan {

inline constexpr qint64 kMaxRowBytes = 1024 * 1024;

// Calls onRow for every row of every table leaf page, in page order. Answers
// the number of leaf pages that parsed, or nothing when the file cannot be
// read at all.
std::optional<qint64> scan(const QString &path, const std::function<void(const LeafRow &)> &onRow);

}  // namespace SqliteLeafScan
