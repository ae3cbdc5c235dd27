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
// done (queueDeleteFileRecord), marks queued ahead (queueFinalChunks) and a
// download's placed name (queuePlacedName) wait for the next synced write,
// and a progress update of a complete file (FileProgress::resumePoint).
//
// Opening: the file is opened on the store's thread when the store is made
// and again at the next use while it is not open; it is made 0600 in a
// folder of mode 0700 (SQLite gives its -wal and -shm files the same mode).
// Any failure other than damage (permissions, a folder in the way, a full
// disk) is logged and kept as lastOpenError(), the file is left alone, and
// the operations answer false or nothing until an open succeeds.
//
// Damage: a damaged file (failing "PRAGMA quick_check" at open, not a
// database, or answering SQLITE_CORRUPT to a later statement) is salvaged
// (StoreSalvage.h): what still reads goes into a fresh store that takes its
// place, the damage handler hears of it once (see setDamageHandler), and an
// operation that met the damage runs again on the fresh store.

#include "db/SalvageBudget.h"
#include "db/SqliteDatabase.h"
#include "db/StoreSalvage.h"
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

class DBManager {
 public:
  static inline const QString kFileName = QStringLiteral(".db_drevan.db");
  static inline const QString &kUnreadSuffix = StoreSalvage::kUnreadSuffix;
  static inline const QString &kFreshSuffix = StoreSalvage::kFreshSuffix;
  static inline const QString &kSwapSuffix = StoreSalvage::kSwapSuffix;
  using SwapStep = StoreSalvage::SwapStep;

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
  // A download file about to be moved into place: the name it goes to
  // (filepath) and the length of the bytes synced there, in its final_chunk
  // (unused by download rows otherwise). Queued without waiting; it reaches
  // the disk with the next synced write (flush).
  void queuePlacedName(const TaskKey &task, const QString &filename, const QString &fullname,
                       const QString &filepath, qint64 length);
  // The user retried the task: a task made again from its file rows
  // (TaskRecordRow::rebuilt) reads back as any other from now on, even if
  // it is stopped before it moves. Queued without waiting.
  void queueRetried(const TaskKey &task);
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
  // Makes every write so far reach the disk, when any was made since the
  // last sync. False when the log could not be synced.
  bool syncWrites();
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
  // Salvages the damaged file (StoreSalvage::salvage).
  void salvage(const QString &reason);
  // Logs a salvage's round and tells the damage handler (or keeps it for the next one).
  void tellDamage(const StoreDamage &damage, const QStringList &unreadable);
  // After a statement met damage: salvages, and answers whether it did.
  bool recoverFromDamage();
  void writeBatch(ProgressBatch &batch);
  static bool writePartialOrigin(SqliteDatabase &db, const TaskKey &task, const QString &filename,
                                 const QString &fullname, const std::optional<QString> &validator,
                                 std::optional<qint64> total);
  bool transaction(const std::function<bool()> &body);
  static bool transaction(SqliteDatabase &db, const std::function<bool()> &body);

  const QString m_path;
  const SalvageLimits m_salvageLimits;
  SqliteDatabase m_db;          // the store's thread only
  StoreSalvage m_salvage;       // the store's thread only
  bool m_unreadLooked = false;  // the store's thread only: the salvage's resume ran, or is for a later start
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
