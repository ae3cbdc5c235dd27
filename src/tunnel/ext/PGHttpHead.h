#pragma once
// HTTP heads as the TCP port extension reads them on its HTTP listeners: the
// request head a local client sends, the response head the peer writes back,
// the proxy rewrite and the proxy filter, chunked bodies, the response cache's
// names and records, and the texts of the answers the module gives itself.
//
// Pure functions and small value classes: no sockets, no files, no clock, so
// every rule here is tested by tables (tests/tunnel/ext) and fuzzed
// (fuzz_ext_http).
//
// Parsing is strict and bounded. A head is read only within a caller-given
// limit; a head that does not fit is "too long", never truncated. Lines end
// with CR LF. A header line of 256 characters or more is ignored, unless it is
// one of the lines that decide where the body ends (Content-Length,
// Transfer-Encoding): those make the head bad, so that a client and the module
// can never disagree on where a message ends. A header value of 128
// characters or more reads as empty.
//
// Threading: no shared state; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The request methods the module follows.
enum class PGHttpMethod { Raw, Partial, Get, Post, Head, Options, Connect };

// Recognises the method at the start of data, comparing only as many
// characters as have arrived: Partial when data is a proper prefix of a
// method name, Raw when it can be no method.
PGHttpMethod pgHttpMethodOf(std::string_view data);

enum class PGHttpParse {
  NeedMore,  // the head has not ended yet
  Raw,       // not an HTTP request line: the stream is carried as raw bytes
  TooLong,   // no end within the limit
  Bad,       // malformed (see the rules above)
  Done,
};

inline constexpr uint32_t kPGHttpChunked = 0xFFFFFFFF;
inline constexpr size_t kPGHttpValueMax = 127;  // longer values read as empty
inline constexpr size_t kPGHttpLineMax = 255;   // longer header lines are ignored
inline constexpr size_t kPGHttpTargetMax = 1023;
inline constexpr size_t kPGHttpConnectTargetMax = 127;

struct PGHttpRequestHead {
  PGHttpMethod method = PGHttpMethod::Raw;
  std::string target;  // GET and POST (HEAD records none); empty when 1024 or more
  std::string host;
  bool hasHost = false;
  std::string contentType;
  std::string origin;
  std::string acrHeaders;  // Access-Control-Request-Headers
  uint32_t contentLength = 0;
  bool chunked = false;  // the body is chunked (contentLength then 0)
  size_t headLen = 0;    // bytes up to and including the empty line
};

// Reads the request head at the start of data, at most limit bytes of it.
PGHttpParse pgHttpParseRequest(std::string_view data, size_t limit, PGHttpRequestHead *out);

// The CONNECT target (after the method and its blanks, up to the next blank):
// false when it is empty or longer than 127 characters.
bool pgHttpConnectTarget(std::string_view head, std::string *target);

struct PGHttpResponseHead {
  unsigned int status = 0;
  std::string contentType;
  bool hasLength = false;
  uint32_t contentLength = 0;
  bool chunked = false;
  size_t headLen = 0;
};

// Reads the response head at the start of data, at most limit bytes of it.
// The status line must start with "HTTP/", be 12 characters or more and
// carry a three-digit status.
PGHttpParse pgHttpParseResponse(std::string_view data, size_t limit, PGHttpResponseHead *out);

// How many body bytes follow a response head: 0 for the answer to a HEAD
// request and for 1xx, 204 and 304 answers; kPGHttpChunked for a chunked
// body; the Content-Length otherwise, 0 when there is none.
uint32_t pgHttpResponseBodyLength(const PGHttpResponseHead &head, PGHttpMethod request);

// Proxy rewrite of a request head: an absolute "http://" URI that starts
// within the first 8 characters of the request line and has a "/" after its
// host loses its scheme and host; every "Proxy-Connection:" line becomes
// "Connection:" and sets *proxyConnection.
std::string pgHttpProxyRewriteRequest(std::string_view head, bool *proxyConnection);
// Puts "Proxy-" back in front of every "Connection:" line after the status
// line of a response head.
std::string pgHttpProxyRewriteResponse(std::string_view head);

// ---- Proxy filter ----

// Modes: 0 path equals, 1 path starts with, 2 path ends with, 3 path
// contains; 4 to 7 the same on the query. Other modes never match.
struct PGProxyFilterEntry {
  int mode = 0;
  std::string text;  // at most 31 characters; empty entries are skipped
};

// True when an entry matches the request target. Matching is
// case-insensitive, and it runs on the target as sent and on its normal form
// (scheme and host of an absolute URI dropped, percent escapes decoded until
// none is left, repeated slashes merged and "." and ".." segments resolved),
// so neither letter case nor escaping nor path tricks get past an entry.
bool pgProxyFilterMatch(const std::vector<PGProxyFilterEntry> &entries, std::string_view target);

// The normal form of a path that the filter also tries.
std::string pgHttpNormalPath(std::string_view path);

// ---- Chunked bodies ----

// Follows a chunked body fed in pieces and tells where it ends: the last
// chunk ("0"), any trailer lines and the final empty line. Size lines are
// hexadecimal with optional extensions after ";", at most 255 characters.
class PGHttpChunkTracker {
 public:
  // The number of the bytes that belong to the body (all of them unless the
  // body ends inside). Nothing is taken once done or bad.
  size_t Feed(const char *data, size_t len);
  bool Done() const { return m_state == State::Done; }
  bool Bad() const { return m_state == State::Bad; }
  uint64_t Total() const { return m_total; }  // body bytes taken so far
  void Reset() { *this = PGHttpChunkTracker(); }

 private:
  enum class State { SizeLine, Data, DataEnd, Trailer, Done, Bad };
  bool endLine();
  State m_state = State::SizeLine;
  std::string m_line;
  uint64_t m_left = 0;
  uint64_t m_total = 0;
  bool m_cr = false;
};

// ---- Response cache ----

inline constexpr size_t kPGHttpCacheHeadSize = 132;
inline constexpr size_t kPGHttpCacheTypeSize = 128;

// A cache name is one plain file name: 1 to 63 of [A-Za-z0-9._-], not
// starting with "." (so neither "." nor ".." nor hidden files).
bool pgHttpCacheNameValid(std::string_view name);

struct PGHttpCacheTarget {
  std::string name;   // the rest of the path after the prefix segment
  std::string query;  // after "?"
};
// True when the target's first path segment (fewer than 64 characters)
// equals the prefix, case-insensitively.
bool pgHttpCacheAddressed(std::string_view target, std::string_view prefix, PGHttpCacheTarget *out);

// The 132-byte head of a cache file: the content type zero-padded to 128
// bytes, the body length in host order.
std::string pgHttpCacheHeadEncode(std::string_view contentType, uint32_t length);
// False when fewer than 132 bytes are given.
bool pgHttpCacheHeadDecode(std::string_view data, std::string *contentType, uint32_t *length);

// The value of name in a query of "&"-separated name=value pairs; empty when
// absent.
std::string pgHttpQueryValue(std::string_view query, std::string_view name);

// ---- The module's own answers ----
// The texts they carry in header lines (origin, content type, location,
// allowed headers) lose their CR, LF and other control characters (tab
// aside): whoever gave them, each stays within its own line.

inline constexpr std::string_view kPGHttpConnectReply = "HTTP/1.0 200 Connection established\r\n\r\n";

std::string pgHttpReplyOptions(std::string_view allowHeaders, std::string_view origin);
std::string pgHttpReplyFiltered(std::string_view origin);
std::string pgHttpReplyCacheStored(std::string_view origin);
std::string pgHttpReplyCacheGet(std::string_view contentType, uint32_t length, std::string_view origin);
// The local answer to a slow POST; the body is sent empty when it would be
// 1024 characters or more.
std::string pgHttpReplySlowPost(std::string_view target, std::string_view prefix, std::string_view name,
                                std::string_view origin);
std::string pgHttpReplyRedirect(std::string_view location, std::string_view contentType,
                                std::string_view origin);
