/*
 * Builds the upload and download queues around one set of shared services: the store with its
 * records, the clock, the endpoint and the pool of libcurl lanes. The constructor fills in a store
 * and a clock where the caller gave none, and the make methods then copy these into each queue's
 * Services. The runner is the exception: the factory, if there is one, is called anew for each
 * queue.
 */
#include "network/Manager/transfer/engine/TransferEngine.h"

#include "common/AppIdentity.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"

#include <QDir>
#include <QStandardPaths>

QString TransferEngine::defaultDatabasePath() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(QDir(data).filePath(AppIdentity::bundleIdentifier())).filePath(DBManager::kFileName);
}

TransferEngine::TransferEngine(Parts parts) : m_parts(std::move(parts)) {
  if (!m_parts.store) m_parts.store = std::make_shared<DBManager>(defaultDatabasePath());
  // Download rows the store removed as lost leave partial files no task will
  // resume: they go before the damage is told.
  m_parts.store->setDamageHandler([told = m_parts.onStoreDamage](const StoreDamage &damage) {
    // Runs even when the caller gave no handler of its own. The lambda holds a copy of that
    // handler and not the engine.
    NetworkDownload::dropPartialsOfRemovedRows(damage.removedDownloads);
    if (told) told(damage);
  });
  if (!m_parts.clock) m_parts.clock = std::make_shared<SystemTransferClock>();
  // Made last, since the records need the store chosen above.
  m_records = std::make_shared<TransferRecords>(m_parts.store, m_parts.scope);
}

std::shared_ptr<DownloadQueue> TransferEngine::makeDownloadQueue(bool isSafeBox) {
  return makeNetworkDownload(isSafeBox);
}

std::shared_ptr<NetworkDownload> TransferEngine::makeNetworkDownload(bool isSafeBox) {
  NetworkDownload::Services services;
  services.records = m_records;
  services.clock = m_parts.clock;
  if (m_parts.makeRunner) services.runner = m_parts.makeRunner();
  services.executor = m_parts.executor;
  services.endpoint = m_parts.endpoint;
  services.lanes = m_lanes;
  return std::make_shared<NetworkDownload>(isSafeBox, std::move(services));
}

std::shared_ptr<UploadQueue> TransferEngine::makeUploadQueue(int model, bool isSafeBox) {
  return makeNetworkUpload(model, isSafeBox);
}

std::shared_ptr<NetworkUpload> TransferEngine::makeNetworkUpload(int model, bool isSafeBox) {
  NetworkUpload::Services services;
  services.records = m_records;
  services.makeExchange = m_parts.makeUploadExchange;
  // A factory from the caller wins over the libcurl exchange built here.
  if (!services.makeExchange) {
    services.makeExchange = [endpoint = m_parts.endpoint, lanes = m_lanes](NetworkUpload &queue) {
      NetworkUploadExchange::Services s;
      s.endpoint = endpoint;
      // Posters draw on the same pool that download queues get, so an idle connection can serve
      // either direction.
      s.makePoster = [lanes] { return makeCurlChunkPoster(lanes); };
      return std::make_unique<NetworkUploadExchange>(queue, std::move(s));
    };
  }
  services.clock = m_parts.clock;
  if (m_parts.makeRunner) services.runner = m_parts.makeRunner();
  services.executor = m_parts.executor;
  return std::make_shared<NetworkUpload>(model, isSafeBox, std::move(services));
}

void TransferEngine::releaseStore() {
  m_parts.store->release();
}
