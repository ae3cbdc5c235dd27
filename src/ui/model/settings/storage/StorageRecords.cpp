/*
 * Copies JSON replies into records field by field through small helpers that write only when the
 * value has the expected type. fromData() and fromEntry() start from a default record, whereas
 * setValues() on a filled record merges: absent keys keep the earlier values. fromReport() builds
 * on fromEntry() and adds the limit and the order.
 */
#include "ui/model/settings/storage/StorageRecords.h"

#include "ui/model/settings/device/DeviceFigures.h"

#include <algorithm>

namespace {

void takeText(const QJsonObject &o, const char *key, QString &field) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isString()) field = v.toString();
}

void takeFlag(const QJsonObject &o, const char *key, bool &field) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isBool()) field = v.toBool();
}

void takeNumber(const QJsonObject &o, const char *key, qint64 &field) {
  // The condition tests whether a number was read, not its value, so a sent 0 does overwrite the
  // field.
  if (const auto n = devicefigures::whole(o.value(QLatin1String(key)))) field = *n;
}

void takeList(const QJsonObject &o, const char *key, QJsonArray &field) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isArray()) field = v.toArray();
}

}  // namespace

void FormatGroupModel::setValues(const QJsonObject &values) {
  takeText(values, "mode", mode);
  takeFlag(values, "active", active);
  takeNumber(values, "current_count", current_count);
  takeText(values, "group_status", group_status);
  takeList(values, "new_disks", new_disks);
  takeNumber(values, "new_count", new_count);
  takeList(values, "disks", disks);
  takeList(values, "lost_disks", lost_disks);
  takeFlag(values, "need_resize", need_resize);
  if (const QJsonValue v = values.value(QLatin1String("bind_info")); v.isObject()) bind_info = v.toObject();
}

FormatGroupModel FormatGroupModel::fromData(const QJsonValue &data) {
  FormatGroupModel group;
  group.setValues(data.toObject());
  return group;
}

void QZMemorySettingDiskDetailModel::setValues(const QJsonObject &smart) {
  takeText(smart, "Serial_Number", Serial_Number);
  takeText(smart, "User_Capacity", User_Capacity);
  takeText(smart, "Device_Model", Device_Model);
  takeNumber(smart, "Temperature_Celsius", Temperature_Celsius);
  takeNumber(smart, "slot", slot);
}

std::optional<QZMemorySettingDiskDetailModel> QZMemorySettingDiskDetailModel::fromEntry(
    const QJsonValue &entry) {
  const QJsonObject o = entry.toObject();
  const QJsonValue smart = o.value(QLatin1String("smart"));
  const auto slot = devicefigures::whole(o.value(QLatin1String("slot")));
  if (!smart.isObject() || !slot) return std::nullopt;
  QZMemorySettingDiskDetailModel disk;
  disk.setValues(smart.toObject());
  // Must follow setValues(), which may have taken a "slot" from inside the smart object. The
  // entry's own slot wins: entry slot 2 with an inner slot 0 gives 2.
  disk.slot = *slot;
  return disk;
}

std::optional<QList<QZMemorySettingDiskDetailModel>> QZMemorySettingDiskDetailModel::fromReport(
    const QJsonValue &data, bool descending) {
  const QJsonValue hds = data.toObject().value(QLatin1String("hds"));
  if (!hds.isArray()) return std::nullopt;
  QList<QZMemorySettingDiskDetailModel> disks;
  for (const QJsonValue &entry : hds.toArray()) {
    // Counts the bays that were read, so skipped entries use up no place. Of 20 readable entries
    // the first 16 in report order stay, and only those are sorted.
    if (disks.size() >= kMaxDisks) break;
    if (const auto disk = fromEntry(entry)) disks << *disk;
  }
  // Entries with the same slot are both kept, in report order for either direction. Slots 0, 2, 1
  // become 2, 1, 0 when descending.
  std::stable_sort(disks.begin(), disks.end(), [descending](const auto &a, const auto &b) {
    return descending ? a.slot > b.slot : a.slot < b.slot;
  });
  return disks;
}
