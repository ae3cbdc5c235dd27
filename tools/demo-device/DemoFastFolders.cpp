/*
 * Answers list, add and remove on an in-memory list of pinned folders. A pin holds the device path
 * found from the file id at the time of adding, and each listing resolves that path afresh, so a
 * pin whose folder has gone is skipped but kept and shows again once the folder is back.
 */
#include "DemoFastFolders.h"

#include <QDateTime>
#include <QFileInfo>

namespace demo {

std::optional<QJsonObject> DemoFastFolders::call(const QString &path, const QString &method,
                                                 const QJsonObject &params) {
  // Returning nothing passes the request on to other families; once path and method match, even an
  // unknown cmd gets a reply from here.
  if (path != QLatin1String("/drvapi/v1/file") || method != QLatin1String("shortcutdir")) return std::nullopt;
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (cmd == QLatin1String("list")) return list();
  if (cmd == QLatin1String("add")) return add(params.value(QStringLiteral("fid")));
  if (cmd == QLatin1String("remove")) return remove(params.value(QStringLiteral("sid")));
  return failure(code::kBadParams);
}

QJsonArray DemoFastFolders::features() const {
  return {featureEntry(QStringLiteral("user_shortcut_dir"))};
}

QJsonObject DemoFastFolders::list() const {
  QJsonArray folders;
  const QString session = m_context.caller().session;
  for (const Pin &pin : m_pins) {
    // A fast folder in the safe box, made while it was open, shows only while it is open.
    if (!m_context.safeBox.mayReach(session, pin.path)) continue;
    const std::optional<QString> local = m_context.root.resolve(pin.path);
    if (!local || !QFileInfo(*local).isDir()) continue;
    const QFileInfo info(*local);
    folders.append(QJsonObject{
        {QStringLiteral("sid"), pin.sid},
        {QStringLiteral("id"), m_context.ids.idOf(pin.path)},
        {QStringLiteral("name"), info.fileName()},
        {QStringLiteral("path"), pin.path},
        {QStringLiteral("type"), QStringLiteral("dir")},
        {QStringLiteral("size"), 0},
        {QStringLiteral("time"), info.lastModified().toSecsSinceEpoch()},
    });
  }
  return success(folders);
}

QJsonObject DemoFastFolders::add(const QJsonValue &fid) {
  if (!fid.isDouble()) return failure(code::kBadParams);
  const std::optional<QString> path = m_context.ids.pathOf(fid.toInteger());
  if (!path) return failure(code::kNotFound);
  // Asked before the disk is looked at, so a closed safe box gives the same answer whether or not
  // the folder exists.
  if (!m_context.safeBox.mayReach(m_context.caller().session, *path)) return safeBoxClosed();
  const std::optional<QString> local = m_context.root.resolve(*path);
  if (!local || !QFileInfo(*local).isDir() || *local == m_context.root.path())
    return failure(code::kBadParams);
  for (const Pin &pin : m_pins)
    if (pin.path == *path) return failure(kExists, QStringLiteral("快捷文件夹已经存在"));
  // Sids count up and are not reused: after pins 1 and 2, removing 2 makes the next one 3, so a
  // stale sid cannot unpin a newer folder.
  m_pins.append({m_nextSid++, *path});
  return success(QJsonObject());
}

QJsonObject DemoFastFolders::remove(const QJsonValue &sid) {
  if (!sid.isDouble()) return failure(code::kBadParams);
  for (qsizetype i = 0; i < m_pins.size(); ++i) {
    // toInteger() gives 0 for a fraction such as 1.5, which matches no pin because sids start at
    // 1.
    if (m_pins[i].sid != sid.toInteger()) continue;
    m_pins.removeAt(i);
    return success(QJsonObject());
  }
  return failure(code::kNotFound);
}

}  // namespace demo
