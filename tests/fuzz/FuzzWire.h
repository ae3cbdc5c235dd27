#pragma once
// Shared check of the wire codec fuzz targets: a decoder either refuses the
// bytes or gives a value that encodes, decodes to the same value and
// encodes to the same bytes again. Inputs are copied into buffers of their
// exact size, so any read past the end is an ASan report.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzwire {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

using Bytes = std::vector<uint8_t>;

template <class T, class Enc, class Dec, class Eq>
void roundTrip(const Bytes &in, Enc enc, Dec dec, Eq same) {
  T a{};
  if (!dec(in.data(), in.size(), a)) return;
  Bytes out(8192);
  const std::size_t n = enc(a, out.data(), out.size());
  check(n > 0);
  out.resize(n);
  T b{};
  check(dec(out.data(), out.size(), b));
  check(same(a, b));
  Bytes again(n);
  check(enc(b, again.data(), again.size()) == n);
  check(again == out);
}

template <class T, class Enc, class Dec>
void roundTrip(const Bytes &in, Enc enc, Dec dec) {
  roundTrip<T>(in, enc, dec, [](const T &a, const T &b) { return a == b; });
}

inline bool sameBytes(const uint8_t *a, std::size_t an, const uint8_t *b, std::size_t bn) {
  return an == bn && (an == 0 || std::memcmp(a, b, an) == 0);
}

}  // namespace fuzzwire
