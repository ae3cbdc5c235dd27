/*
 * A Qt client sends real HTTP requests to the fake server, and the tests compare what was sent
 * with the server's request log, and what was scripted with what came back. The usual order is to
 * construct the server, which is then already listening, script its routes, build URLs from it and
 * send. Tables of cases run as parameterised suites whose rows hold the input and the expected
 * result, in two of them with a callback for the part that differs. Tests that must look at a
 * reply while it is still open start it on the bare network manager, because the client's own
 * helpers block until the reply ends.
 */
#include "fakes/FakeHttpServer.h"
#include "kit/KitClient.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QTemporaryFile>

#include <atomic>

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// An empty contentType leaves the header unset here, so whatever the client then sends for it is
// Qt's own choice.
QNetworkRequest requestTo(const QUrl &url, const QByteArray &contentType = {}) {
  QNetworkRequest request(url);
  if (!contentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  return request;
}

// ---- Request log: what the client sent, decoded.

struct BodyCase {
  const char *name;
  QByteArray contentType;
  QByteArray body;
  BodyKind kind;
  // Runs last, after the checks common to all rows, so it only needs to look at the decoded form
  // of the body.
  std::function<void(const RecordedRequest &)> check;
};

class FakeHttpServerBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(FakeHttpServerBodyTest, DecodesBody) {
  const BodyCase &c = GetParam();
  FakeHttpServer server;
  server.route("POST", "/drvapi/v1/sys", Reply::json(R"({"result":true})"));
  KitClient client;
  const Fetched reply = client.send("POST", requestTo(server.url("/drvapi/v1/sys"), c.contentType), c.body);
  EXPECT_EQ(reply.status, 200);
  // Must pass before request(0) is read, since that index needs at least one logged request.
  ASSERT_TRUE(server.waitForRequests(1));
  const RecordedRequest r = server.request(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/drvapi/v1/sys");
  EXPECT_EQ(r.body, c.body);
  // The whole header value is compared, so parameters such as the charset of the form case or the
  // boundary of the multipart cases have to survive in the log.
  EXPECT_EQ(r.header("content-type"), c.contentType);
  EXPECT_EQ(r.bodyKind, c.kind);
  c.check(r);
}

// The data of the file part is chosen to trip a careless splitter: it holds a NUL, a line break
// and then "--X", which starts like the delimiter "--XyZ" but is not one. The name part has a line
// break inside its value for the same reason.
const char kMultipartText[] =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"path\"\r\n\r\n"
    "/sata/a b\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"name\"\r\n\r\n"
    "line1\r\nline2\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"x;y.jpg\"\r\n"
    "Content-Type: image/jpeg\r\n\r\n"
    "\xff\xd8\x00\r\n--X\xff\xd9\r\n"
    "--XyZ--\r\n";
// The explicit length is needed because a QByteArray built from the pointer alone would end at
// that NUL. Subtracting one drops the terminator that the compiler adds to the literal.
const QByteArray kMultipart(kMultipartText, sizeof kMultipartText - 1);  // holds a NUL

// The kind follows from what the body parses as, not from the header alone: [1,2] sent as
// text/plain is still Json, while a cut-off object sent as application/json becomes Other. The
// multipart case without its end removes 9 bytes, exactly "--XyZ--" and its line break (7 + 2), so
// all three parts are complete and only the closing delimiter is absent. That alone must turn the
// body into Other with no parts.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FakeHttpServerBodyTest,
    ::testing::Values(
        BodyCase{"Json", "application/json", R"({"method":"login","session":"","params":{"n":1}})",
                 BodyKind::Json,
                 [](const RecordedRequest &r) {
                   const QJsonObject o = r.jsonObject();
                   EXPECT_EQ(o["method"].toString(), "login");
                   EXPECT_TRUE(o.contains("session"));
                   EXPECT_FALSE(o.contains("token"));
                   EXPECT_EQ(o["params"].toObject()["n"].toInt(), 1);
                 }},
        BodyCase{"JsonWithOtherType", "text/plain", R"([1,2])", BodyKind::Json,
                 [](const RecordedRequest &r) { EXPECT_EQ(r.json.array().size(), 2); }},
        BodyCase{"Form", "application/x-www-form-urlencoded; charset=UTF-8",
                 "a=1&list%5B%5D=x&list%5B%5D=y+z&pct=%25%26%3D&utf=%E4%B8%AD&empty=&bare", BodyKind::Form,
                 [](const RecordedRequest &r) {
                   // Names keep the order they were sent in and repeat when a field repeats. A
                   // field with no equals sign, like "bare", counts as a field too.
                   EXPECT_EQ(r.form.names(),
                             QStringList({"a", "list[]", "list[]", "pct", "utf", "empty", "bare"}));
                   // A plus sign in a form value stands for a space, so "y+z" is read as "y z".
                   EXPECT_EQ(r.form.values("list[]"), QStringList({"x", "y z"}));
                   // Splitting has to come before percent-decoding. Decoding %26 and %3D first
                   // would put a real & and = into the text, and the value would be cut apart.
                   EXPECT_EQ(r.form.value("pct"), "%&=");
                   EXPECT_EQ(r.form.value("utf"), QString::fromUtf8("中"));
                   EXPECT_TRUE(r.form.contains("empty"));
                   EXPECT_FALSE(r.form.contains("missing"));
                 }},
        // Forms bigger than the HTTP library's own form limit still arrive.
        BodyCase{"LargeForm", "application/x-www-form-urlencoded", "big=" + QByteArray(20000, 'q'),
                 BodyKind::Form,
                 [](const RecordedRequest &r) { EXPECT_EQ(r.form.value("big").size(), 20000); }},
        BodyCase{"Multipart", "multipart/form-data; boundary=XyZ", kMultipart, BodyKind::Multipart,
                 [](const RecordedRequest &r) {
                   // A failed ASSERT in a lambda leaves only the lambda, which is enough here
                   // because the indexing below is what it protects.
                   ASSERT_EQ(r.parts.size(), 3);
                   EXPECT_EQ(r.parts[0].name, "path");
                   EXPECT_EQ(r.parts[0].data, "/sata/a b");
                   EXPECT_FALSE(r.parts[0].fileName.has_value());
                   // The line break inside the value is data, but the last one before the
                   // delimiter belongs to the delimiter and is not part of the value.
                   EXPECT_EQ(r.parts[1].data, "line1\r\nline2");
                   const MultipartPart *file = r.part("file");
                   ASSERT_NE(file, nullptr);
                   // The semicolon sits inside quotes, so it must not end the filename parameter.
                   EXPECT_EQ(file->fileName, "x;y.jpg");
                   EXPECT_EQ(file->contentType, "image/jpeg");
                   // The length is given because of the NUL: 3 bytes up to and including it, 2 for
                   // the line break, 3 for "--X" and 2 more make 10.
                   EXPECT_EQ(file->data, QByteArray("\xff\xd8\x00\r\n--X\xff\xd9", 10));
                 }},
        BodyCase{"MultipartWithoutClosingDelimiter", "multipart/form-data; boundary=XyZ",
                 kMultipart.left(kMultipart.size() - 9), BodyKind::Other,
                 [](const RecordedRequest &r) { EXPECT_TRUE(r.parts.isEmpty()); }},
        BodyCase{"BrokenJson", "application/json", R"({"a":)", BodyKind::Other,
                 [](const RecordedRequest &) {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the decoder against a body that Qt itself assembles, with a boundary picked by Qt, rather
// than one written out by hand.
TEST(FakeHttpServerTest, RecordsQtMultipartInOrder) {
  FakeHttpServer server;
  // Not deleted in this test: KitClient::post makes it a child of the reply and it goes away with
  // that.
  auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  auto addPart = [&](const QByteArray &disposition, const QByteArray &type, const QByteArray &data) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", disposition);
    // Without a type the header is left out entirely, so the first part arrives with a disposition
    // only.
    if (!type.isEmpty()) part.setRawHeader("Content-Type", type);
    part.setBody(data);
    multipart->append(part);
  };
  addPart(R"(form-data; name="name")", {}, QString::fromUtf8("照片.png").toUtf8());
  // The file name goes out as raw UTF-8 bytes inside the quotes, and the log has to turn it back
  // into the same text. The data ends in a line break of its own, which must be kept apart from
  // the one that starts the next delimiter.
  addPart(R"(form-data; name="file"; filename="照片.png")", "image/png", QByteArray("\x89PNG\r\n", 6));
  KitClient client;
  // No route is scripted, so the answer is 404, yet the request must be logged and decoded like
  // one that was answered.
  EXPECT_EQ(client.post(requestTo(server.url("/drvapi/v1/file/upload")), multipart).status, 404);
  const RecordedRequest r = server.lastRequest();
  ASSERT_EQ(r.bodyKind, BodyKind::Multipart);
  ASSERT_EQ(r.parts.size(), 2);
  EXPECT_EQ(r.parts[0].name, "name");
  EXPECT_EQ(r.parts[1].name, "file");
  EXPECT_EQ(r.parts[1].fileName, QString::fromUtf8("照片.png"));
  EXPECT_EQ(r.parts[1].contentType, "image/png");
  EXPECT_EQ(r.parts[1].data, QByteArray("\x89PNG\r\n", 6));
}

TEST(FakeHttpServerTest, RecordsPathQueryAndHeaders) {
  FakeHttpServer server;
  KitClient client;
  // The query mixes both ways of writing a space and an escaped plus: %20 and a bare + become
  // spaces, while %2B stays a plus, so the path reads "/sata/a b+.txt". The last item has no value
  // and must still be listed by name.
  QNetworkRequest request(
      server.url("/drvapi/file/download?path=%2Fsata%2Fa%20b%2B.txt&action=open&v=a+b&utf=%E4%B8%AD&flag"));
  request.setRawHeader("X-Token", "abc");
  request.setRawHeader("Range", "bytes=5-");
  client.send("GET", request);
  const RecordedRequest r = server.lastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/drvapi/file/download");
  EXPECT_EQ(r.query.names(), QStringList({"path", "action", "v", "utf", "flag"}));
  EXPECT_EQ(r.query.value("path"), "/sata/a b+.txt");
  EXPECT_EQ(r.query.value("v"), "a b");
  EXPECT_EQ(r.query.value("utf"), QString::fromUtf8("中"));
  EXPECT_FALSE(r.query.contains("session"));
  // Set as "X-Token" and asked for as "x-token": header lookup ignores case.
  EXPECT_EQ(r.header("x-token"), "abc");
  EXPECT_EQ(r.header("Range"), "bytes=5-");
  // The test never sets this header. Qt's network manager adds it by itself, so the log shows what
  // really went over the wire and not just what the test asked for.
  EXPECT_TRUE(r.hasHeader("Accept-Encoding"));
  EXPECT_FALSE(r.hasHeader("Authorization"));
  EXPECT_EQ(r.bodyKind, BodyKind::None);
}

// ---- Scripted replies.

struct ReplyCase {
  const char *name;
  // Called on a server that is already listening, so routes must take effect without a restart.
  std::function<void(FakeHttpServer &)> script;
  QByteArray method;
  QString path;
  int status;
  QByteArray body;
  // Qt derives this from the status: 404 and 500 give their own error codes, while 200, 201 and
  // 202 give NoError.
  QNetworkReply::NetworkError error;
};

class FakeHttpServerReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FakeHttpServerReplyTest, AnswersAsScripted) {
  const ReplyCase &c = GetParam();
  FakeHttpServer server;
  c.script(server);
  KitClient client;
  // Every row sends the same two-byte body, whatever its method. The Handler row relies on it,
  // since its expected "{}" is this body echoed back.
  const Fetched reply = client.send(c.method, requestTo(server.url(c.path)), "{}");
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.body, c.body);
  EXPECT_EQ(reply.error, c.error);
}

// The rows fix the order in which routes are tried: an exact path, then the longest matching
// prefix, then a regular expression. In the three precedence rows the route that must lose is
// registered first, so a server that simply took the first match would fail them. A path known
// only under another method gets the same 404 "no route" as an unknown path.
INSTANTIATE_TEST_SUITE_P(
    Replies, FakeHttpServerReplyTest,
    ::testing::Values(
        ReplyCase{"Json", [](FakeHttpServer &s) { s.route("POST", "/a", Reply::json(R"({"result":true})")); },
                  "POST", "/a", 200, R"({"result":true})", QNetworkReply::NoError},
        // An error status still carries its JSON body to the client.
        ReplyCase{"ErrorWithBody",
                  [](FakeHttpServer &s) {
                    // The body is compared byte for byte, so the object has to be written out
                    // compactly, without spaces or line breaks.
                    s.route("POST", "/a", Reply::json(QJsonObject{{"result", false}}, 500));
                  },
                  "POST", "/a", 500, R"({"result":false})", QNetworkReply::InternalServerError},
        ReplyCase{"UnknownPath", [](FakeHttpServer &s) { s.route("POST", "/a", Reply::json("{}")); }, "POST",
                  "/b", 404, "no route", QNetworkReply::ContentNotFoundError},
        ReplyCase{"OtherMethod", [](FakeHttpServer &s) { s.route("GET", "/a", Reply::json("{}")); }, "POST",
                  "/a", 404, "no route", QNetworkReply::ContentNotFoundError},
        ReplyCase{"AnyMethod", [](FakeHttpServer &s) { s.route("*", "/a", Reply::text("t")); }, "DELETE",
                  "/a", 200, "t", QNetworkReply::NoError},
        ReplyCase{"ReplacedRoute",
                  [](FakeHttpServer &s) {
                    s.route("POST", "/a", Reply::text("old"));
                    // The same method and path replace the earlier route. The different status
                    // shows that the whole reply is swapped and not only its text.
                    s.route("POST", "/a", Reply::text("new", 201));
                  },
                  "POST", "/a", 201, "new", QNetworkReply::NoError},
        ReplyCase{"ExactBeforePrefix",
                  [](FakeHttpServer &s) {
                    s.routePrefix("POST", "/drvapi/", Reply::text("prefix"));
                    s.route("POST", "/drvapi/v1/sys", Reply::text("exact"));
                  },
                  "POST", "/drvapi/v1/sys", 200, "exact", QNetworkReply::NoError},
        ReplyCase{"LongestPrefix",
                  [](FakeHttpServer &s) {
                    s.routePrefix("POST", "/drvapi/", Reply::text("short"));
                    // Both prefixes match /drvapi/v1/x, and the longer one has to win.
                    s.routePrefix("POST", "/drvapi/v1/", Reply::text("long"));
                  },
                  "POST", "/drvapi/v1/x", 200, "long", QNetworkReply::NoError},
        ReplyCase{"PrefixBeforeRegex",
                  [](FakeHttpServer &s) {
                    // This pattern matches /qbt/api as well, so only the order between the two
                    // kinds of route decides the answer.
                    s.routeRegex("POST", QRegularExpression("^/q.*$"), Reply::text("regex"));
                    s.routePrefix("POST", "/qbt/", Reply::text("prefix"));
                  },
                  "POST", "/qbt/api", 200, "prefix", QNetworkReply::NoError},
        ReplyCase{"Regex",
                  [](FakeHttpServer &s) {
                    s.routeRegex("*", QRegularExpression("^/qbt/api/v2/torrents/(add|info)$"),
                                 Reply::text("r"));
                  },
                  "POST", "/qbt/api/v2/torrents/info", 200, "r", QNetworkReply::NoError},
        ReplyCase{"RemovedRoute",
                  [](FakeHttpServer &s) {
                    s.route("POST", "/a", Reply::text("t"));
                    // Takes the path alone; the method the route was added with is not named.
                    s.removeRoute("/a");
                  },
                  "POST", "/a", 404, "no route", QNetworkReply::ContentNotFoundError},
        ReplyCase{"Handler",
                  [](FakeHttpServer &s) {
                    s.route("POST", "/echo",
                            [](const RecordedRequest &r) { return Reply::text(r.body, 202); });
                  },
                  "POST", "/echo", 202, "{}", QNetworkReply::NoError}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FakeHttpServerTest, SendsScriptedHeadersAndContentType) {
  FakeHttpServer server;
  server.route("GET", "/h", Reply::text("<html/>", 200, "text/html").withHeader("X-Extra", "1"));
  KitClient client;
  const Fetched reply = client.get(server.url("/h"));
  EXPECT_EQ(reply.header("X-Extra"), "1");
  EXPECT_EQ(reply.header("Content-Type"), "text/html");
  // Replies go out as scripted, never compressed.
  EXPECT_FALSE(reply.hasHeader("Content-Encoding"));
}

TEST(FakeHttpServerTest, StatefulHandlerSeesEveryRequest) {
  FakeHttpServer server;
  std::atomic<int> calls{0};
  server.route("POST", "/count", [&](const RecordedRequest &) {
    // The first call makes the counter 1 and gets an empty 503, the second makes it 2 and gets the
    // JSON. The handler therefore has to run once per request, with no reply remembered from the
    // call before.
    return ++calls == 1 ? Reply::empty(503) : Reply::json(R"({"ok":1})");
  });
  KitClient client;
  EXPECT_EQ(client.send("POST", requestTo(server.url("/count")), "{}").status, 503);
  EXPECT_EQ(client.send("POST", requestTo(server.url("/count")), "{}").body, R"({"ok":1})");
  EXPECT_TRUE(server.waitForRequestsTo("/count", 2));
}

// A server that runs for long keeps the latest requests without their
// bodies, and refuses bodies above its limit; the handler still sees the body.
TEST(FakeHttpServerTest, ABoundedLogKeepsNoBodiesAndALimitRefusesLargeOnes) {
  FakeHttpServer server;
  // Of the three forms sent below, two stay in the log, and both body and form are empty in what
  // is kept.
  server.setRequestLog({.maxRequests = 2, .bodies = false});
  server.setMaxBodyBytes(1024);
  QByteArray seen;
  server.route("POST", "/form", [&](const RecordedRequest &r) {
    // Copied out inside the handler, because the log will not hold the form afterwards.
    seen = r.form.value(QStringLiteral("a")).toUtf8();
    return Reply::json(R"({"ok":1})");
  });
  KitClient client;
  const QByteArray form = "application/x-www-form-urlencoded";
  for (const char *body : {"a=1", "a=2", "a=3"})
    EXPECT_EQ(client.send("POST", requestTo(server.url("/form"), form), body).status, 200);
  EXPECT_EQ(seen, "3");
  const QList<RecordedRequest> log = server.requests();
  ASSERT_EQ(log.size(), 2) << "the latest two";
  for (const RecordedRequest &r : log) {
    EXPECT_EQ(r.path, "/form");
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_TRUE(r.form.isEmpty());
  }
  // The body is 2 + 2048 = 2050 bytes against a limit of 1024. The server answers 413 itself, and
  // the value seen stays at "3" from the last accepted form.
  EXPECT_EQ(client.send("POST", requestTo(server.url("/form"), form), "a=" + QByteArray(2048, 'x')).status,
            413);
  EXPECT_EQ(seen, "3") << "a body above the limit reaches no handler";
}

// A handler's streamed answer: made piece by piece as the client takes it.
TEST(FakeHttpServerTest, AHandlerAnswersWithAStreamedBody) {
  FakeHttpServer server;
  server.route("GET", "/big", [](const RecordedRequest &) {
    // The 100000 is the length of the whole body, the 5 bytes of "head-" included, as the size
    // check below shows.
    StreamedReply reply = StreamedReply::repeated("head-", "0123456789", 100000, true);
    reply.headers.append(qMakePair(QByteArray("X-Made"), QByteArray("piecewise")));
    return Reply::streamed(std::move(reply));
  });
  KitClient client;
  const Fetched reply = client.send("GET", requestTo(server.url("/big")));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), 100000);
  EXPECT_TRUE(reply.body.startsWith("head-0123456789"));
  EXPECT_EQ(reply.header("X-Made"), "piecewise");
}

TEST(FakeHttpServerTest, DelayedReplyArrivesAfterTheDelay) {
  FakeHttpServer server;
  server.route("GET", "/slow", Reply::text("late").withDelay(50ms));
  KitClient client;
  const Fetched reply = client.get(server.url("/slow"));
  EXPECT_EQ(reply.body, "late");
}

TEST(FakeHttpServerTest, RequestIsLoggedBeforeItsDelayedReplyAndStopCutsTheDelay) {
  FakeHttpServer server;
  // Far longer than the 10 seconds KitClient::finish allows. If stopping did not cut the delay
  // short, that wait would run out and fail the test.
  server.route("GET", "/slow", Reply::text("late").withDelay(60s));
  KitClient client;
  // Started on the manager directly, since KitClient::get would not return before the reply had
  // ended.
  QNetworkReply *reply = client.nam().get(QNetworkRequest(server.url("/slow")));
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_FALSE(reply->isFinished());
  server.stop();
  const Fetched fetched = KitClient::finish(reply);
  EXPECT_NE(fetched.error, QNetworkReply::NoError);
  // No status line was sent before the connection went, so there is no status to report.
  EXPECT_EQ(fetched.status, 0);
}

TEST(FakeHttpServerTest, DroppedConnectionGivesTheClientAnError) {
  FakeHttpServer server;
  server.route("POST", "/drop", Reply::drop());
  KitClient client;
  const Fetched reply = client.send("POST", requestTo(server.url("/drop"), "application/json"), "{}");
  EXPECT_EQ(reply.error, QNetworkReply::RemoteHostClosedError);
  EXPECT_EQ(reply.status, 0);
  // At least one and not exactly one, because Qt may send a request again when its connection
  // closes before an answer.
  EXPECT_GE(server.requestsTo("/drop").size(), 1);
  // A failure override lifted: the same client gets through again.
  server.route("POST", "/drop", Reply::json("{}"));
  EXPECT_EQ(client.send("POST", requestTo(server.url("/drop"), "application/json"), "{}").status, 200);
}

TEST(FakeHttpServerTest, RestartsOnTheSamePortWithItsRoutes) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::text("t"));
  // Read before the stop so that the restart can ask for the very same port.
  const quint16 port = server.port();
  KitClient client;
  EXPECT_EQ(client.get(server.url("/a")).status, 200);
  server.stop();
  EXPECT_FALSE(server.isRunning());
  // The URL is built while the server is stopped and still has to carry the old port, otherwise
  // the refusal would say nothing about this server.
  EXPECT_EQ(client.get(server.url("/a")).error, QNetworkReply::ConnectionRefusedError);
  ASSERT_TRUE(server.start(port));
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(client.get(server.url("/a")).body, "t");
}

// ---- Files with byte ranges.

QByteArray fileBody() {
  QByteArray data;
  // Byte i is the letter i % 26, so a slice off by one starts with the wrong letter. Offset 100
  // gives 22, a 'w', and offset 990 gives 2, a 'c'.
  for (int i = 0; i < 1000; ++i) data += char('a' + i % 26);
  return data;
}

struct RangeCase {
  const char *name;
  QByteArray range;  // empty: no Range header
  bool ignoreRange;
  int status;
  QByteArray contentRange;  // empty: header absent
  qint64 first, length;     // the expected slice of the body
};

// Each range case is paired with a flag for where the data comes from, so nine cases make eighteen
// tests and both sources must behave alike.
class FakeHttpServerRangeTest : public ::testing::TestWithParam<std::tuple<RangeCase, bool>> {};

TEST_P(FakeHttpServerRangeTest, ServesTheAskedBytes) {
  const auto &[c, fromDisk] = GetParam();
  const QByteArray data = fileBody();
  FakeHttpServer server;
  FileReply file;
  // Lives at function level and not inside the branch, because its destructor removes the file and
  // the server needs the file when the request comes.
  QTemporaryFile onDisk;
  if (fromDisk) {
    ASSERT_TRUE(onDisk.open());
    onDisk.write(data);
    // The server gets only the path, so bytes still held in this object's buffer would be absent
    // from what it reads.
    onDisk.flush();
    file.filePath = onDisk.fileName();
  } else {
    file.data = data;
  }
  file.ignoreRange = c.ignoreRange;
  server.serveFile("/f.bin", file);
  QNetworkRequest request(server.url("/f.bin"));
  if (!c.range.isEmpty()) request.setRawHeader("Range", c.range);
  KitClient client;
  const Fetched reply = client.send("GET", request);
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.header("Content-Range"), c.contentRange);
  // header() gives an empty value for an absent header, so only this check tells an absent
  // Content-Range from an empty one.
  EXPECT_EQ(reply.hasHeader("Content-Range"), !c.contentRange.isEmpty());
  EXPECT_EQ(reply.body, data.mid(c.first, c.length));
  EXPECT_EQ(reply.header("Content-Length"), QByteArray::number(c.length));
}

// Both ends of a range are included: 100-199 is 100 bytes, and 100- runs to 999 and is 900. A
// suffix of 10 starts at 1000 - 10 = 990, and an end of 5000 is pulled back to 999. Offset 1000 is
// one past the last byte, so it gives 416 with the size and no body. Several ranges at once, or
// ignoreRange, give the whole file with 200.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FakeHttpServerRangeTest,
    ::testing::Combine(
        ::testing::Values(RangeCase{"NoRange", {}, false, 200, {}, 0, 1000},
                          RangeCase{"From", "bytes=100-", false, 206, "bytes 100-999/1000", 100, 900},
                          RangeCase{"FromTo", "bytes=100-199", false, 206, "bytes 100-199/1000", 100, 100},
                          RangeCase{"LastByte", "bytes=999-", false, 206, "bytes 999-999/1000", 999, 1},
                          RangeCase{"Suffix", "bytes=-10", false, 206, "bytes 990-999/1000", 990, 10},
                          RangeCase{"PastEndClamped", "bytes=990-5000", false, 206, "bytes 990-999/1000", 990,
                                    10},
                          RangeCase{"StartAtEnd", "bytes=1000-", false, 416, "bytes */1000", 0, 0},
                          RangeCase{"Several", "bytes=0-1,5-6", false, 200, {}, 0, 1000},
                          RangeCase{"Ignored", "bytes=100-", true, 200, {}, 0, 1000}),
        ::testing::Bool()),
    [](const auto &info) {
      // The source is added to the name because both variants of a case share its name and test
      // names must be unique.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "FromDisk" : "FromMemory");
    });

}  // namespace

namespace {

TEST(FakeHttpServerTest, StalledFileGoesOnWhenReleased) {
  FakeHttpServer server;
  const QByteArray data(300 * 1024, 'x');
  FileReply file;
  file.data = data;
  // Counts bytes of the reply, not offsets in the file. The request starts at offset 10 and still
  // receives 1000 bytes before the stall; counted from the start of the file it would be 990.
  file.stallAfter = 1000;
  server.serveFile("/big.bin", file);
  KitClient client;
  QNetworkRequest request(server.url("/big.bin"));
  request.setRawHeader("Range", "bytes=10-");
  QNetworkReply *reply = client.nam().get(request);
  ASSERT_TRUE(server.waitForStalled(1));
  // The server can have stalled while its last bytes are still on their way, so the client is
  // given time to receive them before the exact count is checked.
  ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() >= 1000; }));
  EXPECT_EQ(reply->bytesAvailable(), 1000);
  EXPECT_FALSE(reply->isFinished());
  server.releaseStalled();
  const Fetched fetched = KitClient::finish(reply);
  EXPECT_EQ(fetched.status, 206);
  EXPECT_EQ(fetched.body, data.mid(10));
}

TEST(FakeHttpServerTest, StalledFileLetGoWhenTheClientLeaves) {
  FakeHttpServer server;
  FileReply file;
  file.data = QByteArray(300 * 1024, 'x');
  // Zero stalls the reply before the first byte of the body.
  file.stallAfter = 0;
  server.serveFile("/big.bin", file);
  KitClient client;
  // Owned here because finish(), which normally deletes the reply, is never called.
  std::unique_ptr<QNetworkReply> reply(client.nam().get(QNetworkRequest(server.url("/big.bin"))));
  ASSERT_TRUE(server.waitForStalled(1));
  reply->abort();
  // Nothing calls releaseStalled here, so the count can fall only if the server notices that the
  // client has gone.
  EXPECT_TRUE(waitUntil([&] { return server.stalledCount() == 0; }));
}

}  // namespace

// A server stopped before anything reached it must not hang its teardown.
TEST(FakeHttpServerTest, StopsRightAfterStarting) {
  // Repeated because a hang that depends on timing could easily miss a single round.
  for (int i = 0; i < 20; ++i) {
    testkit::FakeHttpServer server;
    ASSERT_TRUE(server.isRunning());
  }
}
