/*
 * Carries out what the home screen, the app list, the transfer counts and the account menu ask
 * for, by passing each request to the session's managers, the account server or the application's
 * hooks. Managers are looked up anew on each call instead of being kept, so a call made when there
 * is none takes a fallback: an empty answer, a zero count or nothing done. Replies are narrowed on
 * the way back: error texts are dropped, and callers see an empty optional, a flag or a bare
 * completion. The sign-out steps at the end are separate calls that do not invoke one another, so
 * their order is the caller's to keep.
 */
#include "ui/model/home/NetworkHomeServices.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/SessionGeneration.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/FilePermissionRefresh.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/system/PluginInfo.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/UploadQueue.h"
#include "network/server/DRVNetworkServerManager.h"
#include "network/services/WindowRegistry.h"

namespace {

// Null when there is no facade or the facade has no system manager. Callers keep the returned
// shared pointer in a local, which holds the manager alive while the request is being issued.
std::shared_ptr<NetworkSystemManager> systemManager() {
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  return facade ? facade->systemManagerHandler() : nullptr;
}

}  // namespace

// ---- Device -----------------------------------------------------------------------------

void NetworkHomeDevice::systemInfo(std::function<void(std::optional<QJsonValue> firmware)> done) {
  // With no user or no base URL the request still goes out, with an empty base; unlike the system
  // manager calls below, there is no early answer here.
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  const QString base = user ? user->baseUrl().value_or(QString()) : QString();
  DRVProtocolManager::getProtocolManagerHandler()->getSystemInfoWithURL(
      base, [done = std::move(done)](std::optional<QJsonValue> value, const QString &) { done(value); });
}

// Failure does not empty the answer: the three rights are passed on as received and the two flags
// tell how far to rely on them.
void NetworkHomeDevice::refreshPermissions(std::function<void(HomePermissions)> done) {
  FilePermissionRefresh::doRefreshFPermWithCompletion(
      [done = std::move(done)](qint64 publicPerm, qint64 usbPerm, qint64 privatePerm,
                               std::optional<QString> failure) {
        // Filled by position, and the three rights share one type, so swapping two would still
        // compile. The last flag needs a failure as well as an earlier read: a failed refresh
        // after a good one gives true, true; a failed first one true, false; a success false,
        // false.
        done({publicPerm, usbPerm, privatePerm, failure.has_value(),
              failure.has_value() && FilePermissionRefresh::readInThisSession()});
      });
}

// An empty optional stands for both a missing manager and a reply without spaces. In the first
// case done runs before this method returns, so callers must be ready for an immediate answer; the
// other system manager requests behave the same way.
void NetworkHomeDevice::totalSpace(std::function<void(std::optional<QList<SpaceInfo>>)> done) {
  const auto system = systemManager();
  if (!system) return done(std::nullopt);
  system->doGetTotalSpace([done = std::move(done)](std::optional<QList<SpaceInfo>> spaces,
                                                   std::optional<QString>) { done(spaces); });
}

void NetworkHomeDevice::upgradeCheck(std::function<void(std::optional<QJsonValue> data)> done) {
  const auto system = systemManager();
  if (!system) return done(std::nullopt);
  system->doTestUpgradeSysWithCompletion(
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString>) { done(data); });
}

void NetworkHomeDevice::groupSpaces(std::function<void(std::optional<QJsonValue> data)> done) {
  const auto system = systemManager();
  if (!system) return done(std::nullopt);
  system->getGroupSpaceMethod(
      QStringLiteral("group_space"),
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString>) { done(data); });
}

void NetworkHomeDevice::diskGroup(std::function<void(std::optional<QJsonObject> reply)> done) {
  const auto system = systemManager();
  if (!system) return done(std::nullopt);
  system->doHdGroupInfoWithCompletion(
      [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString>) { done(reply); });
}

// With a checker set, proceed is handed over and this method no longer runs it itself; without
// one, the action goes ahead at once, unchecked.
void NetworkHomeDevice::appCheck(const QString &code, std::function<void()> proceed) {
  if (m_appCheck) return m_appCheck->run(code, std::move(proceed));
  proceed();
}

// ---- Device apps -------------------------------------------------------------------------

bool NetworkDeviceAppService::managesApps() const {
  // Only the presence of the feature's entry counts, not its value, and it is looked up only when
  // getP7() is false.
  return DRVGlobalInfo::getP7() || DRVProtocolManager::getProtocolManagerHandler()
                                       ->systemFeatureConfig(kAutoStandbyFeature)
                                       .has_value();
}

// No user means no administrator. Levels count from 1 up: 0 gives false, 1 and 2 give true.
bool NetworkDeviceAppService::isAdmin() const {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  return user && user->admin() >= 1;
}

void NetworkDeviceAppService::appState(const QString &code, DataDone done) {
  const auto system = systemManager();
  if (!system) return done(std::nullopt);
  // One closure serves both branches below, since only one of them is reached; it drops the error
  // text.
  const auto answer = [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString>) {
    done(data);
  };
  // "baidu" has a request of its own; any other code is sent as the pack of a PluginInfo. startApp
  // splits the same way, so the two must stay in step.
  if (code == QLatin1String("baidu")) return system->getBaiduStatusMethod(QStringLiteral("stat"), answer);
  PluginInfo app;
  app.pack = code;
  system->doGetAppStat(app, answer);
}

void NetworkDeviceAppService::autoSleepState(DataDone done) {
  const auto system = systemManager();
  if (!system) return done(std::nullopt);
  system->pushAppAutoSleepMethod(
      QStringLiteral("standby"), QStringLiteral("stat"), 0,
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString>) { done(data); });
}

// Differs from autoSleepState only in the "off" verb, which makes it a change instead of a query.
void NetworkDeviceAppService::autoSleepOff(DataDone done) {
  const auto system = systemManager();
  if (!system) return done(std::nullopt);
  system->pushAppAutoSleepMethod(
      QStringLiteral("standby"), QStringLiteral("off"), 0,
      [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString>) { done(data); });
}

// done reports only that the request is over, not that the app started: it also runs when there is
// no manager, and the reply's arguments are discarded. A caller that needs the outcome can ask
// appState.
void NetworkDeviceAppService::startApp(const QString &code, std::function<void()> done) {
  const auto system = systemManager();
  if (!system) return done();
  if (code == QLatin1String("baidu"))
    return system->getBaiduStatusMethod(QStringLiteral("on"),
                                        [done = std::move(done)](auto &&...) { done(); });
  PluginInfo app;
  app.pack = code;
  app.stat = QStringLiteral("on");
  system->doOperateApp(app, false, [done = std::move(done)](auto &&...) { done(); });
}

// ---- Account server --------------------------------------------------------------------------

void NetworkHomeAccount::reportInstallation() {
  // The empty callback makes this fire and forget; the outcome reaches nobody.
  DRVNetworkServerManager::doReportToCenterWithCompletion([](const QJsonValue &, const QString &) {});
}

void NetworkHomeAccount::deviceRecords(const QString &token, const QString &sn,
                                       std::function<void(std::optional<QJsonArray> records)> done) {
  DRVNetworkServerManager::doFetcherDeviceInfoToCenterWithToken(
      token, sn, [done = std::move(done)](const QJsonValue &data, const QString &) {
        // Anything but an array counts as no answer, while an empty array stays an empty list, so
        // "no records" and "no reply" remain distinct.
        done(data.isArray() ? std::optional<QJsonArray>(data.toArray()) : std::nullopt);
      });
}

void NetworkHomeAccount::userInfo(std::function<void(std::optional<QJsonObject> user)> done) {
  DRVNetworkServerManager::doFetcherUserInfoToCenterWithCompletion(
      [done = std::move(done)](const QJsonValue &data, const QString &) {
        // Same narrowing as for the device records, here to an object.
        done(data.isObject() ? std::optional<QJsonObject>(data.toObject()) : std::nullopt);
      });
}

// ---- Transfers -------------------------------------------------------------------------------

qint64 NetworkHomeTransfers::uploadTaskCount() const {
  // Zero means either an empty queue or no queue at all; callers cannot tell which.
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  const auto queue = facade ? facade->uploadHandler() : nullptr;
  return queue ? queue->taskCount() : 0;
}

qint64 NetworkHomeTransfers::downloadTaskCount() const {
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  const auto queue = facade ? facade->downloadHandler() : nullptr;
  return queue ? queue->taskCount() : 0;
}

// ---- Account menu ------------------------------------------------------------------------------

void ShellAccountExits::openUrl(const QUrl &url) {
  if (m_hooks.openUrl) m_hooks.openUrl(url);
}

void ShellAccountExits::closeSessionWindows() {
  if (m_windows) m_windows->closeAllOtherWindows();
}

// Empties four queues, the ordinary and the safe-box pair. Each is checked on its own, so a
// missing one does not keep the rest from being cleared.
void ShellAccountExits::clearTransferQueues() {
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  if (!facade) return;
  if (const auto queue = facade->uploadHandler()) queue->clearList();
  if (const auto queue = facade->downloadHandler()) queue->clearList();
  if (const auto queue = facade->safeboxUploadHandler()) queue->clearList();
  if (const auto queue = facade->safeboxDownloadHandler()) queue->clearList();
}

void ShellAccountExits::resetDeviceCount() {
  if (const auto user = DRVGlobalInfo::getGlobalUserInfo()) user->setDevicesNum(1);
}

void ShellAccountExits::showDeviceList() {
  if (m_windows) m_windows->showDeviceList();
}

void ShellAccountExits::deleteCookies() {
  if (m_hooks.deleteCookies) m_hooks.deleteCookies();
}

// Drops the signed-in and automatic sign-in flags along with the secrets, without needing a
// current user record.
void ShellAccountExits::clearSignIn() {
  DRVGlobalInfo::setIsLogin(false);
  DRVUserDefault::setIsAutoLogin(false);
  // The account's tokens and password must not outlive the sign-out, in the
  // keychain or in memory.
  DRVUserDefault::clearLastUserSecrets();
  SessionGeneration::forgetSecrets();
}

void ShellAccountExits::showSignInWindow() {
  if (m_hooks.showSignInWindow) m_hooks.showSignInWindow();
}

void ShellAccountExits::endSession() {
  // Ended here whatever the hook does, so that nothing is cleared before.
  SessionGeneration::end();
  // The hook is optional, and when it runs the generation has already ended.
  if (m_hooks.endSession) m_hooks.endSession();
}
