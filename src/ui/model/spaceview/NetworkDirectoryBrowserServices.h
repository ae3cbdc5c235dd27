#pragma once
// The folder picker's ports over the device managers and the session:
// NetworkPickerListings over NetworkFileManager and NetworkSystemManager,
// DevicePickerSession over ISessionFacts and the permission refresh. Thin
// adapters: every request and text is the manager's own.

#include "ui/model/spaceview/DirectoryBrowserPorts.h"

#include <functional>
#include <memory>

class ISessionFacts;
class NetworkFileManager;
class NetworkSystemManager;

// Without a manager (no device sign-in) a listing completes at once with
// nothing.
class NetworkPickerListings : public IPickerListings {
 public:
  NetworkPickerListings(std::shared_ptr<NetworkFileManager> files,
                        std::shared_ptr<NetworkSystemManager> system)
      : m_files(std::move(files)), m_system(std::move(system)) {}

  // "list" with "ftype" "dir".
  void folders(const QString &path, SpaceRecordsCompletion done) override;
  // "list" of the one path, page 0 and 1000000 rows, "files" of the reply.
  void entries(const QString &path, SpaceRecordsCompletion done) override;
  // "group_space".
  void groupSpaces(SpaceDataCompletion done) override;

 private:
  std::shared_ptr<NetworkFileManager> m_files;
  std::shared_ptr<NetworkSystemManager> m_system;
};

class DevicePickerSession : public IPickerSession {
 public:
  // The device's feature of group spaces.
  static constexpr int kGroupSpaceFeature = 3;

  // facts: the session (outlives this; none reads as no session: no rights).
  // canMoveIntoSafeBox: asked each time (none: the safe box is never offered).
  explicit DevicePickerSession(ISessionFacts *facts, std::function<bool()> canMoveIntoSafeBox = {})
      : m_facts(facts), m_safeBox(std::move(canMoveIntoSafeBox)) {}
  void setSafeBoxQuestion(std::function<bool()> canMoveIntoSafeBox) {
    m_safeBox = std::move(canMoveIntoSafeBox);
  }

  qint64 privatePerm() const override;
  qint64 publicPerm() const override;
  qint64 usbPerm() const override;
  std::optional<QString> uid() const override;
  bool hasGroupSpaces() const override;
  bool isP7Family() const override;
  bool canMoveIntoSafeBox() const override { return m_safeBox && m_safeBox(); }
  void refreshPermissions() override;

 private:
  ISessionFacts *m_facts;
  std::function<bool()> m_safeBox;
};
