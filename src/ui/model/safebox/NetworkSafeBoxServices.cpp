/*
 * Passes the safe box screens' requests and transfer controls on to the network layer. A request
 * looks up its manager, wraps the caller's callback in one of two adapters and forwards the call;
 * with no manager the callback gets a failure with empty text instead. The transfer half works in
 * the same way on an upload and a download queue, skipping one that is absent. Managers and queues
 * given from outside take precedence over those of the shared DRVNetworkManager.
 */
#include "ui/model/safebox/NetworkSafeBoxServices.h"

#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/UploadQueue.h"

#include <QJsonObject>

namespace {

// A whole-reply completion as (success, text).
NetworkOthersManager::ReplyCompletion doneOf(ISafeBoxService::Done done) {
  // Success means that a reply object arrived; its contents are not looked at or passed on. A
  // missing text becomes an empty string, so callers need not handle an optional.
  return [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
    done(reply.has_value(), text.value_or(QString()));
  };
}

// Unlike doneOf, this hands the data on as it came: an empty optional is the caller's sign of
// failure.
NetworkOthersManager::DataCompletion dataOf(ISafeBoxService::DataDone done) {
  return [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
    done(std::move(data), text.value_or(QString()));
  };
}

}  // namespace

// ---- Requests --------------------------------------------------------------------------

std::shared_ptr<NetworkOthersManager> NetworkSafeBoxService::others() const {
  // Without a given manager the shared one is looked up on every call and not stored, so a later
  // request sees the handler current at that time. The result is null when there is no shared
  // manager.
  if (m_others) return m_others;
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  return facade ? facade->othersManagerHandler() : nullptr;
}

// With no manager, done runs before this method returns, so a caller must have its own state ready
// before calling. The same holds for the other requests. The local shared_ptr keeps the manager
// alive during the call.
void NetworkSafeBoxService::status(DataDone done) {
  const auto manager = others();
  if (!manager) return done(std::nullopt, QString());
  manager->doGetSafeBoxStatusWithCompletion(dataOf(std::move(done)));
}

// Opening and resetting share one manager call and differ in the command word.
void NetworkSafeBoxService::open(const QString &password, Done done) {
  const auto manager = others();
  if (!manager) return done(false, QString());
  manager->doOperateSafeBoxWithCmd(QStringLiteral("open"), password, doneOf(std::move(done)));
}

void NetworkSafeBoxService::listQuestions(DataDone done) {
  const auto manager = others();
  if (!manager) return done(std::nullopt, QString());
  manager->doListSafeBoxQuestionWithCompletion(dataOf(std::move(done)));
}

// The password and the question-and-answer array travel in one request, so a single callback
// reports on both.
void NetworkSafeBoxService::setup(const QString &password, const QJsonArray &qna, Done done) {
  const auto manager = others();
  if (!manager) return done(false, QString());
  manager->doSetupSafeBoxPassword(password, qna, doneOf(std::move(done)));
}

void NetworkSafeBoxService::storedQuestions(DataDone done) {
  const auto manager = others();
  if (!manager) return done(std::nullopt, QString());
  manager->doGetSafeBoxStorageQuestionWithCompletion(dataOf(std::move(done)));
}

// Uses the data adapter, so the caller receives what the check returned and not merely whether a
// reply came.
void NetworkSafeBoxService::checkAnswers(const QJsonArray &qna, DataDone done) {
  const auto manager = others();
  if (!manager) return done(std::nullopt, QString());
  manager->doCheckSafeBoxAnswerWithQnaArray(qna, dataOf(std::move(done)));
}

// The request id takes the place of the old password here. Both arguments are strings, so the
// compiler will not notice if they are swapped.
void NetworkSafeBoxService::setPasswordByRequest(const QString &requestId, const QString &password,
                                                 Done done) {
  const auto manager = others();
  if (!manager) return done(false, QString());
  manager->doModifyPasswordSafeBoxWithReqid(requestId, password, doneOf(std::move(done)));
}

// The old password comes first, then the new one; both have the same type, so their order needs
// care.
void NetworkSafeBoxService::modifyPassword(const QString &oldPassword, const QString &newPassword,
                                           Done done) {
  const auto manager = others();
  if (!manager) return done(false, QString());
  manager->doModifyPasswordSafeBoxWithOldPassword(oldPassword, newPassword, doneOf(std::move(done)));
}

// Sends the command word "delete", not "reset", along with the password.
void NetworkSafeBoxService::resetSafeBox(const QString &password, Done done) {
  const auto manager = others();
  if (!manager) return done(false, QString());
  manager->doOperateSafeBoxWithCmd(QStringLiteral("delete"), password, doneOf(std::move(done)));
}

// ---- Transfers -------------------------------------------------------------------------

NetworkSafeBoxTransfers::NetworkSafeBoxTransfers(std::shared_ptr<UploadQueue> uploads,
                                                 std::shared_ptr<DownloadQueue> downloads,
                                                 IExecutor *executor)
    : m_ownQueues(true),
      m_uploads(std::move(uploads)),
      m_downloads(std::move(downloads)),
      m_executor(executor) {}

std::shared_ptr<UploadQueue> NetworkSafeBoxTransfers::uploads() const {
  // The flag, not a null test, decides the source: an object built with its own queues and a null
  // upload queue reports null and never falls back to the shared one.
  if (m_ownQueues) return m_uploads;
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  return facade ? facade->safeboxUploadHandler() : nullptr;
}

std::shared_ptr<DownloadQueue> NetworkSafeBoxTransfers::downloads() const {
  if (m_ownQueues) return m_downloads;
  // The shared manager's safe box queue is used here, so ordinary downloads are not reached
  // through this class.
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  return facade ? facade->safeboxDownloadHandler() : nullptr;
}

// The two queues are handled independently; a missing one does not keep the other from stopping.
void NetworkSafeBoxTransfers::pause() {
  if (const auto queue = downloads()) queue->stopAllDownloadFiles();
  if (const auto queue = uploads()) queue->stopAllUploadFiles();
}

void NetworkSafeBoxTransfers::stopAndClear() {
  // Both queues are told to stop before either list is emptied, so no list is cleared while its
  // queue has not yet been asked to stop.
  pause();
  if (const auto queue = downloads()) queue->clearList();
  if (const auto queue = uploads()) queue->clearList();
}

// Returns before the records are gone and reports no completion, so a caller cannot take them as
// deleted on return.
void NetworkSafeBoxTransfers::deleteRecords() {
  // One history is enough for both directions: the upload queue's is preferred, and the download
  // queue's serves when there is no upload queue or it has none.
  std::shared_ptr<TransferHistory> history;
  if (const auto queue = uploads()) history = queue->history();
  if (!history) {
    if (const auto queue = downloads()) history = queue->history();
  }
  if (!history) return;
  // The store's writers wait for their turn: on a background thread, so a
  // busy store delays the deletions and never the GUI thread.
  auto job = [history] {
    // Covers finished and unfinished records of both directions; a further safe box task model
    // would have to be added here to be deleted as well.
    for (TaskModel model : {TaskModel::FinishedSafeBoxUpload, TaskModel::SafeBoxUpload,
                            TaskModel::FinishedSafeBoxDownload, TaskModel::SafeBoxDownload})
      history->deleteUserRecords(model);
  };
  if (m_executor) {
    m_executor->postBackground(std::move(job));
  } else {
    // The temporary executor ends with this statement, so the job captures nothing from it or from
    // this object.
    QtExecutor().postBackground(std::move(job));
  }
}
