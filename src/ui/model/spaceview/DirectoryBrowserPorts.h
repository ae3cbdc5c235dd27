#pragma once
// What the device folder picker (DirectoryBrowserViewModel) needs from
// outside, as narrow interfaces:
//
// IPickerListings  the device's listings of one tree node: the sub-folders
//                  of a folder, every entry of a folder (the push mode) and
//                  the group spaces; the external disks come through the
//                  spaces' IUsbDiskService;
// IPickerSession   the session's folder rights, its user, the device's group
//                  spaces (feature 3) and family, and whether the safe box
//                  takes files now.
//
// NetworkPickerListings and DevicePickerSession
// (NetworkDirectoryBrowserServices.h) adapt them to the device managers and
// the session; tests use tests/fakes/FakePickerPorts.h.
//
// Threading: main thread; every completion runs there exactly once, normally
// after the call returned.

#include "ui/model/spaceview/SpaceViewPorts.h"

#include <functional>
#include <optional>

class IPickerListings {
 public:
  virtual ~IPickerListings() = default;
  // The sub-folders of the folder, in one listing.
  virtual void folders(const QString &path, SpaceRecordsCompletion done) = 0;
  // Every entry of the folder, folders and files alike, in one listing.
  virtual void entries(const QString &path, SpaceRecordsCompletion done) = 0;
  // The group spaces: the "group_space" reply's "data" as the device sent
  // it, or nothing (and the reply's text).
  virtual void groupSpaces(SpaceDataCompletion done) = 0;
};

class IPickerSession {
 public:
  virtual ~IPickerSession() = default;
  // The folder rights the last refresh stored: 1 read-write, 0 read-only,
  // -1 no access.
  virtual qint64 privatePerm() const = 0;
  virtual qint64 publicPerm() const = 0;
  virtual qint64 usbPerm() const = 0;
  // The signed-in user's identifier on the device (nothing before sign-in
  // or when the device sent none).
  virtual std::optional<QString> uid() const = 0;
  // The device offers group spaces (feature 3).
  virtual bool hasGroupSpaces() const = 0;
  // The device's external storage also holds its own storage disk.
  virtual bool isP7Family() const = 0;
  // The safe-box space was shown in this window and its box is open.
  virtual bool canMoveIntoSafeBox() const = 0;
  // Asks the device for the user's folder rights again (the answer lands in
  // the rights above).
  virtual void refreshPermissions() = 0;
};
