/*
 * Parses, rewrites and composes HTTP/1.x messages as text in memory, without any I/O. Both head
 * parsers run splitHead, which cuts the bytes into lines and hands the header lines to a callback;
 * that callback passes a line through framingLine before picking out other headers, so requests
 * and responses share one reading of body framing. The parsers keep nothing between calls: after
 * NeedMore, call again with the whole text from its first byte. PGHttpChunkTracker does keep its
 * position and must see each byte once, in order. The filter and cache helpers work on a request
 * target such as pgHttpParseRequest yields.
 */
#include "tunnel/ext/PGHttpHead.h"

#include <cstring>

namespace {

// Folds ASCII letters only, whatever the locale; bytes from 0x80 up pass through unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool istarts(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool iends(std::string_view s, std::string_view suffix) {
  // The size check comes first because the offset is unsigned and would wrap for a suffix longer
  // than s.
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

// Tries the needle at each offset. An empty needle matches any text at offset 0, so callers with
// free text must rule it out first, as pgProxyFilterMatch does.
bool icontains(std::string_view s, std::string_view needle) {
  if (needle.size() > s.size()) return false;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (iequals(s.substr(i, needle.size()), needle)) return true;
  return false;
}

// The value after "Name:" with leading blanks skipped; empty when too long.
std::string valueOf(std::string_view line, size_t nameLen) {
  // nameLen includes the colon and must not exceed the line, or substr throws; callers ensure this
  // by testing the same name with istarts.
  std::string_view v = line.substr(nameLen);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // For Content-Length the empty result then fails parseLength, and for Transfer-Encoding it
  // counts as another encoding, so an overlong framing value is not quietly ignored.
  if (v.size() > kPGHttpValueMax) return {};
  return std::string(v);
}

// Strict decimal: digits only, within 32 bits below the chunked marker.
bool parseLength(std::string_view v, uint32_t *out) {
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum, so one range
  // check at the end suffices. Leading zeros count towards the ten.
  if (v.empty() || v.size() > 10) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + unsigned(c - '0');
  }
  // The largest length accepted is 4294967294; the next number is the marker
  // pgHttpResponseBodyLength returns for chunked bodies, so a real length must not equal it.
  if (n >= kPGHttpChunked) return false;
  *out = uint32_t(n);
  return true;
}

// The body-framing headers of one message, checked the same way for
// requests and responses.
struct Framing {
  // Tells "Content-Length: 0" from no such header, and tells framingLine that length already holds
  // a value to compare with.
  bool hasLength = false;
  uint32_t length = 0;
  bool chunked = false;
  // Set for an encoding that is neither chunked nor identity. The parsers judge it once the head
  // is complete: it makes a request bad, but a response only when chunked is unset.
  bool otherEncoding = false;
};

enum class LineResult { Ok, Bad };

// Gives Ok for lines unrelated to framing, so callers can pass header lines through it first.
// Findings accumulate in f over one head, and the encoding flags are never cleared again.
LineResult framingLine(std::string_view line, Framing *f) {
  const bool isLength = istarts(line, "Content-Length:");
  const bool isEncoding = istarts(line, "Transfer-Encoding:");
  if (!isLength && !isEncoding) return LineResult::Ok;
  if (line.size() > kPGHttpLineMax) return LineResult::Bad;
  if (isLength) {
    std::string v = valueOf(line, 15);
    uint32_t n = 0;
    if (!parseLength(v, &n)) return LineResult::Bad;
    // Repeated lengths pass when they agree as numbers: 5 and 05 do, while 5 and 6 leave the end
    // of the body ambiguous.
    if (f->hasLength && f->length != n) return LineResult::Bad;
    f->hasLength = true;
    f->length = n;
  } else {
    std::string v = valueOf(line, 18);
    // A list such as "gzip, chunked" counts as chunked and leaves otherEncoding alone, since the
    // chunks delimit the body whatever coding lies inside.
    if (icontains(v, "chunked"))
      f->chunked = true;
    else if (!iequals(v, "identity"))
      f->otherEncoding = true;
  }
  return LineResult::Ok;
}

// Splits the head into lines. Calls onLine for every line after the first;
// NeedMore when the empty line has not arrived, TooLong when it cannot
// within the limit.
template <class OnLine>
PGHttpParse splitHead(std::string_view data, size_t limit, std::string_view *first, size_t *headLen,
                      OnLine onLine) {
  // Only the first limit bytes are searched, so an end beyond them does not count. A head of
  // exactly limit bytes still completes, because the size matters only when no line end is found.
  const std::string_view view = data.substr(0, std::min(data.size(), limit));
  size_t pos = 0;
  bool haveFirst = false;
  while (true) {
    const size_t eol = view.find("\r\n", pos);
    if (eol == std::string_view::npos)
      return data.size() >= limit ? PGHttpParse::TooLong : PGHttpParse::NeedMore;
    const std::string_view line = view.substr(pos, eol - pos);
    pos = eol + 2;
    // The first line is handed back unchecked, even when empty, as a view into data; the callers
    // judge it.
    if (!haveFirst) {
      *first = line;
      haveFirst = true;
      continue;
    }
    // Tested before front() below, which needs a character. pos is already past the CR LF, so
    // headLen is where the body starts: a 14-character request line followed at once by the empty
    // line gives 14 + 2 + 2 = 18.
    if (line.empty()) {
      *headLen = pos;
      return PGHttpParse::Done;
    }
    // Folded lines and bare CR are refused: nothing may hide a header.
    if (line.front() == ' ' || line.front() == '\t' || line.find('\r') != std::string_view::npos ||
        line.find('\0') != std::string_view::npos)
      return PGHttpParse::Bad;
    if (onLine(line) == LineResult::Bad) return PGHttpParse::Bad;
  }
}

struct MethodName {
  std::string_view name;
  PGHttpMethod method;
};
// pgHttpMethodOf returns at the first entry that fits, so no name here may be the beginning of a
// later one.
constexpr MethodName kMethods[] = {{"GET", PGHttpMethod::Get},
                                   {"POST", PGHttpMethod::Post},
                                   {"HEAD", PGHttpMethod::Head},
                                   {"OPTIONS", PGHttpMethod::Options},
                                   {"CONNECT", PGHttpMethod::Connect}};

// Decodes one layer without rescanning its output: "%252e" gives "%2e", and only a second call
// gives ".". An escape that is cut short or has other than hex digits is copied as it stands.
std::string percentDecodeOnce(std::string_view s, bool *changed) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        // For "%2F" h is 2 and l is 15, so 2 * 16 + 15 = 47, which is "/".
        out.push_back(char(h * 16 + l));
        i += 2;
        *changed = true;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string percentDecodeAll(std::string_view s) {
  std::string cur(s);
  // Each round shortens the text, so this ends; the bound keeps it cheap.
  for (int round = 0; round < 8; ++round) {
    bool changed = false;
    std::string next = percentDecodeOnce(cur, &changed);
    if (!changed) break;
    cur.swap(next);
  }
  return cur;
}

// path and query must be in the same form, both as sent or both decoded; pgProxyFilterMatch calls
// this once for each form.
bool filterOne(const PGProxyFilterEntry &e, std::string_view path, std::string_view query) {
  const std::string_view text = e.text;
  switch (e.mode) {
    case 0:
      return iequals(path, text);
    case 1:
      return istarts(path, text);
    case 2:
      return iends(path, text);
    case 3:
      return icontains(path, text);
    case 4:
      return iequals(query, text);
    case 5:
      return istarts(query, text);
    case 6:
      return iends(query, text);
    case 7:
      return icontains(query, text);
    default:
      return false;
  }
}

void splitTarget(std::string_view target, std::string_view *path, std::string_view *query) {
  // The first "?" splits, so "/a?b?c" gives "/a" and "b?c". Both results are views into target.
  const size_t q = target.find('?');
  *path = target.substr(0, q);
  *query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// A text placed in a header line of the module's own answers, as one line's
// text: CR, LF and the other control characters (tab aside) are dropped, so
// a value from the client, the peer or the owner never ends the line or the
// head early.
std::string lineText(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (const char c : v) {
    // Where char is signed, bytes from 0x80 up would be negative without this cast, and the test
    // below would drop UTF-8 text.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u != 0x7f) || c == '\t') out.push_back(c);
  }
  return out;
}

// Stops after a header line, without the empty line that closes a head: callers append their own
// headers and then that line.
std::string commonNoCache() {
  return "HTTP/1.0 200 OK\r\nServer: pgTunnel/1.0\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
         "Cache-Control: no-store\r\nCache-Control: must-revalidate\r\nExpires: 0\r\n";
}

}  // namespace

// ---- Requests ----

PGHttpMethod pgHttpMethodOf(std::string_view data) {
  for (const MethodName &m : kMethods) {
    // With "PO" n is 2, POST fits but is longer, so the answer is Partial; empty data is Partial
    // too. The character after the name is not looked at, so "GETX" gives Get here.
    const size_t n = std::min(data.size(), m.name.size());
    if (n == 0) return PGHttpMethod::Partial;
    if (data.substr(0, n) != m.name.substr(0, n)) continue;
    return n < m.name.size() ? PGHttpMethod::Partial : m.method;
  }
  return PGHttpMethod::Raw;
}

PGHttpParse pgHttpParseRequest(std::string_view data, size_t limit, PGHttpRequestHead *out) {
  *out = PGHttpRequestHead{};
  const PGHttpMethod method = pgHttpMethodOf(data);
  if (method == PGHttpMethod::Raw) return PGHttpParse::Raw;
  if (method == PGHttpMethod::Partial) return PGHttpParse::NeedMore;
  // Set before the head is complete, so it holds even if a later step does not reach Done. Use the
  // other fields only after Done.
  out->method = method;
  // The request line alone decides whether this is HTTP at all.
  const size_t eol = data.find("\r\n");
  if (eol == std::string_view::npos)
    return data.size() >= limit ? PGHttpParse::TooLong : PGHttpParse::NeedMore;
  const std::string_view first = data.substr(0, eol);
  // The last "HTTP/" counts, so one inside the target does no harm. At most ten characters may
  // stand from there to the end of the line, two more than "HTTP/1.1" needs. In "GET / HTTP/1.1"
  // proto is 6, and 6 + 10 is not below 14, so the line passes.
  const size_t proto = first.rfind("HTTP/");
  if (first.size() < 12 || proto == std::string_view::npos || proto + 10 < first.size())
    return PGHttpParse::Raw;

  Framing framing;
  std::string_view line1;
  const PGHttpParse r = splitHead(data, limit, &line1, &out->headLen, [&](std::string_view line) {
    if (framingLine(line, &framing) == LineResult::Bad) return LineResult::Bad;
    // Long lines are skipped only after framingLine has seen them, because an overlong framing
    // line must fail the head.
    if (line.size() > kPGHttpLineMax) return LineResult::Ok;
    if (istarts(line, "Host:")) {
      out->host = valueOf(line, 5);
      // A repeated header replaces the earlier value, so an empty or overlong later Host line
      // clears this flag.
      out->hasHost = !out->host.empty();
    } else if (istarts(line, "Content-Type:")) {
      out->contentType = valueOf(line, 13);
    } else if (istarts(line, "Origin:")) {
      out->origin = valueOf(line, 7);
    } else if (istarts(line, "Access-Control-Request-Headers:")) {
      out->acrHeaders = valueOf(line, 31);
    }
    return LineResult::Ok;
  });
  if (r != PGHttpParse::Done) return r;
  if (framing.otherEncoding) return PGHttpParse::Bad;
  out->chunked = framing.chunked;
  out->contentLength = framing.chunked ? 0 : framing.length;
  if (method == PGHttpMethod::Get || method == PGHttpMethod::Post) {
    // Skips the method and its blanks, then takes the text up to the next blank: "GET /a?b
    // HTTP/1.1" gives "/a?b". An overlong target stays empty while the result is still Done, so
    // callers must expect that.
    std::string_view rest =
        first.substr(first.find(' ') == std::string_view::npos ? first.size() : first.find(' '));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t sp = rest.find(' ');
    const std::string_view target = rest.substr(0, sp);
    if (target.size() <= kPGHttpTargetMax) out->target = std::string(target);
  }
  return PGHttpParse::Done;
}

// Needed because pgHttpParseRequest records no target for CONNECT. Without a CR LF the whole text
// is taken as the line; on false, *target is left untouched.
bool pgHttpConnectTarget(std::string_view head, std::string *target) {
  const size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  if (!istarts(line, "CONNECT")) return false;
  line.remove_prefix(7);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const std::string_view t = line.substr(0, line.find(' '));
  if (t.empty() || t.size() > kPGHttpConnectTargetMax) return false;
  *target = std::string(t);
  return true;
}

// ---- Responses ----

PGHttpParse pgHttpParseResponse(std::string_view data, size_t limit, PGHttpResponseHead *out) {
  *out = PGHttpResponseHead{};
  Framing framing;
  std::string_view first;
  const PGHttpParse r = splitHead(data, limit, &first, &out->headLen, [&](std::string_view line) {
    if (framingLine(line, &framing) == LineResult::Bad) return LineResult::Bad;
    if (line.size() <= kPGHttpLineMax && istarts(line, "Content-Type:")) out->contentType = valueOf(line, 13);
    return LineResult::Ok;
  });
  if (r != PGHttpParse::Done) return r;
  // The status line is judged only after the whole head has arrived, so bytes that are not HTTP
  // can give NeedMore first.
  if (first.size() < 12 || first.substr(0, 5) != "HTTP/") return PGHttpParse::Bad;
  const size_t sp = first.find(' ');
  if (sp == std::string_view::npos || sp + 4 > first.size()) return PGHttpParse::Bad;
  unsigned int status = 0;
  // In "HTTP/1.1 200 OK" sp is 8 and the digits are at 9 to 11. Index 12 must then be a blank or
  // the end of the line, which refuses a four-digit status.
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (first[i] < '0' || first[i] > '9') return PGHttpParse::Bad;
    status = status * 10 + unsigned(first[i] - '0');
  }
  if (sp + 4 < first.size() && first[sp + 4] != ' ') return PGHttpParse::Bad;
  // Looser than for requests: another encoding on a separate line is accepted beside chunked,
  // since the chunks still show where the body ends.
  if (framing.otherEncoding && !framing.chunked) return PGHttpParse::Bad;
  out->status = status;
  out->chunked = framing.chunked;
  out->hasLength = framing.hasLength && !framing.chunked;
  out->contentLength = out->hasLength ? framing.length : 0;
  return PGHttpParse::Done;
}

uint32_t pgHttpResponseBodyLength(const PGHttpResponseHead &head, PGHttpMethod request) {
  if (request == PGHttpMethod::Head) return 0;
  // Stands before the framing checks because these answers have no body even when their head
  // carries a length.
  if (head.status < 200 || head.status == 204 || head.status == 304) return 0;
  if (head.chunked) return kPGHttpChunked;
  return head.hasLength ? head.contentLength : 0;
}

// ---- Proxy rewrite ----

std::string pgHttpProxyRewriteRequest(std::string_view head, bool *proxyConnection) {
  *proxyConnection = false;
  std::string out;
  out.reserve(head.size());
  size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return std::string(head);
  std::string_view first = head.substr(0, eol);
  const size_t scheme = first.find("http://");
  bool rewritten = false;
  if (scheme != std::string_view::npos && scheme < 8) {
    const size_t slash = first.find('/', scheme + 7);
    const size_t blank = first.find(' ', scheme + 7);
    if (slash != std::string_view::npos && (blank == std::string_view::npos || slash < blank)) {
      out.append(first.substr(0, scheme));
      out.append(first.substr(slash));
      rewritten = true;
    }
  }
  if (!rewritten) out.append(first);
  out.append("\r\n");
  size_t pos = eol + 2;
  // Everything from here is treated as header lines, so head should end at its empty line; body
  // bytes passed along could be rewritten too.
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    if (istarts(line, "Proxy-Connection:")) {
      // Cuts the six characters of "Proxy-" and keeps the sender's spelling of the rest.
      line.remove_prefix(6);
      *proxyConnection = true;
    }
    out.append(line);
    // A last piece without CR LF gets none added; pos then passes the end and the loop stops.
    if (e < head.size()) out.append("\r\n");
    pos = e + 2;
  }
  return out;
}

std::string pgHttpProxyRewriteResponse(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 32);
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    const std::string_view line = head.substr(pos, e - pos);
    // Only the start of the line is compared, so an existing "Proxy-Connection:" is not prefixed
    // again.
    if (!first && istarts(line, "Connection:")) out.append("Proxy-");
    out.append(line);
    if (e < head.size()) out.append("\r\n");
    pos = e + 2;
    first = false;
  }
  return out;
}

// ---- Proxy filter ----

std::string pgHttpNormalPath(std::string_view path) {
  // Decoding comes before splitting, so escaped dots and slashes act like plain ones:
  // "/a/%2e%2e/b" ends as "/b".
  std::string decoded = percentDecodeAll(path);
  // Backslashes and NULs are no path separators to us, but some servers
  // read them so: treat them as "/" so they cannot hide a segment.
  for (char &c : decoded)
    if (c == '\\') c = '/';
  // p and the segments below are views into decoded, which must not change from here on.
  std::string_view p = decoded;
  // A NUL ends the path rather than separating segments: "/a%00b" gives "/a".
  const size_t nul = p.find('\0');
  if (nul != std::string_view::npos) p = p.substr(0, nul);
  const size_t frag = p.find('#');
  if (frag != std::string_view::npos) p = p.substr(0, frag);
  // An absolute URI: drop the scheme and the host.
  const size_t scheme = p.find("://");
  if (scheme != std::string_view::npos && p.find('/') > scheme) {
    const size_t slash = p.find('/', scheme + 3);
    p = slash == std::string_view::npos ? std::string_view("/") : p.substr(slash);
  }
  std::vector<std::string_view> segs;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t e = p.find('/', pos);
    if (e == std::string_view::npos) e = p.size();
    const std::string_view seg = p.substr(pos, e - pos);
    if (seg == "..") {
      // At the top there is nothing to remove, so "/../a" gives "/a".
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    pos = e + 1;
  }
  std::string out;
  for (std::string_view s : segs) {
    out.push_back('/');
    out.append(s);
  }
  // A final slash is kept, as it can decide an equals or ends-with entry: "/a//b/" gives "/a/b/".
  // When no segment is left the result is "/".
  if (out.empty() || (p.size() > 1 && p.back() == '/')) out.push_back('/');
  return out;
}

bool pgProxyFilterMatch(const std::vector<PGProxyFilterEntry> &entries, std::string_view target) {
  std::string_view path, query;
  // Splitting before decoding keeps an escaped "?" in the path: "/a%3Fb" has no query.
  splitTarget(target, &path, &query);
  const std::string normPath = pgHttpNormalPath(path);
  const std::string normQuery = percentDecodeAll(query);
  for (const PGProxyFilterEntry &e : entries) {
    // An empty text would match any target in the starts, ends and contains modes.
    if (e.text.empty()) continue;
    if (filterOne(e, path, query) || filterOne(e, normPath, normQuery)) return true;
  }
  return false;
}

// ---- Chunked bodies ----

bool PGHttpChunkTracker::endLine() {
  // Feed calls this for a complete line, its CR LF removed; false makes the tracker bad.
  if (m_state == State::SizeLine) {
    std::string_view l = m_line;
    const size_t semi = l.find(';');
    l = l.substr(0, semi);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    // Fifteen hex digits are 60 bits, so n cannot overflow.
    if (l.empty() || l.size() > 15) return false;
    uint64_t n = 0;
    for (char c : l) {
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (lower(c) >= 'a' && lower(c) <= 'f') v = lower(c) - 'a' + 10;
      if (v < 0) return false;
      n = n * 16 + unsigned(v);
    }
    // "1a;x=y" loses its extension and gives 1 * 16 + 10 = 26 data bytes. A size of 0 skips Data
    // and goes to the trailer.
    m_left = n;
    m_state = n ? State::Data : State::Trailer;
  } else if (m_state == State::DataEnd) {
    // Only a CR LF may follow the data. Bytes beyond the announced size would collect in m_line
    // and fail here.
    if (!m_line.empty()) return false;
    m_state = State::SizeLine;
  } else if (m_state == State::Trailer) {
    if (m_line.empty()) m_state = State::Done;
  }
  m_line.clear();
  return true;
}

// Data bytes are only counted; other states collect characters in m_line. The result and m_total
// include size lines and line ends: the lines "3", "abc", "0" and an empty one take 3 + 5 + 3 + 2
// = 13 bytes. After Done, a result below len is where the next message starts.
size_t PGHttpChunkTracker::Feed(const char *data, size_t len) {
  size_t i = 0;
  while (i < len && m_state != State::Done && m_state != State::Bad) {
    if (m_state == State::Data) {
      const size_t n = size_t(std::min<uint64_t>(m_left, len - i));
      i += n;
      m_left -= n;
      m_total += n;
      if (!m_left) m_state = State::DataEnd;
      continue;
    }
    const char c = data[i++];
    m_total++;
    // m_cr outlasts the call, so CR and LF may arrive in separate pieces.
    if (m_cr) {
      m_cr = false;
      if (c != '\n' || !endLine()) m_state = State::Bad;
      continue;
    }
    if (c == '\r') {
      m_cr = true;
    } else if (c == '\n' || m_line.size() >= kPGHttpLineMax) {
      // The length limit covers trailer lines too and bounds the memory m_line can take.
      m_state = State::Bad;
    } else {
      m_line.push_back(c);
    }
  }
  return i;
}

// ---- Response cache ----

bool pgHttpCacheNameValid(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Compares the segment as sent, without decoding. "/cache/x?y=1" with prefix "cache" gives "x" and
// "y=1"; "/cache" gives an empty name. The name is not checked here and may contain slashes;
// pgHttpCacheNameValid tests that.
bool pgHttpCacheAddressed(std::string_view target, std::string_view prefix, PGHttpCacheTarget *out) {
  if (prefix.empty() || target.empty() || target.front() != '/') return false;
  std::string_view path, query;
  splitTarget(target, &path, &query);
  const size_t second = path.find('/', 1);
  const std::string_view seg =
      path.substr(1, second == std::string_view::npos ? std::string_view::npos : second - 1);
  if (seg.size() >= 64 || !iequals(seg, prefix)) return false;
  out->name = second == std::string_view::npos ? std::string() : std::string(path.substr(second + 1));
  out->query = std::string(query);
  return true;
}

std::string pgHttpCacheHeadEncode(std::string_view contentType, uint32_t length) {
  std::string head(kPGHttpCacheHeadSize, '\0');
  // One byte less than the field, so a zero always ends the type; a longer one is cut to 127
  // characters.
  const size_t n = std::min(contentType.size(), kPGHttpCacheTypeSize - 1);
  std::memcpy(head.data(), contentType.data(), n);
  std::memcpy(head.data() + kPGHttpCacheTypeSize, &length, 4);
  return head;
}

bool pgHttpCacheHeadDecode(std::string_view data, std::string *contentType, uint32_t *length) {
  if (data.size() < kPGHttpCacheHeadSize) return false;
  const std::string_view type = data.substr(0, kPGHttpCacheTypeSize);
  *contentType = std::string(type.substr(0, type.find('\0')));
  // Copied bytewise because data need not be aligned for a 32-bit read.
  std::memcpy(length, data.data() + kPGHttpCacheTypeSize, 4);
  return true;
}

// The first pair with exactly this name wins, and nothing is decoded: "a=1=2&a=3" gives "1=2" for
// a. A name without "=" gives an empty text, just like an absent one.
std::string pgHttpQueryValue(std::string_view query, std::string_view name) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t e = query.find('&', pos);
    if (e == std::string_view::npos) e = query.size();
    const std::string_view pair = query.substr(pos, e - pos);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    pos = e + 1;
  }
  return {};
}

// ---- Answers ----

std::string pgHttpReplyOptions(std::string_view allowHeaders, std::string_view origin) {
  std::string r =
      "HTTP/1.1 200 OK\r\nServer: pgTunnel/1.0\r\nAccess-Control-Allow-Methods: POST, GET, OPTIONS\r\n";
  r.append("Access-Control-Allow-Headers: ").append(lineText(allowHeaders)).append("\r\n");
  r.append("Access-Control-Allow-Origin: ").append(lineText(origin)).append("\r\n");
  r.append("Access-Control-Max-Age: 3600\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n");
  return r;
}

std::string pgHttpReplyFiltered(std::string_view origin) {
  std::string r = commonNoCache();
  r.append("Content-Length: 0\r\nAccess-Control-Allow-Origin: ").append(lineText(origin)).append("\r\n\r\n");
  return r;
}

std::string pgHttpReplyCacheStored(std::string_view origin) {
  std::string r = commonNoCache();
  r.append("Content-Type:\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: ")
      .append(lineText(origin))
      .append("\r\n\r\n");
  return r;
}

// Builds the head only; exactly length bytes of body must follow it.
std::string pgHttpReplyCacheGet(std::string_view contentType, uint32_t length, std::string_view origin) {
  std::string r = commonNoCache();
  r.append("Content-Type: ").append(lineText(contentType)).append("\r\n");
  r.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  r.append("Access-Control-Allow-Origin: ").append(lineText(origin)).append("\r\n\r\n");
  return r;
}

std::string pgHttpReplySlowPost(std::string_view target, std::string_view prefix, std::string_view name,
                                std::string_view origin) {
  std::string body = "PG_CACHE:{\"POST_URI\":\"";
  body.append(target).append("\",\"CACHE_URI\":\"").append(prefix).append("/").append(name).append("\"}");
  // Cleared before Content-Length is written, so the header matches what is sent.
  if (body.size() >= 1024) body.clear();
  std::string r = commonNoCache();
  r.append("Content-Type: text/json;charset=UTF-8\r\n");
  r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  r.append("Access-Control-Allow-Origin: ").append(lineText(origin)).append("\r\n\r\n");
  r.append(body);
  return r;
}

std::string pgHttpReplyRedirect(std::string_view location, std::string_view contentType,
                                std::string_view origin) {
  // Cannot start from commonNoCache, whose text begins with a 200 status line.
  std::string r = "HTTP/1.0 301 Moved Permanently\r\nServer: pgTunnel/1.0\r\n";
  r.append("Location: ").append(lineText(location)).append("\r\n");
  r.append("Content-Type: ").append(lineText(contentType)).append("\r\n");
  r.append("Content-Length: 0\r\nAccess-Control-Allow-Origin: ").append(lineText(origin)).append("\r\n\r\n");
  return r;
}
