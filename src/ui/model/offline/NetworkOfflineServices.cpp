/*
 * Adapts the device managers to the two offline ports. A call from a screen is forwarded with a
 * completion that turns the manager's optional result and optional text into the port's arguments
 * and hands them to post, which queues the answer on the adapter's own thread. Reading and
 * uploading a device file take the base URL or session from the current user record and fail early
 * without one; the upload's reply is checked by uploadedPath before a path is reported. The
 * adapters store nothing per request: what an answer needs is captured in its completion.
 */
#include "ui/model/offline/NetworkOfflineServices.h"

#include "common/DRVGlobalInfo.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "utils/FileUtils.h"
#include "utils/StringExtended.h"

#include <QJsonObject>
#include <QPointer>

namespace {

// Begins with a slash because it is appended straight to the record's base URL.
const QString kUploadPath = QStringLiteral("/drvapi/v1/file/upload");
// The text for failures decided in this file: no user record, an unreadable or oversized file, a
// refused upload. The transport error's own text is not passed on in these cases.
const QString kFailed = QStringLiteral("请求失败");

// Every completion reaches the screens later, never inside the call (the
// managers answer at once when there is no session); an answer that arrives
// after its adapter is gone is dropped.
void post(const QPointer<QObject> &context, std::function<void()> job) {
  // A queued call runs from the event loop of the context's thread, so a caller has returned
  // before its completion runs. Qt also discards the queued job if the context is destroyed while
  // it waits, which covers the gap after this null check.
  if (context) QMetaObject::invokeMethod(context.data(), std::move(job), Qt::QueuedConnection);
}

// Success is the presence of a result, not its content: an empty string or a JSON null inside the
// optional still gives ok = true. The value itself is dropped, and a missing text becomes an empty
// one. R cannot be deduced from the arguments, so each caller names the result type its manager
// call delivers.
template <typename R>
OfflineDownloadApi::Completion<R> doneOf(QObject *owner, offline::Done done) {
  return [context = QPointer<QObject>(owner), done = std::move(done)](std::optional<R> result,
                                                                      std::optional<QString> text) {
    post(context, [done, ok = result.has_value(), text = text.value_or(QString())] { done(ok, text); });
  };
}

// Unlike doneOf, the reply travels on whole, so the receiver has to check its JSON shape itself.
OfflineDownloadApi::Completion<QJsonValue> jsonOf(QObject *owner, offline::JsonDone done) {
  return [context = QPointer<QObject>(owner), done = std::move(done)](std::optional<QJsonValue> result,
                                                                      std::optional<QString> text) {
    post(context, [done, result, text = text.value_or(QString())] { done(result, text); });
  };
}

// Rows arrive already decoded by the manager; an absent list means failure, while a present but
// empty one means there are no tasks.
OfflineDownloadApi::Completion<OfflineDownloadApi::Aria2List> rowsOf(QObject *owner, offline::RowsDone done) {
  return [context = QPointer<QObject>(owner), done = std::move(done)](
             std::optional<OfflineDownloadApi::Aria2List> rows, std::optional<QString> text) {
    post(context, [done, rows, text = text.value_or(QString())] { done(rows, text); });
  };
}

}  // namespace

// ---- NetworkOfflineDownloads ----------------------------------------------------------

NetworkOfflineDownloads::NetworkOfflineDownloads(std::shared_ptr<NetworkOthersManager> others,
                                                 QObject *parent)
    : QObject(parent), m_others(std::move(others)) {}

void NetworkOfflineDownloads::listTorrents(offline::JsonDone done) {
  m_others->offlineDownloads().doListBT(QStringLiteral("all"), jsonOf(this, std::move(done)));
}

void NetworkOfflineDownloads::listWaiting(offline::RowsDone done) {
  m_others->offlineDownloads().doAria2TellWaiting(rowsOf(this, std::move(done)));
}

void NetworkOfflineDownloads::listActive(offline::RowsDone done) {
  m_others->offlineDownloads().doAria2TellActive(rowsOf(this, std::move(done)));
}

void NetworkOfflineDownloads::listStopped(offline::RowsDone done) {
  m_others->offlineDownloads().doAria2TellStopped(rowsOf(this, std::move(done)));
}

// The manager takes a list of hashes; the port works on one torrent at a time, hence the
// one-element list.
void NetworkOfflineDownloads::manageTorrent(const QString &operation, const QString &hash,
                                            offline::Done done) {
  m_others->offlineDownloads().doManagerBT(operation, {hash}, doneOf<QString>(this, std::move(done)));
}

void NetworkOfflineDownloads::pauseAria2(const QString &gid, offline::Done done) {
  m_others->offlineDownloads().doAria2Pause(gid, doneOf<QJsonValue>(this, std::move(done)));
}

void NetworkOfflineDownloads::unpauseAria2(const QString &gid, offline::Done done) {
  m_others->offlineDownloads().doAria2UnPause(gid, doneOf<QJsonValue>(this, std::move(done)));
}

// Takes a list of GIDs like the delete call below, whereas pause and unpause take a single one.
void NetworkOfflineDownloads::removeAria2(const QString &gid, offline::Done done) {
  m_others->offlineDownloads().doAria2Remove({gid}, doneOf<QJsonValue>(this, std::move(done)));
}

void NetworkOfflineDownloads::deleteAria2Result(const QString &gid, offline::Done done) {
  m_others->offlineDownloads().doAria2Delete({gid}, doneOf<QJsonValue>(this, std::move(done)));
}

void NetworkOfflineDownloads::torrentFiles(const QString &hash, offline::JsonDone done) {
  m_others->offlineDownloads().doFetcherQBTFileList(hash, jsonOf(this, std::move(done)));
}

// One priority applies to all the positions in ids, so a caller that needs two priorities makes
// two calls, as the detail model does with 0 and then 1.
void NetworkOfflineDownloads::setFilePriority(const QString &hash, const QString &ids, int priority,
                                              offline::Done done) {
  m_others->offlineDownloads().doSetQBTFilePrio(hash, ids, priority, doneOf<QString>(this, std::move(done)));
}

void NetworkOfflineDownloads::addTorrentLink(const QString &link, offline::Done done) {
  m_others->offlineDownloads().doAddBT(link, doneOf<QString>(this, std::move(done)));
}

void NetworkOfflineDownloads::addTorrentFile(const QByteArray &torrent, const QString &fileName,
                                             offline::Done done) {
  m_others->offlineDownloads().doAddBTTorrent(torrent, fileName, doneOf<QString>(this, std::move(done)));
}

void NetworkOfflineDownloads::addUri(const QString &link, offline::Done done) {
  m_others->offlineDownloads().doAria2AddUri(link, doneOf<QString>(this, std::move(done)));
}

// The content must already be base64, which is plain ASCII, so the Latin-1 conversion loses
// nothing.
void NetworkOfflineDownloads::addMetalink(const QByteArray &base64, offline::Done done) {
  m_others->offlineDownloads().doAria2AddMetalink(QString::fromLatin1(base64),
                                                  doneOf<QString>(this, std::move(done)));
}

// ---- NetworkOfflineDeviceFiles ----------------------------------------------------------

NetworkOfflineDeviceFiles::NetworkOfflineDeviceFiles(std::shared_ptr<NetworkFileManager> files,
                                                     QObject *parent)
    : QObject(parent), m_files(std::move(files)) {}

void NetworkOfflineDeviceFiles::listTorrentFiles(offline::FilesDone done) {
  // Every torrent in one request, without paging.
  m_files->doFetcherFileListWithFileType(
      FileUtils::kBtSeedCategory, QString(), 0, 10000000,
      [self = QPointer<QObject>(this), done = std::move(done)](std::optional<FilePage> page,
                                                               std::optional<QString> text) {
        // Only the page's file list is handed on. A missing page stays nullopt, which keeps a
        // failed request apart from a device without torrents.
        std::optional<QList<FileAttributeInfoPtr>> files;
        if (page) files = page->files;
        post(self.data(), [done, files, text = text.value_or(QString())] { done(files, text); });
      });
}

// Succeeds with the whole content or fails; a truncated file is never handed over as if it were
// complete.
void NetworkOfflineDeviceFiles::readDeviceFile(const QString &path, qint64 maxBytes,
                                               offline::BytesDone done) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record) {
    post(this, [done] { done(std::nullopt, kFailed); });
    return;
  }
  // The path is encoded before it goes into the URL, so its special characters are not read as URL
  // syntax. The session parameter is appended without a separator, so the text before it has to
  // end ready for a parameter; without a session its value is empty.
  const QString url = DRVProtocolManager::getProtocolManagerHandler()->switchRequestMethodGetPath(
                          StringExtended::urlencode(path), *record) +
                      QStringLiteral("session=") + record->session().value_or(QString());
  QPointer<NetworkOfflineDeviceFiles> self(this);
  // Read into memory, never to disk, and no further than one byte past the
  // limit: a device file that never ends costs nothing beyond that.
  NetworkStreamController::initURLForSmallDownloadSession()->startSmallDownloadData(
      url, nullptr,
      [self, maxBytes, done = std::move(done)](std::optional<QByteArray> data,
                                               std::optional<TransportError> error) {
        if (!self) return;
        std::optional<QByteArray> bytes;
        // The extra byte allowed by the read limit is what reveals an oversized file: with a limit
        // of 10485760, a file of exactly that size passes, while 10485761 received bytes are
        // refused. An empty file passes, as its data is present with size 0.
        if (!error && data && data->size() <= maxBytes) bytes = std::move(data);
        post(self.data(), [done, bytes] { done(bytes, bytes ? QString() : kFailed); });
      },
      maxBytes);
}

// Works on the reply alone, without adapter state. With size 2048, a reply whose result is true,
// len 2048 and name "a(1).torrent" gives "/a(1).torrent"; a len of 2047 gives nothing.
std::optional<QString> NetworkOfflineDeviceFiles::uploadedPath(const std::optional<QJsonValue> &reply,
                                                               qint64 size) {
  if (!reply || !reply->isObject()) return std::nullopt;
  const QJsonObject envelope = reply->toObject();
  // toBool is strict: a number 1 or a string "true" counts as false, and so does a missing key.
  if (!envelope.value(QLatin1String("result")).toBool()) return std::nullopt;
  // If data is missing or not an object this is an empty object, and the len check below then
  // refuses the reply.
  const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
  const QJsonValue len = data.value(QLatin1String("len"));
  if (!len.isDouble() || len.toInteger() != size) return std::nullopt;
  // The name comes from the reply, not from the request, because the device may have stored the
  // file under another one.
  const QString name = data.value(QLatin1String("name")).toString();
  // One name in the user's root folder, nothing else.
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
      name == QLatin1String(".."))
    return std::nullopt;
  return QStringLiteral("/") + name;
}

// Sends the whole content as one piece: offset is 0 and size is the full length, which
// uploadedPath later compares with the length the device reports.
void NetworkOfflineDeviceFiles::uploadTorrent(const QByteArray &bytes, const QString &name,
                                              offline::PathDone done) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || !record->baseUrl() || record->baseUrl()->isEmpty()) {
    post(this, [done] { done(std::nullopt, kFailed); });
    return;
  }
  QJsonObject fields{{QStringLiteral("offset"), 0},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("todir"), QStringLiteral("/")},
                     {QStringLiteral("size"), bytes.size()},
                     // A file of the same name stays; the device stores this one beside it.
                     {QStringLiteral("overwrite"), 0}};
  // Without a session the field is left out altogether, rather than sent empty.
  if (record->session()) fields.insert(QStringLiteral("session"), *record->session());
  QPointer<NetworkOfflineDeviceFiles> self(this);
  // Kept by value for the completion, since bytes is the caller's reference and may be gone when
  // the reply arrives.
  const qint64 size = bytes.size();
  const NetworkStreamController::Ptr controller = NetworkStreamController::initHTTPSession();
  controller->startUploadData(
      bytes, *record->baseUrl() + kUploadPath, QStringLiteral("file"), fields, nullptr,
      [self, size, done = std::move(done)](std::optional<QJsonValue> reply,
                                           std::optional<TransportError> error) {
        if (!self) return;
        // A transport error wins over any reply body, so a path is reported only after an
        // error-free transfer and a reply that passed the check.
        const std::optional<QString> path = error ? std::nullopt : uploadedPath(reply, size);
        post(self.data(), [done, path] { done(path, path ? QString() : kFailed); });
      });
}
