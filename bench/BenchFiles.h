#pragma once
// Files the transfer benchmarks serve and check: fixed pseudo-random content
// (xorshift, so the same size and seed give the same bytes) and its MD5.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>

namespace benchfiles {

// The file's MD5 in hex; empty when it cannot be read.
inline QByteArray md5Of(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Md5);
  hash.addData(&f);
  return hash.result().toHex();
}

// Writes size bytes of the seed's content to path; false on a write error.
inline bool writeContent(const QString &path, qint64 size, quint32 seed = 2463534242u) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // No more of the pattern than the file holds (its start is the same), in
  // whole words.
  QByteArray block(qsizetype((std::clamp<qint64>(size, 0, 4 * 1024 * 1024) + 3) & ~qint64(3)),
                   Qt::Uninitialized);
  quint32 x = seed;
  for (qint64 written = 0; written < size;) {
    for (qsizetype i = 0; i < block.size(); i += 4) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      memcpy(block.data() + i, &x, 4);
    }
    const qint64 n = std::min<qint64>(block.size(), size - written);
    if (f.write(block.constData(), n) != n) return false;
    written += n;
  }
  return true;
}

}  // namespace benchfiles
