#pragma once
// The rules of the storage page and the disk health check, as pure
// functions over the device model: the RAID texts, the role of a P7's fifth
// bay, bay names, the order of the disks and the texts of a disk card.
//
// Threading: plain functions.

#include "ui/model/settings/storage/StorageRecords.h"

#include <QString>

// The device model as these pages tell models apart.
struct StorageModelFacts {
  bool p7 = false;
  bool m4Pro = false;
  bool m4 = false;
  bool m4E = false;
  bool m3 = false;
  bool n6 = false;
  bool n6E = false;
  bool operator==(const StorageModelFacts &) const = default;
};

namespace StorageRules {

// The explanation of a RAID mode ("RAID1", "RAID5", "RAID10"; any other
// mode is the large-disk mode).
QString raidDetail(const QString &mode);
// The fifth bay's role ("raid", "hot", "ssd", "storage"): its short name
// and its explanation; empty for any other text.
QString bayRoleName(const QString &multMode);
QString bayRoleDetail(const QString &multMode);

// What the RAID area of the page shows.
struct RaidArea {
  QString raidModel;    // "盘1-4 RAID5" on a P7, else the mode
  QString raidDetail;   // the mode's explanation
  QString rightModel;   // the fifth bay on a P7 ("盘5 热备盘", "盘5 无盘")
  QString rightDetail;  // its role's explanation
  bool raidTipShown = false;
  bool lvmTipShown = false;
  bool diskModelShown = true;  // hidden on an N6
  bool rightShown = false;     // only a P7 has a fifth bay
  bool operator==(const RaidArea &) const = default;
};
// mode as the device sends it (upper-cased here); multMode nothing when the
// reply has none.
RaidArea raidArea(const QString &mode, const std::optional<QString> &multMode,
                  const StorageModelFacts &facts);

// The name of a bay in the page's disk rows and on the health check's cards.
QString rowBayName(qint64 slot, const StorageModelFacts &facts);
QString cardBayName(qint64 slot, const StorageModelFacts &facts);
// The disks run from the highest slot to the lowest on the page (M4 Pro,
// M4 E) and on the health check (M4 Pro).
bool pageSortsDescending(const StorageModelFacts &facts);
bool checkSortsDescending(const StorageModelFacts &facts);

// The texts of a disk row or card.
QString capacityText(const QZMemorySettingDiskDetailModel &disk);
QString modelText(const QZMemorySettingDiskDetailModel &disk);
QString serialText(const QZMemorySettingDiskDetailModel &disk);
QString temperatureText(const QZMemorySettingDiskDetailModel &disk);
// The health-check status of a disk-test result.
QString healthText(const QString &host);

}  // namespace StorageRules
