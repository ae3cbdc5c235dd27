// Notebooks and fast folders.
#include "common/DRVGlobalInfo.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/call/DeviceSession.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/files/FileManagerRequest.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "utils/StringExtended.h"

using namespace filemanager;

namespace {

// Sends the notebook and fast-folder requests of the file manager. Most methods build a
// DeviceRequest through note or fastFolder and pass it to DeviceCall::start with a reader for the
// reply and the caller's completion. Fetching a note's content and saving a note go another way:
// they put the address together from noteBaseUrl and use NetworkStreamController. Without a device
// address both call the completion at once with two empty values. Saving then rejoins the common
// path, because DeviceCall::decide judges its reply.
const DeviceTexts kPlainShort = DeviceText::plain(FailureForm::Short);

// Fixes the path and the short plain texts. doSaveNotebookWithText uses the result just as rules
// for reading a reply and never starts it.
DeviceRequest note(const char *method, const DeviceParams &params) {
  return request(NetworkFileManager::kNotePath, QString::fromUtf8(method), params, kPlainShort);
}

// One note goes as its identifier alone, several (or none) as the list.
QJsonValue noteIds(const std::optional<QJsonArray> &nids) {
  // No list gives Undefined, which stays distinct from an empty list, returned as []. With
  // identifiers, [7] becomes 7 and [7, 8] stays [7, 8].
  if (!nids) return QJsonValue(QJsonValue::Undefined);
  if (nids->size() == 1) return nids->first();
  return *nids;
}

// Takes params by value, so "client" is added to its own copy and the fast-folder calls below need
// not set it.
DeviceRequest fastFolder(DeviceParams params, const DeviceTexts &texts) {
  params.set("client", "mac");
  return request(NetworkFileManager::kFastFolderPath, QStringLiteral("shortcutdir"), params, texts);
}

}  // namespace

// ---- Notebooks --------------------------------------------------------------------

void NetworkFileManager::doFetcherNotebookListWithArea(const QJsonValue &area, const QString &pattern,
                                                       DataCompletion done) {
  DeviceParams params = DeviceParams().set("area", area);
  // A null pattern counts as empty too, so the request then has no pattern at all rather than a
  // blank one.
  if (!pattern.isEmpty()) params.set("pattern", pattern);
  DeviceCall::start(DeviceCall::largeReply(note("list", params)), DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doDeleteNotebookWithNid(const std::optional<QJsonArray> &nids, DataCompletion done) {
  DeviceCall::start(note("delete", DeviceParams().set("nid", noteIds(nids))), DeviceCall::replyData,
                    std::move(done));
}

// The nid goes out as given, without noteIds, so the caller decides its shape;
// doTopNotebookWithNid does the same.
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

namespace {

// The current session's device address, or nothing before sign-in.
std::optional<QString> noteBaseUrl() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // No record, no address and an empty address all end as nothing, so callers need a single test
  // before building a URL.
  if (!record || !record->baseUrl() || record->baseUrl()->isEmpty()) return std::nullopt;
  return *record->baseUrl();
}

}  // namespace

void NetworkFileManager::doFetcherNotebookContentWithNid(const QString &nid, NoteContentCompletion done) {
  const std::optional<QString> base = noteBaseUrl();
  if (!base) {
    // Neither text nor error is passed, so a completion must cope with both being absent.
    if (done) done(std::nullopt, std::nullopt);
    return;
  }
  // Both values are encoded because a "&" or "=" inside them would otherwise break the query
  // apart. An unknown session becomes an empty text and the request still goes out.
  const QString url = *base + kNotePath + QStringLiteral("/content?session=") +
                      StringExtended::urlencode(DeviceSession::sessionFor(*base).value_or(QString())) +
                      QStringLiteral("&nid=") + StringExtended::urlencode(nid);
  NetworkStreamController::initURLForSmallDownloadSession()->startSmallDownloadData(
      url, nullptr,
      [done = std::move(done)](std::optional<QByteArray> text, std::optional<TransportError> error) {
        if (done) done(std::move(text), std::move(error));
      });
}

void NetworkFileManager::doSaveNotebookWithText(const QByteArray &text, qint64 area,
                                                const std::optional<QString> &nid, DataCompletion done) {
  const std::optional<QString> base = noteBaseUrl();
  if (!base) {
    if (done) done(std::nullopt, std::nullopt);
    return;
  }
  QJsonObject fields{{QStringLiteral("name"), QStringLiteral("note.txt")}, {QStringLiteral("area"), area}};
  // A missing session leaves the field out, whereas doFetcherNotebookContentWithNid keeps the
  // parameter.
  if (const std::optional<QString> session = DeviceSession::sessionFor(*base))
    fields.insert(QStringLiteral("session"), *session);
  if (nid) fields.insert(QStringLiteral("nid"), *nid);
  // With a nid the address ends in "/update", without one in "/create"; rules below makes the same
  // choice and must stay in step.
  const QString url = *base + kNotePath + (nid ? QStringLiteral("/update") : QStringLiteral("/create"));
  // The reply is read by the same rules as every device reply of this manager.
  const DeviceRequest rules = note(nid ? "update" : "create", DeviceParams());
  NetworkStreamController::initHTTPSession()->startUploadData(
      text, url, QStringLiteral("file"), fields, nullptr,
      [rules, done = std::move(done)](std::optional<QJsonValue> reply, std::optional<TransportError> error) {
        const DeviceCall::Outcome outcome = DeviceCall::decide(rules, reply, error);
        if (!done) return;
        if (!outcome.successReply) return done(std::nullopt, outcome.text);
        // A successful reply without data yields a JSON null, so an absent value from this
        // callback keeps meaning failure.
        done(DeviceCall::replyData(*outcome.successReply).value_or(QJsonValue()), outcome.text);
      });
}

// ---- Fast folders -------------------------------------------------------------------

void NetworkFileManager::doFetcherFastFolderWithCompletion(RecordsCompletion done) {
  // Turns the reply into file records, while the other fast-folder calls hand back the raw "data".
  auto decode = [](const QJsonObject &reply) -> std::optional<FileRecords> {
    return decodeFileListWithFileArray(reply.value(QStringLiteral("data")));
  };
  DeviceCall::start(
      DeviceCall::largeReply(fastFolder(
          DeviceParams().set("cmd", "list"),
          {QStringLiteral("获取文件列表成功"), QStringLiteral("获取文件列表失败"), FailureForm::Short})),
      decode, std::move(done));
}

// Adding names the folder by fid, whereas removing and dragging use sid; nothing here converts one
// into the other.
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
