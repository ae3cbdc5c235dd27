/*
 * Answers the share requests of one signed-in user from records kept in memory, while the shared
 * files themselves lie under the device root. call() picks the handler by "cmd", and what the user
 * may see, open or drop is settled by visible(), so a hidden share and an unknown id get the same
 * answer. Paths are stored as the owner names them; for a received share the received root is put
 * in front only when the path is used. Ids come from a counter that only rises, so a deleted
 * share's id is not given out again.
 */
#include "DemoShares.h"

#include "DemoUsers.h"
#include "utils/FileUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace demo {

namespace {

// One entry that is not a number spoils the whole list, so nullopt means malformed and an empty
// list means an empty array. A fraction such as 1.5 turns into 0, which matches no share because
// ids start above 2^40.
std::optional<QList<qint64>> ids(const QJsonValue &value) {
  if (!value.isArray()) return std::nullopt;
  QList<qint64> out;
  for (const QJsonValue &v : value.toArray()) {
    if (!v.isDouble()) return std::nullopt;
    out << v.toInteger();
  }
  return out;
}

// A file already there is kept whatever it holds, so changes made to the seeded files outlast a
// restart.
bool writeOnce(const QString &path, const QByteArray &bytes) {
  if (QFileInfo::exists(path)) return true;
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray beachPicture() {
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(QColor(135, 196, 235));
  QPainter p(&image);
  p.fillRect(0, 130, 320, 70, QColor(236, 214, 160));
  p.setBrush(QColor(255, 214, 90));
  p.setPen(Qt::NoPen);
  p.drawEllipse(230, 30, 50, 50);
  // Painting has to end before the image is encoded below.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

DemoShares::DemoShares(const DemoContext &context) : m_context(context), m_self(selfUid(context)) {
  // The seed needs m_self as recipient, which the initialiser list has set by now. Only the exact
  // text "off" skips it.
  if (m_context.option(QStringLiteral("shares")) != QLatin1String("off")) seedReceivedShare();
}

void DemoShares::seedReceivedShare() {
  const QString sender = otherDemoUsers().front().uid;
  const QString shared = QStringLiteral("/%1/家庭照片").arg(sender);
  const std::optional<QString> local = m_context.root.resolve(kReceivedRoot + shared);
  // Without a usable folder there is no seeded share, and no id is used up.
  if (!local || !QDir().mkpath(*local)) return;
  writeOnce(*local + QStringLiteral("/海边.png"), beachPicture());
  writeOnce(*local + QStringLiteral("/行程.txt"), QStringLiteral("第一天：海边\n第二天：山里\n").toUtf8());
  Share share;
  share.id = m_nextId++;
  share.owner = sender;
  share.title = QStringLiteral("家庭照片");
  share.ctime = 1700000000;
  share.recipients = {m_self};
  // Stored without the received root; visible() and localPath() add it, so putting it in here
  // would double it.
  share.paths = {shared};
  m_shares.push_back(share);
}

std::optional<QJsonObject> DemoShares::call(const QString &path, const QString &method,
                                            const QJsonObject &params) {
  // nullopt says the request is not for this family; an unknown "cmd" of the share method is
  // answered with a failure instead.
  if (path != QLatin1String("/drvapi/v1/file") || method != QLatin1String("share")) return std::nullopt;
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (cmd == QLatin1String("new")) return create(params);
  if (cmd == QLatin1String("list")) return list(params);
  if (cmd == QLatin1String("info")) return info(params);
  if (cmd == QLatin1String("del")) return remove(params, false);
  if (cmd == QLatin1String("quit")) return remove(params, true);
  return failure(code::kBadParams);
}

bool DemoShares::visible(const Share &share) const {
  if (share.owner != m_self && !share.recipients.contains(m_self)) return false;
  // A share of places in the safe box, made while it was open, names them
  // only to a session that has the box open.
  const QString session = m_context.caller().session;
  // One unreachable path hides the whole share, not just that path.
  return std::all_of(share.paths.begin(), share.paths.end(), [&](const QString &path) {
    return m_context.safeBox.mayReach(session, share.owner == m_self ? path : kReceivedRoot + path);
  });
}

std::optional<QString> DemoShares::localPath(const Share &share, const QString &path) const {
  // The same prefix rule as in visible(), and the two must stay alike: "/a/b.txt" stays as it is
  // for the owner and becomes "/.Share/a/b.txt" for a recipient.
  return m_context.root.resolve(share.owner == m_self ? path : kReceivedRoot + path);
}

QJsonObject DemoShares::create(const QJsonObject &params) {
  const std::optional<QStringList> paths = textList(params.value(QStringLiteral("pathes")));
  const std::optional<QStringList> to = textList(params.value(QStringLiteral("touser")));
  const QJsonValue ctime = params.value(QStringLiteral("ctime"));
  if (!paths || paths->isEmpty() || !to || to->isEmpty() || !ctime.isDouble())
    return failure(code::kBadParams);
  Share share;
  share.owner = m_self;
  // Each path must resolve and exist before anything is stored, so a refused request leaves no
  // share and takes no id.
  for (const QString &devicePath : *paths) {
    const std::optional<QString> local = m_context.root.resolve(devicePath);
    if (!local) return failure(code::kDenied);
    if (!QFileInfo::exists(*local)) return failure(code::kNotFound);
    // The path is turned back from the resolved local one, so the record holds the root's own form
    // of it and not the client's spelling.
    share.paths << m_context.root.devicePath(QFileInfo(*local).absoluteFilePath());
  }
  share.id = m_nextId++;
  share.title = params.value(QStringLiteral("title")).toString();
  share.ctime = ctime.toInteger();
  share.recipients = *to;
  m_shares.push_back(share);
  return success(QJsonObject{{QStringLiteral("id"), share.id}});
}

QJsonObject DemoShares::list(const QJsonObject &params) const {
  const QString type = params.value(QStringLiteral("type")).toString();
  if (type != QLatin1String("from_me") && type != QLatin1String("to_me")) return failure(code::kBadParams);
  // Pages count from 0, and a negative page or limit counts as 0. A missing limit is large enough
  // to act as none.
  const qint64 page = std::max<qint64>(0, params.value(QStringLiteral("page")).toInteger());
  const qint64 limit = std::max<qint64>(0, params.value(QStringLiteral("limit")).toInteger(10000000));
  QJsonArray records;
  qint64 index = 0;
  for (const Share &share : m_shares) {
    const bool mine = share.owner == m_self;
    if (type == QLatin1String("from_me") ? !mine : !share.recipients.contains(m_self)) continue;
    if (!visible(share)) continue;
    // The index counts only shares that passed the filters above, so pages have no gaps: page 1
    // with limit 2 skips matches 0 and 1 and takes 2 and 3. Limit 0 gives an empty list.
    if (index++ < page * limit || records.size() >= limit) continue;
    records.append(QJsonObject{{QStringLiteral("id"), share.id},
                               {QStringLiteral("uid"), share.owner},
                               {QStringLiteral("title"), share.title},
                               {QStringLiteral("ctime"), share.ctime}});
  }
  return success(QJsonObject{{QStringLiteral("records"), records}});
}

QJsonObject DemoShares::info(const QJsonObject &params) const {
  const QJsonValue sid = params.value(QStringLiteral("sid"));
  if (!sid.isDouble()) return failure(code::kBadParams);
  for (const Share &share : m_shares) {
    if (share.id != sid.toInteger() || !visible(share)) continue;
    QJsonArray files;
    for (const QString &path : share.paths) {
      const std::optional<QString> local = localPath(share, path);
      if (!local) continue;
      const QFileInfo file(*local);
      // Files that have gone since the share was made are left out, so a share can succeed with an
      // empty list.
      if (!file.exists()) continue;
      files.append(
          QJsonObject{{QStringLiteral("name"), file.fileName()},
                      {QStringLiteral("path"), path},
                      {QStringLiteral("size"), file.isDir() ? 0 : file.size()},
                      {QStringLiteral("type"),
                       file.isDir() ? QStringLiteral("dir") : FileUtils::getFileTypeByName(file.fileName())},
                      {QStringLiteral("cttime"), file.lastModified().toSecsSinceEpoch()}});
    }
    return success(QJsonObject{{QStringLiteral("files"), files}});
  }
  return failure(code::kNotFound);
}

QJsonObject DemoShares::remove(const QJsonObject &params, bool quit) {
  const std::optional<QList<qint64>> sids = ids(params.value(QStringLiteral("sids")));
  if (!sids || sids->isEmpty()) return failure(code::kBadParams);
  // Every id is checked before anything changes.
  for (qint64 id : *sids) {
    const auto found =
        std::find_if(m_shares.begin(), m_shares.end(), [id](const Share &s) { return s.id == id; });
    if (found == m_shares.end() || !visible(*found)) return failure(code::kNotFound);
    // Quitting is for shares of others and deleting is for one's own; the wrong pairing is denied.
    if (quit ? found->owner == m_self : found->owner != m_self) return failure(code::kDenied);
  }
  // Shares are looked up by id again, since erasing moves the elements of the vector. An id given
  // twice passes the check twice and the second round here changes nothing.
  for (qint64 id : *sids) {
    if (quit) {
      // The record stays for its owner; without the recipient entry visible() turns false for this
      // user.
      for (Share &share : m_shares)
        if (share.id == id) share.recipients.removeAll(m_self);
    } else {
      std::erase_if(m_shares, [id](const Share &s) { return s.id == id; });
    }
  }
  return success(QJsonObject());
}

}  // namespace demo
