#pragma once
// Opening a device file on this computer: LocalCopyOpener downloads a fresh
// copy into the user's temporary folder and hands it to the desktop's program
// for it (IFileOpener), but only once the whole file has arrived; a failed or
// cut download is never opened (the small download replaces the local copy
// only when complete) and the user is told what failed. The
// file name from the device is one checked path component (DownloadPaths).
//
// LocalCopyViewers is IFileViewers for a client without the player, picture
// and document windows: documents open through LocalCopyOpener; media and
// pictures go to the viewers given, or else the opened entry of the list
// opens the same way.
//
// Threading: main thread. The services outlive it.

#include "ui/model/commands/CommandPorts.h"

#include <QObject>

#include <functional>

class LocalCopyOpener : public QObject {
  Q_OBJECT

 public:
  // What the user reads when the copy did not arrive (or its name cannot be
  // a local file), and when no program of this computer opened it: opening
  // with a local program is what failed, so the way left is downloading it.
  static constexpr const char *kCopyFailed = "打开失败：文件未能取到本机，请下载该文件后再打开。";
  static constexpr const char *kNoProgram =
      "打开失败：本机没有能打开此类文件的应用，请下载该文件后另行查看。";
  // A file already on this computer that no program opened.
  static constexpr const char *kLocalNoProgram = "打开失败：本机没有能打开此类文件的应用。";

  // Where the copies go, asked at each opening (the session's temporary
  // folder of the user).
  using FolderSource = std::function<QString()>;

  // folder: where copies go; report shows a text to the user.
  LocalCopyOpener(ICommandDevice *device, IFileOpener *opener, std::function<void(const QString &)> report,
                  FolderSource folder, QObject *parent = nullptr);
  LocalCopyOpener(ICommandDevice *device, IFileOpener *opener, std::function<void(const QString &)> report,
                  const QString &folder, QObject *parent = nullptr);

  void open(const FileAttributeInfoPtr &file);

 private:
  ICommandDevice *m_device;
  IFileOpener *m_opener;
  std::function<void(const QString &)> m_report;
  FolderSource m_folder;
};

class LocalCopyViewers : public IFileViewers {
 public:
  // media may be null.
  LocalCopyViewers(LocalCopyOpener *opener, IFileViewers *media = nullptr);

  void openPlayer(const FileRecords &playList, int index, bool audio) override;
  void openPictures(const FileRecords &pictures, int index) override;
  void openDocument(const FileAttributeInfoPtr &file) override;

 private:
  LocalCopyOpener *m_opener;
  IFileViewers *m_media;
};
