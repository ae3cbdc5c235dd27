// Notebooks and fast folders.
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/files/FileManagerRequest.h"
#include "network/Manager/files/NetworkFileManager.h"

using namespace filemanager;

namespace {

const DeviceTexts kPlainShort = DeviceText::plain(FailureForm::Short);

DeviceRequest note(const char *method, const DeviceParams &params) {
  return request(NetworkFileManager::kNotePath, QString::fromUtf8(method), params, kPlainShort);
}

// One note goes as its identifier alone, several (or none) as the list.
QJsonValue noteIds(const std::optional<QJsonArray> &nids) {
  if (!nids) return QJsonValue(QJsonValue::Undefined);
  if (nids->size() == 1) return nids->first();
  return *nids;
}

DeviceRequest fastFolder(DeviceParams params, const DeviceTexts &texts) {
  params.set("client", "mac");
  return request(NetworkFileManager::kFastFolderPath, QStringLiteral("shortcutdir"), params, texts);
}

}  // namespace

// ---- Notebooks --------------------------------------------------------------------

void NetworkFileManager::doFetcherNotebookListWithArea(const QJsonValue &area, const QString &pattern,
                                                       DataCompletion done) {
  DeviceParams params = DeviceParams().set("area", area);
  if (!pattern.isEmpty()) params.set("pattern", pattern);
  DeviceCall::start(note("list", params), DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doDeleteNotebookWithNid(const std::optional<QJsonArray> &nids, DataCompletion done) {
  DeviceCall::start(note("delete", DeviceParams().set("nid", noteIds(nids))), DeviceCall::replyData,
                    std::move(done));
}

void NetworkFileManager::doShareNotebookWithNid(const QJsonValue &nid, const QJsonValue &users,
                                                DataCompletion done) {
  DeviceCall::start(note("share", DeviceParams().set("nid", nid).set("to_user", users)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doTopNotebookWithNid(const QJsonValue &nid, const QJsonValue &cmd,
                                              DataCompletion done) {
  DeviceCall::start(note("top", DeviceParams().set("nid", nid).set("cmd", cmd)), DeviceCall::replyData,
                    std::move(done));
}

void NetworkFileManager::doMoveNotebookWithNid(const std::optional<QJsonArray> &nids,
                                               const QJsonValue &toArea, DataCompletion done) {
  // No "cmd" here, so the ordinary 40 s time-out applies.
  DeviceCall::start(note("move", DeviceParams().set("nid", noteIds(nids)).set("to_area", toArea)),
                    DeviceCall::replyData, std::move(done));
}

// ---- Fast folders -------------------------------------------------------------------

void NetworkFileManager::doFetcherFastFolderWithCompletion(RecordsCompletion done) {
  auto decode = [](const QJsonObject &reply) -> std::optional<FileRecords> {
    return decodeFileListWithFileArray(reply.value(QStringLiteral("data")));
  };
  DeviceCall::start(
      fastFolder(DeviceParams().set("cmd", "list"), {QStringLiteral("获取文件列表成功"),
                                                     QStringLiteral("获取文件列表失败"), FailureForm::Short}),
      decode, std::move(done));
}

void NetworkFileManager::doAddFastFolderWithFid(std::optional<qint64> fid, DataCompletion done) {
  DeviceCall::start(fastFolder(DeviceParams().set("cmd", "add").set("fid", fid), kPlainShort),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doRemoveFastFolderWithSid(std::optional<qint64> sid, DataCompletion done) {
  DeviceCall::start(fastFolder(DeviceParams().set("cmd", "remove").set("sid", sid), kPlainShort),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doDragFastFolderWithSid(std::optional<qint64> sid, std::optional<qint64> upSid,
                                                 std::optional<qint64> downSid, DataCompletion done) {
  const DeviceParams params =
      DeviceParams().set("cmd", "drag").set("sid", sid).set("up_sid", upSid).set("down_sid", downSid);
  DeviceCall::start(fastFolder(params, kPlainShort), DeviceCall::replyData, std::move(done));
}
