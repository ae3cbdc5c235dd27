/*
 * Keeps the one shared factory behind a mutex, so it can be installed and fetched from different
 * threads.
 */
#include "network/Manager/transfer/TransferQueueFactory.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<TransferQueueFactory> g_shared;
}  // namespace

std::shared_ptr<TransferQueueFactory> TransferQueueFactory::shared() {
  std::lock_guard g(g_mutex);
  // The returned copy keeps its factory alive even after setShared replaces it.
  return g_shared;
}

void TransferQueueFactory::setShared(std::shared_ptr<TransferQueueFactory> factory) {
  std::lock_guard g(g_mutex);
  g_shared = std::move(factory);
}
