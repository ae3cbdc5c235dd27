/*
 * Signs in to a device by access token or by password and asks it for a few facts about itself.
 * Requests start from loginRequest, apart from doTestFormatWithCompletion, which addresses the
 * current device. Token replies become a UserInfo through recordFromLoginReply or a text through
 * tokenRefusalText; the password and device-info calls hand on the reply's data instead. The
 * "Again" methods also say whether the device itself answered, which lets a caller tell a refusal
 * from a device that is still starting. Results travel through the completions, and no request
 * stores anything in the login object.
 */
#include "network/Manager/connection/NetworkLogin.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/MainKeychain/MainKeychain.h"
#include "network/Manager/call/DeviceCall.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/connection/DRVProtocolManager.h"

namespace {

// Absent from errorTable because tokenRefusalText catches it first and returns kTokenRefused or
// kServerMismatch in its place.
constexpr qint64 kTokenRefusedCode = -40001;

QJsonObject objectOf(const std::optional<QJsonValue> &reply) {
  return reply && reply->isObject() ? reply->toObject() : QJsonObject();
}

bool loginSucceeded(const QJsonObject &reply) {
  return DeviceJson::truthValue(reply.value(QStringLiteral("result")));
}

// A login request to the device at address: the login table; a transport
// failure reads "请求超时" or "请求失败".
DeviceRequest loginRequest(const QString &address, const QString &path, const char *method,
                           std::optional<QJsonObject> params) {
  return DeviceCall::requestTo(address, path, QString::fromLatin1(method), std::move(params),
                               DeviceText::plain(FailureForm::Short), NetworkLogin::errorTable());
}

}  // namespace

const QString NetworkLogin::kLoginOk = QStringLiteral("登录成功");
const QString NetworkLogin::kLoginFailed = QStringLiteral("登录失败");
const QString NetworkLogin::kRequestOk = DeviceText::requestOk();
// This and the next are codes, not sentences. They travel through the same text argument as the
// readable texts, so code that shows the text has to compare against them first.
const QString NetworkLogin::kTokenRefused = QStringLiteral("-40001");
const QString NetworkLogin::kServerMismatch = QStringLiteral("-40001_not_match");

// Built on the first call and kept for the whole run, so the returned reference stays valid. The
// two -4100x codes share their wording and differ in the code at the end.
const DeviceErrorTable &NetworkLogin::errorTable() {
  // Each text carries its code: "<text>,code:<code>".
  static const DeviceErrorTable kTable{
      QStringLiteral("login"),
      {
          {-40000, QStringLiteral("请求失败,code:-40000")},
          {-41002, QStringLiteral("用户名或密码错误,code:-41002")},
          {-41001, QStringLiteral("用户名或密码错误,code:-41001")},
      },
      UnknownCodeText::MsgOrNothing,
      std::nullopt,  // no reply
      std::nullopt,  // neither reply nor error
  };
  return kTable;
}

// Takes the shared manager as it stands now, creating one if there is none. A sign-in that wants a
// new protocol manager therefore calls createProtocolManager before constructing this object.
NetworkLogin::NetworkLogin() : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}

namespace {
DeviceRequest tokenLoginRequest(const QString &address, const QString &accessToken) {
  DeviceRequest r =
      loginRequest(address, DevicePath::kUser, "access", DeviceParams().set("token", accessToken).object());
  r.session = DeviceSessionField::Empty;
  return r;
}

// Whether the device itself answered: a reply object, and not one a server
// error status came with (a device still starting, a proxy in front of it).
bool deviceAnswered(const std::optional<QJsonValue> &reply, const std::optional<TransportError> &error) {
  // The limit is inclusive: an object that came with status 500 or 503 is not the device's answer,
  // while one with 404 is, and so is one without an error.
  constexpr int kFirstServerError = 500;
  return reply && reply->isObject() && !(error && error->httpStatus >= kFirstServerError);
}
}  // namespace

void NetworkLogin::doLoginWithToken(const QString &accessToken, const QString &address,
                                    LoginCompletion completion) {
  const DeviceRequest r = tokenLoginRequest(address, accessToken);
  // The completion travels with this request alone, so overlapping logins
  // each report to their own caller.
  DeviceCall::exchange(r, [address, completion = std::move(completion)](std::optional<QJsonValue> reply,
                                                                        std::optional<TransportError> error) {
    if (!completion) return;
    // The reply is looked at before the error, because a failed status can bring both; the
    // device's own reason then wins over the general transport text.
    if (reply) {
      const QJsonObject dict = objectOf(reply);
      if (loginSucceeded(dict))
        completion(recordFromLoginReply(dict, address), kLoginOk);
      else
        completion(nullptr, tokenRefusalText(dict, DRVUserDefault::getIsGlobalTestModel()));
      return;
    }
    if (error) {
      completion(nullptr, getSysErrorMsg(error));
      return;
    }
    completion(nullptr, kLoginFailed);
  });
}

void NetworkLogin::doLoginWithTokenAgain(const QString &accessToken, const QString &address,
                                         TokenLoginCompletion completion) {
  DeviceCall::exchange(tokenLoginRequest(address, accessToken), [address, completion = std::move(completion)](
                                                                    std::optional<QJsonValue> reply,
                                                                    std::optional<TransportError> error) {
    if (!completion) return;
    // Checked before the result, so even a reply that reports success is dropped when it came with
    // a 5xx status. doLoginWithToken has no such check and goes by the reply.
    if (!deviceAnswered(reply, error)) {
      completion(nullptr, getSysErrorMsg(error), false);
      return;
    }
    const QJsonObject dict = objectOf(reply);
    if (loginSucceeded(dict)) {
      completion(recordFromLoginReply(dict, address), kLoginOk, true);
      return;
    }
    // tokenRefusalText may return nothing; this variant then says kLoginFailed, while
    // doLoginWithToken passes the missing text on.
    completion(nullptr, tokenRefusalText(dict, DRVUserDefault::getIsGlobalTestModel()).value_or(kLoginFailed),
               true);
  });
}

// A missing token or base URL is passed on as an empty string. On success the completion gets a
// new record; the one given here stays unchanged.
void NetworkLogin::autoLoginWithUserinfo(const UserInfo &record, LoginCompletion completion) {
  doLoginWithToken(record.access_token().value_or(QString()), record.baseUrl().value_or(QString()),
                   std::move(completion));
}

// Fills a new record from the reply, except for the base URL, which is the address that was
// called. The access token is not filled in, so a record meant for autoLoginWithUserinfo needs it
// from elsewhere.
std::shared_ptr<UserInfo> NetworkLogin::recordFromLoginReply(const QJsonObject &reply,
                                                             const QString &address) {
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
  // A missing "model" leaves the field alone, a string sets it, and another type such as null
  // clears it.
  if (data.contains(QStringLiteral("model"))) {
    const QJsonValue model = data.value(QStringLiteral("model"));
    record->setModel(model.isString() ? std::optional<QString>(model.toString()) : std::nullopt);
  }
  return record;
}

// Picks the text for a token login that failed. Refusals, known by the code or by the 401 message,
// become kTokenRefused or kServerMismatch; other failures take their text from the login table.
// Without "server" there is nothing to compare with the client's mode, so the plain refusal is
// returned.
std::optional<QString> NetworkLogin::tokenRefusalText(const QJsonObject &reply, bool testMode) {
  const bool refused = DeviceJson::errorCode(reply) == kTokenRefusedCode ||
                       DeviceJson::errorMessage(reply) == QLatin1String("Http error: 401");
  if (!refused) return getErrorMsg(reply);
  const QJsonValue data = reply.value(QStringLiteral("data"));
  if (!data.isObject() || !data.toObject().contains(QStringLiteral("server"))) return kTokenRefused;
  // Any value but "release" counts as a test device. "release" with testMode true gives true ==
  // true, a mismatch; "test" with testMode false gives false == false, also a mismatch; "release"
  // with testMode false differs and stays a plain refusal.
  const bool releaseDevice = data.toObject().value(QStringLiteral("server")) == QLatin1String("release");
  // A release device with a test client, or a test device with a release
  // client: the token comes from the other account server.
  return releaseDevice == testMode ? kServerMismatch : kTokenRefused;
}

namespace {
// Shared by both password logins, so a first attempt and a repeat send the same fields.
DeviceRequest nativeLoginRequest(const QString &address, const QString &userName, const QString &password) {
  const DeviceParams params = DeviceParams()
                                  .set("loginame", userName)
                                  .set("password", password)
                                  .set("uuid", MainKeychain::getDeviceIDInKeychain())
                                  .set("client", "mac");
  DeviceRequest r = loginRequest(address, DevicePath::kAuthV1, "login", params.object());
  r.session = DeviceSessionField::None;
  return r;
}
}  // namespace

void NetworkLogin::doNativeLoginWithUrl(const QString &address, const QString &userName,
                                        const QString &password, DataCompletion completion) {
  DeviceCall::start(nativeLoginRequest(address, userName, password), DeviceCall::replyData,
                    std::move(completion));
}

namespace {
// Runs a request, telling the completion whether the device itself answered:
// a reply object, and not one a server error status came with.
void exchangeTellingAnswer(const DeviceRequest &r, NetworkLogin::AnsweredCompletion completion) {
  // The request is captured by value because decide needs it when the reply arrives, after the
  // caller's r may be gone.
  DeviceCall::exchange(r, [r, completion = std::move(completion)](std::optional<QJsonValue> reply,
                                                                  std::optional<TransportError> error) {
    if (!completion) return;
    const bool answered = deviceAnswered(reply, error);
    DeviceCall::Outcome outcome = DeviceCall::decide(r, reply, error);
    completion(outcome.successReply ? DeviceCall::replyData(*outcome.successReply) : std::nullopt,
               std::move(outcome.text), answered);
  });
}
}  // namespace

void NetworkLogin::doNativeLoginAgainWithUrl(const QString &address, const QString &userName,
                                             const QString &password, AnsweredCompletion completion) {
  exchangeTellingAnswer(nativeLoginRequest(address, userName, password), std::move(completion));
}

void NetworkLogin::doGetDevInfoAgainWithUrl(const QString &address, AnsweredCompletion completion) {
  DeviceRequest r = loginRequest(address, DevicePath::kSysV1, "sn", QJsonObject());
  r.session = DeviceSessionField::None;
  exchangeTellingAnswer(r, std::move(completion));
}

void NetworkLogin::doGetMacWithUrl(const QString &address, MacCompletion completion) {
  // Read at the moment of the call, so the P700 flag has to be set for this device beforehand.
  const QString iface = DRVGlobalInfo::getP700() ? QStringLiteral("bond0") : QStringLiteral("eth0");
  DeviceCall::exchange(
      loginRequest(address, DevicePath::kNet, "infowire", DeviceParams().set("iface", iface).object()),
      [completion = std::move(completion)](std::optional<QJsonValue> reply,
                                           std::optional<TransportError> error) {
        if (!completion) return;
        // A success completes with the data, a refusal with neither value nor error, and a failed
        // exchange without a reply with the error. An error that came along with a reply is
        // dropped.
        if (reply) {
          const QJsonObject dict = objectOf(reply);
          completion(loginSucceeded(dict) ? DeviceCall::replyData(dict) : std::nullopt, std::nullopt);
          return;
        }
        completion(std::nullopt, error);
      });
}

void NetworkLogin::doGetDevInfoWithUrl(const QString &address, DataCompletion completion) {
  DeviceCall::start(loginRequest(address, DevicePath::kSysV1, "sn", QJsonObject()), DeviceCall::replyData,
                    std::move(completion));
}

// Answers by the presence of a value: a string means formatting is needed, nothing means that it
// is not or that the request failed. The caller cannot tell those last two apart.
void NetworkLogin::doTestFormatWithCompletion(FormatCompletion completion) {
  // The current device; the body carries "method" alone.
  DeviceRequest r;
  r.path = DevicePath::kSys;
  r.method = QStringLiteral("hdinfo");
  r.params = std::nullopt;
  r.session = DeviceSessionField::None;
  DeviceCall::exchange(r, [completion = std::move(completion)](std::optional<QJsonValue> reply,
                                                               std::optional<TransportError> error) {
    if (!completion) return;
    const QJsonObject dict = objectOf(reply);
    if (error || !reply || !loginSucceeded(dict)) {
      completion(std::nullopt);
      return;
    }
    const QJsonObject info =
        dict.value(QStringLiteral("data")).toObject().value(QStringLiteral("info")).toObject();
    // Both conditions must hold: errno 5 with count 2 asks for formatting; errno 5 with count 0
    // does not, nor does errno 0 with count 2.
    const bool needsFormat = DeviceJson::integerValue(info.value(QStringLiteral("errno"))) != 0 &&
                             DeviceJson::integerValue(info.value(QStringLiteral("count"))) > 0;
    completion(needsFormat ? std::optional<QString>(QString(QLatin1String(""))) : std::nullopt);
  });
}

std::optional<QString> NetworkLogin::getErrorMsg(const std::optional<QJsonObject> &reply) {
  return errorTable().message(reply);
}

// The time-out text ends in a full-width exclamation mark, unlike that of
// getSystemErrorMsgWithCode, so code that compares texts must not mix the two.
QString NetworkLogin::getSysErrorMsg(const std::optional<TransportError> &error) {
  if (error && error->code == TransportError::kTimedOut) return QStringLiteral("请求超时！");
  return DeviceText::requestFailed();
}

QString NetworkLogin::getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                                const std::optional<QString> &description) {
  // A time-out wins over the description. An empty description still counts as given and is
  // returned as it is; the general text is for a missing one.
  if (error && error->code == TransportError::kTimedOut) return QStringLiteral("请求超时");
  if (description) return *description;
  return DeviceText::requestFailed();
}
