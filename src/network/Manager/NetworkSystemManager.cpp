/*
 * Construction stores only a weak reference, which cannot keep the handler alive.
 */
#include "network/Manager/NetworkSystemManager.h"

#include "network/Manager/DRVProtocolManager.h"

NetworkSystemManager::NetworkSystemManager()
    : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}
