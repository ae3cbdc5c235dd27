/*
 * Plays the outside partners of the sign-in code at two levels. At the network level, requests
 * travel over a real HTTPS connection to prepared replies, after the client's settings and Qt's
 * default TLS configuration have been pointed at the fake. At the interface level, a request
 * merely stores its completion in a queue and nothing moves until the test answers it, so the test
 * decides order and delay. Calls that would open sheets or start connections become short text
 * lines that a test compares with the expected list.
 */
#pragma once
// Shared pieces of the sign-in tests: a fake account server over HTTPS on
// 127.0.0.1 with its routes for the sign-in requests, a scripted in-memory
// ISignInServer for the control-flow cases, and recording routes.

#include "common/DRVUserDefault.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/SessionSandbox.h"
#include "fakes/TestCertificateAuthority.h"
#include "ui/model/signin/NetworkStatusMonitor.h"
#include "ui/model/signin/SignInPorts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

namespace signintest {

// Wraps the data in the success shape of the account server's replies. It takes an object, so a
// route whose data is an array has to build its reply by hand.
inline QByteArray envelope(const QJsonObject &data) {
  return QJsonDocument(QJsonObject{{"result", true}, {"data", data}}).toJson(QJsonDocument::Compact);
}

inline QJsonObject loginData() {
  return QJsonObject{
      {"access_token", "AT-web-1"},
      {"refresh_token", "RT-web-1"},
      {"at_expires_in", 7200},
      {"devices", QJsonArray{QJsonObject{{"sn", "W47Q1"}}, QJsonObject{{"sn", "W47Q2"}}}},
      {"vozazir", QJsonObject{{"username", "vz-user"}, {"password", "vz-secret"}}},
      {"user", QJsonObject{{"uid", "10086"},
                           {"invitor", "7"},
                           {"nickname", "Ann"},
                           {"nation", "86"},
                           {"avatar", "native://avatars/a.png"},
                           {"model", 5},
                           {"product", "K1"}}},
  };
}

// The account server: "/drvserver" under an HTTPS fake on 127.0.0.1, trusted
// through Qt's default configuration while the object lives.
class FakeAccountServer {
 public:
  FakeAccountServer() : m_server(m_authority) {
    // The default configuration is shared by the whole process. The old one is kept so that the
    // destructor can put it back and later tests do not go on trusting this authority.
    m_previousSsl = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(m_authority.trustingConfiguration());
    applySettings();
    // Codes are numbered from C1, so a test can tell a second code from the first. The lock covers
    // the counter and the state queue, which the handlers share with queueStates.
    m_server.route("POST", kNewCode, [this](const testkit::RecordedRequest &) {
      std::lock_guard lock(m_mutex);
      return testkit::Reply::json(envelope({{"code", QStringLiteral("C%1").arg(++m_codes)}}));
    });
    // A request uses up one queued state. When the queue is empty the answer is state 0, so a
    // client that keeps polling simply stays waiting.
    m_server.route("GET", kCodeState, [this](const testkit::RecordedRequest &) {
      std::lock_guard lock(m_mutex);
      if (m_states.empty()) return testkit::Reply::json(envelope({{"state", 0}}));
      QJsonObject next = m_states.front();
      m_states.pop_front();
      return testkit::Reply::json(envelope(next));
    });
    m_server.route("GET", kTicketLogin, testkit::Reply::json(envelope(loginData())));
    m_server.route(
        "GET", kDevices,
        testkit::Reply::json(
            QJsonDocument(QJsonObject{{"result", true}, {"data", QJsonArray{QJsonObject{{"sn", "W47Q1"}}}}})
                .toJson(QJsonDocument::Compact)));
  }
  ~FakeAccountServer() { QSslConfiguration::setDefaultConfiguration(m_previousSsl); }

  // Points the client's settings at this server (again after a fresh settings store).
  void applySettings() {
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_server.baseUrl());
    DRVUserDefault::setValue(QStringLiteral("APP_ID"), QStringLiteral("test-app"));
    DRVUserDefault::setValue(QStringLiteral("APP_KEY"), QStringLiteral("test-key"));
    DRVUserDefault::setValue(QStringLiteral("SERVER_SIGN_CONSTANT"), QStringLiteral("0123456789"));
    DRVUserDefault::setValue(QStringLiteral("SERVER_QR_WORD"), QStringLiteral("testword"));
  }

  // The next answers to the state request, in order (then "state" 0).
  void queueStates(std::initializer_list<QJsonObject> states) {
    std::lock_guard lock(m_mutex);
    // States are appended here and taken from the front, so a second call extends the script
    // instead of replacing it.
    for (const QJsonObject &s : states) m_states.push_back(s);
  }
  testkit::FakeHttpServer &http() { return m_server; }
  const testkit::TestCertificateAuthority &authority() const { return m_authority; }

  static inline const QString kNewCode = QStringLiteral("/drvserver/api/v1/auth/gen/code");
  static inline const QString kCodeState = QStringLiteral("/drvserver/api/v1/auth/code");
  static inline const QString kTicketLogin = QStringLiteral("/drvserver/api/v2/oauth/marvek");
  static inline const QString kDevices = QStringLiteral("/drvserver/api/v1/user/devices");

 private:
  // Must stay above m_server, whose constructor takes it: members are built in the order of
  // declaration and destroyed in reverse.
  testkit::TestCertificateAuthority m_authority;
  testkit::FakeHttpServer m_server;
  QSslConfiguration m_previousSsl;
  std::mutex m_mutex;
  std::deque<QJsonObject> m_states;
  int m_codes = 0;
};

// Completions held until the test answers them.
class ScriptedSignInServer : public ISignInServer {
 public:
  // One unanswered request: the name of the method, its code or token (empty for newCode), and the
  // completion to run.
  struct Call {
    QString what;
    QString argument;
    SignInCompletion done;
  };
  void newCode(SignInCompletion done) override { m_calls.push_back({"newCode", {}, std::move(done)}); }
  void codeState(const QString &code, SignInCompletion done) override {
    m_calls.push_back({"codeState", code, std::move(done)});
  }
  void loginWithCode(const QString &code, SignInCompletion done) override {
    m_calls.push_back({"loginWithCode", code, std::move(done)});
  }
  void deviceList(const QString &token, SignInCompletion done) override {
    m_calls.push_back({"deviceList", token, std::move(done)});
  }
  // Answers the oldest open call of that kind (or the one `skip` calls later).
  bool answer(const QString &what, const QJsonValue &data, const QString &message = QStringLiteral("msg"),
              int skip = 0) {
    for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
      // The skip count drops only on calls of the wanted kind, because || stops at a different
      // name. With newCode, codeState A, codeState B and a skip of 1, A uses up the skip and B is
      // answered.
      if (it->what != what || skip-- > 0) continue;
      // The call is taken out of the queue before its completion runs. A completion may send the
      // next request, as a new code starts its poll, and that push would invalidate the iterator.
      Call call = std::move(*it);
      m_calls.erase(it);
      call.done(data, message);
      return true;
    }
    // False means that no such call was open, so tests assert the result to prove that the request
    // had been sent.
    return false;
  }
  // Answered calls are erased, so this counts requests still waiting, not requests ever made.
  int open(const QString &what) const {
    return static_cast<int>(
        std::count_if(m_calls.begin(), m_calls.end(), [&](const Call &c) { return c.what == what; }));
  }
  QStringList arguments(const QString &what) const {
    QStringList out;
    for (const Call &c : m_calls)
      if (c.what == what) out << c.argument;
    return out;
  }

 private:
  std::deque<Call> m_calls;
};

// The mode is written as its enum number and the flag as 0 or 1, giving lines such as "web 2" or
// "local 0". Renumbering WebSignOnMode would change the texts the tests expect.
class RecordingRoutes : public ISignInRoutes {
 public:
  void openWebSignOn(WebSignOnMode mode) override {
    calls << QStringLiteral("web %1").arg(static_cast<int>(mode));
  }
  void openLocalMode(bool isAuto) override { calls << QStringLiteral("local %1").arg(isAuto); }
  void closeSignInWindow() override { calls << QStringLiteral("close"); }
  QStringList calls;
};

class RecordingRoads : public ISignOnRoads {
 public:
  void connectAfterQrSignIn(const QJsonValue &devices, const QString &message) override {
    // The devices are written as compact JSON. A value that is not an array turns into an empty
    // one, so null is recorded as [].
    calls << QStringLiteral("connect %1 %2")
                 .arg(QString::fromUtf8(QJsonDocument(devices.toArray()).toJson(QJsonDocument::Compact)),
                      message);
  }
  void resumeTunnelSession(const UserInfo &record) override {
    calls << QStringLiteral("resume %1").arg(record.PPTUrl().value_or(QString()));
    // The base URL is kept beside the log line, which shows just the PPTUrl. An absent value is
    // stored as empty text in both.
    resumedBaseUrl = record.baseUrl().value_or(QString());
  }
  void linkTunnel(const QString &sid, std::function<void(const QString &address)> done) override {
    calls << QStringLiteral("link ") + sid;
    // The link stays open until the test calls the stored function with an address, so other
    // events can be placed in between.
    links.push_back(std::move(done));
  }
  void showDeviceList() override { calls << QStringLiteral("deviceList"); }
  void openInBrowser(const QUrl &url) override { calls << QStringLiteral("browser ") + url.toString(); }
  void closeSheet() override { calls << QStringLiteral("closeSheet"); }
  QStringList calls;
  QString resumedBaseUrl;
  std::deque<std::function<void(const QString &)>> links;  // open tunnel links, oldest first
};

// A network-status monitor the test drives: it records start and stop and
// hands the status the test delivers to the installed handler.
class FakeNetworkStatus : public INetworkStatusMonitor {
 public:
  void start(Handler handler) override {
    ++starts;
    m_handler = std::move(handler);
  }
  void stop() override {
    ++stops;
    // Dropping the handler makes a later deliver do nothing and started() return false, while the
    // two counters keep their totals.
    m_handler = nullptr;
  }
  bool started() const { return static_cast<bool>(m_handler); }
  // Delivers a status to the handler, if one is installed.
  void deliver(NetworkStatus status) {
    // The handler is copied first because it may call stop(), which clears m_handler and would
    // destroy the function while it runs.
    Handler handler = m_handler;
    if (handler) handler(status);
  }
  int starts = 0;
  int stops = 0;

 private:
  Handler m_handler;
};

}  // namespace signintest
