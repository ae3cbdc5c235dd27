#pragma once
// TransferTaskInfo: one task the device runs by itself on its own disks (a
// copy, move, compress or decompress), as an entry of the device's task list
// ("/drvapi/v1/file/task", method "list") describes it. The safe-box transfer
// window keeps these as rows; pid names the task in the "cancel" and
// "delete" commands.
//
// A plain value. fromJson reads an entry tolerantly: a key that is missing or
// of another type leaves its field at 0 or empty; numbers may come as JSON
// numbers or as decimal texts, texts as texts or numbers.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TransferTaskInfo {
  qint64 id = 0;                    // "id": the device's number of the task
  qint64 uid = 0;                   // "uid": the owner's user identifier
  qint64 gid = 0;                   // "gid": the owner's group identifier
  std::optional<QString> userName;  // "username"
  std::optional<QString> pid;       // "pid": names the task in the task commands
  std::optional<QString> client;    // "client": who created the task
  std::optional<QString> type;      // "type": "cp", "mv", "deco", "zip", ...
  QStringList paths;                // "paths": the device paths it works on, in order
  std::optional<QString> to_dir;    // "to_dir": the destination folder
  qint64 overwrite = 0;             // "overwrite": 1 overwrites files of the same name
  qint64 size = 0;                  // "size": bytes to process
  qint64 len = 0;                   // "len": bytes processed so far
  qint64 total = 0;                 // "total", as the device sends it
  qint64 count = 0;                 // "count", as the device sends it
  qint64 state = 0;                 // "state": the device's state code, kept as sent
  qint64 speed = 0;                 // "speed": bytes per second
  qint64 create_at = 0;             // "create_at": seconds since 1970
  qint64 start_at = 0;              // "start_at"
  qint64 end_at = 0;                // "end_at"

  // The record of one entry; nothing when the entry is not an object.
  static std::optional<TransferTaskInfo> fromJson(const QJsonValue &entry);
  // The records of a "list" reply's data, skipping entries that are not
  // objects; empty when the data is not an array.
  static QList<TransferTaskInfo> listFromJson(const QJsonValue &data);
};
