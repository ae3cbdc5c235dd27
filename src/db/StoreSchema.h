#pragma once
// The versions of the transfer record store ("PRAGMA user_version"), one
// ladder from the tables as the client has always created them:
//   1  file rows are scoped (user, device, folder) and keep exact offsets;
//   2  a file row keeps what its partial download file was begun from;
//   3  an upload's file row keeps the offset of its last chunk while out;
//   4  every task has an id of its own, which its file rows name, a count
//      of its file rows and its override setting (rows from before are
//      dealt to their tasks: LegacyDeal.h);
//   5  file rows an earlier build's salvage left without their task rows
//      are settled (RowSettling.h). This step needs what salvages have
//      still to read (their notes), so it is taken once those are read,
//      right after the salvage's resume at open (settleVersion5, from
//      DBManager::ensureOpen).
// A file written by any version opens; rows an older client writes into a
// newer store later get their ids at the next open.
//
// Threading: none of its own; the store's thread.

#include "db/SqliteDatabase.h"

#include <functional>

namespace StoreSchema {

inline constexpr qint64 kSettledVersion = 5;

// Creates the tables as the client has always created them, when missing.
bool createTables(SqliteDatabase &db);
// Takes the file up to version 4 (each step in a transaction of its own);
// rows without task ids written by an older client since are given theirs,
// unless adoptIdless is false (a salvage's note is to deal them).
bool migrate(SqliteDatabase &db, bool adoptIdless = true);
// The file's version.
qint64 version(SqliteDatabase &db);
// Version 5: when the file is below it, runs settle (which settles the
// loose file rows and, when it can, runs the statement it is handed in the
// same transaction, which sets the version). Nothing at or past it.
void settleVersion5(SqliteDatabase &db, const std::function<void(const char *setVersion)> &settle);

}  // namespace StoreSchema
