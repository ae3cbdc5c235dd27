#include "pgOsRand.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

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

std::uint32_t pgOsRand32() {
  std::uint32_t value = 0;
  if (!pgOsRandom(&value, sizeof value)) {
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
