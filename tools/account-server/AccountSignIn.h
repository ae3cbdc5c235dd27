#pragma once
// The sign-in family of the fake account server (testkit::FakeAccountServer):
// what an account sign-in by QR code needs to reach the demo device.
//
//   - QR codes ("/api/v1/auth/gen/code") that confirm themselves, as if the
//     phone app scanned and confirmed them, but only for the run's own user
//     and only once per scan: a code is a random id of 128 bits, and it
//     answers only the local user that asked for it (to anybody else it is
//     unknown, -40002). The server starts with one scan (the run's first
//     sign-in: the first code the trusted user polls takes it); each later
//     one is the user's act: scan(), or opening "/scan" (GET, from the run's
//     own user and not from a web page of another site), and scans the code
//     shown at that moment, the trusted user's newest, or none when that one
//     was scanned already (a scan while signed in arms nothing), so a
//     sign-out stays signed out until the user signs in again. The trusted
//     user's (the server's own) scanned code answers 0 (waiting) for pollsBeforeScan polls,
//     then 2 (scanned) once, then 1 (confirmed) with the account's tokens,
//     the device's serial number and its LAN address; every other code stays
//     waiting, as a code nobody scans does. The latest kMaxCodes codes are
//     kept (an older one is unknown, -40002);
//   - the account's device list ("/api/v1/user/devices"): the one device,
//     a current device reached through the tunnel (elink 3 and its peer id,
//     online in the tunnel state "/api/v2/apps/pptun/status") when it has a
//     peer, else reached at its LAN address alone (elink 1, which the
//     device-list window refuses as too old);
//   - the signed-in user's information ("/api/v1/user/info"): the own
//     member's uid, user name, nickname and avatar;
//   - the page a share link opens in a browser, with its downloads through
//     the device (SharePage);
//   - the token renewal ("/api/v1/user/refresh/token") with the account's
//     current refresh token: the same access token, a lifetime of two hours
//     and a new refresh token. As token services do, since an answer can be
//     lost on its way, the refresh token a renewal has just replaced renews
//     for kReplacedGraceSeconds more, answered with the pair that renewal
//     gave; after that, and any older token at any time, renews nothing
//     (-47003).
//
// The account's access token is the server's token(); the device must take
// it for its account-token login (the demo device's option "account_token").
// The refresh token is drawn at random for each server.
//
// Threading: the routes run on the server's threads; the family's state has
// a lock of its own.

#include "LocalCaller.h"
#include "SharePage.h"
#include "fakes/FakeAccountServer.h"

#include <QJsonObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace demoaccount {

// The local user owning the connection a request came on (LocalCaller.h).
std::optional<uint> connectionUser(const testkit::RecordedRequest &request);

// How the sign-in tells its callers apart: the local user a request came from
// (nothing when it cannot be told), and the one user whose codes the "phone"
// confirms. By default the owner of the request's connection as the kernel
// lists it, and the server's own user.
struct SignInCallers {
  std::function<std::optional<uint>(const testkit::RecordedRequest &)> userOf = connectionUser;
  uint trusted = demo::processUser();
};

class AccountSignIn {
 public:
  // The device the account is bound to.
  struct Device {
    QString address;  // its LAN address as the client reaches it: "127.0.0.1:port"
    QString name = QStringLiteral("Demo device");
    QString model = QStringLiteral("DEMO-1");
    // Its peer id in the tunnel engine, when the client reaches it through
    // one; empty: only at its LAN address.
    QString peer;
  };
  using Callers = SignInCallers;
  static constexpr int kLifetimeSeconds = 7200;
  // How long the refresh token a renewal replaced still renews.
  static constexpr qint64 kReplacedGraceSeconds = 60;
  // When the account's own user joined the device (2024-03-01 08:00 UTC);
  // the other users joined after it, days apart.
  static constexpr qint64 kOwnerJoined = 1709280000;
  // The codes kept (a sign-in window shows one at a time; a few dozen cover
  // every window still open): a newer one makes the oldest unknown.
  static constexpr size_t kMaxCodes = 64;

  // Adds the routes to the server, which must outlive the family.
  AccountSignIn(testkit::FakeAccountServer &server, Device device, int pollsBeforeScan = 2,
                Callers callers = {});
  AccountSignIn(const AccountSignIn &) = delete;
  AccountSignIn &operator=(const AccountSignIn &) = delete;

  // The demo device's people as the account server knows them: the account's
  // own user ("1000", the device's administrator) and the device's other
  // users, by the uids the demo device names them with, each with the time
  // it joined.
  static void addDemoUsers(testkit::FakeAccountServer &server);

  // The codes whose confirmation was handed out.
  int confirmedCodes() const;
  // The phone scans once more: the code the run's user is shown now (its
  // newest) confirms itself. False when there is none to scan (the newest
  // was scanned already, or there is no code yet): nothing waits for a
  // later code.
  bool scan();
  // The refresh token a confirmation or renewal hands out now.
  QString refreshToken() const;
  // Hears a line on each step of a sign-in (a code confirmed, the device
  // list asked), on the server's threads; the lines carry no code or token.
  // Set it before the first request.
  void setLog(std::function<void(const QString &line)> log) { m_log = std::move(log); }
  // The clock the renewal's grace counts seconds on (by default a monotonic
  // one); set it before the first request.
  void setClock(std::function<qint64()> seconds) { m_clock = std::move(seconds); }

 private:
  struct Code {
    uint owner = 0;        // the user that asked for it
    bool scanned = false;  // took a scan: moves on to its confirmation
    int polls = 0;
  };
  testkit::Reply newCode(const testkit::RecordedRequest &request);
  testkit::Reply codeState(const testkit::RecordedRequest &request);
  testkit::Reply renew(const testkit::RecordedRequest &request);
  testkit::Reply scanPage(const testkit::RecordedRequest &request);

  testkit::FakeAccountServer &m_server;
  const Device m_device;
  const int m_pollsBeforeScan;
  const Callers m_callers;
  const SharePage m_sharePage;
  mutable std::mutex m_mutex;       // guards what follows
  std::map<QString, Code> m_codes;  // per code kept
  std::deque<QString> m_order;      // the codes kept, oldest first
  QString m_refreshToken;
  // The refresh token the latest renewal replaced, what that renewal
  // answered and when.
  struct Replaced {
    QString token;
    QJsonObject answer;
    qint64 at = 0;
  };
  std::optional<Replaced> m_replaced;
  std::function<qint64()> m_clock;
  bool m_firstScan = true;  // the run's first sign-in, for the first code polled
  int m_confirmed = 0;
  std::function<void(const QString &line)> m_log;
};

}  // namespace demoaccount
