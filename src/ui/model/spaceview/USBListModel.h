#pragma once
// The records of the device's external disks, one per object of the
// "usbList" reply's "data":
//
//   USBListModel  a disk: isSelect (a client-side flag), dir (where it is
//                 mounted: the folder that lists its content), dev, name
//                 (shown), type, and vfs (its file-system figures, kept as
//                 the object the device sent);
//   USBVfsModel   the five figures of a POSIX file-system status.
//
// Decoding is tolerant: a known key of another type keeps its default,
// unknown keys are ignored, and an entry of the list that is not an object is
// skipped. A disk becomes a folder row (name, dir, type "dir", the time of
// the listing) only when it has a path and a name that can be shown: a name
// holding "/" or a control character, or an empty path, is skipped.
//
// Plain values; any thread.

#include "network/Manager/files/FileAttributeInfo.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

struct USBVfsModel {
  qint64 bfree = 0;   // free blocks
  qint64 blocks = 0;  // total blocks
  qint64 bsize = 0;   // block size in bytes
  qint64 frsize = 0;  // fragment size in bytes
  qint64 bavail = 0;  // blocks available to ordinary users

  static USBVfsModel fromJson(const QJsonObject &object);
};

struct USBListModel {
  bool isSelect = false;
  QString dir;
  QString dev;
  QString name;
  QString type;
  QJsonObject vfs;

  static USBListModel fromJson(const QJsonObject &entry);
  // Every object of the reply's "data" list, in order; nothing for data that
  // is not a list.
  static QList<USBListModel> listOf(const QJsonValue &data);
  // The disks' folder rows, in reply order, stamped with now (seconds since
  // 1970); disks that cannot be shown are left out.
  static FileRecords rowsOf(const QJsonValue &data, qint64 now);

  // Whether the disk can be a row (see above).
  bool isShowable() const;
  FileAttributeInfoPtr folderRow(qint64 now) const;
  // A folder row of the external storage: the name shown, the folder it
  // enters and the time it was made.
  static FileAttributeInfoPtr folderRow(const QString &name, const QString &path, qint64 now);
};
