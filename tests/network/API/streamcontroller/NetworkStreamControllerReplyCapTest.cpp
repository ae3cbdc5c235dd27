// A request's own reply cap and where a long reply is decoded. A request
// reads its answer only up to the cap its caller gave (within the exchange's
// limit), whatever the status: past it the request fails with -1103 and the
// connection is closed. A reply longer than kBackgroundParseBytes is counted
// and decoded by the background runner, and still completes once, on the
// main thread. The fake server makes its bodies as they are sent, so what it
// sent shows what the client read.
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/ProcessMemory.h"
#include "fakes/ServerReady.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace NetworkStreamControllerReplyCapTestFile {  // own names in a unity batch

using testkit::FakeHttpServer;
using testkit::StreamedReply;
using Ctrl = NetworkStreamController;

namespace {

constexpr int kWaitMs = 30000;
constexpr qint64 kCap = 64 * 1024;
// What a client that stops at the cap lets the server send at most: the cap,
// Qt's read-ahead and the sockets' buffers, with room to spare.
constexpr qint64 kBoundedSend = 16 * 1024 * 1024;

using Done = testkit::Completion<std::optional<QJsonValue>, std::optional<TransportError>>;

// A background runner that runs each job on a thread of its own and counts
// the jobs and where they ran.
class CountingRunner {
 public:
  CountingRunner() {
    Ctrl::setBackgroundRunner([this](std::function<void()> job) {
      std::lock_guard g(m_lock);
      ++m_jobs;
      m_threads.emplace_back([this, job = std::move(job)] {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++m_offMain;
        job();
      });
    });
  }
  ~CountingRunner() {
    Ctrl::setBackgroundRunner(
        [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); });
    std::lock_guard g(m_lock);
    for (std::thread &t : m_threads) t.join();
  }
  int jobs() {
    std::lock_guard g(m_lock);
    return m_jobs;
  }
  int offMain() const { return m_offMain.load(); }

 private:
  std::mutex m_lock;
  int m_jobs = 0;
  std::atomic<int> m_offMain{0};
  std::vector<std::thread> m_threads;
};

class NetworkStreamControllerReplyCapTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::waitUntilServing(m_server); }
  void TearDown() override { Ctrl::setValueLimitForTesting(0); }

  FakeHttpServer m_server;
};

enum class Api { JsonPost, JsonGet, JsonTimeoutPost, Form, FormArray };

void start(const Ctrl::Ptr &ctrl, Api api, const QString &url, Done &done, qint64 cap) {
  const QJsonObject fields{{QStringLiteral("method"), QStringLiteral("mkdir")}};
  switch (api) {
    case Api::JsonPost:
      return ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, fields, done.callback(), cap);
    case Api::JsonGet:
      return ctrl->startJSONRequestWithMethod(QStringLiteral("get"), url, fields, done.callback(), cap);
    case Api::JsonTimeoutPost:
      return ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, 40, fields, done.callback(), cap);
    case Api::Form:
      return ctrl->startFormRequestWithMethod(QStringLiteral("post"), url, fields, done.callback(), cap);
    case Api::FormArray:
      return ctrl->startFormRequestWithMethod(QStringLiteral("post"), url, fields, QStringLiteral("k"),
                                              QStringList{QStringLiteral("v")}, done.callback(), cap);
  }
}

// A refusal with status 200 that never ends, on every kind of request: the
// request fails with -1103 and the user's reason as soon as the cap is
// passed (or announced to be), and reads no further.
TEST_F(NetworkStreamControllerReplyCapTest, ARequestReadsNoMoreThanItsOwnCap) {
  const QByteArray head = R"({"result":false,"error":{"code":-40000,"msg":")";
  const struct {
    const char *name;
    Api api;
    bool announce;
  } cases[] = {{"JSON post", Api::JsonPost, false}, {"JSON post, announced", Api::JsonPost, true},
               {"JSON get", Api::JsonGet, false},   {"JSON post with time-out", Api::JsonTimeoutPost, false},
               {"form post", Api::Form, false},     {"multipart form", Api::FormArray, true}};
  const QString path = QStringLiteral("/drvapi/file");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Announced: a length far past the cap; else chunked without end.
    StreamedReply reply = StreamedReply::repeated(head, QByteArray(64 * 1024, 'x'),
                                                  c.announce ? 200ll * 1024 * 1024 : 1ll << 40, c.announce);
    m_server.routeStreamed("*", path, reply);
    const qint64 before = m_server.streamedBytes();
    Done done;
    auto ctrl = Ctrl::initHTTPSession();
    start(ctrl, c.api, m_server.url(path).toString(), done, kCap);
    ASSERT_TRUE(done.wait(kWaitMs));
    testkit::spin(20);
    EXPECT_EQ(done.calls(), 1);
    EXPECT_TRUE(done.onMainThread());
    EXPECT_FALSE(done.arg<0>().has_value());
    ASSERT_TRUE(done.arg<1>().has_value());
    EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum);
    EXPECT_EQ(done.arg<1>()->description, QStringLiteral("resource exceeds maximum size (65536 bytes)"));
    EXPECT_EQ(done.arg<1>()->failureReason, QStringLiteral("回复过大（超过64 KB），已停止接收"));
    EXPECT_EQ(done.arg<1>()->httpStatus, 200);
    EXPECT_LT(m_server.streamedBytes() - before, kBoundedSend) << "the reply was read on past the cap";
  }
}

// Right at its cap a reply still arrives whole, in both framings.
TEST_F(NetworkStreamControllerReplyCapTest, AReplyAtItsCapArrivesWhole) {
  const QByteArray head = R"({"result":false,"pad":")";
  const QByteArray body = head + QByteArray(kCap - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), kCap);
  for (const bool announce : {false, true}) {
    SCOPED_TRACE(announce);
    StreamedReply reply;
    reply.contentLength = announce ? body.size() : -1;
    reply.next = [body](qint64 sent) { return body.mid(sent, 4096); };
    m_server.routeStreamed("POST", QStringLiteral("/drvapi/file"), reply);
    Done done;
    Ctrl::initHTTPSession()->startJSONRequestWithMethod(
        QStringLiteral("post"), m_server.url(QStringLiteral("/drvapi/file")).toString(), QJsonObject(),
        done.callback(), kCap);
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_FALSE(done.arg<1>().has_value()) << done.arg<1>()->description.toStdString();
    ASSERT_TRUE(done.arg<0>().has_value());
    EXPECT_EQ(done.arg<0>()->toObject().value(QStringLiteral("pad")).toString().size(),
              kCap - head.size() - 2);
  }
}

// A request whose cap is a listing's still holds a refusal ("result" false
// or 0, as any top-level member, in any order; the last one when given
// twice) to the small cap. Past the small cap a reply grows only while the
// last "result" read is not false,
// or by the value of a top-level member other than "error" (a listing's
// entries, which a writer that sorts its members puts before "result"); a
// "result" false read after such a member still ends it. Any other reply is
// read as far as the request's own cap allows.
TEST_F(NetworkStreamControllerReplyCapTest, ARefusalIsHeldToTheSmallCapInAnyMemberOrder) {
  enum class Outcome { Read, RefusedEarly, RefusedAtResult };
  const struct {
    const char *name;
    QByteArray head;
    QByteArray tail;
    Outcome outcome;
  } cases[] = {
      {"result false first", R"({"result":false,"error":{"msg":")", R"("}})", Outcome::RefusedEarly},
      {"spaced, result 0 first", " {\n  \"result\" : 0 ,\"error\":{\"msg\":\"", R"("}})",
       Outcome::RefusedEarly},
      {"error first, result false", R"({"error":{"code":-40000,"msg":")", R"("},"result":false})",
       Outcome::RefusedEarly},
      {"error first, result 0.0", R"({"error":{"msg":")", R"("},"result":0.0})", Outcome::RefusedEarly},
      {"long key, then result", R"({")", R"(":1,"result":false})", Outcome::RefusedEarly},
      {"byte order mark, error first", "\xEF\xBB\xBF{\"error\":{\"msg\":\"", R"("},"result":false})",
       Outcome::RefusedEarly},
      {"result true, then false", R"({"result":true,"result":false,"error":{"msg":")", R"("}})",
       Outcome::RefusedEarly},
      {"result: no after a no-break space", R"({"result":"\u00a0no","error":{"msg":")", R"("}})",
       Outcome::RefusedEarly},
      {"result: false after a byte order mark in UTF-8",
       "{\"result\":\"\xEF\xBB\xBF"
       R"(false","error":{"msg":")",
       R"("}})", Outcome::RefusedEarly},
      {"result true first", R"({"result":true,"data":{"msg":")", R"("}})", Outcome::Read},
      {"result false, then true", R"({"result":false,"result":true,"error":{"msg":")", R"("}})",
       Outcome::Read},
      {"result 0.5 first", R"({"result":0.5,"data":{"msg":")", R"("}})", Outcome::Read},
      {"result true first, long error", R"({"result":true,"error":{"msg":")", R"("}})", Outcome::Read},
      {"sorted listing", R"({"data":{"files":[")", R"("]},"error":null,"result":true})", Outcome::Read},
      {"listing, a nested result false", R"({"data":{"result":false,"msg":")", R"("},"result":1})",
       Outcome::Read},
      {"listing with no result", R"({"errno":0,"list":[")", R"("],"guid":0})", Outcome::Read},
      {"sorted long text", R"({"data":")", R"(","result":true})", Outcome::Read},
      {"a list", R"([{"result":false,"msg":")", R"("}])", Outcome::Read},
      {"listing, then result false", R"({"data":{"msg":")", R"("},"result":false})",
       Outcome::RefusedAtResult},
      {"long text, then result \"false\"", R"({"msg":")", R"(","result":" False "})",
       Outcome::RefusedAtResult},
  };
  const QString path = QStringLiteral("/drvapi/file");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Long enough that a refusal read past the small cap shows in what was sent.
    const qint64 kBody = (c.outcome == Outcome::RefusedEarly ? 64 : 3) * Ctrl::kSmallReplyBytes;
    for (const bool announce : {true, false}) {
      SCOPED_TRACE(announce ? "announced" : "chunked");
      StreamedReply reply;
      reply.contentLength = announce ? kBody : -1;
      const QByteArray head = c.head;
      const QByteArray tail = c.tail;
      reply.next = [head, tail, kBody](qint64 sent) -> QByteArray {
        if (sent < head.size()) return head.mid(sent);
        const qint64 padded = kBody - tail.size();
        if (sent < padded) return QByteArray(std::min<qint64>(64 * 1024, padded - sent), 'x');
        return tail.mid(sent - padded);
      };
      m_server.routeStreamed("POST", path, reply);
      const qint64 before = m_server.streamedBytes();
      Done done;
      Ctrl::initHTTPSession()->startJSONRequestWithMethod(QStringLiteral("post"),
                                                          m_server.url(path).toString(), QJsonObject(),
                                                          done.callback(), Ctrl::kMaxReplyBytes);
      ASSERT_TRUE(done.wait(kWaitMs));
      testkit::spin(20);
      if (c.outcome == Outcome::Read) {
        ASSERT_FALSE(done.arg<1>().has_value()) << done.arg<1>()->description.toStdString();
        ASSERT_TRUE(done.arg<0>().has_value());
        EXPECT_EQ(m_server.streamedBytes() - before, kBody);
        continue;
      }
      ASSERT_TRUE(done.arg<1>().has_value());
      EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum);
      EXPECT_EQ(done.arg<1>()->failureReason, QStringLiteral("回复过大（超过1 MB），已停止接收"));
      if (c.outcome == Outcome::RefusedEarly)
        EXPECT_LT(m_server.streamedBytes() - before, kBoundedSend) << "the refusal was read on past the cap";
    }
  }
}

// A refusal of 200 MiB that announces its length buys no memory with it:
// while the client meets it, its resident memory (the kernel's peak) grows
// by less than 8 MiB, whether "error" or "result" comes first.
TEST_F(NetworkStreamControllerReplyCapTest, AnAnnouncedRefusalCostsOnlyWhatWasRead) {
  constexpr qint64 kRefusal = 200ll * 1024 * 1024;
  constexpr qint64 kMostKiB = 8 * 1024;
  const struct {
    const char *name;
    const char *key;  // of the figure recorded
    QByteArray head;
  } cases[] = {
      {"warm-up", "", R"({"result":false,"error":{"msg":")"},
      {"error first", "grewKiBErrorFirst", R"({"error":{"code":-40000,"msg":")"},
      {"error last", "grewKiBErrorLast", R"({"result":false,"error":{"code":-40000,"msg":")"},
  };
  const QString path = QStringLiteral("/drvapi/file");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    m_server.routeStreamed("POST", path,
                           StreamedReply::repeated(c.head, QByteArray(64 * 1024, 'x'), kRefusal, true));
    const qint64 before = testkit::statusKiB("VmRSS:");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(testkit::resetPeak()) << "the process's peak resident size cannot be reset";
    {
      Done done;
      Ctrl::initHTTPSession()->startJSONRequestWithMethod(QStringLiteral("post"),
                                                          m_server.url(path).toString(), QJsonObject(),
                                                          done.callback(), Ctrl::kMaxReplyBytes);
      ASSERT_TRUE(done.wait(kWaitMs));
      ASSERT_TRUE(done.arg<1>().has_value());
      EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum);
      EXPECT_EQ(done.arg<1>()->failureReason, QStringLiteral("回复过大（超过1 MB），已停止接收"));
    }
    // The exchange and its buffers go (and are wiped) before the peak is read.
    testkit::spin(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 grewKiB = testkit::statusKiB("VmHWM:") - before;
    if (std::string_view(c.name) == "warm-up") continue;
    RecordProperty(c.key, std::to_string(grewKiB));
    EXPECT_LT(grewKiB, kMostKiB) << grewKiB << " KiB";
  }
}

// A short reply is decoded where it arrived; a long one by the background
// runner, off the main thread, and its completion still comes once, on the
// main thread, even when the caller let go of the controller at once. A long
// reply of too many values is refused there too.
TEST_F(NetworkStreamControllerReplyCapTest, ALongReplyIsDecodedOffTheMainThread) {
  Ctrl::setValueLimitForTesting(100000);
  const auto list = [](qint64 bytes, const QByteArray &entry) {
    QByteArray out = R"({"result":true,"data":[)";
    while (out.size() < bytes) out += entry + ",";
    out.chop(1);
    return out + "]}";
  };
  const struct {
    const char *name;
    QByteArray body;
    bool background;
    bool refused;
  } cases[] = {
      {"short", list(Ctrl::kBackgroundParseBytes / 2, R"("abcdefghijklmnopqrstuvwxyz")"), false, false},
      {"long", list(4 * Ctrl::kBackgroundParseBytes, R"("abcdefghijklmnopqrstuvwxyz")"), true, false},
      {"long, too many values", list(4 * Ctrl::kBackgroundParseBytes, "1"), true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    m_server.route("POST", QStringLiteral("/drvapi/file"), testkit::Reply::json(c.body));
    CountingRunner runner;
    Done done;
    Ctrl::initHTTPSession()->startJSONRequestWithMethod(
        QStringLiteral("post"), m_server.url(QStringLiteral("/drvapi/file")).toString(), QJsonObject(),
        done.callback(), Ctrl::kMaxReplyBytes);
    ASSERT_TRUE(done.wait(kWaitMs));
    testkit::spin(20);
    EXPECT_EQ(done.calls(), 1);
    EXPECT_TRUE(done.onMainThread());
    EXPECT_EQ(runner.jobs(), c.background ? 1 : 0);
    EXPECT_EQ(runner.offMain(), c.background ? 1 : 0);
    if (c.refused) {
      EXPECT_FALSE(done.arg<0>().has_value());
      ASSERT_TRUE(done.arg<1>().has_value());
      EXPECT_EQ(done.arg<1>()->code, TransportError::kDataLengthExceedsMaximum);
      EXPECT_EQ(done.arg<1>()->description, QStringLiteral("reply holds more than 100000 JSON values"));
    } else {
      ASSERT_FALSE(done.arg<1>().has_value()) << done.arg<1>()->description.toStdString();
      ASSERT_TRUE(done.arg<0>().has_value());
      const QJsonArray data = done.arg<0>()->toObject().value(QStringLiteral("data")).toArray();
      EXPECT_EQ(data.size(), c.body.count("abcdefghijklmnopqrstuvwxyz"));
      EXPECT_EQ(data.first().toString(), QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    }
  }
}

}  // namespace

}  // namespace NetworkStreamControllerReplyCapTestFile
