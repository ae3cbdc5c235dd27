/*
 * Turns a loosely typed discovery record into a list row, copying a value only when it has the
 * expected type, and derives the row's title and icon from the result.
 */
#include "ui/model/local/LocalSearchListModel.h"

#include "utils/ProductUtils.h"

namespace {

void setText(const QVariantMap &record, const char *key, QString &field) {
  const QVariant value = record.value(QLatin1String(key));
  if (value.typeId() == QMetaType::QString) field = value.toString();
}

}  // namespace

LocalSearchListModel LocalSearchListModel::fromRecord(const QVariantMap &record) {
  LocalSearchListModel m;
  setText(record, "sn", m.sn);
  setText(record, "mac", m.mac);
  setText(record, "model", m.model);
  setText(record, "name", m.name);
  setText(record, "ip", m.ip);
  const QVariant status = record.value(QStringLiteral("status"));
  // A missing or non-boolean status keeps the default, true.
  if (status.typeId() == QMetaType::Bool) m.status = status.toBool();
  return m;
}

QString LocalSearchListModel::displayName() const {
  if (!name.isEmpty()) return name;
  if (mac.isEmpty()) return kDisplayName;
  // For example, "00:11:22:33:AB:CD" becomes "00112233ABCD", and "ABCD" is appended to the default
  // name.
  QString bare = mac;
  bare.remove(QLatin1Char(':'));
  return kDisplayName + bare.right(4);
}

QString LocalSearchListModel::iconName() const {
  return ProductUtils::getPruductIconWithModel(model, QString());
}
