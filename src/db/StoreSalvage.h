#pragma once
// StoreSalvage: the salvage of a damaged transfer record store, apart from
// the store's queue and record operations (DBManager), which call it on the
// store's thread.
//
// Damage: a file that fails "PRAGMA quick_check" at open, is not a database,
// or makes any later statement answer SQLITE_CORRUPT is damaged. Every row
// that still reads is then copied into a fresh store (by id; then, for the
// ids no look-up reads, from the file's intact leaf pages), the damaged file (with
// its -wal and -shm) is set aside as "<name>.bad" (or "<name>.bad.N"), the
// fresh store takes its place (a plan, "<name>.swap", is written first, and a
// start that finds one finishes it: the process may end at any step of the
// swap, and the next start finds the damaged file or the fresh store with
// its note, never no store; a fresh store left without a plan is made
// again), what was kept and which ids could not be read
// are logged, and the damage handler hears of it once (see
// setDamageHandler). An operation that
// met the damage runs again on the fresh store. The salvage is bounded in
// bytes read (at least what a file of its size costs to read whole) and in
// time (SalvageLimits), shared out among its parts (each table's rows by id,
// then the leaf pages), so a table that takes long leaves the next its
// share. Past its bounds it stops with what it has kept: what it did not
// reach is noted beside the file set aside ("<file>.bad.unread"), the fresh
// store never gives those ids to new rows, and the next start reads them
// into the store (within bounds of its own) until nothing is left unread or
// the file set aside is removed; the damage handler hears of each such
// round too (StoreDamage::resumed). A file row read then goes back only into
// its own task while that task is still unfinished in the store, never into
// one the user removed, finished or made anew meanwhile. Once no task row is
// left to read (all read, or the file set aside removed first), file rows whose task row was lost make their
// task again from what they carry, marked rebuilt (TaskRecordRow::rebuilt); a row too bare to make a task is
// removed and counted (StoreDamage::lostFiles).
//
// Each step is on the disk before the next relies on it: the plan (and its
// folder) before a file moves, the moves before the note, the note before
// the plan goes; a later round's rows before its note changes, and the rows
// settled before the notes they waited for go (src/db/README.md).
//
// The note of what a salvage did not reach is SalvageNote.h; what its rows
// are judged by once read, RowSettling.h and LegacyDeal.h.
//
// Threading: none of its own; the store's thread.

#include "db/SalvageBudget.h"
#include "db/SqliteDatabase.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a salvage of a damaged store kept.
struct StoreDamage {
  QString reason;             // what SQLite said of the file
  qint64 keptTasks = 0;       // task rows copied into the fresh store
  qint64 keptFiles = 0;       // file rows copied into the fresh store
  qint64 unreadableRuns = 0;  // runs of row ids that could not be read
  QString setAside;           // where the damaged file is now
  bool cutShort = false;      // the salvage stopped at its limits (SalvageLimits)
  qint64 unreadRows = 0;      // when cut short: ids not read yet, each at most one record
  bool resumed = false;       // a later start reading what an earlier salvage did not reach
  qint64 rebuiltTasks = 0;    // tasks whose rows were lost, made again from their file rows
  // File records known to be lost: those their tasks count and do not hold,
  // and rows too bare to make a task (removed). Not what was not read.
  qint64 lostFiles = 0;
  bool lostFilesAtLeast = false;  // some lost of a count not known: lostFiles is the least
  // Rows an earlier build's salvage left without their tasks, settled now:
  // nothing was read, only those rows.
  bool leftByEarlierSalvage = false;
  // Local destinations of download rows removed among the lost: their
  // partial files are the client's to remove, since nothing resumes them.
  QStringList removedDownloads;
};

class StoreSalvage {
 public:
  // Beside a damaged file set aside: what its salvage has still to read.
  static inline const QString kUnreadSuffix = QStringLiteral(".unread");
  // Beside the store while a salvage puts its fresh store in place.
  static inline const QString kFreshSuffix = QStringLiteral(".salvage");
  static inline const QString kSwapSuffix = QStringLiteral(".swap");

  // The steps of a salvage's swap, as SalvageLimits::swapStep hears them:
  // the fresh store built; the plan written; the damaged file, its -wal and
  // its -shm moved aside; the fresh store in place; the note written. Then,
  // at a later start, each round that read more of a file set aside: its
  // note rewritten or removed; and the notes that named nothing more to
  // read removed, once what waited for them was settled.
  enum class SwapStep { Built, Planned, MovedStore, MovedWal, MovedShm, FreshInPlace, Noted, RoundNoted };

  // Hears each round of a salvage, with the log's account of what did not read.
  using Tell = std::function<void(const StoreDamage &damage, const QStringList &unreadable)>;

  // Makes every commit of the store's connection so far reach the disk;
  // false when it could not.
  using Sync = std::function<bool()>;

  // The store's file at path, its connection db (the store's own), the
  // bounds of each round (limits), who hears of it (tell) and how its
  // commits are synced (sync).
  StoreSalvage(QString path, SalvageLimits limits, SqliteDatabase &db, Tell tell, Sync sync);

  // Copies what still reads of the damaged file (closed) into a fresh store
  // that replaces it.
  void salvage(const QString &reason);
  // Finishes (or, without a plan, undoes) a swap an earlier run left.
  // False when a step fails: the store is not to be opened then.
  bool recoverSwap();
  // Reads, into the open store, what earlier salvages did not reach of the
  // files set aside, and settles the rows left without task rows.
  void resume();
  // The version-5 step (StoreSchema::settleVersion5): file rows an earlier
  // build's salvage left without their task rows are settled, and setVersion
  // runs with them, once no note has task rows still to read.
  void settleLeftByEarlierSalvage(const char *setVersion);
  // Records the user cleared are not read back from a file set aside.
  void forgetUnread();
  // Whether a salvage has still to read what it noted: rows without task
  // ids then wait for resume, which deals them as the note says.
  bool notesLeft() const;

 private:
  bool finishSwap();
  void tell(StoreDamage damage, const QStringList &unreadable);
  void swapStep(SwapStep step);
  QStringList unreadNotes() const;
  bool syncFolder() const;
  void dropNotes();
  void settleWithoutSetAside(const QString &gone, const QSet<QString> &known);
  void settleWithoutNote(const QString &bad);
  // File rows whose task rows no note will read any more, settled with
  // alsoRun in the same transaction; the damage to tell, when there is any.
  std::optional<StoreDamage> settleLooseRows(const QSet<QString> &known, const char *alsoRun);

  const QString m_path;
  const SalvageLimits m_limits;
  SqliteDatabase &m_db;
  const Tell m_tell;
  const Sync m_sync;
  // Notes that name nothing more to read (their file set aside gone, or the
  // note itself unreadable): read as absent, and removed only once what
  // waited for them is settled and on the disk.
  QStringList m_dropping;
};
