/*
 * Sends aria2 JSON-RPC requests to the device and turns each reply into a result and a text for
 * the caller. A public method supplies the aria2 method name and parameters to a list, action or
 * add helper, which wraps the caller's completion in a handler. All of them go through one
 * function that builds the body, sends it on a new controller and sorts the outcome into reply or
 * failure text. Address and session are read from the global user record at each call, so nothing
 * is cached here. An empty completion is tolerated, and the request is still sent.
 */
#include "network/Manager/services/OfflineDownloadApi.h"
#include "network/Manager/call/DeviceText.h"

#include "common/DRVGlobalInfo.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "utils/JsonNumber.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <utility>

namespace {

const QString kRequestOk = DeviceText::requestOk();
// Used in two ways: as the word in front of a detail, and alone as the whole text when nothing
// usable came back.
const QString kRequestFailed = DeviceText::requestFailed();
const QString kAddOk = QStringLiteral("添加离线下载任务成功");
const QString kAddFailed = QStringLiteral("添加离线下载任务失败");

// Returns a null string when there is no record or base URL. The path brings its own leading
// slash, so the base is joined without one.
QString aria2Url() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || !record->baseUrl() || record->baseUrl()->isEmpty()) return QString();
  return *record->baseUrl() + QLatin1String(OfflineDownloadApi::kAria2Path);
}

// The text of a transport failure: "<word>,<code>" and ",<reason>" when the
// error has one.
QString transportText(const QString &word, const TransportError &error) {
  // With code 28 and no reason, the word "请求失败" gives "请求失败,28"; with the reason "timed out" it
  // gives "请求失败,28,timed out".
  QString text = word + QLatin1Char(',') + QString::number(error.code);
  if (!error.failureReason.isEmpty()) text += QLatin1Char(',') + error.failureReason;
  return text;
}

// The text of an aria2 "error" object: its "message" (at most
// OfflineDownloadApi::kMaxQuotedText characters of it), else its code when
// that is a whole number.
QString aria2ErrorText(const QString &word, const QJsonValue &error) {
  // An error that is not an object reads as an empty one here, so the lookups below find nothing
  // instead of failing.
  const QJsonObject object = error.toObject();
  QString detail = object.value(QLatin1String("message")).toString().left(OfflineDownloadApi::kMaxQuotedText);
  if (detail.isEmpty()) {
    // Reached when the message is missing, empty or not a string. {"code":1} then gives "请求失败,1";
    // a code that is not a whole number is ignored.
    if (const std::optional<qint64> code = JsonNumber::toWhole<qint64>(object.value(QLatin1String("code"))))
      detail = QString::number(*code);
  }
  return word + QLatin1Char(',') + detail;
}

// (aria2's reply when it succeeded, or the failure text).
using Aria2Handler = std::function<void(std::optional<QJsonObject> reply, std::optional<QString> failure)>;

// One JSON-RPC call. An "error" object in the reply decides first, whatever
// the HTTP status (aria2 answers errors with 400 and the JSON-RPC body).
// An action's answer is short; a list's is read up to the exchange's whole
// limit (maxReplyBytes).
void aria2Call(const QString &method, std::optional<QJsonArray> params, const QString &failureWord,
               Aria2Handler handler, qint64 maxReplyBytes = NetworkStreamController::kSmallReplyBytes) {
  // Callers pass the bare name: "tellActive" becomes "aria2.tellActive". One constant id is
  // enough, because each call has its own controller and replies never need matching.
  QJsonObject body{{QStringLiteral("method"), QStringLiteral("aria2.") + method},
                   {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                   {QStringLiteral("id"), QLatin1String(OfflineDownloadApi::kAria2RequestId)}};
  // Without a value the "params" key is left out entirely, which differs from sending an empty
  // list.
  if (params) body.insert(QStringLiteral("params"), *params);
  // The session sits at the top level of the body, beside "params". Putting it inside would shift
  // aria2's positional arguments.
  if (const auto record = DRVGlobalInfo::getGlobalUserInfo(); record && record->session())
    body.insert(QStringLiteral("session"), *record->session());

  const NetworkStreamController::Ptr controller = NetworkStreamController::initHTTPSession();
  // The callback captures a weak pointer, since a strong one held by the controller's own callback
  // would keep the controller alive through itself.
  std::weak_ptr<NetworkStreamController> weak = controller;
  controller->startJSONRequestWithMethod(
      QStringLiteral("post"), aria2Url(), body,
      [failureWord, handler = std::move(handler), weak](std::optional<QJsonValue> reply,
                                                        std::optional<TransportError> error) {
        // A missing or non-object reply becomes an empty object, so the "error" lookup is
        // undefined and the later branches decide.
        const QJsonObject object = reply ? reply->toObject() : QJsonObject();
        const QJsonValue rpcError = object.value(QLatin1String("error"));
        // A null "error" counts as none. This test must stay ahead of the transport one: a 400
        // answer brings both, and only the body has aria2's explanation.
        if (!rpcError.isUndefined() && !rpcError.isNull())
          handler(std::nullopt, aria2ErrorText(failureWord, rpcError));
        else if (error)
          handler(std::nullopt, transportText(failureWord, *error));
        else if (reply && reply->isObject())
          handler(object, std::nullopt);
        else
          handler(std::nullopt, kRequestFailed);
        // Runs after the handler, so the exchange is ended only once the reply has been dealt
        // with.
        if (const auto c = weak.lock()) c->cancelHttpSession();
      },
      maxReplyBytes);
}

void aria2List(const QString &method, std::optional<QJsonArray> params, qint64 type,
               OfflineDownloadApi::Completion<OfflineDownloadApi::Aria2List> done) {
  // type isn't sent to aria2; it is only handed to the row decoder to mark which list the rows
  // came from.
  aria2Call(
      method, std::move(params), kRequestFailed,
      [type, done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> failure) {
        if (!done) return;
        const QJsonValue result = reply ? reply->value(QLatin1String("result")) : QJsonValue();
        // Covers two cases: a failed call passes its own text on, while a successful reply without
        // a list has none and gets the general one.
        if (!reply || !result.isArray()) return done(std::nullopt, failure ? failure : kRequestFailed);
        done(Aria2DownloadItem::fromAria2StatusList(result.toArray(), type), kRequestOk);
      },
      NetworkStreamController::kMaxReplyBytes);
}

void aria2Action(const QString &method, std::optional<QJsonArray> params,
                 OfflineDownloadApi::Completion<QJsonValue> done) {
  aria2Call(method, std::move(params), kRequestFailed,
            [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> failure) {
              if (!done) return;
              if (!reply) return done(std::nullopt, failure);
              const QJsonValue result = reply->value(QLatin1String("result"));
              // Only an absent "result" becomes no value; a JSON null is still handed over as a
              // result. The success text is the same for both.
              done(result.isUndefined() ? std::nullopt : std::optional<QJsonValue>(result), kRequestOk);
            });
}

void aria2Add(const QString &method, const QJsonArray &params, OfflineDownloadApi::Completion<QString> done) {
  aria2Call(method, params, kAddFailed,
            [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> failure) {
              if (!done) return;
              if (!reply) return done(std::nullopt, failure);
              // The GID in aria2's answer is not passed on. Success shows in the result being
              // present, though empty.
              done(QString(QLatin1String("")), kAddOk);
            });
}

QJsonArray textArray(const QStringList &texts) {
  // Gives a flat list, so each GID becomes a positional parameter of the call rather than one
  // nested list.
  return QJsonArray::fromStringList(texts);
}

}  // namespace

void OfflineDownloadApi::doAria2TellActive(Completion<Aria2List> done) const {
  aria2List(QStringLiteral("tellActive"), std::nullopt, Aria2DownloadItem::kActive, std::move(done));
}

void OfflineDownloadApi::doAria2TellWaiting(Completion<Aria2List> done) const {
  // The two numbers are the offset and the maximum count, so tasks beyond the first 10000 don't
  // appear.
  aria2List(QStringLiteral("tellWaiting"), QJsonArray{0, kAria2ListLimit}, Aria2DownloadItem::kWaiting,
            std::move(done));
}

void OfflineDownloadApi::doAria2TellStopped(Completion<Aria2List> done) const {
  aria2List(QStringLiteral("tellStopped"), QJsonArray{0, kAria2ListLimit}, Aria2DownloadItem::kStopped,
            std::move(done));
}

void OfflineDownloadApi::doAria2Pause(const QString &gid, Completion<QJsonValue> done) const {
  // The force variant pauses without first waiting for slower steps such as telling trackers.
  aria2Action(QStringLiteral("forcePause"), QJsonArray{gid}, std::move(done));
}

void OfflineDownloadApi::doAria2UnPause(const QString &gid, Completion<QJsonValue> done) const {
  aria2Action(QStringLiteral("unpause"), QJsonArray{gid}, std::move(done));
}

void OfflineDownloadApi::doAria2Remove(const QStringList &gids, Completion<QJsonValue> done) const {
  aria2Action(QStringLiteral("forceRemove"), textArray(gids), std::move(done));
}

void OfflineDownloadApi::doAria2Delete(const QStringList &gids, Completion<QJsonValue> done) const {
  // Drops the stored result of a finished or removed task, whereas doAria2Remove stops one that is
  // still in the queue.
  aria2Action(QStringLiteral("removeDownloadResult"), textArray(gids), std::move(done));
}

void OfflineDownloadApi::doAria2UnPauseAll(Completion<QJsonValue> done) const {
  aria2Action(QStringLiteral("unpauseAll"), std::nullopt, std::move(done));
}

void OfflineDownloadApi::doAria2PauseAll(Completion<QJsonValue> done) const {
  aria2Action(QStringLiteral("forcePauseAll"), std::nullopt, std::move(done));
}

void OfflineDownloadApi::doAria2DeleteAll(Completion<QJsonValue> done) const {
  aria2Action(QStringLiteral("purgeDownloadResult"), std::nullopt, std::move(done));
}

// For a link L the parameters are [["L"]]: one task with one URI. A flat ["L"] would put a string
// where aria2 expects a list.
void OfflineDownloadApi::doAria2AddUri(const QString &link, Completion<QString> done) const {
  // The first parameter is the list of the task's URIs. Its element is
  // written as a QJsonValue: a QJsonArray braced in a QJsonArray is copied
  // rather than nested by some compilers (clang), which aria2 refuses.
  aria2Add(QStringLiteral("addUri"), QJsonArray{QJsonValue(QJsonArray{link})}, std::move(done));
}

void OfflineDownloadApi::doAria2AddTorr(const QJsonValue &torrent, Completion<QString> done) const {
  // The content is a positional string, not nested like the URI list, and must already be base64
  // text as nothing is encoded here.
  aria2Add(QStringLiteral("addTorrent"), QJsonArray{torrent}, std::move(done));
}

void OfflineDownloadApi::doAria2AddMetalink(const QJsonValue &metalink, Completion<QString> done) const {
  aria2Add(QStringLiteral("addMetalink"), QJsonArray{metalink}, std::move(done));
}
