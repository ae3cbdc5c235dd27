/*
 * Loads thumbnails in stages that hop between the GUI thread and the background pool. A path goes
 * from unknown to loading and ends in deliver() as ready or failed; the disk cache is tried first
 * and the network only when that gives no image. The path sets and the pixmap cache are touched on
 * the GUI thread alone, so they need no lock. Background steps work on copies and carry a QPointer
 * that is tested only back on the GUI thread.
 */
#include "ui/widgets/space/SpaceThumbnails.h"

#include "utils/ImageCache.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

namespace {

constexpr int kThumbSide = 200;
constexpr qint64 kMaxThumbBytes = 8 * 1024 * 1024;  // a thumbnail, not a photo

// Shrinks to fit a 200 by 200 box and never enlarges: 800 by 600 becomes 200 by 150, while 120 by
// 90 stays as it is. Undecodable bytes give a null image, which callers treat as a failure.
QImage decode(const QByteArray &bytes) {
  QImage image = QImage::fromData(bytes);
  if (image.isNull()) return image;
  if (image.width() > kThumbSide || image.height() > kThumbSide)
    image = image.scaled(kThumbSide, kThumbSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

SpaceThumbnails::SpaceThumbnails(IExecutor *executor, ISessionFacts *session, Fetch fetch, QObject *parent)
    : QObject(parent), m_executor(executor), m_session(session), m_fetch(std::move(fetch)) {}

SpaceThumbnails::~SpaceThumbnails() = default;

std::optional<QUrl> SpaceThumbnails::thumbnailUrl(const std::optional<UserInfo> &user,
                                                  const QString &devicePath) {
  if (!user || !user->baseUrl() || !user->session() || devicePath.isEmpty()) return std::nullopt;
  QUrl url(*user->baseUrl() + QStringLiteral("//drvapi/file/thumbnail"));
  QUrlQuery query;
  // Encoded before it enters the query so that characters such as '&' or '+' in a file name stay
  // part of the value: "/a+b" goes in as "%2Fa%2Bb".
  query.addQueryItem(QStringLiteral("path"), QString::fromLatin1(QUrl::toPercentEncoding(devicePath)));
  query.addQueryItem(QStringLiteral("session"),
                     QString::fromLatin1(QUrl::toPercentEncoding(*user->session())));
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::optional<QPixmap> SpaceThumbnails::thumbnail(const QString &devicePath) {
  // Returns a copy, since the cache owns the pixmap and may evict it on a later insert. An evicted
  // path is in neither set, so the next draw loads it again.
  if (QPixmap *ready = m_ready.object(devicePath)) return *ready;
  // Views ask on every repaint; this keeps one load per path in flight and stops retries until
  // reset().
  if (m_loading.contains(devicePath) || m_failed.contains(devicePath)) return std::nullopt;
  const std::optional<QUrl> url =
      m_session ? thumbnailUrl(m_session->user(), devicePath) : std::optional<QUrl>();
  const std::optional<QString> key = url ? ImageCache::keyForCurrentSession(*url) : std::nullopt;
  if (!url || !key) {
    // A missing session, address or cache key also counts as a failure, so it too waits for
    // reset().
    m_failed.insert(devicePath);
    return std::nullopt;
  }
  m_loading.insert(devicePath);
  ++m_loadsStarted;
  QPointer<SpaceThumbnails> guard(this);
  // Copied because the background step may run after this object is gone; the executor itself must
  // outlive the posted work.
  IExecutor *executor = m_executor;
  executor->postBackground([executor, guard, path = devicePath, url = *url, key = *key] {
    const std::optional<QByteArray> cached = ImageCache::shared().data(key);
    QImage image = cached ? decode(*cached) : QImage();
    executor->postMain(nullptr, [guard, path, url, key, image] {
      if (!guard) return;
      if (!image.isNull())
        guard->deliver(path, image);
      else
        guard->fetchFromNetwork(path, url, key);
    });
  });
  return std::nullopt;
}

void SpaceThumbnails::fetchFromNetwork(const QString &path, const QUrl &url, const QString &key) {
  QPointer<SpaceThumbnails> guard(this);
  IExecutor *executor = m_executor;
  auto done = [guard, executor, path, key](std::optional<QByteArray> bytes) {
    if (!guard) return;
    if (!bytes || bytes->isEmpty()) {
      guard->deliver(path, QImage());
      return;
    }
    executor->postBackground([executor, guard, path, key, bytes = *bytes] {
      const QImage image = decode(bytes);
      // Only bytes that decode are cached, and in their received form; they are scaled again on
      // each read.
      if (!image.isNull()) ImageCache::shared().store(key, bytes);
      executor->postMain(nullptr, [guard, path, image] {
        if (guard) guard->deliver(path, image);
      });
    });
  };
  if (m_fetch) {
    m_fetch(url, std::move(done));
    return;
  }
  if (!m_network) m_network = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  QNetworkReply *reply = m_network->get(request);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // Aborting ends the reply with an error, so an oversized answer reaches the finished handler
    // as a failure.
    if (received > kMaxThumbBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [reply, done] {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
      done(std::nullopt);
      return;
    }
    done(reply->read(kMaxThumbBytes));
  });
}

void SpaceThumbnails::deliver(const QString &path, const QImage &image) {
  m_loading.remove(path);
  if (image.isNull()) {
    m_failed.insert(path);
    return;
  }
  // The cache takes ownership and holds up to 400 pixmaps at the default cost of one. Inserting
  // before the signal lets a repaint it triggers find the pixmap.
  m_ready.insert(path, new QPixmap(QPixmap::fromImage(image)));
  emit thumbnailReady(path);
}
