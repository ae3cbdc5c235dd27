#pragma once
// The services grid of the home screen's side bar: Baidu netdisk, app
// downloads and external storage, by the user's rights and the device's
// model and firmware. Choosing an entry marks it, runs the device-app check
// for the entries that need an app ("baidu", "owapp" for app downloads) and
// then reports the entry's identifier; "usb" is reported at once. The
// entries are chosen once, when the grid loads.
//
// Services come through the constructor and outlive the model.
//
// Threading: main thread only.

#include "ui/model/apps/AppsPorts.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class ISessionFacts;

// One entry of the grid (also a row record of other short lists).
struct IconLabelItem {
  QString icon;
  QString name;
  QString identifier;
  bool operator==(const IconLabelItem &) const = default;
};

class ThirdServerListViewModel : public QObject {
  Q_OBJECT
 public:
  // The background of the marked entry, in both looks.
  static inline const QColor kSelectedColour{241, 242, 243};
  static inline const QColor kBackground{250, 250, 250};
  // Firmware thresholds: app downloads above these version numbers.
  static constexpr qint64 kN6Verno = 5020800;
  static constexpr qint64 kAnyVerno = 5029999;

  // What decides the entries.
  struct Facts {
    qint64 admin = 0;
    qint64 sysVerno = 0;
    bool n6 = false;
    bool p7 = false;
    bool m4Pro = false;
  };
  static QList<IconLabelItem> entries(const Facts &facts);
  // The device-app key checked before an entry; empty for none.
  static QString appKey(const QString &identifier);

  struct Services {
    ISessionFacts *session = nullptr;
    IDeviceModelFacts *model = nullptr;
    IToolAppGate *gate = nullptr;
  };

  explicit ThirdServerListViewModel(Services services, QObject *parent = nullptr);

  // Chooses the entries for the signed-in user and device.
  void load();
  const QList<IconLabelItem> &items() const { return m_items; }
  int selectIndex() const { return m_selectIndex; }
  bool isTable() const { return m_table; }
  void setTable(bool table);
  // The home screen showed another screen: nothing marked.
  void clearSelection();

  // The user chose the entry at index.
  void choose(int index);

 signals:
  void changed();
  // The entry may open (the home screen shows its screen).
  void serviceChosen(const QString &identifier);

 private:
  Services m_services;
  QList<IconLabelItem> m_items;
  int m_selectIndex = -1;
  bool m_table = false;
};
