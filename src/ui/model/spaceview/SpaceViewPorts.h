#pragma once
// What the space screens need beyond the space view model's ports:
//
// ISpaceRename     the device's rename of one path (the in-place rename);
// IStarListService the favourites listing of the device;
// IClassifyListService the category listings of the device's file database
//                  (the documents space);
// IUrlOpener       the desktop's web browser (the app-download folder's
//                  remote-support page);
// IRecycleListService the recycle bin's listing of several recycle folders
//                  as one;
// IFastFolderService the user's fast folders;
// IUsbDiskService  the external disks: the storage-disk probe, the disk
//                  list and the eject.
//
// Threading: main thread; completions run there exactly once.

#include "ui/model/space/SpacePorts.h"

#include <QUrl>

#include <memory>

class NetworkFileManager;
class NetworkOthersManager;
class NetworkSystemManager;

// (records or nothing on failure, the user-facing text).
using SpaceRecordsCompletion = std::function<void(std::optional<FileRecords> records, QString text)>;

class ISpaceRename {
 public:
  virtual ~ISpaceRename() = default;
  // Renames the entry at path to newName in its folder.
  virtual void renameFile(const QString &path, const QString &newName, SpaceDoneCompletion done) = 0;
};

class IStarListService {
 public:
  virtual ~IStarListService() = default;
  // One page of the user's favourites (the reply's "data" or nothing).
  virtual void starList(qint64 page, qint64 rows, SpaceDataCompletion done) = 0;
};

class IClassifyListService {
 public:
  virtual ~IClassifyListService() = default;
  // One page of every file of the categories ("txt", "pdf", ...) that the
  // device's file database knows, in no particular folder, sorted by the
  // stored sort key.
  virtual void listCategories(const QStringList &categories, qint64 page, qint64 rows,
                              SpaceListCompletion done) = 0;
};

class IUrlOpener {
 public:
  virtual ~IUrlOpener() = default;
  virtual bool openUrl(const QUrl &url) = 0;
};

class IRecycleListService {
 public:
  virtual ~IRecycleListService() = default;
  // One page of the entries of every folder named, merged by the device into
  // one list sorted by the order given ("name_asc", ...).
  virtual void listRecycleFolders(const QStringList &folders, qint64 page, qint64 rows, const QString &order,
                                  SpaceListCompletion done) = 0;
};

class IFastFolderService {
 public:
  virtual ~IFastFolderService() = default;
  // Every fast folder of the user, in the device's order.
  virtual void fastFolders(SpaceRecordsCompletion done) = 0;
};

// How an eject ended: the disk is out, the device refused it (busy, no
// right), or the device was not reached (the text is the transport's).
enum class EjectOutcome { Ejected, Refused, NoAnswer };

class IUsbDiskService {
 public:
  virtual ~IUsbDiskService() = default;
  // Every entry of the device's storage-disk folder ("/sata/storagedisk/"),
  // in one listing.
  virtual void storageDiskEntries(SpaceRecordsCompletion done) = 0;
  // The disks plugged in: the "usbList" reply's "data" (a list of objects
  // as the device sends it), or nothing.
  virtual void diskList(SpaceDataCompletion done) = 0;
  // Ejects the disk mounted at path.
  virtual void eject(const QString &path, std::function<void(EjectOutcome, QString text)> done) = 0;
};

// The ports over the device managers.
class NetworkSpaceRename : public ISpaceRename {
 public:
  explicit NetworkSpaceRename(std::shared_ptr<NetworkFileManager> files) : m_files(std::move(files)) {}
  void renameFile(const QString &path, const QString &newName, SpaceDoneCompletion done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
};

class NetworkClassifyListService : public IClassifyListService {
 public:
  explicit NetworkClassifyListService(std::shared_ptr<NetworkFileManager> files)
      : m_files(std::move(files)) {}
  void listCategories(const QStringList &categories, qint64 page, qint64 rows,
                      SpaceListCompletion done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
};

class NetworkRecycleListService : public IRecycleListService {
 public:
  explicit NetworkRecycleListService(std::shared_ptr<NetworkFileManager> files) : m_files(std::move(files)) {}
  void listRecycleFolders(const QStringList &folders, qint64 page, qint64 rows, const QString &order,
                          SpaceListCompletion done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
};

class NetworkFastFolderService : public IFastFolderService {
 public:
  explicit NetworkFastFolderService(std::shared_ptr<NetworkFileManager> files) : m_files(std::move(files)) {}
  void fastFolders(SpaceRecordsCompletion done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
};

// Without a system manager (no device sign-in) the disk list and the eject
// complete at once with nothing.
class NetworkUsbDiskService : public IUsbDiskService {
 public:
  NetworkUsbDiskService(std::shared_ptr<NetworkFileManager> files,
                        std::shared_ptr<NetworkSystemManager> system)
      : m_files(std::move(files)), m_system(std::move(system)) {}
  void storageDiskEntries(SpaceRecordsCompletion done) override;
  void diskList(SpaceDataCompletion done) override;
  void eject(const QString &path, std::function<void(EjectOutcome, QString text)> done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
  std::shared_ptr<NetworkSystemManager> m_system;
};

class NetworkStarListService : public IStarListService {
 public:
  explicit NetworkStarListService(std::shared_ptr<NetworkOthersManager> others)
      : m_others(std::move(others)) {}
  void starList(qint64 page, qint64 rows, SpaceDataCompletion done) override;

 private:
  std::shared_ptr<NetworkOthersManager> m_others;
};
