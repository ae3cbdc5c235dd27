/*
 * Runs the external storage space: listing, tool bar, menu and eject. Nearly every decision starts
 * from pathIndex() and the device family, because the P7 family has one more level above the disks
 * than other devices. The root is built from the disk service, and deeper levels use the ordinary
 * folder listing. An eject goes from doUpUSB through the confirmation to eject(), and success
 * reads the current level again.
 */
#include "ui/model/spaceview/USBViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/spaceview/USBListModel.h"
#include "utils/FileUtils.h"

#include <QDateTime>
#include <QPointer>

namespace {

const QString kStorageFolderBare = QStringLiteral("/sata/storagedisk");

}  // namespace

QString USBViewModel::ejectQuestion(const QString &diskName) {
  return QStringLiteral("确认") + diskName + QStringLiteral("无读写操作! \n是否立即弹出?");
}

USBViewModel::USBViewModel(SpaceServices services, IUsbDiskService *disks, QObject *parent)
    : PublicSpaceViewModel(std::move(services), parent), m_disks(disks) {
  setCurrentPath(kRootPath);
}

bool USBViewModel::isP7Family() const {
  // Without a session the device is treated as not of the P7 family.
  return services().session && services().session->isP7Family();
}

bool USBViewModel::isInsideDisk() const {
  // On the P7 family index 0 is the root and index 1 the "USB" or storage-disk level, so disk
  // content starts at 2. Elsewhere the root itself lists the disks and content starts at 1.
  return pathIndex() >= (isP7Family() ? 2 : 1);
}

bool USBViewModel::isStorageLevel() {
  const QString path = currentPath();
  return path == kStorageFolder || path == kStorageFolderBare;
}

SpaceAccess USBViewModel::diskAccess() {
  // The device's own storage disk is not governed by the external-storage right.
  const QString path = currentPath();
  // The slash in the prefix keeps siblings apart: "/sata/storagedisk/a" matches,
  // "/sata/storagedisk2" does not.
  if (path == kStorageFolderBare || path.startsWith(kStorageFolderBare + u'/')) return SpaceAccess::ReadWrite;
  return spaceAccessOf(services().session ? services().session->usbPerm() : -1);
}

// ---- Listing ------------------------------------------------------------------------

void USBViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (pathIndex() > 0) {
    PrivateSpaceViewModel::requestListing(request, std::move(done));
    return;
  }
  // The root ignores the page; a failure leaves it empty without a message.
  if (!m_disks) {
    // An empty listing is a result, while nullopt would stand for a failure, so the root stays
    // silent.
    done(SpaceListing{}, QString());
    return;
  }
  if (isP7Family()) {
    m_disks->storageDiskEntries(
        [done = std::move(done)](std::optional<FileRecords> entries, const QString &) {
          if (!entries) {
            done(SpaceListing{}, QString());
            return;
          }
          const qint64 now = QDateTime::currentSecsSinceEpoch();
          SpaceListing listing;
          listing.files.append(USBListModel::folderRow(QStringLiteral("USB"), kUsbFolder, now));
          // The entries are only tested for presence: a single one adds the row, and none of them
          // is shown at this level.
          if (!entries->isEmpty())
            listing.files.append(USBListModel::folderRow(QStringLiteral("外挂盘"), kStorageFolder, now));
          done(std::move(listing), QString());
        });
    return;
  }
  m_disks->diskList([done = std::move(done)](std::optional<QJsonValue> data, const QString &) {
    SpaceListing listing;
    if (data) listing.files = USBListModel::rowsOf(*data, QDateTime::currentSecsSinceEpoch());
    done(std::move(listing), QString());
  });
}

void USBViewModel::showListingFailure(const QString &text) {
  if (view()) view()->showToast(text);
}

// ---- Tool bar and menu ----------------------------------------------------------------

void USBViewModel::reloadToolBar() {
  printLog(QStringLiteral("reloadToolBar()"));
  const SelectionCount count = selectionCountOf(selectedRows().size());
  // Read-write needs both a session and an administrator; a missing session counts as read-only.
  const SpaceAccess admin =
      services().session && services().session->isAdmin() ? SpaceAccess::ReadWrite : SpaceAccess::ReadOnly;
  const int index = pathIndex();
  const bool p7 = isP7Family();
  // This test has to come first: the next branch also matches these levels and would give them the
  // UsbRoot buttons.
  if (p7 && (index == 0 || (index == 1 && isStorageLevel()))) {
    showToolbar({});
  } else if (index == 0 || (p7 && index == 1) || currentPath() == kUsbFolder) {
    showToolbar(toolbarFor(SpaceKind::UsbRoot, admin, count));
  } else {
    // Inside a disk the right comes from diskAccess(), no longer from the administrator flag.
    showToolbar(toolbarFor(SpaceKind::UsbDisk, diskAccess(), count));
  }
}

MenuSpec USBViewModel::getContextMenu() {
  const qsizetype count = selectedRows().size();
  // Above the disks the menu is built with ReadWrite for every user, unlike the tool bar, which
  // asks for an administrator there.
  const MenuSpec menu =
      isInsideDisk() ? contextMenuFor(SpaceKind::UsbDisk, diskAccess(), selectionCountOf(count))
                     : contextMenuFor(SpaceKind::UsbRoot, SpaceAccess::ReadWrite, selectionCountOf(count));
  if (count > 0) lockSelectedNames();
  return menu;
}

bool USBViewModel::performOwnAction(SpaceAction action) {
  // Returning false tells the caller that the action was not handled here.
  if (action != SpaceAction::EjectDisk) return false;
  doUpUSB();
  return true;
}

// ---- Eject ----------------------------------------------------------------------------

void USBViewModel::doUpUSB() {
  const QList<int> selected = selectedRows();
  // One disk at a time: with several selected, which one goes is not clear.
  if (selected.size() != 1 || !services().dialogs) return;
  const FileAttributeInfoPtr disk = rows().fileInfo(selected.first());
  // Path and name are taken before the dialog opens, so the answer applies to the disk the
  // question named, even if the rows or the selection change meanwhile.
  const QString path = disk->fullName.value_or(QString());
  if (path.isEmpty()) return;
  // The guard turns null when the model is destroyed, so a late answer does nothing.
  QPointer<USBViewModel> guard(this);
  services().dialogs->confirm(
      view() ? view()->anchor() : nullptr,
      {QStringLiteral("是否确认弹出"), ejectQuestion(disk->fileName.value_or(QString())), true},
      [guard, path](int code) {
        if (guard && code == IDialogs::kOk) guard->eject(path);
      });
}

void USBViewModel::eject(const QString &path) {
  if (!m_disks) return;
  // Paired with the stopIndicator() ahead of the switch, which ends it for each outcome.
  if (view()) view()->startIndicator();
  QPointer<USBViewModel> guard(this);
  m_disks->eject(path, [guard](EjectOutcome outcome, const QString &text) {
    if (!guard) return;
    if (guard->view()) guard->view()->stopIndicator();
    switch (outcome) {
      // Only a completed eject reads the level again; the other outcomes leave the rows as they
      // are.
      case EjectOutcome::Ejected:
        guard->reloadCurrentPage();
        break;
      case EjectOutcome::Refused:
        if (guard->view()) guard->view()->showToast(kEjectBusyText);
        break;
      case EjectOutcome::NoAnswer:
        if (guard->view()) guard->view()->showToast(text);
        break;
    }
  });
}
