#pragma once
// HTTP heads built from a few fuzz bytes, for the targets that feed the TCP
// port extension's head readers: each byte picks a piece (a method, a status
// line, a header the readers look at, a target shape) and the length of its
// text from the readers' own limits (empty, one, the longest they take, one
// past it, far past it), so that a run reaches every limit within a few
// inputs instead of waiting for the mutator to grow a text byte by byte.
//
// A request:  a = method (a % 8) and version (a / 8 % 4); b = the framing
//             (bit 0: leave the head open, bit 1: a body, bit 2: the body
//             chunked, bits 4-7: the body's length class, bit 3: the head
//             padded to the given limit, one under, at or one past it by the
//             body-length class % 3); bytes = [target shape][target length],
//             the values of the fields the request reader keeps ([Host]
//             [Content-Type][Origin][Access-Control-Request-Headers]
//             [Content-Length][Transfer-Encoding], and the proxy's
//             [Proxy-Connection]), then [chunk-size line], then
//             [header][value] pairs.
// An answer:  a = the status line (a % 8); b as for a request; bytes = the
//             values of the fields the answer reader keeps ([Content-Type]
//             [Content-Length][Transfer-Encoding][Connection]), then
//             [chunk-size line], then pairs.
// A field's value byte with bit 7 set leaves the field out; otherwise it
// picks the length class (low 4 bits) and the kind of text (bits 4-6:
// letters, digits, a number at the edges of 32 bits, framing words, a
// padded media type, control characters, percent escapes, an absolute
// address). A chunked body whose head has no Transfer-Encoding field gets
// "Transfer-Encoding: chunked". The chunk-size line's byte: bit 7 (or no
// byte) the plain hex size; otherwise bits 4-6 its form and the low 4 bits
// its length class from kSizeLengths (zero-padded hex, all-f digits past 64
// bits, an extension, blanks before the line end, another line end or none,
// a sign or prefix, the body in several chunks, a trailer). A header byte of
// a pair picks the name (a readers' name, in several cases, or a made name
// of a length class).
//
// So every byte of a built head's record is one field's name or length: a
// mutation of any of them moves a field from one limit to the next.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fuzzhttp {

// The readers' limits and their neighbours: 31 the filter's texts, 63/64
// cache names and the module's stack-sized fields, 127/128 a header value,
// 255/256 a header line, 1023/1024 a request target.
inline constexpr std::size_t kLengths[16] = {0,   1,   2,   31,  32,  63,   64,   65,
                                             127, 128, 129, 255, 256, 1023, 1024, 4000};

inline constexpr std::string_view kNames[24] = {"Host",
                                                "Content-Length",
                                                "Content-Type",
                                                "Transfer-Encoding",
                                                "Connection",
                                                "Proxy-Connection",
                                                "Origin",
                                                "Access-Control-Request-Headers",
                                                "content-length",
                                                "CONTENT-TYPE",
                                                "transfer-encoding",
                                                "Location",
                                                "Cache-Control",
                                                "Keep-Alive",
                                                "Accept",
                                                "Host ",
                                                "Content-Length ",
                                                "Content-Type\t",
                                                "Set-Cookie",
                                                "Server",
                                                "X-Forwarded-For",
                                                "Expect",
                                                "Upgrade",
                                                "Date"};

inline constexpr std::string_view kNumbers[16] = {
    "0",    "1",   "4294967294", "4294967295", "4294967296",  "18446744073709551616", "-1",    "+5",
    "0x10", "007", "1 1",        "",           "99999999999", "2147483648",           "65535", "12a"};

inline constexpr std::string_view kWords[8] = {"chunked", "identity",   "gzip, chunked", "chunked, gzip",
                                               "close",   "keep-alive", "Chunked",       "identity, chunked"};

inline constexpr std::string_view kMethods[8] = {"GET",     "POST", "HEAD", "OPTIONS",
                                                 "CONNECT", "PUT",  "get",  "GE"};
inline constexpr std::string_view kVersions[4] = {" HTTP/1.1", " HTTP/1.0", " HTTP/2", ""};

inline constexpr std::string_view kStatus[8] = {
    "HTTP/1.1 200 OK",    "HTTP/1.0 204 No Content", "HTTP/1.1 304 Not Modified", "HTTP/1.1 100 Continue",
    "HTTP/1.1 302 Found", "HTTP/1.1 999 Whatever",   "HTTP/1.1 2x0 OK",           "HTTP/1.1 200"};

// What a built message may grow to: a loopback socket takes it without
// blocking, and it still passes every head limit.
inline constexpr std::size_t kMaxMessage = 40000;

inline std::string fill(char c, std::size_t n) {
  return std::string(n, c);
}

// A value of the length class and kind the byte picks.
inline std::string value(uint8_t spec) {
  const std::size_t n = kLengths[spec & 15];
  switch ((spec >> 4) & 7) {
    case 0:
      return fill('v', n);
    case 1:
      return fill('9', n);
    case 2:
      return std::string(kNumbers[spec & 15]);
    case 3:
      return std::string(kWords[spec & 7]) + fill(' ', (spec & 8) ? n : 0);
    case 4: {
      std::string t = "multipart/form-data; boundary=";
      t += fill('x', n > t.size() ? n - t.size() : 0);
      return t.substr(0, n);
    }
    case 5: {
      // Control characters a line reader must keep inside the line.
      std::string t = fill('c', n);
      static constexpr char kControls[] = {'\r', '\n', '\0', '\t', '\x7f', '\x1b'};
      for (std::size_t i = 0; i < t.size(); i += 7) t[i] = kControls[(i / 7 + spec) % sizeof kControls];
      return t;
    }
    case 6: {
      std::string t;
      while (t.size() < n) t += "%2e%2E/%2F";
      return t.substr(0, n);
    }
    default:
      return "http://h.example:81/" + fill('p', n);
  }
}

inline std::string headerName(uint8_t spec) {
  if (spec < 24 * 8) return std::string(kNames[spec % 24]);
  // A made name of a length class (empty included).
  return fill('X', kLengths[spec & 15]);
}

// The lengths of a chunk-size line's parts: around the reader's 15 hex
// digits, the 16 of a 64-bit size and one past them, and its 255-byte line.
inline constexpr std::size_t kSizeLengths[16] = {0,  1,  2,  8,  14,  15,  16,  17,
                                                 18, 31, 32, 64, 254, 255, 256, 1024};

// Sizes a strict reader refuses or must read to their last digit.
inline constexpr std::string_view kOddSizes[16] = {"0x1a",
                                                   "+1a",
                                                   "-1",
                                                   " 1a",
                                                   "1a ",
                                                   "1 a",
                                                   "g",
                                                   "",
                                                   "-0",
                                                   "0x",
                                                   "1A",
                                                   "00",
                                                   "10000000000000000",
                                                   "ffffffffffffffff",
                                                   "7fffffffffffffff",
                                                   "1a;"};

// Ends of a line, the usual one last: none, bare, doubled or out of order.
inline constexpr std::string_view kLineEnds[8] = {"\n",   "\r",       "",      "\r\r\n",
                                                  "\n\r", "\r\n\r\n", " \r\n", "\r\n"};

inline std::string hex(std::size_t n) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx", n);
  return size;
}

// The body in chunked form, its chunk-size line as the spec byte asks (bit
// 7: the plain hex size); one chunk, then the last chunk.
inline std::string chunked(const std::string &body, uint8_t spec) {
  std::string size = hex(body.size());
  std::string lineEnd = "\r\n", dataEnd = "\r\n", last = "0\r\n\r\n";
  if (spec & 0x80) return size + lineEnd + body + dataEnd + last;
  const std::size_t n = kSizeLengths[spec & 15];
  switch ((spec >> 4) & 7) {
    case 0:  // zero-padded to n digits
      if (size.size() < n) size.insert(0, n - size.size(), '0');
      break;
    case 1:  // n digits of f: past 64 bits from 17 on
      size = fill((spec & 1) ? 'F' : 'f', n);
      break;
    case 2:  // an extension of n bytes
      size += (";e=" + fill('x', n)).substr(0, n);
      break;
    case 3:  // blanks before the line end
      for (std::size_t i = 0; i < n; ++i) size += (i % 2) ? '\t' : ' ';
      break;
    case 4:  // another end of the size line (bit 3: of the chunk's data); the
             // usual one, but no last chunk
      if (spec & 8) {
        dataEnd = kLineEnds[spec & 7];
      } else {
        lineEnd = kLineEnds[spec & 7];
      }
      if ((spec & 7) == 7) last.clear();
      break;
    case 5:
      size = kOddSizes[spec & 15];
      break;
    case 6: {  // chunks of n bytes (at least one), then the last
      const std::size_t step = n ? n : 1;
      std::string out;
      for (std::size_t at = 0; at < body.size() && out.size() < kMaxMessage; at += step) {
        const std::string part = body.substr(at, step);
        out += hex(part.size()) + "\r\n" + part + "\r\n";
      }
      return out + last;
    }
    default:  // a trailer line of n bytes after the last chunk
      last = "0\r\nX-Trailer: " + fill('t', n) + "\r\n\r\n";
      break;
  }
  return size + lineEnd + body + dataEnd + last;
}

// The fields of the names given, a value byte each from bytes [from,
// size) (bit 7 leaves one out), then the chunk-size line's byte, then the
// header lines of the pairs after them. A head whose body is chunked
// (chunkedMessage) gets "Transfer-Encoding: chunked" when it would say
// nothing of it.
inline void headers(std::string &out, const uint8_t *p, std::size_t size, std::size_t from,
                    std::initializer_list<std::string_view> fields, bool chunkedMessage) {
  std::size_t i = from;
  bool encoding = false;
  for (const std::string_view name : fields) {
    if (i >= size) break;
    const uint8_t spec = p[i++];
    if (spec & 0x80) continue;
    out.append(name).append(": ").append(value(spec)).append("\r\n");
    encoding = encoding || name == "Transfer-Encoding";
  }
  if (chunkedMessage && !encoding) out.append("Transfer-Encoding: chunked\r\n");
  for (i = from + fields.size() + 1; i + 1 < size && out.size() < kMaxMessage; i += 2)
    out.append(headerName(p[i])).append(": ").append(value(p[i + 1])).append("\r\n");
}

// The chunk-size line's byte of a record whose fields start at from (bit 7
// when the record ends before it).
inline uint8_t sizeLine(const uint8_t *p, std::size_t size, std::size_t from, std::size_t fields) {
  return from + fields < size ? p[from + fields] : 0x80;
}

// The end of the head and the body, as b asks; limit is the head limit the
// padding aims at, line the chunk-size line's byte.
inline void finish(std::string &out, uint8_t b, std::size_t limit, uint8_t line) {
  if (b & 8) {
    // The head made exactly limit - 1, limit or limit + 1 bytes long.
    const std::size_t want = limit - 1 + (b >> 4) % 3;
    const std::size_t pad = std::string_view("X-Pad: \r\n\r\n").size();
    if (out.size() + pad < want) {
      const std::size_t n = want - out.size() - pad;
      out.append("X-Pad: ").append(fill('p', n)).append("\r\n");
    }
  }
  if (b & 1) return;
  out.append("\r\n");
  if (!(b & 2)) return;
  const std::string body = fill('b', kLengths[b >> 4]);
  out.append((b & 4) ? chunked(body, line) : body);
}

// Whether b asks for a chunked body.
inline bool chunkedBody(uint8_t b) {
  return (b & 7) == 6;
}

inline std::string target(uint8_t shape, uint8_t length) {
  const std::size_t n = kLengths[length & 15];
  switch (shape % 8) {
    case 0:
      return "/" + fill('p', n);
    case 1:
      return "/pgcache/" + fill('n', n);
    case 2:
      return "http://h:81/" + fill('p', n);
    case 3:
      return fill('h', n) + ":443";
    case 4: {
      static constexpr std::string_view kHits[4] = {"/deny", "/x.JS", "/?x=1", "/DENY%2f"};
      return std::string(kHits[length % 4]) + fill('q', (length & 4) ? n : 0);
    }
    case 5: {
      static constexpr std::string_view kActs[4] = {"pop", "delete", "query", ""};
      return "/pgcache/" + fill('n', n) + "?act=" + std::string(kActs[length % 4]);
    }
    case 6:
      return "/a?" + fill('q', n);
    default: {
      std::string t = "/";
      while (t.size() < n) t += "%2e%2e/";
      return t;
    }
  }
}

inline std::string request(uint8_t a, uint8_t b, const uint8_t *p, std::size_t size, std::size_t limit) {
  std::string out(kMethods[a % 8]);
  out.append(" ").append(target(size > 0 ? p[0] : 0, size > 1 ? p[1] : 0));
  out.append(kVersions[(a / 8) % 4]).append("\r\n");
  headers(out, p, size, 2,
          {"Host", "Content-Type", "Origin", "Access-Control-Request-Headers", "Content-Length",
           "Transfer-Encoding", "Proxy-Connection"},
          chunkedBody(b));
  finish(out, b, limit, sizeLine(p, size, 2, 7));
  return out;
}

inline std::string answer(uint8_t a, uint8_t b, const uint8_t *p, std::size_t size, std::size_t limit) {
  std::string out(kStatus[a % 8]);
  out.append("\r\n");
  headers(out, p, size, 0, {"Content-Type", "Content-Length", "Transfer-Encoding", "Connection"},
          chunkedBody(b));
  finish(out, b, limit, sizeLine(p, size, 0, 4));
  return out;
}

}  // namespace fuzzhttp
