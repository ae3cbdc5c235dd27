#pragma once
// What a drop of files onto the home screen hands on: the local file URLs of
// the dragged items, in their order, each standardised ("." and ".."
// components resolved). Items that are not local files are skipped.
//
// Threading: GUI thread (reads the drag's data).

#include <QList>
#include <QUrl>

class QMimeData;

namespace DropUrls {

// Whether a drag carries file URLs (the one type the drop target accepts).
bool acceptsDrag(const QMimeData *data);
// The dropped files' URLs; each is written to the platform log.
QList<QUrl> fileUrls(const QMimeData *data);

}  // namespace DropUrls
