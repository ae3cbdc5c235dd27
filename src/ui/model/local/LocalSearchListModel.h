#pragma once
// One device the LAN search found, as the search list shows it.

#include <QString>
#include <QVariantMap>

struct LocalSearchListModel {
  static inline const QString kDisplayName = QStringLiteral("Marvek家庭存储");

  QString sn;
  QString mac;
  QString model;
  QString name;  // only JSON answers carry one
  bool status = true;
  QString ip;

  // Filled from one discovery record; keys without a field are ignored and
  // values of another kind leave the field as it was.
  static LocalSearchListModel fromRecord(const QVariantMap &record);

  // What the row shows: the device's own name, else "Marvek家庭存储" and the
  // last four characters of the MAC address without its colons (all of them
  // when fewer remain), else "Marvek家庭存储" alone.
  QString displayName() const;
  // The image name of the row's device icon ("icon_device" for a model this
  // client does not know).
  QString iconName() const;
};
