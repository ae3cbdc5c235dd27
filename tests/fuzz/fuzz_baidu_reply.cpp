// Feeds arbitrary bytes to the Baidu reply rules, as the body of a good reply
// and as the body of a failed one: every rule must give exactly one outcome
// with a message, and data only as the whole reply object. The entries of a
// "list" become file records or are skipped, never half-made; so do the
// entries of the task lists become tasks (every required field present).

#include "FuzzReply.h"

#include "network/Manager/files/FileAttributeInfo.h"
#include "network/server/BaiduReply.h"
#include "network/server/DRVNetworkServerManager.h"
#include "ui/model/baidu/BaiduPorts.h"
#include "ui/model/baidu/BaiduTaskInfo.h"

using fuzzreply::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzreply::FuzzedReply reply(data, size);
  const ServerExchange &exchange = reply.exchange;
  for (bool failed : {false, true}) {
    reply.setFailed(failed);
    const ServerOutcome outcomes[] = {BaiduReply::tokenRule(exchange), BaiduReply::errnoRule(exchange),
                                      BaiduReply::userInfoRule(exchange), BaiduReply::nasRule(exchange)};
    for (const ServerOutcome &out : outcomes) {
      check(!out.message.isEmpty());
      check(out.data.isUndefined() || (out.data.isObject() && out.data == exchange.body));
    }
  }
  for (const QJsonValue &entry : reply.doc.object().value(QLatin1String("list")).toArray()) {
    const auto record = DRVNetworkServerManager::getBaiduFileAttributeInfoWithDic(entry.toObject());
    check(!record || (record->fileName && record->fileType && record->fileIcon && record->fileSize));
  }
  for (const QJsonValue &list :
       {reply.doc.object().value(QLatin1String("list")), QJsonValue(reply.doc.array())}) {
    const QJsonArray entries = list.toArray();
    for (const BaiduTaskInfo &task : parseBaiduCloudTasks(entries, 1))
      check(task.type == 1 && task.task_id && task.name && task.mtime && !task.path);
    for (const BaiduTaskInfo &task : parseBaiduDeviceTasks(entries, 2))
      check(task.type == 2 && task.task_id && task.id && task.errno_ && !task.ctime);
    check(parseBaiduCloudTasks(entries, 1).size() <= kMaxTaskEntries);
  }
  // The numbers the Baidu screens read from a reply: refused beyond 64 bits.
  for (const char *key : {"expires_in", "oauth_valid", "vip_type", "errno"})
    baidu::intValue(reply.doc.object(), key);
  return 0;
}
