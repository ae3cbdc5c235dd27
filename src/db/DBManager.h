#pragma once
// DBManager: the record store of the transfer engine, one SQLite database
// file (".db_drevan.db") in WAL mode holding the tables "tb_task_records"
// (one row per task) and "tb_transfer_records" (one row per file of an
// unfinished task). Every row is scoped to a device user and a device
// (RecordScope), and a task is known by an id of its own (TaskKey::uid),
// which its file rows name: two tasks never share rows, whatever their names
// and folders.
//
// Threading: SQLite runs only on the store's own thread ("transfer-db"),
// never on a caller's. Every operation may be called from any thread:
// - writers (insert, delete) queue their work and wait for its result, so no
//   record is lost while the store is busy;
// - progress updates (updateTransferRecord) are queued without waiting;
//   consecutive updates are merged per file (the latest wins) and written in
//   one transaction;
// - a query waits too, except under LockRule::TryOnce (the lists' periodic
//   reads), which answers nothing at once when the store is busy.
// Work runs in the order it was queued. The destructor writes everything
// queued before it returns.
//
// Durability: a write a caller waits for is on the disk (its log synced)
// before the caller hears of it, and a queued write is synced once written,
// so a power loss takes back nothing a caller acted on; only a folder's file
// done (queueDeleteFileRecord) and marks queued ahead (queueFinalChunks)
// wait for the next synced write, and a progress update of a complete file
// (FileProgress::resumePoint).
//
// Opening: the file is opened on the store's thread when the store is made
// and again at the next use while it is not open; it is made 0600 in a
// folder of mode 0700 (SQLite gives its -wal and -shm files the same mode).
// Any failure other than damage (permissions, a folder in the way, a full
// disk) is logged and kept as lastOpenError(), the file is left alone, and
// the operations answer false or nothing until an open succeeds.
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

#include "db/SalvageBudget.h"
#include "db/SqliteDatabase.h"
#include "db/TransferRecordRows.h"

#include <QString>
#include <QStringList>

#include <QHash>
#include <QSet>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

enum class LockRule { Wait, TryOnce };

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
};

class DBManager {
 public:
  static inline const QString kFileName = QStringLiteral(".db_drevan.db");
  // Beside a damaged file set aside: what its salvage has still to read.
  static inline const QString kUnreadSuffix = QStringLiteral(".unread");
  // Beside the store while a salvage puts its fresh store in place.
  static inline const QString kFreshSuffix = QStringLiteral(".salvage");
  static inline const QString kSwapSuffix = QStringLiteral(".swap");

  // The steps of a salvage's swap, as SalvageLimits::swapStep hears them:
  // the fresh store built; the plan written; the damaged file, its -wal and
  // its -shm moved aside; the fresh store in place; the note written.
  enum class SwapStep { Built, Planned, MovedStore, MovedWal, MovedShm, FreshInPlace, Noted };

  // salvageLimits bound what the salvage of a damaged file may spend.
  explicit DBManager(QString path, SalvageLimits salvageLimits = {});
  ~DBManager();
  DBManager(const DBManager &) = delete;
  DBManager &operator=(const DBManager &) = delete;

  QString path() const { return m_path; }

  // Finished models: the task row alone. Others: one file row per file, in
  // order, then the task row (counting them), in one transaction. A task
  // without a uid is given a fresh one. True when written.
  bool insertTransferRecord(const RecordScope &scope, const TaskRecordRow &task,
                            const std::vector<FileRecordRow> &files);
  // As insertTransferRecord, queued without waiting for its result.
  void queueTransferRecord(const RecordScope &scope, const TaskRecordRow &task,
                           std::vector<FileRecordRow> files);
  // The scope's tasks of the model, newest completion first (ties in the
  // order they were written), each with its file rows. Nothing when the
  // store cannot be opened, or is busy under TryOnce.
  std::optional<std::vector<StoredTask>> queryTransferRecord(const RecordScope &scope, qint32 model,
                                                             LockRule rule = LockRule::Wait);
  // Queues the file's progress, pid and offset and its task's finished length.
  void updateTransferRecord(const FileProgress &progress);
  // Writes what the file's partial download file was begun from (nothing:
  // not known), waiting for it: a download that replaces an origin kept
  // earlier writes its first byte only once this is kept. True when written.
  bool keepPartialOrigin(const TaskKey &task, const QString &filename, const QString &fullname,
                         const std::optional<QString> &validator, std::optional<qint64> total);
  // Writes, for each file row, the offset of the upload's last chunk that
  // may go to the device (nothing: none that could end the file is out),
  // with the override setting of its task, in one transaction, waiting for
  // it: a chunk goes out only once its mark is kept. Answers which marks were
  // kept: one whose row is not there is not.
  std::vector<bool> keepFinalChunks(const std::vector<FinalChunkMark> &marks);
  // As keepFinalChunks, queued without waiting: done hears which were kept,
  // on the store's thread (it must not call the store).
  void queueFinalChunks(std::vector<FinalChunkMark> marks,
                        std::function<void(const std::vector<bool> &)> done);
  // As keepPartialOrigin, queued without waiting for it: for a row that holds
  // no origin yet, whose partial file is fetched from 0 until this is written.
  void queuePartialOrigin(const TaskKey &task, const QString &filename, const QString &fullname,
                          const std::optional<QString> &validator, std::optional<qint64> total);
  // Deletes the task's file rows and its task row.
  bool deleteTaskRecords(const TaskKey &task);
  // Deletes the unfinished task's rows and writes its finished task row (a
  // finished model) in one transaction: a crash leaves the task either
  // unfinished or finished, never neither.
  bool finishTransferRecord(const TaskKey &unfinished, const TaskRecordRow &finished);
  // Deletes one file row of the task and rewrites the task's finished length
  // and its count of file rows.
  bool deleteFileRecord(const TaskKey &task, const QString &filename, const QString &fullname,
                        qint64 baseFinishedLength);
  // As deleteFileRecord, queued without waiting for its result.
  void queueDeleteFileRecord(const TaskKey &task, const QString &filename, const QString &fullname,
                             qint64 baseFinishedLength);
  // Deletes the scope's file rows and task rows of the model.
  bool deleteTransferAllRecordsOfuser(const RecordScope &scope, qint32 model);
  // Empties both tables (and forgets what a salvage has still to read).
  bool deleteTransferAllRecords();
  // Returns once everything queued before the call has been written.
  void flush();
  // Closes the database file once everything queued before the call is
  // written, without waiting for it; the next use opens it again (a change of
  // account: the store holds no handle of the previous session meanwhile).
  void release();
  // Clearing the cache: closes the file (after the work queued before it),
  // removes it with its "-wal" and "-shm" files (and forgets what a salvage
  // has still to read) and opens an empty store in
  // its place, so no handle writes on into a removed file. True when the
  // empty store is open.
  bool recreate();

  // Told of every salvage of a damaged store, on the store's thread; it must
  // not call the store. A salvage before any handler was set (the one at
  // open, say) is told to the next handler set, inside this call.
  using DamageHandler = std::function<void(const StoreDamage &)>;
  void setDamageHandler(DamageHandler handler);

  // The failure of the last open, or nothing while the database is open.
  std::optional<SqliteStatus> lastOpenError() const;

  // Keeps the store's thread busy until the returned object is destroyed
  // (tests of the lock rules).
  class Hold {
   public:
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

   private:
    friend class DBManager;
    Hold() = default;
    std::function<void()> m_release;
  };
  std::unique_ptr<Hold> holdForTesting();

 private:
  using Job = std::function<void(SqliteDatabase &)>;
  struct ProgressBatch {
    std::vector<FileProgress> updates;
    QHash<QString, size_t> byFile;
  };
  struct Item {
    Job job;                               // a job, or
    std::unique_ptr<ProgressBatch> batch;  // merged progress updates
    // Reaches the disk with the next write that is synced, not at once.
    bool lazy = false;
  };

  void run();
  void execute(Item &item);
  void enqueue(Job job);
  // As enqueue, for a write that reaches the disk with the next synced one.
  void enqueueLazy(Job job);
  // Makes every write so far reach the disk, when any was made since the last sync.
  void syncWrites();
  bool tryEnqueue(Job job);
  template <typename R>
  R call(const std::function<R(SqliteDatabase &)> &work, LockRule rule, R busy);

  bool insertRows(SqliteDatabase &db, const RecordScope &scope, const TaskRecordRow &task,
                  const std::vector<FileRecordRow> &files);
  // The rows alone, inside the caller's transaction.
  bool writeRows(SqliteDatabase &db, const RecordScope &scope, const TaskRecordRow &task,
                 const std::vector<FileRecordRow> &files);
  std::vector<bool> writeFinalChunks(SqliteDatabase &db, const std::vector<FinalChunkMark> &marks);
  bool deleteTaskRows(SqliteDatabase &db, const TaskKey &task);
  bool deleteFileRow(SqliteDatabase &db, const TaskKey &task, const QString &filename,
                     const QString &fullname, qint64 baseFinishedLength);
  bool ensureOpen();
  bool openOnce(SqliteStatus &status);
  static SqliteStatus quickCheck(SqliteDatabase &db);
  static bool createTables(SqliteDatabase &db);
  static bool migrate(SqliteDatabase &db);
  // Copies what still reads into a fresh store that replaces the file.
  void salvage(const QString &reason);
  // Reads what earlier salvages did not reach of the files set aside.
  void resumeSalvage();
  void settleWithoutSetAside(const QString &gone, const QSet<QString> &known);
  void settleLeftByEarlierSalvage();
  std::optional<StoreDamage> settleLooseRows(const QSet<QString> &known, const char *alsoRun);
  // The notes of what salvages did not reach, beside the files set aside.
  QStringList unreadNotes() const;
  void forgetUnread();
  // Logs a salvage's round and tells the damage handler (or keeps it for the next one).
  void tellDamage(const StoreDamage &damage, const QStringList &unreadable);
  // After a statement met damage: salvages, and answers whether it did.
  bool recoverFromDamage();
  // Finishes (or, without a plan, undoes) a swap an earlier run left.
  bool recoverSwap();
  // Takes the steps of the plan beside the store.
  bool finishSwap();
  void swapStep(SwapStep step);
  void writeBatch(ProgressBatch &batch);
  static bool writePartialOrigin(SqliteDatabase &db, const TaskKey &task, const QString &filename,
                                 const QString &fullname, const std::optional<QString> &validator,
                                 std::optional<qint64> total);
  bool transaction(const std::function<bool()> &body);
  static bool transaction(SqliteDatabase &db, const std::function<bool()> &body);

  const QString m_path;
  const SalvageLimits m_salvageLimits;
  SqliteDatabase m_db;          // the store's thread only
  bool m_unreadLooked = false;  // the store's thread only: resumeSalvage ran, or is for a later start
  qint64 m_syncedChanges = 0;   // the store's thread only: m_db's total changes at its last sync

  mutable std::mutex m_mutex;  // guards the members below
  std::condition_variable m_wake;
  std::deque<Item> m_queue;
  bool m_busy = false;
  bool m_stop = false;
  std::optional<SqliteStatus> m_openError;
  DamageHandler m_damageHandler;
  std::optional<StoreDamage> m_untoldDamage;

  std::thread m_thread;  // last: started once everything above exists
};
