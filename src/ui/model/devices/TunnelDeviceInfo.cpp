/*
 * Turns one entry of the account's device list into a TunnelDeviceInfo, under two policies. The
 * helpers that return bool are strict: a wrong type in product, model, link or elink rejects the
 * whole entry. The helpers that return an optional are lenient: a wrong type leaves that field
 * absent and the entry is kept.
 */
#include "ui/model/devices/TunnelDeviceInfo.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

std::optional<QString> textOf(const QJsonValue &v) {
  return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<double> numberOf(const QJsonValue &v) {
  return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// The first link object's "sid"; "" for a missing or null "link", an empty
// list or a first object without one. False when "link" has another shape.
bool readSid(const QJsonObject &entry, QString &sid) {
  const QJsonValue link = entry.value(QStringLiteral("link"));
  if (link.isUndefined() || link.isNull()) return true;
  if (!link.isArray()) return false;
  const QJsonArray list = link.toArray();
  // Each item is checked, not just the first, so [{"sid":"a"}, 5] is refused although its sid
  // could be read.
  for (const QJsonValue &item : list)
    if (!item.isObject()) return false;
  if (list.isEmpty()) return true;
  const QJsonValue first = list.first().toObject().value(QStringLiteral("sid"));
  if (first.isUndefined() || first.isNull()) return true;
  if (!first.isString()) return false;
  sid = first.toString();
  return true;
}

// A present key must hold a text; a missing one leaves "".
bool readText(const QJsonObject &obj, const QString &key, QString &out) {
  const QJsonValue v = obj.value(key);
  if (v.isUndefined()) return true;
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

}  // namespace

std::shared_ptr<TunnelDeviceInfo> TunnelDeviceInfo::fromEntry(const QJsonObject &entry) {
  const QJsonValue deviceValue = entry.value(QStringLiteral("device"));
  if (!deviceValue.isObject()) return nullptr;
  const QJsonObject device = deviceValue.toObject();

  auto record = std::make_shared<TunnelDeviceInfo>();
  if (!readText(device, QStringLiteral("product"), record->product)) return nullptr;
  if (!readText(device, QStringLiteral("model"), record->model)) return nullptr;
  if (!readSid(entry, record->sid)) return nullptr;
  const QJsonValue elink = device.value(QStringLiteral("elink"));
  // A missing elink keeps the default of 1, which is no tunnel device. A null one is neither
  // undefined nor a number, so it rejects the entry, whereas a null link is accepted.
  if (!elink.isUndefined()) {
    if (!elink.isDouble()) return nullptr;
    // toInt gives 0 for a number with a fraction, so 2.5 does not count as a tunnel device.
    record->elink = elink.toInt();
  }

  record->uid = textOf(entry.value(QStringLiteral("uid")));
  record->domain = textOf(entry.value(QStringLiteral("domain")));
  record->sn = textOf(entry.value(QStringLiteral("sn")));
  record->admin = numberOf(entry.value(QStringLiteral("admin")));
  record->create_at = numberOf(entry.value(QStringLiteral("create_at")));
  // A missing, empty or non-text device name falls back to the entry's own name, which may be
  // absent too.
  const QJsonValue deviceName = device.value(QStringLiteral("name"));
  if (deviceName.isString() && !deviceName.toString().isEmpty())
    record->name = deviceName.toString();
  else
    record->name = textOf(entry.value(QStringLiteral("name")));
  return record;
}
