/*
 * Checks the status that Reachability derives from flags, from interfaces and default routes, and
 * from changes to them over time. The fixture installs a fake route source that the tests keep a
 * pointer to, so editing its lists changes the machine that the next query sees. The parsers for
 * the kernel's route tables are fed text directly and need no source. The notifier test depends on
 * the event loop being run between a change and its check.
 */
#include "common/Reachability.h"
#include "fakes/EventLoop.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class FakeRouteSource : public NetworkRouteSource {
 public:
  QList<InterfaceState> ifaces;
  QStringList v4Defaults;
  QStringList v6Defaults;

  QList<InterfaceState> interfaces() const override { return ifaces; }
  // Any family but IPv6 gets the IPv4 list.
  QStringList defaultRouteInterfaces(QAbstractSocket::NetworkLayerProtocol family) const override {
    return family == QAbstractSocket::IPv6Protocol ? v6Defaults : v4Defaults;
  }
};

// The argument fills both the up and the running field, so a loopback here is either both or
// neither.
InterfaceState loopback(bool up = true) {
  return {QStringLiteral("lo"), up, up, true, {{QHostAddress(QStringLiteral("127.0.0.1")), 8}}};
}

InterfaceState ethernet(bool up, bool running = true) {
  return {
      QStringLiteral("eth0"),
      up,
      running,
      false,
      {{QHostAddress(QStringLiteral("192.0.2.5")), 24}, {QHostAddress(QStringLiteral("2001:db8::5")), 64}}};
}

class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { NetworkRouteSource::setShared(m_source); }
  // Takes the fake out again, so it doesn't stay installed for tests that run without this
  // fixture.
  void TearDown() override { NetworkRouteSource::setShared(nullptr); }
  std::shared_ptr<FakeRouteSource> m_source = std::make_shared<FakeRouteSource>();
};

TEST_F(ReachabilityTest, StatusForFlags) {
  // Bit 2 is required: 4 alone gives 0. Once bit 4 is set too, 8 or 32 must accompany it: 6 gives
  // 0, but 14 (2+4+8) and 38 (2+4+32) give 1. Adding 16 to either, as in 30 and 54, brings it back
  // to 0.
  const std::pair<quint32, int> cases[] = {{0, 0},  {2, 1},  {6, 0},  {14, 1},
                                           {38, 1}, {54, 0}, {30, 0}, {4, 0}};
  for (const auto &[flags, status] : cases)
    EXPECT_EQ(Reachability::networkStatusForFlags(flags), status) << flags;
}

// One machine state and the answer expected from each kind of watcher; in the int fields 1 is
// reachable and 0 is not.
struct MachineCase {
  const char *name;
  QList<InterfaceState> ifaces;
  QStringList v4Defaults;
  QStringList v6Defaults;
  bool disconnected;  // isNetworkDisconnectedNow
  int internet;       // reachabilityForInternetConnection
  int onLinkAddress;  // 192.0.2.9, in eth0's subnet
  int remoteAddress;  // 198.51.100.1, only through a default route
  int hostName;       // a name, never resolved
  int localhost;
};

TEST_F(ReachabilityTest, FlagsFollowInterfacesAndDefaultRoutes) {
  const QStringList eth{QStringLiteral("eth0")};
  // The IPv6-only row tells the watchers apart: the internet check and the IPv4 address follow the
  // IPv4 default route and give 0, while a host name is content with either family. An address in
  // eth0's subnet needs no default route, only an interface that is up and running.
  const MachineCase cases[] = {
      {"only loopback", {loopback()}, {}, {}, true, 0, 0, 0, 0, 1},
      {"loopback down", {loopback(false)}, {}, {}, true, 0, 0, 0, 0, 0},
      {"interface up without default route", {loopback(), ethernet(true)}, {}, {}, true, 0, 1, 0, 0, 1},
      {"IPv4 default route", {loopback(), ethernet(true)}, eth, {}, false, 1, 1, 1, 1, 1},
      {"IPv6 default route only", {loopback(), ethernet(true)}, {}, eth, false, 0, 1, 0, 1, 1},
      {"default route on a down interface", {loopback(), ethernet(false)}, eth, eth, true, 0, 0, 0, 0, 1},
      {"interface up but not running", {loopback(), ethernet(true, false)}, eth, {}, true, 0, 0, 0, 0, 1},
      {"default route names a missing interface",
       {loopback(), ethernet(true)},
       {QStringLiteral("wlan0")},
       {},
       true,
       0,
       1,
       0,
       0,
       1},
  };
  for (const MachineCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The lists are replaced before the watchers are made, so each watcher below starts from this
    // row.
    m_source->ifaces = c.ifaces;
    m_source->v4Defaults = c.v4Defaults;
    m_source->v6Defaults = c.v6Defaults;
    EXPECT_EQ(Reachability::isNetworkDisconnectedNow(), c.disconnected);
    EXPECT_EQ(Reachability::reachabilityForInternetConnection()->currentReachabilityStatus(), c.internet);
    EXPECT_EQ(Reachability::reachabilityWithAddress(QHostAddress(QStringLiteral("192.0.2.9")))
                  ->currentReachabilityStatus(),
              c.onLinkAddress);
    EXPECT_EQ(Reachability::reachabilityWithAddress(QHostAddress(QStringLiteral("198.51.100.1")))
                  ->currentReachabilityStatus(),
              c.remoteAddress);
    EXPECT_EQ(Reachability::reachabilityWithHostName(QStringLiteral("account.example"))
                  ->currentReachabilityStatus(),
              c.hostName);
    EXPECT_EQ(
        Reachability::reachabilityWithHostName(QStringLiteral("localhost"))->currentReachabilityStatus(),
        c.localhost);
    // A literal loopback address passed as a name has to follow the loopback interface, just as
    // localhost does.
    EXPECT_EQ(Reachability::reachabilityWithHostName(QStringLiteral("::1"))->currentReachabilityStatus(),
              c.localhost);
    EXPECT_FALSE(Reachability::reachabilityForInternetConnection()->connectionRequired());
  }
}

TEST_F(ReachabilityTest, NothingToWatchGivesNoWrapper) {
  EXPECT_EQ(Reachability::reachabilityWithHostName(QString()), nullptr);
  EXPECT_EQ(Reachability::reachabilityWithAddress(QHostAddress()), nullptr);
}

TEST(SystemRouteSourceTest, FindsDefaultRoutesInTheKernelTables) {
  // Only the first row counts as a default route. The second has a nonzero destination, and the
  // flags are hexadecimal bits: 0002 lacks the up bit 1, and 0201 carries the reject bit 200. Rows
  // that can't be parsed are passed over without spoiling the others.
  const QByteArray v4 =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"  // not up
      "tun0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"   // reject
      "eth1\t00000000\t010200C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"   // not a default mask
      "broken line\n"
      "eth2\tzz\t0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  EXPECT_EQ(SystemRouteSource::ipv4DefaultRouteInterfaces(v4), QStringList{QStringLiteral("eth0")});
  // The header takes 73 characters, so 80 cuts the first route off in the middle of its
  // destination.
  EXPECT_TRUE(SystemRouteSource::ipv4DefaultRouteInterfaces(v4.left(80)).isEmpty());

  // A default route has a prefix length of 00, which rules out the first row with its 40. The lo
  // row has a zero destination as well, but its flags 00200200 contain the reject bit 200.
  const QByteArray v6 =
      "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"
      "00000000000000000000000000000000 00 truncated\n";
  EXPECT_EQ(SystemRouteSource::ipv6DefaultRouteInterfaces(v6), QStringList{QStringLiteral("eth0")});
  EXPECT_TRUE(SystemRouteSource::ipv6DefaultRouteInterfaces(QByteArray()).isEmpty());
}

}  // namespace

TEST_F(ReachabilityTest, NotifierReportsEachChangeUntilStopped) {
  // Ethernet is up but has no default route, so watching starts from the unreachable state.
  m_source->ifaces = {loopback(), ethernet(true)};
  const auto reachability = Reachability::reachabilityForInternetConnection();
  QList<Reachability *> posted;
  QObject::connect(reachability.get(), &Reachability::reachabilityChanged,
                   [&](Reachability *r) { posted << r; });
  ASSERT_TRUE(reachability->startNotifier(std::chrono::milliseconds(1)));

  m_source->v4Defaults = {QStringLiteral("eth0")};  // the route comes
  ASSERT_TRUE(testkit::waitUntil([&] { return posted.size() == 1; }));
  EXPECT_EQ(posted.first(), reachability.get());
  EXPECT_EQ(reachability->currentReachabilityStatus(), Reachability::Reachable);
  // Gives the notifier time for further checks; one that posted per check, or once for being
  // started, would push the count past 1.
  testkit::spin(20);
  EXPECT_EQ(posted.size(), 1);  // nothing changed since

  m_source->v4Defaults.clear();  // and goes
  ASSERT_TRUE(testkit::waitUntil([&] { return posted.size() == 2; }));

  reachability->stopNotifier();
  // The same change was reported above, so silence now can only come from stopNotifier().
  m_source->v4Defaults = {QStringLiteral("eth0")};
  testkit::spin(20);
  EXPECT_EQ(posted.size(), 2);
}
