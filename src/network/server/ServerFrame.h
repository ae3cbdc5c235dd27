#pragma once
// Internal to the account-server client: one request description, the road
// that sends it, and the values the requests read from the session and the
// deployment.

#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/server/DRVNetworkServerManager.h"
#include "network/server/ServerReply.h"
#include "network/server/ServerSigning.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Which controller carries a request.
enum class ServerController {
  Shared,  // the one controller most requests share, made on first use
  Own,     // a controller made for this request and released with its reply
};

struct ServerRequest {
  enum class Kind {
    Form,       // form fields; POST body or GET query
    FormArray,  // multipart POST: the fields, then one part per array element under formKey
    Json,       // JSON body; the account server only gets these as GET without fields
  };
  Kind kind = Kind::Form;
  QString method;  // "post" sends a POST, anything else a GET
  QString path;    // after the base; its query already encoded (ServerQuery)
  QString base;    // scheme and host the path follows; empty for the account server's API base
  QJsonObject fields;
  QString formKey;
  QStringList formArray;
  ServerController controller = ServerController::Shared;
  // The most of its reply the request reads: small by default; the lists
  // (devices, members, shares, terminals, cameras, netdisk files and tasks)
  // declare theirs with ServerFrame::largeReply. A longer reply is cut off
  // where it passes the cap and fails as a transport error (-1103).
  qint64 maxReplyBytes = NetworkStreamController::kSmallReplyBytes;
  // The idle time-out of a form request in whole seconds; 0: the exchange's own.
  int timeoutSeconds = 0;
};

namespace ServerFrame {

// How this client names itself to the account server ("client", and "name" at
// sign-in).
inline const QString kMac = QStringLiteral("mac");

using ExchangeHandler = std::function<void(const ServerExchange &exchange)>;

// Sends the request on the main thread (hopping there when called from
// another thread) and calls handler once, on the main thread.
//
// The request belongs to the session it is sent in (SessionGeneration, taken
// here): a reply that lands after that session ended (a sign-out, 切换账号,
// leaving the device, and so a sign-in of someone else since) is dropped
// before anything reads it, and handler never runs. Every account-server and
// netdisk request goes through here, so no caller checks for itself.
void send(ServerRequest request, ExchangeHandler handler);

// Sends and decodes by the rule; the completion receives the outcome.
void send(ServerRequest request, ReplyRule rule, ServerCompletion completion);

// Calls the completion on the main thread, later, without sending anything.
void completeLater(ServerCompletion completion, ServerOutcome outcome);

inline ServerRequest post(const QString &path, QJsonObject fields, ServerController controller) {
  ServerRequest r;
  r.method = QStringLiteral("post");
  r.path = path;
  r.fields = std::move(fields);
  r.controller = controller;
  return r;
}

inline ServerRequest get(const QString &pathAndQuery, ServerController controller) {
  ServerRequest r;
  r.method = QStringLiteral("get");
  r.path = pathAndQuery;
  r.controller = controller;
  return r;
}

// The request with the cap of a list's answer: the exchange's whole limit.
inline ServerRequest largeReply(ServerRequest r) {
  r.maxReplyBytes = NetworkStreamController::kMaxReplyBytes;
  return r;
}

// Inserts a text field only when it is present.
void insertPresent(QJsonObject &fields, const QString &key, const std::optional<QString> &value);

}  // namespace ServerFrame

// Values from the session record and the deployment, read at each request.
namespace ServerEnvironment {

QString centerUrl();
ServerIdentity identity();
std::optional<QString> installationId();
std::optional<QString> currentAccessToken();
std::optional<QString> currentSn();
// The cloud-drive refresh token and lifetime of the current session record:
// type 0 Baidu, any other Tianyi.
std::optional<QString> currentThirdRefreshToken(int type);
qint64 currentThirdExpiresIn(int type);
std::optional<QString> hostName();
std::optional<QString> buildVersion();  // the full build number ("app_ver")
QString shortVersion();                 // the short version, such as 1.2.13

}  // namespace ServerEnvironment

// Short forms of the rules the request tables use.
namespace ServerRules {

inline ReplyRule make(ReplyRuleKind kind, DataTyping typing, QString success = ServerTexts::kGenericSuccess,
                      QString failure = ServerTexts::kGenericFailure) {
  ReplyRule rule;
  rule.kind = kind;
  rule.typing = typing;
  rule.success = std::move(success);
  rule.failure = std::move(failure);
  return rule;
}
inline ReplyRule generic(DataTyping typing = DataTyping::Object) {
  return make(ReplyRuleKind::Generic, typing);
}
inline ReplyRule operationTexts(QString success, QString failure, DataTyping typing = DataTyping::Object) {
  return make(ReplyRuleKind::OperationTexts, typing, std::move(success), std::move(failure));
}
inline ReplyRule operationTextsDefault(DataTyping typing = DataTyping::Object) {
  return make(ReplyRuleKind::OperationTexts, typing);
}
inline ReplyRule operationTextsNoData(QString success, QString failure) {
  return make(ReplyRuleKind::OperationTextsNoData, DataTyping::Object, std::move(success),
              std::move(failure));
}

}  // namespace ServerRules
