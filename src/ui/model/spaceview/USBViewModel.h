#pragma once
// USBViewModel: the external storage, the disks plugged into the device.
// Its root ("/sata/usbdisk") is listed by device family:
//   - the P7 family: two fixed rows, "USB" ("/sata/usbdisk/", the plugged
//     disks one level lower) and "外挂盘" ("/sata/storagedisk/", the
//     device's storage disk) when the storage disk holds anything;
//   - other devices: one row per disk of the device's disk list.
// A failed root listing leaves the root empty, with no message. Everything
// below a disk is an ordinary folder.
//
// Levels: the levels that list disks (the root, and on the P7 family also
// the "USB" and "外挂盘" level) are the upper levels; names are edited in
// place only inside a disk.
//
// Tool bar (the P7 family's root and the storage-disk level have none):
//   - a level of disks: "弹出" for an administrator, enabled with exactly one
//     disk selected; nothing for other users;
//   - inside a USB disk: the file buttons without moving, the ones that
//     change the disk dimmed unless the user's external-storage right is 1;
//   - inside the storage disk: the same with full rights.
// Menu: a re-read at the upper levels; inside a disk the disk rows of
// SpaceSpecs for the same right as the tool bar.
//
// Eject: asks "是否确认弹出" / "确认<name>无读写操作! \n是否立即弹出?"; on OK
// the disk is ejected and, once done, the level is read again. A refusal by
// the device shows kEjectBusyText; an eject the device never answered shows
// the transport's text.
//
// Threading and ownership as PrivateSpaceViewModel; the disk service
// outlives the model.

#include "ui/model/space/PublicSpaceViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

class USBViewModel : public PublicSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("/sata/usbdisk");
  static inline const QString kUsbFolder = QStringLiteral("/sata/usbdisk/");
  static inline const QString kStorageFolder = QStringLiteral("/sata/storagedisk/");
  static inline const QString kEjectBusyText =
      QStringLiteral("数据正在传输中，请勿拔出数据线。请您传输完毕后再弹出USB设备。");
  static QString ejectQuestion(const QString &diskName);

  USBViewModel(SpaceServices services, IUsbDiskService *disks, QObject *parent = nullptr);

  // Inside a disk (below the upper levels).
  bool isInsideDisk() const;
  bool isCanEditName() const override { return isInsideDisk(); }
  void reloadToolBar() override;
  MenuSpec getContextMenu() override;

  // Asks, then ejects the one selected disk (tag 2018); nothing unless
  // exactly one row is selected.
  void doUpUSB();

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  void showListingFailure(const QString &text) override;
  bool performOwnAction(SpaceAction action) override;

 private:
  bool isP7Family() const;
  // The right that governs the current level inside a disk.
  SpaceAccess diskAccess();
  bool isStorageLevel();
  void eject(const QString &path);

  IUsbDiskService *m_disks;
};
