/*
 * Completes a shell's services with the managers and transfer queues of a device facade, or with
 * separate managers where there is none.
 */
#include "app/SessionServices.h"

#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/UploadQueue.h"

SessionServices SessionServices::forFacade(SessionServices shell, std::shared_ptr<DRVNetworkManager> facade) {
  // Fields not assigned below, such as dialogs, session and appCheck, pass through from the
  // argument.
  SessionServices s = std::move(shell);
  s.facade = facade;
  s.files = facade ? facade->fileManagerHandler() : nullptr;
  s.others = facade ? facade->othersManagerHandler() : nullptr;
  s.system = facade ? facade->systemManagerHandler() : nullptr;
  // Tests the manager, not the facade, so a facade that answers null gets the fallback too; system
  // has none.
  if (!s.files) s.files = std::make_shared<NetworkFileManager>();
  if (!s.others) s.others = NetworkOthersManager::createOthersManager();
  s.uploads = facade ? facade->uploadHandler() : nullptr;
  s.downloads = facade ? facade->downloadHandler() : nullptr;
  s.safeBoxUploads = facade ? facade->safeboxUploadHandler() : nullptr;
  s.safeBoxDownloads = facade ? facade->safeboxDownloadHandler() : nullptr;
  return s;
}
