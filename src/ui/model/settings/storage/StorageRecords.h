#pragma once
// The records of the storage page ("存储管理") and the disk health check:
//
// FormatGroupModel                the device's disk group ("hdgroup"): its
//                                 mode, whether it is in use ("active") and
//                                 how many disks the device sees
//                                 ("current_count"). The one reading of the
//                                 disk-group reply; the home screen and the
//                                 connection roads use it too.
// QZMemorySettingDiskDetailModel  one disk bay of the SMART report ("hds"),
//                                 with its disk-test key and result.
//
// Records are filled from device replies without trusting them: a value of
// the wrong JSON type keeps the field's default, keys that name no field are
// ignored.
//
// Threading: plain values.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class FormatGroupModel {
 public:
  QString mode;
  bool active = false;
  qint64 current_count = 0;
  QString group_status;
  QJsonArray new_disks;
  qint64 new_count = 0;
  QJsonArray disks;
  QJsonArray lost_disks;
  bool need_resize = false;
  QJsonObject bind_info;

  void setValues(const QJsonObject &values);
  // The record of a reply's "data" (defaults when it is not an object).
  static FormatGroupModel fromData(const QJsonValue &data);
  // Disks are present but the group is not in use: they must be formatted.
  bool needsFormat() const { return current_count > 0 && !active; }

  bool operator==(const FormatGroupModel &) const = default;
};

class QZMemorySettingDiskDetailModel {
 public:
  // At most this many bays are taken from one SMART report; a report that
  // lists more is cut (no device has more than five bays).
  static constexpr int kMaxDisks = 16;

  QString Serial_Number;
  QString User_Capacity;
  QString Device_Model;
  qint64 Temperature_Celsius = 0;
  qint64 slot = 0;
  QString hostName;  // the disk test's key for this bay ("host" and the slot)
  QString host;      // the disk test's result: "pass", "failed", "unplugged" or empty

  // Fills the fields of a "smart" object.
  void setValues(const QJsonObject &smart);
  // One "hds" entry: its "smart" object, then its whole-number "slot";
  // nothing when either is missing or of another type.
  static std::optional<QZMemorySettingDiskDetailModel> fromEntry(const QJsonValue &entry);
  // The bays of a SMART report's data ({"hds": [...]}), sorted by slot
  // (descending when asked), at most kMaxDisks; entries that do not read are
  // skipped. Nothing when the data has no "hds" list.
  static std::optional<QList<QZMemorySettingDiskDetailModel>> fromReport(const QJsonValue &data,
                                                                         bool descending);

  bool operator==(const QZMemorySettingDiskDetailModel &) const = default;
};
