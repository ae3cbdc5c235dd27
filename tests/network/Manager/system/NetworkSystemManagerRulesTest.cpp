// The system manager's rules beyond one request and reply: its text
// functions, the firmware gates at their boundaries, the power commands, where
// tokens may go, the DLNA folder change with its rescan, the share-link
// server request, the models that change a request or a decoding, and the
// permission refresh.
#include "network/Manager/system/SystemManagerTestKit.h"

#include "common/DRVUserDefault.h"
#include "common/SessionGeneration.h"
#include "fakes/FakeShell.h"
#include "fakes/LogCapture.h"
#include "network/Manager/system/FilePermissionRefresh.h"
#include "network/Manager/system/NetworkSystemManager.h"

#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/token/NetworkRefreshToken.h"

#include <QSemaphore>

#include <atomic>
#include <memory>

using namespace devicetest;
using testkit::Reply;

namespace {

// ---- Text functions --------------------------------------------------------------

TEST(NetworkSystemManagerTextTest, TablesAndShortText) {
  // Without a reply the general function still has a text to show, while the share function
  // returns an empty one.
  EXPECT_EQ(NetworkSystemManager::getErrorMsg(std::nullopt), QStringLiteral("请求异常"));
  EXPECT_EQ(NetworkSystemManager::getShareErrorMsg(std::nullopt), QStringLiteral(""));

  struct ShareCase {
    const char *reply;
    const char *text;
  };
  // A known code gives its fixed text even without a "msg", and a code sent as a string is not
  // looked up at all. The code -40001 has no entry among the share texts, so the reply's own
  // message is used. For unknown codes the message is turned into text whatever its kind: 404
  // reads "404", true reads "1", an object reads as compact JSON and null reads as nothing.
  const ShareCase shares[] = {
      {R"({"result":false,"error":{"code":-40004}})", "分享不存在"},
      {R"({"result":false,"error":{"code":-40006}})", "分享已过期"},
      {R"({"result":false,"error":{"code":-40007}})", "分享已取消"},
      {R"({"result":false,"error":{"code":-40001,"msg":"m"}})", "m"},  // no refresh row here
      {R"({"result":false,"error":{"code":"-40004"}})", ""},
      {R"({"result":false})", ""},
      // An unknown code's "msg" of another kind still reads as its text.
      {R"({"result":false,"error":{"code":-49999,"msg":404}})", "404"},
      {R"({"result":false,"error":{"code":-49999,"msg":2.5}})", "2.5"},
      {R"({"result":false,"error":{"code":-49999,"msg":true}})", "1"},
      {R"({"result":false,"error":{"code":-49999,"msg":{"why":"busy"}}})", R"({"why":"busy"})"},
      {R"({"result":false,"error":{"code":-49999,"msg":null}})", ""},
  };
  for (const ShareCase &c : shares)
    EXPECT_EQ(NetworkSystemManager::getShareErrorMsg(object(c.reply)), QString::fromUtf8(c.text)) << c.reply;

  // Only a time-out overrides the caller's default text. Another transport error gives the default
  // as passed, and with neither error nor default the general failure text remains.
  const TransportError timeout = TransportError::make(TransportError::kTimedOut, QStringLiteral("t"));
  const TransportError refused = TransportError::make(-1004, QStringLiteral("r"));
  EXPECT_EQ(NetworkSystemManager::getSystemErrorMsgWithCode(timeout, QStringLiteral("d")),
            QStringLiteral("请求超时"));
  EXPECT_EQ(NetworkSystemManager::getSystemErrorMsgWithCode(refused, QStringLiteral("d")),
            QStringLiteral("d"));
  EXPECT_EQ(NetworkSystemManager::getSystemErrorMsgWithCode(std::nullopt, std::nullopt),
            QStringLiteral("请求失败"));
}

// The comparison is exact and minds the case, so "ON" does not count, nor does a plugin whose
// state was never set.
TEST(PluginInfoTest, OpenedOnlyWhenStateIsExactlyOn) {
  PluginInfo p;
  EXPECT_FALSE(p.isOpened());
  for (const char *stat : {"ON", "off", ""}) {
    p.stat = QString::fromUtf8(stat);
    EXPECT_FALSE(p.isOpened()) << stat;
  }
  p.stat = QStringLiteral("on");
  EXPECT_TRUE(p.isOpened());
  // Missing input still yields a PluginInfo, with its fields unset, so callers have to look at the
  // optionals.
  EXPECT_FALSE(PluginInfo::initPluginInfo(std::nullopt).pack.has_value());
}

// ---- Requests against the fake device ------------------------------------------

class NetworkSystemManagerRulesTest : public DeviceTest {
 protected:
  // The tests below rely on both values: the standby call must carry the access token, and the
  // permission refresh asks for this user name and picks that user's rows from the reply.
  void SetUp() override {
    DeviceTest::SetUp();
    record()->setAccess_token(QStringLiteral("acc-1"));
    record()->setUserName(QStringLiteral("bob"));
  }
  // Looks the record up on each use, because some tests replace or remove the global user while
  // they run.
  static std::shared_ptr<UserInfo> record() { return DRVGlobalInfo::getGlobalUserInfo(); }

  // Waits for one completion on the main thread.
  static void finish(DeviceCapture &got) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller still
    // goes on to its own checks.
    ASSERT_TRUE(got.wait());
    // Lets the event loop run briefly, so that a second completion would raise the count checked
    // next.
    testkit::spin(5);
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(got.onMainThread);
  }

  NetworkSystemManager m_manager;
};

// The limits belong to the refused side: 5010300 is turned down and 5010301 is let through.
// Clearing the DLNA folder has a lower limit than setting one, so at 5010300 an empty path is sent
// while "/m" is refused. The rescan shares the lower limit, 5010200.
TEST_F(NetworkSystemManagerRulesTest, FirmwareGatesAtTheirBoundaries) {
  using Call = std::function<void(NetworkSystemManager &, DeviceCapture::Sink)>;
  struct GateCase {
    const char *name;
    Call call;
    qint64 verno;
    // An empty text means a request without a "params" key, and "{}" one whose params are an empty
    // object.
    const char *sentParams;  // nullptr: refused, nothing sent
    // Missing together with sentParams for the guest read at the limit: that call completes with
    // neither result nor text.
    std::optional<QString> refusal;
  };
  const std::optional<QString> kRefused = NetworkSystemManager::kVersionRefused;
  const GateCase cases[] = {
      {"SambaGuestAtLimit", [](auto &m, auto d) { m.doOperateSambaOpt(1, d); }, 5010300, nullptr, kRefused},
      {"SambaGuestOffAtLimit", [](auto &m, auto d) { m.doOperateSambaOpt(0, d); }, 5010300, nullptr,
       kRefused},
      {"SambaGuestReadAtLimitGetsNothing", [](auto &m, auto d) { m.doOperateSambaOpt(-1, d); }, 5010300,
       nullptr, std::nullopt},
      {"SambaGuestAboveLimit", [](auto &m, auto d) { m.doOperateSambaOpt(1, d); }, 5010301,
       R"({"cmd":"guest","guest":"yes"})", std::nullopt},
      {"DlnaFolderAtLimit", [](auto &m, auto d) { m.doOperateDLNAAccessPath("/m", d); }, 5010300, nullptr,
       kRefused},
      {"DlnaNoFolderBetweenLimits", [](auto &m, auto d) { m.doOperateDLNAAccessPath(QString(), d); }, 5010300,
       "{}", std::nullopt},
      {"DlnaNoFolderAtLimit", [](auto &m, auto d) { m.doOperateDLNAAccessPath(QString(), d); }, 5010200,
       nullptr, kRefused},
      {"DlnaFolderAboveLimit", [](auto &m, auto d) { m.doOperateDLNAAccessPath("/m", d); }, 5010301,
       R"({"path":"/m"})", std::nullopt},
      {"RescanAtLimit", [](auto &m, auto d) { m.doRescanDLNAWithCompletion(d); }, 5010200, nullptr, kRefused},
      {"RescanAboveLimit", [](auto &m, auto d) { m.doRescanDLNAWithCompletion(d); }, 5010201, "",
       std::nullopt},
      {"NameServiceHasNoGate", [](auto &m, auto d) { m.doOperateSambaCodeOpt(1, d); }, 5000000,
       R"({"cmd":"nmbd","nmbd":"yes"})", std::nullopt},
  };
  for (const GateCase &c : cases) {
    SCOPED_TRACE(c.name);
    device().clearRequests();
    device().route("POST", "/drvapi/v1/app/samba", Reply::json(QByteArray(R"({"result":true})")));
    device().route("POST", "/drvapi/v1/app/dlna", Reply::json(QByteArray(R"({"result":true})")));
    // The gate compares this version with its limit, so it has to be set before the call.
    record()->setSysVerno(c.verno);
    DeviceCapture got;
    c.call(m_manager, got.sink());
    if (!c.sentParams) {
      EXPECT_EQ(got.calls, 1);  // at once, on the calling thread
      EXPECT_FALSE(got.result.has_value());
      EXPECT_EQ(got.text, c.refusal);
      // Gives a request that was sent in spite of the refusal time to arrive before the count is
      // checked.
      testkit::spin(5);
      EXPECT_EQ(device().requestCount(), 0);
      continue;
    }
    finish(got);
    // At least one and not exactly one, since a DLNA folder change is followed by a rescan; the
    // request under test is the first.
    ASSERT_GE(device().requestCount(), 1);
    const QJsonObject body = device().request(0).jsonObject();
    // Looks at the first character: an empty text takes the else branch, where the key has to be
    // absent.
    if (*c.sentParams)
      EXPECT_EQ(body.value("params"), object(c.sentParams)) << show(body.value("params"));
    else
      EXPECT_FALSE(body.contains("params"));
  }
}

// The third argument tells a device that said no from one that gave no usable answer. What counts
// is whether the body is a device reply: JSON with status 500 is still an answer, plain text with
// status 502 is not, and then the text ends in the code -1011.
TEST_F(NetworkSystemManagerRulesTest, AnEjectTellsARefusalFromNoAnswer) {
  struct Case {
    const char *name;
    Reply reply;
    bool ok, answered;
    const char *text;
  } cases[] = {
      {"ejected", Reply::json(QByteArray(R"({"result":true})")), true, true, "弹出成功"},
      {"refused", Reply::json(QByteArray(R"({"result":false,"error":{"code":-40003}})")), false, true,
       "权限拒绝（仅管理员可操作）"},
      {"refused with an error status", Reply::json(QByteArray(R"({"result":false})"), 500), false, true, ""},
      {"no answer", Reply::text("gateway down", 502), false, false, "弹出失败-1011"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device().route("POST", "/drvapi/sys", c.reply);
    // Empty until the completion has run, so it serves both as the received values and as the
    // signal for the wait.
    std::optional<std::tuple<bool, std::optional<QString>, bool>> got;
    m_manager.doUmountUSBWithPath(
        QStringLiteral("/sata/usbdisk/u1"),
        NetworkSystemManager::AnsweredCompletion([&got](bool ok, std::optional<QString> text, bool answered) {
          got = std::make_tuple(ok, std::move(text), answered);
        }));
    ASSERT_TRUE(testkit::waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(std::get<0>(*got), c.ok);
    // Folds a missing text into an empty one, so a refusal without an error object may deliver
    // either.
    EXPECT_EQ(std::get<1>(*got).value_or(QString()), QString::fromUtf8(c.text));
    EXPECT_EQ(std::get<2>(*got), c.answered);
    EXPECT_EQ(device().lastRequest().jsonObject().value("params").toObject(),
              object(R"({"cmd":"umount","path":"/sata/usbdisk/u1"})"));
  }
}

// The value 0 is cast to the enum to stand for a command that is neither of the two. It is refused
// inside the call, with a parameter error and without a request.
TEST_F(NetworkSystemManagerRulesTest, OnlyRebootAndHaltArePowerCommands) {
  DeviceCapture got;
  m_manager.doOperationDevice(static_cast<DevicePower>(0), got.sink());
  EXPECT_EQ(got.calls, 1);
  EXPECT_FALSE(got.result.has_value());
  EXPECT_EQ(got.text, QStringLiteral("参数错误"));
  testkit::spin(5);
  EXPECT_EQ(device().requestCount(), 0);
}

// Each operation takes a base address and is run twice, once against the device the session
// belongs to and once against another server. Only the first may see the session token, and for
// standby the access token in the params as well; the rest of the request still goes out to both.
TEST_F(NetworkSystemManagerRulesTest, TokensGoOnlyToTheSessionsDevice) {
  testkit::FakeHttpServer other;
  const QByteArray ok = R"({"result":true,"data":{"state":1}})";
  struct TargetCase {
    const char *name;
    std::function<void(NetworkSystemManager &, const QString &base, DeviceCapture::Sink)> call;
    const char *path;
    // nullptr means that the request has no "params" key, which differs from sending an empty
    // object.
    const char *paramsToSession;
    const char *paramsToOther;
  };
  const TargetCase cases[] = {
      {"Standby", [](auto &m, auto &b, auto d) { m.doSleepOpt("status", b, d); }, "/drvapi/standby",
       R"({"token":"acc-1"})", "{}"},
      {"SerialNumber", [](auto &m, auto &b, auto d) { m.doGetSNWithURL(b, d); }, "/drvapi/v1/sys", nullptr,
       nullptr},
      {"DeviceTasks", [](auto &m, auto &b, auto d) { m.doFetcherDeviceTransferTaskWithBaseURL(b, d); },
       "/drvapi/v1/file/task", "{}", "{}"},
  };
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool toSession : {true, false}) {
      testkit::FakeHttpServer &target = toSession ? device() : other;
      // Both servers are reused across the rows, so old requests are dropped before the count of
      // one is checked.
      target.clearRequests();
      target.route("POST", c.path, Reply::json(ok));
      DeviceCapture got;
      c.call(m_manager, target.baseUrl(), got.sink());
      finish(got);
      // The completion delivers the content of "data" without the envelope around it.
      EXPECT_EQ(got.result, json(R"({"state":1})"));
      ASSERT_EQ(target.requestCount(), 1);
      const QJsonObject body = target.request(0).jsonObject();
      EXPECT_EQ(body.contains("session"), toSession);
      const char *params = toSession ? c.paramsToSession : c.paramsToOther;
      EXPECT_EQ(body.contains("params"), params != nullptr);
      if (params) {
        EXPECT_EQ(body.value("params"), object(params)) << show(body.value("params"));
      }
    }
  }
}

// Setting the folder sends two requests, "conf" and then "rescan", but reports once. The result
// and text are those of the folder change, whether the rescan worked or returned 503.
TEST_F(NetworkSystemManagerRulesTest, DlnaFolderCompletesOnceAfterItsRescan) {
  struct RescanCase {
    const char *rescanReply;
    int rescanStatus;
  };
  // A failed rescan does not undo the folder change the device made.
  for (const RescanCase &c : {RescanCase{R"({"result":true})", 200}, RescanCase{"busy", 503}}) {
    SCOPED_TRACE(c.rescanReply);
    device().clearRequests();
    // Both requests share one path, so the handler tells them apart by their method. The row is
    // copied into the handler, which therefore does not depend on the loop variable.
    device().route("POST", "/drvapi/v1/app/dlna", [c](const testkit::RecordedRequest &r) {
      if (r.jsonObject().value("method") == "rescan")
        return c.rescanStatus == 200 ? Reply::json(QByteArray(c.rescanReply))
                                     : Reply::text(c.rescanReply, 503);
      return Reply::json(QByteArray(R"({"result":true,"data":{"path":"/m"}})"));
    });
    DeviceCapture got;
    m_manager.doOperateDLNAAccessPath("/m", got.sink());
    finish(got);
    // Here the completion receives the whole reply, envelope included, unlike operations that hand
    // out only "data".
    EXPECT_EQ(got.result, json(R"({"result":true,"data":{"path":"/m"}})"));
    EXPECT_EQ(got.text, QStringLiteral("dlna请求成功"));
    ASSERT_EQ(device().requestCount(), 2);
    EXPECT_EQ(device().request(0).jsonObject().value("method"), "conf");
    EXPECT_EQ(device().request(1).jsonObject().value("method"), "rescan");
  }
}

TEST_F(NetworkSystemManagerRulesTest, ShareLinkServerRequestIsEncodedAndKeepsSecretsOutOfTheLog) {
  // The request goes to the configured share server and not to the session's device, so the
  // setting is pointed at the fake device.
  DRVUserDefault::setValue(QStringLiteral("SHARE_LINK_SERVER"), device().baseUrl());
  struct ShareCase {
    const char *name;
    QJsonObject params;
    const char *reply;
    const char *result;  // nullptr: nothing
    const char *text;
  };
  // The title contains each character that could break the query: "&" and "=" would split it, "#"
  // would cut it off, and the line break could end the request line. The code value doubles as the
  // secret searched for in the log.
  const ShareCase cases[] = {
      {"EmptyParamsKeepTheQuestionMark", {}, R"({"result":true,"data":{"n":1}})", R"({"n":1})", "请求成功"},
      {"EveryValueEncoded",
       {{"path", "/a b/c"}, {"title", "x&y=z#\r\n"}, {"code", "secret-code"}, {"num", 5}},
       R"({"result":true,"data":{"n":1}})",
       R"({"n":1})",
       "请求成功"},
      {"ShareTableText",
       {{"code", "secret-code"}},
       R"({"result":false,"error":{"code":-40006}})",
       nullptr,
       "分享已过期"},
      {"NoErrorObjectGivesEmptyText", {}, R"({"result":false})", nullptr, ""},
  };
  for (const ShareCase &c : cases) {
    SCOPED_TRACE(c.name);
    device().clearRequests();
    device().route("GET", "/s/info", Reply::json(QByteArray(c.reply)));
    // Starts before the call, so that the logging of the request address is captured too.
    testkit::LogCapture log;
    DeviceCapture got;
    m_manager.getNewFromShareLinkURL("/s/info", c.params, got.sink());
    finish(got);
    EXPECT_EQ(got.result.has_value(), c.result != nullptr);
    if (c.result) {
      EXPECT_EQ(got.result, json(c.result));
    }
    EXPECT_EQ(got.text, QString::fromUtf8(c.text));
    // A refusal by the share server must not set off a token refresh, as it says nothing about the
    // user's session.
    EXPECT_EQ(refreshes(), 0);

    ASSERT_EQ(device().requestCount(), 1);
    const testkit::RecordedRequest sent = device().request(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_TRUE(sent.body.isEmpty());
    EXPECT_FALSE(log.all().contains("secret-code")) << log.all().toStdString();
    // The question mark stays even when there are no parameters, as in the first row.
    EXPECT_TRUE(sent.target.startsWith("/s/info?")) << sent.target.toStdString();
    // Each value reads back exactly as given: nothing in it split the query.
    ASSERT_EQ(sent.query.size(), c.params.size());
    // The expected value comes from the same text conversion the parameters go through, so the
    // number 5 has to read back as "5" and the title with its line break intact.
    for (const auto &[key, value] : sent.query.items()) {
      EXPECT_TRUE(c.params.contains(key)) << key.toStdString();
      EXPECT_EQ(value, DeviceJson::textValue(c.params.value(key)).value_or(QString())) << key.toStdString();
    }
  }
}

// A query holds only text, so each JSON kind needs a fixed spelling: booleans become 1 and 0,
// arrays and objects compact JSON, and null the word "(null)". A large whole number keeps its
// digits, without an exponent.
TEST_F(NetworkSystemManagerRulesTest, ShareLinkServerGetsEveryValueAsItsText) {
  DRVUserDefault::setValue(QStringLiteral("SHARE_LINK_SERVER"), device().baseUrl());
  device().route("GET", "/s/list", Reply::json(QByteArray(R"({"result":true,"data":{}})")));
  const QJsonObject params{{"flag", true},
                           {"off", false},
                           {"ratio", 2.5},
                           {"num", 100000},
                           {"neg", -3},
                           {"list", QJsonArray{1, "a"}},
                           {"none", QJsonValue()},
                           {"obj", QJsonObject{{"k", 1}}}};
  DeviceCapture got;
  m_manager.getNewFromShareLinkURL("/s/list", params, got.sink());
  finish(got);
  ASSERT_EQ(device().requestCount(), 1);
  const auto query = device().request(0).query;
  EXPECT_EQ(query.value("flag"), "1");
  EXPECT_EQ(query.value("off"), "0");
  EXPECT_EQ(query.value("ratio"), "2.5");
  EXPECT_EQ(query.value("num"), "100000");
  EXPECT_EQ(query.value("neg"), "-3");
  EXPECT_EQ(query.value("list"), R"([1,"a"])");
  EXPECT_EQ(query.value("none"), "(null)");
  EXPECT_EQ(query.value("obj"), R"({"k":1})");
}

// The answer is a plain bool, so refusals, bad replies and a missing session all come out as
// false. True needs both a successful reply and the status text "rebuilding"; the refused row has
// that text and still gives false.
TEST_F(NetworkSystemManagerRulesTest, RaidCheckIsTrueOnlyWhileRebuilding) {
  struct RaidCase {
    const char *name;
    std::optional<Reply> reply;  // nothing: no session, nothing sent
    bool rebuilding;
  };
  // The row without a session has to stay last: it removes the global user and nothing in the loop
  // signs in again.
  const RaidCase cases[] = {
      {"Rebuilding", Reply::json(R"({"result":true,"data":{"status":"rebuilding"}})"), true},
      {"Idle", Reply::json(R"({"result":true,"data":{"status":"normal"}})"), false},
      {"StatusOfAnotherKind", Reply::json(R"({"result":true,"data":{"status":1}})"), false},
      {"NoData", Reply::json(R"({"result":true})"), false},
      {"Refused", Reply::json(R"({"result":false,"data":{"status":"rebuilding"}})"), false},
      {"BadStatus", Reply::text("busy", 503), false},
      {"NoSession", std::nullopt, false},
  };
  for (const RaidCase &c : cases) {
    SCOPED_TRACE(c.name);
    device().clearRequests();
    if (c.reply)
      device().route("POST", "/drvapi/v1/sys", *c.reply);
    else
      DRVGlobalInfo::setGlobalUserInfo(nullptr);
    // Left empty at first, so that a callback that never ran could not pass for an answer of
    // false.
    std::optional<bool> answer;
    int calls = 0;
    DRVGlobalInfo::CheckHdRaid([&](bool rebuilding) {
      answer = rebuilding;
      ++calls;
    });
    ASSERT_TRUE(testkit::waitUntil([&] { return calls > 0; }));
    testkit::spin(5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer, c.rebuilding);
    if (c.reply) {
      ASSERT_EQ(device().requestCount(), 1);
      const QJsonObject body = device().lastRequest().jsonObject();
      // The check asks for its own method and has no arguments, so the params key must be absent.
      EXPECT_EQ(body.value("method"), "raidsync");
      EXPECT_FALSE(body.contains("params"));
    } else {
      EXPECT_EQ(device().requestCount(), 0);
    }
  }
}

// The serial query gives up after 10 s and the document address after 120 s,
// where every other operation waits 40 s: against a device that never
// answers they end in that order, whatever order they were started in.
TEST_F(NetworkSystemManagerRulesTest, SerialQueryAndDocumentAddressHaveTheirOwnTimeouts) {
  SilentServer silent;
  signIn(silent.baseUrl());
  // With a unit of 5 ms standing for a second, the limits of 10, 40 and 120 come to about 50, 200
  // and 600 ms, short enough for a test and still far enough apart to keep their order.
  NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(5));
  QStringList order;
  QStringList texts;
  // Builds a completion that notes its name and text on arrival. The two lists are filled
  // together, so equal positions belong to the same call.
  const auto sink = [&](const char *name) {
    return [&order, &texts, name](std::optional<QJsonValue>, std::optional<QString> text) {
      order << QString::fromLatin1(name);
      texts << text.value_or(QStringLiteral("<none>"));
    };
  };
  // Started in the reverse of the expected order, so calls that merely finished in the order they
  // began would fail the check.
  m_manager.getDocumentAdressFid(QJsonValue(42), sink("document"));
  m_manager.doHdInfoWithCompletion(sink("default"));
  m_manager.doGetSNWithURL(silent.baseUrl(), sink("serial"));
  ASSERT_TRUE(testkit::waitUntil([&] { return order.size() == 3; }, 20000));
  EXPECT_EQ(order, (QStringList{"serial", "default", "document"}));
  // In order of completion: only the serial query reports the transport code, the other two use
  // the time-out sentence.
  EXPECT_EQ(texts, (QStringList{"请求失败,-1001", "请求超时", "请求超时"}));
}

TEST_F(NetworkSystemManagerRulesTest, ModelsChooseInterfaceAndStorageFigures) {
  // The model has to be set before the calls, as it decides both the interface name in the network
  // request and which block of the storage reply is read.
  record()->setModel(QStringLiteral("K-RVQ840-00"));  // a P7, an x86 device
  device().route("POST", "/drvapi/v1/net", Reply::json(QByteArray(R"({"result":true})")));
  DeviceCapture netini;
  m_manager.doGetNetiniWithCompletion(netini.sink());
  finish(netini);
  EXPECT_EQ(device().lastRequest().jsonObject().value("params"), object(R"({"cmd":"get","iface":"bond0"})"));

  // The reply holds both kinds of figures. If "dev" were read, the total would be 1; this model
  // has to use "vfs".
  device().route("POST", "/drvapi/sys",
                 Reply::json(QByteArray(R"({"result":true,"data":{"dev":{"capacity":1,"available":1},
                     "vfs":{"blocks":100,"bsize":4096,"bavail":40,"bfree":50,"frsize":4096}}})")));
  DeviceCapture total;
  m_manager.doGetTotalSpace(total.sink());
  finish(total);
  ASSERT_TRUE(total.result);
  // Worked from the block counts: the total is 100 x 4096 = 409600, free is the 40 available
  // blocks, 163840, and used is 100 - 50 = 50 blocks, 204800, which is half of the total. Free and
  // used do not add up to the total, because they come from different counts.
  const QJsonObject space = total.result->toArray().first().toObject();
  EXPECT_EQ(space.value("total"), 409600);
  EXPECT_EQ(space.value("free"), 163840);
  EXPECT_EQ(space.value("used"), 204800);
  EXPECT_EQ(space.value("percent"), 0.5);
  EXPECT_EQ(total.text, QStringLiteral("获取Marvek家庭存储空间成功"));
}

// ---- Storage figures ---------------------------------------------------------------

enum class SpaceDecoder { Quota, Dev, P7 };

// Each decoder expects its own shape of input, so the JSON of a row only makes sense together with
// its decoder.
struct SpaceCase {
  const char *name;
  SpaceDecoder decoder;
  const char *json;  // the entry (Dev, P7) or the whole reply (Quota)
  // When false, the figures that follow are placeholders and are not compared.
  bool decoded;
  qint64 total, free, used;
};

// Figures no 64-bit byte count holds must not wrap into a plausible record.
const SpaceCase kSpaceCases[] = {
    {"quota", SpaceDecoder::Quota, R"({"data":{"space":2,"used":1073741824}})", true, 2147483648, 1073741824,
     1073741824},
    {"quota beyond bytes reads as none", SpaceDecoder::Quota, R"({"data":{"space":90000000000,"used":5}})",
     true, 0, 0, 5},
    {"usage leaving no free count reads as none", SpaceDecoder::Quota,
     R"({"data":{"space":1,"used":-9223372036854775807}})", true, 1073741824, 1073741824, 0},
    {"dev", SpaceDecoder::Dev, R"({"capacity":100,"available":40})", true, 100, 40, 60},
    {"dev difference overflows", SpaceDecoder::Dev,
     R"({"capacity":-9000000000000000000,"available":9000000000000000000})", false, 0, 0, 0},
    {"p7", SpaceDecoder::P7, R"({"blocks":100,"bsize":4096,"bavail":40,"bfree":50,"frsize":4096})", true,
     409600, 163840, 204800},
    {"p7 total overflows", SpaceDecoder::P7,
     R"({"blocks":9000000000000000000,"bsize":4096,"bavail":40,"bfree":50,"frsize":4096})", false, 0, 0, 0},
    {"p7 used blocks overflow", SpaceDecoder::P7,
     R"({"blocks":1,"bsize":1,"bavail":0,"bfree":-9223372036854775807,"frsize":1})", false, 0, 0, 0},
};

// The quota counts in units of 2^30 bytes: 2 becomes 2147483648, less 1073741824 used. A quota too
// large for 64 bits reads as 0 and a usage whose subtraction would overflow counts as 0, and a
// record is still returned. The other two decoders return none: 1 - (-9223372036854775807) is
// 2^63, one more than a qint64 holds, so the last row is turned down.
TEST(NetworkSystemManagerSpaceTest, FiguresBeyondTheByteRangeGiveNoRecord) {
  for (const SpaceCase &c : kSpaceCases) {
    const QJsonObject json = object(c.json);
    const std::optional<SpaceInfo> info =
        c.decoder == SpaceDecoder::Quota ? NetworkSystemManager::getUserSpaceFromResult(json)
        : c.decoder == SpaceDecoder::Dev ? NetworkSystemManager::getSpaceInfoFromResult(json)
                                         : NetworkSystemManager::getP7SpaceInfoFromResult(json);
    // Stops at the first row that disagrees, which keeps the lines below from reading an empty
    // optional.
    ASSERT_EQ(info.has_value(), c.decoded) << c.name;
    if (!info) continue;
    EXPECT_EQ(info->total, c.total) << c.name;
    EXPECT_EQ(info->free, c.free) << c.name;
    EXPECT_EQ(info->used, c.used) << c.name;
    EXPECT_FALSE(info->totalSpace.isEmpty()) << c.name;
  }
}

// ---- Permission refresh ------------------------------------------------------------

struct PermCase {
  const char *name;
  qint64 verno;
  // Decides whether "private" is among the names asked for, and so whether the private right can
  // change.
  bool withPrivate;
  Reply reply;
  const char *sentNames;  // nullptr: no request
  qint64 pub, usb, priv;  // what the completion and the record hold afterwards
  // Empty for a refresh that worked; otherwise the text the completion gets along with the
  // unchanged rights.
  std::optional<QString> failure;
};

// Rights are numbers: 1 for "rw", 0 for "r" and -1 for "-". Without a perm text, has_perm gives 1
// or -1. Names the reply leaves out keep their earlier value, and rows of other users are passed
// over, so the "-" for the second user does not touch the share right. For the private space, the
// row with "r" and a false flag ends at -1 and not at 0.
TEST_F(NetworkSystemManagerRulesTest, PermissionRefresh) {
  const auto ok = [](const char *data) {
    return Reply::json(QByteArray(R"({"result":true,"data":)") + data + "}");
  };
  // The record starts with these rights; a failed refresh keeps them.
  constexpr qint64 kPub = 0, kUsb = -1, kPriv = 0;
  // The limit lies between the first two rows: 5020600 is told full rights without a request,
  // while 5020601 has to ask the device.
  const PermCase cases[] = {
      {"OldFirmwareHasFullRights", 5020600, true, ok("[]"), nullptr, 1, 1, 1, std::nullopt},
      {"Rights", 5020601, true, ok(R"([{"username":"bob","perm_name":"share","perm":"rw"},
              {"username":"bob","perm_name":"usbdisk","perm":"r"},
              {"username":"bob","perm_name":"private","perm":"-"},
              {"username":"amy","perm_name":"share","perm":"-"}])"),
       R"(["usbdisk","share","private"])", 1, 0, -1, std::nullopt},
      {"FlagsWhenNoPermText", 5020601, false, ok(R"([{"username":"bob","perm_name":"share","has_perm":true},
              {"username":"bob","perm_name":"usbdisk","has_perm":false}])"),
       R"(["usbdisk","share"])", 1, -1, kPriv, std::nullopt},
      {"PrivateKnowsNoReadOnly", 5020601, true,
       ok(R"([{"username":"bob","perm_name":"private","perm":"r","has_perm":false}])"),
       R"(["usbdisk","share","private"])", kPub, kUsb, -1, std::nullopt},
      {"EmptyListKeepsRights", 5020601, true, ok("[]"), R"(["usbdisk","share","private"])", kPub, kUsb, kPriv,
       QStringLiteral("获取权限失败")},
      {"DeviceErrorKeepsRights", 5020601, true,
       Reply::json(QByteArray(R"({"result":false,"error":{"code":-40003}})")),
       R"(["usbdisk","share","private"])", kPub, kUsb, kPriv, QStringLiteral("权限拒绝（仅管理员可操作）")},
      {"BadStatusKeepsRights", 5020601, true, Reply::text("busy", 503), R"(["usbdisk","share","private"])",
       kPub, kUsb, kPriv, QStringLiteral("请求异常")},
  };
  for (const PermCase &c : cases) {
    SCOPED_TRACE(c.name);
    device().clearRequests();
    device().route("POST", "/drvapi/v1/user", c.reply);
    record()->setSysVerno(c.verno);
    // Successful rows write into the record, so each row starts again from the same rights;
    // otherwise "keeps" could not be told from "was already so".
    record()->setPublicPerm(kPub);
    record()->setUsbPerm(kUsb);
    record()->setPrivatePerm(kPriv);
    std::atomic<int> calls{0};
    // 9 is not one of the rights, so a value the completion failed to deliver stands out.
    qint64 got[3] = {9, 9, 9};
    std::optional<QString> failure;
    FilePermissionRefresh::doRefreshFPermWithCompletion(
        c.withPrivate, [&](qint64 pub, qint64 usb, qint64 priv, std::optional<QString> f) {
          // The counter rises last, so once the wait sees it the values are complete.
          got[0] = pub, got[1] = usb, got[2] = priv;
          failure = std::move(f);
          ++calls;
        });
    ASSERT_TRUE(testkit::waitUntil([&] { return calls > 0; }, 10000));
    testkit::spin(5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got[0], c.pub);
    EXPECT_EQ(got[1], c.usb);
    EXPECT_EQ(got[2], c.priv);
    EXPECT_EQ(failure, c.failure);
    if (!c.sentNames) {
      // On old firmware the full rights reach only the completion; the record keeps what it had.
      EXPECT_EQ(device().requestCount(), 0);
      EXPECT_EQ(record()->publicPerm(), kPub);  // unchanged
      continue;
    }
    ASSERT_EQ(device().requestCount(), 1);
    EXPECT_EQ(device().request(0).jsonObject().value("params"),
              QJsonObject({{"cmd", "auth"}, {"username", "bob"}, {"perm_name", json(c.sentNames)}}));
    EXPECT_EQ(record()->publicPerm(), c.pub);
    EXPECT_EQ(record()->usbPerm(), c.usb);
    EXPECT_EQ(record()->privatePerm(), c.priv);
    if (!c.failure) {
      // A successful refresh is also saved as the last user's stored record, not just kept in
      // memory. After a failure the stored record is not looked at.
      const auto stored = DRVUserDefault::getLastUserInfo(false);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->publicPerm(), c.pub);
      EXPECT_EQ(stored->usbPerm(), c.usb);
    }
  }
}

}  // namespace

namespace {

// This form of the refresh has no flag for the private space and decides by the device's features.
// A missing table and a feature set to false both leave "private" out of the request.
TEST_F(NetworkSystemManagerRulesTest, PermissionRefreshAsksThePrivateSpaceOnlyWithItsFeature) {
  struct FeatureCase {
    const char *name;
    QHash<QString, QJsonValue> features;
    const char *sentNames;
  };
  const FeatureCase cases[] = {
      {"NoFeatureTable", {}, R"(["usbdisk","share"])"},
      {"PrivateSpaceOff", {{"func_perm", QJsonObject{{"private_rw", false}}}}, R"(["usbdisk","share"])"},
      {"PrivateSpace",
       {{"func_perm", QJsonObject{{"private_rw", true}}}},
       R"(["usbdisk","share","private"])"},
  };
  for (const FeatureCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The refresh is given no manager, so the features have to be set on the one it finds by
    // itself.
    DRVProtocolManager::createProtocolManager()->setSystemFeatureDic(c.features);
    device().clearRequests();
    // An empty list makes the refresh fail, which does not matter here: only the names in the
    // request are checked.
    device().route("POST", "/drvapi/v1/user", Reply::json(QByteArray(R"({"result":true,"data":[]})")));
    std::atomic<int> calls{0};
    FilePermissionRefresh::doRefreshFPermWithCompletion(
        [&](qint64, qint64, qint64, std::optional<QString>) { ++calls; });
    ASSERT_TRUE(testkit::waitUntil([&] { return calls > 0; }, 10000));
    ASSERT_EQ(device().requestCount(), 1);
    EXPECT_EQ(device().request(0).jsonObject().value("params").toObject().value("perm_name"),
              json(c.sentNames));
  }
  DRVProtocolManager::createProtocolManager();
}

}  // namespace

namespace {

// Until a refresh of the session has read the rights, the record holds what
// the sign-in assumed: a failed refresh does not make them read, a refresh
// that read them does, and the next session starts unread again.
TEST_F(NetworkSystemManagerRulesTest, ThePermissionRefreshTellsWhetherTheSessionsRightsWereRead) {
  // The flag belongs to one session, so a refresh that succeeded in an earlier test must not count
  // for this one.
  SessionGeneration::end();  // a session of its own
  record()->setSysVerno(5020601);
  const auto refresh = [] {
    // Shared with the completion, which may still come after a wait that gave up.
    const auto calls = std::make_shared<std::atomic<int>>(0);
    FilePermissionRefresh::doRefreshFPermWithCompletion(
        false, [calls](qint64, qint64, qint64, std::optional<QString>) { ++*calls; });
    // Returns false when the wait ran out, so the caller's ASSERT stops before the flag is checked
    // too early.
    return testkit::waitUntil([&] { return *calls > 0; }, 10000);
  };
  const Reply read = Reply::json(
      QByteArray(R"({"result":true,"data":[{"username":"bob","perm_name":"share","perm":"rw"}]})"));
  struct Step {
    const char *name;
    Reply reply;
    bool endsSessionFirst;
    bool readAfter;
  };
  // The steps build on one another and their order matters. The third fails like the first but
  // still expects true, because the second has read the rights in the same session; the fourth
  // ends that session first and is back at false.
  const Step steps[] = {
      {"failed_first", Reply::text("busy", 503), false, false},
      {"read", read, false, true},
      {"failed_after_a_read", Reply::text("busy", 503), false, true},
      {"next_session_failed", Reply::text("busy", 503), true, false},
  };
  EXPECT_FALSE(FilePermissionRefresh::readInThisSession());
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    // Has to come before the request, so that the refresh starts in the new session and is counted
    // for it.
    if (step.endsSessionFirst) SessionGeneration::end();
    device().route("POST", "/drvapi/v1/user", step.reply);
    ASSERT_TRUE(refresh());
    EXPECT_EQ(FilePermissionRefresh::readInThisSession(), step.readAfter);
  }
}

// A space opened just before the user signs out: its permission request is
// answered after the sign-out, and after another user signed in. The answer
// belongs to the ended session and writes nothing: not the signed-out user's
// password back into the keychain, not over the new user's stored record.
TEST_F(NetworkSystemManagerRulesTest, APermissionReplyAnsweredAfterSignOutWritesNothing) {
  // A version that needs the request; an older one would be answered locally and there would be no
  // late reply.
  record()->setSysVerno(5020601);
  // Password and refresh token are the two secrets the sign-out has to wipe. They are also put
  // into the stored record, so that both places can be checked.
  record()->setMarvekUserMM(QStringLiteral("bob-password"));
  record()->setRefresh_token(QStringLiteral("bob-refresh"));
  DRVUserDefault::setLastUserInfo(*record());
  // One semaphore reports that the request has reached the device, the other holds its answer
  // back. They are declared before the releasing guard so that they outlive it: its deleter, which
  // runs although the pointer is null, still needs the second one.
  QSemaphore arrived, answer;
  // The device's thread never stays held past the test, whatever fails.
  const std::shared_ptr<void> releaseAtEnd(nullptr, [&answer](void *) { answer.release(8); });
  // Blocks the device's thread and not the test's, so the test can go on to sign out while the
  // request is pending.
  device().route("POST", "/drvapi/v1/user", [&](const testkit::RecordedRequest &) {
    arrived.release();
    answer.acquire();  // held until the test has signed out
    return Reply::json(
        QByteArray(R"({"result":true,"data":[{"username":"bob","perm_name":"share","perm":"-"}]})"));
  });
  std::atomic<int> calls{0};
  FilePermissionRefresh::doRefreshFPermWithCompletion(
      false, [&](qint64, qint64, qint64, std::optional<QString>) { ++calls; });
  // Signing out any earlier could overtake the request, and the case of a reply arriving late
  // would not be tested.
  ASSERT_TRUE(testkit::waitUntil([&] { return arrived.available() > 0; }, 10000));

  // The sign-out of the re-login sheet, as the user confirms it.
  auto keeper = std::make_shared<NetworkRefreshToken>(NetworkRefreshToken::Services{});
  NetworkRefreshToken::Services services;
  services.sheets = std::make_shared<testkit::FakeNotifySheets>();
  keeper->setServices(services);
  keeper->reLogin();
  // The sign-out does not have to be finished when reLogin() returns; a login state of 0 marks its
  // end, and only then are the wiped fields checked.
  ASSERT_TRUE(testkit::waitUntil([] { return DRVGlobalInfo::getGlobalUserInfo()->loginStat() == 0; }, 10000));
  EXPECT_FALSE(record()->marvekUserMM()) << "the record in memory forgets the password";
  EXPECT_FALSE(record()->refresh_token());
  EXPECT_FALSE(DRVUserDefault::getLastUserInfo()->marvekUserMM()) << "and so does the keychain";

  // Another user signs in meanwhile.
  UserInfo amy;
  amy.setUserName(QStringLiteral("amy"));
  amy.setMarvekUserMM(QStringLiteral("amy-password"));
  amy.setBaseUrl(address());
  amy.setLoginStat(2);
  // Differs from the late reply, whose "-" would read as -1, so an overwritten right would show in
  // the stored record.
  amy.setPublicPerm(1);
  // The new user goes into memory and into storage, since a late answer could disturb either.
  DRVGlobalInfo::setGlobalUserInfo(amy);
  DRVUserDefault::setLastUserInfo(amy);

  // Has to be in place before the answer is released, because the wait below looks for the line
  // that reports the dropped reply.
  testkit::LogCapture log;
  answer.release();
  // Ends on either outcome: the log line when the reply is dropped, or a changed user name when it
  // was written after all, so that a wrong write fails without waiting out the limit.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        return log.all().contains(QStringLiteral("ended session")) ||
               DRVUserDefault::getLastUserInfo(false)->userName() != QStringLiteral("amy");
      },
      10000));
  // Leaves time for a write or a completion that would come only after the log line.
  testkit::spin(20);
  const std::shared_ptr<UserInfo> stored = DRVUserDefault::getLastUserInfo();
  EXPECT_EQ(stored->userName(), QStringLiteral("amy")) << "the new user's stored record stays";
  EXPECT_EQ(stored->marvekUserMM(), QStringLiteral("amy-password"));
  EXPECT_EQ(stored->publicPerm(), 1);
  EXPECT_FALSE(stored->refresh_token()) << "the signed-out user's token stays out of the keychain";
  EXPECT_EQ(calls, 0) << "nobody of the ended session hears the answer";
}

}  // namespace
