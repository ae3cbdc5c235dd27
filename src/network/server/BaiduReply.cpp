/*
 * Turns a finished exchange into data plus a user-facing message. Each rule first checks for a
 * JSON object body and otherwise reports a transport or server failure; then it reads the field
 * that decides success. Success hands on the whole reply, while failures carry Undefined data and
 * a text. The errno and nas rules share one path for refusals and differ in the fallback text they
 * give it.
 */
#include "network/server/BaiduReply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace BaiduReply {
namespace {

using namespace BaiduTexts;

// Keep the array size equal to the number of rows: a larger size would add zero-filled rows with
// errno 0 and a null text.
constexpr std::array<NasErrnoRow, 10> kNasErrnoRows{{
    {42601, "路由器quota满"},
    {42602, "设备不在线"},
    {42603, "下载任务数超限"},
    {42604, "bt文件数超限"},
    {42605, "批量文件数超限"},
    {42606, "添加远程下载任务失败"},
    {42610, "网盘容量已满"},
    {42611, "超过上传任务数上限"},
    {42620, "部分任务失败"},
    {-7, "文件或目录名错误或无权访问"},
}};

QString errnoSuffix(const QString &failure, qint64 errnoValue) {
  return failure + QStringLiteral(", errno:") + QString::number(errnoValue);
}

// The outcome when no reply object came: "请检查服务器" without a failure,
// else failure + ", code:" + n.
ServerOutcome withoutReply(const ServerExchange &exchange, const QString &failure) {
  // A body that is not an object, such as an array, lands here even when the transport succeeded;
  // there is then no transport code to show.
  if (!exchange.transportFailed) return {QJsonValue::Undefined, ServerTexts::kCheckServer};
  return {QJsonValue::Undefined, serverTransportText(failure, exchange.transportCode)};
}

// The message of a non-zero errno: the reply's own text when it sends one.
template <typename Fallback>
ServerOutcome refused(const QJsonObject &reply, qint64 errnoValue, Fallback fallback) {
  // An empty text would leave the user with a blank message: it counts as none.
  const QJsonValue message = reply.value(QLatin1String("errmsg"));
  if (message.isString() && !message.toString().isEmpty()) return {QJsonValue::Undefined, message.toString()};
  // The fallback is called only when needed, so the errno text is not built when the reply brings
  // its own.
  return {QJsonValue::Undefined, fallback(errnoValue)};
}

// The errno of a reply object, or nothing when it has no integer "errno".
std::optional<qint64> errnoOf(const QJsonObject &reply) {
  return serverIntegerValue(reply.value(QLatin1String("errno")));
}

}  // namespace

std::span<const NasErrnoRow> nasErrnoTable() {
  return kNasErrnoRows;
}

QString nasErrnoText(qint64 errnoValue) {
  for (const NasErrnoRow &row : kNasErrnoRows) {
    if (row.errnoValue == errnoValue) return QString::fromUtf8(row.text);
  }
  // The number itself is the text for an unlisted errno: 42607 gives "42607".
  return QString::number(errnoValue);
}

ServerOutcome tokenRule(const ServerExchange &exchange) {
  if (!exchange.body.isObject()) return withoutReply(exchange, kFailure);
  const QJsonObject reply = exchange.body.toObject();
  // The presence of the key decides, not its value: a reply with "error" set to null is still a
  // refusal.
  if (!reply.contains(QLatin1String("error"))) return {reply, kSuccess};
  const QJsonValue description = reply.value(QLatin1String("error_description"));
  if (description.isString() && !description.toString().isEmpty())
    return {QJsonValue::Undefined, description.toString()};
  return {QJsonValue::Undefined, errnoSuffix(kFailure, kOAuthRefusedErrno)};
}

ServerOutcome errnoRule(const ServerExchange &exchange, const QString &success, const QString &failure) {
  if (!exchange.body.isObject()) return withoutReply(exchange, failure);
  const QJsonObject reply = exchange.body.toObject();
  const std::optional<qint64> errnoValue = errnoOf(reply);
  // A missing errno must not be read as 0, which would mean success; the message is the bare
  // failure text without a number.
  if (!errnoValue) return {QJsonValue::Undefined, failure};
  if (*errnoValue == 0) return {reply, success};
  // Capturing failure by reference is enough because refused calls the lambda before it returns.
  return refused(reply, *errnoValue, [&](qint64 n) { return errnoSuffix(failure, n); });
}

ServerOutcome userInfoRule(const ServerExchange &exchange) {
  if (exchange.body.isObject()) {
    // Tested before errnoRule, which would prefer the reply's "errmsg" to "-6". An absent errno
    // compares unequal to -6 and falls through.
    if (errnoOf(exchange.body.toObject()) == kAuthExpiredErrno) return {QJsonValue::Undefined, kAuthExpired};
    return errnoRule(exchange);
  }
  if (!exchange.transportFailed || exchange.failedBody.isEmpty())
    return {QJsonValue::Undefined, ServerTexts::kCheckServer};
  // Text that is not valid JSON gives a null document, so isObject fails and the transport code is
  // reported below.
  const QJsonDocument document = QJsonDocument::fromJson(exchange.failedBody);
  if (document.isObject() && errnoOf(document.object()) == kAuthExpiredErrno)
    return {QJsonValue::Undefined, kAuthExpired};
  return {QJsonValue::Undefined, serverTransportText(kFailure, exchange.transportCode)};
}

ServerOutcome nasRule(const ServerExchange &exchange) {
  if (!exchange.body.isObject()) return withoutReply(exchange, kFailure);
  const QJsonObject reply = exchange.body.toObject();
  const std::optional<qint64> errnoValue = errnoOf(reply);
  if (!errnoValue) return {QJsonValue::Undefined, kFailure};
  if (*errnoValue == 0) return {reply, kSuccess};
  return refused(reply, *errnoValue,
                 [](qint64 n) { return kFailure + QStringLiteral(", ") + nasErrnoText(n); });
}

}  // namespace BaiduReply
