/*
 * Checks, without any network, the rules that turn a finished exchange into a message and, on
 * success, data. Small builders make the states an exchange can end in: a decoded body, a
 * transport failure with or without raw bytes, a failure whose body decoded, or nothing. Each
 * table row joins one such exchange to a rule and the expected outcome, and a single parameterised
 * test runs them all. The table of NAS errno texts has a test of its own.
 */
#include "network/server/BaiduReply.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

using Rule = std::function<ServerOutcome(const ServerExchange &)>;

// Text that does not parse as a JSON object yields an empty object without complaint, so a typing
// slip in a row shows up as a missing field, not as a parse error.
ServerExchange body(const char *json) {
  ServerExchange e;
  e.body = QJsonDocument::fromJson(json).object();
  return e;
}
// An HTTP error status whose body still decoded as a JSON object.
ServerExchange failedWithObject(const char *json, qint64 code = -1011) {
  // Starts from the decoded body and adds the failure on top, so a rule finds both the object and
  // the raw bytes.
  ServerExchange e = body(json);
  e.transportFailed = true;
  e.transportCode = code;
  e.failedBody = json;
  return e;
}
// Leaves the decoded body unset. What the server sent is present as raw bytes alone, and a rule
// that wants an errno from it must parse them itself.
ServerExchange transport(qint64 code, const QByteArray &failedBody = {}) {
  ServerExchange e;
  e.transportFailed = true;
  e.transportCode = code;
  e.failedBody = failedBody;
  return e;
}
// Neither a body nor a failure, for which the token, errno, user information and NAS rules are all
// expected to answer with the same request to check the server.
ServerExchange nothing() {
  return {};
}

struct Case {
  const char *name;
  // A std::function, so that plain rule functions and lambdas which fix extra arguments fit in the
  // same table.
  Rule rule;
  ServerExchange exchange;
  // No expected data is stored beside this flag, because a success must return the body of the
  // exchange unchanged.
  bool hasData;
  QString message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// makes a failure show the row's name in place of a dump of the bytes.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

const Rule kToken = BaiduReply::tokenRule;
// The same rule serves two sets of texts: called with the exchange alone it gives the general
// ones, and kCreateDir passes the folder creation pair.
const Rule kErrno = [](const ServerExchange &e) { return BaiduReply::errnoRule(e); };
const Rule kCreateDir = [](const ServerExchange &e) {
  return BaiduReply::errnoRule(e, BaiduTexts::kCreateDirSuccess, BaiduTexts::kCreateDirFailure);
};
const Rule kUserInfo = BaiduReply::userInfoRule;
const Rule kNas = BaiduReply::nasRule;

class BaiduReplyTest : public ::testing::TestWithParam<Case> {};

TEST_P(BaiduReplyTest, GivesDataAndMessage) {
  const Case &c = GetParam();
  const ServerOutcome out = c.rule(c.exchange);
  EXPECT_EQ(out.message, c.message);
  // Failure is marked by undefined data. A null or an empty object would count as data here.
  EXPECT_EQ(!out.data.isUndefined(), c.hasData);
  if (c.hasData) {  // success hands the whole reply
    EXPECT_EQ(out.data, c.exchange.body);
  }
}

// A numeric errno of 0 is success. Otherwise a non-empty errmsg wins over the number, and an errno
// that is missing, text or a fraction gives the bare failure text. The NAS rule first looks the
// number up: 42610 has a text, 42607 comes out as digits. The user information rule answers "-6"
// for that errno even beside an errmsg, and also finds it in raw failed bytes, but only if they
// parse whole: with "trailing" behind the object the transport code is reported. The token rule
// uses error_description, or errno:-1 when that is empty or no text.
INSTANTIATE_TEST_SUITE_P(
    Rules, BaiduReplyTest,
    ::testing::Values(
        // OAuth code exchange.
        Case{"token_ok", kToken, body(R"({"access_token":"a","refresh_token":"r","expires_in":3600,"x":1})"),
             true, "百度请求成功"},
        Case{"token_error_text", kToken, body(R"({"error":"invalid_grant","error_description":"bad code"})"),
             false, "bad code"},
        Case{"token_error_no_text", kToken, body(R"({"error":"invalid_grant","error_description":5})"), false,
             "百度请求失败, errno:-1"},
        Case{"token_error_status_body", kToken,
             failedWithObject(R"({"error":"invalid_client","error_description":"unknown client"})", -1011),
             false, "unknown client"},
        Case{"token_error_empty_text", kToken, body(R"({"error":"x","error_description":""})"), false,
             "百度请求失败, errno:-1"},
        Case{"token_transport", kToken, transport(-1001), false, "百度请求失败, code:-1001"},
        Case{"token_nothing", kToken, nothing(), false, "请检查服务器"},
        // Generic errno rule.
        Case{"errno_ok", kErrno, body(R"({"errno":0,"list":[]})"), true, "百度请求成功"},
        Case{"errno_errmsg", kErrno, body(R"({"errno":31045,"errmsg":"access denied"})"), false,
             "access denied"},
        Case{"errno_number", kErrno, body(R"({"errno":31045})"), false, "百度请求失败, errno:31045"},
        Case{"errno_empty_errmsg", kErrno, body(R"({"errno":2,"errmsg":""})"), false,
             "百度请求失败, errno:2"},
        Case{"errno_minus6_generic", kErrno, body(R"({"errno":-6})"), false, "百度请求失败, errno:-6"},
        Case{"errno_missing", kErrno, body(R"({"list":[]})"), false, "百度请求失败"},
        Case{"errno_text", kErrno, body(R"({"errno":"0"})"), false, "百度请求失败"},
        Case{"errno_fraction", kErrno, body(R"({"errno":0.5})"), false, "百度请求失败"},
        Case{"errno_transport", kErrno, transport(-1004), false,
             "百度请求失败，无法连接服务器，请检查网络或稍后重试"},
        Case{"errno_nothing", kErrno, nothing(), false, "请检查服务器"},
        Case{"errno_error_status_body", kErrno, failedWithObject(R"({"errno":2,"errmsg":"param error"})"),
             false, "param error"},
        // Folder creation texts.
        Case{"create_ok", kCreateDir, body(R"({"errno":0,"fs_id":1})"), true, "新建目录成功"},
        Case{"create_number", kCreateDir, body(R"({"errno":-8})"), false, "新建目录失败, errno:-8"},
        Case{"create_transport", kCreateDir, transport(-1009), false,
             "新建目录失败，无法连接服务器，请检查网络或稍后重试"},
        // User information.
        Case{"uinfo_ok", kUserInfo, body(R"({"errno":0,"baidu_name":"n","vip_type":1})"), true,
             "百度请求成功"},
        Case{"uinfo_minus6_with_errmsg", kUserInfo, body(R"({"errno":-6,"errmsg":"token expired"})"), false,
             "-6"},
        Case{"uinfo_other_errmsg", kUserInfo, body(R"({"errno":2,"errmsg":"bad"})"), false, "bad"},
        Case{"uinfo_other_number", kUserInfo, body(R"({"errno":2})"), false, "百度请求失败, errno:2"},
        Case{"uinfo_html_error_page", kUserInfo, transport(-1011, "<html>502</html>"), false,
             "百度请求失败, code:-1011"},
        Case{"uinfo_body_minus6", kUserInfo, transport(-1011, R"({"errno":-6} trailing)"), false,
             "百度请求失败, code:-1011"},
        Case{"uinfo_failed_body_minus6", kUserInfo, transport(-1011, R"({"errno":-6})"), false, "-6"},
        Case{"uinfo_error_status_minus6", kUserInfo, failedWithObject(R"({"errno":-6})"), false, "-6"},
        Case{"uinfo_timeout_no_body", kUserInfo, transport(-1001), false, "请检查服务器"},
        Case{"uinfo_nothing", kUserInfo, nothing(), false, "请检查服务器"},
        // Transfers.
        Case{"nas_ok", kNas, body(R"({"errno":0,"task_id":7})"), true, "百度请求成功"},
        Case{"nas_table", kNas, body(R"({"errno":42610})"), false, "百度请求失败, 网盘容量已满"},
        Case{"nas_minus7", kNas, body(R"({"errno":-7})"), false, "百度请求失败, 文件或目录名错误或无权访问"},
        Case{"nas_outside_table", kNas, body(R"({"errno":42607})"), false, "百度请求失败, 42607"},
        Case{"nas_errmsg_wins", kNas, body(R"({"errno":42610,"errmsg":"quota"})"), false, "quota"},
        Case{"nas_empty_errmsg", kNas, body(R"({"errno":42602,"errmsg":""})"), false,
             "百度请求失败, 设备不在线"},
        Case{"nas_missing", kNas, body(R"({})"), false, "百度请求失败"},
        Case{"nas_transport", kNas, transport(-1005), false,
             "百度请求失败，与服务器的连接已断开，请稍后重试"},
        Case{"nas_nothing", kNas, nothing(), false, "请检查服务器"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Walks the table itself, so a row added later is covered without touching this test.
TEST(BaiduReplyNasTableTest, EveryRowGivesItsText) {
  for (const BaiduReply::NasErrnoRow &row : BaiduReply::nasErrnoTable())
    EXPECT_EQ(BaiduReply::nasErrnoText(row.errnoValue), QString::fromUtf8(row.text)) << row.errnoValue;
  // A number without a row comes back as its own digits.
  EXPECT_EQ(BaiduReply::nasErrnoText(0), QStringLiteral("0"));
}

}  // namespace
