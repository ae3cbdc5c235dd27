#include "PGAesCbc.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

#define PG_AES_TARGET __attribute__((target("aes,sse4.1")))
// The lanes and rounds unrolled, so every block stays in a register.
#define PG_UNROLL _Pragma("GCC unroll 16")

namespace {

constexpr int kRounds = 14;  // AES-256
constexpr std::size_t kLanes = 8;

// One step of the schedule: the previous key of the same parity, shifted
// and folded, plus the assist word (t already spread by the caller).
PG_AES_TARGET inline __m128i fold(__m128i k, __m128i t) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, t);
}

// Round keys 2i and 2i + 1 from the two before them; the round constant is
// an immediate of the instruction, hence the template.
template <int Rcon>
PG_AES_TARGET inline void expandPair(__m128i *rk, int i) {
  rk[i] = fold(rk[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], Rcon), 0xff));
  if (i + 1 <= kRounds)
    rk[i + 1] = fold(rk[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i], 0), 0xaa));
}

PG_AES_TARGET void expand(const std::uint8_t key[32], PGAesCbcKeys &keys) {
  __m128i rk[kRounds + 1];
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
  expandPair<0x01>(rk, 2);
  expandPair<0x02>(rk, 4);
  expandPair<0x04>(rk, 6);
  expandPair<0x08>(rk, 8);
  expandPair<0x10>(rk, 10);
  expandPair<0x20>(rk, 12);
  expandPair<0x40>(rk, 14);
  auto *enc = reinterpret_cast<__m128i *>(keys.enc);
  auto *dec = reinterpret_cast<__m128i *>(keys.dec);
  for (int r = 0; r <= kRounds; ++r) enc[r] = rk[r];
  // The equivalent inverse cipher: the keys in reverse, the middle ones
  // through InvMixColumns.
  dec[0] = rk[kRounds];
  for (int r = 1; r < kRounds; ++r) dec[r] = _mm_aesimc_si128(rk[kRounds - r]);
  dec[kRounds] = rk[0];
  // The registers' copies go with the frame; overwrite them anyway.
  for (auto &k : rk) k = _mm_setzero_si128();
  asm volatile("" : : "m"(rk) : "memory");
}

inline const __m128i *roundKeys(const std::uint8_t (&k)[15][16]) {
  return reinterpret_cast<const __m128i *>(k);
}

// One chain from the block before it (s: zero at the chain's start).
PG_AES_TARGET void encryptChain(const __m128i *rk, const std::uint8_t *in, std::uint8_t *out,
                                std::size_t blocks, __m128i s) {
  const __m128i k0 = rk[0], k1 = rk[1], k2 = rk[2], k3 = rk[3], k4 = rk[4], k5 = rk[5], k6 = rk[6],
                k7 = rk[7], k8 = rk[8], k9 = rk[9], k10 = rk[10], k11 = rk[11], k12 = rk[12], k13 = rk[13],
                k14 = rk[14];
  for (std::size_t i = 0; i < blocks; ++i) {
    s = _mm_xor_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i)));
    s = _mm_xor_si128(s, k0);
    s = _mm_aesenc_si128(s, k1);
    s = _mm_aesenc_si128(s, k2);
    s = _mm_aesenc_si128(s, k3);
    s = _mm_aesenc_si128(s, k4);
    s = _mm_aesenc_si128(s, k5);
    s = _mm_aesenc_si128(s, k6);
    s = _mm_aesenc_si128(s, k7);
    s = _mm_aesenc_si128(s, k8);
    s = _mm_aesenc_si128(s, k9);
    s = _mm_aesenc_si128(s, k10);
    s = _mm_aesenc_si128(s, k11);
    s = _mm_aesenc_si128(s, k12);
    s = _mm_aesenc_si128(s, k13);
    s = _mm_aesenclast_si128(s, k14);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), s);
  }
}

// Eight blocks through the inverse rounds side by side.
PG_AES_TARGET inline void decrypt8(const __m128i *rk, __m128i (&x)[8]) {
  PG_UNROLL
  for (auto &v : x) v = _mm_xor_si128(v, rk[0]);
  PG_UNROLL
  for (int r = 1; r < kRounds; ++r) {
    const __m128i k = rk[r];
    PG_UNROLL
    for (auto &v : x) v = _mm_aesdec_si128(v, k);
  }
  PG_UNROLL
  for (auto &v : x) v = _mm_aesdeclast_si128(v, rk[kRounds]);
}

PG_AES_TARGET inline __m128i decrypt1(const __m128i *rk, __m128i v) {
  v = _mm_xor_si128(v, rk[0]);
  PG_UNROLL
  for (int r = 1; r < kRounds; ++r) v = _mm_aesdec_si128(v, rk[r]);
  return _mm_aesdeclast_si128(v, rk[kRounds]);
}

PG_AES_TARGET void decryptChain(const PGAesCbcKeys &keys, const std::uint8_t *in, std::uint8_t *out,
                                std::size_t blocks) {
  const __m128i *rk = roundKeys(keys.dec);
  auto at = [in](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i)); };
  __m128i prev = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    __m128i x[8];
    PG_UNROLL
    for (std::size_t j = 0; j < 8; ++j) x[j] = at(i + j);
    const __m128i last = x[7];
    decrypt8(rk, x);
    // Every ciphertext block this group needs is read before the first
    // store, so decrypting in place is safe.
    x[0] = _mm_xor_si128(x[0], prev);
    PG_UNROLL
    for (std::size_t j = 1; j < 8; ++j) x[j] = _mm_xor_si128(x[j], at(i + j - 1));
    PG_UNROLL
    for (std::size_t j = 0; j < 8; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * (i + j)), x[j]);
    prev = last;
  }
  for (; i < blocks; ++i) {
    const __m128i c = at(i);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), _mm_xor_si128(decrypt1(rk, c), prev));
    prev = c;
  }
}

struct Lane {
  const __m128i *rk;
  const std::uint8_t *in;
  std::uint8_t *out;
  std::size_t blocks;
  __m128i iv;
};

// Runs K lanes side by side for `steps` blocks each (every lane has at
// least that many left).
template <std::size_t K>
PG_AES_TARGET void runLanes(Lane *lanes, std::size_t steps) {
  // Local copies: a store of a block may alias the lanes, a local may not.
  __m128i s[K];
  const __m128i *rk[K];
  const std::uint8_t *in[K];
  std::uint8_t *out[K];
  PG_UNROLL
  for (std::size_t l = 0; l < K; ++l) {
    s[l] = lanes[l].iv;
    rk[l] = lanes[l].rk;
    in[l] = lanes[l].in;
    out[l] = lanes[l].out;
  }
  for (std::size_t i = 0; i < steps; ++i) {
    PG_UNROLL
    for (std::size_t l = 0; l < K; ++l) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in[l] + 16 * i));
      s[l] = _mm_xor_si128(_mm_xor_si128(s[l], p), rk[l][0]);
    }
    PG_UNROLL
    for (int r = 1; r < kRounds; ++r) {
      PG_UNROLL
      for (std::size_t l = 0; l < K; ++l) s[l] = _mm_aesenc_si128(s[l], rk[l][r]);
    }
    PG_UNROLL
    for (std::size_t l = 0; l < K; ++l) {
      s[l] = _mm_aesenclast_si128(s[l], rk[l][kRounds]);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out[l] + 16 * i), s[l]);
    }
  }
  PG_UNROLL
  for (std::size_t l = 0; l < K; ++l) {
    lanes[l].iv = s[l];
    lanes[l].in += 16 * steps;
    lanes[l].out += 16 * steps;
    lanes[l].blocks -= steps;
  }
}

// runLanes by the number of lanes (two to eight).
constexpr void (*kRunLanes[kLanes + 1])(Lane *, std::size_t) = {nullptr,     nullptr,     runLanes<2>,
                                                                runLanes<3>, runLanes<4>, runLanes<5>,
                                                                runLanes<6>, runLanes<7>, runLanes<8>};

PG_AES_TARGET void encryptMany(const PGAesCbcChain *chains, std::size_t count) {
  Lane lanes[kLanes];
  std::size_t active = 0, next = 0;
  for (;;) {
    while (active < kLanes && next < count) {
      const PGAesCbcChain &c = chains[next++];
      if (c.blocks)
        lanes[active++] = Lane{roundKeys(c.keys->enc), c.in, c.out, c.blocks, _mm_setzero_si128()};
    }
    if (active == 0) return;
    if (active == 1) {
      // A lone chain keeps its round keys in registers.
      encryptChain(lanes[0].rk, lanes[0].in, lanes[0].out, lanes[0].blocks, lanes[0].iv);
      active = 0;
      continue;
    }
    std::size_t steps = lanes[0].blocks;
    for (std::size_t l = 1; l < active; ++l) steps = std::min(steps, lanes[l].blocks);
    kRunLanes[active](lanes, steps);
    std::size_t kept = 0;
    for (std::size_t l = 0; l < active; ++l)
      if (lanes[l].blocks) lanes[kept++] = lanes[l];
    active = kept;
  }
}

bool processorHasAes() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_AES) && (c & bit_SSE4_1);
}

}  // namespace

bool pgAesCbcAvailable() {
  static const bool kHas = processorHasAes();
  return kHas;
}

void pgAesCbcExpand(const std::uint8_t key[32], PGAesCbcKeys &keys) {
  expand(key, keys);
}

void pgAesCbcEncrypt(const PGAesCbcKeys &keys, const std::uint8_t *in, std::uint8_t *out,
                     std::size_t blocks) {
  encryptChain(roundKeys(keys.enc), in, out, blocks, _mm_setzero_si128());
}

void pgAesCbcDecrypt(const PGAesCbcKeys &keys, const std::uint8_t *in, std::uint8_t *out,
                     std::size_t blocks) {
  decryptChain(keys, in, out, blocks);
}

void pgAesCbcEncryptMany(const PGAesCbcChain *chains, std::size_t count) {
  encryptMany(chains, count);
}

#else  // no fast path on this processor family

bool pgAesCbcAvailable() {
  return false;
}
void pgAesCbcExpand(const std::uint8_t *, PGAesCbcKeys &) {}
void pgAesCbcEncrypt(const PGAesCbcKeys &, const std::uint8_t *, std::uint8_t *, std::size_t) {}
void pgAesCbcDecrypt(const PGAesCbcKeys &, const std::uint8_t *, std::uint8_t *, std::size_t) {}
void pgAesCbcEncryptMany(const PGAesCbcChain *, std::size_t) {}

#endif
