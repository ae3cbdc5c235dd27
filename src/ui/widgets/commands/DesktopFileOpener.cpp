#include "ui/widgets/commands/DesktopFileOpener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

bool DesktopFileOpener::openLocalFile(const QString &path) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}
