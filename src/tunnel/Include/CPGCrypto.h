#pragma once
// Per-session encryption keys of the peer session layer.
//
// Two engines agree on a key with one Diffie-Hellman exchange. The initiator
// sends a query record holding the group and its public value; the responder
// answers with its own public value; both take SHA-256 of the shared secret as
// an AES-256 key and encrypt blocks with AES-256-CBC under an all-zero IV.
//
// Query record (initiator -> responder), all lengths big-endian:
//   [u16 Lp][P: Lp bytes][u16 Lg][G: Lg bytes][u16 Lx][G^x mod P: Lx bytes][00 00]
//   Lx has no leading zero bytes; with our 1024-bit prime the record is at most
//   265 bytes.
// Reply record (responder -> initiator): G^y mod P, big-endian, left-padded with
//   zeros to exactly Lp bytes.
// Key: SHA-256 of the shared secret written big-endian in its minimal length.
//
// The responder uses the initiator's group, as the peers expect, but first
// checks it: the prime must be a probable prime of 1024 to 2048 bits, and the
// generator and both public values must lie in [2, P-2]. Anything else is
// refused before any secret is computed.
//
// Every session is named by a handle from the engine's handle table
// (PGHandleTable, slot index << 16 | cookie); a closed slot gets a new
// cookie, so an old handle is refused, and the slot closed last is the next
// one Open takes.
//
// Threading: none of its own. The owner serialises every call (the session
// layer calls it under its lock).
//
// Results follow the engine's codes per operation (see each declaration).

#include <cstddef>
#include <cstdint>
#include <deque>

#include <functional>
#include <memory>
#include <vector>
#include "PGHandleTable.h"

class CPGCrypto {
 public:
  // Milliseconds of a monotonic clock, 32 bits wrapping; injectable for tests.
  using Clock = std::function<std::uint32_t()>;

  static constexpr unsigned kPrimeBytes = 128;  // our 1024-bit group
  static constexpr unsigned kQueryMaxBytes = 6 + kPrimeBytes + 1 + kPrimeBytes + 2;
  static constexpr unsigned kReplyBytes = kPrimeBytes;
  static constexpr std::uint32_t kExpireMs = 1500;

  // Results of the exchange steps (STA_Export, STA_ImportReply).
  static constexpr int kStepDone = 0;
  static constexpr int kStepWrongState = 1;
  static constexpr int kStepFailed = -1;

  explicit CPGCrypto(Clock clock = {});
  virtual ~CPGCrypto();
  CPGCrypto(const CPGCrypto &) = delete;
  CPGCrypto &operator=(const CPGCrypto &) = delete;

  // Builds count slots (1 to 65535) and seeds the random generator from the
  // operating system. False when that fails or count is out of range.
  bool Initialize(unsigned count);
  // Frees every key and exchange context and the table (keys are wiped).
  void Clean();

  // side != 0: initiator, 0: responder. A handle, or 0 when no slot is free or
  // the exchange context cannot be set up.
  std::uint32_t Open(unsigned side);
  // Wipes and frees the slot's key and context; the slot becomes the next one
  // Open takes. A bad handle is ignored.
  void Close(std::uint32_t handle);

  // query != 0 (initiator, state 1): writes the query record. query == 0
  // (responder, state 3): writes the reply record and derives the key.
  // *length is the buffer size on entry and the record length on return;
  // *queryId gets the exchange's query identifier.
  // 0 success; 1 wrong state (nothing changed); -1 bad handle, buffer too
  // small or a failed step.
  int STA_Export(std::uint32_t handle, std::uint8_t *record, unsigned *length, std::uint16_t *queryId,
                 unsigned query);
  // query != 0 (responder, state 2): reads a query record and keeps queryId.
  // query == 0 (initiator, state 4): reads the reply, which must carry this
  // slot's own queryId and be exactly as long as the prime, and derives the key.
  // 0 success; 1 wrong state; -1 bad handle, wrong query identifier, a
  // malformed record or a refused group / public value (the slot keeps its
  // state).
  int STA_ImportReply(std::uint32_t handle, const std::uint8_t *record, unsigned length,
                      std::uint16_t queryId, unsigned query);

  // AES-256-CBC, zero IV, no padding: length must be a non-zero multiple of
  // 16. in and out may be the same buffer. True on success.
  bool Encrypt(std::uint32_t handle, const void *in, void *out, unsigned length);
  bool Decrypt(std::uint32_t handle, const void *in, void *out, unsigned length);

  // A keyed slot's expanded key schedules, read-only once made: the owner
  // may encrypt with it on any thread without serialising, and it stays
  // valid (and its key unwiped) for as long as a holder keeps it, even after
  // the slot is closed or keyed anew.
  class Cipher {
   public:
    explicit Cipher(const std::uint8_t key[32]);
    ~Cipher();
    Cipher(const Cipher &) = delete;
    Cipher &operator=(const Cipher &) = delete;
    bool ok() const { return m_ok; }
    // AES-256-CBC, zero IV, no padding, as Encrypt and Decrypt.
    bool Encrypt(const void *in, void *out, unsigned length) const;
    bool Decrypt(const void *in, void *out, unsigned length) const;

    // One buffer of EncryptEach, encrypted in place; ok tells how it went.
    // An item without a cipher is left as it is (ok too).
    struct Item {
      const Cipher *cipher;
      void *data;
      unsigned length;
      bool ok;
    };
    // Encrypt for each item, the chains of the processor's AES instructions
    // run side by side; the items' buffers must not overlap.
    static void EncryptEach(Item *items, std::size_t count);

    // Whether this cipher runs on the processor's AES instructions. Ciphers
    // made while UseFastPath(false) is in force run on mbed TLS (the path of
    // processors without them); the default is true.
    bool Fast() const { return m_fast; }
    static void UseFastPath(bool allow);

   private:
    struct Schedules;
    bool run(bool encrypt, const void *in, void *out, unsigned length) const;
    std::unique_ptr<Schedules> m_s;
    bool m_ok = false;
    bool m_fast = false;
  };
  // The keyed slot's cipher, or null (bad handle, not keyed). The reference
  // holds until the slot changes: a caller that keeps the cipher longer
  // keeps a copy.
  const std::shared_ptr<const Cipher> &CipherOf(std::uint32_t handle);

  // 0 when this slot waits for its own reply (state 4) and incomingQueryId is
  // lower than its own query identifier (keep ours, ignore theirs); 1
  // otherwise, also for a bad handle.
  unsigned QueryCollide(std::uint32_t handle, std::uint16_t incomingQueryId);
  // 0 when the handle is good and its last state change is under 1500 ms old.
  unsigned StatusExpired(std::uint32_t handle);
  bool IsKeyed(std::uint32_t handle);

 private:
  enum class State : std::uint16_t {
    Free = 0,
    InitiatorOpen = 1,
    ResponderOpen = 2,
    ResponderHasQuery = 3,
    InitiatorWaiting = 4,
    Keyed = 5
  };
  static constexpr unsigned kKeyBytes = 32;
  struct Key;
  struct Slot;
  struct Rng;

  Slot *slotOf(std::uint32_t handle);
  bool deriveKey(Slot &slot, unsigned secretSize);
  bool crypt(std::uint32_t handle, const void *in, void *out, unsigned length, bool encrypt);
  std::uint32_t now() const;

  Clock m_clock;
  PGHandleTable<Slot> m_slots;                          // reuse order: LastFreedFirst
  std::deque<std::vector<std::uint8_t>> m_knownPrimes;  // primes that passed the test, newest first
  std::unique_ptr<Rng> m_rng;
};
