/*
 * Keeps share links in memory and answers the calls that create, list, describe and delete them,
 * as long as the option read at construction is on. create() stores device paths, not local ones,
 * and info() resolves them again for each request, so its file list follows the disk. Both list()
 * and info() pass each link through shown(), which asks the safe box gate about the calling
 * session.
 */
#include "DemoShareLinks.h"

#include "DemoSystemApi.h"
#include "DemoUsers.h"
#include "utils/FileUtils.h"

#include <QFileInfo>

namespace demo {

DemoShareLinks::DemoShareLinks(const DemoContext &context)
    : m_context(context), m_on(context.optionOn(QStringLiteral("feature44"))) {}

QJsonArray DemoShareLinks::features() const {
  if (!m_on) return {};
  return {featureEntry(QStringLiteral("app_drvshare"))};
}

QString DemoShareLinks::webUrl() const {
  return m_context.baseUrl() + QStringLiteral("/share");
}

std::optional<QJsonObject> DemoShareLinks::call(const QString &path, const QString &method,
                                                const QJsonObject &params) {
  // With the option off the path is not claimed at all, just as features() then names nothing.
  if (!m_on || path != QLatin1String("/drvapi/v1/share")) return std::nullopt;
  if (method == QLatin1String("create")) return create(params);
  if (method == QLatin1String("list")) return list(params);
  if (method == QLatin1String("info")) return info(params);
  if (method == QLatin1String("delete")) return remove(params);
  return std::nullopt;
}

QJsonObject DemoShareLinks::linkObject(const Link &link) const {
  return {{QStringLiteral("id"), link.id},
          {QStringLiteral("uid"), selfUid(m_context)},
          {QStringLiteral("title"), link.title},
          {QStringLiteral("code"), link.code},
          {QStringLiteral("password"), link.password},
          {QStringLiteral("create_at"), link.createAt},
          {QStringLiteral("expired_at"), link.expiredAt},
          {QStringLiteral("web_url"), webUrl()}};
}

QJsonObject DemoShareLinks::create(const QJsonObject &params) {
  const std::optional<QStringList> paths = textList(params.value(QStringLiteral("path")));
  const QJsonValue duration = params.value(QStringLiteral("duration"));
  // toInteger() gives 0 for a number that is not whole, so a duration of 1.5 is refused along with
  // 0 and negative ones.
  if (!paths || paths->isEmpty() || !duration.isDouble() || duration.toInteger() <= 0)
    return failure(code::kBadParams);
  Link link;
  // One bad path refuses the whole request. The link joins m_links only after the loop, so nothing
  // is left behind and no id is used up.
  for (const QString &devicePath : *paths) {
    const std::optional<QString> local = m_context.root.resolve(devicePath);
    if (!local) return failure(code::kDenied);
    if (!QFileInfo::exists(*local)) return failure(code::kNotFound);
    // Stored in one form whatever the request wrote: "docs//a.txt" becomes "/docs/a.txt".
    link.paths << m_context.root.devicePath(QFileInfo(*local).absoluteFilePath());
  }
  link.id = m_nextId++;
  link.title = params.value(QStringLiteral("title")).toString();
  link.code = randomToken().left(8);
  link.password = randomToken().left(4);
  link.createAt = m_context.config.now();
  // The duration is added in the unit of now(): created at 1000 with 3600 gives 4600.
  link.expiredAt = link.createAt + duration.toInteger();
  m_links.push_back(link);
  return success(QJsonObject{{QStringLiteral("code"), link.code},
                             {QStringLiteral("password"), link.password},
                             {QStringLiteral("web_url"), webUrl()}});
}

bool DemoShareLinks::shown(const Link &link) const {
  // A link to places in the safe box, made while it was open, is named only
  // to a session that has the box open.
  return m_context.safeBox.mayReachAll(m_context.caller().session, QJsonArray::fromStringList(link.paths));
}

QJsonObject DemoShareLinks::list(const QJsonObject &params) const {
  // Pages count from 0, and a negative page or num is raised to 0. Without "num" a page holds up
  // to 100000 links.
  const qint64 page = std::max<qint64>(0, params.value(QStringLiteral("page")).toInteger());
  const qint64 num = std::max<qint64>(0, params.value(QStringLiteral("num")).toInteger(100000));
  QJsonArray list;
  qint64 index = 0;
  for (const Link &link : m_links) {
    // Skipped before index moves, so hidden links leave no gaps in a page.
    if (!shown(link)) continue;
    if (index >= (page + 1) * num) break;
    // With page 2 and num 10 the links at index 20 to 29 are added; the test above stops at 30. A
    // num of 0 stops at once with an empty list.
    if (index++ >= page * num) list.append(linkObject(link));
  }
  return success(QJsonObject{{QStringLiteral("list"), list}});
}

QJsonObject DemoShareLinks::info(const QJsonObject &params) const {
  const QString code = params.value(QStringLiteral("code")).toString();
  for (const Link &link : m_links) {
    // A link hidden from this session ends in the same kNotFound as an unknown code, so the reply
    // does not give its existence away.
    if (link.code != code || !shown(link)) continue;
    QJsonArray files;
    for (const QString &path : link.paths) {
      const std::optional<QString> local = m_context.root.resolve(path);
      // What has gone since create(), or now leads out of the root, drops out of the files; the
      // link itself is still described.
      if (!local) continue;
      const QFileInfo file(*local);
      if (!file.exists()) continue;
      // A folder is given the size 0; its content is not added up.
      files.append(
          QJsonObject{{QStringLiteral("path"), path},
                      {QStringLiteral("type"),
                       file.isDir() ? QStringLiteral("dir") : FileUtils::getFileTypeByName(file.fileName())},
                      {QStringLiteral("name"), file.fileName()},
                      {QStringLiteral("size"), file.isDir() ? 0 : file.size()},
                      {QStringLiteral("time"), file.lastModified().toSecsSinceEpoch()}});
    }
    return success(
        QJsonObject{{QStringLiteral("share"), linkObject(link)}, {QStringLiteral("files"), files}});
  }
  return failure(code::kNotFound);
}

QJsonObject DemoShareLinks::remove(const QJsonObject &params) {
  const std::optional<QStringList> codes = textList(params.value(QStringLiteral("code")));
  if (!codes || codes->isEmpty()) return failure(code::kBadParams);
  // Codes that match no link are passed over, and the reply is a success either way.
  std::erase_if(m_links, [&](const Link &link) { return codes->contains(link.code); });
  // The empty object puts a "data" member in the reply; success() without an argument would leave
  // it out.
  return success(QJsonObject());
}

}  // namespace demo
