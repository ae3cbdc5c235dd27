// Feeds arbitrary bytes to the account server's reply rules, as the body of a
// good reply and as the body of a failed one: every rule and data typing must
// give exactly one outcome whose message is present (only the installation
// report may give the empty text) and whose data is nothing, an object or a
// list.

#include "FuzzReply.h"

using fuzzreply::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzreply::FuzzedReply reply(data, size);
  const ReplyRuleKind kinds[] = {
      ReplyRuleKind::Generic,     ReplyRuleKind::OperationTexts,     ReplyRuleKind::OperationTextsNoData,
      ReplyRuleKind::SignOnLogin, ReplyRuleKind::InstallationReport, ReplyRuleKind::FixedText};
  const DataTyping typings[] = {DataTyping::Object, DataTyping::ObjectOptional, DataTyping::List,
                                DataTyping::ListOptional};
  for (bool failed : {false, true}) {
    reply.setFailed(failed);
    for (ReplyRuleKind kind : kinds) {
      for (DataTyping typing : typings) {
        ReplyRule rule;
        rule.kind = kind;
        rule.typing = typing;
        rule.success = QStringLiteral("S");
        rule.failure = QStringLiteral("F");
        const ServerOutcome out = applyReplyRule(rule, reply.exchange);
        check(kind == ReplyRuleKind::InstallationReport || !out.message.isEmpty());
        check(out.data.isUndefined() || out.data.isObject() || out.data.isArray());
      }
    }
  }
  return 0;
}
