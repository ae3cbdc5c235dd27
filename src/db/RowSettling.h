#pragma once
// The settling of file rows whose task row is not in the store (lost to
// damage, or never read back yet): a row of a task the user removed or
// finished since goes; rows whose task row was lost make their task again,
// marked rebuilt; a row too bare for that is removed and counted. And what
// the store's unfinished tasks count and do not hold (files whose records
// were lost).
//
// Threading: none of its own; the store's thread, inside its transaction.

#include "db/SqliteDatabase.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// What settling the file rows without a task row did.
struct Settled {
  qint64 rebuilt = 0;  // tasks made again from their rows
  qint64 removed = 0;  // rows that could not make a task: lost
  qint64 dropped = 0;  // rows of tasks the user finished or removed since they were read
  QSet<QString> rebuiltUids;
  // Local destinations of the download rows among `removed`: no task is left
  // to resume their partial files.
  QStringList removedDownloads;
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
std::optional<Settled> settleOrphans(SqliteDatabase &db, const QSet<QString> &known);

// The file rows the unfinished tasks of `uids` (all, when not given) count
// and do not hold: lost. Whether some are of a count not known (tasks from
// before counts were kept: at least one each).
std::pair<qint64, bool> filesShort(SqliteDatabase &db, const QSet<QString> *uids);

// The unfinished tasks whose row ids are within the runs (all, when `all`).
QSet<QString> unfinishedTasks(SqliteDatabase &db, const std::vector<std::pair<qint64, qint64>> &runs,
                              bool all);
