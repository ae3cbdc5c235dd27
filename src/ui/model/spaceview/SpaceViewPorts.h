#pragma once
// What the space screens need beyond the space view model's ports:
//
// ISpaceRename     the device's rename of one path (the in-place rename);
// IStarListService the favourites listing of the device;
// IClassifyListService the category listings of the device's file database
//                  (the documents space);
// IUrlOpener       the desktop's web browser (the app-download folder's
//                  remote-support page).
//
// Threading: main thread; completions run there exactly once.

#include "ui/model/space/SpacePorts.h"

#include <QUrl>

#include <memory>

class NetworkFileManager;
class NetworkOthersManager;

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

class NetworkStarListService : public IStarListService {
 public:
  explicit NetworkStarListService(std::shared_ptr<NetworkOthersManager> others)
      : m_others(std::move(others)) {}
  void starList(qint64 page, qint64 rows, SpaceDataCompletion done) override;

 private:
  std::shared_ptr<NetworkOthersManager> m_others;
};
