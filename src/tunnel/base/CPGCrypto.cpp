#include "CPGCrypto.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "PGAesCbc.h"
#include "PGLog.h"
#include "PGMbed.h"
#include "PGWire.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {

// RFC 2409 group 2: a well-known 1024-bit safe prime. With generator 4 (a
// quadratic residue) public values stay in the prime-order subgroup.
constexpr const char *kPrimeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr const char *kGeneratorHex = "4";
constexpr int kSecretBytes = 256;          // secret exponent drawn as 256 random bytes
constexpr unsigned kMaxSecretBytes = 256;  // a shared secret above 2048 bits is refused
constexpr std::size_t kMinPrimeBits = 1024;
constexpr std::size_t kMaxPrimeBits = 2048;
constexpr int kPrimeRounds = 40;
constexpr std::size_t kKnownPrimes = 4;

// A value v of the group is acceptable when 2 <= v <= P - 2: 0, 1 and P - 1
// pin the shared secret to a value any listener knows.
bool inRange(const mbedtls_mpi &v, const mbedtls_mpi &p) {
  PGMpi upper;
  return mbedtls_mpi_sub_int(upper.get(), &p, 2) == 0 && mbedtls_mpi_cmp_int(&v, 2) >= 0 &&
         mbedtls_mpi_cmp_mpi(&v, upper.get()) <= 0;
}

}  // namespace

struct CPGCrypto::Rng {
  PGEntropy entropy;  // declared first: the generator draws from it until it dies
  PGCtrDrbg drbg;
  bool seed() {
    static const unsigned char kPersonal[] = "pg-crypto-session";
    return mbedtls_ctr_drbg_seed(drbg.get(), mbedtls_entropy_func, entropy.get(), kPersonal,
                                 sizeof kPersonal - 1) == 0;
  }
};

// A derived session key, wiped when it goes.
struct CPGCrypto::Key {
  std::uint8_t bytes[kKeyBytes];
  std::shared_ptr<const Cipher> cipher;  // the schedules, expanded once
  ~Key() { mbedtls_platform_zeroize(bytes, sizeof bytes); }
};

// Both schedules of one key: the fast path's round keys, or mbed TLS's
// contexts. Both are wiped when the cipher goes (mbedtls_aes_free wipes its
// own).
struct CPGCrypto::Cipher::Schedules {
  PGAesCbcKeys fast;
  PGAes enc;
  PGAes dec;
  ~Schedules() { mbedtls_platform_zeroize(&fast, sizeof fast); }
};

namespace {
std::atomic<bool> g_fastAllowed{true};
}  // namespace

void CPGCrypto::Cipher::UseFastPath(bool allow) {
  g_fastAllowed.store(allow, std::memory_order_relaxed);
}

CPGCrypto::Cipher::Cipher(const std::uint8_t key[32]) : m_s(std::make_unique<Schedules>()) {
  m_fast = g_fastAllowed.load(std::memory_order_relaxed) && pgAesCbcAvailable();
  if (m_fast) {
    pgAesCbcExpand(key, m_s->fast);
    m_ok = true;
  } else {
    m_ok = mbedtls_aes_setkey_enc(m_s->enc.get(), key, 256) == 0 &&
           mbedtls_aes_setkey_dec(m_s->dec.get(), key, 256) == 0;
  }
}

CPGCrypto::Cipher::~Cipher() = default;

// CBC only reads the schedule, so concurrent calls on one cipher are safe.
bool CPGCrypto::Cipher::run(bool encrypt, const void *in, void *out, unsigned length) const {
  if (!m_ok || !in || !out || length == 0 || length % 16 != 0) return false;
  const auto *from = static_cast<const unsigned char *>(in);
  auto *to = static_cast<unsigned char *>(out);
  if (m_fast) {
    (encrypt ? pgAesCbcEncrypt : pgAesCbcDecrypt)(m_s->fast, from, to, length / 16);
    return true;
  }
  unsigned char iv[16] = {};
  return mbedtls_aes_crypt_cbc(encrypt ? m_s->enc.get() : m_s->dec.get(),
                               encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, length, iv, from,
                               to) == 0;
}

bool CPGCrypto::Cipher::Encrypt(const void *in, void *out, unsigned length) const {
  return run(true, in, out, length);
}

bool CPGCrypto::Cipher::Decrypt(const void *in, void *out, unsigned length) const {
  return run(false, in, out, length);
}

void CPGCrypto::Cipher::EncryptEach(Item *items, std::size_t count) {
  constexpr std::size_t kRun = 32;  // chains handed over at once
  PGAesCbcChain chains[kRun];
  std::size_t n = 0;
  auto flush = [&] {
    pgAesCbcEncryptMany(chains, n);
    n = 0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    Item &it = items[i];
    const Cipher *c = it.cipher;
    if (!c) continue;
    if (!c->m_fast || !it.data || it.length == 0 || it.length % 16 != 0) {
      it.ok = c->Encrypt(it.data, it.data, it.length);
      continue;
    }
    auto *d = static_cast<std::uint8_t *>(it.data);
    chains[n++] = PGAesCbcChain{&c->m_s->fast, d, d, it.length / 16};
    it.ok = c->m_ok;
    if (n == kRun) flush();
  }
  flush();
}

struct CPGCrypto::Slot {
  std::uint32_t stamp = 0;  // time of the last state change
  State state = State::Free;
  std::uint16_t queryId = 0;
  std::unique_ptr<Key> key;    // when derived
  std::unique_ptr<PGDhm> dhm;  // while the exchange runs

  void dropKey() { key.reset(); }
  void dropContext() { dhm.reset(); }
};

CPGCrypto::CPGCrypto(Clock clock) : m_clock(std::move(clock)), m_slots(PGReuse::LastFreedFirst) {}

CPGCrypto::~CPGCrypto() {
  Clean();
}

std::uint32_t CPGCrypto::now() const {
  if (m_clock) return m_clock();
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool CPGCrypto::Initialize(unsigned count) {
  Clean();
  if (count == 0 || count > 0xFFFF) return false;
  auto rng = std::make_unique<Rng>();
  if (!rng->seed()) {
    pgLogPrint(0, "CPGCrypto::Initialize, seeding the random generator failed");
    return false;
  }
  if (!m_slots.Init(count)) return false;
  m_rng = std::move(rng);
  return true;
}

void CPGCrypto::Clean() {
  m_slots.Clean();  // the slots' owners wipe keys and free contexts
  m_knownPrimes.clear();
  m_rng.reset();
}

CPGCrypto::Slot *CPGCrypto::slotOf(std::uint32_t handle) {
  return m_slots.Get(handle);
}

std::uint32_t CPGCrypto::Open(unsigned side) {
  if (!m_rng) return 0;
  const std::uint32_t handle = m_slots.Alloc();
  if (handle == 0) return 0;
  const unsigned index = pgHandleIndex(handle);
  Slot &slot = *m_slots.Get(handle);

  auto dhm = std::make_unique<PGDhm>();
  PGMpi p, g;
  const bool ok = mbedtls_mpi_read_string(p.get(), 16, kPrimeHex) == 0 &&
                  mbedtls_mpi_read_string(g.get(), 16, kGeneratorHex) == 0 &&
                  mbedtls_dhm_set_group(dhm->get(), p.get(), g.get()) == 0;
  if (!ok) {
    m_slots.PutBack(handle);
    return 0;
  }
  slot.dhm = std::move(dhm);
  slot.queryId = pgOsRandStamp(slot.queryId);
  slot.state = side != 0 ? State::InitiatorOpen : State::ResponderOpen;
  slot.stamp = now();
  pgLogDebug("CPGCrypto::Open, uInd=%u, uCookie=%u, usQueryID=%u", index, pgHandleCookie(handle),
             unsigned(slot.queryId));
  return handle;
}

void CPGCrypto::Close(std::uint32_t handle) {
  Slot *slot = slotOf(handle);
  if (!slot) return;
  const unsigned index = pgHandleIndex(handle);
  pgLogDebug("CPGCrypto::Close, uInd=%u", index);
  // The query identifier stays, so the slot's next one differs from it.
  slot->dropKey();
  slot->dropContext();
  slot->state = State::Free;
  slot->stamp = 0;
  m_slots.Free(handle);
}

bool CPGCrypto::deriveKey(Slot &slot, unsigned secretSize) {
  if (secretSize > kMaxSecretBytes) return false;
  std::uint8_t secret[kMaxSecretBytes];
  std::size_t secretLen = 0;
  bool ok = mbedtls_dhm_calc_secret(slot.dhm->get(), secret, secretSize, &secretLen, mbedtls_ctr_drbg_random,
                                    m_rng->drbg.get()) == 0;
  if (ok) {
    auto key = std::make_unique<Key>();
    ok = mbedtls_sha256_ret(secret, secretLen, key->bytes, 0) == 0;
    if (ok) {
      key->cipher = std::make_shared<const Cipher>(key->bytes);
      ok = key->cipher->ok();
    }
    if (ok) slot.key = std::move(key);
  }
  mbedtls_platform_zeroize(secret, sizeof secret);
  return ok;
}

int CPGCrypto::STA_Export(std::uint32_t handle, std::uint8_t *record, unsigned *length,
                          std::uint16_t *queryId, unsigned query) {
  Slot *slot = slotOf(handle);
  if (!slot || !record || !length || !queryId) return kStepFailed;
  State want = query != 0 ? State::InitiatorOpen : State::ResponderHasQuery;
  if (slot->state != want || !slot->dhm) return kStepWrongState;
  mbedtls_dhm_context *dhm = slot->dhm->get();

  if (query != 0) {
    // make_params does not know the buffer size: P, G and G^x (no longer
    // than P) with their 2-byte lengths, plus our two padding bytes.
    std::size_t need = 6 + 2 * dhm->len + mbedtls_mpi_size(&dhm->G) + 2;
    std::size_t written = 0;
    if (*length < need || mbedtls_dhm_make_params(dhm, kSecretBytes, record, &written,
                                                  mbedtls_ctr_drbg_random, m_rng->drbg.get()) != 0)
      return kStepFailed;
    record[written] = 0;
    record[written + 1] = 0;
    *length = static_cast<unsigned>(written + 2);
    slot->state = State::InitiatorWaiting;
  } else {
    std::size_t primeLen = dhm->len;
    if (*length < primeLen || mbedtls_dhm_make_public(dhm, kSecretBytes, record, primeLen,
                                                      mbedtls_ctr_drbg_random, m_rng->drbg.get()) != 0)
      return kStepFailed;
    if (!deriveKey(*slot, static_cast<unsigned>(primeLen))) return kStepFailed;
    *length = static_cast<unsigned>(primeLen);
    slot->dropContext();
    slot->state = State::Keyed;
  }
  slot->stamp = now();
  *queryId = slot->queryId;
  return kStepDone;
}

namespace {

// Reads the initiator's group and public value into dhm after checking them.
// The record's layout is checked with the wire reader first, so a prime too
// large for the buffer make_params would need is refused before mbed TLS
// sees it.
bool importQuery(mbedtls_dhm_context *dhm, const std::uint8_t *record, unsigned length,
                 mbedtls_ctr_drbg_context *drbg, std::deque<std::vector<std::uint8_t>> &knownPrimes) {
  PGWireReader in(record, length);
  const std::uint8_t *prime = nullptr;
  std::uint16_t primeLen = 0;
  for (int field = 0; field < 3; ++field) {  // P, G and G^x, each u16 length + bytes
    std::uint16_t len = 0;
    const std::uint8_t *bytes = nullptr;
    if (!in.u16(len) || len == 0 || !in.view(bytes, len)) return false;
    if (field == 0) {
      prime = bytes;
      primeLen = len;
    }
  }
  if (std::size_t(primeLen) * 8 > kMaxPrimeBits) return false;

  PGDhm candidate;
  unsigned char *p = const_cast<unsigned char *>(record);  // read_params only reads
  bool ok = mbedtls_dhm_read_params(candidate.get(), &p, record + in.offset()) == 0;
  ok = ok && mbedtls_mpi_bitlen(&candidate->P) >= kMinPrimeBits &&
       mbedtls_mpi_bitlen(&candidate->P) <= kMaxPrimeBits;
  ok = ok && inRange(candidate->G, candidate->P) && inRange(candidate->GY, candidate->P);
  if (ok) {
    // Peers keep using one group, so the primality test (tens of ms at 1024
    // bits) runs once per distinct prime, not once per session.
    std::vector<std::uint8_t> primeBytes(prime, prime + primeLen);
    if (std::find(knownPrimes.begin(), knownPrimes.end(), primeBytes) == knownPrimes.end()) {
      ok = mbedtls_mpi_is_prime_ext(&candidate->P, kPrimeRounds, mbedtls_ctr_drbg_random, drbg) == 0;
      if (ok) {
        knownPrimes.push_front(std::move(primeBytes));
        if (knownPrimes.size() > kKnownPrimes) knownPrimes.pop_back();
      }
    }
  }
  return ok && mbedtls_dhm_set_group(dhm, &candidate->P, &candidate->G) == 0 &&
         mbedtls_mpi_copy(&dhm->GY, &candidate->GY) == 0;
}

}  // namespace

int CPGCrypto::STA_ImportReply(std::uint32_t handle, const std::uint8_t *record, unsigned length,
                               std::uint16_t queryId, unsigned query) {
  Slot *slot = slotOf(handle);
  if (!slot) return kStepFailed;
  State want = query != 0 ? State::ResponderOpen : State::InitiatorWaiting;
  if (slot->state != want || !slot->dhm) return kStepWrongState;
  if (!record) return kStepFailed;

  if (query != 0) {
    if (!importQuery(slot->dhm->get(), record, length, m_rng->drbg.get(), m_knownPrimes)) {
      pgLogPrint(1, "CPGCrypto::STA_ImportReply, query refused, uInd=%u", unsigned(handle >> 16));
      return kStepFailed;
    }
    slot->queryId = queryId;
    slot->state = State::ResponderHasQuery;
  } else {
    if (queryId != slot->queryId) {
      pgLogDebug("CPGCrypto::STA_ImportReply, uInd=%u, uCookie=%u, usQueryID=%u, usQueryID1=%u",
                 pgHandleIndex(handle), pgHandleCookie(handle), unsigned(slot->queryId), unsigned(queryId));
      pgLogPrint(0, "CPGCrypto::STA_ImportReply, uInd=%u, uCookie=%u, usQueryID=%u, usQueryID1=%u",
                 pgHandleIndex(handle), pgHandleCookie(handle), unsigned(slot->queryId), unsigned(queryId));
      return kStepFailed;
    }
    // read_public refuses a value longer than the prime or outside [2, P-2];
    // the secret step refuses a buffer shorter than the prime.
    if (mbedtls_dhm_read_public(slot->dhm->get(), record, length) != 0) return kStepFailed;
    if (!deriveKey(*slot, length)) return kStepFailed;
    slot->dropContext();
    slot->state = State::Keyed;
  }
  slot->stamp = now();
  return kStepDone;
}

bool CPGCrypto::crypt(std::uint32_t handle, const void *in, void *out, unsigned length, bool encrypt) {
  Slot *slot = slotOf(handle);
  bool ok = slot && slot->key && in && out && length != 0 && length % 16 == 0;
  if (ok) {
    const Cipher &c = *slot->key->cipher;
    ok = encrypt ? c.Encrypt(in, out, length) : c.Decrypt(in, out, length);
  }
  if (!ok) {
    const unsigned index = pgHandleIndex(handle);
    if (encrypt) {
      pgLogDebug("CPGCrypto::Encrypt, failed uInd=%u", index);
    } else {
      const void *keyRef = slot && slot->key ? slot->key.get() : nullptr;
      pgLogDebug("CPGCrypto::Decrypt, failed uInd=%u, pucKey=0x%x", index,
                 unsigned(reinterpret_cast<std::uintptr_t>(keyRef)));
    }
  }
  return ok;
}

bool CPGCrypto::Encrypt(std::uint32_t handle, const void *in, void *out, unsigned length) {
  return crypt(handle, in, out, length, true);
}

bool CPGCrypto::Decrypt(std::uint32_t handle, const void *in, void *out, unsigned length) {
  return crypt(handle, in, out, length, false);
}

const std::shared_ptr<const CPGCrypto::Cipher> &CPGCrypto::CipherOf(std::uint32_t handle) {
  static const std::shared_ptr<const Cipher> kNone;
  Slot *slot = slotOf(handle);
  return slot && slot->key && slot->state == State::Keyed ? slot->key->cipher : kNone;
}

unsigned CPGCrypto::QueryCollide(std::uint32_t handle, std::uint16_t incomingQueryId) {
  Slot *slot = slotOf(handle);
  if (slot && slot->state == State::InitiatorWaiting && incomingQueryId < slot->queryId) return 0;
  return 1;
}

unsigned CPGCrypto::StatusExpired(std::uint32_t handle) {
  Slot *slot = slotOf(handle);
  if (slot && std::uint32_t(now() - slot->stamp) < kExpireMs) return 0;
  return 1;
}

bool CPGCrypto::IsKeyed(std::uint32_t handle) {
  Slot *slot = slotOf(handle);
  return slot && slot->state == State::Keyed;
}
