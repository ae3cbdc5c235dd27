/*
 * Builds the safe box's transfers with a callback that deletes the user's history records of the
 * four safe-box task models.
 */
#include "app/safebox/SafeBoxTransfers.h"

#include "network/Manager/transfer/TransferHistory.h"
#include "network/Manager/transfer/TransferQueueFactory.h"
#include "ui/model/safebox/NetworkSafeBoxServices.h"

namespace SafeBoxTransfers {

std::unique_ptr<ISafeBoxTransfers> make() {
  return std::make_unique<NetworkSafeBoxTransfers>([] {
    // Looked up when the callback runs, not when make() is called, so it meets the history that
    // exists by then.
    const auto factory = TransferQueueFactory::shared();
    const auto history = factory ? factory->history() : nullptr;
    if (!history) return;
    for (TaskModel model : {TaskModel::FinishedSafeBoxUpload, TaskModel::SafeBoxUpload,
                            TaskModel::FinishedSafeBoxDownload, TaskModel::SafeBoxDownload})
      history->deleteUserRecords(model);
  });
}

}  // namespace SafeBoxTransfers
