#include "network/Manager/transfer/model/TransferTaskInfo.h"

#include <cmath>
#include <limits>

namespace {

// JSON numbers are doubles: only finite values inside the 64-bit range become
// integers; decimal texts are read as integers.
qint64 integer(const QJsonObject &o, const char *key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return qint64(d);
  }
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : 0;
  }
  if (v.isBool()) return v.toBool() ? 1 : 0;
  return 0;
}

std::optional<QString> text(const QJsonObject &o, const char *key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return QString::number(qint64(d));
    return QString::number(d);
  }
  return std::nullopt;
}

QStringList texts(const QJsonObject &o, const char *key) {
  QStringList out;
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isString()) return {v.toString()};
  for (const QJsonValue &item : v.toArray()) {
    if (item.isString()) out << item.toString();
  }
  return out;
}

}  // namespace

std::optional<TransferTaskInfo> TransferTaskInfo::fromJson(const QJsonValue &entry) {
  if (!entry.isObject()) return std::nullopt;
  const QJsonObject o = entry.toObject();
  TransferTaskInfo info;
  info.id = integer(o, "id");
  info.uid = integer(o, "uid");
  info.gid = integer(o, "gid");
  info.userName = text(o, "username");
  info.pid = text(o, "pid");
  info.client = text(o, "client");
  info.type = text(o, "type");
  info.paths = texts(o, "paths");
  info.to_dir = text(o, "to_dir");
  info.overwrite = integer(o, "overwrite");
  info.size = integer(o, "size");
  info.len = integer(o, "len");
  info.total = integer(o, "total");
  info.count = integer(o, "count");
  info.state = integer(o, "state");
  info.speed = integer(o, "speed");
  info.create_at = integer(o, "create_at");
  info.start_at = integer(o, "start_at");
  info.end_at = integer(o, "end_at");
  return info;
}

QList<TransferTaskInfo> TransferTaskInfo::listFromJson(const QJsonValue &data) {
  QList<TransferTaskInfo> out;
  for (const QJsonValue &entry : data.toArray()) {
    if (auto info = fromJson(entry)) out << *info;
  }
  return out;
}
