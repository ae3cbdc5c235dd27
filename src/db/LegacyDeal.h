#pragma once
// The rows of stores from before tasks had ids of their own (version 3 and
// older): each task row gets one, and the file rows are dealt out to the
// tasks they were written with (adoptLegacyRows). A salvage that reads such
// rows in rounds keeps the deal between them (LegacyDeal, in its note).
//
// Threading: none of its own; the store's thread.

#include "db/SqliteDatabase.h"

#include <QHash>
#include <QString>

#include <vector>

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
bool adoptLegacyRows(SqliteDatabase &db, LegacyDeal *kept = nullptr);
