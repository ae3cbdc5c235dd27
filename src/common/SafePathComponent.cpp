#include "common/SafePathComponent.h"

namespace {
constexpr qsizetype kMaxComponentBytes = 255;
}

QString safePathComponent(const QString &name, const QString &fallback) {
  QString out;
  out.reserve(name.size());
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f)
      out += QLatin1Char('_');
    else
      out += c;
  }
  // Every character takes at least one byte, so this bounds the work below.
  if (out.size() > kMaxComponentBytes) {
    out.truncate(kMaxComponentBytes);
    if (out.back().isHighSurrogate()) out.chop(1);
  }
  // Cut whole characters until the UTF-8 form fits (a surrogate pair stays whole).
  while (out.toUtf8().size() > kMaxComponentBytes) {
    out.chop(1);
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  }
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) return fallback;
  return out;
}
