#pragma once
// The space ports over the landed device managers and session state:
// NetworkSpaceFileService over NetworkFileManager and NetworkOthersManager,
// DeviceSpaceSession over the current session record, the device feature
// table and the permission refresh. Thin adapters: every request and text is
// the manager's own.

#include "ui/model/space/SpacePorts.h"

#include <memory>

class ISessionFacts;
class NetworkFileManager;
class NetworkOthersManager;
struct FilePage;

// Hands a file manager's page on to a space as a SpaceListing (the device's
// "page" and "pages" as numbers when it sent them), or its failure text.
std::function<void(std::optional<FilePage>, std::optional<QString>)> spaceListingCompletion(
    SpaceListCompletion done);

class NetworkSpaceFileService : public ISpaceFileService {
 public:
  NetworkSpaceFileService(std::shared_ptr<NetworkFileManager> files,
                          std::shared_ptr<NetworkOthersManager> others);

  void listFolder(const QString &path, qint64 page, qint64 rows, const QString &order,
                  SpaceListCompletion done) override;
  // Searches below the path (scope 0), every file type.
  void search(const QString &path, qint64 page, const QString &keyword, SpaceListCompletion done) override;
  void operateStar(const QString &cmd, const QStringList &paths, SpaceDoneCompletion done) override;
  void fileDetail(const QString &path, SpaceDataCompletion done) override;
  void addFastFolder(qint64 fid, SpaceDoneCompletion done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
  std::shared_ptr<NetworkOthersManager> m_others;
};

class DeviceSpaceSession : public ISpaceSession {
 public:
  // The device feature of fast folders ("user_shortcut_dir").
  static constexpr int kFastFolderFeature = 5;

  // facts: the session's record and device (outlives this); none reads as no
  // session (no rights, no administrator, no family).
  explicit DeviceSpaceSession(ISessionFacts *facts = nullptr) : m_facts(facts) {}

  qint64 publicPerm() const override;
  bool isLocalMode() const override;
  bool hasFastFolders() const override;
  qint64 usbPerm() const override;
  bool isAdmin() const override;
  bool isP7Family() const override;
  void refreshPermissions(std::function<void(qint64 publicPerm)> done) override;

 private:
  ISessionFacts *m_facts;
};
