// Every account-server request against the fake server: method, path, query
// and body fields present and absent, with a successful reply and the data
// and text the caller receives.
#include "ServerTestFixture.h"

#include <QSysInfo>

namespace DRVNetworkServerManagerRequestTestFile {  // own names in a unity batch

namespace {

using namespace servertest;
using Pairs = QList<QPair<QString, QString>>;

// A value that must be present, whatever it is (nonces and signatures, checked
// in their own tests).
const QString kAny = QStringLiteral("\x01any");

// Decides how the test compares what arrives: None demands an empty body, Form compares fields
// regardless of their order, and Multipart compares parts in the order they were sent.
enum class Body { None, Form, Multipart };

// The client unwraps the reply and hands on only its "data" member, so each reply constant is
// paired with the JSON left after unwrapping. Change one of a pair and the other must follow, or
// each row relying on the pair fails.
const QByteArray kObject = R"({"result":true,"data":{"k":"v"}})";
const QByteArray kObjectData = R"({"k":"v"})";
// The same pair for calls whose data is an array; these rows pass both constants to replying(),
// because the defaults are the object pair.
const QByteArray kList = R"({"result":true,"data":[{"k":"v"}]})";
const QByteArray kListData = R"([{"k":"v"}])";

// One row of the table: a client call, the request it must produce, the reply it is given and what
// the caller must receive. The helpers below fill it by position, so inserting or reordering
// members shifts their values. Members with defaults come last so that a helper can stop early.
struct ShapeCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  const char *name;
  // Takes the completion as its argument instead of making one, so that the fixture's run() can
  // supply a completion that records the result.
  std::function<void(ServerCompletion)> call;
  const char *method;
  const char *path;
  // Compared by position, so a client change that merely reorders the query fails the row. For
  // POST rows it is empty, which means that the request must have no query at all.
  Pairs query;  // in order
  Body body;
  // Form rows must not repeat a name, because they are matched after sorting by name alone.
  // Multipart rows may repeat one, as the "sid" and "tid" parts do.
  Pairs fields = {};  // form fields (any order) or multipart parts (in order)
  QByteArray reply = kObject;
  const char *message = "请求成功";
  // This need not equal the reply's data. In the "members" row each nested user is flattened and
  // the outer record wins: u1 has admin true and create_at 1 inside but false and 5 outside, so
  // false and 5 are expected. For u2 the outer record has no create_at, so the inner 7 is dropped.
  QByteArray data = kObjectData;  // the expected data as JSON; empty for nothing

  // The same request answered with body, from which the caller gets data.
  ShapeCase replying(QByteArray body, QByteArray expected) const {
    // Works on a copy, so replying() and says() can be chained in either order on a temporary row.
    // The body parameter hides the member of that name here; c.body, the kind of request body,
    // stays as it was.
    ShapeCase c = *this;
    c.reply = std::move(body);
    // Given separately from the reply because some calls ignore what the server sends:
    // "removeMember" is answered with an object in data, yet its caller must get the empty array
    // "[]".
    c.data = std::move(expected);
    return c;
  }
  // The same request with another message for the caller.
  ShapeCase says(const char *text) const {
    ShapeCase c = *this;
    // Only the pointer is kept. The text must outlive the table, as a string literal does; a
    // pointer into a temporary string would dangle before the tests run.
    c.message = text;
    return c;
  }
};

// Names the case in test output instead of its bytes.
void PrintTo(const ShapeCase &c, std::ostream *os) {
  *os << c.name;
}

using M = DRVNetworkServerManager;
using C = ServerCompletion;

// Values with characters that must not change the request's structure.
const QString kTicket = QStringLiteral("tk+/=&code=evil?中 x");
// Without escaping, the & would end the value at "p" and start a second field "a", and a form
// decoder would read the + as a space. The server must get the whole text back as one value.
const QString kOddPassword = QStringLiteral("p&a=s s+%");
// For a query value: unescaped, the & would cut the folder off at "/照片/a", "b" would become a
// parameter of its own and # would start the fragment, losing the "d".
const QString kOddDir = QStringLiteral("/照片/a&b=c#d");

// A request of each kind, answered with kObject: the caller gets kObjectData
// and "请求成功" unless the row says otherwise.
ShapeCase get(const char *name, std::function<void(C)> call, const char *path, Pairs query) {
  // Leaves fields, reply, message and data at their defaults. With Body::None the test also fails
  // if the GET carries any body.
  return {name, std::move(call), "GET", path, std::move(query), Body::None};
}
// The empty braces stand for the query, so a field that slips from the form into the URL fails the
// row twice: once as an unexpected query item and once as a missing field.
ShapeCase form(const char *name, std::function<void(C)> call, const char *path, Pairs fields) {
  return {name, std::move(call), "POST", path, {}, Body::Form, std::move(fields)};
}
// Differs from form() in that the parts must be listed in sending order, repeated names included.
ShapeCase multipart(const char *name, std::function<void(C)> call, const char *path, Pairs parts) {
  return {name, std::move(call), "POST", path, {}, Body::Multipart, std::move(parts)};
}

// GoogleTest builds this table while registering the tests, before any fixture is set up. Calls
// into the client therefore sit inside lambdas that run later, and expected values must be known
// without a signed-in user or the test's application version.
std::vector<ShapeCase> shapeCases() {
  // Read from the machine that runs the tests, so the expected "report" form differs between
  // machines.
  const QString host = QSysInfo::machineHostName();
  // The app_ver value is the version that SetUp gives the application; the two must change
  // together. The nonce and sign values vary, so only their presence is checked.
  Pairs report{{"appid", kAppId},  {"nonce", kAny},  {"sign", kAny},       {"uuid", kUuid},
               {"brand", "macOS"}, {"model", "mac"}, {"app_ver", "1.2.13"}};
  // On a machine without a host name the field must be missing, not empty, because the lists of
  // names are compared whole. Appending it last is fine since form fields are sorted before
  // comparison.
  if (!host.isEmpty()) report.append({"name", host});
  // Arguments in a lambda reappear in its expected pairs, so edit both together. Where a row
  // expects kCurrentToken or kCurrentSn, the call was not given that value and the client must
  // take it from the signed-in user. Some arguments are changed on the way: "inviteUser" passes
  // the nation "+8+6" and expects "86", so each plus sign is removed, while "verifyCode" expects
  // "+86" untouched.
  return {
      // Sign-in and the account.
      get("userInfo", [](C c) { M::doFetcherUserInfoToCenterWithCompletion(c); }, "/api/v1/user/info",
          {{"token", kCurrentToken}}),
      form(
          "report", [](C c) { M::doReportToCenterWithCompletion(c); }, "/api/v2/app/active", report)
          .says("ok"),
      get("ticketLogin", [](C c) { M::doLoginToCenterWithCode(kTicket, c); }, "/api/v2/oauth/marvek",
          {{"code", kTicket}, {"appid", kAppId}, {"nonce", kAny}, {"sign", kAny}, {"uuid", kUuid}})
          .says("登录服务器成功"),
      form("newQrCode", [](C c) { M::doFetcherLoginCodeToCenterWithCompletion(c); }, "/api/v1/auth/gen/code",
           {{"client", "mac"}, {"name", "mac"}, {"random", kAny}, {"sign", kAny}}),
      get("qrCodeState", [](C c) { M::doFetcherLoginCodeDetailToCenterWithCode("qr&1", c); },
          "/api/v1/auth/code", {{"code", "qr&1"}, {"random", kAny}, {"sign", kAny}}),
      form("permitQrCode",
           [](C c) { M::doFetcherLoginFromCodeCenterWithToken("t1", "qr1", "SN1", "10.0.0.2", c); },
           "/api/v1/auth/permit/code",
           {{"token", "t1"}, {"code", "qr1"}, {"sn", "SN1"}, {"lan_ip", "10.0.0.2"}}),
      form("register", [](C c) { M::doRegisterToCenterWithSid("s1", "c1", kOddPassword, "昵称 1", c); },
           "/api/v1/user/register",
           {{"sid", "s1"}, {"code", "c1"}, {"password", kOddPassword}, {"nickname", "昵称 1"}})
          .says("注册到服务器成功"),
      form("verifyCode", [](C c) { M::sendVierfCodeToCenterWithNation("+86", "13800000000", c); },
           "/api/v1/user/code", {{"nation", "+86"}, {"phone", "13800000000"}})
          .says("发送验证码成功"),
      form("findPassword", [](C c) { M::refindPasswordToCenterWithSid("s1", "c1", kOddPassword, c); },
           "/api/v1/user/forget/passwd", {{"sid", "s1"}, {"code", "c1"}, {"new_password", kOddPassword}})
          .says("找回密码成功"),
      form("changePassword", [](C c) { M::changePasswordToCenterWithToken("t1", "old", kOddPassword, c); },
           "/api/v1/user/modify/passwd",
           {{"token", "t1"}, {"password", "old"}, {"new_password", kOddPassword}})
          .says("修改密码成功"),
      // Devices, binding and members.
      get("deviceList", [](C c) { M::doFetcherDeviceListToCenterWithToken("t1", c); }, "/api/v1/user/devices",
          {{"token", "t1"}})
          .replying(kList, kListData)
          .says("获取设备列表成功"),
      form("bindDevice",
           [](C c) { M::doBindDeviceToCenterWithSn("SN1", QStringLiteral("00:11:22:33:44:55"), "t1", c); },
           "/api/v1/user/bind", {{"token", "t1"}, {"sn", "SN1"}})
          .says("绑定设备到服务器成功"),
      form("unbindDevice", [](C c) { M::doUnbindDeviceToCenterWithSn("SN1", "t1", c); },
           "/api/v1/user/unbind", {{"token", "t1"}, {"sn", "SN1"}})
          .says("解绑定设备到服务器成功"),
      form("inviteUser", [](C c) { M::doInviteUserToCenterWithToken("t1", "SN1", "+8+6", "139", c); },
           "/api/v1/user/invite", {{"token", "t1"}, {"sn", "SN1"}, {"nation", "86"}, {"phone", "139"}})
          .says("邀请用户成功"),
      get("members", [](C c) { M::doFetcherUsersListToCenterWithToken("t1", "SN1", c); },
          "/api/v1/user/device/members", {{"sn", "SN1"}, {"token", "t1"}})
          .replying(
              R"({"result":true,"data":[{"user":{"uid":"u1","admin":true,"create_at":1},"admin":false,"create_at":5},)"
              R"({"user":{"uid":"u2","create_at":7},"admin":true}]})",
              R"([{"uid":"u1","admin":false,"create_at":5},{"uid":"u2","admin":true}])")
          .says("获取用户列表成功"),
      form("removeMember", [](C c) { M::doDeleteUserToCenterWithToken("t1", "SN1", "u9", c); },
           "/api/v1/user/remove", {{"token", "t1"}, {"sn", "SN1"}, {"del_uid", "u9"}})
          .replying(kObject, "[]")
          .says("删除用户成功"),
      multipart("tunnelState",
                [](C c) {
                  // Each id is sent twice: first all of them as "sid[]", then the token, then all
                  // again as "sid", so two ids make five parts. The reply lists sidB before sidA
                  // to show that the caller gets the server's order, not that of the request.
                  M::doGetPPTUNStatusWithSid({"sidA", "sidB"}, "t1", c);
                },
                "/api/v2/apps/pptun/status",
                {{"sid[]", "sidA"}, {"sid[]", "sidB"}, {"token", "t1"}, {"sid", "sidA"}, {"sid", "sidB"}})
          .replying(
              R"({"result":true,"data":[{"sid":"sidB","state":"offline"},{"sid":"sidA","state":"online"}]})",
              R"([{"sid":"sidB","state":"offline"},{"sid":"sidA","state":"online"}])"),
      // Device administration.
      form("modifyAdmin", [](C c) { M::doModifyAdminToCenterWithToken("t1", "SN1", "u2", c); },
           "/api/v1/user/modify/admin", {{"token", "t1"}, {"sn", "SN1"}, {"to_uid", "u2"}})
          .replying(kObject, "[]")
          .says("转移管理员成功"),
      form("modifyDeviceName", [](C c) { M::doModifyDeviceNameToCenterWithToken("t1", "SN1", "客厅 #1", c); },
           "/api/v1/device/info", {{"token", "t1"}, {"sn", "SN1"}, {"name", "客厅 #1"}})
          .replying(kObject, "[]")
          .says("修改设备名称成功"),
      form("modifyDeviceInfo", [](C c) { M::doModifyDeviceInfoToCenterWithToken("t1", "SN1", "客厅 #1", c); },
           "/api/v1/device/info", {{"token", "t1"}, {"sn", "SN1"}, {"name", "客厅 #1"}})
          .replying(kObject, "[]")
          .says("修改设备名称成功"),
      form("formatWithMode", [](C c) { M::doFormatToCenterWithSn("SN1", QStringLiteral("ext4"), c); },
           "/api/v1/device/hdformat", {{"sn", "SN1"}, {"mode", "ext4"}}),
      form("formatWithoutMode", [](C c) { M::doFormatToCenterWithSn("SN1", std::nullopt, c); },
           "/api/v1/device/hdformat", {{"sn", "SN1"}}),
      get("formatResult", [](C c) { M::doTestFormatResultToCenterWithSn("SN1", c); },
          "/api/v1/device/hdformat/result", {{"sn", "SN1"}}),
      form("reboot", [](C c) { M::doRebootToCenterWithSn("SN1", c); }, "/api/v1/device/reboot",
           {{"sn", "SN1"}}),
      form("deviceStatus", [](C c) { M::doGetDeviceStatusToCenterWithSn("SN1", c); }, "/api/v1/device/status",
           {{"sn", "SN1"}})
          .replying(R"({"result":true,"online":true,"data":{"k":"v"}})", kObjectData),
      get("bindInfo", [](C c) { M::doFetcherDeviceBindInfoToCenterWithToken("t1", "SN1", c); },
          "/api/v1/device/info", {{"sn", "SN1"}, {"token", "t1"}})
          .replying(R"({"result":true,"data":[{"bind":true,"sn":"SN1"}]})", R"([{"bind":true,"sn":"SN1"}])")
          .says("获取用户列表成功"),
      get("deviceRecord", [](C c) { M::doFetcherDeviceInfoToCenterWithToken("t1", "SN1", c); },
          "/api/v1/device", {{"sn", "SN1"}, {"token", "t1"}})
          .replying(kList, kListData),
      form("refreshToken", [](C c) { M::doRefreshTokenToCenterWithRefreshToken("rt-1", c); },
           "/api/v1/user/refresh/token", {{"token", "rt-1"}})
          .replying(
              R"({"result":true,"data":{"access_token":"a2","refresh_token":"r2","at_expires_in":7200}})",
              R"({"access_token":"a2","refresh_token":"r2","at_expires_in":7200})")
          .says("accessToken刷新成功"),
      // Invitations, terminals, feedback and the rest.
      form("genInviteCode", [](C c) { M::doGenInviteCodeToCenterWithToken("t1", "SN1", "remark!", c); },
           "/api/v1/user/invite/gen/code", {{"token", "t1"}, {"sn", "SN1"}})
          .says("生成邀请码成功"),
      form("joinByCode", [](C c) { M::doJoinDeviceByInviteCodeToCenterWithToken("t1", "inv1", c); },
           "/api/v1/user/invite/code/join", {{"token", "t1"}, {"code", "inv1"}})
          .replying(R"({"result":true})", "")
          .says("邀请用户成功"),
      form("remarkName",
           [](C c) { M::doModifyUserMarkWithMarkName(QStringLiteral("老王"), QStringLiteral("u7"), c); },
           "/api/v2/user/friend/alias", {{"token", kCurrentToken}, {"alias_name", "老王"}, {"frd_uid", "u7"}})
          .says("无法判断是否管理员"),
      get("standing", [](C c) { M::doFetcherDeviceUserWithToken("t1", "SN1", c); }, "/api/v1/user/device",
          {{"token", "t1"}, {"sn", "SN1"}})
          .says("无法判断是否管理员"),
      form("feedback", [](C c) { M::doFAQToCenterWithToken("t1", "a@b.c & d", "内容 1", c); },
           "/api/v1/user/feedback",
           {{"token", "t1"},
            {"client", "mac"},
            {"contact", "a@b.c & d"},
            {"content", "内容 1"},
            {"sn", kCurrentSn}})
          .says("发送反馈成功"),
      get("cameraList", [](C c) { M::doFetcherCameraListToCenterWithToken("t1", c); },
          "/api/v1/user/mi/cameras", {{"token", "t1"}})
          .replying(kList, kListData),
      form("cameraPin", [](C c) { M::doTestCameraPinToCenterWithToken("t1", "cam1", "1234", c); },
           "/api/v1/user/mi/camera/check/pin", {{"token", "t1"}, {"did", "cam1"}, {"pin", "1234"}}),
      form("operationLog",
           [](C c) { M::doLogOperationToCenterWithToken("t1", "upgrade_device", "5.2.1", "5.3.0", c); },
           "/api/v1/user/device/operation",
           {{"token", "t1"},
            {"action", "upgrade_device"},
            {"sn", kCurrentSn},
            {"client", "mac"},
            {"dev_src_ver", "5.2.1"},
            {"dev_dst_ver", "5.3.0"}}),
      get("upgradeCheck", [](C c) { M::doCheckAppUpgradeToCenterWithCompletion(c); }, "/api/v1/app/upgrade",
          {{"client", "mac"}, {"verno", "010213"}}),
      get("terminalLimit",
          [](C c) {
            // Both optional arguments are set here, giving uid and then sn after the token. The
            // next two rows drop one and then both, and expect the parameter to vanish rather than
            // be sent empty.
            M::doFetcherTerminalInfoToCenterWithUid(QStringLiteral("u1"), QStringLiteral("SN1"), c);
          },
          "/api/v2/user/terminal/limit", {{"token", kCurrentToken}, {"uid", "u1"}, {"sn", "SN1"}}),
      get("terminalLimitSnOnly",
          [](C c) { M::doFetcherTerminalInfoToCenterWithUid(std::nullopt, QStringLiteral("SN1"), c); },
          "/api/v2/user/terminal/limit", {{"token", kCurrentToken}, {"sn", "SN1"}}),
      get("terminalList", [](C c) { M::doFetcherTerminalListToCenterWithUid(std::nullopt, std::nullopt, c); },
          "/api/v2/user/terminal", {{"token", kCurrentToken}})
          .replying(kList, kListData),
      multipart("deleteTerminals",
                [](C c) {
                  // Each terminal id becomes a part of its own under the repeated name "tid", in
                  // the order given. The device is left out, so no "sn" part may appear.
                  M::doDeleteTerminalListToCenterWithUid(QStringLiteral("u1"), std::nullopt, {"a", "b"}, c);
                },
                "/api/v2/user/terminal/delete",
                {{"token", kCurrentToken}, {"uid", "u1"}, {"tid", "a"}, {"tid", "b"}}),
      // Share links.
      form("createShare",
           [](C c) { M::doFenXiangFilesToCenterWithTitle("标题 & 1", 7 * 86400, R"([{"path":"/a b"}])", c); },
           "/api/v2/user/share/file",
           {{"token", kCurrentToken},
            {"sn", kCurrentSn},
            {"client", "mac"},
            {"title", "标题 & 1"},
            {"type", "1"},
            {"remark", "标题 & 1"},
            {"duration", "604800"},
            {"files", R"([{"path":"/a b"}])"}}),
      form("deleteShares",
           [](C c) {
             // Unlike the terminal ids, the codes travel in a single form field as the text of a
             // JSON array, so two codes still make one "code" field. The space in the second must
             // survive both encodings.
             M::doDeleteShareRecordToCenterWithCode({"c1", "c 2"}, c);
           },
           "/api/v2/user/share/delete", {{"code", R"(["c1","c 2"])"}, {"token", kCurrentToken}}),
      get("shareList", [](C c) { M::doFetcherShareListToCenterWithNum(10000000, 0, c); },
          "/api/v2/user/share/file",
          {{"page", "0"}, {"num", "10000000"}, {"token", kCurrentToken}, {"sn", kCurrentSn}}),
      get("shareInfo", [](C c) { M::doFetcherShareInfoToCenterWithCode("c&1", c); }, "/api/v2/share/info",
          {{"code", "c&1"}}),
      get("shareContent", [](C c) { M::doFetcherFenXiangFileDetailToCenterWithCode("c1", kOddPassword, c); },
          "/api/v2/share/file", {{"code", "c1"}, {"password", kOddPassword}}),
      get("shareDirByName",
          [](C c) { M::doFetcherShareListDirToCenterWithShareToken("st1", 42, "c1", kOddDir, 50, 2, c); },
          "/api/v2/share/file",
          {{"share_token", "st1"}, {"dir", kOddDir}, {"page", "2"}, {"num", "50"}, {"code", "c1"}}),
      get("shareDirById",
          [](C c) {
            // The same call as the row above but without a folder name, so the id 42 is sent in
            // its place. With a name given, the id is passed as well but must not be sent: the
            // request has either "dir" or "id".
            M::doFetcherShareListDirToCenterWithShareToken("st1", 42, "c1", std::nullopt, 50, 2, c);
          },
          "/api/v2/share/file",
          {{"share_token", "st1"}, {"id", "42"}, {"page", "2"}, {"num", "50"}, {"code", "c1"}}),
      // Cloud-drive bindings.
      get("bindingInfoBaidu",
          [](C c) { M::doFetcherThirdServerBindingInfoToCenterWithType(0, "t1", "SN1", c); },
          "/api/v1/user/device/baidu", {{"token", "t1"}, {"sn", "SN1"}}),
      get("bindingInfoTianyi",
          [](C c) { M::doFetcherThirdServerBindingInfoToCenterWithType(7, "t1", "SN1", c); },
          "/api/v2/user/device/tianyi", {{"token", "t1"}, {"sn", "SN1"}}),
      form("thirdTokenBaidu",
           [](C c) { M::doThirdServerRefreshTokenWithDeviceToCenterWithType(0, "t1", "SN1", "bat-1", c); },
           "/api/v1/user/device/baidu/token",
           {{"token", "t1"},
            {"sn", "SN1"},
            {"access_token", "bat-1"},
            {"refresh_token", "brt-1"},
            {"expires_in", "3600"},
            {"client", "ios"}}),
      form("thirdTokenTianyi",
           [](C c) { M::doThirdServerRefreshTokenWithDeviceToCenterWithType(1, "t1", "SN1", "tat-1", c); },
           "/api/v2/user/device/tianyi/token",
           {{"token", "t1"}, {"sn", "SN1"}, {"access_token", "tat-1"}, {"client", "ios"}})
          .replying(R"({"result":true})", ""),
      form("thirdBindBaidu",
           [](C c) {
             // Type 0 selects the baidu path, while the tianyi rows pass 7, 1 and 3, so the type
             // is not a plain index. The call is given only the access token; refresh_token and
             // expires_in must come from the user set up in SetUp.
             M::doBindThirdServerWithDeviceToCenterWithType(0, "t1", "did1", "SN1", "客厅", "5.3", "bat-1",
                                                            c);
           },
           "/api/v1/user/device/baidu/bind",
           {{"token", "t1"},
            {"device_id", "did1"},
            {"sn", "SN1"},
            {"device_name", "客厅"},
            {"device_version", "5.3"},
            {"access_token", "bat-1"},
            {"refresh_token", "brt-1"},
            {"expires_in", "3600"},
            {"client", "ios "}}),
      form("thirdUnbindBaidu",
           [](C c) { M::doUnBindThirdServerWithDeviceToCenterWithType(0, "t1", "SN1", c); },
           "/api/v1/user/device/baidu/unbind", {{"token", "t1"}, {"sn", "SN1"}})
          .replying(R"({"errno":0,"data":{"k":"v"}})", kObjectData),
      form("thirdUnbindTianyi",
           [](C c) { M::doUnBindThirdServerWithDeviceToCenterWithType(3, "t1", "SN1", c); },
           "/api/v2/user/device/tianyi/unbind", {{"token", "t1"}, {"sn", "SN1"}})
          .replying(R"({"errno":0})", ""),
  };
}

// Runs the one test below once for each table row, with a new fixture object, set-up and tear-down
// every time, so no row depends on another having run.
class DRVNetworkServerManagerRequestTest : public AccountServerTest,
                                           public ::testing::WithParamInterface<ShapeCase> {
 protected:
  // Gives the client the state that the rows take for granted: a fixed application version and a
  // signed-in user who holds tokens for both cloud drives.
  void SetUp() override {
    AccountServerTest::SetUp();
    // The version belongs to the whole process, so the old one is kept for TearDown; otherwise
    // later tests in the same program would see 1.2.13.
    m_version = QCoreApplication::applicationVersion();
    // Expected in two forms: "report" sends it unchanged as app_ver, while "upgradeCheck" sends
    // verno "010213", each part padded to two digits (01, 02, 13). Parts of one and of two digits
    // show that the padding depends on length.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.13"));
    // These values must match the refresh_token "brt-1" and expires_in "3600" of the baidu rows,
    // where the number is expected as text.
    signIn([](UserInfo &user) {
      user.setBaidu_refreshToken(QStringLiteral("brt-1"));
      user.setBaidu_expires_in(3600);
      // Unlike the baidu values, these must not be sent: "thirdTokenTianyi" expects neither
      // refresh_token nor expires_in. Setting them proves that they are left out on purpose and
      // not for want of a value.
      user.setTianyi_refreshToken(QStringLiteral("trt-1"));
      user.setTianyi_expires_in(1800);
    });
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, before the base fixture takes down its own state.
    QCoreApplication::setApplicationVersion(m_version);
    AccountServerTest::TearDown();
  }

 private:
  // The application version found before the test, put back afterwards.
  QString m_version;
};

// Compares the names first and then the values, so that a missing or extra field is reported by
// name instead of as a run of shifted values. It returns void because ASSERT_EQ needs that; a
// failed assertion ends only this helper and the calling test goes on.
void expectPairs(const Pairs &actual, const Pairs &expected, bool ordered, const char *what) {
  Pairs a = actual;
  Pairs e = expected;
  if (!ordered) {
    // Sorts by name alone. std::sort gives no order among equal names, which is why unordered
    // lists must have unique ones.
    std::sort(a.begin(), a.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::sort(e.begin(), e.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
  }
  // Keeps the names apart from the values, since an expected value may be the kAny marker, which
  // equals nothing the client sends.
  QStringList actualNames, expectedNames;
  for (const auto &p : a) actualNames << p.first;
  for (const auto &p : e) expectedNames << p.first;
  // Must be fatal: equal name lists also mean equal lengths, and the loop below relies on that
  // when it indexes a by the size of e.
  ASSERT_EQ(actualNames, expectedNames) << what;
  for (qsizetype i = 0; i < e.size(); ++i) {
    // The marker counts only on the expected side. It accepts any text but the empty one, so a
    // nonce or signature that is sent blank still fails.
    if (e[i].second != kAny)
      EXPECT_EQ(a[i].second, e[i].second) << what << " " << e[i].first.toStdString();
    else
      EXPECT_FALSE(a[i].second.isEmpty()) << what << " " << e[i].first.toStdString();
  }
}

// Turns a row's expected text into the type that the completion receives. A document that is not
// an array is read as an object, so text that fails to parse gives an empty object and not an
// error.
QJsonValue parsed(const QByteArray &json) {
  // Undefined is not the same as null or an empty object when compared. A row such as
  // "joinByCode", whose reply has no data member, thus requires that the caller be handed no value
  // at all.
  if (json.isEmpty()) return QJsonValue::Undefined;
  const QJsonDocument doc = QJsonDocument::fromJson(json);
  return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Checks both directions of one exchange: what the caller receives from the reply, then what the
// server recorded of the request. The first group of checks does not stop the test, so a wrong
// message still leaves the request to be examined.
TEST_P(DRVNetworkServerManagerRequestTest, SendsTheRequestAndHandsTheReply) {
  const ShapeCase &c = GetParam();
  // Must come before the call, since the server answers as soon as the request arrives.
  setReply(c.reply);
  const Received got = run(c.call);
  EXPECT_TRUE(got.onMainThread);
  EXPECT_EQ(got.message, QString::fromUtf8(c.message));
  EXPECT_EQ(got.data, parsed(c.data))
      << QJsonDocument::fromVariant(got.data.toVariant()).toJson().toStdString();

  // Read only after run() has returned, when the exchange is over and the request has been
  // recorded.
  const testkit::RecordedRequest request = lastRequest();
  EXPECT_EQ(request.method, QByteArray(c.method));
  EXPECT_EQ(apiPath(request), QLatin1String(c.path));
  // Stands outside the switch so that POST rows are checked too; their empty list rejects any
  // query item.
  expectPairs(request.query.items(), c.query, true, "query");
  switch (c.body) {
    case Body::None:
      EXPECT_TRUE(request.body.isEmpty());
      break;
    case Body::Form:
      // Fatal, because the form fields mean nothing if the body was sent as another kind.
      ASSERT_EQ(request.bodyKind, testkit::BodyKind::Form);
      expectPairs(request.form.items(), c.fields, false, "form");
      break;
    case Body::Multipart: {
      ASSERT_EQ(request.bodyKind, testkit::BodyKind::Multipart);
      Pairs parts;
      // Reduces each part to its name and its text, decoded as UTF-8, so that parts can go through
      // the same comparison as fields.
      for (const testkit::MultipartPart &part : request.parts)
        parts.append({part.name, QString::fromUtf8(part.data)});
      // Order matters here: with repeated names such as two "tid" parts, position is what matches
      // each value to its expected one.
      expectPairs(parts, c.fields, true, "parts");
      break;
    }
  }
}

// The lambda names each instance after its row instead of its index, so a single one can be picked
// with a filter ending in "/userInfo", and adding a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Requests, DRVNetworkServerManagerRequestTest, ::testing::ValuesIn(shapeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

}  // namespace DRVNetworkServerManagerRequestTestFile
