// Fuzzes the HTTP heads of the TCP port extension: the request and response
// head readers at several limits, the proxy rewrites and filter, the chunked
// body tracker fed in pieces, the cache helpers and the module's own
// answers. Input byte 0 picks the limit and the piece size; the rest is read
// as it is, then again as the request and the answer FuzzHttp.h builds from
// it (bytes 1 and 2 its a and b, the rest its pieces), whose header values
// sit at the readers' limits.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzHttp.h"
#include "tunnel/ext/PGHttpHead.h"

namespace {

// An answer of the module's own stays one head: the texts it carries never
// end a line or the head early.
void ownAnswer(const std::string &reply, size_t lines) {
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) __builtin_trap();
  size_t count = 0;
  for (size_t at = 0; at < end; ++count) {
    const size_t eol = reply.find("\r\n", at);
    if (reply.find_first_of(std::string_view("\r\n", 2), at) != eol) __builtin_trap();
    at = eol + 2;
  }
  if (count != lines) __builtin_trap();
}

void exercise(uint8_t ctl, std::string_view in) {
  const size_t limit = 16 + size_t(ctl) * 128;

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
  const size_t piece = 1 + ctl % 7;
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

  // The module's answers around texts taken from the input.
  const std::string_view text = in.substr(0, 300);
  ownAnswer(pgHttpReplyRedirect(text, text, text), 6);
  ownAnswer(pgHttpReplyOptions(text, text), 8);
  ownAnswer(pgHttpReplyCacheGet(text, 1, text), 10);
  ownAnswer(pgHttpReplyFiltered(text), 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  exercise(data[0], std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
  if (size < 3) return 0;
  exercise(data[0], fuzzhttp::request(data[1], data[2], data + 3, size - 3, 16 + size_t(data[0]) * 128));
  exercise(data[0], fuzzhttp::answer(data[1], data[2], data + 3, size - 3, 16 + size_t(data[0]) * 128));
  return 0;
}
