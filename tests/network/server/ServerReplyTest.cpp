// The reply rules on their own: every column of every rule, and the malformed
// replies that must never read as success.
#include "network/server/ServerReply.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace ServerReplyTestFile {  // own names in a unity batch

namespace {

// The one-letter texts show where a message came from: "F,abc" is the rule's failure text plus the
// server's words, while a message without S or F came from a fixed text or the error table. Hooks
// and the transport prefix keep their defaults, so a test that needs them sets them on the
// returned rule.
ReplyRule rule(ReplyRuleKind kind, DataTyping typing = DataTyping::Object) {
  ReplyRule r;
  r.kind = kind;
  r.success = QStringLiteral("S");
  r.failure = QStringLiteral("F");
  r.typing = typing;
  return r;
}

// Text that is not a JSON object becomes a list, and text that does not parse becomes an empty
// list, because QJsonDocument::array() returns an empty array in that case. A typing slip in a
// case's JSON therefore reads as a list body, not as a missing one.
ServerExchange reply(const char *json) {
  ServerExchange e;
  e.body = QJsonDocument::fromJson(json).isObject() ? QJsonValue(QJsonDocument::fromJson(json).object())
                                                    : QJsonValue(QJsonDocument::fromJson(json).array());
  return e;
}

// Without json the body keeps its default, as when no answer came. With json the exchange is
// marked failed and still carries a body, which is how an error status with a readable reply is
// modelled.
ServerExchange transport(qint64 code, const char *json = nullptr) {
  ServerExchange e = json ? reply(json) : ServerExchange{};
  e.transportFailed = true;
  e.transportCode = code;
  return e;
}

enum class Data { Nothing, Object, List, EmptyList, WholeReply };

// The order of the tests matters: a whole reply is an object too, so it is compared with the
// exchange's body before the general answer. Whatever fits nowhere else, a null value included,
// counts as Object.
Data kindOf(const ServerOutcome &o, const ServerExchange &e) {
  if (o.data.isUndefined()) return Data::Nothing;
  if (o.data.isArray()) return o.data.toArray().isEmpty() ? Data::EmptyList : Data::List;
  if (o.data.isObject() && o.data == e.body) return Data::WholeReply;
  return Data::Object;
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores. The typing is the shape the rule demands of "data"; the last two fields are
// what the rule must hand back.
struct Case {
  const char *name;
  ReplyRuleKind kind;
  DataTyping typing;
  ServerExchange exchange;
  Data data;
  const char *message;
};

class ServerReplyRuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ServerReplyRuleTest, GivesDataAndMessage) {
  const Case &c = GetParam();
  const ServerOutcome out = applyReplyRule(rule(c.kind, c.typing), c.exchange);
  EXPECT_EQ(out.message, QString::fromUtf8(c.message));
  // Compares the shape of the data, not its contents: another non-empty list or another object
  // would pass as well, except for WholeReply, which needs equality with the body.
  EXPECT_EQ(kindOf(out, c.exchange), c.data);
}

using K = ReplyRuleKind;
using T = DataTyping;
const char *kOk = R"({"result":true,"data":{"a":1}})";
// Its code has a table row, and the table's text replaces the server's own "m" in the rules that
// use the table.
const char *kTable = R"({"result":false,"error":{"code":-41004,"msg":"m"}})";
// This code has a table row too, but its text says nothing specific. Rules B, C and D therefore
// append the server's "abc" to their failure text, rule A gives its plain failure text, and rule E
// alone shows the table's.
const char *kCatchAll = R"({"result":false,"error":{"code":-40000,"msg":"abc"}})";
// A code without a table row. Under rule E this leaves an empty message.
const char *kUnknown = R"({"result":false,"error":{"code":-45003,"msg":"abc"}})";

// The malformed cases pin down how strictly a reply is read. "result" must be a real boolean, and
// the code a whole number: "-41004" as text and -41004.5 both miss the table row of -41004, and
// the text case falls back to "F,m". Required data of the wrong type turns a success into a
// failure, while optional data of the wrong type is merely left out. A list body is no envelope:
// after a transport failure the transport code is reported, otherwise the user is told to check
// the server.
const Case kCases[] = {
    // Rule A.
    {"A_ok", K::Generic, T::Object, reply(kOk), Data::Object, "请求成功"},
    {"A_table", K::Generic, T::Object, reply(kTable), Data::Nothing, "验证码错误"},
    {"A_catchAll", K::Generic, T::Object, reply(kCatchAll), Data::Nothing, "请求失败"},
    {"A_unknown", K::Generic, T::Object, reply(kUnknown), Data::Nothing, "请求失败"},
    {"A_transport", K::Generic, T::Object, transport(-1001), Data::Nothing, "请求失败, code:-1001"},
    {"A_nothing", K::Generic, T::Object, ServerExchange{}, Data::Nothing, "请检查服务器"},
    // Rule B.
    {"B_ok", K::OperationTexts, T::Object, reply(kOk), Data::Object, "S"},
    {"B_table", K::OperationTexts, T::Object, reply(kTable), Data::Nothing, "验证码错误"},
    {"B_catchAll", K::OperationTexts, T::Object, reply(kCatchAll), Data::Nothing, "F,abc"},
    {"B_unknown", K::OperationTexts, T::Object, reply(kUnknown), Data::Nothing, "F,abc"},
    // A server that cannot be reached is said in words, never as a bare code.
    {"B_cannotConnect", K::OperationTexts, T::Object, transport(-1004), Data::Nothing,
     "F，无法连接服务器，请检查网络或稍后重试"},
    {"B_noSuchHost", K::OperationTexts, T::Object, transport(-1003), Data::Nothing,
     "F，无法连接服务器，请检查网络或稍后重试"},
    {"B_noNetwork", K::OperationTexts, T::Object, transport(-1009), Data::Nothing,
     "F，无法连接服务器，请检查网络或稍后重试"},
    {"B_connectionLost", K::OperationTexts, T::Object, transport(-1005), Data::Nothing,
     "F，与服务器的连接已断开，请稍后重试"},
    // Rule C: success never reads "data".
    {"C_ok", K::OperationTextsNoData, T::Object, reply(kOk), Data::EmptyList, "S"},
    {"C_okNoData", K::OperationTextsNoData, T::Object, reply(R"({"result":true})"), Data::EmptyList, "S"},
    {"C_catchAll", K::OperationTextsNoData, T::Object, reply(kCatchAll), Data::Nothing, "F,abc"},
    {"C_transport", K::OperationTextsNoData, T::Object, transport(-1001), Data::Nothing, "F, code:-1001"},
    // Rule D.
    {"D_ok", K::SignOnLogin, T::Object, reply(kOk), Data::Object, "登录服务器成功"},
    {"D_table", K::SignOnLogin, T::Object, reply(kTable), Data::Nothing, "验证码错误"},
    {"D_catchAll", K::SignOnLogin, T::Object, reply(kCatchAll), Data::Nothing, "登录服务器失败,abc"},
    {"D_offline", K::SignOnLogin, T::Object, transport(-1009), Data::Nothing, "请检查网络"},
    {"D_transport", K::SignOnLogin, T::Object, transport(-1001), Data::Nothing, "登录服务器失败, code:-1001"},
    // Rule E: the table text unchanged, even when empty.
    {"E_ok", K::InstallationReport, T::Object, reply(kOk), Data::Object, "ok"},
    {"E_table", K::InstallationReport, T::Object, reply(kTable), Data::Nothing, "验证码错误"},
    {"E_catchAll", K::InstallationReport, T::Object, reply(kCatchAll), Data::Nothing,
     "请求失败（无法确定原因）"},
    {"E_unknown", K::InstallationReport, T::Object, reply(kUnknown), Data::Nothing, ""},
    {"E_offline", K::InstallationReport, T::Object, transport(-1009), Data::Nothing, "网络不通，请检查原因"},
    {"E_transport", K::InstallationReport, T::Object, transport(-1001), Data::Nothing,
     "登录服务器失败, code:-1001"},
    // Rule F: one text; a refusal hands the whole reply.
    {"F_ok", K::FixedText, T::Object, reply(kOk), Data::Object, "无法判断是否管理员"},
    {"F_refused", K::FixedText, T::Object, reply(kTable), Data::WholeReply, "无法判断是否管理员"},
    {"F_transport", K::FixedText, T::Object, transport(-1001), Data::Nothing,
     "无法判断是否管理员, code:-1001"},
    // An error status whose body is an envelope reads as a reply.
    {"errorStatusEnvelope", K::Generic, T::Object, transport(-1011, kTable), Data::Nothing, "验证码错误"},
    {"errorStatusSuccess", K::OperationTexts, T::Object, transport(-1011, kOk), Data::Object, "S"},
    // Data typing.
    {"listRequired", K::Generic, T::List, reply(R"({"result":true,"data":[{"a":1}]})"), Data::List,
     "请求成功"},
    {"listEmpty", K::Generic, T::List, reply(R"({"result":true,"data":[]})"), Data::EmptyList, "请求成功"},
    {"listOptionalNoData", K::OperationTexts, T::ListOptional, reply(R"({"result":true})"), Data::Nothing,
     "S"},
    {"listOptionalObject", K::OperationTexts, T::ListOptional, reply(kOk), Data::Nothing, "S"},
    {"objectOptionalList", K::OperationTexts, T::ObjectOptional, reply(R"({"result":true,"data":[]})"),
     Data::Nothing, "S"},
    // Malformed replies are failures, never success.
    {"requiredObjectMissing", K::Generic, T::Object, reply(R"({"result":true})"), Data::Nothing, "请求失败"},
    {"requiredListOfNonObjects", K::OperationTexts, T::List, reply(R"({"result":true,"data":[1]})"),
     Data::Nothing, "F"},
    {"resultMissing", K::OperationTexts, T::Object, reply(R"({"data":{"a":1}})"), Data::Nothing, "F"},
    {"resultNotBoolean", K::Generic, T::Object, reply(R"({"result":"true","data":{"a":1}})"), Data::Nothing,
     "请求失败"},
    {"resultMissingUnderF", K::FixedText, T::Object, reply(R"({"data":{}})"), Data::Nothing,
     "无法判断是否管理员"},
    {"errorMissing", K::OperationTexts, T::Object, reply(R"({"result":false})"), Data::Nothing, "F"},
    {"codeAsText", K::OperationTexts, T::Object,
     reply(R"({"result":false,"error":{"code":"-41004","msg":"m"}})"), Data::Nothing, "F,m"},
    {"codeWithFraction", K::Generic, T::Object, reply(R"({"result":false,"error":{"code":-41004.5}})"),
     Data::Nothing, "请求失败"},
    {"msgMissing", K::SignOnLogin, T::Object, reply(R"({"result":false,"error":{"code":-40000}})"),
     Data::Nothing, "登录服务器失败"},
    {"bodyIsList", K::Generic, T::Object, reply("[1,2]"), Data::Nothing, "请检查服务器"},
    {"bodyIsListWithError", K::Generic, T::Object, transport(-1011, "[1]"), Data::Nothing,
     "请求失败, code:-1011"},
};

INSTANTIATE_TEST_SUITE_P(Rules, ServerReplyRuleTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ServerReplyRuleHookTest, HooksReplaceTheRuleOutcome) {
  ReplyRule r = rule(K::OperationTexts);
  // The hook gets the whole reply beside its "data", so it can decide by a neighbouring field. kOk
  // has no "online", which reads as false here, so the data comes back null; the assertion below
  // looks at the message.
  r.onSuccess = [](const QJsonObject &whole, const QJsonValue &data) {
    return ServerOutcome{whole.value(QLatin1String("online")).toBool() ? data : QJsonValue(), "hooked"};
  };
  // An empty optional hands the refusal back to the rule. So -47003 gets the hook's text, while
  // -41004 below still gets the table's.
  r.onRefusal = [](qint64 code) -> std::optional<QString> {
    if (code == -47003) return QStringLiteral("-47003");
    return std::nullopt;
  };
  // Takes the place of the failure text in transport messages: "P, code:-1001" instead of "F,
  // code:-1001".
  r.transportPrefix = QStringLiteral("P");
  EXPECT_EQ(applyReplyRule(r, reply(kOk)).message, QStringLiteral("hooked"));
  EXPECT_EQ(applyReplyRule(r, reply(R"({"result":false,"error":{"code":-47003}})")).message,
            QStringLiteral("-47003"));
  EXPECT_EQ(applyReplyRule(r, reply(kTable)).message, QStringLiteral("验证码错误"));
  EXPECT_EQ(applyReplyRule(r, transport(-1001)).message, QStringLiteral("P, code:-1001"));
}

}  // namespace

}  // namespace ServerReplyTestFile
