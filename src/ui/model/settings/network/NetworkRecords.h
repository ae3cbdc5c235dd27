#pragma once
// The records and rules of the device's wired network pages:
//
// SettingNetworkModel  one interface as the device reads it ("getwire":
//                      speed, duplex, MTU, bond settings, addresses), also
//                      the interface summary ("infowire") of the address
//                      page.
// IPAddrSettingModel   the interface configuration ("ifconfig"), the
//                      address page's fallback.
// NetworkRules         the card texts, the bonding modes, the bond fields'
//                      check, the "setwire" parameters and the address
//                      page's rows. Pure functions.
//
// Nothing is invented: a field the device did not send stays empty (or 0),
// and the address rows show "-" for it.
//
// Threading: plain values.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class SettingNetworkModel {
 public:
  QString SPEED;
  QString Duplex;
  qint64 MTU = 0;
  QString model;  // bonding mode code of bond0
  QString RUNNING;
  QString IP;
  QString MAC;
  QString NETMASK;
  qint64 miimon = 0;
  qint64 downdelay = 0;
  qint64 updelay = 0;
  QString FstDNS;
  QString NetMask;
  QString SndDNS;
  QString MacAddr;
  QString NetMode;
  QString BMode;
  QString IPAddress;
  QString DefaultGW;
  QString NetWork;
  // The keys the device sent (an address row shows "-" for a missing one).
  QStringList sent;

  // The record of a reply's "data"; nothing when the data is not an object
  // or a known key holds a value of the wrong type (the read counts as
  // failed).
  static std::optional<SettingNetworkModel> fromData(const QJsonValue &data);

  bool operator==(const SettingNetworkModel &) const = default;
};

class IPAddrSettingModel {
 public:
  enum class IPSettingType { dhcp, manual };
  bool isChecked = false;
  IPSettingType type = IPSettingType::dhcp;
  QString ip;
  QString mask;
  QString gateway;
  QString firstDNS;
  QString secondDNS;

  // Filled from the configuration's "data" object; texts of the wrong type
  // stay empty.
  static IPAddrSettingModel fromData(const QJsonObject &data);

  bool operator==(const IPAddrSettingModel &) const = default;
};

namespace NetworkRules {

// The bonding modes in menu order: (code, title).
const QList<std::pair<QString, QString>> &bondModes();
// The title of a mode code; any other code reads as the adaptive one.
QString bondModeTitle(const QString &code);
// The code a bond record preselects ("1" when its mode is not listed).
QString preselectedMode(const QString &code);

// "1000 mbps全双工 1500MTU" for bond0 (any duplex but "Full" reads 半双工).
QString bondCardTitle(const SettingNetworkModel &m);
// The same for a port; a duplex other than "Full" or "Half" shows nothing.
QString portCardMessage(const SettingNetworkModel &m);

// One bond field: blanks removed, then a whole number of at least 1.
struct BondField {
  std::optional<qint64> value;
  QString error;  // the first failing check's message
};
BondField readBondField(const QString &text, const QString &emptyMessage, const QString &wrongMessage);
// The three fields in order (link check, disable delay, enable delay): the
// values, or the message of the first that fails.
struct BondEntry {
  qint64 miimon = 0, downdelay = 0, updelay = 0;
  QString error;
};
BondEntry readBondEntry(const QString &mii, const QString &down, const QString &up);
// The "setwire" parameters of a bond over both ports.
QJsonObject setwireParams(const QString &mode, const BondEntry &entry);

// The address page's seven rows (title, value) from the summary or the
// configuration.
QList<std::pair<QString, QString>> addressRows(const SettingNetworkModel &summary);
QList<std::pair<QString, QString>> addressRows(const IPAddrSettingModel &config);

}  // namespace NetworkRules
