/*
 * Turns the JSON of the device's network answers into plain records, and the records into the
 * texts, rows and request parameters the network pages use. Both fromData readers start from
 * defaults and copy known keys, but SettingNetworkModel gives up the whole record on a wrong type
 * while IPAddrSettingModel skips that field. The NetworkRules functions share the constant mode
 * table and keep no other state between calls. Dialog input passes through readBondField and
 * readBondEntry before setwireParams, which checks nothing itself.
 */
#include "ui/model/settings/network/NetworkRecords.h"

#include "ui/model/settings/device/DeviceFigures.h"

namespace {

const QString kMissing = QStringLiteral("-");

}  // namespace

std::optional<SettingNetworkModel> SettingNetworkModel::fromData(const QJsonValue &data) {
  if (!data.isObject()) return std::nullopt;
  const QJsonObject o = data.toObject();
  SettingNetworkModel m;
  // Cleared by a wrong type without leaving at once: the remaining keys are still read, and the
  // partly filled record is dropped at the end.
  bool ok = true;
  const auto text = [&](const char *key, QString &field) {
    const QJsonValue v = o.value(QLatin1String(key));
    // A missing key is no error: the field keeps its default and the key stays out of sent. A JSON
    // null is not undefined, so it goes on to the type check and fails the record.
    if (v.isUndefined()) return;
    if (!v.isString()) ok = false;
    field = v.toString();
    // Recorded even for an empty text, which lets addressRows tell "sent but empty" from "not
    // sent".
    m.sent << QLatin1String(key);
  };
  const auto number = [&](const char *key, qint64 &field) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return;
    const auto n = devicefigures::whole(v);
    if (!n) ok = false;
    field = n.value_or(0);
    m.sent << QLatin1String(key);
  };
  text("SPEED", m.SPEED);
  text("Duplex", m.Duplex);
  number("MTU", m.MTU);
  text("model", m.model);
  text("RUNNING", m.RUNNING);
  text("IP", m.IP);
  text("MAC", m.MAC);
  text("NETMASK", m.NETMASK);
  number("miimon", m.miimon);
  number("downdelay", m.downdelay);
  number("updelay", m.updelay);
  text("FstDNS", m.FstDNS);
  // A different key from "NETMASK" above, since JSON keys are case-sensitive; the address rows use
  // this one.
  text("NetMask", m.NetMask);
  text("SndDNS", m.SndDNS);
  text("MacAddr", m.MacAddr);
  text("NetMode", m.NetMode);
  text("BMode", m.BMode);
  text("IPAddress", m.IPAddress);
  text("DefaultGW", m.DefaultGW);
  text("NetWork", m.NetWork);
  if (!ok) return std::nullopt;
  return m;
}

IPAddrSettingModel IPAddrSettingModel::fromData(const QJsonObject &data) {
  IPAddrSettingModel m;
  m.isChecked = true;
  const QJsonValue mode = data.value(QLatin1String("NetMode"));
  // The comparison is exact, so any text other than "DHCP" gives manual, an empty one included. A
  // missing mode, or one that is not text, keeps the default dhcp.
  if (mode.isString() && mode.toString() != QLatin1String("DHCP")) m.type = IPSettingType::manual;
  const auto text = [&](const char *key, QString &field) {
    const QJsonValue v = data.value(QLatin1String(key));
    if (v.isString()) field = v.toString();
  };
  text("DefaultGW", m.gateway);
  text("FstDNS", m.firstDNS);
  text("SndDNS", m.secondDNS);
  text("IPAddress", m.ip);
  text("NetMask", m.mask);
  return m;
}

namespace NetworkRules {

const QList<std::pair<QString, QString>> &bondModes() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order carries meaning beyond the menu: the first entry is the fallback of
  // preselectedMode, the last that of bondModeTitle.
  static const QList<std::pair<QString, QString>> modes{
      {QStringLiteral("1"), QStringLiteral("主-备份策略")},
      {QStringLiteral("2"), QStringLiteral("平衡策略")},
      {QStringLiteral("4"), QStringLiteral("动态链接聚合")},
      {QStringLiteral("6"), QStringLiteral("适配器适应性负载均衡")}};
  return modes;
}

QString bondModeTitle(const QString &code) {
  for (const auto &[c, title] : bondModes())
    if (c == code) return title;
  // The two lookups fall back differently: for an unlisted code such as "0" this gives the title
  // of "6", while preselectedMode gives "1".
  return bondModes().last().second;
}

QString preselectedMode(const QString &code) {
  for (const auto &[c, title] : bondModes())
    if (c == code) return c;
  return bondModes().first().first;
}

QString bondCardTitle(const SettingNetworkModel &m) {
  const QString duplex =
      m.Duplex == QLatin1String("Full") ? QStringLiteral("全双工") : QStringLiteral("半双工");
  // The two-text arg call fills %1 and %2, which leaves %3 for the number in the second call.
  return QStringLiteral("%1 mbps%2 %3MTU").arg(m.SPEED, duplex).arg(m.MTU);
}

QString portCardMessage(const SettingNetworkModel &m) {
  // Stays empty for an unknown duplex, so "100", "" and 1500 give "100 mbps 1500MTU".
  QString duplex;
  if (m.Duplex == QLatin1String("Full"))
    duplex = QStringLiteral("全双工");
  else if (m.Duplex == QLatin1String("Half"))
    duplex = QStringLiteral("半双工");
  return QStringLiteral("%1 mbps%2 %3MTU").arg(m.SPEED, duplex).arg(m.MTU);
}

BondField readBondField(const QString &text, const QString &emptyMessage, const QString &wrongMessage) {
  QString digits = text;
  // Blanks go from inside the text too, so "1 00" reads as 100, and a text of blanks alone counts
  // as empty.
  digits.remove(QLatin1Char(' '));
  if (digits.isEmpty()) return {std::nullopt, emptyMessage};
  bool ok = false;
  const qint64 value = digits.toLongLong(&ok, 10);
  // ok is false for text that is not a whole number, such as "1.5", and for one too large for
  // qint64. "0" and "-5" do parse, and fail on the lower bound instead.
  if (!ok || value < 1) return {std::nullopt, wrongMessage};
  return {value, {}};
}

BondEntry readBondEntry(const QString &mii, const QString &down, const QString &up) {
  BondEntry entry;
  const BondField fields[] = {
      readBondField(mii, QStringLiteral("请输入Mii检测频率"), QStringLiteral("请输入正确的Mii检测频率")),
      readBondField(down, QStringLiteral("请输入停用延迟"), QStringLiteral("请输入正确的停用延迟")),
      readBondField(up, QStringLiteral("请输入启用延迟"), QStringLiteral("请输入正确的启用延迟"))};
  // All three fields are already read here; the loop picks the first error in dialog order. The
  // numbers then stay 0, so a caller must look at error before using them.
  for (const BondField &f : fields)
    if (!f.value) {
      entry.error = f.error;
      return entry;
    }
  entry.miimon = *fields[0].value;
  entry.downdelay = *fields[1].value;
  entry.updelay = *fields[2].value;
  return entry;
}

QJsonObject setwireParams(const QString &mode, const BondEntry &entry) {
  // The interface names are fixed, and the two lists are joined differently: a slash for the
  // primary, a blank for the slaves. The mode code travels under "model", the same key
  // SettingNetworkModel::fromData reads it from.
  return {{QStringLiteral("iface"), QStringLiteral("bond0")},
          {QStringLiteral("bond-primary"), QStringLiteral("enp2s0/enp3s0")},
          {QStringLiteral("bond-slaves"), QStringLiteral("enp2s0 enp3s0")},
          {QStringLiteral("bond-miimon"), entry.miimon},
          {QStringLiteral("bond-downdelay"), entry.downdelay},
          {QStringLiteral("bond-updelay"), entry.updelay},
          {QStringLiteral("model"), mode}};
}

QList<std::pair<QString, QString>> addressRows(const SettingNetworkModel &s) {
  const auto value = [&](const char *key, const QString &field) {
    // An "FstDNS" sent as "" shows an empty value, a missing one shows "-". The key passed in must
    // be spelled as in fromData, or the row reads as missing.
    return s.sent.contains(QLatin1String(key)) ? field : kMissing;
  };
  return {{QStringLiteral("IP地址"), value("IPAddress", s.IPAddress)},
          {QStringLiteral("子网掩码"), value("NetMask", s.NetMask)},
          {QStringLiteral("网关"), value("DefaultGW", s.DefaultGW)},
          {QStringLiteral("DNS 1"), value("FstDNS", s.FstDNS)},
          {QStringLiteral("DNS 2"), value("SndDNS", s.SndDNS)},
          {QStringLiteral("域名/公网静态IP地址"), value("NetWork", s.NetWork)},
          {QStringLiteral("外网访问端口"), QStringLiteral("80")}};
}

QList<std::pair<QString, QString>> addressRows(const IPAddrSettingModel &c) {
  // The values go through as they are, empty ones included, because this record keeps no list of
  // sent keys. It has no field for the domain row either, so that row repeats the IP address; the
  // port is a fixed text.
  return {{QStringLiteral("IP地址"), c.ip},
          {QStringLiteral("子网掩码"), c.mask},
          {QStringLiteral("网关"), c.gateway},
          {QStringLiteral("DNS 1"), c.firstDNS},
          {QStringLiteral("DNS 2"), c.secondDNS},
          {QStringLiteral("域名/公网静态IP地址"), c.ip},
          {QStringLiteral("外网访问端口"), QStringLiteral("80")}};
}

}  // namespace NetworkRules
