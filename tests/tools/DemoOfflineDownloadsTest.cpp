// The demo device's offline downloads without the real programs: stand-ins
// for qBittorrent's web interface and aria2's JSON-RPC record what the device
// passes on, so the tests see that only the client's calls go on, with the
// programs' secrets, for a signed-in address, and with paths inside the root.
#include "DemoDeviceHarness.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/OtherUserSockets.h"

#include <QJsonArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using demotest::DemoDeviceHarness;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using testkit::Reply;

// qBittorrent as the device meets it: a sign-in that hands out a cookie, and
// every call refused without the current one.
class FakeQbt {
 public:
  FakeQbt() {
    server.route("POST", QStringLiteral("/api/v2/auth/login"), [this](const RecordedRequest &r) {
      if (r.form.value(QStringLiteral("username")) != QLatin1String("admin") ||
          r.form.value(QStringLiteral("password")) != QLatin1String("qbt-pass-1"))
        return Reply::text("Fails.");
      std::unique_lock l(mutex);
      if (std::exchange(holdSignIn, false)) {
        signInHeld = true;
        changed.notify_all();
        changed.wait_for(l, std::chrono::milliseconds(kHeldSignInMs), [&] { return callDuringSignIn; });
        signInHeld = false;
      }
      return Reply::text("Ok.").withHeader("Set-Cookie", "SID=" + sid + "; HttpOnly; path=/");
    });
    server.routePrefix("*", QStringLiteral("/api/v2/"), [this](const RecordedRequest &r) {
      std::lock_guard g(mutex);
      if (signInHeld) {
        callDuringSignIn = true;
        changed.notify_all();
      }
      if (r.path == expiring) {
        expiring.clear();
        return Reply::text("Forbidden", 403);
      }
      if (r.header("Cookie") != "SID=" + sid) return Reply::text("Forbidden", 403);
      return Reply::json("[]");
    });
  }
  // qBittorrent restarted: the device's cookie is stale.
  void restart() {
    std::lock_guard g(mutex);
    sid = "sid-2";
  }
  // The next call to path is refused as if qBittorrent had just ended the
  // device's session.
  void expireOnce(const QString &path) {
    std::lock_guard g(mutex);
    expiring = path;
  }
  // The next sign-in is answered once another call came through while it
  // waits (or, when none can, after kHeldSignInMs).
  void holdNextSignIn() {
    std::lock_guard g(mutex);
    holdSignIn = true;
  }
  bool waitForHeldSignIn() {
    std::unique_lock l(mutex);
    return changed.wait_for(l, std::chrono::milliseconds(kHeldSignInMs), [&] { return signInHeld; });
  }
  bool callCameDuringSignIn() {
    std::lock_guard g(mutex);
    return callDuringSignIn;
  }
  // The calls that reached it, sign-ins left out.
  QList<RecordedRequest> calls() const {
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : server.requests())
      if (r.path != QLatin1String("/api/v2/auth/login")) out << r;
    return out;
  }

  // Generous: a held sign-in ends at once when a call comes through.
  static constexpr int kHeldSignInMs = 10000;
  FakeHttpServer server;
  std::mutex mutex;
  std::condition_variable changed;
  QByteArray sid = "sid-1";
  QString expiring;
  bool holdSignIn = false;
  bool signInHeld = false;
  bool callDuringSignIn = false;
};

constexpr uid_t kOtherUser = 65534;  // nobody

// The status of one raw HTTP request to 127.0.0.1:port sent on a socket that
// user owns (made on a thread whose effective user is that user alone: the
// raw system call changes that thread only), as another user's program on
// the same machine sends it; -1 when no status line came back.
int statusAs(uid_t user, quint16 port, const std::string &request) {
  int fd = -1;
  std::thread([&] {
    if (::syscall(SYS_setresuid, -1, user, -1) != 0) return;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::syscall(SYS_setresuid, -1, 0, -1);
  }).join();
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string head;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char c = 0;
    while (head.find("\r\n") == std::string::npos && head.size() < 256 && ::recv(fd, &c, 1, 0) == 1)
      head += c;
  }
  ::close(fd);
  // "HTTP/1.1 200 OK"
  return head.size() > 12 && head.compare(0, 5, "HTTP/") == 0 ? std::atoi(head.c_str() + 9) : -1;
}

class DemoOfflineDownloadsTest : public ::testing::Test {
 protected:
  std::map<QString, QString> options() {
    demotest::writeFile(m_secrets.filePath(QStringLiteral("qbt")), "qbt-pass-1\n");
    demotest::writeFile(m_secrets.filePath(QStringLiteral("aria2")), "aria2-secret-1\n");
    m_aria2.route("POST", QStringLiteral("/jsonrpc"),
                  Reply::json(R"({"jsonrpc":"2.0","id":"t","result":"ok"})"));
    return {{QStringLiteral("qbt-port"), QString::number(m_qbt.server.port())},
            {QStringLiteral("qbt-password-file"), m_secrets.filePath(QStringLiteral("qbt"))},
            {QStringLiteral("aria2-port"), QString::number(m_aria2.port())},
            {QStringLiteral("aria2-secret-file"), m_secrets.filePath(QStringLiteral("aria2"))}};
  }
  httplib::Result qbt(const char *method, const std::string &path, const std::string &form = {},
                      const httplib::Headers &headers = {}) {
    httplib::Client client("127.0.0.1", m_h.device().port());
    if (std::string(method) == "GET") return client.Get("/qbt" + path, headers);
    return client.Post("/qbt" + path, headers, form, "application/x-www-form-urlencoded");
  }
  static int status(const httplib::Result &res) { return res ? res->status : -1; }
  // aria2's answer through the device, with the session.
  QJsonObject aria2(const QString &method, const QJsonValue &params = QJsonValue::Undefined) {
    QJsonObject call{{"jsonrpc", "2.0"}, {"id", "t"}, {"method", method}, {"session", m_session}};
    if (!params.isUndefined()) call.insert("params", params);
    return m_h.post("/jsonrpc", QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString());
  }

  QTemporaryDir m_secrets;
  FakeQbt m_qbt;
  FakeHttpServer m_aria2;
  DemoDeviceHarness m_h{options()};
  QString m_session;
};

TEST_F(DemoOfflineDownloadsTest, QBittorrentGetsOnlyTheClientsCallsFromASignedInAddress) {
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/info?filter=all")), 403) << "nobody signed in";
  m_session = m_h.login();
  const std::string host = "127.0.0.1:" + std::to_string(m_h.device().port());
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/info", {}, {{"Origin", "http://evil.example"}})), 403);
  EXPECT_EQ(status(qbt("POST", "/api/v2/torrents/pause", "hashes=a", {{"Sec-Fetch-Site", "cross-site"}})),
            403);
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/info", {}, {{"Host", "rebound.example:8080"}})), 403);
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/info?session=nope")), 403) << "a named session must live";
  EXPECT_TRUE(m_qbt.calls().isEmpty());

  // The client's calls go on, signed in with the device's password.
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/info?filter=all")), 200);
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/files?hash=abc")), 200);
  EXPECT_EQ(status(qbt("POST", "/api/v2/torrents/delete", "hashes=a%7Cb&deleteFiles=true")), 200);
  EXPECT_EQ(status(qbt("POST", "/api/v2/torrents/filePrio", "hash=a&id=0%7C1&priority=0")), 200);
  EXPECT_EQ(
      status(qbt("POST", "/api/v2/torrents/add", "urls=magnet%3A%3Fxt%3Durn&savepath=%2Fetc&root_folder=1")),
      200);
  httplib::Client client("127.0.0.1", m_h.device().port());
  const httplib::MultipartFormDataItems torrent{
      {"torrents", "d4:infoe", "a.torrent", "application/x-bittorrent"}, {"savepath", "/", "", ""}};
  EXPECT_EQ(status(client.Post("/qbt/api/v2/torrents/add", torrent)), 200);
  m_qbt.restart();
  EXPECT_EQ(status(qbt("POST", "/api/v2/torrents/resume", "hashes=a")), 200) << "signed in again";

  // Anything else stays with the device.
  const struct {
    const char *method;
    const char *path;
    const char *form;
    int status;
  } refused[] = {
      {"POST", "/api/v2/app/setPreferences", "json=%7B%22autorun_enabled%22%3Atrue%7D", 404},
      {"GET", "/api/v2/app/preferences", "", 404},
      {"POST", "/api/v2/torrents/setLocation", "hashes=a&location=%2Ftmp", 404},
      {"POST", "/api/v2/auth/logout", "", 404},
      {"POST", "/api/v2/torrents/add", "urls=%2Fetc%2Fpasswd", 400},
      {"POST", "/api/v2/torrents/add", "urls=magnet%3A%3Fx&downloadPath=%2Ftmp", 400},
      {"POST", "/api/v2/torrents/add", "urls=magnet%3A%3Fx&autoTMM=true&category=c", 400},
      {"POST", "/api/v2/torrents/pause", "hashes=a&location=%2Ftmp", 400},
  };
  for (const auto &r : refused)
    EXPECT_EQ(status(qbt(r.method, r.path, r.form)), r.status) << r.path << " " << r.form;

  QStringList reached;
  for (const RecordedRequest &r : m_qbt.calls()) reached << QString::fromLatin1(r.method) + ' ' + r.path;
  EXPECT_EQ(reached, QStringList({"GET /api/v2/torrents/info", "GET /api/v2/torrents/files",
                                  "POST /api/v2/torrents/delete", "POST /api/v2/torrents/filePrio",
                                  "POST /api/v2/torrents/add", "POST /api/v2/torrents/add",
                                  "POST /api/v2/torrents/resume", "POST /api/v2/torrents/resume"}));
  const QList<RecordedRequest> calls = m_qbt.calls();
  const QString downloads =
      QFileInfo(m_h.root()).canonicalFilePath() + QStringLiteral("/sata/download/complete");
  EXPECT_EQ(calls[0].query.value(QStringLiteral("filter")), "all");
  EXPECT_EQ(calls[2].form.value(QStringLiteral("hashes")), "a|b");
  EXPECT_EQ(calls[4].form.value(QStringLiteral("savepath")), downloads);
  EXPECT_EQ(calls[4].form.value(QStringLiteral("urls")), "magnet:?xt=urn");
  ASSERT_NE(calls[5].part(QStringLiteral("savepath")), nullptr);
  EXPECT_EQ(calls[5].part(QStringLiteral("savepath"))->data, downloads.toUtf8());
  EXPECT_EQ(calls[5].part(QStringLiteral("torrents"))->data, "d4:infoe");
  EXPECT_EQ(calls.last().header("Cookie"), "SID=sid-2");
}

// Every user of the machine calls from 127.0.0.1: the calls that name no
// session go on only for the local user that signed in, never for another
// user's program, which gets neither the task list, nor the event stream, nor
// a delete of every task with its files.
TEST_F(DemoOfflineDownloadsTest, AnotherLocalUserGetsNoAnswerWithoutASession) {
  ASSERT_EQ(::geteuid(), 0u) << "the test takes another user's part, which needs root";
  m_session = m_h.login();
  const quint16 port = m_h.device().port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  const std::string list = "GET /qbt/api/v2/torrents/info?filter=all HTTP/1.1\r\n" + host + "\r\n";
  const std::string form = "hashes=all&deleteFiles=true";
  const std::string remove =
      "POST /qbt/api/v2/torrents/delete HTTP/1.1\r\n" + host +
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
      "\r\n\r\n" + form;
  const std::string events = "GET /drvapi/event/sub HTTP/1.1\r\n" + host + "\r\n";

  EXPECT_EQ(statusAs(kOtherUser, port, list), 403);
  EXPECT_EQ(statusAs(kOtherUser, port, remove), 403);
  EXPECT_EQ(statusAs(kOtherUser, port, events), 401);
  EXPECT_TRUE(m_qbt.calls().isEmpty()) << "nothing of another user reached qBittorrent";

  // The user that signed in, on the same requests: the client's calls go on.
  EXPECT_EQ(statusAs(::geteuid(), port, list), 200);
  EXPECT_EQ(statusAs(::geteuid(), port, events), 200);
  EXPECT_EQ(m_qbt.calls().size(), 1);
}

// Another local user listens on the programs' ports (one that took them
// once the programs died, or before they bound them): the device sends it
// no call and no sign-in, so neither aria2's secret nor qBittorrent's
// password reaches it, and the client is answered with an error.
TEST(DemoOfflineDownloadsOwnerTest, AnotherUsersListenerOnAProgramsPortReceivesNothing) {
  ASSERT_EQ(::geteuid(), 0u) << "the test takes another user's part, which needs root";
  testkit::OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok());
  const auto aria2 = nobody.listen();
  const auto qbt = nobody.listen();
  ASSERT_GE(aria2.id, 0);
  ASSERT_GE(qbt.id, 0);
  QTemporaryDir secrets;
  demotest::writeFile(secrets.filePath(QStringLiteral("aria2")), "aria2-secret-1\n");
  demotest::writeFile(secrets.filePath(QStringLiteral("qbt")), "qbt-pass-1\n");
  DemoDeviceHarness h({{QStringLiteral("aria2-port"), QString::number(aria2.port)},
                       {QStringLiteral("aria2-secret-file"), secrets.filePath(QStringLiteral("aria2"))},
                       {QStringLiteral("qbt-port"), QString::number(qbt.port)},
                       {QStringLiteral("qbt-password-file"), secrets.filePath(QStringLiteral("qbt"))}});
  const QString session = h.login();

  int status = 0;
  const QJsonObject call{
      {"jsonrpc", "2.0"}, {"id", "t"}, {"method", "aria2.tellActive"}, {"session", session}};
  const QJsonObject reply =
      h.post("/jsonrpc", QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString(), &status);
  EXPECT_EQ(status, 502);
  EXPECT_TRUE(reply.value("error").toObject().value("message").toString().contains("another local user"))
      << QJsonDocument(reply).toJson().toStdString();
  httplib::Client client("127.0.0.1", h.device().port());
  const auto listed = client.Get("/qbt/api/v2/torrents/info");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 502);
  EXPECT_NE(listed->body.find("another local user"), std::string::npos) << listed->body;

  // Each connection the device made was closed before a byte went on it.
  for (const auto &listener : {aria2, qbt}) {
    const auto taken = nobody.accept(listener.id);
    ASSERT_GE(taken.id, 0) << "the device connected";
    EXPECT_EQ(nobody.readUntilClosed(taken.id), 0);
  }
}

// The device signs in to qBittorrent again (its session ended) without
// holding up the other calls, which go on with the cookie they have.
TEST_F(DemoOfflineDownloadsTest, ASlowSignInToQBittorrentHoldsUpNoOtherCall) {
  m_session = m_h.login();
  ASSERT_EQ(status(qbt("GET", "/api/v2/torrents/info")), 200);
  m_qbt.expireOnce(QStringLiteral("/api/v2/torrents/pause"));
  m_qbt.holdNextSignIn();
  int paused = 0;
  std::thread pausing([&] { paused = status(qbt("POST", "/api/v2/torrents/pause", "hashes=a")); });
  EXPECT_TRUE(m_qbt.waitForHeldSignIn());
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/info")), 200);
  pausing.join();
  EXPECT_TRUE(m_qbt.callCameDuringSignIn()) << "the call waited for the sign-in";
  EXPECT_EQ(paused, 200) << "signed in again";
}

// The programs' secrets are read when the device starts: a file changed or
// gone afterwards changes nothing.
TEST_F(DemoOfflineDownloadsTest, TheProgramsSecretsAreReadOnceAtStart) {
  demotest::writeFile(m_secrets.filePath(QStringLiteral("aria2")), "aria2-secret-2\n");
  ASSERT_TRUE(QFile::remove(m_secrets.filePath(QStringLiteral("qbt"))));
  m_session = m_h.login();
  aria2("aria2.tellActive");
  EXPECT_EQ(m_aria2.lastRequest().jsonObject().value("params").toArray(),
            QJsonArray({"token:aria2-secret-1"}));
  EXPECT_EQ(status(qbt("GET", "/api/v2/torrents/info")), 200) << "signed in with the password read at start";
}

TEST_F(DemoOfflineDownloadsTest, Aria2GetsOnlyTheClientsCallsWithItsSecretAndPlacesInsideTheRoot) {
  m_session = m_h.login();
  const auto forwarded = [&] { return m_aria2.lastRequest().jsonObject(); };
  EXPECT_EQ(aria2("aria2.tellActive").value("result").toString(), "ok");
  EXPECT_EQ(forwarded().value("params").toArray(), QJsonArray({"token:aria2-secret-1"}));
  EXPECT_FALSE(forwarded().contains("session"));
  aria2("aria2.addUri", QJsonArray{QJsonArray{"http://127.0.0.1:9/a"},
                                   QJsonObject{{"dir", "/docs"}, {"out", "a.bin"}, {"pause", "true"}}});
  const QString root = QFileInfo(m_h.root()).canonicalFilePath();
  // Every add: no torrent or metalink followed, none saved beside the downloads.
  const auto withAddOptions = [](QJsonObject options) {
    options.insert("follow-torrent", "false");
    options.insert("follow-metalink", "false");
    options.insert("rpc-save-upload-metadata", "false");
    return options;
  };
  EXPECT_EQ(forwarded().value("params").toArray(),
            QJsonArray({"token:aria2-secret-1", QJsonArray{"http://127.0.0.1:9/a"},
                        withAddOptions({{"dir", root + "/docs"}, {"out", "a.bin"}, {"pause", "true"}})}));
  // Without options: the download folder.
  aria2("aria2.addTorrent", QJsonArray{"ZA=="});
  EXPECT_EQ(forwarded().value("params").toArray(),
            QJsonArray({"token:aria2-secret-1", "ZA==", QJsonArray(),
                        withAddOptions({{"dir", root + "/sata/download/complete"}})}));
  const qsizetype reached = m_aria2.requestCount();
  ASSERT_TRUE(QDir().mkpath(m_h.root() + "/.SafeBox/x"));
  ASSERT_TRUE(QDir().mkpath(m_h.root() + "/holder/deep"));
  ASSERT_TRUE(QFile::link(m_h.root() + "/.SafeBox", m_h.root() + "/boxlink"));
  ASSERT_TRUE(QFile::link(m_h.root() + "/.SafeBox/x", m_h.root() + "/holder/deep/in"));

  const struct {
    const char *name;
    const char *method;
    QJsonValue params;
  } refused[] = {
      {"a global option", "aria2.changeGlobalOption", QJsonArray{QJsonObject{{"dir", "/tmp"}}}},
      {"a session save", "aria2.saveSession", QJsonValue::Undefined},
      {"calls in one", "system.multicall", QJsonArray{QJsonValue(QJsonArray{})}},
      {"a folder up the tree", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"dir", "/../.."}}}},
      {"a folder through a link", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"dir", "/escape"}}}},
      {"a name up the tree", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"out", "../../a"}}}},
      {"a name from the top", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"out", "/etc/a"}}}},
      {"a name in a folder (the safe box's, which this session never opened)", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"dir", "/"}, {"out", ".SafeBox/a"}}}},
      {"the root, which holds the safe box", "aria2.addMetalink",
       QJsonArray{"ZA==", QJsonObject{{"dir", "/"}}}},
      {"a folder in the safe box", "aria2.addTorrent",
       QJsonArray{"ZA==", QJsonArray{}, QJsonObject{{"dir", "/.SafeBox/x"}}}},
      {"a folder through a link into the safe box", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"dir", "/boxlink"}}}},
      {"a folder holding a link into the safe box", "aria2.addMetalink",
       QJsonArray{"ZA==", QJsonObject{{"dir", "/holder"}}}},
      {"a name in a sub-folder", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"dir", "/docs"}, {"out", "sub/a.bin"}}}},
      {"a hook", "aria2.addUri",
       QJsonArray{QJsonArray{"http://x/a"}, QJsonObject{{"on-download-complete", "/bin/sh"}}}},
      {"a torrent's folder", "aria2.addTorrent",
       QJsonArray{"ZA==", QJsonArray{}, QJsonObject{{"dir", "/../x"}}}},
      {"params not a list", "aria2.tellActive", QJsonObject{}},
  };
  for (const auto &r : refused) {
    const QJsonObject reply = aria2(QString::fromLatin1(r.method), r.params);
    EXPECT_FALSE(reply.value("error").toObject().value("message").toString().isEmpty()) << r.name;
  }
  EXPECT_EQ(m_aria2.requestCount(), reached) << "nothing refused reached aria2";
}

}  // namespace
