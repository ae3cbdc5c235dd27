/*
 * Keeps an ordered, in-memory list of marked device paths and serves it page by page. Marks are
 * stored in the form devicePath() gives for the resolved path, so adding and removing compare like
 * with like. A mark whose entry has vanished is hidden from listings but stays stored and still
 * counts towards the limit.
 */
#include "DemoFavourites.h"

#include "utils/FileUtils.h"

#include <QFileInfo>

namespace demo {

std::optional<QJsonObject> DemoFavourites::call(const QString &path, const QString &method,
                                                const QJsonObject &params) {
  if (path != QLatin1String("/drvapi/v1/file") || method != QLatin1String("star")) return std::nullopt;
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (cmd == QLatin1String("list")) return list(params);
  if (cmd == QLatin1String("add")) return mark(params.value(QStringLiteral("path")), true);
  if (cmd == QLatin1String("remove")) return mark(params.value(QStringLiteral("path")), false);
  return failure(code::kBadParams);
}

QJsonObject DemoFavourites::list(const QJsonObject &params) const {
  const QJsonValue pageValue = params.value(QStringLiteral("page"));
  const QJsonValue numValue = params.value(QStringLiteral("num"));
  // An absent value takes its default, while one of another type, such as the text "2", is
  // refused.
  if ((!pageValue.isUndefined() && !pageValue.isDouble()) ||
      (!numValue.isUndefined() && !numValue.isDouble()))
    return failure(code::kBadParams);
  const qint64 page = pageValue.toInteger(0);
  qint64 num = numValue.toInteger(200);
  if (page < 0 || num <= 0) return failure(code::kBadParams);
  // Never more rows than marks: the product below stays small.
  num = qMin(num, kMaxMarks);
  QJsonArray files;
  // Page 2 with 50 rows skips 100. Capping the page at 1000 loses nothing: with at least one row a
  // page, that already skips every mark there can be.
  qint64 skip = qMin(page, kMaxMarks) * num;
  const QString session = m_context.caller().session;
  for (const QString &mark : m_marks) {
    // A mark in the safe box, made while it was open, shows only while it is open.
    if (!m_context.safeBox.mayReach(session, mark)) continue;
    const std::optional<QString> local = m_context.root.resolve(mark);
    if (!local || !QFileInfo::exists(*local)) continue;
    // Counted after the checks above, so hidden or vanished marks take no place on a page.
    if (skip > 0) {
      --skip;
      continue;
    }
    if (files.size() >= num) break;
    const QFileInfo info(*local);
    files.append(QJsonObject{
        {QStringLiteral("name"), info.fileName()},
        {QStringLiteral("path"), mark},
        {QStringLiteral("type"),
         info.isDir() ? QStringLiteral("dir") : FileUtils::getFileTypeByName(info.fileName())},
        {QStringLiteral("size"), info.isDir() ? 0 : info.size()},
        {QStringLiteral("time"), info.lastModified().toSecsSinceEpoch()},
    });
  }
  return success(QJsonObject{{QStringLiteral("files"), files}});
}

QJsonObject DemoFavourites::mark(const QJsonValue &paths, bool add) {
  if (!paths.isArray() || paths.toArray().isEmpty()) return failure(code::kBadParams);
  QStringList marked;
  for (const QJsonValue &value : paths.toArray()) {
    if (!value.isString()) return failure(code::kBadParams);
    const std::optional<QString> local = m_context.root.resolve(value.toString());
    if (!local) return failure(code::kDenied);
    // Removing does not ask for the entry to exist, so the mark of a deleted file can still be
    // cleared.
    if (add && (!QFileInfo::exists(*local) || *local == m_context.root.path()))
      return failure(code::kNotFound);
    marked << m_context.root.devicePath(*local);
  }
  // Starts once the whole array has passed, so one bad path leaves the marks as they were.
  for (const QString &path : marked) {
    if (!add) {
      m_marks.removeAll(path);
    } else if (!m_marks.contains(path)) {
      // Tested for new marks only; marking an entry again succeeds even when the list is full.
      if (m_marks.size() >= kMaxMarks) return failure(code::kFailed, QStringLiteral("收藏过多"));
      m_marks << path;
    }
  }
  return success();
}

}  // namespace demo
