#pragma once
// What both roads of a ranged download (the HTTP exchange's and the transfer
// engine's libcurl one) read the same way: the Content-Range header of an
// answer and the path a finished file is moved to.
//
// Pure functions; any thread.

#include <QByteArray>
#include <QString>

namespace RangedDownloadRules {

// "bytes a-b/total" or "bytes */total": first is a (or -1), total the whole
// length (or -1 for "*"); valid is false for anything else.
struct ContentRange {
  qint64 first = -1;
  qint64 total = -1;
  bool valid = false;
};
ContentRange parseContentRange(const QByteArray &header);

// The destination with every run of "/" collapsed to one (where the finished
// file goes; the partial file's name keeps the path as given).
QString collapseSlashes(QString path);

}  // namespace RangedDownloadRules
