#pragma once
// The one bounds-checked byte reader and writer for every engine wire format.
//
// Layout rules shared by all engine packets:
//   - integers are big-endian (u8, u16, u32, u64);
//   - a string field is a BE32 count n = text length + 1 (the terminating
//     zero), then the n bytes of text and zero, then zero padding up to a
//     multiple of 4 bytes (the padding is not counted in n):
//
//       +--------+-----------------+------+---------+
//       | n BE32 | text (n-1)      | 0x00 | pad 0-3 |
//       +--------+-----------------+------+---------+
//
// Failure is sticky: the first read or write that does not fit marks the
// object failed, and every later call fails too, so a decoder may run a whole
// sequence of reads and check ok() once. A failed read leaves its output
// zeroed (integers, strings) or untouched (bytes, view) and consumes
// nothing; a failed write writes nothing. Lengths are checked against what
// is left before any arithmetic that could overflow, so huge counts from a
// peer fail cleanly.
//
// Neither class owns its buffer; both are cheap values used on one thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class PGWireReader {
 public:
  PGWireReader(const void *data, std::size_t size)
      : m_data(static_cast<const uint8_t *>(data)), m_size(data ? size : 0) {}

  bool u8(uint8_t &out);
  bool u16(uint16_t &out);
  bool u32(uint32_t &out);
  bool u64(uint64_t &out);
  // Copies n bytes into out.
  bool bytes(void *out, std::size_t n);
  bool skip(std::size_t n);
  // Points p at the next n bytes inside the buffer and consumes them.
  bool view(const uint8_t *&p, std::size_t n);
  // Reads a string field. The text ends at the first zero inside the
  // counted bytes; the field fails when the count is 0, holds no zero, runs
  // past the end (padding included) or when n - 1 exceeds maxLen.
  bool str(std::string &out, std::size_t maxLen);
  // Like str, without copying: text points into the buffer and is
  // zero-terminated there.
  bool strView(std::string_view &text, std::size_t maxLen);

  // Marks the reader failed (a decoder that finds a bad value mid-way).
  void fail() { m_ok = false; }

  std::size_t remaining() const { return m_ok ? m_size - m_pos : 0; }
  std::size_t offset() const { return m_pos; }
  bool ok() const { return m_ok; }

 private:
  // Consumes n bytes and returns where they start, or null (and failed).
  // Inline with the fixed-size reads below: block heads are read on every
  // datagram, a call per field cost more than the reads.
  const uint8_t *take(std::size_t n) {
    if (!m_ok || n > m_size - m_pos) {
      m_ok = false;
      return nullptr;
    }
    const uint8_t *p = m_data + m_pos;
    m_pos += n;
    return p;
  }

  const uint8_t *m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

class PGWireWriter {
 public:
  PGWireWriter(void *buf, std::size_t capacity)
      : m_buf(static_cast<uint8_t *>(buf)), m_capacity(buf ? capacity : 0) {}

  bool u8(uint8_t value);
  bool u16(uint16_t value);
  bool u32(uint32_t value);
  bool u64(uint64_t value);
  bool bytes(const void *data, std::size_t n);
  bool zeros(std::size_t n);
  // Writes a string field (count, text, zero, padding). A text holding a
  // zero byte is written up to that zero.
  bool str(std::string_view text);

  void fail() { m_ok = false; }

  // Bytes written so far.
  std::size_t size() const { return m_pos; }
  std::size_t remaining() const { return m_ok ? m_capacity - m_pos : 0; }
  bool ok() const { return m_ok; }
  // What an encoder returns: the bytes written, or 0 when anything failed.
  std::size_t written() const { return m_ok ? m_pos : 0; }

  // The whole size of a string field holding text (for sizing buffers).
  static std::size_t strFieldSize(std::string_view text);

 private:
  // Reserves n bytes and returns where they start, or null (and failed).
  uint8_t *take(std::size_t n);

  uint8_t *m_buf;
  std::size_t m_capacity;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

// Plain big-endian helpers for fixed offsets the caller has already checked.
inline uint16_t pgWireGet16(const uint8_t *p) {
  return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t pgWireGet32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void pgWirePut16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void pgWirePut32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline bool PGWireReader::u8(uint8_t &out) {
  const uint8_t *p = take(1);
  out = p ? p[0] : 0;
  return p != nullptr;
}

inline bool PGWireReader::u16(uint16_t &out) {
  const uint8_t *p = take(2);
  out = p ? pgWireGet16(p) : 0;
  return p != nullptr;
}

inline bool PGWireReader::u32(uint32_t &out) {
  const uint8_t *p = take(4);
  out = p ? pgWireGet32(p) : 0;
  return p != nullptr;
}
