#pragma once
// Records of the device's camera service: cameras bound to the device, cameras
// found but not added, and recordings by day, hour and minute. Plain values;
// use them on any thread.

#include <QList>
#include <QString>

#include <memory>

// A camera bound to the device.
struct CameraDirectInfo {
  qint64 id = 0;
  QString did;  // the camera's device identifier
  QString name;
  QString desc;
  QString model;  // the camera's model identifier
  qint64 status = 0;
  QString pin_code;
  qint64 record_switch = 0;
  qint64 time_switch = 0;
  qint64 type = 0;
  qint16 type_param = 0;
  qint64 st_time = 0;
  qint64 end_time = 0;
  qint64 cycle = 0;
  qint64 isSetPincode = 0;

  // The display name of a model identifier; "未知" for any other (or none).
  static QString getChineseNameFromModel(const QString &model);
};

// A camera found but not yet added to the device.
struct CameraUnSettedDirectInfo {
  QString name;
  QString did;
  QString ssid;
  QString bssid;
  QString model;
  bool isOnline = false;
  qint64 isSetPincode = 0;
  QString localip;
  QString desc;

  // The same table as CameraDirectInfo.
  static QString getChineseNameFromModel(const QString &model);
};

struct CameraDeviceInfo {
  QString name;
  QString path;
};

// One minute of recordings.
struct MinsInfo {
  QString name;
  QString path;
  qint64 st_time = 0;  // seconds since 1970
  qint64 end_time = 0;

  // Sets name to the minutes of st_time's date text ("2021-03-04 05:06:07"
  // gives "06"); a date text without ":" leaves name as it is.
  void updateName();
};
using MinsInfoPtr = std::shared_ptr<MinsInfo>;

// One hour of recordings; the minutes are shared, not copied.
struct CameraTimeInfo {
  QString hour;
  bool isSelected = false;
  QList<MinsInfoPtr> mins;
};
using CameraTimeInfoPtr = std::shared_ptr<CameraTimeInfo>;

// One day of recordings; the hours are shared, not copied.
struct CameraDayInfo {
  QString day;
  QList<CameraTimeInfoPtr> timeInfoArray;
};
