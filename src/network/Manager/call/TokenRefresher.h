#pragma once
// What the device side asks of the account-server client's token keeper: the
// device session back after the device reported it expired (-40001). The
// device managers call it; the keeper (NetworkRefreshToken) implements it and
// is installed with setShared at start-up.
//
// Threading: doRefreshToken may be called from any thread and returns at
// once; the check itself runs later on the main thread. Failures of the
// refresh stay inside the keeper and never reach the caller.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;

  // Queues the check: nothing happens without a session record, a refresh
  // token and a device login; otherwise the client gets a new device session
  // (one attempt at a time): it signs in to the device again, after renewing
  // the account token when that one is due.
  virtual void doRefreshToken() = 0;

  // (renewed: the session is a new one; reason: why the renewal failed, or
  // nothing when none ran).
  using RenewalDone = std::function<void(bool renewed, std::optional<QString> reason)>;
  // The same check for a request the device refused with an expired session,
  // which waits to be sent once more: done runs once, on the main thread,
  // when the renewal (or sign-in again) that the check started or found under
  // way ends, with renewed true when the session is a new one. When no
  // renewal runs, done gets (false, nothing) and the caller keeps the
  // device's answer. This base form only asks for the check.
  virtual void refreshThen(RenewalDone done) {
    doRefreshToken();
    if (done) done(false, std::nullopt);
  }

  // The keeper the managers use; null until one is installed, and then a
  // refresh request does nothing.
  static std::shared_ptr<TokenRefresher> shared();
  static void setShared(std::shared_ptr<TokenRefresher> refresher);
};
