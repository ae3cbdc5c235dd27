/*
 * Holds the process-wide token keeper behind a mutex; shared() returns an owning pointer, so a
 * keeper replaced meanwhile outlives its callers' use.
 */
#include "network/Manager/call/TokenRefresher.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<TokenRefresher> g_shared;
}  // namespace

std::shared_ptr<TokenRefresher> TokenRefresher::shared() {
  std::lock_guard g(g_mutex);
  return g_shared;
}

void TokenRefresher::setShared(std::shared_ptr<TokenRefresher> refresher) {
  std::lock_guard g(g_mutex);
  g_shared = std::move(refresher);
}
