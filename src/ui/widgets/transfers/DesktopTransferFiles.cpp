/*
 * Requests from the transfer list are sent to one of three places: the desktop opener for local
 * paths, the viewers for pictures and media, or the copy opener for device files. Both openers'
 * messages appear as toasts over whichever window is active at that moment.
 */
#include "ui/widgets/transfers/DesktopTransferFiles.h"

#include "ui/model/Toasts.h"
#include "ui/widgets/commands/DesktopFileOpener.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

DesktopTransferFiles::DesktopTransferFiles(IToasts *toasts, ICommandDevice *device,
                                           LocalCopyOpener::FolderSource folder, QObject *parent,
                                           IFileViewers *viewers)
    : QObject(parent), m_toasts(toasts), m_viewers(viewers), m_opener(std::make_unique<DesktopFileOpener>()) {
  m_copies = new LocalCopyOpener(
      device, m_opener.get(),
      [this](const QString &text) { m_toasts->makeToast(QApplication::activeWindow(), text); },
      std::move(folder), this);
}

// Defined here because the unique_ptr needs the complete DesktopFileOpener to delete it.
DesktopTransferFiles::~DesktopTransferFiles() = default;

bool DesktopTransferFiles::openLocalFile(const QString &path) {
  const bool opened = m_opener->openLocalFile(path);
  if (!opened)
    m_toasts->makeToast(QApplication::activeWindow(), QString::fromUtf8(LocalCopyOpener::kLocalNoProgram));
  return opened;
}

void DesktopTransferFiles::openDeviceCopy(const FileAttributeInfoPtr &file) {
  m_copies->open(file);
}

void DesktopTransferFiles::openPicture(const FileAttributeInfoPtr &file) {
  if (m_viewers && file) {
    // The list holds just this file, so index 0 is the one to show.
    m_viewers->openPictures({file}, 0);
    return;
  }
  m_copies->open(file);
}

void DesktopTransferFiles::openMedia(const FileAttributeInfoPtr &file, bool audio) {
  if (m_viewers && file) {
    m_viewers->openPlayer({file}, 0, audio);
    return;
  }
  m_copies->open(file);
}

void DesktopTransferFiles::chooseLocalFolder(QObject *anchor,
                                             std::function<void(std::optional<QString>)> done) {
  // The anchor may be deleted before the timer fires; the dialog then opens without a parent.
  QPointer<QObject> where(anchor);
  // Never inside the call: the dialog runs its own loop.
  QTimer::singleShot(0, this, [where, done = std::move(done)] {
    auto *parent = qobject_cast<QWidget *>(where.data());
    const QString folder =
        QFileDialog::getExistingDirectory(parent ? parent->window() : nullptr, QStringLiteral("选择文件夹"));
    // A cancelled dialog returns an empty string, which reaches the caller as nullopt. If this
    // object is destroyed before the timer fires, done is not called at all.
    done(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
  });
}
