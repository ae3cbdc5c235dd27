// Fuzzes the framing decoders: the route by version and kind, the
// forwarded wrapper (bytes and in place on a transport buffer), the queue
// message and both address records.
#include "FuzzWire.h"
#include "PGWireAddr.h"
#include "PGWireFrame.h"

using namespace fuzzwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes in(data, data + size);
  const PGFrameRoute route = pgFrameRoute(in.data(), in.size());
  check(size >= 2 || route == PGFrameRoute::Drop);

  PGFwdWrapper w;
  const bool wrapped = pgFwdDecode(in.data(), in.size(), w);
  check(!wrapped || route == PGFrameRoute::Forwarded);
  roundTrip<PGFwdWrapper>(in, pgFwdEncode, pgFwdDecode, [](const PGFwdWrapper &a, const PGFwdWrapper &b) {
    return a.sender == b.sender && sameBytes(a.inner, a.innerLen, b.inner, b.innerLen);
  });

  // In place: unwrap then wrap again gives the same bytes.
  Bytes mem = in;
  PGSocketBuf buf{mem.data(), 0, uint32_t(mem.size()), uint32_t(mem.size())};
  PGAddr sender{};
  if (pgFwdUnwrap(buf, sender)) {
    check(wrapped && buf.uOffset == 24 && sender == w.sender);
    check(pgFwdWrap(buf, sender));
    check(buf.uOffset == 0 && buf.uLength == mem.size());
    Bytes canonical = in;
    canonical[0] = 0;
    canonical[2] = canonical[3] = 0;
    check(mem == canonical);
  }

  roundTrip<PGSocketProcMsg>(
      in, pgProcMsgEncode, pgProcMsgDecode,
      [](const PGSocketProcMsg &a, const PGSocketProcMsg &b) { return std::memcmp(&a, &b, sizeof a) == 0; });
  roundTrip<PGAddr>(in, pgWireAddrEncode, pgWireAddrDecode);
  roundTrip<PGWireAddr4>(in, pgWireAddr4Encode, pgWireAddr4Decode);
  return 0;
}
