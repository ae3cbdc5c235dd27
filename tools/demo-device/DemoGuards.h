#pragma once
// What the demo device guards besides its sessions, as a device does.
//
//   DemoSafeBoxGate   the sessions that opened the safe box, and whether a
//                     device path lies in it ("/.SafeBox" and below, links
//                     followed). A place in the box is reached only by a
//                     session that opened it ("open", "setup" or a recovery);
//                     the client's lock is the client's own, so a session
//                     keeps the box open until the session ends or the box
//                     is reset. A renewed session opens it again.
//   DemoAttempts      failed password, answer and login attempts per kind
//                     and account, from whatever address they come (any
//                     address of 127.0.0.0/8 reaches the device), and per
//                     kind and address for names that are no account; an
//                     attempt whose caller's local user is known (every
//                     user of the machine calls from 127.0.0.1) is counted
//                     per kind, user and account instead, so one user's
//                     guesses hold off that user alone: after
//                     kFree failures each one holds the next attempts off for
//                     a growing time, in which they are answered "too many
//                     attempts" at once (code::kTooMany); nothing sleeps, and
//                     the clock is the device's (DemoConfig::clock in tests).
//                     An attempt is checked and counted in one step, so
//                     attempts made at once are taken one after another.
//                     The counts of an account are never forgotten to make
//                     room (there are as many as kinds and accounts); those
//                     of known local users and those of addresses each fill
//                     a share of their own, which forgets its quietest count
//                     to make room, a delay and all: any local user may call
//                     from every address of 127.0.0.0/8 as a caller the
//                     kernel does not name (by closing its end at once), so
//                     no number of such callers may take the place of a
//                     known user's count, and a known user's attempt always
//                     gets one.
//   DemoCaller        who sent the JSON request being served.
//   fromAnotherSite   whether a request that carries no session comes from a
//                     web page rather than from the client (which sends no
//                     Origin and names the device by a loopback address).
//
// Threading: every function may be called from any thread (one lock each).

#include "DemoRoot.h"

#include <QJsonValue>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace demo {

struct DemoCaller {
  QString session;  // the request's session token (empty for an open request)
  QString source;   // the peer's address
};

class DemoSafeBoxGate {
 public:
  explicit DemoSafeBoxGate(const DemoRoot &root) : m_root(root) {}

  void open(const QString &session);
  void closeAll();
  bool isOpen(const QString &session) const;

  // Whether a device path names the box's folder or a place in it.
  bool inBox(const QString &devicePath) const;
  // Whether session may reach the place: outside the box, or the box is open for it.
  bool mayReach(const QString &session, const QString &devicePath) const;
  // Whether a name below the folder may land in the box: the folder is the
  // box's or in it, holds it below (the root), or holds a link that leads
  // into it (a tree too large to look through counts as holding one).
  bool mayHoldBox(const QString &folderDevicePath) const;
  // Whether every text of value, at any depth, that names a place in the box
  // may be reached (secrets, such as a password that reads like a path, are
  // not looked at). Values nested deeper than a request ever is are refused.
  bool mayReachAll(const QString &session, const QJsonValue &value) const;

  static constexpr size_t kMaxOpenSessions = 256;  // the oldest is forgotten first

 private:
  bool mayReachAll(const QString &session, const QJsonValue &value, int depth) const;

  const DemoRoot &m_root;
  mutable std::mutex m_mutex;
  std::deque<QString> m_open;
};

class DemoAttempts {
 public:
  // Seconds since 1970.
  explicit DemoAttempts(std::function<qint64()> clock) : m_clock(std::move(clock)) {}

  // What a check made of an attempt: Wrong counts a failure, Right wipes the
  // count, Neither (a malformed attempt) leaves it as it is.
  enum class Outcome { Right, Wrong, Neither };

  // Runs check unless a delay holds attempts of kind on account off (an
  // empty account: a name that is no account, counted by source): then
  // false, and check is not run. With the caller's local user known
  // (localUser), the count is that user's on the account (or on names that
  // are no account), whatever the source. Looking at the delay, running
  // check and counting its outcome are one step under the guard's lock, so
  // no attempt made at the same time gets past a delay an earlier one
  // started. A failure that needs a new count in a full share first makes
  // the share forget its quietest one. check must not call the guard.
  bool attempt(const QString &kind, const QString &source, const QString &account,
               const std::function<Outcome()> &check, std::optional<uint> localUser = std::nullopt);

  static constexpr int kFree = 3;                  // failures before the first delay
  static constexpr qint64 kFirstDelay = 1;         // seconds; doubles with each failure
  static constexpr qint64 kMaxDelay = 15 * 60;     // seconds
  static constexpr qint64 kForgetAfter = 60 * 60;  // quiet seconds that wipe the count
  static constexpr size_t kMaxEntries = 4096;      // per share: local users', addresses'

 private:
  struct Entry {
    int failures = 0;
    qint64 until = 0;    // no attempt before this time
    qint64 last = 0;     // the latest failure
    quint64 latest = 0;  // the latest failure's place among all counted (the clock may stand still)
  };
  using Key = std::tuple<QString, QString, QString>;
  using Share = std::map<Key, Entry>;
  qint64 now() const;
  // m_mutex is held. bounded: the share forgets its quietest count (the
  // one whose latest failure came first) for a new one.
  void countFailure(Share &share, bool bounded, const Key &key, qint64 t);

  std::function<qint64()> m_clock;
  std::mutex m_mutex;
  quint64 m_counted = 0;  // failures counted so far
  Share m_accounts;       // per kind and account, callers the kernel does not name
  Share m_users;          // per kind, local user and account (or none)
  Share m_addresses;      // per kind and address: names that are no account, callers not named
};

// Whether a request comes from a web page of another site or through a name
// other than a loopback address (a rebound domain): Host must name
// "localhost", 127.0.0.0/8 or ::1 (or be absent), and there must be no Origin
// header and no Sec-Fetch-Site other than "same-origin" or "none".
bool fromAnotherSite(const std::string &host, const std::string &origin, const std::string &fetchSite);

}  // namespace demo
