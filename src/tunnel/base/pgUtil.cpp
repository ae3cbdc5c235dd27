// Wire string fields, zero-run packing, random stamps, small text helpers,
// byte buffers, dates and the console debug log.

#include "pgUtil.h"

#include "PGWire.h"

#include <sys/time.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Relaxed order is enough, as the flag guards no other data; a thread may notice a change slightly
// late.
std::atomic<bool> g_debugOn{false};

}  // namespace

// ---- Wire string fields ----

unsigned int pgStrFieldWrite(void *buf, unsigned int size, const char *text) {
  // A null text is written as an empty one. The result is the number of bytes used in buf, or 0
  // when the field does not fit.
  if (!buf) return 0;
  PGWireWriter w(buf, size);
  return w.str(text ? text : "") ? unsigned(w.size()) : 0;
}

const char *pgStrFieldRead(const void *buf, unsigned int size, unsigned int *used, unsigned int *textLen) {
  PGWireReader r(buf, size);
  uint32_t n = 0;
  PGWireReader(buf, size).u32(n);  // the count, which also counts bytes past a zero inside
  std::string_view text;
  // The output parameters are written only after this check, so a failed read leaves them as they
  // were.
  if (!r.strView(text, 0xFFFFFFFFu)) return nullptr;
  if (used) *used = unsigned(r.offset());
  if (textLen) *textLen = n - 1;
  return text.data();
}

// ---- Random numbers and small helpers ----

unsigned int pgRandStamp(unsigned int prev) {
  // Draws again until the 16-bit value differs from both 0 and prev, so a new stamp is never equal
  // to the one it replaces.
  unsigned int v;
  do {
    v = unsigned(std::rand()) & 0xFFFFu;
  } while (v == 0 || v == prev);
  return v;
}

unsigned int pgRand32() {
  unsigned int r, c;
  do {
    // The result is zero only if r and the low 16 bits of c are both zero, which is exactly the
    // case the loop repeats, so callers never get 0.
    r = unsigned(std::rand());
    c = unsigned(std::clock());
  } while (r == 0 && (c & 0xFFFFu) == 0);
  return r | (c << 16);
}

const void *pgMemRChr(const void *data, int byte, unsigned int count) {
  if (!data) return nullptr;
  const auto *p = static_cast<const unsigned char *>(data);
  // Testing before the decrement lets the unsigned index reach 0 without wrapping, and a count of
  // 0 skips the loop.
  for (unsigned int i = count; i-- > 0;) {
    if (p[i] == (unsigned char)byte) return p + i;
  }
  return nullptr;
}

char *pgStrCase(char *text, unsigned int upper) {
  if (!text) return text;
  for (char *p = text; *p; ++p) {
    // The cast matters: toupper and tolower are undefined for negative values, which a plain char
    // above 127 may give.
    const auto c = (unsigned char)*p;
    *p = char(upper ? std::toupper(c) : std::tolower(c));
  }
  return text;
}

// Compares up to n characters without regard to case, treating null as an empty text. A text that
// ends first sorts first: "ab" against "ABC" with n 3 returns -67, the negated code of 'C'.
int pgStrNCaseCmp(const char *a, const char *b, unsigned int n) {
  if (!a) a = "";
  if (!b) b = "";
  for (unsigned int i = 0; i < n; ++i) {
    const auto ca = (unsigned char)a[i], cb = (unsigned char)b[i];
    if (ca == 0 && cb == 0) return 0;
    if (ca == 0) return -int(cb);
    if (cb == 0) return int(ca);
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la - lb;
  }
  return 0;
}

// Extracts width bits starting at shift: value 0xABCD, shift 4, width 8 gives 0xBC. The two range
// checks are needed because shifting a 32-bit value by 32 or more is undefined.
unsigned int pgBitField(unsigned int value, unsigned int shift, unsigned int width) {
  if (shift >= 32) return 0;
  value >>= shift;
  return width >= 32 ? value : value & ((1u << width) - 1);
}

unsigned int pgBufAlloc(PGBuf *buf, unsigned int size, unsigned int tag) {
  if (!buf) return 0;
  // A size of 0 still allocates one byte, so a null pointer always means failure. The old pucData
  // is overwritten, so buf must not own a block at this point.
  auto *data = static_cast<unsigned char *>(std::calloc(size ? size : 1, 1));
  if (!data) return 0;
  buf->pucData = data;
  buf->uTag = tag;
  buf->uSize = size;
  buf->uLen = 0;
  buf->uPos = 0;
  return 1;
}

void pgBufFree(PGBuf *buf) {
  if (!buf) return;
  std::free(buf->pucData);
  // Clearing the whole struct makes a second pgBufFree harmless, since free accepts null.
  std::memset(buf, 0, sizeof *buf);
}

unsigned char *pgBufReserve(unsigned char **data, unsigned int *size, unsigned int need, unsigned int granule,
                            bool keep) {
  if (!data || !size) return nullptr;
  // A block that is large enough is returned as it is, with its content, even when keep is false.
  if (*size >= need) return *data;
  uint64_t alloc = need;
  // Rounds up to a multiple of granule, in 64 bits so the sum cannot wrap: need 5000 with granule
  // 4096 gives 8192.
  if (granule) alloc = (uint64_t(need) + granule - 1) / granule * granule;
  if (alloc > 0xFFFFFFFFu) return nullptr;
  auto *fresh = static_cast<unsigned char *>(std::calloc(size_t(alloc), 1));
  // Until here nothing has changed, so after a failure the caller still owns the old block. After
  // success, pointers into the old block are dead.
  if (!fresh) return nullptr;
  if (keep && *data && *size) std::memcpy(fresh, *data, *size);
  std::free(*data);
  *data = fresh;
  *size = unsigned(alloc);
  return fresh;
}

void pgMemFree(unsigned char **data) {
  if (!data) return;
  std::free(*data);
  *data = nullptr;
}

// ---- Dates ----

namespace {

// Reads "a<sep>b<sep>c" into three numbers (atoi-style); false unless the
// text holds exactly three fields.
bool parseTriple(const char *text, char sep, unsigned int out[3]) {
  // "10:20:30" gives 10, 20, 30. "10:20" fails with two fields, and a third separator fails when a
  // fourth field would be stored.
  unsigned int i = 0;
  const char *p = text;
  for (;;) {
    if (i == 3) return false;
    out[i++] = unsigned(std::atoi(p));
    const char *next = std::strchr(p, sep);
    if (!next) break;
    p = next + 1;
  }
  return i == 3;
}

void store(unsigned int *out, unsigned int v) {
  if (out) *out = v;
}

}  // namespace

unsigned int pgTimeTextParse(const char *text, unsigned int *year, unsigned int *month, unsigned int *day,
                             unsigned int *hour, unsigned int *minute, unsigned int *second) {
  if (!text) return 0;
  char date[32] = {0};
  char time[32] = {0};
  // Without a comma the whole text is a time and the date fields become 0. An empty part on either
  // side of the comma gives zeros as well.
  const char *comma = std::strchr(text, ',');
  auto cut = [](char *to, const char *from, size_t n) {
    // One byte of the 32 stays free for the terminating zero.
    if (n > 31) n = 31;
    std::memcpy(to, from, n);
    to[n] = 0;
  };
  if (comma) {
    cut(date, text, size_t(comma - text));
    cut(time, comma + 1, std::strlen(comma + 1));
  } else {
    cut(time, text, std::strlen(text));
  }
  unsigned int d[3] = {0, 0, 0}, t[3] = {0, 0, 0};
  if (date[0] && !parseTriple(date, '-', d)) return 0;
  if (time[0] && !parseTriple(time, ':', t)) return 0;
  // Results are stored only once both parts have parsed. The numbers are not range-checked, so
  // "99:99:99" is accepted.
  store(year, d[0]);
  store(month, d[1]);
  store(day, d[2]);
  store(hour, t[0]);
  store(minute, t[1]);
  store(second, t[2]);
  return 1;
}

// Day 1 is January 1 of year 1. For 1155, the first three years take 1095, leaving 60 in year 4;
// January takes 31, and the remaining 29 fit February, giving year 4, month 2, day 29. The year
// loop and the month loop must use the same leap rule, or days would be lost between them. The day
// of the month is also the return value.
unsigned int pgDaysToDate(unsigned int days, unsigned int *year, unsigned int *month, unsigned int *day) {
  unsigned int y = 1;
  auto yearLength = [](unsigned int yy) { return yy % 4 == 0 ? 366u : 365u; };
  while (days > yearLength(y)) {
    days -= yearLength(y);
    ++y;
  }
  static const unsigned int kMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned int m = 0;
  // Stops at December, which takes whatever is left.
  for (; m < 11; ++m) {
    const unsigned int len = kMonth[m] + (m == 1 && y % 4 == 0 ? 1 : 0);
    if (days <= len) break;
    days -= len;
  }
  store(year, y);
  store(month, m + 1);
  store(day, days);
  return days;
}

unsigned int pgTimeStampText(char *buf, unsigned int size) {
  if (!buf || size == 0) return 0;
  const time_t now = std::time(nullptr);
  struct tm tmv {};
  if (!localtime_r(&now, &tmv)) return 0;
  const int n = std::snprintf(buf, size, "%04u-%02u-%02u,%02u:%02u:%02u", unsigned(tmv.tm_year + 1900),
                              unsigned(tmv.tm_mon + 1), unsigned(tmv.tm_mday), unsigned(tmv.tm_hour),
                              unsigned(tmv.tm_min), unsigned(tmv.tm_sec));
  // A cut stamp is reported as 0, so the result can be used directly as an offset, as pgLogDebug
  // does.
  if (n <= 0 || unsigned(n) >= size) return 0;
  return unsigned(n);
}

// ---- Zero-run packing ----

unsigned int pgZeroRunPack(const void *src, unsigned int len, void *dst, unsigned int *size) {
  // Copies nonzero bytes and turns each run of zeros into a zero and its length: 41 00 00 00 42
  // becomes 41 00 03 42. A lone zero grows to two bytes, so the output can be longer than the
  // input. *size is the room on entry and the used length on success; on failure it is unchanged,
  // though dst may be partly written.
  if (!size || (!src && len) || (!dst && *size)) return 0;
  const auto *in = static_cast<const unsigned char *>(src);
  auto *out = static_cast<unsigned char *>(dst);
  const unsigned int room = *size;
  unsigned int o = 0;
  for (unsigned int i = 0; i < len;) {
    if (in[i] != 0) {
      if (o >= room) return 0;
      out[o++] = in[i++];
      continue;
    }
    // A run takes two bytes: check both before writing either.
    if (room - o < 2) return 0;
    unsigned int count = 0;
    // Longer runs are split: 200 zeros become 00 80 00 48, that is 128 and 72.
    while (i < len && in[i] == 0 && count < 128) {
      ++count;
      ++i;
    }
    out[o++] = 0;
    out[o++] = (unsigned char)count;
  }
  *size = o;
  return 1;
}

unsigned int pgZeroRunUnpack(const void *src, unsigned int len, void *dst, unsigned int *size) {
  if (!size || (!src && len) || (!dst && *size)) return 0;
  const auto *in = static_cast<const unsigned char *>(src);
  auto *out = static_cast<unsigned char *>(dst);
  const unsigned int room = *size;
  unsigned int o = 0;
  for (unsigned int i = 0; i < len;) {
    if (o >= room) return 0;
    const unsigned char b = in[i++];
    if (b != 0) {
      out[o++] = b;
      continue;
    }
    if (i >= len) return 0;  // a zero without its run length
    const unsigned int count = in[i++];
    // Comparing with the remaining room, instead of adding count to o, cannot overflow.
    if (count > room - o) return 0;
    std::memset(out + o, 0, count);
    o += count;
  }
  *size = o;
  return 1;
}

// ---- Console debug log ----

void pgLogDebugEnable(unsigned int on) {
  g_debugOn.store(on != 0, std::memory_order_relaxed);
}

void pgLogDebug(const char *format, ...) {
  if (!g_debugOn.load(std::memory_order_relaxed) || !format) return;
  char line[1024];
  unsigned int used = pgTimeStampText(line, sizeof line);
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  const int head = std::snprintf(line + used, sizeof line - used, ".%u: ", unsigned(tv.tv_usec / 1000));
  if (head <= 0 || used + unsigned(head) >= sizeof line) return;
  used += unsigned(head);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line + used, sizeof line - used, format, args);
  va_end(args);
  // An empty message, or one that leaves no room for "\r\n", prints nothing.
  if (n <= 0 || used + unsigned(n) + 3 > sizeof line) return;
  used += unsigned(n);
  // Copies the terminating zero too, but the write below sends only used + 2 bytes. The line goes
  // out in a single fwrite, so lines of different threads do not mix.
  std::memcpy(line + used, "\r\n", 3);
  std::fwrite(line, 1, used + 2, stdout);
  std::fflush(stdout);
}

void pgLogDebugHex(const void *data, unsigned int len) {
  if (!data) return;
  const auto *p = static_cast<const unsigned char *>(data);
  for (unsigned int i = 0; i < len; i += 16) {
    // Sixteen bytes at three characters each, plus the terminating zero.
    char row[16 * 3 + 1];
    unsigned int o = 0;
    for (unsigned int k = i; k < len && k < i + 16; ++k) {
      o += unsigned(std::snprintf(row + o, sizeof row - o, "%02X ", p[k]));
    }
    row[o] = 0;
    pgLogDebug("%s", row);
  }
}
