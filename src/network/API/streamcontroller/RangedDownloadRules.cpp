#include "network/API/streamcontroller/RangedDownloadRules.h"

#include <QRegularExpression>

namespace RangedDownloadRules {

ContentRange parseContentRange(const QByteArray &header) {
  static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"),
                                     QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(QString::fromLatin1(header));
  ContentRange r;
  if (!m.hasMatch()) return r;
  r.valid = true;
  if (m.capturedLength(1) > 0) r.first = m.captured(1).toLongLong();
  if (m.captured(3) != QLatin1String("*")) r.total = m.captured(3).toLongLong();
  return r;
}

QString collapseSlashes(QString path) {
  while (path.contains(QLatin1String("//"))) path.replace(QLatin1String("//"), QLatin1String("/"));
  return path;
}

}  // namespace RangedDownloadRules
