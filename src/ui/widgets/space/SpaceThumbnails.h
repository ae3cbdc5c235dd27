#pragma once
// Thumbnails of the pictures and videos of a space, for the list and grid.
//
// A thumbnail is asked for by its device path when a row or tile is drawn.
// The address is the session's "//drvapi/file/thumbnail?path=...&session=..."
// but the cache key never holds the session: ImageCache::keyForCurrentSession
// keys it by device, user and path. The disk cache is read and the image
// decoded on the executor's background pool; only the finished pixmap is
// made on the GUI thread. Until then the views show the placeholder icon. A
// path is asked for once; a failed one is asked again only after reset().
//
// Threading: GUI thread (the background steps hold no pointer to this).

#include "ui/model/Executor.h"
#include "ui/model/session/SessionPorts.h"

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

class SpaceThumbnails : public QObject {
  Q_OBJECT

 public:
  // Fetches an address; done runs once on the GUI thread with the bytes, or
  // nothing on failure.
  using Fetch = std::function<void(const QUrl &, std::function<void(std::optional<QByteArray>)>)>;

  // session: the device and session token of the addresses (none: no
  // thumbnails). No fetch: the network, with same-origin redirects only.
  SpaceThumbnails(IExecutor *executor, ISessionFacts *session, Fetch fetch = {}, QObject *parent = nullptr);
  ~SpaceThumbnails() override;

  // The thumbnail of a device path when it is ready; otherwise starts loading
  // it (once) and answers nothing.
  std::optional<QPixmap> thumbnail(const QString &devicePath);
  // The address of a device path's thumbnail for the session record.
  static std::optional<QUrl> thumbnailUrl(const std::optional<UserInfo> &user, const QString &devicePath);
  // Failed paths may be asked again.
  void reset() { m_failed.clear(); }
  int loadsStarted() const { return m_loadsStarted; }

 signals:
  void thumbnailReady(const QString &devicePath);

 private:
  void fetchFromNetwork(const QString &path, const QUrl &url, const QString &key);
  void deliver(const QString &path, const QImage &image);

  IExecutor *m_executor;
  ISessionFacts *m_session;
  Fetch m_fetch;
  QNetworkAccessManager *m_network = nullptr;
  QCache<QString, QPixmap> m_ready{400};
  QSet<QString> m_loading;
  QSet<QString> m_failed;
  int m_loadsStarted = 0;
};
