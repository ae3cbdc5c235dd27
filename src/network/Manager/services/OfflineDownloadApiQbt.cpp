// The qBittorrent half of the offline-download back ends: form and query
// requests to the device's "/qbt/" web interface, without the device envelope.

#include "network/Manager/call/DeviceText.h"
#include "network/Manager/services/OfflineDownloadApi.h"

#include "common/DRVGlobalInfo.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "utils/StringExtended.h"

#include <QJsonObject>
#include <QUrl>

#include <memory>
#include <utility>

namespace {

const QString kQbtRequestOk = DeviceText::requestOk();
const QString kQbtRequestFailed = DeviceText::requestFailed();
const QString kQbtAddOk = QStringLiteral("添加离线下载任务成功");
const QString kQbtAddFailed = QStringLiteral("添加离线下载任务失败");
const QString kSaved = QStringLiteral("保存成功");

// The web interface's own answer to an accepted add.
constexpr char kQbtAccepted[] = "Ok.";

QString qbtUrl(const QString &tail) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || !record->baseUrl() || record->baseUrl()->isEmpty()) return QString();
  return *record->baseUrl() + QLatin1String(OfflineDownloadApi::kQbtBase) + tail;
}

// A query value: everything but unreserved characters percent-encoded, so a
// filter or hash can never add a parameter or end the request line.
QString queryValue(const QString &value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// "请求超时" for a time-out, "请求失败" for any other transport failure.
QString sysErrorText(const std::optional<TransportError> &error) {
  return error && error->isTimeout() ? QStringLiteral("请求超时") : kQbtRequestFailed;
}

// What a request to the web interface brought: the HTTP body of a 2xx answer
// (and its JSON when it parses), or the failure text.
struct QbtAnswer {
  bool ok = false;
  QByteArray body;
  std::optional<QJsonValue> json;
  QString failure;
};
using QbtHandler = std::function<void(const QbtAnswer &answer)>;

// An action's answer is short ("Ok.", "Fails."); a list's is read up to the
// exchange's whole limit (maxReplyBytes).
void qbtCall(const QString &verb, const QString &url, const QJsonObject &fields, QbtHandler handler,
             qint64 maxReplyBytes = NetworkStreamController::kSmallReplyBytes) {
  const NetworkStreamController::Ptr controller = NetworkStreamController::initHTTPSession();
  std::weak_ptr<NetworkStreamController> weak = controller;
  controller->startFormRequestWithMethod(
      verb, url, fields,
      [handler = std::move(handler), weak](std::optional<QJsonValue> reply,
                                           std::optional<TransportError> error) {
        QbtAnswer answer;
        const auto c = weak.lock();
        if (error) {
          answer.failure = sysErrorText(error);
        } else if (!c || c->statusCode() == 0) {
          answer.failure = kQbtRequestFailed;  // no URL, nothing was sent
        } else {
          answer.ok = true;
          answer.body = c->responseBody();
          answer.json = std::move(reply);
        }
        handler(answer);
        if (c) c->cancelHttpSession();
      },
      maxReplyBytes);
}

// A list answer must be a JSON list; anything else (an HTML page of a proxy,
// a plain text) is not one.
void qbtList(const QString &url, const QString &successText,
             OfflineDownloadApi::Completion<QJsonValue> done) {
  qbtCall(
      QStringLiteral("get"), url, QJsonObject(),
      [successText, done = std::move(done)](const QbtAnswer &a) {
        if (!done) return;
        if (!a.ok) return done(std::nullopt, a.failure);
        if (!a.json || !a.json->isArray()) return done(std::nullopt, kQbtRequestFailed);
        done(*a.json, successText);
      },
      NetworkStreamController::kMaxReplyBytes);
}

// qBittorrent answers a refused add ("Fails.") with status 200 as well: only
// "Ok." is an accepted one.
void addAnswer(const QByteArray &body, const OfflineDownloadApi::Completion<QString> &done) {
  const QByteArray answer = body.trimmed();
  if (answer != kQbtAccepted)
    return done(std::nullopt, kQbtAddFailed + QLatin1Char(',') +
                                  QString::fromUtf8(answer.left(OfflineDownloadApi::kMaxQuotedText)));
  done(QString(QLatin1String("")), kQbtAddOk);
}

}  // namespace

QString OfflineDownloadApi::btAddUrls(const QString &linkOrPath) {
  const QString lower = linkOrPath.toLower();
  for (const char *scheme : {"bc://bt/", "magnet:", "http:", "https:"})
    if (lower.startsWith(QLatin1String(scheme))) return linkOrPath;
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record) return QString();
  return DRVProtocolManager::getProtocolManagerHandler()->switchRequestMethodGetPath(
             StringExtended::urlencode(linkOrPath), *record) +
         QStringLiteral("session=") + record->session().value_or(QString());
}

void OfflineDownloadApi::doAddBT(const QString &linkOrPath, Completion<QString> done) const {
  const QJsonObject fields{{QStringLiteral("urls"), btAddUrls(linkOrPath)},
                           {QStringLiteral("savepath"), QLatin1String(kQbtSavePath)},
                           {QStringLiteral("root_folder"), true}};
  qbtCall(QStringLiteral("post"), qbtUrl(QStringLiteral("add")), fields,
          [done = std::move(done)](const QbtAnswer &a) {
            if (!done) return;
            if (!a.ok) return done(std::nullopt, a.failure);
            addAnswer(a.body, done);
          });
}

void OfflineDownloadApi::doAddBTTorrent(const QByteArray &torrent, const QString &fileName,
                                        Completion<QString> done) const {
  const QJsonObject fields{{QStringLiteral("savepath"), QLatin1String(kQbtSavePath)},
                           {QStringLiteral("root_folder"), QStringLiteral("true")}};
  const NetworkStreamController::Ptr controller = NetworkStreamController::initHTTPSession();
  std::weak_ptr<NetworkStreamController> weak = controller;
  controller->startUploadData(
      QStringLiteral("torrents"), fileName, torrent, qbtUrl(QStringLiteral("add")),
      QStringLiteral("application/x-bittorrent"), fields, nullptr,
      [done = std::move(done), weak](std::optional<QJsonValue>, std::optional<TransportError> error) {
        const auto c = weak.lock();
        if (done) {
          if (error)
            done(std::nullopt, sysErrorText(error));
          else if (!c || c->statusCode() == 0)
            done(std::nullopt, kQbtRequestFailed);
          else
            addAnswer(c->responseBody(), done);
        }
        if (c) c->cancelHttpSession();
      });
}

void OfflineDownloadApi::doListBT(const QString &filter, Completion<QJsonValue> done) const {
  qbtList(qbtUrl(QStringLiteral("info?filter=") + queryValue(filter)), kQbtAddOk, std::move(done));
}

void OfflineDownloadApi::doManagerBT(const QString &operation, const QStringList &hashes,
                                     Completion<QString> done) const {
  QJsonObject fields{{QStringLiteral("hashes"), hashes.join(QLatin1Char('|'))}};
  QString action = operation;
  if (operation == QLatin1String("delete")) {
    fields.insert(QStringLiteral("deleteFiles"), QStringLiteral("false"));
  } else if (operation == QLatin1String("deleteShift")) {
    action = QStringLiteral("delete");
    fields.insert(QStringLiteral("deleteFiles"), QStringLiteral("true"));
  }
  qbtCall(QStringLiteral("post"), qbtUrl(action), fields, [done = std::move(done)](const QbtAnswer &a) {
    if (!done) return;
    if (!a.ok) return done(std::nullopt, a.failure);
    done(QStringLiteral("1"), kQbtRequestOk);
  });
}

void OfflineDownloadApi::doFetcherQBTFileList(const QString &hash, Completion<QJsonValue> done) const {
  qbtList(qbtUrl(QStringLiteral("files?hash=") + queryValue(hash)), kQbtRequestOk, std::move(done));
}

void OfflineDownloadApi::doSetQBTFilePrio(const QString &hash, const QString &ids, int priority,
                                          Completion<QString> done) const {
  const QJsonObject fields{
      {QStringLiteral("hash"), hash}, {QStringLiteral("id"), ids}, {QStringLiteral("priority"), priority}};
  qbtCall(QStringLiteral("post"), qbtUrl(QStringLiteral("filePrio")), fields,
          [done = std::move(done)](const QbtAnswer &a) {
            if (!done) return;
            if (!a.ok) return done(std::nullopt, a.failure);
            done(QString(QLatin1String("")), kSaved);
          });
}
