// DRVGlobalInfo's RAID-rebuild check. It is the global state's operation, but
// it asks the device through the system manager, which drv_core cannot reach;
// so it is defined here, beside the manager it uses.
#include "common/DRVGlobalInfo.h"
#include "network/Manager/system/NetworkSystemManager.h"

void DRVGlobalInfo::CheckHdRaid(std::function<void(bool rebuilding)> completion) {
  // A manager of its own: the check must not depend on the facade existing.
  NetworkSystemManager().doCheckHdRaidProgressWithCompletion(
      [completion = std::move(completion)](std::optional<QJsonValue> data, std::optional<QString>) {
        if (completion) completion(isRaidRebuilding(data));
      });
}
