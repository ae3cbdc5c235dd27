#include "network/Manager/transfer/upload/NetworkUpload.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/UserInfo.h"
#include "network/Manager/transfer/engine/TransferQueueTasks.h"

namespace {

std::optional<QString> currentSerial() {
  const auto info = DRVGlobalInfo::getGlobalUserInfo();
  return info ? info->sn() : std::nullopt;
}

QString nameOf(const TaskElementPtr &task) {
  return task->taskName.value_or(QString());
}

}  // namespace

NetworkUpload::NetworkUpload(qint64 uploadModel, bool isSafeBox, Services services)
    : m_uploadModel(uploadModel),
      m_isSafeBox(isSafeBox),
      m_records(std::move(services.records)),
      m_clock(services.clock ? std::move(services.clock) : std::make_shared<SystemTransferClock>()),
      m_executor(services.executor ? std::move(services.executor) : defaultTransferExecutor()),
      m_limit(services.limit ? std::move(services.limit)
                             : std::function<qint64()>(&DRVUserDefault::getUploadCurrencyCountForSetting)),
      m_deviceSerial(services.deviceSerial ? std::move(services.deviceSerial) : currentSerial),
      m_runner(services.runner ? std::move(services.runner)
                               : std::make_unique<ThreadPassRunner>("upload-loop")) {
  if (services.makeExchange) m_exchange = services.makeExchange(*this);
}

NetworkUpload::~NetworkUpload() {
  m_isRunning = false;
  m_runner->stop();
  m_exchange.reset();
}

std::shared_ptr<NetworkUploadDelegate> NetworkUpload::delegate() const {
  std::lock_guard g(m_mutex);
  return m_delegate.lock();
}

void NetworkUpload::setDelegate(const std::shared_ptr<NetworkUploadDelegate> &delegate) {
  std::lock_guard g(m_mutex);
  m_delegate = delegate;
}

QList<TaskElementPtr> NetworkUpload::uploadArray() const {
  std::lock_guard g(m_mutex);
  return m_tasks.list();
}

qint64 NetworkUpload::taskCount() const {
  std::lock_guard g(m_mutex);
  return m_tasks.size();
}

// ---- Adding ----

bool NetworkUpload::setUploadFiles(const FileRecords &files) {
  DRVLOG("add upload file task");
  m_isRunning = true;
  const FileRecords copy = files;
  for (const FileAttributeInfoPtr &info : copy) {
    if (!info) continue;
    const TaskElementPtr task = TransferQueueTasks::newFileTask(
        info, taskModel(), m_isSafeBox, m_deviceSerial(), double(m_clock->now().toSecsSinceEpoch()));

    // Queued, not waited for: the store may be busy, and the caller is
    // often the GUI thread. The store writes in order, so a remove or a
    // finish of the task later on comes after this insert.
    std::lock_guard g(m_mutex);
    m_tasks.append(task);
    if (keepsRecords()) m_records->insertLater(*task, taskModel());
  }
  return true;
}

bool NetworkUpload::setUploadTaskFolder(const TaskElementPtr &task) {
  DRVLOG("add upload dir task");
  m_isRunning = true;
  if (!task) return true;
  m_executor([weak = weak_from_this(), task] {
    const auto self = weak.lock();
    if (!self) return;
    std::lock_guard g(self->m_mutex);
    if (!self->m_tasks.append(task)) return;  // listed already, and recorded
    task->taskType = TaskType::Folder;
    self->m_records->insertLater(*task, self->taskModel());
  });
  return true;
}

// ---- Loop ----

void NetworkUpload::startUpload() {
  // The loop, not the flag, decides: adding files marks the queue running
  // before any loop exists, and that must not keep the loop from starting.
  if (m_isRunning && m_loopStarted) {
    resumeAllUploadFiles();
    return;
  }
  m_isRunning = true;
  DRVLOG("start upload loop");
  if (!m_isAlreadyLoadRecords.exchange(true)) {
    m_executor([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->loadRecords();
    });
  }
  m_loopStarted = true;
  m_runner->start([this] { return runPass(); });
}

// Loaded tasks come in ahead of the ones added since the start, except those
// already listed (added meanwhile, so also read back), and only loaded ones
// are made waiting: a task that runs keeps its single worker. The store is
// read under the queue lock, so a task that ends or is removed meanwhile
// cannot come back from a read made before.
void NetworkUpload::loadRecords() {
  if (!keepsRecords()) return;
  std::lock_guard g(m_mutex);
  const auto loaded = m_records->query(taskModel(), LockRule::Wait);
  if (!loaded) return;
  TransferQueueTasks::prependLoaded(m_tasks, *loaded, m_isSafeBox);
}

bool NetworkUpload::runPass() {
  if (!m_isRunning) {
    m_loopStarted = false;
    DRVLOG("-----------------------------------%lld:upload is not running------------------------------\n",
           m_uploadModel);
    return false;
  }
  if (m_isContinue) {
    QList<TaskElementPtr> waiting;
    qint64 running = 0;
    qint64 limit = m_limit();
    {
      std::lock_guard g(m_mutex);
      for (const TaskElementPtr &task : std::as_const(m_tasks)) {
        const TaskState state = task->taskState;
        if (state == TaskState::Waiting && !task->workerActive)
          waiting << task;
        else if (state == TaskState::Running)
          ++running;
        limit = m_limit();
        if (running >= limit) break;
      }
    }
    if (!waiting.isEmpty() && limit > running) {
      const qint64 n = limit - running;
      DRVLOG("add new task num: %d, limitTaskNum: %lld", int(n), limit);
      for (qsizetype i = 0; i < waiting.size() && i < n; ++i) beginRequest(waiting.at(i));
    }
  } else {
    std::lock_guard g(m_mutex);
    const auto waitingCount = std::count_if(m_tasks.begin(), m_tasks.end(), [](const TaskElementPtr &t) {
      return t->taskState == TaskState::Waiting;
    });
    if (waitingCount > 0 && waitingCount == m_tasks.size()) m_isContinue = true;
    DRVLOG("continue == false\n");
  }
  return true;
}

void NetworkUpload::beginRequest(const TaskElementPtr &task) {
  {
    // The loop hands over what it saw before; only a task still listed and
    // waiting starts. One worker per task: a task whose earlier worker has
    // not ended yet (paused and resumed while a chunk was in flight) waits
    // for it.
    std::lock_guard g(m_mutex);
    if (task->taskState != TaskState::Waiting || !m_tasks.contains(task)) return;
    if (task->workerActive.exchange(true)) return;
  }
  if (task->transferCount() == 0) {
    TaskState waiting = TaskState::Waiting;
    if (task->taskState.compare_exchange_strong(waiting, TaskState::Running)) doCleanAssWithElement(task);
    task->workerActive = false;
    m_isContinue = true;
    return;
  }
  if (!m_exchange) {
    task->workerActive = false;
    return;
  }
  if (task->taskType == TaskType::Folder) {
    m_exchange->beginUploadTaskElement(task);
    return;
  }
  m_executor([weak = weak_from_this(), task] {
    if (const auto self = weak.lock())
      self->m_exchange->beginUploadTaskElement(task);
    else
      task->workerActive = false;
  });
}

void NetworkUpload::doCleanAssWithElement(const TaskElementPtr &task) {
  if (task->isStopBreakPoint || task->taskState != TaskState::Running) {
    m_isContinue = true;
    return;
  }
  // Files whose records were lost were never sent: not a finished task.
  if (TransferQueueTasks::failIfRecordsLost(*task)) {
    DRVLOG("upload %s failed: records of %lld files were lost", qPrintable(nameOf(task)),
           static_cast<long long>(task->lostFiles));
    if (const auto d = delegate()) d->uploadFailed();
    m_isContinue = true;
    return;
  }
  const QList<TransferElementPtr> files = task->transferArray();
  const qint64 done = task->finishedLength;
  const bool oneCompleteFile =
      files.size() == 1 && files.first()->fileInfo && done >= files.first()->fileInfo->fileLength;
  if (!files.isEmpty() && done < task->totalLength && !oneCompleteFile) {
    DRVLOG("upload %s failed", qPrintable(nameOf(task)));
    task->taskState = TaskState::Failed;
    if (const auto d = delegate()) d->uploadFailed();
    m_isContinue = true;
    return;
  }
  DRVLOG("upload %s ok", qPrintable(nameOf(task)));
  const QString time = dbFormatDate(m_clock->now());
  {
    // The end is decided under the queue lock, and only once: a task that
    // was removed, cleaned away or already ended, or was paused meanwhile,
    // is not recorded. Leaving the list and the unfinished records and
    // joining the finished ones is one step, so that no reader (a reload
    // included) sees the task in both or in neither.
    std::lock_guard g(m_mutex);
    if (!m_tasks.contains(task) || task->isStopBreakPoint || task->taskState != TaskState::Running) {
      m_isContinue = true;
      return;
    }
    // One step of the store too: a crash leaves the task unfinished or
    // finished, never neither.
    dropFromList(task);
    task->setCompleteTime(time);
    task->taskState = TaskState::Finished;
    if (keepsRecords()) m_records->finish(*task, taskModel(), finishedUploadModel(m_isSafeBox));
  }
  if (const auto d = delegate()) d->uploadCompletion();
  std::shared_ptr<const FinishedListener> finished;
  {
    std::lock_guard g(m_mutex);
    finished = m_finished;
  }
  if (finished && *finished) (*finished)(changedFolders(*task));
  m_isContinue = true;
}

void NetworkUpload::setFinishedListener(FinishedListener listener) {
  std::lock_guard g(m_mutex);
  m_finished = std::make_shared<const FinishedListener>(std::move(listener));
}

QStringList NetworkUpload::changedFolders(const TaskElement &task) {
  const QString folder = task.savePath.value_or(QString());
  if (folder.isEmpty()) return {};
  if (task.taskType != TaskType::Folder) return {folder};
  // The folder task's own folder, then the one it was made in.
  QString parent = folder;
  while (parent.size() > 1 && parent.endsWith(QLatin1Char('/'))) parent.chop(1);
  const qsizetype slash = parent.lastIndexOf(QLatin1Char('/'));
  parent = slash <= 0 ? QStringLiteral("/") : parent.left(slash + 1);
  return {folder, parent};
}

void NetworkUpload::saveFinishedFileWithElement(const TaskElementPtr &task, const QString &time,
                                                TaskModel model) {
  task->setCompleteTime(time);
  task->taskState = TaskState::Finished;
  if (keepsRecords()) m_records->insert(*task, model);
}

// ---- Removing, pausing, resuming ----

void NetworkUpload::removeUploadFile(const TaskElementPtr &taskRef) {
  const TaskElementPtr task = taskRef;  // the argument may be an element of the list itself
  std::lock_guard g(m_mutex);
  dropFromList(task);
  if (keepsRecords()) m_records->remove(*task, taskModel(), true);
}

void NetworkUpload::dropFromList(const TaskElementPtr &task) {
  std::lock_guard g(m_mutex);
  if (task->taskState == TaskState::Running) {
    task->isStopBreakPoint = true;
    if (m_exchange) m_exchange->cancelHttpSessions(task);
    for (const TransferElementPtr &file : task->transferArray()) {
      DRVLOG("cancelhttp session, filename: %s",
             qPrintable(file->fileInfo ? file->fileInfo->fileName.value_or(QString()) : QString()));
    }
  }
  task->isDeleted = true;
  m_tasks.remove(task);
}

void NetworkUpload::removeUploadFileWithRow(qint32 row) {
  std::lock_guard g(m_mutex);
  if (const TaskElementPtr task = TransferQueueTasks::taskAtRow(m_tasks.list(), row)) removeUploadFile(task);
}

void NetworkUpload::removeAllUploadFiles() {
  std::lock_guard g(m_mutex);
  for (const TaskElementPtr &task : std::as_const(m_tasks)) {
    if (m_exchange) m_exchange->cancelHttpSessions(task);
    task->isDeleted = true;
    task->setTransferArray({});
  }
  m_tasks.clear();
  if (keepsRecords()) m_records->removeUser(taskModel());
}

void NetworkUpload::stopUploadFile(const TaskElementPtr &task) {
  task->isStopBreakPoint = true;
  task->taskState = TaskState::Paused;
  if (m_exchange) m_exchange->wakeWorkers(task);
}

void NetworkUpload::stopAllUploadFiles() {
  std::lock_guard g(m_mutex);
  for (const TaskElementPtr &task : std::as_const(m_tasks)) {
    if (task->taskState == TaskState::Running) stopUploadFile(task);
    if (m_exchange) m_exchange->wakeWorkers(task);
    task->taskState = TaskState::Paused;
  }
}

void NetworkUpload::resumeUploadFile(const TaskElementPtr &task) {
  forgetRebuilt(*task);
  task->isStopBreakPoint = false;
  task->taskState = TaskState::Waiting;
  task->failedReason = 0;
  task->setFailedMessage(std::nullopt);
  m_isContinue = true;
}

// A retried task whose record was made again is no longer listed failed for
// it, at this start or the next.
void NetworkUpload::forgetRebuilt(TaskElement &task) {
  if (!task.recordRebuilt) return;
  task.recordRebuilt = false;
  if (keepsRecords()) m_records->retriedLater(task, taskModel());
}

void NetworkUpload::resumeAllUploadFiles() {
  if (const auto d = delegate()) d->resumeBackupForDelegate();
  std::lock_guard g(m_mutex);
  for (const TaskElementPtr &task : std::as_const(m_tasks)) {
    // A running task keeps its worker; one marked running without a worker
    // (its worker never got going) is made waiting like the others.
    if (task->taskState == TaskState::Running && task->workerActive) continue;
    forgetRebuilt(*task);
    task->isStopBreakPoint = false;
    task->taskState = TaskState::Waiting;
    task->failedReason = 0;
    task->setFailedMessage(std::nullopt);
  }
}

// ---- Stopping ----

void NetworkUpload::emptyList() {
  {
    std::lock_guard g(m_mutex);
    for (const TaskElementPtr &task : std::as_const(m_tasks)) {
      if (m_exchange) m_exchange->cancelHttpSessions(task);
      task->setTransferArray({});
    }
    m_tasks.clear();
  }
  m_isRunning = false;
}

void NetworkUpload::clean() {
  DRVLOG("stop upload loop");
  emptyList();
}

void NetworkUpload::clearList() {
  emptyList();
}
