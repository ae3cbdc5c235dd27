/*
 * Maps a mode, a slot, a disk record or the model facts to the texts and flags of the storage page
 * and the health check, without keeping any state. raidArea() joins the parts: it uppercases the
 * mode, adds the explanation from raidDetail() and, on a P7, the fifth bay's role. Model flags are
 * tested in a fixed order and the first match decides. Input that matches nothing gives a fallback
 * or an empty text, not an error.
 */
#include "ui/model/settings/storage/StorageRules.h"

namespace StorageRules {

QString raidDetail(const QString &mode) {
  // The comparison is exact and relies on the uppercase mode that raidArea() passes; "raid1"
  // handed in directly would get the fallback.
  if (mode == QLatin1String("RAID1"))
    return QStringLiteral(
        "RAID1为双盘备份，两个盘互为备份。单一硬盘损坏后，不影响数据读取，更换新盘后，可恢复备份数据。实际可"
        "使用容量为较小盘的"
        "容量。在容错保护的重要性高于空间和性能需求时，推荐RAID1。");
  if (mode == QLatin1String("RAID5"))
    return QStringLiteral(
        "RAID5提供容错保护功能并提高了读取性能。至少需三块硬盘。RAID5可在单个硬盘丢失时得以维持运行。在某个硬"
        "盘出现故障时，"
        "该盘数据将从其余硬盘上的奇偶校验进行重建。");
  if (mode == QLatin1String("RAID10"))
    return QStringLiteral(
        "RAID10集合了RAID1与RAID0的优势。需四块硬盘。读写性能有所提高，提供容错保护功能，但用于存储数据的空间"
        "仅为总空间的一半"
        "。");
  // Reached by every other mode, "LVM" and the empty string included.
  return QStringLiteral(
      "大硬盘模式，多个硬盘合并为一个大硬盘，容量为多个硬盘总容量。不支持数据冗余，当任一个硬盘损坏时，全部数"
      "据都无法读取。");
}

QString bayRoleName(const QString &multMode) {
  // Roles are compared in lower case as sent, since raidArea() uppercases only the mode; "SSD"
  // would give an empty name.
  if (multMode == QLatin1String("raid")) return QStringLiteral("存储盘");
  if (multMode == QLatin1String("hot")) return QStringLiteral("热备盘");
  if (multMode == QLatin1String("ssd")) return QStringLiteral("SSD加速盘");
  if (multMode == QLatin1String("storage")) return QStringLiteral("外挂盘");
  return {};
}

QString bayRoleDetail(const QString &multMode) {
  if (multMode == QLatin1String("raid"))
    return QStringLiteral("作为常规内置存储盘使用，与盘1-盘4共同组成RAID存储空间。");
  if (multMode == QLatin1String("hot"))
    return QStringLiteral(
        "作为存储空间的热备份盘使用。该盘为有数据保护的RAID存储空间提供热备份，当其中单块盘故障时可实时替换"
        "。");
  if (multMode == QLatin1String("ssd"))
    return QStringLiteral("作为系统加速盘使用。通过SSD缓存加速提升系统性能。");
  if (multMode == QLatin1String("storage"))
    return QStringLiteral(
        "作为外部存储盘使用。适用场景：已有数据硬盘（如电脑硬盘/"
        "移动硬盘）如需保留数据，可设置为外挂盘，作为外部存储盘使用，保"
        "留数据不进行格式化。支持的硬盘分区格式为：NTFS，FAT32，exFAT，HSF+。");
  return {};
}

RaidArea raidArea(const QString &sentMode, const std::optional<QString> &multMode,
                  const StorageModelFacts &facts) {
  const QString mode = sentMode.toUpper();
  RaidArea area;
  area.raidDetail = raidDetail(mode);
  if (facts.p7) {
    area.raidModel = QStringLiteral("盘1-4 ") + mode;
    area.rightShown = true;
    // "NULL" reads as no disk and sets no detail; "ssd" gives "盘5 SSD加速盘" with its detail; an
    // absent role leaves the bare "盘5 " and an empty detail.
    const QString role = multMode.value_or(QString());
    if (role == QLatin1String("NULL")) {
      area.rightModel = QStringLiteral("盘5 无盘");
    } else {
      area.rightModel = QStringLiteral("盘5 ") + bayRoleName(role);
      area.rightDetail = bayRoleDetail(role);
    }
    return area;
  }
  area.raidModel = mode;
  // Returns before the tip flags are set, so both keep RaidArea's defaults; the mode and its
  // explanation are already filled in.
  if (facts.n6) {
    area.diskModelShown = false;
    return area;
  }
  // A substring test, so a mode that merely contains "LVM" counts. Past this point exactly one of
  // the two tips is shown.
  const bool lvm = mode.contains(QLatin1String("LVM"));
  area.raidTipShown = !lvm;
  area.lvmTipShown = lvm;
  return area;
}

QString rowBayName(qint64 slot, const StorageModelFacts &facts) {
  // Slot 1 is the first bay here and any other slot the second.
  if (facts.m4 || facts.m4Pro) return slot == 1 ? QStringLiteral("左1:") : QStringLiteral("左2:");
  if (facts.p7) return QStringLiteral("盘位%1: ").arg(slot);
  if (facts.n6 || facts.n6E) return QStringLiteral("盘1: ");
  // An M3 reads "B盘位:" even for slot 0; on the remaining models slot 0 is the A bay.
  return slot != 0 || facts.m3 ? QStringLiteral("B盘位:") : QStringLiteral("A盘位: ");
}

QString cardBayName(qint64 slot, const StorageModelFacts &facts) {
  // Names the same sides as rowBayName() for slots 0 and 1, in other numerals: slot 1 is "左1:" in
  // the row and "左一:" on the card.
  if (facts.m4 || facts.m4Pro) return slot == 0 ? QStringLiteral("左二: ") : QStringLiteral("左一:");
  if (facts.p7) return QStringLiteral("盘位%1: ").arg(slot);
  return slot == 0 ? QStringLiteral("A盘位: ") : QStringLiteral("B盘位:");
}

bool pageSortsDescending(const StorageModelFacts &facts) {
  return facts.m4Pro || facts.m4E;
}

bool checkSortsDescending(const StorageModelFacts &facts) {
  // m4E is not asked: without p7 or m4Pro the check takes the page's disks, already in the page's
  // order.
  return facts.m4Pro;
}

QString capacityText(const QZMemorySettingDiskDetailModel &disk) {
  return QStringLiteral("容量: ") + disk.User_Capacity;
}

QString modelText(const QZMemorySettingDiskDetailModel &disk) {
  return QStringLiteral("硬盘型号: ") + disk.Device_Model;
}

QString serialText(const QZMemorySettingDiskDetailModel &disk) {
  return QStringLiteral("S/N: ") + disk.Serial_Number;
}

QString temperatureText(const QZMemorySettingDiskDetailModel &disk) {
  // A report without a readable temperature shows the field's default, "温度: 0℃".
  return QStringLiteral("温度: %1℃").arg(disk.Temperature_Celsius);
}

QString healthText(const QString &host) {
  if (host == QLatin1String("pass")) return QStringLiteral("健康状态: 良好");
  if (host == QLatin1String("failed")) return QStringLiteral("健康状态: 不良");
  if (host == QLatin1String("unplugged")) return QStringLiteral("健康状态: 无硬盘");
  // Covers the empty result before the test is over, and also a result text that is not known
  // here.
  return QStringLiteral("健康状态: 检测中");
}

}  // namespace StorageRules
