#pragma once
// The wired network pages' logic:
//
// SettingAppNetWorkViewModel  the wired interfaces page: bond0 and the two
//                             ports ("LAN1", "LAN2"), each read on load; a
//                             failed read keeps the card and toasts the
//                             device's refusal or "请求异常", or, for an
//                             answer whose data does not read (missing, not
//                             an object, a field of the wrong type: the
//                             whole read fails), "读取网卡信息失败".
// SettingCreatNetworkViewModel  the create-bond dialog: the mode, the three
//                             whole-number fields and the "setwire" request;
//                             a check that fails toasts its message and the
//                             confirm button comes back one second later.
// SettingNetworkViewModel     the network address page: the interface
//                             summary, or the configuration when the device
//                             refuses the summary; nothing after a transport
//                             error.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/network/NetworkRecords.h"
#include "ui/model/settings/network/NetworkSettingsPorts.h"

#include <QObject>
#include <QPointer>

class SettingAppNetWorkViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QStringList kInterfaces{QStringLiteral("bond0"), QStringLiteral("enp2s0"),
                                              QStringLiteral("enp3s0")};
  static inline const QString kReadFailed = QStringLiteral("读取网卡信息失败");

  explicit SettingAppNetWorkViewModel(WireServices services, QObject *parent = nullptr);
  void setView(QObject *view) { m_view = view; }

  // bond0, enp2s0 and enp3s0 (empty records until read).
  const SettingNetworkModel &record(int index) const { return m_records[index]; }
  void loadInterfaces();

 signals:
  void changed();

 private:
  WireServices m_services;
  QPointer<QObject> m_view;
  SettingNetworkModel m_records[3];
};

class SettingCreatNetworkViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRetryMs = 1000;

  SettingCreatNetworkViewModel(WireServices services, const SettingNetworkModel &bond0,
                               QObject *parent = nullptr);
  void setView(QObject *view) { m_view = view; }

  QString mode() const { return m_mode; }
  QString modeTitle() const { return NetworkRules::bondModeTitle(m_mode); }
  bool sureEnabled() const { return m_sureEnabled; }
  // The fields' first texts.
  QString miimon() const { return QString::number(m_bond0.miimon); }
  QString downdelay() const { return QString::number(m_bond0.downdelay); }
  QString updelay() const { return QString::number(m_bond0.updelay); }

  void chooseMode(const QString &title);
  void confirm(const QString &mii, const QString &down, const QString &up);

 signals:
  void changed();
  // The device took the bond: the page reads again and the dialog closes.
  void bonded();

 private:
  void enableLater();

  WireServices m_services;
  QPointer<QObject> m_view;
  SettingNetworkModel m_bond0;
  QString m_mode;
  bool m_sureEnabled = true;
};

class SettingNetworkViewModel : public QObject {
  Q_OBJECT
 public:
  explicit SettingNetworkViewModel(WireServices services, QObject *parent = nullptr);

  const QList<std::pair<QString, QString>> &rows() const { return m_rows; }
  void loadNetworkInfo();

 signals:
  void changed();

 private:
  void loadConfiguration();

  WireServices m_services;
  QList<std::pair<QString, QString>> m_rows;
};
