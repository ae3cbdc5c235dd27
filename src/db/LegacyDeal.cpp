#include "db/LegacyDeal.h"

#include "db/RecordStoreSql.h"

#include <QSet>

#include <algorithm>

namespace {

// The folder a row of a folder task named `name` was sent from, as its full
// name shows it: up to the first folder of that name (a file of the folder
// "photos" is ".../photos/<its path in the folder>"); a full name without
// one, its own folder. Rows of one folder task share it.
QString sourceRoot(const QString &name, const QString &fullname) {
  const QString folder = QLatin1Char('/') + name + QLatin1Char('/');
  const qsizetype at = name.isEmpty() ? -1 : fullname.indexOf(folder);
  if (at >= 0) return fullname.left(at + folder.size());
  return fullname.left(fullname.lastIndexOf(QLatin1Char('/')) + 1);
}

// Whether the task holds a row of that file already: a folder task holds
// one row per file, so a second is another task's.
bool holdsFile(SqliteDatabase &db, const DealtTask &task, const QString &fullname) {
  bool held = false;
  db.query("SELECT 1 AS held FROM tb_transfer_records WHERE task_uid = ? AND fullname = ? LIMIT 1",
           {task.uid, fullname}, [&](const SqliteRow &) { held = true; });
  return held;
}

}  // namespace

bool adoptLegacyRows(SqliteDatabase &db, LegacyDeal *kept, bool tasksUnread) {
  if (!db.exec(kAdoptUnscopedRows).ok() ||
      !db.exec("UPDATE tb_task_records SET task_uid = 'legacy-' || id WHERE task_uid IS NULL").ok())
    return false;
  const QChar sep(0x1f);
  const auto keyOf = [sep](const SqliteRow &row, const char *model) {
    return row.text("user") + sep + row.text("devicemac") + sep + QString::number(row.integer(model)) + sep +
           row.text("taskname") + sep + row.text("task_savepath");
  };
  LegacyDeal deal = kept ? *kept : LegacyDeal();
  QSet<QString> dealt;
  for (const std::vector<DealtTask> &tasks : std::as_const(deal))
    for (const DealtTask &task : tasks) dealt.insert(task.uid);
  // The tasks the deal does not know yet, with what they hold already.
  SqliteStatus s = db.query(
      "SELECT t.*, (SELECT count(*) FROM tb_transfer_records f WHERE " RECORD_ROWS_OF_TASK
      ") AS held, (SELECT coalesce(sum(" RECORD_FILE_LEFT
      "), 0) FROM tb_transfer_records f WHERE " RECORD_ROWS_OF_TASK
      ") AS held_bytes, (SELECT coalesce(max(f.id), -1) FROM tb_transfer_records f WHERE " RECORD_ROWS_OF_TASK
      ") AS held_last, (SELECT f.fullname FROM tb_transfer_records f WHERE " RECORD_ROWS_OF_TASK
      " ORDER BY f.id LIMIT 1) AS held_name FROM tb_task_records t WHERE t.task_uid = 'legacy-' || t.id AND "
      "t.taskmode IN (0, 2, "
      "5, 7) ORDER BY t.id",
      {}, [&](const SqliteRow &row) {
        DealtTask task;
        task.uid = row.text("task_uid");
        if (dealt.contains(task.uid)) return;
        task.order = row.integer("id");
        task.isFile = row.integer("tasktype") == 0;
        task.left = row.integer("task_totallength") - row.integer("task_base_fininishedlength");
        task.taken = row.integer("held");
        task.bytes = row.integer("held_bytes");
        task.lastId = row.integer("held_last");
        if (!task.isFile && task.taken > 0)
          task.root = sourceRoot(row.text("taskname"), row.text("held_name"));
        std::vector<DealtTask> &tasks = deal[keyOf(row, "taskmode")];
        tasks.insert(
            std::upper_bound(tasks.begin(), tasks.end(), task,
                             [](const DealtTask &a, const DealtTask &b) { return a.order < b.order; }),
            task);
      });
  if (!s.ok()) return false;
  struct Row {
    qint64 id = 0, left = 0;
    QString filename, fullname;
  };
  QHash<QString, std::vector<Row>> files;
  s = db.query("SELECT f.*, " RECORD_FILE_LEFT
               " AS left_bytes FROM tb_transfer_records f WHERE f.task_uid IS NULL "
               "ORDER BY f.id",
               {}, [&](const SqliteRow &row) {
                 files[keyOf(row, "mode")].push_back({row.integer("id"), row.integer("left_bytes"),
                                                      row.text("filename"), row.text("fullname")});
               });
  if (!s.ok()) return false;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const auto owners = deal.find(it.key());
    if (owners == deal.end() || owners->empty()) continue;  // no task of theirs (yet)
    std::vector<DealtTask> &tasks = *owners;
    const QString name = it.key().section(sep, 3, 3);
    // A folder task an earlier build's note dealt rows to, without saying
    // where they came from: its rows in the store say it.
    for (DealtTask &task : tasks)
      if (!task.isFile && task.taken > 0 && task.root.isEmpty())
        db.query("SELECT fullname FROM tb_transfer_records WHERE task_uid = ? ORDER BY id LIMIT 1",
                 {task.uid},
                 [&](const SqliteRow &row) { task.root = sourceRoot(name, row.text("fullname")); });
    // One task of the name, and no task row left to read: its rows are its own.
    const bool alone = tasks.size() == 1 && !tasksUnread;
    for (const Row &row : it.value()) {
      DealtTask *owner = alone ? &tasks.front() : nullptr;
      const QString root = sourceRoot(name, row.fullname);
      if (!owner) {
        // A folder task that holds rows of this source, then the first
        // task that holds none yet and can take the row.
        for (DealtTask &task : tasks)
          if (!task.isFile && task.root == root && !holdsFile(db, task, row.fullname)) {
            owner = &task;
            break;
          }
      }
      if (!owner) {
        for (DealtTask &task : tasks)
          if (task.taken == 0 && (!task.isFile || row.filename == name)) {
            owner = &task;
            break;
          }
      }
      // None: the row waits for a task row still to be read, or, once none
      // is, makes its task again (settleOrphans).
      if (!owner) continue;
      if (!db.exec("UPDATE tb_transfer_records SET task_uid = ? WHERE id = ?", {owner->uid, row.id}).ok())
        return false;
      if (owner->taken == 0 && !owner->isFile) owner->root = root;
      ++owner->taken;
      owner->bytes += row.left;
      owner->lastId = std::max(owner->lastId, row.id);
    }
  }
  if (kept) *kept = std::move(deal);
  return db
      .exec(
          "UPDATE tb_task_records SET column1 = CASE WHEN tasktype != 0 AND task_totallength > "
          "task_base_fininishedlength AND NOT EXISTS (SELECT 1 FROM tb_transfer_records f WHERE f.task_uid = "
          "tb_task_records.task_uid AND f.mode = tb_task_records.taskmode) THEN ? ELSE column1 END, "
          "task_files = max((SELECT count(*) FROM tb_transfer_records f WHERE "
          "f.task_uid = tb_task_records.task_uid AND f.mode = tb_task_records.taskmode), CASE WHEN "
          "tasktype = 0 OR task_totallength > task_base_fininishedlength THEN 1 ELSE 0 END) "
          "WHERE task_files IS NULL AND taskmode IN (0, 2, 5, 7)",
          {kUncountedMark})
      .ok();
}