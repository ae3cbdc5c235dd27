#pragma once
// This process's resident memory as the kernel counts it, for tests and
// benchmarks that bound what a piece of work costs.
//
// Threading: any thread; reads and writes this process's /proc files only.

#include <QByteArray>
#include <QFile>

namespace testkit {

// A size field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when unread.
inline qint64 statusKiB(const char *field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
  return -1;
}

// Starts a new peak: the kernel's high-water mark falls back to what is
// resident now.
inline bool resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace testkit
