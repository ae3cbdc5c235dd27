// Invitations, remark names, feedback, cameras, the operation log, the
// application upgrade check and terminals.
#include "network/server/ServerFrame.h"
#include "network/server/ServerQuery.h"
#include "network/server/ServerTextRules.h"

#include <QJsonObject>

namespace {

using ServerFrame::get;
using ServerFrame::insertPresent;
using ServerFrame::kMac;
using ServerFrame::post;
using ServerQuery::withQuery;

// "?token=" with the current token, then "&uid=" and "&sn=" when given. Nothing
// without a current token.
std::optional<QString> terminalPath(const QString &path, const std::optional<QString> &uid,
                                    const std::optional<QString> &sn) {
  const std::optional<QString> token = ServerEnvironment::currentAccessToken();
  if (!token) return std::nullopt;
  ServerQuery::Pairs pairs{{QStringLiteral("token"), *token}};
  if (uid) pairs.append({QStringLiteral("uid"), *uid});
  if (sn) pairs.append({QStringLiteral("sn"), *sn});
  return withQuery(path, pairs);
}

// Common road of the two terminal reads. The typing does two jobs: it sets what data the reply
// must hold, and List also raises the reply cap.
void sendTerminalQuery(const QString &path, const std::optional<QString> &uid,
                       const std::optional<QString> &sn, DataTyping typing, ServerCompletion completion) {
  const std::optional<QString> pathAndQuery = terminalPath(path, uid, sn);
  if (!pathAndQuery) {
    // Without a token nothing is sent, but the completion still runs, and from the event loop
    // rather than inside this call, so callers see the same order as with a real request.
    ServerFrame::completeLater(std::move(completion), {QJsonValue::Undefined, ServerTexts::kGenericFailure});
    return;
  }
  ServerRequest request = get(*pathAndQuery, ServerController::Own);
  // The terminal list may be long; the limit's answer is one record.
  if (typing == DataTyping::List) request = ServerFrame::largeReply(std::move(request));
  // On a refusal the generic rule shows the table's text if there is one, otherwise its fixed
  // failure text without the server's msg.
  ServerFrame::send(std::move(request), ServerRules::generic(typing), std::move(completion));
}

}  // namespace

// Data is optional here, so a bare {"result":true} still reports 生成邀请码成功 with Undefined data, and
// the caller must check that a code came back. A refusal with a code outside the table and the msg
// "busy" reads 无法生成邀请码,busy.
void DRVNetworkServerManager::doGenInviteCodeToCenterWithToken(const QString &token, const QString &sn,
                                                               const QString &remark,
                                                               ServerCompletion completion) {
  Q_UNUSED(remark);  // the server takes no remark with the code
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/invite/gen/code"),
           {{QStringLiteral("token"), token}, {QStringLiteral("sn"), sn}}, ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("生成邀请码成功"), QStringLiteral("无法生成邀请码"),
                                  DataTyping::ObjectOptional),
      std::move(completion));
}

// A table text wins over 邀请用户失败: a refusal with -41011 shows 邀请码已被使用. The rule's own failure text
// serves for codes outside the table, for -40000 and as the prefix of transport errors.
void DRVNetworkServerManager::doJoinDeviceByInviteCodeToCenterWithToken(const QString &token,
                                                                        const QString &code,
                                                                        ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/invite/code/join"),
           {{QStringLiteral("token"), token}, {QStringLiteral("code"), code}}, ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("邀请用户成功"), QStringLiteral("邀请用户失败"),
                                  DataTyping::ObjectOptional),
      std::move(completion));
}

// The token comes from the session, not from the caller. An absent value drops its field but does
// not stop the request, so without a session it goes out with no token.
void DRVNetworkServerManager::doModifyUserMarkWithMarkName(const std::optional<QString> &markName,
                                                           const std::optional<QString> &frdUid,
                                                           ServerCompletion completion) {
  QJsonObject fields;
  insertPresent(fields, QStringLiteral("token"), ServerEnvironment::currentAccessToken());
  insertPresent(fields, QStringLiteral("alias_name"), markName);
  insertPresent(fields, QStringLiteral("frd_uid"), frdUid);
  ServerFrame::send(
      post(QStringLiteral("/api/v2/user/friend/alias"), std::move(fields), ServerController::Own),
      [completion = std::move(completion)](const ServerExchange &exchange) {
        // A FixedText refusal returns the whole reply before any hook of the rule could run, so
        // its data has to be dropped here, after decoding.
        const ServerOutcome out =
            applyReplyRule(ServerRules::make(ReplyRuleKind::FixedText, DataTyping::Object), exchange);
        // Unlike the other fixed-text request, a refusal hands nothing on.
        const bool refused = exchange.body.toObject().value(QLatin1String("result")) == QJsonValue(false);
        // A body without a boolean result does not count as refused, but the rule has already left
        // its data Undefined.
        completion(refused ? QJsonValue(QJsonValue::Undefined) : out.data, out.message);
      });
}

// The message is kAdminUnknown for accepted and refused replies alike, so it does not tell them
// apart. An accepted reply hands on its data object, a refused one the whole reply, including its
// result field.
void DRVNetworkServerManager::doFetcherDeviceUserWithToken(const QString &token, const QString &sn,
                                                           ServerCompletion completion) {
  ServerFrame::send(get(withQuery(QStringLiteral("/api/v1/user/device"),
                                  {{QStringLiteral("token"), token}, {QStringLiteral("sn"), sn}}),
                        ServerController::Shared),
                    ServerRules::make(ReplyRuleKind::FixedText, DataTyping::Object), std::move(completion));
}

void DRVNetworkServerManager::doFAQToCenterWithToken(const QString &token, const QString &contact,
                                                     const QString &content, ServerCompletion completion) {
  if (ServerTextRules::isFeedbackTooLong(content)) {
    // Runs the completion before this method returns, unlike the answer to a sent request, so the
    // caller must be ready for it at once.
    completion(QJsonValue::Undefined, ServerTextRules::kFeedbackTooLong);
    return;
  }
  QJsonObject fields{{QStringLiteral("token"), token},
                     {QStringLiteral("client"), kMac},
                     {QStringLiteral("contact"), contact},
                     {QStringLiteral("content"), content}};
  insertPresent(fields, QStringLiteral("sn"), ServerEnvironment::currentSn());
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/feedback"), std::move(fields), ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("发送反馈成功"), QStringLiteral("发送反馈失败"),
                                  DataTyping::ObjectOptional),
      std::move(completion));
}

// If the data is missing, or one element is not an object, an accepted reply still reports
// success, with Undefined data and not an empty list.
void DRVNetworkServerManager::doFetcherCameraListToCenterWithToken(const QString &token,
                                                                   ServerCompletion completion) {
  ReplyRule rule = ServerRules::operationTextsDefault(DataTyping::ListOptional);
  // Asked before the error table: for -47003 the message becomes the bare text "-47003" instead of
  // the table's sentence, so a caller can recognise the code. For other codes nullopt passes the
  // choice on to the table.
  rule.onRefusal = [](qint64 code) -> std::optional<QString> {
    if (code == -47003) return QString::number(code);
    return std::nullopt;
  };
  ServerFrame::send(ServerFrame::largeReply(get(withQuery(QStringLiteral("/api/v1/user/mi/cameras"),
                                                          {{QStringLiteral("token"), token}}),
                                                ServerController::Shared)),
                    std::move(rule), std::move(completion));
}

// Uses the default texts but the operation rule, so a refusal without a table text gets the
// server's msg appended, which the generic rule would not do. Code -47005 shows 摄像机PIN码错误 from the
// table.
void DRVNetworkServerManager::doTestCameraPinToCenterWithToken(const QString &token, const QString &did,
                                                               const QString &pin,
                                                               ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/mi/camera/check/pin"),
           {{QStringLiteral("token"), token}, {QStringLiteral("did"), did}, {QStringLiteral("pin"), pin}},
           ServerController::Shared),
      ServerRules::operationTextsDefault(DataTyping::ObjectOptional), std::move(completion));
}

// Both version texts are sent even when empty, whereas sn, read from the session, is left out when
// absent.
void DRVNetworkServerManager::doLogOperationToCenterWithToken(const QString &token, const QString &action,
                                                              const QString &devSrcVer,
                                                              const QString &devDstVer,
                                                              ServerCompletion completion) {
  QJsonObject fields{{QStringLiteral("token"), token},
                     {QStringLiteral("action"), action},
                     {QStringLiteral("client"), kMac},
                     {QStringLiteral("dev_src_ver"), devSrcVer},
                     {QStringLiteral("dev_dst_ver"), devDstVer}};
  insertPresent(fields, QStringLiteral("sn"), ServerEnvironment::currentSn());
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/device/operation"), std::move(fields), ServerController::Shared),
      ServerRules::operationTextsDefault(DataTyping::ObjectOptional), std::move(completion));
}

// Sends no token, so it works without a signed-in user. Data must be an object: an accepted reply
// without one counts as malformed and yields the failure text.
void DRVNetworkServerManager::doCheckAppUpgradeToCenterWithCompletion(ServerCompletion completion) {
  ServerRequest request =
      get(withQuery(QStringLiteral("/api/v1/app/upgrade"),
                    {{QStringLiteral("client"), kMac},
                     {QStringLiteral("verno"),
                      ServerTextRules::upgradeVersionNumber(ServerEnvironment::shortVersion())}}),
          ServerController::Shared);
  // get() leaves the kind at Form, so it is changed here; the fields stay empty and the parameters
  // travel in the query.
  request.kind = ServerRequest::Kind::Json;
  ServerFrame::send(std::move(request), ServerRules::operationTextsDefault(), std::move(completion));
}

void DRVNetworkServerManager::doFetcherTerminalInfoToCenterWithUid(const std::optional<QString> &uid,
                                                                   const std::optional<QString> &sn,
                                                                   ServerCompletion completion) {
  sendTerminalQuery(QStringLiteral("/api/v2/user/terminal/limit"), uid, sn, DataTyping::Object,
                    std::move(completion));
}

// One bad element fails the whole list: [{},3] gives the generic failure text, while an empty list
// is a success.
void DRVNetworkServerManager::doFetcherTerminalListToCenterWithUid(const std::optional<QString> &uid,
                                                                   const std::optional<QString> &sn,
                                                                   ServerCompletion completion) {
  sendTerminalQuery(QStringLiteral("/api/v2/user/terminal"), uid, sn, DataTyping::List,
                    std::move(completion));
}

// Unlike the two terminal reads, this does not stop when there is no current token: the field is
// left out and the request is still sent.
void DRVNetworkServerManager::doDeleteTerminalListToCenterWithUid(const std::optional<QString> &uid,
                                                                  const std::optional<QString> &sn,
                                                                  const QStringList &tidArray,
                                                                  ServerCompletion completion) {
  QJsonObject fields;
  insertPresent(fields, QStringLiteral("token"), ServerEnvironment::currentAccessToken());
  insertPresent(fields, QStringLiteral("uid"), uid);
  insertPresent(fields, QStringLiteral("sn"), sn);
  ServerRequest request =
      post(QStringLiteral("/api/v2/user/terminal/delete"), std::move(fields), ServerController::Own);
  // These three settings belong together: with the kind left at Form, send would ignore formKey
  // and formArray, and no tid would reach the server.
  request.kind = ServerRequest::Kind::FormArray;
  request.formKey = QStringLiteral("tid");
  request.formArray = tidArray;
  ServerFrame::send(std::move(request), ServerRules::generic(), std::move(completion));
}
