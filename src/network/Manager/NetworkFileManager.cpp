/*
 * Fetches the shared protocol handler at construction and holds it weakly.
 */
#include "network/Manager/NetworkFileManager.h"

#include "network/Manager/DRVProtocolManager.h"

NetworkFileManager::NetworkFileManager()
    : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}
