/*
 * Decodes the device's disk list into plain values and then into folder rows. rowsOf drives the
 * whole path: listOf picks the objects out of the reply, fromJson fills a disk from each,
 * isShowable filters them and folderRow builds the record.
 */
#include "ui/model/spaceview/USBListModel.h"

#include "utils/DateText.h"
#include "utils/FileUtils.h"
#include "utils/JsonNumber.h"

#include <QJsonArray>

#include <algorithm>

namespace {

QString textOf(const QJsonObject &object, const char *key) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString() : QString();
}

// A 64-bit figure, exact to the last unit; one beyond 64 bits reads as 0.
qint64 numberOf(const QJsonObject &object, const char *key) {
  return JsonNumber::toInteger<qint64>(object.value(QLatin1String(key))).value_or(0);
}

bool hasControl(const QString &text) {
  // Other_Control is the Unicode category Cc, which includes tab and line feed.
  return std::any_of(text.cbegin(), text.cend(),
                     [](QChar c) { return c.category() == QChar::Other_Control; });
}

}  // namespace

USBVfsModel USBVfsModel::fromJson(const QJsonObject &object) {
  USBVfsModel vfs;
  vfs.bfree = numberOf(object, "bfree");
  vfs.blocks = numberOf(object, "blocks");
  vfs.bsize = numberOf(object, "bsize");
  vfs.frsize = numberOf(object, "frsize");
  vfs.bavail = numberOf(object, "bavail");
  return vfs;
}

USBListModel USBListModel::fromJson(const QJsonObject &entry) {
  USBListModel disk;
  const QJsonValue select = entry.value(QStringLiteral("isSelect"));
  disk.isSelect = select.isBool() && select.toBool();
  disk.dir = textOf(entry, "dir");
  disk.dev = textOf(entry, "dev");
  disk.name = textOf(entry, "name");
  disk.type = textOf(entry, "type");
  // The figures stay undecoded here; USBVfsModel::fromJson can read them from this object. A value
  // that is not an object becomes an empty one.
  disk.vfs = entry.value(QStringLiteral("vfs")).toObject();
  return disk;
}

QList<USBListModel> USBListModel::listOf(const QJsonValue &data) {
  QList<USBListModel> disks;
  for (const QJsonValue &entry : data.toArray()) {
    if (entry.isObject()) disks.append(fromJson(entry.toObject()));
  }
  return disks;
}

bool USBListModel::isShowable() const {
  // Only the name is tested for "/", since dir is a path and holds slashes by nature.
  return !dir.isEmpty() && !name.isEmpty() && !name.contains(u'/') && !hasControl(name) && !hasControl(dir);
}

FileAttributeInfoPtr USBListModel::folderRow(qint64 now) const {
  return folderRow(name, dir, now);
}

// Static, so that USBViewModel can also make rows that come from no disk record, such as the fixed
// rows of the P7 root.
FileAttributeInfoPtr USBListModel::folderRow(const QString &name, const QString &path, qint64 now) {
  auto row = std::make_shared<FileAttributeInfo>();
  row->fileName = name;
  row->fullName = path;
  row->fileType = QStringLiteral("dir");
  row->fileTime = now;
  // Both time fields come from the same now, so the number and its text agree.
  row->updateTime = DateText::of(now);
  row->fileIcon = FileUtils::getFileIcon(QStringLiteral("dir"), name);
  return row;
}

FileRecords USBListModel::rowsOf(const QJsonValue &data, qint64 now) {
  FileRecords rows;
  for (const USBListModel &disk : listOf(data)) {
    if (disk.isShowable()) rows.append(disk.folderRow(now));
  }
  return rows;
}
