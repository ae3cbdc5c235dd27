/*
 * Builds and parses the relay tunnel's binary records and the HTTP text heads that open a tunnel.
 * The text decoders run scanHead first, which cuts the received text into lines, and then check
 * those lines against what the matching encoder writes, so an encoder and its decoder must change
 * together. Encoders report failure as 0 bytes or an empty string. Nothing is kept between calls:
 * on Incomplete the caller has to pass the whole text again with more bytes added. Decoded structs
 * and cookies are written only on success, while headLen is set as soon as the empty line is
 * found.
 */
#include "PGWireTunnel.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "PGWire.h"
#include "PGWireAddr.h"
#include "pgUtil.h"

namespace {

constexpr std::size_t kHeadMax = 8192;  // the unsent-bytes buffer: no longer head is ever sent
// A longer line in a reply is passed over as if absent, not refused; the request decoders do not
// apply this limit.
constexpr std::size_t kLineMax = 255;
// Counts the colon too, so user and password together may have 125 characters.
constexpr std::size_t kCredMax = 126;
constexpr std::string_view kAgent = "User-Agent:pgTunnel client 1.0";
constexpr std::string_view kCookie = "pgRelay-Cookie:";

// Splits a head into its lines up to the first empty one. Incomplete while
// no empty line has arrived (Refused once that exceeds kHeadMax).
PGHttpHead scanHead(std::string_view text, std::vector<std::string_view> &lines, std::size_t *headLen) {
  // For "A\r\n\r\n" the first pass finds end 1, stores "A" and moves pos to 3; the second finds
  // end 3, equal to pos, so the head is 5 bytes long. The stored views point into text and leave
  // out the line ends.
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) {
      return text.size() > kHeadMax ? PGHttpHead::Refused : PGHttpHead::Incomplete;
    }
    // Counts the line end, so a head of exactly 8192 bytes passes. Record bytes that follow the
    // empty line do not count.
    if (end + 2 > kHeadMax) return PGHttpHead::Refused;
    if (end == pos) {
      // Set before the caller looks at the lines, so a decoder that goes on to refuse the head has
      // already written it.
      if (headLen) *headLen = end + 2;
      return PGHttpHead::Accepted;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Blanks, then at least one digit, up to 2^32 - 1; stops at the first
// other character.
bool readDecimal(std::string_view s, uint32_t &out) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    v = v * 10 + uint64_t(s[i] - '0');
    // Tested after each digit, so v is at most 2^32 - 1 before the next multiplication and the
    // 64-bit value cannot wrap, however many digits follow.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (digits == 0) return false;
  out = uint32_t(v);
  return true;
}

// "a/b" after the first ':' of a cookie line.
bool readCookies(std::string_view line, uint32_t &c1, uint32_t &c2) {
  // In "pgRelay-Cookie:12/34" the colon is at 14 and the slash at 17, so the first number is read
  // from the 2 characters between them. c1 may already be set when the second number fails, so
  // callers pass values they can throw away.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::size_t slash = line.find('/', colon + 1);
  if (slash == std::string_view::npos) return false;
  return readDecimal(line.substr(colon + 1, slash - colon - 1), c1) &&
         readDecimal(line.substr(slash + 1), c2);
}

std::string credentials(const std::string &user, const std::string &password) {
  const std::string plain = user + ":" + password;
  // An empty result means failure and cannot be mistaken for empty credentials, as plain holds at
  // least the colon.
  if (plain.size() > kCredMax) return {};
  // Base64 turns 126 bytes into 168 characters, which fit here with a closing zero.
  char b64[200];
  if (!pgBase64Encode(plain.data(), unsigned(plain.size()), b64, sizeof b64)) return {};
  return b64;
}

}  // namespace

// ---- Record head and record ----

std::size_t pgTunnelHeadEncode(const PGTunnelHead &head, void *buf, std::size_t room) {
  if (head.length > kPGTunnelDataMax) return 0;
  PGWireWriter out(buf, room);
  out.u16(head.length);
  out.u8(head.cmd);
  out.u8(head.flag);
  pgWireAddrWrite(out, head.addr);
  return out.written();
}

bool pgTunnelHeadDecode(const void *data, std::size_t size, PGTunnelHead &out) {
  PGWireReader in(data, size);
  // Decoded into a local so that out keeps its old value when the bytes are refused.
  PGTunnelHead h;
  in.u16(h.length);
  in.u8(h.cmd);
  in.u8(h.flag);
  pgWireAddrRead(in, h.addr);
  if (!in.ok() || h.length > kPGTunnelDataMax) return false;
  out = h;
  return true;
}

std::size_t pgTunnelRecordEncode(const PGTunnelRecord &rec, void *buf, std::size_t room) {
  if (rec.head.length && !rec.data) return 0;
  const std::size_t n = pgTunnelHeadEncode(rec.head, buf, room);
  // n is 0 when the head was refused or did not fit. Testing it first keeps room - n from
  // wrapping.
  if (n == 0 || room - n < rec.head.length) return 0;
  if (rec.head.length) std::memcpy(static_cast<uint8_t *>(buf) + n, rec.data, rec.head.length);
  return n + rec.head.length;
}

bool pgTunnelRecordDecode(const void *data, std::size_t size, PGTunnelRecord &out, std::size_t *used) {
  PGTunnelRecord r;
  // False means either that more bytes are needed or that the length is over 4096. Once 24 bytes
  // are present, pgTunnelHeadDecode alone tells the two apart, as it then fails only for the
  // length.
  if (!pgTunnelHeadDecode(data, size, r.head)) return false;
  if (size - kPGTunnelHeadSize < r.head.length) return false;
  // Not a copy: the record can be used only while the caller's buffer lives. It points just past
  // the head even when the length is 0.
  r.data = static_cast<const uint8_t *>(data) + kPGTunnelHeadSize;
  out = r;
  if (used) *used = kPGTunnelHeadSize + r.head.length;
  return true;
}

// ---- Address request ----

std::size_t pgTunnelAddrRequestEncode(const PGTunnelAddrRequest &req, void *buf, std::size_t room) {
  if (req.name.size() > kPGTunnelNameMax || req.name.find('\0') != std::string::npos) return 0;
  PGWireWriter out(buf, room);
  pgWireAddrWrite(out, req.server);
  out.zeros(64);
  out.str(req.name);
  return out.written();
}

bool pgTunnelAddrRequestDecode(const void *data, std::size_t size, PGTunnelAddrRequest &out) {
  PGWireReader in(data, size);
  PGTunnelAddrRequest r;
  pgWireAddrRead(in, r.server);
  // Passed over without checking that the bytes are zero.
  in.skip(64);
  in.str(r.name, kPGTunnelNameMax);
  if (!in.ok()) return false;
  out = std::move(r);
  return true;
}

// ---- Texts ----

std::string pgTunnelRelayText(const PGAddr &relay) {
  char text[128];
  int n;
  const uint8_t *a = relay.ucAddr;
  if (pgAddrType(&relay) == kPgAddrIPv4) {
    n = std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a[12], a[13], a[14], a[15], relay.usPort);
  } else {
    unsigned g[8];
    // Two bytes make one group, high byte first: 0x0D and 0xB8 give 0xDB8. Runs of zero groups are
    // written out, not shortened to "::".
    for (int i = 0; i < 8; ++i) g[i] = unsigned(a[2 * i] << 8 | a[2 * i + 1]);
    n = std::snprintf(text, sizeof text, "[%X:%X:%X:%X:%X:%X:%X:%X]:%u", g[0], g[1], g[2], g[3], g[4], g[5],
                      g[6], g[7], relay.usPort);
  }
  // snprintf returns the length it wanted, so a negative value means an error and 128 or more
  // means cut text; both give an empty string.
  return n > 0 && std::size_t(n) < sizeof text ? std::string(text, std::size_t(n)) : std::string();
}

std::string pgTunnelConnectEncode(const PGTunnelConnect &req) {
  if (req.target.empty() || req.target.size() >= 128) return {};
  const std::string cred = credentials(req.user, req.password);
  if (cred.empty()) return {};
  return "CONNECT " + req.target + " HTTP/1.1\r\nHost:" + req.target + "\r\n" + std::string(kAgent) +
         "\r\nProxy-Authorization: Basic " + cred + "\r\n\r\n";
}

PGHttpHead pgTunnelConnectDecode(std::string_view text, PGTunnelConnect &out, std::size_t *headLen) {
  std::vector<std::string_view> lines;
  const PGHttpHead r = scanHead(text, lines, headLen);
  if (r != PGHttpHead::Accepted) return r;
  constexpr std::string_view kConnect = "CONNECT ", kHttp = " HTTP/1.1", kHost = "Host:";
  constexpr std::string_view kAuth = "Proxy-Authorization: Basic ";
  // The line count comes first because the later tests index the lines. The length test asks for
  // at least 18 characters, one of them the target, and so keeps the subtractions here and for
  // target from wrapping.
  if (lines.size() != 4 || !startsWith(lines[0], kConnect) ||
      lines[0].size() <= kConnect.size() + kHttp.size() ||
      lines[0].substr(lines[0].size() - kHttp.size()) != kHttp || lines[2] != kAgent ||
      !startsWith(lines[3], kAuth)) {
    return PGHttpHead::Refused;
  }
  const std::string_view target =
      lines[0].substr(kConnect.size(), lines[0].size() - kConnect.size() - kHttp.size());
  if (lines[1] != std::string(kHost) + std::string(target) || target.size() >= 128)
    return PGHttpHead::Refused;
  const std::string b64(lines[3].substr(kAuth.size()));
  unsigned char plain[kCredMax + 1];
  // Goes in as the room in plain and comes back as the number of bytes decoded.
  unsigned size = sizeof plain;
  if (b64.empty() || b64.size() > 200 || !pgBase64Decode(b64.c_str(), plain, &size))
    return PGHttpHead::Refused;
  const std::string_view cred(reinterpret_cast<const char *>(plain), size);
  // Only the first colon divides: "a:b:c" gives user "a" and password "b:c".
  const std::size_t colon = cred.find(':');
  if (colon == std::string_view::npos || cred.find('\0') != std::string_view::npos)
    return PGHttpHead::Refused;
  out.target = std::string(target);
  out.user = std::string(cred.substr(0, colon));
  out.password = std::string(cred.substr(colon + 1));
  return PGHttpHead::Accepted;
}

std::string pgTunnelProxyReplyEncode(unsigned status) {
  if (status < 100 || status > 999) return {};
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " Connection established" : " Refused") +
         "\r\n\r\n";
}

PGHttpHead pgTunnelProxyReplyDecode(std::string_view text, std::size_t *headLen) {
  std::vector<std::string_view> lines;
  const PGHttpHead r = scanHead(text, lines, headLen);
  if (r != PGHttpHead::Accepted) return r;
  std::string_view status;
  for (std::string_view line : lines) {
    // A later match replaces an earlier one, so if one head holds a 100 line and then a 200 line,
    // the 200 decides.
    if (startsWith(line, "HTTP/") && line.size() <= kLineMax) status = line;
  }
  const std::size_t blank = status.find(' ');
  if (status.empty() || blank == std::string_view::npos) return PGHttpHead::Refused;
  // The code must follow the first blank directly; a second blank before it leads to Refused.
  return startsWith(status.substr(blank + 1), "200") ? PGHttpHead::Accepted : PGHttpHead::Refused;
}

std::string pgTunnelHttpRequestEncode(const PGTunnelHttpRequest &req) {
  if (req.host.empty() || req.host.size() >= 128) return {};
  // Only a POST carries the relay's numbers; the decoder refuses the same combination.
  if (!req.post && (req.cookie1 || req.cookie2)) return {};
  return std::string(req.post ? "POST" : "GET") + " / HTTP/1.1\r\nHost:" + req.host + "\r\nAccept:*/*\r\n" +
         std::string(kAgent) +
         "\r\nContent-Type:*/*\r\nContent-Length:" + (req.post ? "1000000000000" : "0") + "\r\n" +
         std::string(kCookie) + std::to_string(req.cookie1) + "/" + std::to_string(req.cookie2) + "\r\n\r\n";
}

PGHttpHead pgTunnelHttpRequestDecode(std::string_view text, PGTunnelHttpRequest &out, std::size_t *headLen) {
  std::vector<std::string_view> lines;
  const PGHttpHead r = scanHead(text, lines, headLen);
  if (r != PGHttpHead::Accepted) return r;
  if (lines.size() != 7) return PGHttpHead::Refused;
  PGTunnelHttpRequest req;
  if (lines[0] == "POST / HTTP/1.1") {
    req.post = true;
  } else if (lines[0] != "GET / HTTP/1.1") {
    return PGHttpHead::Refused;
  }
  // "Host:" is 5 characters, so the host must have 1 to 127. The expected Content-Length depends
  // on the method just read, so a GET with the POST length is refused.
  if (!startsWith(lines[1], "Host:") || lines[1].size() == 5 || lines[1].size() - 5 >= 128 ||
      lines[2] != "Accept:*/*" || lines[3] != kAgent || lines[4] != "Content-Type:*/*" ||
      lines[5] != (req.post ? "Content-Length:1000000000000" : "Content-Length:0") ||
      !startsWith(lines[6], kCookie) || !readCookies(lines[6], req.cookie1, req.cookie2)) {
    return PGHttpHead::Refused;
  }
  if (!req.post && (req.cookie1 || req.cookie2)) return PGHttpHead::Refused;
  req.host = std::string(lines[1].substr(5));
  out = std::move(req);
  return PGHttpHead::Accepted;
}

std::string pgTunnelGetReplyEncode(unsigned status, uint32_t cookie1, uint32_t cookie2) {
  if (status < 100 || status > 999) return {};
  // The word after the code is "OK" whatever the status, so only the number tells a failure.
  return "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type:*/*\r\n" + std::string(kCookie) +
         std::to_string(cookie1) + "/" + std::to_string(cookie2) + "\r\n\r\n";
}

PGHttpHead pgTunnelGetReplyDecode(std::string_view text, uint32_t &cookie1, uint32_t &cookie2,
                                  std::size_t *headLen) {
  std::vector<std::string_view> lines;
  const PGHttpHead r = scanHead(text, lines, headLen);
  if (r != PGHttpHead::Accepted) return r;
  std::string_view cookie;
  for (std::string_view line : lines) {
    if (startsWith(line, kCookie) && line.size() <= kLineMax) cookie = line;
  }
  // Locals, because readCookies can fill the first number and then fail on the second.
  uint32_t c1 = 0, c2 = 0;
  if (cookie.empty() || !readCookies(cookie, c1, c2)) return PGHttpHead::Refused;
  cookie1 = c1;
  cookie2 = c2;
  return PGHttpHead::Accepted;
}
