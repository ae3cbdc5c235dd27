/*
 * Keeps one text with the encoding it arrived in, hands it out in either of two encodings, and
 * tests raw bytes for UTF-8 or double-byte form. Set stores a private copy or borrows the caller's
 * pointer, Get builds the second buffer on first request, and Clear frees what the object owns, so
 * a pointer from Get must not be kept past the next Set or Clear.
 */
#include <cstdlib>
#include <cstring>

#include "pgUtil.h"

CPGStringConv::CPGStringConv(const char *text, unsigned int encoding, bool copy) {
  if (text && encoding != kNone) Set(text, encoding, copy);
}

unsigned int CPGStringConv::Set(const char *text, unsigned int encoding, bool copy) {
  if (encoding != kLocal && encoding != kUtf8) return 0;
  // The encoding is checked before this, so a refused one leaves the old text in place, while a
  // failed strdup leaves the object empty.
  Clear();
  if (!text) text = "";
  if (copy) {
    char *own = strdup(text);
    if (!own) return 0;
    m_text = own;
    m_owned = true;
  } else {
    m_text = text;
  }
  m_encoding = encoding;
  m_present = 1u << encoding;
  return 1;
}

const char *CPGStringConv::Get(unsigned int encoding) {
  if ((encoding != kLocal && encoding != kUtf8) || !m_text) return "";
  if (encoding == m_encoding) return m_text;
  if (!(m_present & (1u << encoding))) {
    // Local text is UTF-8 here: the conversion is a copy into its own buffer.
    const size_t n = std::strlen(m_text);
    // calloc zeroes the four extra bytes, and they terminate the copied text.
    char *copy = static_cast<char *>(std::calloc(n + 4, 1));
    if (!copy) return "";
    std::memcpy(copy, m_text, n);
    m_converted = copy;
    m_present |= 1u << encoding;
  }
  return m_converted;
}

void CPGStringConv::Clear() {
  if (m_owned) std::free(const_cast<char *>(m_text));
  std::free(m_converted);
  m_text = nullptr;
  m_owned = false;
  m_encoding = kNone;
  m_present = 0;
  m_converted = nullptr;
}

unsigned int CPGStringConv::IsUtf8(const char *text) {
  if (!text) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  bool multi = false;
  while (*p) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int follow;
    if (lead < 0xC0) return 0;  // a continuation byte where a lead belongs
    if (lead <= 0xDF) {
      follow = 1;
    } else if (lead <= 0xEF) {
      follow = 2;
    } else if (lead <= 0xF7) {
      follow = 3;
    } else if (lead == 0xFC || lead == 0xFD) {
      follow = 5;
    } else {
      follow = 4;  // 0xF8..0xFB, 0xFE, 0xFF
    }
    for (int i = 0; i < follow; ++i, ++p) {
      if (*p < 0x80 || *p > 0xBF) return 0;  // also stops at the terminator
    }
    multi = true;
  }
  return multi ? 1 : 0;
}

// Plain ASCII and an empty text give 1 here but 0 in IsUtf8. A pair such as C4 E3 is consumed as
// one character.
unsigned int pgStrIsDbcs(const char *text) {
  if (!text) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    if (lead < 0x81 || lead > 0xFE) return 0;
    const unsigned char trail = *p;
    if (trail < 0x40 || trail > 0xFE) return 0;  // also a text that ends inside a character
    ++p;
  }
  return 1;
}

unsigned int pgTextConvCopy(unsigned int, unsigned int, const char *src, unsigned int length, char *dst,
                            unsigned int *size) {
  // On entry *size is the capacity, on success it becomes the length without the terminator: five
  // bytes need a capacity of six.
  if (!src || !dst || !size || length >= *size) return 0;
  std::memcpy(dst, src, length);
  dst[length] = 0;
  *size = length;
  return 1;
}
