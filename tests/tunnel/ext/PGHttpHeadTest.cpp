// The HTTP heads of the TCP port extension: methods, request and response
// heads (strict and bounded), the proxy rewrite and filter (no bypass by
// case, escapes or path tricks), chunked bodies, the cache names and
// records, and the module's own answers.

#include "tunnel/ext/PGHttpHead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 32512 bytes, far above the longest sample in these tables (about 1 KB), so a TooLong result can
// come only from tests that pass a smaller limit.
constexpr size_t kLimit = 32768 - 256;

// The outcome depends on how much has arrived: "GE" may still grow into GET and stays Partial,
// while "GET" is decided without waiting for a space. Bytes that can begin none of the known
// methods are Raw at once, which covers lower-case "get" and also PUT.
TEST(PGHttpHeadTest, MethodIsRecognisedFromTheBytesThatArrived) {
  struct Case {
    const char *data;
    PGHttpMethod method;
  } cases[] = {{"", PGHttpMethod::Partial},        {"G", PGHttpMethod::Partial},
               {"GE", PGHttpMethod::Partial},      {"GET", PGHttpMethod::Get},
               {"POS", PGHttpMethod::Partial},     {"POST /", PGHttpMethod::Post},
               {"HEAD", PGHttpMethod::Head},       {"OPTIO", PGHttpMethod::Partial},
               {"OPTIONS", PGHttpMethod::Options}, {"CONNECT x", PGHttpMethod::Connect},
               {"get /", PGHttpMethod::Raw},       {"PUT / HTTP/1.1", PGHttpMethod::Raw},
               {"\x16\x03\x01", PGHttpMethod::Raw}};
  for (const Case &c : cases) EXPECT_EQ(pgHttpMethodOf(c.data), c.method) << c.data;
}

// Raw and Bad are different verdicts. Raw means the bytes are not taken as HTTP, as with "GET /"
// that lacks a protocol. Bad means a real HTTP/1.1 request line is followed by headers that cannot
// be framed with certainty. A repeated Content-Length passes when both values agree (3 and 3) and
// fails when they differ (3 and 4).
TEST(PGHttpHeadTest, RequestHeadFieldsAndOutcomes) {
  struct Case {
    std::string data;
    PGHttpParse result;
    // Compared only when the result is Done. An empty text stands for a field that was absent or
    // not kept: the HEAD row expects no target, and neither does the row whose target is 1025
    // characters long.
    std::string host, target;
    uint32_t length;
    bool chunked;
  } cases[] = {
      {"GET /a?b=1 HTTP/1.1\r\nHost: dev:80\r\n\r\n", PGHttpParse::Done, "dev:80", "/a?b=1", 0, false},
      {"POST /up HTTP/1.1\r\nhOsT:   x\r\ncontent-length: 12\r\n\r\nbody", PGHttpParse::Done, "x", "/up", 12,
       false},
      {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", PGHttpParse::Done, "", "/c", 0, true},
      {"HEAD /h HTTP/1.1\r\nHost: a\r\n\r\n", PGHttpParse::Done, "a", "", 0, false},
      {"GET /a HTTP/1.1\r\nHost: a\r\n", PGHttpParse::NeedMore, "", "", 0, false},
      {"GET /a HTT", PGHttpParse::NeedMore, "", "", 0, false},
      // Not HTTP: a short or protocol-less request line carries raw bytes.
      {"GET /\r\n\r\n", PGHttpParse::Raw, "", "", 0, false},
      {"GET /aaaaaaaaaaaaaaaa x\r\n\r\n", PGHttpParse::Raw, "", "", 0, false},
      {"SSH-2.0-x\r\n", PGHttpParse::Raw, "", "", 0, false},
      // Strict framing: no smuggled or ambiguous lengths.
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", PGHttpParse::Bad, "", "", 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", PGHttpParse::Bad, "", "", 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", PGHttpParse::Bad, "", "", 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", PGHttpParse::Bad, "", "", 0,
       false},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", PGHttpParse::Done, "", "/", 3,
       false},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", PGHttpParse::Bad, "", "", 0, false},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", PGHttpParse::Bad, "", "", 0, false},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", PGHttpParse::Bad, "", "", 0, false},
      {"POST / HTTP/1.1\r\nContent-Length: " + std::string(300, '0') + "1\r\n\r\n", PGHttpParse::Bad, "", "",
       0, false},
      // Over-long values and lines are ignored, not cut.
      {"GET / HTTP/1.1\r\nHost: " + std::string(128, 'h') + "\r\n\r\n", PGHttpParse::Done, "", "/", 0, false},
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(300, 'v') + "\r\nHost: b\r\n\r\n", PGHttpParse::Done, "b",
       "/", 0, false},
      {"GET /" + std::string(1024, 't') + " HTTP/1.1\r\n\r\n", PGHttpParse::Done, "", "", 0, false},
  };
  // ASSERT ends the whole test at the first wrong outcome, because the fields of a head that did
  // not parse as expected would say nothing useful.
  for (const Case &c : cases) {
    PGHttpRequestHead h;
    ASSERT_EQ(pgHttpParseRequest(c.data, kLimit, &h), c.result) << c.data;
    if (c.result != PGHttpParse::Done) continue;
    EXPECT_EQ(h.host, c.host) << c.data;
    // A host that was too long to keep counts as no host: 128 characters give an empty text and
    // hasHost false, so the flag and the text must agree.
    EXPECT_EQ(h.hasHost, !c.host.empty()) << c.data;
    EXPECT_EQ(h.target, c.target) << c.data;
    EXPECT_EQ(h.contentLength, c.length) << c.data;
    EXPECT_EQ(h.chunked, c.chunked) << c.data;
    // headLen counts up to and including the blank line. In the "/up" row the four bytes before
    // headLen are the blank line's end, and "body" lies beyond it.
    EXPECT_EQ(c.data.substr(h.headLen - 4, 4), "\r\n\r\n") << c.data;
  }
}

TEST(PGHttpHeadTest, RequestHeadIsBoundedByTheLimit) {
  // 16 bytes of request line and 205 of header make 221, with the blank line still to come.
  std::string head = "GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n";
  PGHttpRequestHead h;
  // With 221 bytes present and a limit of 64 the answer must be TooLong. NeedMore would leave the
  // caller collecting data for a head that can no longer fit.
  EXPECT_EQ(pgHttpParseRequest(head, 64, &h), PGHttpParse::TooLong);
  EXPECT_EQ(pgHttpParseRequest(head, 4096, &h), PGHttpParse::NeedMore);
  // The finished head is 223 bytes. It fits 4096, but the next check allows 221 and must fail
  // although the end is already in the data.
  EXPECT_EQ(pgHttpParseRequest(head + "\r\n", 4096, &h), PGHttpParse::Done);
  // The end must lie within the limit, wherever the data stops.
  EXPECT_EQ(pgHttpParseRequest(head + "\r\n", head.size(), &h), PGHttpParse::TooLong);
}

TEST(PGHttpHeadTest, CorsAndConnectFieldsAreKept) {
  PGHttpRequestHead h;
  ASSERT_EQ(pgHttpParseRequest("OPTIONS /x HTTP/1.1\r\nOrigin: http://a.test\r\n"
                               "Access-Control-Request-Headers: x-y\r\n\r\n",
                               kLimit, &h),
            PGHttpParse::Done);
  EXPECT_EQ(h.origin, "http://a.test");
  EXPECT_EQ(h.acrHeaders, "x-y");
  // The requested headers come first and the origin second. Both are texts, so swapping them would
  // compile, and the two searches below would catch it.
  const std::string reply = pgHttpReplyOptions(h.acrHeaders, h.origin);
  EXPECT_NE(reply.find("Access-Control-Allow-Headers: x-y\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Access-Control-Allow-Origin: http://a.test\r\n"), std::string::npos);
  EXPECT_LT(reply.size(), 512u);

  std::string target;
  // The run of two spaces after the method is skipped and is not part of the target.
  EXPECT_TRUE(pgHttpConnectTarget("CONNECT  h.test:443 HTTP/1.1\r\n\r\n", &target));
  EXPECT_EQ(target, "h.test:443");
  // A target of 128 characters is refused rather than cut, since a shortened name would be a
  // different host.
  EXPECT_FALSE(pgHttpConnectTarget("CONNECT " + std::string(128, 'h') + " HTTP/1.1\r\n\r\n", &target));
  // Pins the length of the fixed reply, so an edit that adds or loses a byte shows up here.
  EXPECT_EQ(kPGHttpConnectReply.size(), 39u);
}

// The framing rules show in the rows: chunked wins over a Content-Length of 9, the statuses 101,
// 204 and 304 have no body even when 7 bytes are announced, and a head without any length counts
// as 0. Differing lengths, "0x10" and a transfer coding that does not include chunked are Bad.
TEST(PGHttpHeadTest, ResponseHeadsFromThePeerAreStrict) {
  struct Case {
    std::string data;
    PGHttpParse result;
    unsigned int status;
    uint32_t body;  // for a GET
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\n", PGHttpParse::Done, 200, 5},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", PGHttpParse::Done, 200, kPGHttpChunked},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 9\r\n\r\n", PGHttpParse::Done,
       200, kPGHttpChunked},
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", PGHttpParse::Done, 200, 0},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", PGHttpParse::Done, 204, 0},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", PGHttpParse::Done, 304, 0},
      {"HTTP/1.1 101 Switching\r\n\r\n", PGHttpParse::Done, 101, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", PGHttpParse::NeedMore, 0, 0},
      {"HTTP/1.1 2x0 OK\r\n\r\n", PGHttpParse::Bad, 0, 0},
      {"HTTP/1.1 20\r\n\r\n", PGHttpParse::Bad, 0, 0},
      {"HTTX/1.1 200 OK\r\n\r\n", PGHttpParse::Bad, 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", PGHttpParse::Bad, 0, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", PGHttpParse::Bad, 0, 0},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: br\r\n\r\n", PGHttpParse::Bad, 0, 0},
  };
  for (const Case &c : cases) {
    PGHttpResponseHead h;
    ASSERT_EQ(pgHttpParseResponse(c.data, kLimit, &h), c.result) << c.data;
    if (c.result != PGHttpParse::Done) continue;
    EXPECT_EQ(h.status, c.status) << c.data;
    // kPGHttpChunked shares the return value with real lengths, so callers must test for it before
    // they use the result as a byte count.
    EXPECT_EQ(pgHttpResponseBodyLength(h, PGHttpMethod::Get), c.body) << c.data;
    // The samples carry no body bytes, so the head must span the whole text.
    EXPECT_EQ(h.headLen, c.data.size()) << c.data;
  }
  // The answer to HEAD has no body whatever it announces.
  PGHttpResponseHead h;
  ASSERT_EQ(pgHttpParseResponse("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", kLimit, &h),
            PGHttpParse::Done);
  EXPECT_EQ(pgHttpResponseBodyLength(h, PGHttpMethod::Head), 0u);
  // 620 bytes without a blank line already exceed 512, so waiting for more is pointless.
  EXPECT_EQ(pgHttpParseResponse("HTTP/1.1 200 OK\r\nX: " + std::string(600, 'a'), 512, &h),
            PGHttpParse::TooLong);
}

TEST(PGHttpHeadTest, ProxyRewriteCutsAbsoluteUrisAndRestoresConnectionHeaders) {
  struct Case {
    const char *in, *out;
    bool proxyConnection;
  } cases[] = {
      {"GET http://h:8081/a?q HTTP/1.1\r\nHost: h\r\nProxy-Connection: keep-alive\r\n\r\n",
       "GET /a?q HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET http://h HTTP/1.1\r\n\r\n", "GET http://h HTTP/1.1\r\n\r\n", false},
      {"GET /p HTTP/1.1\r\nproxy-connection: close\r\n\r\n", "GET /p HTTP/1.1\r\nconnection: close\r\n\r\n",
       true},
      {"OPTIONSXX http://h/a HTTP/1.1\r\n\r\n", "OPTIONSXX http://h/a HTTP/1.1\r\n\r\n", false},
  };
  for (const Case &c : cases) {
    // Starts false for each row, so a true result must have been set by the call itself.
    bool pc = false;
    EXPECT_EQ(pgHttpProxyRewriteRequest(c.in, &pc), c.out) << c.in;
    EXPECT_EQ(pc, c.proxyConnection) << c.in;
  }
  // The way back adds the prefix again, but only where the header name starts a line. The
  // "Connection: a" inside the value of X must survive.
  EXPECT_EQ(pgHttpProxyRewriteResponse("HTTP/1.1 200 OK\r\nConnection: close\r\nX: Connection: a\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nProxy-Connection: close\r\nX: Connection: a\r\n\r\n");
}

// The rows fix what each mode looks at. Mode 0 needs the whole path, 1 its start and 2 its end,
// each with the query cut off: ".js" matches "/x/app.JS?v=1" but not "/a?f=b.js". Mode 7 searches
// the query alone, so "track" in the path is no match. An unknown mode such as 8 and an empty text
// match nothing.
TEST(PGHttpHeadTest, ProxyFilterModesMatchCaseInsensitively) {
  struct Case {
    int mode;
    const char *text, *target;
    bool match;
  } cases[] = {
      {0, "/a/b", "/A/B?x", true},
      {0, "/a/b", "/a/b/c", false},
      {1, "/adm", "/ADMIN/x", true},
      {1, "/adm", "/x/adm", false},
      {2, ".js", "/x/app.JS?v=1", true},
      {2, ".js", "/x.js/app", false},
      {2, ".js", "/a?f=b.js", false},
      {3, "ads", "/x/ADS/y", true},
      {4, "a=1", "/p?A=1", true},
      {5, "a=", "/p?a=2&b", true},
      {6, "=2", "/p?a=2", true},
      {7, "track", "/p?x&TRACK=1", true},
      {7, "track", "/track", false},
      {8, "x", "/x", false},
      {0, "", "/", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pgProxyFilterMatch({{c.mode, c.text}}, c.target), c.match)
        << c.mode << " " << c.text << " " << c.target;
}

// Targets are brought to a plain form before they are compared. "/%2561dmin" decodes to "/%61dmin"
// and then to "/admin", so one round of decoding is not enough. In "/x\..\private/a" the
// backslashes count as slashes, which leaves "/private/a".
TEST(PGHttpHeadTest, ProxyFilterCannotBeBypassedByEncodingOrPathTricks) {
  const std::vector<PGProxyFilterEntry> f = {{0, "/admin"}, {2, ".exe"}, {1, "/private/"}, {4, "cmd=rm"}};
  const char *blocked[] = {
      "/%61dmin",           // escaped letter
      "/%2561dmin",         // escaped twice
      "/ADMIN",             // case
      "//admin",            // doubled slash
      "/x/../admin",        // parent segment
      "/./admin",           // dot segment
      "/x/%2e%2e/admin",    // escaped parent segment
      "http://h/admin",     // absolute URI
      "HTTP://h/ADMIN",     // absolute URI in capitals
      "/file.%65xe",        // escaped suffix
      "/file.exe#frag",     // fragment
      "/private%2fkey",     // escaped slash
      "/x\\..\\private/a",  // backslashes
      "/p?cmd%3Drm",        // escaped query
  };
  // One matching entry is enough to block, so each target runs against the whole list.
  for (const char *t : blocked) EXPECT_TRUE(pgProxyFilterMatch(f, t)) << t;
  // Near misses that must pass: "/admins" is longer than the exact entry, and "/file.exe.txt"
  // holds ".exe" but does not end with it.
  const char *allowed[] = {"/admins", "/public/admin.html", "/file.exe.txt", "/p?cmd=ls"};
  for (const char *t : allowed) EXPECT_FALSE(pgProxyFilterMatch(f, t)) << t;
  // The doubled slash collapses, "." vanishes, ".." removes c, and the closing slash stays. In the
  // next check, parent segments above the root are dropped instead of failing.
  EXPECT_EQ(pgHttpNormalPath("/a//b/./c/../d/"), "/a/b/d/");
  EXPECT_EQ(pgHttpNormalPath("/../../x"), "/x");
}

TEST(PGHttpHeadTest, ChunkTrackerFindsTheEndInAnyPieces) {
  // 61 bytes in total: a chunk of 5, a chunk of hexadecimal 1a = 26 with an extension to skip, the
  // final 0 and one trailer line. The body ends after the blank line that follows the trailer, not
  // at the 0.
  const std::string body = "5\r\nhello\r\n1a;ext=1\r\n" + std::string(26, 'z') + "\r\n0\r\nX-T: 1\r\n\r\n";
  const std::string next = "HTTP/1.1 200 OK\r\n";
  // A piece of 1 splits each CR from its LF, and 1000 delivers everything in one call.
  for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(1000)}) {
    PGHttpChunkTracker t;
    const std::string all = body + next;
    size_t taken = 0;
    for (size_t pos = 0; pos < all.size() && !t.Done(); pos += piece) {
      const size_t n = std::min(piece, all.size() - pos);
      // Feed returns how many bytes belonged to the body. With pieces of 7 the ninth call gets 7
      // bytes but takes 5, which leaves the start of the next response to the caller.
      taken += t.Feed(all.data() + pos, n);
    }
    EXPECT_TRUE(t.Done()) << piece;
    EXPECT_EQ(taken, body.size()) << piece;
  }
  struct Bad {
    const char *data;
  } bad[] = {{"zz\r\n"}, {"5\r\nhelloX\r\n"}, {"\r\n"}, {"5\nhello"}, {"1234567890abcdef0\r\n"}};
  // In order: no hexadecimal digit, data not followed by a line end, an empty size, a bare LF, and
  // 17 digits, which overflow 64 bits.
  for (const Bad &b : bad) {
    PGHttpChunkTracker t;
    t.Feed(b.data, strlen(b.data));
    EXPECT_TRUE(t.Bad()) << b.data;
  }
  // A size line that never ends must turn Bad while it is still open, or the tracker would accept
  // digits without bound.
  PGHttpChunkTracker longLine;
  const std::string size(300, '1');
  longLine.Feed(size.data(), size.size());
  EXPECT_TRUE(longLine.Bad());
}

TEST(PGHttpHeadTest, CacheNamesStayInsideTheirFolder) {
  struct Case {
    std::string_view name;
    bool valid;
  } cases[] = {{"0123ABCD89abcdef.cache", true},
               {"a-b_c.d", true},
               {"", false},
               {".", false},
               {"..", false},
               {".hidden", false},
               {"a/b", false},
               {"../etc", false},
               {"a\\b", false},
               {"a%2fb", false},
               {"a b", false},
               {std::string_view("x\0y", 3), false}};
  // The check is on the raw characters, so "a%2fb" is refused without being decoded. The NUL row
  // gives its length explicitly, or the view would stop at "x".
  for (const Case &c : cases) EXPECT_EQ(pgHttpCacheNameValid(c.name), c.valid) << c.name;
  // 63 characters is the longest name accepted.
  EXPECT_FALSE(pgHttpCacheNameValid(std::string(64, 'a')));
  EXPECT_TRUE(pgHttpCacheNameValid(std::string(63, 'a')));
}

TEST(PGHttpHeadTest, CacheAddressingRecordsAndQueries) {
  PGHttpCacheTarget t;
  // The folder matches in any case but must be a whole segment, as "/pgcachex/abc" shows below. An
  // empty folder name addresses nothing.
  ASSERT_TRUE(pgHttpCacheAddressed("/PgCache/abc.cache?act=pop&x=1", "pgcache", &t));
  EXPECT_EQ(t.name, "abc.cache");
  EXPECT_EQ(t.query, "act=pop&x=1");
  EXPECT_EQ(pgHttpQueryValue(t.query, "act"), "pop");
  // A missing key yields an empty text, not an error.
  EXPECT_EQ(pgHttpQueryValue(t.query, "y"), "");
  EXPECT_FALSE(pgHttpCacheAddressed("/other/abc", "pgcache", &t));
  EXPECT_FALSE(pgHttpCacheAddressed("/pgcachex/abc", "pgcache", &t));
  EXPECT_FALSE(pgHttpCacheAddressed("/x", "", &t));

  const std::string head = pgHttpCacheHeadEncode("text/json", 1234);
  ASSERT_EQ(head.size(), kPGHttpCacheHeadSize);
  std::string type;
  uint32_t len = 0;
  ASSERT_TRUE(pgHttpCacheHeadDecode(head, &type, &len));
  EXPECT_EQ(type, "text/json");
  EXPECT_EQ(len, 1234u);
  // A record head cut to 131 bytes is refused rather than read in part.
  EXPECT_FALSE(pgHttpCacheHeadDecode(head.substr(0, 131), &type, &len));
}

TEST(PGHttpHeadTest, LocalAnswersCarryTheirLengthsAndOrigin) {
  const std::string slow = pgHttpReplySlowPost("/api/x", "pgcache", "00000001ABCDEF01.cache", "o");
  const std::string body =
      "PG_CACHE:{\"POST_URI\":\"/api/x\",\"CACHE_URI\":\"pgcache/00000001ABCDEF01.cache\"}";
  EXPECT_EQ(slow.substr(slow.size() - body.size()), body);
  // The announced length must equal the real one, or the client would wait for bytes or misread
  // what follows.
  EXPECT_NE(slow.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  // With a URI of 1100 characters the body is left out. The answer is still a complete head
  // announcing 0 bytes.
  const std::string big = pgHttpReplySlowPost(std::string(1100, 'p'), "c", "n", "o");
  EXPECT_NE(big.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(big.substr(big.size() - 4), "\r\n\r\n");
  EXPECT_NE(pgHttpReplyFiltered("http://o").find("Access-Control-Allow-Origin: http://o\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(pgHttpReplyCacheGet("a/b", 9, "").find("Content-Type: a/b\r\nContent-Length: 9\r\n"),
            std::string::npos);
  // rfind with position 0 tests that the reply starts with this status line.
  EXPECT_EQ(pgHttpReplyRedirect("http://h/x", "t", "o").rfind("HTTP/1.0 301 Moved Permanently\r\n", 0), 0u);
}

// The module's own answers keep every text they carry inside its line,
// whoever gave it: a CR, an LF, a NUL or another control character never
// ends the line or the head early; a tab stays.
TEST(PGHttpHeadTest, LocalAnswersKeepOutsideTextsInTheirLines) {
  // The length is given because the text holds a NUL after "c", where a plain C string would end.
  // The 29 bytes take in the literal's own closing NUL, which must be dropped as well.
  const std::string evil("a\r\nSet-Cookie: s=1\rb\nc\0d\x7f\x1b\te", 29);
  const std::string kept = "aSet-Cookie: s=1bcd\te";
  struct Case {
    const char *what;
    std::string reply;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"redirect",
       pgHttpReplyRedirect(evil, evil, evil),
       {"Location: " + kept, "Content-Type: " + kept, "Access-Control-Allow-Origin: " + kept}},
      {"options",
       pgHttpReplyOptions(evil, evil),
       {"Access-Control-Allow-Headers: " + kept, "Access-Control-Allow-Origin: " + kept}},
      {"cache get",
       pgHttpReplyCacheGet(evil, 3, evil),
       {"Content-Type: " + kept, "Access-Control-Allow-Origin: " + kept}},
      {"cache stored", pgHttpReplyCacheStored(evil), {"Access-Control-Allow-Origin: " + kept}},
      {"filtered", pgHttpReplyFiltered(evil), {"Access-Control-Allow-Origin: " + kept}},
      {"slow post", pgHttpReplySlowPost("/x", "c", "n", evil), {"Access-Control-Allow-Origin: " + kept}},
  };
  for (const Case &c : cases) {
    const size_t end = c.reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.what;
    // The first CRLF of the blank line is kept, so the last header also ends in one and the
    // whole-line searches below can find it.
    const std::string head = c.reply.substr(0, end + 2);
    std::string flat = head;  // the line ends taken out
    for (size_t at; (at = flat.find("\r\n")) != std::string::npos;) flat.erase(at, 2);
    // With the paired line ends gone, a CR or LF still present stood alone. The explicit 5 keeps
    // the NUL in the set.
    EXPECT_EQ(flat.find_first_of(std::string("\r\n\0\x7f\x1b", 5)), std::string::npos) << c.what;
    // The words may remain inside a value, as kept shows, but must not begin a line.
    EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos) << c.what;
    for (const std::string &line : c.lines)
      EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << c.what << ": " << line;
  }
}

}  // namespace
