/*
 * Flattens a device folder tree into one list of file transfers. After the local root is made and
 * the size is answered, list and onListing call each other for every sub-folder that can be
 * entered, while m_pending counts the listings still open. The answer that brings the count to
 * zero reports problems and queues the task. Each request's callback holds a shared pointer to the
 * walk, so it lives until the last one is released; the device and hand-off are plain pointers and
 * must outlive it.
 */
#include "ui/model/commands/FolderDownloadWalk.h"

#include "common/LogHelpers.h"
#include "ui/model/commands/DownloadPaths.h"

#include <QDir>

namespace {

// mkpath also creates missing parents and succeeds when the folder already exists, so downloading
// into an existing folder passes.
bool makeLocalFolder(const QString &path) {
  if (QDir().mkpath(path)) {
    printLog(QStringLiteral("文件夹创建成功"));
    return true;
  }
  printLog(QStringLiteral("文件夹创建失败"));
  return false;
}

}  // namespace

QString FolderDownloadWalk::refusedText(int count) {
  return QStringLiteral("已跳过%1个名称不安全的文件或文件夹").arg(count);
}

FolderDownloadWalk::FolderDownloadWalk(ICommandDevice *device, ITransferHandOff *handOff, Report report)
    : m_device(device), m_handOff(handOff), m_report(std::move(report)) {}

void FolderDownloadWalk::start(ICommandDevice *device, ITransferHandOff *handOff,
                               const FileAttributeInfoPtr &folder, const QString &localPath, Report report) {
  // The shared pointer must own the walk before begin runs, because begin calls shared_from_this.
  std::shared_ptr<FolderDownloadWalk> walk(new FolderDownloadWalk(device, handOff, std::move(report)));
  walk->begin(folder, localPath);
}

void FolderDownloadWalk::begin(const FileAttributeInfoPtr &folder, const QString &localPath) {
  const QString devicePath = folder->fullName.value_or(QString());
  folder->savePath = localPath;
  m_task.taskName = folder->fileName.value_or(QString());
  m_task.savePath = localPath;
  m_task.devmac = m_device->deviceMac();
  m_safeBox = DownloadPaths::isSafeBoxPath(devicePath);
  // No request has been sent yet, so returning here lets the walk be destroyed as start ends.
  if (!makeLocalFolder(localPath)) {
    m_report(QString::fromUtf8(kFolderFailed));
    return;
  }
  auto self = shared_from_this();
  m_device->folderSize(folder,
                       [self, devicePath, localPath](std::optional<FolderSize> size, const QString &text) {
                         if (!size) {
                           // Nothing is queued; the user hears why.
                           if (!text.isEmpty()) self->m_report(text);
                           return;
                         }
                         // Provisional totals from the device; finishOne replaces them with what
                         // was really collected.
                         self->m_task.totalLength = size->size;
                         self->m_task.totalFileNum = size->files;
                         self->list(devicePath, localPath);
                       });
}

void FolderDownloadWalk::list(const QString &devicePath, const QString &localPath) {
  // Counted before the request goes out, so an answer delivered during the call still finds its
  // own listing in the count.
  ++m_pending;
  auto self = shared_from_this();
  m_device->listWholeFolder(devicePath,
                            [self, localPath](std::optional<FileRecords> entries, const QString &text) {
                              self->onListing(localPath, std::move(entries), text);
                            });
}

void FolderDownloadWalk::onListing(const QString &localPath, std::optional<FileRecords> entries,
                                   const QString &text) {
  if (m_done) return;
  if (!entries) {
    printLog(text);
    // The first failure is kept for the user; the texts of later failed listings only reach the
    // log.
    if (m_failure.isEmpty()) m_failure = text.isEmpty() ? QStringLiteral("获取文件列表失败") : text;
  } else {
    for (const FileAttributeInfoPtr &entry : *entries) {
      if (!entry) continue;
      const std::optional<QString> path =
          DownloadPaths::childPath(localPath, entry->fileName.value_or(QString()));
      if (!path) {
        ++m_refused;
        printLog(QStringLiteral("download: refused the name of %1").arg(entry->fullName.value_or(QString())));
        continue;
      }
      entry->savePath = *path;
      if (entry->fileType == QLatin1String("dir")) {
        // An empty path cannot be listed; the entry is skipped like an unsafe one.
        if (!entry->fullName || entry->fullName->isEmpty()) {
          ++m_refused;
          continue;
        }
        // A folder that cannot be made locally loses its whole subtree, but its siblings go on. It
        // counts as a failure and not as a refused name.
        if (makeLocalFolder(*path))
          list(*entry->fullName, *path);
        else if (m_failure.isEmpty())
          m_failure = QString::fromUtf8(kFolderFailed);
        continue;
      }
      m_task.files.append({entry, *path});
      // A negative length adds nothing: 100, -1 and 50 sum to 150.
      m_collectedBytes += std::max<qint64>(0, entry->fileLength);
    }
  }
  // Runs for failed listings too, or the count would never reach zero. It comes after the loop so
  // that sub-folders are counted before this listing is released.
  finishOne();
}

void FolderDownloadWalk::finishOne() {
  // With two sub-folders the count goes from 1 to 3 during the root's listing, then 2 as the root
  // finishes, and 1 and 0 as the sub-folders answer in either order.
  if (--m_pending > 0) return;
  m_done = true;
  // Logged before the totals are replaced, so the line compares the device's file count with the
  // number collected.
  printLog(QStringLiteral("downloadtaskNum: %1 - %2").arg(m_task.totalFileNum).arg(m_task.files.size()));
  if (m_refused > 0) m_report(refusedText(m_refused));
  if (!m_failure.isEmpty()) m_report(m_failure);
  // Comes after the reports, so a walk that found no file still tells the user about refused names
  // and failures.
  if (m_task.files.isEmpty()) return;
  // The task describes exactly what the queue will move (the listed sizes of
  // the files collected): a partial listing, refused names or a folder that
  // changed since it was sized must not leave it waiting for bytes that never come.
  m_task.totalLength = m_collectedBytes;
  m_task.totalFileNum = m_task.files.size();
  m_handOff->queueDownloadFolder(m_safeBox, m_task);
  m_report(QString::fromUtf8(kQueued));
}
