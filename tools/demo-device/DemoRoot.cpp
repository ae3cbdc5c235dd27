/*
 * Turns device paths into local ones by text first and by the disk second: resolve() builds a path
 * under m_root, then contains() checks where its existing part really lies. The free functions
 * below take local paths and do no such check, so the caller resolves first.
 */
#include "DemoRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace demo {

// canonicalFilePath() is empty for a folder that does not exist; resolve() then refuses each path.
DemoRoot::DemoRoot(const QString &root) : m_root(QFileInfo(root).canonicalFilePath()) {}

bool DemoRoot::isPlainName(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

bool DemoRoot::contains(const QString &local) const {
  // The deepest part that exists decides: a link anywhere on the way is
  // followed by canonicalFilePath, so a link out of the root shows here.
  QString probe = local;
  // For a missing "/root/new/a.txt" this climbs to "/root/new", then "/root". exists() is false
  // for a dangling link, so the link test stops the climb there.
  while (!QFileInfo::exists(probe) && !QFileInfo(probe).isSymLink()) {
    const QString parent = QFileInfo(probe).absolutePath();
    if (parent == probe) return false;
    probe = parent;
  }
  const QString real = QFileInfo(probe).canonicalFilePath();
  if (real.isEmpty()) return false;  // a dangling link
  // The added slash keeps "/srv/demo2" from passing as inside "/srv/demo".
  return real == m_root || real.startsWith(m_root + u'/');
}

std::optional<QString> DemoRoot::resolve(const QString &devicePath) const {
  if (m_root.isEmpty() || devicePath.contains(QChar(0)) || devicePath.contains(u'\\')) return std::nullopt;
  QString local = m_root;
  for (const QString &part : devicePath.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) return std::nullopt;
    local += u'/' + part;
  }
  if (!contains(local)) return std::nullopt;
  return local;
}

QString DemoRoot::devicePath(const QString &localPath) const {
  if (localPath == m_root) return QStringLiteral("/");
  return localPath.mid(m_root.size());
}

QString DemoRoot::recycleFolder() const {
  const QString folder = m_root + QStringLiteral("/.recycle");
  QDir().mkpath(folder);
  return folder;
}

QString freeName(const QString &folder, const QString &name) {
  if (!QFileInfo::exists(folder + u'/' + name) && !QFileInfo(folder + u'/' + name).isSymLink()) return name;
  // A dot in first place starts no extension: ".profile" gives ".profile(1)", "a.tar.gz" gives
  // "a.tar(1).gz".
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  for (int i = 1;; ++i) {
    const QString candidate = QStringLiteral("%1(%2)%3").arg(stem).arg(i).arg(ext);
    if (!QFileInfo::exists(folder + u'/' + candidate)) return candidate;
  }
}

bool copyTree(const QString &from, const QString &to) {
  const QFileInfo info(from);
  if (info.isSymLink()) return true;  // links are not carried along: they could point anywhere
  if (!info.isDir()) return QFile::copy(from, to);
  // mkdir() fails when the target exists, so trees are not merged. A later failure leaves what was
  // copied so far.
  if (!QDir().mkdir(to)) return false;
  const QDir dir(from);
  for (const QString &name :
       dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (!copyTree(from + u'/' + name, to + u'/' + name)) return false;
  }
  return true;
}

bool removeTree(const QString &path) {
  const QFileInfo info(path);
  // isDir() follows links, so the link test comes first: a link to a folder is removed itself, its
  // target's content stays.
  if (info.isSymLink() || !info.isDir()) return QFile::remove(path);
  return QDir(path).removeRecursively();
}

}  // namespace demo
