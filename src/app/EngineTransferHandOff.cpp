/*
 * Passes finished download and upload tasks to the transfer queues of the facade that is current
 * at that moment. Each queue method looks up its queue through downloadQueue or uploadQueue, and
 * with none there it logs the loss and returns. File records go on unchanged, while a folder is
 * first turned into one waiting task with a transfer per usable file. No queue is kept between
 * calls, so a renewed facade is picked up by the next hand-over.
 */
#include "app/EngineTransferHandOff.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/UploadQueue.h"

#include <QDateTime>

namespace {

// A new waiting folder task of the queue's model, nothing moved yet.
TaskElementPtr newFolderTask(TaskModel model, bool safeBox, const QString &name, const QString &savePath,
                             const std::optional<QString> &devmac) {
  // Sets the fields that downloads and uploads share. The totals and the list of transfers are
  // left to the caller, which must fill them before the task reaches a queue.
  auto task = std::make_shared<TaskElement>();
  task->model = model;
  task->isSafeBox = safeBox;
  task->taskType = TaskType::Folder;
  task->taskName = name;
  task->savePath = savePath;
  task->devmac = devmac;
  task->taskState = TaskState::Waiting;
  task->finishedLength = 0;
  task->baseFinishedLength = 0;
  task->isDeleted = false;
  task->setSpeed(kNoSpeedText);
  task->speedNum = 0;
  return task;
}

// The device's address without its scheme, as download rows keep it.
QString deviceAddress() {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  QString base = user ? user->baseUrl().value_or(QString()) : QString();
  return base.remove(QStringLiteral("http://")).trimmed();
}

}  // namespace

EngineTransferHandOff::EngineTransferHandOff(FacadeSource facades) : m_facades(std::move(facades)) {
  // After this line m_facades is always callable, so the lookups below need not test it.
  if (!m_facades) m_facades = [] { return DRVNetworkManager::getNetworkManagerHandler(); };
}

std::shared_ptr<DownloadQueue> EngineTransferHandOff::downloadQueue(bool safeBox) const {
  const auto facade = m_facades();
  // Callers get null both when there is no facade and when the facade lacks this queue, and treat
  // the two alike.
  if (!facade) return nullptr;
  return safeBox ? facade->safeboxDownloadHandler() : facade->downloadHandler();
}

std::shared_ptr<UploadQueue> EngineTransferHandOff::uploadQueue(bool safeBox) const {
  const auto facade = m_facades();
  if (!facade) return nullptr;
  return safeBox ? facade->safeboxUploadHandler() : facade->uploadHandler();
}

TaskElementPtr EngineTransferHandOff::downloadFolderTask(bool safeBox, const DownloadFolderTask &folder,
                                                         double now) {
  const TaskModel model = downloadModel(safeBox);
  TaskElementPtr task = newFolderTask(model, safeBox, folder.taskName, folder.savePath, folder.devmac);
  // Both totals are taken over from the command as given; they are not summed up from the entries
  // below.
  task->totalLength = folder.totalLength;
  task->totalFileNum = folder.totalFileNum;
  // Read once before the loop, so every file of the folder carries the same address.
  const QString address = deviceAddress();
  QList<TransferElementPtr> files;
  for (const DownloadFolderFile &entry : folder.files) {
    // An entry without file information describes nothing to transfer and gets no row.
    if (!entry.fileInfo) continue;
    auto file = std::make_shared<TransferElement>();
    file->fileInfo = entry.fileInfo;
    file->savePath = entry.savePath;
    file->model = model;
    file->fileIp = address;
    // All files of a download folder share one time, while an upload entry brings its own.
    file->currentTime = now;
    file->task = task;
    files << file;
  }
  task->setTransferArray(files);
  return task;
}

TaskElementPtr EngineTransferHandOff::uploadFolderTask(bool safeBox, const UploadFolderTask &folder) {
  const TaskModel model = uploadModel(safeBox);
  TaskElementPtr task = newFolderTask(model, safeBox, folder.taskName, folder.savePath, folder.devmac);
  task->totalLength = folder.totalLength;
  QList<TransferElementPtr> files;
  for (const UploadFolderFile &entry : folder.files) {
    if (!entry.record) continue;
    auto file = std::make_shared<TransferElement>();
    file->fileInfo = entry.record;
    file->savePath = entry.savePath;
    file->model = model;
    file->currentTime = entry.currentTime;
    file->task = task;
    files << file;
  }
  // Counted after the loop, so it matches the transfers really made: three entries of which one
  // has no record give 2.
  task->totalFileNum = files.size();
  task->setTransferArray(files);
  return task;
}

void EngineTransferHandOff::queueDownloadFiles(bool safeBox, const FileRecords &files) {
  if (const auto queue = downloadQueue(safeBox)) {
    queue->setDownloadFiles(files);
    return;
  }
  // The cast makes the argument match %lld whatever integer type size() returns.
  DRVLOG("no download queue: %lld files dropped", static_cast<long long>(files.size()));
}

void EngineTransferHandOff::queueDownloadFolder(bool safeBox, const DownloadFolderTask &task) {
  if (const auto queue = downloadQueue(safeBox)) {
    // The time is whole seconds, widened to double as the task's files store it.
    queue->setDownloadTaskFolder(
        downloadFolderTask(safeBox, task, double(QDateTime::currentSecsSinceEpoch())));
    return;
  }
  DRVLOG("no download queue: a folder task dropped");
}

void EngineTransferHandOff::queueUploadFiles(bool safeBox, const FileRecords &records) {
  if (const auto queue = uploadQueue(safeBox)) {
    queue->setUploadFiles(records);
    return;
  }
  DRVLOG("no upload queue: %lld files dropped", static_cast<long long>(records.size()));
}

void EngineTransferHandOff::queueUploadFolder(bool safeBox, const UploadFolderTask &task) {
  if (const auto queue = uploadQueue(safeBox)) {
    // No clock is read here, since each upload entry already carries its time.
    queue->setUploadTaskFolder(uploadFolderTask(safeBox, task));
    return;
  }
  DRVLOG("no upload queue: a folder task dropped");
}
