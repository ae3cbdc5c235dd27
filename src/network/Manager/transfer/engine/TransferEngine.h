#pragma once
// TransferEngine: the transfer engine's factory of queues for the manager
// facade (install it with TransferQueueFactory::setShared at start-up). It
// owns the record store of the process, the database file
// ".db_drevan.db" in the application's data folder, and hands every queue
// the store, the clock and its chunk exchange.
//
// Uploads move their chunks through NetworkUploadExchange (libcurl on the
// upload workers) unless the parts name another exchange; downloads are
// NetworkDownload queues on libcurl workers of their own. Every queue takes
// its libcurl lanes from one pool of the engine, so a connection left alive
// by one transfer to the device serves the next, whichever queue it is in.
//
// Threading: as TransferQueueFactory; the queues it makes may be used from
// any thread.

#include "network/Manager/transfer/TransferQueueFactory.h"
#include "network/Manager/transfer/download/NetworkDownload.h"
#include "network/Manager/transfer/engine/CurlSupport.h"
#include "network/Manager/transfer/upload/NetworkUpload.h"

#include <memory>

class TransferEngine : public TransferQueueFactory {
 public:
  struct Parts {
    std::shared_ptr<DBManager> store;            // default: the file in defaultDatabasePath()
    std::shared_ptr<const TransferClock> clock;  // default: the system clock
    TransferRecords::ScopeSource scope;          // default: the current session
    // default: NetworkUploadExchange with its default services
    std::function<std::unique_ptr<UploadChunkExchange>(NetworkUpload &)> makeUploadExchange;
    DeviceEndpointSource endpoint;  // default: the current session
    // Each upload queue's loop; default: a 1 s thread loop.
    std::function<std::unique_ptr<TransferPassRunner>()> makeRunner;
    TransferExecutor executor;  // default: Qt's global pool
    // Told once of each salvage of a damaged store, on the store's thread.
    DBManager::DamageHandler onStoreDamage;
  };

  explicit TransferEngine(Parts parts);

  std::shared_ptr<DownloadQueue> makeDownloadQueue(bool isSafeBox) override;
  std::shared_ptr<UploadQueue> makeUploadQueue(int model, bool isSafeBox) override;
  std::shared_ptr<TransferHistory> history() override { return m_records; }
  // The same queues with their full interfaces.
  std::shared_ptr<NetworkUpload> makeNetworkUpload(int model, bool isSafeBox);
  std::shared_ptr<NetworkDownload> makeNetworkDownload(bool isSafeBox);
  // Closes the store's file after what is queued (DBManager::release).
  void releaseStore() override;

  const std::shared_ptr<TransferRecords> &records() const { return m_records; }

  // "<generic data folder>/<bundle identifier>/.db_drevan.db".
  static QString defaultDatabasePath();

 private:
  Parts m_parts;
  std::shared_ptr<TransferRecords> m_records;
  std::shared_ptr<curlsupport::CurlLanePool> m_lanes = std::make_shared<curlsupport::CurlLanePool>();
};
