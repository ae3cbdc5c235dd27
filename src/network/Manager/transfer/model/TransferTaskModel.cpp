/*
 * Maps task kinds to their normal or safe-box models and gives threads locked access to the
 * changing fields of the transfer records. Each record has its own mutex, and getters return
 * copies, so no reference to guarded data leaves the lock. Each call is atomic by itself only: a
 * get followed by a set can overwrite another thread's change made in between.
 */
#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QUuid>

namespace {
TaskModel pick(bool isSafeBox, TaskModel normal) {
  // Relies on the enum's fixed offset: Upload (2) becomes SafeBoxUpload (7). Pass only normal
  // models, since a safe-box one would be shifted again, 7 to 12, which names no model.
  return isSafeBox ? TaskModel(qint32(normal) + 5) : normal;
}
}  // namespace

bool isFinishedModel(TaskModel model) {
  return model == TaskModel::FinishedDownload || model == TaskModel::FinishedUpload ||
         model == TaskModel::FinishedSafeBoxDownload || model == TaskModel::FinishedSafeBoxUpload;
}

TaskModel uploadModel(bool isSafeBox) {
  return pick(isSafeBox, TaskModel::Upload);
}
TaskModel finishedUploadModel(bool isSafeBox) {
  return pick(isSafeBox, TaskModel::FinishedUpload);
}
TaskModel downloadModel(bool isSafeBox) {
  return pick(isSafeBox, TaskModel::Download);
}
TaskModel finishedDownloadModel(bool isSafeBox) {
  return pick(isSafeBox, TaskModel::FinishedDownload);
}

std::optional<QString> TransferElement::pid() const {
  std::lock_guard g(m_mutex);
  return m_pid;
}
void TransferElement::setPid(std::optional<QString> pid) {
  std::lock_guard g(m_mutex);
  m_pid = std::move(pid);
}
std::optional<QString> TransferElement::md5() const {
  std::lock_guard g(m_mutex);
  return m_md5;
}
void TransferElement::setMd5(std::optional<QString> md5) {
  std::lock_guard g(m_mutex);
  m_md5 = std::move(md5);
}
std::optional<PartialOrigin> TransferElement::partialOrigin() const {
  std::lock_guard g(m_mutex);
  return m_partialOrigin;
}
void TransferElement::setPartialOrigin(std::optional<PartialOrigin> origin) {
  std::lock_guard g(m_mutex);
  m_partialOrigin = std::move(origin);
}

// The returned list is a snapshot that later removals leave unchanged, but its elements are the
// shared records themselves, not copies.
QList<TransferElementPtr> TaskElement::transferArray() const {
  std::lock_guard g(m_mutex);
  return m_transferArray;
}
void TaskElement::setTransferArray(QList<TransferElementPtr> files) {
  std::lock_guard g(m_mutex);
  m_transferArray = std::move(files);
}
TransferElementPtr TaskElement::firstTransfer() const {
  std::lock_guard g(m_mutex);
  return m_transferArray.isEmpty() ? nullptr : m_transferArray.first();
}
// The check and the removal happen under one lock, and files are compared by pointer. A second
// call for the same file, or one made after the list was replaced, therefore returns false instead
// of dropping the next file.
bool TaskElement::removeFirstTransfer(const TransferElementPtr &file) {
  std::lock_guard g(m_mutex);
  if (m_transferArray.isEmpty() || m_transferArray.first() != file) return false;
  m_transferArray.removeFirst();
  return true;
}
qsizetype TaskElement::transferCount() const {
  std::lock_guard g(m_mutex);
  return m_transferArray.size();
}
std::optional<QString> TaskElement::speed() const {
  std::lock_guard g(m_mutex);
  return m_speed;
}
void TaskElement::setSpeed(std::optional<QString> speed) {
  std::lock_guard g(m_mutex);
  m_speed = std::move(speed);
}
QList<double> TaskElement::speedsArray() const {
  std::lock_guard g(m_mutex);
  return m_speedsArray;
}
void TaskElement::setSpeedsArray(QList<double> samples) {
  std::lock_guard g(m_mutex);
  m_speedsArray = std::move(samples);
}
std::optional<QString> TaskElement::completeTime() const {
  std::lock_guard g(m_mutex);
  return m_completeTime;
}
void TaskElement::setCompleteTime(std::optional<QString> time) {
  std::lock_guard g(m_mutex);
  m_completeTime = std::move(time);
}

std::optional<QString> TaskElement::failedMessage() const {
  std::lock_guard g(m_mutex);
  return m_failedMessage;
}
void TaskElement::setFailedMessage(std::optional<QString> message) {
  std::lock_guard g(m_mutex);
  m_failedMessage = std::move(message);
}

QString TaskElement::newRecordId() {
  // A random UUID, so identifiers need no shared counter and stay distinct across restarts.
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
