#include "db/StoreSalvage.h"

#include "common/LogHelpers.h"
#include "db/LegacyDeal.h"
#include "db/RecordStoreSql.h"
#include "db/RowSettling.h"
#include "db/SalvageNote.h"
#include "db/SqliteLeafScan.h"
#include "db/StoreSchema.h"
#include "utils/LocalFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <algorithm>

namespace {

// How the rows of a damaged file are copied: walked in id order, one seek
// per row, so a leaf page that does not read costs only the rows on it. Ids
// that no seek reads (those under a damaged interior page, every one of
// them) are then looked for on the file's intact leaf pages, where a row of
// the table is known by its shape: its column count (a table's columns, or
// fewer for a row written before later columns were added) and an id column
// left NULL (the id is the row's own).
struct SalvageTable {
  const char *name;
  // The first row from an id on. A seek for the id itself lands where a
  // look-up of that id would, so it reads whatever such a look-up reads.
  const char *seek;
  // The row into the fresh store unless its id is kept already, columns in
  // `columns` order, which is the table's order (its records' order too).
  const char *insert;
  std::vector<const char *> columns;
  size_t leastColumns;  // the columns a row had when the table was created
  const char *ids;      // the kept ids from one id to another, in order
};
const SalvageTable kSalvageTables[] = {
    {"tb_task_records",
     "SELECT * FROM tb_task_records WHERE id >= ? ORDER BY id LIMIT 1",
     "INSERT OR IGNORE INTO tb_task_records (id, taskname, tasktype, taskmode, task_savepath, "
     "task_totallength, "
     "task_base_fininishedlength, completeTime, user, devicemac, column1, column2, task_uid, task_files, "
     "task_overwrite) "
     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     {"id", "taskname", "tasktype", "taskmode", "task_savepath", "task_totallength",
      "task_base_fininishedlength", "completeTime", "user", "devicemac", "column1", "column2", "task_uid",
      "task_files", "task_overwrite"},
     12,
     "SELECT id FROM tb_task_records WHERE id BETWEEN ? AND ? ORDER BY id"},
    {"tb_transfer_records",
     "SELECT * FROM tb_transfer_records WHERE id >= ? ORDER BY id LIMIT 1",
     "INSERT OR IGNORE INTO tb_transfer_records (id, filename, fullname, fileurl, filepath, fileSize, "
     "fileType, "
     "completeTime, fileLength, mode, exist, progress, pid, column1, column2, taskname, user, devicemac, "
     "task_savepath, file_offset, file_validator, file_total, final_chunk, task_uid) "
     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     {"id",
      "filename",
      "fullname",
      "fileurl",
      "filepath",
      "fileSize",
      "fileType",
      "completeTime",
      "fileLength",
      "mode",
      "exist",
      "progress",
      "pid",
      "column1",
      "column2",
      "taskname",
      "user",
      "devicemac",
      "task_savepath",
      "file_offset",
      "file_validator",
      "file_total",
      "final_chunk",
      "task_uid"},
     16,
     "SELECT id FROM tb_transfer_records WHERE id BETWEEN ? AND ? ORDER BY id"},
};
// The highest id a table ever gave (AUTOINCREMENT keeps it).
const char *const kHighestId = "SELECT seq FROM sqlite_sequence WHERE name = ?";
// Ids probed past the last row that read when the highest id is unknown.
constexpr qint64 kMaxUnreadableRun = 10000;

// What the salvage of one table kept, and the ids it could not read.
struct TableSalvage {
  qint64 kept = 0;
  std::vector<std::pair<qint64, qint64>> runs;  // ids that did not read, first to last
  bool nothingReads = false;                    // and no highest id to bound them
};

// Copies every row of the table that a seek by id still reads (only those
// of the ids first to last, when given); a run of ids that does not read is
// named in the salvage's runs.
// Stops where the budget runs out: the ids from there to the highest are
// then named as not read.
TableSalvage copyRows(SqliteDatabase &from, SqliteDatabase &to, const SalvageTable &table,
                      SalvageBudget &budget, std::optional<std::pair<qint64, qint64>> ids = std::nullopt) {
  TableSalvage out;
  qint64 top = -1;
  if (ids)
    top = ids->second;
  else
    from.query(kHighestId, {QString::fromLatin1(table.name)},
               [&](const SqliteRow &row) { top = row.integer("seq"); });
  qint64 after = ids ? ids->first - 1 : 0, runStart = -1;
  bool anyRead = false;
  const auto endRun = [&](qint64 last) {
    out.runs.emplace_back(runStart, last);
    runStart = -1;
  };
  for (;;) {
    if (budget.exhausted()) {
      // Nothing read and no highest id known: where the stepping stopped
      // says nothing of the table's extent (a slow machine stops it sooner),
      // as when it gives up.
      if (!anyRead && top < 0) {
        out.nothingReads = true;
        break;
      }
      if (runStart < 0 && top > after) runStart = after + 1;
      if (runStart >= 0) endRun(std::max(after, top));
      break;
    }
    std::optional<qint64> next;
    SqliteParams values;
    const SqliteStatus read = from.query(table.seek, {after + 1}, [&](const SqliteRow &row) {
      next = row.integer("id");
      for (const char *column : table.columns) values.push_back(row.value(column));
    });
    if (ids && next && *next > ids->second) next.reset();
    if (read.ok()) {
      anyRead = true;
      if (runStart >= 0) endRun(next ? *next - 1 : std::max(after, top));
      if (!next) break;
      if (to.exec(table.insert, values).ok()) ++out.kept;
      after = *next;
      continue;
    }
    // The page of the next id does not read: step past that id.
    if (runStart < 0) runStart = after + 1;
    ++after;
    if (top >= 0 ? after >= top : after - runStart >= kMaxUnreadableRun) {
      if (anyRead || top >= 0)
        endRun(std::max(after, top));
      else
        out.nothingReads = true;
      break;
    }
  }
  from.takeDamage();
  return out;
}

// What a round did not read, as its note names it.
UnreadRows unreadOf(const TableSalvage (&salvaged)[2]) {
  UnreadRows out;
  for (size_t t = 0; t < 2; ++t) {
    out.runs[t] = salvaged[t].runs;
    out.all[t] = salvaged[t].nothingReads;
  }
  return out;
}

// The table a row found on a leaf page belongs to, by its shape.
const SalvageTable *tableOfShape(const LeafRow &row) {
  if (row.values.empty() || !std::holds_alternative<std::monostate>(row.values.front())) return nullptr;
  for (const SalvageTable &table : kSalvageTables)
    if (row.values.size() >= table.leastColumns && row.values.size() <= table.columns.size()) return &table;
  return nullptr;
}

// The highest id a table ever gave, when the row is the table's entry in
// "sqlite_sequence" (its name and the id).
std::optional<std::pair<size_t, qint64>> sequenceEntry(const LeafRow &row) {
  if (row.values.size() != 2 || !std::holds_alternative<QString>(row.values[0]) ||
      !std::holds_alternative<qint64>(row.values[1]))
    return std::nullopt;
  for (size_t t = 0; t < std::size(kSalvageTables); ++t)
    if (std::get<QString>(row.values[0]) == QLatin1String(kRecordTables[t]))
      return std::pair{t, std::get<qint64>(row.values[1])};
  return std::nullopt;
}

// Copies the rows of the intact leaf pages whose ids the seeks did not keep,
// then names the ids still missing: the runs that remain, or, for a table
// of which nothing read, the gaps below the highest id it gave (as its
// sequence entry says, or as the rows found show).
void copyLeafRows(const QString &path, SqliteDatabase &to, TableSalvage (&salvaged)[2], SalvageBudget &budget,
                  const UnreadRows *only) {
  qint64 highest[2] = {0, 0};
  SqliteLeafScan::scan(path, budget, [&](const LeafRow &row) {
    if (const auto entry = sequenceEntry(row)) {
      highest[entry->first] = std::max(highest[entry->first], entry->second);
      return;
    }
    const SalvageTable *table = tableOfShape(row);
    if (!table) return;
    const size_t t = size_t(table - kSalvageTables);
    if (only && !only->holds(t, row.rowid)) return;
    SqliteParams values(row.values.begin(), row.values.end());
    values.front() = row.rowid;
    values.resize(table->columns.size());  // columns added later are NULL
    if (to.exec(table->insert, values).ok() && to.changes() > 0) ++salvaged[t].kept;
    highest[t] = std::max(highest[t], row.rowid);
  });
  for (size_t t = 0; t < 2; ++t) {
    TableSalvage &s = salvaged[t];
    if (s.nothingReads && highest[t] > 0) {
      s.nothingReads = false;
      s.runs = {{1, highest[t]}};
    }
    std::vector<std::pair<qint64, qint64>> missing;
    for (const auto &[first, last] : s.runs) {
      qint64 expected = first;
      to.query(kSalvageTables[t].ids, {first, last}, [&](const SqliteRow &row) {
        const qint64 id = row.integer("id");
        if (id > expected) missing.emplace_back(expected, id - 1);
        expected = id + 1;
      });
      if (expected <= last) missing.emplace_back(expected, last);
    }
    s.runs = std::move(missing);
  }
}

// What one round of a salvage read.
struct SalvageRound {
  TableSalvage tables[2];
  bool cutShort = false;  // the budget ran out before all that reads was read
};

// What a round kept, rebuilt and lost, into the damage to tell: the rows
// settling removed or dropped are not among those kept.
void tellRound(StoreDamage &damage, const SalvageRound &round, const Settled &settled,
               const std::pair<qint64, bool> &lost) {
  damage.keptTasks = round.tables[0].kept;
  damage.keptFiles = std::max<qint64>(round.tables[1].kept - settled.removed - settled.dropped, 0);
  damage.rebuiltTasks = settled.rebuilt;
  damage.lostFiles = settled.removed + lost.first;
  damage.removedDownloads = settled.removedDownloads;
  damage.lostFilesAtLeast = lost.second;
}

// Copies into `to` what still reads of the file at `from` (only the ids
// `only` names, when given), in three parts of the budget: each table's rows
// by id, then the leaf pages for the ids the seeks did not read.
SalvageRound copyWhatReads(const QString &from, SqliteDatabase &to, SalvageBudget &budget,
                           const UnreadRows *only) {
  SalvageRound round;
  TableSalvage(&salvaged)[2] = round.tables;
  {
    SqliteDatabase source;
    if (source.open(from).ok()) {
      for (size_t t = 0; t < 2; ++t) {
        budget.beginPart(int(3 - t));
        if (!only || only->all[t]) {
          salvaged[t] = copyRows(source, to, kSalvageTables[t], budget);
          continue;
        }
        for (const auto &run : only->runs[t]) {
          const TableSalvage part = copyRows(source, to, kSalvageTables[t], budget, run);
          salvaged[t].kept += part.kept;
          salvaged[t].runs.insert(salvaged[t].runs.end(), part.runs.begin(), part.runs.end());
        }
      }
    } else {
      for (size_t t = 0; t < 2; ++t) {
        salvaged[t].nothingReads = !only || only->all[t];
        if (only) salvaged[t].runs = only->runs[t];
      }
    }
  }  // closed: SQLite folds its log into the file before the pages are read
  const bool seeksLost = std::any_of(std::begin(salvaged), std::end(salvaged),
                                     [](const TableSalvage &s) { return s.nothingReads || !s.runs.empty(); });
  if (!seeksLost) {
    round.cutShort = budget.anyStopped();
    return round;
  }
  budget.beginPart(1);
  copyLeafRows(from, to, salvaged, budget, only);
  // Ids the seeks did not reach were looked for on the leaf pages: the
  // salvage fell short only when the page scan did.
  round.cutShort = budget.stopped();
  return round;
}

// The store never gives a row an id that is still to be read from the
// damaged file: its tables' sequences go past the highest id not read.
void keepIdsFree(SqliteDatabase &to, const UnreadRows &unread) {
  for (size_t t = 0; t < 2; ++t) {
    qint64 highest = 0;
    for (const auto &run : unread.runs[t]) highest = std::max(highest, run.second);
    if (highest <= 0) continue;
    const QString name = QString::fromLatin1(kRecordTables[t]);
    to.exec("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?", {highest, name});
    if (to.changes() == 0) to.exec("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", {name, highest});
  }
}

// The bytes a salvage may read of a file: the limit, or what reading a file
// of that size costs at most (each page read once, each overflow page once,
// each record copied once), so a long store is read whole; what a file made
// to be costly can cost stays within the same few times its size, and its
// time within the limit.
SalvageLimits limitsFor(const QString &path, SalvageLimits limits) {
  limits.maxBytes = std::max(limits.maxBytes, 4 * QFileInfo(path).size());
  return limits;
}

// The log's account of what a round did not read.
QStringList describeUnreadable(const TableSalvage (&salvaged)[2], bool cutShort,
                               const SalvageLimits &limits) {
  QStringList unreadable;
  if (cutShort)
    unreadable << QStringLiteral(
                      "the rest (the salvage stopped at its limit of %1 bytes read, %2 ms; read "
                      "again at the next start)")
                      .arg(limits.maxBytes)
                      .arg(limits.maxMillis);
  for (size_t t = 0; t < 2; ++t) {
    const QLatin1String name(kRecordTables[t]);
    if (salvaged[t].nothingReads) unreadable << QStringLiteral("%1 (nothing reads)").arg(name);
    for (const auto &[first, last] : salvaged[t].runs)
      unreadable << QStringLiteral("%1 ids %2-%3").arg(name).arg(first).arg(last);
  }
  return unreadable;
}

}  // namespace

StoreSalvage::StoreSalvage(QString path, SalvageLimits limits, SqliteDatabase &db, Tell tell, Sync sync)
    : m_path(std::move(path)),
      m_limits(std::move(limits)),
      m_db(db),
      m_tell(std::move(tell)),
      m_sync(std::move(sync)) {}

// The store's folder synced: a plan, a note or a file set aside renamed,
// made or removed there is on the disk before anything that relies on it.
bool StoreSalvage::syncFolder() const {
  if (LocalFs::syncFolder(QFileInfo(m_path).absolutePath())) return true;
  DRVLOG("transfer store: its folder could not be synced");
  return false;
}

void StoreSalvage::salvage(const QString &reason) {
  StoreDamage damage;
  damage.reason = reason;
  QStringList unreadable;
  UnreadRows unread;
  const QString fresh = m_path + kFreshSuffix;
  for (const char *suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(fresh + QLatin1String(suffix));
  bool built = false;
  {
    SqliteDatabase target;
    SalvageRound round;
    SalvageBudget budget(limitsFor(m_path, m_limits));
    // Salvages before this one may still have rows to read into the store.
    const UnreadRows others = mergedNotes(unreadNotes(), QString());
    LegacyDeal deal;
    Settled settled;
    std::pair<qint64, bool> lost{0, false};
    QSet<QString> known;
    built = LocalFs::makePrivateFile(fresh) && target.open(fresh).ok() && StoreSchema::createTables(target) &&
            StoreSchema::migrate(target) && inTransaction(target, [&] {
              round = copyWhatReads(m_path, target, budget, nullptr);
              const UnreadRows left = unreadOf(round.tables);
              if (round.cutShort) keepIdsFree(target, left);
              const bool tasksUnread = (round.cutShort && left.tasksLeft()) || others.tasksLeft();
              if (!adoptLegacyRows(target, &deal, tasksUnread)) return false;
              if (!tasksUnread) {
                const std::optional<Settled> done = settleOrphans(target, others.known);
                if (!done) return false;
                settled = *done;
                if (!round.cutShort && others.empty()) lost = filesShort(target, nullptr);
              }
              known = unfinishedTasks(target, {}, true);
              return true;
            });
    if (built) {
      tellRound(damage, round, settled, lost);
    }
    // What was not looked at is not known to be lost: it is read again at a
    // later start, from the file set aside.
    if (round.cutShort) {
      damage.cutShort = true;
      unread = unreadOf(round.tables);
      unread.deal = std::move(deal);
      unread.known = std::move(known);
      damage.unreadRows = unread.count();
    }
    unreadable = describeUnreadable(round.tables, round.cutShort, m_limits);
  }
  damage.unreadableRuns = unreadable.size();
  if (!built) {
    DRVLOG("transfer store: the fresh store could not be made, starting empty");
    QFile::remove(fresh);
    unread = {};
  }
  swapStep(SwapStep::Built);
  // The swap: a plan first, then each step of it; a start that finds the
  // plan (the process ended in between) finishes it, so the store is the
  // damaged file or the fresh one with its note, never neither.
  QString target = m_path + QStringLiteral(".bad");
  for (int n = 1; QFileInfo::exists(target) || QFileInfo::exists(target + kUnreadSuffix); ++n)
    target = m_path + QStringLiteral(".bad.%1").arg(n);
  damage.setAside = target;
  const QByteArray plan =
      QFileInfo(target).fileName().toUtf8() + '\n' + (built ? "fresh\n" : "empty\n") + unread.text();
  const QString planPath = m_path + kSwapSuffix, part = planPath + QStringLiteral(".part");
  bool planned = false;
  {
    // On the disk before its name is: after a power cut the plan is whole
    // or absent, never an empty file that the next start drops. Its name
    // (and the fresh store's) is on the disk before any file moves.
    QFile planFile(part);
    planned = LocalFs::makePrivateFile(part) && planFile.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              planFile.write(plan) == plan.size() && planFile.flush() && ::fsync(planFile.handle()) == 0;
  }
  if (!planned || !QFile::rename(part, planPath) || !syncFolder()) {
    // Nothing moved: the damaged file stays, and is salvaged again later.
    DRVLOG("transfer store: the salvage cannot be put in place");
    QFile::remove(part);
    QFile::remove(planPath);
    QFile::remove(fresh);
    return;
  }
  swapStep(SwapStep::Planned);
  if (!finishSwap()) return;
  tell(damage, unreadable);
}

// A damage is told once what it tells is on the disk: who hears it acts on
// it (removes the partial files of the download rows removed), which a power
// loss must not bring those rows back for. Rows that could not be synced
// keep their partial files.
void StoreSalvage::tell(StoreDamage damage, const QStringList &unreadable) {
  if (!m_sync()) {
    DRVLOG(
        "transfer store: what a salvage wrote could not be synced; the partial files of its rows are kept");
    damage.removedDownloads.clear();
  }
  m_tell(damage, unreadable);
}

void StoreSalvage::swapStep(SwapStep step) {
  if (m_limits.swapStep) m_limits.swapStep(int(step));
}

// A salvage's swap left unfinished (the process ended in it) is finished:
// its plan names where the damaged file goes, whether a fresh store takes
// its place and what is still to read of it. A fresh store without a plan
// was not complete: it goes, and the damaged file (still in place) is
// salvaged again. False when a step fails: the store is not opened then.
bool StoreSalvage::recoverSwap() {
  QFile::remove(m_path + kSwapSuffix + QStringLiteral(".part"));
  if (QFileInfo::exists(m_path + kSwapSuffix)) {
    DRVLOG("transfer store: finishing a salvage an earlier run left unfinished");
    return finishSwap();
  }
  if (QFileInfo::exists(m_path + kFreshSuffix)) {
    DRVLOG("transfer store: a salvage an earlier run left unfinished is made again");
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
      QFile::remove(m_path + kFreshSuffix + QLatin1String(suffix));
  }
  return true;
}

// Each step of the plan is taken once whatever was done before: the damaged
// file and its log are moved aside while the fresh store waits (or when there
// is none), the fresh store moves in, the note of what is still to read is
// written, and the plan goes last.
bool StoreSalvage::finishSwap() {
  const QString planPath = m_path + kSwapSuffix;
  QFile planFile(planPath);
  if (!planFile.open(QIODevice::ReadOnly)) return false;
  const QByteArray plan = planFile.read(UnreadRows::kMostNoteBytes + 4096);
  planFile.close();
  const QList<QByteArray> head = plan.split('\n');
  const QString name = head.size() >= 2 ? QString::fromUtf8(head[0]) : QString();
  const QString folder = QFileInfo(m_path).absolutePath();
  if (!name.startsWith(QFileInfo(m_path).fileName() + QStringLiteral(".bad")) || name.contains(u'/') ||
      (head[1] != "fresh" && head[1] != "empty")) {
    DRVLOG("transfer store: the salvage's plan does not read; it is dropped");
    // Once: a plan that cannot go stops the open, never loops.
    if (!QFile::remove(planPath)) return false;
    return recoverSwap();
  }
  const QString target = folder + QLatin1Char('/') + name;
  const bool withFresh = head[1] == "fresh";
  const QString fresh = m_path + kFreshSuffix;
  const bool freshWaits = withFresh && QFileInfo::exists(fresh);
  if (!withFresh || freshWaits) {
    int step = int(SwapStep::MovedStore);
    for (const char *suffix : {"", "-wal", "-shm"}) {
      const QString side = m_path + QLatin1String(suffix);
      if (QFileInfo::exists(side) && !QFile::rename(side, target + QLatin1String(suffix))) {
        DRVLOG("transfer store: %s cannot be set aside", qPrintable(side));
        return false;
      }
      swapStep(SwapStep(step++));
    }
  }
  if (freshWaits && !QFile::rename(fresh, m_path)) {
    DRVLOG("transfer store: the fresh store cannot be put in place");
    return false;
  }
  swapStep(SwapStep::FreshInPlace);
  // The moves are on the disk before the note that names the file set
  // aside, and before the plan that would make them again goes.
  if (!syncFolder()) return false;
  const std::optional<UnreadRows> unread = UnreadRows::parse(plan.mid(head[0].size() + head[1].size() + 2));
  if (!unread)
    DRVLOG(
        "transfer store: the plan's note of what was not read of %s does not read; the file is kept as "
        "it is",
        qPrintable(target));
  else if (!unread->empty() && !unread->save(target + kUnreadSuffix))
    DRVLOG("transfer store: what was not read of %s cannot be noted", qPrintable(target));
  swapStep(SwapStep::Noted);
  QFile::remove(planPath);
  syncFolder();
  return true;
}

// Reads again, into the open store, what an earlier salvage did not reach of
// each damaged file set aside beside it ("<file>.unread" names it), within a
// budget of its own. A file the user removed is forgotten; one read as far
// as it reads is no longer noted; one cut short again keeps what is still
// unread for the start after.
QStringList StoreSalvage::unreadNotes() const {
  const QFileInfo store(m_path);
  QStringList notes;
  for (const QString &name : QDir(store.absolutePath())
                                 .entryList({store.fileName() + QStringLiteral(".bad*") + kUnreadSuffix},
                                            QDir::Files | QDir::Hidden, QDir::Name))
    notes << store.absolutePath() + QLatin1Char('/') + name;
  for (const QString &dropped : m_dropping) notes.removeAll(dropped);
  return notes;
}

// Records the user cleared are not read back from a file set aside.
bool StoreSalvage::notesLeft() const {
  return !unreadNotes().isEmpty();
}

void StoreSalvage::forgetUnread() {
  // The records cleared are on the disk before the notes that would read
  // them back go.
  m_sync();
  m_dropping.clear();
  for (const QString &note : unreadNotes()) QFile::remove(note);
  syncFolder();
}

// The notes that named nothing more to read go, once what waited for them
// is settled and on the disk: a power loss or an end of the process before
// leaves them, and the next start settles again.
void StoreSalvage::dropNotes() {
  if (m_dropping.isEmpty()) return;
  if (!m_sync()) {
    DRVLOG("transfer store: the rows settled could not be synced; the notes they waited for are kept");
    m_dropping.clear();
    return;
  }
  for (const QString &note : std::as_const(m_dropping)) QFile::remove(note);
  m_dropping.clear();
  syncFolder();
  swapStep(SwapStep::RoundNoted);
}

void StoreSalvage::resume() {
  // Notes whose file set aside is gone: the task rows they were still to
  // read never will be, and the tasks they read before.
  QString gone, unnoted;
  QSet<QString> goneKnown;
  for (const QString &note : unreadNotes()) {
    const QString bad = note.chopped(kUnreadSuffix.size());
    const std::optional<UnreadRows> loaded = UnreadRows::load(note);
    if (!loaded) {
      // Cut short or garbled: what is still to read of the file is not
      // known. The file stays as it is (the user's to remove); the rows that
      // waited for the note are settled as if the file were gone, and then
      // the note goes (dropNotes).
      DRVLOG("transfer store: the note of what was not read of %s does not read; the file is kept as it is",
             qPrintable(bad));
      m_dropping << note;
      (QFileInfo::exists(bad) ? unnoted : gone) = bad;
      continue;
    }
    const UnreadRows &pending = *loaded;
    if (!QFileInfo::exists(bad) || pending.empty()) {
      if (!QFileInfo::exists(bad)) {
        gone = bad;
        goneKnown.unite(pending.known);
      }
      m_dropping << note;
      continue;
    }
    StoreDamage damage;
    damage.reason = QStringLiteral("records not read at an earlier start");
    damage.resumed = true;
    damage.setAside = bad;
    SalvageRound round;
    SalvageBudget budget(limitsFor(bad, m_limits));
    const UnreadRows others = mergedNotes(unreadNotes(), note);
    LegacyDeal deal = pending.deal;
    QSet<QString> known = pending.known;
    Settled settled;
    std::pair<qint64, bool> lost{0, false};
    const bool written = inTransaction(m_db, [&] {
      round = copyWhatReads(bad, m_db, budget, &pending);
      const UnreadRows left = unreadOf(round.tables);
      if (round.cutShort) keepIdsFree(m_db, left);
      const bool tasksUnread = (round.cutShort && left.tasksLeft()) || others.tasksLeft();
      if (!adoptLegacyRows(m_db, &deal, tasksUnread)) return false;
      known.unite(unfinishedTasks(m_db, pending.runs[0], pending.all[0]));
      // A file row read now goes back only into the task it was written
      // with, and only while that task is still unfinished in the store: a
      // task the user removed or finished since (its row gone, or finished)
      // or made anew (another id) takes none of it. While task rows are
      // still to be read, a row whose task may be among them waits; once
      // none is, a row whose task row never read makes that task again.
      if (tasksUnread) return true;
      const std::optional<Settled> done = settleOrphans(m_db, known + others.known);
      if (!done) return false;
      settled = *done;
      known.unite(settled.rebuiltUids);
      if (!round.cutShort && others.empty()) lost = filesShort(m_db, &known);
      return true;
    });
    if (!written) {
      DRVLOG("transfer store: what was not read of %s could not be written; read again at the next start",
             qPrintable(bad));
      continue;
    }
    // The rows read are on the disk before the note that would read them
    // again changes: a power loss leaves them or the note, never neither.
    if (!m_sync()) {
      DRVLOG("transfer store: what was read of %s could not be synced; read again at the next start",
             qPrintable(bad));
      continue;
    }
    tellRound(damage, round, settled, lost);
    if (settled.dropped > 0)
      DRVLOG("transfer store: %lld file rows read again belong to no task that is still there; dropped",
             static_cast<long long>(settled.dropped));
    damage.cutShort = round.cutShort;
    const QStringList unreadable = describeUnreadable(round.tables, round.cutShort, m_limits);
    damage.unreadableRuns = unreadable.size();
    if (round.cutShort) {
      UnreadRows left = unreadOf(round.tables);
      left.deal = std::move(deal);
      left.known = std::move(known);
      damage.unreadRows = left.count();
      left.save(note);
    } else {
      QFile::remove(note);
      syncFolder();
    }
    swapStep(SwapStep::RoundNoted);
    tell(damage, unreadable);
  }
  if (!gone.isEmpty()) settleWithoutSetAside(gone, goneKnown);
  if (!unnoted.isEmpty()) settleWithoutNote(unnoted);
  dropNotes();
}

// File rows whose task rows no note will read any more make their tasks
// again (or go, counted) as a salvage's would, with `alsoRun` in the same
// transaction; nothing happens while a note still has task rows to read.
// The damage to tell, when there is any: the tasks rebuilt, the rows lost.
std::optional<StoreDamage> StoreSalvage::settleLooseRows(const QSet<QString> &known, const char *alsoRun) {
  const UnreadRows others = mergedNotes(unreadNotes(), QString());
  if (others.tasksLeft()) return std::nullopt;
  Settled settled;
  const bool written = inTransaction(m_db, [&] {
    const std::optional<Settled> done = settleOrphans(m_db, known + others.known);
    if (!done) return false;
    settled = *done;
    return !alsoRun || m_db.exec(alsoRun).ok();
  });
  if (!written) {
    DRVLOG("transfer store: file rows whose task rows are gone could not be settled");
    return std::nullopt;
  }
  if (settled.dropped > 0)
    DRVLOG("transfer store: %lld file rows belong to no task that is still there; dropped",
           static_cast<long long>(settled.dropped));
  if (settled.rebuilt + settled.removed == 0) return std::nullopt;
  StoreDamage damage;
  damage.rebuiltTasks = settled.rebuilt;
  damage.lostFiles = settled.removed;
  damage.removedDownloads = settled.removedDownloads;
  return damage;
}

// A store salvaged by an earlier build may hold file rows whose task rows
// that salvage lost and left as they were: they are settled once, with the
// statement that sets the store's version, so no later start reads for them
// (a start that cannot settle them yet tries again at the next).
void StoreSalvage::settleLeftByEarlierSalvage(const char *setVersion) {
  std::optional<StoreDamage> damage = settleLooseRows({}, setVersion);
  if (!damage) return;
  damage->reason = QStringLiteral("file rows an earlier salvage left without their tasks");
  damage->leftByEarlierSalvage = true;
  tell(*damage, {});
}

// File rows that waited for task rows of a file set aside that is gone
// would wait for good: they are settled once no note is left to read task
// rows.
// File rows that waited for what a note that does not read named are
// settled as for a file set aside that is gone, and the user is told that
// what the file still held was not read.
void StoreSalvage::settleWithoutNote(const QString &bad) {
  StoreDamage damage = settleLooseRows({}, nullptr).value_or(StoreDamage());
  damage.reason = QStringLiteral("the note of what an earlier salvage did not read does not read");
  damage.resumed = true;
  damage.setAside = bad;
  damage.unreadableRuns = 1;
  tell(damage, {QStringLiteral("what the file set aside still held (its note does not read)")});
}

void StoreSalvage::settleWithoutSetAside(const QString &gone, const QSet<QString> &known) {
  std::optional<StoreDamage> damage = settleLooseRows(known, nullptr);
  if (!damage) return;
  damage->reason = QStringLiteral("records not read before the file set aside was removed");
  damage->resumed = true;
  damage->setAside = gone;
  // What the file still held is not known: the rest cannot be read.
  damage->unreadableRuns = 1;
  tell(*damage, {QStringLiteral("what the removed file set aside still held")});
}
