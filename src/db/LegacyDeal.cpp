#include "db/LegacyDeal.h"

#include "db/RecordStoreSql.h"

#include <QSet>

#include <algorithm>

bool adoptLegacyRows(SqliteDatabase &db, LegacyDeal *kept) {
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
      ") AS held_last FROM tb_task_records t WHERE t.task_uid = 'legacy-' || t.id AND t.taskmode IN (0, 2, "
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
        std::vector<DealtTask> &tasks = deal[keyOf(row, "taskmode")];
        tasks.insert(
            std::upper_bound(tasks.begin(), tasks.end(), task,
                             [](const DealtTask &a, const DealtTask &b) { return a.order < b.order; }),
            task);
      });
  if (!s.ok()) return false;
  QHash<QString, std::vector<std::pair<qint64, qint64>>> files;  // id, what is left of it
  s = db.query("SELECT f.*, " RECORD_FILE_LEFT
               " AS left_bytes FROM tb_transfer_records f WHERE f.task_uid IS NULL "
               "ORDER BY f.id",
               {}, [&](const SqliteRow &row) {
                 files[keyOf(row, "mode")].emplace_back(row.integer("id"), row.integer("left_bytes"));
               });
  if (!s.ok()) return false;
  const auto madeUp = [](const DealtTask &task) {
    return task.taken > 0 && (task.isFile || task.bytes >= task.left);
  };
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const auto owners = deal.find(it.key());
    if (owners == deal.end() || owners->empty()) continue;  // no task of theirs (yet)
    std::vector<DealtTask> &tasks = *owners;
    // A task that made up its share before a later task of its name was
    // read ends at its last row.
    for (size_t k = 0; k + 1 < tasks.size(); ++k)
      if (tasks[k].closedAt < 0 && madeUp(tasks[k])) tasks[k].closedAt = tasks[k].lastId;
    for (const auto &[id, left] : it.value()) {
      size_t k = 0;
      while (k + 1 < tasks.size() && tasks[k].closedAt >= 0 && tasks[k].closedAt < id) ++k;
      DealtTask &task = tasks[k];
      if (!db.exec("UPDATE tb_transfer_records SET task_uid = ? WHERE id = ?", {task.uid, id}).ok())
        return false;
      ++task.taken;
      task.bytes += left;
      task.lastId = std::max(task.lastId, id);
      if (k + 1 < tasks.size() && task.closedAt < 0 && madeUp(task)) task.closedAt = id;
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