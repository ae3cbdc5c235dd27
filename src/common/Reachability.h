#pragma once
// Whether the computer has a network route, judged from its own interfaces and
// routing table: no packet is sent and no name is looked up, so the answer
// never depends on (or reveals anything to) a host on the internet.
//
// The machine's state comes from a NetworkRouteSource; the system one reads
// QNetworkInterface and the kernel's routing tables, tests install a fake.
//
// Flags follow the platform convention the rest of the client was written
// for: reachable = 2, connection required = 4, connection on traffic = 8,
// intervention required = 16, connection on demand = 32. A Linux route needs
// no dial-up, so the measured flags are 0 or 2.
//
// Threading: every call is synchronous and cheap (a few small /proc reads);
// callable from any thread.

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// One network interface as far as reachability cares.
struct InterfaceState {
  QString name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  // Addresses with their prefix lengths.
  QList<QPair<QHostAddress, int>> addresses;
};

class NetworkRouteSource {
 public:
  virtual ~NetworkRouteSource() = default;
  virtual QList<InterfaceState> interfaces() const = 0;
  // The interfaces that hold a default route of the family (IPv4 or IPv6).
  // Reachability counts one only while its interface is up and running.
  virtual QStringList defaultRouteInterfaces(QAbstractSocket::NetworkLayerProtocol family) const = 0;

  // The source Reachability uses; the system one until setShared installs
  // another (nullptr goes back to the system one).
  static std::shared_ptr<NetworkRouteSource> shared();
  static void setShared(std::shared_ptr<NetworkRouteSource> source);
};

// The running machine: QNetworkInterface and /proc/net/route, /proc/net/ipv6_route.
class SystemRouteSource : public NetworkRouteSource {
 public:
  QList<InterfaceState> interfaces() const override;
  QStringList defaultRouteInterfaces(QAbstractSocket::NetworkLayerProtocol family) const override;

  // Parsers of the kernel's table texts; the names of the interfaces that hold
  // an up default route (a rejecting route or one on loopback does not count).
  static QStringList ipv4DefaultRouteInterfaces(const QByteArray &procNetRoute);
  static QStringList ipv6DefaultRouteInterfaces(const QByteArray &procNetIpv6Route);
};

class Reachability : public QObject {
  Q_OBJECT

 public:
  // The name of the change notification: reachabilityChanged is it.
  static constexpr const char *kNetworkReachabilityChangedNotification =
      "kNetworkReachabilityChangedNotification";
  // How often a started notifier looks at the machine's routes.
  static constexpr std::chrono::milliseconds kNotifierInterval{2000};

  enum NetworkStatus { NotReachable = 0, Reachable = 1 };
  enum Flag : quint32 {
    kReachable = 2,
    kConnectionRequired = 4,
    kConnectionOnTraffic = 8,
    kInterventionRequired = 16,
    kConnectionOnDemand = 32,
  };

  // A wrapper for a host name: reachable when a route could carry traffic to
  // it (loopback names through loopback, others through a default route); the
  // name is not resolved. Null for an empty name.
  static std::unique_ptr<Reachability> reachabilityWithHostName(const QString &hostName);
  // A wrapper for an address; null for an invalid one.
  static std::unique_ptr<Reachability> reachabilityWithAddress(const QHostAddress &address);
  // A wrapper for the IPv4 address 0.0.0.0, that is, any route.
  static std::unique_ptr<Reachability> reachabilityForInternetConnection();

  // 0 unless reachable; with reachable, 1 when connection required is clear, or
  // when connection on traffic or on demand is set and intervention required
  // is clear; else 0.
  static int networkStatusForFlags(quint32 flags);

  // The current flags, from the shared route source.
  quint32 currentFlags() const;
  int currentReachabilityStatus() const { return networkStatusForFlags(currentFlags()); }
  bool connectionRequired() const { return (currentFlags() & kConnectionRequired) != 0; }

  // Watches the target from the calling thread's event loop: whenever the
  // flags differ from the last ones seen, reachabilityChanged is emitted
  // there. False when the thread has no event loop to run on. Nothing in the
  // client starts one yet.
  bool startNotifier(std::chrono::milliseconds interval = kNotifierInterval);
  // Stops watching; also done when the wrapper goes. Call it on the thread
  // that started the notifier.
  void stopNotifier();
  ~Reachability() override;

  // The network state the manager facade records when it is created: true when
  // the machine has no route beyond itself (no default route on an interface
  // that is up, in either address family).
  static bool isNetworkDisconnectedNow();

 private:
  enum class Target { AnyRoute, Loopback, Address, Name };
  Reachability(Target target, QHostAddress address) : m_target(target), m_address(std::move(address)) {}

  Target m_target;
  QHostAddress m_address;
  std::unique_ptr<QTimer> m_notifier;
  quint32 m_lastFlags = 0;

 signals:
  // The reachability of the target changed (kNetworkReachabilityChangedNotification).
  void reachabilityChanged(Reachability *reachability);
};
