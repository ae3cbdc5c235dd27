/*
 * Answers questions about the session by forwarding each one to the process-wide session classes,
 * and ties record writes to the session they were started for. A caller takes sessionGeneration()
 * when a sign-in or connection begins and hands the number back with its writes; a write made with
 * an outdated number answers false. The flag setters and forgetDevice() take no number and act at
 * once.
 */
#include "ui/model/session/NetworkSessionFacts.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/SessionGeneration.h"
#include "network/Manager/connection/DRVProtocolManager.h"

std::optional<UserInfo> NetworkSessionFacts::user() const {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  return record ? std::optional<UserInfo>(*record) : std::nullopt;
}

// Presence alone counts: an entry found under the code answers true whatever value it holds.
bool NetworkSessionFacts::hasFeature(int code) const {
  return DRVProtocolManager::getProtocolManagerHandler()->systemFeatureConfig(code).has_value();
}

QString NetworkSessionFacts::centerAddress() const {
  return DRVGlobalInfo::getCenterIP();
}

QVariantMap NetworkSessionFacts::groupDictionary() const {
  return DRVGlobalInfo::getGlobalGroupDictory();
}

std::optional<UserInfo> NetworkSessionFacts::storedUser(bool withSecrets) const {
  const auto record = DRVUserDefault::getLastUserInfo(withSecrets);
  return record ? std::optional<UserInfo>(*record) : std::nullopt;
}

bool NetworkSessionFacts::isSignedIn() const {
  return DRVGlobalInfo::getIsLogin();
}

bool NetworkSessionFacts::isInDevice() const {
  return DRVGlobalInfo::getIsEnterDev();
}

QString NetworkSessionFacts::defaultDownloadFolder() const {
  return DRVGlobalInfo::getDownloadPath();
}

QString NetworkSessionFacts::userTempFolder() const {
  return DRVGlobalInfo::getTempUserPath();
}

quint64 NetworkSessionFacts::sessionGeneration() const {
  return SessionGeneration::current();
}

bool NetworkSessionFacts::isCurrentSession(quint64 generation) const {
  return SessionGeneration::isCurrent(generation);
}

// The generation is checked before the record is touched, so a late step of an ended session
// cannot replace its successor's record. Nothing reaches the stored record here.
bool NetworkSessionFacts::setUser(const UserInfo &user, quint64 generation) {
  if (!SessionGeneration::isCurrent(generation)) return false;
  DRVGlobalInfo::setGlobalUserInfo(user);
  return true;
}

// Storing comes first and takes the generation itself; the current record changes only once that
// succeeded, so a refused save leaves the running session as it was.
bool NetworkSessionFacts::saveUser(const UserInfo &user, quint64 generation) {
  if (!SessionGeneration::storeLastUserInfo(user, generation)) return false;
  DRVGlobalInfo::setGlobalUserInfo(user);
  return true;
}

bool NetworkSessionFacts::storeUser(const UserInfo &user, quint64 generation) {
  return SessionGeneration::storeLastUserInfo(user, generation);
}

bool NetworkSessionFacts::setGroupDictionary(const QVariantMap &groups, quint64 generation) {
  if (!SessionGeneration::isCurrent(generation)) return false;
  DRVGlobalInfo::setGlobalGroupDictory(groups);
  return true;
}

void NetworkSessionFacts::forgetDevice() {
  DRVProtocolManager::createProtocolManager();
}

void NetworkSessionFacts::setSignedIn(bool on) {
  DRVGlobalInfo::setIsLogin(on);
}

void NetworkSessionFacts::setInDevice(bool on) {
  DRVGlobalInfo::setIsEnterDev(on);
}

void NetworkSessionFacts::setOnDeviceList(bool on) {
  DRVGlobalInfo::setIsNotBindVC(on);
}
