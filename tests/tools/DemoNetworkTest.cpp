// The demo device's wired interfaces and addresses over raw requests: the
// three interfaces, a bond stored and read back (and set back), the bonds and
// address settings it refuses as a device would, the summary and its switch
// that refuses it.
#include "DemoDeviceHarness.h"

namespace {

using demotest::DemoDeviceHarness;

// The unqualified call() and data() come from SignedInDemo, which is why the tests here pass no
// session.
class DemoNetworkTest : public ::testing::Test, public demotest::SignedInDemo {
 protected:
  QJsonObject wire(const char *iface) { return data("/drvapi/v1/net", "getwire", {{"iface", iface}}); }
  // A complete bond request with the mode as text and the numbers as numbers. The two delays
  // differ, 300 and 400, so a device that swapped them would be noticed on reading back. The ports
  // are joined by a slash in one field and by a blank in the other.
  static QJsonObject bond(const char *mode, int mii) {
    return {{"iface", "bond0"},   {"bond-primary", "enp2s0/enp3s0"}, {"bond-slaves", "enp2s0 enp3s0"},
            {"bond-miimon", mii}, {"bond-downdelay", 300},           {"bond-updelay", 400},
            {"model", mode}};
  }
  // A complete request for a fixed address. The DNS server has a default because only one case
  // needs to change it.
  static QJsonObject statik(const char *ip, const char *mask, const char *gateway,
                            const char *dns = "10.0.0.53") {
    return {{"cmd", "set"},         {"NetMode", "STATIC"}, {"IPAddress", ip}, {"NetMask", mask},
            {"DefaultGW", gateway}, {"FstDNS", dns},       {"SndDNS", ""}};
  }
};

TEST_F(DemoNetworkTest, ABondIsStoredReadBackAndSetBack) {
  // Kept whole, since the end of the test compares the entire reply with it.
  const QJsonObject first = wire("bond0");
  EXPECT_EQ(first.value("model"), "1");
  EXPECT_EQ(first.value("miimon"), 100);
  EXPECT_EQ(first.value("IP"), "127.0.0.1");
  EXPECT_EQ(wire("enp2s0").value("SPEED"), "1000");
  EXPECT_EQ(wire("enp3s0").value("MAC"), "02:00:00:00:00:03");
  EXPECT_EQ(DemoDeviceHarness::errorCode(call("/drvapi/v1/net", "getwire", {{"iface", "eth9"}})), -40002);

  const QJsonObject took = call("/drvapi/v1/net", "setwire", bond("2", 150));
  EXPECT_EQ(took.value("result"), true);
  EXPECT_FALSE(took.contains("data")) << "the device answers a bond without data";
  const QJsonObject bonded = wire("bond0");
  EXPECT_EQ(bonded.value("model"), "2");
  EXPECT_EQ(bonded.value("miimon"), 150);
  EXPECT_EQ(bonded.value("downdelay"), 300);
  EXPECT_EQ(bonded.value("updelay"), 400);

  // The helper always sets 300 and 400, so insert() replaces both with the 200 the device started
  // with. Without that the final comparison would fail on the delays.
  QJsonObject back = bond("1", 100);
  back.insert("bond-downdelay", 200);
  back.insert("bond-updelay", 200);
  EXPECT_EQ(call("/drvapi/v1/net", "setwire", back).value("result"), true);
  EXPECT_EQ(wire("bond0"), first) << "setting the first values back undoes the bond";
}

TEST_F(DemoNetworkTest, BondsOverMissingPortsOrWithBadValuesAreRefused) {
  const QJsonObject before = wire("bond0");
  // Starts from the same bond each time and replaces one value, so a refusal can be traced to that
  // value.
  const auto with = [](const char *key, const QJsonValue &value) {
    QJsonObject b = bond("4", 100);
    b.insert(key, value);
    return b;
  };
  // The rows cover a port that is not the bond, ports that are missing, repeated or too few,
  // numbers that are zero, negative, fractional or text, and modes that are unknown or of the
  // wrong type. "4" is the mode used by the other rows, so the last row is refused for being a
  // number.
  const QJsonObject refused[] = {
      with("iface", "enp2s0"),
      with("bond-slaves", "enp2s0 enp9s0"),
      with("bond-slaves", "enp2s0 enp2s0"),
      with("bond-slaves", "enp2s0"),
      with("bond-primary", "enp4s0"),
      with("bond-miimon", 0),
      with("bond-downdelay", -5),
      with("bond-updelay", 1.5),
      with("bond-miimon", "100"),
      with("model", "3"),
      with("model", 4),
  };
  for (const QJsonObject &params : refused) {
    SCOPED_TRACE(QJsonDocument(params).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(DemoDeviceHarness::errorCode(call("/drvapi/v1/net", "setwire", params)), -40002);
  }
  // Checked once after the loop: had one of the refused bonds been stored, the reply would differ
  // from the one read at the start.
  EXPECT_EQ(wire("bond0"), before) << "a refusal changes nothing";
}

TEST_F(DemoNetworkTest, AStaticAddressIsCheckedStoredAndReadBack) {
  const QJsonObject summary = data("/drvapi/net", "infowire", {{"iface", "bond0"}});
  EXPECT_EQ(summary.value("IPAddress"), "127.0.0.1") << "the sign-in reads it";
  EXPECT_EQ(summary.value("MacAddr"), "02:00:00:00:00:01");

  EXPECT_EQ(
      call("/drvapi/v1/net", "ifconfig", statik("10.0.0.20", "255.255.255.0", "10.0.0.1")).value("result"),
      true);
  // The new address is read back through three methods, ifconfig, infowire and getwire, which must
  // agree although they name the field differently: IPAddress, NetWork and IP.
  const QJsonObject config = data("/drvapi/v1/net", "ifconfig", {{"cmd", "get"}, {"iface", "bond0"}});
  EXPECT_EQ(config.value("NetMode"), "STATIC");
  EXPECT_EQ(config.value("IPAddress"), "10.0.0.20");
  EXPECT_EQ(config.value("DefaultGW"), "10.0.0.1");
  EXPECT_EQ(data("/drvapi/net", "infowire").value("NetWork"), "10.0.0.20");
  EXPECT_EQ(wire("bond0").value("IP"), "10.0.0.20");

  struct Refused {
    QJsonObject params;
    const char *message;
  };
  const Refused refused[] = {
      {statik("10.0.0.300", "255.255.255.0", "10.0.0.1"), "IP地址格式错误"},
      {statik("10.0.0", "255.255.255.0", "10.0.0.1"), "IP地址格式错误"},
      {statik("10.0.0.020", "255.255.255.0", "10.0.0.1"), "IP地址格式错误"},
      {statik("10.0.0.255", "255.255.255.0", "10.0.0.1"), "IP地址格式错误"},
      {statik("10.0.0.21", "255.0.255.0", "10.0.0.1"), "子网掩码格式错误"},
      {statik("10.0.0.21", "255.255.255.0", "10.0.1.1"), "网关与IP地址不在同一网段"},
      {statik("10.0.0.21", "255.255.255.0", "10.0.0.21"), "网关格式错误"},
      {statik("10.0.0.21", "255.255.255.0", "10.0.0.1", "dns.example"), "DNS格式错误"},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.message);
    const QJsonObject reply = call("/drvapi/v1/net", "ifconfig", r.params);
    EXPECT_EQ(DemoDeviceHarness::errorCode(reply), -40002);
    EXPECT_EQ(reply.value("error").toObject().value("msg"), QString::fromUtf8(r.message));
  }
  EXPECT_EQ(data("/drvapi/v1/net", "ifconfig", {{"cmd", "get"}}).value("IPAddress"), "10.0.0.20");
}

// A plain TEST, because the options have to be given when the harness is built and each device
// here needs its own.
TEST(DemoNetworkOptionsTest, OptionsSetTheAddressesAndASwitchRefusesTheSummary) {
  DemoDeviceHarness h{std::map<QString, QString>{{"infowire_refuse", "on"},
                                                 {"net_mode", "STATIC"},
                                                 {"net_ip", "192.168.10.20"},
                                                 {"net_mask", "255.255.255.0"},
                                                 {"net_gateway", "192.168.10.1"},
                                                 {"net_dns1", "192.168.10.1"}}};
  const QString session = h.login();
  // The switch stops only the summary: ifconfig on the same session still answers with the address
  // from the options.
  EXPECT_FALSE(h.call("/drvapi/net", "infowire", {}, session).value("result").toBool());
  const QJsonObject config = h.call("/drvapi/v1/net", "ifconfig", {{"cmd", "get"}}, session);
  EXPECT_EQ(config.value("data").toObject().value("IPAddress"), "192.168.10.20");

  // 256 does not fit in one part of an address, so the option is not taken.
  DemoDeviceHarness bad{std::map<QString, QString>{{"net_mode", "STATIC"}, {"net_ip", "192.168.10.256"}}};
  const QJsonObject kept = bad.call("/drvapi/v1/net", "ifconfig", {{"cmd", "get"}}, bad.login());
  EXPECT_EQ(kept.value("data").toObject().value("IPAddress"), "127.0.0.1")
      << "a bad setting leaves the defaults";
}

}  // namespace
