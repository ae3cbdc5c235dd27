#pragma once
// The sign-in window's logic: the automatic sign-in test at load, the QR code
// (asked for, drawn, polled), the record a confirmed code builds and saves,
// and the sheets the window opens.
//
// The poll sends one state request at a time: the next goes 1 s after the
// previous answer. It stops when the code is confirmed, when it failed or
// expired (until a new code is asked for), when a local-mode sheet opens and
// when the window goes (stop() or the model's end); an answer that arrives
// after that, or about an older code, changes nothing.
//
// Services come through the constructor; the stored record and the
// automatic sign-in flag are read through the session and settings ports,
// the confirmed record is stored (secrets to the keychain) and made current,
// unless a session ended while its state was asked for (a sign-out): that
// answer writes nothing and a new code is offered.
//
// Threading: main thread only.

#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/signin/SignInPorts.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class SignInViewModel : public QObject {
  Q_OBJECT
 public:
  // What the overlay over the QR image shows.
  enum class CodeState {
    None,       // no code yet: overlay hidden
    Waiting,    // shown and polled: overlay hidden
    Scanned,    // "扫码成功", refresh button hidden (height 0)
    Failed,     // "扫码失败" with the refresh button (height 16)
    Confirmed,  // signed in: overlay hidden, poll stopped
    // No code could be had (the account server unreachable or refusing):
    // "获取二维码失败" with the refresh button, which asks again.
    Unavailable,
  };
  static constexpr int kPollMs = 1000;
  static constexpr int kAutoSignInMs = 1000;
  // A code asked for whose answer never comes (dropped because a session
  // ended while it was on its way, or lost) must not leave the box empty:
  // after this long the box says no code came (Unavailable) and offers to
  // ask again. Longer than the request's own time-out (30 s), so a slow
  // answer is not pre-empted; an answer that comes later is still shown.
  static constexpr int kCodePatienceMs = 35000;
  static inline const QString kQrPrefix = QStringLiteral("auth_code=");
  static inline const QString kScannedText = QStringLiteral("扫码成功");
  static inline const QString kFailedText = QStringLiteral("扫码失败");
  static inline const QString kUnavailableText = QStringLiteral("获取二维码失败");
  static inline const QString kScannedIcon = QStringLiteral("login_code_om_icon");
  static inline const QString kFailedIcon = QStringLiteral("login_coe_error_icon");
  static constexpr int kRefreshHeight = 16;

  // now: whole seconds since 1970 (ServerClock::nowSeconds in the client).
  SignInViewModel(ISignInServer &server, ISignInRoutes &routes, IScheduler &scheduler, IToasts &toasts,
                  ISessionFacts &session, ISettingsStore &settings, std::function<qint64()> now,
                  QObject *parent = nullptr);
  ~SignInViewModel() override;

  // The view where toasts go (the window's content).
  void setToastAnchor(QObject *anchor) { m_anchor = anchor; }

  // The window loaded: the automatic sign-in test, then the first code
  // (unless the automatic sign-in chose local mode).
  void load();
  // This showing starts at the QR code whatever the stored session and the
  // option say (a run that asked for no automatic sign-in); before load().
  void holdAutomaticSignIn() { m_isAutoLogin = false; }
  // The window went: the poll ends for good.
  void stop();
  // A click on the QR image or the refresh button: hides the overlay and
  // asks for a new code (ignored while the image takes no clicks); when none
  // comes (a failed request, a reply without a code, no answer within
  // kCodePatienceMs) the overlay says so (Unavailable) and offers to ask
  // again.
  void requestNewCode();
  void tapRefreshBtn() { requestNewCode(); }
  void tapLoginBtn();
  void tapLoginLocalBtn();
  // Asks once for the state of the given code; the answer is a poll answer.
  void loadCodeDetailWithCode(const QString &code);
  // Signs in with the current code as a sign-on code.
  void loginFromCode();

  CodeState codeState() const { return m_state; }
  bool overlayVisible() const {
    return m_state == CodeState::Scanned || m_state == CodeState::Failed || m_state == CodeState::Unavailable;
  }
  QString statusText() const;
  QString statusIcon() const;
  bool refreshVisible() const { return m_state == CodeState::Failed || m_state == CodeState::Unavailable; }
  int refreshHeight() const { return m_refreshHeight; }
  QString qrText() const { return m_qrText; }
  QImage qrImage() const { return m_qrImage; }
  QString authCode() const { return m_authCode; }
  bool codeClickable() const { return m_clickable; }
  bool isAutoLocal() const { return m_isAutoLocal; }
  bool isPolling() const { return m_pollTimer != 0 || m_pollInFlight; }

 signals:
  void codeChanged();
  void stateChanged();

 private:
  void refreshCode();
  void schedulePoll(int ms);
  void poll();
  // generation: the poll's; session: the session generation taken when the
  // state was asked for.
  void handleState(quint64 generation, quint64 session, const QJsonValue &data);
  void confirm(const QJsonObject &data, quint64 session);
  void cancelPoll();
  void cancelCodeWait();
  void setState(CodeState state);

  ISignInServer &m_server;
  ISignInRoutes &m_routes;
  IScheduler &m_scheduler;
  IToasts &m_toasts;
  ISessionFacts &m_session;
  std::function<qint64()> m_now;
  QPointer<QObject> m_anchor;
  bool m_isAutoLogin;

  CodeState m_state = CodeState::None;
  int m_refreshHeight = kRefreshHeight;
  QString m_qrText;
  QImage m_qrImage;
  QString m_authCode;
  QString m_accessToken, m_refreshToken, m_sn, m_lanIp;
  bool m_clickable = false;
  bool m_isAutoLocal = false;
  bool m_stopped = false;
  // Every new code and every stop starts a new generation; answers of an
  // older one are dropped.
  quint64 m_generation = 0;
  IScheduler::TimerId m_pollTimer = 0;
  bool m_pollInFlight = false;
  IScheduler::TimerId m_codeWait = 0;  // the patience of the code asked for
};
