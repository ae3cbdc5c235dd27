#include "utils/LocalFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LocalFs {

bool exists(const QString &path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

bool isFolder(const QString &path) {
  const QFileInfo info(path);
  return info.isDir() && !info.isSymLink();
}

bool removeItem(const QString &path) {
  if (!exists(path)) return false;
  if (isFolder(path)) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

bool moveItem(const QString &from, const QString &to) {
  if (!exists(from) || exists(to)) return false;
  if (isFolder(from)) return QDir().rename(from, to);
  return QFile::rename(from, to);
}

bool ensureFolder(const QString &path) {
  if (isFolder(path)) return true;
  return QDir().mkpath(path) && isFolder(path);
}

}  // namespace LocalFs
