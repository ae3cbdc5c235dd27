#pragma once
// The application's image cache: encoded image bytes in memory and as files
// under the application's own caches folder (DRVGlobalInfo::getCachesPath()),
// one sub-folder per namespace.
//
// Keys come from keyFor(): the device path of a device file URL (the key filter
// of FileUtils::getSDImageCacheKey) scoped by device and user, so two devices
// or two users never share a thumbnail, and without any session token. Files
// are named by the SHA-256 of the key, so no key can name a path.
//
// Thread-safe: one lock per cache guards memory and disk.

#include <QByteArray>
#include <QCache>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <optional>

class ImageCache {
 public:
  // A cache whose files live in <the application's cache folder>/<nameSpace>.
  explicit ImageCache(QString nameSpace);
  ImageCache(const ImageCache &) = delete;
  ImageCache &operator=(const ImageCache &) = delete;

  // The shared instance the image views use, and the image loader's own one.
  static ImageCache &shared();
  static ImageCache &loader();

  // The cache key of a device file URL for one device and one user, or nothing
  // when the URL gives no key. Session, token and access-token query values
  // never reach the key.
  static std::optional<QString> keyFor(const QUrl &url, const QString &device, const QString &user);
  // The key for the current session (DRVGlobalInfo::getGlobalUserInfo): the
  // device is named by its serial number, else its MAC address, else its base
  // URL; the user by the device user name. Nothing without a current record.
  static std::optional<QString> keyForCurrentSession(const QUrl &url);

  const QString &nameSpace() const { return m_nameSpace; }
  // The folder of this cache's files (not created until something is stored).
  QString directory() const;

  // Keeps the bytes in memory and on disk; answers whether the file was written.
  bool store(const QString &key, const QByteArray &bytes);
  // The bytes of a key, from memory or else from disk.
  std::optional<QByteArray> data(const QString &key);

  void clearMemory();
  // Removes this cache's folder with its files.
  void clearDisk();

 private:
  QString filePath(const QString &key) const;

  // Thumbnails are small; this bounds the memory of one cache whatever the
  // screens load.
  static constexpr qsizetype kMemoryLimit = 64 * 1024 * 1024;

  const QString m_nameSpace;
  QMutex m_mutex;
  QCache<QString, QByteArray> m_memory{kMemoryLimit};
};
