#include "network/API/streamcontroller/RangedDownloadRules.h"

#include <QRegularExpression>

namespace RangedDownloadRules {

ContentRange parseContentRange(const QByteArray &header) {
  static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"),
                                     QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(QString::fromLatin1(header));
  if (!m.hasMatch()) return {};
  // A number past qint64 is refused rather than read as 0 (what toLongLong
  // answers on overflow), and so is a range that ends before it starts or
  // past the length it gives.
  bool ok = true;
  const auto number = [&](int group) {
    bool parsed = false;
    const qint64 n = m.captured(group).toLongLong(&parsed);
    ok = ok && parsed;
    return n;
  };
  ContentRange r;
  qint64 last = -1;
  if (m.capturedLength(1) > 0) {
    r.first = number(1);
    last = number(2);
    ok = ok && last >= r.first;
  }
  if (m.captured(3) != QLatin1String("*")) {
    r.total = number(3);
    ok = ok && last < r.total;
  }
  r.valid = ok;
  return ok ? r : ContentRange{};
}

QString collapseSlashes(QString path) {
  while (path.contains(QLatin1String("//"))) path.replace(QLatin1String("//"), QLatin1String("/"));
  return path;
}

}  // namespace RangedDownloadRules
