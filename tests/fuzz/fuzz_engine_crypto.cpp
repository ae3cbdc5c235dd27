// Feeds arbitrary bytes to the session crypto as a peer would send them: a
// key-exchange query to a responder, a reply to a waiting initiator, and
// blocks to decrypt. A record either is refused with the documented code
// (the slot keeps its state) or leads to a key; encryption round-trips.
//
// Input: [u8 selector][record bytes]. The expensive steps (a new query, the
// prime test) run once per distinct value, so a run stays fast.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CPGCrypto.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

using Bytes = std::vector<std::uint8_t>;

struct Table {
  CPGCrypto crypto{[] { return 1000u; }};
  std::uint32_t waiting = 0;  // an initiator slot waiting for its reply
  std::uint16_t waitingQuery = 0;
  std::uint32_t keyed = 0;  // a slot with a key, for the block checks
  bool ok = false;

  Table() {
    ok = crypto.Initialize(8);
    if (!ok) return;
    // One honest exchange inside the table gives a keyed slot.
    const std::uint32_t a = crypto.Open(1), b = crypto.Open(0);
    std::uint8_t query[CPGCrypto::kQueryMaxBytes], reply[512];
    unsigned queryLen = sizeof query, replyLen = sizeof reply;
    std::uint16_t id = 0, replyId = 0;
    ok = crypto.STA_Export(a, query, &queryLen, &id, 1) == 0 &&
         crypto.STA_ImportReply(b, query, queryLen, id, 1) == 0 &&
         crypto.STA_Export(b, reply, &replyLen, &replyId, 0) == 0 &&
         crypto.STA_ImportReply(a, reply, replyLen, id, 0) == 0;
    keyed = a;
    crypto.Close(b);
  }

  // Keeps one initiator waiting; a refused reply leaves it waiting.
  std::uint32_t initiator() {
    if (waiting && crypto.IsKeyed(waiting)) {
      crypto.Close(waiting);
      waiting = 0;
    }
    if (!waiting) {
      waiting = crypto.Open(1);
      std::uint8_t query[CPGCrypto::kQueryMaxBytes];
      unsigned len = sizeof query;
      if (crypto.STA_Export(waiting, query, &len, &waitingQuery, 1) != 0) {
        crypto.Close(waiting);
        waiting = 0;
      }
    }
    return waiting;
  }
};

void asResponder(Table &t, const std::uint8_t *record, unsigned len) {
  const std::uint32_t h = t.crypto.Open(0);
  if (!h) return;
  const int r = t.crypto.STA_ImportReply(h, record, len, 7, 1);
  check(r == 0 || r == -1);
  std::uint8_t reply[512];
  unsigned replyLen = sizeof reply;
  std::uint16_t id = 0;
  if (r == 0) {
    // The group passed the checks: the reply is exactly as long as the prime.
    check(t.crypto.STA_Export(h, reply, &replyLen, &id, 0) == 0 && id == 7 && t.crypto.IsKeyed(h));
    check(replyLen <= 256);
  } else {
    check(!t.crypto.IsKeyed(h) && t.crypto.STA_Export(h, reply, &replyLen, &id, 1) == 1);
  }
  t.crypto.Close(h);
}

void asInitiator(Table &t, const std::uint8_t *record, unsigned len, bool ownId) {
  const std::uint32_t h = t.initiator();
  if (!h) return;
  const std::uint16_t id = ownId ? t.waitingQuery : std::uint16_t(t.waitingQuery + 1);
  const int r = t.crypto.STA_ImportReply(h, record, len, id, 0);
  check(r == 0 || r == -1);
  check(t.crypto.IsKeyed(h) == (r == 0));
  if (!ownId) check(r == -1);
}

void blocks(Table &t, const std::uint8_t *data, unsigned len) {
  if (!t.keyed) return;
  Bytes out(len ? len : 1);
  const bool whole = len != 0 && len % 16 == 0;
  check(t.crypto.Decrypt(t.keyed, data, out.data(), len) == whole);
  if (!whole) return;
  Bytes back(len);
  check(t.crypto.Encrypt(t.keyed, out.data(), back.data(), len));
  check(std::memcmp(back.data(), data, len) == 0);
  // A handle with another cookie is refused.
  check(!t.crypto.Decrypt(t.keyed ^ 1u, data, out.data(), len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Table table;
  if (!table.ok || size < 1 || size > 1024) return 0;
  const std::uint8_t *record = data + 1;
  const unsigned len = unsigned(size - 1);
  switch (data[0] % 4) {
    case 0:
      asResponder(table, record, len);
      break;
    case 1:
      asInitiator(table, record, len, true);
      break;
    case 2:
      asInitiator(table, record, len, false);
      break;
    default:
      blocks(table, record, len);
      break;
  }
  return 0;
}
