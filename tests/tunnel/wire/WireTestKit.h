#pragma once
// Helpers of the wire codec tests: hand-typed hex vectors and the checks
// every codec goes through (encode gives the vector, the vector decodes to
// the value and re-encodes byte for byte, short rooms and inputs fail).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PGAddr.h"
#include "PGWireAddr.h"

namespace wiretest {

using Bytes = std::vector<uint8_t>;

// "00 80 | 0a000001" -> bytes; blanks, '|' and newlines are ignored; "zN"
// stands for N zero bytes (decimal) so long zero runs stay readable.
inline Bytes hex(const std::string &text) {
  Bytes out;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '|' || c == '\n') {
      ++i;
    } else if (c == 'z') {
      std::size_t j = i + 1, n = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = n * 10 + std::size_t(text[j++] - '0');
      out.insert(out.end(), n, 0);
      i = j;
    } else {
      const int hi = val(c), lo = i + 1 < text.size() ? val(text[i + 1]) : -1;
      if (hi < 0 || lo < 0) {
        ADD_FAILURE() << "bad hex at " << i << " in " << text;
        return out;
      }
      out.push_back(uint8_t(hi << 4 | lo));
      i += 2;
    }
  }
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline PGAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port, uint16_t flag = 0) {
  PGAddr r{};
  r.ucAddr[12] = a;
  r.ucAddr[13] = b;
  r.ucAddr[14] = c;
  r.ucAddr[15] = d;
  r.usPort = port;
  r.usFlag = flag;
  return r;
}

// Encodes with an encoder of the shape size_t(const T &, void *, size_t).
template <class T, class Enc>
Bytes encode(const T &value, Enc enc, std::size_t room = 8192) {
  Bytes buf(room);
  const std::size_t n = enc(value, buf.data(), buf.size());
  buf.resize(n);
  return buf;
}

// The golden checks of one vector: encode(value) == golden; decode(golden)
// == value; re-encode byte-exact; one byte less of room fails the encoder;
// every prefix shorter than minSize fails the decoder and the prefix of
// exactly minSize (when below the golden size) decodes.
template <class T, class Enc, class Dec, class Eq>
void goldenWith(const T &value, const Bytes &vec, std::size_t minSize, Enc enc, Dec dec, Eq same) {
  SCOPED_TRACE(::testing::Message() << "vector of " << vec.size() << " bytes");
  EXPECT_EQ(encode(value, enc), vec);
  T back{};
  ASSERT_TRUE(dec(vec.data(), vec.size(), back));
  EXPECT_TRUE(same(back, value));
  EXPECT_EQ(encode(back, enc), vec);
  Bytes room(vec.size() - 1);
  EXPECT_EQ(enc(value, room.data(), room.size()), 0u) << "a room one byte short must fail";
  for (std::size_t n = 0; n < minSize && n <= vec.size(); ++n) {
    T cut{};
    EXPECT_FALSE(dec(vec.data(), n, cut)) << "prefix of " << n << " bytes decoded";
  }
  if (minSize <= vec.size()) {
    T cut{};
    EXPECT_TRUE(dec(vec.data(), minSize, cut)) << "the minimum of " << minSize << " bytes is refused";
  }
}

template <class T, class Enc, class Dec>
void golden(const T &value, const Bytes &vec, std::size_t minSize, Enc enc, Dec dec) {
  goldenWith(value, vec, minSize, enc, dec, [](const T &a, const T &b) { return a == b; });
}

}  // namespace wiretest
