#pragma once
// Reads table rows straight from the leaf pages of a SQLite database file:
// the last road to the rows of a damaged store whose interior pages no
// longer lead to its intact leaves (SQLite itself, seeking by id, reads none
// of the rows below a damaged interior page).
//
// Every page of the file is read on its own. A page counts only when it is a
// table leaf page whose header, cell pointers and cells all check out
// against the page and the file: every length, offset, count and page number
// is checked before it is used, and a page that does not parse is skipped.
// Its rows are then read one at a time and each is handed on before the next
// is read; a row whose record or overflow chain does not read is skipped
// alone. Pages on the free list are not read. A file whose header does not
// read is taken as the store writes it: pages of 4096 bytes in UTF-8.
//
// What a damaged file can make it cost is bounded: a cell named by several
// pointers of its page is read once, and cells that overlap make the page
// not what it seems; an overflow page is read once in the whole scan (a
// second chain through it, or a chain running in a loop, does not read); a
// record holds at most kMaxRowBytes and kMaxColumns values. So memory stays
// within one page, one record and its values, and the bytes read and copied
// within about three times the file's size. The budget (SalvageBudget)
// counts every page read and record byte copied, and the scan stops where it
// runs out, with the rows handed on so far.
//
// The scan knows nothing of tables: each row comes with its id and its
// values in column order, and the caller tells the rows of its tables by
// their shape. A row holding a blob or a reserved type is skipped (the store
// writes neither). The file is read as it is on disk: a write-ahead log left
// beside it is not read (SQLite folds it into the file when its last
// connection closes).
//
// Threading: none of its own; plain file reads on the caller's thread.

#include "db/SalvageBudget.h"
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
// SQLite's own ceiling on a table's columns: a record with more is no row.
inline constexpr int kMaxColumns = 32767;

struct Stats {
  qint64 leaves = 0;             // table leaf pages that parsed
  qint64 rows = 0;               // rows handed on
  qint64 overflowBytesRead = 0;  // bytes of overflow pages read
  bool stopped = false;          // the budget ran out before the last page
};

// Calls onRow for every row of every table leaf page, in page order, one
// row at a time, within the budget. Answers what the scan did, or nothing
// when the file cannot be read at all.
std::optional<Stats> scan(const QString &path, SalvageBudget &budget,
                          const std::function<void(const LeafRow &)> &onRow);

}  // namespace SqliteLeafScan
