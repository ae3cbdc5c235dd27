// JSON and form requests of NetworkStreamController against the fake server.
#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/LogCapture.h"
#include "fakes/ServerReady.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>

namespace NetworkStreamControllerTestFile {  // own names in a unity batch

using testkit::FakeHttpServer;
using testkit::Reply;

namespace {

// Generous: the machine may be busy; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

using Done = testkit::Completion<std::optional<QJsonValue>, std::optional<TransportError>>;
using Ctrl = NetworkStreamController;

// Text that doesn't parse, or that isn't a JSON object, gives an empty object rather than a
// failure, so a slip in a raw literal shows up later as missing fields.
QJsonObject obj(const char *json) {
  return QJsonDocument::fromJson(json).object();
}

// Each test runs against a server of its own. The log switch, the login state, the time-out unit
// and the network source are static and outlive a test, so they are put back around it.
class NetworkStreamControllerTest : public ::testing::Test {
 protected:
  // The order matters at the end: requests are cleared after the wait for the server, so that
  // nothing recorded during start-up counts in a test that expects an exact number of requests,
  // such as none for an absent URL.
  void SetUp() override {
    LogHelpers::setSwitch(nullptr);
    DRVGlobalInfo::reset();
    testkit::waitUntilServing(m_server);
    m_server.clearRequests();
  }
  // Undoes what single tests change. A time-out unit of 1 ms left behind would make later requests
  // fail early, and a network source left behind would hold a reference to a local of a test that
  // has ended.
  void TearDown() override {
    LogHelpers::setSwitch(nullptr);
    Ctrl::setTimeoutUnitForTesting(std::chrono::milliseconds(1000));
    Ctrl::setNetworkDisconnectedSource(nullptr);
    DRVGlobalInfo::reset();
  }
  // Waits for the completion and checks that it came once, on the main thread.
  static void finish(Done &done) {
    // A fatal failure here leaves finish() and not the test that called it. A caller that must not
    // go on without a completion wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(done.wait(kWaitMs));
    // The event loop turns a little longer after the first completion, so that a second one would
    // arrive in time to be counted below.
    testkit::spin(20);
    EXPECT_EQ(done.calls(), 1);
    EXPECT_TRUE(done.onMainThread());
  }
  // gtest builds a new fixture for each test, so routes and recorded requests don't carry over
  // from one test to the next.
  FakeHttpServer m_server;
};

// ---- Method choice and envelope ---------------------------------------------

enum class Api { Json, Form, FormArray };
// One row of the method table: what the caller passes in, and what the server must see on the
// wire.
struct MethodCase {
  // Becomes the last part of the test's name, so it must be unique within the table and hold just
  // letters, digits or underscores.
  const char *name;
  Api api;
  const char *method;
  // The verb the server receives, which can differ from the caller's: "put" goes out as GET.
  const char *httpMethod;
  testkit::BodyKind body;
};

class NetworkStreamControllerMethodTest : public NetworkStreamControllerTest,
                                          public ::testing::WithParamInterface<MethodCase> {};

// Starts the same fields through the entry point of the row, then inspects the request the server
// recorded. The reply is fixed and plays no part in the choice of encoding.
TEST_P(NetworkStreamControllerMethodTest, SendsFieldsTheWayTheMethodSays) {
  const MethodCase &c = GetParam();
  // The route takes any verb, so a request sent with the wrong one still gets an answer and fails
  // on the comparison of methods below instead of on a missing route.
  m_server.routePrefix("*", QStringLiteral("/drvapi/"), Reply::json(R"({"result":true})"));
  // The path holds a space, a plus and an ampersand on purpose. In a form body or a query an
  // unescaped "&" would cut the value after "/a b+c", and an unescaped "+" would be read back as a
  // space.
  const QJsonObject fields =
      obj(R"({"method":"list","session":"tok","params":{"cmd":"cp","path":"/a b+c&d"}})");
  Done done;
  auto ctrl = Ctrl::initHTTPSession();
  const QString url = m_server.url(QStringLiteral("/drvapi/v1/file")).toString();
  const QString method = QString::fromLatin1(c.method);
  switch (c.api) {
    case Api::Json:
      ctrl->startJSONRequestWithMethod(method, url, fields, done.callback());
      break;
    case Api::Form:
      ctrl->startFormRequestWithMethod(method, url, fields, done.callback());
      break;
    case Api::FormArray:
      ctrl->startFormRequestWithMethod(method, url, fields, QStringLiteral("hashes"),
                                       {QStringLiteral("h1"), QStringLiteral("h 2")}, done.callback());
      break;
  }
  finish(done);
  ASSERT_FALSE(done.arg<1>().has_value());
  EXPECT_EQ(done.arg<0>()->toObject().value(QStringLiteral("result")).toBool(), true);

  const auto req = m_server.lastRequest();
  EXPECT_EQ(req.method, QByteArray(c.httpMethod));
  EXPECT_EQ(req.bodyKind, c.body);
  // Chosen by the expected body and not by the entry point, because one entry point can lead to
  // several encodings: a form request is a form body with "post" but a bare query with "POST".
  switch (c.body) {
    case testkit::BodyKind::Json:
      // A JSON body keeps the nesting, so the whole object can be compared at once; the other
      // encodings flatten it.
      EXPECT_EQ(req.jsonObject(), fields);
      EXPECT_EQ(req.header("Content-Type"), QByteArray("application/json"));
      break;
    case testkit::BodyKind::Form:
      // A nested member is flattened to a bracketed name: "path" inside "params" travels as
      // "params[path]".
      EXPECT_EQ(req.form.value(QStringLiteral("params[path]")), QStringLiteral("/a b+c&d"));
      EXPECT_EQ(req.form.value(QStringLiteral("session")), QStringLiteral("tok"));
      break;
    case testkit::BodyKind::Multipart: {
      QStringList names;
      for (const auto &part : req.parts) names << part.name;
      // QJsonObject keeps its keys sorted, so "session" comes after "params" here although the
      // literal above names it earlier. The array follows the fields, with one part per element
      // under the same repeated name.
      EXPECT_EQ(names, (QStringList{QStringLiteral("method"), QStringLiteral("params[cmd]"),
                                    QStringLiteral("params[path]"), QStringLiteral("session"),
                                    QStringLiteral("hashes"), QStringLiteral("hashes")}));
      // Parts 0 to 3 are the fields and 4 and 5 the array's elements, so index 5 is the second
      // hash; its space arrives unescaped.
      EXPECT_EQ(req.parts[5].data, QByteArray("h 2"));
      break;
    }
    default:  // GET: the fields travel in the query, the array does not
      EXPECT_EQ(req.query.value(QStringLiteral("params[path]")), QStringLiteral("/a b+c&d"));
      EXPECT_EQ(req.query.value(QStringLiteral("method")), QStringLiteral("list"));
      EXPECT_FALSE(req.query.contains(QStringLiteral("hashes")));
      break;
  }
}

// JSON requests take "post" in either case, form requests just in lower case; the other spellings
// in the table end as GET without a body. A change that made the two comparisons alike would break
// FormPostUpperIsGet or JsonPostUpper.
INSTANTIATE_TEST_SUITE_P(
    Methods, NetworkStreamControllerMethodTest,
    ::testing::Values(MethodCase{"JsonPostLower", Api::Json, "post", "POST", testkit::BodyKind::Json},
                      MethodCase{"JsonPostUpper", Api::Json, "POST", "POST", testkit::BodyKind::Json},
                      MethodCase{"JsonOther", Api::Json, "put", "GET", testkit::BodyKind::None},
                      MethodCase{"FormPost", Api::Form, "post", "POST", testkit::BodyKind::Form},
                      MethodCase{"FormPostUpperIsGet", Api::Form, "POST", "GET", testkit::BodyKind::None},
                      MethodCase{"FormArrayPost", Api::FormArray, "post", "POST",
                                 testkit::BodyKind::Multipart},
                      MethodCase{"FormArrayGet", Api::FormArray, "get", "GET", testkit::BodyKind::None}),
    [](const auto &info) { return std::string(info.param.name); });

// A null URL is neither an error nor a reply: the callback gets two empty values. It also runs
// synchronously, unlike the failures of a started request, so no event loop is needed before the
// checks.
TEST_F(NetworkStreamControllerTest, AbsentUrlCompletesAtOnceWithNothing) {
  auto ctrl = Ctrl::initHTTPSession();
  Done json, form;
  ctrl->startJSONRequestWithMethod(QStringLiteral("post"), QString(), QJsonObject(), json.callback());
  ctrl->startFormRequestWithMethod(QStringLiteral("post"), QString(), QJsonObject(), form.callback());
  EXPECT_EQ(json.calls(), 1);  // inside the call, not later
  EXPECT_EQ(form.calls(), 1);
  EXPECT_FALSE(json.arg<0>().has_value());
  EXPECT_FALSE(json.arg<1>().has_value());
  EXPECT_EQ(m_server.requestCount(), 0);
}

// ---- Time-outs ----------------------------------------------------------------

struct TimeoutCase {
  const char *name;
  // Raw JSON text, turned into the request's fields by obj().
  const char *fields;
  int callerTimeout;  // -1: the variant without a time-out
  int expected;
};

// Adds the table's row to the shared fixture, so these tests get the same set-up and clean-up as
// the plain ones.
class NetworkStreamControllerTimeoutTest : public NetworkStreamControllerTest,
                                           public ::testing::WithParamInterface<TimeoutCase> {};

// Checks which limit was chosen, not that it expires: the server answers without delay, and the
// value is read from the controller.
TEST_P(NetworkStreamControllerTimeoutTest, ChoosesTimeout) {
  const TimeoutCase &c = GetParam();
  m_server.route("POST", QStringLiteral("/drvapi/v1/file"), Reply::json(R"({"result":true})"));
  auto ctrl = Ctrl::initHTTPSession();
  Done done;
  const QString url = m_server.url(QStringLiteral("/drvapi/v1/file")).toString();
  // A negative number can't be a time-out here, so it selects the overload that works out the
  // limit from the fields.
  if (c.callerTimeout < 0)
    ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, obj(c.fields), done.callback());
  else
    ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, c.callerTimeout, obj(c.fields),
                                     done.callback());
  // Read straight after the start, so the limit must already be settled when the start call
  // returns.
  EXPECT_EQ(ctrl->timeoutSeconds(), c.expected);
  finish(done);
}

// The long limit of 300 needs the exact text "move" as "cmd" inside an object "params". "Move",
// "move " and the number 1 all fall back to 40, and so does a "cmd" beside "params" instead of in
// it. A limit given by the caller wins over the rule: 10 stays 10 even for a move.
INSTANTIATE_TEST_SUITE_P(
    Timeouts, NetworkStreamControllerTimeoutTest,
    ::testing::Values(TimeoutCase{"Move", R"({"params":{"cmd":"move"}})", -1, 300},
                      TimeoutCase{"MoveOtherCase", R"({"params":{"cmd":"Move"}})", -1, 40},
                      TimeoutCase{"MoveWithSpace", R"({"params":{"cmd":"move "}})", -1, 40},
                      TimeoutCase{"CmdNotText", R"({"params":{"cmd":1}})", -1, 40},
                      TimeoutCase{"ParamsNotObject", R"({"params":["move"],"cmd":"move"})", -1, 40},
                      TimeoutCase{"Copy", R"({"params":{"cmd":"cp"}})", -1, 40},
                      TimeoutCase{"CallerIgnoresMove", R"({"params":{"cmd":"move"}})", 10, 10}),
    [](const auto &info) { return std::string(info.param.name); });

// The two requests overlap, each on a controller of its own, so one limit can't be read as the
// other's.
TEST_F(NetworkStreamControllerTest, FormAndUploadTimeouts) {
  m_server.routePrefix("*", QStringLiteral("/"), Reply::json(R"({"result":true})"));
  const QString url = m_server.url(QStringLiteral("/api/v1/x")).toString();
  auto form = Ctrl::initHTTPSession();
  Done d1, d2;
  form->startFormRequestWithMethod(QStringLiteral("post"), url, QJsonObject(), d1.callback());
  EXPECT_EQ(form->timeoutSeconds(), Ctrl::kFormTimeout);
  auto upload = Ctrl::initHTTPSession();
  upload->startUploadData("abc", url, QStringLiteral("text/plain"), obj(R"({"name":"n"})"), nullptr,
                          d2.callback());
  EXPECT_EQ(upload->timeoutSeconds(), Ctrl::kUploadTimeout);
  finish(d1);
  finish(d2);
}

// ---- Failures: codes and bodies ------------------------------------------------

TEST_F(NetworkStreamControllerTest, OwnTimeoutIsToldApartFromCancel) {
  Ctrl::setTimeoutUnitForTesting(std::chrono::milliseconds(1));  // 10 "seconds" pass in 10 ms
  // The delay of 20 seconds must outlast both the shortened time-out and the cancel, yet stay
  // below kWaitMs. If either failed to act, the late success would arrive within the wait and fail
  // the check for an error.
  for (const char *path : {"/slow", "/slow-upload"})
    m_server.route("*", QLatin1String(path),
                   Reply::json(R"({"result":true})").withDelay(std::chrono::seconds(20)));
  const QString url = m_server.url(QStringLiteral("/slow")).toString();

  Done timedOut;
  // The temporary pointer to the controller is gone after this statement; the running exchange
  // holds the controller until the completion.
  Ctrl::initHTTPSession()->startJSONRequestWithMethod(QStringLiteral("post"), url, 10, QJsonObject(),
                                                      timedOut.callback());
  finish(timedOut);
  ASSERT_TRUE(timedOut.arg<1>().has_value());
  EXPECT_EQ(timedOut.arg<1>()->code, TransportError::kTimedOut);

  // Back to real seconds before the upload starts. With the unit still at 1 ms its own limit could
  // pass before the cancel, and the error would be kTimedOut instead of kCancelled.
  Ctrl::setTimeoutUnitForTesting(std::chrono::milliseconds(1000));
  Done cancelled;
  auto upload = Ctrl::initHTTPSession();
  upload->startUploadData("abc", m_server.url(QStringLiteral("/slow-upload")).toString(),
                          QStringLiteral("text/plain"), obj(R"({"name":"n"})"), nullptr,
                          cancelled.callback());
  // Cancelled while the server holds the request.
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return !m_server.requestsTo(QStringLiteral("/slow-upload")).isEmpty(); }, kWaitMs));
  // The completion of a cancel is posted, so the count is still 0 right after this call and
  // reaches 1 once finish() turns the event loop.
  upload->cancelUploadTask();
  EXPECT_EQ(cancelled.calls(), 0);  // never inside the caller's own call
  finish(cancelled);
  ASSERT_TRUE(cancelled.arg<1>().has_value());
  EXPECT_EQ(cancelled.arg<1>()->code, TransportError::kCancelled);
}

// Each case fails at a different stage: the connection drops, nobody listens, the scheme is not
// supported, or the URL has no host. All of them must still complete once, on the main thread and
// without a value, even when no connection could be tried.
TEST_F(NetworkStreamControllerTest, TransportFailuresMapToPlatformCodes) {
  m_server.route("POST", QStringLiteral("/drop"), Reply::drop());
  // Listening on port 0 lets the system pick a free port. Closing the probe leaves a port number
  // on which nobody listens, so a connection to it is refused.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 closed = probe.serverPort();
  probe.close();
  const struct {
    QString url;
    int code;
  } cases[] = {
      {m_server.url(QStringLiteral("/drop")).toString(), TransportError::kNetworkConnectionLost},
      {QStringLiteral("http://127.0.0.1:%1/x").arg(closed), TransportError::kCannotConnectToHost},
      {QStringLiteral("ftp://127.0.0.1/x"), TransportError::kUnsupportedUrl},
      {QStringLiteral("http:///nohost"), TransportError::kBadUrl},
  };
  for (const auto &c : cases) {
    // Names the URL in a failure's message, since all cases share the same checks.
    SCOPED_TRACE(c.url.toStdString());
    Done done;
    Ctrl::initHTTPSession()->startJSONRequestWithMethod(QStringLiteral("post"), c.url, QJsonObject(),
                                                        done.callback());
    finish(done);
    ASSERT_TRUE(done.arg<1>().has_value());
    EXPECT_EQ(done.arg<1>()->code, c.code);
    EXPECT_FALSE(done.arg<0>().has_value());
  }
}

// One row of the reply table. The value and the error are judged apart, so a row may expect both,
// either or neither.
struct ReplyCase {
  const char *name;
  Api api;
  // Expected from the controller as well as from the error, whether or not the request succeeded.
  int status;
  const char *contentType;
  const char *body;
  bool replyParsed;
  int errorCode;  // 0: no error
};

class NetworkStreamControllerReplyTest : public NetworkStreamControllerTest,
                                         public ::testing::WithParamInterface<ReplyCase> {};

// Sends one fixed answer and compares all the places where its outcome shows: the completion's two
// arguments, the error's own copy of status and body, and the controller's accessors.
TEST_P(NetworkStreamControllerReplyTest, JudgesStatusTypeAndBody) {
  const ReplyCase &c = GetParam();
  Reply reply = Reply::text(c.body, c.status, c.contentType);
  m_server.route("*", QStringLiteral("/r"), reply);
  Done done;
  auto ctrl = Ctrl::initHTTPSession();
  const QString url = m_server.url(QStringLiteral("/r")).toString();
  if (c.api == Api::Json)
    ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, QJsonObject(), done.callback());
  else
    ctrl->startFormRequestWithMethod(QStringLiteral("post"), url, QJsonObject(), done.callback());
  finish(done);
  EXPECT_EQ(done.arg<0>().has_value(), c.replyParsed);
  // A missing error counts as 0, so this one line checks both that an error came when expected and
  // that none came otherwise.
  EXPECT_EQ(done.arg<1>() ? done.arg<1>()->code : 0, c.errorCode);
  if (done.arg<1>()) {
    // The error carries the raw bytes even when they are not JSON, as with the HTML page of the
    // 404.
    EXPECT_EQ(done.arg<1>()->body, QByteArray(c.body));
    EXPECT_EQ(done.arg<1>()->httpStatus, c.status);
  }
  // Status and body stay readable on the controller after the completion, for successes too.
  EXPECT_EQ(ctrl->statusCode(), c.status);
  EXPECT_EQ(ctrl->responseBody(), QByteArray(c.body));
}

// Value and error come together when a body parses but the status or type is refused: the 500 with
// JSON, and JSON-RPC on a form request. The same JSON-RPC type is accepted for a JSON request.
// Plain text "Ok." with status 200 gives neither value nor error.
INSTANTIATE_TEST_SUITE_P(
    Replies, NetworkStreamControllerReplyTest,
    ::testing::Values(
        ReplyCase{"JsonOk", Api::Json, 200, "application/json", R"({"result":true})", true, 0},
        ReplyCase{"ArrayOk", Api::Json, 200, "application/json", R"([{"hash":"a"}])", true, 0},
        ReplyCase{"NotJsonIsNothing", Api::Form, 200, "text/plain", "Ok.", false, 0},
        ReplyCase{"JsonBodyOn500", Api::Json, 500, "application/json",
                  R"({"result":false,"error":{"code":-40001}})", true, TransportError::kBadServerResponse},
        ReplyCase{"HtmlOn404", Api::Json, 404, "text/html", "<html>not found</html>", false,
                  TransportError::kBadServerResponse},
        ReplyCase{"JsonRpcForJson", Api::Json, 200, "application/json-rpc", R"({"id":"1"})", true, 0},
        ReplyCase{"JsonRpcNotForForm", Api::Form, 200, "application/json-rpc", R"({"id":"1"})", true,
                  TransportError::kCannotDecodeContentData},
        ReplyCase{"ImageRefused", Api::Json, 200, "image/png", "PNG", false,
                  TransportError::kCannotDecodeContentData}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Redirects -----------------------------------------------------------------

TEST_F(NetworkStreamControllerTest, RedirectsStayWithinTheOrigin) {
  // The member "at" marks this route's answer, so a test can tell that the reply came from the
  // redirect's target.
  m_server.route("POST", QStringLiteral("/b"), Reply::json(R"({"result":true,"at":"b"})"));
  m_server.route("POST", QStringLiteral("/same"),
                 Reply::empty(307).withHeader("Location", m_server.url(QStringLiteral("/b")).toEncoded()));
  // The same listener and port, but under the host name localhost, which counts as another origin.
  // Because it leads back to this server, a redirect that was followed would show as a second
  // request to /b.
  m_server.route("POST", QStringLiteral("/other"),
                 Reply::empty(307).withHeader(
                     "Location", QStringLiteral("http://localhost:%1/b").arg(m_server.port()).toUtf8()));
  const QJsonObject secret = obj(R"({"method":"access","params":{"password":"pw"}})");

  Done same;
  Ctrl::initHTTPSession()->startJSONRequestWithMethod(
      QStringLiteral("post"), m_server.url(QStringLiteral("/same")).toString(), secret, same.callback());
  finish(same);
  ASSERT_FALSE(same.arg<1>().has_value());
  EXPECT_EQ(same.arg<0>()->toObject().value(QStringLiteral("at")).toString(), QStringLiteral("b"));
  // Sets the base for the last check: one request to /b from the allowed redirect, and still one
  // after the refused redirect.
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/b")).size(), 1);
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/b")).first().jsonObject(), secret);  // 307 keeps the body

  Done other;
  Ctrl::initHTTPSession()->startJSONRequestWithMethod(
      QStringLiteral("post"), m_server.url(QStringLiteral("/other")).toString(), secret, other.callback());
  finish(other);
  ASSERT_TRUE(other.arg<1>().has_value());
  // A redirect that is not followed ends as a bad response with the redirect's own status, not as
  // a transport failure.
  EXPECT_EQ(other.arg<1>()->code, TransportError::kBadServerResponse);
  EXPECT_EQ(other.arg<1>()->httpStatus, 307);
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/b")).size(), 1);  // the password never went elsewhere
}

// One redirect is followed, the next one ends the request with its status
// (the network layer below fails the second of two now and then, and keeps
// for good memory of every longer chain), whether it is a call or a
// download, and however the server goes on.
TEST_F(NetworkStreamControllerTest, ARequestFollowsOneRedirectAndNoMore) {
  // Builds a 307 to a path on this same server, so the origin rule never interferes with the count
  // of redirects.
  const auto to = [&](const char *path) {
    return Reply::empty(307).withHeader("Location", m_server.url(QLatin1String(path)).toEncoded());
  };
  m_server.route("POST", QStringLiteral("/b"), Reply::json(R"({"result":true,"at":"b"})"));
  m_server.route("POST", QStringLiteral("/r1"), to("/b"));
  m_server.route("POST", QStringLiteral("/r2"), to("/r1"));
  m_server.route("POST", QStringLiteral("/loop"), to("/loop"));
  m_server.route("GET", QStringLiteral("/file"), to("/file"));
  // Runs one request to its end. Both the start and the checks of finish() are inside, so a fatal
  // failure has to be passed on by the caller.
  const auto call = [&](const char *path, Done &done) {
    Ctrl::initHTTPSession()->startJSONRequestWithMethod(
        QStringLiteral("post"), m_server.url(QLatin1String(path)).toString(), QJsonObject(), done.callback());
    finish(done);
  };

  Done once;
  // Stops the test if the completion never came; the lines below read its arguments.
  ASSERT_NO_FATAL_FAILURE(call("/r1", once));
  ASSERT_FALSE(once.arg<1>().has_value()) << once.arg<1>()->description.toStdString();
  EXPECT_EQ(once.arg<0>()->toObject().value(QStringLiteral("at")).toString(), QStringLiteral("b"));

  Done twice;
  ASSERT_NO_FATAL_FAILURE(call("/r2", twice));
  ASSERT_TRUE(twice.arg<1>().has_value());
  EXPECT_EQ(twice.arg<1>()->code, TransportError::kBadServerResponse);
  EXPECT_EQ(twice.arg<1>()->httpStatus, 307);
  // Still the one request of the first call. From /r2 the client follows to /r1, gets a second 307
  // there and stops, so /b is not reached again.
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/b")).size(), 1);

  Done loop;
  ASSERT_NO_FATAL_FAILURE(call("/loop", loop));
  ASSERT_TRUE(loop.arg<1>().has_value());
  EXPECT_EQ(loop.arg<1>()->code, TransportError::kBadServerResponse);
  EXPECT_EQ(loop.arg<1>()->httpStatus, 307);
  // The first request plus the redirects followed: with one allowed, the loop is asked twice and
  // the second 307 is reported.
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/loop")).size(), 1 + Ctrl::kMaxRedirects);

  // A download completes with bytes instead of a JSON value, so its type doesn't fit finish() and
  // the wait is written out here.
  testkit::Completion<std::optional<QByteArray>, std::optional<TransportError>> download;
  Ctrl::initURLForSmallDownloadSession()->startSmallDownloadData(
      m_server.url(QStringLiteral("/file?path=a")).toString(), nullptr, download.callback());
  ASSERT_TRUE(download.wait(kWaitMs));
  EXPECT_FALSE(download.arg<0>().has_value());
  ASSERT_TRUE(download.arg<1>().has_value());
  EXPECT_EQ(download.arg<1>()->code, TransportError::kBadServerResponse);
  EXPECT_EQ(download.arg<1>()->httpStatus, 307);
  // The redirect drops the query, but both requests have the path /file and are counted together.
  EXPECT_EQ(m_server.requestsTo(QStringLiteral("/file")).size(), 1 + Ctrl::kMaxRedirects);
}

// ---- Threads and sessions ------------------------------------------------------

TEST_F(NetworkStreamControllerTest, WorkerThreadStartCompletesOnMainThread) {
  m_server.route("POST", QStringLiteral("/w"), Reply::json(R"({"result":true})"));
  Done done;
  auto ctrl = Ctrl::initHTTPSession();
  const QString url = m_server.url(QStringLiteral("/w")).toString();
  auto callback = done.callback();
  // The thread borrows the controller, URL and callback by reference; the wait below keeps these
  // locals in place until the start call has returned.
  QThread *worker = QThread::create(
      [&] { ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, QJsonObject(), callback); });
  worker->start();
  // The main thread is blocked here and turns no events, so a completion posted to it has to wait
  // for finish(). One called straight from the worker would fail the check for the main thread.
  worker->wait();
  delete worker;
  ctrl.reset();  // the running exchange keeps the controller alive
  finish(done);
  EXPECT_FALSE(done.arg<1>().has_value());
}

// Ending the session differs from a cancel: the running request still succeeds, and the same
// controller can start another one.
TEST_F(NetworkStreamControllerTest, EndedSessionLetsRunningRequestFinishAndLaterOnesWork) {
  m_server.route("POST", QStringLiteral("/s"),
                 Reply::json(R"({"result":true})").withDelay(std::chrono::milliseconds(100)));
  const QString url = m_server.url(QStringLiteral("/s")).toString();
  auto ctrl = Ctrl::initHTTPSession();
  Done first, second;
  ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, QJsonObject(), first.callback());
  // The server holds its answer for 100 ms, so this call falls while the first request is under
  // way.
  ctrl->cancelHttpSession();
  finish(first);
  EXPECT_FALSE(first.arg<1>().has_value());
  ctrl->startJSONRequestWithMethod(QStringLiteral("post"), url, QJsonObject(), second.callback());
  finish(second);
  EXPECT_FALSE(second.arg<1>().has_value());
}

// ---- Offline test ----------------------------------------------------------------

TEST_F(NetworkStreamControllerTest, OfflineTestAnswersOnlyWhenItKnows) {
  testkit::LogCapture log;
  bool down = true;
  // Reads the local by reference, so each case can change the answer without setting a new source.
  // TearDown removes the source.
  Ctrl::setNetworkDisconnectedSource([&] { return down; });
  const struct {
    bool signedIn;
    bool networkDown;
    std::optional<bool> answer;
  } cases[] = {{false, true, false}, {true, true, true}, {true, false, std::nullopt}};
  // Signed out, the answer is false even with the network down. Signed in with the network down it
  // is true. Signed in with the network up, the callback is not called at all.
  for (const auto &c : cases) {
    DRVGlobalInfo::setIsLogin(c.signedIn);
    down = c.networkDown;
    log.clear();
    // Starts empty for each case, so that "not called" can be told from an answer of false. The
    // check follows without an event loop, so an answer has to come inside the call.
    std::optional<bool> answer;
    Ctrl::testDeviceOffline(std::nullopt, [&](bool offline) { answer = offline; });
    EXPECT_EQ(answer, c.answer);
    // The line is matched as the code spells it. An absent answer compares unequal to true, so the
    // line is expected in just the one case that reports offline.
    EXPECT_EQ(log.all().contains(QLatin1String("network disconnectted")), c.answer == true);
  }
}

// ---- Log lines -------------------------------------------------------------------

struct LogCase {
  const char *name;
  const char *path;
  const char *reply;
  bool logOn;
  bool requestLogged;  // after the success (the line before sending is always there when on)
  bool replyLogged;
};

class NetworkStreamControllerLogTest : public NetworkStreamControllerTest,
                                       public ::testing::WithParamInterface<LogCase> {};

// Sends secrets in the fields, the URL and some replies, then counts the request and response
// lines and searches the whole log for each secret.
TEST_P(NetworkStreamControllerLogTest, LogsThroughFiltersWithoutSecrets) {
  const LogCase &c = GetParam();
  testkit::LogCapture log;
  // The flag is copied into the switch, which therefore doesn't depend on the life of this test's
  // locals.
  LogHelpers::setSwitch([on = c.logOn] { return on; });
  m_server.routePrefix("POST", QStringLiteral("/"), Reply::json(QByteArray(c.reply)));
  // Secrets sit at several depths: at the top, inside "params" and in an object within an array.
  // Each has its own number, so a leak names the place it came from.
  const QJsonObject fields = obj(
      R"({"method":"login","session":"SESS-1","params":{"token":"TOK-2","password":"PW-3","list":[{"access_token":"AT-4"}]}})");
  // A fifth secret travels in the URL's query, which the log must filter apart from the fields.
  const QString url =
      m_server.url(QString::fromLatin1(c.path)).toString() + QStringLiteral("?session=SESS-5");
  Done done;
  Ctrl::initHTTPSession()->startJSONRequestWithMethod(QStringLiteral("post"), url, fields, done.callback());
  finish(done);

  const QStringList lines = log.lines();
  const auto count = [&](const char *marker) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString &l) { return l.contains(QLatin1String(marker)); });
  };
  // Silence has two causes, the task path and the switch; either one removes the request lines
  // altogether.
  const bool silent = QByteArray(c.path).contains("v1/file/task") || !c.logOn;
  // One line comes before sending and, on the system paths, another after success: 1 + 1 = 2 for
  // /drvapi/v1/sys, 1 + 0 = 1 for /drvapi/v1/file and 0 for the task path.
  EXPECT_EQ(count("request:"), silent ? 0 : 1 + (c.requestLogged ? 1 : 0));
  EXPECT_EQ(count("response:"), c.replyLogged ? 1 : 0);
  // The last entry is a key and not a value: "session" has to vanish as a member, not just have
  // its text masked.
  for (const char *secret : {"SESS-1", "TOK-2", "PW-3", "AT-4", "SESS-5", "\"session\""}) {
    EXPECT_FALSE(log.all().contains(QLatin1String(secret))) << secret << "\n" << log.all().toStdString();
  }
  // Guards against a filter that passes by removing everything: the harmless method must still be
  // readable.
  if (!silent) {
    EXPECT_TRUE(log.all().contains(QLatin1String("\"method\":\"login\"")));
  }
}

// System paths print request and reply even on success. Elsewhere a reply is printed when "result"
// is false, and its token must then be filtered. An object as "result" doesn't count as false. The
// task path stays silent even on a refusal, and so does a system path with the switch off.
INSTANTIATE_TEST_SUITE_P(
    Logs, NetworkStreamControllerLogTest,
    ::testing::Values(
        LogCase{"SystemPathPrintsBoth", "/drvapi/v1/sys", R"({"result":true,"session":"SESS-1"})", true, true,
                true},
        LogCase{"OldSystemPath", "/drvapi/sys", R"({"result":true})", true, true, true},
        LogCase{"OtherPathTrueIsQuiet", "/drvapi/v1/file", R"({"result":true})", true, false, false},
        LogCase{"OtherPathFalsePrintsReply", "/drvapi/v1/file", R"({"result":false,"token":"TOK-2"})", true,
                false, true},
        LogCase{"ResultAsObjectDoesNotStop", "/drvapi/v1/file", R"({"result":{"a":1}})", true, false, false},
        LogCase{"FileTaskIsSilent", "/drvapi/v1/file/task", R"({"result":false})", true, false, false},
        LogCase{"SwitchOff", "/drvapi/v1/sys", R"({"result":false})", false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

}  // namespace NetworkStreamControllerTestFile
