#include "network/Manager/services/Aria2DownloadItem.h"

#include <QStringList>
#include <QUrl>

namespace {

// aria2 sends its byte counts as decimal texts; a number is taken as well.
qint64 byteCount(const QJsonValue &value) {
  if (value.isDouble()) return value.toInteger();
  bool ok = false;
  const qint64 n = value.toString().toLongLong(&ok);
  return ok ? n : 0;
}

// The last component of a file path ("/a/b.iso" -> "b.iso"); a trailing
// separator is not a component of its own.
QString lastPathComponent(const QString &path) {
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.last();
}

// The file name an address names ("http://h/a/b%20c.iso?x=1" -> "b c.iso"):
// what aria2 will call the file until it knows its path (a task that waits,
// or one whose server has not answered yet). Empty for an address without
// one (a magnet link, a bare host).
QString nameInAddress(const QJsonObject &file) {
  const QString uri =
      file.value(QLatin1String("uris")).toArray().at(0).toObject().value(QLatin1String("uri")).toString();
  const QUrl url(uri, QUrl::TolerantMode);
  if (!url.isValid() || url.scheme() == QLatin1String("magnet")) return {};
  const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

QString titleOf(const QJsonObject &status) {
  const QString torrentName = status.value(QLatin1String("bittorrent"))
                                  .toObject()
                                  .value(QLatin1String("info"))
                                  .toObject()
                                  .value(QLatin1String("name"))
                                  .toString();
  if (!torrentName.isEmpty()) return torrentName;
  const QJsonObject firstFile = status.value(QLatin1String("files")).toArray().at(0).toObject();
  const QString firstPath = firstFile.value(QLatin1String("path")).toString();
  if (!firstPath.isEmpty()) return lastPathComponent(firstPath);
  const QString named = nameInAddress(firstFile);
  return named.isEmpty() ? Aria2DownloadItem::unknownTitle() : named;
}

}  // namespace

QString Aria2DownloadItem::unknownTitle() {
  return QStringLiteral("？？（获取名称失败）");
}

Aria2DownloadItem Aria2DownloadItem::fromAria2Status(const QJsonObject &status, qint64 type) {
  Aria2DownloadItem item;
  item.source = QString::fromLatin1(kSourceAria2);
  item.type = type;
  item.gid = status.value(QLatin1String("gid")).toString();
  item.completedLength = byteCount(status.value(QLatin1String("completedLength")));
  item.totalLength = byteCount(status.value(QLatin1String("totalLength")));
  item.downloadSpeed = status.value(QLatin1String("downloadSpeed")).toString();
  item.status = status.value(QLatin1String("status")).toString();
  item.fileNum = status.value(QLatin1String("files")).toArray().size();
  item.title = titleOf(status);
  return item;
}

QList<Aria2DownloadItem> Aria2DownloadItem::fromAria2StatusList(const QJsonArray &list, qint64 type) {
  QList<Aria2DownloadItem> items;
  for (const QJsonValue &element : list)
    if (element.isObject()) items.append(fromAria2Status(element.toObject(), type));
  return items;
}
