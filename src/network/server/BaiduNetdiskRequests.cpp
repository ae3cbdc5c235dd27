// Baidu netdisk folder creation and transfer tasks: every request carries
// the signed common fields and goes to the netdisk open-API host.
#include "network/server/BaiduFrame.h"
#include "network/server/BaiduReply.h"
#include "network/server/ServerFrame.h"

namespace {

// errnoRule takes two defaulted texts, and default arguments are lost when a function is stored in
// a Rule, which passes only the exchange. This wrapper supplies them; nasRule has a single
// parameter and needs none.
ServerOutcome defaultErrnoRule(const ServerExchange &exchange) {
  return BaiduReply::errnoRule(exchange);
}

// Values from 1 up are inserted; 0 and -1 leave the object untouched, so the key is absent rather
// than sent as zero.
void insertWhenPositive(QJsonObject &fields, const QString &key, qint64 value) {
  if (value > 0) fields.insert(key, value);
}

}  // namespace

void DRVNetworkServerManager::doBaiduCreateDirWithPath(const QString &path, ServerCompletion completion) {
  // "rtype" and "mode" are JSON numbers while "isdir" and "size" are strings; keep each type when
  // editing.
  const QJsonObject own{{QStringLiteral("path"), path},
                        {QStringLiteral("rtype"), 1},
                        {QStringLiteral("isdir"), QStringLiteral("1")},
                        {QStringLiteral("mode"), 1},
                        {QStringLiteral("size"), QStringLiteral("0")}};
  // The failure text is passed twice: the rule uses it for a refused or unreadable reply, and
  // sendSigned uses it when nothing could be signed.
  BaiduFrame::sendSigned(
      QStringLiteral("post"), QStringLiteral("/rest/2.0/xpan/file?method=create"), own,
      [](const ServerExchange &e) {
        // Without an "errmsg", errno 5 gives "新建目录失败, errno:5"; errno 0 gives the success text
        // with the whole reply.
        return BaiduReply::errnoRule(e, BaiduTexts::kCreateDirSuccess, BaiduTexts::kCreateDirFailure);
      },
      BaiduTexts::kCreateDirFailure, std::move(completion));
}

void DRVNetworkServerManager::doBaiduDownloadWithDevice_id(const QString &deviceId, qint64 type,
                                                           const BaiduDownloadOptions &options,
                                                           ServerCompletion completion) {
  // This "device_id" replaces the record's one from the common fields. "type" is sent even when it
  // is 0, unlike the status of the task requests below.
  QJsonObject own{{QStringLiteral("device_id"), deviceId}, {QStringLiteral("type"), type}};
  ServerFrame::insertPresent(own, QStringLiteral("fs_ids"), options.fs_ids);
  ServerFrame::insertPresent(own, QStringLiteral("source_path"), options.source_path);
  ServerFrame::insertPresent(own, QStringLiteral("selected_idx"), options.selected_idx);
  ServerFrame::insertPresent(own, QStringLiteral("sha1"), options.sha1);
  ServerFrame::insertPresent(own, QStringLiteral("save_path"), options.save_path);
  ServerFrame::insertPresent(own, QStringLiteral("task_name"), options.task_name);
  // The nas rule looks the number up in the errno table: 42603 without "errmsg" reads "百度请求失败,
  // 下载任务数超限".
  BaiduFrame::sendSigned(QStringLiteral("post"), QStringLiteral("/rest/2.0/xpan/nas?method=download"), own,
                         BaiduReply::nasRule, BaiduTexts::kFailure, std::move(completion));
}

void DRVNetworkServerManager::doBaiduUploadWithPathArray(const QString &list, const QString &savePath,
                                                         ServerCompletion completion) {
  // The list goes in as the text it arrives as, with no parsing here. No own "device_id" is set,
  // so the record's one from the common fields stays.
  const QJsonObject own{{QStringLiteral("list"), list}, {QStringLiteral("save_path"), savePath}};
  BaiduFrame::sendSigned(QStringLiteral("post"), QStringLiteral("/rest/2.0/xpan/nas?method=upload"), own,
                         BaiduReply::nasRule, BaiduTexts::kFailure, std::move(completion));
}

void DRVNetworkServerManager::doBaiduTaskQueryWithType(qint64 type, qint64 status,
                                                       ServerCompletion completion) {
  QJsonObject own{{QStringLiteral("type"), type}};
  insertWhenPositive(own, QStringLiteral("status"), status);
  // Raises the reply limit from the default kSmallReplyBytes to kMaxReplyBytes; the other requests
  // here keep the small one.
  BaiduFrame::sendSigned(QStringLiteral("get"), QStringLiteral("/rest/2.0/xpan/nas?method=progress"), own,
                         defaultErrnoRule, BaiduTexts::kFailure, std::move(completion),
                         NetworkStreamController::kMaxReplyBytes);
}

void DRVNetworkServerManager::doBaiduTaskOperateWithTask_id(qint64 taskId, const QString &deviceId,
                                                            qint64 action, ServerCompletion completion) {
  // All three fields are sent whatever their values, so an action of 0 still reaches the server.
  const QJsonObject own{{QStringLiteral("task_id"), taskId},
                        {QStringLiteral("device_id"), deviceId},
                        {QStringLiteral("action"), action}};
  // Uses the plain errno rule, not the nas one: 42602 without "errmsg" reads "百度请求失败, errno:42602"
  // instead of the table's text.
  BaiduFrame::sendSigned(QStringLiteral("get"), QStringLiteral("/rest/2.0/xpan/nas?method=operate"), own,
                         defaultErrnoRule, BaiduTexts::kFailure, std::move(completion));
}

void DRVNetworkServerManager::doBaiduTaskBatchWithDevice_id(const QString &deviceId, qint64 type,
                                                            qint64 status,
                                                            const std::optional<QString> &taskIds,
                                                            qint64 action, ServerCompletion completion) {
  // "type" and "action" are sent even at 0; only "status" and "task_ids" below are conditional,
  // which is why the object is not const.
  QJsonObject own{{QStringLiteral("device_id"), deviceId},
                  {QStringLiteral("type"), type},
                  {QStringLiteral("action"), action}};
  insertWhenPositive(own, QStringLiteral("status"), status);
  ServerFrame::insertPresent(own, QStringLiteral("task_ids"), taskIds);
  BaiduFrame::sendSigned(QStringLiteral("post"), QStringLiteral("/rest/2.0/xpan/nas?method=batch"), own,
                         defaultErrnoRule, BaiduTexts::kFailure, std::move(completion));
}
