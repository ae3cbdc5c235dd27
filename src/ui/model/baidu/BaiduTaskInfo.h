#pragma once
// BaiduTaskInfo: one transfer task between the device and the Baidu netdisk,
// as the account server's task query (cloud tasks) or the device's own Baidu
// service (device tasks) reports it. A field is absent until a fill sets it;
// the fills store a key whole or not at all.
//
// Bad input: an entry that is not an object, lacks a required key or holds a
// value of another kind under it is skipped; a text key holding a number
// leaves its field absent. A number is stored as its integer part (12.7 is
// 12); a value outside the 64-bit range is of another kind. At most
// kMaxTaskEntries entries are read, the rest are dropped.

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

struct BaiduTaskInfo {
  std::optional<qint64> task_id;
  std::optional<qint64> type;  // 1 "上传", any other "推送"
  std::optional<qint64> status;
  std::optional<QString> detail_info;
  std::optional<qint64> category;
  std::optional<QString> name;
  std::optional<qint64> speed;
  std::optional<qint64> size;
  std::optional<qint64> current_size;
  std::optional<qint64> ctime;
  std::optional<qint64> mtime;
  std::optional<qint64> id;
  std::optional<qint64> parent_id;
  std::optional<QString> path;
  std::optional<QString> to_dir;
  std::optional<qint64> length;
  std::optional<qint64> ftype;
  std::optional<qint64> total;
  std::optional<qint64> count;
  std::optional<qint64> state;
  std::optional<qint64> retry;
  std::optional<qint64> errno_;  // "errno"
  std::optional<QString> errmsg;
  std::optional<qint64> start_at;
  std::optional<qint64> end_at;
  std::optional<qint64> create_at;
};

inline constexpr qsizetype kMaxTaskEntries = 5000;

// The entries of a cloud task query for kind (1 or 2), in their order.
QList<BaiduTaskInfo> parseBaiduCloudTasks(const QJsonArray &entries, qint64 kind);
// The entries of the device's task list for kind, in their order.
QList<BaiduTaskInfo> parseBaiduDeviceTasks(const QJsonArray &entries, qint64 kind);
