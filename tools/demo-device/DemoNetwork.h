#pragma once
// The demo device's wired interfaces and addresses, with state in memory:
//
//   "/drvapi/v1/net"  "getwire" {"iface"}: bond0, enp2s0 or enp3s0 (speed,
//                     duplex, MTU, link, address, MAC, netmask; bond0 also
//                     its mode and the three bond values); another name is
//                     refused
//                     "setwire" {"iface": "bond0", "bond-slaves",
//                     "bond-primary", "bond-miimon", "bond-downdelay",
//                     "bond-updelay", "model"}: a bond over ports that exist,
//                     whole numbers of at least 1 and a mode of 1, 2, 4 or 6;
//                     stored as bond0 ("result" true, no data)
//                     "ifconfig" {"cmd": "get"}: the address settings;
//                     {"cmd": "set", "NetMode": "DHCP" or "STATIC",
//                     "IPAddress", "NetMask", "DefaultGW", "FstDNS",
//                     "SndDNS"}: a static setting is checked as the device
//                     would (dotted addresses, a contiguous netmask, the
//                     gateway in the address's network) and stored
//   "/drvapi/net"     "infowire": the interface summary (MAC, the address
//                     settings, "NetWork"); refused with
//                     "infowire_refuse=on", so the client falls back to
//                     "ifconfig"
//
// Options: "net_mode" (DHCP or STATIC), "net_ip" (127.0.0.1), "net_mask"
// (255.0.0.0), "net_gateway" (127.0.0.254), "net_dns1" (127.0.0.53),
// "net_dns2" (empty), "net_public" (the address); a setting the device would
// refuse leaves the defaults.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <map>

namespace demo {

class DemoNetwork : public DemoFamily {
 public:
  explicit DemoNetwork(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

  // The address settings of a "set" request: nothing when they are sound,
  // otherwise the device's message.
  static std::optional<QString> checkAddresses(const QJsonObject &settings);

 private:
  QJsonObject setWire(const QJsonObject &params);
  QJsonObject ifconfig(const QJsonObject &params);
  QJsonObject summary() const;

  const DemoContext &m_context;
  std::map<QString, QJsonObject> m_wires;  // by interface name
  QJsonObject m_addresses;                 // NetMode, IPAddress, NetMask, DefaultGW, FstDNS, SndDNS
  QString m_public;
};

}  // namespace demo
