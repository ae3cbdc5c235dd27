// Baidu authorisation: the OAuth code exchange, the netdisk user information,
// and the account server's Baidu binding family.
#include "network/server/BaiduReply.h"
#include "network/server/BaiduSettings.h"
#include "network/server/BaiduSigning.h"
#include "network/server/ServerFrame.h"
#include "network/server/ServerQuery.h"

namespace {

using ServerFrame::get;
using ServerFrame::insertPresent;
using ServerFrame::kMac;
using ServerFrame::post;
using ServerQuery::withQuery;

// "refresh_token" and "expires_in" of the current record's Baidu binding,
// each only when the record has one.
void insertBaiduRenewal(QJsonObject &fields) {
  insertPresent(fields, QStringLiteral("refresh_token"), ServerEnvironment::currentThirdRefreshToken(0));
  // Zero stands for no expiry, so the key is left out and never sent as 0.
  if (const qint64 expiresIn = ServerEnvironment::currentThirdExpiresIn(0))
    fields.insert(QStringLiteral("expires_in"), expiresIn);
}

// Reply rule of the four account-server calls below. It is built anew and returned by value, so
// the binding query can add its own onRefusal without changing what the other three accept.
ReplyRule bindingRule() {
  return ServerRules::operationTextsDefault(DataTyping::ObjectOptional);
}

}  // namespace

// Trades the code from the authorisation page for tokens. By the OAuth standard a code works once,
// so a retry needs a new one, and redirectUri has to equal the one the authorisation request
// carried. The five values go in the query; the field object stays empty.
void DRVNetworkServerManager::doFetcherBaiduTokenWithCode(const QString &code, const QString &clientId,
                                                          const QString &redirectUri,
                                                          ServerCompletion completion) {
  // The secret is looked up by the app in use now, while clientId comes from the caller. The two
  // must belong to the same app, or the OAuth server refuses the pair.
  const QString secret = BaiduSettings::clientSecret(BaiduSettings::usesSecondApp());
  ServerRequest request =
      post(withQuery(QStringLiteral("/oauth/2.0/token"),
                     {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                      {QStringLiteral("code"), code},
                      {QStringLiteral("client_id"), clientId},
                      {QStringLiteral("client_secret"), secret},
                      {QStringLiteral("redirect_uri"), redirectUri}}),
           {}, ServerController::Shared);
  // Directs the request to the OAuth server. The binding calls below leave the base as get() and
  // post() set it, so dropping this line would send the code and the secret to that base.
  request.base = BaiduSettings::oauthBase();
  // This form of send() hands over the exchange itself, so the Baidu rule is applied here. The
  // binding calls pass a rule to send() instead, and their completion goes in unwrapped.
  ServerFrame::send(std::move(request), [completion = std::move(completion)](const ServerExchange &e) {
    const ServerOutcome out = BaiduReply::tokenRule(e);
    completion(out.data, out.message);
  });
}

std::optional<QString> DRVNetworkServerManager::getBaiduRandWithTime(const QString &time) {
  return BaiduSigning::randForTime(time);
}

void DRVNetworkServerManager::doFetcherBaiduUserInfoWithAccess_token(const QString &accessToken,
                                                                     const QString &clientId,
                                                                     ServerCompletion completion) {
  std::optional<QJsonObject> fields = BaiduSigning::commonFields(false);
  // Without the common fields no request is made. The completion gets undefined data and the
  // general failure text, in the same two-argument form as after a reply. It is moved away here,
  // so the return has to follow.
  if (!fields) {
    ServerFrame::completeLater(std::move(completion), {QJsonValue::Undefined, BaiduTexts::kFailure});
    return;
  }
  // insert() replaces a value already stored under the same key, so the arguments win over the
  // common fields. Both have to be in place before the object is moved into post().
  fields->insert(QStringLiteral("access_token"), accessToken);
  fields->insert(QStringLiteral("client_id"), clientId);
  ServerRequest request =
      post(QStringLiteral("/rest/2.0/xpan/nas?method=uinfo"), std::move(*fields), ServerController::Shared);
  request.base = BaiduSettings::panBase();
  ServerFrame::send(std::move(request), [completion = std::move(completion)](const ServerExchange &e) {
    const ServerOutcome out = BaiduReply::userInfoRule(e);
    completion(out.data, out.message);
  });
}

void DRVNetworkServerManager::doFetcherBaiduBindingInfoToCenterWithToken(const QString &token,
                                                                         const QString &sn,
                                                                         ServerCompletion completion) {
  ReplyRule rule = bindingRule();
  // The Baidu screens tell "not bound" and "authorisation expired" from other
  // failures by these two texts.
  rule.onRefusal = [](qint64 code) -> std::optional<QString> {
    // The text is the bare number, "-48003" or "-47003"; adding words to it would break the
    // comparison in the screens. Other codes give no text of their own here.
    if (code == -48003 || code == -47003) return QString::number(code);
    return std::nullopt;
  };
  ServerFrame::send(get(withQuery(QStringLiteral("/api/v1/user/device/baidu"),
                                  {{QStringLiteral("token"), token}, {QStringLiteral("sn"), sn}}),
                        ServerController::Shared),
                    std::move(rule), std::move(completion));
}

// Reports a renewed Baidu access token for a device that is named by its serial number alone.
void DRVNetworkServerManager::doBaiduRefreshTokenWithDeviceToCenterWithToken(const QString &token,
                                                                             const QString &sn,
                                                                             const QString &baiduAccessToken,
                                                                             ServerCompletion completion) {
  QJsonObject fields{{QStringLiteral("token"), token},
                     {QStringLiteral("sn"), sn},
                     {QStringLiteral("access_token"), baiduAccessToken},
                     {QStringLiteral("client"), kMac}};
  // The access token is the caller's, but the refresh token and expiry are read from the current
  // record. That record must therefore be the one for sn and already hold the values belonging to
  // baiduAccessToken when this is called.
  insertBaiduRenewal(fields);
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/device/baidu/token"), std::move(fields), ServerController::Shared),
      bindingRule(), std::move(completion));
}

// Sends what the token renewal above sends plus the device's id, name and version, to the bind
// path. The same condition on the current record holds.
void DRVNetworkServerManager::doBindBaiduWithDeviceToCenterWithToken(
    const QString &token, const QString &did, const QString &sn, const QString &deviceName,
    const QString &deviceVersion, const QString &baiduAccessToken, ServerCompletion completion) {
  QJsonObject fields{{QStringLiteral("token"), token},
                     {QStringLiteral("device_id"), did},
                     {QStringLiteral("sn"), sn},
                     {QStringLiteral("device_name"), deviceName},
                     {QStringLiteral("device_version"), deviceVersion},
                     {QStringLiteral("access_token"), baiduAccessToken},
                     {QStringLiteral("client"), kMac}};
  // Has to come before the send, which moves the fields away.
  insertBaiduRenewal(fields);
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/device/baidu/bind"), std::move(fields), ServerController::Shared),
      bindingRule(), std::move(completion));
}

// The account token and the serial number are enough to name the binding, so no Baidu token is
// sent. This method does not itself clear the refresh token or expiry in the current record; that
// is left to the caller.
void DRVNetworkServerManager::doUnBindBaiduWithDeviceToCenterWithToken(const QString &token,
                                                                       const QString &sn,
                                                                       ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/device/baidu/unbind"),
           {{QStringLiteral("token"), token}, {QStringLiteral("sn"), sn}}, ServerController::Shared),
      bindingRule(), std::move(completion));
}
