// Share links kept on the account server, and the cloud-drive bindings of a
// device.
#include "network/server/ServerErrorTable.h"
#include "network/server/ServerFrame.h"
#include "network/server/ServerQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using ServerFrame::get;
using ServerFrame::insertPresent;
using ServerFrame::kMac;
using ServerFrame::post;
using ServerQuery::withQuery;

// The only outcome text defined in this file. The delete request hands it over when a code cannot
// go into its JSON array, and then nothing is sent.
const QString kJsonFailed = QStringLiteral("合成json失败");

// A text that UTF-8 cannot carry (an unpaired surrogate) cannot be written as
// JSON faithfully.
bool isWellFormed(const QString &text) {
  // Walks UTF-16 units, not characters. The pair D83D DE00 passes as one step, while D83D alone,
  // DE00 alone or the two in reverse order fail. An empty text passes.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate()) {
      // The size test comes first so that at(i + 1) is never read past the end when a high
      // surrogate is the last unit.
      if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return false;
      // Steps over the low half of the pair just accepted. Without this the next round would meet
      // it as a lone low surrogate and refuse a good text.
      ++i;
    } else if (c.isLowSurrogate()) {
      return false;
    }
  }
  return true;
}

// Type 0 picks the first path and every other value the second, so an unknown type is not refused
// but goes to the second drive. The two paths of a call may differ in API version too, which is
// why both are written out whole by the callers.
QString thirdPath(int type, const char *baiduPath, const char *tianyiPath) {
  return QString::fromLatin1(type == 0 ? baiduPath : tianyiPath);
}

// "refresh_token" and "expires_in" of the session record for the cloud drive,
// each left out when the record has none.
void insertThirdTokens(QJsonObject &fields, int type) {
  insertPresent(fields, QStringLiteral("refresh_token"), ServerEnvironment::currentThirdRefreshToken(type));
  const qint64 expiresIn = ServerEnvironment::currentThirdExpiresIn(type);
  // 0 is the mark for "no lifetime", so the field is left out rather than sent as 0.
  if (expiresIn != 0) fields.insert(QStringLiteral("expires_in"), expiresIn);
}

// The cloud drive's own error convention: "errno" 0 is success, 2 and -6 one
// text, any other number its "errmsg".
std::optional<ServerOutcome> errnoOutcome(const QJsonObject &reply) {
  // Nothing returned means the reply does not follow this convention, and the caller must read it
  // another way. That covers a missing "errno" and also one sent as text, such as "0", or with a
  // fraction, since only whole JSON numbers count.
  const std::optional<qint64> err = serverIntegerValue(reply.value(QLatin1String("errno")));
  if (!err) return std::nullopt;
  if (*err == 0) {
    const QJsonValue data = reply.value(QLatin1String("data"));
    // Success does not depend on "data": a list, a text or a missing value is dropped to Undefined
    // and the success text still goes out.
    return ServerOutcome{data.isObject() ? data : QJsonValue(QJsonValue::Undefined),
                         ServerTexts::kGenericSuccess};
  }
  // Both numbers come out as the text "-6", so a caller that compares messages cannot tell 2 from
  // -6 and needs to test for one value only.
  if (*err == 2 || *err == -6) return ServerOutcome{QJsonValue::Undefined, QStringLiteral("-6")};
  const QJsonValue errmsg = reply.value(QLatin1String("errmsg"));
  // With errno 31 and errmsg "busy" the message is "busy, errno:31". Without a text errmsg the
  // generic failure text takes its place, and the number is still appended.
  const QString head = errmsg.isString() ? errmsg.toString() : ServerTexts::kGenericFailure;
  return ServerOutcome{QJsonValue::Undefined, head + QStringLiteral(", errno:") + QString::number(*err)};
}

// Tries the sources in order: the decoded body, then the raw body of a failed response, then a
// fixed text. The order matters because a decoded object settles the outcome even when
// transportFailed is set.
ServerOutcome unbindOutcome(const ServerExchange &exchange) {
  if (exchange.body.isObject()) {
    // "errno" has precedence: a reply carrying both a whole-number "errno" and a "result" is
    // judged by "errno" alone.
    if (std::optional<ServerOutcome> out = errnoOutcome(exchange.body.toObject())) return *out;
    // Without a numeric "errno" the reply is the account server's own envelope.
    return applyReplyRule(ServerRules::generic(DataTyping::ObjectOptional), exchange);
  }
  // From a failed response only errno 2 and -6 are taken. Any other number, 0 included, stays a
  // failure told by the transport code, so a failed exchange cannot turn into a success here.
  if (exchange.transportFailed && !exchange.failedBody.isEmpty()) {
    // A body that is not JSON, or whose top level is no object, parses to an empty object here.
    // "errno" is then Undefined and the transport text below is used.
    const QJsonValue errnoValue =
        QJsonDocument::fromJson(exchange.failedBody).object().value(QLatin1String("errno"));
    const std::optional<qint64> err = serverIntegerValue(errnoValue);
    if (err && (*err == -6 || *err == 2)) return {QJsonValue::Undefined, QStringLiteral("-6")};
    return {QJsonValue::Undefined, serverTransportText(ServerTexts::kGenericFailure, exchange.transportCode)};
  }
  // Reached when there is no object to read and no failed body either, for instance on a time-out
  // or when a good response holds a list. The transport code is not part of this message.
  return {QJsonValue::Undefined, ServerTexts::kCheckServer};
}

}  // namespace

void DRVNetworkServerManager::doFenXiangFilesToCenterWithTitle(const QString &title, qint64 duration,
                                                               const QString &files,
                                                               ServerCompletion completion) {
  // The title goes out twice, as "title" and as "remark". "type" is the text "1", while "duration"
  // is a number; "files" is passed on exactly as the caller built it.
  QJsonObject fields{{QStringLiteral("client"), kMac},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("type"), QStringLiteral("1")},
                     {QStringLiteral("remark"), title},
                     {QStringLiteral("duration"), duration},
                     {QStringLiteral("files"), files}};
  // A missing token or sn only leaves its field out and the request is still sent, unlike the
  // share list request, which fails without them.
  insertPresent(fields, QStringLiteral("token"), ServerEnvironment::currentAccessToken());
  insertPresent(fields, QStringLiteral("sn"), ServerEnvironment::currentSn());
  ServerFrame::send(post(QStringLiteral("/api/v2/user/share/file"), std::move(fields), ServerController::Own),
                    ServerRules::operationTextsDefault(), std::move(completion));
}

void DRVNetworkServerManager::doDeleteShareRecordToCenterWithCode(const QStringList &codes,
                                                                  ServerCompletion completion) {
  // Every code is checked before anything is built, so one malformed code refuses the whole
  // deletion instead of deleting part of the list. The completion then runs inside this call,
  // before it returns, so callers must be ready for that.
  for (const QString &code : codes) {
    if (!isWellFormed(code)) {
      completion(QJsonValue::Undefined, kJsonFailed);
      return;
    }
  }
  // The "code" field is a text holding a JSON array, not an array itself: the codes a and b give
  // the text ["a","b"]. An empty list gives [] and is still sent.
  const QString codeText =
      QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(codes)).toJson(QJsonDocument::Compact));
  QJsonObject fields{{QStringLiteral("code"), codeText}};
  insertPresent(fields, QStringLiteral("token"), ServerEnvironment::currentAccessToken());
  ServerFrame::send(
      post(QStringLiteral("/api/v2/user/share/delete"), std::move(fields), ServerController::Own),
      ServerRules::operationTextsDefault(), std::move(completion));
}

void DRVNetworkServerManager::doFetcherShareListToCenterWithNum(qint64 num, int page,
                                                                ServerCompletion completion) {
  const std::optional<QString> token = ServerEnvironment::currentAccessToken();
  const std::optional<QString> sn = ServerEnvironment::currentSn();
  // Both values are dereferenced for the query below, so this test has to stay ahead of it. It
  // checks presence only: an empty text that is present would pass.
  if (!token || !sn) {
    ServerFrame::completeLater(std::move(completion), {QJsonValue::Undefined, ServerTexts::kGenericFailure});
    return;
  }
  ServerFrame::send(ServerFrame::largeReply(get(withQuery(QStringLiteral("/api/v2/user/share/file"),
                                                          {{QStringLiteral("page"), QString::number(page)},
                                                           {QStringLiteral("num"), QString::number(num)},
                                                           {QStringLiteral("token"), *token},
                                                           {QStringLiteral("sn"), *sn}}),
                                                ServerController::Own)),
                    ServerRules::operationTextsDefault(), std::move(completion));
}

// Needs nothing from the session record: the share code is the whole query, and neither token nor
// sn is looked up.
void DRVNetworkServerManager::doFetcherShareInfoToCenterWithCode(const QString &code,
                                                                 ServerCompletion completion) {
  ServerFrame::send(get(withQuery(QStringLiteral("/api/v2/share/info"), {{QStringLiteral("code"), code}}),
                        ServerController::Own),
                    ServerRules::operationTextsDefault(), std::move(completion));
}

void DRVNetworkServerManager::doFetcherFenXiangFileDetailToCenterWithCode(const QString &code,
                                                                          const QString &password,
                                                                          ServerCompletion completion) {
  // Shares its path with the directory listing below. The query sets them apart: code and password
  // here, a share token there.
  ServerFrame::send(ServerFrame::largeReply(get(
                        withQuery(QStringLiteral("/api/v2/share/file"),
                                  {{QStringLiteral("code"), code}, {QStringLiteral("password"), password}}),
                        ServerController::Own)),
                    ServerRules::operationTextsDefault(), std::move(completion));
}

void DRVNetworkServerManager::doFetcherShareListDirToCenterWithShareToken(const QString &shareToken,
                                                                          qint64 id, const QString &code,
                                                                          const std::optional<QString> &dir,
                                                                          int num, int page,
                                                                          ServerCompletion completion) {
  ServerQuery::Pairs pairs{{QStringLiteral("share_token"), shareToken}};
  // A given dir wins, even an empty one, and the id is then not sent at all. With dir "/a" and id
  // 7 the query has dir=/a; without dir it has id=7.
  if (dir)
    pairs.append({QStringLiteral("dir"), *dir});
  else
    pairs.append({QStringLiteral("id"), QString::number(id)});
  pairs.append({QStringLiteral("page"), QString::number(page)});
  pairs.append({QStringLiteral("num"), QString::number(num)});
  pairs.append({QStringLiteral("code"), code});
  ServerFrame::send(ServerFrame::largeReply(
                        get(withQuery(QStringLiteral("/api/v2/share/file"), pairs), ServerController::Own)),
                    ServerRules::operationTextsDefault(), std::move(completion));
}

void DRVNetworkServerManager::doFetcherThirdServerBindingInfoToCenterWithType(int type, const QString &token,
                                                                              const QString &sn,
                                                                              ServerCompletion completion) {
  // ObjectOptional lets a true "result" without a data object still count as success, handing over
  // nothing as data.
  ReplyRule rule = ServerRules::generic(DataTyping::ObjectOptional);
  rule.onRefusal = [](qint64 code) -> std::optional<QString> {
    // The sync screen tells these apart by their numbers.
    if (code == -48003 || code == -49003 || code == -49001 || code == -48001 || code == -47003)
      return QString::number(code);
    // Leaves the rule's own failure message in place, so only the five codes above reach the
    // caller as bare numbers, -48003 as "-48003" for example.
    return std::nullopt;
  };
  ServerFrame::send(get(withQuery(thirdPath(type, "/api/v1/user/device/baidu", "/api/v2/user/device/tianyi"),
                                  {{QStringLiteral("token"), token}, {QStringLiteral("sn"), sn}}),
                        ServerController::Own),
                    std::move(rule), std::move(completion));
}

void DRVNetworkServerManager::doThirdServerRefreshTokenWithDeviceToCenterWithType(
    int type, const QString &token, const QString &sn, const QString &thirdAccessToken,
    ServerCompletion completion) {
  // The access token comes from the caller, but the refresh token and lifetime are read from the
  // session record for this type at the time of the call. "client" has no trailing blank here,
  // unlike in the bind request, so the two field lists should not be merged.
  QJsonObject fields{{QStringLiteral("token"), token},
                     {QStringLiteral("sn"), sn},
                     {QStringLiteral("access_token"), thirdAccessToken},
                     {QStringLiteral("client"), QStringLiteral("ios")}};
  insertThirdTokens(fields, type);
  ServerFrame::send(
      post(thirdPath(type, "/api/v1/user/device/baidu/token", "/api/v2/user/device/tianyi/token"),
           std::move(fields), ServerController::Own),
      ServerRules::generic(DataTyping::ObjectOptional), std::move(completion));
}

void DRVNetworkServerManager::doBindThirdServerWithDeviceToCenterWithType(
    int type, const QString &token, const QString &did, const QString &sn, const QString &deviceName,
    const QString &deviceVersion, const QString &thirdAccessToken, ServerCompletion completion) {
  // The trailing blank of "ios " is what the server has always been sent.
  QJsonObject fields{{QStringLiteral("token"), token},
                     {QStringLiteral("device_id"), did},
                     {QStringLiteral("sn"), sn},
                     {QStringLiteral("device_name"), deviceName},
                     {QStringLiteral("device_version"), deviceVersion},
                     {QStringLiteral("access_token"), thirdAccessToken},
                     {QStringLiteral("client"), QStringLiteral("ios ")}};
  insertThirdTokens(fields, type);
  ServerFrame::send(post(thirdPath(type, "/api/v1/user/device/baidu/bind", "/api/v2/user/device/tianyi/bind"),
                         std::move(fields), ServerController::Own),
                    ServerRules::generic(DataTyping::ObjectOptional), std::move(completion));
}

void DRVNetworkServerManager::doUnBindThirdServerWithDeviceToCenterWithType(int type, const QString &token,
                                                                            const QString &sn,
                                                                            ServerCompletion completion) {
  // Passes a function instead of a reply rule, because this reply may follow either the drive's
  // "errno" convention or the server's envelope, and a rule reads only the envelope.
  ServerFrame::send(
      post(thirdPath(type, "/api/v1/user/device/baidu/unbind", "/api/v2/user/device/tianyi/unbind"),
           {{QStringLiteral("token"), token}, {QStringLiteral("sn"), sn}}, ServerController::Own),
      [completion = std::move(completion)](const ServerExchange &exchange) {
        const ServerOutcome out = unbindOutcome(exchange);
        completion(out.data, out.message);
      });
}
