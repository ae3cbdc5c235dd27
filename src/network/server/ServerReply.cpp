/*
 * Turns an exchange into the data and message that a completion receives. applyReplyRule sorts it
 * into an accepted, refused or malformed reply, a transport failure or a body that is no object,
 * and the rule supplies texts, data typing and optional hooks. A refusal other than FixedText
 * tries the onRefusal hook first, then the error table, then the rule's fallback text.
 */
#include "network/server/ServerReply.h"

#include "network/API/streamcontroller/TransportError.h"
#include "network/server/ServerErrorTable.h"
#include "utils/JsonNumber.h"

#include <QJsonArray>

namespace {

using namespace ServerTexts;

QString successText(const ReplyRule &rule) {
  switch (rule.kind) {
    case ReplyRuleKind::Generic:
      return kGenericSuccess;
    case ReplyRuleKind::OperationTexts:
    case ReplyRuleKind::OperationTextsNoData:
      return rule.success;
    case ReplyRuleKind::SignOnLogin:
      return kLoginSuccess;
    case ReplyRuleKind::InstallationReport:
      return kReportSuccess;
    case ReplyRuleKind::FixedText:
      return kAdminUnknown;
  }
  return kGenericSuccess;
}

// The failure prefix of the rules that fall back to their own text.
QString failureText(const ReplyRule &rule) {
  switch (rule.kind) {
    case ReplyRuleKind::Generic:
      return kGenericFailure;
    case ReplyRuleKind::OperationTexts:
    case ReplyRuleKind::OperationTextsNoData:
      return rule.failure;
    case ReplyRuleKind::SignOnLogin:
      return kLoginFailure;
    case ReplyRuleKind::InstallationReport:
      return QString();
    case ReplyRuleKind::FixedText:
      return kAdminUnknown;
  }
  return kGenericFailure;
}

// The message of a refusal that has no table text of its own (or -40000).
QString fallbackText(const ReplyRule &rule, qint64 code, bool hasCode, const QJsonValue &msg) {
  switch (rule.kind) {
    case ReplyRuleKind::Generic:
      return kGenericFailure;
    case ReplyRuleKind::InstallationReport:
      // Only codes without a table text and -40000 get this far, so the message is the table's
      // text for -40000 and empty otherwise.
      return hasCode ? serverErrorMessage(code) : QString();
    case ReplyRuleKind::FixedText:
      return kAdminUnknown;
    case ReplyRuleKind::OperationTexts:
    case ReplyRuleKind::OperationTextsNoData:
    case ReplyRuleKind::SignOnLogin:
      break;
  }
  const QString f = failureText(rule);
  // An ASCII comma joins the two: 发送反馈失败 with msg "busy" gives 发送反馈失败,busy. A msg that is not a
  // string is left out.
  return msg.isString() ? f + QLatin1Char(',') + msg.toString() : f;
}

QString transportMessage(const ReplyRule &rule, qint64 code) {
  // A prefix set on the rule wins over the kind, and so also over the special no-network texts
  // below.
  if (!rule.transportPrefix.isEmpty()) return serverTransportText(rule.transportPrefix, code);
  switch (rule.kind) {
    case ReplyRuleKind::SignOnLogin:
      return code == kNoNetworkCode ? kCheckNetwork : serverTransportText(kLoginFailure, code);
    case ReplyRuleKind::InstallationReport:
      // failureText is empty for this kind, so the sign-in prefix stands in for it.
      return code == kNoNetworkCode ? kReportNoNetwork : serverTransportText(kLoginFailure, code);
    default:
      return serverTransportText(failureText(rule), code);
  }
}

bool isListOfObjects(const QJsonValue &value) {
  if (!value.isArray()) return false;
  // An empty array passes, since no element fails the test.
  for (const QJsonValue &item : value.toArray()) {
    if (!item.isObject()) return false;
  }
  return true;
}

// The typed data of a successful reply, or nullopt when required data is missing.
std::optional<QJsonValue> typedData(DataTyping typing, const QJsonValue &data) {
  switch (typing) {
    case DataTyping::Object:
      return data.isObject() ? std::optional<QJsonValue>(data) : std::nullopt;
    case DataTyping::ObjectOptional:
      // Undefined inside a filled optional means success without data, whereas nullopt makes the
      // caller treat the reply as malformed.
      return data.isObject() ? data : QJsonValue(QJsonValue::Undefined);
    case DataTyping::List:
      return isListOfObjects(data) ? std::optional<QJsonValue>(data) : std::nullopt;
    case DataTyping::ListOptional:
      return isListOfObjects(data) ? data : QJsonValue(QJsonValue::Undefined);
  }
  return std::nullopt;
}

ServerOutcome malformed(const ReplyRule &rule) {
  return {QJsonValue::Undefined, failureText(rule)};
}

ServerOutcome acceptedReply(const ReplyRule &rule, const QJsonObject &reply) {
  // Returns before the data is looked at, so a missing or odd data field cannot fail the reply,
  // and onSuccess is not called.
  if (rule.kind == ReplyRuleKind::OperationTextsNoData) return {QJsonArray(), rule.success};
  const std::optional<QJsonValue> data = typedData(rule.typing, reply.value(QLatin1String("data")));
  if (!data) return malformed(rule);
  // The hook replaces the whole outcome, message included. It runs after the type check, but with
  // an optional typing its data may still be Undefined.
  if (rule.onSuccess) return rule.onSuccess(reply, *data);
  return {*data, successText(rule)};
}

ServerOutcome refusedReply(const ReplyRule &rule, const QJsonObject &reply) {
  if (rule.kind == ReplyRuleKind::FixedText) return {reply, kAdminUnknown};
  const QJsonObject error = reply.value(QLatin1String("error")).toObject();
  const std::optional<qint64> code = serverIntegerValue(error.value(QLatin1String("code")));
  // A missing or unconvertible code skips both hook and table and ends in the fallback text.
  if (code && rule.onRefusal) {
    if (std::optional<QString> text = rule.onRefusal(*code)) return {QJsonValue::Undefined, *text};
  }
  const QString table = code ? serverErrorMessage(*code) : QString();
  // A non-empty table text implies that code is set, so reading it is valid. Code -45005 returns
  // 设备离线 here, while -40000 goes on to the fallback despite its own row.
  if (!table.isEmpty() && *code != kServerUnknownFailureCode) return {QJsonValue::Undefined, table};
  return {QJsonValue::Undefined,
          fallbackText(rule, code.value_or(0), code.has_value(), error.value(QLatin1String("msg")))};
}

}  // namespace

std::optional<qint64> serverIntegerValue(const QJsonValue &value) {
  return JsonNumber::toWhole<qint64>(value);
}

// The host, connection and lost-connection cases name the cause without a number; the others end
// in the code, so an unlisted code 42 with prefix "P" gives "P, code:42".
QString serverTransportText(const QString &prefix, qint64 code) {
  switch (code) {
    case TransportError::kCannotFindHost:
    case TransportError::kCannotConnectToHost:
    case TransportError::kNotConnectedToInternet:
      return prefix + QStringLiteral("，") + kCannotReachServer;
    case TransportError::kNetworkConnectionLost:
      return prefix + QStringLiteral("，") + kConnectionLost;
    case TransportError::kDataLengthExceedsMaximum:
      return prefix + QStringLiteral("，") + kReplyTooLarge + QStringLiteral(", code:") +
             QString::number(code);
    default:
      return prefix + QStringLiteral(", code:") + QString::number(code);
  }
}

ServerOutcome applyReplyRule(const ReplyRule &rule, const ServerExchange &exchange) {
  if (exchange.body.isObject()) {
    const QJsonObject reply = exchange.body.toObject();
    const QJsonValue result = reply.value(QLatin1String("result"));
    // Only a JSON boolean counts; a result of 1 or "true" is malformed.
    if (!result.isBool()) return malformed(rule);
    return result.toBool() ? acceptedReply(rule, reply) : refusedReply(rule, reply);
  }
  // Reached only when the body is not an object, so an object reply is judged by its content even
  // if a transport failure came with it.
  if (exchange.transportFailed)
    return {QJsonValue::Undefined, transportMessage(rule, exchange.transportCode)};
  // The transport succeeded, but the body is something else than an object, such as an array.
  return {QJsonValue::Undefined, kCheckServer};
}
