/*
 * Turns the device's JSON task entries into plain records without failing on odd fields.
 * listFromJson passes each array item to fromJson, which reads the fields through three tolerant
 * helpers. A missing key yields an undefined value, which falls through each helper to 0, nullopt
 * or an empty list.
 */
#include "network/Manager/transfer/model/TransferTaskInfo.h"

#include "utils/JsonNumber.h"

namespace {

// Numbers inside the 64-bit range become integers (others 0); decimal texts
// are read as integers.
qint64 integer(const QJsonObject &o, const char *key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isDouble()) return JsonNumber::toInteger<qint64>(v).value_or(0);
  if (v.isString()) {
    bool ok = false;
    // The whole text must parse: " 42 " gives 42 after trimming, but "4.2" or an out-of-range
    // number gives 0.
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
    // Whole numbers are tried first because QString::number on a double keeps six significant
    // digits: 1234567 would become "1.23457e+06".
    if (const auto whole = JsonNumber::toWhole<qint64>(v)) return QString::number(*whole);
    return QString::number(v.toDouble());
  }
  return std::nullopt;
}

QStringList texts(const QJsonObject &o, const char *key) {
  QStringList out;
  const QJsonValue v = o.value(QLatin1String(key));
  // A lone string counts as a list of one path.
  if (v.isString()) return {v.toString()};
  // toArray is empty for a value that is not an array, so the result is then empty too.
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
