/*
 * Keeps encoded pictures in two layers, a bounded memory cache in front of files on disk. A caller
 * builds a key with keyFor() or keyForCurrentSession() and hands it to store() or data(); a miss
 * in memory is read from disk and put back in memory. One mutex per cache covers both layers. The
 * two clear calls are independent, so a full reset needs both.
 */
#include "utils/ImageCache.h"

#include "common/DRVGlobalInfo.h"
#include "utils/FileUtils.h"
#include "utils/LocalFs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

ImageCache::ImageCache(QString nameSpace) : m_nameSpace(std::move(nameSpace)) {}

ImageCache &ImageCache::shared() {
  static ImageCache cache(QStringLiteral("default"));
  return cache;
}

ImageCache &ImageCache::loader() {
  static ImageCache cache(QStringLiteral("loader"));
  return cache;
}

std::optional<QString> ImageCache::keyFor(const QUrl &url, const QString &device, const QString &user) {
  auto key = FileUtils::getSDImageCacheKey(url);
  if (!key) return std::nullopt;
  // A URL without "&session=" (the token first, or a token of another name)
  // keeps its whole query in the filtered key: drop the secrets from it.
  static const QRegularExpression secret(QStringLiteral("(^|[?&])(session|token|access_token)=[^&]*"),
                                         QRegularExpression::CaseInsensitiveOption);
  // The match takes its leading ? or & along: "/a.png?session=12&w=3" becomes "/a.png&w=3".
  key->remove(secret);
  // The line breaks keep the parts apart: device "ab" with user "c" gives another key than device
  // "a" with user "bc".
  return device + QLatin1Char('\n') + user + QLatin1Char('\n') + *key;
}

std::optional<QString> ImageCache::keyForCurrentSession(const QUrl &url) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record) return std::nullopt;
  QString device = record->sn().value_or(QString());
  if (device.isEmpty()) device = record->deviceMac().value_or(QString());
  if (device.isEmpty()) device = record->baseUrl().value_or(QString());
  return keyFor(url, device, record->userName().value_or(QString()));
}

QString ImageCache::directory() const {
  return DRVGlobalInfo::getCachesPath() + QLatin1Char('/') + m_nameSpace;
}

QString ImageCache::filePath(const QString &key) const {
  return directory() + QLatin1Char('/') +
         QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool ImageCache::store(const QString &key, const QByteArray &bytes) {
  QMutexLocker g(&m_mutex);
  // QCache owns the new array and deletes it at once if its size is over the limit. Memory is
  // filled before the disk is tried, so data() may still answer after a failed write.
  m_memory.insert(key, new QByteArray(bytes), bytes.size());
  // Pictures of the user's files are the user's alone.
  if (!LocalFs::ensurePrivateFolder(directory())) return false;
  return LocalFs::writePrivateFile(filePath(key), bytes);
}

std::optional<QByteArray> ImageCache::data(const QString &key) {
  QMutexLocker g(&m_mutex);
  // Copied while the lock is held, because a later insert may evict and delete the array behind
  // hit.
  if (const QByteArray *hit = m_memory.object(key)) return *hit;
  QFile file(filePath(key));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  m_memory.insert(key, new QByteArray(bytes), bytes.size());
  return bytes;
}

void ImageCache::clearMemory() {
  QMutexLocker g(&m_mutex);
  m_memory.clear();
}

void ImageCache::clearDisk() {
  QMutexLocker g(&m_mutex);
  LocalFs::removeItem(directory());
}
