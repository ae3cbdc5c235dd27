/*
 * Merges the entries of the listed folders into one answer when at least one path in the request
 * has a ".recycle" part, and otherwise returns nothing. Each path goes through the root's
 * resolve(), and the surviving entries are collected before m_files.page() sees them, so the
 * paging parameters apply to the merged list and not to a single folder.
 */
#include "DemoRecycleBin.h"

#include <QDir>

namespace demo {

namespace {

bool isRecycleFolder(const QString &devicePath) {
  // Whole parts are compared: "/a/.recycle/b" matches, "/my.recycle" does not.
  return devicePath.split(u'/', Qt::SkipEmptyParts).contains(QStringLiteral(".recycle"));
}

}  // namespace

std::optional<QJsonObject> DemoRecycleBin::call(const QString &path, const QString &method,
                                                const QJsonObject &params) {
  if (path != QLatin1String("/drvapi/file") || method != QLatin1String("list")) return std::nullopt;
  const QJsonValue where = params.value(QStringLiteral("path"));
  if (!where.isArray()) return std::nullopt;
  const QJsonArray folders = where.toArray();
  if (std::none_of(folders.begin(), folders.end(),
                   [](const QJsonValue &f) { return f.isString() && isRecycleFolder(f.toString()); }))
    return std::nullopt;
  const bool showHidden = params.value(QStringLiteral("show_hidden")).toInt() != 0;
  QList<QFileInfo> infos;
  QStringList seen;
  for (const QJsonValue &folder : folders) {
    // One recycle folder claims the call, so the other elements may still be of another kind; such
    // a one fails the whole request.
    if (!folder.isString()) return failure(code::kBadParams);
    const std::optional<QString> local = m_context.root.resolve(folder.toString());
    if (!local) return failure(code::kDenied);
    // Two names of one folder ("/.recycle" and "/.recycle/") list it once.
    if (!QFileInfo(*local).isDir() || seen.contains(*local)) continue;
    seen << *local;
    for (const QFileInfo &info :
         QDir(*local).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
      if (info.fileName() == QLatin1String(".index.json")) continue;
      if (info.fileName().startsWith(u'.') && !showHidden) continue;
      // contains() follows the link, so one that is dangling or leads out of the root is left out.
      if (info.isSymLink() && !m_context.root.contains(info.absoluteFilePath())) continue;
      infos << info;
    }
  }
  return success(m_files.page(infos, params));
}

}  // namespace demo
