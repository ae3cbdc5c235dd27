// Device login against the fake device: token login, LAN login, MAC and
// serial queries, their texts and the request bodies.
#include "common/MainKeychain/MainKeychain.h"
#include "fakes/LogCapture.h"
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/connection/NetworkLogin.h"

using devicetest::object;
using testkit::RecordedRequest;
using testkit::Reply;

namespace {

using LoginDone = testkit::Completion<std::shared_ptr<UserInfo>, std::optional<QString>>;
using DataDone = testkit::Completion<std::optional<QJsonValue>, std::optional<QString>>;
using MacDone = testkit::Completion<std::optional<QJsonValue>, std::optional<TransportError>>;

// Base of all the cases that talk to the fake device. GoogleTest builds a new fixture for each
// case, so no NetworkLogin object carries state from one case into the next. The parameterised
// suites below derive from it and share its helpers.
class NetworkLoginTest : public devicetest::DeviceTest {
 protected:
  // The base class has to be set up first: signOut() then clears the session it leaves behind, so
  // a request carries a session only where the case called signIn().
  void SetUp() override {
    DeviceTest::SetUp();
    signOut();  // a case signs in where it needs a session
  }
  // Waits for one completion and checks how it was delivered. A failed ASSERT returns from this
  // helper only, not from the case that called it, so cases that go on to dereference a result
  // assert it again.
  template <typename Done>
  static void finish(Done &done) {
    ASSERT_TRUE(done.wait(10000));
    // The extra 20 ms give a wrongly repeated callback time to arrive. Without them the count
    // below would be read right after the first call, and a second one could go unnoticed.
    testkit::spin(20);
    EXPECT_EQ(done.calls(), 1);
    EXPECT_TRUE(done.onMainThread());
  }
  // Returns only after the callback has run, so the caller can read done at once. The default
  // token is the one spelled out in the expected body of the first case; change them together.
  void tokenLogin(LoginDone &done, const QString &token = QStringLiteral("acc-token")) {
    m_login.doLoginWithToken(token, address(), done.callback());
    finish(done);
  }

  NetworkLogin m_login;
};

TEST_F(NetworkLoginTest, TokenLoginFillsANewRecord) {
  device().route("POST", "/drvapi/user", Reply::json(R"({"result": true, "data": {"session": "dev-sess",
      "model": "K-RVQ410", "user": {"username": "alice", "uid": "7", "admin": 1}}})"));
  LoginDone done;
  tokenLogin(done);
  const auto &record = done.arg<0>();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->session(), "dev-sess");
  EXPECT_EQ(record->userName(), "alice");
  // The device sent this uid as the text "7", while the next case sends the number 12. Both forms
  // have to end up as an integer.
  EXPECT_EQ(record->userId(), 7);
  EXPECT_EQ(record->admin(), 1);
  EXPECT_EQ(record->model(), "K-RVQ410");
  EXPECT_EQ(record->baseUrl(), address());
  EXPECT_FALSE(record->access_token());  // nothing else is filled
  EXPECT_EQ(done.arg<1>(), "登录成功");
  const RecordedRequest request = device().lastRequest();
  EXPECT_EQ(request.path, "/drvapi/user");
  // The whole object is compared, so an added or missing key fails too. The session key must be
  // there and be empty.
  EXPECT_EQ(request.jsonObject(),
            object(R"({"method": "access", "session": "", "params": {"token": "acc-token"}})"));
}

TEST_F(NetworkLoginTest, TokenLoginWithoutModelLeavesTheModelAbsent) {
  device().route(
      "POST", "/drvapi/user",
      Reply::json(R"({"result": true, "data": {"session": "s", "user": {"uid": 12, "admin": 0}}})"));
  LoginDone done;
  tokenLogin(done);
  ASSERT_TRUE(done.arg<0>());
  EXPECT_FALSE(done.arg<0>()->model());
  EXPECT_EQ(done.arg<0>()->userId(), 12);
}

// One reply to the token login and the text the caller must get for it. PrintTo makes GoogleTest
// show the row's name in place of a dump of its bytes.
struct RefusalCase {
  const char *name;
  Reply reply;
  const char *text;  // nullptr: no text
  // Set for the row whose reply is held back for 3000 ms: the client's timeout has to strike
  // before that reply comes.
  bool shortTimeouts = false;
  friend void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class NetworkLoginRefusalTest : public NetworkLoginTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(NetworkLoginRefusalTest, TokenLoginFailureText) {
  const RefusalCase &c = GetParam();
  // Has to come before the login starts, so that the request is already made with the short
  // timeouts.
  if (c.shortTimeouts) shortTimeouts();
  device().route("POST", "/drvapi/user", c.reply);
  LoginDone done;
  tokenLogin(done);
  EXPECT_FALSE(done.arg<0>());
  EXPECT_EQ(done.arg<1>(), devicetest::textOrNothing(c.text));
}

// The rows pin an order of rules. The number -40001, or the message "Http error: 401" even under
// code 400, gives "-40001", with "_not_match" added when the device names the other server mode.
// The same code sent as text does not count, so its message "expired" is used. Otherwise a row of
// the error table decides, then the reply's own message, then no text at all. The last three rows
// never get a usable envelope and have fixed texts. Row names become test names, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkLoginRefusalTest,
    ::testing::Values(
        RefusalCase{
            "RefusedReleaseDevice",
            Reply::json(R"({"result": false, "error": {"code": -40001}, "data": {"server": "release"}})"),
            "-40001"},
        RefusalCase{
            "RefusedTestDevice",
            Reply::json(R"({"result": false, "error": {"code": -40001}, "data": {"server": "test"}})"),
            "-40001_not_match"},
        RefusalCase{"RefusedWithoutData", Reply::json(R"({"result": false, "error": {"code": -40001}})"),
                    "-40001"},
        RefusalCase{"RefusedWithoutServer",
                    Reply::json(R"({"result": false, "error": {"code": -40001}, "data": {}})"), "-40001"},
        RefusalCase{"Http401Message",
                    Reply::json(R"({"result": false, "error": {"code": 400, "msg": "Http error: 401"}})"),
                    "-40001"},
        // An HTTP error whose body is an envelope is read as the reply.
        RefusalCase{"RefusedInErrorStatus",
                    Reply::json(R"({"result": false, "error": {"code": -40001}})", 401), "-40001"},
        RefusalCase{"CodeAsTextIsNoRefusal",
                    Reply::json(R"({"result": false, "error": {"code": "-40001", "msg": "expired"}})"),
                    "expired"},
        RefusalCase{"TableRow", Reply::json(R"({"result": false, "error": {"code": -41002}})"),
                    "用户名或密码错误,code:-41002"},
        RefusalCase{"UnknownCodeWithMessage",
                    Reply::json(R"({"result": false, "error": {"code": -49999, "msg": "busy"}})"), "busy"},
        RefusalCase{"UnknownCodeWithoutMessage",
                    Reply::json(R"({"result": false, "error": {"code": -49999}})"), nullptr},
        RefusalCase{"TimedOut", Reply::json(R"({"result": true})").withDelay(std::chrono::milliseconds(3000)),
                    "请求超时！", true},
        RefusalCase{"BadStatus", Reply::text("oops", 500), "请求失败"},
        RefusalCase{"NotJson", Reply::text("hello", 200), "登录失败"}),
    [](const auto &info) { return std::string(info.param.name); });

// The client's mode is an argument here, so both modes can be tried without a device. The bare
// code comes back when the modes agree (release with false, test with true), and the suffix when
// they differ.
TEST(NetworkLoginTextTest, RefusalTextFollowsTheClientsTestMode) {
  const QJsonObject release =
      object(R"({"result": false, "error": {"code": -40001}, "data": {"server": "release"}})");
  const QJsonObject test =
      object(R"({"result": false, "error": {"code": -40001}, "data": {"server": "test"}})");
  EXPECT_EQ(NetworkLogin::tokenRefusalText(release, false), "-40001");
  EXPECT_EQ(NetworkLogin::tokenRefusalText(release, true), "-40001_not_match");
  EXPECT_EQ(NetworkLogin::tokenRefusalText(test, false), "-40001_not_match");
  EXPECT_EQ(NetworkLogin::tokenRefusalText(test, true), "-40001");
}

TEST(NetworkLoginTextTest, ErrorTableAndTransportTexts) {
  // Walks the client's own table, so a new row is checked without touching this test. Each text
  // must end with its code, as in ",code:-41002".
  for (const auto &row : NetworkLogin::errorTable().rows) {
    // The reply also carries the message "m", which proves that the table's text wins over the
    // device's message.
    const QJsonObject reply{{"result", false}, {"error", QJsonObject{{"code", row.code}, {"msg", "m"}}}};
    ASSERT_TRUE(row.text);
    EXPECT_TRUE(row.text->endsWith(QStringLiteral(",code:%1").arg(row.code))) << row.text->toStdString();
    EXPECT_EQ(NetworkLogin::getErrorMsg(reply), row.text);
  }
  // Neither a missing reply nor a refusal without an error object yields a text.
  EXPECT_FALSE(NetworkLogin::getErrorMsg(std::nullopt));
  EXPECT_FALSE(NetworkLogin::getErrorMsg(object(R"({"result": false})")));
  const auto timeout = TransportError::make(TransportError::kTimedOut, "t");
  const auto badStatus = TransportError::make(TransportError::kBadServerResponse, "b");
  EXPECT_EQ(NetworkLogin::getSysErrorMsg(timeout), "请求超时！");
  EXPECT_EQ(NetworkLogin::getSysErrorMsg(badStatus), "请求失败");
  // Unlike getSysErrorMsg, this timeout text has no "！" at its end, and a timeout ignores the
  // fallback "d". Other transport errors return the fallback, or "请求失败" when there is none.
  EXPECT_EQ(NetworkLogin::getSystemErrorMsgWithCode(timeout, QStringLiteral("d")), "请求超时");
  EXPECT_EQ(NetworkLogin::getSystemErrorMsgWithCode(badStatus, QStringLiteral("d")), "d");
  EXPECT_EQ(NetworkLogin::getSystemErrorMsgWithCode(badStatus, std::nullopt), "请求失败");
}

TEST_F(NetworkLoginTest, OverlappingLoginsEachReportToTheirOwnCaller) {
  // The first login's reply comes last; it must still reach the first caller.
  device().route("POST", "/drvapi/user", [](const RecordedRequest &request) {
    // The reply is chosen by the token and not by arrival order, since the two requests are in
    // flight together.
    const QString token = request.jsonObject()["params"].toObject()["token"].toString();
    if (token == "first")
      return Reply::json(R"({"result": true, "data": {"session": "s-first"}})")
          .withDelay(std::chrono::milliseconds(300));
    return Reply::json(R"({"result": false, "error": {"code": -41001}})");
  });
  LoginDone first;
  LoginDone second;
  m_login.doLoginWithToken("first", address(), first.callback());
  // Both logins run on the same NetworkLogin object. If it kept the callback in a single member,
  // this call would overwrite the first caller's.
  m_login.doLoginWithToken("second", address(), second.callback());
  // The second login is awaited first because its reply has no delay, while the first one's is
  // held for 300 ms.
  finish(second);
  finish(first);
  ASSERT_TRUE(first.arg<0>());
  EXPECT_EQ(first.arg<0>()->session(), "s-first");
  EXPECT_EQ(first.arg<1>(), "登录成功");
  EXPECT_FALSE(second.arg<0>());
  EXPECT_EQ(second.arg<1>(), "用户名或密码错误,code:-41001");
}

TEST_F(NetworkLoginTest, LanLoginSendsNoSessionAndKeepsThePasswordOutOfTheLog) {
  signIn(address());  // even a session of this device stays out of a login
  // Has to exist before the login starts, or lines logged while the request is built would be
  // missed.
  testkit::LogCapture log;
  device().route("POST", "/drvapi/v1/auth", Reply::json(R"({"result": true, "data": {"session": "lan"}})"));
  DataDone done;
  // Space, plus and ampersand are characters that form encoding would alter. The body check below
  // shows that they reach the device unchanged.
  m_login.doNativeLoginWithUrl(address(), "admin", "pa ss+&word", done.callback());
  finish(done);
  EXPECT_EQ(done.arg<0>(), std::optional<QJsonValue>(object(R"({"session": "lan"})")));
  EXPECT_EQ(done.arg<1>(), "请求成功");
  const auto id = MainKeychain::getDeviceIDInKeychain();
  ASSERT_TRUE(id);
  // There is no session key here, and the objects are compared whole, so a session sent despite
  // the sign-in above would fail the case.
  const QJsonObject expected{
      {"method", "login"},
      {"params",
       QJsonObject{{"loginame", "admin"}, {"password", "pa ss+&word"}, {"uuid", *id}, {"client", "mac"}}}};
  EXPECT_EQ(device().lastRequest().jsonObject(), expected);
  EXPECT_EQ(device().lastRequest().path, "/drvapi/v1/auth");
  EXPECT_FALSE(log.all().contains("pa ss+&word"));
}

// One reply, served to both the LAN login and the serial query, with the data and text that both
// must report.
struct DataCase {
  const char *name;
  Reply reply;
  const char *data;  // JSON, nullptr for nothing
  const char *text;  // nullptr for nothing
  bool shortTimeouts = false;
  friend void PrintTo(const DataCase &c, std::ostream *os) { *os << c.name; }
};

class NetworkLoginDataTest : public NetworkLoginTest, public ::testing::WithParamInterface<DataCase> {};

// The LAN login and the serial query share one reply rule.
TEST_P(NetworkLoginDataTest, LanLoginAndSerialQueryTexts) {
  const DataCase &c = GetParam();
  if (c.shortTimeouts) shortTimeouts();
  device().route("POST", "/drvapi/v1/auth", c.reply);
  device().route("POST", "/drvapi/v1/sys", c.reply);
  // The queries run one after the other, each with its own completion, because finish() expects
  // exactly one call on each.
  DataDone lan;
  m_login.doNativeLoginWithUrl(address(), "u", "p", lan.callback());
  finish(lan);
  DataDone serial;
  m_login.doGetDevInfoWithUrl(address(), serial.callback());
  finish(serial);
  for (DataDone *done : {&lan, &serial}) {
    EXPECT_EQ(done->arg<0>(), devicetest::jsonOrNothing(c.data));
    EXPECT_EQ(done->arg<1>(), devicetest::textOrNothing(c.text));
  }
}

// On success the caller gets the inner data object, not the whole envelope. Two rows differ from
// the token login: the timeout text has no "！", and a reply that is not JSON gives no text where
// the token login says "登录失败".
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkLoginDataTest,
    ::testing::Values(DataCase{"Success", Reply::json(R"({"result": true, "data": {"sn": "X1"}})"),
                               R"({"sn": "X1"})", "请求成功"},
                      DataCase{"WrongPassword",
                               Reply::json(R"({"result": false, "error": {"code": -41001}})"), nullptr,
                               "用户名或密码错误,code:-41001"},
                      DataCase{"UnknownCode", Reply::json(R"({"result": false, "error": {"code": -49999}})"),
                               nullptr, nullptr},
                      DataCase{"TimedOut",
                               Reply::json(R"({"result": true})").withDelay(std::chrono::milliseconds(3000)),
                               nullptr, "请求超时", true},
                      DataCase{"BadStatus", Reply::text("oops", 503), nullptr, "请求失败"},
                      DataCase{"NotJson", Reply::text("hello", 200), nullptr, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// With a session of this device the query sends it, and params must be present as an empty object,
// not left out.
TEST_F(NetworkLoginTest, SerialQuerySendsEmptyParams) {
  signIn(address());
  device().route("POST", "/drvapi/v1/sys", Reply::json(R"({"result": true, "data": {}})"));
  DataDone done;
  m_login.doGetDevInfoWithUrl(address(), done.callback());
  finish(done);
  EXPECT_EQ(device().lastRequest().jsonObject(),
            object(R"({"method": "sn", "session": "tok-1", "params": {}})"));
}

// Pairs the signed-in record with what the MAC query must send: the interface name follows the
// record's model, the session follows the record's device.
struct MacCase {
  const char *name;
  const char *model;  // of the current record
  bool sameDevice;    // the record belongs to the queried device
  const char *iface;
  bool sendsSession;
  friend void PrintTo(const MacCase &c, std::ostream *os) { *os << c.name; }
};

class NetworkLoginMacTest : public NetworkLoginTest, public ::testing::WithParamInterface<MacCase> {};

TEST_P(NetworkLoginMacTest, ChoosesTheInterfaceAndSendsTheSessionOnlyToItsDevice) {
  const MacCase &c = GetParam();
  // The query below goes to address() in every row. When sameDevice is false, the record points to
  // another port, so its session belongs elsewhere and must stay out of the body.
  signIn(c.sameDevice ? address() : QStringLiteral("http://127.0.0.1:9"), {.model = c.model});
  device().route("POST", "/drvapi/net", Reply::json(R"({"result": true, "data": {"mac": "00:11"}})"));
  MacDone done;
  m_login.doGetMacWithUrl(address(), done.callback());
  finish(done);
  EXPECT_EQ(done.arg<0>(), std::optional<QJsonValue>(object(R"({"mac": "00:11"})")));
  EXPECT_FALSE(done.arg<1>());
  const QJsonObject body = device().lastRequest().jsonObject();
  EXPECT_EQ(device().lastRequest().path, "/drvapi/net");
  EXPECT_EQ(body["method"], "infowire");
  EXPECT_EQ(body["params"].toObject(), (QJsonObject{{"iface", c.iface}}));
  // Tests for the key and not its value, so even an empty session would count as sent.
  EXPECT_EQ(body.contains("session"), c.sendsSession);
}

// The last row separates the two choices: the record of another device still selects bond0 by its
// model, yet its session is withheld.
INSTANTIATE_TEST_SUITE_P(Cases, NetworkLoginMacTest,
                         ::testing::Values(MacCase{"BondedModel", "K-RVQ676-00", true, "bond0", true},
                                           MacCase{"OtherModel", "K-RVQ410", true, "eth0", true},
                                           MacCase{"NoModel", "", true, "eth0", true},
                                           MacCase{"SessionOfAnotherDevice", "K-RVQ676-00", false, "bond0",
                                                   false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A refusal by the device reports neither data nor error. Only a transport failure, here status
// 502, fills the second argument, so callers must not take a missing error for success.
TEST_F(NetworkLoginTest, MacQueryFailures) {
  device().route("POST", "/drvapi/net", Reply::json(R"({"result": false, "error": {"code": -40000}})"));
  MacDone refused;
  m_login.doGetMacWithUrl(address(), refused.callback());
  finish(refused);
  EXPECT_FALSE(refused.arg<0>());
  EXPECT_FALSE(refused.arg<1>());

  // Routing the same path again replaces the refusal set above.
  device().route("POST", "/drvapi/net", Reply::text("down", 502));
  MacDone failed;
  m_login.doGetMacWithUrl(address(), failed.callback());
  finish(failed);
  EXPECT_FALSE(failed.arg<0>());
  ASSERT_TRUE(failed.arg<1>());
  EXPECT_EQ(failed.arg<1>()->code, TransportError::kBadServerResponse);
}

TEST_F(NetworkLoginTest, DiskTestAnswersOnlyForDisksThatNeedFormatting) {
  // The disk test takes no address, so the signed-in record is what leads it to the fake device.
  signIn(address());
  // The first row needs formatting. Each other row changes one value of it (errno 0, count 0 or
  // result false), and that alone must turn the answer off.
  const std::pair<const char *, bool> cases[] = {
      {R"({"result": true, "data": {"info": {"errno": 3, "count": 2}}})", true},
      {R"({"result": true, "data": {"info": {"errno": 0, "count": 2}}})", false},
      {R"({"result": true, "data": {"info": {"errno": 3, "count": 0}}})", false},
      {R"({"result": false, "data": {"info": {"errno": 3, "count": 2}}})", false},
  };
  for (const auto &[reply, needsFormat] : cases) {
    device().route("POST", "/drvapi/sys", Reply::json(QByteArray(reply)));
    // A new completion for each round, since finish() requires exactly one call.
    testkit::Completion<std::optional<QString>> done;
    m_login.doTestFormatWithCompletion(done.callback());
    finish(done);
    // The answer lies in whether a value is present, not in its text: a disk that needs no
    // formatting yields nothing.
    EXPECT_EQ(done.arg<0>(), needsFormat ? std::optional<QString>(QString("")) : std::nullopt) << reply;
    // Although a session exists, the body holds the method alone, with neither session nor params.
    EXPECT_EQ(device().lastRequest().jsonObject(), object(R"({"method": "hdinfo"})"));
  }
}

}  // namespace
