#pragma once
// NetworkSystemManager: the device API client for system and administration: power, apps, upgrades, users,
// spaces, file services, network, disks, groups and share links. The manager facade makes one per connection;
// the operations are added with the device API families.
//
// The manager keeps no session data: each operation reads the current session
// record when it is called. Ownership: shared through the facade.

#include <memory>

class DRVProtocolManager;

class NetworkSystemManager {
 public:
  // protocolHandler is the shared DRVProtocolManager (created on first use).
  NetworkSystemManager();

  // Non-owning: the shared feature table of the connection.
  std::weak_ptr<DRVProtocolManager> protocolHandler() const { return m_protocolHandler; }
  void setProtocolHandler(std::weak_ptr<DRVProtocolManager> handler) {
    m_protocolHandler = std::move(handler);
  }

 private:
  std::weak_ptr<DRVProtocolManager> m_protocolHandler;
};
