#pragma once
// The account server's reply envelope and the reply rules that turn one
// exchange into the (data, message) pair a caller receives.
//
// Envelope: {"result": Boolean, "data": object or list, "error": {"code":
// negative integer, "msg": text}}. A failed HTTP status whose body is an
// envelope is read like a 2xx reply.
//
// Malformed replies are never taken as success: a missing or non-Boolean
// "result", or data of the wrong type where an operation requires it, give the
// rule's failure text without a server message. Pure functions, any thread.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// What one exchange brought back, in terms independent of the HTTP layer.
struct ServerExchange {
  QJsonValue body;               // the decoded reply body; Undefined when there is none
  bool transportFailed = false;  // the exchange failed (status, TLS, time-out, ...)
  qint64 transportCode = 0;      // the failure's platform code (-1001 time-out, -1009 offline, ...)
  QByteArray failedBody;         // the raw body of a failed response, when one came
};

// What a caller receives: data (Undefined for nothing, else an object or a
// list) and a message that is never missing.
struct ServerOutcome {
  QJsonValue data;
  QString message;
};

enum class ReplyRuleKind {
  Generic,               // generic texts ("请求成功", "请求失败")
  OperationTexts,        // the operation's own success and failure texts
  OperationTextsNoData,  // as OperationTexts; success hands an empty list and "data" is not read
  SignOnLogin,           // the sign-on-ticket login's texts
  InstallationReport,    // the installation report's texts
  FixedText,             // one fixed text whatever happens (the administrator check)
};

enum class DataTyping {
  Object,          // "data" must be an object
  ObjectOptional,  // an object when it is one, else nothing
  List,            // "data" must be a list of objects
  ListOptional,    // a list of objects when it is one, else nothing
};

struct ReplyRule {
  ReplyRuleKind kind = ReplyRuleKind::Generic;
  QString success;  // S under B and C
  QString failure;  // F under B and C
  DataTyping typing = DataTyping::Object;
  // A few operations read more than the envelope. onSuccess runs when "result"
  // is true and "data" has its type; its outcome replaces the rule's.
  std::function<ServerOutcome(const QJsonObject &reply, const QJsonValue &data)> onSuccess;
  // Runs when "result" is false and "error" carries an integer code; a text it
  // returns replaces the rule's failure message.
  std::function<std::optional<QString>(qint64 code)> onRefusal;
  // Replaces the rule's transport prefix; the text is prefix + ", code:" + n.
  QString transportPrefix;
};

// Fixed texts shared by the rules.
namespace ServerTexts {
inline const QString kGenericSuccess = QStringLiteral("请求成功");
inline const QString kGenericFailure = QStringLiteral("请求失败");
inline const QString kCheckServer = QStringLiteral("请检查服务器");
inline const QString kLoginSuccess = QStringLiteral("登录服务器成功");
inline const QString kLoginFailure = QStringLiteral("登录服务器失败");
inline const QString kCheckNetwork = QStringLiteral("请检查网络");
inline const QString kReportSuccess = QStringLiteral("ok");
inline const QString kReportNoNetwork = QStringLiteral("网络不通，请检查原因");
inline const QString kAdminUnknown = QStringLiteral("无法判断是否管理员");
inline constexpr qint64 kNoNetworkCode = -1009;
inline const QString kCannotReachServer = QStringLiteral("无法连接服务器，请检查网络或稍后重试");
inline const QString kConnectionLost = QStringLiteral("与服务器的连接已断开，请稍后重试");
inline const QString kReplyTooLarge = QStringLiteral("服务器的回复过大，已停止接收");
}  // namespace ServerTexts

// Reads an integer code: a JSON number without a fraction. A code sent as
// text, or any other value, gives nothing.
std::optional<qint64> serverIntegerValue(const QJsonValue &value);

// prefix + ", code:" + n; when the server could not be reached at all (no
// route, refused, no such host, connection lost, no network) the reason is
// said in words instead, prefix + "，" + the reason: a bare code tells the
// user nothing. A reply over its size cap (-1103) says so, with its code.
QString serverTransportText(const QString &prefix, qint64 code);

ServerOutcome applyReplyRule(const ReplyRule &rule, const ServerExchange &exchange);
