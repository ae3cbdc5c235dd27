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
  qint64 closedAt = -1;  // unused: what notes of earlier builds say of its share
  QString root;          // a folder task's: the folder its rows were sent from (once it holds one)
};
// By the rows' key (scope, model, name, folder), the tasks in the order they were written.
using LegacyDeal = QHash<QString, std::vector<DealtTask>>;

// Rows written before tasks had ids of their own: every task row without
// one gets "legacy-<its row id>" (so a file set aside and read again later
// gives the same), and every file row without one joins a task row of that
// kind with its task's name, folder, model and scope. A task alone with
// those takes every such row. Where several share them (tasks of one name
// queued to one folder), or task rows are still to be read (tasksUnread: a
// salvage cut short), the task rows' lengths say nothing of whose a row is
// (an older client wrote one finished length into every task row of a name
// and folder): the rows themselves do. A file task takes one row of its
// name; a folder task the rows sent from one folder (sourceRoot: a folder of
// the task's name in the row's full name), one per file; a row goes to the
// folder task of its source, else to the first task that holds none yet. A
// row no known task can take waits for a task row still to be read, or,
// once none is, is left to make its task again (settleOrphans). Rows read
// later (a salvage's later round) go on with the deal where it stood
// (`deal`, kept between rounds, removed tasks included, so their rows go
// with them). A task row then counts the file rows it has; an unfinished
// file task that has none lost its one file, and a folder task with bytes
// still to move that has none lost files of a count not known
// (kUncountedMark).
// Rows of tasks made since (with ids of their own) are never touched, so
// rows read back later from a damaged file join only the tasks they were
// written with.
bool adoptLegacyRows(SqliteDatabase &db, LegacyDeal *kept = nullptr, bool tasksUnread = false);
