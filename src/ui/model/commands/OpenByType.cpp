#include "ui/model/commands/OpenByType.h"

#include "utils/FileUtils.h"

#include <QSet>

namespace {

// The rows whose names give one of the kinds, in list order, and the position
// of the opened file among them (the last match counts, 0 when none does).
void collect(const FileAttributeInfo &file, const FileRecords &listing, const QSet<QString> &kinds,
             OpenPlan &plan) {
  for (const FileAttributeInfoPtr &row : listing) {
    if (!row || !kinds.contains(FileUtils::getFileTypeByName(row->fileName.value_or(QString())))) continue;
    if (row->fullName == file.fullName) plan.index = static_cast<int>(plan.list.size());
    plan.list.append(row);
  }
}

}  // namespace

namespace OpenByType {

OpenPlan plan(const FileAttributeInfo &file, const FileRecords &listing) {
  OpenPlan plan;
  const QString type = file.fileType.value_or(QString());
  if (type == QLatin1String("video") || type == QLatin1String("audio")) {
    plan.kind = ViewerKind::Player;
    plan.audio = type == QLatin1String("audio");
    collect(file, listing, {QStringLiteral("video"), QStringLiteral("audio")}, plan);
    return plan;
  }
  if (file.fileLength >= kTooLargeToOpen) {
    plan.kind = ViewerKind::AskDownload;
    return plan;
  }
  if (type == QLatin1String("pic")) {
    plan.kind = ViewerKind::Pictures;
    collect(file, listing, {QStringLiteral("pic")}, plan);
    return plan;
  }
  plan.kind = ViewerKind::Document;
  return plan;
}

}  // namespace OpenByType
