// The demo device's guards: the safe box's sessions, failed attempts, and
// requests of web pages.
#include "DemoGuards.h"

#include <QDateTime>
#include <QDirIterator>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace demo {

namespace {

const QString kBoxFolder = QStringLiteral(".SafeBox");
constexpr int kMaxDepth = 32;  // far deeper than any request's parameters
// The entries of a folder looked through for links into the box (a download
// folder holds far fewer).
constexpr int kMaxLookedThrough = 20000;

// Keys whose values are secrets, never places.
bool isSecretKey(const QString &key) {
  static const QStringList secrets{QStringLiteral("password"), QStringLiteral("passwd"),
                                   QStringLiteral("oldpass"),  QStringLiteral("newpass"),
                                   QStringLiteral("answer"),   QStringLiteral("token"),
                                   QStringLiteral("pin_code")};
  return secrets.contains(key);
}

}  // namespace

// ---- The safe box ----------------------------------------------------------------------

void DemoSafeBoxGate::open(const QString &session) {
  if (session.isEmpty()) return;
  std::lock_guard g(m_mutex);
  if (std::find(m_open.begin(), m_open.end(), session) != m_open.end()) return;
  m_open.push_back(session);
  if (m_open.size() > kMaxOpenSessions) m_open.pop_front();
}

void DemoSafeBoxGate::closeAll() {
  std::lock_guard g(m_mutex);
  m_open.clear();
}

bool DemoSafeBoxGate::isOpen(const QString &session) const {
  std::lock_guard g(m_mutex);
  return !session.isEmpty() && std::find(m_open.begin(), m_open.end(), session) != m_open.end();
}

bool DemoSafeBoxGate::inBox(const QString &devicePath) const {
  // By name: the first part that is not "." (names are compared as the disk
  // compares them).
  for (const QString &part : devicePath.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == kBoxFolder) return true;
    break;
  }
  // Through a link: where the deepest existing part of the place really is.
  const std::optional<QString> local = m_root.resolve(devicePath);
  if (!local) return false;  // refused by every handler anyway
  QString probe = *local;
  while (!QFileInfo::exists(probe)) {
    const QString parent = QFileInfo(probe).absolutePath();
    if (parent == probe) return false;
    probe = parent;
  }
  const QString real = QFileInfo(probe).canonicalFilePath();
  const QString box = m_root.path() + u'/' + kBoxFolder;
  return real == box || real.startsWith(box + u'/');
}

bool DemoSafeBoxGate::mayReach(const QString &session, const QString &devicePath) const {
  return !inBox(devicePath) || isOpen(session);
}

bool DemoSafeBoxGate::mayHoldBox(const QString &folderDevicePath) const {
  if (inBox(folderDevicePath)) return true;
  const std::optional<QString> local = m_root.resolve(folderDevicePath);
  if (!local) return true;
  const QString box = m_root.path() + u'/' + kBoxFolder;
  // Where the folder really is, or the deepest part of it that exists.
  QString probe = *local;
  while (!QFileInfo::exists(probe)) {
    const QString parent = QFileInfo(probe).absolutePath();
    if (parent == probe) return true;
    probe = parent;
  }
  const QString existing = QFileInfo(probe).canonicalFilePath();
  if (existing.isEmpty()) return true;
  // The parts still to be made follow where what exists really is.
  const QString real = existing + local->mid(probe.size());
  if (box.startsWith(real + u'/')) return true;
  if (probe != *local) return false;  // a folder still to be made holds nothing yet
  // A link below the folder that leads into the box (or above it) would take
  // a name through.
  QDirIterator it(real, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  for (int seen = 0; it.hasNext(); ++seen) {
    if (seen >= kMaxLookedThrough) return true;
    const QFileInfo entry(it.next());
    if (!entry.isSymLink()) continue;
    const QString target = entry.canonicalFilePath();
    if (target == box || target.startsWith(box + u'/') || box.startsWith(target + u'/')) return true;
  }
  return false;
}

bool DemoSafeBoxGate::mayReachAll(const QString &session, const QJsonValue &value) const {
  return mayReachAll(session, value, 0);
}

bool DemoSafeBoxGate::mayReachAll(const QString &session, const QJsonValue &value, int depth) const {
  if (depth > kMaxDepth) return false;
  if (value.isString()) return mayReach(session, value.toString());
  if (value.isArray()) {
    const QJsonArray items = value.toArray();
    return std::all_of(items.begin(), items.end(),
                       [&](const QJsonValue &item) { return mayReachAll(session, item, depth + 1); });
  }
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
      if (!isSecretKey(it.key()) && !mayReachAll(session, it.value(), depth + 1)) return false;
  }
  return true;
}

// ---- Failed attempts -------------------------------------------------------------------

qint64 DemoAttempts::now() const {
  return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

bool DemoAttempts::attempt(const QString &kind, const QString &source, const QString &account,
                           const std::function<Outcome()> &check, std::optional<uint> localUser) {
  std::lock_guard g(m_mutex);
  // A local user's entry is named so that no address reads the same.
  const Key key = localUser           ? Key{kind, QStringLiteral("user %1").arg(*localUser), account}
                  : account.isEmpty() ? Key{kind, source, QString()}
                                      : Key{kind, QString(), account};
  Share &share = localUser ? m_users : account.isEmpty() ? m_addresses : m_accounts;
  const qint64 t = now();
  const auto it = share.find(key);
  if (it != share.end() && t < it->second.until) return false;
  switch (check()) {
    case Outcome::Right:
      share.erase(key);
      break;
    case Outcome::Wrong:
      countFailure(share, &share != &m_accounts, key, t);
      break;
    case Outcome::Neither:
      break;
  }
  return true;
}

void DemoAttempts::countFailure(Share &share, bool bounded, const Key &key, qint64 t) {
  if (bounded && share.size() >= kMaxEntries && share.find(key) == share.end()) {
    const auto quietest = std::min_element(share.begin(), share.end(), [](const auto &a, const auto &b) {
      return a.second.latest < b.second.latest;
    });
    share.erase(quietest);
  }
  Entry &entry = share[key];
  if (entry.failures > 0 && t - entry.last >= kForgetAfter) entry = {};
  ++entry.failures;
  entry.last = t;
  entry.latest = ++m_counted;
  if (entry.failures >= kFree) {
    const int doublings = std::min(entry.failures - kFree, 20);
    entry.until = t + std::min(kFirstDelay << doublings, kMaxDelay);
  }
}

// ---- Web pages -------------------------------------------------------------------------

bool fromAnotherSite(const std::string &host, const std::string &origin, const std::string &fetchSite) {
  if (!origin.empty()) return true;
  if (!fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none") return true;
  if (host.empty()) return false;
  QString name = QString::fromStdString(host).trimmed().toLower();
  if (name.startsWith(u'[')) {
    name = name.mid(1, name.indexOf(u']') - 1);
  } else if (name.count(u':') == 1) {
    name = name.left(name.indexOf(u':'));
  }
  if (name == QLatin1String("localhost")) return false;
  const QHostAddress address(name);
  return address.isNull() || !address.isLoopback();
}

}  // namespace demo
