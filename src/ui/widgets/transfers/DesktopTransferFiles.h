#pragma once
// ITransferFiles on the desktop: local files go to the desktop's program for
// them (QDesktopServices), device files are first copied whole into the
// user's temporary folder (LocalCopyOpener over the device requests given),
// and the local folder is chosen with the platform's folder dialog. Pictures
// and media open in the picture viewer and the player (IFileViewers), one
// file at a time; without viewers they open as copies too.
//
// A file whose opening would run code is never handed to the desktop
// (DesktopFileOpener refuses it).
//
// Threading: GUI thread. The toasts outlive the object.

#include "ui/model/commands/CommandPorts.h"
#include "ui/model/commands/LocalCopyViewers.h"
#include "ui/model/transfers/TransferListPorts.h"

#include <QObject>

#include <memory>

class DesktopFileOpener;
class IToasts;

class DesktopTransferFiles : public QObject, public ITransferFiles {
  Q_OBJECT
 public:
  // device: the device requests of the copies (null: device files do not
  // open); folder: where the copies go; viewers may be null. All outlive the
  // object.
  DesktopTransferFiles(IToasts *toasts, ICommandDevice *device, LocalCopyOpener::FolderSource folder,
                       QObject *parent = nullptr, IFileViewers *viewers = nullptr);
  ~DesktopTransferFiles() override;

  bool openLocalFile(const QString &path) override;
  void openDeviceCopy(const FileAttributeInfoPtr &file) override;
  void openPicture(const FileAttributeInfoPtr &file) override;
  void openMedia(const FileAttributeInfoPtr &file, bool audio) override;
  void chooseLocalFolder(QObject *anchor, std::function<void(std::optional<QString>)> done) override;

 private:
  IToasts *m_toasts;
  IFileViewers *m_viewers;
  std::unique_ptr<DesktopFileOpener> m_opener;
  LocalCopyOpener *m_copies;
};
