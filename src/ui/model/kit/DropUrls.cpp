/*
 * Filters a drag's URLs down to normalised local ones.
 */
#include "ui/model/kit/DropUrls.h"

#include <QLoggingCategory>
#include <QMimeData>

Q_LOGGING_CATEGORY(lcDrop, "drv.ui.drop")

namespace DropUrls {

bool acceptsDrag(const QMimeData *data) {
  return data && data->hasUrls();
}

QList<QUrl> fileUrls(const QMimeData *data) {
  QList<QUrl> out;
  // Null data gives an empty list, just as a drop without local files does.
  if (!data) return out;
  for (const QUrl &url : data->urls()) {
    // Web links, for instance, are dropped here.
    if (!url.isLocalFile()) continue;
    const QUrl standard = url.adjusted(QUrl::NormalizePathSegments);
    qCInfo(lcDrop).noquote() << standard.toString(QUrl::FullyEncoded);
    out.append(standard);
  }
  return out;
}

}  // namespace DropUrls
