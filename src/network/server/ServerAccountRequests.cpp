// Sign-in and account requests.
#include "common/LogHelpers.h"
#include "network/server/ServerFrame.h"
#include "network/server/ServerQuery.h"

namespace {

using ServerFrame::get;
using ServerFrame::insertPresent;
using ServerFrame::kMac;
using ServerFrame::post;
using ServerQuery::withQuery;

// "appid", "nonce" and "sign" of the SHA-256 request signature, over one fresh nonce.
QJsonObject signedFields() {
  const ServerIdentity id = ServerEnvironment::identity();
  // One nonce is held in a local because the signature is computed over the value that travels
  // beside it. Calling newNonce() separately for the field and for the signature would break that
  // pairing.
  const QString nonce = ServerSigning::newNonce();
  return {{QStringLiteral("appid"), id.appId},
          {QStringLiteral("nonce"), nonce},
          {QStringLiteral("sign"), ServerSigning::requestSignature(nonce, id)}};
}

}  // namespace

// Takes the token from ServerEnvironment instead of a parameter, unlike the requests that are
// handed one. With no token the completion gets an Undefined value and the generic failure text,
// and no request goes out.
void DRVNetworkServerManager::doFetcherUserInfoToCenterWithCompletion(ServerCompletion completion) {
  const std::optional<QString> token = ServerEnvironment::currentAccessToken();
  if (!token) {
    // Nothing to ask for without a signed-in account.
    ServerFrame::completeLater(std::move(completion), {QJsonValue::Undefined, ServerTexts::kGenericFailure});
    // The completion has been moved away by this point, so falling through to the send below would
    // pass on an emptied one.
    return;
  }
  ServerFrame::send(get(withQuery(QStringLiteral("/api/v1/user/info"), {{QStringLiteral("token"), *token}}),
                        ServerController::Shared),
                    ServerRules::generic(), std::move(completion));
}

// Reports this installation with the signed fields plus what the environment knows of the machine.
// It hands send() a callback on the raw exchange instead of a rule, because the log lines need the
// reply's own "result" as well as the judged outcome.
void DRVNetworkServerManager::doReportToCenterWithCompletion(ServerCompletion completion) {
  QJsonObject fields = signedFields();
  insertPresent(fields, QStringLiteral("uuid"), ServerEnvironment::installationId());
  insertPresent(fields, QStringLiteral("name"), ServerEnvironment::hostName());
  // The server keeps its own vocabulary for the client kind.
  fields.insert(QStringLiteral("brand"), QStringLiteral("macOS"));
  fields.insert(QStringLiteral("model"), kMac);
  insertPresent(fields, QStringLiteral("app_ver"), ServerEnvironment::buildVersion());
  ServerFrame::send(post(QStringLiteral("/api/v2/app/active"), std::move(fields), ServerController::Own),
                    [completion = std::move(completion)](const ServerExchange &exchange) {
                      // The rule is applied by hand here, since this form of send() delivers the
                      // exchange unjudged. The completion still receives the same kind of data and
                      // message pair as in the other requests.
                      const ServerOutcome out = applyReplyRule(
                          ServerRules::make(ReplyRuleKind::InstallationReport, DataTyping::Object), exchange);
                      // A body that is not an object reads as an empty object and a missing key as
                      // Undefined, so neither comparison below matches and nothing is dereferenced
                      // blindly.
                      const QJsonValue result = exchange.body.toObject().value(QLatin1String("result"));
                      // The comparison is strict about type: "result": 1 or "result": "true"
                      // equals neither true nor false. A true result whose data is not an object
                      // also misses this branch, and is logged below only if its message is the
                      // no-network text.
                      if (result == QJsonValue(true) && out.data.isObject())
                        printLog(QStringLiteral("report ok"));
                      else if (result == QJsonValue(false))
                        printLog(QStringLiteral("report failed,") + out.message);
                      else if (out.message == ServerTexts::kReportNoNetwork)
                        printLog(out.message);
                      // Called whichever branch logged, or if none did; the logging has no
                      // influence on the outcome the caller sees.
                      completion(out.data, out.message);
                    });
}

// Signs in with a single sign-on ticket. The signature covers the nonce and the app identity but
// not the ticket, so "code" can be placed in the query without taking part in signing.
void DRVNetworkServerManager::doLoginToCenterWithCode(const QString &code, ServerCompletion completion) {
  QJsonObject fields = signedFields();
  insertPresent(fields, QStringLiteral("uuid"), ServerEnvironment::installationId());
  // As a GET, the exchange appends the fields to the query after the ticket.
  ServerRequest request =
      get(withQuery(QStringLiteral("/api/v2/oauth/marvek"), {{QStringLiteral("code"), code}}),
          ServerController::Own);
  // Set after get(), which takes just the path and the controller, and before send(), which
  // consumes the request.
  request.fields = std::move(fields);
  ServerFrame::send(std::move(request), ServerRules::make(ReplyRuleKind::SignOnLogin, DataTyping::Object),
                    std::move(completion));
}

// Asks the server for a new login code. This uses qrSignature() and names the nonce "random",
// where the signed fields of the report and the ticket sign-in use requestSignature() and "nonce";
// the two schemes are not interchangeable.
void DRVNetworkServerManager::doFetcherLoginCodeToCenterWithCompletion(ServerCompletion completion) {
  const QString nonce = ServerSigning::newNonce();
  ServerFrame::send(
      post(QStringLiteral("/api/v1/auth/gen/code"),
           {{QStringLiteral("client"), kMac},
            {QStringLiteral("name"), kMac},
            {QStringLiteral("random"), nonce},
            {QStringLiteral("sign"), ServerSigning::qrSignature(nonce, ServerEnvironment::identity())}},
           ServerController::Own),
      ServerRules::generic(), std::move(completion));
}

// Looks up an existing login code. It is signed like the request that generates one, with a fresh
// nonce for each call, but as a GET it carries code, nonce and signature in the query. The code
// itself is not an input to the signature.
void DRVNetworkServerManager::doFetcherLoginCodeDetailToCenterWithCode(const QString &code,
                                                                       ServerCompletion completion) {
  const QString nonce = ServerSigning::newNonce();
  const QString sign = ServerSigning::qrSignature(nonce, ServerEnvironment::identity());
  ServerFrame::send(get(withQuery(QStringLiteral("/api/v1/auth/code"), {{QStringLiteral("code"), code},
                                                                        {QStringLiteral("random"), nonce},
                                                                        {QStringLiteral("sign"), sign}}),
                        ServerController::Own),
                    ServerRules::generic(), std::move(completion));
}

// Permits a login code on behalf of the account that owns the token. There is no nonce or
// signature here. The strings are inserted as they come, so an empty sn or lanIp is sent as an
// empty string, not left out.
void DRVNetworkServerManager::doFetcherLoginFromCodeCenterWithToken(const QString &token, const QString &code,
                                                                    const QString &sn, const QString &lanIp,
                                                                    ServerCompletion completion) {
  ServerFrame::send(post(QStringLiteral("/api/v1/auth/permit/code"),
                         {{QStringLiteral("token"), token},
                          {QStringLiteral("code"), code},
                          {QStringLiteral("sn"), sn},
                          {QStringLiteral("lan_ip"), lanIp}},
                         ServerController::Own),
                    ServerRules::generic(), std::move(completion));
}

// Creates an account. The values go into the fields unchanged, so whatever form the server expects
// must be ready before the call. Of the two texts given to the rule, the first is the success
// message and the second the failure message.
void DRVNetworkServerManager::doRegisterToCenterWithSid(const QString &sid, const QString &code,
                                                        const QString &password, const QString &nickname,
                                                        ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/register"),
           {{QStringLiteral("sid"), sid},
            {QStringLiteral("code"), code},
            {QStringLiteral("password"), password},
            {QStringLiteral("nickname"), nickname}},
           ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("注册到服务器成功"), QStringLiteral("注册到服务器失败")),
      std::move(completion));
}

// The nation goes out exactly as given: "+86" stays "+86" here, whereas
// doInviteUserToCenterWithToken() strips the plus sign first.
void DRVNetworkServerManager::sendVierfCodeToCenterWithNation(const QString &nation, const QString &phone,
                                                              ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/code"),
           {{QStringLiteral("nation"), nation}, {QStringLiteral("phone"), phone}}, ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("发送验证码成功"), QStringLiteral("发送验证码失败")),
      std::move(completion));
}

// Resets a forgotten password. The sid and code stand in for a token and the old password, which
// changePasswordToCenterWithToken() sends instead.
void DRVNetworkServerManager::refindPasswordToCenterWithSid(const QString &sid, const QString &code,
                                                            const QString &newPassword,
                                                            ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/forget/passwd"),
           {{QStringLiteral("sid"), sid},
            {QStringLiteral("code"), code},
            {QStringLiteral("new_password"), newPassword}},
           ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("找回密码成功"), QStringLiteral("找回密码失败")),
      std::move(completion));
}

// Changes the password of a signed-in account: "password" is the current one and "new_password"
// its replacement. Both parameters are plain strings, so swapping them would compile without a
// warning.
void DRVNetworkServerManager::changePasswordToCenterWithToken(const QString &token, const QString &password,
                                                              const QString &newPassword,
                                                              ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/modify/passwd"),
           {{QStringLiteral("token"), token},
            {QStringLiteral("password"), password},
            {QStringLiteral("new_password"), newPassword}},
           ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("修改密码成功"), QStringLiteral("修改密码失败")),
      std::move(completion));
}
