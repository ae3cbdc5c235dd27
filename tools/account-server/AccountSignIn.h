#pragma once
// The sign-in family of the fake account server (testkit::FakeAccountServer):
// what an account sign-in by QR code needs to reach the demo device.
//
//   - QR codes ("/api/v1/auth/gen/code") that confirm themselves, as if the
//     phone app scanned and confirmed them: each code's state answers 0
//     (waiting) for pollsBeforeScan polls, then 2 (scanned) once, then 1
//     (confirmed) with the account's tokens, the device's serial number and
//     its LAN address; the latest kMaxCodes codes are kept (an older one is
//     unknown, -40002);
//   - the account's device list ("/api/v1/user/devices"): the one device,
//     reached at its LAN address (elink 1, no tunnel);
//   - the token renewal ("/api/v1/user/refresh/token") with the account's
//     refresh token: the same access token, a lifetime of two hours.
//
// The account's access token is the server's token(); the device must take
// it for its account-token login (the demo device's option "account_token").
//
// Threading: the routes run on the server's threads; the family's state has
// a lock of its own.

#include "fakes/FakeAccountServer.h"

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace demoaccount {

class AccountSignIn {
 public:
  // The device the account is bound to.
  struct Device {
    QString address;  // its LAN address as the client reaches it: "127.0.0.1:port"
    QString name = QStringLiteral("Demo device");
    QString model = QStringLiteral("DEMO-1");
  };
  static inline const QString kRefreshToken = QStringLiteral("account-refresh-1");
  static constexpr int kLifetimeSeconds = 7200;
  // The codes kept (a sign-in window shows one at a time; a few dozen cover
  // every window still open): a newer one makes the oldest unknown.
  static constexpr size_t kMaxCodes = 64;

  // Adds the routes to the server, which must outlive the family.
  AccountSignIn(testkit::FakeAccountServer &server, Device device, int pollsBeforeScan = 2);
  AccountSignIn(const AccountSignIn &) = delete;
  AccountSignIn &operator=(const AccountSignIn &) = delete;

  // The demo device's people as the account server knows them: the account's
  // own user ("1000", the device's administrator) and the device's other
  // users, by the uids the demo device names them with.
  static void addDemoUsers(testkit::FakeAccountServer &server);

  // The codes whose confirmation was handed out.
  int confirmedCodes() const;
  // Hears a line on each step of a sign-in (a code confirmed, the device
  // list asked), on the server's threads. Set it before the first request.
  void setLog(std::function<void(const QString &line)> log) { m_log = std::move(log); }

 private:
  testkit::Reply codeState(const QString &code);

  testkit::FakeAccountServer &m_server;
  const Device m_device;
  const int m_pollsBeforeScan;
  mutable std::mutex m_mutex;  // guards what follows
  int m_codes = 0;
  std::map<QString, int> m_polls;  // per code kept
  std::deque<QString> m_order;     // the codes kept, oldest first
  int m_confirmed = 0;
  std::function<void(const QString &line)> m_log;
};

}  // namespace demoaccount
