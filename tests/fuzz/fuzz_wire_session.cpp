// Fuzzes the peer session packet decoders.
#include "FuzzWire.h"
#include "PGWireSession.h"

using namespace fuzzwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes in(data, data + size);
  // A short InitR (140..187 bytes) re-encodes in the 188-byte form, whose
  // resume positions then read as present (and zero).
  roundTrip<PGSessInit>(in, pgSessInitEncode, pgSessInitDecode, [](const PGSessInit &a, const PGSessInit &b) {
    PGSessInit x = a, y = b;
    x.hasResume = y.hasResume = false;
    return x == y;
  });
  PGSessEnc enc;
  // Records above the send limit are read but never written.
  if (!pgSessEncDecode(in.data(), in.size(), enc) || enc.record.size() <= kPGSessEncRecordMax)
    roundTrip<PGSessEnc>(in, pgSessEncEncode, pgSessEncDecode);
  roundTrip<PGSessData>(in, pgSessDataEncode, pgSessDataDecode, [](const PGSessData &a, const PGSessData &b) {
    return a.head == b.head && sameBytes(a.payload, a.payloadLen, b.payload, b.payloadLen);
  });
  std::size_t cipher = 0, plain = 0;
  if (pgSessEncryptedLengths(in.data(), in.size(), cipher, plain))
    check(plain <= cipher && cipher + 25 == size);
  roundTrip<PGSessAck>(in, pgSessAckEncode, pgSessAckDecode);
  roundTrip<std::string>(in, pgSessNameReplyEncode, pgSessNameReplyDecode);
  return 0;
}
