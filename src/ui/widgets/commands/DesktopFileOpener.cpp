/*
 * Hands a local file to the desktop's associated program once two checks pass: it must be an
 * existing regular file, and neither its suffix nor its mode bits may mark it as runnable.
 */
#include "ui/widgets/commands/DesktopFileOpener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

bool DesktopFileOpener::refusesToOpen(const QString &path) {
  static const QStringList kRunnable{"desktop", "sh",  "bash", "zsh",      "csh",        "ksh",
                                     "fish",    "run", "bin",  "appimage", "exe",        "msi",
                                     "jar",     "py",  "pl",   "rb",       "php",        "command",
                                     "out",     "elf", "deb",  "rpm",      "flatpakref", "snap"};
  const QFileInfo info(path);
  // The suffix decides first, even for a path that does not exist; case is ignored, so "Setup.SH"
  // is refused.
  if (kRunnable.contains(info.suffix(), Qt::CaseInsensitive)) return true;
  return info.exists() && (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

bool DesktopFileOpener::openLocalFile(const QString &path) {
  const QFileInfo info(path);
  if (!info.isFile() || refusesToOpen(path)) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}
