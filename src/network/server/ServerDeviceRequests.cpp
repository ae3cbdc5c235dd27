// Device list, binding, members and device administration.
#include "network/server/ServerFrame.h"
#include "network/server/ServerQuery.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using ServerFrame::get;
using ServerFrame::post;
using ServerQuery::withQuery;

// The common start of the device requests; callers add their own keys to the returned object. Both
// parameters are strings, so a swap compiles silently: bind and unbind receive sn before token and
// have to pass them here in the opposite order.
QJsonObject tokenAndSn(const QString &token, const QString &sn) {
  return {{QStringLiteral("token"), token}, {QStringLiteral("sn"), sn}};
}

// One member of a device as a user record: the member's "user" object, whose
// "admin" and "create_at" give way to the member's own.
std::optional<QJsonObject> memberRecord(const QJsonObject &member) {
  const QJsonValue user = member.value(QLatin1String("user"));
  const QJsonValue admin = member.value(QLatin1String("admin"));
  // A missing key reads as Undefined, so an absent "user" or "admin" is refused just like one of
  // the wrong type. An "admin" of 1 is refused too, since it is a number and not a Boolean.
  if (!user.isObject() || !admin.isBool()) return std::nullopt;
  QJsonObject record = user.toObject();
  // insert() replaces an existing key, so a user object with "admin": true becomes false when the
  // member says false.
  record.insert(QStringLiteral("admin"), admin.toBool());
  const QJsonValue createAt = member.value(QLatin1String("create_at"));
  // Without a numeric value of the member's own, the key is removed, so that the user's value
  // cannot pass for the member's. With 100 in the user object, a member value of 200 gives 200,
  // while a missing one or the string "200" leaves no "create_at" at all.
  if (createAt.isDouble())
    record.insert(QStringLiteral("create_at"), createAt);
  else
    record.remove(QStringLiteral("create_at"));
  return record;
}

}  // namespace

// Wrapped in largeReply(), as is the members request, because both return lists. The rule uses
// ListOptional where the members request uses List, so the two differ in how they treat the
// reply's data.
void DRVNetworkServerManager::doFetcherDeviceListToCenterWithToken(const QString &token,
                                                                   ServerCompletion completion) {
  ServerFrame::send(ServerFrame::largeReply(get(
                        withQuery(QStringLiteral("/api/v1/user/devices"), {{QStringLiteral("token"), token}}),
                        ServerController::Shared)),
                    ServerRules::operationTexts(QStringLiteral("获取设备列表成功"),
                                                QStringLiteral("获取设备列表失败"), DataTyping::ListOptional),
                    std::move(completion));
}

// Binds a device to the account of the token. The mac parameter stays in the signature but has no
// effect on the request.
void DRVNetworkServerManager::doBindDeviceToCenterWithSn(const QString &sn, const std::optional<QString> &mac,
                                                         const QString &token, ServerCompletion completion) {
  Q_UNUSED(mac);  // the server binds by serial number alone
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/bind"), tokenAndSn(token, sn), ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("绑定设备到服务器成功"),
                                  QStringLiteral("绑定设备到服务器失败")),
      std::move(completion));
}

// The counterpart of binding, with the same two fields sent to another path.
void DRVNetworkServerManager::doUnbindDeviceToCenterWithSn(const QString &sn, const QString &token,
                                                           ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/unbind"), tokenAndSn(token, sn), ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("解绑定设备到服务器成功"),
                                  QStringLiteral("解绑定设备到服务器失败")),
      std::move(completion));
}

void DRVNetworkServerManager::doInviteUserToCenterWithToken(const QString &token, const QString &sn,
                                                            const QString &nation, const QString &phone,
                                                            ServerCompletion completion) {
  QJsonObject fields = tokenAndSn(token, sn);
  // remove() edits a string in place, so it works on a copy of the const parameter. "+86" is sent
  // as "86", and a value without a plus sign is unchanged.
  fields.insert(QStringLiteral("nation"), QString(nation).remove(QLatin1Char('+')));
  fields.insert(QStringLiteral("phone"), phone);
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/invite"), std::move(fields), ServerController::Shared),
      ServerRules::operationTexts(QStringLiteral("邀请用户成功"), QStringLiteral("邀请用户失败")),
      std::move(completion));
}

// Fetches the members of a device and reshapes them. The server's entries hold the user in a
// nested object; the completion receives flat user records built by memberRecord(), in the
// server's order.
void DRVNetworkServerManager::doFetcherUsersListToCenterWithToken(const QString &token, const QString &sn,
                                                                  ServerCompletion completion) {
  ReplyRule rule = ServerRules::operationTexts(QStringLiteral("获取用户列表成功"),
                                               QStringLiteral("获取用户列表失败"), DataTyping::List);
  // The two texts are copied into the callback because the rule is moved into send() before the
  // reply is there; a reference to the local rule would dangle by then.
  rule.onSuccess = [failure = rule.failure, success = rule.success](const QJsonObject &,
                                                                    const QJsonValue &data) {
    QJsonArray records;
    for (const QJsonValue &member : data.toArray()) {
      // An entry that is not an object turns into an empty one, which memberRecord() refuses for
      // lack of a "user".
      const std::optional<QJsonObject> record = memberRecord(member.toObject());
      // One unusable entry fails the whole list instead of being skipped. If the second of three
      // members has no Boolean "admin", the record already built for the first is dropped and the
      // completion gets Undefined with the failure text. An empty list, by contrast, succeeds with
      // no records.
      if (!record) return ServerOutcome{QJsonValue::Undefined, failure};
      records.append(*record);
    }
    return ServerOutcome{records, success};
  };
  ServerFrame::send(
      ServerFrame::largeReply(get(withQuery(QStringLiteral("/api/v1/user/device/members"),
                                            {{QStringLiteral("sn"), sn}, {QStringLiteral("token"), token}}),
                                  ServerController::Shared)),
      std::move(rule), std::move(completion));
}

// The token and sn name the requester and the device, while "del_uid" names the member to be
// removed from it.
void DRVNetworkServerManager::doDeleteUserToCenterWithToken(const QString &token, const QString &sn,
                                                            const QString &delUid,
                                                            ServerCompletion completion) {
  QJsonObject fields = tokenAndSn(token, sn);
  fields.insert(QStringLiteral("del_uid"), delUid);
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/remove"), std::move(fields), ServerController::Shared),
      ServerRules::operationTextsNoData(QStringLiteral("删除用户成功"), QStringLiteral("无法删除用户")),
      std::move(completion));
}

void DRVNetworkServerManager::doGetPPTUNStatusWithSid(const QStringList &sid, const QString &token,
                                                      ServerCompletion completion) {
  // The list of sids is held twice: as a JSON array in the fields and as plain strings in
  // formArray below. A change of key or content has to be made in both places.
  ServerRequest request =
      post(QStringLiteral("/api/v2/apps/pptun/status"),
           {{QStringLiteral("token"), token}, {QStringLiteral("sid"), QJsonArray::fromStringList(sid)}},
           ServerController::Own);
  // Kind, formKey and formArray belong together: the kind selects the form-array encoding, and the
  // other two supply the key and the values it repeats.
  request.kind = ServerRequest::Kind::FormArray;
  request.formKey = QStringLiteral("sid");
  request.formArray = sid;
  ServerFrame::send(std::move(request), ServerRules::generic(DataTyping::List), std::move(completion));
}

// Hands the administrator role of the device to the member in "to_uid". It has the same shape as
// removing a member, differing in the path, the extra key and the texts.
void DRVNetworkServerManager::doModifyAdminToCenterWithToken(const QString &token, const QString &sn,
                                                             const QString &toUid,
                                                             ServerCompletion completion) {
  QJsonObject fields = tokenAndSn(token, sn);
  fields.insert(QStringLiteral("to_uid"), toUid);
  ServerFrame::send(
      post(QStringLiteral("/api/v1/user/modify/admin"), std::move(fields), ServerController::Shared),
      ServerRules::operationTextsNoData(QStringLiteral("转移管理员成功"), QStringLiteral("无法转移管理员")),
      std::move(completion));
}

void DRVNetworkServerManager::doModifyDeviceNameToCenterWithToken(const QString &token, const QString &sn,
                                                                  const QString &name,
                                                                  ServerCompletion completion) {
  QJsonObject fields = tokenAndSn(token, sn);
  fields.insert(QStringLiteral("name"), name);
  ServerFrame::send(post(QStringLiteral("/api/v1/device/info"), std::move(fields), ServerController::Shared),
                    ServerRules::operationTextsNoData(QStringLiteral("修改设备名称成功"),
                                                      QStringLiteral("无法修改设备名称")),
                    std::move(completion));
}

// A second name for the rename request: only the name can be changed through it, and the path,
// fields and texts come from doModifyDeviceNameToCenterWithToken(). Any change made there applies
// here as well.
void DRVNetworkServerManager::doModifyDeviceInfoToCenterWithToken(const QString &token, const QString &sn,
                                                                  const QString &name,
                                                                  ServerCompletion completion) {
  doModifyDeviceNameToCenterWithToken(token, sn, name, std::move(completion));
}

void DRVNetworkServerManager::doFormatToCenterWithSn(const QString &sn, const std::optional<QString> &mode,
                                                     ServerCompletion completion) {
  // The mode is optional and so cannot join the initialiser list as a plain string;
  // insertPresent() takes the optional itself.
  QJsonObject fields{{QStringLiteral("sn"), sn}};
  ServerFrame::insertPresent(fields, QStringLiteral("mode"), mode);
  ServerFrame::send(
      post(QStringLiteral("/api/v1/device/hdformat"), std::move(fields), ServerController::Shared),
      ServerRules::operationTextsDefault(), std::move(completion));
}

// Asks once for the result of a disk format. There is no repetition here, so a caller that wants
// to follow the progress has to call again.
void DRVNetworkServerManager::doTestFormatResultToCenterWithSn(const QString &sn,
                                                               ServerCompletion completion) {
  ServerFrame::send(
      get(withQuery(QStringLiteral("/api/v1/device/hdformat/result"), {{QStringLiteral("sn"), sn}}),
          ServerController::Shared),
      ServerRules::operationTextsDefault(), std::move(completion));
}

void DRVNetworkServerManager::doRebootToCenterWithSn(const QString &sn, ServerCompletion completion) {
  ServerFrame::send(
      post(QStringLiteral("/api/v1/device/reboot"), {{QStringLiteral("sn"), sn}}, ServerController::Shared),
      ServerRules::operationTextsDefault(), std::move(completion));
}

// Success here means that the device is online, not merely that the server answered. The callback
// below can therefore turn a successful reply into a failure.
void DRVNetworkServerManager::doGetDeviceStatusToCenterWithSn(const QString &sn,
                                                              ServerCompletion completion) {
  ReplyRule rule = ServerRules::operationTextsDefault();
  // Online-ness stands beside "result"; without a Boolean "online" the device
  // is not known to be online, which is no success either.
  rule.onSuccess = [](const QJsonObject &reply, const QJsonValue &data) {
    // toBool(false) yields false for anything but a JSON Boolean, so "online": 1, "online": "true"
    // and a missing key all count as offline.
    if (reply.value(QLatin1String("online")).toBool(false))
      return ServerOutcome{data, ServerTexts::kGenericSuccess};
    return ServerOutcome{QJsonValue::Undefined, ServerTexts::kGenericFailure};
  };
  ServerFrame::send(
      post(QStringLiteral("/api/v1/device/status"), {{QStringLiteral("sn"), sn}}, ServerController::Shared),
      std::move(rule), std::move(completion));
}

// Tells whether a device is bound. The message alone does not answer this: an unbound device also
// comes back with the success text, but with Undefined data, so callers have to test the data. The
// list itself is passed on when "bind" is true.
void DRVNetworkServerManager::doFetcherDeviceBindInfoToCenterWithToken(const QString &token,
                                                                       const QString &sn,
                                                                       ServerCompletion completion) {
  ReplyRule rule = ServerRules::operationTexts(QStringLiteral("获取用户列表成功"),
                                               QStringLiteral("获取用户列表失败"), DataTyping::List);
  rule.onSuccess = [success = rule.success, failure = rule.failure](const QJsonObject &,
                                                                    const QJsonValue &data) {
    const QJsonArray list = data.toArray();
    // This check must precede first(), which requires a non-empty array. No entry is treated as
    // not bound and not as an error.
    if (list.isEmpty()) return ServerOutcome{QJsonValue::Undefined, success};
    const QJsonValue bind = list.first().toObject().value(QLatin1String("bind"));
    // Only the first entry is consulted. One that is no object, or whose "bind" is absent or not a
    // Boolean, leaves the question open and is reported as a failure.
    if (!bind.isBool()) return ServerOutcome{QJsonValue::Undefined, failure};
    // For "bind": true the completion gets the whole list, not the Boolean; for false it gets
    // Undefined with the same success text.
    return ServerOutcome{bind.toBool() ? data : QJsonValue(QJsonValue::Undefined), success};
  };
  ServerFrame::send(get(withQuery(QStringLiteral("/api/v1/device/info"),
                                  {{QStringLiteral("sn"), sn}, {QStringLiteral("token"), token}}),
                        ServerController::Shared),
                    std::move(rule), std::move(completion));
}

void DRVNetworkServerManager::doFetcherDeviceInfoToCenterWithToken(const QString &token, const QString &sn,
                                                                   ServerCompletion completion) {
  ServerRequest request = get(withQuery(QStringLiteral("/api/v1/device"),
                                        {{QStringLiteral("sn"), sn}, {QStringLiteral("token"), token}}),
                              ServerController::Own);
  // Changes the kind that get() chose, so it has to happen before the request is moved into
  // send(). The sn and token stay in the query.
  request.kind = ServerRequest::Kind::Json;
  ServerFrame::send(std::move(request), ServerRules::generic(DataTyping::List), std::move(completion));
}

// Forwards with a time limit of 0, so both overloads share one path, one set of texts and one
// reply rule.
void DRVNetworkServerManager::doRefreshTokenToCenterWithRefreshToken(const QString &refreshToken,
                                                                     ServerCompletion completion) {
  doRefreshTokenToCenterWithRefreshToken(refreshToken, 0, std::move(completion));
}

// Trades a refresh token for new credentials. They are handed to the completion as they arrive;
// nothing is stored here, so keeping them is up to the caller.
void DRVNetworkServerManager::doRefreshTokenToCenterWithRefreshToken(const QString &refreshToken,
                                                                     int answerWithinSeconds,
                                                                     ServerCompletion completion) {
  ReplyRule rule = ServerRules::operationTexts(QStringLiteral("accessToken刷新成功"),
                                               QStringLiteral("accessToken刷新失败"));
  // Replaces the transport prefix on this rule alone, so the other requests built with
  // operationTexts() are unaffected.
  rule.transportPrefix = ServerTexts::kGenericFailure;
  // The refresh token travels under the key "token", which carries the access token in
  // doFetcherUserInfoToCenterWithCompletion().
  ServerRequest request = post(QStringLiteral("/api/v1/user/refresh/token"),
                               {{QStringLiteral("token"), refreshToken}}, ServerController::Shared);
  // The limit belongs to this single request: a caller passing 5 sets 5 seconds here and changes
  // no other request.
  request.timeoutSeconds = answerWithinSeconds;
  ServerFrame::send(std::move(request), std::move(rule), std::move(completion));
}
