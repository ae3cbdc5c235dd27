// Fuzzes the HTTP heads of the TCP port extension: the request and response
// head readers at several limits, the proxy rewrites and filter, the chunked
// body tracker fed in pieces, and the cache helpers. Input byte 0 picks the
// limit and the piece size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/ext/PGHttpHead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t limit = 16 + size_t(data[0]) * 128;
  const std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);

  PGHttpRequestHead req;
  if (pgHttpParseRequest(in, limit, &req) == PGHttpParse::Done) {
    if (req.headLen > in.size() || req.headLen > limit) __builtin_trap();
    bool proxy = false;
    const std::string rewritten = pgHttpProxyRewriteRequest(in.substr(0, req.headLen), &proxy);
    if (rewritten.size() > req.headLen) __builtin_trap();
    std::string target;
    pgHttpConnectTarget(in, &target);
  }
  PGHttpResponseHead resp;
  if (pgHttpParseResponse(in, limit, &resp) == PGHttpParse::Done) {
    if (resp.headLen > in.size()) __builtin_trap();
    pgHttpProxyRewriteResponse(in.substr(0, resp.headLen));
    pgHttpResponseBodyLength(resp, PGHttpMethod::Get);
  }

  const std::vector<PGProxyFilterEntry> filters = {{0, "/a"}, {2, ".JS"}, {3, "admin"}, {7, "x=1"}};
  pgProxyFilterMatch(filters, in.substr(0, 2048));

  PGHttpChunkTracker chunks;
  const size_t piece = 1 + data[0] % 7;
  size_t taken = 0;
  for (size_t pos = 0; pos < in.size(); pos += piece) {
    const size_t n = std::min(piece, in.size() - pos);
    const size_t t = chunks.Feed(in.data() + pos, n);
    if (t > n) __builtin_trap();
    taken += t;
    if (t < n && !chunks.Done() && !chunks.Bad()) __builtin_trap();
  }
  if (chunks.Total() != taken) __builtin_trap();

  PGHttpCacheTarget cache;
  if (pgHttpCacheAddressed(in.substr(0, 1024), "cache", &cache)) pgHttpCacheNameValid(cache.name);
  std::string type;
  uint32_t len = 0;
  pgHttpCacheHeadDecode(in, &type, &len);
  pgHttpQueryValue(in, "act");
  return 0;
}
