// Feeds arbitrary bytes to the leaf scan of the record store's salvage, as
// the damaged store file it reads: it must never fail, every row it hands on
// is a row (an id above 0, no more columns than SQLite allows), and what it
// reads stays within its bounds whatever the pages say: each overflow page
// once, and the bytes read and copied within about three times the file.

#include "db/SqliteLeafScan.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("store.db"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
  }
  SalvageLimits limits;
  limits.clock = [] { return qint64(0); };  // the same result every run
  SalvageBudget budget(limits);
  qint64 rows = 0;
  const std::optional<SqliteLeafScan::Stats> stats =
      SqliteLeafScan::scan(path, budget, [&](const LeafRow &row) {
        ++rows;
        check(row.rowid > 0);
        check(!row.values.empty() && row.values.size() <= size_t(SqliteLeafScan::kMaxColumns));
      });
  check(stats.has_value());
  check(stats->rows == rows);
  check(!stats->stopped);
  check(stats->overflowBytesRead <= qint64(size));
  check(budget.bytesSpent() <= 3 * qint64(size) + 100);
  return 0;
}
