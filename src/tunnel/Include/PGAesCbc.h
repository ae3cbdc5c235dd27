#pragma once
// AES-256-CBC under an all-zero IV with the processor's AES instructions: the
// session cipher's fast path (CPGCrypto::Cipher keeps mbed TLS as the path for
// processors without them).
//
// Decryption runs eight blocks at a time, since each plaintext block needs
// only two ciphertext blocks; encryption is one chain per call, the round keys
// held in registers across the whole chain. PGAesCbcEncryptMany interleaves
// several independent chains (each 1 KiB block of the wire starts its own), so
// the rounds of one chain fill the time the others wait on theirs.
//
// in and out are the same buffer or do not overlap; lengths are in whole
// 16-byte blocks. Threading: the schedules are read-only
// once expanded, so any number of threads may use one at once.

#include <cstddef>
#include <cstdint>

struct PGAesCbcKeys {
  // Round keys of the encryption and of the equivalent decryption schedule.
  alignas(16) std::uint8_t enc[15][16];
  alignas(16) std::uint8_t dec[15][16];
};

// True when this build has the fast path and the processor has the
// instructions (asked once).
bool pgAesCbcAvailable();

// Only when pgAesCbcAvailable(). The caller wipes keys when it goes.
void pgAesCbcExpand(const std::uint8_t key[32], PGAesCbcKeys &keys);
void pgAesCbcEncrypt(const PGAesCbcKeys &keys, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks);
void pgAesCbcDecrypt(const PGAesCbcKeys &keys, const std::uint8_t *in, std::uint8_t *out, std::size_t blocks);

// One chain of PGAesCbcEncryptMany; the chains' buffers must not overlap one
// another (each may be in place).
struct PGAesCbcChain {
  const PGAesCbcKeys *keys;
  const std::uint8_t *in;
  std::uint8_t *out;
  std::size_t blocks;
};
void pgAesCbcEncryptMany(const PGAesCbcChain *chains, std::size_t count);
