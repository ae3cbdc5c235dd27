// The network-status monitor in its route-check form, over a fake machine
// (interfaces and default routes) and the fake clock.
#include "ui/model/signin/NetworkStatusMonitor.h"

#include "common/Reachability.h"
#include "fakes/FakeScheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives SystemNetworkStatus in its RouteCheck form with no real network behind it. The fake
// source offers a loopback interface and an external one, and a flag of the external one follows
// `online`. The fixture installs it as the shared source before each test. A test then flips the
// flag, advances the fake scheduler and compares the statuses the handler collected, or asks the
// monitor directly through current().
class FakeRouteSource : public NetworkRouteSource {
 public:
  bool online = false;
  QList<InterfaceState> interfaces() const override {
    return {{QStringLiteral("lo"), true, true, true, {{QHostAddress(QStringLiteral("127.0.0.1")), 8}}},
            {QStringLiteral("eth0"), true, online, false, {{QHostAddress(QStringLiteral("192.0.2.5")), 24}}}};
  }
  // The IPv4 default route stays on eth0 even while `online` is false, so the state of the
  // interface alone makes the difference between the two statuses.
  QStringList defaultRouteInterfaces(QAbstractSocket::NetworkLayerProtocol family) const override {
    if (family == QAbstractSocket::IPv6Protocol) return {};
    return {QStringLiteral("eth0")};
  }
};

class SystemNetworkStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { NetworkRouteSource::setShared(routes); }
  // The shared source outlives a single test, so it is put back to null for the next one.
  void TearDown() override { NetworkRouteSource::setShared(nullptr); }
  std::shared_ptr<FakeRouteSource> routes = std::make_shared<FakeRouteSource>();
  testkit::FakeScheduler scheduler;
  // Must stay below scheduler, since members are built in declaration order and this initialiser
  // uses it. It is also built before SetUp installs the routes.
  SystemNetworkStatus monitor{scheduler, SystemNetworkStatus::Source::RouteCheck};
  std::vector<NetworkStatus> seen;
  const int tick = static_cast<int>(SystemNetworkStatus::kRouteCheckInterval.count());
};

TEST_F(SystemNetworkStatusTest, TheFirstStatusThenEveryChangeUntilStopped) {
  monitor.start([this](NetworkStatus s) { seen.push_back(s); });
  EXPECT_TRUE(seen.empty()) << "never inside start";
  scheduler.advance(0);
  EXPECT_EQ(seen, std::vector{NetworkStatus::NotReachable});

  scheduler.advance(3 * tick);
  EXPECT_EQ(seen.size(), 1u) << "an unchanged status is not repeated";
  routes->online = true;
  scheduler.advance(tick);
  EXPECT_EQ(seen, (std::vector{NetworkStatus::NotReachable, NetworkStatus::Reachable}));

  monitor.stop();
  // The status changes after the stop, so a poll still running would add a third entry within
  // these five ticks.
  routes->online = false;
  scheduler.advance(5 * tick);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(monitor.isStarted());
}

TEST_F(SystemNetworkStatusTest, AHandlerMayStopTheWatchAndANewStartReplacesTheOld) {
  routes->online = true;
  std::vector<NetworkStatus> first;
  monitor.start([&](NetworkStatus s) { first.push_back(s); });
  monitor.start([this](NetworkStatus s) {
    seen.push_back(s);
    // Stops the watch from inside its own callback, which the monitor has to survive while it is
    // still delivering.
    monitor.stop();
  });
  scheduler.advance(0);
  routes->online = false;
  scheduler.advance(5 * tick);
  EXPECT_TRUE(first.empty()) << "the replaced handler hears nothing";
  EXPECT_EQ(seen, std::vector{NetworkStatus::Reachable});

  // A fresh start reports the status of that moment again.
  monitor.start([this](NetworkStatus s) { seen.push_back(s); });
  scheduler.advance(0);
  EXPECT_EQ(seen, (std::vector{NetworkStatus::Reachable, NetworkStatus::NotReachable}));
}

TEST_F(SystemNetworkStatusTest, ALoopbackTargetNeedsNoWayOut) {
  const struct {
    const char *host;
    NetworkStatus offline;
  } cases[] = {
      {"127.0.0.1", NetworkStatus::Reachable},
      {"localhost", NetworkStatus::Reachable},
      {"id.example", NetworkStatus::NotReachable},
      {"", NetworkStatus::NotReachable},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    SystemNetworkStatus targeted(scheduler, SystemNetworkStatus::Source::RouteCheck,
                                 [&] { return QString::fromLatin1(c.host); });
    // current() answers without a start. The flag is off here, so a loopback host is Reachable
    // while a named or empty host is not.
    EXPECT_EQ(targeted.current(), c.offline);
    routes->online = true;
    EXPECT_EQ(targeted.current(), NetworkStatus::Reachable);
    routes->online = false;
  }
}

}  // namespace
