#pragma once
// Random numbers from the operating system's generator (getrandom), for the
// values a peer must not be able to guess: key-exchange secrets are drawn by
// mbed TLS's CTR_DRBG seeded from here, and handle cookies, query identifiers
// and request session identifiers come from here directly.
//
// Thread-safe; keeps no state.

#include <cstddef>
#include <cstdint>

// Fills len bytes; false when the system generator fails (never partially
// filled on success).
bool pgOsRandom(void *buf, std::size_t len);

// A random 32-bit value.
std::uint32_t pgOsRand32();

// A random non-zero 16-bit value different from previous.
std::uint16_t pgOsRandStamp(std::uint16_t previous);
