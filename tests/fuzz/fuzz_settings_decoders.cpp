// Feeds arbitrary bytes to the settings pages' reply decoders as a device's
// "data": the SMART report (at most the disk cap, sorted by slot), the disk
// group, an interface record and the interface configuration, the energy
// records, a user's terminals and their count, and the external disks with
// their figures. Nothing may crash or grow past its cap, and no number is
// cast unchecked.
#include "common/LogHelpers.h"
#include "ui/model/settings/energy/EnergySettingModel.h"
#include "ui/model/settings/energy/SleepAppSettingModel.h"
#include "ui/model/settings/network/NetworkRecords.h"
#include "ui/model/settings/storage/StorageRecords.h"
#include "ui/model/settings/users/UserAccountDetailModel.h"
#include "ui/model/settings/users/UserTerminalManageModel.h"
#include "ui/model/spaceview/USBListModel.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LogHelpers::setSwitch([] { return false; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
  for (const bool descending : {false, true}) {
    if (const auto disks = QZMemorySettingDiskDetailModel::fromReport(value, descending)) {
      check(disks->size() <= QZMemorySettingDiskDetailModel::kMaxDisks);
      for (qsizetype i = 1; i < disks->size(); ++i)
        check(descending ? disks->at(i - 1).slot >= disks->at(i).slot
                         : disks->at(i - 1).slot <= disks->at(i).slot);
    }
  }
  FormatGroupModel::fromData(value);
  if (const auto wire = SettingNetworkModel::fromData(value)) NetworkRules::addressRows(*wire);
  NetworkRules::addressRows(IPAddrSettingModel::fromData(value.toObject()));
  EnergySettingModel schedule;
  schedule.setValues(value.toObject());
  check(schedule.week >= 0 && schedule.week <= 127);
  check(EnergyWeek::maskOfDays(schedule.repeatN) <= 127);
  EnergyWeek::repeatText(schedule.repeatN);
  SleepAppSettingModel sleep;
  sleep.setValues(value.toObject());
  SleepAppSettingModel::titleOf(sleep.interval);
  UserAccountDetailModel::terminalText(value);
  for (const QJsonValue &entry : value.toArray()) {
    TerminalInfo::fromJson(entry.toObject()).detailText();
    USBVfsModel::fromJson(entry.toObject());
  }
  for (const USBListModel &disk : USBListModel::listOf(value)) {
    USBVfsModel::fromJson(disk.vfs);
    check(!disk.isShowable() || !disk.name.contains(QLatin1Char('/')));
  }
  USBListModel::rowsOf(value, 0);
  return 0;
}
