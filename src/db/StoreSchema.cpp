#include "db/StoreSchema.h"

#include "common/LogHelpers.h"
#include "db/LegacyDeal.h"
#include "db/RecordStoreSql.h"

namespace {

// The tables as the client has always created them; later columns come from
// the steps of the ladder (kMigrationV1 on), so a file written by any version opens.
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
}  // namespace

namespace StoreSchema {

bool createTables(SqliteDatabase &db) {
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

bool migrate(SqliteDatabase &db, bool adoptIdless) {
  const qint64 version = StoreSchema::version(db);
  const auto apply = [&db](const auto &steps) {
    return inTransaction(db, [&db, &steps] {
      for (const char *sql : steps) {
        if (!db.exec(sql).ok()) return false;
      }
      return true;
    });
  };
  if (version < 1 && !apply(kMigrationV1)) return false;
  if (version < 2 && !apply(kMigrationV2)) return false;
  if (version < 3 && !apply(kMigrationV3)) return false;
  if (version < 4 && !inTransaction(db, [&db] {
        for (const char *sql : kMigrationV4)
          if (!db.exec(sql).ok()) return false;
        return adoptLegacyRows(db) && db.exec("PRAGMA user_version = 4").ok();
      }))
    return false;
  // An older client that wrote to this store since (the user went back to
  // it for a while) left rows without task ids: they get theirs as the rows
  // from before version 4 did, so no task of theirs reads back without its
  // files or stays beyond removal.
  // Every row has its id from the step above; or a salvage's note deals them.
  if (version < 4 || !adoptIdless) return true;
  bool idless = false;
  db.query(
      "SELECT 1 AS idless WHERE EXISTS (SELECT 1 FROM tb_task_records WHERE task_uid IS NULL) OR EXISTS "
      "(SELECT 1 FROM tb_transfer_records WHERE task_uid IS NULL)",
      {}, [&](const SqliteRow &) { idless = true; });
  // Not a reason to refuse the store: those rows stay as they are until a
  // later start.
  if (idless && !inTransaction(db, [&db] { return adoptLegacyRows(db); }))
    DRVLOG("transfer store: rows without task ids could not be given theirs");
  return true;
}

qint64 version(SqliteDatabase &db) {
  qint64 version = 0;
  db.query("PRAGMA user_version", {}, [&](const SqliteRow &row) { version = row.integer("user_version"); });
  return version;
}

void settleVersion5(SqliteDatabase &db, const std::function<void(const char *setVersion)> &settle) {
  if (version(db) >= kSettledVersion) return;
  settle("PRAGMA user_version = 5");
}

}  // namespace StoreSchema
