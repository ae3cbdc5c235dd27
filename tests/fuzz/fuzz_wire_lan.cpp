// Fuzzes the LAN scan message and peer-list record decoders.
#include "FuzzWire.h"
#include "PGWireLan.h"

using namespace fuzzwire;

// Both decoders get the same bytes, whichever message they hold.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes in(data, data + size);
  roundTrip<PGLanScan>(in, pgLanScanEncode, pgLanScanDecode);
  PGLanScan scan;
  // Decodes again into a local record to test the text bound, which a text of exactly
  // kPGLanTextMax still meets; scan is read only after success.
  if (pgLanScanDecode(in.data(), in.size(), scan)) check(scan.text.size() <= kPGLanTextMax);
  roundTrip<PGLanPeerRecord>(in, pgLanPeerRecordEncode, pgLanPeerRecordDecode,
                             [](const PGLanPeerRecord &a, const PGLanPeerRecord &b) {
                               return a.addr == b.addr && a.name == b.name;
                             });
  return 0;
}
