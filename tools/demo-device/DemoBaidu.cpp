/*
 * Simulates the device's Baidu netdisk app: an account binding, a fixed netdisk tree and a list of
 * transfer tasks. No file content is moved; a task is a record whose progress is computed.
 * Transfers have no timer: each accepted "list" call advances the unfinished, unpaused tasks one
 * step before answering, so a client sees progress only by polling. Task calls need a bound token,
 * and new tasks are added as a whole batch or not at all.
 */
#include "DemoBaidu.h"

#include <QFileInfo>

namespace demo {

namespace {

const QString kAppPath = QStringLiteral("/drvapi/app/netdisk/baidu");
// The numeric order matters: tests such as "at least kFinished" and "below kTransferring" treat
// the values as ranges, so a new status must be placed with those comparisons in mind.
constexpr qint64 kFinished = 5, kFailed = 6, kRemoved = 7, kPaused = 4, kTransferring = 2;
constexpr qint64 kRootFiles = 247;
constexpr qint64 kMtime = 1764581400;

// Accepts JSON numbers only, so the string "2" gives nothing. A fraction is cut off: 2.9 becomes
// 2.
std::optional<qint64> number(const QJsonObject &params, const char *key) {
  const QJsonValue v = params.value(QLatin1String(key));
  if (!v.isDouble()) return std::nullopt;
  return static_cast<qint64>(v.toDouble());
}

// The group a task's status answers to in "list".
qint64 groupOf(qint64 status) {
  // The group numbers are not status numbers. Statuses 2 and 3 go to group 3, 5 and above to group
  // 2, and the rest, such as 0 and the paused 4, to group 1.
  if (status == kTransferring || status == 3) return 3;
  if (status >= kFinished) return 2;
  return 1;
}

// The slash is added only when the folder lacks one, so the root gives "/name" and not "//name".
// Each id step makes the entry an hour older, which gives the entries distinct times.
QJsonObject netdiskEntry(const QString &dir, const QString &name, qint64 fsId, bool isDir, qint64 size) {
  const QString path = (dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/')) + name;
  return {{QStringLiteral("fs_id"), fsId},           {QStringLiteral("path"), path},
          {QStringLiteral("server_filename"), name}, {QStringLiteral("size"), isDir ? 0 : size},
          {QStringLiteral("isdir"), isDir ? 1 : 0},  {QStringLiteral("server_mtime"), kMtime - fsId * 3600}};
}

// Every entry of a netdisk folder, or nothing for a folder the netdisk lacks.
std::optional<QJsonArray> netdiskFolder(const QString &dir) {
  QJsonArray entries;
  // The root holds 3 folders and 247 files, 250 entries in a fixed order, enough to make a client
  // fetch several pages at smaller page sizes.
  if (dir == QLatin1String("/")) {
    entries.append(netdiskEntry(dir, QStringLiteral("我的资源"), 1, true, 0));
    entries.append(netdiskEntry(dir, QStringLiteral("来自：分享"), 2, true, 0));
    entries.append(netdiskEntry(dir, QStringLiteral("旅行照片 2026"), 3, true, 0));
    static const char *const kKinds[] = {"pdf", "docx", "jpg", "mp4", "xlsx", "zip", "txt"};
    for (qint64 i = 1; i <= kRootFiles; ++i) {
      // The number is padded to three digits and the kind cycles: 1 gives "资料 001.docx", 7 wraps
      // round to "pdf".
      const QString name = QStringLiteral("资料 %1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(kKinds[i % 7]);
      // Ids run from 101 to 347, clear of the small ids used for the folders and their files.
      // Sizes grow with the square, from 4096 bytes to 249892864 for the last file.
      entries.append(netdiskEntry(dir, name, 100 + i, false, 4096 * i * i));
    }
    return entries;
  }
  if (dir == QStringLiteral("/我的资源")) {
    entries.append(netdiskEntry(dir, QStringLiteral("毕业论文终稿.docx"), 11, false, 2457600));
    entries.append(netdiskEntry(dir, QStringLiteral("家庭相册.zip"), 12, false, 734003200));
    return entries;
  }
  if (dir == QStringLiteral("/来自：分享")) {
    entries.append(netdiskEntry(dir, QStringLiteral("课程视频.mp4"), 21, false, 104857600));
    return entries;
  }
  if (dir == QStringLiteral("/旅行照片 2026")) {
    entries.append(netdiskEntry(dir, QStringLiteral("西湖夜景.jpg"), 31, false, 3145728));
    entries.append(netdiskEntry(dir, QStringLiteral("雪山日出.jpg"), 32, false, 4194304));
    return entries;
  }
  // Reached for a file's path too, not just for an unknown folder.
  return std::nullopt;
}

}  // namespace

DemoBaidu::DemoBaidu(const DemoContext &context)
    : m_context(context),
      m_feature50(context.optionOn(QStringLiteral("feature50"))),
      m_feature57(context.optionOn(QStringLiteral("feature57"))) {
  // Starts bound unless the option is exactly "off"; a missing option therefore means bound.
  if (context.option(QStringLiteral("baidu_bound")) != QLatin1String("off"))
    m_token = QStringLiteral("126.demo-baidu-token");
}

QJsonArray DemoBaidu::features() const {
  // Tested first because it announces the same feature with more detail; with both options on,
  // only this richer entry is sent.
  if (m_feature57)
    return {
        featureEntry(QStringLiteral("app_baidu"), true, QJsonObject{{QStringLiteral("multi_users"), true}})};
  if (m_feature50) return {featureEntry(QStringLiteral("app_baidu"))};
  return {};
}

// Pages count from 0. For the 250 root entries, page 2 with 100 rows starts at 200 and returns 50;
// page 3 starts at 300 and returns an empty list with errno 0, not an error. A row count of 0 is
// raised to 1, and a negative page reads as the first.
QJsonObject DemoBaidu::netdiskListReply(const QString &dir, qint64 page, qint64 num) {
  const std::optional<QJsonArray> entries = netdiskFolder(dir);
  if (!entries) return {{QStringLiteral("errno"), -9}};
  const qint64 rows = std::clamp<qint64>(num, 1, 1000);
  const qint64 first = std::max<qint64>(0, page) * rows;
  QJsonArray list;
  for (qint64 i = first; i < std::min<qint64>(entries->size(), first + rows); ++i)
    list.append(entries->at(i));
  return {{QStringLiteral("errno"), 0}, {QStringLiteral("list"), list}};
}

std::optional<QJsonObject> DemoBaidu::call(const QString &path, const QString &method,
                                           const QJsonObject &params) {
  if (path != kAppPath) return std::nullopt;
  // Built before the binding is checked, hence the fallback to an empty string; it is sent only
  // when a token exists.
  const QJsonObject binding{{QStringLiteral("oauth_valid"), 0},
                            {QStringLiteral("access_token"), m_token.value_or(QString())},
                            {QStringLiteral("device_id"), kDeviceId}};
  if (method == QLatin1String("auth"))
    return m_token ? success(binding) : failure(kNotBound, QStringLiteral("-48003"));
  // Both methods store the token, replacing any earlier one; they differ only in how much they
  // answer.
  if (method == QLatin1String("bind") || method == QLatin1String("register")) {
    const QJsonValue token = params.value(QStringLiteral("access_token"));
    if (!token.isString() || token.toString().isEmpty()) return failure(code::kBadParams);
    m_token = token.toString();
    if (method == QLatin1String("register"))
      return success(QJsonObject{{QStringLiteral("device_id"), kDeviceId}});
    // The object built above still carries the previous token, so the reply is put together anew
    // from the one just stored.
    return success(QJsonObject{{QStringLiteral("oauth_valid"), 0},
                               {QStringLiteral("access_token"), *m_token},
                               {QStringLiteral("device_id"), kDeviceId}});
  }
  if (method == QLatin1String("unbind")) {
    // Tasks are kept but can't be listed or managed while unbound. They also stand still, since
    // only an accepted listing advances them, and carry on after a new bind.
    m_token.reset();
    return success(QJsonObject());
  }
  if (method == QLatin1String("upload") || method == QLatin1String("download") ||
      method == QLatin1String("list") || method == QLatin1String("manage")) {
    if (!m_token) return failure(kNotBound, QStringLiteral("-48003"));
    return tasksCall(method, params);
  }
  return std::nullopt;
}

// The caller passes just four methods, so whatever isn't an upload, download or list is handled as
// "manage" at the end.
QJsonObject DemoBaidu::tasksCall(const QString &method, const QJsonObject &params) {
  if (method == QLatin1String("upload") || method == QLatin1String("download")) {
    const QJsonValue toDir = params.value(QStringLiteral("to_dir"));
    // The two directions name their entries differently: "path" holds plain strings, "files" holds
    // objects. They become kinds 1 and 2.
    const QJsonValue entries =
        params.value(method == QLatin1String("upload") ? QStringLiteral("path") : QStringLiteral("files"));
    if (!toDir.isString() || !entries.isArray()) return failure(code::kBadParams);
    return addTasks(method == QLatin1String("upload") ? 1 : 2, entries.toArray(), toDir.toString());
  }
  if (method == QLatin1String("list")) {
    const std::optional<qint64> kind = number(params, "type"), group = number(params, "status");
    if (!kind || !group) return failure(code::kBadParams);
    // Runs before the filter, so a task that finishes in this step already shows in its new group.
    // It advances tasks of both kinds, whichever kind was asked for.
    advance();
    QJsonArray list;
    for (const Task &task : m_tasks)
      if (task.kind == *kind && groupOf(task.status) == *group) list.append(entryOf(task));
    return success(list);
  }
  const std::optional<qint64> id = number(params, "id"), action = number(params, "action");
  if (!id || !action) return failure(code::kBadParams);
  for (qsizetype i = 0; i < m_tasks.size(); ++i) {
    Task &task = m_tasks[i];
    if (task.id != *id) continue;
    if (*action == 7) {
      // The reference to the task is invalid after this removal; the code below must return
      // without touching it.
      m_tasks.removeAt(i);
    } else if (*action == 1) {
      // Pausing a failed task queues it again at 0, an unfinished one becomes paused, and a
      // finished one keeps its status.
      task.status = task.status == kFailed ? 0 : (task.status < kFinished ? kPaused : task.status);
    } else if (*action == 2) {
      // Only a paused task changes; for any other the call succeeds without effect.
      if (task.status == kPaused) task.status = kTransferring;
    } else {
      // The action is judged only once the id is found, so an unknown id gives "not found"
      // whatever the action.
      return failure(code::kBadParams);
    }
    return success(QJsonObject());
  }
  return failure(code::kNotFound);
}

// Entries are checked into a separate list first, so one bad entry refuses the whole batch and
// leaves the task list and id counter unchanged.
QJsonObject DemoBaidu::addTasks(qint64 kind, const QJsonArray &entries, const QString &toDir) {
  // A pull needs a device folder; a push, device files.
  if (kind == 2) {
    const std::optional<QString> local = m_context.root.resolve(toDir);
    if (!local || !QFileInfo(*local).isDir()) return failure(code::kNotFound);
  }
  QList<Task> added;
  for (const QJsonValue &v : entries) {
    Task task;
    task.kind = kind;
    task.toDir = toDir;
    if (kind == 1) {
      if (!v.isString()) return failure(code::kBadParams);
      const std::optional<QString> local = m_context.root.resolve(v.toString());
      if (!local || !QFileInfo::exists(*local)) return failure(code::kNotFound);
      const QFileInfo info(*local);
      task.path = v.toString();
      task.name = info.fileName();
      task.folder = info.isDir();
      // An empty file counts as one byte so that the total is never zero; a folder gets a nominal
      // 4096.
      task.size = info.isDir() ? 4096 : std::max<qint64>(info.size(), 1);
    } else {
      // An entry that isn't an object becomes an empty one and fails the check below.
      const QJsonObject file = v.toObject();
      const QJsonValue path = file.value(QStringLiteral("path"));
      if (!path.isString() || !file.value(QStringLiteral("size")).isDouble())
        return failure(code::kBadParams);
      task.path = path.toString();
      // The name is shown only; it never names a file on the device.
      task.name = task.path.section(QLatin1Char('/'), -1);
      task.folder = file.value(QStringLiteral("type")).toInt() == 1;
      // A folder's size is not known beforehand: it counts as 8 MiB.
      const qint64 size = static_cast<qint64>(file.value(QStringLiteral("size")).toDouble());
      // The floor applies to a given size as well: a folder sent with 4096 counts as 8388608,
      // while a larger size is kept.
      task.size = std::max<qint64>(size, task.folder ? 8 << 20 : 1);
    }
    added.append(task);
  }
  // Finished tasks count towards the limit until they are removed.
  if (m_tasks.size() + added.size() > kMaxTasks) return failure(code::kFailed, QStringLiteral("任务过多"));
  for (Task &task : added) {
    task.id = m_nextId++;
    m_tasks.append(task);
  }
  return success(QJsonObject());
}

// A waiting task spends its first step only on starting. After that each step adds a sixteenth of
// the size, at least one byte, capped at the size. For 1000000 bytes that is 62500 a step,
// finished after 16 steps; for 100 bytes it is 6 a step, so the 17th reaches the cap.
void DemoBaidu::advance() {
  for (Task &task : m_tasks) {
    if (task.status == kPaused || task.status >= kFinished) continue;
    if (task.status < kTransferring) {
      task.status = kTransferring;
      continue;
    }
    task.length = std::min(task.size, task.length + std::max<qint64>(task.size / 16, 1));
    if (task.length >= task.size) task.status = kFinished;
  }
}

// The speed repeats the step size used when advancing, and is 0 for a task that isn't
// transferring. The file count jumps from 0 to the total on finishing, with 4 standing for a
// folder's contents.
QJsonObject DemoBaidu::entryOf(const Task &task) {
  const bool running = task.status == kTransferring;
  return {{QStringLiteral("task_id"), task.id},
          {QStringLiteral("id"), task.id},
          {QStringLiteral("parent_id"), 0},
          {QStringLiteral("name"), task.name},
          {QStringLiteral("path"), task.path},
          {QStringLiteral("to_dir"), task.toDir},
          {QStringLiteral("status"), task.status},
          {QStringLiteral("state"), task.status},
          {QStringLiteral("speed"), running ? std::max<qint64>(task.size / 16, 1) : 0},
          {QStringLiteral("size"), task.size},
          {QStringLiteral("length"), task.length},
          {QStringLiteral("ftype"), task.folder ? 1 : 0},
          {QStringLiteral("total"), task.folder ? 4 : 1},
          {QStringLiteral("count"), task.status == kFinished ? (task.folder ? 4 : 1) : 0},
          {QStringLiteral("retry"), 0},
          {QStringLiteral("errno"), 0},
          {QStringLiteral("create_at"), kMtime}};
}

}  // namespace demo
