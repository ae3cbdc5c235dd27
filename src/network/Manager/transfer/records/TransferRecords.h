#pragma once
// TransferRecords: the transfer engine's record operations over the record
// store (DBManager), in terms of its task records: a task is written as its
// task row and one row per file, and rebuilt from them; the store knows a
// task by its recordId alone. Every operation works
// on the records of the signed-in user on the current device (the scope); with
// nobody signed in it does nothing and answers false or nothing.
//
// Threading: any thread; the store's rules hold (writers and the default
// query wait for the store, progress updates are queued).

#include "db/DBManager.h"
#include "network/Manager/transfer/TransferHistory.h"
#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QDateTime>

#include <functional>
#include <memory>

class TransferRecords : public TransferHistory {
 public:
  // The current scope, or nothing when nobody is signed in.
  using ScopeSource = std::function<std::optional<RecordScope>()>;

  // scope defaults to the current session (user name and serial number).
  explicit TransferRecords(std::shared_ptr<DBManager> store, ScopeSource scope = {});

  // Writes the task: a finished model as its task row alone, others with a
  // row per file. True when written.
  bool insert(const TaskElement &task, TaskModel model);
  // As insert, queued without waiting for the store: written in order with
  // the store's other work (a later remove or query comes after it).
  void insertLater(const TaskElement &task, TaskModel model);
  // The tasks of the model, rebuilt (see the .cpp); nothing when the store
  // cannot be read (or is busy under TryOnce).
  std::optional<QList<TaskElementPtr>> query(TaskModel model, LockRule rule = LockRule::Wait);
  // Queues the file's progress and upload identifier and its task's
  // finished length.
  void update(const TransferElement &file, TaskModel model);
  // Writes what the download file's partial file was begun from (its
  // partialOrigin), waiting for the store. True when written.
  bool keepPartialOrigin(const TransferElement &file, TaskModel model);
  // Writes each upload file's finalChunk (its last chunk may go out, or
  // none) with its task's override setting, in one step of the store,
  // waiting for it; each file's finalChunkKept says whether its record
  // took it (a record that is not there does not). True when all did.
  bool keepFinalChunks(const QList<TransferElementPtr> &files, TaskModel model);
  // As keepFinalChunks, queued without waiting: a file's finalChunkKept is
  // set once its record took the mark.
  void keepFinalChunksLater(const QList<TransferElementPtr> &files, TaskModel model);
  // As keepPartialOrigin, queued without waiting for the store.
  void keepPartialOriginLater(const TransferElement &file, TaskModel model);
  // With clean, or fewer than 2 files: every row of the task. Otherwise only
  // the row of its first file, and the task's finished length is rewritten.
  bool remove(const TaskElement &task, TaskModel model, bool isClean);
  // As remove without clean (a folder's first file done; a last file of a
  // task that lost records of others too), queued without waiting for the
  // store: written in order with the store's other work.
  void removeFirstFileLater(const TaskElement &task, TaskModel model);
  // Deletes the file's row of the task (a folder's file put in place),
  // queued without waiting: it reaches the disk with the next synced write.
  void removeFileLater(const TaskElement &task, const TransferElement &file, TaskModel model);
  // A download file about to be moved into place: its savePath (where it
  // goes) and finalChunk (the length synced) into its row, queued without
  // waiting; flush() makes it reach the disk.
  void keepPlacedNameLater(const TaskElement &task, const TransferElement &file, TaskModel model);
  // The user retried the task: one whose record was made again
  // (recordRebuilt) is read back as any other from now on. Queued without
  // waiting for the store.
  void retriedLater(const TaskElement &task, TaskModel model);
  // Moves the task from the unfinished model to the finished one (its task
  // row alone) in one step of the store. True when written.
  bool finish(const TaskElement &task, TaskModel unfinished, TaskModel finished);
  // Every record of the model in the scope; false at once with nobody signed in.
  bool removeUser(TaskModel model);
  // Every record of every user and device.
  bool removeAll();
  // Returns once all queued updates are written.
  void flush();

  const std::shared_ptr<DBManager> &store() const { return m_store; }

  // TransferHistory
  std::optional<QList<TaskElementPtr>> finishedRecords(TaskModel model) override;
  bool deleteTaskRecords(const TaskElement &task, TaskModel model) override;
  bool deleteUserRecords(TaskModel model) override;
  bool resetStore() override;

  // A completion time as "yyyy-MM-dd HH:mm:ss" in local time, with the
  // calendar year.
  static QString formatDate(const QDateTime &date);

 private:
  std::shared_ptr<DBManager> m_store;
  ScopeSource m_scope;
};

// The process-wide name of formatDate.
inline QString dbFormatDate(const QDateTime &date) {
  return TransferRecords::formatDate(date);
}
