#include "utils/DateText.h"

#include "utils/DateFormatter.h"

namespace {

QString shown(qint64 seconds, const QString &pattern) {
  if (DateText::isNone(seconds)) return DateText::kNone;
  const QString text = DateFormatter(pattern).string(seconds);
  // A time no date can hold (far past the year 9999) has no text either.
  return text.isEmpty() ? DateText::kNone : text;
}

}  // namespace

QString DateText::of(qint64 secondsSince1970) {
  return shown(secondsSince1970, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString DateText::dayOf(qint64 secondsSince1970) {
  return shown(secondsSince1970, QStringLiteral("yyyy-MM-dd"));
}
