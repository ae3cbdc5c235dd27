// Feeds arbitrary bytes to the account server's reply rules, as the body of a
// good reply and as the body of a failed one: every rule and data typing must
// give exactly one outcome whose message is present (only the installation
// report may give the empty text) and whose data is nothing, an object or a
// list.

#include "network/server/ServerReply.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  ServerExchange exchange;
  if (doc.isObject())
    exchange.body = doc.object();
  else if (doc.isArray())
    exchange.body = doc.array();
  const ReplyRuleKind kinds[] = {ReplyRuleKind::A, ReplyRuleKind::B, ReplyRuleKind::C,
                                 ReplyRuleKind::D, ReplyRuleKind::E, ReplyRuleKind::F};
  const DataTyping typings[] = {DataTyping::Object, DataTyping::ObjectOptional, DataTyping::List,
                                DataTyping::ListOptional};
  for (bool failed : {false, true}) {
    exchange.transportFailed = failed;
    exchange.transportCode = failed ? -1011 : 0;
    exchange.failedBody = failed ? bytes : QByteArray();
    for (ReplyRuleKind kind : kinds) {
      for (DataTyping typing : typings) {
        ReplyRule rule;
        rule.kind = kind;
        rule.typing = typing;
        rule.success = QStringLiteral("S");
        rule.failure = QStringLiteral("F");
        const ServerOutcome out = applyReplyRule(rule, exchange);
        check(kind == ReplyRuleKind::E || !out.message.isEmpty());
        check(out.data.isUndefined() || out.data.isObject() || out.data.isArray());
      }
    }
  }
  return 0;
}
