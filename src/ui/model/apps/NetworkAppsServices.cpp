/*
 * Connects the apps-mode ports to the device managers, the device model and the home window's
 * check. Requests are passed on unchanged, and replies are reshaped only where the port's
 * signature differs from the manager's.
 */
#include "ui/model/apps/NetworkAppsServices.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/home/DeviceAppCheck.h"

namespace {

// The manager's (data, text) as the port's (data, message).
auto dataDone(AppsDataDone done) {
  // A missing text becomes an empty string, so port users test for emptiness. The completion is
  // called unchecked and must therefore be callable.
  return [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
    done(std::move(data), text.value_or(QString()));
  };
}

}  // namespace

void NetworkXunleiService::allowed(AppsDataDone done) {
  // Without a manager the completion runs at once, before this call returns, with neither data nor
  // text.
  if (!m_others) return done(std::nullopt, {});
  m_others->testETMIsAllowedWithCompletion(dataDone(std::move(done)));
}

void NetworkXunleiService::pageAddress(AppsDataDone done) {
  if (!m_others) return done(std::nullopt, {});
  m_others->doFetcherETMUrlWithCompletion(dataDone(std::move(done)));
}

void NetworkLocalModeService::lanAccount(std::function<void(std::optional<QJsonObject>)> done) {
  if (!m_system) return;
  // Neither a name nor a password: a read.
  m_system->doChangeUserPassword(
      QString(), QString(),
      [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString>) {
        // The port has no place for the manager's text, so a failure shows only as a missing
        // reply.
        done(std::move(reply));
      });
}

void NetworkLocalModeService::nativeMode(const QJsonObject &params, AppsDataDone done) {
  if (!m_system) return;
  m_system->doOptNativeModelWithParams(params, dataDone(std::move(done)));
}

bool NetworkDeviceModelFacts::isN6() const {
  return DRVGlobalInfo::getTestIsN6();
}

bool NetworkDeviceModelFacts::isP7Family() const {
  return DRVGlobalInfo::getP7();
}

bool NetworkDeviceModelFacts::isM4Pro() const {
  return DRVGlobalInfo::getM4Pro();
}

DeviceAppCheckGate::DeviceAppCheckGate(DeviceAppCheck *check) : m_check(check) {}

void DeviceAppCheckGate::check(const QString &code, std::function<void()> proceed) {
  // The QPointer turns null when the check is destroyed; from then on proceed runs directly.
  if (m_check) return m_check->run(code, std::move(proceed));
  if (proceed) proceed();
}
