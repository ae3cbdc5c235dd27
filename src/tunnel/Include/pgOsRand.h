#pragma once
// Random numbers from the operating system's generator (getrandom), for the
// values a peer must not be able to guess: key-exchange secrets are drawn by
// mbed TLS's CTR_DRBG seeded from here, and handle cookies, query identifiers
// and request session identifiers come from here directly.
//
// pgOsRandom reads the kernel on every call (keys and seeds). The small draws
// (pgOsRand32, pgOsRandStamp: cookies, stamps, identifiers, a handle per
// control message on a busy transfer) are taken from a per-thread store of
// kernel bytes fetched a block at a time, so they are as unpredictable as
// pgOsRandom's and cost one system call per PGRandPool::kBytes bytes. Each
// byte is handed out once; a child process after fork never reuses bytes
// its parent held.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>

// Fills len bytes; false when the system generator fails (never partially
// filled on success).
bool pgOsRandom(void *buf, std::size_t len);

// A random 32-bit value.
std::uint32_t pgOsRand32();

// A random non-zero 16-bit value different from previous.
std::uint16_t pgOsRandStamp(std::uint16_t previous);

// A store of random bytes read from a source a block at a time. Bytes are
// handed out in order and each only once; a taken byte is wiped from the
// store. A change of `generation` (a fork) drops what is left unread.
// Threading: none inside (the engine keeps one per thread).
class PGRandPool {
 public:
  using Source = bool (*)(void *buf, std::size_t len);
  static constexpr std::size_t kBytes = 256;

  constexpr explicit PGRandPool(Source source) : m_source(source) {}

  // Copies len (at most kBytes) fresh bytes to out. False, with nothing
  // copied, when len is too large or the source fails.
  bool Take(void *out, std::size_t len, unsigned generation);

 private:
  Source m_source;
  unsigned char m_bytes[kBytes]{};
  std::size_t m_next = kBytes;
  unsigned m_generation = 0;
};
