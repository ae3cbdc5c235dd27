/*
 * Keeps transfer tasks and their file rows in one SQLite file, with the database work done on a
 * single worker thread. Calls put jobs in a queue guarded by m_mutex and either wait for the
 * answer or return at once; run() takes the jobs in order, and execute() syncs the log after each
 * one not marked lazy. Jobs open the store through ensureOpen(), and work that met a damaged file
 * can be repeated once recoverFromDamage() has salvaged it. Progress updates gather in a batch at
 * the queue's end, so repeated updates of one file cost one write. A waiting call must not be made
 * from the worker thread: it would wait for itself.
 */
#include "db/DBManager.h"

#include "common/LogHelpers.h"
#include "db/RecordStoreSql.h"
#include "db/StoreSchema.h"
#include "utils/LocalFs.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <pthread.h>
#include <sqlite3.h>
#include <algorithm>
#include <future>
#include <limits>

namespace {

// Values are bound by position, so the list in writeRows must follow this column order. The
// spelling of task_base_fininishedlength is the column's own; the update statements and
// queryTransferRecord use the same one.
const char *const kInsertTask =
    "INSERT INTO 'tb_task_records' ('taskname', 'tasktype', 'taskmode', 'task_savepath', 'task_totallength', "
    "'task_base_fininishedlength', 'completeTime', 'column1', 'column2', 'user', 'devicemac', 'task_uid', "
    "'task_files', 'task_overwrite') "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Task and file rows are joined by task_uid; taskname and task_savepath are copied into each file
// row as well. The order here is the order of the values in writeRows.
const char *const kInsertFile =
    "INSERT INTO 'tb_transfer_records' ('filename', 'fullname', 'fileurl', 'filepath', 'fileSize', "
    "'fileType', "
    "'completeTime', 'fileLength', 'mode', 'exist', 'progress', 'pid', 'column1', 'column2', 'taskname', "
    "'user', 'devicemac', 'task_savepath', 'file_offset', 'file_validator', 'file_total', 'final_chunk', "
    "'task_uid') "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The id breaks ties between equal completion times, so repeated queries list the tasks in the
// same order.
const char *const kQueryTasks =
    "SELECT * FROM tb_task_records WHERE user = ? AND devicemac = ? AND taskmode = ? "
    "ORDER BY completeTime DESC, id ASC";
// The model is called mode in this table and taskmode in the task table; both are bound from the
// same number.
const char *const kQueryFiles =
    "SELECT * FROM tb_transfer_records WHERE task_uid = ? AND mode = ? AND user = ? AND devicemac = ? "
    "ORDER BY completeTime DESC, id ASC";
// A file row of a task: the task's id, the model, the file's names, the scope.
#define FILE_ROW_OF_TASK \
  "task_uid = ? AND mode = ? AND filename = ? AND fullname = ? AND user = ? AND devicemac = ?"
// Both row conditions come last in their statements, so a statement's own values are bound first,
// then uid, model, (names), user, devicemac. Changing the order here means changing each binding
// list that uses it.
#define TASK_ROW "task_uid = ? AND taskmode = ? AND user = ? AND devicemac = ?"
// Sets final_chunk outright: an update that carries no final chunk binds NULL and clears the
// stored one. The task's overwrite choice differs, as coalesce keeps it in kUpdateTask.
const char *const kUpdateFile =
    "UPDATE tb_transfer_records SET progress = ?, pid = ?, file_offset = ?, final_chunk = ? "
    "WHERE " FILE_ROW_OF_TASK;
const char *const kUpdateFinalChunk =
    "UPDATE tb_transfer_records SET final_chunk = ? WHERE " FILE_ROW_OF_TASK;
// Changes filepath, which is not part of the row's condition, so the same key still finds the row
// afterwards.
const char *const kUpdatePlaced =
    "UPDATE tb_transfer_records SET filepath = ?, final_chunk = ? WHERE " FILE_ROW_OF_TASK;
// Both values are replaced together; a missing one is bound as NULL and clears what was stored.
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
// Takes the file rows of one task, whatever their names. deleteTaskRows pairs it with kDeleteTask
// so that no file row stays behind without its task.
const char *const kDeleteTaskFiles =
    "DELETE FROM tb_transfer_records WHERE task_uid = ? AND mode = ? AND user = ? AND devicemac = ?";
const char *const kDeleteTask = "DELETE FROM tb_task_records WHERE " TASK_ROW;
// A task the user retries is listed as any other from then on, whether it
// moves before the next start or not.
const char *const kClearRebuilt = "UPDATE tb_task_records SET column1 = nullif(column1, ?) WHERE " TASK_ROW;
#undef FILE_ROW_OF_TASK
#undef TASK_ROW
const char *const kDeleteUserFiles =
    "DELETE FROM tb_transfer_records WHERE mode = ? AND user = ? AND devicemac = ?";
// The binding order differs from kDeleteUserFiles: here the model comes last, there it comes
// first.
const char *const kDeleteUserTasks =
    "DELETE FROM tb_task_records WHERE user = ? AND devicemac = ? AND taskmode = ?";
// No condition: this and the next statement empty the tables for all users, devices and models.
const char *const kEmptyFiles = "DELETE FROM tb_transfer_records";
const char *const kEmptyTasks = "DELETE FROM tb_task_records";

// Tasks of these models are stored as a task row alone: writeRows skips their files and leaves
// task_files NULL, and queryTransferRecord returns before it looks for file rows.
bool isFinishedModel(qint32 model) {
  return model == 1 || model == 3 || model == 6 || model == 8;
}

// The two codes that let ensureOpen salvage the file. Anything else, such as SQLITE_BUSY,
// SQLITE_FULL or the SQLITE_ERROR of a failed schema step, leaves the file as it is.
bool isDamaged(int code) {
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// A fresh id for a task.
QString newTaskUid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Built from the same fields as the file row condition, so updates with equal keys aim at the same
// row. The separator keeps neighbouring fields apart: without it, filename "ab" with fullname "c"
// and filename "a" with fullname "bc" would give one key.
QString fileKey(const FileProgress &p) {
  const QChar sep(0x1f);
  return p.task.scope.user + sep + p.task.scope.devicemac + sep + QString::number(p.task.model) + sep +
         p.task.uid + sep + p.filename + sep + p.fullname;
}

}  // namespace

// Lets the worker go on. The hold has to be destroyed before its DBManager, whose destructor joins
// the worker and would otherwise wait for the blocked job.
DBManager::Hold::~Hold() {
  m_release();
}

// The salvage is given the members, not the parameters, which have been moved from. Its second
// callback lets it sync the log through the same bookkeeping as the queue.
DBManager::DBManager(QString path, SalvageLimits salvageLimits)
    : m_path(std::move(path)),
      m_salvageLimits(std::move(salvageLimits)),
      m_salvage(
          m_path, m_salvageLimits, m_db,
          [this](const StoreDamage &damage, const QStringList &unreadable) {
            tellDamage(damage, unreadable);
          },
          [this] { return syncWrites(); }) {
  // Started in the body, once the mutex, queue and database that run() uses have been built.
  m_thread = std::thread([this] { run(); });
  // Startup opens the file on the store's thread, not the caller's.
  enqueue([this](SqliteDatabase &) { ensureOpen(); });
}

DBManager::~DBManager() {
  {
    // The flag is set under the mutex so that the worker cannot check its wait condition, miss the
    // change and then sleep through the notification.
    std::lock_guard g(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  // The worker leaves its loop only when the queue is empty, so this waits for all jobs still
  // queued, including their callbacks.
  m_thread.join();
}

// Waits with the mutex held and works with it released, so callers can queue more while a job
// runs. A single consumer taking from the front is what keeps the writes in the order they were
// queued.
void DBManager::run() {
  pthread_setname_np(pthread_self(), "transfer-db");
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_queue.empty()) break;  // stopping, and everything queued is written
    Item item = std::move(m_queue.front());
    // Once an item has left the queue, updateTransferRecord can no longer reach its batch, so the
    // batch is written without the lock.
    m_queue.pop_front();
    // Set under the same lock as the removal: tryEnqueue never sees an empty queue with the
    // running job not yet marked.
    m_busy = true;
    lock.unlock();
    execute(item);
    lock.lock();
    m_busy = false;
  }
  // Closed here, on the thread that used the connection, after the last job.
  m_db.close();
}

// A batch is opened for and repeated here, while a job looks after both itself. The reason is that
// jobs such as release() and recreate() must close the store without opening it first.
void DBManager::execute(Item &item) {
  if (item.batch) {
    if (!ensureOpen()) return;
    writeBatch(*item.batch);
    // Progress that met a damaged file goes to the fresh store.
    if (recoverFromDamage() && ensureOpen()) writeBatch(*item.batch);
  } else {
    item.job(m_db);
  }
  // A lazy item's changes stay in the log unsynced until a later item, or a waiting call, syncs
  // them along with its own.
  if (!item.lazy) syncWrites();
}

void DBManager::enqueue(Job job) {
  {
    std::lock_guard g(m_mutex);
    m_queue.push_back(Item{std::move(job), nullptr});
  }
  m_wake.notify_all();
}

// Shares the queue with the other writes, so a lazy job keeps its place among them; what it gives
// up is the sync after it.
void DBManager::enqueueLazy(Job job) {
  {
    std::lock_guard g(m_mutex);
    m_queue.push_back(Item{std::move(job), nullptr, true});
  }
  m_wake.notify_all();
}

// Syncs the log if rows have changed since the last sync. Example: 12 changes are synced, then a
// lazy job deletes one file row and updates its task, making 14; the next call sees 14 against 12
// and syncs. True also when the store is closed or nothing changed.
bool DBManager::syncWrites() {
  if (!m_db.isOpen() || m_db.totalChanges() == m_syncedChanges) return true;
  if (const SqliteStatus synced = m_db.syncLog(); !synced.ok()) {
    DRVLOG("the store's log could not be synced: %d %s", synced.code, qPrintable(synced.message));
    // m_syncedChanges stays as it was, so the next call tries again even if no further row has
    // changed.
    return false;
  }
  m_syncedChanges = m_db.totalChanges();
  return true;
}

// Queues the job only if it would be next to run. The check and the push share one lock, so no
// other job can slip in between; m_busy covers the job that has left the queue but is still
// running.
bool DBManager::tryEnqueue(Job job) {
  {
    std::lock_guard g(m_mutex);
    if (m_busy || !m_queue.empty()) return false;
    m_queue.push_back(Item{std::move(job), nullptr});
  }
  m_wake.notify_all();
  return true;
}

// Runs work on the store's thread and blocks until its result is there, which is why callers may
// capture their arguments by reference. Work can run twice, so it must not use up what it
// captured. If the store does not open the answer is R{}, such as false or nullopt; busy is
// returned only when TryOnce finds the queue occupied.
template <typename R>
R DBManager::call(const std::function<R(SqliteDatabase &)> &work, LockRule rule, R busy) {
  // The promise is shared because a Job must be copyable and a promise is not.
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

// Blocks the store's thread with a job until the returned hold is destroyed. Meanwhile other jobs
// pile up behind it, and calls with LockRule::TryOnce get their busy answer.
std::unique_ptr<DBManager::Hold> DBManager::holdForTesting() {
  auto release = std::make_shared<std::promise<void>>();
  std::unique_ptr<Hold> hold(new Hold);
  hold->m_release = [release] { release->set_value(); };
  // A shared future, since the job that captures it must be copyable.
  auto released = release->get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  enqueue([released, started](SqliteDatabase &) {
    started->set_value();
    released.wait();
  });
  // Returning only after the job has started makes sure the thread is really occupied, not merely
  // about to be.
  running.wait();
  return hold;
}

// Damage met before a handler was set is told here once, on the caller's thread; later damage is
// told on the store's thread by tellDamage. A handler therefore must not call back into a waiting
// method. Setting an empty handler leaves the untold damage for the next one.
void DBManager::setDamageHandler(DamageHandler handler) {
  std::optional<StoreDamage> untold;
  {
    std::lock_guard g(m_mutex);
    m_damageHandler = handler;
    if (handler) untold = std::exchange(m_untoldDamage, std::nullopt);
  }
  // Called after the lock is released, so the handler may use methods that take m_mutex, such as
  // lastOpenError().
  if (untold) handler(*untold);
}

// The job does nothing itself. Being last in the queue, it runs after everything queued before it,
// and the sync in call() then covers the lazy writes among them.
void DBManager::flush() {
  call<bool>([](SqliteDatabase &) { return true; }, LockRule::Wait, false);
}

// Does not wait, and closes only after the jobs queued earlier. The store is not shut for good:
// the next job that calls ensureOpen() opens it again.
void DBManager::release() {
  enqueue([](SqliteDatabase &db) { db.close(); });
}

// Discards all records and waits until a new store is open. It skips call(), which would first
// open, and perhaps salvage, the very file that is to go.
bool DBManager::recreate() {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> result = promise->get_future();
  enqueue([this, promise](SqliteDatabase &db) {
    // The connection is closed before its files are removed, and the log goes with the database:
    // an old log must not stand beside a new file.
    db.close();
    for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(m_path + QLatin1String(suffix));
    // Notes of what earlier salvages left unread belong to the discarded records, so they go
    // before the new store opens.
    m_salvage.forgetUnread();
    promise->set_value(ensureOpen());
  });
  return result.get();
}

// A copy taken under the lock, as the store's thread may change it at any time. Empty after a
// successful open, but also before the first attempt has ended.
std::optional<SqliteStatus> DBManager::lastOpenError() const {
  std::lock_guard g(m_mutex);
  return m_openError;
}

// ---- Opening ----

bool DBManager::ensureOpen() {
  // Jobs begin with this method, so it costs next to nothing while the store is open. After a
  // failure nothing is remembered that would stop a retry: the next job tries the whole opening
  // again.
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
  // Must come before openOnce, which creates the file when it is missing. It is repeated after a
  // salvage for the same reason, as that may have left its own swap unfinished.
  if (!m_salvage.recoverSwap()) return swapLeft();
  if (!openOnce(status)) {
    DRVLOG("database open error! %d %s", status.code, qPrintable(status.message));
    // Only a damaged file is replaced, and what still reads of it is kept:
    // a permission problem, a full disk or a lock never costs the records.
    if (isDamaged(status.code)) {
      salvage(status.message);
      if (!m_salvage.recoverSwap()) return swapLeft();
      if (!openOnce(status)) DRVLOG("db always cannot open, fatal bug");
    }
  }
  // Done once in the life of this object, at the first successful open. A salvage sets the flag
  // too, so the store opened right after one does not go back to what that salvage could not read.
  // The flag is set before the work, not after it.
  if (m_db.isOpen() && !m_unreadLooked) {
    m_unreadLooked = true;
    m_salvage.resume();
    // The ladder's last step (StoreSchema.h) waits for what salvages noted.
    StoreSchema::settleVersion5(
        m_db, [this](const char *setVersion) { m_salvage.settleLeftByEarlierSalvage(setVersion); });
  }
  std::lock_guard g(m_mutex);
  if (m_db.isOpen())
    m_openError.reset();
  else
    m_openError = status;
  // When a second attempt was made, status holds its outcome, so m_openError tells why the store
  // is closed now and not why it was salvaged.
  return m_db.isOpen();
}

// Opening counts only once the file has been read and checked: SQLite opens
// any file and reports a damaged one at its first statement.
bool DBManager::openOnce(SqliteStatus &status) {
  // The records are the user's alone; SQLite gives the -wal and -shm files
  // the database file's mode.
  LocalFs::ensurePrivateFolder(QFileInfo(m_path).absolutePath());
  // Done before SQLite opens the file, so that the side files it creates take the private mode
  // from the start.
  LocalFs::makePrivateFile(m_path);
  // Side files left from an earlier run keep the mode they were made with, so they are set on
  // their own.
  for (const char *suffix : {"-wal", "-shm"})
    if (QFileInfo::exists(m_path + QLatin1String(suffix)))
      LocalFs::makePrivateFile(m_path + QLatin1String(suffix));
  status = m_db.open(m_path);
  if (!status.ok()) return false;
  // A new connection counts its changes from zero. With an old count of 50 kept, the moment the
  // new connection reached 50 changes syncWrites would take them for synced.
  m_syncedChanges = 0;
  // From here each step runs only if the one before succeeded, so status ends up with the first
  // failure.
  status = m_db.exec("PRAGMA journal_mode = WAL");
  // A commit returns before the log reaches the disk; the store syncs it
  // itself (syncWrites) before a caller hears of a write it waits for and
  // after each queued write but the lazy ones, so what a caller acts on
  // outlives a power loss, and a folder's small files cost no sync each.
  if (status.ok()) status = m_db.exec("PRAGMA synchronous = NORMAL");
  // Checked before the schema steps, so that no table is created or migrated in a damaged file.
  if (status.ok()) status = quickCheck(m_db);
  if (status.ok() &&
      (!StoreSchema::createTables(m_db) || !StoreSchema::migrate(m_db, !m_salvage.notesLeft())))
    status = {SQLITE_ERROR, QStringLiteral("schema")};
  // The damage flag is cleared because ensureOpen acts on the returned status; left set, it would
  // make the next recoverFromDamage() salvage the file a second time.
  m_db.takeDamage();  // judged by the status here
  // An open connection thus means a store that has been checked and migrated, which is what
  // ensureOpen's early return relies on.
  if (!status.ok()) m_db.close();
  return status.ok();
}

SqliteStatus DBManager::quickCheck(SqliteDatabase &db) {
  QStringList problems;
  const SqliteStatus read =
      db.query("PRAGMA quick_check", {}, [&](const SqliteRow &row) { problems << row.text("quick_check"); });
  if (!read.ok()) return read;
  if (problems == QStringList{QStringLiteral("ok")}) return {};
  // The message carries the first three problems at most: of five reported, two are left out.
  return {SQLITE_CORRUPT, problems.mid(0, 3).join(QStringLiteral("; "))};
}

// Tells whether the work just done met a damaged file, and salvages it if so. Taking the flag
// clears it, so one damage brings one salvage. After true the caller has to call ensureOpen()
// before it repeats its work.
bool DBManager::recoverFromDamage() {
  if (!m_db.takeDamage()) return false;
  salvage(QStringLiteral("database disk image is malformed"));
  return true;
}

void DBManager::salvage(const QString &reason) {
  // The connection must let go of the file before the salvage moves it aside.
  m_db.close();
  // What this salvage leaves unread is for a later start, not this one.
  m_unreadLooked = true;
  m_salvage.salvage(reason);
}

// Logs what a salvage kept and lost, then tells the handler. At most eight unreadable names are
// listed: with 11 of them the log shows eight and " and 3 more".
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
    // Looking for the handler and storing the untold damage happen under one lock, the one
    // setDamageHandler takes. A handler set at this very moment gets the damage by one way or the
    // other, not by both. One damage is held: a later one replaces it.
    std::lock_guard g(m_mutex);
    handler = m_damageHandler;
    if (!handler) m_untoldDamage = damage;  // told when a handler comes
  }
  if (handler) handler(damage);
}

bool DBManager::transaction(const std::function<bool()> &body) {
  return transaction(m_db, body);
}

// Bodies return false at their first failed statement, and callers treat a false result as nothing
// written.
bool DBManager::transaction(SqliteDatabase &db, const std::function<bool()> &body) {
  return inTransaction(db, body);
}

// ---- Operations ----

bool DBManager::insertTransferRecord(const RecordScope &scope, const TaskRecordRow &task,
                                     const std::vector<FileRecordRow> &files) {
  // The arguments are captured by reference, which holds because call() does not return before the
  // job has run.
  return call<bool>(
      [this, &scope, &task, &files](SqliteDatabase &db) { return insertRows(db, scope, task, files); },
      LockRule::Wait, false);
}

void DBManager::queueTransferRecord(const RecordScope &scope, const TaskRecordRow &task,
                                    std::vector<FileRecordRow> files) {
  // The job outlives this call, so it owns copies. They are passed on by reference and not moved
  // out, as a damaged file makes the job insert them a second time.
  enqueue([this, scope, task, files = std::move(files)](SqliteDatabase &db) {
    if (!ensureOpen()) return;
    insertRows(db, scope, task, files);
    if (recoverFromDamage() && ensureOpen()) insertRows(db, scope, task, files);
  });
}

bool DBManager::insertRows(SqliteDatabase &db, const RecordScope &scope, const TaskRecordRow &task,
                           const std::vector<FileRecordRow> &files) {
  // One transaction for the task and its files, so a failure part way leaves no task with some of
  // its files missing.
  return transaction([&] { return writeRows(db, scope, task, files); });
}

// Opens no transaction of its own, so that finishTransferRecord can join it with a delete. Any
// caller has to run it inside one: a false result may come after some rows were inserted.
bool DBManager::writeRows(SqliteDatabase &db, const RecordScope &scope, const TaskRecordRow &task,
                          const std::vector<FileRecordRow> &files) {
  {
    // Settled once, before the first insert, because the file rows and the task row must carry the
    // same id.
    const QString uid = task.uid.isEmpty() ? newTaskUid() : task.uid;
    const bool finished = isFinishedModel(task.taskmode);
    // Files given with a finished task are not stored.
    if (!finished) {
      for (const FileRecordRow &f : files) {
        // A missing value is stored as NULL and not as 0, which would be a real offset;
        // queryTransferRecord turns NULL back into a missing value.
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
    // Three states are kept apart: NULL when no choice was made, otherwise 0 or 1.
    const SqliteValue overwrite = task.overwrite ? SqliteValue(qint64(*task.overwrite)) : SqliteValue();
    const SqliteStatus s =
        db.exec(kInsertTask, {task.taskname, task.tasktype, qint64(task.taskmode), task.savepath,
                              task.totalLength, task.baseFinishedLength, task.completeTime, QString(),
                              QString(), scope.user, scope.devicemac, uid, fileCount, overwrite});
    if (!s.ok()) DRVLOG("insert sql error: %s", qPrintable(task.taskname));
    return s.ok();
  }
}

// Lists the tasks of one model in a scope, with their file rows if the model is an unfinished one.
// An empty list means there are no tasks; nullopt means the store could not be read or, under
// LockRule::TryOnce, was busy. A caller must not take the second for the first.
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
              // NULL leaves the count unset, as for finished tasks, which is different from a
              // count of 0.
              if (!row.isNull("task_files")) t.fileCount = row.integer("task_files");
              if (!row.isNull("task_overwrite")) t.overwrite = row.integer("task_overwrite") != 0;
              // column1 holds one mark at a time, so a task is listed as rebuilt, as uncounted or
              // as neither, but not as both.
              const QString mark = row.text("column1");
              t.rebuilt = mark == kRebuiltMark;
              t.filesUncounted = mark == kUncountedMark;
              tasks.push_back({std::move(t), {}});
            });
        if (!s.ok()) return std::nullopt;
        if (isFinishedModel(model)) return tasks;
        // The file queries run after the task query has ended, one for each task, and fill the
        // entries in place.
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
          // One unreadable file list fails the whole query, so a task is not shown as if it had
          // fewer files.
          if (!s.ok()) return std::nullopt;
        }
        return tasks;
      },
      rule, std::nullopt);
}

// Only queues the update; the database is not touched on the caller's thread. Updates are merged
// by file: for files A, B and A again the batch holds two entries, the newer A at index 0 and B at
// index 1.
void DBManager::updateTransferRecord(const FileProgress &progress) {
  const QString key = fileKey(progress);
  {
    std::lock_guard g(m_mutex);
    // Only a batch at the very end of the queue is added to. If another job was queued after it, a
    // new batch begins, so progress does not overtake that job, which may for instance insert the
    // row it updates.
    if (m_queue.empty() || !m_queue.back().batch)
      m_queue.push_back(Item{nullptr, std::make_unique<ProgressBatch>(), true});
    // A point a transfer resumes from is synced once written.
    if (progress.resumePoint) m_queue.back().lazy = false;
    ProgressBatch &batch = *m_queue.back().batch;
    const auto found = batch.byFile.constFind(key);
    if (found != batch.byFile.constEnd()) {
      // The entry is replaced as a whole: an optional value the newer update lacks is gone, not
      // carried over.
      batch.updates[*found] = progress;
    } else {
      // The size before the push is the index the new entry will have, so these two lines must
      // stay in this order.
      batch.byFile.insert(key, batch.updates.size());
      batch.updates.push_back(progress);
    }
  }
  m_wake.notify_all();
}

// One transaction per batch. A task's finished length is written once, with
// the value of its latest update, after its files.
void DBManager::writeBatch(ProgressBatch &batch) {
  // Reads the batch without changing it, since execute() may write it a second time to a fresh
  // store. Updates are grouped by task: ten files of one task cost ten file updates but one task
  // update.
  transaction([&] {
    QHash<QString, size_t> taskIndex;
    // The pointers stay valid because batch.updates does not grow while it is written.
    std::vector<const FileProgress *> tasks;  // each task's latest update, in first-seen order
    const QChar sep(0x1f);
    for (const FileProgress &p : batch.updates) {
      const TaskKey &k = p.task;
      const SqliteValue finalChunk = p.finalChunk ? SqliteValue(*p.finalChunk) : SqliteValue();
      // An update that matches no row still succeeds. Progress for a file whose row has been
      // deleted therefore changes nothing and does not bring the row back.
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
      // A missing choice is bound as NULL, which makes the statement's coalesce keep the stored
      // one.
      const SqliteValue overwrite = p->overwrite ? SqliteValue(qint64(*p->overwrite)) : SqliteValue();
      // nullif removes the column's value only if it equals kRebuiltMark, so a task marked with
      // kUncountedMark keeps its mark.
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

// Success means the statement ran, not that a row was found. Passing neither validator nor total
// clears both.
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

// Answers mark by mark, at the same index, whether it was stored. If the second of three marks has
// no row the result is true, false, true; if a statement fails, all three are false, since the
// marks share one transaction.
std::vector<bool> DBManager::writeFinalChunks(SqliteDatabase &db, const std::vector<FinalChunkMark> &marks) {
  std::vector<bool> kept(marks.size(), false);
  const bool ok = transaction([&] {
    for (size_t i = 0; i < marks.size(); ++i) {
      const FinalChunkMark &m = marks[i];
      const TaskKey &k = m.task;
      // A mark without an offset clears the stored chunk, and counts as kept if its row exists.
      const SqliteValue value = m.offset ? SqliteValue(*m.offset) : SqliteValue();
      if (!db.exec(kUpdateFinalChunk,
                   {value, k.uid, qint64(k.model), m.filename, m.fullname, k.scope.user, k.scope.devicemac})
               .ok())
        return false;
      // A row that is not there keeps nothing: the mark is not written.
      kept[i] = db.changes() > 0;
      // SQLite counts each row an UPDATE matched, even if the value was the same, so writing a
      // mark twice still reads as kept. A missing row is skipped and does not fail the other
      // marks.
      if (!kept[i]) {
        DRVLOG("the last chunk of %s has no record to be kept in", qPrintable(m.filename));
        continue;
      }
      // Reached only when the file row exists, so the task's overwrite choice is not changed on
      // behalf of a file that has no record.
      if (m.overwrite && !db.exec(kUpdateTaskOverwrite, {qint64(*m.overwrite), k.uid, qint64(k.model),
                                                         k.scope.user, k.scope.devicemac})
                              .ok())
        return false;
    }
    return true;
  });
  if (!ok) {
    DRVLOG("keeping the upload's last chunk failed");
    // The entries set to true before the failure no longer hold, so a fresh list of false is
    // returned.
    return std::vector<bool>(marks.size(), false);
  }
  return kept;
}

// Waits, so a mark reported as kept has been written and its log sync tried before the caller goes
// on; queueFinalChunks does without both.
std::vector<bool> DBManager::keepFinalChunks(const std::vector<FinalChunkMark> &marks) {
  return call<std::vector<bool>>([this, &marks](SqliteDatabase &db) { return writeFinalChunks(db, marks); },
                                 LockRule::Wait, std::vector<bool>(marks.size(), false));
}

void DBManager::queueFinalChunks(std::vector<FinalChunkMark> marks,
                                 std::function<void(const std::vector<bool> &)> done) {
  // Marks ahead of files not sent yet: one a power loss takes back is a
  // file the upload looks for on the device as for a lost answer.
  enqueueLazy([this, marks = std::move(marks), done = std::move(done)](SqliteDatabase &db) {
    // Starts with all false and one entry per mark, so done gets a list of the right length even
    // if the store does not open.
    std::vector<bool> kept(marks.size(), false);
    if (ensureOpen()) {
      kept = writeFinalChunks(db, marks);
      if (recoverFromDamage())
        kept = ensureOpen() ? writeFinalChunks(db, marks) : std::vector<bool>(marks.size());
    }
    // Runs on the store's thread, so it must not make a waiting call, and it runs before the marks
    // are synced.
    if (done) done(kept);
  });
}

void DBManager::queuePartialOrigin(const TaskKey &k, const QString &filename, const QString &fullname,
                                   const std::optional<QString> &validator, std::optional<qint64> total) {
  // Queued as a synced write, unlike the lazy jobs, though the caller is not told the result.
  enqueue([this, k, filename, fullname, validator, total](SqliteDatabase &db) {
    if (!ensureOpen()) return;
    writePartialOrigin(db, k, filename, fullname, validator, total);
    if (recoverFromDamage() && ensureOpen()) writePartialOrigin(db, k, filename, fullname, validator, total);
  });
}

void DBManager::queuePlacedName(const TaskKey &k, const QString &filename, const QString &fullname,
                                const QString &filepath, qint64 length) {
  // Reaches the disk with the next synced write: the queue waits for that
  // one (flush) before it moves any file of the batch.
  enqueueLazy([this, k, filename, fullname, filepath, length](SqliteDatabase &db) {
    // The file's length goes into final_chunk, the column that holds an upload's last chunk for
    // other rows. Both values are set by one statement, so a row does not get the new path without
    // the length.
    const auto write = [&] {
      return db
          .exec(kUpdatePlaced, {filepath, length, k.uid, qint64(k.model), filename, fullname, k.scope.user,
                                k.scope.devicemac})
          .ok();
    };
    if (!ensureOpen()) return;
    if (!write() && recoverFromDamage() && ensureOpen()) write();
  });
}

// Clears the mark only if it is kRebuiltMark; another mark in the column stays. Clearing twice
// does no harm, so the job can be repeated on a fresh store.
void DBManager::queueRetried(const TaskKey &k) {
  enqueue([this, k](SqliteDatabase &db) {
    const auto clear = [&] {
      if (!db.exec(kClearRebuilt, {kRebuiltMark, k.uid, qint64(k.model), k.scope.user, k.scope.devicemac})
               .ok())
        DRVLOG("the retried task's rebuilt mark could not be cleared");
    };
    if (!ensureOpen()) return;
    clear();
    if (recoverFromDamage() && ensureOpen()) clear();
  });
}

// Removes a task with its file rows, both or neither. A task that is not there counts as success,
// as deleting nothing is no error.
bool DBManager::deleteTaskRecords(const TaskKey &k) {
  return call<bool>(
      [this, &k](SqliteDatabase &db) {
        const bool ok = transaction([&] { return deleteTaskRows(db, k); });
        if (!ok) DRVLOG("error when delete db table");
        return ok;
      },
      LockRule::Wait, false);
}

// Replaces the unfinished task by its finished record in one transaction, so a crash in between
// leaves one of the two and not none or both. The new row takes its user and device from the
// unfinished key, and a new id if finished.uid is empty.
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

// Needs the caller's transaction: if the second statement fails, the file rows are already
// deleted.
bool DBManager::deleteTaskRows(SqliteDatabase &db, const TaskKey &k) {
  return db.exec(kDeleteTaskFiles, {k.uid, qint64(k.model), k.scope.user, k.scope.devicemac}).ok() &&
         db.exec(kDeleteTask, {k.uid, qint64(k.model), k.scope.user, k.scope.devicemac}).ok();
}

// Waits for the delete and the sync tried after it; queueDeleteFileRecord does the same work
// without waiting.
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

// Deletes the file's row and brings its task's finished length and file count up to date in one
// transaction, so the count cannot drift from the rows.
bool DBManager::deleteFileRow(SqliteDatabase &db, const TaskKey &k, const QString &filename,
                              const QString &fullname, qint64 baseFinishedLength) {
  const bool ok = transaction([&] {
    if (!db.exec(kDeleteFile, {k.uid, qint64(k.model), filename, fullname, k.scope.user, k.scope.devicemac})
             .ok())
      return false;
    // Read before the next statement, which would overwrite it. With task_files at 5, one removed
    // row makes it 4; a row that was already gone gives 0 and leaves 5, so a repeated delete is
    // not counted twice. A NULL count stays NULL.
    const qint64 removed = db.changes();
    return db
        .exec(kCountFileDone,
              {baseFinishedLength, removed, k.uid, qint64(k.model), k.scope.user, k.scope.devicemac})
        .ok();
  });
  if (!ok) DRVLOG("error when delete db table");
  return ok;
}

// Clears one model of one user on one device; that user's tasks of other models stay.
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

// Empties both tables but keeps the file and its schema, unlike recreate().
bool DBManager::deleteTransferAllRecords() {
  return call<bool>(
      [this](SqliteDatabase &db) {
        const bool ok = transaction([&] { return db.exec(kEmptyFiles).ok() && db.exec(kEmptyTasks).ok(); });
        if (!ok) DRVLOG("error when delete all db table");
        // Only after the tables were really emptied: if the delete failed the records are still
        // there, and the notes on what is left to read of them must stay too.
        if (ok) m_salvage.forgetUnread();
        return ok;
      },
      LockRule::Wait, false);
}
