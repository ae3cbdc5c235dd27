#pragma once
// BaiduAccountBindViewModel: the logic of the Baidu binding window. The
// window shows Baidu's OAuth page in a web view; this model says which
// address to load, which navigations the page may make, takes the code from
// the redirect to "marvektuvelink://baidu_netdisk" and binds the account.
//
// Authorisation address: https, the OAuth host of the deployment, path
// "/oauth/2.0/authorize", every query value percent-encoded, and a fresh
// random "state" per load. A device with feature 50 uses the second Baidu
// application (its id as "device_id", its key as "client_id"); no client
// secret is ever part of the address (it only goes into the code exchange).
//
// Navigations: https pages of the OAuth host (and of its site, e.g. the
// login pages beside it) load; the redirect scheme never loads: a main-frame
// redirect whose "state" is the one sent and whose code is not empty hands
// the code over once; every other address is refused.
//
// Binding, once a code is taken: the code exchange (the default or the
// second application's key), then either the device's multi-user app binds
// the tokens (feature 57), or the device registers the token, the account
// server records the binding, its binding info and the Baidu user info are
// read into the session record. finished() then reports the binding; every
// failure toasts its text on the window and the window stays open, ready for
// another code. An answer that lands after the session the binding started
// in ended (a sign-out, another account since) writes nothing into the
// session record and the binding stops there.
//
// Threading: GUI thread. The services outlive the model; completions are
// guarded, and a reply that arrives after the window was closed still runs
// its step.

#include "ui/model/baidu/BaiduPorts.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class IScheduler;
class UserInfo;
class ISessionFacts;
class IToasts;

// The deployment's Baidu application values the window needs. The client
// secret and the signature credential are secrets: they go into the session
// record (kept there like the other secrets) and never into an address or a
// log.
struct BaiduBindSettings {
  QString oauthBase;       // "https://host[:port]"
  QString appKey;          // the default application's key
  QString secondAppKey;    // the second application's key (feature 50)
  QString secondAppId;     // the second application's id (feature 50)
  QString clientSecret;    // the default application's secret
  QString signCredential;  // the netdisk signature credential
};

struct BaiduAccountBindServices {
  baidu::IBaiduRequests *requests = nullptr;
  ISessionFacts *facts = nullptr;
  IToasts *toasts = nullptr;
  IScheduler *scheduler = nullptr;
  BaiduBindSettings settings;
  // A fresh, unguessable "state" for each load (empty: 128 random bits from
  // the system's generator, as hex).
  std::function<QString()> makeState;
};

class BaiduAccountBindViewModel : public QObject {
  Q_OBJECT

 public:
  enum class Navigation { Allow, Refuse };
  enum class State {
    Authorising,  // the OAuth page is up, waiting for a code
    Binding,      // a code was taken; the requests run
    Finished,     // the account is bound
  };

  // The redirect's scheme and host.
  static inline const QString kScheme = QStringLiteral("marvektuvelink");
  static inline const QString kRedirectHost = QStringLiteral("baidu_netdisk");
  static inline const QString kWaiting = QStringLiteral("正在绑定百度网盘，请等待");
  static inline const QString kBound = QStringLiteral("恭喜，绑定百度网盘成功！");
  static inline const QString kOAuthInvalid = QStringLiteral("OAuth无效！");
  static inline const QString kFailed = QStringLiteral("绑定百度网盘失败");

  explicit BaiduAccountBindViewModel(BaiduAccountBindServices services, QObject *parent = nullptr);

  // Where toasts go (the window's view).
  void setContainer(QObject *container) { m_container = container; }

  State state() const { return m_state; }
  // From the code's capture until a failure or the account server's answer
  // (on the device's road, until its bind answers).
  bool isWaiting() const { return m_waiting; }
  // The address of the current load (with its state); empty before load().
  QUrl url() const { return m_url; }

  // Starts over: a fresh state, loadPage() with the authorisation address.
  // A page that has not finished loading 60 s later is stopped (stopPage()).
  void load();
  // The web page's navigation (links, script, meta refresh and HTTP
  // redirects alike) to url, in the main frame or a frame inside it.
  Navigation navigationRequested(const QUrl &url, bool isMainFrame);
  // The main frame finished loading url; a failure is logged without the
  // address's query.
  void loadFinished(bool ok, const QUrl &url);

  // The steps that follow a captured code, by themselves for the callers
  // that hold a code (the code exchange) or a bound device (the checks).
  void doRefreshBaiduTokenWithCode(const QString &code);
  void doBindAccountMulti();
  void doBaiduMultiRequest();

 signals:
  void loadPage(const QUrl &url);
  void stopPage();
  // The binding finished: the window closes and tells its opener.
  void finished();

 private:
  bool secondApp() const;
  QUrl authorizeUrl() const;
  bool isOAuthSite(const QUrl &url) const;
  // The binding belongs to the session current when its first request was
  // sent (`generation`, 0 without the session port). An answer that lands
  // after that session ended stops it: nothing is written, nothing more is
  // asked, the window reports no binding.
  quint64 sessionGeneration() const;
  bool sessionEnded(quint64 generation);
  void onToken(const baidu::BaiduResult &result, quint64 generation);
  void registerDevice(const QString &token, quint64 generation);
  void onServerBind(const baidu::BaiduResult &result, quint64 generation);
  void checkBinding(quint64 generation);
  void bindAccountMulti(quint64 generation);
  void checkDeviceBinding(quint64 generation);
  void onBindingInfo(const baidu::BaiduResult &result, quint64 generation);
  void onUserInfo(const baidu::BaiduResult &result, quint64 generation);
  void finish();
  // Ends the waiting and takes codes again: the HUD goes, then text (or a
  // general failure text) is toasted on the window.
  void fail(const QString &text);
  void showFailure(const QString &text);
  void toast(const QString &text);
  void writeUser(quint64 generation, const std::function<void(UserInfo &)> &change);

  BaiduAccountBindServices m_services;
  QPointer<QObject> m_container;
  State m_state = State::Authorising;
  bool m_waiting = false;
  QString m_sentState;
  QUrl m_url;
  std::optional<quint64> m_loadTimer;
};
