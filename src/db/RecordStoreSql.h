#pragma once
// What the parts of the transfer record store share of its SQL: the marks a
// task row may carry, the table names, what a file row has left to move and
// what of it counts as done, how file rows name their task, and one
// transaction. The rows themselves are described in TransferRecordRows.h.

#include "db/SqliteDatabase.h"

#include <QString>

#include <functional>

// The two tables, in the order a salvage reads them and its note names them.
inline constexpr const char *kRecordTables[2] = {"tb_task_records", "tb_transfer_records"};

// What is left to move of a file row "f": of an upload what the device
// does not hold yet (rows from before exact offsets were kept: what their
// progress gives), of a download the whole file (a task's finished length
// counts only its files complete).
#define RECORD_FILE_LEFT                                                                             \
  "(CASE WHEN f.mode IN (2, 7) THEN max(f.fileLength - coalesce(f.file_offset, CAST(f.fileLength * " \
  "f.progress AS INTEGER)), 0) ELSE f.fileLength END)"
// The bytes of a file row "f" that count in its task's finished length.
#define RECORD_FILE_DONE                                                                            \
  "(CASE WHEN f.mode IN (2, 7) THEN min(coalesce(f.file_offset, CAST(f.fileLength * f.progress AS " \
  "INTEGER)), f.fileLength) ELSE 0 END)"
#define RECORD_ROWS_OF_TASK "f.task_uid = t.task_uid AND f.mode = t.taskmode"

// Marks in a task row's "column1", which no client writes otherwise: the
// task row was lost and made again from its file rows, or it is from before
// tasks counted their files and lost files of an unknown count.
inline const QString kRebuiltMark = QStringLiteral("rebuilt");
inline const QString kUncountedMark = QStringLiteral("uncounted");

// File rows without a scope take the scope of the first task row of the same
// name and model, which is what they were read with before rows had one.
inline constexpr const char *kAdoptUnscopedRows =
    "UPDATE tb_transfer_records SET "
    "user = (SELECT t.user FROM tb_task_records t WHERE t.taskname = tb_transfer_records.taskname "
    "AND t.taskmode = tb_transfer_records.mode ORDER BY t.id LIMIT 1), "
    "devicemac = (SELECT t.devicemac FROM tb_task_records t WHERE t.taskname = tb_transfer_records.taskname "
    "AND t.taskmode = tb_transfer_records.mode ORDER BY t.id LIMIT 1), "
    "task_savepath = (SELECT t.task_savepath FROM tb_task_records t WHERE t.taskname = "
    "tb_transfer_records.taskname AND t.taskmode = tb_transfer_records.mode ORDER BY t.id LIMIT 1) "
    "WHERE user IS NULL";
// Runs body inside one transaction: committed when it answers true, rolled
// back otherwise.
inline bool inTransaction(SqliteDatabase &db, const std::function<bool()> &body) {
  if (!db.exec("BEGIN IMMEDIATE").ok()) return false;
  if (body() && db.exec("COMMIT").ok()) return true;
  db.exec("ROLLBACK");
  return false;
}
