/*
 * Reads and writes binary fields in a bounded buffer, with 64-bit values stored high word first. A
 * string field is a 32-bit count that includes the terminating zero, then the text, the zero and
 * padding to a multiple of four. Writes reserve their room through take, and after one failure the
 * writer refuses all later ones, so a caller can check once at the end.
 */
#include "PGWire.h"

#include <cstring>

namespace {

// Padding after n counted bytes of a string field.
constexpr std::size_t padAfter(std::size_t n) {
  // For example, 5 bytes need 3 more and 8 need none.
  return (4 - n % 4) % 4;
}

}  // namespace

// ---- Reader ----

bool PGWireReader::u64(uint64_t &out) {
  const uint8_t *p = take(8);
  out = p ? uint64_t(pgWireGet32(p)) << 32 | pgWireGet32(p + 4) : 0;
  return p != nullptr;
}

bool PGWireReader::bytes(void *out, std::size_t n) {
  const uint8_t *p = take(n);
  if (p && n) std::memcpy(out, p, n);
  return p != nullptr;
}

bool PGWireReader::skip(std::size_t n) {
  return take(n) != nullptr;
}

bool PGWireReader::view(const uint8_t *&p, std::size_t n) {
  const uint8_t *at = take(n);
  if (at) p = at;
  return at != nullptr;
}

// The view points into the reader's buffer and ends at the first zero. For "hello" the count is 6
// and 2 bytes of padding follow, so 12 bytes are consumed. A failure puts the position back before
// the count and marks the reader failed.
bool PGWireReader::strView(std::string_view &text, std::size_t maxLen) {
  text = {};
  if (!m_ok) return false;
  const std::size_t start = m_pos;
  uint32_t n = 0;
  // Check the count against both limits before it takes part in any sum.
  if (!u32(n) || n == 0 || n - 1 > maxLen || n > remaining()) {
    m_ok = false;
    m_pos = start;
    return false;
  }
  const uint8_t *p = m_data + m_pos;
  const void *zero = std::memchr(p, 0, n);
  if (!zero || padAfter(n) > remaining() - n) {
    m_ok = false;
    m_pos = start;
    return false;
  }
  m_pos += n + padAfter(n);
  text = std::string_view(reinterpret_cast<const char *>(p),
                          std::size_t(static_cast<const uint8_t *>(zero) - p));
  return true;
}

// Copies the text, so the result outlives the buffer; a failure leaves out empty.
bool PGWireReader::str(std::string &out, std::size_t maxLen) {
  std::string_view text;
  if (!strView(text, maxLen)) {
    out.clear();
    return false;
  }
  out.assign(text);
  return true;
}

// ---- Writer ----

uint8_t *PGWireWriter::take(std::size_t n) {
  // The subtraction cannot wrap, as m_pos only grows by amounts that fit.
  if (!m_ok || n > m_capacity - m_pos) {
    m_ok = false;
    return nullptr;
  }
  uint8_t *p = m_buf + m_pos;
  m_pos += n;
  return p;
}

bool PGWireWriter::u8(uint8_t value) {
  uint8_t *p = take(1);
  if (p) p[0] = value;
  return p != nullptr;
}

bool PGWireWriter::u16(uint16_t value) {
  uint8_t *p = take(2);
  if (p) pgWirePut16(p, value);
  return p != nullptr;
}

bool PGWireWriter::u32(uint32_t value) {
  uint8_t *p = take(4);
  if (p) pgWirePut32(p, value);
  return p != nullptr;
}

bool PGWireWriter::u64(uint64_t value) {
  uint8_t *p = take(8);
  if (p) {
    pgWirePut32(p, uint32_t(value >> 32));
    pgWirePut32(p + 4, uint32_t(value));
  }
  return p != nullptr;
}

bool PGWireWriter::bytes(const void *data, std::size_t n) {
  uint8_t *p = take(n);
  if (p && n) std::memcpy(p, data, n);
  return p != nullptr;
}

bool PGWireWriter::zeros(std::size_t n) {
  uint8_t *p = take(n);
  if (p && n) std::memset(p, 0, n);
  return p != nullptr;
}

// Counts up to the first zero, as str does: "abc" takes 8 bytes and "abcd" takes 12.
std::size_t PGWireWriter::strFieldSize(std::string_view text) {
  const std::size_t len = text.substr(0, text.find('\0')).size();
  return 4 + len + 1 + padAfter(len + 1);
}

bool PGWireWriter::str(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // The count is 32 bits on the wire.
  if (text.size() >= 0xFFFFFFFFu) {
    m_ok = false;
    return false;
  }
  const std::size_t n = text.size() + 1;
  // Reserves the whole field at once, so a string that does not fit leaves no partial field
  // behind.
  uint8_t *p = take(strFieldSize(text));
  if (!p) return false;
  pgWirePut32(p, uint32_t(n));
  if (!text.empty()) std::memcpy(p + 4, text.data(), text.size());
  // Writes the terminator and padding together, one to four zeros.
  std::memset(p + 4 + text.size(), 0, 1 + padAfter(n));
  return true;
}
