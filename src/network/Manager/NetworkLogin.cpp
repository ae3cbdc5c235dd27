/*
 * Sends the sign-in and device queries as JSON posts and turns each answer into a result or a
 * message for the caller's completion. The request methods build a body of "method" and "params",
 * pass it to post(), and judge the reply by its "result" member before reading "data". Refusals
 * are worded by getErrorMsg() or, for token logins, by tokenRefusalText(); transport failures get
 * a generic or time-out text, except in the MAC query, which hands the error on. The callbacks
 * capture no this, so a reply may arrive after the NetworkLogin object is gone.
 */
#include "network/Manager/NetworkLogin.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/MainKeychain/MainKeychain.h"
#include "network/API/streamcontroller/DRVSetObjectNil.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/DRVProtocolManager.h"
#include "network/Manager/DeviceJson.h"
#include "network/Manager/DeviceSession.h"

namespace {

// Known device codes and the text shown for them; a code not listed here falls back to the message
// in the reply. The texts are read as UTF-8 in getErrorMsg(), so this source must stay in that
// encoding.
constexpr NetworkLogin::ErrorRow kErrorRows[] = {
    {-40000, "请求失败"},
    {-41002, "用户名或密码错误"},
    {-41001, "用户名或密码错误"},
};

constexpr qint64 kTokenRefusedCode = -40001;

// A missing reply, or one that is a list or a scalar, becomes an empty object, so callers can look
// up members without checking the type first.
QJsonObject objectOf(const std::optional<QJsonValue> &reply) {
  return reply && reply->isObject() ? reply->toObject() : QJsonObject();
}

bool succeeded(const QJsonObject &reply) {
  return DeviceJson::truthValue(reply.value(QStringLiteral("result")));
}

// Only an absent "data" gives nothing; "data": null comes back as a present JSON null, which
// callers must expect.
std::optional<QJsonValue> dataOf(const QJsonObject &reply) {
  const QJsonValue data = reply.value(QStringLiteral("data"));
  if (data.isUndefined()) return std::nullopt;
  return data;
}

void post(const QString &url, const QJsonObject &body, NetworkStreamController::RequestCompletion done) {
  NetworkStreamController::initHTTPSession()->startJSONRequestWithMethod(QStringLiteral("post"), url, body,
                                                                         std::move(done));
}

// The reply rule shared by the LAN login and the serial query.
NetworkStreamController::RequestCompletion dataReplyHandler(NetworkLogin::DataCompletion completion) {
  return [completion = std::move(completion)](std::optional<QJsonValue> reply,
                                              std::optional<TransportError> error) {
    if (!completion) return;
    // The reply is looked at before the error: if both are given, the device's own answer decides
    // the message and the transport error is dropped.
    if (reply) {
      const QJsonObject dict = objectOf(reply);
      if (succeeded(dict))
        completion(dataOf(dict), NetworkLogin::kRequestOk);
      else
        completion(std::nullopt, NetworkLogin::getErrorMsg(dict));
      return;
    }
    if (error) {
      completion(std::nullopt, NetworkLogin::getSystemErrorMsgWithCode(error, std::nullopt));
      return;
    }
    // Neither a reply nor an error: the caller gets no data and no message, so it must cope with
    // both being empty.
    completion(std::nullopt, std::nullopt);
  };
}

}  // namespace

const QString NetworkLogin::kLoginOk = QStringLiteral("登录成功");
const QString NetworkLogin::kLoginFailed = QStringLiteral("登录失败");
const QString NetworkLogin::kRequestOk = QStringLiteral("请求成功");
const QString NetworkLogin::kTokenRefused = QStringLiteral("-40001");
// Starts with the same characters as kTokenRefused, so the two must be compared whole, not by
// prefix.
const QString NetworkLogin::kServerMismatch = QStringLiteral("-40001_not_match");

std::span<const NetworkLogin::ErrorRow> NetworkLogin::errorTable() {
  return kErrorRows;
}

NetworkLogin::NetworkLogin() : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}

// On success the completion gets a new record and kLoginOk; otherwise a null record and a text.
// That text is either a message to show or one of the markers kTokenRefused and kServerMismatch,
// which callers have to tell apart.
void NetworkLogin::doLoginWithToken(const QString &accessToken, const QString &address,
                                    LoginCompletion completion) {
  QJsonObject params;
  setMYObject(params, QStringLiteral("token"), accessToken);
  QJsonObject body;
  setMYObject(body, QStringLiteral("method"), QStringLiteral("access"));
  body.insert(QStringLiteral("session"), QString(QLatin1String("")));
  body.insert(QStringLiteral("params"), params);
  // The completion travels with this request alone, so overlapping logins
  // each report to their own caller.
  post(address + QStringLiteral("/drvapi/user"), body,
       [address, completion = std::move(completion)](std::optional<QJsonValue> reply,
                                                     std::optional<TransportError> error) {
         if (!completion) return;
         if (reply) {
           const QJsonObject dict = objectOf(reply);
           if (succeeded(dict))
             completion(recordFromLoginReply(dict, address), kLoginOk);
           else
             completion(nullptr, tokenRefusalText(dict, DRVUserDefault::getIsGlobalTestModel()));
           return;
         }
         if (error) {
           completion(nullptr, getSysErrorMsg(error));
           return;
         }
         // With neither reply nor error the login still ends in a completion call, so the caller
         // is not left waiting.
         completion(nullptr, kLoginFailed);
       });
}

// Repeats the token login with the token and address of a stored record. The record passed in is
// not changed; what the device answers arrives as a new one.
void NetworkLogin::autoLoginWithUserinfo(const UserInfo &record, LoginCompletion completion) {
  doLoginWithToken(record.access_token().value_or(QString()), record.baseUrl().value_or(QString()),
                   std::move(completion));
}

std::shared_ptr<UserInfo> NetworkLogin::recordFromLoginReply(const QJsonObject &reply,
                                                             const QString &address) {
  // toObject() gives an empty object when the member is missing or of another type, so an
  // incomplete reply still yields a record, with its base URL set and the session and user name
  // left as constructed.
  const QJsonObject data = reply.value(QStringLiteral("data")).toObject();
  const QJsonObject user = data.value(QStringLiteral("user")).toObject();
  auto record = std::make_shared<UserInfo>();
  const QJsonValue session = data.value(QStringLiteral("session"));
  if (session.isString()) record->setSession(session.toString());
  const QJsonValue userName = user.value(QStringLiteral("username"));
  if (userName.isString()) record->setUserName(userName.toString());
  record->setUserId(DeviceJson::integerValue(user.value(QStringLiteral("uid"))));
  record->setAdmin(DeviceJson::integerValue(user.value(QStringLiteral("admin"))));
  record->setBaseUrl(address);
  // A missing "model" leaves the field as constructed, while one that is present but no string,
  // such as null, clears it explicitly.
  if (data.contains(QStringLiteral("model"))) {
    const QJsonValue model = data.value(QStringLiteral("model"));
    record->setModel(model.isString() ? std::optional<QString>(model.toString()) : std::nullopt);
  }
  return record;
}

// Sorts a refused login into three outcomes: an ordinary failure gets its getErrorMsg() text, a
// refused token gives kTokenRefused, and a token refused by a device of the other server kind
// gives kServerMismatch.
std::optional<QString> NetworkLogin::tokenRefusalText(const QJsonObject &reply, bool testMode) {
  // A refused token is recognised by its code or by this exact message, so a reply that carries
  // only the message is covered as well.
  const bool refused = DeviceJson::errorCode(reply) == kTokenRefusedCode ||
                       DeviceJson::errorMessage(reply) == QLatin1String("Http error: 401");
  if (!refused) return getErrorMsg(reply);
  const QJsonValue data = reply.value(QStringLiteral("data"));
  if (!data.isObject() || !data.toObject().contains(QStringLiteral("server"))) return kTokenRefused;
  // Any value other than "release" counts as a test device. With "release" and testMode true both
  // sides are true, giving kServerMismatch; with "release" and testMode false they differ, giving
  // kTokenRefused.
  const bool releaseDevice = data.toObject().value(QStringLiteral("server")) == QLatin1String("release");
  // A release device with a test client, or a test device with a release
  // client: the token comes from the other account server.
  return releaseDevice == testMode ? kServerMismatch : kTokenRefused;
}

void NetworkLogin::doNativeLoginWithUrl(const QString &address, const QString &userName,
                                        const QString &password, DataCompletion completion) {
  QJsonObject params;
  setMYObject(params, QStringLiteral("loginame"), userName);
  setMYObject(params, QStringLiteral("password"), password);
  setMYObject(params, QStringLiteral("uuid"), MainKeychain::getDeviceIDInKeychain());
  setMYObject(params, QStringLiteral("client"), QStringLiteral("mac"));
  QJsonObject body;
  setMYObject(body, QStringLiteral("method"), QStringLiteral("login"));
  body.insert(QStringLiteral("params"), params);
  post(address + QStringLiteral("/drvapi/v1/auth"), body, dataReplyHandler(std::move(completion)));
}

// Unlike the other queries it gives no message text. A refusal, or a success without "data",
// reaches the completion with both arguments empty; only a transport failure fills the second.
void NetworkLogin::doGetMacWithUrl(const QString &address, MacCompletion completion) {
  QJsonObject params;
  setMYObject(params, QStringLiteral("iface"),
              DRVGlobalInfo::getP700() ? QStringLiteral("bond0") : QStringLiteral("eth0"));
  QJsonObject body;
  setMYObject(body, QStringLiteral("method"), QStringLiteral("infowire"));
  // The address may belong to a device other than the current record's, so the session is looked
  // up for this address instead of being taken from the record.
  setMYObject(body, QStringLiteral("session"), DeviceSession::sessionFor(address));
  body.insert(QStringLiteral("params"), params);
  post(address + QStringLiteral("/drvapi/net"), body,
       [completion = std::move(completion)](std::optional<QJsonValue> reply,
                                            std::optional<TransportError> error) {
         if (!completion) return;
         if (reply) {
           const QJsonObject dict = objectOf(reply);
           completion(succeeded(dict) ? dataOf(dict) : std::nullopt, std::nullopt);
           return;
         }
         completion(std::nullopt, error);
       });
}

void NetworkLogin::doGetDevInfoWithUrl(const QString &address, DataCompletion completion) {
  QJsonObject body;
  setMYObject(body, QStringLiteral("method"), QStringLiteral("sn"));
  setMYObject(body, QStringLiteral("session"), DeviceSession::sessionFor(address));
  body.insert(QStringLiteral("params"), QJsonObject());
  post(address + QStringLiteral("/drvapi/v1/sys"), body, dataReplyHandler(std::move(completion)));
}

// Asks the current record's device about its disks and reports through the presence of the
// optional: a value means a format is needed, nothing means it is not, or that the answer could
// not be had.
void NetworkLogin::doTestFormatWithCompletion(FormatCompletion completion) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  const QString url =
      record && record->baseUrl() ? *record->baseUrl() + QStringLiteral("/drvapi/sys") : QString();
  QJsonObject body;
  setMYObject(body, QStringLiteral("method"), QStringLiteral("hdinfo"));
  post(url, body,
       [completion = std::move(completion)](std::optional<QJsonValue> reply,
                                            std::optional<TransportError> error) {
         if (!completion) return;
         const QJsonObject dict = objectOf(reply);
         // Here an error outweighs a reply, the reverse of the other handlers. Failure and refusal
         // give the same result as "no format needed", so a caller cannot tell them apart.
         if (error || !reply || !succeeded(dict)) {
           completion(std::nullopt);
           return;
         }
         const QJsonObject info =
             dict.value(QStringLiteral("data")).toObject().value(QStringLiteral("info")).toObject();
         // Both conditions must hold: errno 5 with count 2 asks for a format, while errno 5 with
         // count 0, or errno 0 with count 2, does not.
         const bool needsFormat = DeviceJson::integerValue(info.value(QStringLiteral("errno"))) != 0 &&
                                  DeviceJson::integerValue(info.value(QStringLiteral("count"))) > 0;
         completion(needsFormat ? std::optional<QString>(QString(QLatin1String(""))) : std::nullopt);
       });
}

// A listed code wins over the reply's own message: -41002 gives "用户名或密码错误,code:-41002". The code
// suffix is what separates it from -41001, which has the same text. The token refusal code is not
// listed, so outside tokenRefusalText() it shows the device's message.
std::optional<QString> NetworkLogin::getErrorMsg(const std::optional<QJsonObject> &reply) {
  if (!reply) return std::nullopt;
  if (const auto code = DeviceJson::errorCode(*reply)) {
    for (const ErrorRow &row : kErrorRows) {
      if (row.code == *code)
        return QStringLiteral("%1,code:%2").arg(QString::fromUtf8(row.text)).arg(row.code);
    }
  }
  return DeviceJson::errorMessage(*reply);
}

// The time-out text ends in an exclamation mark and the one in getSystemErrorMsgWithCode() does
// not, so code comparing these texts must know which function made them.
QString NetworkLogin::getSysErrorMsg(const std::optional<TransportError> &error) {
  if (error && error->code == TransportError::kTimedOut) return QStringLiteral("请求超时！");
  return QStringLiteral("请求失败");
}

QString NetworkLogin::getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                                const std::optional<QString> &description) {
  // A time-out outranks the description; the description in turn replaces only the generic text.
  if (error && error->code == TransportError::kTimedOut) return QStringLiteral("请求超时");
  if (description) return *description;
  return QStringLiteral("请求失败");
}
