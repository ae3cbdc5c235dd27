#pragma once
// Test kit for device operations: a fake device (one server per suite), a
// signed-in session pointing at it, a counter standing in for the token
// keeper, a server that accepts and never answers (for time-outs), and a
// completion sink that turns any operation's result into JSON so that tables
// of cases can compare results of every type.
//
//   DeviceCapture got;
//   manager.doRenameFile("/a", "b", got.sink());
//   ASSERT_TRUE(got.wait());
//   EXPECT_EQ(got.text, "文件重命名成功");

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeTokenRefresher.h"
#include "fakes/SessionSandbox.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/DeviceCall.h"
#include "network/Manager/FileAttributeInfo.h"
#include "network/Manager/NetworkFileManager.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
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

inline std::string show(const QJsonValue &value) {
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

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

// A signed-in session on a fake device shared by the suite.
class DeviceTest : public ::testing::Test {
 public:
  static constexpr const char *kSession = "tok-1";

  static void SetUpTestSuite() {
    s_device = new testkit::FakeHttpServer();
    waitUntilServing(*s_device);
  }
  static void TearDownTestSuite() {
    delete s_device;
    s_device = nullptr;
  }

 protected:
  void SetUp() override {
    m_sandbox = std::make_unique<testkit::SessionSandbox>();
    device().clearRoutes();
    device().clearRequests();
    signIn(device().baseUrl(), 5020801);
    m_keeper = std::make_shared<testkit::FakeTokenRefresher>();
    TokenRefresher::setShared(m_keeper);
  }
  void TearDown() override {
    TokenRefresher::setShared(nullptr);
    NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(1000));
    m_sandbox.reset();
  }

  static testkit::FakeHttpServer &device() { return *s_device; }

  static void signIn(const QString &baseUrl, qint64 sysVerno) {
    UserInfo record;
    record.setBaseUrl(baseUrl);
    record.setSession(QString::fromUtf8(kSession));
    record.setSysVerno(sysVerno);
    record.setLoginStat(2);
    DRVGlobalInfo::setGlobalUserInfo(record);
  }

  int refreshes() const { return m_keeper->requests(); }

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

 private:
  static void waitUntilServing(const testkit::FakeHttpServer &server) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /__ready HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(socket.waitForReadyRead(5000));
  }

  static inline testkit::FakeHttpServer *s_device = nullptr;
  std::unique_ptr<testkit::SessionSandbox> m_sandbox;
  std::shared_ptr<testkit::FakeTokenRefresher> m_keeper;
};

}  // namespace devicetest
