// The device's own download services reached through its app API: the Xunlei
// app and the offline-download permission. aria2 and qBittorrent speak their
// own protocols and live in OfflineDownloadApi.
#include "common/DRVGlobalInfo.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/services/OthersManagerRequest.h"

namespace {

// The last firmware without the offline-download permission.
constexpr qint64 kLastVersionWithoutDownloadAuth = 5010401;

DeviceRequest etm(const char *method) {
  return othersmanager::request(NetworkOthersManager::kEtmPath, QString::fromUtf8(method), QJsonObject(),
                                othersmanager::texts(DeviceText::requestOk()));
}

// Sends the permission request when the device's firmware knows it.
void startDownloadAuth(const char *method, const std::optional<QJsonObject> &params,
                       NetworkOthersManager::ReplyCompletion done) {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if ((record ? record->sysVerno() : 0) <= kLastVersionWithoutDownloadAuth) {
    if (done) done(std::nullopt, QStringLiteral("此系统版本不支持离线下载权限管理"));
    return;
  }
  othersmanager::startWholeReply(othersmanager::requestShowingCode(NetworkOthersManager::kDownloadPath,
                                                                   QString::fromUtf8(method), params),
                                 std::move(done));
}

}  // namespace

void NetworkOthersManager::testETMIsAllowedWithCompletion(DataCompletion done) {
  DeviceCall::start(etm("auth"), DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doFetcherETMUrlWithCompletion(DataCompletion done) {
  DeviceCall::start(etm("url"), DeviceCall::replyData, std::move(done));
}

void NetworkOthersManager::doTestBTAuthWithCompletion(ReplyCompletion done) {
  startDownloadAuth("auth", std::nullopt, std::move(done));
}

void NetworkOthersManager::doOptBTAuthConfWithMode(const QJsonValue &mode, ReplyCompletion done) {
  startDownloadAuth("auth", DeviceParams().set("cmd", "conf").set("mode", mode).object(), std::move(done));
}

void NetworkOthersManager::doNotifyRescanBTTaskWithCompletion(ReplyCompletion done) {
  startDownloadAuth("scan", QJsonObject(), std::move(done));
}
