#pragma once
// The device test kit: a fake device (one server per suite, made anew when a
// test stopped it), a private session sandbox with a signed-in session
// pointing at the device, a counter standing in for the token keeper, a
// server that accepts and never answers (for time-outs), a completion sink
// that turns any operation's result into JSON so that tables of cases can
// compare results of every type, and one row type with a fixture that runs a
// row of a manager's operation table.
//
//   DeviceCapture got;
//   manager.doRenameFile("/a", "b", got.sink());
//   ASSERT_TRUE(got.wait());
//   EXPECT_EQ(got.text, "文件重命名成功");

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeTokenRefresher.h"
#include "fakes/ServerReady.h"
#include "fakes/SessionSandbox.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/call/DeviceCall.h"
#include "network/Manager/files/FileAttributeInfo.h"
#include "network/Manager/files/NetworkFileManager.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// Readable failure output for JSON values.
inline void PrintTo(const QJsonValue &value, std::ostream *os) {
  *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonObject &value, std::ostream *os) {
  *os << QJsonDocument(value).toJson(QJsonDocument::Compact).toStdString();
}

namespace devicetest {

inline QJsonValue json(const char *text) {
  if (!text) return QJsonValue(QJsonValue::Undefined);
  // Wrapped so that scalars parse as well.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
  EXPECT_TRUE(doc.isArray()) << "bad JSON in a test table: " << text;
  return doc.array().first();
}

inline QJsonObject object(const char *text) {
  return json(text).toObject();
}

// Case tables write "nothing" as nullptr.
inline std::optional<QJsonValue> jsonOrNothing(const char *text) {
  return text ? std::optional<QJsonValue>(object(text)) : std::nullopt;
}
inline std::optional<QString> textOrNothing(const char *text) {
  return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

inline std::string show(const QJsonValue &value) {
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// A successful reply most table rows script, and its "data".
constexpr const char *kDataReply = R"({"result":true,"data":{"x":1}})";
constexpr const char *kData = R"({"x":1})";

// ---- Results as JSON ----------------------------------------------------------

inline QJsonValue toJson(const QJsonValue &v) {
  return v;
}
inline QJsonValue toJson(const QJsonObject &v) {
  return v;
}
inline QJsonValue toJson(const QJsonArray &v) {
  return v;
}
inline QJsonValue toJson(const QString &v) {
  return v;
}
inline QJsonValue toJson(const std::optional<QString> &v) {
  return v ? QJsonValue(*v) : QJsonValue();
}
// A record by what tells the decoders and entries apart.
inline QJsonValue toJson(const FileAttributeInfoPtr &r) {
  if (!r) return QJsonValue();
  return QJsonObject{{"path", toJson(r->fullName)}, {"sid", r->sid}, {"fid", r->fid}};
}
inline QJsonValue toJson(const FileRecords &records) {
  QJsonArray out;
  for (const auto &r : records) out.append(toJson(r));
  return out;
}
inline QJsonValue toJson(const FilePage &page) {
  QJsonObject out{{"files", toJson(page.files)}};
  if (page.page) out.insert("page", *page.page);
  if (page.pages) out.insert("pages", *page.pages);
  return out;
}
inline QJsonValue toJson(const QList<ShareUserInfo> &users) {
  QJsonArray out;
  for (const auto &u : users)
    out.append(QJsonObject{{"uid", toJson(u.userId)}, {"username", toJson(u.userName)}});
  return out;
}
inline QJsonValue toJson(const QList<TagInfo> &tags) {
  QJsonArray out;
  for (const auto &t : tags)
    out.append(QJsonObject{{"id", t.id}, {"uid", t.uid}, {"name", toJson(t.name)}, {"color", t.color}});
  return out;
}

// What a completion received. Safe to fill from any thread.
struct DeviceCapture {
  std::atomic<int> calls{0};
  std::atomic<bool> onMainThread{false};
  std::optional<QJsonValue> result;  // nothing: the completion got no result
  std::optional<QString> text;

  // Converts to the completion of any operation.
  struct Sink {
    DeviceCapture *capture;
    template <typename R>
    operator DeviceCompletion<R>() const {
      DeviceCapture *c = capture;
      return [c](std::optional<R> result, std::optional<QString> text) {
        c->result = result ? std::optional<QJsonValue>(toJson(*result)) : std::nullopt;
        c->text = std::move(text);
        c->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++c->calls;
      };
    }
  };
  Sink sink() { return Sink{this}; }

  bool wait(int timeoutMs = 10000) {
    const bool ok = testkit::waitUntil([this] { return calls > 0; }, timeoutMs);
    EXPECT_TRUE(ok) << "completion not called";
    return ok;
  }
};

// Accepts connections and never answers: every request to it times out.
class SilentServer {
 public:
  SilentServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket *s = m_server.nextPendingConnection()) s->setParent(&m_server);
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

 private:
  QTcpServer m_server;
};

// What one operation must have sent (its only request) and what its
// completion must have received.
struct ExpectedExchange {
  const char *path;
  const char *method;  // nullptr: no "method" key
  bool session;        // the session token goes along
  const char *params;  // the exact "params" object; nullptr: no "params" key
  const char *result;  // the result as JSON; nullptr: no result
  std::optional<QString> text;
};

constexpr const char *kSession = "tok-1";
constexpr qint64 kSysVerno = 5020801;

// What the signed-in session record holds besides its device address.
struct SignedIn {
  QString session = QString::fromUtf8(kSession);
  qint64 sysVerno = kSysVerno;
  QString model;
};

// A signed-in session on a fake device shared by the suite.
class DeviceTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { s_device = startDevice(); }
  static void TearDownTestSuite() {
    delete s_device;
    s_device = nullptr;
  }

 protected:
  void SetUp() override {
    LogHelpers::setSwitch(nullptr);
    m_sandbox = std::make_unique<testkit::SessionSandbox>();
    if (!device().isRunning()) {  // an earlier test stopped it
      delete s_device;
      s_device = startDevice();
    }
    device().clearRoutes();
    device().clearRequests();
    signIn(address());
    m_keeper = std::make_shared<testkit::FakeTokenRefresher>();
    TokenRefresher::setShared(m_keeper);
  }
  void TearDown() override {
    TokenRefresher::setShared(nullptr);
    NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(1000));
    LogHelpers::setSwitch(nullptr);
    m_sandbox.reset();
  }

  static testkit::FakeHttpServer &device() { return *s_device; }
  static QString address() { return device().baseUrl(); }

  // Makes the current session record one of the device at baseUrl.
  static void signIn(const QString &baseUrl, const SignedIn &signedIn = {}) {
    UserInfo record;
    record.setBaseUrl(baseUrl);
    record.setSession(signedIn.session);
    record.setSysVerno(signedIn.sysVerno);
    if (!signedIn.model.isEmpty()) record.setModel(signedIn.model);
    record.setUid(QStringLiteral("u-7"));
    record.setAdmin(1);
    record.setLoginStat(2);
    DRVGlobalInfo::setGlobalUserInfo(record);
  }

  // No current session record.
  static void signOut() { DRVGlobalInfo::setGlobalUserInfo(nullptr); }

  // Time-outs in milliseconds instead of seconds, for the time-out cases.
  static void shortTimeouts() {
    NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(25));
  }

  int refreshes() const { return m_keeper->requests(); }
  testkit::FakeTokenRefresher &keeper() { return *m_keeper; }

  // Runs a call on a worker thread (as blocking operations must be) and
  // processes events until it has returned.
  static void runOnWorker(const std::function<void()> &call) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      call();
      returned = true;
    });
    EXPECT_TRUE(testkit::waitUntil([&] { return returned.load(); }, 10000));
    worker.join();
  }

  // Calls an operation (on a worker when it blocks, that is returns only after
  // its completion ran) and waits for its completion, which must come exactly
  // once on the main thread.
  template <typename Manager, typename Call>
  static void runOperation(Manager &manager, const Call &call, DeviceCapture &got, bool blocking = false) {
    if (blocking) {
      runOnWorker([&] {
        call(manager, got.sink());
        EXPECT_EQ(got.calls, 1);  // returned only after the completion ran
      });
    } else {
      call(manager, got.sink());
    }
    ASSERT_TRUE(got.wait());
    testkit::spin(5);
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(got.onMainThread);
  }

  // Checks the one request the device received and what the completion got.
  static void expectExchange(const DeviceCapture &got, const ExpectedExchange &expected) {
    ASSERT_EQ(device().requestCount(), 1);
    const testkit::RecordedRequest sent = device().lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, expected.path);
    const QJsonObject body = sent.jsonObject();
    EXPECT_EQ(body.contains("method"), expected.method != nullptr);
    if (expected.method) {
      EXPECT_EQ(body.value("method").toString(), expected.method);
    }
    EXPECT_EQ(body.contains("session"), expected.session);
    if (expected.session) {
      EXPECT_EQ(body.value("session").toString(), kSession);
    }
    EXPECT_EQ(body.contains("params"), expected.params != nullptr);
    if (expected.params) {
      EXPECT_EQ(body.value("params"), object(expected.params)) << show(body.value("params"));
    }
    EXPECT_EQ(got.result.has_value(), expected.result != nullptr) << (got.result ? show(*got.result) : "");
    if (got.result && expected.result) {
      EXPECT_EQ(*got.result, json(expected.result)) << show(*got.result);
    }
    EXPECT_EQ(got.text, expected.text);
  }

 private:
  // A server stopped before its loop ran would not stop; the device is
  // serving before any test may stop it.
  static testkit::FakeHttpServer *startDevice() {
    auto *server = new testkit::FakeHttpServer();
    testkit::waitUntilServing(*server);
    return server;
  }

  static inline testkit::FakeHttpServer *s_device = nullptr;
  std::unique_ptr<testkit::SessionSandbox> m_sandbox;
  std::shared_ptr<testkit::FakeTokenRefresher> m_keeper;
};

// A manager's operation as a table row calls it, for any manager:
//   DEVICE_CALL(doRenameFile("/a", "b", done))
#define DEVICE_CALL(...) [](auto &m, ::devicetest::DeviceCapture::Sink done) { m.__VA_ARGS__; }

// One row of a manager's operation table: the call, the one request it must
// send, a successful reply and what the completion receives from it. `More`
// is what the suite's own cases need of a row (failure words and forms,
// flags); it is value-initialised when a row leaves it out.
template <typename Manager, typename More>
struct OperationRow {
  const char *name;
  std::function<void(Manager &, DeviceCapture::Sink)> call;
  const char *path;
  const char *method;   // nullptr: no "method" key
  const char *params;   // the exact "params" object; nullptr: no "params" key
  const char *reply;    // a successful reply
  const char *result;   // what the completion receives from it; nullptr: nothing
  const char *success;  // its text; nullptr: no text
  More more{};
  bool blocking = false;  // the call returns only after its completion ran
  friend void PrintTo(const OperationRow &row, std::ostream *os) { *os << row.name; }
};

// A suite over a table of one manager's operations (rows of
// OperationRow<Manager, More>), one row a test. A row's `more` with a
// `session` member says whether the session token goes along (otherwise it
// does). Base is DeviceTest or a fixture derived from it.
template <typename Manager, typename More, typename Base = DeviceTest>
class DeviceOperationTest : public Base, public ::testing::WithParamInterface<OperationRow<Manager, More>> {
 protected:
  using Row = OperationRow<Manager, More>;

  static bool sendsSession(const Row &row) {
    if constexpr (requires { row.more.session; })
      return row.more.session;
    else
      return true;
  }

  // Runs the row's operation against its successful reply and checks the
  // request it sent and what its completion received.
  void expectTheRowsExchange() {
    const Row &row = this->GetParam();
    DeviceCapture got;
    runWithReply(got, testkit::Reply::json(QByteArray(row.reply)));
    Base::expectExchange(
        got, {row.path, row.method, sendsSession(row), row.params, row.result, textOrNothing(row.success)});
  }

  // Runs the row's operation and waits for its completion.
  void run(DeviceCapture &got) {
    Base::runOperation(m_manager, this->GetParam().call, got, this->GetParam().blocking);
  }
  // The same with the device answering reply.
  void runWithReply(DeviceCapture &got, testkit::Reply reply) {
    Base::device().route("POST", this->GetParam().path, std::move(reply));
    run(got);
  }
  // The same against a device that never answers, with the time-out unit cut
  // so that the request times out at once.
  void runTimingOut(DeviceCapture &got) {
    SilentServer silent;
    Base::signIn(silent.baseUrl());
    NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(1));
    run(got);
  }
  // Runs the row's operation against a bad HTTP status (503 with a text body),
  // then against a device that never answers: each must give no result and
  // the text given.
  void expectTransportFailures(const QString &badStatusText, const QString &timeoutText) {
    {
      SCOPED_TRACE("bad status");
      DeviceCapture got;
      runWithReply(got, testkit::Reply::text("busy", 503));
      EXPECT_FALSE(got.result.has_value());
      EXPECT_EQ(got.text, badStatusText);
    }
    {
      SCOPED_TRACE("time-out");
      DeviceCapture got;
      runTimingOut(got);
      EXPECT_FALSE(got.result.has_value());
      EXPECT_EQ(got.text, timeoutText);
    }
  }
  // Runs the row's operation with no current session: its completion must
  // come once, before the call returns, and nothing may be sent.
  void runWithoutSession(DeviceCapture &got) {
    Base::signOut();
    const auto call = [&] {
      this->GetParam().call(m_manager, got.sink());
      EXPECT_EQ(got.calls, 1);  // before the call returned
    };
    if (this->GetParam().blocking)
      Base::runOnWorker(call);
    else
      call();
    testkit::spin(5);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(Base::device().requestCount(), 0);
  }

  Manager m_manager;
};

}  // namespace devicetest
