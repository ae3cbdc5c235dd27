#pragma once
// NetworkOthersManager: the device API client for services: safe box, favourites and shares, device-side
// Baidu sync, aria2, qBittorrent, Xunlei, contacts and cameras. The manager facade makes one per connection;
// the operations are added with the device API families.
//
// The manager keeps no session data: each operation reads the current session
// record when it is called. Ownership: shared through the facade.

#include <memory>

class DRVProtocolManager;

class NetworkOthersManager {
 public:
  // protocolHandler is the shared DRVProtocolManager (created on first use).
  NetworkOthersManager();

  // A new manager (the facade makes its services manager with this).
  static std::shared_ptr<NetworkOthersManager> createOthersManager();

  // Non-owning: the shared feature table of the connection.
  std::weak_ptr<DRVProtocolManager> protocolHandler() const { return m_protocolHandler; }
  void setProtocolHandler(std::weak_ptr<DRVProtocolManager> handler) {
    m_protocolHandler = std::move(handler);
  }

 private:
  std::weak_ptr<DRVProtocolManager> m_protocolHandler;
};
