/*
 * Presents folders under the root as plugged-in disks, with ejecting kept purely in memory. call()
 * answers the disk list and the eject itself; for a file listing it only has the folders made and
 * returns nothing, leaving the reply to others. list() and eject() both build a disk's device path
 * from kDisks, and that string is the key in m_ejected, so the two must spell it alike.
 */
#include "DemoUsbDisks.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

namespace demo {

namespace {

// No leading slash: the local path puts the root in front, the device path just a "/".
const QString kUsbFolder = QStringLiteral("sata/usbdisk");
const QString kStorageFolder = QStringLiteral("sata/storagedisk");

void usbWriteOnce(const QString &path, const QByteArray &content) {
  if (QFileInfo::exists(path)) return;
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(content);
}

}  // namespace

// The order is folder, name, dev, type. Only the name is read as UTF-8; the other texts go through
// QLatin1String and must stay ASCII.
const DemoUsbDisks::Disk DemoUsbDisks::kDisks[2] = {
    {"SanDisk", "SanDisk", "sdb1", "vfat"},
    {"backup", "备份盘", "sdc1", "ntfs"},
};

DemoUsbDisks::DemoUsbDisks(const DemoContext &context) : m_context(context) {}

void DemoUsbDisks::ensureDisks() {
  if (m_made) return;
  // Set before the work, so a folder that could not be made, or is deleted later, is not made
  // again by this object.
  m_made = true;
  const QString root = m_context.root.path();
  for (const Disk &disk : kDisks) {
    const QString folder = root + u'/' + kUsbFolder + u'/' + QLatin1String(disk.folder);
    if (QFileInfo::exists(folder)) continue;
    QDir().mkpath(folder);
    usbWriteOnce(folder + QStringLiteral("/readme.txt"), QByteArrayLiteral("A disk of the demo device.\n"));
  }
  const QString storage = root + u'/' + kStorageFolder;
  if (!QFileInfo::exists(storage)) {
    QDir().mkpath(storage);
    usbWriteOnce(storage + QStringLiteral("/archive.txt"),
                 QByteArrayLiteral("The demo device's storage disk.\n"));
  }
}

std::optional<QJsonObject> DemoUsbDisks::call(const QString &path, const QString &method,
                                              const QJsonObject &params) {
  if (path == QLatin1String("/drvapi/v1/sys") && method == QLatin1String("usbList")) return list();
  if (path == QLatin1String("/drvapi/sys") && method == QLatin1String("usbmount")) return eject(params);
  // A listing below "/sata": the disks are made, the file API answers.
  if (path == QLatin1String("/drvapi/file") && method == QLatin1String("list")) {
    const QJsonValue where = params.value(QStringLiteral("path"));
    // The path may be one string or an array of them. "/sata/usbdisk" makes the disks, "/sata"
    // alone does not.
    const QJsonArray paths = where.isArray() ? where.toArray() : QJsonArray{where};
    for (const QJsonValue &p : paths)
      if (p.toString().startsWith(QLatin1String("/sata/"))) ensureDisks();
  }
  return std::nullopt;
}

QJsonObject DemoUsbDisks::list() {
  ensureDisks();
  const QStorageInfo storage(m_context.root.path());
  // An unknown block size falls back to 4096, which keeps the divisions below from dividing by
  // zero. Each disk reports the root's file system: 1 GiB free gives 262144 blocks of 4096.
  const qint64 block = storage.blockSize() > 0 ? storage.blockSize() : 4096;
  QJsonArray disks;
  for (const Disk &disk : kDisks) {
    const QString dir = QStringLiteral("/") + kUsbFolder + u'/' + QLatin1String(disk.folder);
    if (m_ejected.contains(dir)) continue;
    const std::optional<QString> local = m_context.root.resolve(dir);
    if (!local || !QFileInfo(*local).isDir()) continue;
    disks.append(QJsonObject{
        {QStringLiteral("dir"), dir},
        {QStringLiteral("dev"), QLatin1String(disk.dev)},
        {QStringLiteral("name"), QString::fromUtf8(disk.name)},
        {QStringLiteral("type"), QLatin1String(disk.type)},
        {QStringLiteral("vfs"), QJsonObject{{QStringLiteral("bfree"), storage.bytesFree() / block},
                                            {QStringLiteral("blocks"), storage.bytesTotal() / block},
                                            {QStringLiteral("bsize"), block},
                                            {QStringLiteral("frsize"), block},
                                            {QStringLiteral("bavail"), storage.bytesAvailable() / block}}},
    });
  }
  return success(disks);
}

QJsonObject DemoUsbDisks::eject(const QJsonObject &params) {
  ensureDisks();
  if (params.value(QStringLiteral("cmd")).toString() != QLatin1String("umount"))
    return failure(code::kBadParams);
  QString dir = params.value(QStringLiteral("path")).toString();
  while (dir.size() > 1 && dir.endsWith(u'/')) dir.chop(1);
  // The storage disk is not in this table, so it cannot be ejected.
  for (const Disk &disk : kDisks) {
    if (dir != QStringLiteral("/") + kUsbFolder + u'/' + QLatin1String(disk.folder)) continue;
    // A second eject of the same disk is refused like an unknown path.
    if (m_ejected.contains(dir)) break;
    m_ejected.insert(dir);
    return success(QJsonObject());
  }
  return failure(code::kBadParams);
}

}  // namespace demo
