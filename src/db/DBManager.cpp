#include "db/DBManager.h"

#include "common/LogHelpers.h"
#include "db/SqliteLeafScan.h"
#include "utils/LocalFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>
#include <algorithm>
#include <future>
#include <limits>

namespace {

// The tables as the client has always created them; later columns come from
// migrations (kMigrations), so a file written by any version opens.
const char *const kCreateTaskTable =
    "CREATE TABLE IF NOT EXISTS 'tb_task_records' ( id INTEGER PRIMARY KEY AUTOINCREMENT,'taskname' "
    "VARCHAR,'tasktype' INTEGER,'taskmode' INTEGER,'task_savepath' VARCHAR,'task_totallength' "
    "LONG,'task_base_fininishedlength' LONG, 'completeTime' LONG, 'user' VARCHAR,'devicemac' "
    "VARCHAR,'column1' VARCHAR,'column2' VARCHAR)";
const char *const kCreateFileTable =
    "CREATE TABLE IF NOT EXISTS 'tb_transfer_records' ( id INTEGER PRIMARY KEY AUTOINCREMENT,'filename' "
    "VARCHAR,'fullname' VARCHAR,'fileurl' VARCHAR,'filepath' VARCHAR,'fileSize' VARCHAR,'fileType' "
    "VARCHAR,'completeTime' VARCHAR,'fileLength' LONG,'mode' INTEGER,'exist' INTEGER, 'progress' REAL, "
    "'pid' VARCHAR, 'column1' VARCHAR, 'column2' VARCHAR, 'taskname' VARCHAR)";

// File rows without a scope take the scope of the first task row of the same
// name and model, which is what they were read with before rows had one.
const char *const kAdoptUnscopedRows =
    "UPDATE tb_transfer_records SET "
    "user = (SELECT t.user FROM tb_task_records t WHERE t.taskname = tb_transfer_records.taskname "
    "AND t.taskmode = tb_transfer_records.mode ORDER BY t.id LIMIT 1), "
    "devicemac = (SELECT t.devicemac FROM tb_task_records t WHERE t.taskname = tb_transfer_records.taskname "
    "AND t.taskmode = tb_transfer_records.mode ORDER BY t.id LIMIT 1), "
    "task_savepath = (SELECT t.task_savepath FROM tb_task_records t WHERE t.taskname = "
    "tb_transfer_records.taskname AND t.taskmode = tb_transfer_records.mode ORDER BY t.id LIMIT 1) "
    "WHERE user IS NULL";

// Version 1: file rows name their task's user, device and save path (so
// they are scoped like task rows) and keep the exact offset of the next
// chunk. Rows from before take the scope of the first task row of the same
// name and model, which is what they were read with until then.
const char *const kMigrationV1[] = {
    "ALTER TABLE tb_transfer_records ADD COLUMN 'user' VARCHAR",
    "ALTER TABLE tb_transfer_records ADD COLUMN 'devicemac' VARCHAR",
    "ALTER TABLE tb_transfer_records ADD COLUMN 'task_savepath' VARCHAR",
    "ALTER TABLE tb_transfer_records ADD COLUMN 'file_offset' LONG",
    kAdoptUnscopedRows,
    "CREATE INDEX IF NOT EXISTS idx_transfer_records_task ON tb_transfer_records (mode, taskname, filename)",
    "CREATE INDEX IF NOT EXISTS idx_task_records_scope ON tb_task_records (user, devicemac, taskmode, "
    "taskname)",
    "PRAGMA user_version = 1",
};

// Version 2: a file row keeps what its partial download file was begun from
// (the device's validator and the file's whole length), so a resume never
// joins two versions of a file. Rows from before have none, and their
// partial files start again from 0.
const char *const kMigrationV2[] = {
    "ALTER TABLE tb_transfer_records ADD COLUMN 'file_validator' VARCHAR",
    "ALTER TABLE tb_transfer_records ADD COLUMN 'file_total' LONG",
    "PRAGMA user_version = 2",
};

// Version 3: an upload's file row keeps the offset of its last chunk from
// the moment that chunk goes out until its answer is applied, so a run that
// ended in between knows the device may hold the whole file. Rows from
// before have none.
const char *const kMigrationV3[] = {
    "ALTER TABLE tb_transfer_records ADD COLUMN 'final_chunk' LONG",
    "PRAGMA user_version = 3",
};

// Version 4: a task is known by an id of its own ("task_uid"), which its
// file rows name, so two tasks of one name in one folder never share rows; a
// task row keeps how many file rows it has ("task_files") and the
// upload-override setting its files were sent with ("task_overwrite"). The
// rows from before get their ids in adoptLegacyRows.
const char *const kMigrationV4[] = {
    "ALTER TABLE tb_task_records ADD COLUMN 'task_uid' VARCHAR",
    "ALTER TABLE tb_task_records ADD COLUMN 'task_files' LONG",
    "ALTER TABLE tb_task_records ADD COLUMN 'task_overwrite' INTEGER",
    "ALTER TABLE tb_transfer_records ADD COLUMN 'task_uid' VARCHAR",
    "CREATE INDEX IF NOT EXISTS idx_task_records_uid ON tb_task_records (task_uid)",
    "CREATE INDEX IF NOT EXISTS idx_transfer_records_uid ON tb_transfer_records (task_uid, filename)",
};

const char *const kInsertTask =
    "INSERT INTO 'tb_task_records' ('taskname', 'tasktype', 'taskmode', 'task_savepath', 'task_totallength', "
    "'task_base_fininishedlength', 'completeTime', 'column1', 'column2', 'user', 'devicemac', 'task_uid', "
    "'task_files', 'task_overwrite') "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char *const kInsertFile =
    "INSERT INTO 'tb_transfer_records' ('filename', 'fullname', 'fileurl', 'filepath', 'fileSize', "
    "'fileType', "
    "'completeTime', 'fileLength', 'mode', 'exist', 'progress', 'pid', 'column1', 'column2', 'taskname', "
    "'user', 'devicemac', 'task_savepath', 'file_offset', 'file_validator', 'file_total', 'final_chunk', "
    "'task_uid') "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char *const kQueryTasks =
    "SELECT * FROM tb_task_records WHERE user = ? AND devicemac = ? AND taskmode = ? "
    "ORDER BY completeTime DESC, id ASC";
const char *const kQueryFiles =
    "SELECT * FROM tb_transfer_records WHERE task_uid = ? AND mode = ? AND user = ? AND devicemac = ? "
    "ORDER BY completeTime DESC, id ASC";
// A file row of a task: the task's id, the model, the file's names, the scope.
#define FILE_ROW_OF_TASK \
  "task_uid = ? AND mode = ? AND filename = ? AND fullname = ? AND user = ? AND devicemac = ?"
#define TASK_ROW "task_uid = ? AND taskmode = ? AND user = ? AND devicemac = ?"
const char *const kUpdateFile =
    "UPDATE tb_transfer_records SET progress = ?, pid = ?, file_offset = ?, final_chunk = ? "
    "WHERE " FILE_ROW_OF_TASK;
const char *const kUpdateFinalChunk =
    "UPDATE tb_transfer_records SET final_chunk = ? WHERE " FILE_ROW_OF_TASK;
const char *const kUpdatePartial =
    "UPDATE tb_transfer_records SET file_validator = ?, file_total = ? WHERE " FILE_ROW_OF_TASK;
// A task that moves again (a retry, or a running task whose row a salvage
// made again meanwhile) is no longer one to list failed as rebuilt: its mark
// (the bound value) goes with its first progress.
const char *const kUpdateTask =
    "UPDATE tb_task_records SET task_base_fininishedlength = ?, "
    "task_overwrite = coalesce(?, task_overwrite), column1 = nullif(column1, ?) WHERE " TASK_ROW;
const char *const kUpdateTaskOverwrite = "UPDATE tb_task_records SET task_overwrite = ? WHERE " TASK_ROW;
// A file done: its task's finished length, and one file row fewer.
const char *const kCountFileDone =
    "UPDATE tb_task_records SET task_base_fininishedlength = ?, task_files = max(task_files - ?, 0) "
    "WHERE " TASK_ROW;
const char *const kDeleteFile = "DELETE FROM tb_transfer_records WHERE " FILE_ROW_OF_TASK;
const char *const kDeleteTaskFiles =
    "DELETE FROM tb_transfer_records WHERE task_uid = ? AND mode = ? AND user = ? AND devicemac = ?";
const char *const kDeleteTask = "DELETE FROM tb_task_records WHERE " TASK_ROW;
#undef FILE_ROW_OF_TASK
#undef TASK_ROW
const char *const kDeleteUserFiles =
    "DELETE FROM tb_transfer_records WHERE mode = ? AND user = ? AND devicemac = ?";
const char *const kDeleteUserTasks =
    "DELETE FROM tb_task_records WHERE user = ? AND devicemac = ? AND taskmode = ?";
const char *const kEmptyFiles = "DELETE FROM tb_transfer_records";
const char *const kEmptyTasks = "DELETE FROM tb_task_records";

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

// A task written before tasks had ids of their own, in the deal of the file
// rows of its name, folder, model and scope (see adoptLegacyRows).
struct DealtTask {
  QString uid;
  qint64 order = 0;  // its row id: the tasks of a name were written in this order
  bool isFile = false;
  qint64 left = 0;       // the bytes it had still to move
  qint64 taken = 0;      // the rows dealt to it
  qint64 bytes = 0;      // what is left to move of them
  qint64 lastId = -1;    // the last row dealt to it
  qint64 closedAt = -1;  // the row that made up what it had left: later rows go on to the next
};
// By the rows' key (scope, model, name, folder), the tasks in the order they were written.
using LegacyDeal = QHash<QString, std::vector<DealtTask>>;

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

  static UnreadRows of(const TableSalvage (&salvaged)[2]) {
    UnreadRows out;
    for (size_t t = 0; t < 2; ++t) {
      out.runs[t] = salvaged[t].runs;
      out.all[t] = salvaged[t].nothingReads;
    }
    return out;
  }

  QByteArray text() const {
    QByteArray text;
    for (size_t t = 0; t < 2; ++t) {
      if (all[t]) text += QByteArray(kSalvageTables[t].name) + " all\n";
      for (const auto &[first, last] : runs[t])
        text += QByteArray(kSalvageTables[t].name) + ' ' + QByteArray::number(first) + ' ' +
                QByteArray::number(last) + '\n';
    }
    // Names as one word each, whatever they hold.
    const auto word = [](const QString &name) { return name.toUtf8().toPercentEncoding(); };
    for (auto it = deal.cbegin(); it != deal.cend(); ++it)
      for (const DealtTask &task : it.value()) {
        if (task.uid.isEmpty()) continue;
        text += "deal " + word(it.key()) + ' ' + word(task.uid);
        for (const qint64 n :
             {task.order, qint64(task.isFile), task.left, task.taken, task.bytes, task.lastId, task.closedAt})
          text += ' ' + QByteArray::number(n);
        text += '\n';
      }
    for (const QString &uid : known)
      if (!uid.isEmpty()) text += "task " + word(uid) + '\n';
    return text;
  }

  bool save(const QString &path) const {
    const QByteArray bytes = text();
    QFile f(path);
    return LocalFs::makePrivateFile(path) && f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(bytes) == bytes.size();
  }

  // What a kept text names; a line that does not read is passed over.
  static UnreadRows parse(const QByteArray &text) {
    UnreadRows out;
    const auto name = [](const QByteArray &word) {
      return QString::fromUtf8(QByteArray::fromPercentEncoding(word));
    };
    for (const QByteArray &line : text.split('\n')) {
      const QList<QByteArray> words = line.simplified().split(' ');
      if (words.size() < 2) continue;
      if (words[0] == "task" && words.size() == 2) {
        out.known.insert(name(words[1]));
        continue;
      }
      if (words[0] == "deal" && words.size() == 10) {
        DealtTask task;
        task.uid = name(words[2]);
        qint64 *fields[] = {&task.order, nullptr,      &task.left,    &task.taken,
                            &task.bytes, &task.lastId, &task.closedAt};
        bool ok = true;
        for (int i = 0; i < 7 && ok; ++i) {
          const qint64 n = words[3 + i].toLongLong(&ok);
          if (fields[i])
            *fields[i] = n;
          else
            task.isFile = n != 0;
        }
        if (!ok) continue;
        std::vector<DealtTask> &tasks = out.deal[name(words[1])];
        tasks.insert(
            std::upper_bound(tasks.begin(), tasks.end(), task,
                             [](const DealtTask &a, const DealtTask &b) { return a.order < b.order; }),
            task);
        continue;
      }
      for (size_t t = 0; t < 2; ++t) {
        if (words[0] != kSalvageTables[t].name) continue;
        if (words.size() == 2 && words[1] == "all") out.all[t] = true;
        bool firstOk = false, lastOk = false;
        const qint64 first = words.size() == 3 ? words[1].toLongLong(&firstOk) : 0;
        const qint64 last = words.size() == 3 ? words[2].toLongLong(&lastOk) : 0;
        if (firstOk && lastOk && first >= 1 && first <= last) out.runs[t].emplace_back(first, last);
      }
    }
    return out;
  }

  // What a kept file names; a file of more runs than a salvage could leave
  // is not read past them.
  static UnreadRows load(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return parse(f.read(kMostNoteBytes));
  }

  static constexpr qint64 kMostNoteBytes = 4 * 1024 * 1024;
};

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
    if (std::get<QString>(row.values[0]) == QLatin1String(kSalvageTables[t].name))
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

// What the notes (but `except`) have still to read, as one, with every task
// they know of.
UnreadRows mergedNotes(const QStringList &notes, const QString &except) {
  UnreadRows out;
  for (const QString &note : notes) {
    if (note == except) continue;
    const UnreadRows one = UnreadRows::load(note);
    for (size_t t = 0; t < 2; ++t) {
      out.all[t] = out.all[t] || one.all[t];
      out.runs[t].insert(out.runs[t].end(), one.runs[t].begin(), one.runs[t].end());
    }
    out.known.unite(one.known);
  }
  return out;
}

// The store never gives a row an id that is still to be read from the
// damaged file: its tables' sequences go past the highest id not read.
void keepIdsFree(SqliteDatabase &to, const UnreadRows &unread) {
  for (size_t t = 0; t < 2; ++t) {
    qint64 highest = 0;
    for (const auto &run : unread.runs[t]) highest = std::max(highest, run.second);
    if (highest <= 0) continue;
    const QString name = QString::fromLatin1(kSalvageTables[t].name);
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
    const QLatin1String name(kSalvageTables[t].name);
    if (salvaged[t].nothingReads) unreadable << QStringLiteral("%1 (nothing reads)").arg(name);
    for (const auto &[first, last] : salvaged[t].runs)
      unreadable << QStringLiteral("%1 ids %2-%3").arg(name).arg(first).arg(last);
  }
  return unreadable;
}

bool isFinishedModel(qint32 model) {
  return model == 1 || model == 3 || model == 6 || model == 8;
}

bool isDamaged(int code) {
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// What is left to move of a file row "f": of an upload what the device
// does not hold yet (rows from before exact offsets were kept: what their
// progress gives), of a download the whole file (a task's finished length
// counts only its files complete).
#define FILE_LEFT                                                                                    \
  "(CASE WHEN f.mode IN (2, 7) THEN max(f.fileLength - coalesce(f.file_offset, CAST(f.fileLength * " \
  "f.progress AS INTEGER)), 0) ELSE f.fileLength END)"
// The bytes of a file row "f" that count in its task's finished length.
#define FILE_DONE                                                                                   \
  "(CASE WHEN f.mode IN (2, 7) THEN min(coalesce(f.file_offset, CAST(f.fileLength * f.progress AS " \
  "INTEGER)), f.fileLength) ELSE 0 END)"
#define ROWS_OF_TASK "f.task_uid = t.task_uid AND f.mode = t.taskmode"

// Marks in a task row's "column1", which no client writes otherwise: the
// task row was lost and made again from its file rows, or it is from before
// tasks counted their files and lost files of an unknown count.
const QString kRebuiltMark = QStringLiteral("rebuilt");
const QString kUncountedMark = QStringLiteral("uncounted");

// Rows written before tasks had ids of their own: every task row without
// one gets "legacy-<its row id>" (so a file set aside and read again later
// gives the same), and every file row without one joins a task row of that
// kind with its task's name, folder, model and scope. Where several such
// task rows share those (tasks of one name queued to one folder), their
// file rows are dealt out in the order they were written, as each task's
// rows were: a file task takes one, a folder task as many as make up what
// it had still to move (what is left of each row: FILE_LEFT), the last task
// the rest; no file row is dropped. Rows read later (a salvage's later
// round) go on with the deal where it stood (`deal`, kept between rounds):
// a row written before the row that made up a task's share is that task's,
// one after it the next one's. A task row then counts the file rows it has;
// an unfinished file task that has none lost its one file, and a folder
// task with bytes still to move that has none lost files of a count not
// known (kUncountedMark).
// Rows of tasks made since (with ids of their own) are never touched, so
// rows read back later from a damaged file join only the tasks they were
// written with.
bool adoptLegacyRows(SqliteDatabase &db, LegacyDeal *kept = nullptr) {
  if (!db.exec(kAdoptUnscopedRows).ok() ||
      !db.exec("UPDATE tb_task_records SET task_uid = 'legacy-' || id WHERE task_uid IS NULL").ok())
    return false;
  const QChar sep(0x1f);
  const auto keyOf = [sep](const SqliteRow &row, const char *model) {
    return row.text("user") + sep + row.text("devicemac") + sep + QString::number(row.integer(model)) + sep +
           row.text("taskname") + sep + row.text("task_savepath");
  };
  LegacyDeal deal = kept ? *kept : LegacyDeal();
  QSet<QString> dealt;
  for (const std::vector<DealtTask> &tasks : std::as_const(deal))
    for (const DealtTask &task : tasks) dealt.insert(task.uid);
  // The tasks the deal does not know yet, with what they hold already.
  SqliteStatus s = db.query(
      "SELECT t.*, (SELECT count(*) FROM tb_transfer_records f WHERE " ROWS_OF_TASK
      ") AS held, (SELECT coalesce(sum(" FILE_LEFT "), 0) FROM tb_transfer_records f WHERE " ROWS_OF_TASK
      ") AS held_bytes, (SELECT coalesce(max(f.id), -1) FROM tb_transfer_records f WHERE " ROWS_OF_TASK
      ") AS held_last FROM tb_task_records t WHERE t.task_uid = 'legacy-' || t.id AND t.taskmode IN (0, 2, "
      "5, 7) ORDER BY t.id",
      {}, [&](const SqliteRow &row) {
        DealtTask task;
        task.uid = row.text("task_uid");
        if (dealt.contains(task.uid)) return;
        task.order = row.integer("id");
        task.isFile = row.integer("tasktype") == 0;
        task.left = row.integer("task_totallength") - row.integer("task_base_fininishedlength");
        task.taken = row.integer("held");
        task.bytes = row.integer("held_bytes");
        task.lastId = row.integer("held_last");
        std::vector<DealtTask> &tasks = deal[keyOf(row, "taskmode")];
        tasks.insert(
            std::upper_bound(tasks.begin(), tasks.end(), task,
                             [](const DealtTask &a, const DealtTask &b) { return a.order < b.order; }),
            task);
      });
  if (!s.ok()) return false;
  QHash<QString, std::vector<std::pair<qint64, qint64>>> files;  // id, what is left of it
  s = db.query("SELECT f.*, " FILE_LEFT
               " AS left_bytes FROM tb_transfer_records f WHERE f.task_uid IS NULL "
               "ORDER BY f.id",
               {}, [&](const SqliteRow &row) {
                 files[keyOf(row, "mode")].emplace_back(row.integer("id"), row.integer("left_bytes"));
               });
  if (!s.ok()) return false;
  const auto madeUp = [](const DealtTask &task) {
    return task.taken > 0 && (task.isFile || task.bytes >= task.left);
  };
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const auto owners = deal.find(it.key());
    if (owners == deal.end() || owners->empty()) continue;  // no task of theirs (yet)
    std::vector<DealtTask> &tasks = *owners;
    // A task that made up its share before a later task of its name was
    // read ends at its last row.
    for (size_t k = 0; k + 1 < tasks.size(); ++k)
      if (tasks[k].closedAt < 0 && madeUp(tasks[k])) tasks[k].closedAt = tasks[k].lastId;
    for (const auto &[id, left] : it.value()) {
      size_t k = 0;
      while (k + 1 < tasks.size() && tasks[k].closedAt >= 0 && tasks[k].closedAt < id) ++k;
      DealtTask &task = tasks[k];
      if (!db.exec("UPDATE tb_transfer_records SET task_uid = ? WHERE id = ?", {task.uid, id}).ok())
        return false;
      ++task.taken;
      task.bytes += left;
      task.lastId = std::max(task.lastId, id);
      if (k + 1 < tasks.size() && task.closedAt < 0 && madeUp(task)) task.closedAt = id;
    }
  }
  if (kept) *kept = std::move(deal);
  return db
      .exec(
          "UPDATE tb_task_records SET column1 = CASE WHEN tasktype != 0 AND task_totallength > "
          "task_base_fininishedlength AND NOT EXISTS (SELECT 1 FROM tb_transfer_records f WHERE f.task_uid = "
          "tb_task_records.task_uid AND f.mode = tb_task_records.taskmode) THEN ? ELSE column1 END, "
          "task_files = max((SELECT count(*) FROM tb_transfer_records f WHERE "
          "f.task_uid = tb_task_records.task_uid AND f.mode = tb_task_records.taskmode), CASE WHEN "
          "tasktype = 0 OR task_totallength > task_base_fininishedlength THEN 1 ELSE 0 END) "
          "WHERE task_files IS NULL AND taskmode IN (0, 2, 5, 7)",
          {kUncountedMark})
      .ok();
}

// What settling the file rows without a task row did.
struct Settled {
  qint64 rebuilt = 0;  // tasks made again from their rows
  qint64 removed = 0;  // rows that could not make a task: lost
  qint64 dropped = 0;  // rows of tasks the user finished or removed since they were read
  QSet<QString> rebuiltUids;
};

// File rows whose task row is not in the store, once no task row is still
// to be read: a row of a task that was read before (`known`) and has since
// been removed by the user, or of one finished since, goes with it; rows
// whose task row was lost make their task again from what they carry (its
// id, model, name, folder and scope; rows without ids, by those alone), its
// lengths from their own, marked as rebuilt (kRebuiltMark), so the user sees
// it and may send it again or remove it; a row that carries too little to
// make a task is removed, and counted. Rebuilt tasks take the lengths of the
// rows they hold (a row read later joins one).
std::optional<Settled> settleOrphans(SqliteDatabase &db, const QSet<QString> &known) {
  struct Group {
    QString uid, user, devicemac, name, savepath, firstFile;
    qint64 mode = 0, done = 0, left = 0;
    std::vector<qint64> ids;
  };
  Settled out;
  std::vector<Group> groups;
  QHash<QString, size_t> groupOf;
  std::vector<qint64> drop;
  const QChar sep(0x1f);
  SqliteStatus s = db.query(
      "SELECT f.id, f.task_uid, f.mode, f.user, f.devicemac, f.taskname, f.task_savepath, "
      "f.filename, " FILE_LEFT " AS left_bytes, " FILE_DONE
      " AS done_bytes, EXISTS (SELECT 1 FROM tb_task_records t WHERE t.task_uid = f.task_uid AND t.taskmode "
      "= f.mode + 1) AS finished FROM tb_transfer_records f WHERE NOT EXISTS (SELECT 1 FROM tb_task_records "
      "t WHERE " ROWS_OF_TASK ") ORDER BY f.id",
      {}, [&](const SqliteRow &row) {
        const qint64 id = row.integer("id");
        const QString uid = row.isNull("task_uid") ? QString() : row.text("task_uid");
        const qint64 mode = row.integer("mode");
        if (row.integer("finished") != 0 || (!uid.isEmpty() && known.contains(uid))) {
          drop.push_back(id);
          ++out.dropped;
          return;
        }
        if (row.isNull("user") || row.isNull("devicemac") || row.isNull("taskname") ||
            !(mode == 0 || mode == 2 || mode == 5 || mode == 7)) {
          drop.push_back(id);
          ++out.removed;
          return;
        }
        const QString key =
            row.text("user") + sep + row.text("devicemac") + sep + QString::number(mode) + sep +
            (uid.isEmpty() ? QStringLiteral("-") + row.text("taskname") + sep + row.text("task_savepath")
                           : QStringLiteral("+") + uid);
        auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
          Group g;
          g.uid = uid;
          g.user = row.text("user");
          g.devicemac = row.text("devicemac");
          g.name = row.text("taskname");
          g.savepath = row.text("task_savepath");
          g.firstFile = row.text("filename");
          g.mode = mode;
          found = groupOf.insert(key, groups.size());
          groups.push_back(std::move(g));
        }
        Group &g = groups[*found];
        g.ids.push_back(id);
        g.done += row.integer("done_bytes");
        g.left += row.integer("left_bytes");
      });
  if (!s.ok()) return std::nullopt;
  for (const qint64 id : drop)
    if (!db.exec("DELETE FROM tb_transfer_records WHERE id = ?", {id}).ok()) return std::nullopt;
  for (const Group &g : groups) {
    // One file of the task's name is a file task; anything else a folder's.
    const bool isFile = g.ids.size() == 1 && g.firstFile == g.name;
    if (!db.exec(
               "INSERT INTO tb_task_records (taskname, tasktype, taskmode, task_savepath, task_totallength, "
               "task_base_fininishedlength, completeTime, user, devicemac, column1, column2, task_uid, "
               "task_files) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?)",
               {g.name, qint64(isFile ? 0 : 1), g.mode, g.savepath, g.done + g.left, g.done, kNoValueText,
                g.user, g.devicemac, kRebuiltMark, g.uid.isEmpty() ? SqliteValue() : SqliteValue(g.uid),
                qint64(g.ids.size())})
             .ok())
      return std::nullopt;
    QString uid = g.uid;
    if (uid.isEmpty()) {
      // Rows without ids: the task is one of those from before, named as they are.
      if (!db.exec("UPDATE tb_task_records SET task_uid = 'legacy-' || id WHERE id = last_insert_rowid()")
               .ok())
        return std::nullopt;
      db.query("SELECT task_uid FROM tb_task_records WHERE id = last_insert_rowid()", {},
               [&](const SqliteRow &row) { uid = row.text("task_uid"); });
      for (const qint64 id : g.ids)
        if (!db.exec("UPDATE tb_transfer_records SET task_uid = ? WHERE id = ?", {uid, id}).ok())
          return std::nullopt;
    }
    DRVLOG("transfer store: the task %s was lost; made again from its %lld file rows", qPrintable(g.name),
           static_cast<long long>(g.ids.size()));
    out.rebuiltUids.insert(uid);
    ++out.rebuilt;
  }
  // A rebuilt task holds what its rows hold, those read later too.
#define ROWS_OF_ROW "f.task_uid = tb_task_records.task_uid AND f.mode = tb_task_records.taskmode"
  if (!db.exec("UPDATE tb_task_records SET task_files = (SELECT count(*) FROM tb_transfer_records f "
               "WHERE " ROWS_OF_ROW
               "), task_totallength = task_base_fininishedlength + (SELECT coalesce(sum(" FILE_LEFT
               "), 0) FROM tb_transfer_records f WHERE " ROWS_OF_ROW
               "), tasktype = CASE WHEN (SELECT count(*) "
               "FROM tb_transfer_records f WHERE " ROWS_OF_ROW
               ") > 1 THEN 1 ELSE tasktype END WHERE column1 = ? "
               "AND taskmode IN (0, 2, 5, 7)",
               {kRebuiltMark})
           .ok())
#undef ROWS_OF_ROW
    return std::nullopt;
  return out;
}

// The file rows the unfinished tasks of `uids` (all, when not given) count
// and do not hold: lost. Whether some are of a count not known (tasks from
// before counts were kept: at least one each).
std::pair<qint64, bool> filesShort(SqliteDatabase &db, const QSet<QString> *uids) {
  qint64 missing = 0;
  bool uncounted = false;
  db.query(
      "SELECT t.task_uid, t.column1, t.task_files - (SELECT count(*) FROM tb_transfer_records f "
      "WHERE " ROWS_OF_TASK
      ") AS short FROM tb_task_records t WHERE t.taskmode IN (0, 2, 5, 7) AND t.task_files IS NOT NULL",
      {}, [&](const SqliteRow &row) {
        const qint64 n = row.integer("short");
        if (n <= 0 || (uids && !uids->contains(row.text("task_uid")))) return;
        missing += n;
        uncounted = uncounted || row.text("column1") == kUncountedMark;
      });
  return {missing, uncounted};
}

// The unfinished tasks whose row ids are within the runs (all, when `all`).
QSet<QString> unfinishedTasks(SqliteDatabase &db, const std::vector<std::pair<qint64, qint64>> &runs,
                              bool all) {
  QSet<QString> uids;
  const auto add = [&](const SqliteRow &row) { uids.insert(row.text("task_uid")); };
  if (all) {
    db.query("SELECT task_uid FROM tb_task_records WHERE taskmode IN (0, 2, 5, 7) AND task_uid IS NOT NULL",
             {}, add);
    return uids;
  }
  for (const auto &[first, last] : runs)
    db.query(
        "SELECT task_uid FROM tb_task_records WHERE taskmode IN (0, 2, 5, 7) AND task_uid IS NOT NULL AND "
        "id BETWEEN ? AND ?",
        {first, last}, add);
  return uids;
}

#undef FILE_LEFT
#undef FILE_DONE
#undef ROWS_OF_TASK

// A fresh id for a task.
QString newTaskUid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString fileKey(const FileProgress &p) {
  const QChar sep(0x1f);
  return p.task.scope.user + sep + p.task.scope.devicemac + sep + QString::number(p.task.model) + sep +
         p.task.uid + sep + p.filename + sep + p.fullname;
}

}  // namespace

DBManager::Hold::~Hold() {
  m_release();
}

DBManager::DBManager(QString path, SalvageLimits salvageLimits)
    : m_path(std::move(path)), m_salvageLimits(std::move(salvageLimits)) {
  m_thread = std::thread([this] { run(); });
  // Startup opens the file on the store's thread, not the caller's.
  enqueue([this](SqliteDatabase &) { ensureOpen(); });
}

DBManager::~DBManager() {
  {
    std::lock_guard g(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void DBManager::run() {
  pthread_setname_np(pthread_self(), "transfer-db");
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty()) break;  // stopping, and everything queued is written
    Item item = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    lock.unlock();
    execute(item);
    lock.lock();
    m_busy = false;
  }
  m_db.close();
}

void DBManager::execute(Item &item) {
  if (item.batch) {
    if (!ensureOpen()) return;
    writeBatch(*item.batch);
    // Progress that met a damaged file goes to the fresh store.
    if (recoverFromDamage() && ensureOpen()) writeBatch(*item.batch);
  } else {
    item.job(m_db);
  }
  if (!item.lazy) syncWrites();
}

void DBManager::enqueue(Job job) {
  {
    std::lock_guard g(m_mutex);
    m_queue.push_back(Item{std::move(job), nullptr});
  }
  m_wake.notify_all();
}

void DBManager::enqueueLazy(Job job) {
  {
    std::lock_guard g(m_mutex);
    m_queue.push_back(Item{std::move(job), nullptr, true});
  }
  m_wake.notify_all();
}

void DBManager::syncWrites() {
  if (!m_db.isOpen() || m_db.totalChanges() == m_syncedChanges) return;
  if (const SqliteStatus synced = m_db.syncLog(); !synced.ok())
    DRVLOG("the store's log could not be synced: %d %s", synced.code, qPrintable(synced.message));
  else
    m_syncedChanges = m_db.totalChanges();
}

bool DBManager::tryEnqueue(Job job) {
  {
    std::lock_guard g(m_mutex);
    if (m_busy || !m_queue.empty()) return false;
    m_queue.push_back(Item{std::move(job), nullptr});
  }
  m_wake.notify_all();
  return true;
}

template <typename R>
R DBManager::call(const std::function<R(SqliteDatabase &)> &work, LockRule rule, R busy) {
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> result = promise->get_future();
  Job job = [this, work, promise](SqliteDatabase &db) {
    if (!ensureOpen()) {
      promise->set_value(R{});
      return;
    }
    R result = work(db);
    // Work that met a damaged file runs again on the fresh store.
    if (recoverFromDamage()) result = ensureOpen() ? work(db) : R{};
    syncWrites();  // the caller acts on what it hears: it is on the disk first
    promise->set_value(std::move(result));
  };
  if (rule == LockRule::TryOnce) {
    if (!tryEnqueue(std::move(job))) return busy;
  } else {
    enqueue(std::move(job));
  }
  return result.get();
}

std::unique_ptr<DBManager::Hold> DBManager::holdForTesting() {
  auto release = std::make_shared<std::promise<void>>();
  std::unique_ptr<Hold> hold(new Hold);
  hold->m_release = [release] { release->set_value(); };
  auto released = release->get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  enqueue([released, started](SqliteDatabase &) {
    started->set_value();
    released.wait();
  });
  running.wait();
  return hold;
}

void DBManager::setDamageHandler(DamageHandler handler) {
  std::optional<StoreDamage> untold;
  {
    std::lock_guard g(m_mutex);
    m_damageHandler = handler;
    if (handler) untold = std::exchange(m_untoldDamage, std::nullopt);
  }
  if (untold) handler(*untold);
}

void DBManager::flush() {
  call<bool>([](SqliteDatabase &) { return true; }, LockRule::Wait, false);
}

void DBManager::release() {
  enqueue([](SqliteDatabase &db) { db.close(); });
}

bool DBManager::recreate() {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> result = promise->get_future();
  enqueue([this, promise](SqliteDatabase &db) {
    db.close();
    for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(m_path + QLatin1String(suffix));
    forgetUnread();
    promise->set_value(ensureOpen());
  });
  return result.get();
}

std::optional<SqliteStatus> DBManager::lastOpenError() const {
  std::lock_guard g(m_mutex);
  return m_openError;
}

// ---- Opening ----

bool DBManager::ensureOpen() {
  if (m_db.isOpen()) return true;
  SqliteStatus status;
  // No store opens while a salvage's swap is left unfinished: a new empty
  // one would stand in the damaged file's place, which the swap's next
  // step could not move.
  const auto swapLeft = [this] {
    std::lock_guard g(m_mutex);
    m_openError = SqliteStatus{SQLITE_CANTOPEN, QStringLiteral("an earlier salvage cannot be finished")};
    return false;
  };
  if (!recoverSwap()) return swapLeft();
  if (!openOnce(status)) {
    DRVLOG("database open error! %d %s", status.code, qPrintable(status.message));
    // Only a damaged file is replaced, and what still reads of it is kept:
    // a permission problem, a full disk or a lock never costs the records.
    if (isDamaged(status.code)) {
      salvage(status.message);
      if (!recoverSwap()) return swapLeft();
      if (!openOnce(status)) DRVLOG("db always cannot open, fatal bug");
    }
  }
  if (m_db.isOpen() && !m_unreadLooked) {
    m_unreadLooked = true;
    resumeSalvage();
  }
  std::lock_guard g(m_mutex);
  if (m_db.isOpen())
    m_openError.reset();
  else
    m_openError = status;
  return m_db.isOpen();
}

// Opening counts only once the file has been read and checked: SQLite opens
// any file and reports a damaged one at its first statement.
bool DBManager::openOnce(SqliteStatus &status) {
  // The records are the user's alone; SQLite gives the -wal and -shm files
  // the database file's mode.
  LocalFs::ensurePrivateFolder(QFileInfo(m_path).absolutePath());
  LocalFs::makePrivateFile(m_path);
  for (const char *suffix : {"-wal", "-shm"})
    if (QFileInfo::exists(m_path + QLatin1String(suffix)))
      LocalFs::makePrivateFile(m_path + QLatin1String(suffix));
  status = m_db.open(m_path);
  if (!status.ok()) return false;
  m_syncedChanges = 0;
  status = m_db.exec("PRAGMA journal_mode = WAL");
  // A commit returns before the log reaches the disk; the store syncs it
  // itself (syncWrites) before a caller hears of a write it waits for and
  // after each queued write but the lazy ones, so what a caller acts on
  // outlives a power loss, and a folder's small files cost no sync each.
  if (status.ok()) status = m_db.exec("PRAGMA synchronous = NORMAL");
  if (status.ok()) status = quickCheck(m_db);
  if (status.ok() && (!createTables(m_db) || !migrate(m_db)))
    status = {SQLITE_ERROR, QStringLiteral("schema")};
  m_db.takeDamage();  // judged by the status here
  if (!status.ok()) m_db.close();
  return status.ok();
}

SqliteStatus DBManager::quickCheck(SqliteDatabase &db) {
  QStringList problems;
  const SqliteStatus read =
      db.query("PRAGMA quick_check", {}, [&](const SqliteRow &row) { problems << row.text("quick_check"); });
  if (!read.ok()) return read;
  if (problems == QStringList{QStringLiteral("ok")}) return {};
  return {SQLITE_CORRUPT, problems.mid(0, 3).join(QStringLiteral("; "))};
}

bool DBManager::createTables(SqliteDatabase &db) {
  bool ok = true;
  for (const char *sql : {kCreateTaskTable, kCreateFileTable}) {
    const SqliteStatus status = db.exec(sql);
    if (!status.ok()) {
      DRVLOG("error when creating db table");
      ok = false;
    }
  }
  return ok;
}

bool DBManager::migrate(SqliteDatabase &db) {
  qint64 version = 0;
  db.query("PRAGMA user_version", {}, [&](const SqliteRow &row) { version = row.integer("user_version"); });
  const auto apply = [&db](const auto &steps) {
    return transaction(db, [&db, &steps] {
      for (const char *sql : steps) {
        if (!db.exec(sql).ok()) return false;
      }
      return true;
    });
  };
  if (version < 1 && !apply(kMigrationV1)) return false;
  if (version < 2 && !apply(kMigrationV2)) return false;
  if (version < 3 && !apply(kMigrationV3)) return false;
  if (version < 4 && !transaction(db, [&db] {
        for (const char *sql : kMigrationV4)
          if (!db.exec(sql).ok()) return false;
        return adoptLegacyRows(db) && db.exec("PRAGMA user_version = 4").ok();
      }))
    return false;
  // An older client that wrote to this store since (the user went back to
  // it for a while) left rows without task ids: they get theirs as the rows
  // from before version 4 did, so no task of theirs reads back without its
  // files or stays beyond removal.
  if (version < 4) return true;  // every row has its id from the step above
  bool idless = false;
  db.query(
      "SELECT 1 AS idless WHERE EXISTS (SELECT 1 FROM tb_task_records WHERE task_uid IS NULL) OR EXISTS "
      "(SELECT 1 FROM tb_transfer_records WHERE task_uid IS NULL)",
      {}, [&](const SqliteRow &) { idless = true; });
  // Not a reason to refuse the store: those rows stay as they are until a
  // later start.
  if (idless && !transaction(db, [&db] { return adoptLegacyRows(db); }))
    DRVLOG("transfer store: rows without task ids could not be given theirs");
  return true;
}

bool DBManager::recoverFromDamage() {
  if (!m_db.takeDamage()) return false;
  salvage(QStringLiteral("database disk image is malformed"));
  return true;
}

void DBManager::salvage(const QString &reason) {
  m_db.close();
  // What this salvage leaves unread is for a later start, not this one.
  m_unreadLooked = true;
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
    SalvageBudget budget(limitsFor(m_path, m_salvageLimits));
    // Salvages before this one may still have rows to read into the store.
    const UnreadRows others = mergedNotes(unreadNotes(), QString());
    LegacyDeal deal;
    Settled settled;
    std::pair<qint64, bool> lost{0, false};
    QSet<QString> known;
    built = LocalFs::makePrivateFile(fresh) && target.open(fresh).ok() && createTables(target) &&
            migrate(target) && transaction(target, [&] {
              round = copyWhatReads(m_path, target, budget, nullptr);
              const UnreadRows left = UnreadRows::of(round.tables);
              if (round.cutShort) keepIdsFree(target, left);
              if (!adoptLegacyRows(target, &deal)) return false;
              if (!(round.cutShort && left.tasksLeft()) && !others.tasksLeft()) {
                const std::optional<Settled> done = settleOrphans(target, others.known);
                if (!done) return false;
                settled = *done;
                if (!round.cutShort && others.empty()) lost = filesShort(target, nullptr);
              }
              known = unfinishedTasks(target, {}, true);
              return true;
            });
    if (built) {
      damage.keptTasks = round.tables[0].kept;
      damage.keptFiles = std::max<qint64>(round.tables[1].kept - settled.removed - settled.dropped, 0);
      damage.rebuiltTasks = settled.rebuilt;
      damage.lostFiles = settled.removed + lost.first;
      damage.lostFilesAtLeast = lost.second;
    }
    // What was not looked at is not known to be lost: it is read again at a
    // later start, from the file set aside.
    if (round.cutShort) {
      damage.cutShort = true;
      unread = UnreadRows::of(round.tables);
      unread.deal = std::move(deal);
      unread.known = std::move(known);
      damage.unreadRows = unread.count();
    }
    unreadable = describeUnreadable(round.tables, round.cutShort, m_salvageLimits);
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
    // or absent, never an empty file that the next start drops.
    QFile planFile(part);
    planned = LocalFs::makePrivateFile(part) && planFile.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              planFile.write(plan) == plan.size() && planFile.flush() && ::fsync(planFile.handle()) == 0;
  }
  if (!planned || !QFile::rename(part, planPath)) {
    // Nothing moved: the damaged file stays, and is salvaged again later.
    DRVLOG("transfer store: the salvage cannot be put in place");
    QFile::remove(part);
    QFile::remove(fresh);
    return;
  }
  swapStep(SwapStep::Planned);
  if (!finishSwap()) return;
  tellDamage(damage, unreadable);
}

void DBManager::swapStep(SwapStep step) {
  if (m_salvageLimits.swapStep) m_salvageLimits.swapStep(int(step));
}

// A salvage's swap left unfinished (the process ended in it) is finished:
// its plan names where the damaged file goes, whether a fresh store takes
// its place and what is still to read of it. A fresh store without a plan
// was not complete: it goes, and the damaged file (still in place) is
// salvaged again. False when a step fails: the store is not opened then.
bool DBManager::recoverSwap() {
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
bool DBManager::finishSwap() {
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
  const UnreadRows unread = UnreadRows::parse(plan.mid(head[0].size() + head[1].size() + 2));
  if (!unread.empty() && !unread.save(target + DBManager::kUnreadSuffix))
    DRVLOG("transfer store: what was not read of %s cannot be noted", qPrintable(target));
  swapStep(SwapStep::Noted);
  QFile::remove(planPath);
  return true;
}

void DBManager::tellDamage(const StoreDamage &damage, const QStringList &unreadable) {
  const QStringList shown = unreadable.mid(0, 8);
  DRVLOG(
      "transfer store %s (%s): kept %lld task rows and %lld file rows; rebuilt %lld tasks from their file "
      "rows; %s%lld file records lost; unreadable: %s%s; the damaged file is kept as %s",
      damage.resumed ? "salvage resumed" : "damaged", qPrintable(damage.reason),
      static_cast<long long>(damage.keptTasks), static_cast<long long>(damage.keptFiles),
      static_cast<long long>(damage.rebuiltTasks), damage.lostFilesAtLeast ? "at least " : "",
      static_cast<long long>(damage.lostFiles),
      unreadable.isEmpty() ? "nothing" : qPrintable(shown.join(QStringLiteral(", "))),
      unreadable.size() > shown.size()
          ? qPrintable(QStringLiteral(" and %1 more").arg(unreadable.size() - shown.size()))
          : "",
      qPrintable(damage.setAside));
  DamageHandler handler;
  {
    std::lock_guard g(m_mutex);
    handler = m_damageHandler;
    if (!handler) m_untoldDamage = damage;  // told when a handler comes
  }
  if (handler) handler(damage);
}

// Reads again, into the open store, what an earlier salvage did not reach of
// each damaged file set aside beside it ("<file>.unread" names it), within a
// budget of its own. A file the user removed is forgotten; one read as far
// as it reads is no longer noted; one cut short again keeps what is still
// unread for the start after.
QStringList DBManager::unreadNotes() const {
  const QFileInfo store(m_path);
  QStringList notes;
  for (const QString &name : QDir(store.absolutePath())
                                 .entryList({store.fileName() + QStringLiteral(".bad*") + kUnreadSuffix},
                                            QDir::Files | QDir::Hidden, QDir::Name))
    notes << store.absolutePath() + QLatin1Char('/') + name;
  return notes;
}

// Records the user cleared are not read back from a file set aside.
void DBManager::forgetUnread() {
  for (const QString &note : unreadNotes()) QFile::remove(note);
}

void DBManager::resumeSalvage() {
  // Notes whose file set aside is gone: the task rows they were still to
  // read never will be, and the tasks they read before.
  QString gone;
  QSet<QString> goneKnown;
  for (const QString &note : unreadNotes()) {
    const QString bad = note.chopped(DBManager::kUnreadSuffix.size());
    const UnreadRows pending = UnreadRows::load(note);
    if (!QFileInfo::exists(bad) || pending.empty()) {
      if (!QFileInfo::exists(bad)) {
        gone = bad;
        goneKnown.unite(pending.known);
      }
      QFile::remove(note);
      continue;
    }
    StoreDamage damage;
    damage.reason = QStringLiteral("records not read at an earlier start");
    damage.resumed = true;
    damage.setAside = bad;
    SalvageRound round;
    SalvageBudget budget(limitsFor(bad, m_salvageLimits));
    const UnreadRows others = mergedNotes(unreadNotes(), note);
    LegacyDeal deal = pending.deal;
    QSet<QString> known = pending.known;
    Settled settled;
    std::pair<qint64, bool> lost{0, false};
    const bool written = transaction(m_db, [&] {
      round = copyWhatReads(bad, m_db, budget, &pending);
      const UnreadRows left = UnreadRows::of(round.tables);
      if (round.cutShort) keepIdsFree(m_db, left);
      if (!adoptLegacyRows(m_db, &deal)) return false;
      known.unite(unfinishedTasks(m_db, pending.runs[0], pending.all[0]));
      // A file row read now goes back only into the task it was written
      // with, and only while that task is still unfinished in the store: a
      // task the user removed or finished since (its row gone, or finished)
      // or made anew (another id) takes none of it. While task rows are
      // still to be read, a row whose task may be among them waits; once
      // none is, a row whose task row never read makes that task again.
      if ((round.cutShort && left.tasksLeft()) || others.tasksLeft()) return true;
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
    damage.keptTasks = round.tables[0].kept;
    damage.keptFiles = std::max<qint64>(round.tables[1].kept - settled.dropped - settled.removed, 0);
    damage.rebuiltTasks = settled.rebuilt;
    damage.lostFiles = settled.removed + lost.first;
    damage.lostFilesAtLeast = lost.second;
    if (settled.dropped > 0)
      DRVLOG("transfer store: %lld file rows read again belong to no task that is still there; dropped",
             static_cast<long long>(settled.dropped));
    damage.cutShort = round.cutShort;
    const QStringList unreadable = describeUnreadable(round.tables, round.cutShort, m_salvageLimits);
    damage.unreadableRuns = unreadable.size();
    if (round.cutShort) {
      UnreadRows left = UnreadRows::of(round.tables);
      left.deal = std::move(deal);
      left.known = std::move(known);
      damage.unreadRows = left.count();
      left.save(note);
    } else {
      QFile::remove(note);
    }
    tellDamage(damage, unreadable);
  }
  if (!gone.isEmpty()) settleWithoutSetAside(gone, goneKnown);
  settleLeftByEarlierSalvage();
}

// File rows whose task rows no note will read any more make their tasks
// again (or go, counted) as a salvage's would, with `alsoRun` in the same
// transaction; nothing happens while a note still has task rows to read.
// The damage to tell, when there is any: the tasks rebuilt, the rows lost.
std::optional<StoreDamage> DBManager::settleLooseRows(const QSet<QString> &known, const char *alsoRun) {
  const UnreadRows others = mergedNotes(unreadNotes(), QString());
  if (others.tasksLeft()) return std::nullopt;
  Settled settled;
  const bool written = transaction(m_db, [&] {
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
  return damage;
}

// A store salvaged by an earlier build may hold file rows whose task rows
// that salvage lost and left as they were: they are settled once, and the
// store's version says it was done, so no later start reads for them (a
// start that cannot settle them yet tries again at the next).
void DBManager::settleLeftByEarlierSalvage() {
  qint64 version = 0;
  m_db.query("PRAGMA user_version", {}, [&](const SqliteRow &row) { version = row.integer("user_version"); });
  if (version >= 5) return;
  std::optional<StoreDamage> damage = settleLooseRows({}, "PRAGMA user_version = 5");
  if (!damage) return;
  damage->reason = QStringLiteral("file rows an earlier salvage left without their tasks");
  damage->leftByEarlierSalvage = true;
  tellDamage(*damage, {});
}

// File rows that waited for task rows of a file set aside that is gone
// would wait for good: they are settled once no note is left to read task
// rows.
void DBManager::settleWithoutSetAside(const QString &gone, const QSet<QString> &known) {
  std::optional<StoreDamage> damage = settleLooseRows(known, nullptr);
  if (!damage) return;
  damage->reason = QStringLiteral("records not read before the file set aside was removed");
  damage->resumed = true;
  damage->setAside = gone;
  // What the file still held is not known: the rest cannot be read.
  damage->unreadableRuns = 1;
  tellDamage(*damage, {QStringLiteral("what the removed file set aside still held")});
}

bool DBManager::transaction(const std::function<bool()> &body) {
  return transaction(m_db, body);
}

bool DBManager::transaction(SqliteDatabase &db, const std::function<bool()> &body) {
  if (!db.exec("BEGIN IMMEDIATE").ok()) return false;
  if (body() && db.exec("COMMIT").ok()) return true;
  db.exec("ROLLBACK");
  return false;
}

// ---- Operations ----

bool DBManager::insertTransferRecord(const RecordScope &scope, const TaskRecordRow &task,
                                     const std::vector<FileRecordRow> &files) {
  return call<bool>(
      [this, &scope, &task, &files](SqliteDatabase &db) { return insertRows(db, scope, task, files); },
      LockRule::Wait, false);
}

void DBManager::queueTransferRecord(const RecordScope &scope, const TaskRecordRow &task,
                                    std::vector<FileRecordRow> files) {
  enqueue([this, scope, task, files = std::move(files)](SqliteDatabase &db) {
    if (!ensureOpen()) return;
    insertRows(db, scope, task, files);
    if (recoverFromDamage() && ensureOpen()) insertRows(db, scope, task, files);
  });
}

bool DBManager::insertRows(SqliteDatabase &db, const RecordScope &scope, const TaskRecordRow &task,
                           const std::vector<FileRecordRow> &files) {
  return transaction([&] { return writeRows(db, scope, task, files); });
}

bool DBManager::writeRows(SqliteDatabase &db, const RecordScope &scope, const TaskRecordRow &task,
                          const std::vector<FileRecordRow> &files) {
  {
    const QString uid = task.uid.isEmpty() ? newTaskUid() : task.uid;
    const bool finished = isFinishedModel(task.taskmode);
    if (!finished) {
      for (const FileRecordRow &f : files) {
        const SqliteValue offset = f.offset ? SqliteValue(*f.offset) : SqliteValue();
        const SqliteValue validator = f.validator ? SqliteValue(*f.validator) : SqliteValue();
        const SqliteValue total = f.total ? SqliteValue(*f.total) : SqliteValue();
        const SqliteValue finalChunk = f.finalChunk ? SqliteValue(*f.finalChunk) : SqliteValue();
        const SqliteStatus s = db.exec(kInsertFile, {f.filename,
                                                     f.fullname,
                                                     f.fileurl,
                                                     f.filepath,
                                                     f.fileSize,
                                                     f.fileType,
                                                     f.completeTime,
                                                     f.fileLength,
                                                     qint64(f.mode),
                                                     f.exist,
                                                     f.progress,
                                                     f.pid,
                                                     QString(),
                                                     QString(),
                                                     task.taskname,
                                                     scope.user,
                                                     scope.devicemac,
                                                     task.savepath,
                                                     offset,
                                                     validator,
                                                     total,
                                                     finalChunk,
                                                     uid});
        if (!s.ok()) {
          DRVLOG("insert sql error: %s", qPrintable(f.filename));
          return false;
        }
      }
    }
    // An unfinished task counts the file rows written with it.
    const SqliteValue fileCount = finished ? SqliteValue() : SqliteValue(qint64(files.size()));
    const SqliteValue overwrite = task.overwrite ? SqliteValue(qint64(*task.overwrite)) : SqliteValue();
    const SqliteStatus s =
        db.exec(kInsertTask, {task.taskname, task.tasktype, qint64(task.taskmode), task.savepath,
                              task.totalLength, task.baseFinishedLength, task.completeTime, QString(),
                              QString(), scope.user, scope.devicemac, uid, fileCount, overwrite});
    if (!s.ok()) DRVLOG("insert sql error: %s", qPrintable(task.taskname));
    return s.ok();
  }
}

std::optional<std::vector<StoredTask>> DBManager::queryTransferRecord(const RecordScope &scope, qint32 model,
                                                                      LockRule rule) {
  using Result = std::optional<std::vector<StoredTask>>;
  return call<Result>(
      [&scope, model](SqliteDatabase &db) -> Result {
        std::vector<StoredTask> tasks;
        SqliteStatus s =
            db.query(kQueryTasks, {scope.user, scope.devicemac, qint64(model)}, [&](const SqliteRow &row) {
              TaskRecordRow t;
              t.taskname = row.text("taskname");
              t.tasktype = row.integer("tasktype");
              t.taskmode = qint32(row.integer("taskmode"));
              t.savepath = row.text("task_savepath");
              t.totalLength = row.integer("task_totallength");
              t.baseFinishedLength = row.integer("task_base_fininishedlength");
              t.completeTime = row.text("completeTime");
              t.uid = row.text("task_uid");
              if (!row.isNull("task_files")) t.fileCount = row.integer("task_files");
              if (!row.isNull("task_overwrite")) t.overwrite = row.integer("task_overwrite") != 0;
              const QString mark = row.text("column1");
              t.rebuilt = mark == kRebuiltMark;
              t.filesUncounted = mark == kUncountedMark;
              tasks.push_back({std::move(t), {}});
            });
        if (!s.ok()) return std::nullopt;
        if (isFinishedModel(model)) return tasks;
        for (StoredTask &stored : tasks) {
          s = db.query(kQueryFiles, {stored.task.uid, qint64(model), scope.user, scope.devicemac},
                       [&](const SqliteRow &row) {
                         FileRecordRow f;
                         f.filename = row.text("filename");
                         f.fullname = row.text("fullname");
                         f.fileurl = row.text("fileurl");
                         f.filepath = row.text("filepath");
                         f.fileSize = row.text("fileSize");
                         f.fileType = row.text("fileType");
                         f.completeTime = row.text("completeTime");
                         f.fileLength = row.integer("fileLength");
                         f.mode = qint32(row.integer("mode"));
                         f.exist = row.integer("exist");
                         f.progress = row.real("progress");
                         f.pid = row.text("pid");
                         if (!row.isNull("file_offset")) f.offset = row.integer("file_offset");
                         if (!row.isNull("file_validator")) f.validator = row.text("file_validator");
                         if (!row.isNull("file_total")) f.total = row.integer("file_total");
                         if (!row.isNull("final_chunk")) f.finalChunk = row.integer("final_chunk");
                         stored.files.push_back(std::move(f));
                       });
          if (!s.ok()) return std::nullopt;
        }
        return tasks;
      },
      rule, std::nullopt);
}

void DBManager::updateTransferRecord(const FileProgress &progress) {
  const QString key = fileKey(progress);
  {
    std::lock_guard g(m_mutex);
    if (m_queue.empty() || !m_queue.back().batch)
      m_queue.push_back(Item{nullptr, std::make_unique<ProgressBatch>(), true});
    // A point a transfer resumes from is synced once written.
    if (progress.resumePoint) m_queue.back().lazy = false;
    ProgressBatch &batch = *m_queue.back().batch;
    const auto found = batch.byFile.constFind(key);
    if (found != batch.byFile.constEnd()) {
      batch.updates[*found] = progress;
    } else {
      batch.byFile.insert(key, batch.updates.size());
      batch.updates.push_back(progress);
    }
  }
  m_wake.notify_all();
}

// One transaction per batch. A task's finished length is written once, with
// the value of its latest update, after its files.
void DBManager::writeBatch(ProgressBatch &batch) {
  transaction([&] {
    QHash<QString, size_t> taskIndex;
    std::vector<const FileProgress *> tasks;  // each task's latest update, in first-seen order
    const QChar sep(0x1f);
    for (const FileProgress &p : batch.updates) {
      const TaskKey &k = p.task;
      const SqliteValue finalChunk = p.finalChunk ? SqliteValue(*p.finalChunk) : SqliteValue();
      if (!m_db.exec(kUpdateFile, {p.progress, p.pid, p.offset, finalChunk, k.uid, qint64(k.model),
                                   p.filename, p.fullname, k.scope.user, k.scope.devicemac})
               .ok()) {
        DRVLOG("updateTransferRecord failed");
        return false;
      }
      const QString taskKey =
          k.scope.user + sep + k.scope.devicemac + sep + QString::number(k.model) + sep + k.uid;
      const auto found = taskIndex.constFind(taskKey);
      if (found == taskIndex.constEnd()) {
        taskIndex.insert(taskKey, tasks.size());
        tasks.push_back(&p);
      } else {
        tasks[*found] = &p;
      }
    }
    for (const FileProgress *p : tasks) {
      const TaskKey &k = p->task;
      const SqliteValue overwrite = p->overwrite ? SqliteValue(qint64(*p->overwrite)) : SqliteValue();
      if (!m_db.exec(kUpdateTask, {p->baseFinishedLength, overwrite, kRebuiltMark, k.uid, qint64(k.model),
                                   k.scope.user, k.scope.devicemac})
               .ok()) {
        DRVLOG("updateTaskRecord failed");
        return false;
      }
    }
    return true;
  });
}

bool DBManager::writePartialOrigin(SqliteDatabase &db, const TaskKey &k, const QString &filename,
                                   const QString &fullname, const std::optional<QString> &validator,
                                   std::optional<qint64> total) {
  const SqliteValue v = validator ? SqliteValue(*validator) : SqliteValue();
  const SqliteValue t = total ? SqliteValue(*total) : SqliteValue();
  const bool ok = db.exec(kUpdatePartial,
                          {v, t, k.uid, qint64(k.model), filename, fullname, k.scope.user, k.scope.devicemac})
                      .ok();
  if (!ok) DRVLOG("keeping the partial file's origin failed");
  return ok;
}

bool DBManager::keepPartialOrigin(const TaskKey &k, const QString &filename, const QString &fullname,
                                  const std::optional<QString> &validator, std::optional<qint64> total) {
  return call<bool>(
      [&](SqliteDatabase &db) { return writePartialOrigin(db, k, filename, fullname, validator, total); },
      LockRule::Wait, false);
}

std::vector<bool> DBManager::writeFinalChunks(SqliteDatabase &db, const std::vector<FinalChunkMark> &marks) {
  std::vector<bool> kept(marks.size(), false);
  const bool ok = transaction([&] {
    for (size_t i = 0; i < marks.size(); ++i) {
      const FinalChunkMark &m = marks[i];
      const TaskKey &k = m.task;
      const SqliteValue value = m.offset ? SqliteValue(*m.offset) : SqliteValue();
      if (!db.exec(kUpdateFinalChunk,
                   {value, k.uid, qint64(k.model), m.filename, m.fullname, k.scope.user, k.scope.devicemac})
               .ok())
        return false;
      // A row that is not there keeps nothing: the mark is not written.
      kept[i] = db.changes() > 0;
      if (!kept[i]) {
        DRVLOG("the last chunk of %s has no record to be kept in", qPrintable(m.filename));
        continue;
      }
      if (m.overwrite && !db.exec(kUpdateTaskOverwrite, {qint64(*m.overwrite), k.uid, qint64(k.model),
                                                         k.scope.user, k.scope.devicemac})
                              .ok())
        return false;
    }
    return true;
  });
  if (!ok) {
    DRVLOG("keeping the upload's last chunk failed");
    return std::vector<bool>(marks.size(), false);
  }
  return kept;
}

std::vector<bool> DBManager::keepFinalChunks(const std::vector<FinalChunkMark> &marks) {
  return call<std::vector<bool>>([this, &marks](SqliteDatabase &db) { return writeFinalChunks(db, marks); },
                                 LockRule::Wait, std::vector<bool>(marks.size(), false));
}

void DBManager::queueFinalChunks(std::vector<FinalChunkMark> marks,
                                 std::function<void(const std::vector<bool> &)> done) {
  // Marks ahead of files not sent yet: one a power loss takes back is a
  // file the upload looks for on the device as for a lost answer.
  enqueueLazy([this, marks = std::move(marks), done = std::move(done)](SqliteDatabase &db) {
    std::vector<bool> kept(marks.size(), false);
    if (ensureOpen()) {
      kept = writeFinalChunks(db, marks);
      if (recoverFromDamage())
        kept = ensureOpen() ? writeFinalChunks(db, marks) : std::vector<bool>(marks.size());
    }
    if (done) done(kept);
  });
}

void DBManager::queuePartialOrigin(const TaskKey &k, const QString &filename, const QString &fullname,
                                   const std::optional<QString> &validator, std::optional<qint64> total) {
  enqueue([this, k, filename, fullname, validator, total](SqliteDatabase &db) {
    if (!ensureOpen()) return;
    writePartialOrigin(db, k, filename, fullname, validator, total);
    if (recoverFromDamage() && ensureOpen()) writePartialOrigin(db, k, filename, fullname, validator, total);
  });
}

bool DBManager::deleteTaskRecords(const TaskKey &k) {
  return call<bool>(
      [this, &k](SqliteDatabase &db) {
        const bool ok = transaction([&] { return deleteTaskRows(db, k); });
        if (!ok) DRVLOG("error when delete db table");
        return ok;
      },
      LockRule::Wait, false);
}

bool DBManager::finishTransferRecord(const TaskKey &unfinished, const TaskRecordRow &finished) {
  return call<bool>(
      [this, &unfinished, &finished](SqliteDatabase &db) {
        const bool ok = transaction(
            [&] { return deleteTaskRows(db, unfinished) && writeRows(db, unfinished.scope, finished, {}); });
        if (!ok) DRVLOG("error when finish db record");
        return ok;
      },
      LockRule::Wait, false);
}

bool DBManager::deleteTaskRows(SqliteDatabase &db, const TaskKey &k) {
  return db.exec(kDeleteTaskFiles, {k.uid, qint64(k.model), k.scope.user, k.scope.devicemac}).ok() &&
         db.exec(kDeleteTask, {k.uid, qint64(k.model), k.scope.user, k.scope.devicemac}).ok();
}

bool DBManager::deleteFileRecord(const TaskKey &k, const QString &filename, const QString &fullname,
                                 qint64 baseFinishedLength) {
  return call<bool>(
      [this, &k, &filename, &fullname, baseFinishedLength](SqliteDatabase &db) {
        return deleteFileRow(db, k, filename, fullname, baseFinishedLength);
      },
      LockRule::Wait, false);
}

void DBManager::queueDeleteFileRecord(const TaskKey &k, const QString &filename, const QString &fullname,
                                      qint64 baseFinishedLength) {
  // A folder's file done, one of many: its row reaches the disk with the
  // next synced write (a row a power loss brings back costs that file's
  // transfer again, or for an upload the device's look-up, never a record).
  enqueueLazy([this, k, filename, fullname, baseFinishedLength](SqliteDatabase &db) {
    if (ensureOpen()) deleteFileRow(db, k, filename, fullname, baseFinishedLength);
  });
}

bool DBManager::deleteFileRow(SqliteDatabase &db, const TaskKey &k, const QString &filename,
                              const QString &fullname, qint64 baseFinishedLength) {
  const bool ok = transaction([&] {
    if (!db.exec(kDeleteFile, {k.uid, qint64(k.model), filename, fullname, k.scope.user, k.scope.devicemac})
             .ok())
      return false;
    const qint64 removed = db.changes();
    return db
        .exec(kCountFileDone,
              {baseFinishedLength, removed, k.uid, qint64(k.model), k.scope.user, k.scope.devicemac})
        .ok();
  });
  if (!ok) DRVLOG("error when delete db table");
  return ok;
}

bool DBManager::deleteTransferAllRecordsOfuser(const RecordScope &scope, qint32 model) {
  return call<bool>(
      [this, &scope, model](SqliteDatabase &db) {
        const bool ok = transaction([&] {
          return db.exec(kDeleteUserFiles, {qint64(model), scope.user, scope.devicemac}).ok() &&
                 db.exec(kDeleteUserTasks, {scope.user, scope.devicemac, qint64(model)}).ok();
        });
        if (!ok) DRVLOG("error when delete user db table");
        return ok;
      },
      LockRule::Wait, false);
}

bool DBManager::deleteTransferAllRecords() {
  return call<bool>(
      [this](SqliteDatabase &db) {
        const bool ok = transaction([&] { return db.exec(kEmptyFiles).ok() && db.exec(kEmptyTasks).ok(); });
        if (!ok) DRVLOG("error when delete all db table");
        if (ok) forgetUnread();
        return ok;
      },
      LockRule::Wait, false);
}
