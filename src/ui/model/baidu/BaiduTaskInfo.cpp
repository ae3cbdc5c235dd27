/*
 * Turns the JSON task lists of the two sources into BaiduTaskInfo records. Each public parser
 * hands parseEntries() a fill that names its keys; the fill reads them through a Reader, whose ok
 * flag decides whether the task is kept.
 */
#include "ui/model/baidu/BaiduTaskInfo.h"

#include "ui/model/baidu/BaiduPorts.h"

#include <QJsonObject>

namespace {

using baidu::intValue;
using baidu::textValue;

// Reads the required keys into their fields; false when one is missing or
// of another kind.
struct Reader {
  const QJsonObject &entry;
  bool ok = true;
  void num(std::optional<qint64> &field, const char *key) {
    field = intValue(entry, key);
    // Once false, ok stays false, so a later good key cannot rescue an entry with a missing one.
    ok = ok && field.has_value();
  }
  void txt(std::optional<QString> &field, const char *key) {
    field = textValue(entry, key);
    ok = ok && field.has_value();
  }
};

template <typename Fill>
QList<BaiduTaskInfo> parseEntries(const QJsonArray &entries, qint64 kind, Fill fill) {
  QList<BaiduTaskInfo> tasks;
  // The limit counts entries read, not tasks kept: of 6000 entries with 10 bad ones among the
  // first 5000, 4990 tasks come back.
  const qsizetype n = std::min(entries.size(), kMaxTaskEntries);
  tasks.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    const QJsonValue value = entries.at(i);
    if (!value.isObject()) continue;
    const QJsonObject entry = value.toObject();
    BaiduTaskInfo task;
    // Comes from the caller; a type key in the entry is not read.
    task.type = kind;
    Reader read{entry};
    fill(read, task);
    if (read.ok) tasks.append(std::move(task));
  }
  return tasks;
}

}  // namespace

QList<BaiduTaskInfo> parseBaiduCloudTasks(const QJsonArray &entries, qint64 kind) {
  return parseEntries(entries, kind, [](Reader &r, BaiduTaskInfo &t) {
    r.num(t.task_id, "task_id");
    r.num(t.category, "category");
    r.txt(t.name, "name");
    r.txt(t.detail_info, "detail_info");
    r.num(t.status, "status");
    r.num(t.speed, "speed");
    r.num(t.size, "size");
    r.num(t.current_size, "current_size");
    r.num(t.ctime, "ctime");
    r.num(t.mtime, "mtime");
  });
}

QList<BaiduTaskInfo> parseBaiduDeviceTasks(const QJsonArray &entries, qint64 kind) {
  return parseEntries(entries, kind, [](Reader &r, BaiduTaskInfo &t) {
    r.num(t.task_id, "task_id");
    r.txt(t.name, "name");
    r.num(t.status, "status");
    r.num(t.speed, "speed");
    r.num(t.size, "size");
    r.num(t.create_at, "create_at");
    r.num(t.id, "id");
    r.num(t.parent_id, "parent_id");
    // Read past the Reader, as are to_dir and errmsg: their absence leaves the field empty and
    // keeps the task.
    t.path = textValue(r.entry, "path");
    r.num(t.state, "state");
    t.to_dir = textValue(r.entry, "to_dir");
    r.num(t.length, "length");
    r.num(t.ftype, "ftype");
    r.num(t.total, "total");
    r.num(t.count, "count");
    r.num(t.retry, "retry");
    r.num(t.errno_, "errno");
    t.errmsg = textValue(r.entry, "errmsg");
  });
}
