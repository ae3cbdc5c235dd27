#include "pgOsRand.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned> g_forkGeneration{0};

void onForkChild() {
  g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// The child of a fork starts a new generation, so its stores refill instead
// of handing out the bytes its parent goes on handing out too.
unsigned forkGeneration() {
  static const bool registered = pthread_atfork(nullptr, nullptr, onForkChild) == 0;
  (void)registered;
  return g_forkGeneration.load(std::memory_order_relaxed);
}

}  // namespace

bool pgOsRandom(void *buf, std::size_t len) {
  auto *out = static_cast<unsigned char *>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PGRandPool::Take(void *out, std::size_t len, unsigned generation) {
  if (len > kBytes) return false;
  if (generation != m_generation) {
    std::memset(m_bytes, 0, sizeof m_bytes);
    m_next = kBytes;
    m_generation = generation;
  }
  if (kBytes - m_next < len) {
    if (!m_source(m_bytes, kBytes)) {
      std::memset(m_bytes, 0, sizeof m_bytes);
      m_next = kBytes;
      return false;
    }
    m_next = 0;
  }
  std::memcpy(out, m_bytes + m_next, len);
  std::memset(m_bytes + m_next, 0, len);
  m_next += len;
  return true;
}

std::uint32_t pgOsRand32() {
  thread_local PGRandPool pool(pgOsRandom);
  std::uint32_t value = 0;
  if (!pool.Take(&value, sizeof value, forkGeneration())) {
    // getrandom only fails before the kernel pool is ready on ancient
    // kernels or with a bad argument; neither can happen here, so a failure
    // is a broken system we must not run on silently.
    std::abort();
  }
  return value;
}

std::uint16_t pgOsRandStamp(std::uint16_t previous) {
  for (;;) {
    auto stamp = static_cast<std::uint16_t>(pgOsRand32());
    if (stamp != 0 && stamp != previous) return stamp;
  }
}
