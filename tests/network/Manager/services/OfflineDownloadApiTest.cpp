// The offline-download back ends against a scripted fake device: the exact
// requests, every reply branch and the failure texts.

#include "network/Manager/services/OfflineDownloadApi.h"

#include "fakes/JsonText.h"
#include "fakes/LogCapture.h"
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/services/NetworkOthersManager.h"

#include <QJsonArray>
#include <QTcpServer>

#include <string>

using devicetest::object;

namespace {

// Completions here take an optional result and then an optional text, so arg<0>() is the result of
// type R and arg<1>() the text that goes with it.
template <typename R>
using Capture = testkit::Completion<std::optional<R>, std::optional<QString>>;

using testkit::jsonValue;

// A port on 127.0.0.1 that refuses connections.
quint16 closedPort() {
  // Port 0 lets the system pick a free port. The probe is destroyed on return, which closes the
  // listener, so a connection to the returned number finds nobody listening.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  // The number is read before the probe's destructor closes the socket; use it at once, since the
  // system may give the port to someone else later.
  return probe.serverPort();
}

// Runs each test with a signed-in session on the fake device. Tests that need an unreachable
// device or no session change the global sign-in themselves.
class OfflineDownloadApiTest : public devicetest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The fixed token is what later checks look for: in the JSON body of the aria2 calls, at the
    // end of the address built for a torrent path, and nowhere in the log or in an uploaded
    // torrent's form.
    signIn(address(), {.session = QStringLiteral("tok-9")});
  }
  // GoogleTest builds a new fixture for each test, so this object is shared by the rows of one
  // table but not between tests.
  OfflineDownloadApi m_api;
};

// ---- aria2 requests ---------------------------------------------------------------

struct Aria2RequestCase {
  const char *name;
  // Starts one operation and runs the given function when its completion arrives. The completions
  // differ in their result type; wrapping each in a lambda that ignores its arguments lets them
  // share one table.
  std::function<void(OfflineDownloadApi &, std::function<void()>)> call;
  const char *method;
  // Parsed as JSON before it is compared, so spacing in the text does not matter, but the order
  // and nesting of the array do.
  const char *params;  // nullptr: no "params" key
};

// Pausing uses aria2's force variants, for one download as well as for all. In the addUri row the
// params are nested: the outer array is the argument list, the inner one the list of addresses for
// a single download. The space in the address has to arrive unencoded, as this is JSON and not a
// query.
const Aria2RequestCase kAria2Requests[] = {
    {"tellActive", [](auto &api, auto f) { api.doAria2TellActive([f](auto, auto) { f(); }); },
     "aria2.tellActive", nullptr},
    {"tellWaiting", [](auto &api, auto f) { api.doAria2TellWaiting([f](auto, auto) { f(); }); },
     "aria2.tellWaiting", "[0,10000]"},
    {"tellStopped", [](auto &api, auto f) { api.doAria2TellStopped([f](auto, auto) { f(); }); },
     "aria2.tellStopped", "[0,10000]"},
    {"pause", [](auto &api, auto f) { api.doAria2Pause("g1", [f](auto, auto) { f(); }); }, "aria2.forcePause",
     R"(["g1"])"},
    {"unpause", [](auto &api, auto f) { api.doAria2UnPause("g1", [f](auto, auto) { f(); }); },
     "aria2.unpause", R"(["g1"])"},
    {"remove",
     [](auto &api, auto f) {
       api.doAria2Remove({"g1", "g2"}, [f](auto, auto) { f(); });
     },
     "aria2.forceRemove", R"(["g1","g2"])"},
    {"delete", [](auto &api, auto f) { api.doAria2Delete({"g1"}, [f](auto, auto) { f(); }); },
     "aria2.removeDownloadResult", R"(["g1"])"},
    {"unpauseAll", [](auto &api, auto f) { api.doAria2UnPauseAll([f](auto, auto) { f(); }); },
     "aria2.unpauseAll", nullptr},
    {"pauseAll", [](auto &api, auto f) { api.doAria2PauseAll([f](auto, auto) { f(); }); },
     "aria2.forcePauseAll", nullptr},
    {"deleteAll", [](auto &api, auto f) { api.doAria2DeleteAll([f](auto, auto) { f(); }); },
     "aria2.purgeDownloadResult", nullptr},
    {"addUri", [](auto &api, auto f) { api.doAria2AddUri("http://x/a b", [f](auto, auto) { f(); }); },
     "aria2.addUri", R"([["http://x/a b"]])"},
    {"addTorrent",
     [](auto &api, auto f) { api.doAria2AddTorr(QJsonValue("dGVz"), [f](auto, auto) { f(); }); },
     "aria2.addTorrent", R"(["dGVz"])"},
    {"addMetalink",
     [](auto &api, auto f) { api.doAria2AddMetalink(QJsonValue("bWV0"), [f](auto, auto) { f(); }); },
     "aria2.addMetalink", R"(["bWV0"])"},
};

// One canned reply with an empty list serves all rows, because only the request is examined. The
// id and session checks are the same for each row; method and params come from the table.
TEST_F(OfflineDownloadApiTest, Aria2CallsPostTheirJsonRpcObject) {
  device().route("POST", "/jsonrpc", testkit::Reply::json(R"({"id":"3919490839684668","result":[]})"));
  for (const auto &c : kAria2Requests) {
    SCOPED_TRACE(c.name);
    // Without this, a call that sent nothing would be checked against the previous row's request.
    device().clearRequests();
    bool done = false;
    c.call(m_api, [&done] { done = true; });
    // The lambda above refers to the local flag, so the row must not end before the completion has
    // run.
    ASSERT_TRUE(testkit::waitUntil([&] { return done; }));
    const QJsonObject body = device().lastRequest().jsonObject();
    EXPECT_EQ(body.value("method").toString(), c.method);
    EXPECT_EQ(body.value("jsonrpc").toString(), "2.0");
    EXPECT_EQ(body.value("id").toString(), "3919490839684668");
    EXPECT_EQ(body.value("session").toString(), "tok-9");
    // For calls without arguments the key itself has to be absent; an empty array or null would
    // fail the check.
    if (c.params)
      EXPECT_EQ(body.value("params"), jsonValue(c.params));
    else
      EXPECT_FALSE(body.contains("params"));
  }
}

// ---- aria2 reply branches ----------------------------------------------------------

enum class Aria2Kind { List, Action, Add };

// One row is a device answer together with what the completion must then deliver. The kind picks
// the operation that is called, because lists, actions and adds treat the same reply differently.
struct Aria2ReplyCase {
  const char *name;
  Aria2Kind kind;
  // Not used when reply is nullptr, since no HTTP answer exists then.
  int status;
  const char *reply;   // nullptr: the device is not reachable
  // An empty JSON string is a result and nullptr is none: a successful add delivers "", a failed
  // one delivers no value.
  const char *result;  // JSON of the result, nullptr: nothing
  const char *text;
};

// The list result shows each row's gid and type.
QJsonValue rowsJson(const OfflineDownloadApi::Aria2List &rows) {
  // Reducing the rows to two fields lets the table state the expected list as JSON. Row order is
  // kept, so a reordered list would fail.
  QJsonArray out;
  for (const auto &r : rows) out.append(QJsonObject{{"gid", r.gid}, {"type", r.type}});
  return out;
}

// aria2's own texts are quoted up to a bound, and its code only when it is a
// whole number.
const std::string kLongMessageReply = R"({"error":{"code":1,"message":")" +
                                      std::string(OfflineDownloadApi::kMaxQuotedText + 100, 'x') + R"("}})";
// The reply's message is 100 characters longer than the bound and must lose exactly those; the
// prefix does not count towards the bound. The table below keeps c_str() pointers into both
// strings, so they have to be defined before it and must not be changed.
const std::string kLongMessageText = "请求失败," + std::string(OfflineDownloadApi::kMaxQuotedText, 'x');

// With an error object the text quotes its message, else its whole-number code, else nothing after
// the comma: code 7 gives a final "7", while 7.5 and 1e300 give a bare comma. An error object
// counts as a failure even with status 200. Without one, status 500 reads as -1011 and a refused
// connection as -1004. A missing result fails a list but not an action, which then succeeds
// without a value.
const Aria2ReplyCase kAria2Replies[] = {
    {"list ok", Aria2Kind::List, 200, R"({"result":[{"gid":"a"},{"gid":"b"}]})",
     R"([{"gid":"a","type":1},{"gid":"b","type":1}])", "请求成功"},
    {"list error", Aria2Kind::List, 400, R"({"error":{"code":1,"message":"Unauthorized"}})", nullptr,
     "请求失败,Unauthorized"},
    {"list error with 200", Aria2Kind::List, 200, R"({"error":{"code":1,"message":"m"}})", nullptr,
     "请求失败,m"},
    {"list without result", Aria2Kind::List, 200, R"({"id":"1"})", nullptr, "请求失败"},
    {"list refused", Aria2Kind::List, 0, nullptr, nullptr, "请求失败,-1004"},
    {"action ok", Aria2Kind::Action, 200, R"({"result":"OK"})", R"("OK")", "请求成功"},
    {"action without result", Aria2Kind::Action, 200, R"({"id":"1"})", nullptr, "请求成功"},
    {"action error", Aria2Kind::Action, 400, R"({"error":{"code":1,"message":"GID g is not found"}})",
     nullptr, "请求失败,GID g is not found"},
    {"action error without message", Aria2Kind::Action, 400, R"({"error":{"code":7}})", nullptr,
     "请求失败,7"},
    {"action error with a long message", Aria2Kind::Action, 400, kLongMessageReply.c_str(), nullptr,
     kLongMessageText.c_str()},
    {"action error with a fractional code", Aria2Kind::Action, 400, R"({"error":{"code":7.5}})", nullptr,
     "请求失败,"},
    {"action error with a code past 64 bits", Aria2Kind::Action, 400, R"({"error":{"code":1e300}})", nullptr,
     "请求失败,"},
    {"action bad status without error", Aria2Kind::Action, 500, R"({"id":"1"})", nullptr, "请求失败,-1011"},
    {"add ok", Aria2Kind::Add, 200, R"({"result":"2089b05ecca3d829"})", R"("")", "添加离线下载任务成功"},
    {"add error", Aria2Kind::Add, 400, R"({"error":{"code":1,"message":"m"}})", nullptr,
     "添加离线下载任务失败,m"},
    {"add refused", Aria2Kind::Add, 0, nullptr, nullptr, "添加离线下载任务失败,-1004"},
};

// Each row goes through one representative operation of its kind, and the three result types are
// turned into one optional JSON value so that a single set of checks serves them all.
TEST_F(OfflineDownloadApiTest, Aria2RepliesGiveResultOrFailureText) {
  for (const auto &c : kAria2Replies) {
    SCOPED_TRACE(c.name);
    // A row without a reply signs in to a closed port instead of adding a route, so the request
    // fails while connecting.
    if (c.reply)
      device().route("POST", "/jsonrpc", testkit::Reply::json(QByteArray(c.reply), c.status));
    else
      signIn(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), {.session = QStringLiteral("tok-9")});
    std::optional<QJsonValue> result;
    std::optional<QString> text;
    int calls = 0;
    // The values are stored before the counter rises, so the wait below sees a complete record. If
    // the completion ran twice, the count would show it.
    auto record = [&](std::optional<QJsonValue> r, std::optional<QString> t) {
      result = std::move(r);
      text = std::move(t);
      ++calls;
    };
    switch (c.kind) {
      case Aria2Kind::List:
        m_api.doAria2TellWaiting(
            [&](std::optional<OfflineDownloadApi::Aria2List> rows, std::optional<QString> t) {
              // A missing list stays a missing value here. Turned into an empty array, a failure
              // could not be told from a list with no rows.
              record(rows ? std::optional<QJsonValue>(rowsJson(*rows)) : std::nullopt, std::move(t));
            });
        break;
      case Aria2Kind::Action:
        m_api.doAria2Pause("g", record);
        break;
      case Aria2Kind::Add:
        m_api.doAria2AddUri("http://127.0.0.1/x", [&](std::optional<QString> r, std::optional<QString> t) {
          // The add delivers a plain string, which becomes a JSON string so that it compares equal
          // to the table's quoted empty text.
          record(r ? std::optional<QJsonValue>(*r) : std::nullopt, std::move(t));
        });
        break;
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return calls > 0; }, 20000));
    // Keeps the event loop running a little longer, so that a second completion would still be
    // counted by the next check.
    testkit::spin(20);
    EXPECT_EQ(calls, 1);
    // Compares an optional with a string, so a completion that gave no text fails as well.
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    if (c.result)
      EXPECT_EQ(result, jsonValue(c.result));
    else
      EXPECT_FALSE(result.has_value());
    // Needed after a refused row: "action ok" follows "list refused" and would otherwise still be
    // sent to the closed port.
    signIn(address(), {.session = QStringLiteral("tok-9")});
  }
}

// The reply is held back for 20 seconds and the client's limits are shortened, so the call can
// only end by its own time-out. The aria2 text then carries the code -1001, where the qBittorrent
// calls use a fixed sentence.
TEST_F(OfflineDownloadApiTest, Aria2TimeOutNamesItsCode) {
  shortTimeouts();
  device().route("POST", "/jsonrpc",
                 testkit::Reply::json(R"({"result":[]})").withDelay(std::chrono::milliseconds(20000)));
  Capture<OfflineDownloadApi::Aria2List> got;
  m_api.doAria2TellStopped(got.callback());
  ASSERT_TRUE(got.wait(20000));
  EXPECT_EQ(got.arg<1>(), QStringLiteral("请求失败,-1001"));
  // The delayed reply may still be outstanding at this point, so the device is stopped explicitly.
  device().stop();
}

// With no signed-in user the completions run inside the call itself, before it returns. That is
// why no wait appears here and why the counts are checked directly.
TEST_F(OfflineDownloadApiTest, WithoutSessionEveryCallFailsAtOnce) {
  DRVGlobalInfo::setGlobalUserInfo(nullptr);
  Capture<OfflineDownloadApi::Aria2List> list;
  m_api.doAria2TellActive(list.callback());
  Capture<QString> add;
  m_api.doAddBT("magnet:?xt=urn:btih:00", add.callback());
  EXPECT_EQ(list.calls(), 1);
  EXPECT_EQ(list.arg<1>(), QStringLiteral("请求失败"));
  EXPECT_EQ(add.calls(), 1);
  // The add fails with the general text here, not with the add wording it uses when the device
  // turns a task down.
  EXPECT_EQ(add.arg<1>(), QStringLiteral("请求失败"));
  EXPECT_EQ(device().requestCount(), 0);
}

TEST_F(OfflineDownloadApiTest, ServicesManagerHandsOutTheOfflineDownloads) {
  device().route("POST", "/jsonrpc", testkit::Reply::json(R"({"result":[{"gid":"a"}]})"));
  const auto manager = NetworkOthersManager::createOthersManager();
  Capture<OfflineDownloadApi::Aria2List> got;
  manager->offlineDownloads().doAria2TellActive(got.callback());
  ASSERT_TRUE(got.wait(20000));
  ASSERT_TRUE(got.arg<0>());
  // value(0) yields a default item when the list is empty, so a missing row fails the comparison
  // instead of reading past the end.
  EXPECT_EQ(got.arg<0>()->value(0).gid, "a");
  EXPECT_EQ(device().lastRequest().path, "/jsonrpc");
}

// ---- aria2 rows ---------------------------------------------------------------------

struct RowCase {
  const char *name;
  const char *status;
  const char *title;
  // Counts the entries of "files" whether or not they have a path: one named and two empty entries
  // give 3.
  qint64 fileNum;
};

// The title is the torrent's own name if there is one, then the last part of the first file's
// path, then the last part of the first address, then the placeholder. For the address, the query
// is dropped and the escapes are decoded, so "ubuntu%20mini.iso?x=1" becomes "ubuntu mini.iso". A
// magnet link has no such part and ends at the placeholder.
const RowCase kRows[] = {
    {"torrent name", R"({"bittorrent":{"info":{"name":"t"}},"files":[{"path":"/x/y"}]})", "t", 1},
    {"first file path", R"({"files":[{"path":"/sata/download/a/b.iso"},{"path":""},{"path":""}]})", "b.iso",
     3},
    {"torrent without name", R"({"bittorrent":{},"files":[{"path":"/d/c"}]})", "c", 1},
    {"empty path", R"({"files":[{"path":""}]})", "？？（获取名称失败）", 1},
    {"no files", R"({})", "？？（获取名称失败）", 0},
    // An http task before aria2 knows its path: the name its address gives.
    {"name in the address",
     R"({"files":[{"path":"","uris":[{"uri":"http://127.0.0.1/d/ubuntu%20mini.iso?x=1"}]}]})",
     "ubuntu mini.iso", 1},
    {"address without a name", R"({"files":[{"path":"","uris":[{"uri":"http://127.0.0.1/"}]}]})",
     "？？（获取名称失败）", 1},
    {"magnet without a name", R"({"files":[{"path":"","uris":[{"uri":"magnet:?xt=urn:btih:abc"}]}]})",
     "？？（获取名称失败）", 1},
};

TEST(Aria2DownloadItemTest, TitleAndFileCount) {
  for (const auto &c : kRows) {
    SCOPED_TRACE(c.name);
    const auto item = Aria2DownloadItem::fromAria2Status(object(c.status), Aria2DownloadItem::kStopped);
    EXPECT_EQ(item.title, QString::fromUtf8(c.title));
    EXPECT_EQ(item.fileNum, c.fileNum);
    EXPECT_EQ(item.source, "aria2");
    // None of the rows carries a status, so the type follows from the kStopped argument; rows from
    // the waiting list read as 1 above.
    EXPECT_EQ(item.type, 2);
  }
}

// The lengths arrive as text. 6442450944 is 6 x 2^30 and does not fit in 32 bits, so a narrower
// conversion would show. Text that is no number reads as 0, which also leaves the percentage at 0,
// while the speed stays text.
TEST(Aria2DownloadItemTest, LengthsAreSixtyFourBitTexts) {
  const auto item = Aria2DownloadItem::fromAria2Status(
      object(
          R"({"gid":"g","totalLength":"6442450944","completedLength":"x","downloadSpeed":"12","status":"active"})"),
      Aria2DownloadItem::kActive);
  EXPECT_EQ(item.totalLength, 6442450944LL);
  EXPECT_EQ(item.completedLength, 0);
  EXPECT_EQ(item.downloadSpeed, "12");
  EXPECT_EQ(item.status, "active");
  EXPECT_EQ(item.percent, 0);
}

// ---- qBittorrent requests --------------------------------------------------------------

TEST_F(OfflineDownloadApiTest, BtAddSendsLinksUnchangedAndPathsAsFileUrls) {
  // Links are recognised whatever the case of their scheme and pass through untouched. A device
  // path becomes a download address on the device, with each character escaped, letters included:
  // "/a" turns into "%2F%61".
  struct Case {
    const char *input;
    const char *urls;  // "@" stands for the device address
  } cases[] = {
      {"MAGNET:?xt=urn:btih:AB", "MAGNET:?xt=urn:btih:AB"},
      {"bc://bt/xyz", "bc://bt/xyz"},
      {"Https://h/t.torrent", "Https://h/t.torrent"},
      {"/a/b.torrent",
       "@/drvapi/file/"
       "download?path=%2F%61%2F%62%2E%74%6F%72%72%65%6E%74&action=open&client=ios&session=tok-9"},
  };
  device().route("POST", "/qbt/api/v2/torrents/add", testkit::Reply::text("Ok."));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    Capture<QString> got;
    m_api.doAddBT(c.input, got.callback());
    ASSERT_TRUE(got.wait(20000));
    const auto form = device().lastRequest().form;
    // The device's address is only known at run time, so the marker is replaced here; no other
    // expected text contains "@".
    EXPECT_EQ(form.value("urls"), QString::fromUtf8(c.urls).replace("@", address()));
    EXPECT_EQ(form.value("savepath"), "/sata/download/complete/");
    EXPECT_EQ(form.value("root_folder"), "1");
  }
}

TEST_F(OfflineDownloadApiTest, BtAddOfTorrentBytesPostsThemWithoutAnyUrlOrToken) {
  device().route("POST", "/qbt/api/v2/torrents/add", testkit::Reply::text("Ok."));
  // A small bencoded dictionary whose "info" holds length 3 and the name "a.bin".
  const QByteArray torrent("d4:infod6:lengthi3e4:name5:a.binee");
  Capture<QString> got;
  m_api.doAddBTTorrent(torrent, "seed.torrent", got.callback());
  ASSERT_TRUE(got.wait(20000));
  // Success delivers an empty string, which differs from no value at all.
  EXPECT_EQ(got.arg<0>(), QString(""));
  const auto request = device().lastRequest();
  const auto *part = request.part("torrents");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->data, torrent);
  EXPECT_EQ(part->fileName.value_or(QString()), QStringLiteral("seed.torrent"));
  EXPECT_EQ(request.part("urls"), nullptr);
  // Searches the raw body, so the token would be found in whichever form field it had slipped
  // into.
  EXPECT_FALSE(request.body.contains("tok-9"));
  ASSERT_NE(request.part("savepath"), nullptr);
  EXPECT_EQ(request.part("savepath")->data, "/sata/download/complete/");
}

// Both delete operations share a path and differ only in deleteFiles, so the flag alone decides
// whether the downloaded data goes too.
TEST_F(OfflineDownloadApiTest, BtManageOperationsChooseTheirPathAndFields) {
  struct Case {
    const char *operation;
    const char *path;
    const char *deleteFiles;  // nullptr: absent
  } cases[] = {
      {"pause", "/qbt/api/v2/torrents/pause", nullptr},
      {"resume", "/qbt/api/v2/torrents/resume", nullptr},
      {"delete", "/qbt/api/v2/torrents/delete", "false"},
      {"deleteShift", "/qbt/api/v2/torrents/delete", "true"},
  };
  // The prefix route answers any path below it, so a wrong path still completes and is then
  // reported by the path check.
  device().routePrefix("POST", "/qbt/", testkit::Reply::empty(200));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.operation);
    Capture<QString> got;
    m_api.doManagerBT(c.operation, {"h1", "h2", "h3"}, got.callback());
    ASSERT_TRUE(got.wait(20000));
    EXPECT_EQ(got.arg<0>(), QStringLiteral("1"));
    EXPECT_EQ(got.arg<1>(), QStringLiteral("请求成功"));
    const auto request = device().lastRequest();
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.form.value("hashes"), "h1|h2|h3");
    // Presence is checked on its own, because reading an absent field's value would not tell it
    // from an empty one.
    EXPECT_EQ(request.form.contains("deleteFiles"), c.deleteFiles != nullptr);
    if (c.deleteFiles) {
      EXPECT_EQ(request.form.value("deleteFiles"), c.deleteFiles);
    }
  }
}

TEST_F(OfflineDownloadApiTest, BtQueryValuesCannotAddParameters) {
  device().routePrefix("GET", "/qbt/", testkit::Reply::json("[]"));
  Capture<QJsonValue> list;
  m_api.doListBT("all&category=x", list.callback());
  ASSERT_TRUE(list.wait(20000));
  // Unescaped, the "&" in the argument would have added a second parameter named category; here
  // the query has one name and its value reads back whole.
  EXPECT_EQ(device().lastRequest().query.names(), QStringList{"filter"});
  EXPECT_EQ(device().lastRequest().query.value("filter"), "all&category=x");
  Capture<QJsonValue> files;
  m_api.doFetcherQBTFileList("h 1#", files.callback());
  ASSERT_TRUE(files.wait(20000));
  EXPECT_EQ(device().lastRequest().path, "/qbt/api/v2/torrents/files");
  // A raw "#" would start the fragment and be cut from the request, so the value only survives if
  // it is escaped.
  EXPECT_EQ(device().lastRequest().query.value("hash"), "h 1#");
}

// ---- qBittorrent reply branches ------------------------------------------------------------

enum class QbtKind { Add, AddBytes, List, Files, Prio };

struct QbtReplyCase {
  const char *name;
  QbtKind kind;
  testkit::Reply reply;
  const char *result;  // JSON, nullptr: nothing
  const char *text;
};

// An add succeeds only if the body is "Ok."; another body with status 200 is quoted after the
// failure prefix, even when it is empty. A bad status gives the general text without quoting the
// body, and so does a list that is no JSON.
TEST_F(OfflineDownloadApiTest, QbtRepliesGiveResultOrFailureText) {
  const QbtReplyCase cases[] = {
      {"add accepted", QbtKind::Add, testkit::Reply::text("Ok."), R"("")", "添加离线下载任务成功"},
      {"add refused", QbtKind::Add, testkit::Reply::text("Fails."), nullptr, "添加离线下载任务失败,Fails."},
      {"add empty answer", QbtKind::Add, testkit::Reply::empty(200), nullptr, "添加离线下载任务失败,"},
      {"add forbidden", QbtKind::Add, testkit::Reply::text("Forbidden", 403), nullptr, "请求失败"},
      {"add unsupported media", QbtKind::Add, testkit::Reply::text("", 415), nullptr, "请求失败"},
      {"torrent accepted", QbtKind::AddBytes, testkit::Reply::text("Ok."), R"("")", "添加离线下载任务成功"},
      {"torrent refused", QbtKind::AddBytes, testkit::Reply::text("Fails."), nullptr,
       "添加离线下载任务失败,Fails."},
      {"bytes that are no torrent", QbtKind::AddBytes, testkit::Reply::text("", 415), nullptr, "请求失败"},
      {"list", QbtKind::List, testkit::Reply::json(R"([{"hash":"h"}])"), R"([{"hash":"h"}])",
       "添加离线下载任务成功"},
      {"list not json", QbtKind::List, testkit::Reply::text("<html>"), nullptr, "请求失败"},
      {"list server error", QbtKind::List, testkit::Reply::json("[]", 500), nullptr, "请求失败"},
      {"files", QbtKind::Files, testkit::Reply::json(R"([{"name":"a","priority":1}])"),
       R"([{"name":"a","priority":1}])", "请求成功"},
      {"files unknown hash", QbtKind::Files, testkit::Reply::text("Not Found", 404), nullptr, "请求失败"},
      {"priority", QbtKind::Prio, testkit::Reply::empty(200), R"("")", "保存成功"},
      {"priority refused", QbtKind::Prio, testkit::Reply::text("", 409), nullptr, "请求失败"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row replaces the whole routing, so no earlier reply can answer for it.
    device().clearRoutes();
    // The wildcard is needed because lists are fetched with GET and tasks are added with POST.
    device().routePrefix("*", "/qbt/", c.reply);
    Capture<QJsonValue> got;
    // Passes string results on as JSON values, so operations with either result type end in the
    // same capture.
    auto asJson = [&got](std::optional<QString> r, std::optional<QString> t) {
      got.callback()(r ? std::optional<QJsonValue>(*r) : std::nullopt, std::move(t));
    };
    switch (c.kind) {
      case QbtKind::Add:
        m_api.doAddBT("magnet:?xt=urn:btih:00", asJson);
        break;
      case QbtKind::AddBytes:
        m_api.doAddBTTorrent("d4:infod4:name1:aee", "a.torrent", asJson);
        break;
      case QbtKind::List:
        m_api.doListBT("all", got.callback());
        break;
      case QbtKind::Files:
        m_api.doFetcherQBTFileList("h", got.callback());
        break;
      case QbtKind::Prio:
        m_api.doSetQBTFilePrio("h", "0|2", 0, asJson);
        break;
    }
    ASSERT_TRUE(got.wait(20000));
    testkit::spin(20);
    EXPECT_EQ(got.calls(), 1);
    EXPECT_EQ(got.arg<1>(), QString::fromUtf8(c.text));
    if (c.result)
      EXPECT_EQ(got.arg<0>(), jsonValue(c.result));
    else
      EXPECT_FALSE(got.arg<0>().has_value());
  }
}

// Unlike the aria2 texts, neither text here carries a code: a time-out has its own sentence and a
// refused connection gives the general one.
TEST_F(OfflineDownloadApiTest, QbtRequestsAreRefusedOrTimeOut) {
  shortTimeouts();
  device().routePrefix("*", "/qbt/", testkit::Reply::text("Ok.").withDelay(std::chrono::milliseconds(20000)));
  Capture<QString> slow;
  m_api.doAddBT("magnet:?xt=urn:btih:00", slow.callback());
  ASSERT_TRUE(slow.wait(20000));
  EXPECT_EQ(slow.arg<1>(), QStringLiteral("请求超时"));
  device().stop();

  signIn(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), {.session = QStringLiteral("tok-9")});
  Capture<QString> refused;
  m_api.doManagerBT("pause", {"h"}, refused.callback());
  ASSERT_TRUE(refused.wait(20000));
  EXPECT_EQ(refused.arg<1>(), QStringLiteral("请求失败"));
}

TEST_F(OfflineDownloadApiTest, SessionTokenInAddUrlsNeverReachesTheLog) {
  // Created before the call, so that whatever is logged while sending and while reading the reply
  // is captured.
  testkit::LogCapture log;
  device().route("POST", "/qbt/api/v2/torrents/add", testkit::Reply::text("Fails."));
  Capture<QString> got;
  m_api.doAddBT("/dl/secret.torrent", got.callback());
  ASSERT_TRUE(got.wait(20000));
  // Proves that the token really was in the request; without this, its absence from the log would
  // show nothing.
  ASSERT_TRUE(device().lastRequest().form.value("urls").endsWith("session=tok-9"));
  // Likewise shows that the call was logged at all, so the next check does not pass on an empty
  // log.
  EXPECT_TRUE(log.all().contains("torrents/add")) << log.all().toStdString();
  EXPECT_FALSE(log.all().contains("tok-9")) << log.all().toStdString();
}

}  // namespace
