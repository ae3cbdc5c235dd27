/*
 * Turns the engine's live tasks and files into rows for the record store and rebuilds them from
 * those rows. Writing runs from a task through taskRow and fileRow, or from a key made by keyOf,
 * into a DBManager call; reading runs back through query, which picks the finished or unfinished
 * way of rebuilding. The operations on a user's records first ask m_scope for the user and device,
 * and give up when there is none. Calls ending in "Later" return no result, and their arguments
 * are taken from the task or file during the call, so fields must be set beforehand.
 */
#include "network/Manager/transfer/records/TransferRecords.h"

#include "common/DRVGlobalInfo.h"
#include "common/UserInfo.h"
#include "utils/FileUtils.h"

#include <cmath>

namespace {

// Without user information there is no scope. A session that lacks only the name or the serial
// number still gives one, with an empty string in its place.
std::optional<RecordScope> currentScope() {
  const auto info = DRVGlobalInfo::getGlobalUserInfo();
  if (!info) return std::nullopt;
  return RecordScope{info->userName().value_or(QString()), info->sn().value_or(QString())};
}

// Absent text is stored as kNoValueText, while a present but empty string stays empty. readText
// reverses this, so a real text equal to kNoValueText would come back as absent.
QString textOrNone(const std::optional<QString> &text) {
  return text ? *text : kNoValueText;
}

std::optional<QString> readText(const QString &text) {
  if (text == kNoValueText) return std::nullopt;
  return text;
}

// Puts exactly one slash between the parts when the folder ends in one or none: "a" and "b" give
// "a/b", and so do "a/" and "b". An empty folder gives the bare name, without a leading slash.
QString joinPath(const QString &folder, const QString &name) {
  if (folder.isEmpty()) return name;
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The mode comes from the model argument, not from task.model. finish relies on this to write a
// task still held as unfinished under its finished model.
TaskRecordRow taskRow(const TaskElement &task, TaskModel model) {
  TaskRecordRow row;
  row.taskname = task.taskName.value_or(QString());
  row.tasktype = qint64(task.taskType);
  row.taskmode = qint32(model);
  row.savepath = task.savePath.value_or(QString());
  row.totalLength = task.totalLength;
  row.baseFinishedLength = task.baseFinishedLength;
  row.completeTime = textOrNone(task.completeTime());
  row.uid = task.recordId;
  // A negative setting means that none was chosen: the row's field stays unset and rebuildTask
  // then leaves the new task's default alone. The value is copied first so that the test and the
  // stored answer come from the same read.
  if (const int overwrite = task.overwrite; overwrite >= 0) row.overwrite = overwrite != 0;
  return row;
}

// The store's name of the task in a scope.
TaskKey keyOf(const RecordScope &scope, TaskModel model, const TaskElement &task) {
  // The model must be the one the record was written under, since it is part of the key together
  // with the scope and recordId.
  return TaskKey{scope, qint32(model), task.recordId};
}

FileRecordRow fileRow(const TransferElement &file, TaskModel model) {
  // Stands in for a file without fileInfo, so the reference below has something to bind to and the
  // row gets empty names.
  static const FileAttributeInfo kEmpty;
  const FileAttributeInfo &info = file.fileInfo ? *file.fileInfo : kEmpty;
  FileRecordRow row;
  row.filename = info.fileName.value_or(QString());
  row.fullname = info.fullName.value_or(QString());
  row.fileurl = textOrNone(file.fileIp);
  row.filepath = file.savePath.value_or(QString());
  row.fileSize = textOrNone(info.fileSize);
  row.fileType = textOrNone(info.fileType);
  row.completeTime = textOrNone(file.completeTime);
  row.fileLength = info.fileLength;
  row.mode = qint32(model);
  row.exist = file.fileExist;
  row.progress = file.currentPorgress;
  // An empty upload identifier is stored like a missing one.
  const auto pid = file.pid();
  row.pid = pid && !pid->isEmpty() ? *pid : kNoValueText;
  row.offset = file.offset;
  // A negative finalChunk means no mark, and the row's field is left unset.
  if (file.finalChunk >= 0) row.finalChunk = file.finalChunk.load();
  // Validator and total are written as a pair; rebuildFile restores the origin only when both are
  // present.
  if (const auto origin = file.partialOrigin()) {
    row.validator = origin->validator;
    row.total = origin->total;
  }
  return row;
}

// Restores what finished and unfinished tasks have in common. The device comes from the scope, not
// the row. The stored baseFinishedLength is left to query, which applies it to unfinished tasks
// only.
TaskElementPtr rebuildTask(const TaskRecordRow &row, TaskModel model, const RecordScope &scope) {
  auto task = std::make_shared<TaskElement>();
  task->taskName = row.taskname;
  task->savePath = row.savepath;
  task->taskType = TaskType(row.tasktype);
  task->model = model;
  task->isDeleted = false;
  task->setCompleteTime(readText(row.completeTime));
  task->totalLength = row.totalLength;
  task->devmac = scope.devicemac;
  // A row without an identifier leaves the recordId that the new TaskElement began with.
  if (!row.uid.isEmpty()) task->recordId = row.uid;
  if (row.overwrite) task->overwrite = *row.overwrite ? 1 : 0;
  return task;
}

// A finished task is stored as its task row alone; it comes back with one
// file record that stands for the whole task.
TaskElementPtr rebuildFinished(const StoredTask &stored, TaskModel model, const RecordScope &scope) {
  TaskElementPtr task = rebuildTask(stored.task, model, scope);
  task->taskState = TaskState::Finished;
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = stored.task.taskname;
  info->savePath = stored.task.savepath;
  info->fullName = joinPath(stored.task.savepath, stored.task.taskname);
  // The single file takes the length of the whole task: a folder of three files with 300 bytes in
  // total comes back as one file of 300.
  info->fileLength = stored.task.totalLength;
  info->fileTime = FileUtils::getTimeStmapFromDateString(stored.task.completeTime);
  auto file = std::make_shared<TransferElement>();
  file->fileInfo = info;
  file->model = model;
  // The link back to the task is weak (other methods lock it), so the task holds its file without
  // a cycle. The caller must keep the task for the link to work.
  file->task = task;
  task->setTransferArray({file});
  return task;
}

TransferElementPtr rebuildFile(const FileRecordRow &row, TaskModel model, const TaskElementPtr &task) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = row.filename;
  info->fullName = row.fullname;
  info->fileType = readText(row.fileType);
  info->fileSize = readText(row.fileSize);
  info->fileLength = row.fileLength;
  info->fileTime = FileUtils::getTimeStmapFromDateString(row.completeTime);
  auto file = std::make_shared<TransferElement>();
  file->fileInfo = info;
  file->savePath = row.filepath;
  file->completeTime = readText(row.completeTime);
  file->fileIp = readText(row.fileurl);
  file->fileExist = row.exist;
  // Progress is a fraction from 0 to 1: without a stored offset, a file of 1000 bytes at 0.25
  // resumes at 250.
  file->currentPorgress = float(row.progress);
  // Rows written before the exact offset was kept fall back to the
  // position their progress gives.
  file->offset = row.offset ? *row.offset : qint64(std::trunc(float(row.fileLength) * float(row.progress)));
  // A last chunk on record may have reached the device in the run that wrote it.
  if (row.finalChunk && *row.finalChunk >= 0) {
    file->finalChunk = *row.finalChunk;
    // The mark was just read from the record, so it already counts as kept.
    file->finalChunkKept = true;
    file->lastChunkOut = true;
  }
  file->readBack = true;
  if (row.validator && row.total) file->setPartialOrigin(PartialOrigin{*row.validator, *row.total});
  file->model = model;
  // An identifier that is empty or has "null" anywhere in it is dropped, and the file comes back
  // without one.
  if (!row.pid.isEmpty() && !row.pid.contains(QLatin1String("null"))) file->setPid(row.pid);
  file->task = task;
  return file;
}

}  // namespace

// The source is kept and called anew by each operation that needs a scope, so a change of user or
// device takes effect with the next call. An empty function is replaced by the current session.
TransferRecords::TransferRecords(std::shared_ptr<DBManager> store, ScopeSource scope)
    : m_store(std::move(store)), m_scope(scope ? std::move(scope) : ScopeSource(currentScope)) {}

// The conversion to local time comes before formatting: noon UTC is written as 14:00:00 on a
// machine at UTC+2.
QString TransferRecords::formatDate(const QDateTime &date) {
  return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// Finished models give an empty list, which is why their tasks are stored as the task row alone.
// The entries of the transfer array must not be null, as each is dereferenced.
std::vector<FileRecordRow> fileRows(const TaskElement &task, TaskModel model) {
  std::vector<FileRecordRow> files;
  if (!isFinishedModel(model)) {
    for (const TransferElementPtr &file : task.transferArray()) files.push_back(fileRow(*file, model));
  }
  return files;
}

}  // namespace

bool TransferRecords::insert(const TaskElement &task, TaskModel model) {
  const auto scope = m_scope();
  if (!scope) return false;
  return m_store->insertTransferRecord(*scope, taskRow(task, model), fileRows(task, model));
}

// The rows are built before this returns, so later changes to the task do not reach the queued
// write. With nobody signed in the task is dropped without notice.
void TransferRecords::insertLater(const TaskElement &task, TaskModel model) {
  const auto scope = m_scope();
  if (!scope) return;
  m_store->queueTransferRecord(*scope, taskRow(task, model), fileRows(task, model));
}

// Nothing and an empty list differ: nothing means no scope or no answer from the store, an empty
// list means that the store answered with no tasks.
std::optional<QList<TaskElementPtr>> TransferRecords::query(TaskModel model, LockRule rule) {
  const auto scope = m_scope();
  if (!scope) return std::nullopt;
  const auto stored = m_store->queryTransferRecord(*scope, qint32(model), rule);
  if (!stored) return std::nullopt;
  QList<TaskElementPtr> tasks;
  for (const StoredTask &entry : *stored) {
    if (isFinishedModel(model)) {
      tasks << rebuildFinished(entry, model, *scope);
      continue;
    }
    TaskElementPtr task = rebuildTask(entry.task, model, *scope);
    task->baseFinishedLength = entry.task.baseFinishedLength;
    // Both lengths start from the stored base; the offsets of partly transferred files are not
    // added here.
    task->finishedLength = entry.task.baseFinishedLength;
    QList<TransferElementPtr> files;
    // The task must exist before its files, because each file is given its link back to it.
    for (const FileRecordRow &row : entry.files) files << rebuildFile(row, model, task);
    task->setTransferArray(files);
    // Fewer file rows than the task counted: the others were lost (a
    // damaged store); the queues fail such a task, never finish it.
    if (entry.task.fileCount && *entry.task.fileCount > qint64(entry.files.size())) {
      // With 5 files counted and 3 rows found, lostFiles becomes 2. A row without a count leaves
      // the field untouched.
      task->lostFiles = *entry.task.fileCount - qint64(entry.files.size());
      task->lostFilesCounted = !entry.task.filesUncounted;
    }
    task->recordRebuilt = entry.task.rebuilt;
    tasks << task;
  }
  return tasks;
}

void TransferRecords::update(const TransferElement &file, TaskModel model) {
  const auto scope = m_scope();
  // Locking keeps the task alive while its fields are read. A file whose task is already gone has
  // no key, so its progress is not recorded.
  const TaskElementPtr task = file.task.lock();
  if (!scope || !task) return;
  FileProgress p;
  p.task = keyOf(*scope, model, *task);
  if (file.fileInfo) {
    p.filename = file.fileInfo->fileName.value_or(QString());
    p.fullname = file.fileInfo->fullName.value_or(QString());
  }
  p.progress = file.currentPorgress;
  const auto pid = file.pid();
  p.pid = pid && !pid->isEmpty() ? *pid : kNoValueText;
  p.offset = file.offset;
  // True while something is left to transfer: offset 400 of 1000 is a resume point, 1000 of 1000
  // is not. Without fileInfo the length is unknown and the point counts as one.
  p.resumePoint = !file.fileInfo || file.offset < file.fileInfo->fileLength;
  if (file.finalChunk >= 0) p.finalChunk = file.finalChunk.load();
  p.baseFinishedLength = task->baseFinishedLength;
  if (const int overwrite = task->overwrite; overwrite >= 0) p.overwrite = overwrite != 0;
  m_store->updateTransferRecord(p);
}

namespace {

// The store's arguments for keeping the file's partial origin; nothing when
// the file has no task or there is no scope.
struct OriginRow {
  TaskKey key;
  QString filename;
  QString fullname;
  std::optional<QString> validator;
  std::optional<qint64> total;
};

// A file without a partial origin still gives a row, with validator and total both unset, and that
// row is passed on to the store.
std::optional<OriginRow> originRow(const TransferElement &file, TaskModel model,
                                   const std::optional<RecordScope> &scope) {
  const TaskElementPtr task = file.task.lock();
  if (!scope || !task) return std::nullopt;
  OriginRow row;
  row.key = keyOf(*scope, model, *task);
  if (file.fileInfo) {
    row.filename = file.fileInfo->fileName.value_or(QString());
    row.fullname = file.fileInfo->fullName.value_or(QString());
  }
  if (const auto origin = file.partialOrigin()) {
    row.validator = origin->validator;
    row.total = origin->total;
  }
  return row;
}

}  // namespace

// The store is not called when there is no row; that case and a failed write both answer false.
bool TransferRecords::keepPartialOrigin(const TransferElement &file, TaskModel model) {
  const auto row = originRow(file, model, m_scope());
  return row &&
         m_store->keepPartialOrigin(row->key, row->filename, row->fullname, row->validator, row->total);
}

void TransferRecords::keepPartialOriginLater(const TransferElement &file, TaskModel model) {
  if (const auto row = originRow(file, model, m_scope()))
    m_store->queuePartialOrigin(row->key, row->filename, row->fullname, row->validator, row->total);
}

namespace {

// The marks of the files' finalChunk in the scope, with the files they are for.
std::vector<FinalChunkMark> finalChunkMarks(const QList<TransferElementPtr> &files, TaskModel model,
                                            const RecordScope &scope, QList<TransferElementPtr> &marked) {
  // marks and marked grow together, so entry i of one belongs to entry i of the other. The callers
  // depend on this to match the store's answers to files.
  std::vector<FinalChunkMark> marks;
  for (const TransferElementPtr &file : files) {
    const TaskElementPtr task = file ? file->task.lock() : nullptr;
    // A null file or one whose task is gone enters neither list.
    if (!task) continue;
    FinalChunkMark mark;
    mark.task = keyOf(scope, model, *task);
    mark.filename = file->fileInfo ? file->fileInfo->fileName.value_or(QString()) : QString();
    mark.fullname = file->fileInfo ? file->fileInfo->fullName.value_or(QString()) : QString();
    // With a negative finalChunk the mark still goes out, with its offset unset.
    if (const qint64 finalChunk = file->finalChunk; finalChunk >= 0) mark.offset = finalChunk;
    if (const int overwrite = task->overwrite; overwrite >= 0) mark.overwrite = overwrite != 0;
    marks.push_back(std::move(mark));
    marked << file;
  }
  return marks;
}

}  // namespace

bool TransferRecords::keepFinalChunks(const QList<TransferElementPtr> &files, TaskModel model) {
  const auto scope = m_scope();
  if (!scope) return false;
  QList<TransferElementPtr> marked;
  const std::vector<bool> kept = m_store->keepFinalChunks(finalChunkMarks(files, model, *scope, marked));
  // Skipped files already make the result false: of three files, one without a task leaves two
  // marked, and the answer is false even if both are kept. An empty list gives true.
  bool all = marked.size() == files.size();
  for (qsizetype i = 0; i < marked.size(); ++i) {
    // An answer shorter than the list counts as not kept for the files beyond its end.
    const bool ok = size_t(i) < kept.size() && kept[size_t(i)];
    // Clears an earlier true as well, unlike keepFinalChunksLater, which only ever sets the flag.
    marked[i]->finalChunkKept = ok;
    all = all && ok;
  }
  return all;
}

void TransferRecords::keepFinalChunksLater(const QList<TransferElementPtr> &files, TaskModel model) {
  const auto scope = m_scope();
  if (!scope) return;
  QList<TransferElementPtr> marked;
  std::vector<FinalChunkMark> marks = finalChunkMarks(files, model, *scope, marked);
  // The callback holds its own copy of the list, and so keeps the files alive until the store is
  // done with it. It must be made after finalChunkMarks has filled marked, and it does not use
  // this object.
  m_store->queueFinalChunks(std::move(marks), [marked](const std::vector<bool> &kept) {
    for (qsizetype i = 0; i < marked.size(); ++i)
      if (size_t(i) < kept.size() && kept[size_t(i)]) marked[i]->finalChunkKept = true;
  });
}

bool TransferRecords::remove(const TaskElement &task, TaskModel model, bool isClean) {
  const auto scope = m_scope();
  if (!scope) return false;
  const TaskKey key = keyOf(*scope, model, task);
  const QList<TransferElementPtr> files = task.transferArray();
  // A task with no files takes this way too, so first() below has an element to return.
  if (isClean || files.size() < 2) return m_store->deleteTaskRecords(key);
  // Without fileInfo the names go out empty. The task's baseFinishedLength is sent as it stands,
  // so it must be brought up to date before the call.
  const FileAttributeInfoPtr &first = files.first()->fileInfo;
  return m_store->deleteFileRecord(key, first ? first->fileName.value_or(QString()) : QString(),
                                   first ? first->fullName.value_or(QString()) : QString(),
                                   task.baseFinishedLength);
}

void TransferRecords::retriedLater(const TaskElement &task, TaskModel model) {
  const auto scope = m_scope();
  if (!scope) return;
  m_store->queueRetried(keyOf(*scope, model, task));
}

void TransferRecords::removeFirstFileLater(const TaskElement &task, TaskModel model) {
  const auto scope = m_scope();
  if (!scope) return;
  const TaskKey key = keyOf(*scope, model, task);
  // With one file left, lostFiles decides: at 0 the whole task is deleted, at 2 only this file's
  // row. The count is the one query set when it rebuilt the task.
  const TransferElementPtr file = task.firstTransfer();
  // The last file of a task that lost records of others takes its own row
  // alone: the task stays on record, failed, for the user to see.
  if (!file || (task.transferCount() < 2 && task.lostFiles == 0)) {
    m_store->deleteTaskRecords(key);
    return;
  }
  const FileAttributeInfoPtr &first = file->fileInfo;
  m_store->queueDeleteFileRecord(key, first ? first->fileName.value_or(QString()) : QString(),
                                 first ? first->fullName.value_or(QString()) : QString(),
                                 task.baseFinishedLength);
}

void TransferRecords::removeFileLater(const TaskElement &task, const TransferElement &file, TaskModel model) {
  const auto scope = m_scope();
  // Unlike remove, a file without fileInfo is left alone here instead of being looked for under
  // empty names.
  if (!scope || !file.fileInfo) return;
  m_store->queueDeleteFileRecord(keyOf(*scope, model, task), file.fileInfo->fileName.value_or(QString()),
                                 file.fileInfo->fullName.value_or(QString()), task.baseFinishedLength);
}

void TransferRecords::keepPlacedNameLater(const TaskElement &task, const TransferElement &file,
                                          TaskModel model) {
  const auto scope = m_scope();
  // The names from fileInfo identify the row, while savePath and finalChunk are the values to
  // write. finalChunk goes out as it is, even when negative.
  if (!scope || !file.fileInfo) return;
  m_store->queuePlacedName(keyOf(*scope, model, task), file.fileInfo->fileName.value_or(QString()),
                           file.fileInfo->fullName.value_or(QString()), file.savePath.value_or(QString()),
                           file.finalChunk);
}

bool TransferRecords::finish(const TaskElement &task, TaskModel unfinished, TaskModel finished) {
  const auto scope = m_scope();
  if (!scope) return false;
  // The key names the old record under the unfinished model and the row describes the new one
  // under the finished model. Both carry the same recordId.
  return m_store->finishTransferRecord(keyOf(*scope, unfinished, task), taskRow(task, finished));
}

bool TransferRecords::removeUser(TaskModel model) {
  const auto scope = m_scope();
  if (!scope) return false;
  return m_store->deleteTransferAllRecordsOfuser(*scope, qint32(model));
}

// Asks for no scope, so it reaches the store even with nobody signed in.
bool TransferRecords::removeAll() {
  return m_store->deleteTransferAllRecords();
}

void TransferRecords::flush() {
  m_store->flush();
}

// TryOnce keeps the caller from waiting on a busy store. The answer is then nothing, which must
// not be taken for an empty history.
std::optional<QList<TaskElementPtr>> TransferRecords::finishedRecords(TaskModel model) {
  return query(model, LockRule::TryOnce);
}

bool TransferRecords::deleteTaskRecords(const TaskElement &task, TaskModel model) {
  // With isClean true the number of files no longer matters, and the whole task goes.
  return remove(task, model, true);
}

bool TransferRecords::deleteUserRecords(TaskModel model) {
  return removeUser(model);
}

// The one operation that accepts a missing store, answering false; the others that reach the store
// use m_store unchecked and need it set.
bool TransferRecords::resetStore() {
  return m_store && m_store->recreate();
}
