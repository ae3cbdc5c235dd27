// The reply rules as callers see them through the fake account server: every
// rule's columns on a representative request, the requests that read more
// than the envelope, every error-table row, and the local refusals.
#include "ServerTestFixture.h"

#include "fakes/LogCapture.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/server/ServerErrorTable.h"

#include <chrono>
#include <thread>

namespace {

using namespace servertest;
using M = DRVNetworkServerManager;
using C = ServerCompletion;
using Call = std::function<void(C)>;

// Empty text becomes Undefined, which stands for a callback that got no data. That differs from
// "[]", which expects an empty list, so the two must not be swapped in a case.
QJsonValue parsed(const QByteArray &json) {
  if (json.isEmpty()) return QJsonValue::Undefined;
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Builds the server's failure envelope. The message is inserted without JSON escaping, so a quote
// or backslash in msg would break the reply.
QByteArray refusal(qint64 code, const char *msg = "abc") {
  return QStringLiteral(R"({"result":false,"error":{"code":%1,"msg":"%2"}})")
      .arg(code)
      .arg(QString::fromUtf8(msg))
      .toUtf8();
}

// One row of the table: the request to make, the reply the server gives, and the exact text and
// data the callback must receive.
struct RuleCase {
  const char *name;
  Call call;
  testkit::Reply reply;
  const char *message;
  QByteArray data;  // expected data as JSON; empty for nothing
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const RuleCase &c, std::ostream *os) {
  *os << c.name;
}

testkit::Reply json(const QByteArray &body, int status = 200) {
  return testkit::Reply::json(body, status);
}
// A body that is not JSON. With status 200 the cases expect the "check the server" text, with 502
// the rule's own text followed by code -1011.
testkit::Reply html(int status) {
  return testkit::Reply::text("<html>busy</html>", status, "text/html");
}

const Call kRuleA = [](C c) { M::doFetcherLoginCodeDetailToCenterWithCode("qr1", c); };
// Takes no token argument and relies on the signed-in session; signed out, it is refused locally,
// as LocalRefusalsSendNothing checks.
const Call kRuleAShared = [](C c) { M::doFetcherUserInfoToCenterWithCompletion(c); };
const Call kRuleB = [](C c) { M::doBindDeviceToCenterWithSn("SN1", std::nullopt, "t1", c); };
const Call kRuleC = [](C c) { M::doDeleteUserToCenterWithToken("t1", "SN1", "u2", c); };
const Call kRuleD = [](C c) { M::doLoginToCenterWithCode("ticket1", c); };
const Call kRuleE = [](C c) { M::doReportToCenterWithCompletion(c); };
const Call kRuleF = [](C c) { M::doFetcherDeviceUserWithToken("t1", "SN1", c); };
const Call kDeviceList = [](C c) { M::doFetcherDeviceListToCenterWithToken("t1", c); };
const Call kMembers = [](C c) { M::doFetcherUsersListToCenterWithToken("t1", "SN1", c); };
const Call kStatus = [](C c) { M::doGetDeviceStatusToCenterWithSn("SN1", c); };
const Call kBindInfo = [](C c) { M::doFetcherDeviceBindInfoToCenterWithToken("t1", "SN1", c); };
const Call kRefresh = [](C c) { M::doRefreshTokenToCenterWithRefreshToken("rt1", c); };
const Call kCameras = [](C c) { M::doFetcherCameraListToCenterWithToken("t1", c); };
// Shares the failure text of rule F, but a refusal here hands over no data, whereas kRuleF hands
// over the whole reply.
const Call kRemark = [](C c) {
  M::doModifyUserMarkWithMarkName(QStringLiteral("n"), QStringLiteral("u1"), c);
};
const Call kBindingInfo = [](C c) { M::doFetcherThirdServerBindingInfoToCenterWithType(0, "t1", "SN1", c); };
const Call kThirdUnbind = [](C c) { M::doUnBindThirdServerWithDeviceToCenterWithType(0, "t1", "SN1", c); };

// Sent with status 500 to show that a readable envelope wins over the HTTP status: the caller gets
// the table text for -41010, not a code:-1011 text.
const QByteArray kEnvelopeFailure = R"({"result":false,"error":{"code":-41010,"msg":"m"}})";

// The rows follow one pattern per rule. Take rule B: -45002 has a table text, which is handed over
// alone; -40000 is the catch-all, so the rule's text is joined to the server's message as
// "绑定设备到服务器失败,abc"; without a message the comma goes too; an HTML page with status 502 gives the
// same text plus ", code:-1011". Rule A drops the server's message, and rule E gives an empty text
// for the unknown code -45003.
std::vector<RuleCase> ruleCases() {
  // The same code can read differently per request: -48003 reaches the caller as the bare number
  // for binding information, but as the table text when unbinding. Unbinding also looks at a
  // numeric errno first: 2 and -6 both become "-6", and 111 with "busy" becomes "busy, errno:111".
  // An errno sent as text is not taken as a number, so the envelope's result decides. In
  // bindInfo_notBound a later bound entry does not make up for an unbound first one.
  return {
      // Rule A.
      {"A_tableText", kRuleA, json(refusal(-41010)), "二维码已失效", ""},
      {"A_catchAll", kRuleA, json(refusal(-40000)), "请求失败", ""},
      {"A_unknownCode", kRuleA, json(refusal(-45003)), "请求失败", ""},
      {"A_errorStatusWithEnvelope", kRuleA, json(kEnvelopeFailure, 500), "二维码已失效", ""},
      {"A_errorStatusPage", kRuleA, html(502), "请求失败, code:-1011", ""},
      {"A_htmlBody", kRuleA, html(200), "请检查服务器", ""},
      {"A_shared_tableText", kRuleAShared, json(refusal(-40001)), "token失效，请重新登录账号", ""},
      {"A_deviceRecord_catchAll", [](C c) { M::doFetcherDeviceInfoToCenterWithToken("t1", "SN1", c); },
       json(refusal(-40000)), "请求失败", ""},
      {"A_terminalList_catchAll",
       [](C c) { M::doFetcherTerminalListToCenterWithUid(std::nullopt, std::nullopt, c); },
       json(refusal(-40000)), "请求失败", ""},
      {"A_requiredDataMissing", kRuleA, json(R"({"result":true})"), "请求失败", ""},
      {"A_resultMissing", kRuleA, json(R"({"data":{"k":1}})"), "请求失败", ""},
      // Rule B.
      {"B_tableText", kRuleB, json(refusal(-45002)), "设备已被其他用户绑定", ""},
      {"B_catchAll", kRuleB, json(refusal(-40000)), "绑定设备到服务器失败,abc", ""},
      {"B_unknownCode", kRuleB, json(refusal(-45003, "x y")), "绑定设备到服务器失败,x y", ""},
      {"B_msgMissing", kRuleB, json(R"({"result":false,"error":{"code":-40000}})"), "绑定设备到服务器失败",
       ""},
      {"B_errorStatusPage", kRuleB, html(502), "绑定设备到服务器失败, code:-1011", ""},
      {"B_htmlBody", kRuleB, html(200), "请检查服务器", ""},
      {"B_share_catchAll", [](C c) { M::doFetcherShareInfoToCenterWithCode("c1", c); }, json(refusal(-40000)),
       "请求失败,abc", ""},
      // Rule C.
      {"C_successWithData", kRuleC, json(R"({"result":true,"data":{"k":1}})"), "删除用户成功", "[]"},
      {"C_catchAll", kRuleC, json(refusal(-40000)), "无法删除用户,abc", ""},
      {"C_admin_catchAll", [](C c) { M::doModifyAdminToCenterWithToken("t1", "SN1", "u2", c); },
       json(refusal(-40000)), "无法转移管理员,abc", ""},
      {"C_errorStatusPage", kRuleC, html(502), "无法删除用户, code:-1011", ""},
      // Rule D.
      {"D_tableText", kRuleD, json(refusal(-41002)), "用户密码错误", ""},
      {"D_catchAll", kRuleD, json(refusal(-40000)), "登录服务器失败,abc", ""},
      {"D_errorStatusPage", kRuleD, html(502), "登录服务器失败, code:-1011", ""},
      // Rule E.
      {"E_tableText", kRuleE, json(refusal(-41002)), "用户密码错误", ""},
      {"E_catchAll", kRuleE, json(refusal(-40000)), "请求失败（无法确定原因）", ""},
      {"E_unknownCode", kRuleE, json(refusal(-45003)), "", ""},
      {"E_errorStatusPage", kRuleE, html(502), "登录服务器失败, code:-1011", ""},
      // Rule F: a refusal hands the whole reply, except for the remark name.
      {"F_refusal", kRuleF, json(refusal(-41001)), "无法判断是否管理员", refusal(-41001)},
      {"F_errorStatusPage", kRuleF, html(502), "无法判断是否管理员, code:-1011", ""},
      {"F_remarkRefusal", kRemark, json(refusal(-41001)), "无法判断是否管理员", ""},
      {"F_remarkDataHoldsResult", kRemark, json(R"({"result":true,"data":{"result":false}})"),
       "无法判断是否管理员", R"({"result":false})"},
      // Device list.
      {"deviceList_dataNotList", kDeviceList, json(R"({"result":true,"data":{"k":1}})"), "获取设备列表成功",
       ""},
      {"deviceList_noData", kDeviceList, json(R"({"result":true})"), "获取设备列表成功", ""},
      {"deviceList_errorMissing", kDeviceList, json(R"({"result":false})"), "获取设备列表失败", ""},
      {"deviceList_catchAll", kDeviceList, json(refusal(-40000)), "获取设备列表失败,abc", ""},
      {"deviceList_errorStatusPage", kDeviceList, html(502), "获取设备列表失败, code:-1011", ""},
      // Member list.
      {"members_empty", kMembers, json(R"({"result":true,"data":[]})"), "获取用户列表成功", "[]"},
      {"members_memberWithoutUser", kMembers, json(R"({"result":true,"data":[{"admin":true}]})"),
       "获取用户列表失败", ""},
      {"members_catchAll", kMembers, json(refusal(-40000)), "获取用户列表失败,abc", ""},
      // Device status reads "online" beside "result".
      {"status_offline", kStatus, json(R"({"result":true,"online":false,"data":{"k":1}})"), "请求失败", ""},
      {"status_onlineOnlyInData", kStatus, json(R"({"result":true,"data":{"online":true}})"), "请求失败", ""},
      // Bind information.
      {"bindInfo_empty", kBindInfo, json(R"({"result":true,"data":[]})"), "获取用户列表成功", ""},
      {"bindInfo_notBound", kBindInfo, json(R"({"result":true,"data":[{"bind":false},{"bind":true}]})"),
       "获取用户列表成功", ""},
      {"bindInfo_bindMissing", kBindInfo, json(R"({"result":true,"data":[{"sn":"x"}]})"), "获取用户列表失败",
       ""},
      {"bindInfo_errorStatusPage", kBindInfo, html(502), "获取用户列表失败, code:-1011", ""},
      // Access-token refresh.
      {"refresh_expired", kRefresh, json(refusal(-47003)), "授权过期，请重新授权登录 (-47003)", ""},
      {"refresh_catchAll", kRefresh, json(refusal(-40000)), "accessToken刷新失败,abc", ""},
      {"refresh_errorStatusPage", kRefresh, html(502), "请求失败, code:-1011", ""},
      // Camera list.
      {"cameras_expired", kCameras, json(refusal(-47003)), "-47003", ""},
      {"cameras_catchAll", kCameras, json(refusal(-40000)), "请求失败,abc", ""},
      {"cameras_tableText", kCameras, json(refusal(-47005)), "摄像机PIN码错误", ""},
      // Cloud-drive binding information.
      {"bindingInfo_notBound", kBindingInfo, json(refusal(-48003)), "-48003", ""},
      {"bindingInfo_49003", kBindingInfo, json(refusal(-49003)), "-49003", ""},
      {"bindingInfo_49001", kBindingInfo, json(refusal(-49001)), "-49001", ""},
      {"bindingInfo_48001", kBindingInfo, json(refusal(-48001)), "-48001", ""},
      {"bindingInfo_expired", kBindingInfo, json(refusal(-47003)), "-47003", ""},
      {"bindingInfo_catchAll", kBindingInfo, json(refusal(-40000)), "请求失败", ""},
      {"bindingInfo_unknown", kBindingInfo, json(refusal(-45003)), "请求失败", ""},
      {"bindingInfo_tableText", kBindingInfo, json(refusal(-48002)), "设备已绑定百度网盘", ""},
      {"bindingInfo_dataNotObject", kBindingInfo, json(R"({"result":true,"data":[1]})"), "请求成功", ""},
      // Cloud-drive unbinding speaks "errno".
      {"unbind_errno2", kThirdUnbind, json(R"({"errno":2})"), "-6", ""},
      {"unbind_errnoMinus6", kThirdUnbind, json(R"({"errno":-6,"errmsg":"x"})"), "-6", ""},
      {"unbind_errnoOther", kThirdUnbind, json(R"({"errno":111,"errmsg":"busy"})"), "busy, errno:111", ""},
      {"unbind_errnoOtherNoMsg", kThirdUnbind, json(R"({"errno":111})"), "请求失败, errno:111", ""},
      {"unbind_envelopeRefusal", kThirdUnbind, json(refusal(-48003)), "设备未绑定百度网盘", ""},
      {"unbind_envelopeCatchAll", kThirdUnbind, json(refusal(-40000)), "请求失败", ""},
      {"unbind_envelopeSuccess", kThirdUnbind, json(R"({"result":true,"data":{"k":1}})"), "请求成功",
       R"({"k":1})"},
      {"unbind_errnoAsText", kThirdUnbind, json(R"({"errno":"2","result":false})"), "请求失败", ""},
      {"unbind_errorStatusErrno", kThirdUnbind, json(R"({"errno":2})", 500), "-6", ""},
      {"unbind_errorStatusPage", kThirdUnbind, html(502), "请求失败, code:-1011", ""},
      {"unbind_htmlBody", kThirdUnbind, html(200), "请检查服务器", ""},
  };
}

using DRVNetworkServerManagerTest = AccountServerTest;

// Adds the row parameter to the account-server fixture. GoogleTest builds a new fixture object for
// each row, so no row sees members changed by another.
class DRVNetworkServerManagerReplyTest : public AccountServerTest,
                                         public ::testing::WithParamInterface<RuleCase> {};

TEST_P(DRVNetworkServerManagerReplyTest, HandsDataAndText) {
  const RuleCase &c = GetParam();
  setReply(c.reply);
  const Received got = run(c.call);
  EXPECT_EQ(got.message, QString::fromUtf8(c.message));
  // Undefined and null are different QJsonValue types, so a row with empty data fails if the
  // callback hands over null.
  EXPECT_EQ(got.data, parsed(c.data));
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores. GoogleTest calls ruleCases() when it is initialised from main, after the Call
// constants above have been constructed.
INSTANTIATE_TEST_SUITE_P(Rules, DRVNetworkServerManagerReplyTest, ::testing::ValuesIn(ruleCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Every row of the error table, under the generic rule and under a rule with
// texts of its own: the table text wins, except for the catch-all code.
TEST_F(DRVNetworkServerManagerTest, ErrorTableRowsReachTheCaller) {
  // Going through the production table means that a newly added row is checked without a change
  // here.
  for (const ServerErrorRow &row : serverErrorTable()) {
    SCOPED_TRACE(row.code);
    const bool catchAll = row.code == kServerUnknownFailureCode;
    // The message "srv" appears in none of the expected table texts, so it shows where the
    // server's words are used. The reply stays in force for both runs below.
    setReply(refusal(row.code, "srv"));
    EXPECT_EQ(run(kRuleA).message, catchAll ? QStringLiteral("请求失败") : QString::fromUtf8(row.text));
    EXPECT_EQ(run(kRuleB).message,
              catchAll ? QStringLiteral("绑定设备到服务器失败,srv") : QString::fromUtf8(row.text));
  }
}

TEST_F(DRVNetworkServerManagerTest, TimeOutGivesTheRuleTransportText) {
  // Timeouts are counted in units, so with a unit of one millisecond a timeout of n units lasts n
  // milliseconds and expires long before the 20-second reply.
  NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(1));
  setReply(testkit::Reply::json(QByteArrayLiteral(R"({"result":true,"data":{}})"))
               .withDelay(std::chrono::seconds(20)));
  // The text for a transport failure need not match the one for a refusal: this request answers
  // the catch-all code with "accessToken刷新失败" but a timeout with "请求失败".
  EXPECT_EQ(run(kRefresh).message, QStringLiteral("请求失败, code:-1001"));
  EXPECT_EQ(run(kBindInfo).message, QStringLiteral("获取用户列表失败, code:-1001"));
  EXPECT_EQ(run(kRuleD).message, QStringLiteral("登录服务器失败, code:-1001"));
  // The unit is set through a static call and would outlast this test. The checks above are
  // EXPECT, not ASSERT, so this line is reached even when one fails.
  NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds(1000));
}

TEST_F(DRVNetworkServerManagerTest, UntrustedCertificateIsRefused) {
  testkit::TestCertificateAuthority other;
  // Stops here if the authority could not be made, as a refused connection would then prove
  // nothing.
  ASSERT_TRUE(other.isValid());
  // From here the client trusts an authority that did not issue the fake server's certificate, so
  // the TLS handshake has to fail.
  QSslConfiguration::setDefaultConfiguration(other.trustingConfiguration());
  const Received got = run(kRuleA);
  EXPECT_EQ(got.message,
            serverTransportText(QStringLiteral("请求失败"), TransportError::kSecureConnectionFailed));
  EXPECT_TRUE(got.data.isUndefined());
  // The refusal comes before any HTTP data is sent, so the server has recorded no request.
  EXPECT_EQ(server().requestCount(), 0);
}

TEST_F(DRVNetworkServerManagerTest, SignedRequestsCarryFreshNonceAndIndependentSignature) {
  // Each signed request takes one draw, so the order of the runs below is fixed by this list. The
  // number sent is 100000 plus the draw modulo 10000: 0 gives 100000, 9999 gives 109999,
  // 4294967295 gives 107295, 20001 gives 100001 and 20002 gives 100002.
  quint32 nextDraw = 0;
  const quint32 draws[] = {0, 9999, 4294967295u, 20001, 20002};
  ServerSigning::setRandomDraw([&] { return draws[nextDraw++ % 5]; });
  // The part of the SHA-256 input that follows the nonce. It is put together here from the test's
  // constants, so the expected signature does not depend on the signing code.
  const QString shaTail = kSignConstant + kAppId + QStringLiteral(".") + kAppKey;

  run(kRuleE);
  testkit::RecordedRequest r = lastRequest();
  EXPECT_EQ(r.form.value("nonce"), QStringLiteral("100000"));
  EXPECT_EQ(r.form.value("sign"), digestHex(EVP_sha256(), QStringLiteral("100000") + shaTail));

  // Same signature scheme as the report above, but nonce and sign travel in the query instead of
  // the form.
  run(kRuleD);
  r = lastRequest();
  EXPECT_EQ(r.query.value("nonce"), QStringLiteral("109999"));
  EXPECT_EQ(r.query.value("sign"), digestHex(EVP_sha256(), QStringLiteral("109999") + shaTail));

  run([](C c) { M::doFetcherLoginCodeToCenterWithCompletion(c); });
  r = lastRequest();
  EXPECT_EQ(r.form.value("random"), QStringLiteral("107295"));
  // The login-code requests use MD5 over a text that includes the appid. That appid is signed but
  // must not be sent, which the next check confirms on the body.
  EXPECT_EQ(r.form.value("sign"), digestHex(EVP_md5(), QStringLiteral("appid=qrtestwd&random=107295")));
  EXPECT_FALSE(r.body.contains("qrtestwd"));

  // The same request is made twice to show that number and signature are made anew for each call
  // and not kept from the first.
  run(kRuleA);
  const testkit::RecordedRequest first = lastRequest();
  run(kRuleA);
  const testkit::RecordedRequest second = lastRequest();
  EXPECT_EQ(first.query.value("random"), QStringLiteral("100001"));
  EXPECT_EQ(second.query.value("random"), QStringLiteral("100002"));
  EXPECT_EQ(second.query.value("sign"), digestHex(EVP_md5(), QStringLiteral("appid=qrtestwd&random=100002")));
  EXPECT_FALSE(second.target.contains("qrtestwd"));
}

TEST_F(DRVNetworkServerManagerTest, InstallationReportLeavesOutWhatIsMissingAndLogs) {
  DRVUserDefault::setValue(QStringLiteral("MAIN_KEY_CHAIN_ID"), QString());
  // The application version is process-wide, so it is saved here and put back right after the run
  // that needs it cleared.
  const QString version = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QString());
  testkit::LogCapture log;
  run(kRuleE);
  QCoreApplication::setApplicationVersion(version);
  const testkit::RecordedRequest r = lastRequest();
  // A missing version drops the field altogether; it is not sent with an empty value.
  EXPECT_FALSE(r.form.contains("app_ver"));
  EXPECT_TRUE(r.form.contains("appid"));
  EXPECT_TRUE(log.all().contains(QStringLiteral("report ok")));

  // The capture keeps growing, so it is cleared before each further run; otherwise lines of an
  // earlier report would satisfy or break the checks below.
  log.clear();
  setReply(refusal(-41002));
  run(kRuleE);
  EXPECT_TRUE(log.all().contains(QStringLiteral("report failed,用户密码错误")));

  log.clear();
  setReply(testkit::Reply::text("<html></html>", 502, "text/html"));
  EXPECT_EQ(run(kRuleE).message, QStringLiteral("登录服务器失败, code:-1011"));
  // When an error page comes back, the caller still gets its text, but neither the success line
  // nor the failure line of the report is logged.
  EXPECT_FALSE(log.all().contains(QStringLiteral("report")));
}

TEST_F(DRVNetworkServerManagerTest, SecretsNeverReachTheLog) {
  testkit::LogCapture log;
  setReply(refusal(-40000));  // failed replies are logged in full
  // Each marker is a distinct string, so a failing check names the value that leaked. Between them
  // the calls pass such values as tickets, passwords, tokens, share codes and a PIN.
  run([](C c) { M::doLoginToCenterWithCode(QStringLiteral("TICKETSECRET1"), c); });
  run([](C c) { M::changePasswordToCenterWithToken("TOKENSECRET2", "PASSSECRET3", "NEWPASSSECRET4", c); });
  run([](C c) { M::doRefreshTokenToCenterWithRefreshToken("REFRESHSECRET5", c); });
  run([](C c) { M::doFetcherFenXiangFileDetailToCenterWithCode("SHARECODE6", "EXTRACTSECRET7", c); });
  run([](C c) { M::doTestCameraPinToCenterWithToken("TOKENSECRET2", "cam", "PINSECRET8", c); });
  run([](C c) {
    M::doFetcherShareListDirToCenterWithShareToken("SHARETOKEN9", 1, "SHARECODE6", std::nullopt, 1, 0, c);
  });
  run([](C c) {
    M::doThirdServerRefreshTokenWithDeviceToCenterWithType(0, "TOKENSECRET2", "SN1", "THIRDSECRET10", c);
  });
  run([](C c) { M::doFetcherLoginFromCodeCenterWithToken("TOKENSECRET2", "QRCODE11", "SN1", "ip", c); });
  const QString all = log.all();
  // Without this an empty capture would pass every check in the loop below.
  EXPECT_FALSE(all.isEmpty());
  // The last three strings are not arguments of the calls above; they could get into the log only
  // from values the client holds itself.
  for (const char *secret : {"TICKETSECRET1", "TOKENSECRET2", "PASSSECRET3", "NEWPASSSECRET4",
                             "REFRESHSECRET5", "SHARECODE6", "EXTRACTSECRET7", "PINSECRET8", "SHARETOKEN9",
                             "THIRDSECRET10", "QRCODE11", "c0nst@nt10", "qrtestwd", "00112233AABBCCDD"})
    EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
}

TEST_F(DRVNetworkServerManagerTest, CallFromAnotherThreadCompletesOnMainThread) {
  setReply(R"({"result":true,"data":[]})");
  // Shared ownership keeps the result alive for a callback that may run after the worker's lambda
  // has returned.
  auto received = std::make_shared<Received>();
  std::thread worker([received] {
    M::doFetcherDeviceListToCenterWithToken("t1", [received](const QJsonValue &, const QString &message) {
      ++received->calls;
      received->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
      received->message = message;
    });
  });
  // The worker has ended before the wait begins, so the completion cannot depend on the calling
  // thread still being there. The wait itself has to let the main thread handle events, since the
  // callback runs on it.
  worker.join();
  ASSERT_TRUE(testkit::waitUntil([&] { return received->calls > 0; }, 10000));
  EXPECT_TRUE(received->onMainThread);
  EXPECT_EQ(received->message, QStringLiteral("获取设备列表成功"));
}

// The shared controller carries overlapping requests; each caller gets its own reply.
TEST_F(DRVNetworkServerManagerTest, SharedRequestsMayOverlap) {
  // Only the device list gets this delayed answer; the bind request below is answered by the
  // general reply set next.
  server().route("GET", QStringLiteral("/drvserver/api/v1/user/devices"),
                 testkit::Reply::json(QByteArrayLiteral(R"({"result":true,"data":[{"sn":"slow"}]})"))
                     .withDelay(std::chrono::milliseconds(300)));
  setReply(refusal(-45002));
  auto slow = std::make_shared<Received>();
  kDeviceList([slow](const QJsonValue &data, const QString &message) {
    ++slow->calls;
    slow->data = data;
    slow->message = message;
  });
  // The bind request may start only once the server has the slow one; otherwise the two might not
  // overlap at all.
  ASSERT_TRUE(server().waitForRequests(1));
  EXPECT_EQ(run(kRuleB).message, QStringLiteral("设备已被其他用户绑定"));
  ASSERT_TRUE(testkit::waitUntil([&] { return slow->calls > 0; }, 10000));
  // The refusal of the bind request must not complete the device list as well, so exactly one call
  // is expected, with its own data.
  EXPECT_EQ(slow->calls, 1);
  EXPECT_EQ(slow->message, QStringLiteral("获取设备列表成功"));
  EXPECT_EQ(slow->data, parsed(R"([{"sn":"slow"}])"));
}

// Refusals made without asking the server.
TEST_F(DRVNetworkServerManagerTest, LocalRefusalsSendNothing) {
  struct Case {
    const char *name;
    Call call;
    bool signedIn;
    const char *message;
    bool beforeReturn;  // completes on the caller's thread before returning
  };
  // One character over the limit of 500, the smallest length that must be refused.
  const QString tooLong = QString(QLatin1Char('a')).repeated(501);
  // A high surrogate without its low half is not valid Unicode text and has no UTF-8 form, so a
  // list holding it cannot be turned into JSON.
  const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
  // Bad arguments are refused inside the call, even when signed in. A missing session is reported
  // later, through a callback that runs after the call has returned.
  const Case cases[] = {
      {"feedback501", [&](C c) { M::doFAQToCenterWithToken("t1", "x", tooLong, c); }, true,
       "请限制字数在500以内！", true},
      {"shareCodesNotJson",
       [&](C c) {
         M::doDeleteShareRecordToCenterWithCode({"ok", lone}, c);
       },
       true, "合成json失败", true},
      {"userInfoSignedOut", kRuleAShared, false, "请求失败", false},
      {"terminalListSignedOut",
       [](C c) { M::doFetcherTerminalListToCenterWithUid(std::nullopt, std::nullopt, c); }, false, "请求失败",
       false},
      {"shareListSignedOut", [](C c) { M::doFetcherShareListToCenterWithNum(10, 0, c); }, false, "请求失败",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, as the session state of the previous case would otherwise carry
    // over.
    if (c.signedIn)
      signIn();
    else
      signOut();
    int callsBeforeReturn = 0;
    auto received = std::make_shared<Received>();
    c.call([received](const QJsonValue &data, const QString &message) {
      ++received->calls;
      received->data = data;
      received->message = message;
    });
    // Read before the event loop gets a chance to run: 1 means the callback ran inside the call, 0
    // means that it is still to come.
    callsBeforeReturn = received->calls;
    ASSERT_TRUE(testkit::waitUntil([&] { return received->calls > 0; }));
    EXPECT_EQ(callsBeforeReturn, c.beforeReturn ? 1 : 0);
    EXPECT_EQ(received->message, QString::fromUtf8(c.message));
    EXPECT_TRUE(received->data.isUndefined());
  }
  // Gives a request sent by mistake time to arrive; counting at once could miss it.
  testkit::spin(50);
  EXPECT_EQ(server().requestCount(), 0);
}

TEST_F(DRVNetworkServerManagerTest, FeedbackOfExactlyFiveHundredCharactersIsSent) {
  // A family emoji joined by zero-width joiners is one character.
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  // The family is three emoji of two UTF-16 units each and two joiners, so 8 units but one visible
  // character. With 499 letters the QString has size 507 yet counts as 500 characters, so a limit
  // on size() would wrongly refuse it.
  const QString text = family + QString(QLatin1Char('a')).repeated(499);
  const Received got = run([&](C c) { M::doFAQToCenterWithToken("t1", "x", text, c); });
  EXPECT_EQ(got.message, QStringLiteral("发送反馈成功"));
  // The whole text must arrive unchanged, joiners included, and not cut to the limit.
  EXPECT_EQ(lastRequest().form.value("content"), text);
}

}  // namespace
