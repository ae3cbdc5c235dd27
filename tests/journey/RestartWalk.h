#pragma once
// A device restart under a signed-in client, walked as a user meets it on
// either sign-in road (local mode: JourneyTest; the account road:
// AccountRestartXvfbTest): a quick restart the client recovers from with one
// ⟳ (the session's first renewal), then the device away for three minutes of
// a stepped clock while the client keeps its session, back with its sessions
// forgotten: one ⟳ lists, the event stream is open again, 版本升级 names the
// device's firmware beside the offered one, and an upgrade started then shows
// its progress from the device's events. On the account road, accountWalk
// walks the restarts whose recovery the account token's renewal or the
// device's refusal of the token stands in the way of.
//
// Failures are the test's (GoogleTest assertions); call walk under
// ASSERT_NO_FATAL_FAILURE. Threading: the test's main thread.

#include "app/ClientApp.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace restartwalk {

// The clocks the client waits on, stepped by the test: the server clock (the
// account token's lifetime), the token keeper's tries to reach the device and
// the event stream's reopening. Installed for its lifetime.
class SteppedClock {
 public:
  explicit SteppedClock(qint64 start = 1'800'000'000);
  ~SteppedClock();
  SteppedClock(const SteppedClock &) = delete;
  SteppedClock &operator=(const SteppedClock &) = delete;

  qint64 now() const { return m_now.load(); }
  // Moves on by seconds, one at a time, running what falls due on the way
  // and letting the client's events run after each second.
  void advance(qint64 seconds);

 private:
  void schedule(qint64 seconds, std::function<void()> fire);

  std::atomic<qint64> m_now;
  std::mutex m_mutex;  // the event stream schedules from its own thread
  std::vector<std::pair<qint64, std::function<void()>>> m_timers;  // (due, fire)
};

// The device as the walk handles it.
struct Device {
  std::function<void()> stop;                        // it goes away: the port closes, its sessions are gone
  std::function<void()> start;                       // it is back at the same address, knowing no session
  std::function<void(const QString &name)> addFile;  // a file appears in the folder listed
  std::function<int()> eventStreams;                 // the event streams open on it
  std::function<void(const QJsonObject &event)> pushEvent;
};

// The firmware the demo device runs and the one it offers (upgrade_needup=on).
inline const QString kRunningFirmware = QStringLiteral("5.2.8");
inline const QString kOfferedFirmware = QStringLiteral("5.3.0");

// Walks from the home window whose private space lists the folder addFile
// writes into (the demo device started with upgrade_needup=on and
// upgrade_events=manual, the user its administrator).
void walk(ClientApp &client, SteppedClock &clock, const Device &device);

// What the account road's walk handles beside the device.
struct AccountRoad {
  std::function<void()> serverDown;  // the account server stops answering (its port closes)
  std::function<void()> serverUp;    // it is back at the same address
  // The device restarts (its sessions forgotten), bound to the account's
  // token (true) or to another account's, refusing ours (false).
  std::function<void(bool takesAccount)> restartDevice;
  std::function<int()> accountLogins;  // logins with an account token the running device got
};

// The account road's ways back after a device restart that the old keeper
// could not take, from the home window of a fresh QR session (no token
// lifetime, so every recovery renews the account token first): the account
// server out of reach, the device takes the current token and one reload
// lists; the server still out of reach and the device refusing the token,
// the reloads' attempts stop at the bound, and with both causes gone one ⟳
// lists; the device refusing the token four times with the server back, then
// taking it, one ⟳ lists. A reload is the page's own (no user action); a ⟳
// is a click.
void accountWalk(ClientApp &client, SteppedClock &clock, const Device &device, const AccountRoad &road);

}  // namespace restartwalk
