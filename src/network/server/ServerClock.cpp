/*
 * Serves the time from an installed function or, without one, from the system clock.
 */
#include "network/server/ServerClock.h"

#include <QDateTime>

#include <mutex>

namespace ServerClock {
namespace {

std::mutex g_mutex;
std::function<qint64()> g_source;

}  // namespace

qint64 nowSeconds() {
  std::function<qint64()> source;
  {
    // The source is copied under the lock but called after it is released, so a source that itself
    // calls setSource() cannot deadlock.
    std::lock_guard lock(g_mutex);
    source = g_source;
  }
  return source ? source() : QDateTime::currentSecsSinceEpoch();
}

void setSource(std::function<qint64()> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

}  // namespace ServerClock
