#include "network/Manager/transfer/download/NetworkDownload.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/UserInfo.h"
#include "network/Manager/transfer/download/CurlRangedFetch.h"
#include "network/Manager/transfer/download/DownloadDisk.h"
#include "network/Manager/transfer/engine/TransferQueueTasks.h"
#include "utils/FileUtils.h"
#include "utils/LocalFs.h"
#include "utils/PathUtils.h"
#include "utils/StringExtended.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <utility>

namespace {

std::optional<QString> currentSerial() {
  const auto info = DRVGlobalInfo::getGlobalUserInfo();
  return info ? info->sn() : std::nullopt;
}

QString nameOf(const TransferElement &file) {
  return file.fileInfo ? file.fileInfo->fileName.value_or(QString()) : QString();
}

double secondsNow(const TransferClock &clock) {
  return double(clock.now().toMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

// One request of a task's current file, fetched by a job on a worker thread.
// Its ends count only while it is the task's current run. A task's next run
// starts fetching only once its previous one has ended, so two requests
// never write one partial file.
struct NetworkDownload::Run {
  TaskElementPtr task;
  TransferElementPtr file;
  std::shared_ptr<Run> previous;  // the task's earlier run, until it has ended
  std::atomic<bool> stop{false};

  // Stops the fetch at once (its end reports -999).
  void halt(bool dropPartial) {
    std::lock_guard g(mutex);
    if (dropPartial) removePartial = true;
    stop = true;
    if (lane) lane->wake();
  }
  void setAfterEnd(std::function<void()> fn) {
    std::lock_guard g(mutex);
    afterEnd = std::move(fn);
  }
  void markEnded() {
    std::lock_guard g(mutex);
    ended = true;
    wake.notify_all();
  }
  void waitEnded() {
    std::unique_lock l(mutex);
    wake.wait(l, [this] { return ended; });
  }

  std::mutex mutex;  // guards the members below
  std::condition_variable wake;
  curlsupport::CurlLane *lane = nullptr;  // while fetching
  bool removePartial = false;
  // Its whole file was handed to the settling round (the queue's lock
  // guards it).
  bool settling = false;
  bool ended = false;
  std::function<void()> afterEnd;  // run by the job once the fetch has ended
};

// A whole file handed to the settling round.
struct NetworkDownload::Settling {
  TaskElementPtr task;
  TransferElementPtr file;
  QString partial;
  QString destination;
  bool dropsRow = false;  // its row goes once it is in place (its task's last file ends with the task)
};

namespace {

// At most this many files are settled in one round, and this many data
// syncs run at once (a disk takes many at once for about the time of one).
constexpr size_t kSettleBatch = 256;
constexpr size_t kParallelSyncs = 16;
constexpr std::chrono::milliseconds kSettleGather{20};

// A new partial file's origin is kept in the store only for a file longer
// than this: a shorter one is fetched again from 0 after a restart of the
// client (a pause keeps its origin with the file), which costs less than a
// store write for each of the many small files of a folder.
constexpr qint64 kOriginKeptAbove = 1024 * 1024;

// Marks the run ended when its job is done with it, or dropped unrun.
struct RunEnd {
  std::shared_ptr<void> run;
  std::function<void()> mark;
  ~RunEnd() {
    if (mark) mark();
  }
};

}  // namespace

NetworkDownload::NetworkDownload(bool isSafeBox, Services services)
    : m_isSafeBox(isSafeBox),
      m_records(std::move(services.records)),
      m_clock(services.clock ? std::move(services.clock) : std::make_shared<SystemTransferClock>()),
      m_executor(services.executor ? std::move(services.executor) : defaultTransferExecutor()),
      m_limit(services.limit ? std::move(services.limit)
                             : std::function<qint64()>(&DRVUserDefault::getDownloadCurrencyCountForSetting)),
      m_deviceSerial(services.deviceSerial ? std::move(services.deviceSerial) : currentSerial),
      m_endpoint(services.endpoint ? std::move(services.endpoint) : currentDeviceEndpoint),
      m_lanes(services.lanes ? std::move(services.lanes) : std::make_shared<curlsupport::CurlLanePool>()),
      m_downloadRoot(std::move(services.downloadRoot)),
      m_workers(std::make_unique<TransferWorkers>("download-work")),
      m_settler(std::make_unique<TransferWorkers>("download-sync")),
      m_syncers(std::make_unique<TransferWorkers>("download-sync")),
      m_runner(services.runner ? std::move(services.runner)
                               : std::make_unique<ThreadPassRunner>("download-loop")) {}

NetworkDownload::~NetworkDownload() {
  m_isRunning = false;
  m_runner->stop();
  {
    std::lock_guard g(m_mutex);
    for (auto &entry : m_runs) entry.second->halt(false);
    m_runs.clear();
    for (auto &entry : m_lastRuns)
      if (const auto run = entry.second.lock()) run->halt(false);
  }
  m_workers.reset();  // waits for the fetches that still end
  // Files handed and not settled stay whole partial files: the next run
  // asks for their last byte and puts them in place.
  m_settler.reset();
  m_syncers.reset();
}

std::shared_ptr<NetworkDownloadDelegate> NetworkDownload::delegate() const {
  std::lock_guard g(m_mutex);
  return m_delegate.lock();
}

void NetworkDownload::setDelegate(const std::shared_ptr<NetworkDownloadDelegate> &delegate) {
  std::lock_guard g(m_mutex);
  m_delegate = delegate;
}

QList<TaskElementPtr> NetworkDownload::downloadArray() const {
  std::lock_guard g(m_mutex);
  return m_tasks.list();
}

qint64 NetworkDownload::taskCount() const {
  std::lock_guard g(m_mutex);
  return m_tasks.size();
}

bool NetworkDownload::isSafeDestination(const QString &path, const QString &root) {
  if (path.isEmpty() || path.contains(QChar(u'\0')) || !path.startsWith(QLatin1Char('/'))) return false;
  const QStringList parts = path.mid(1).split(QLatin1Char('/'));
  for (const QString &p : parts)
    if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) return false;
  if (root.isEmpty()) return true;
  const QString base = QDir::cleanPath(root);
  return path.startsWith(base + QLatin1Char('/'));
}

// ---- Adding ----

bool NetworkDownload::setDownloadFiles(const FileRecords &files) {
  const FileRecords copy = files;
  const auto endpoint = m_endpoint();
  QString fileIp = endpoint ? endpoint->baseUrl : QString();
  fileIp = fileIp.remove(QStringLiteral("http://")).trimmed();
  const std::optional<QString> serial = m_deviceSerial();
  const double now = double(m_clock->now().toSecsSinceEpoch());
  std::lock_guard g(m_mutex);
  for (const FileAttributeInfoPtr &info : copy) {
    if (!info || info->fileType.value_or(QString()) == QLatin1String("dir")) continue;
    const TaskElementPtr task = TransferQueueTasks::newFileTask(info, taskModel(), m_isSafeBox, serial, now);
    task->isNowReleaseMemory = false;
    const TransferElementPtr file = task->transferArray().first();
    file->model = taskModel();
    file->fileIp = fileIp;
    giveOwnDestinations(*task, true);

    // Queued, not waited for (see NetworkUpload::setUploadFiles).
    m_tasks.append(task);
    m_records->insertLater(*task, taskModel());
  }
  return true;
}

bool NetworkDownload::setDownloadTaskFolder(const TaskElementPtr &task) {
  if (!task || task->isDeleted) return false;
  m_executor([weak = weak_from_this(), task] {
    const auto self = weak.lock();
    if (!self || task->isDeleted) return;
    std::lock_guard g(self->m_mutex);
    if (self->m_tasks.contains(task)) return;  // listed already, its files with it
    task->taskType = TaskType::Folder;
    self->giveOwnDestinations(*task, true);
    self->m_tasks.append(task);
    self->m_records->insertLater(*task, self->taskModel());
  });
  return true;
}

// ---- Loop ----

void NetworkDownload::startDownload() {
  if (m_isRunning && m_loopStarted) {
    resumeAllDownloadFiles();
    return;
  }
  m_isRunning = true;
  DRVLOG("start download loop");
  if (!m_isAlreadyLoadRecords.exchange(true)) loadRecords();
  m_loopStarted = true;
  m_runner->start([this] { return runPass(); });
}

// Stored tasks come first, except those listed already (added meanwhile).
void NetworkDownload::loadRecords() {
  std::lock_guard g(m_mutex);
  const auto loaded = m_records->query(taskModel(), LockRule::Wait);
  if (!loaded) return;
  const QList<TaskElementPtr> merged = TransferQueueTasks::prependLoaded(m_tasks, *loaded, m_isSafeBox);
  // A store written before destinations were kept apart may give two tasks
  // one: the task listed first keeps it (its partial file with it). The
  // tasks listed before hold theirs already.
  for (const TaskElementPtr &task : merged) {
    task->isNowReleaseMemory = false;
    // A file task's file moved aside before its end was written: its
    // record names where it went (the mark), and the task follows it.
    if (const TransferElementPtr file = task->firstTransfer();
        task->taskType == TaskType::File && task->transferCount() == 1 && file->finalChunk >= 0)
      task->savePath = file->savePath;
    giveOwnDestinations(*task, false);
  }
  // The partial files the listed files hold, once for every task that lost
  // records (its own files among them).
  std::optional<QSet<QString>> heldPartials;
  for (const TaskElementPtr &task : merged) {
    if (task->lostFiles <= 0) continue;
    if (!heldPartials) {
      heldPartials.emplace();
      for (const TaskElementPtr &listed : std::as_const(m_tasks))
        for (const TransferElementPtr &file : listed->transferArray())
          heldPartials->insert(DestinationIndex::keyOf(
              NetworkStreamController::partialFilePath(file->savePath.value_or(QString()))));
    }
    dropUnheldPartials(*task, *heldPartials);
  }
}

void NetworkDownload::dropUnheldPartials(const TaskElement &task, const QSet<QString> &heldPartials) {
  const auto drop = [&heldPartials](const QString &partial) {
    if (heldPartials.contains(DestinationIndex::keyOf(partial)) || !QFile::remove(partial)) return;
    DRVLOG("download: removed %s, the partial file of a file whose record was lost", qPrintable(partial));
  };
  const QString own = task.savePath.value_or(QString());
  if (!isSafeDestination(own, m_downloadRoot)) return;
  if (task.taskType == TaskType::File) {
    drop(NetworkStreamController::partialFilePath(own));
    return;
  }
  const QFileInfo folder(own);
  if (!folder.isDir() || folder.isSymLink()) return;
  static const QRegularExpression partialName(QStringLiteral("^[0-9a-f]{32}\\.download$"));
  QDirIterator it(own, {QStringLiteral("*.download")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (partialName.match(it.fileName()).hasMatch()) drop(path);
  }
}

void NetworkDownload::dropPartialsOfRemovedRows(const QStringList &destinations) {
  for (const QString &destination : destinations) {
    if (!isSafeDestination(destination, QString())) continue;
    const QString partial = NetworkStreamController::partialFilePath(destination);
    const QFileInfo info(partial);
    if (!info.isFile() || info.isSymLink() || !QFile::remove(partial)) continue;
    DRVLOG("download: removed %s, the partial file of a record the store lost", qPrintable(partial));
  }
}

void NetworkDownload::giveOwnDestinations(TaskElement &task, bool onDisk) {
  // On disk a partial file counts too: it may be that of a task the store
  // holds and the queue has not read back yet.
  const auto taken = [this, onDisk](const QString &candidate) {
    return m_destinations.isHeld(candidate) ||
           (onDisk && (LocalFs::exists(candidate) ||
                       LocalFs::exists(NetworkStreamController::partialFilePath(candidate))));
  };
  for (const TransferElementPtr &file : task.transferArray()) {
    const QString wanted = file->savePath.value_or(QString());
    // An unsafe one fails the task when it starts; nothing is looked at for it.
    if (isSafeDestination(wanted, m_downloadRoot)) {
      if (const std::optional<QString> free = PathUtils::freeName(wanted, taken); free && *free != wanted) {
        DRVLOG("download: %s is taken; the file goes to %s", qPrintable(wanted), qPrintable(*free));
        file->savePath = *free;
        if (task.taskType == TaskType::File && task.savePath == wanted) task.savePath = *free;
      }
    }
    // With no free name left it keeps its own: the file then waits at its
    // end for one (placeFile), never writing over another.
    m_destinations.add(*file);
  }
}

bool NetworkDownload::runPass() {
  if (!m_isRunning) {
    m_loopStarted = false;
    DRVLOG("download is not running");
    return false;
  }
  QList<TaskElementPtr> waiting;
  qint64 running = 0;
  qint64 limit = m_limit();
  {
    std::lock_guard g(m_mutex);
    for (const TaskElementPtr &task : std::as_const(m_tasks)) {
      const TaskState state = task->taskState;
      if (state == TaskState::Waiting)
        waiting << task;
      else if (state == TaskState::Running)
        ++running;
      limit = m_limit();
      if (limit <= running) break;
    }
  }
  for (qsizetype i = 0; i < waiting.size() && i < limit - running; ++i) beginRequest(waiting.at(i));
  return true;
}

void NetworkDownload::beginRequest(const TaskElementPtr &task) {
  TransferElementPtr file;
  {
    std::lock_guard g(m_mutex);
    if (!m_tasks.contains(task)) return;
    TaskState waiting = TaskState::Waiting;
    if (!task->taskState.compare_exchange_strong(waiting, TaskState::Running)) return;
    file = task->firstTransfer();
  }
  if (!file) {
    finishTask(task);
    return;
  }
  DRVLOG("begin download: %s", qPrintable(nameOf(*file)));
  startFile(task, file);
}

QString NetworkDownload::codeURL(const FileAttributeInfo &file) const {
  const auto endpoint = m_endpoint();
  if (!endpoint) return QString();
  return endpoint->baseUrl +
         QStringLiteral("/%1?%2=%3&action=open&client=ios&")
             .arg(QStringLiteral("drvapi/file/download"), QStringLiteral("path"),
                  StringExtended::urlencode(file.fullName.value_or(QString()))) +
         QStringLiteral("%1=%2").arg(QStringLiteral("session"), endpoint->session);
}

void NetworkDownload::startFile(const TaskElementPtr &task, const TransferElementPtr &file) {
  QString destination;
  {
    std::lock_guard g(m_mutex);  // the end of an earlier run may have moved it (placeFile)
    destination = file->savePath.value_or(QString());
  }
  if (!isSafeDestination(destination, m_downloadRoot)) {
    failTask(task, QStringLiteral("unsafe destination"));
    return;
  }
  const QString url = file->fileInfo ? codeURL(*file->fileInfo) : QString();
  if (url.isEmpty()) {
    failTask(task, QStringLiteral("no device"));
    return;
  }
  QDir().mkpath(QFileInfo(destination).path());
  auto run = std::make_shared<Run>();
  run->task = task;
  run->file = file;
  {
    std::lock_guard g(m_mutex);
    stopRun(task, false);
    if (task->taskState != TaskState::Running || !m_tasks.contains(task)) return;
    run->previous = m_lastRuns[task.get()].lock();
    m_lastRuns[task.get()] = run;
    m_runs[task.get()] = run;
  }
  // The job holds the run; the queue only weakly, so a queue that goes away
  // hears nothing more from it.
  const std::weak_ptr<NetworkDownload> weak = weak_from_this();
  auto end = std::make_shared<RunEnd>();
  end->mark = [run] { run->markEnded(); };
  curlfetch::RangedFetch fetch;
  fetch.destination = destination;
  fetch.url = url + QStringLiteral("&action=download");
  fetch.progress = [weak, run](float p) {
    const auto self = weak.lock();
    return self && self->onProgress(run, p);
  };
  fetch.place = [weak, run](const QString &partial, const QString &at) -> std::optional<TransportError> {
    if (const auto self = weak.lock()) return self->placeFile(run, partial, at);
    return TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
  };
  m_workers->submit([weak, run, end, fetch = std::move(fetch), lanes = m_lanes, records = m_records,
                     model = taskModel()]() mutable {
    if (const auto previous = std::exchange(run->previous, nullptr)) previous->waitEnded();
    // The partial file continues only the version of the file it was begun
    // from. Read once the earlier run has ended: it may have begun the file
    // anew.
    fetch.origin = run->file->partialOrigin();
    fetch.begun = [records, file = run->file, model,
                   mayBeStored = fetch.origin.has_value()](const PartialOrigin &origin) {
      file->setPartialOrigin(origin);
      if (mayBeStored) {
        // The store may hold the origin of other bytes: replaced before the
        // first byte, so it never vouches for bytes of another version.
        records->keepPartialOrigin(*file, model);
      } else if (origin.total < 0 || origin.total > kOriginKeptAbove) {
        // The store holds none: until this is written, a restart fetches the
        // partial file from 0, so nothing waits for it.
        records->keepPartialOriginLater(*file, model);
      }
    };
    std::optional<TransportError> error;
    if (run->stop) {
      error = TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
    } else if (isOwnFetchedFile(*run->file, fetch.destination)) {
      DRVLOG("download: %s is already here, put there before its end was written",
             qPrintable(fetch.destination));
    } else {
      // Whatever is at the destination is not this file's: a mark kept from
      // an earlier placing no longer vouches for anything.
      run->file->finalChunk = -1;
      std::unique_ptr<curlsupport::CurlLane> lane = lanes->take();
      {
        std::lock_guard g(run->mutex);
        run->lane = lane.get();
        if (run->stop) lane->wake();
      }
      error = curlfetch::run(*lane, fetch, run->stop);
      {
        std::lock_guard g(run->mutex);
        run->lane = nullptr;
      }
      lanes->give(std::move(lane));
    }
    std::function<void()> afterEnd;
    {
      std::lock_guard g(run->mutex);
      if (run->removePartial) QFile::remove(NetworkStreamController::partialFilePath(fetch.destination));
      afterEnd = std::move(run->afterEnd);
    }
    end->mark();
    end->mark = nullptr;
    if (afterEnd) afterEnd();
    if (const auto self = weak.lock()) self->onFinished(run, std::move(error));
  });
}

bool NetworkDownload::isOwnFetchedFile(const TransferElement &file, const QString &destination) {
  const qint64 mark = file.finalChunk;
  if (mark < 0) return false;
  const QFileInfo whole(destination);
  return whole.isFile() && !whole.isSymLink() && whole.size() == mark &&
         !LocalFs::exists(NetworkStreamController::partialFilePath(destination));
}

std::optional<TransportError> NetworkDownload::placeFile(const std::shared_ptr<Run> &run,
                                                         const QString &partial, const QString &destination) {
  bool startRound = false;
  {
    std::lock_guard g(m_mutex);
    const auto it = m_runs.find(run->task.get());
    if (it == m_runs.end() || it->second != run)  // stopped meanwhile: never put in place
      return TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
    run->settling = true;
    const TaskElementPtr &task = run->task;
    ++m_unsettled[task].files;
    m_settlingFiles[run->file] = HandedFile{task.get(), partial};
    m_toSettle.push_back(
        Settling{task, run->file, partial, destination, task->transferCount() > 1 || task->lostFiles > 0});
    startRound = !std::exchange(m_settling, true);
  }
  if (startRound)
    m_settler->submit([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->settleRounds();
    });
  return std::nullopt;
}

void NetworkDownload::settleRounds() {
  for (;;) {
    // Files finishing one after another (a folder's small files) gather
    // for a moment, so that a round's syncs serve many of them.
    bool full = false;
    {
      std::lock_guard g(m_mutex);
      full = m_toSettle.size() >= kSettleBatch;
    }
    if (!full) std::this_thread::sleep_for(kSettleGather);
    std::vector<Settling> batch;
    {
      std::lock_guard g(m_mutex);
      while (!m_toSettle.empty() && batch.size() < kSettleBatch) {
        batch.push_back(std::move(m_toSettle.front()));
        m_toSettle.pop_front();
      }
      if (batch.empty()) {
        m_settling = false;
        return;
      }
    }
    settleBatch(batch);
  }
}

std::optional<QString> NetworkDownload::freeNameFor(const TransferElement &file, const QString &destination,
                                                    const QSet<QString> &also) const {
  // Something may have come to the destination after the task was queued (a
  // file of the user's, or of a task whose store forgot the name it was given).
  const auto taken = [this, &file, &also](const QString &candidate) {
    const QString key = DestinationIndex::keyOf(candidate);
    return m_destinations.isHeldKey(key, &file) || also.contains(key) || LocalFs::exists(candidate);
  };
  return PathUtils::freeName(destination, taken);
}

void NetworkDownload::settleBatch(std::vector<Settling> &batch) {
  DownloadDisk &disk = DownloadDisk::current();
  const size_t n = batch.size();
  std::vector<std::optional<TransportError>> errors(n);
  const auto failed = [](int code, const char *why) {
    return TransportError::make(code, QString::fromLatin1(why));
  };

  // 1. Each file's bytes on the disk, in parallel.
  struct Syncs {
    std::vector<QString> paths;
    std::vector<char> ok;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    size_t running = 0;
  };
  const auto syncs = std::make_shared<Syncs>();
  for (const Settling &item : batch) syncs->paths.push_back(item.partial);
  syncs->ok.assign(n, 0);
  const auto syncSome = [syncs] {
    DownloadDisk &d = DownloadDisk::current();
    for (size_t i = syncs->next++; i < syncs->paths.size(); i = syncs->next++)
      syncs->ok[i] = d.syncFile(syncs->paths[i]) ? 1 : 0;
  };
  if (n == 1) {
    syncSome();
  } else {
    const size_t jobs = std::min(n, kParallelSyncs);
    syncs->running = jobs;
    for (size_t j = 0; j < jobs; ++j)
      m_syncers->submit([syncs, syncSome] {
        syncSome();
        std::lock_guard g(syncs->mutex);
        if (--syncs->running == 0) syncs->done.notify_all();
      });
    std::unique_lock l(syncs->mutex);
    syncs->done.wait(l, [&syncs] { return syncs->running == 0; });
  }

  // 2. The name each goes to and the length synced, into its record.
  std::vector<QString> names(n);
  {
    std::lock_guard g(m_mutex);
    QSet<QString> chosen;
    for (size_t i = 0; i < n; ++i) {
      Settling &item = batch[i];
      if (!m_tasks.contains(item.task)) {
        // A removed task's file went with it (dropHandedPartials); one of a
        // list emptied (a sign-out) stays for the next session to put in place.
        errors[i] = failed(TransportError::kCancelled, "cancelled");
        continue;
      }
      if (!syncs->ok[i]) {
        errors[i] = failed(TransportError::kCannotWriteToFile, "cannot sync the finished file");
        continue;
      }
      const std::optional<QString> free = freeNameFor(*item.file, item.destination, chosen);
      if (!free) {
        errors[i] = failed(TransportError::kCannotMoveFile, "cannot move the finished file into place");
        continue;
      }
      chosen.insert(DestinationIndex::keyOf(*free));
      names[i] = *free;
      const QString before = item.file->savePath.value_or(QString());
      if (*free != before) {
        DRVLOG("download: %s is taken; the file goes to %s", qPrintable(before), qPrintable(*free));
        item.file->savePath = *free;
        m_destinations.move(*item.file, *free);
        if (item.task->taskType == TaskType::File && item.task->savePath == before)
          item.task->savePath = *free;
      }
      item.file->finalChunk = QFileInfo(item.partial).size();
      m_records->keepPlacedNameLater(*item.task, *item.file, taskModel());
    }
  }
  m_records->flush();  // one store sync for the batch's marks

  // 3. The moves, then each folder once.
  std::vector<bool> moved(n, false);
  QSet<QString> folders;
  std::vector<Settling> again;
  {
    // Under the lock, so that a file in place no longer holds its name in
    // the index once it has left its task's list (the name on disk does).
    std::lock_guard g(m_mutex);
    for (size_t i = 0; i < n; ++i) {
      if (errors[i]) continue;
      Settling &item = batch[i];
      if (disk.moveWithoutReplacing(item.partial, names[i])) {
        moved[i] = true;
        folders.insert(DownloadDisk::folderOf(names[i]));
        m_settlingFiles.erase(item.file);
        if (!m_tasks.contains(item.task) || !item.task->transferArray().contains(item.file))
          m_destinations.drop(*item.file);
      } else if (errno == EEXIST) {
        again.push_back(item);  // something came there meanwhile: another name, another mark
      } else {
        errors[i] = failed(TransportError::kCannotMoveFile, "cannot move the finished file into place");
      }
    }
  }
  QSet<QString> unsynced;
  for (const QString &folder : std::as_const(folders))
    if (!disk.syncFolder(folder)) unsynced.insert(folder);
  for (size_t i = 0; i < n; ++i)
    if (moved[i] && unsynced.contains(DownloadDisk::folderOf(names[i])))
      errors[i] = failed(TransportError::kCannotWriteToFile, "cannot sync the download folder");

  // 4. The ends of the files put in place, queued: they reach the disk with
  // the store's next synced write (the next round's marks, or the task's
  // end). A row a power loss brings back still holds its mark, so its file
  // is found already here. A task's last file ends with its task.
  for (size_t i = 0; i < n; ++i)
    if (moved[i] && !errors[i] && batch[i].dropsRow)
      m_records->removeFileLater(*batch[i].task, *batch[i].file, taskModel());

  if (!again.empty()) {
    std::lock_guard g(m_mutex);
    for (auto it = again.rbegin(); it != again.rend(); ++it) m_toSettle.push_front(std::move(*it));
  }
  for (size_t i = 0; i < n; ++i)
    if (moved[i] || errors[i]) onSettled(batch[i], std::move(errors[i]));
}

void NetworkDownload::onSettled(const Settling &item, std::optional<TransportError> error) {
  const TaskElementPtr &task = item.task;
  bool finish = false;
  bool failed = false;
  {
    std::lock_guard g(m_mutex);
    m_settlingFiles.erase(item.file);
    const auto it = m_unsettled.find(task);
    if (it != m_unsettled.end()) {
      --it->second.files;
      if (error) it->second.ends = false;
      finish = !error && it->second.files == 0 && it->second.ends;
      if (it->second.files <= 0 && (finish || !it->second.ends)) m_unsettled.erase(it);
    }
    if (error && error->code != TransportError::kCancelled && m_tasks.contains(task)) {
      // The file is fetched again at a retry: its partial file is whole.
      stopRun(task, false);
      QList<TransferElementPtr> files = task->transferArray();
      if (!files.contains(item.file)) {
        files.prepend(item.file);
        task->setTransferArray(files);
      }
      DRVLOG("download %s failed: %s", qPrintable(nameOf(*item.file)), qPrintable(error->description));
      task->failedReason = error->code;
      task->setFailedMessage(QStringLiteral("本地错误 %1").arg(error->code));
      task->taskState = TaskState::Failed;
      failed = true;
    }
    // A file not put in place holds its destination until it has left its
    // task's list.
    if (!m_tasks.contains(task) || !task->transferArray().contains(item.file))
      m_destinations.drop(*item.file);
  }
  if (failed) {
    if (const auto d = delegate()) d->downloadFailed();
    return;
  }
  if (finish) finishTask(task);
}

void NetworkDownload::stopRun(const TaskElementPtr &task, bool removePartial) {
  const auto it = m_runs.find(task.get());
  if (it == m_runs.end()) return;
  const std::shared_ptr<Run> run = it->second;
  m_runs.erase(it);
  run->halt(removePartial);
}

bool NetworkDownload::anotherTaskWaits(const TaskElementPtr &task) const {
  std::lock_guard g(m_mutex);
  qint64 running = 0;
  bool waits = false;
  for (const TaskElementPtr &t : m_tasks) {
    if (t == task) continue;
    if (t->taskState == TaskState::Waiting) waits = true;
    if (t->taskState == TaskState::Running) ++running;
  }
  // The task itself holds one place; another waiting task gets it only when
  // the rest are taken.
  return waits && running + 1 >= m_limit();
}

bool NetworkDownload::onProgress(const std::shared_ptr<Run> &run, float p) {
  {
    std::lock_guard g(m_mutex);
    const auto it = m_runs.find(run->task.get());
    if (it == m_runs.end() || it->second != run) return false;
  }
  const TaskElementPtr &task = run->task;
  const TransferElementPtr &file = run->file;
  const float a = std::fabs(p);
  const qint64 length = file->fileInfo ? file->fileInfo->fileLength : 0;
  if (const auto d = delegate())
    d->downloadProgress(a, file->fileInfo->fullName.value_or(QString()) + QLatin1Char('-') + nameOf(*file));
  const double now = secondsNow(*m_clock);
  const double dt = now - file->currentTime;
  if (dt != 0 && dt > 1) {
    const double speed = double(float(a - file->currentPorgress) * float(length)) / dt;
    task->speedNum = speed;
    file->currentPorgress = a;
    file->currentTime = now;
    QList<double> samples = task->speedsArray();
    if (samples.size() >= kSpeedWindow) samples.removeFirst();
    samples << speed;
    task->setSpeedsArray(samples);
    double total = 0;
    for (double s : samples) total += s;
    task->setSpeed(FileUtils::getMemoySpaceFormat(qint64(total / double(samples.size()))) +
                   QStringLiteral("/s"));
  }
  if (task->taskType == TaskType::Folder) {
    const qint64 done = qint64(float(length) * a + float(task->baseFinishedLength));
    task->finishedLength = done;
    task->currentPorgress = task->totalLength > 0 ? float(double(done) / double(task->totalLength)) : 0.0f;
  } else {
    task->finishedLength = qint64(a * float(length));
    task->currentPorgress = a;
  }
  if (p >= 0) return true;
  // Checkpoint: keep the progress; make way only for a task that waits.
  file->offset = qint64(double(a) * double(length));
  m_records->update(*file, taskModel());
  if (!anotherTaskWaits(task)) return true;
  DRVLOG("block large than 20M, reset thread");
  std::lock_guard g(m_mutex);
  const auto it = m_runs.find(task.get());
  if (it == m_runs.end() || it->second != run) return false;
  m_runs.erase(it);
  // The request ends here; the task queues again once it has.
  run->setAfterEnd([task] {
    TaskState running = TaskState::Running;
    task->taskState.compare_exchange_strong(running, TaskState::Waiting);
  });
  return false;
}

void NetworkDownload::onFinished(const std::shared_ptr<Run> &run, std::optional<TransportError> error) {
  const TaskElementPtr task = run->task;
  const TransferElementPtr file = run->file;
  {
    std::lock_guard g(m_mutex);
    const auto it = m_runs.find(task.get());
    if (it == m_runs.end() || it->second != run) return;  // stopped, removed or replaced
    m_runs.erase(it);
  }
  if (error) {
    if (error->code == TransportError::kCancelled) return;
    DRVLOG("%ld", long(error->httpStatus));
    DRVLOG("%d, taskname: %s, filename: %s, path: %s", error->code,
           qPrintable(task->taskName.value_or(QString())), qPrintable(nameOf(*file)),
           qPrintable(file->savePath.value_or(QString())));
    if (task->taskState != TaskState::Paused) {
      task->failedReason = error->httpStatus > 0 ? error->httpStatus : error->code;
      task->setFailedMessage(error->httpStatus > 0 ? QStringLiteral("设备答复 HTTP %1").arg(error->httpStatus)
                                                   : QStringLiteral("网络错误 %1").arg(error->code));
      task->taskState = TaskState::Failed;
    }
    if (const auto d = delegate()) d->downloadFailed();
    return;
  }
  const qint64 length = file->fileInfo ? file->fileInfo->fileLength : 0;
  task->baseFinishedLength += length;
  bool more = false;
  bool settling = false;
  {
    std::lock_guard g(m_mutex);
    settling = run->settling;
    if (settling) {
      // The file is settled in the background (its row goes then); the
      // task's next file is fetched meanwhile, and its last one ends it
      // once every file is settled.
      if (!m_tasks.contains(task)) return;
      if (task->transferCount() > 1) {
        task->removeFirstTransfer(file);
        if (!m_settlingFiles.count(file)) m_destinations.drop(*file);  // in place already
        more = true;
        TaskState running = TaskState::Running;
        if (!task->taskState.compare_exchange_strong(running, TaskState::Waiting)) return;
        task->isNowReleaseMemory = false;
      } else {
        if (task->lostFiles > 0 && task->removeFirstTransfer(file) && !m_settlingFiles.count(file))
          m_destinations.drop(*file);
        Unsettled &unsettled = m_unsettled[task];
        unsettled.ends = true;
        if (unsettled.files > 0) return;
        m_unsettled.erase(task);
      }
    } else if (task->transferCount() > 1 && m_tasks.contains(task)) {
      m_records->removeFirstFileLater(*task, taskModel());
      m_destinations.drop(*file);
      task->removeFirstTransfer(file);
      more = true;
      TaskState running = TaskState::Running;
      if (!task->taskState.compare_exchange_strong(running, TaskState::Waiting)) return;
      task->isNowReleaseMemory = false;
    } else if (task->lostFiles > 0 && m_tasks.contains(task)) {
      // A task that lost records of other files ends failed; the file
      // fetched goes from it (its record too, the task's stays), so a retry
      // or a restart does not fetch it again.
      m_records->removeFirstFileLater(*task, taskModel());
      m_destinations.drop(*file);
      task->removeFirstTransfer(file);
    }
  }
  if (more) {
    DRVLOG("download finished: %s", qPrintable(nameOf(*file)));
    beginRequest(task);
    return;
  }
  finishTask(task);
}

void NetworkDownload::finishTask(const TaskElementPtr &task) {
  const QString time = dbFormatDate(m_clock->now());
  {
    // Leaving the list and the unfinished records and joining the finished
    // ones is one step, taken once.
    std::lock_guard g(m_mutex);
    if (!m_tasks.contains(task) || task->taskState != TaskState::Running) return;
    // Files whose records were lost were never fetched: not a finished task.
    if (TransferQueueTasks::failIfRecordsLost(*task)) {
      DRVLOG("download %s failed: records of %lld files were lost",
             qPrintable(task->taskName.value_or(QString())), static_cast<long long>(task->lostFiles));
    } else {
      m_lastRuns.erase(task.get());
      m_tasks.remove(task);
      m_destinations.dropTask(*task);
      task->setCompleteTime(time);
      task->taskState = TaskState::Finished;
      const bool flag = m_records->finish(*task, taskModel(), finishedDownloadModel(m_isSafeBox));
      DRVLOG("insertRecords, flag (%ld)", long(flag));
    }
  }
  if (const auto d = delegate()) {
    if (task->taskState == TaskState::Failed)
      d->downloadFailed();
    else
      d->downloadCompletion();
  }
}

void NetworkDownload::failTask(const TaskElementPtr &task, const QString &why) {
  DRVLOG("download failed: %s", qPrintable(why));
  task->taskState = TaskState::Failed;
  if (const auto d = delegate()) d->downloadFailed();
}

void NetworkDownload::saveFinishedFileWithElement(const TaskElementPtr &task, const QString &time,
                                                  TaskModel model) {
  task->setCompleteTime(time);
  task->taskState = TaskState::Finished;
  const bool flag = m_records->insert(*task, model);
  DRVLOG("insertRecords, flag (%ld)", long(flag));
}

// ---- Stop, resume, remove ----

bool NetworkDownload::stopDownloadFile(const TaskElementPtr &task) {
  std::lock_guard g(m_mutex);
  if (task->taskState == TaskState::Running) {
    stopRun(task, false);
    task->isStopBreakPoint = true;
  }
  task->taskState = TaskState::Paused;
  return true;
}

void NetworkDownload::stopAllDownloadFiles() {
  std::lock_guard g(m_mutex);
  for (const TaskElementPtr &task : std::as_const(m_tasks)) {
    task->taskState = TaskState::Paused;
    task->isStopBreakPoint = true;
    stopRun(task, false);
  }
}

bool NetworkDownload::resumeDownloadFile(const TaskElementPtr &task) {
  // A retried task whose record was made again is no longer listed failed
  // for it, at this start or the next.
  if (task->recordRebuilt) {
    task->recordRebuilt = false;
    m_records->retriedLater(*task, taskModel());
  }
  task->taskState = TaskState::Waiting;
  task->isStopBreakPoint = false;
  task->failedReason = 0;
  task->setFailedMessage(std::nullopt);
  task->isNowReleaseMemory = false;
  return true;
}

bool NetworkDownload::resumeAllDownloadFiles() {
  std::lock_guard g(m_mutex);
  for (const TaskElementPtr &task : std::as_const(m_tasks)) resumeDownloadFile(task);
  return true;
}

void NetworkDownload::dropHandedPartials(const TaskElement &task) {
  for (const auto &[file, handed] : m_settlingFiles)
    if (handed.task == &task) QFile::remove(handed.partial);
}

void NetworkDownload::removeDownloadFile(const TaskElementPtr &taskRef) {
  const TaskElementPtr task = taskRef;  // the argument may be an element of the list itself
  std::lock_guard g(m_mutex);
  stopRun(task, true);
  dropHandedPartials(*task);
  // A paused task has no request, but its partial file goes all the same.
  const QList<TransferElementPtr> files = task->transferArray();
  if (!files.isEmpty()) {
    const QString destination = files.first()->savePath.value_or(QString());
    if (isSafeDestination(destination, m_downloadRoot))
      QFile::remove(NetworkStreamController::partialFilePath(destination));
  }
  task->isDeleted = true;
  if (m_tasks.remove(task)) m_destinations.dropTask(*task);
  m_lastRuns.erase(task.get());
  m_records->remove(*task, taskModel(), true);
}

void NetworkDownload::removeAllDownloadFiles() {
  {
    std::lock_guard g(m_mutex);
    for (const TaskElementPtr &task : std::as_const(m_tasks)) {
      task->isDeleted = true;
      stopRun(task, true);
      dropHandedPartials(*task);
    }
    m_tasks.clear();
    m_destinations.clear();
  }
  m_records->removeUser(taskModel());
}

void NetworkDownload::removeDownloadFileWithRow(qint32 row) {
  std::lock_guard g(m_mutex);
  if (const TaskElementPtr task = TransferQueueTasks::taskAtRow(m_tasks.list(), row))
    removeDownloadFile(task);
}

void NetworkDownload::deleteRecord(const TransferElementPtr &file) {
  const TaskElementPtr task = file ? file->task.lock() : nullptr;
  if (task) m_records->remove(*task, finishedDownloadModel(m_isSafeBox), true);
}

void NetworkDownload::emptyList(bool log) {
  if (log) DRVLOG("stop download loop");
  {
    std::lock_guard g(m_mutex);
    for (const TaskElementPtr &task : std::as_const(m_tasks)) stopRun(task, false);
    m_tasks.clear();
    m_destinations.clear();
  }
  m_isRunning = false;
}

void NetworkDownload::clean() {
  emptyList(true);
}

void NetworkDownload::clearList() {
  emptyList(false);
}
