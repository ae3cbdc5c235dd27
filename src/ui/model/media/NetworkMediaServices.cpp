/*
 * Carries the media windows' requests to the network and brings the answers back in the form the
 * ports promise. For an image, loadImage looks in the cache on the pool, returns to the GUI thread
 * and on a miss goes on to fetch, which stores what arrived under the same key. The address picks
 * the cache both when reading and when storing, so both steps must be given the same one. Document
 * requests pass straight to the stream controller and the managers, and only their errors and
 * missing texts are reshaped.
 */
#include "ui/model/media/NetworkMediaServices.h"

#include "common/DRVGlobalInfo.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/Executor.h"
#include "ui/model/session/SessionPorts.h"
#include "utils/ImageCache.h"
#include "utils/StringExtended.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace {

// Thumbnails share the file lists' cache; whole pictures have the loader's
// own, since both are keyed by the device path alone.
ImageCache &cacheFor(const QString &address) {
  // Compares the end of the path because thumbnail addresses have a doubled slash before "drvapi"
  // and the base address may add a path of its own; the query, with the session in it, plays no
  // part.
  return QUrl(address).path().endsWith(QLatin1String("/drvapi/file/thumbnail")) ? ImageCache::shared()
                                                                                : ImageCache::loader();
}

}  // namespace

// ---- Media files ------------------------------------------------------------------------

NetworkMediaFiles::NetworkMediaFiles(ISessionFacts *session, IExecutor *executor, QObject *parent)
    : QObject(parent), m_session(session), m_executor(executor) {}

std::optional<QString> NetworkMediaFiles::fileAddress(const QString &devicePath) const {
  // One copy of the record serves the whole address, so the base address and the token belong to
  // the same session.
  const std::optional<UserInfo> record = m_session ? m_session->user() : std::nullopt;
  if (!record || !record->baseUrl() || devicePath.isEmpty()) return std::nullopt;
  // "session=" is added without a "&" of its own, so the part built before it has to end with one.
  return DRVProtocolManager::getProtocolManagerHandler()->switchRequestMethodGetPath(
             StringExtended::urlencode(devicePath), *record) +
         QStringLiteral("session=") + record->session().value_or(QString());
}

std::optional<QString> NetworkMediaFiles::thumbnailAddress(const QString &devicePath) const {
  const std::optional<UserInfo> record = m_session ? m_session->user() : std::nullopt;
  if (!record || !record->baseUrl() || devicePath.isEmpty()) return std::nullopt;
  // The path goes through change_GETURL first and is percent-encoded last, so the result can stand
  // in the query as it is.
  const QString encoded =
      StringExtended::urlencode(DRVProtocolManager::getProtocolManagerHandler()->change_GETURL(devicePath));
  return *record->baseUrl() + QStringLiteral("//drvapi/file/thumbnail") + QStringLiteral("?path") +
         QStringLiteral("=") + encoded + QStringLiteral("&session=") + record->session().value_or(QString());
}

void NetworkMediaFiles::loadImage(const QString &address, ImageDone done) {
  const std::optional<QString> key = ImageCache::keyForCurrentSession(QUrl(address));
  // Without a key the cache is passed over in both directions: the empty key tells fetch not to
  // store the bytes.
  if (!key || !m_executor) {
    fetch(address, QString(), std::move(done));
    return;
  }
  // This object may go away while the disk is read. The executor is captured by itself so that the
  // pool task never reaches through this.
  QPointer<NetworkMediaFiles> guard(this);
  IExecutor *executor = m_executor;
  executor->postBackground([executor, guard, address, key = *key, done = std::move(done)] {
    std::optional<QByteArray> cached = cacheFor(address).data(key);
    executor->postMain(nullptr, [guard, address, key, cached = std::move(cached), done] {
      // An empty cache entry counts as a miss and is fetched again.
      if (cached && !cached->isEmpty()) {
        done(cached);
        return;
      }
      // When the object is gone the caller still gets its one answer, with nothing in it.
      if (guard)
        guard->fetch(address, key, done);
      else
        done(std::nullopt);
    });
  });
}

// Answers with the whole image or with nothing; a key that is not empty also puts the image into
// the cache.
void NetworkMediaFiles::fetch(const QString &address, const QString &key, ImageDone done) {
  const QUrl url(address);
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    // Queued because loadImage may have called fetch directly, and a completion must not run
    // inside the call that started it.
    QMetaObject::invokeMethod(
        this, [done] { done(std::nullopt); }, Qt::QueuedConnection);
    return;
  }
  // Created at the first fetch and owned by this object, so later fetches share it.
  if (!m_network) m_network = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  QNetworkReply *reply = m_network->get(request);
  // The total is -1 while the size is unknown, so the received count is checked as well. A reply
  // announcing 73,400,320 bytes is over the limit of 67,108,864 and is aborted at its first
  // progress report; abort() makes the reply finish with an error, so the handler below gives the
  // caller nothing.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    if (received > kMaxImageBytes || total > kMaxImageBytes) reply->abort();
  });
  IExecutor *executor = m_executor;
  connect(reply, &QNetworkReply::finished, this, [reply, address, key, done, executor] {
    // Deleted later, not at once, because the reply is still sending this signal.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
      done(std::nullopt);
      return;
    }
    // The read is bounded too, so no more than the limit is taken whatever the progress reports
    // said.
    const QByteArray bytes = reply->read(kMaxImageBytes);
    // An empty reply counts as a failure and so never gets into the cache.
    if (bytes.isEmpty()) {
      done(std::nullopt);
      return;
    }
    // The cache is written on the pool; the caller gets the bytes without waiting for the disk.
    if (!key.isEmpty() && executor)
      executor->postBackground([address, key, bytes] { cacheFor(address).store(key, bytes); });
    done(bytes);
  });
}

// ---- Document files ------------------------------------------------------------------

NetworkDocumentFiles::NetworkDocumentFiles(ISessionFacts *session, ISettingsStore *settings)
    : m_session(session), m_settings(settings) {}

void NetworkDocumentFiles::setManagers(std::shared_ptr<NetworkOthersManager> others,
                                       std::shared_ptr<NetworkSystemManager> system) {
  m_others = std::move(others);
  m_system = std::move(system);
}

// A fallback manager is not kept in m_others, so managers given later are used from the next
// request on.
std::shared_ptr<NetworkOthersManager> NetworkDocumentFiles::others() const {
  return m_others ? m_others : NetworkOthersManager::createOthersManager();
}

std::shared_ptr<NetworkSystemManager> NetworkDocumentFiles::system() const {
  return m_system ? m_system : std::make_shared<NetworkSystemManager>();
}

QString NetworkDocumentFiles::tempFolder() const {
  // Checked first, so without a signed-in user no folder is asked for.
  if (!m_session || !m_session->user()) return QString();
  return DRVGlobalInfo::getTempUserPath();
}

void NetworkDocumentFiles::download(const QString &address, const QString &localPath, BytesDone done) {
  // The controller keeps itself alive until its completion has run.
  NetworkStreamController::initURLForSmallDownloadSession()->startSmallDownloadFile(
      localPath, address, nullptr,
      [done = std::move(done)](std::optional<QByteArray> data, std::optional<QUrl>,
                               std::optional<TransportError> error) {
        // An error outweighs any data that came with it, so partial content is never handed on as
        // the file.
        done(error ? std::nullopt : std::move(data));
      });
}

void NetworkDocumentFiles::fileDetails(const QString &devicePath, DataDone done) {
  others()->doGetFileListDetailWithPathArray(
      QStringList{devicePath}, std::nullopt,
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        // A missing text becomes an empty one, as the port hands on a plain string.
        done(std::move(data), text.value_or(QString()));
      });
}

void NetworkDocumentFiles::editorAddress(const QJsonValue &fileId, DataDone done) {
  system()->getDocumentAdressFid(
      fileId, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        done(std::move(data), text.value_or(QString()));
      });
}

bool NetworkDocumentFiles::tipSetting() const {
  // Without a settings store the tip counts as on, and setTipSetting changes nothing.
  return m_settings ? m_settings->get(Settings::kWpsTip) : true;
}

void NetworkDocumentFiles::setTipSetting(bool on) {
  if (m_settings) m_settings->set(Settings::kWpsTip, on);
}
