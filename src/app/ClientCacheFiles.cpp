/*
 * Carries out the requests to clear the client's cached data by passing each to the code that
 * manages it: path helpers, session folders, transfer history or log redirection. Only the store
 * reset reports its outcome to the caller.
 */
#include "app/ClientCacheFiles.h"

#include "app/CrashCatcher.h"
#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "network/Manager/transfer/TransferQueueFactory.h"
#include "utils/PathUtils.h"

void ClientCacheFiles::clearImageCache() {
  PathUtils::cleanImageCache();
}

void ClientCacheFiles::removeTemporaryFolders() {
  // The user's folder lies inside the client's; asking for it afterwards
  // makes both again, empty.
  DRVGlobalInfo::removePath(DRVGlobalInfo::getTempPath());
  DRVGlobalInfo::getTempUserPath();
}

bool ClientCacheFiles::resetTransferStore() {
  const auto factory = TransferQueueFactory::shared();
  // A missing factory, a missing history and a failed reset all end alike, with a log line and
  // false.
  const auto history = factory ? factory->history() : nullptr;
  if (history && history->resetStore()) return true;
  DRVLOG("the transfer store could not be started afresh");
  return false;
}

void ClientCacheFiles::restartLogFile() {
  CrashCatcher::restartLogFile(m_logFile);
}
