/*
 * Opens device files with programs of this computer, by way of a downloaded copy. LocalCopyViewers
 * passes media and pictures to the injected viewers when there are some; otherwise, and for
 * documents, the file goes to LocalCopyOpener::open. That method checks the local name, makes the
 * folder, starts the download and calls the opener from the download's completion. A refused name,
 * a failed download and a file no program takes are all told through the same report callback.
 */
#include "ui/model/commands/LocalCopyViewers.h"

#include "common/LogHelpers.h"
#include "ui/model/commands/DownloadPaths.h"

#include <QDir>
#include <QPointer>

LocalCopyOpener::LocalCopyOpener(ICommandDevice *device, IFileOpener *opener,
                                 std::function<void(const QString &)> report, FolderSource folder,
                                 QObject *parent)
    : QObject(parent),
      m_device(device),
      m_opener(opener),
      m_report(std::move(report)),
      m_folder(std::move(folder)) {}

// Wraps the fixed folder in a FolderSource, so open() has a single way to ask for it.
LocalCopyOpener::LocalCopyOpener(ICommandDevice *device, IFileOpener *opener,
                                 std::function<void(const QString &)> report, const QString &folder,
                                 QObject *parent)
    : LocalCopyOpener(device, opener, std::move(report), FolderSource([folder] { return folder; }), parent) {}

void LocalCopyOpener::open(const FileAttributeInfoPtr &file) {
  if (!file || !m_device || !m_opener) return;
  const QString folder = m_folder ? m_folder() : QString();
  // Checked before anything is created or requested: a refused name leaves no folder behind and
  // sends no download.
  const std::optional<QString> local = DownloadPaths::childPath(folder, file->fileName.value_or(QString()));
  if (!local) {
    printLog(QStringLiteral("open: refused the name of %1").arg(file->fullName.value_or(QString())));
    if (m_report) m_report(QString::fromUtf8(kCopyFailed));
    return;
  }
  QDir().mkpath(folder);
  // The completion may come after this object is gone; it then neither opens nor reports.
  QPointer<LocalCopyOpener> guard(this);
  m_device->downloadCopy(
      file->fullName.value_or(QString()), *local, [guard, path = *local](bool ok, const QString &) {
        if (!guard) return;
        // Only a complete copy is ever handed to another program.
        const char *failed = !ok ? kCopyFailed : !guard->m_opener->openLocalFile(path) ? kNoProgram : nullptr;
        if (failed && guard->m_report) guard->m_report(QString::fromUtf8(failed));
      });
}

LocalCopyViewers::LocalCopyViewers(LocalCopyOpener *opener, IFileViewers *media)
    : m_opener(opener), m_media(media) {}

void LocalCopyViewers::openPlayer(const FileRecords &playList, int index, bool audio) {
  if (m_media) {
    m_media->openPlayer(playList, index, audio);
    return;
  }
  // An index outside the list is ignored: with three entries, 0 to 2 open and 3 or -1 do nothing.
  if (index >= 0 && index < playList.size()) m_opener->open(playList.at(index));
}

void LocalCopyViewers::openPictures(const FileRecords &pictures, int index) {
  if (m_media) {
    m_media->openPictures(pictures, index);
    return;
  }
  if (index >= 0 && index < pictures.size()) m_opener->open(pictures.at(index));
}

void LocalCopyViewers::openDocument(const FileAttributeInfoPtr &file) {
  m_opener->open(file);
}
