/*
 * Puts one interface over the upload and download queues, each of which exists in a normal and a
 * safe-box form. Most methods pick a queue through upload() or download() and forward a single
 * call to it. The facade is fetched anew on each call and not stored, so a missing facade or queue
 * becomes an empty answer or a call without effect. Finished records go through the store that
 * records() finds, and the device's task commands go through the file manager.
 */
#include "ui/model/transfers/NetworkTransferLists.h"

#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/UploadQueue.h"

NetworkTransferLists::NetworkTransferLists(FacadeSource facade) : m_facade(std::move(facade)) {
  // An empty source is replaced by the DRVNetworkManager handler, so m_facade can be called below
  // without a test. What it returns may still be null and is checked at each use.
  if (!m_facade) m_facade = [] { return DRVNetworkManager::getNetworkManagerHandler(); };
}

std::shared_ptr<UploadQueue> NetworkTransferLists::upload(bool safeBox) const {
  const DRVNetworkManager::Ptr facade = m_facade();
  if (!facade) return nullptr;
  return safeBox ? facade->safeboxUploadHandler() : facade->uploadHandler();
}

std::shared_ptr<DownloadQueue> NetworkTransferLists::download(bool safeBox) const {
  const DRVNetworkManager::Ptr facade = m_facade();
  if (!facade) return nullptr;
  return safeBox ? facade->safeboxDownloadHandler() : facade->downloadHandler();
}

std::shared_ptr<TransferHistory> NetworkTransferLists::records() const {
  // Every queue of the engine works on the one store of the process.
  for (const bool safeBox : {false, true}) {
    if (const auto queue = upload(safeBox))
      if (auto store = queue->history()) return store;
  }
  return nullptr;
}

QList<TaskElementPtr> NetworkTransferLists::tasks(TransferDirection direction, bool safeBox) const {
  if (direction == TransferDirection::Upload) {
    const auto queue = upload(safeBox);
    // A missing queue reads the same as a queue without tasks: an empty list here, 0 in
    // taskCount().
    return queue ? queue->uploadArray() : QList<TaskElementPtr>();
  }
  const auto queue = download(safeBox);
  return queue ? queue->downloadArray() : QList<TaskElementPtr>();
}

qint64 NetworkTransferLists::taskCount(TransferDirection direction, bool safeBox) const {
  if (direction == TransferDirection::Upload) {
    const auto queue = upload(safeBox);
    // This is the queue's own figure, not the size of the list that tasks() returns.
    return queue ? queue->taskCount() : 0;
  }
  const auto queue = download(safeBox);
  return queue ? queue->taskCount() : 0;
}

void NetworkTransferLists::stopTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) {
  if (direction == TransferDirection::Upload) {
    // The shared_ptr declared in the condition keeps the queue alive until the call returns. The
    // methods below rely on the same pattern.
    if (const auto queue = upload(safeBox)) queue->stopUploadFile(task);
  } else if (const auto queue = download(safeBox)) {
    queue->stopDownloadFile(task);
  }
}

void NetworkTransferLists::resumeTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) {
  if (direction == TransferDirection::Upload) {
    if (const auto queue = upload(safeBox)) queue->resumeUploadFile(task);
  } else if (const auto queue = download(safeBox)) {
    queue->resumeDownloadFile(task);
  }
}

void NetworkTransferLists::removeTask(TransferDirection direction, bool safeBox, const TaskElementPtr &task) {
  // This acts on the queue; entries of the history store are deleted through deleteRecord and
  // deleteUserRecords.
  if (direction == TransferDirection::Upload) {
    if (const auto queue = upload(safeBox)) queue->removeUploadFile(task);
  } else if (const auto queue = download(safeBox)) {
    queue->removeDownloadFile(task);
  }
}

void NetworkTransferLists::stopAll(TransferDirection direction, bool safeBox) {
  // The command reaches one queue only. Stopping everything takes four calls: both directions,
  // each with safeBox false and true. The same holds for resumeAll and removeAll.
  if (direction == TransferDirection::Upload) {
    if (const auto queue = upload(safeBox)) queue->stopAllUploadFiles();
  } else if (const auto queue = download(safeBox)) {
    queue->stopAllDownloadFiles();
  }
}

void NetworkTransferLists::resumeAll(TransferDirection direction, bool safeBox) {
  if (direction == TransferDirection::Upload) {
    if (const auto queue = upload(safeBox)) queue->resumeAllUploadFiles();
  } else if (const auto queue = download(safeBox)) {
    queue->resumeAllDownloadFiles();
  }
}

void NetworkTransferLists::removeAll(TransferDirection direction, bool safeBox) {
  if (direction == TransferDirection::Upload) {
    if (const auto queue = upload(safeBox)) queue->removeAllUploadFiles();
  } else if (const auto queue = download(safeBox)) {
    queue->removeAllDownloadFiles();
  }
}

void NetworkTransferLists::downloadFiles(bool safeBox, const FileRecords &files) {
  // Without a download queue nothing is started, and the caller gets no sign of it.
  if (const auto queue = download(safeBox)) queue->setDownloadFiles(files);
}

std::optional<QList<TaskElementPtr>> NetworkTransferLists::finishedRecords(TaskModel model) {
  const auto store = records();
  // A missing store gives an empty list, not nullopt, so a nullopt can only come from the store
  // itself.
  if (!store) return QList<TaskElementPtr>();
  return store->finishedRecords(model);
}

void NetworkTransferLists::deleteRecord(const TaskElementPtr &task, TaskModel model) {
  // task is tested because it is dereferenced for the store; a null task or a missing store makes
  // this a call without effect.
  if (const auto store = records(); store && task) store->deleteTaskRecords(*task, model);
}

void NetworkTransferLists::deleteUserRecords(TaskModel model) {
  if (const auto store = records()) store->deleteUserRecords(model);
}

bool NetworkTransferLists::listTasks(const QStringList &types, qint64 area, ListDone done) {
  const DRVNetworkManager::Ptr facade = m_facade();
  const auto files = facade ? facade->fileManagerHandler() : nullptr;
  // false means that done was not called and will not be, so the caller has to finish on its own.
  // After true the answer comes through done.
  if (!files) return false;
  // The reply's second value is dropped, so done sees only the data.
  files->doOptTaskWithMethod(QStringLiteral("list"), types, area,
                             [done = std::move(done)](std::optional<QJsonValue> data,
                                                      std::optional<QString>) { done(std::move(data)); });
  return true;
}

void NetworkTransferLists::taskCommand(const QString &cmd, const QString &pid) {
  const DRVNetworkManager::Ptr facade = m_facade();
  // The reply is ignored and nothing is returned, so the caller learns neither the outcome nor
  // whether the command was sent.
  if (const auto files = facade ? facade->fileManagerHandler() : nullptr)
    files->doOptTaskWithCMD(cmd, pid, [](std::optional<QJsonValue>, std::optional<QString>) {});
}
