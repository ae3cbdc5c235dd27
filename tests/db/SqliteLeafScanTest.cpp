// The leaf scan against hand-made damaged files: what it hands on, what it
// reads (its own counts and the budget's), and where its budget stops it.
#include "db/SqliteLeafScan.h"

#include "fakes/DamagedStoreFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using damaged::kPage;

struct Scanned {
  std::optional<SqliteLeafScan::Stats> stats;
  std::vector<qint64> rowids;
  std::vector<qint64> spentAtRow;  // the budget's bytes when each row came
  qint64 spent = 0;
};

class SqliteLeafScanTest : public ::testing::Test {
 protected:
  QString write(const QByteArray &bytes) {
    const QString path = m_dir.filePath("store.db");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
  }
  Scanned scan(const QByteArray &bytes, SalvageLimits limits = {}) {
    const QString path = write(bytes);
    SalvageBudget budget(std::move(limits));
    Scanned out;
    out.stats = SqliteLeafScan::scan(path, budget, [&](const LeafRow &row) {
      out.rowids.push_back(row.rowid);
      out.spentAtRow.push_back(budget.bytesSpent());
    });
    out.spent = budget.bytesSpent();
    return out;
  }
  QTemporaryDir m_dir;
};

struct HostileCase {
  const char *name;
  QByteArray (*file)();
  qint64 rows;      // rows handed on
  qint64 overflow;  // bytes of overflow pages read
};

class SqliteLeafScanHostileTest : public SqliteLeafScanTest,
                                  public ::testing::WithParamInterface<HostileCase> {};

// A file built to make reading it cost far more than its size: each cell is
// read once, each overflow page once in the whole scan, and the bytes read
// stay within a few times the file's size, whatever its pointers say.
TEST_P(SqliteLeafScanHostileTest, ReadsEachCellAndOverflowPageOnce) {
  const HostileCase &c = GetParam();
  const QByteArray file = c.file();
  const Scanned got = scan(file);
  ASSERT_TRUE(got.stats);
  EXPECT_EQ(qint64(got.rowids.size()), c.rows);
  EXPECT_EQ(got.stats->rows, c.rows);
  EXPECT_EQ(got.stats->overflowBytesRead, c.overflow);
  EXPECT_LE(got.spent, 3 * file.size()) << "bytes read and copied";
  EXPECT_FALSE(got.stats->stopped);
}

constexpr int kMiB = 256;  // pages in a file of 1 MiB

INSTANTIATE_TEST_SUITE_P(
    Hostile, SqliteLeafScanHostileTest,
    ::testing::Values(
        // One page whose 40 (then 1,500) pointers all name its one cell, a
        // store-shaped row running through every other page of the file.
        HostileCase{"FortyPointersToOneTaskRow",
                    [] { return damaged::sharedChainFile(kMiB, 1, 40, damaged::Payload::TaskRow); }, 1,
                    qint64(kMiB - 2) * kPage},
        HostileCase{"FifteenHundredPointersToOneTaskRow",
                    [] { return damaged::sharedChainFile(kMiB, 1, 1500, damaged::Payload::TaskRow); }, 1,
                    qint64(kMiB - 2) * kPage},
        // A record that is all header: a million NULL columns, more than
        // any table has; so no row, and never a million values held.
        HostileCase{"FortyPointersToAMillionColumns",
                    [] { return damaged::sharedChainFile(kMiB, 1, 40, damaged::Payload::Columns); }, 0,
                    qint64(kMiB - 2) * kPage},
        HostileCase{"FifteenHundredPointersToAMillionColumns",
                    [] { return damaged::sharedChainFile(kMiB, 1, 1500, damaged::Payload::Columns); }, 0,
                    qint64(kMiB - 2) * kPage},
        HostileCase{
            "FifteenHundredPointersToABlobRow",
            [] { return damaged::sharedChainFile(kMiB, 1, 1500, damaged::Payload::ColumnsEndingInBlob); }, 0,
            qint64(kMiB - 2) * kPage},
        // Sixteen leaf pages, every cell of each running through one
        // chain: the first cell reads it, the others do not read.
        HostileCase{"SixteenLeavesSharingOneChain",
                    [] { return damaged::sharedChainFile(kMiB, 16, 40, damaged::Payload::TaskRow); }, 1,
                    qint64(kMiB - 17) * kPage},
        // A chain whose last page names its first: read round once.
        HostileCase{"ChainRunningInALoop",
                    [] {
                      damaged::File f(64);
                      const QByteArray record = damaged::taskRecord(
                          "loop", damaged::payloadFilling(8) + 4 * damaged::kOverflowBytes);
                      f.leaf(2, {{1, record, 3}}, {0});
                      f.chain(record.left(damaged::payloadFilling(8)), 3, 3);
                      return f.bytes();
                    },
                    0, qint64(8) * kPage},
        // Cells that share bytes (each pointer one byte on): the page is
        // not a leaf SQLite wrote, and nothing of it is handed on.
        HostileCase{"OverlappingCells",
                    [] {
                      damaged::File f(4);
                      const QByteArray record = damaged::taskRecord("overlap", 3000);
                      const std::vector<int> offsets = f.leaf(2, {{1, record}}, {0});
                      QByteArray patched = f.bytes();
                      char *p = patched.data() + kPage;
                      const int cells = 100;
                      p[3] = char(cells >> 8);
                      p[4] = char(cells & 0xff);
                      for (int i = 0; i < cells; ++i) {
                        const int at = offsets[0] - i;
                        p[8 + 2 * i] = char(at >> 8);
                        p[9 + 2 * i] = char(at & 0xff);
                      }
                      return patched;
                    },
                    0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Three rows, each with a chain of its own: each row is handed on before
// the next one's chain is read, so the scan holds one row at a time.
TEST_F(SqliteLeafScanTest, HandsEachRowOnBeforeReadingTheNext) {
  constexpr int kChain = 20;
  damaged::File f(3 + 3 * kChain);
  std::vector<damaged::File::Cell> cells;
  for (int i = 0; i < 3; ++i) {
    const QByteArray record =
        damaged::taskRecord(QByteArray("row-") + char('a' + i), damaged::payloadFilling(kChain) - 200);
    cells.push_back({i + 1, record, 3 + i * kChain});
    f.chain(record, 3 + i * kChain);
  }
  f.leaf(2, cells, {0, 1, 2});
  const Scanned got = scan(f.bytes());
  ASSERT_EQ(got.rowids, (std::vector<qint64>{1, 2, 3}));
  EXPECT_EQ(got.stats->overflowBytesRead, qint64(3) * kChain * kPage);
  // The header, pages 1 and 2, and one more chain for each row.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_LE(got.spentAtRow[i], 100 + 2 * kPage + qint64(i + 1) * (kChain * kPage + kPage)) << "row " << i;
}

// A cell whose first overflow page is none of the file's (past its end, or
// page 1) costs that row alone: the page's other rows, before and after it,
// are handed on, as they are when a chain breaks further on.
TEST_F(SqliteLeafScanTest, ACellWhoseChainStartsOutsideTheFileCostsItsRowAlone) {
  const QByteArray longRecord = damaged::taskRecord("long", damaged::payloadFilling(1) - 200);
  for (const int first : {1000, 1}) {
    SCOPED_TRACE(first);
    damaged::File f(4);
    f.chain(longRecord, 3);
    f.leaf(2,
           {{1, damaged::taskRecord("before")},
            {2, longRecord, first},
            {3, damaged::taskRecord("after")},
            {4, longRecord, 3}},
           {0, 1, 2, 3});
    const Scanned got = scan(f.bytes());
    ASSERT_TRUE(got.stats);
    EXPECT_EQ(got.stats->leaves, 1);
    EXPECT_EQ(got.rowids, (std::vector<qint64>{1, 3, 4}));
  }
}

// A file of many small rows against a budget it cannot fit: the scan stops
// where the budget runs out, with the rows handed on so far.
struct BudgetCase {
  const char *name;
  std::function<SalvageLimits()> limits;
};

class SqliteLeafScanBudgetTest : public SqliteLeafScanTest,
                                 public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(SqliteLeafScanBudgetTest, StopsWhereTheBudgetRunsOutWithWhatItHas) {
  constexpr int kLeaves = 100;
  damaged::File f(1 + kLeaves);
  for (int n = 2; n <= kLeaves + 1; ++n) f.leaf(n, {{n - 1, damaged::taskRecord("small")}}, {0});
  const Scanned all = scan(f.bytes());
  ASSERT_EQ(all.rowids.size(), size_t(kLeaves));
  ASSERT_FALSE(all.stats->stopped);

  const Scanned got = scan(f.bytes(), GetParam().limits());
  ASSERT_TRUE(got.stats);
  EXPECT_TRUE(got.stats->stopped);
  EXPECT_GT(got.rowids.size(), 0u);
  EXPECT_LT(got.rowids.size(), size_t(kLeaves));
  EXPECT_EQ(got.rowids, std::vector<qint64>(all.rowids.begin(), all.rowids.begin() + got.rowids.size()));
}

INSTANTIATE_TEST_SUITE_P(Budget, SqliteLeafScanBudgetTest,
                         ::testing::Values(BudgetCase{"Bytes",
                                                      [] {
                                                        SalvageLimits l;
                                                        l.maxBytes = 40 * kPage;
                                                        return l;
                                                      }},
                                           // A clock that moves on one millisecond each time it is read.
                                           BudgetCase{"Time",
                                                      [] {
                                                        SalvageLimits l;
                                                        l.maxMillis = 60;
                                                        l.clock = [now = qint64(0)]() mutable {
                                                          return now++;
                                                        };
                                                        return l;
                                                      }}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
