// The device call pattern on its own: reading reply values, the transport
// failure texts, the error tables as data, and the request particulars that
// operations of every manager may declare.
#include "network/Manager/DeviceTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/LogCapture.h"
#include "network/Manager/call/DeviceJson.h"

using namespace devicetest;
using testkit::Reply;

namespace {

// ---- Reading reply values ------------------------------------------------------

struct JsonCase {
  const char *value;  // JSON text, or nullptr for an absent value
  // The leading whole number of the value: "  12ab" gives 12, 2.9 drops its fraction and gives 2,
  // true gives 1, and text without leading digits gives 0.
  qint64 integer;
  // The low 32 bits of integer, read as signed: 4102444800 - 4294967296 = -192522496, and
  // 9007199254740993, which is 2^53 + 1, leaves 1.
  qint64 int32;
  // Not the same as integer != 0: "YES" is true although its integer is 0, while "abc" and "0" are
  // false.
  bool truth;
  // Set only for a whole JSON number. Quoted "-40010" gives nothing although integer reads it as
  // -40010, and a plain 0 is a code of its own, distinct from no code.
  std::optional<qint64> code;
  // Strings come back unchanged, leading spaces included, and whole numbers as their digits. The
  // other kinds, such as 2.9, true, null or an array, give the literal "(null)".
  const char *textForm;
  // GoogleTest finds this friend by argument-dependent lookup when it prints a parameter. The null
  // check is needed because streaming a null const char * is undefined.
  friend void PrintTo(const JsonCase &c, std::ostream *os) { *os << (c.value ? c.value : "(absent)"); }
};

const JsonCase kJsonCases[] = {
    {"-40010", -40010, -40010, true, -40010, "-40010"},
    {R"("-40010")", -40010, -40010, true, std::nullopt, "-40010"},
    {R"("  12ab")", 12, 12, true, std::nullopt, "  12ab"},
    {R"("abc")", 0, 0, false, std::nullopt, "abc"},
    {"4102444800", 4102444800LL, -192522496, true, 4102444800LL, "4102444800"},
    {"9007199254740993", 9007199254740993LL, 1, true, 9007199254740993LL, "9007199254740993"},
    {"2.9", 2, 2, true, std::nullopt, "(null)"},
    {"true", 1, 1, true, std::nullopt, "(null)"},
    {"false", 0, 0, false, std::nullopt, "(null)"},
    {R"("YES")", 0, 0, true, std::nullopt, "YES"},
    {R"("0")", 0, 0, false, std::nullopt, "0"},
    {"0", 0, 0, false, 0, "0"},
    {"null", 0, 0, false, std::nullopt, "(null)"},
    {nullptr, 0, 0, false, std::nullopt, "(null)"},
    {"[1]", 0, 0, false, std::nullopt, "(null)"},
};

class DeviceJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(DeviceJsonTest, ReadsEachKindOfValue) {
  const JsonCase &c = GetParam();
  const QJsonValue v = json(c.value);
  EXPECT_EQ(DeviceJson::integerValue(v), c.integer);
  EXPECT_EQ(DeviceJson::int32Value(v), c.int32);
  EXPECT_EQ(DeviceJson::truthValue(v), c.truth);
  EXPECT_EQ(DeviceJson::numericCode(v), c.code);
  EXPECT_EQ(DeviceJson::textForm(v), QString::fromUtf8(c.textForm));
}

INSTANTIATE_TEST_SUITE_P(Values, DeviceJsonTest, ::testing::ValuesIn(kJsonCases));

// The text of any value: whole numbers in every digit (never rounded through
// a double), other numbers in their shortest exact form.
TEST(DeviceJsonTextTest, NumbersKeepEveryDigit) {
  // 9007199254740993 is the first whole number past 2^53 that a double cannot hold; rounded, it
  // would end in 992. The next row is the smallest qint64, and 10000000000000000 must not turn
  // into exponent form. Unlike textForm, this reader gives text for 2.5 and for true.
  const std::pair<const char *, const char *> cases[] = {
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"10000000000000000", "10000000000000000"},
      {"2.5", "2.5"},
      {"1e300", "1e+300"},
      {"true", "1"},
  };
  for (const auto &[text, form] : cases)
    EXPECT_EQ(DeviceJson::anyTextForm(json(text)), QString::fromLatin1(form)) << text;
}

// ---- Transport-failure texts -----------------------------------------------------

struct FailureCase {
  // Short drops code and reason. Full joins description, code and reason with commas. Timeout is
  // Full except that -1001 becomes 超时(-1001). FullAfterColon puts a colon before the code, and
  // FullAfterShortText starts from the Short text instead of the description.
  FailureForm form;
  // -1001 is the timeout code: it alone turns the short text into 请求超时, whatever the description
  // says.
  int code;
  // An empty reason adds nothing, not even its comma: -1004 with "no route" ends in ",-1004,no
  // route", while -1009 without a reason ends in ",-1009".
  const char *reason;
  const char *text;
};

const FailureCase kFailureCases[] = {
    {FailureForm::Short, -1001, "", "请求超时"},
    {FailureForm::Short, -1009, "offline", "删除失败"},
    {FailureForm::Full, -1009, "", "删除失败,-1009"},
    {FailureForm::Full, -1001, "", "删除失败,-1001"},
    {FailureForm::Full, -1004, "no route", "删除失败,-1004,no route"},
    {FailureForm::Timeout, -1001, "", "删除失败,超时(-1001)"},
    {FailureForm::Timeout, -1001, "slow", "删除失败,超时(-1001),slow"},
    {FailureForm::Timeout, -1011, "", "删除失败,-1011"},
    {FailureForm::FullAfterColon, -1001, "", "删除失败,:-1001"},
    {FailureForm::FullAfterColon, -1005, "lost", "删除失败,:-1005,lost"},
    {FailureForm::FullAfterShortText, -1001, "", "请求超时,-1001"},
    {FailureForm::FullAfterShortText, -1004, "refused", "删除失败,-1004,refused"},
};

class DeviceFailureTextTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeviceFailureTextTest, BuildsTheFormFromWordCodeAndReason) {
  const FailureCase &c = GetParam();
  // The "d" given here turns up in none of the expected texts, so a form that picked up this
  // string instead of the description passed to text() would fail.
  TransportError error = TransportError::make(c.code, QStringLiteral("d"));
  error.failureReason = QString::fromUtf8(c.reason);
  EXPECT_EQ(DeviceFailureText::text(c.form, error, QStringLiteral("删除失败")), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(Forms, DeviceFailureTextTest, ::testing::ValuesIn(kFailureCases));

// Order of choice: a timeout beats the given description, the description beats the general 请求失败,
// and that last text also covers a call with neither error nor description. The file manager's own
// helper has to agree with the timeout case.
TEST(DeviceFailureTextShortTest, FallsBackToTheDescriptionThenToRequestFailed) {
  const TransportError timeout = TransportError::make(-1001, QStringLiteral("t"));
  const TransportError refused = TransportError::make(-1004, QStringLiteral("r"));
  EXPECT_EQ(DeviceFailureText::shortText(timeout, QStringLiteral("x")), QStringLiteral("请求超时"));
  EXPECT_EQ(DeviceFailureText::shortText(refused, QStringLiteral("x")), QStringLiteral("x"));
  EXPECT_EQ(DeviceFailureText::shortText(refused, std::nullopt), QStringLiteral("请求失败"));
  EXPECT_EQ(DeviceFailureText::shortText(std::nullopt, std::nullopt), QStringLiteral("请求失败"));
  EXPECT_EQ(NetworkFileManager::getSystemErrorMsgWithCode(timeout, QStringLiteral("x")),
            QStringLiteral("请求超时"));
}

// ---- Error tables -------------------------------------------------------------------

class DeviceErrorTableTest : public DeviceTest {
 protected:
  // Builds a refusal in the shape the error tables read. A null msg leaves the member out
  // altogether, which is a different input from an empty message. The code is a QJsonValue so that
  // tests can also pass text or a fraction.
  static QJsonObject errorReply(const QJsonValue &code, const char *msg = nullptr) {
    QJsonObject error{{"code", code}};
    if (msg) error.insert("msg", QString::fromUtf8(msg));
    return QJsonObject{{"result", false}, {"error", error}};
  }
};

TEST_F(DeviceErrorTableTest, EveryFileRowGivesItsTextAndOnlyTheExpiredSessionRefreshes) {
  const DeviceErrorTable &table = NetworkFileManager::errorTable();
  // The loop below takes its expected texts from the table itself, so it cannot notice a missing
  // row; this count does, and the literals after the loop pin two of the texts.
  ASSERT_EQ(table.rows.size(), 8);
  int expectedRefreshes = 0;
  for (const DeviceErrorRow &row : table.rows) {
    SCOPED_TRACE(row.code);
    // A device "msg" never wins over a row.
    EXPECT_EQ(NetworkFileManager::getErrorMsg(errorReply(row.code, "device text")), row.text);
    // refreshes() is a running total, so the expected count goes up at the expired-session row and
    // then has to stay there for the rows that follow. The check right after the lookup also
    // requires the refresh to be counted by the time getErrorMsg returns.
    if (row.code == -40001) ++expectedRefreshes;
    EXPECT_EQ(refreshes(), expectedRefreshes);
  }
  EXPECT_EQ(NetworkFileManager::getErrorMsg(errorReply(-40001)),
            QStringLiteral("token失效正在刷新，稍候重试！"));
  EXPECT_EQ(NetworkFileManager::getErrorMsg(errorReply(-42032)), QStringLiteral("快捷文件夹已经存在"));
}

TEST_F(DeviceErrorTableTest, CodesOutsideTheTableGiveTheDevicesMessageOrNothing) {
  struct Case {
    QJsonObject reply;
    std::optional<QString> text;
  };
  // A row matches only on a whole JSON number. "-40010" as text and -40010.5 both miss the -40010
  // row, with no conversion or truncation, and fall back to "msg". A reply whose error is absent
  // or not an object has no message to offer, so it gives nothing.
  const Case cases[] = {
      {errorReply(QStringLiteral("-40010"), "sent as text"), QStringLiteral("sent as text")},
      {errorReply(QStringLiteral("-40010")), std::nullopt},
      {errorReply(-49999, "unknown"), QStringLiteral("unknown")},
      {errorReply(-49999), std::nullopt},
      {errorReply(-40010.5, "fraction"), QStringLiteral("fraction")},
      {QJsonObject{{"result", false}}, std::nullopt},
      {QJsonObject{{"result", false}, {"error", "not an object"}}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QJsonDocument(c.reply).toJson().toStdString());
    EXPECT_EQ(NetworkFileManager::getErrorMsg(c.reply), c.text);
  }
  EXPECT_EQ(NetworkFileManager::getErrorMsg(std::nullopt), std::nullopt);
  // None of the replies above carries the expired-session code, so no lookup may have started a
  // refresh.
  EXPECT_EQ(refreshes(), 0);
}

TEST_F(DeviceErrorTableTest, TableParticularsOtherManagersUse) {
  // A table made for the edge cases: a row with an effect, two rows with the same code, a row
  // without text, an empty answer for unknown codes, and a text for an absent reply.
  const DeviceErrorTable table{
      QStringLiteral("t"),
      {{-40001, QStringLiteral("expired"), DeviceErrorEffect::ExpireThenRefreshToken},
       {-40010, QStringLiteral("-40010")},
       {-40010, QStringLiteral("second")},
       {-40020, std::nullopt}},
      UnknownCodeText::MsgOrEmpty,
      QStringLiteral("no reply"),
      std::nullopt};
  // A lifetime other than 0 has to be stored first; otherwise the check for 0 below would pass
  // even if the effect never expired the token.
  DRVGlobalInfo::getGlobalUserInfo()->setAccessTokenExpiredTime(7200);
  EXPECT_EQ(table.message(errorReply(-40001)), QStringLiteral("expired"));
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->accessTokenExpiredTime(), 0);
  EXPECT_EQ(refreshes(), 1);
  EXPECT_EQ(table.message(errorReply(-40010)), QStringLiteral("-40010"));  // the first equal row
  EXPECT_EQ(table.message(errorReply(-40020, "m")), std::nullopt);         // a row without text
  // MsgOrEmpty yields an empty string here, where MsgOrNothing would yield no value; callers can
  // tell the two apart.
  EXPECT_EQ(table.message(errorReply(-49999)), QStringLiteral(""));
  EXPECT_EQ(table.message(std::nullopt), QStringLiteral("no reply"));
}

// ---- The call pattern -------------------------------------------------------------------

const DeviceErrorTable kTestTable{QStringLiteral("test"),
                                  {{-40010, QStringLiteral("no disk")}},
                                  UnknownCodeText::MsgOrNothing,
                                  std::nullopt,
                                  QStringLiteral("neither")};

// A complete request that the tests copy and then change one part of. The success text is "ok"; a
// transport failure builds on "failed" in the Full form, for example "failed,-1011".
DeviceRequest testRequest() {
  DeviceRequest r;
  r.path = QStringLiteral("/drvapi/v1/sys");
  r.method = QStringLiteral("probe");
  // The null QString makes set() leave "skip" out, which is why the expected envelopes hold only
  // {"a":1}.
  r.params = DeviceParams().set("a", 1).set("skip", QString()).object();
  r.texts = {QStringLiteral("ok"), QStringLiteral("failed"), FailureForm::Full};
  // The request keeps only a pointer, so the table must outlive the call. kTestTable has static
  // storage and does.
  r.errors = &kTestTable;
  return r;
}

class DeviceCallTest : public DeviceTest {
 protected:
  // Runs one call to its end and checks what holds for every non-blocking call: one completion, on
  // the main thread. ASSERT_TRUE leaves only this helper, so after a timeout the calling test
  // still goes on to its own checks.
  void call(DeviceRequest r, DeviceCapture &got) {
    DeviceCall::start<QJsonValue>(std::move(r), DeviceCall::replyData, got.sink());
    ASSERT_TRUE(got.wait());
    // Keeps the event loop running a little longer, so that a second completion would be counted
    // before calls is compared with 1.
    testkit::spin(5);
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(got.onMainThread);
  }
};

// Absent and empty are different things in the envelope: params set to nullopt drops the member,
// while an empty object is sent as {}. A null method name and DeviceSessionField::None drop their
// members too.
TEST_F(DeviceCallTest, EnvelopeLeavesOutWhatIsAbsent) {
  struct Case {
    const char *name;
    std::function<void(DeviceRequest &)> change;
    const char *body;
  };
  const Case cases[] = {
      {"plain", [](DeviceRequest &) {}, R"({"method":"probe","session":"tok-1","params":{"a":1}})"},
      {"no params member", [](DeviceRequest &r) { r.params = std::nullopt; },
       R"({"method":"probe","session":"tok-1"})"},
      {"empty params", [](DeviceRequest &r) { r.params = QJsonObject(); },
       R"({"method":"probe","session":"tok-1","params":{}})"},
      {"no session", [](DeviceRequest &r) { r.session = DeviceSessionField::None; },
       R"({"method":"probe","params":{"a":1}})"},
      {"no method", [](DeviceRequest &r) { r.method = QString(); },
       R"({"session":"tok-1","params":{"a":1}})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, requests from earlier cases would still count and the check for exactly one
    // request would fail from the second case on.
    device().clearRequests();
    device().route("POST", "/drvapi/v1/sys", Reply::json(QByteArray(R"({"result":true,"data":5})")));
    DeviceRequest r = testRequest();
    c.change(r);
    DeviceCapture got;
    call(r, got);
    ASSERT_EQ(device().requestCount(), 1);
    // Compared as parsed objects, so the order of members in the body does not matter, but an
    // extra or missing member does.
    EXPECT_EQ(device().lastRequest().jsonObject(), object(c.body));
    EXPECT_EQ(got.result, json("5"));
    EXPECT_EQ(got.text, QStringLiteral("ok"));
  }
}

TEST_F(DeviceCallTest, SessionGoesOnlyToTheSessionsDevice) {
  // A second server at another address stands for a device the session does not belong to; sending
  // it the session would hand the token to the wrong host.
  testkit::FakeHttpServer other;
  other.route("POST", "/drvapi/v1/sys", Reply::json(QByteArray(R"({"result":true})")));
  DeviceRequest r = testRequest();
  r.baseUrl = other.baseUrl();
  DeviceCapture got;
  call(r, got);
  ASSERT_EQ(other.requestCount(), 1);
  EXPECT_FALSE(other.lastRequest().jsonObject().contains("session"));

  device().route("POST", "/drvapi/v1/sys", Reply::json(QByteArray(R"({"result":true})")));
  // Setting the address explicitly is not what drops the session: with the session device's own
  // address given the same way, the token is sent. The request can be reused because call() takes
  // it by value.
  r.baseUrl = device().baseUrl();
  DeviceCapture same;
  call(r, same);
  EXPECT_EQ(device().lastRequest().jsonObject().value("session").toString(), kSession);
}

TEST_F(DeviceCallTest, ReplyBranches) {
  struct Case {
    const char *name;
    Reply reply;
    std::optional<QJsonValue> result;
    std::optional<QString> text;
  };
  // The body is judged before the HTTP status: a JSON refusal sent with 500 still gives the
  // table's "no disk", and only the non-JSON 502 becomes the transport failure -1011. A 200 that
  // is not JSON gives the table's "neither", while JSON that is no object, or lacks "result",
  // gives neither result nor text. A "result" of 1 counts as success, and empty data is still a
  // result.
  const Case cases[] = {
      {"success without data", Reply::json(QByteArray(R"({"result":true})")), std::nullopt,
       QStringLiteral("ok")},
      {"result as number", Reply::json(QByteArray(R"({"result":1,"data":[]})")), QJsonArray(),
       QStringLiteral("ok")},
      {"result absent", Reply::json(QByteArray(R"({"data":1})")), std::nullopt, std::nullopt},
      {"device error", Reply::json(QByteArray(R"({"result":false,"error":{"code":-40010}})")), std::nullopt,
       QStringLiteral("no disk")},
      {"device error on HTTP 500",
       Reply::json(QByteArray(R"({"result":false,"error":{"code":-40010}})"), 500), std::nullopt,
       QStringLiteral("no disk")},
      {"reply not an object", Reply::json(QByteArray(R"([true])")), std::nullopt, std::nullopt},
      {"body not JSON", Reply::text("<html>", 200, "text/html"), std::nullopt, QStringLiteral("neither")},
      {"transport error", Reply::text("down", 502, "text/html"), std::nullopt,
       QStringLiteral("failed,-1011")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    device().route("POST", "/drvapi/v1/sys", c.reply);
    DeviceCapture got;
    call(testRequest(), got);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.text, c.text);
  }
}

TEST_F(DeviceCallTest, WithoutSessionCompletesBeforeReturningWithTheNeitherText) {
  DRVGlobalInfo::setGlobalUserInfo(nullptr);
  DeviceCapture got;
  DeviceCall::start<QJsonValue>(testRequest(), DeviceCall::replyData, got.sink());
  // Checked without running the event loop first, which is what proves that the completion ran
  // inside start().
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.text, QStringLiteral("neither"));
  testkit::spin(5);
  EXPECT_EQ(device().requestCount(), 0);
}

// With blocking set, start() returns only after the completion has run. Completions run on the
// main thread, so that thread cannot wait for one and is refused at once with the plain "failed",
// without a code, and no request is sent.
TEST_F(DeviceCallTest, BlockingCallWaitsOnAWorkerAndRefusesTheMainThread) {
  device().route("POST", "/drvapi/v1/sys", Reply::json(QByteArray(R"({"result":true,"data":2})")));
  DeviceRequest r = testRequest();
  r.blocking = true;

  DeviceCapture onMain;
  DeviceCall::start<QJsonValue>(r, DeviceCall::replyData, onMain.sink());
  EXPECT_EQ(onMain.calls, 1);
  EXPECT_EQ(onMain.result, std::nullopt);
  EXPECT_EQ(onMain.text, QStringLiteral("failed"));
  testkit::spin(5);
  EXPECT_EQ(device().requestCount(), 0);

  DeviceCapture onWorker;
  // The lambda captures r and onWorker by reference, so both must live until the worker has
  // finished. Checking calls inside it shows that the completion came before start() returned on
  // the worker, although it ran on the main thread.
  runOnWorker([&] {
    DeviceCall::start<QJsonValue>(r, DeviceCall::replyData, onWorker.sink());
    EXPECT_EQ(onWorker.calls, 1);
  });
  EXPECT_TRUE(onWorker.onMainThread);
  EXPECT_EQ(onWorker.result, json("2"));
}

}  // namespace
