#include "common/SessionGeneration.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"

#include <atomic>

namespace SessionGeneration {

namespace {
std::atomic<quint64> g_generation{0};
}  // namespace

quint64 current() {
  return g_generation;
}

bool isCurrent(quint64 generation) {
  return generation == g_generation;
}

void end() {
  ++g_generation;
}

bool storeLastUserInfo(const UserInfo &record, quint64 generation) {
  if (!isCurrent(generation)) {
    DRVLOG("a reply of an ended session is not stored");
    return false;
  }
  DRVUserDefault::setLastUserInfo(record);
  return true;
}

void forgetSecrets() {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record) return;
  // The fields of UserInfo::secretArchiveKeys, and the tokens of the bound netdisks.
  record->setSession(std::nullopt);
  record->setAccess_token(std::nullopt);
  record->setRefresh_token(std::nullopt);
  record->setMarvekUserMM(std::nullopt);
  record->setDidiPassword(std::nullopt);
  record->setPassWord(std::nullopt);
  record->setPrivateKey(std::nullopt);
  record->setSk(std::nullopt);
  record->setBaidu_accessToken(std::nullopt);
  record->setBaidu_refreshToken(std::nullopt);
  record->setTianyi_accessToken(std::nullopt);
  record->setTianyi_refreshToken(std::nullopt);
}

}  // namespace SessionGeneration
