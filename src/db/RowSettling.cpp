/*
 * Brings task rows and file rows back into agreement and reports on what is unfinished.
 * settleOrphans takes the file rows that no unfinished task row claims, deletes those whose task
 * is finished or already known, and makes a new task row for the rest, grouped by task. filesShort
 * then compares each task's stored file count with the rows present, and unfinishedTasks gathers
 * uids of the kind both other functions take as a filter. The three share no state but the
 * database, and none opens a transaction, so a caller wanting all or nothing must wrap the calls.
 */
#include "db/RowSettling.h"

#include "common/LogHelpers.h"
#include "db/RecordStoreSql.h"
#include "db/TransferRecordRows.h"

// A uid in `known` that has no task row now counts as a task that is gone: its file rows are
// deleted instead of bringing it back. Answers nothing as soon as a statement fails, with the
// changes made before it left to the caller's transaction.
std::optional<Settled> settleOrphans(SqliteDatabase &db, const QSet<QString> &known) {
  struct Group {
    QString uid, user, devicemac, name, savepath, firstFile;
    qint64 mode = 0, done = 0, left = 0;
    std::vector<qint64> ids;
  };
  Settled out;
  std::vector<Group> groups;
  QHash<QString, size_t> groupOf;
  // Ids are only gathered while the SELECT steps through the table and deleted afterwards, so the
  // query never runs over rows being removed under it.
  std::vector<qint64> drop;
  const QChar sep(0x1f);
  SqliteStatus s = db.query(
      "SELECT f.id, f.task_uid, f.mode, f.user, f.devicemac, f.taskname, f.task_savepath, "
      "f.filename, f.filepath, " RECORD_FILE_LEFT " AS left_bytes, " RECORD_FILE_DONE
      " AS done_bytes, EXISTS (SELECT 1 FROM tb_task_records t WHERE t.task_uid = f.task_uid AND t.taskmode "
      "= f.mode + 1) AS finished FROM tb_transfer_records f WHERE NOT EXISTS (SELECT 1 FROM tb_task_records "
      "t WHERE " RECORD_ROWS_OF_TASK ") ORDER BY f.id",
      {}, [&](const SqliteRow &row) {
        const qint64 id = row.integer("id");
        const QString uid = row.isNull("task_uid") ? QString() : row.text("task_uid");
        const qint64 mode = row.integer("mode");
        // A finished task's model is the unfinished one plus 1, so a row of mode 2 whose uid has a
        // task row of mode 3 is a leftover. This test comes before the scope test, so such rows
        // count as dropped, not removed.
        if (row.integer("finished") != 0 || (!uid.isEmpty() && known.contains(uid))) {
          drop.push_back(id);
          ++out.dropped;
          return;
        }
        // Without a scope, a name or an unfinished mode no task row could be made for the row. For
        // downloads (0 and 5) the local path is handed back, as the row that named it goes.
        if (row.isNull("user") || row.isNull("devicemac") || row.isNull("taskname") ||
            !(mode == 0 || mode == 2 || mode == 5 || mode == 7)) {
          drop.push_back(id);
          ++out.removed;
          if ((mode == 0 || mode == 5) && !row.isNull("filepath") && !row.text("filepath").isEmpty())
            out.removedDownloads << row.text("filepath");
          return;
        }
        // The "-" and "+" keep rows grouped by name and folder apart from rows grouped by uid,
        // even if a task's name equals some uid.
        const QString key =
            row.text("user") + sep + row.text("devicemac") + sep + QString::number(mode) + sep +
            (uid.isEmpty() ? QStringLiteral("-") + row.text("taskname") + sep + row.text("task_savepath")
                           : QStringLiteral("+") + uid);
        auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
          Group g;
          g.uid = uid;
          g.user = row.text("user");
          g.devicemac = row.text("devicemac");
          g.name = row.text("taskname");
          g.savepath = row.text("task_savepath");
          g.firstFile = row.text("filename");
          g.mode = mode;
          // The map holds an index, not a pointer, because push_back may move the groups; the size
          // is read before the push, so it is the new group's place.
          found = groupOf.insert(key, groups.size());
          groups.push_back(std::move(g));
        }
        Group &g = groups[*found];
        g.ids.push_back(id);
        g.done += row.integer("done_bytes");
        g.left += row.integer("left_bytes");
      });
  if (!s.ok()) return std::nullopt;
  for (const qint64 id : drop)
    if (!db.exec("DELETE FROM tb_transfer_records WHERE id = ?", {id}).ok()) return std::nullopt;
  // Groups stand in the order of their first file row. Lengths add up per row: an upload of 100
  // bytes with offset 40 gives done 40 and left 60, so a total of 100; a download of 100 gives
  // done 0 and left 100.
  for (const Group &g : groups) {
    // One file of the task's name is a file task; anything else a folder's.
    const bool isFile = g.ids.size() == 1 && g.firstFile == g.name;
    if (!db.exec(
               "INSERT INTO tb_task_records (taskname, tasktype, taskmode, task_savepath, task_totallength, "
               "task_base_fininishedlength, completeTime, user, devicemac, column1, column2, task_uid, "
               "task_files) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?)",
               {g.name, qint64(isFile ? 0 : 1), g.mode, g.savepath, g.done + g.left, g.done, kNoValueText,
                g.user, g.devicemac, kRebuiltMark, g.uid.isEmpty() ? SqliteValue() : SqliteValue(g.uid),
                qint64(g.ids.size())})
             .ok())
      return std::nullopt;
    // last_insert_rowid() still names the task row just made, since an UPDATE does not change it;
    // another INSERT in between would. The uid is read back because the file rows must carry it
    // too: they join their task by uid alone, and would otherwise be orphans again and count as
    // none below.
    QString uid = g.uid;
    if (uid.isEmpty()) {
      // Rows without ids: the task is one of those from before, named as they are.
      if (!db.exec("UPDATE tb_task_records SET task_uid = 'legacy-' || id WHERE id = last_insert_rowid()")
               .ok())
        return std::nullopt;
      db.query("SELECT task_uid FROM tb_task_records WHERE id = last_insert_rowid()", {},
               [&](const SqliteRow &row) { uid = row.text("task_uid"); });
      for (const qint64 id : g.ids)
        if (!db.exec("UPDATE tb_transfer_records SET task_uid = ? WHERE id = ?", {uid, id}).ok())
          return std::nullopt;
    }
    DRVLOG("transfer store: the task %s was lost; made again from its %lld file rows", qPrintable(g.name),
           static_cast<long long>(g.ids.size()));
    out.rebuiltUids.insert(uid);
    ++out.rebuilt;
  }
  // A rebuilt task holds what its rows hold, those read later too.
#define ROWS_OF_ROW "f.task_uid = tb_task_records.task_uid AND f.mode = tb_task_records.taskmode"
  // Covers every task row still marked rebuilt, not just those made in this call. With a finished
  // length of 40 and rows that have 60 and 100 left, the total becomes 200. A file task that now
  // has two rows turns into a folder task; the type never changes back.
  if (!db.exec("UPDATE tb_task_records SET task_files = (SELECT count(*) FROM tb_transfer_records f "
               "WHERE " ROWS_OF_ROW
               "), task_totallength = task_base_fininishedlength + (SELECT coalesce(sum(" RECORD_FILE_LEFT
               "), 0) FROM tb_transfer_records f WHERE " ROWS_OF_ROW
               "), tasktype = CASE WHEN (SELECT count(*) "
               "FROM tb_transfer_records f WHERE " ROWS_OF_ROW
               ") > 1 THEN 1 ELSE tasktype END WHERE column1 = ? "
               "AND taskmode IN (0, 2, 5, 7)",
               {kRebuiltMark})
           .ok())
#undef ROWS_OF_ROW
    return std::nullopt;
  return out;
}

// Answers how many file rows are missing, and whether that number is only a lower bound. A null
// `uids` means all unfinished tasks; rows whose task_files is still NULL are left out.
std::pair<qint64, bool> filesShort(SqliteDatabase &db, const QSet<QString> *uids) {
  qint64 missing = 0;
  bool uncounted = false;
  db.query(
      "SELECT t.task_uid, t.column1, t.task_files - (SELECT count(*) FROM tb_transfer_records f "
      "WHERE " RECORD_ROWS_OF_TASK
      ") AS short FROM tb_task_records t WHERE t.taskmode IN (0, 2, 5, 7) AND t.task_files IS NOT NULL",
      {}, [&](const SqliteRow &row) {
        const qint64 n = row.integer("short");
        // A task with more rows than it counts is skipped, so its surplus cannot hide another's
        // loss: 5 counted with 3 present gives 2, whatever the others hold.
        if (n <= 0 || (uids && !uids->contains(row.text("task_uid")))) return;
        missing += n;
        // A folder task marked uncounted has task_files 1 and no rows, so it adds 1 here though
        // more files may be lost.
        uncounted = uncounted || row.text("column1") == kUncountedMark;
      });
  return {missing, uncounted};
}

// The runs are ranges of task row ids, both ends included; overlapping ones merge in the set, and
// no runs give an empty set. With `all` the runs are ignored.
QSet<QString> unfinishedTasks(SqliteDatabase &db, const std::vector<std::pair<qint64, qint64>> &runs,
                              bool all) {
  QSet<QString> uids;
  const auto add = [&](const SqliteRow &row) { uids.insert(row.text("task_uid")); };
  if (all) {
    db.query("SELECT task_uid FROM tb_task_records WHERE taskmode IN (0, 2, 5, 7) AND task_uid IS NOT NULL",
             {}, add);
    return uids;
  }
  for (const auto &[first, last] : runs)
    db.query(
        "SELECT task_uid FROM tb_task_records WHERE taskmode IN (0, 2, 5, 7) AND task_uid IS NOT NULL AND "
        "id BETWEEN ? AND ?",
        {first, last}, add);
  return uids;
}
