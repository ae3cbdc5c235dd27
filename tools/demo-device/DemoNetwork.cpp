/*
 * Simulates a device's wired network in memory: a bond, its two ports and one set of address
 * settings. The constructor fills this state from defaults and options, and call() then reads or
 * changes it without touching a real interface. Static settings pass the same check whether they
 * come from options or from a request, and a request is checked completely before anything is
 * stored. The address is kept once, in the address settings, and is added to the bond's entry only
 * when that is read. There is no lock here; callers have to serialize call().
 */
#include "DemoNetwork.h"

#include <QStringList>

namespace demo {

namespace {

const QString kBond = QStringLiteral("bond0");
const QStringList kPorts{QStringLiteral("enp2s0"), QStringLiteral("enp3s0")};
// Kept as text because the request has to send the mode as a string; a JSON number 1 is refused.
const QStringList kModes{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("6")};
constexpr qint64 kLongestBondMs = 1000000;

// A dotted IPv4 address as the device writes it ("192.168.1.20": four
// numbers of 0 to 255, no leading zeros).
std::optional<quint32> dotted(const QJsonValue &value) {
  if (!value.isString()) return std::nullopt;
  // Empty parts are kept, so "1..2.3" splits into four parts and is refused below for the empty
  // one.
  const QStringList parts = value.toString().split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  quint32 address = 0;
  for (const QString &part : parts) {
    // "0" passes and "01" does not. At most three digits also means that the number cannot
    // overflow.
    if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
      return std::nullopt;
    // Only ASCII digits get through, so the conversion that follows cannot fail.
    for (QChar c : part)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const uint n = part.toUInt();
    if (n > 255) return std::nullopt;
    address = address << 8 | n;
  }
  return address;
}

// A netmask: ones, then zeros, with at least one of each host bits to spare.
std::optional<quint32> netmask(const QJsonValue &value) {
  const std::optional<quint32> mask = dotted(value);
  // A zero mask needs its own test: its inverse is all ones, adding 1 wraps to 0, and the test
  // below would let it pass.
  if (!mask || *mask == 0) return std::nullopt;
  const quint32 hosts = ~*mask;
  if ((hosts & (hosts + 1)) != 0 || hosts < 3) return std::nullopt;
  return mask;
}

// A host of the network: neither its first nor its last address.
bool isHost(quint32 address, quint32 mask) {
  const quint32 host = address & ~mask;
  return host != 0 && host != ~mask;
}

// Takes a JSON number that is whole and from 1 to kLongestBondMs, both included; 100.5 or the
// string "100" gives nothing.
std::optional<qint64> bondValue(const QJsonValue &value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (d != static_cast<double>(static_cast<qint64>(d)) || d < 1 || d > kLongestBondMs) return std::nullopt;
  return static_cast<qint64>(d);
}

// The address and netmask stay empty in the stored entry. For the bond, getwire fills them in on
// reading; the two ports report them empty.
QJsonObject port(const QString &mac) {
  return {{QStringLiteral("SPEED"), QStringLiteral("1000")},
          {QStringLiteral("Duplex"), QStringLiteral("Full")},
          {QStringLiteral("MTU"), 1500},
          {QStringLiteral("RUNNING"), QStringLiteral("RUNNING")},
          {QStringLiteral("IP"), QString()},
          {QStringLiteral("MAC"), mac},
          {QStringLiteral("NETMASK"), QString()}};
}

}  // namespace

DemoNetwork::DemoNetwork(const DemoContext &context) : m_context(context) {
  m_addresses = {{QStringLiteral("NetMode"), QStringLiteral("DHCP")},
                 {QStringLiteral("IPAddress"), QStringLiteral("127.0.0.1")},
                 {QStringLiteral("NetMask"), QStringLiteral("255.0.0.0")},
                 {QStringLiteral("DefaultGW"), QStringLiteral("127.0.0.254")},
                 {QStringLiteral("FstDNS"), QStringLiteral("127.0.0.53")},
                 {QStringLiteral("SndDNS"), QString()}};
  QJsonObject asked = m_addresses;
  const std::pair<const char *, const char *> options[] = {
      {"net_mode", "NetMode"},      {"net_ip", "IPAddress"}, {"net_mask", "NetMask"},
      {"net_gateway", "DefaultGW"}, {"net_dns1", "FstDNS"},  {"net_dns2", "SndDNS"}};
  for (const auto &[option, key] : options)
    asked.insert(QLatin1String(key),
                 context.option(QLatin1String(option), asked.value(QLatin1String(key)).toString()));
  if (!checkAddresses(asked)) m_addresses = asked;
  // Has to follow the choice above, because without the option it falls back to the address that
  // was settled on.
  m_public =
      context.option(QStringLiteral("net_public"), m_addresses.value(QStringLiteral("IPAddress")).toString());

  // Starts as a port; insert() then replaces the speed and adds the bond's own fields, in the same
  // types that setWire() stores.
  QJsonObject bond = port(QStringLiteral("02:00:00:00:00:01"));
  bond.insert(QStringLiteral("SPEED"), QStringLiteral("2000"));
  bond.insert(QStringLiteral("model"), QStringLiteral("1"));
  bond.insert(QStringLiteral("miimon"), 100);
  bond.insert(QStringLiteral("downdelay"), 200);
  bond.insert(QStringLiteral("updelay"), 200);
  m_wires[kBond] = bond;
  m_wires[kPorts[0]] = port(QStringLiteral("02:00:00:00:00:02"));
  m_wires[kPorts[1]] = port(QStringLiteral("02:00:00:00:00:03"));
}

// An empty result means that the path or method is not answered here; a known method with bad
// values gets a failure object instead.
std::optional<QJsonObject> DemoNetwork::call(const QString &path, const QString &method,
                                             const QJsonObject &params) {
  if (path == QLatin1String("/drvapi/net") && method == QLatin1String("infowire")) {
    if (m_context.optionOn(QStringLiteral("infowire_refuse")))
      return failure(code::kFailed, QStringLiteral("不支持的操作"));
    return success(summary());
  }
  if (path != QLatin1String("/drvapi/v1/net")) return std::nullopt;
  if (method == QLatin1String("getwire")) {
    // find() and not operator[], which would add an entry for an unknown name.
    auto it = m_wires.find(params.value(QStringLiteral("iface")).toString());
    if (it == m_wires.end()) return failure(code::kBadParams, QStringLiteral("网卡不存在"));
    // A copy, so the address added below never reaches the stored entry and the answer follows the
    // current settings.
    QJsonObject wire = it->second;
    // The bond carries the device's address.
    if (it->first == kBond) {
      wire.insert(QStringLiteral("IP"), m_addresses.value(QStringLiteral("IPAddress")));
      wire.insert(QStringLiteral("NETMASK"), m_addresses.value(QStringLiteral("NetMask")));
    }
    return success(wire);
  }
  if (method == QLatin1String("setwire")) return setWire(params);
  if (method == QLatin1String("ifconfig")) return ifconfig(params);
  return std::nullopt;
}

// Checks the whole request first and changes the bond only at the end, so a refused request leaves
// it as it was. The ports and the primary are checked but not stored.
QJsonObject DemoNetwork::setWire(const QJsonObject &params) {
  if (params.value(QStringLiteral("iface")).toString() != kBond) return failure(code::kBadParams);
  // Both ports, each once, and a primary among them.
  const QStringList slaves =
      params.value(QStringLiteral("bond-slaves")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // The primary may name one port or both, separated by a slash, as in "enp2s0/enp3s0".
  const QStringList primary =
      params.value(QStringLiteral("bond-primary")).toString().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Two different names, each a known port, can only be both ports, in either order.
  if (slaves.size() != 2 || slaves[0] == slaves[1])
    return failure(code::kBadParams, QStringLiteral("网卡不存在"));
  for (const QString &name : slaves)
    if (!kPorts.contains(name)) return failure(code::kBadParams, QStringLiteral("网卡不存在"));
  if (primary.isEmpty()) return failure(code::kBadParams);
  for (const QString &name : primary)
    if (!slaves.contains(name)) return failure(code::kBadParams, QStringLiteral("网卡不存在"));
  const auto mii = bondValue(params.value(QStringLiteral("bond-miimon")));
  const auto down = bondValue(params.value(QStringLiteral("bond-downdelay")));
  const auto up = bondValue(params.value(QStringLiteral("bond-updelay")));
  const QJsonValue mode = params.value(QStringLiteral("model"));
  if (!mii || !down || !up || !mode.isString() || !kModes.contains(mode.toString()))
    return failure(code::kBadParams);
  QJsonObject &bond = m_wires[kBond];
  bond.insert(QStringLiteral("model"), mode);
  bond.insert(QStringLiteral("miimon"), *mii);
  bond.insert(QStringLiteral("downdelay"), *down);
  bond.insert(QStringLiteral("updelay"), *up);
  return success();
}

QJsonObject DemoNetwork::ifconfig(const QJsonObject &params) {
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (cmd == QLatin1String("get")) {
    QJsonObject data = m_addresses;
    data.insert(QStringLiteral("MacAddr"), m_wires[kBond].value(QStringLiteral("MAC")));
    return success(data);
  }
  if (cmd != QLatin1String("set")) return failure(code::kBadParams);
  const QString mode = params.value(QStringLiteral("NetMode")).toString();
  // Switching to DHCP changes the mode alone: the stored addresses stay, and addresses sent along
  // are ignored.
  if (mode == QLatin1String("DHCP")) {
    m_addresses.insert(QStringLiteral("NetMode"), mode);
    return success();
  }
  QJsonObject asked = params;
  asked.remove(QStringLiteral("cmd"));
  asked.remove(QStringLiteral("iface"));
  // A missing or unknown mode also ends here, since the check accepts only the two known ones.
  if (const auto refused = checkAddresses(asked)) return failure(code::kBadParams, *refused);
  // Copies the six known keys one by one, so other fields of the request do not get into the
  // stored settings.
  for (const char *key : {"NetMode", "IPAddress", "NetMask", "DefaultGW", "FstDNS", "SndDNS"})
    m_addresses.insert(QLatin1String(key), asked.value(QLatin1String(key)).toString());
  // From a static change on, the summary's "NetWork" follows the new address, even if net_public
  // had set another.
  m_public = m_addresses.value(QStringLiteral("IPAddress")).toString();
  return success();
}

// Returns the message of the first rule broken, so the order decides what the client is told. The
// mask is judged before the address, since whether an address is a host depends on it.
std::optional<QString> DemoNetwork::checkAddresses(const QJsonObject &settings) {
  const QString mode = settings.value(QStringLiteral("NetMode")).toString();
  if (mode != QLatin1String("DHCP") && mode != QLatin1String("STATIC")) return QStringLiteral("网络模式错误");
  const auto address = dotted(settings.value(QStringLiteral("IPAddress")));
  const auto mask = netmask(settings.value(QStringLiteral("NetMask")));
  if (!mask) return QStringLiteral("子网掩码格式错误");
  if (!address || !isHost(*address, *mask)) return QStringLiteral("IP地址格式错误");
  const auto gateway = dotted(settings.value(QStringLiteral("DefaultGW")));
  // The gateway has to be a host address too, and not the device's own.
  if (!gateway || !isHost(*gateway, *mask) || *gateway == *address) return QStringLiteral("网关格式错误");
  if ((*gateway & *mask) != (*address & *mask)) return QStringLiteral("网关与IP地址不在同一网段");
  if (!dotted(settings.value(QStringLiteral("FstDNS")))) return QStringLiteral("DNS格式错误");
  const QJsonValue second = settings.value(QStringLiteral("SndDNS"));
  // The second DNS server is optional: a missing or empty value passes.
  if (!second.toString().isEmpty() && !dotted(second)) return QStringLiteral("DNS格式错误");
  return std::nullopt;
}

QJsonObject DemoNetwork::summary() const {
  QJsonObject data = m_addresses;
  // at() because the method is const; it relies on the constructor having stored the bond, and
  // nothing here removes it.
  data.insert(QStringLiteral("MacAddr"), m_wires.at(kBond).value(QStringLiteral("MAC")));
  data.insert(QStringLiteral("NetWork"), m_public);
  return data;
}

}  // namespace demo
