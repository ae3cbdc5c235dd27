// Fuzzes the relay tunnel decoders: record heads and records (a stream of
// them, as the tunnel reads them), address requests and the HTTP heads.
#include <string_view>

#include "FuzzWire.h"
#include "PGWireTunnel.h"

using namespace fuzzwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes in(data, data + size);
  // Two heads are equal when length, command, flag and address agree; the lambda names just these
  // four.
  auto sameHead = [](const PGTunnelHead &a, const PGTunnelHead &b) {
    return a.length == b.length && a.cmd == b.cmd && a.flag == b.flag && a.addr == b.addr;
  };
  roundTrip<PGTunnelHead>(in, pgTunnelHeadEncode, pgTunnelHeadDecode, sameHead);
  // The stream: records one after the other until one is incomplete or bad.
  std::size_t pos = 0;
  // Each accepted record must use at least 24 bytes, so pos always grows and the loop ends: 100
  // bytes hold at most four records. As used may not exceed what is left, the unsigned in.size() -
  // pos cannot wrap.
  while (pos < in.size()) {
    PGTunnelRecord rec;
    std::size_t used = 0;
    if (!pgTunnelRecordDecode(in.data() + pos, in.size() - pos, rec, &used)) break;
    check(used >= 24 && used <= in.size() - pos && rec.head.length <= 4096);
    pos += used;
  }
  roundTrip<PGTunnelAddrRequest>(in, pgTunnelAddrRequestEncode, pgTunnelAddrRequestDecode,
                                 [](const PGTunnelAddrRequest &a, const PGTunnelAddrRequest &b) {
                                   return a.server == b.server && a.name == b.name;
                                 });

  // A view over the bytes of in, with its length from the input size, so zero bytes inside do not
  // end it.
  const std::string_view text(reinterpret_cast<const char *>(in.data()), in.size());
  std::size_t head = 0;
  if (pgTunnelProxyReplyDecode(text, &head) == PGHttpHead::Accepted) check(head <= text.size());
  uint32_t c1 = 0, c2 = 0;
  // Cleared so that the offset checked next is not left over from the proxy reply.
  head = 0;
  if (pgTunnelGetReplyDecode(text, c1, c2, &head) == PGHttpHead::Accepted) check(head <= text.size());
  PGTunnelConnect conn;
  if (pgTunnelConnectDecode(text, conn, nullptr) == PGHttpHead::Accepted) {
    const std::string again = pgTunnelConnectEncode(conn);
    // An empty encoding exempts an accepted request from the round trip.
    if (!again.empty()) {
      PGTunnelConnect back;
      check(pgTunnelConnectDecode(again, back, nullptr) == PGHttpHead::Accepted && back == conn);
    }
  }
  PGTunnelHttpRequest req;
  if (pgTunnelHttpRequestDecode(text, req, nullptr) == PGHttpHead::Accepted) {
    PGTunnelHttpRequest back;
    // Here no empty result is excused: what was accepted must encode to text that is accepted
    // again.
    check(pgTunnelHttpRequestDecode(pgTunnelHttpRequestEncode(req), back, nullptr) == PGHttpHead::Accepted);
    check(back == req);
  }
  return 0;
}
