#pragma once
// The device's reply envelope and error codes, shared by the demo device's
// handlers: {"result": true, "data": ...} or
// {"result": false, "error": {"code": <negative>, "msg": <text>}}.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace demo {

namespace code {
constexpr int kFailed = -40000;         // unreadable request, unknown method
constexpr int kSession = -40001;        // missing, unknown or expired session
constexpr int kBadParams = -40002;      // a parameter missing or of the wrong kind
constexpr int kDenied = -40003;         // a path outside the root folder
constexpr int kNotFound = -40004;       // no such file or folder
constexpr int kExists = -40005;         // the target already exists
constexpr int kNoUser = -41001;         // local login: unknown user
constexpr int kWrongPassword = -41002;  // local login: wrong password
constexpr int kUnknownUpload = -42010;  // a chunk for an upload the device does not know
constexpr int kNested = -42027;         // a folder moved or copied into itself
constexpr int kTooMany = -40030;        // too many failed attempts: wait, then try again
}  // namespace code

inline QJsonObject success(const QJsonValue &data = QJsonValue::Undefined) {
  QJsonObject reply{{QStringLiteral("result"), true}};
  if (!data.isUndefined()) reply.insert(QStringLiteral("data"), data);
  return reply;
}

// The device's own texts for its codes.
inline QString messageFor(int errorCode) {
  switch (errorCode) {
    case code::kSession:
      return QStringLiteral("登录已失效");
    case code::kBadParams:
      return QStringLiteral("参数错误");
    case code::kDenied:
      return QStringLiteral("权限拒绝");
    case code::kNotFound:
      return QStringLiteral("文件不存在");
    case code::kExists:
      return QStringLiteral("目标文件已存在");
    case code::kNoUser:
      return QStringLiteral("用户不存在");
    case code::kWrongPassword:
      return QStringLiteral("用户密码错误");
    case code::kUnknownUpload:
      return QStringLiteral("上传任务不存在");
    case code::kNested:
      return QStringLiteral("文件夹嵌套 非法操作");
    case code::kTooMany:
      return QStringLiteral("请求太频繁");
    default:
      return QStringLiteral("请求失败");
  }
}

inline QJsonObject failure(int errorCode, const QString &msg = QString()) {
  return {{QStringLiteral("result"), false},
          {QStringLiteral("error"),
           QJsonObject{{QStringLiteral("code"), errorCode},
                       {QStringLiteral("msg"), msg.isEmpty() ? messageFor(errorCode) : msg}}}};
}

// A place in the safe box asked by a session that has not opened it.
inline QJsonObject safeBoxClosed() {
  return failure(code::kDenied, QStringLiteral("保险箱尚未登录"));
}

// A parameter that must be a list of texts; nothing for any other value.
inline std::optional<QStringList> textList(const QJsonValue &value) {
  if (!value.isArray()) return std::nullopt;
  QStringList out;
  for (const QJsonValue &v : value.toArray()) {
    if (!v.isString()) return std::nullopt;
    out << v.toString();
  }
  return out;
}

// A handler's outcome: the reply, or an error code with its text.
struct DemoError {
  int code;
  QString msg;
};

}  // namespace demo
