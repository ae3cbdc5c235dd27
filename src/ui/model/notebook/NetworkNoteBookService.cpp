/*
 * Passes notebook requests to two shared device managers and turns their optional answers into the
 * notebook's callbacks. When the manager is present, dataOf wraps the completion so that the
 * answer travels back through post, which queues it on this object's thread. When it is missing, a
 * failure takes the same queued path, so a caller's callback does not run inside its own call.
 */
#include "ui/model/notebook/NetworkNoteBookService.h"

#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"

#include <QJsonArray>
#include <QPointer>

using namespace notebook;

namespace {

void post(const QPointer<QObject> &context, std::function<void()> job) {
  // The context is also the receiver, so Qt discards a queued job if the object is destroyed
  // before the event loop reaches it.
  if (context) QMetaObject::invokeMethod(context.data(), std::move(job), Qt::QueuedConnection);
}

// Missing data is passed on as it is, since that is how callers recognise a failure; only a
// missing text is replaced, by an empty one.
DeviceCompletion<QJsonValue> dataOf(QObject *owner, DataDone done) {
  return [context = QPointer<QObject>(owner), done = std::move(done)](std::optional<QJsonValue> data,
                                                                      std::optional<QString> text) {
    post(context, [done, data, text = text.value_or(QString())] { done(data, text); });
  };
}

std::optional<QJsonArray> idsOf(const QStringList &nids) {
  return QJsonArray::fromStringList(nids);
}

}  // namespace

NetworkNoteBookService::NetworkNoteBookService(std::shared_ptr<NetworkFileManager> files,
                                               std::shared_ptr<NetworkOthersManager> others, QObject *parent)
    : QObject(parent), m_files(std::move(files)), m_others(std::move(others)) {}

void NetworkNoteBookService::list(int area, const QString &pattern, DataDone done) {
  if (!m_files) return post(this, [done] { done(std::nullopt, QString()); });
  m_files->doFetcherNotebookListWithArea(area, pattern, dataOf(this, std::move(done)));
}

void NetworkNoteBookService::remove(const QStringList &nids, DataDone done) {
  if (!m_files) return post(this, [done] { done(std::nullopt, QString()); });
  m_files->doDeleteNotebookWithNid(idsOf(nids), dataOf(this, std::move(done)));
}

void NetworkNoteBookService::move(const QStringList &nids, int toArea, DataDone done) {
  if (!m_files) return post(this, [done] { done(std::nullopt, QString()); });
  m_files->doMoveNotebookWithNid(idsOf(nids), toArea, dataOf(this, std::move(done)));
}

void NetworkNoteBookService::content(const QString &nid, ContentDone done) {
  if (!m_files) return post(this, [done] { done(ContentStatus::Failed, QByteArray()); });
  m_files->doFetcherNotebookContentWithNid(
      nid, [context = QPointer<QObject>(this), done = std::move(done)](std::optional<QByteArray> text,
                                                                       std::optional<TransportError> error) {
        // Failed is the starting point and covers what the two cases below leave: any other
        // transport error, even if bytes came with it, and an answer with neither error nor bytes.
        ContentStatus status = ContentStatus::Failed;
        if (error && error->code == TransportError::kDataLengthExceedsMaximum)
          status = ContentStatus::TooLarge;
        else if (!error && text)
          status = ContentStatus::Fetched;
        // The optional is dereferenced only for Fetched, the one status that has proved it holds a
        // value.
        post(context, [done, status, text = status == ContentStatus::Fetched ? *text : QByteArray()] {
          done(status, text);
        });
      });
}

void NetworkNoteBookService::save(const QByteArray &text, int area, const std::optional<QString> &nid,
                                  DataDone done) {
  if (!m_files) return post(this, [done] { done(std::nullopt, QString()); });
  m_files->doSaveNotebookWithText(text, area, nid, dataOf(this, std::move(done)));
}

void NetworkNoteBookService::safeBoxStatus(DataDone done) {
  if (!m_others) return post(this, [done] { done(std::nullopt, QString()); });
  m_others->doGetSafeBoxStatusWithCompletion(dataOf(this, std::move(done)));
}

void NetworkNoteBookService::unlockSafeBox(const QString &password, Done done) {
  if (!m_others) return post(this, [done] { done(false, QString()); });
  m_others->doOperateSafeBoxWithCmd(
      QStringLiteral("open"), password,
      [context = QPointer<QObject>(this), done = std::move(done)](std::optional<QJsonObject> reply,
                                                                  std::optional<QString> text) {
        // Having a reply object at all counts as success; its fields are not passed on.
        post(context, [done, ok = reply.has_value(), text = text.value_or(QString())] { done(ok, text); });
      });
}
