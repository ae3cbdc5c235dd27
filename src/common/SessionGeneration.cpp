#include "common/SessionGeneration.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/UserInfoSecrets.h"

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
  // The fields of UserInfo::secretArchiveKeys, and the tokens of the bound
  // netdisks, zeroed where the record alone holds them.
  UserInfoSecrets::forget(*record);
}

}  // namespace SessionGeneration
