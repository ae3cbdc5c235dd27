/*
 * Judges whether a target could be reached by comparing the machine's interfaces with its default
 * routes, without sending a packet. The factory functions sort a name or address into a Target
 * kind, and currentFlags takes a fresh interface list and applies the test for that kind.
 * Interfaces and routes come from one process-wide NetworkRouteSource, kept behind a mutex and
 * created on first use. The notifier repeats the same measurement on a timer and emits only when
 * the flags differ from the last ones stored.
 */
#include "common/Reachability.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QNetworkInterface>

#include <mutex>

namespace {

// Route flags of the kernel's tables.
constexpr quint32 kRouteUp = 0x0001;
constexpr quint32 kRouteReject = 0x0200;

std::mutex &sourceLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<NetworkRouteSource> &sourceSlot() {
  static std::shared_ptr<NetworkRouteSource> source;
  return source;
}

// A file that can't be opened gives empty bytes, which the parsers turn into an empty list, so it
// counts as having no default route.
QByteArray readProcFile(const char *path) {
  QFile f{QString::fromLatin1(path)};
  if (!f.open(QIODevice::ReadOnly)) return {};
  // /proc files report no size: read until the end, with a bound.
  return f.read(1 << 20);
}

bool usableInterface(const InterfaceState &iface) {
  return iface.up && iface.running && !iface.loopback;
}

bool loopbackUp(const QList<InterfaceState> &ifaces) {
  for (const InterfaceState &iface : ifaces)
    if (iface.loopback && iface.up) return true;
  return false;
}

// Joins two separate readings by interface name: a route counts only if its interface is also
// listed as up, running and not loopback.
bool defaultRouteUsable(const NetworkRouteSource &source, const QList<InterfaceState> &ifaces,
                        QAbstractSocket::NetworkLayerProtocol family) {
  const QStringList names = source.defaultRouteInterfaces(family);
  for (const InterfaceState &iface : ifaces)
    if (usableInterface(iface) && names.contains(iface.name)) return true;
  return false;
}

bool onLink(const QList<InterfaceState> &ifaces, const QHostAddress &address) {
  for (const InterfaceState &iface : ifaces) {
    if (!usableInterface(iface)) continue;
    for (const auto &[local, prefix] : iface.addresses)
      if (local.protocol() == address.protocol() && address.isInSubnet(local, prefix)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<NetworkRouteSource> NetworkRouteSource::shared() {
  std::lock_guard g(sourceLock());
  if (!sourceSlot()) sourceSlot() = std::make_shared<SystemRouteSource>();
  return sourceSlot();
}

// Callers that already hold the old source keep it alive through their own shared_ptr; a null here
// makes the next shared() build a new system source.
void NetworkRouteSource::setShared(std::shared_ptr<NetworkRouteSource> source) {
  std::lock_guard g(sourceLock());
  sourceSlot() = std::move(source);
}

QList<InterfaceState> SystemRouteSource::interfaces() const {
  QList<InterfaceState> out;
  for (const QNetworkInterface &ni : QNetworkInterface::allInterfaces()) {
    InterfaceState s;
    s.name = ni.name();
    s.up = ni.flags().testFlag(QNetworkInterface::IsUp);
    s.running = ni.flags().testFlag(QNetworkInterface::IsRunning);
    s.loopback = ni.flags().testFlag(QNetworkInterface::IsLoopBack);
    for (const QNetworkAddressEntry &e : ni.addressEntries()) s.addresses.append({e.ip(), e.prefixLength()});
    out.append(s);
  }
  return out;
}

QStringList SystemRouteSource::defaultRouteInterfaces(QAbstractSocket::NetworkLayerProtocol family) const {
  if (family == QAbstractSocket::IPv6Protocol)
    return ipv6DefaultRouteInterfaces(readProcFile("/proc/net/ipv6_route"));
  return ipv4DefaultRouteInterfaces(readProcFile("/proc/net/route"));
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, one
// route a line after a header line; numbers in hexadecimal.
QStringList SystemRouteSource::ipv4DefaultRouteInterfaces(const QByteArray &procNetRoute) {
  QStringList out;
  const QList<QByteArray> lines = procNetRoute.split('\n');
  // Starts at 1 to pass over the header; empty input splits into a single empty element, so the
  // loop doesn't run.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> cols = lines[i].simplified().split(' ');
    if (cols.size() < 8) continue;
    bool okFlags = false, okDest = false, okMask = false;
    const quint32 flags = cols[3].toUInt(&okFlags, 16);
    const quint32 dest = cols[1].toUInt(&okDest, 16);
    const quint32 mask = cols[7].toUInt(&okMask, 16);
    if (!okFlags || !okDest || !okMask || dest != 0 || mask != 0) continue;
    // Flags 0003 pass, since the up bit is set and the reject bit clear; 0201 is up but rejecting,
    // so it is left out.
    if ((flags & kRouteUp) && !(flags & kRouteReject) && cols[0] != "lo")
      out.append(QString::fromLatin1(cols[0]));
  }
  return out;
}

// Destination PrefixLen Source SrcPrefixLen NextHop Metric RefCnt Use Flags
// Iface, one route a line, no header; numbers in hexadecimal.
QStringList SystemRouteSource::ipv6DefaultRouteInterfaces(const QByteArray &procNetIpv6Route) {
  QStringList out;
  for (const QByteArray &line : procNetIpv6Route.split('\n')) {
    const QList<QByteArray> cols = line.simplified().split(' ');
    if (cols.size() < 10 || cols[0].size() != 32) continue;
    bool okFlags = false, okPrefix = false;
    const quint32 flags = cols[8].toUInt(&okFlags, 16);
    const quint32 prefix = cols[1].toUInt(&okPrefix, 16);
    // The destination has exactly 32 digits here, so 32 zeros means the address "::"; with prefix
    // 0 that is the default route.
    if (!okFlags || !okPrefix || prefix != 0 || cols[0].count('0') != 32) continue;
    if ((flags & kRouteUp) && !(flags & kRouteReject) && cols[9] != "lo")
      out.append(QString::fromLatin1(cols[9]));
  }
  return out;
}

std::unique_ptr<Reachability> Reachability::reachabilityWithHostName(const QString &hostName) {
  if (hostName.isEmpty()) return nullptr;
  const QHostAddress literal(hostName);
  if (!literal.isNull()) return reachabilityWithAddress(literal);
  const QString lower = hostName.toLower();
  // The leading dot matters: "app.localhost" is loopback, while "mylocalhost" is an ordinary name
  // that needs a default route.
  if (lower == QLatin1String("localhost") || lower.endsWith(QLatin1String(".localhost")))
    return std::unique_ptr<Reachability>(new Reachability(Target::Loopback, {}));
  return std::unique_ptr<Reachability>(new Reachability(Target::Name, {}));
}

std::unique_ptr<Reachability> Reachability::reachabilityWithAddress(const QHostAddress &address) {
  if (address.isNull()) return nullptr;
  if (address.isLoopback()) return std::unique_ptr<Reachability>(new Reachability(Target::Loopback, address));
  if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
    return std::unique_ptr<Reachability>(new Reachability(Target::AnyRoute, address));
  return std::unique_ptr<Reachability>(new Reachability(Target::Address, address));
}

// Looks at IPv4 only: with just an IPv6 default route this target is unreachable, although
// isNetworkDisconnectedNow returns false.
std::unique_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  return reachabilityWithAddress(QHostAddress(QHostAddress::AnyIPv4));
}

// Examples: 2 gives Reachable, 2+4=6 NotReachable, 2+4+8=14 Reachable, and 2+4+8+16=30
// NotReachable.
int Reachability::networkStatusForFlags(quint32 flags) {
  if (!(flags & kReachable)) return NotReachable;
  if (!(flags & kConnectionRequired)) return Reachable;
  if ((flags & (kConnectionOnTraffic | kConnectionOnDemand)) && !(flags & kInterventionRequired))
    return Reachable;
  return NotReachable;
}

quint32 Reachability::currentFlags() const {
  // Holding the shared_ptr keeps this source valid for the whole measurement even if setShared
  // replaces it meanwhile.
  const auto source = NetworkRouteSource::shared();
  const QList<InterfaceState> ifaces = source->interfaces();
  bool reachable = false;
  switch (m_target) {
    case Target::Loopback:
      reachable = loopbackUp(ifaces);
      break;
    case Target::AnyRoute:
      reachable = defaultRouteUsable(*source, ifaces, m_address.protocol());
      break;
    case Target::Address:
      // A neighbour on the local network counts even without a default route, and the routing
      // table is read only when the subnet test fails.
      reachable = onLink(ifaces, m_address) || defaultRouteUsable(*source, ifaces, m_address.protocol());
      break;
    case Target::Name:
      // The name isn't resolved, so its address family is unknown and a default route in either
      // one is enough.
      reachable = defaultRouteUsable(*source, ifaces, QAbstractSocket::IPv4Protocol) ||
                  defaultRouteUsable(*source, ifaces, QAbstractSocket::IPv6Protocol);
      break;
  }
  return reachable ? quint32(kReachable) : 0u;
}

bool Reachability::isNetworkDisconnectedNow() {
  const auto source = NetworkRouteSource::shared();
  const QList<InterfaceState> ifaces = source->interfaces();
  return !defaultRouteUsable(*source, ifaces, QAbstractSocket::IPv4Protocol) &&
         !defaultRouteUsable(*source, ifaces, QAbstractSocket::IPv6Protocol);
}

Reachability::~Reachability() {
  stopNotifier();
}

bool Reachability::startNotifier(std::chrono::milliseconds interval) {
  if (!QAbstractEventDispatcher::instance()) return false;
  // A second start keeps the running timer and its interval; the new interval is ignored.
  if (m_notifier) return true;
  // The baseline is taken before the timer starts, so the state at start is not announced, only
  // later differences.
  m_lastFlags = currentFlags();
  m_notifier = std::make_unique<QTimer>();
  m_notifier->setInterval(interval);
  // The timer is also the context object, so deleting it drops the connection and the captured
  // this with it.
  QObject::connect(m_notifier.get(), &QTimer::timeout, m_notifier.get(), [this] {
    const quint32 flags = currentFlags();
    if (flags == m_lastFlags) return;
    // Stored before the emit, so a slot that runs a nested event loop doesn't get the same change
    // announced again.
    m_lastFlags = flags;
    emit reachabilityChanged(this);
  });
  m_notifier->start();
  return true;
}

void Reachability::stopNotifier() {
  m_notifier.reset();
}
