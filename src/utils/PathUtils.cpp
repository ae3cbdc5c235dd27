/*
 * Works out the folders for downloads and temporary files, moves files to free names, and empties
 * or measures the client's caches. The download and temporary folder getters create what they
 * name, so asking for a path touches the disk. File work goes down to LocalFs and image clean-up
 * to the ImageCache instances. Transfer records are cleared through a callback, which has to be
 * registered before cleanAllTempDirectory() can reach them.
 */
#include "utils/PathUtils.h"

#include "common/AppIdentity.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/SafePathComponent.h"
#include "utils/FileUtils.h"
#include "utils/LocalFs.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString kFolderFallback = QStringLiteral("default");

// The path comes back whether or not the folder could be made, so a caller that writes there must
// still handle a failed open.
QString ensured(const QString &path) {
  LocalFs::ensureFolder(path);
  return path;
}

// A folder of the client's own: mode 0700.
QString ensuredPrivate(const QString &path) {
  LocalFs::ensurePrivateFolder(path);
  return path;
}

QString documents() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString join(const QString &folder, const QString &name) {
  return folder + QLatin1Char('/') + name;
}

// Every item below the folder, a folder before its content; links are listed
// and never entered.
void listBelow(const QString &folder, QStringList &out) {
  // Hidden and System are needed for a full listing: without them dot files, dangling links and
  // special files would be left out of both clean-up and size.
  const QFileInfoList items = QDir(folder).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo &item : items) {
    out << item.filePath();
    // isDir() is true for a link to a folder as well. Without the second test the walk could leave
    // the tree or run in a circle.
    if (item.isDir() && !item.isSymLink()) listBelow(item.filePath(), out);
  }
}

// Sums the sizes of regular files; folders and links add nothing. A missing folder, or a link in
// its place, counts as 0.
quint64 bytesBelow(const QString &folder) {
  if (!LocalFs::isFolder(folder)) return 0;
  QStringList items;
  listBelow(folder, items);
  quint64 total = 0;
  for (const QString &path : items) {
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink()) total += static_cast<quint64>(info.size());
  }
  return total;
}

// Guards the callback below. Both are function-local statics, built on first use, so they can be
// used from another file's static initialiser.
QMutex &cleanerLock() {
  static QMutex m;
  return m;
}

PathUtils::TransferRecordsCleaner &transferRecordsCleaner() {
  static PathUtils::TransferRecordsCleaner cleaner;
  return cleaner;
}

}  // namespace

// The generic data location is shared by all programs of the user; the bundle identifier sets this
// client's folder apart.
QString PathUtils::applicationDataPath() {
  return join(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
              AppIdentity::bundleIdentifier());
}

QString PathUtils::getDownloadPath() {
  return ensured(join(documents(), QStringLiteral("download")));
}

QString PathUtils::getDownloadUserPath() {
  auto record = DRVGlobalInfo::getGlobalUserInfo();
  // With no current session the last user's record is used, so the download folder can still be
  // that user's. getTempUserPath() has no such second choice.
  if (!record) record = DRVUserDefault::getLastUserInfo(false);
  const QString nickname = record ? record->nickname().value_or(QString()) : QString();
  return ensured(join(getDownloadPath(), safePathComponent(nickname, kFolderFallback)));
}

QString PathUtils::getTempPath() {
  // The former temporary root sat in the user's Documents ("temp"); that is
  // the user's folder on this system and is left alone.
  return ensuredPrivate(join(DRVGlobalInfo::getProcessTemporaryPath(), QStringLiteral("temp")));
}

QString PathUtils::getTempUserPath() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  const QString userName = record ? record->userName().value_or(QString()) : QString();
  return ensuredPrivate(join(getTempPath(), safePathComponent(userName, kFolderFallback)));
}

QString PathUtils::getDownloadCameraDecodeVideoPath() {
  return ensuredPrivate(join(DRVGlobalInfo::getProcessTemporaryPath(), QStringLiteral("decodeVideo")));
}

std::optional<QString> PathUtils::getInboxPath() {
  const QString inbox = join(applicationDataPath(), QStringLiteral("Inbox"));
  // This getter creates nothing, so callers can skip the step when the inbox is absent.
  if (!LocalFs::exists(inbox)) return std::nullopt;
  return inbox;
}

bool PathUtils::removePath(const QString &path) {
  return LocalFs::removeItem(path);
}

bool PathUtils::moveFileFrom(const QString &source, const QString &destination) {
  return LocalFs::moveItem(source, destination);
}

bool PathUtils::movePath(const QString &source, const QString &destination) {
  return LocalFs::exists(source) && moveFileFrom(source, destination);
}

// Puts _n before the last extension: "/d/a.tar.gz" with 2 gives "/d/a.tar_2.gz". A negative n
// means the name unchanged, which freeName() uses for its first try.
QString PathUtils::numberedName(const QString &destination, int n) {
  if (n < 0) return destination;
  const QString last = FileUtils::lastPathComponent(destination);
  const QString folder = QFileInfo(destination).path();
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  // A dot at position 0 starts a hidden name such as ".profile" and is not taken for an extension.
  const QString base = dot > 0 ? last.left(dot) : last;
  const QString ext = dot > 0 ? last.mid(dot + 1) : QString();
  return join(folder, QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(ext));
}

std::optional<QString> PathUtils::freeName(const QString &destination,
                                           const std::function<bool(const QString &)> &taken) {
  // Starting at -1 tries the plain destination first, then _0, _1 and so on up to kLastFreeNumber
  // - 1. The caller's test decides what counts as taken.
  for (int n = -1; n < kLastFreeNumber; ++n) {
    const QString candidate = numberedName(destination, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

// With isUnOverride set, the move goes to the exact destination, and moveItem() refuses if
// something is there. Otherwise a free name is searched: if "/d/a.txt" exists and "/d/a_0.txt"
// does not, the file goes to the latter. The answer is a path and not a success report, since the
// result of the move is not passed on.
QString PathUtils::movePath(const QString &source, const QString &destination, bool isUnOverride) {
  if (isUnOverride) {
    moveFileFrom(source, destination);
    return destination;
  }
  if (!LocalFs::exists(source)) return destination;
  const std::optional<QString> free =
      freeName(destination, [](const QString &candidate) { return LocalFs::exists(candidate); });
  if (!free) return numberedName(destination, kLastFreeNumber);
  moveFileFrom(source, *free);
  return *free;
}

bool PathUtils::mkDirIfNotExist(const QString &path) {
  if (LocalFs::isFolder(path)) return true;
  const bool made = LocalFs::ensureFolder(path);
  if (made)
    DRVLOG("getDownloadSavePath 文件夹创建成功");
  else
    DRVLOG("getDownloadSavePath 文件夹创建失败");
  return made;
}

bool PathUtils::cleanDirectory(const QString &path) {
  // Listing through a link would show the target's content, and the loop below would then delete
  // it.
  if (QFileInfo(path).isSymLink()) return false;
  // The list is complete before the first removal, so the walk never reads a tree that is
  // changing. The folder itself is not in the list and stays.
  QStringList items;
  listBelow(path, items);
  bool ok = true;
  // removeItem() stands left of && so that one failure does not short-circuit the removals that
  // follow.
  for (const QString &item : items) ok = LocalFs::removeItem(item) && ok;
  return ok;
}

bool PathUtils::reduceCache() {
  // The trash folders are the user's, shared with every program: not ours to empty.
  cleanImageCache();
  DRVLOG("clean imageCache");
  return true;
}

bool PathUtils::cleanAllTempDirectory() {
  cleanDirectory(DRVGlobalInfo::getCachesPath());
  DRVLOG("clean cache");
  cleanDirectory(DRVGlobalInfo::getProcessTemporaryPath());
  DRVLOG("clean tmp");
  // getTempPath() makes its folder again after the clean above; this takes it away once more.
  removePath(getTempPath());
  if (const auto inbox = getInboxPath()) cleanDirectory(*inbox);
  DRVLOG("clean indexbox");
  cleanImageCache();
  DRVLOG("clean imageCache");
  TransferRecordsCleaner cleaner;
  {
    QMutexLocker g(&cleanerLock());
    // Copied under the lock and called after its release. The mutex is not recursive, so a cleaner
    // that calls setTransferRecordsCleaner() would otherwise deadlock.
    cleaner = transferRecordsCleaner();
  }
  if (cleaner) cleaner();
  DRVLOG("clean db");
  removePath(join(applicationDataPath(), QStringLiteral("fileDownLoadHistory.plist")));
  return true;
}

QString PathUtils::getAllTempDirSize() {
  quint64 total = bytesBelow(DRVGlobalInfo::getCachesPath());
  // The logged figures are running totals, not the size of the folder each line names.
  DRVLOG("NSCachesDirectory, size = %lul", static_cast<unsigned long>(total));
  total += bytesBelow(DRVGlobalInfo::getProcessTemporaryPath());
  DRVLOG("NSTemporaryDirectory, size = %lul", static_cast<unsigned long>(total));
  total += bytesBelow(getTempPath());
  DRVLOG("getTempPath, size = %lul", static_cast<unsigned long>(total));
  if (const auto inbox = getInboxPath()) total += bytesBelow(*inbox);
  DRVLOG("getInboxPath, size = %lul", static_cast<unsigned long>(total));
  const QString text = DRVGlobalInfo::formatTempDirSize(total);
  DRVLOG("size = %s", text.toUtf8().constData());
  return text;
}

ImageCache &PathUtils::getSDImageCache() {
  static ImageCache cache(QStringLiteral("DrevanCache"));
  return cache;
}

ImageCache &PathUtils::getSDThumbImageCache() {
  static ImageCache cache(QStringLiteral("DrevanThumbCache"));
  return cache;
}

void PathUtils::cleanImageCache() {
  ImageCache::shared().clearDisk();
  // The list holds pointers because ImageCache cannot be copied.
  for (ImageCache *cache : {&getSDImageCache(), &getSDThumbImageCache(), &ImageCache::loader()}) {
    cache->clearDisk();
    cache->clearMemory();
  }
}

QStringList PathUtils::getURLFromStr(const QString &text) {
  static const QRegularExpression url(
      QStringLiteral(R"(((http[s]{0,1}|ftp)://[a-zA-Z0-9\.\-]+\.([a-zA-Z]{2,4})(:\d+)?)"
                     R"((/[a-zA-Z0-9\.\-~!@#$%^&*+?:_/=<>]*)?)|(www.[a-zA-Z0-9\.\-]+\.([a-zA-Z]{2,4}))"
                     R"((:\d+)?(/[a-zA-Z0-9\.\-~!@#$%^&*+?:_/=<>]*)?))"),
      QRegularExpression::CaseInsensitiveOption);
  QStringList found;
  // captured(0) is the whole match, whichever alternative hit; results keep the order of the text,
  // duplicates included.
  for (auto it = url.globalMatch(text); it.hasNext();) found << it.next().captured(0);
  return found;
}

// Replaces the earlier cleaner; an empty one turns that step of cleanAllTempDirectory() off.
void PathUtils::setTransferRecordsCleaner(TransferRecordsCleaner cleaner) {
  QMutexLocker g(&cleanerLock());
  transferRecordsCleaner() = std::move(cleaner);
}
