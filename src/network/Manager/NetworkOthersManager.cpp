/*
 * Each manager starts out pointing weakly at the shared protocol handler, so lock it before use.
 */
#include "network/Manager/NetworkOthersManager.h"

#include "network/Manager/DRVProtocolManager.h"

NetworkOthersManager::NetworkOthersManager()
    : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}

std::shared_ptr<NetworkOthersManager> NetworkOthersManager::createOthersManager() {
  return std::make_shared<NetworkOthersManager>();
}
