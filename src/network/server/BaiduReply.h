#pragma once
// How Baidu's answers become the (data, message) pair a caller receives.
// Baidu does not use the account server's envelope: the OAuth endpoint
// answers with "error" and "error_description" on failure, the netdisk open
// API with a numeric "errno" (0 for success) and an optional "errmsg".
//
// A "reply object" is a body that decoded as a JSON object, also one that came
// with an HTTP error status. An empty "errmsg" or "error_description" counts
// as none, so that the message is never blank. Replies that lack what a rule reads (no numeric
// "errno") are failures with the rule's failure text; nothing here ever takes
// a malformed reply for success.
//
// Pure functions over a ServerExchange; any thread.

#include "network/server/ServerReply.h"

#include <QString>
#include <QtGlobal>

#include <span>

namespace BaiduTexts {
inline const QString kSuccess = QStringLiteral("百度请求成功");
inline const QString kFailure = QStringLiteral("百度请求失败");
inline const QString kCreateDirSuccess = QStringLiteral("新建目录成功");
inline const QString kCreateDirFailure = QStringLiteral("新建目录失败");
// The message of an expired authorisation in the user information reply; the
// Baidu screens look for it to ask the user to authorise again.
inline const QString kAuthExpired = QStringLiteral("-6");
inline constexpr qint64 kAuthExpiredErrno = -6;
// What follows ", errno:" when the OAuth endpoint refuses without a text
// "error_description": the endpoint sends no number of its own.
inline constexpr qint64 kOAuthRefusedErrno = -1;
}  // namespace BaiduTexts

namespace BaiduReply {

struct NasErrnoRow {
  qint64 errnoValue;
  const char *text;  // UTF-8
};

// The transfer ("nas") errno texts, in the order Baidu documents them.
std::span<const NasErrnoRow> nasErrnoTable();
// The table's text, or the number in decimal for an errno outside it.
QString nasErrnoText(qint64 errnoValue);

// The OAuth code exchange: a reply without "error" is handed whole with
// "百度请求成功"; one with "error" gives its text "error_description", else
// "百度请求失败, errno:-1".
ServerOutcome tokenRule(const ServerExchange &exchange);

// The errno rule: "errno" 0 hands the whole reply with success; another
// number gives the reply's text "errmsg", else failure + ", errno:" + n.
ServerOutcome errnoRule(const ServerExchange &exchange, const QString &success = BaiduTexts::kSuccess,
                        const QString &failure = BaiduTexts::kFailure);

// The user information request: as errnoRule, except that errno -6 gives
// "-6" whatever "errmsg" says, and a transport failure is told by its body:
// one that parses as an object with errno -6 gives "-6", any other body
// "百度请求失败, code:" + n, no body at all "请检查服务器".
ServerOutcome userInfoRule(const ServerExchange &exchange);

// The transfer requests: as errnoRule with the default texts, except that an
// errno without "errmsg" gives "百度请求失败, " + nasErrnoText(errno).
ServerOutcome nasRule(const ServerExchange &exchange);

}  // namespace BaiduReply
