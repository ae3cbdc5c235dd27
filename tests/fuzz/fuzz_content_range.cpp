// Feeds arbitrary bytes, as the Content-Range header of a ranged download's
// answer, to the reader both download roads share: it must answer a whole
// range or none, and on a header made of three numbers taken from the input
// it must give them back exactly when they fit 64 bits and make a range.

#include "FuzzReply.h"

#include "network/API/streamcontroller/RangedDownloadRules.h"

#include <cstring>
#include <limits>

using fuzzreply::check;
using RangedDownloadRules::ContentRange;
using RangedDownloadRules::parseContentRange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray header(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const ContentRange r = parseContentRange(header);
  if (r.valid) {
    check(r.first >= -1 && r.total >= -1);
    check(r.first < 0 || r.total < 0 || r.first < r.total);
  } else {
    check(r.first == -1 && r.total == -1);
  }

  if (size < 24) return 0;
  quint64 n[3];
  std::memcpy(n, data, sizeof n);
  // Small numbers too, so that most made headers are ranges.
  if (data[size - 1] & 1)
    for (quint64 &v : n) v %= 1000;
  const QByteArray made =
      "bytes " + QByteArray::number(n[0]) + '-' + QByteArray::number(n[1]) + '/' + QByteArray::number(n[2]);
  const ContentRange m = parseContentRange(made);
  constexpr quint64 kTop = quint64(std::numeric_limits<qint64>::max());
  const bool fits = n[0] <= kTop && n[1] <= kTop && n[2] <= kTop;
  check(m.valid == (fits && n[0] <= n[1] && n[1] < n[2]));
  if (m.valid) check(quint64(m.first) == n[0] && quint64(m.total) == n[2]);
  return 0;
}
