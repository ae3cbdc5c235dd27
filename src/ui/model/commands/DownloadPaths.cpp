#include "ui/model/commands/DownloadPaths.h"

#include "ui/model/settings/DownloadFolderText.h"

#include <QDir>
#include <QUrl>

namespace {

// The marks that turn the order of the text after them around, so that a
// name from another user reads as something it is not ("photo\u202Egnp.exe").
bool isDirectionControl(char16_t u) {
  return (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f ||
         u == 0x061c;
}

bool plainComponentIsSafe(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f || isDirectionControl(u)) return false;
  }
  return true;
}

}  // namespace

namespace DownloadPaths {

std::optional<QString> checkedName(const QString &name) {
  if (!plainComponentIsSafe(name)) return std::nullopt;
  // A name that decodes into a separator or a dot name is refused as well:
  // some layer on the way may decode it.
  const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
  if (decoded != name && !plainComponentIsSafe(decoded)) return std::nullopt;
  // 255 bytes is the longest name the local file systems take.
  if (name.toUtf8().size() > 255) return std::nullopt;
  return name;
}

std::optional<QString> childPath(const QString &root, const QString &name) {
  const std::optional<QString> safe = checkedName(name);
  if (!safe || root.isEmpty()) return std::nullopt;
  const QString cleanRoot = QDir::cleanPath(root);
  const QString path = QDir::cleanPath(cleanRoot + QLatin1Char('/') + *safe);
  const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
  if (!path.startsWith(prefix) || path.size() <= prefix.size()) return std::nullopt;
  return path;
}

QString downloadRoot(const QString &stored, const QString &fallback) {
  // The settings page stores the folder percent-escaped.
  const QString setting = DownloadFolderText::decode(stored).value_or(stored);
  if (!setting.isEmpty() && QDir::isAbsolutePath(setting)) return QDir::cleanPath(setting);
  return fallback;
}

bool isSafeBoxPath(const QString &devicePath) {
  return devicePath.startsWith(QLatin1String("/.SafeBox/"));
}

}  // namespace DownloadPaths
