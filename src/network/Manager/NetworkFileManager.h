#pragma once
// NetworkFileManager: the device API client for files, recycle bin, tags, photos, attributes, device file
// tasks, notes and fast folders. The manager facade makes one per connection; the operations are added with
// the device API families.
//
// The manager keeps no session data: each operation reads the current session
// record when it is called. Ownership: shared through the facade.

#include <memory>

class DRVProtocolManager;

class NetworkFileManager {
 public:
  // protocolHandler is the shared DRVProtocolManager (created on first use).
  NetworkFileManager();

  // Non-owning: the shared feature table of the connection.
  std::weak_ptr<DRVProtocolManager> protocolHandler() const { return m_protocolHandler; }
  void setProtocolHandler(std::weak_ptr<DRVProtocolManager> handler) {
    m_protocolHandler = std::move(handler);
  }

 private:
  std::weak_ptr<DRVProtocolManager> m_protocolHandler;
};
