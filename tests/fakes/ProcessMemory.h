#pragma once
// This process's resident memory as the kernel counts it (or a child's: a
// server program a test started), for tests and benchmarks that bound what a
// piece of work costs; and a search of this process's writable memory for
// bytes that must not be there (a secret left behind after a sign-out).
//
// Threading: any thread; reads and writes /proc files only.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testkit {

// A size field of a /proc/.../status file in KiB ("VmRSS:", "VmHWM:"); -1 when unread.
inline qint64 statusFileKiB(const QString &path, const char *field) {
  QFile status(path);
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
  return -1;
}

// This process's.
inline qint64 statusKiB(const char *field) {
  return statusFileKiB(QStringLiteral("/proc/self/status"), field);
}

// Another process's, by its pid.
inline qint64 statusKiB(qint64 pid, const char *field) {
  return statusFileKiB(QStringLiteral("/proc/%1/status").arg(pid), field);
}

// Starts a new peak: the kernel's high-water mark falls back to what is
// resident now.
inline bool resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Bytes to look for, kept masked (each byte XOR kMask) so that the search
// itself holds no copy of them.
struct MaskedNeedle {
  static constexpr unsigned char kMask = 0xA5;
  QByteArray masked;
  QString name;  // for the report, never the secret

  static MaskedNeedle of(const char *plain, qsizetype size, const QString &name) {
    MaskedNeedle n;
    n.name = name;
    n.masked.resize(size);
    for (qsizetype i = 0; i < size; ++i) n.masked[i] = char(uchar(plain[i]) ^ kMask);
    return n;
  }
};

// Where a needle was found: the region's name from /proc/self/maps (empty
// for anonymous memory), and how many of its matches there follow the same
// text (one hit for each such text).
struct MemoryHit {
  QString needle;
  QString region;
  int count = 0;
  QByteArray before;  // what precedes the matches (printable bytes, up to 48)
};

// Searches every readable and writable mapping of this process (heap,
// stacks, anonymous maps, libraries' data) for each needle. The search reads
// through /proc/self/mem into a buffer of its own that it skips and zeroes.
inline QList<MemoryHit> findInMemory(const QList<MaskedNeedle> &needles) {
  QList<MemoryHit> hits;
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return hits;
  const QList<QByteArray> lines = maps.readAll().split('\n');
  const int mem = ::open("/proc/self/mem", O_RDONLY);
  if (mem < 0) return hits;
  constexpr size_t kChunk = 1 << 20;
  void *buffer = ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    ::close(mem);
    return hits;
  }
  const auto bufferStart = reinterpret_cast<quintptr>(buffer);
  auto *bytes = static_cast<unsigned char *>(buffer);
  for (const QByteArray &line : lines) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2 || parts[1].size() < 2 || parts[1][0] != 'r' || parts[1][1] != 'w') continue;
    const QList<QByteArray> range = parts[0].split('-');
    if (range.size() != 2) continue;
    bool ok1 = false, ok2 = false;
    const quintptr start = range[0].toULongLong(&ok1, 16);
    const quintptr end = range[1].toULongLong(&ok2, 16);
    if (!ok1 || !ok2 || start == bufferStart) continue;
    const QString region = parts.size() >= 6 ? QString::fromUtf8(parts[5]) : QString();
    if (region == QLatin1String("[vvar]") || region == QLatin1String("[vsyscall]")) continue;
    for (const MaskedNeedle &needle : needles) {
      const size_t n = size_t(needle.masked.size());
      if (n == 0) continue;
      const unsigned char first = uchar(needle.masked[0]) ^ MaskedNeedle::kMask;
      QList<MemoryHit> found;
      // Chunks overlap by n - 1 bytes so that no match is cut in two.
      for (quintptr at = start; at < end;) {
        const size_t want = std::min<size_t>(kChunk, end - at);
        const ssize_t got = ::pread(mem, bytes, want, off_t(at));
        if (got <= 0) break;
        for (size_t i = 0; i + n <= size_t(got); ++i) {
          const void *p = std::memchr(bytes + i, first, size_t(got) - n + 1 - i);
          if (!p) break;
          i = size_t(static_cast<const unsigned char *>(p) - bytes);
          size_t k = 1;
          while (k < n && (bytes[i + k] ^ MaskedNeedle::kMask) == uchar(needle.masked[qsizetype(k)])) ++k;
          if (k == n) {
            QByteArray before;
            const size_t from = i >= 48 ? i - 48 : 0;
            for (size_t b = from; b < i; ++b)
              before.append(bytes[b] >= 32 && bytes[b] < 127 ? char(bytes[b]) : '.');
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const MemoryHit &hit) { return hit.before == before; });
            if (same != found.end())
              ++same->count;
            else
              found.append({needle.name, region, 1, before});
          }
        }
        std::memset(bytes, 0, size_t(got));
        if (size_t(got) < want || at + size_t(got) >= end) break;
        at += size_t(got) - (n - 1);
      }
      hits.append(found);
    }
  }
  ::munmap(buffer, kChunk);
  ::close(mem);
  return hits;
}

}  // namespace testkit
