/*
 * Builds query strings, encoding values but not keys.
 */
#include "network/server/ServerQuery.h"

#include <QByteArray>

namespace ServerQuery {

QString encodeValue(const QString &value) {
  // QByteArray::toPercentEncoding keeps exactly the RFC 3986 unreserved set.
  return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

// The path must not hold a query yet, since "?" is added unchecked. "/p" with a="1 2" and b="&"
// gives "/p?a=1%202&b=%26".
QString withQuery(const QString &path, const Pairs &pairs) {
  if (pairs.isEmpty()) return path;
  QString out = path + QLatin1Char('?');
  for (qsizetype i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += QLatin1Char('&');
    out += pairs[i].first + QLatin1Char('=') + encodeValue(pairs[i].second);
  }
  return out;
}

}  // namespace ServerQuery
