#pragma once
// NetworkRefreshToken: keeps a signed-in session usable. When a device reports
// an expired session (the device managers call doRefreshToken through the
// TokenRefresher interface) it gets the session back: at the device after a
// local-mode sign-in, with a device login after an account sign-in. Renewed
// tokens are saved with the last session record (the secrets go to the
// keychain through DRVUserDefault).
//
// An account session's device session comes from a device login with the
// account's access token ("access"); the account token is never used as the
// device session. A device that refuses the session has forgotten it (it
// restarted) whatever lifetime the account token still has, so the keeper
// signs in to the device again with the current access token. The account
// token itself is renewed at the account server first only when the account
// server says it is due: 600 s or less are left of the lifetime it gave, or
// the device refused the token itself ("-40001" to the login; the device
// asks the account server). The renewal is then followed by the device login
// with the new access token, whose session becomes the record's session.
//
// A local-mode session is the device's own access token, so a device that
// answers -40001 has forgotten it (it restarted after a firmware upgrade or a
// power cut): the session is renewed at the device at once, whatever
// lifetime the record still counts. When the device refuses the renewal too, the keeper signs in
// again with the session's own user name and password (signInLocally); the
// new session replaces the old one's tokens and the event stream opens again
// (sessionRenewed). The password goes only to the session's own device: the
// device at the address is asked its serial first (deviceSerial, the query
// sign-in reads it with), and another serial ends the session with
// kOtherDeviceMessage, the password unsent. A device that refuses that
// sign-in ends the session: the sign-in window comes back with
// kSessionLostMessage and the device's reason.
//
// On both roads a device that does not answer the sign-in again (still
// starting after an upgrade: one to three minutes) keeps the session: the
// keeper tries again after reachDelay (5, 10, 20, 40 s, then every minute)
// for as long as the session is open, and at once at the next -40001 (the
// user's ⟳, a folder opened). Such attempts never count as refused renewals.
// Every renewal of the device session (either road) starts afresh what hangs
// on the old session: the event stream opens again (sessionRenewed).
//
// A request the device refused with -40001 may wait for the renewal
// (refreshThen): it hears when the renewal that its check started, or found
// under way, ends, and is then sent once more with the new session.
//
// A renewal refused because the authorisation expired ("-47003" in the
// message) shows a sheet whose only button signs the user out, and no
// renewal of that session follows. Any other failure of an account renewal
// does not end the attempt while the account token may still be good (the
// keeper knows it ran out only from a lifetime the account server gave it):
// the device gets the current token, and the session comes back when the
// device takes it. An attempt that fails (the device refused the account
// token, or the renewal failed and the device did not take the current
// token) tells the user why once per round, in the client's words
// (failureText: the device refused the account, the account server cannot
// be reached or refused the renewal; "网络出错，请检查网络!" only when the
// device did not answer), and the requests that waited for it get the same
// text. The next attempt waits kRetryDelays (5 s, 15 s, 45 s after the
// first, second and third failure); after kMaxAttempts failed attempts the
// round is over and nothing is tried by itself any more: a device that
// forgot the session answers every request, the pages' own polls included,
// with an expired session, and without the bound each answer would ask for
// the next attempt. The user's next action (noteUserAction: a ⟳, a page
// opened, a key) lets the next check start a new round at once, so a cause
// that has gone (the account server back, the device given the right token)
// no longer strands the session. A new device session (and a renewal asked
// for directly) starts the count afresh.
//
// endSession() ends the current session (a sign-out, a change of account or
// device): nothing of it is renewed any more and an answer in flight is
// dropped.
//
// Ownership: one shared instance (shareMonitor), alive for the process; tests
// make their own with the services they fake. Start-up hands the shared one
// to the device managers: TokenRefresher::setShared(shareMonitor()).
//
// Threading: doRefreshToken may be called from any thread and returns at
// once; the check, the replies, the sheet, the toast and the logout run on
// the main thread. The other operations belong on the main thread.

#include "common/LateRenewal.h"
#include "network/Manager/call/TokenRefresher.h"

#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class NotifySheetService;
class WindowRegistry;
class UserInfo;

class NetworkRefreshToken : public TokenRefresher, public std::enable_shared_from_this<NetworkRefreshToken> {
 public:
  // (success, message or nothing).
  using Completion = std::function<void(bool success, std::optional<QString> message)>;
  // (token data or nothing, message): the account server's and the device's
  // renewal both report this way.
  using TokenCompletion = std::function<void(const QJsonValue &data, const QString &message)>;
  // What a device login with an account access token came to.
  struct DeviceLogin {
    std::optional<QString> session;  // the new device session, when the device gave one
    QString message;                 // the login's text otherwise ("-40001": the token refused)
    bool answered = false;           // whether the device answered at all
  };
  using DeviceLoginCompletion = std::function<void(const DeviceLogin &login)>;
  // (the login's data or nothing, the device's text, whether the device
  // answered at all).
  using SignInCompletion = std::function<void(const QJsonValue &data, const QString &message, bool answered)>;
  // (the serial the device gave, or nothing; whether the device answered).
  using SerialCompletion = std::function<void(std::optional<QString> serial, bool answered)>;
  // Runs fire once, about this many seconds later (on the main thread).
  using RetryTimer = std::function<void(qint64 seconds, std::function<void()> fire)>;

  // How long an attempt waits for the account server's renewal before it
  // goes on without it, and how long the request stays open for the answer
  // after that: a server that carries the renewal out late has replaced the
  // refresh token, and its answer is then the only pair that still works.
  // The answer is stored when it comes within the window and the session
  // that asked still holds the refresh token it replaced (LateRenewal, the
  // rule the stored-session resume keeps too).
  static constexpr qint64 kRenewalWait = 30;
  static constexpr qint64 kLateAnswerWindow = LateRenewal::kAnswerWindow;
  // Renewal is due when the remaining lifetime is this many seconds or less.
  static constexpr qint64 kRenewalMargin = 600;
  // The pause before the next renewal after the first, second, ... failure.
  static constexpr qint64 kRetryDelays[] = {5, 15, 45};
  // Failed renewals of one session before the keeper gives up on it.
  static constexpr int kMaxAttempts = 4;
  // The part of a refusal's message that means the authorisation expired.
  static inline const QString kAuthExpiredMarker = QStringLiteral("-47003");
  static inline const QString kNetworkErrorToast = QStringLiteral("网络出错，请检查网络!");
  // Why an attempt to get the device session back failed.
  enum class Failure {
    DeviceAway,                // the device did not answer: a network fault
    AccountServerUnreachable,  // the renewal got no answer from the account server
    AccountServerRefused,      // the account server answered the renewal without tokens
    DeviceRefusedAccount,      // the device refused the account token
  };
  struct FailureText {
    Failure failure;
    const char *text;
  };
  // What the user is told for a failure (the toast, and the text the
  // waiting requests get).
  static QString failureText(Failure failure);
  // The failure a failed account renewal's message stands for: the account
  // server's transport texts begin with "请求失败" (or are "请检查服务器"
  // when no reply came); any other text is the server's refusal.
  static Failure renewalFailure(const QString &message);
  static inline const QString kReLoginTitle = QStringLiteral("重新登录？");
  static inline const QString kReLoginMessage = QStringLiteral("登录失效，请退出重新登录");
  // What the sign-in window says when a local-mode session could not be
  // signed in again (the device's reason follows on a line of its own).
  static inline const QString kSessionLostMessage =
      QStringLiteral("与设备的登录已失效（设备可能已重启），请重新登录。");
  // What it says when another device answers at the session's address (a
  // lease given to another machine): the password was not sent to it.
  static inline const QString kOtherDeviceMessage =
      QStringLiteral("该地址上现在是另一台设备（序列号与登录时的设备不同），未向它发送密码，请重新登录。");
  // The pause before the next sign-in again of a device that did not answer,
  // after the first, second, ... such attempt: 5 s, doubling, at most 60 s.
  static constexpr qint64 kFirstReachDelay = 5;
  static constexpr qint64 kMaxReachDelay = 60;
  static qint64 reachDelay(int unanswered);

  // What the keeper acts through. A missing service is skipped; a missing
  // renewal counts as a failed renewal.
  struct Services {
    // The account server's renewal with the refresh token.
    std::function<void(const QString &refreshToken, TokenCompletion)> renewAtServer;
    // The device's renewal of a local-mode session.
    std::function<void(const QString &refreshToken, TokenCompletion)> renewAtDevice;
    // Device login with an account access token at a base URL. Returns false,
    // never completing, when there is no device login to ask (no manager
    // facade or no login handler).
    std::function<bool(const QString &accessToken, const QString &baseUrl, DeviceLoginCompletion)>
        loginDevice;
    // The local-mode login at a base URL with a user name and password.
    std::function<void(const QString &baseUrl, const QString &user, const QString &password,
                       SignInCompletion)>
        signInLocally;
    // The serial of the device at a base URL, asked without any session.
    std::function<void(const QString &baseUrl, SerialCompletion)> deviceSerial;
    // The device session was renewed (either road): what hangs on the old
    // session (the event stream) starts afresh.
    std::function<void()> sessionRenewed;
    std::shared_ptr<NotifySheetService> sheets;
    std::shared_ptr<WindowRegistry> windows;
    // A transient toast on the key window's content.
    std::function<void(const QString &text)> showToast;
    // Logout steps that belong to other parts of the application.
    std::function<void()> deleteCookies;     // every cookie of the web sign-on
    std::function<void()> closeKeyWindow;    // the key window, then the home window if still there
    std::function<void()> showSignInWindow;  // the sign-in window, key and in front
    // The sign-in window with a notice saying why the session ended (none:
    // showSignInWindow alone).
    std::function<void(const QString &message)> showSignInNotice;
    std::function<void()> releaseDatabase;  // the transfer store's handle
  };

  // The account server's renewal, the device's renewal (the facade's system
  // manager) and the device login (the facade's login object); no shell
  // services (the shell adds them at start-up).
  static Services defaultServices();

  explicit NetworkRefreshToken(Services services = defaultServices());

  // The shared instance, made by the first call.
  static std::shared_ptr<NetworkRefreshToken> shareMonitor();

  // Replaces the services (the shell installs its own at start-up).
  void setServices(Services services);

  // Queues the renewal check on the main thread; does nothing without a
  // session record, a refresh token or a device login (loginStat 2).
  void doRefreshToken() override;
  // The check for a request that waits to be sent once more (TokenRefresher).
  void refreshThen(RenewalDone done) override;

  // The timer of the tries to reach a device that did not answer (either
  // road); nothing: a Qt timer (tests step their own).
  void setRetryTimer(RetryTimer timer);
  // The timer of the wait for the account server's renewal (kRenewalWait);
  // nothing: a Qt timer.
  void setRenewalWaitTimer(RetryTimer timer);

  // Renews at the account server at once (no margin, no device login). While
  // a renewal is in flight nothing is sent and the completion never runs.
  void refreshTokenWithRefreshToken(const QString &refreshToken, Completion completion);
  // Renews at the device at once (local mode); same guard.
  void refreshNativeModeTokenWithRefreshToken(const QString &refreshToken, Completion completion);

  // Shows the sheet whose only button signs the user out.
  void reLogin();

  // The user acted (a click, a key; the shell reports every one): the next
  // check starts a new round of attempts at once, even after the bound or
  // within a pause. Main thread.
  void noteUserAction() { m_userActed = true; }

  // The current session ends: its record is no longer logged in to the
  // device (loginStat 0), so no request of it asks for a renewal, and a
  // renewal in flight is dropped when it answers. Main thread.
  void endSession();

  bool isRefreshingToken() const { return m_isRefreshingToken; }
  void setIsRefreshingToken(bool on) { m_isRefreshingToken = on; }

  // The remaining lifetime of the record's access token at a time.
  static qint64 remainingLifetime(const UserInfo &record, qint64 nowSeconds);

 private:
  void checkTokenExpiry();
  void check();
  // One attempt to get the device session back (see the header comment):
  // local mode, the device's renewal then the sign-in again; an account
  // session, the device login with the current access token, after a
  // renewal at the account server when that one is due.
  void startAttempt(const UserInfo &record, const QString &refreshToken);
  void startLocalAttempt(const QString &refreshToken);
  // The account renewal, then the device login with the new token (or with
  // the current one when the renewal failed but the token may still be good).
  void renewThenLoginDevice(const QString &refreshToken);
  void renewalFailed(const QString &message);
  // Whether the record's account token is known to have run out: its
  // lifetime came from a renewal of this keeper and has passed.
  bool tokenRunOut(const UserInfo &record) const;
  // The attempt failed for this reason: counted, told once per round, and
  // the waiting requests get the reason's text.
  void attemptFailed(Failure failure);
  void showToast(const QString &text);
  // The renewal under way ended; the requests that wait for it hear how.
  void finishAttempt(bool renewed, std::optional<QString> reason);
  // The device did not answer the sign-in again: try later.
  void deviceAway(const QString &message);
  void retryReach();
  // Whether the session of record may be renewed now (see kRetryDelays).
  bool renewalAllowed(const UserInfo &record);
  void noteFailure(bool final);
  // How a failed renewal is told: the toast (or the sheet for "-47003"), or
  // not at all when its completion takes over (a local-mode sign-in again).
  enum class FailureNotice { Shown, LeftToCompletion };
  void startRenewal(bool atDevice, const QString &refreshToken, Completion completion,
                    FailureNotice notice = FailureNotice::Shown);
  void handleTokenReply(bool atDevice, const QString &usedRefreshToken, const QJsonValue &data,
                        const QString &message, const Completion &completion, FailureNotice notice);
  // The account server answered a renewal after the keeper stopped waiting
  // (kRenewalWait): its tokens are stored when the session that asked still
  // holds the refresh token used.
  void lateRenewalAnswer(const QString &usedRefreshToken, const QJsonValue &data);
  // Stores a renewal's tokens in the current record (and the stored one that
  // the used refresh token belongs to); deviceSession: the access token is
  // also the device session.
  static void applyTokens(const QJsonValue &data, const QString &usedRefreshToken, bool deviceSession);
  // A local-mode session the device forgot: signs in again with its own
  // user name and password (see the header comment).
  void signInAgain();
  void signInWithPassword();
  // Ends the session for the sign-in window, which says why (the headline,
  // then the device's reason on a line of its own).
  void sessionLost(const QString &headline, const QString &reason);
  // The device login with the record's access token; afterRenewal: the
  // token was just renewed, or its renewal failed (renewalFailed: why), and
  // a refused token is then not renewed again.
  void loginDeviceAgain(bool afterRenewal, std::optional<Failure> renewalFailed = std::nullopt);
  void deviceLoginAnswered(const DeviceLogin &login, bool afterRenewal, std::optional<Failure> renewalFailed);
  void showNetworkErrorToast();
  void logout(int returnCode);
  void finishLogout();
  void finishLogoutWith(const QString &notice);
  // Runs fn later on the main thread, while this keeper is alive.
  void post(void (NetworkRefreshToken::*fn)());

  // The failed attempts of one session's round (main thread).
  struct Retry {
    QString session;  // the device session they belong to
    int failures = 0;
    qint64 notBefore = 0;           // seconds since 1970
    bool told = false;              // the round's toast was shown
    bool expired = false;           // the authorisation expired: no round any more
    std::optional<QString> reason;  // the last failure's text
  };
  // The lifetime the account server gave the token it handed out last.
  struct TokenLife {
    qint64 obtainedAt = 0;  // the record's lastRefreshTokenTime then
    qint64 lifetime = 0;
  };

  Services m_services;
  std::atomic<bool> m_isRefreshingToken{false};
  Retry m_retry;
  // A renewal is under way, from its first request to its last step (the
  // device login after an account renewal, the sign-in again).
  bool m_attempt = false;
  std::vector<RenewalDone> m_waiters;  // requests waiting for it
  int m_unanswered = 0;                // sign-ins again the device did not answer
  quint64 m_retryTicket = 0;           // only the latest scheduled try runs
  RetryTimer m_retryTimer;
  RetryTimer m_renewalWaitTimer;
  bool m_userActed = false;  // since the last check (noteUserAction)
  std::optional<TokenLife> m_tokenLife;
  // The refresh token of a renewal the keeper stopped waiting for, while its
  // answer may still come; empty: none.
  QString m_lateRenewal;
  // The refresh token a late answer replaced in this session, and the one it
  // gave (a device login sent before it still belongs to the session).
  QString m_lateReplaced;
  QString m_lateSuccessor;
};

// The process-wide tunnel flag: true while the current device is reached
// through the tunnel, false at start and for a LAN connection. Thread-safe.
class PPTStatusInfo {
 public:
  PPTStatusInfo() = delete;
  static bool getPPTStatus();
  static void setPPTStatusWithStatus(bool status);
};
