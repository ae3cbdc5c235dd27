/*
 * Drops at most one trailing character per call, so "a.." becomes "a." first.
 */
#include "ui/model/InputFilter.h"

namespace InputFilter {

QString afterEdit(const QString &text) {
  if (text.isEmpty()) return text;
  const QChar last = text.back();
  if (last == QLatin1Char('/') || last == QLatin1Char('.')) return text.chopped(1);
  return text;
}

}  // namespace InputFilter
