/*
 * Carries out JSON file requests on the disk below the device's root and wraps each outcome in a
 * reply envelope. Handlers return either a value or a DemoError, and call() alone turns that into
 * success or failure. Paths from a request are resolved against the root before they are used, and
 * the listing handlers collect entries that page() sorts and cuts. Deleting to the recycle bin
 * records each origin in an index file that restoring reads back; the index is read, changed and
 * rewritten whole, so calls that change it must not overlap.
 */
#include "DemoFileApi.h"

#include "utils/FileUtils.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace demo {

namespace {

constexpr qint64 kDefaultPageSize = 200;
constexpr qint64 kMaxPageSize = 10000000;
const QString kRecycleName = QStringLiteral(".recycle");
// Lies in the recycle folder beside the recycled entries, which is why restore() refuses it as an
// item.
const QString kIndexName = QStringLiteral(".index.json");
const QString kSafeBoxName = QStringLiteral(".SafeBox");

QJsonValue param(const QJsonObject &params, const char *key) {
  return params.value(QLatin1String(key));
}

// An absent key and a value of another type both give nothing, but an empty string counts as a
// value, so callers that need text must test for it themselves.
std::optional<QString> fileText(const QJsonObject &params, const char *key) {
  const QJsonValue v = param(params, key);
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

// Takes a number or its decimal text: 20 and "20" both give 20. A fraction is cut, 2.9 to 2, but
// the text "2.9" does not parse and gives the fallback, as do booleans and absent keys.
qint64 fileNumber(const QJsonObject &params, const char *key, qint64 fallback) {
  const QJsonValue v = param(params, key);
  if (v.isDouble()) return static_cast<qint64>(v.toDouble());
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    if (ok) return n;
  }
  return fallback;
}

DemoError error(int code) {
  return {code, messageFor(code)};
}

// The recycle folder's index: recycled name -> device path it came from.
QJsonObject readIndex(const QString &folder) {
  // A missing file, or text that is not a complete JSON object, gives an empty index. At most 1
  // MiB (1 << 20 bytes) is read.
  QFile file(folder + u'/' + kIndexName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.read(1 << 20)).object();
}

void writeIndex(const QString &folder, const QJsonObject &index) {
  QFile file(folder + u'/' + kIndexName);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    file.write(QJsonDocument(index).toJson(QJsonDocument::Compact));
}

// The added slash keeps siblings apart: "/r/ab" is not inside "/r/a", while "/r/a" counts as
// inside itself. This compares text only, so both paths must be absolute and written in the same
// form.
bool isInside(const QString &path, const QString &folder) {
  return path == folder || path.startsWith(folder + u'/');
}

}  // namespace

DemoFileApi::DemoFileApi(const DemoRoot &root, EventSink events)
    : m_root(root), m_events(std::move(events)) {}

QJsonObject DemoFileApi::call(const QString &method, const QJsonObject &params) {
  Result result = error(code::kFailed);
  if (method == QLatin1String("list"))
    result = list(params);
  else if (method == QLatin1String("search") || method == QLatin1String("searchdb") ||
           method == QLatin1String("listdb"))
    result = search(params, method != QLatin1String("listdb"));
  else if (method == QLatin1String("recent"))
    result = recent(params);
  else if (method == QLatin1String("manage"))
    result = manage(params);
  else if (method == QLatin1String("recycle"))
    result = recycle(params);
  else
    return failure(code::kFailed, QStringLiteral("不支持的方法"));
  // get_if gives null when the result holds a value, so the std::get below cannot throw.
  if (const auto *e = std::get_if<DemoError>(&result)) return failure(e->code, e->msg);
  return success(std::get<QJsonValue>(result));
}

QJsonObject DemoFileApi::entry(const QFileInfo &info) const {
  const QString name = info.fileName();
  const qint64 mtime = info.lastModified().toSecsSinceEpoch();
  // Not every file system records a birth time; where it is invalid, the modification time stands
  // in for "cttime".
  const QDateTime born = info.birthTime();
  return {
      {QStringLiteral("name"), name},
      {QStringLiteral("path"), m_root.devicePath(info.absoluteFilePath())},
      {QStringLiteral("type"), info.isDir() ? QStringLiteral("dir") : FileUtils::getFileTypeByName(name)},
      {QStringLiteral("size"), info.isDir() ? 0 : info.size()},
      {QStringLiteral("time"), mtime},
      {QStringLiteral("cttime"), born.isValid() ? born.toSecsSinceEpoch() : mtime},
      {QStringLiteral("uid"), 1000},
      {QStringLiteral("gid"), 1000},
      {QStringLiteral("perm"), info.isWritable() ? QStringLiteral("rw") : QStringLiteral("r")},
      {QStringLiteral("star"), 0},
  };
}

// ---- Listings ---------------------------------------------------------------------

std::variant<QStringList, DemoError> DemoFileApi::existingPaths(const QJsonValue &value) const {
  // One path string and an array of them are treated alike. The first bad item ends the call, so a
  // caller gets either every path, in request order, or an error, and has nothing to undo.
  QJsonArray items;
  if (value.isString())
    items.append(value);
  else if (value.isArray())
    items = value.toArray();
  else
    return error(code::kBadParams);
  QStringList locals;
  for (const QJsonValue &item : items) {
    if (!item.isString()) return error(code::kBadParams);
    const std::optional<QString> local = m_root.resolve(item.toString());
    if (!local) return error(code::kDenied);
    if (!QFileInfo::exists(*local)) return error(code::kNotFound);
    locals << *local;
  }
  return locals;
}

bool DemoFileApi::wanted(const QFileInfo &info, const QJsonValue &ftype, bool showHidden) const {
  const QString name = info.fileName();
  // Left out even when hidden entries are asked for, but only directly below the root; a folder of
  // this name elsewhere follows the dot rule on the next line.
  if (name == kRecycleName && info.absolutePath() == m_root.path()) return false;
  if (name.startsWith(u'.') && !showHidden) return false;
  // A link's own name can lie below the root while its target does not, so links get a check of
  // their own.
  if (info.isSymLink() && !m_root.contains(info.absoluteFilePath())) return false;
  QStringList kinds;
  if (ftype.isString()) kinds << ftype.toString();
  // toArray() of a string is empty, so the filter comes from either the string or the array, not
  // both. With neither, every kind is wanted.
  for (const QJsonValue &k : ftype.toArray()) kinds << k.toString();
  if (kinds.isEmpty() || kinds.contains(QStringLiteral("all"))) return true;
  // "dir" outweighs other kinds given with it: a filter of "dir" plus a file type lists folders
  // only.
  if (kinds.contains(QStringLiteral("dir"))) return info.isDir();
  return !info.isDir() && kinds.contains(FileUtils::getFileTypeByName(name));
}

QJsonObject DemoFileApi::page(QList<QFileInfo> infos, const QJsonObject &params) const {
  const QString order = fileText(params, "order").value_or(QStringLiteral("name_asc"));
  const bool desc = order.endsWith(QLatin1String("_desc"));
  // Tells whether a sorts before b in ascending order. Equal sizes or times fall through to the
  // name, ignoring case, as does an order it does not know.
  auto key = [&order](const QFileInfo &a, const QFileInfo &b) {
    if (order.startsWith(QLatin1String("size")) && a.size() != b.size()) return a.size() < b.size();
    if ((order.startsWith(QLatin1String("time")) || order.startsWith(QLatin1String("cttime"))) &&
        a.lastModified() != b.lastModified())
      return a.lastModified() < b.lastModified();
    return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
  };
  // Descending order swaps the operands instead of negating the result: a negated comparison would
  // call equal entries smaller than each other, which std::stable_sort does not allow. Folders are
  // compared before that, so they stay first in both directions.
  std::stable_sort(infos.begin(), infos.end(), [&](const QFileInfo &a, const QFileInfo &b) {
    if (a.isDir() != b.isDir()) return a.isDir();  // folders first, as the device lists them
    return desc ? key(b, a) : key(a, b);
  });
  // The lower bound of 1 keeps the division below valid when a request sends 0 or a negative
  // number.
  const qint64 num = std::clamp<qint64>(fileNumber(params, "num", kDefaultPageSize), 1, kMaxPageSize);
  // Rounds up: 401 entries at 200 a page give (401 + 199) / 200 = 3 pages. An empty listing still
  // reports one page.
  const qint64 pages = std::max<qint64>(1, (infos.size() + num - 1) / num);
  // Pages count from 0, as the client asks for them; a page past the end is empty.
  const qint64 pageNo = std::clamp<qint64>(fileNumber(params, "page", 0), 0, pages);
  QJsonArray files;
  // The page number may be at most one past the last. With 401 entries at 200 a page, asking for
  // page 9 becomes page 3, which starts at 600 and so adds nothing; the reply names page 3.
  for (qint64 i = pageNo * num; i < std::min<qint64>(infos.size(), (pageNo + 1) * num); ++i)
    files.append(entry(infos[i]));
  return {{QStringLiteral("files"), files},
          {QStringLiteral("page"), pageNo},
          {QStringLiteral("pages"), pages},
          {QStringLiteral("total"), infos.size()}};
}

DemoFileApi::Result DemoFileApi::list(const QJsonObject &params) const {
  const auto paths = existingPaths(param(params, "path"));
  if (const auto *e = std::get_if<DemoError>(&paths)) return *e;
  const bool showHidden = fileNumber(params, "show_hidden", 0) != 0;
  QList<QFileInfo> infos;
  // The contents of several folders are merged and then sorted and paged as one listing. A single
  // path that is not a folder fails the whole request.
  for (const QString &folder : std::get<QStringList>(paths)) {
    if (!QFileInfo(folder).isDir()) return error(code::kBadParams);
    const QDir dir(folder);
    // Hidden entries are asked for here so that wanted() can decide on them; QDir would otherwise
    // drop dot names before show_hidden is considered.
    for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
      if (wanted(info, param(params, "ftype"), showHidden)) infos << info;
  }
  return page(infos, params);
}

// Serves both the searches by name, which need a pattern, and "listdb" (byName false), which may
// leave it out and then gets every wanted entry below the folders.
DemoFileApi::Result DemoFileApi::search(const QJsonObject &params, bool byName) const {
  const QJsonValue where = param(params, "path");
  QStringList folders{m_root.path()};
  if (where.isString() || where.isArray()) {
    const auto paths = existingPaths(where);
    if (const auto *e = std::get_if<DemoError>(&paths)) return *e;
    folders = std::get<QStringList>(paths);
  }
  const QString pattern = fileText(params, "pattern").value_or(QString());
  if (byName && pattern.isEmpty()) return error(code::kBadParams);
  const bool showHidden = fileNumber(params, "show_hidden", 0) != 0;
  QList<QFileInfo> infos;
  for (const QString &folder : folders) {
    // Without FollowSymlinks the walk reports a link to a folder but does not enter it, so links
    // that form a cycle cannot keep it going.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      // wanted() drops just the recycle folder itself; this also drops what lies below it, even
      // when the request names that folder as the place to search.
      if (isInside(info.absoluteFilePath(), m_root.path() + u'/' + kRecycleName)) continue;
      // A plain part of the name, ignoring case, with no wildcards: "rep" finds "Report.txt", and
      // "*.txt" matches only a name containing those very characters.
      if (!pattern.isEmpty() && !info.fileName().contains(pattern, Qt::CaseInsensitive)) continue;
      if (wanted(info, param(params, "ftype"), showHidden)) infos << info;
    }
  }
  return page(infos, params);
}

DemoFileApi::Result DemoFileApi::recent(const QJsonObject &params) const {
  QList<QFileInfo> infos;
  // There is no age limit: the files found below the root are all collected, and page() then cuts
  // the newest ones out.
  QDirIterator it(m_root.path(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    if (isInside(info.absoluteFilePath(), m_root.path() + u'/' + kRecycleName)) continue;
    if (info.isSymLink() && !m_root.contains(info.absoluteFilePath())) continue;
    infos << info;
  }
  // Replaces an order sent by the client but keeps its page and num, which still choose the part
  // returned.
  QJsonObject sorted = params;
  sorted.insert(QStringLiteral("order"), QStringLiteral("time_desc"));
  return page(infos, sorted);
}

// ---- Management ------------------------------------------------------------------

DemoFileApi::Result DemoFileApi::manage(const QJsonObject &params) {
  const QString cmd = fileText(params, "cmd").value_or(QString());
  if (cmd == QLatin1String("mkdir")) return makeFolder(params);
  if (cmd == QLatin1String("rename")) return rename(params);
  if (cmd == QLatin1String("move")) return moveOrCopy(params, false);
  if (cmd == QLatin1String("copy")) return moveOrCopy(params, true);
  // "delete" moves entries to the recycle bin, while "deleteshift" removes them for good.
  if (cmd == QLatin1String("delete")) return remove(params, false);
  if (cmd == QLatin1String("deleteshift")) return remove(params, true);
  if (cmd == QLatin1String("attributes")) return attributes(params);
  return DemoError{code::kBadParams, QStringLiteral("不支持的命令")};
}

DemoFileApi::Result DemoFileApi::makeFolder(const QJsonObject &params) {
  const std::optional<QString> path = fileText(params, "path");
  if (!path || path->isEmpty()) return error(code::kBadParams);
  const std::optional<QString> local = m_root.resolve(*path);
  if (!local || *local == m_root.path()) return error(code::kDenied);
  const QFileInfo info(*local);
  if (!DemoRoot::isPlainName(info.fileName())) return error(code::kBadParams);
  // mkdir() makes a single level, so the parent must be there already; missing parents are
  // reported, not created.
  if (!QFileInfo(info.absolutePath()).isDir()) return error(code::kNotFound);
  // exists() follows links and is false for one whose target is gone, so isSymLink() is needed to
  // notice that the name is taken.
  if (info.exists() || info.isSymLink()) return error(code::kExists);
  if (!QDir().mkdir(*local)) return error(code::kFailed);
  return QJsonValue(QJsonObject{{QStringLiteral("path"), m_root.devicePath(*local)}});
}

DemoFileApi::Result DemoFileApi::rename(const QJsonObject &params) {
  const std::optional<QString> path = fileText(params, "path");
  const std::optional<QString> newName = fileText(params, "newname");
  if (!path || !newName) return error(code::kBadParams);
  // The name is joined to the old parent folder below, so it must be one plain name; a separator
  // in it would turn the rename into a move.
  if (!DemoRoot::isPlainName(*newName)) return error(code::kBadParams);
  const auto found = existingPaths(*path);
  if (const auto *e = std::get_if<DemoError>(&found)) return *e;
  // Looked up from a single string, so the list holds exactly one path here.
  const QString from = std::get<QStringList>(found).first();
  if (from == m_root.path()) return error(code::kDenied);
  const QString to = QFileInfo(from).absolutePath() + u'/' + *newName;
  if (QFileInfo::exists(to)) return error(code::kExists);
  if (!QDir().rename(from, to)) return error(code::kFailed);
  return QJsonValue(QJsonObject{{QStringLiteral("path"), m_root.devicePath(to)}});
}

DemoFileApi::Result DemoFileApi::moveOrCopy(const QJsonObject &params, bool copy) {
  const auto found = existingPaths(param(params, "path"));
  if (const auto *e = std::get_if<DemoError>(&found)) return *e;
  const std::optional<QString> todir = fileText(params, "todir");
  if (!todir) return error(code::kBadParams);
  const std::optional<QString> target = m_root.resolve(*todir);
  if (!target) return error(code::kDenied);
  if (!QFileInfo(*target).isDir()) return error(code::kNotFound);
  // Every source is checked before the first one moves.
  const QStringList sources = std::get<QStringList>(found);
  for (const QString &from : sources) {
    if (from == m_root.path()) return error(code::kDenied);
    // A folder cannot go into itself or below itself: copying "/a" into "/a/b" would keep meeting
    // its own copy. Since isInside() counts equal paths, naming the folder as its own target is
    // refused too.
    if (isInside(*target, from)) return error(code::kNested);
    // Nothing is merged or overwritten; a name already present in the target folder refuses the
    // request.
    if (QFileInfo::exists(*target + u'/' + QFileInfo(from).fileName())) return error(code::kExists);
  }
  for (const QString &from : sources) {
    const QString to = *target + u'/' + QFileInfo(from).fileName();
    const bool done = copy ? copyTree(from, to) : QDir().rename(from, to);
    if (!done) return error(code::kFailed);
  }
  // The sink may be empty, and calling an empty std::function would throw. A failed copy has
  // returned by now, so the event stands for finished copies only; a move sends none.
  if (copy && m_events) {
    // The device copies as a task of its own and reports its end on the event stream.
    m_events({{QStringLiteral("channel"), QStringLiteral("file")},
              {QStringLiteral("action"), QStringLiteral("copy")},
              {QStringLiteral("percent"), 100},
              {QStringLiteral("content"), QJsonObject{{QStringLiteral("todir"), *todir}}}});
  }
  return QJsonValue(QJsonObject());
}

DemoFileApi::Result DemoFileApi::remove(const QJsonObject &params, bool forGood) {
  const auto found = existingPaths(param(params, "path"));
  if (const auto *e = std::get_if<DemoError>(&found)) return *e;
  const QStringList victims = std::get<QStringList>(found);
  const QString bin = m_root.path() + u'/' + kRecycleName;
  const QString box = m_root.path() + u'/' + kSafeBoxName;
  // Checked for all entries before the first is touched, so a request that also names the root or
  // the bin deletes nothing.
  for (const QString &victim : victims)
    if (victim == m_root.path() || victim == bin) return error(code::kDenied);
  QJsonObject index = forGood ? QJsonObject() : readIndex(m_root.recycleFolder());
  for (const QString &victim : victims) {
    // What leaves the safe box must not land in the recycle bin, outside its guard.
    if (forGood || isInside(victim, bin) || isInside(victim, box)) {
      // Entries already in the bin end here under either command, as a move into the bin would
      // only put them back where they are.
      if (!removeTree(victim)) return error(code::kFailed);
      index.remove(QFileInfo(victim).fileName());
      continue;
    }
    const QString name = freeName(bin, QFileInfo(victim).fileName());
    if (!QDir().rename(victim, bin + u'/' + name)) return error(code::kFailed);
    // Keyed by the name given in the bin, which may differ from the old one, because restore() has
    // only that name to look the origin up by.
    index.insert(name, m_root.devicePath(victim));
  }
  if (!forGood) writeIndex(bin, index);
  return QJsonValue(QJsonObject());
}

DemoFileApi::Result DemoFileApi::attributes(const QJsonObject &params) const {
  const auto found = existingPaths(param(params, "path"));
  if (const auto *e = std::get_if<DemoError>(&found)) return *e;
  const QString local = std::get<QStringList>(found).first();
  qint64 size = 0, dirs = 0, files = 0;
  if (QFileInfo(local).isDir()) {
    // Hidden entries are counted as well, and the folder itself is not: one subfolder holding
    // files of 10 and 20 bytes gives dirs 1, files 2 and size 30.
    QDirIterator it(local, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      if (info.isSymLink()) continue;  // what a link points at is not part of the folder
      if (info.isDir()) {
        ++dirs;
      } else {
        ++files;
        size += info.size();
      }
    }
  } else {
    files = 1;
    size = QFileInfo(local).size();
  }
  QJsonObject data = entry(QFileInfo(local));
  // Replaces the size from entry(), which is 0 for a folder, with the sum just counted.
  data.insert(QStringLiteral("size"), size);
  data.insert(QStringLiteral("dirs"), dirs);
  data.insert(QStringLiteral("files"), files);
  return QJsonValue(data);
}

// ---- Recycle bin -------------------------------------------------------------------

DemoFileApi::Result DemoFileApi::recycle(const QJsonObject &params) {
  const QString cmd = fileText(params, "cmd").value_or(QString());
  if (cmd == QLatin1String("restore")) return restore(params);
  if (cmd == QLatin1String("clean")) return clean();
  return DemoError{code::kBadParams, QStringLiteral("不支持的命令")};
}

DemoFileApi::Result DemoFileApi::restore(const QJsonObject &params) {
  const auto found = existingPaths(param(params, "path"));
  if (const auto *e = std::get_if<DemoError>(&found)) return *e;
  const QString bin = m_root.recycleFolder();
  QJsonObject index = readIndex(bin);
  // Only direct children of the bin can be restored, since the index knows nothing of what lies
  // deeper in a recycled folder. All items are checked before the first one moves.
  for (const QString &item : std::get<QStringList>(found))
    if (QFileInfo(item).absolutePath() != bin || QFileInfo(item).fileName() == kIndexName)
      return error(code::kBadParams);
  for (const QString &item : std::get<QStringList>(found)) {
    const QString name = QFileInfo(item).fileName();
    // Back where it came from; to the root when that is no longer a folder.
    std::optional<QString> origin = m_root.resolve(index.value(name).toString(u'/' + name));
    // A name the index lacks is treated as coming from "/name", directly below the root. With an
    // index entry "b.txt" for "/docs/a.txt", the folder is "docs" and the wanted name is "a.txt",
    // the original and not the one used in the bin.
    QString folder = origin ? QFileInfo(*origin).absolutePath() : m_root.path();
    if (!QFileInfo(folder).isDir() || !m_root.contains(folder)) folder = m_root.path();
    const QString to = folder + u'/' + freeName(folder, origin ? QFileInfo(*origin).fileName() : name);
    if (!QDir().rename(item, to)) return error(code::kFailed);
    index.remove(name);
  }
  writeIndex(bin, index);
  return QJsonValue(QJsonObject());
}

DemoFileApi::Result DemoFileApi::clean() {
  const QString bin = m_root.recycleFolder();
  // The index lies in this folder and goes with it, so it needs no update of its own. The folder
  // is made again at once because later deletions rename entries into it.
  if (!QDir(bin).removeRecursively() || !QDir().mkpath(bin)) return error(code::kFailed);
  return QJsonValue(QJsonObject());
}

}  // namespace demo
