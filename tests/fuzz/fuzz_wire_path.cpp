// Fuzzes the transport path message decoder.
#include "FuzzWire.h"
#include "PGWirePath.h"

using namespace fuzzwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes in(data, data + size);
  roundTrip<PGPathMsg>(in, pgPathMsgEncode, pgPathMsgDecode);
  PGPathMsg m;
  // The fields count only once the decode succeeds; 84 bytes, 12 list entries and a 127-byte name
  // are still within bounds.
  if (pgPathMsgDecode(in.data(), in.size(), m))
    check(size >= 84 && m.listCount <= 12 && m.name.size() <= 127);
  return 0;
}
