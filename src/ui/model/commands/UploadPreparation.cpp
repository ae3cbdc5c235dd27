/*
 * Reads a picked local path and builds the records the upload queues take, without changing
 * anything on disk. prepare() returns early for a missing path and for a single file; for a folder
 * it walks the tree once, adding a transfer and its size for each file it accepts and counting
 * links and unreadable entries as skipped. uploadRecord and joinDevicePath serve both cases, so
 * names and device folders are formed alike.
 */
#include "ui/model/commands/UploadPreparation.h"

#include "common/LogHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

FileAttributeInfoPtr uploadRecord(const QFileInfo &info, const QString &deviceFolder) {
  auto record = std::make_shared<FileAttributeInfo>();
  record->fileName = info.fileName();
  record->fullName = QUrl::fromLocalFile(info.absoluteFilePath()).toString();
  record->fileType = UploadPreparation::kUploadType;
  record->savePath = deviceFolder;
  return record;
}

// A regular file (or a link to one) that can be opened for reading.
bool readableFile(const QFileInfo &info) {
  // The type is tested before opening, because opening a pipe for reading can block until a writer
  // appears.
  if (!info.exists() || !info.isFile()) return false;
  QFile file(info.absoluteFilePath());
  return file.open(QIODevice::ReadOnly);
}

}  // namespace

namespace UploadPreparation {

QString joinDevicePath(const QString &deviceFolder, const QString &relative) {
  // Leading slashes would otherwise double at the join: "/home/u" or "/home/u/" with "/Pics" both
  // give "/home/u/Pics". A relative part of nothing but slashes gives the folder unchanged.
  QString rel = relative;
  while (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
  if (rel.isEmpty()) return deviceFolder;
  if (deviceFolder.endsWith(QLatin1Char('/'))) return deviceFolder + rel;
  return deviceFolder + QLatin1Char('/') + rel;
}

PreparedUpload prepare(const QString &localPath, const QString &deviceFolder,
                       const std::optional<QString> &devmac, double nowSeconds) {
  PreparedUpload out;
  const QFileInfo picked(localPath);
  if (!picked.exists()) return out;
  if (!picked.isDir()) {
    out.kind = PreparedUpload::Kind::File;
    out.record = uploadRecord(picked, deviceFolder);
    // Unreadable attributes leave the length 0.
    out.record->fileLength = std::max<qint64>(0, picked.size());
    return out;
  }
  out.kind = PreparedUpload::Kind::Folder;
  // cleanPath drops a trailing slash; with "/x/Pics/" left as it is, fileName() below would be
  // empty and the task would have no name.
  const QString folder = QDir::cleanPath(picked.absoluteFilePath());
  // Paths are taken relative to the parent so that they begin with the picked folder's own name:
  // /x/Pics/a relative to /x is Pics/a.
  const QString rootParent = QFileInfo(folder).path();
  UploadFolderTask &task = out.task;
  task.taskName = QFileInfo(folder).fileName();
  task.savePath = joinDevicePath(deviceFolder, task.taskName);
  task.devmac = devmac;
  printLog(QStringLiteral("begin parse path: ") + folder);
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    // Must come before isDir(), which follows links: a link to a folder would otherwise pass as a
    // folder and go uncounted, and a link to a file would be uploaded.
    if (info.isSymLink()) {
      // Never followed: it may loop or lead out of the picked folder.
      ++out.skipped;
      continue;
    }
    if (info.isDir()) continue;
    if (!readableFile(info)) {
      ++out.skipped;
      continue;
    }
    const QString relativeFolder = QDir(rootParent).relativeFilePath(info.absolutePath());
    const QString target = joinDevicePath(deviceFolder, relativeFolder);
    task.totalLength += info.size();
    task.files.append({uploadRecord(info, target), target, nowSeconds});
  }
  printLog(QStringLiteral("end parse path: ") + folder);
  return out;
}

}  // namespace UploadPreparation
