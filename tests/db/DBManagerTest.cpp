// The record store against the file it writes, read back through SQLite
// directly: the schema, verbatim values, scoping, the lock rules and the
// open rule.
#include "db/DBManager.h"

#include "fakes/DamagedStoreFiles.h"
#include "fakes/FolderSyncLog.h"
#include "fakes/LogCapture.h"
#include "fakes/PowerLossVfs.h"
#include "fakes/UmaskGuard.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <thread>

namespace {

// Reads the file with a connection of its own.
class RawDb {
 public:
  explicit RawDb(const QString &path) {
    sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  ~RawDb() { sqlite3_close(m_db); }
  // Rows of the query, each row's columns joined by "|" (NULL as "<null>").
  QStringList rows(const char *sql) {
    QStringList out;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) return {QStringLiteral("<error>")};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      QStringList cols;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
        cols << (t ? QString::fromUtf8(t) : QStringLiteral("<null>"));
      }
      out << cols.join('|');
    }
    sqlite3_finalize(stmt);
    return out;
  }
  void exec(const char *sql) {
    ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

 private:
  sqlite3 *m_db = nullptr;
};

// The id the tests give the task of that name in that folder.
QString uidOf(const QString &name, const QString &savepath = "/up") {
  return savepath + "/" + name;
}

TaskRecordRow taskRow(const QString &name, qint32 model, const QString &savepath = "/up") {
  TaskRecordRow t;
  t.uid = uidOf(name, savepath);
  t.taskname = name;
  t.tasktype = 0;
  t.taskmode = model;
  t.savepath = savepath;
  t.totalLength = 100;
  t.baseFinishedLength = 10;
  t.completeTime = kNoValueText;
  return t;
}

FileRecordRow fileRow(const QString &name, qint32 model) {
  FileRecordRow f;
  f.filename = name;
  f.fullname = "file:///tmp/" + name;
  f.fileurl = kNoValueText;
  f.filepath = "/up";
  f.fileSize = "100 B";
  f.fileType = "coordinate";
  f.completeTime = kNoValueText;
  f.fileLength = 100;
  f.mode = model;
  f.progress = 0.1;
  f.pid = kNoValueText;
  f.offset = 10;
  return f;
}

// The file as version 3 wrote it: without the columns of tasks' own ids.
void dropVersionFourColumns(RawDb &raw) {
  raw.exec("DROP INDEX IF EXISTS idx_task_records_uid");
  raw.exec("DROP INDEX IF EXISTS idx_transfer_records_uid");
  raw.exec("ALTER TABLE tb_task_records DROP COLUMN task_uid");
  raw.exec("ALTER TABLE tb_task_records DROP COLUMN task_files");
  raw.exec("ALTER TABLE tb_task_records DROP COLUMN task_overwrite");
  raw.exec("ALTER TABLE tb_transfer_records DROP COLUMN task_uid");
  raw.exec("PRAGMA user_version = 3");
}

class DBManagerTest : public ::testing::Test {
 protected:
  QString path() const { return m_dir.filePath(DBManager::kFileName); }
  // A store of the version before tasks had ids with two file tasks a.bin
  // into /dl (from the device folders /x and /y), a page of its index
  // garbled (every row still reads): the damaged file's bytes, or none when
  // it could not be made.
  QByteArray twoSameNamedTasksDamaged();
  QTemporaryDir m_dir;
  RecordScope m_alice{"alice", "SN-1"};
};

TEST_F(DBManagerTest, CreatesBothTablesWithTheirColumnsInOrderInWalMode) {
  {
    DBManager store(path());
    store.flush();
    EXPECT_FALSE(store.lastOpenError());
  }
  RawDb raw(path());
  EXPECT_EQ(raw.rows("PRAGMA journal_mode"), QStringList{"wal"});
  // name|declared type, as the client has always declared them; the
  // migration's columns follow the original ones.
  EXPECT_EQ(
      raw.rows("SELECT name, type FROM pragma_table_info('tb_task_records')"),
      (QStringList{"id|INTEGER", "taskname|VARCHAR", "tasktype|INTEGER", "taskmode|INTEGER",
                   "task_savepath|VARCHAR", "task_totallength|LONG", "task_base_fininishedlength|LONG",
                   "completeTime|LONG", "user|VARCHAR", "devicemac|VARCHAR", "column1|VARCHAR",
                   "column2|VARCHAR", "task_uid|VARCHAR", "task_files|LONG", "task_overwrite|INTEGER"}));
  EXPECT_EQ(raw.rows("SELECT name, type FROM pragma_table_info('tb_transfer_records')"),
            (QStringList{"id|INTEGER",
                         "filename|VARCHAR",
                         "fullname|VARCHAR",
                         "fileurl|VARCHAR",
                         "filepath|VARCHAR",
                         "fileSize|VARCHAR",
                         "fileType|VARCHAR",
                         "completeTime|VARCHAR",
                         "fileLength|LONG",
                         "mode|INTEGER",
                         "exist|INTEGER",
                         "progress|REAL",
                         "pid|VARCHAR",
                         "column1|VARCHAR",
                         "column2|VARCHAR",
                         "taskname|VARCHAR",
                         "user|VARCHAR",
                         "devicemac|VARCHAR",
                         "task_savepath|VARCHAR",
                         "file_offset|LONG",
                         "file_validator|VARCHAR",
                         "file_total|LONG",
                         "final_chunk|LONG",
                         "task_uid|VARCHAR"}));
  EXPECT_EQ(raw.rows("SELECT pk FROM pragma_table_info('tb_task_records') WHERE name = 'id'"),
            QStringList{"1"});
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (QStringList{"sqlite_sequence", "tb_task_records", "tb_transfer_records"}));
}

TEST_F(DBManagerTest, WritesTheTaskRowAfterItsFileRowsAndFinishedTasksAlone) {
  {
    DBManager store(path());
    ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("a.jpg", 2), {fileRow("a.jpg", 2)}));
    ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("b.jpg", 3), {fileRow("b.jpg", 3)}));
  }
  RawDb raw(path());
  EXPECT_EQ(
      raw.rows("SELECT taskname, tasktype, taskmode, task_savepath, task_totallength, "
               "task_base_fininishedlength, completeTime, user, devicemac, column1, column2 "
               "FROM tb_task_records ORDER BY id"),
      (QStringList{"a.jpg|0|2|/up|100|10|(null)|alice|SN-1||", "b.jpg|0|3|/up|100|10|(null)|alice|SN-1||"}));
  EXPECT_EQ(
      raw.rows("SELECT filename, fullname, fileurl, filepath, fileSize, fileType, completeTime, fileLength, "
               "mode, exist, progress, pid, column1, column2, taskname, user, devicemac, task_savepath, "
               "file_offset FROM tb_transfer_records"),
      QStringList{
          "a.jpg|file:///tmp/a.jpg|(null)|/up|100 B|coordinate|(null)|100|2|0|0.1|(null)|||a.jpg|alice|"
          "SN-1|/up|10"});
}

// A change of account releases the store's handle: after what was queued,
// the file is closed (the write-ahead log folds back into it and goes), and
// the next use opens it again with every row there.
TEST_F(DBManagerTest, ReleaseClosesTheFileUntilTheNextUse) {
  DBManager store(path());
  ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("a.jpg", 2), {fileRow("a.jpg", 2)}));
  ASSERT_TRUE(QFile::exists(path() + "-wal")) << "open in WAL mode";
  store.release();
  {
    auto afterRelease = store.holdForTesting();  // runs after the release, opens nothing
    EXPECT_FALSE(QFile::exists(path() + "-wal")) << "the last connection closed";
  }
  const auto rows = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_TRUE(QFile::exists(path() + "-wal")) << "open again";
}

TEST_F(DBManagerTest, StoresQuotesAndSqlTextVerbatim) {
  const QString evil = "it's'); DROP TABLE tb_task_records; --\"";
  const RecordScope scope{"o'brien", "SN'1\" OR 1=1"};
  DBManager store(path());
  TaskRecordRow task = taskRow(evil, 2, "/up/'; DELETE FROM tb_transfer_records; --");
  FileRecordRow file = fileRow(evil, 2);
  file.pid = "p'id\"\\x";
  file.fileSize = "1' OR '1'='1";
  file.fileurl = "192.168.1.2:80'";
  ASSERT_TRUE(store.insertTransferRecord(scope, task, {file}));

  const auto read = store.queryTransferRecord(scope, 2);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->at(0).task.taskname, evil);
  EXPECT_EQ(read->at(0).task.savepath, task.savepath);
  ASSERT_EQ(read->at(0).files.size(), 1u);
  EXPECT_EQ(read->at(0).files[0].pid, file.pid);
  EXPECT_EQ(read->at(0).files[0].fileSize, file.fileSize);
  EXPECT_EQ(read->at(0).files[0].fileurl, file.fileurl);
  EXPECT_EQ(read->at(0).files[0].filename, evil);
  // A scope that differs only by the quoted tail sees nothing.
  EXPECT_TRUE(store.queryTransferRecord({"o'brien", "SN'1"}, 2)->empty());
}

TEST_F(DBManagerTest, KeepsRowsOfEachDeviceUserAndFolderApart) {
  const RecordScope otherDevice{"alice", "SN-2"};
  const RecordScope otherUser{"bob", "SN-1"};
  DBManager store(path());
  for (const RecordScope &scope : {m_alice, otherDevice, otherUser})
    ASSERT_TRUE(store.insertTransferRecord(scope, taskRow("same.jpg", 0), {fileRow("same.jpg", 0)}));
  ASSERT_TRUE(
      store.insertTransferRecord(m_alice, taskRow("same.jpg", 0, "/other"), {fileRow("same.jpg", 0)}));

  // Each device and user reads only its own file rows.
  EXPECT_EQ(store.queryTransferRecord(otherDevice, 0)->at(0).files.size(), 1u);
  const auto mine = store.queryTransferRecord(m_alice, 0);
  ASSERT_EQ(mine->size(), 2u);
  EXPECT_EQ(mine->at(0).files.size(), 1u);
  EXPECT_EQ(mine->at(1).files.size(), 1u);

  // Removing one folder's task leaves the same-named task of another folder.
  ASSERT_TRUE(store.deleteTaskRecords({m_alice, 0, uidOf("same.jpg")}));
  const auto left = store.queryTransferRecord(m_alice, 0);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).task.savepath, "/other");
  EXPECT_EQ(left->at(0).files.size(), 1u);

  // Clearing a user's records of a model leaves other devices and users whole.
  ASSERT_TRUE(store.deleteTransferAllRecordsOfuser(m_alice, 0));
  EXPECT_TRUE(store.queryTransferRecord(m_alice, 0)->empty());
  for (const RecordScope &scope : {otherDevice, otherUser}) {
    const auto theirs = store.queryTransferRecord(scope, 0);
    ASSERT_EQ(theirs->size(), 1u);
    EXPECT_EQ(theirs->at(0).files.size(), 1u);
  }
}

TEST_F(DBManagerTest, DeletesOneFileRowAndRewritesTheFinishedLength) {
  DBManager store(path());
  TaskRecordRow task = taskRow("folder", 2);
  task.tasktype = 1;
  ASSERT_TRUE(store.insertTransferRecord(m_alice, task, {fileRow("1", 2), fileRow("2", 2), fileRow("3", 2)}));
  ASSERT_TRUE(store.deleteFileRecord({m_alice, 2, uidOf("folder")}, "1", "file:///tmp/1", 60));
  const auto read = store.queryTransferRecord(m_alice, 2);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->at(0).task.baseFinishedLength, 60);
  ASSERT_EQ(read->at(0).files.size(), 2u);
  EXPECT_EQ(read->at(0).files[0].filename, "2");
  EXPECT_EQ(read->at(0).files[1].filename, "3");
}

TEST_F(DBManagerTest, MergesQueuedProgressAndWritesItBeforeLaterWork) {
  DBManager store(path());
  ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("a", 2), {fileRow("a", 2)}));
  for (int i = 1; i <= 50; ++i) {
    FileProgress p{{m_alice, 2, uidOf("a")}, "a", "file:///tmp/a", i / 100.0, "pid-7", i, i * 2};
    store.updateTransferRecord(p);
  }
  const auto read = store.queryTransferRecord(m_alice, 2);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->at(0).task.baseFinishedLength, 100);
  EXPECT_DOUBLE_EQ(read->at(0).files[0].progress, 0.5);
  EXPECT_EQ(read->at(0).files[0].pid, "pid-7");
  EXPECT_EQ(read->at(0).files[0].offset, 50);
}

// Writers wait for a busy store and lose nothing; only a TryOnce read gives up.
TEST_F(DBManagerTest, WritersWaitForABusyStoreAndOnlyTryOnceReadsGiveUp) {
  DBManager store(path());
  ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("p", 2), {fileRow("p", 2)}));
  std::future<bool> bigInsert;
  {
    const auto hold = store.holdForTesting();
    EXPECT_FALSE(store.queryTransferRecord(m_alice, 2, LockRule::TryOnce));
    // A folder of six files (once refused while busy) and a progress update.
    bigInsert = std::async(std::launch::async, [&] {
      TaskRecordRow folder = taskRow("six", 2);
      folder.tasktype = 1;
      std::vector<FileRecordRow> files;
      for (int i = 0; i < 6; ++i) files.push_back(fileRow(QString::number(i), 2));
      return store.insertTransferRecord(m_alice, folder, files);
    });
    store.updateTransferRecord({{m_alice, 2, uidOf("p")}, "p", "file:///tmp/p", 0.75, "x", 75, 75});
    EXPECT_EQ(bigInsert.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  }
  EXPECT_TRUE(bigInsert.get());
  const auto read = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at(0).files[0].offset, 75);
  EXPECT_EQ(read->at(1).files.size(), 6u);
}

TEST_F(DBManagerTest, RecreateRemovesTheFileAndItsJournalsAndLeavesAnEmptyUsableStore) {
  DBManager store(path());
  ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("a", 2), {fileRow("a", 2)}));
  store.queueTransferRecord(m_alice, taskRow("queued", 3), {});
  ASSERT_TRUE(QFileInfo::exists(path() + "-wal"));
  ASSERT_TRUE(store.recreate());
  EXPECT_FALSE(QFileInfo::exists(path() + ".bad")) << "nothing is set aside";
  EXPECT_TRUE(store.queryTransferRecord(m_alice, 2)->empty());
  EXPECT_TRUE(store.queryTransferRecord(m_alice, 3)->empty())
      << "work queued before it was written, then removed";
  EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("b", 2), {fileRow("b", 2)}));
  EXPECT_EQ(store.queryTransferRecord(m_alice, 2)->size(), 1u);
  // Another handle sees the new file's rows: nothing was written into an unlinked one.
  DBManager other(path());
  EXPECT_EQ(other.queryTransferRecord(m_alice, 2)->size(), 1u);
}

TEST_F(DBManagerTest, MovesAFileThatIsNotADatabaseAsideAndStartsAFreshOne) {
  const QByteArray garbage = QByteArray("this is not a database, it is a shopping list\n").repeated(200);
  for (const QString &existing : {QString(), path() + ".bad"}) {
    if (!existing.isEmpty()) {
      ASSERT_TRUE(QFileInfo::exists(existing));
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(garbage);
    f.close();
    DBManager store(path());
    EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("a", 3), {}));
    EXPECT_EQ(store.queryTransferRecord(m_alice, 3)->size(), 1u);
    EXPECT_FALSE(store.lastOpenError());
  }
  // Both damaged files are kept byte for byte: the first as ".bad", the second next to it.
  for (const QString &kept : {path() + ".bad", path() + ".bad.1"}) {
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(kept);
    EXPECT_EQ(f.readAll(), garbage);
  }
}

// As root no file mode keeps the store out, so a folder stands where the
// database file belongs: SQLite cannot open it (SQLITE_CANTOPEN), as with a
// file the user may not open.
TEST_F(DBManagerTest, ReportsAFileItCannotOpenAndNeverRemovesIt) {
  ASSERT_TRUE(QDir().mkpath(path()));
  QFile keep(path() + "/keep.txt");
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("mine");
  keep.close();

  DBManager store(path());
  EXPECT_FALSE(store.insertTransferRecord(m_alice, taskRow("a", 3), {}));
  EXPECT_FALSE(store.queryTransferRecord(m_alice, 3));
  const auto error = store.lastOpenError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, SQLITE_CANTOPEN);
  EXPECT_TRUE(QFileInfo(path()).isDir());
  EXPECT_TRUE(QFileInfo::exists(path() + "/keep.txt"));
  EXPECT_FALSE(QFileInfo::exists(path() + ".bad"));

  // Once the way is clear the next use opens the file.
  ASSERT_TRUE(QDir(path()).removeRecursively());
  EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("a", 3), {}));
  EXPECT_FALSE(store.lastOpenError());
}

// A file written before rows were scoped: its file rows take the scope of
// their task row, and other devices see none of them.
TEST_F(DBManagerTest, MigratesAnUnscopedFileAndAdoptsItsRows) {
  {
    RawDb raw(path());
    raw.exec(
        "CREATE TABLE IF NOT EXISTS 'tb_task_records' ( id INTEGER PRIMARY KEY AUTOINCREMENT,'taskname' "
        "VARCHAR,'tasktype' INTEGER,'taskmode' INTEGER,'task_savepath' VARCHAR,'task_totallength' "
        "LONG,'task_base_fininishedlength' LONG, 'completeTime' LONG, 'user' VARCHAR,'devicemac' "
        "VARCHAR,'column1' VARCHAR,'column2' VARCHAR)");
    raw.exec(
        "CREATE TABLE IF NOT EXISTS 'tb_transfer_records' ( id INTEGER PRIMARY KEY AUTOINCREMENT,'filename' "
        "VARCHAR,'fullname' VARCHAR,'fileurl' VARCHAR,'filepath' VARCHAR,'fileSize' VARCHAR,'fileType' "
        "VARCHAR,'completeTime' VARCHAR,'fileLength' LONG,'mode' INTEGER,'exist' INTEGER, 'progress' REAL, "
        "'pid' VARCHAR, 'column1' VARCHAR, 'column2' VARCHAR, 'taskname' VARCHAR)");
    raw.exec(
        "INSERT INTO 'tb_task_records' ('taskname', 'tasktype', 'taskmode', "
        "'task_savepath','task_totallength', "
        "'task_base_fininishedlength', 'completeTime', 'column1', 'column2', 'user', 'devicemac') VALUES "
        "('legacy.mov', '0', '2', '/up', '1000', '250', '(null)', '', '', 'alice', 'SN-1')");
    raw.exec(
        "INSERT INTO 'tb_transfer_records' ('filename', 'fullname', 'fileurl', 'filepath','fileSize', "
        "'fileType', "
        "'completeTime', 'fileLength', 'mode', 'exist', 'progress', 'pid','column1','column2','taskname') "
        "VALUES "
        "('legacy.mov', 'file:///tmp/legacy.mov', '(null)', '/up', '1000 B', 'coordinate', '(null)', '1000', "
        "'2', "
        "'0', '0.250000','abc', '', '','legacy.mov' )");
  }
  DBManager store(path());
  const auto mine = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ(mine->at(0).task.baseFinishedLength, 250);
  ASSERT_EQ(mine->at(0).files.size(), 1u);
  EXPECT_EQ(mine->at(0).files[0].pid, "abc");
  EXPECT_FALSE(mine->at(0).files[0].offset);
  EXPECT_TRUE(store.queryTransferRecord({"alice", "SN-2"}, 2)->empty());
  store.flush();
  EXPECT_EQ(RawDb(path()).rows("PRAGMA user_version"), QStringList{"5"});
}

// A store an older client wrote to after this one had made it version 4
// (the user went back to it for a while): its rows name no task id. At the
// next start they get ids as rows from before did: the task has its file,
// is counted, and can be finished and removed by its id.
// A store an earlier build salvaged: the task rows it lost left their file
// rows behind, as that build did not settle them. The next start makes
// their tasks again once, says so, and no later start looks again.
TEST_F(DBManagerTest, FileRowsAnEarlierSalvageLeftMakeTheirTasksAgainOnce) {
  {
    DBManager store(path());
    ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("kept.mov", 2), {fileRow("kept.mov", 2)}));
    ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("lost.mov", 2), {fileRow("lost.mov", 2)}));
  }
  {
    RawDb raw(path());
    raw.exec("DELETE FROM tb_task_records WHERE taskname = 'lost.mov'");
    // A bare row: nothing to make a task of.
    raw.exec("INSERT INTO tb_transfer_records (filename, mode, task_uid) VALUES ('bare', 2, 'nobody')");
    raw.exec("PRAGMA user_version = 4");
  }
  const char *orphans =
      "SELECT count(*) FROM tb_transfer_records f WHERE NOT EXISTS (SELECT 1 FROM tb_task_records t WHERE "
      "t.task_uid = f.task_uid AND t.taskmode = f.mode)";
  std::vector<StoreDamage> told;
  for (int start = 0; start < 2; ++start) {
    DBManager store(path());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    const auto tasks = store.queryTransferRecord(m_alice, 2);
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 2u);
    for (const StoredTask &t : *tasks) {
      SCOPED_TRACE(t.task.taskname.toStdString());
      EXPECT_EQ(t.task.rebuilt, t.task.taskname == "lost.mov");
      EXPECT_EQ(t.files.size(), 1u);
    }
    store.flush();
  }
  EXPECT_EQ(RawDb(path()).rows(orphans), QStringList{"0"});
  EXPECT_EQ(RawDb(path()).rows("PRAGMA user_version"), QStringList{"5"});
  ASSERT_EQ(told.size(), 1u) << "told once, at the first start only";
  EXPECT_TRUE(told[0].leftByEarlierSalvage);
  EXPECT_EQ(told[0].rebuiltTasks, 1);
  EXPECT_EQ(told[0].lostFiles, 1);
}

TEST_F(DBManagerTest, RowsAnOlderClientWroteIntoANewerStoreJoinTheirTasks) {
  {
    DBManager store(path());
    ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("newer.mov", 2), {fileRow("newer.mov", 2)}));
  }
  {
    RawDb raw(path());
    ASSERT_EQ(raw.rows("PRAGMA user_version"), QStringList{"5"});
    // As version 3 of the client writes them.
    raw.exec(
        "INSERT INTO 'tb_transfer_records' ('filename', 'fullname', 'fileurl', 'filepath', 'fileSize', "
        "'fileType', 'completeTime', 'fileLength', 'mode', 'exist', 'progress', 'pid', 'column1', 'column2', "
        "'taskname', 'user', 'devicemac', 'task_savepath', 'file_offset', 'file_validator', 'file_total', "
        "'final_chunk') VALUES ('older.mov', 'file:///tmp/older.mov', '(null)', '/up', '100 B', "
        "'coordinate', "
        "'(null)', 100, 2, 0, 0.0, '(null)', '', '', 'older.mov', 'alice', 'SN-1', '/up', 0, NULL, NULL, "
        "NULL)");
    raw.exec(
        "INSERT INTO 'tb_task_records' ('taskname', 'tasktype', 'taskmode', 'task_savepath', "
        "'task_totallength', 'task_base_fininishedlength', 'completeTime', 'column1', 'column2', 'user', "
        "'devicemac') VALUES ('older.mov', 0, 2, '/up', 100, 0, '(null)', '', '', 'alice', 'SN-1')");
  }
  DBManager store(path());
  const auto read = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  const StoredTask &older = read->at(1);
  ASSERT_EQ(older.task.taskname, "older.mov");
  EXPECT_FALSE(older.task.uid.isEmpty());
  ASSERT_EQ(older.files.size(), 1u);
  EXPECT_EQ(older.files[0].fullname, "file:///tmp/older.mov");
  EXPECT_EQ(older.task.fileCount, 1);
  ASSERT_TRUE(store.deleteTaskRecords({m_alice, 2, older.task.uid}));
  const auto left = store.queryTransferRecord(m_alice, 2);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).task.taskname, "newer.mov");
  EXPECT_EQ(left->at(0).files.size(), 1u);
  EXPECT_EQ(RawDb(path()).rows("SELECT count(*) FROM tb_transfer_records"), QStringList{"1"});
}

// A file of version 1 (rows scoped, exact offsets, no partial file's origin)
// gains the origin's columns; its rows read back without one, and an origin
// kept later reads back as written.
TEST_F(DBManagerTest, MigratesAVersionOneFileAndKeepsPartialOrigins) {
  {
    DBManager store(path());
    ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("d.bin", 0), {fileRow("d.bin", 0)}));
  }
  {
    // The same file as version 1 wrote it.
    RawDb raw(path());
    dropVersionFourColumns(raw);
    raw.exec("ALTER TABLE tb_transfer_records DROP COLUMN file_validator");
    raw.exec("ALTER TABLE tb_transfer_records DROP COLUMN file_total");
    raw.exec("ALTER TABLE tb_transfer_records DROP COLUMN final_chunk");
    raw.exec("PRAGMA user_version = 1");
  }
  DBManager store(path());
  auto read = store.queryTransferRecord(m_alice, 0);
  ASSERT_TRUE(read && read->size() == 1 && read->at(0).files.size() == 1);
  EXPECT_EQ(read->at(0).files[0].offset, 10);
  EXPECT_FALSE(read->at(0).files[0].validator);
  EXPECT_FALSE(read->at(0).files[0].total);
  EXPECT_EQ(RawDb(path()).rows("PRAGMA user_version"), QStringList{"5"});

  const TaskKey key{m_alice, 0, read->at(0).task.uid};
  ASSERT_TRUE(store.keepPartialOrigin(key, "d.bin", "file:///tmp/d.bin", QStringLiteral("\"e-1\""), 4096));
  read = store.queryTransferRecord(m_alice, 0);
  ASSERT_TRUE(read && read->size() == 1 && read->at(0).files.size() == 1);
  EXPECT_EQ(read->at(0).files[0].validator, QStringLiteral("\"e-1\""));
  EXPECT_EQ(read->at(0).files[0].total, 4096);
  // Progress leaves the origin alone; a forgotten origin reads back as none.
  store.updateTransferRecord({key, "d.bin", "file:///tmp/d.bin", 0.5, kNoValueText, 2048, 0});
  ASSERT_TRUE(store.keepPartialOrigin({m_alice, 0, QStringLiteral("another task")}, "d.bin",
                                      "file:///tmp/d.bin", std::nullopt, std::nullopt));
  read = store.queryTransferRecord(m_alice, 0);
  EXPECT_EQ(read->at(0).files[0].offset, 2048);
  EXPECT_EQ(read->at(0).files[0].validator, QStringLiteral("\"e-1\""));
  ASSERT_TRUE(store.keepPartialOrigin(key, "d.bin", "file:///tmp/d.bin", std::nullopt, std::nullopt));
  read = store.queryTransferRecord(m_alice, 0);
  EXPECT_FALSE(read->at(0).files[0].validator);
  EXPECT_FALSE(read->at(0).files[0].total);
}

// A file of version 2 gains the column of an upload's last chunk; its rows
// read back without one. One kept later reads back until progress clears
// it, and a row inserted with one keeps it.
TEST_F(DBManagerTest, MigratesAVersionTwoFileAndKeepsAnUploadsLastChunk) {
  {
    DBManager store(path());
    ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("u.bin", 2), {fileRow("u.bin", 2)}));
  }
  {
    RawDb raw(path());
    dropVersionFourColumns(raw);
    raw.exec("ALTER TABLE tb_transfer_records DROP COLUMN final_chunk");
    raw.exec("PRAGMA user_version = 2");
  }
  DBManager store(path());
  auto read = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(read && read->size() == 1 && read->at(0).files.size() == 1);
  EXPECT_EQ(read->at(0).files[0].offset, 10);
  EXPECT_FALSE(read->at(0).files[0].finalChunk);
  EXPECT_EQ(RawDb(path()).rows("PRAGMA user_version"), QStringList{"5"});

  const TaskKey key{m_alice, 2, read->at(0).task.uid};
  ASSERT_EQ(store.keepFinalChunks({{key, "u.bin", "file:///tmp/u.bin", 64, std::nullopt}}),
            std::vector<bool>{true});
  read = store.queryTransferRecord(m_alice, 2);
  EXPECT_EQ(read->at(0).files[0].finalChunk, 64);
  // Progress carries it as it is: kept, then cleared.
  FileProgress progress{key, "u.bin", "file:///tmp/u.bin", 0.5, "p-1", 64, 64, 64};
  store.updateTransferRecord(progress);
  store.flush();
  EXPECT_EQ(store.queryTransferRecord(m_alice, 2)->at(0).files[0].finalChunk, 64);
  progress.offset = 100;
  progress.finalChunk = std::nullopt;
  store.updateTransferRecord(progress);
  store.flush();
  read = store.queryTransferRecord(m_alice, 2);
  EXPECT_EQ(read->at(0).files[0].offset, 100);
  EXPECT_FALSE(read->at(0).files[0].finalChunk);

  FileRecordRow out = fileRow("v.bin", 2);
  out.finalChunk = 0;
  ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow("v.bin", 2), {out}));
  read = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(read && read->size() == 2);
  for (const StoredTask &t : *read)
    EXPECT_EQ(t.files.at(0).finalChunk, t.task.taskname == "v.bin" ? std::optional<qint64>(0) : std::nullopt);
}

// ---- Damage ---------------------------------------------------------------

// What of a damaged file still reads: the name of every task row and file
// row that a look-up by its id still gives, read with a connection of the
// test's own.
struct Readable {
  QStringList tasks, files;
};
Readable stillReads(const QString &path, qint64 maxId) {
  Readable out;
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (const auto &[sql, list] :
       {std::pair{"SELECT taskname FROM tb_task_records WHERE id = ?", &out.tasks},
        std::pair{"SELECT filename FROM tb_transfer_records WHERE id = ?", &out.files}}) {
    for (qint64 id = 1; id <= maxId; ++id) {
      sqlite3_stmt *stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) continue;
      sqlite3_bind_int64(stmt, 1, id);
      if (sqlite3_step(stmt) == SQLITE_ROW)
        *list << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
      sqlite3_finalize(stmt);
    }
  }
  sqlite3_close(db);
  out.tasks.sort();
  out.files.sort();
  return out;
}

// What the store answers for the scope: task and file names, sorted.
Readable answered(DBManager &store, const RecordScope &scope) {
  Readable out;
  for (const qint32 model : {2, 3}) {
    const auto tasks = store.queryTransferRecord(scope, model);
    if (!tasks) continue;
    for (const StoredTask &t : *tasks) {
      out.tasks << t.task.taskname;
      for (const FileRecordRow &f : t.files) out.files << f.filename;
    }
  }
  out.tasks.sort();
  out.files.sort();
  return out;
}

// The names one list has and the other has not, for failure messages.
std::string difference(const QStringList &a, const QStringList &b) {
  QStringList onlyA, onlyB;
  for (const QString &x : a)
    if (!b.contains(x)) onlyA << x;
  for (const QString &x : b)
    if (!a.contains(x)) onlyB << x;
  return ("only in the first: " + onlyA.join(' ') + "; only in the second: " + onlyB.join(' ')).toStdString();
}

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAt(const QString &path, qint64 offset, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.seek(offset));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The same bytes every run.
QByteArray garbageBytes(qsizetype n) {
  QByteArray out(n, '\0');
  quint32 x = 2463534242u;
  for (char &c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return out;
}

// A leaf page of the file table in the middle of the file, by the page
// table SQLite itself keeps.
qint64 middleFileLeaf(const QString &path) {
  RawDb raw(path);
  const QStringList pages = raw.rows(
      "SELECT pageno FROM dbstat WHERE name = 'tb_transfer_records' AND pagetype = 'leaf' ORDER BY pageno");
  return pages.isEmpty() ? -1 : pages.at(pages.size() / 2).toLongLong();
}

qint64 pagesOf(const QString &path) {
  return QFileInfo(path).size() / 4096;
}

// The names of the rows on the leaf pages numbered up to lastPage: the rows
// of each table in id order, dealt to its leaves in key order as SQLite's
// page table counts their cells.
Readable rowsOnLeavesUpTo(const QString &path, qint64 lastPage) {
  RawDb raw(path);
  Readable out;
  for (const auto &[table, column, list] : {std::tuple{"tb_task_records", "taskname", &out.tasks},
                                            std::tuple{"tb_transfer_records", "filename", &out.files}}) {
    const QStringList leaves =
        raw.rows(QStringLiteral(
                     "SELECT pageno, ncell FROM dbstat WHERE name = '%1' AND pagetype = 'leaf' ORDER BY path")
                     .arg(QLatin1String(table))
                     .toUtf8()
                     .constData());
    const QStringList names = raw.rows(QStringLiteral("SELECT %1 FROM %2 ORDER BY id")
                                           .arg(QLatin1String(column), QLatin1String(table))
                                           .toUtf8()
                                           .constData());
    qsizetype next = 0;
    for (const QString &leaf : leaves) {
      const qint64 page = leaf.section('|', 0, 0).toLongLong();
      const qsizetype cells = leaf.section('|', 1, 1).toLongLong();
      if (page <= lastPage) *list << names.mid(next, cells);
      next += cells;
    }
    EXPECT_EQ(next, names.size()) << table;
  }
  out.tasks.sort();
  out.files.sort();
  return out;
}

// The root page of the file table, when it is an interior page.
qint64 fileTableRoot(const QString &path) {
  RawDb raw(path);
  const QStringList root = raw.rows(
      "SELECT s.rootpage FROM sqlite_schema s JOIN dbstat d ON d.pageno = s.rootpage "
      "WHERE s.name = 'tb_transfer_records' AND d.pagetype = 'internal'");
  return root.size() == 1 ? root.first().toLongLong() : -1;
}

// What DBManagerDamageTest::fill() writes: unfinished tasks with their
// files, and finished ones.
constexpr int kDamageTasks = 200;
constexpr int kDamageFilesPerTask = 3;

// Every task and file name fill() wrote.
Readable everything() {
  Readable all;
  for (int i = 0; i < kDamageTasks; ++i) {
    const QString name = QStringLiteral("task-%1").arg(i, 3, 10, QLatin1Char('0'));
    all.tasks << name << name + "-done";
    for (int f = 0; f < kDamageFilesPerTask; ++f) all.files << QStringLiteral("%1-file-%2").arg(name).arg(f);
  }
  all.tasks.sort();
  all.files.sort();
  return all;
}

class DBManagerDamageTest : public DBManagerTest {
 protected:
  static constexpr int kTasks = kDamageTasks;
  static constexpr int kFilesPerTask = kDamageFilesPerTask;

  // Garbles the root page of the table (an interior page), so that its rows
  // are left to the salvage's page scan.
  void garbleTableRoot(const char *table) {
    const QStringList root = RawDb(path()).rows(
        QStringLiteral("SELECT s.rootpage FROM sqlite_schema s JOIN dbstat d ON d.pageno = s.rootpage "
                       "WHERE s.name = '%1' AND d.pagetype = 'internal'")
            .arg(QLatin1String(table))
            .toUtf8()
            .constData());
    ASSERT_EQ(root.size(), 1) << table;
    writeAt(path(), (root.first().toLongLong() - 1) * 4096, garbageBytes(4096));
  }
  void garbleTaskTableRoot() { garbleTableRoot("tb_task_records"); }
  // The store's folder emptied, then the store alone written back as `bytes`.
  void onlyTheStore(const QByteArray &bytes) {
    QDir folder(m_dir.path());
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) ASSERT_TRUE(folder.remove(name));
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  // Unfinished tasks with their files, and finished ones, then the store is
  // closed (its journal folded into the file).
  void fill() {
    DBManager store(path());
    for (int i = 0; i < kTasks; ++i) {
      const QString name = QStringLiteral("task-%1").arg(i, 3, 10, QLatin1Char('0'));
      std::vector<FileRecordRow> files;
      for (int f = 0; f < kFilesPerTask; ++f)
        files.push_back(fileRow(QStringLiteral("%1-file-%2").arg(name).arg(f), 2));
      ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow(name, 2), files));
      ASSERT_TRUE(store.insertTransferRecord(m_alice, taskRow(name + "-done", 3), {}));
    }
  }
  static qint64 maxId() { return kTasks * kFilesPerTask; }

  // Opens the store (which finds the damage), and checks that it kept
  // exactly what still reads, logged it once, told the handler once, kept
  // the damaged file aside and writes lasting records again.
  void expectSalvaged(const Readable &readable, const QByteArray &damagedBytes,
                      const std::function<Readable(DBManager &)> &firstUse) {
    testkit::LogCapture log;
    std::vector<StoreDamage> told;
    {
      DBManager store(path());
      store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
      const Readable got = firstUse(store);
      // A file row whose task row was lost makes its task again.
      QStringList tasks = readable.tasks;
      for (const QString &file : readable.files)
        if (!tasks.contains(file.section(QStringLiteral("-file-"), 0, 0)))
          tasks << file.section(QStringLiteral("-file-"), 0, 0);
      tasks.sort();
      EXPECT_TRUE(got.tasks == tasks) << difference(got.tasks, tasks);
      EXPECT_TRUE(got.files == readable.files) << difference(got.files, readable.files);
      ASSERT_EQ(told.size(), 1u) << "the user is told once";
      EXPECT_EQ(told[0].keptTasks, readable.tasks.size());
      EXPECT_EQ(told[0].rebuiltTasks, tasks.size() - readable.tasks.size());
      // The files a kept task counts and does not hold are lost (a rebuilt
      // task's count went with its row).
      qint64 lostFiles = 0;
      for (const QString &task : readable.tasks)
        if (!task.endsWith(QLatin1String("-done")))
          lostFiles += kFilesPerTask - readable.files.filter(task + QStringLiteral("-file-")).size();
      EXPECT_EQ(told[0].lostFiles, lostFiles);
      EXPECT_FALSE(told[0].lostFilesAtLeast);
      EXPECT_EQ(told[0].keptFiles, readable.files.size());
      EXPECT_EQ(told[0].setAside, path() + ".bad");
      // A task written now lasts.
      EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("after", 3), {}));
    }
    const QStringList damageLines = log.lines().filter(QStringLiteral("transfer store damaged"));
    ASSERT_EQ(damageLines.size(), 1) << log.all().toStdString();
    EXPECT_TRUE(damageLines[0].contains(QStringLiteral("kept %1 task rows and %2 file rows")
                                            .arg(readable.tasks.size())
                                            .arg(readable.files.size())))
        << damageLines[0].toStdString();
    const bool lostSome = readable.tasks.size() < 2 * kTasks || readable.files.size() < maxId();
    EXPECT_EQ(damageLines[0].contains(QLatin1String("unreadable: nothing")), !lostSome)
        << damageLines[0].toStdString();
    EXPECT_EQ(readAll(path() + ".bad"), damagedBytes) << "the damaged file is kept as it was";
    EXPECT_EQ(RawDb(path()).rows("PRAGMA quick_check"), QStringList{"ok"});
    DBManager reopened(path());
    EXPECT_TRUE(answered(reopened, m_alice).tasks.contains(QStringLiteral("after")))
        << "gone after a restart";
  }
};

struct DamageCase {
  const char *name;
  std::function<void(const QString &path)> damage;
  bool lostSome;
  // What comes back, read from the sound file before the damage: the rows on
  // the leaf pages the damage leaves intact, those that no look-up by id
  // reads included. Nothing: what a look-up by id still reads afterwards.
  std::function<Readable(const QString &path)> keptOf;
};

class DBManagerDamageTableTest : public DBManagerDamageTest,
                                 public ::testing::WithParamInterface<DamageCase> {};

// A file damaged at open: what still reads moves to a fresh store.
TEST_P(DBManagerDamageTableTest, KeepsEveryRowThatStillReadsAndLogsTheLoss) {
  const DamageCase &c = GetParam();
  fill();
  const std::optional<Readable> kept = c.keptOf ? std::optional<Readable>(c.keptOf(path())) : std::nullopt;
  c.damage(path());
  const QByteArray damaged = readAll(path());
  const Readable readable = stillReads(path(), maxId());
  EXPECT_EQ(readable.tasks.size() < 2 * kTasks || readable.files.size() < maxId(), c.lostSome);
  expectSalvaged(kept ? *kept : readable, damaged,
                 [this](DBManager &store) { return answered(store, m_alice); });
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DBManagerDamageTableTest,
    ::testing::Values(
        DamageCase{"GarbageMidFile",
                   [](const QString &path) {
                     const qint64 page = middleFileLeaf(path);
                     ASSERT_GT(page, 1);
                     writeAt(path, (page - 1) * 4096, garbageBytes(4096));
                   },
                   true, nullptr},
        // A leaf of the task table: the file rows of its tasks are whole,
        // and make their tasks again.
        DamageCase{"GarbageTaskTableLeaf",
                   [](const QString &path) {
                     const QStringList pages = RawDb(path).rows(
                         "SELECT pageno FROM dbstat WHERE name = 'tb_task_records' AND pagetype = 'leaf' "
                         "ORDER BY path");
                     ASSERT_GT(pages.size(), 2);
                     writeAt(path, (pages.at(pages.size() / 2).toLongLong() - 1) * 4096, garbageBytes(4096));
                   },
                   true, nullptr},
        // SQLite reads nothing of it; the leaf pages of the
        // first half are whole.
        DamageCase{"TruncatedAtHalf",
                   [](const QString &path) {
                     QFile f(path);
                     ASSERT_TRUE(f.resize(pagesOf(path) / 2 * 4096));
                   },
                   true, [](const QString &path) { return rowsOnLeavesUpTo(path, pagesOf(path) / 2); }},
        DamageCase{"GarbageHeader", [](const QString &path) { writeAt(path, 0, garbageBytes(100)); }, true,
                   [](const QString &) { return everything(); }},
        // The file table's root: an interior page above every
        // one of its leaves, so no seek reads a file row.
        DamageCase{"GarbageInteriorPage",
                   [](const QString &path) {
                     const qint64 page = fileTableRoot(path);
                     ASSERT_GT(page, 1);
                     writeAt(path, (page - 1) * 4096, garbageBytes(4096));
                   },
                   true, [](const QString &) { return everything(); }}),
    [](const auto &info) { return std::string(info.param.name); });

// Damage that a later statement meets (the file was sound at open) is
// salvaged the same way, and the statement answers from the fresh store.
TEST_F(DBManagerDamageTest, DamageALaterQueryMeetsIsSalvagedAndTheQueryAnswers) {
  fill();
  std::unique_ptr<DBManager> store = std::make_unique<DBManager>(path());
  store->flush();
  {
    // Another connection writes and folds its journal into the file, so the
    // store's connection reads the file afresh from now on.
    RawDb raw(path());
    raw.exec("UPDATE tb_task_records SET column1 = 'x' WHERE id = 1");
    raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const qint64 page = middleFileLeaf(path());
  ASSERT_GT(page, 1);
  writeAt(path(), (page - 1) * 4096, garbageBytes(4096));
  const QByteArray damaged = readAll(path());
  const Readable readable = stillReads(path(), maxId());
  ASSERT_LT(readable.files.size(), maxId());
  testkit::LogCapture log;
  std::vector<StoreDamage> told;
  store->setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
  const Readable got = answered(*store, m_alice);
  EXPECT_TRUE(got.tasks == readable.tasks) << difference(got.tasks, readable.tasks);
  EXPECT_TRUE(got.files == readable.files) << difference(got.files, readable.files);
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(log.lines().filter(QStringLiteral("transfer store damaged")).size(), 1);
  store.reset();
  EXPECT_EQ(readAll(path() + ".bad"), damaged);
  EXPECT_EQ(RawDb(path()).rows("PRAGMA quick_check"), QStringList{"ok"});
}

// A task made again from its file rows is listed as such until it moves
// again (the user retried it): its progress ends the mark for good, so a
// later start lists it as any task. One not retried keeps its mark.
TEST_F(DBManagerDamageTest, ARebuiltTaskThatMovesAgainIsNoLongerMarkedRebuilt) {
  fill();
  const QStringList pages = RawDb(path()).rows(
      "SELECT pageno FROM dbstat WHERE name = 'tb_task_records' AND pagetype = 'leaf' ORDER BY path");
  ASSERT_GT(pages.size(), 2);
  writeAt(path(), (pages.at(pages.size() / 2).toLongLong() - 1) * 4096, garbageBytes(4096));
  const auto rebuiltOf = [&](DBManager &store) {
    std::vector<StoredTask> out;
    const auto tasks = store.queryTransferRecord(m_alice, 2);
    if (tasks)
      for (const StoredTask &t : *tasks)
        if (t.task.rebuilt) out.push_back(t);
    return out;
  };
  QString retried, untouched;
  {
    DBManager store(path());
    const std::vector<StoredTask> rebuilt = rebuiltOf(store);
    ASSERT_GE(rebuilt.size(), 2u) << "the damage lost task rows whose file rows read";
    const StoredTask &task = rebuilt[0];
    ASSERT_FALSE(task.files.empty());
    retried = task.task.uid;
    untouched = rebuilt[1].task.uid;
    const FileRecordRow &file = task.files[0];
    store.updateTransferRecord({{m_alice, 2, retried},
                                file.filename,
                                file.fullname,
                                0.5,
                                kNoValueText,
                                50,
                                task.task.baseFinishedLength + 40});
    store.flush();
  }
  DBManager reopened(path());
  const auto tasks = reopened.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(tasks);
  int seen = 0;
  for (const StoredTask &t : *tasks) {
    if (t.task.uid == retried) {
      ++seen;
      EXPECT_FALSE(t.task.rebuilt) << "a retried task is listed rebuilt again at the next start";
    } else if (t.task.uid == untouched) {
      ++seen;
      EXPECT_TRUE(t.task.rebuilt);
    }
  }
  EXPECT_EQ(seen, 2);
}

// Files built to make their salvage cost far more than their size (1 MiB,
// one leaf page whose pointers all name one cell of a million columns, or
// a million columns ending in a blob, over an overflow chain through the
// rest of the file): the salvage ends, the file is set aside as it was and
// the store opens empty, so the client starts.
struct HostileFileCase {
  const char *name;
  int pointers;
  damaged::Payload payload;
};

class DBManagerHostileFileTest : public DBManagerTest,
                                 public ::testing::WithParamInterface<HostileFileCase> {};

TEST_P(DBManagerHostileFileTest, IsSetAsideAndTheStoreOpens) {
  const HostileFileCase &c = GetParam();
  const QByteArray hostile = damaged::sharedChainFile(256, 1, c.pointers, c.payload);
  {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(hostile);
  }
  std::vector<StoreDamage> told;
  {
    DBManager store(path());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("after", 3), {}));
    EXPECT_FALSE(store.lastOpenError());
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].keptTasks + told[0].keptFiles, 0);
  EXPECT_FALSE(told[0].cutShort);
  EXPECT_EQ(readAll(path() + ".bad"), hostile);
  DBManager reopened(path());
  EXPECT_EQ(answered(reopened, m_alice).tasks, QStringList{"after"});
}

INSTANTIATE_TEST_SUITE_P(Hostile, DBManagerHostileFileTest,
                         ::testing::Values(HostileFileCase{"FortyPointers", 40, damaged::Payload::Columns},
                                           HostileFileCase{"FifteenHundredPointers", 1500,
                                                           damaged::Payload::Columns},
                                           HostileFileCase{"FifteenHundredPointersBlobTyped", 1500,
                                                           damaged::Payload::ColumnsEndingInBlob}),
                         [](const auto &info) { return std::string(info.param.name); });

// A file whose header does not read: every seek by id fails and no highest
// id is known. When the seeks' share of the time runs out before they give
// up (sooner on a slow or loaded machine), the tables' extent is still left
// to the page scan: every row comes back, and no id the file never held is
// named unreadable or left for a later start.
TEST_F(DBManagerDamageTest, SeeksCutShortOnAFileThatDoesNotOpenNameNoIdItNeverHeld) {
  fill();
  writeAt(path(), 0, garbageBytes(100));
  SalvageLimits limits;
  limits.maxMillis = 30000;
  // Two milliseconds a look: each table's seeks have 5,000 looks, fewer
  // than the ids they step through before they give up.
  limits.clock = [now = qint64(0)]() mutable { return now += 2; };
  testkit::LogCapture log;
  {
    DBManager store(path(), limits);
    const Readable got = answered(store, m_alice);
    EXPECT_EQ(got.tasks.size(), 2 * kTasks);
    EXPECT_EQ(got.files.size(), maxId());
  }
  const QStringList lines = log.lines().filter(QStringLiteral("transfer store damaged"));
  ASSERT_EQ(lines.size(), 1) << log.all().toStdString();
  EXPECT_TRUE(lines[0].contains(QLatin1String("unreadable: nothing"))) << lines[0].toStdString();
  EXPECT_FALSE(QFile::exists(path() + ".bad" + DBManager::kUnreadSuffix)) << "nothing left for a later start";
}

// A salvage past its limits stops with what it has kept: the damaged file is
// set aside as it was, the user is told that records were not read, and the
// store opens and keeps what is written next. The file table's root is
// damaged, so its rows come only from the leaf scan.
struct LimitCase {
  const char *name;
  std::function<SalvageLimits()> limits;
  // What comes back of the 400 task rows (all read by a seek) and 600 file
  // rows (none does): at least and at most.
  std::pair<qint64, qint64> tasks, files;
};

class DBManagerLimitTest : public DBManagerDamageTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DBManagerLimitTest, StopsWithWhatItHasAndTheStoreOpens) {
  const LimitCase &c = GetParam();
  fill();
  const qint64 root = fileTableRoot(path());
  ASSERT_GT(root, 1);
  writeAt(path(), (root - 1) * 4096, garbageBytes(4096));
  const QByteArray damaged = readAll(path());
  testkit::LogCapture log;
  std::vector<StoreDamage> told;
  {
    DBManager store(path(), c.limits());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    const Readable got = answered(store, m_alice);
    EXPECT_FALSE(store.lastOpenError());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].cutShort);
    EXPECT_GE(told[0].unreadableRuns, 1);
    EXPECT_GT(told[0].unreadRows, 0) << "the user is told how many records were not read";
    EXPECT_FALSE(told[0].resumed);
    EXPECT_EQ(told[0].keptTasks, got.tasks.size());
    EXPECT_EQ(told[0].keptFiles, got.files.size());
    EXPECT_GE(got.tasks.size(), c.tasks.first);
    EXPECT_LE(got.tasks.size(), c.tasks.second);
    EXPECT_GE(got.files.size(), c.files.first);
    EXPECT_LE(got.files.size(), c.files.second);
    EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("after", 3), {}));
  }
  const QStringList lines = log.lines().filter(QStringLiteral("transfer store damaged"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(QLatin1String("stopped at its limit"))) << lines[0].toStdString();
  EXPECT_EQ(readAll(path() + ".bad"), damaged);
  DBManager reopened(path());
  EXPECT_TRUE(answered(reopened, m_alice).tasks.contains(QStringLiteral("after")));
}

INSTANTIATE_TEST_SUITE_P(Limits, DBManagerLimitTest,
                         ::testing::Values(
                             // A clock that moves on a millisecond each time it is read: the time
                             // runs out among the task rows' seeks, and the file table still has
                             // its share (its rows come from the leaf pages, in the last one).
                             LimitCase{"Time",
                                       [] {
                                         SalvageLimits l;
                                         l.maxMillis = kDamageTasks;
                                         l.clock = [now = qint64(0)]() mutable { return now++; };
                                         return l;
                                       },
                                       {1, 2 * kDamageTasks - 1},
                                       {1, kDamageTasks *kDamageFilesPerTask - 1}},
                             // A clock already past the limit at the first look: nothing is kept,
                             // and the store opens all the same.
                             LimitCase{"TimeGoneAtOnce",
                                       [] {
                                         SalvageLimits l;
                                         l.maxMillis = 10;
                                         l.clock = [now = qint64(0)]() mutable {
                                           return std::exchange(now, 1000);
                                         };
                                         return l;
                                       },
                                       {0, 0},
                                       {0, 0}}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a salvage did not reach in its time stays noted beside the file set
// aside, and the next start reads it into the store: every row comes back
// but the task the user removed meanwhile, new rows keep ids of their own,
// and once all is read the note goes (the file set aside stays). A start
// that finds the file set aside removed forgets the note, and so does
// clearing the records.
TEST_F(DBManagerDamageTest, WhatASalvageDidNotReachIsReadAtALaterStart) {
  fill();
  const qint64 root = fileTableRoot(path());
  ASSERT_GT(root, 1);
  writeAt(path(), (root - 1) * 4096, garbageBytes(4096));
  const QByteArray damaged = readAll(path());
  const QString note = path() + ".bad" + DBManager::kUnreadSuffix;
  SalvageLimits stepping;
  stepping.maxMillis = kTasks;
  stepping.clock = [now = qint64(0)]() mutable { return now++; };
  QString removed;
  {
    std::vector<StoreDamage> told;
    DBManager store(path(), stepping);
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    const Readable first = answered(store, m_alice);
    ASSERT_EQ(told.size(), 1u);
    ASSERT_TRUE(told[0].cutShort);
    EXPECT_GT(told[0].unreadRows, 0);
    ASSERT_FALSE(first.tasks.isEmpty());
    ASSERT_LT(first.tasks.size() + first.files.size(), 2 * kTasks + maxId());
    removed = first.tasks.first();
    EXPECT_TRUE(store.deleteTaskRecords(TaskKey{m_alice, removed.endsWith("-done") ? 3 : 2, uidOf(removed)}));
    EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("after", 3), {}));
  }
  EXPECT_TRUE(QFileInfo::exists(note));
  EXPECT_EQ(readAll(path() + ".bad"), damaged);
  {
    std::vector<StoreDamage> told;
    DBManager store(path());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    const Readable got = answered(store, m_alice);
    ASSERT_EQ(told.size(), 1u) << "the later round is told too";
    EXPECT_TRUE(told[0].resumed);
    EXPECT_FALSE(told[0].cutShort);
    EXPECT_EQ(told[0].setAside, path() + ".bad");
    EXPECT_GT(told[0].keptTasks + told[0].keptFiles, 0);
    Readable expected = everything();
    expected.tasks.removeAll(removed);
    expected.tasks << "after";
    expected.tasks.sort();
    QStringList files;
    for (const QString &file : expected.files)
      if (expected.tasks.contains(file.section(QStringLiteral("-file-"), 0, 0))) files << file;
    EXPECT_TRUE(got.tasks == expected.tasks) << difference(got.tasks, expected.tasks);
    EXPECT_TRUE(got.files == files) << difference(got.files, files);
    EXPECT_EQ(RawDb(path()).rows("SELECT count(*) FROM tb_task_records WHERE taskname = 'after'"),
              QStringList{"1"});
  }
  EXPECT_FALSE(QFileInfo::exists(note)) << "all is read";
  EXPECT_TRUE(QFileInfo::exists(path() + ".bad"));
  {
    std::vector<StoreDamage> told;
    DBManager store(path());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    store.flush();
    EXPECT_TRUE(told.empty());
  }
  // A note whose file was removed is forgotten.
  ASSERT_TRUE(QFile::copy(path() + ".bad", path() + ".bad.7"));
  {
    QFile f(path() + ".bad.7" + DBManager::kUnreadSuffix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("tb_task_records 1 5\n");
  }
  ASSERT_TRUE(QFile::remove(path() + ".bad.7"));
  {
    std::vector<StoreDamage> told;
    DBManager store(path());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    store.flush();
    EXPECT_TRUE(told.empty());
  }
  EXPECT_FALSE(QFileInfo::exists(path() + ".bad.7" + DBManager::kUnreadSuffix));
  // Records the user clears are not read back later.
  {
    DBManager store(path());
    store.flush();
    QFile f(path() + ".bad" + DBManager::kUnreadSuffix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("tb_task_records 1 5\n");
    f.close();
    EXPECT_TRUE(store.deleteTransferAllRecords());
  }
  EXPECT_FALSE(QFileInfo::exists(note));
}

// Every rename of a salvage is on the disk (its folder synced after it)
// before the step that relies on it: the plan (and the fresh store it
// names, its bytes too) before any file moves, the moves and the note
// before the plan goes, and a later round's note before that round is done.
// A salvage that reads everything writes no note, whose own sync would
// cover the moves: their folder is synced all the same.
TEST_F(DBManagerDamageTest, EveryRenameOfASalvageIsOnTheDiskBeforeItsNextStep) {
  using Step = DBManager::SwapStep;
  const struct {
    const char *name;
    bool cutShort;
    std::vector<Step> steps;
  } cases[] = {
      {"cut short, the rest read at the next start", true, {Step::Planned, Step::Noted, Step::RoundNoted}},
      {"read whole at once", false, {Step::Planned, Step::Noted}},
  };
  fill();
  const QByteArray sound = readAll(path());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(onlyTheStore(sound));
    const qint64 root = fileTableRoot(path());
    ASSERT_GT(root, 1);
    writeAt(path(), (root - 1) * 4096, garbageBytes(4096));
    testkit::FolderSyncLog folders;
    testkit::PowerLossVfs disk;
    QStringList checked, left;
    SalvageLimits limits;
    limits.swapStep = [&](int at) {
      if (at != int(Step::Planned) && at != int(Step::Noted) && at != int(Step::RoundNoted)) return;
      checked << QString::number(at);
      const QStringList names = folders.unsynced(m_dir.path());
      if (!names.isEmpty()) left << QStringLiteral("step %1: %2").arg(at).arg(names.join(u' '));
      if (!disk.settled(m_dir.path())) left << QStringLiteral("step %1: a store's bytes not synced").arg(at);
    };
    if (c.cutShort) {
      // Cut short: a note is written, and read again at the next start.
      SalvageLimits stepping = limits;
      stepping.maxMillis = kTasks;
      stepping.clock = [now = qint64(0)]() mutable { return now++; };
      {
        DBManager store(path(), stepping);
        store.flush();
      }
      ASSERT_TRUE(QFileInfo::exists(path() + ".bad" + DBManager::kUnreadSuffix))
          << "the salvage was cut short";
    }
    {
      DBManager store(path(), limits);
      store.flush();
    }
    EXPECT_FALSE(QFileInfo::exists(path() + ".bad" + DBManager::kUnreadSuffix)) << "everything was read";
    QStringList expected;
    for (const Step step : c.steps) expected << QString::number(int(step));
    EXPECT_EQ(checked, expected);
    EXPECT_TRUE(left.isEmpty()) << left.join(u'\n').toStdString();
    EXPECT_TRUE(folders.unsynced(m_dir.path()).isEmpty())
        << folders.unsynced(m_dir.path()).join(u' ').toStdString();
  }
}

// A later start reads what a salvage did not reach, and the power goes
// right after that round rewrote its note (cut short again) or removed it
// (all read), or after the note of a file set aside that the user removed
// went (the file rows that waited for its task rows settled): the store
// opened from the disk as the loss left it (its log's unsynced tail dropped
// or garbled; the note as its folder holds it) answers what a start without
// the loss answers: every row read or settled then, or still noted.
TEST_F(DBManagerDamageTest, ALaterRoundCutByAPowerLossKeepsEveryRowOrItsNote) {
  struct Case {
    const char *name;
    const char *damaged;  // the table whose root page is garbled
    bool cutAgain;
    bool setAsideRemoved;
  };
  const Case cases[] = {
      {"all read", "tb_transfer_records", false, false},
      {"cut short again", "tb_transfer_records", true, false},
      {"the file set aside removed", "tb_task_records", false, true},
  };
  fill();
  const QByteArray sound = readAll(path());
  const auto stepping = [] {
    SalvageLimits limits;
    limits.maxMillis = kTasks;
    limits.clock = [now = qint64(0)]() mutable { return now++; };
    return limits;
  };
  QDir folder(m_dir.path());
  const auto copyFolder = [&](const QString &to, const QStringList &patterns) {
    for (const QString &name : folder.entryList(patterns, QDir::Files | QDir::Hidden))
      QFile::copy(folder.filePath(name), to + QLatin1Char('/') + name);
  };
  for (const Case &c : cases)
    for (const testkit::PowerLoss loss :
         {testkit::PowerLoss::DropUnsynced, testkit::PowerLoss::GarbleUnsynced}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", log garbled: " << (loss == testkit::PowerLoss::GarbleUnsynced));
      ASSERT_NO_FATAL_FAILURE(onlyTheStore(sound));
      ASSERT_NO_FATAL_FAILURE(garbleTableRoot(c.damaged));
      {
        DBManager store(path(), stepping());
        store.flush();
      }
      ASSERT_TRUE(QFileInfo::exists(path() + ".bad" + DBManager::kUnreadSuffix))
          << "the salvage was cut short";
      if (c.setAsideRemoved) ASSERT_TRUE(QFile::remove(path() + ".bad"));
      // What a start without a loss answers, from a copy of the folder.
      QTemporaryDir reference;
      copyFolder(reference.path(), {});
      Readable expected;
      {
        DBManager store(reference.filePath(DBManager::kFileName));
        expected = answered(store, m_alice);
      }
      QTemporaryDir after;
      {
        testkit::PowerLossVfs disk;
        SalvageLimits limits = c.cutAgain ? stepping() : SalvageLimits();
        int taken = 0;
        limits.swapStep = [&](int at) {
          if (at != int(DBManager::SwapStep::RoundNoted)) return;
          ++taken;
          disk.snapshot(m_dir.path(), after.path(), loss);
          // The note is written beside the layer: as its folder holds it now.
          copyFolder(after.path(), {"*" + DBManager::kUnreadSuffix});
        };
        std::vector<StoreDamage> told;
        DBManager store(path(), limits);
        store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
        store.flush();
        ASSERT_EQ(taken, 1) << "one note was rewritten or removed";
        ASSERT_EQ(told.size(), 1u);
        ASSERT_TRUE(told[0].resumed);
        ASSERT_EQ(told[0].cutShort, c.cutAgain);
        ASSERT_GT(told[0].keptTasks + told[0].keptFiles + told[0].rebuiltTasks, 0) << "rows read or settled";
        EXPECT_EQ(QFileInfo::exists(path() + ".bad" + DBManager::kUnreadSuffix), c.cutAgain);
      }
      DBManager store(after.filePath(DBManager::kFileName));
      const Readable got = answered(store, m_alice);
      EXPECT_TRUE(got.tasks == expected.tasks) << difference(got.tasks, expected.tasks);
      EXPECT_TRUE(got.files == expected.files) << difference(got.files, expected.files);
    }
}

// Who hears of a salvage acts on what it is told (removes the partial files
// of the download rows it removed): it hears only once what it is told is
// on the disk, whichever road tells it: a later round that read more of the
// file set aside, the rows that waited for a file set aside the user
// removed, or for a note that does not read.
TEST_F(DBManagerDamageTest, ADamageIsToldOnlyOnceWhatItTellsIsOnTheDisk) {
  const QString note = path() + ".bad" + DBManager::kUnreadSuffix;
  const struct {
    const char *name;
    std::function<void()> prepare;
  } cases[] = {
      {"a later round", [] {}},
      {"the file set aside removed", [&] { ASSERT_TRUE(QFile::remove(path() + ".bad")); }},
      {"its note not reading", [&] { ASSERT_TRUE(QFile::resize(note, 3)); }},
  };
  fill();
  const QByteArray sound = readAll(path());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(onlyTheStore(sound));
    // The task table's rows are left to the page scan, which the time cuts
    // short: file rows wait for their task rows.
    ASSERT_NO_FATAL_FAILURE(garbleTaskTableRoot());
    {
      SalvageLimits stepping;
      stepping.maxMillis = kTasks;
      stepping.clock = [now = qint64(0)]() mutable { return now++; };
      DBManager store(path(), stepping);
      store.flush();
    }
    ASSERT_TRUE(QFileInfo::exists(note)) << "the salvage was cut short";
    c.prepare();
    testkit::PowerLossVfs disk;
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path()).ok());
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL").ok());
    ASSERT_TRUE(db.exec("PRAGMA synchronous = NORMAL").ok());
    std::vector<std::pair<qint64, bool>> told;  // what each told changed, and whether it was on the disk
    StoreSalvage salvage(
        path(), SalvageLimits(), db,
        [&](const StoreDamage &d, const QStringList &) {
          told.emplace_back(d.keptTasks + d.keptFiles + d.rebuiltTasks, disk.settled(m_dir.path()));
        },
        [&] { return db.syncLog().ok(); });
    salvage.resume();
    db.close();
    ASSERT_EQ(told.size(), 1u);
    ASSERT_GT(told[0].first, 0) << "rows read or settled";
    EXPECT_TRUE(told[0].second) << "told before it was on the disk";
  }
}

// File rows a cut-short salvage read while their task rows were still to be
// read wait for them; once the file set aside is removed those task rows can
// never be read, so the next start makes those tasks again from their file
// rows, and tells so, rather than keeping the rows as orphans for good.
TEST_F(DBManagerDamageTest, RowsThatWaitedForAFileSetAsideThatIsGoneMakeTheirTasksAgain) {
  fill();
  // The task table's root: its rows are left to the page scan, which the
  // salvage's time cuts short, while every file row reads by its id.
  ASSERT_NO_FATAL_FAILURE(garbleTaskTableRoot());
  SalvageLimits stepping;
  stepping.maxMillis = kTasks;
  stepping.clock = [now = qint64(0)]() mutable { return now++; };
  const auto orphans = [&] {
    return RawDb(path()).rows(
        "SELECT count(*) FROM tb_transfer_records f WHERE NOT EXISTS (SELECT 1 FROM tb_task_records t WHERE "
        "t.task_uid = f.task_uid AND t.taskmode = f.mode)");
  };
  Readable first;
  {
    DBManager store(path(), stepping);
    first = answered(store, m_alice);
    store.flush();
  }
  ASSERT_TRUE(QFileInfo::exists(path() + ".bad" + DBManager::kUnreadSuffix)) << "the salvage was cut short";
  ASSERT_NE(orphans(), QStringList{"0"}) << "no file row waits for its task row";
  const QStringList waiting = RawDb(path()).rows(
      "SELECT DISTINCT f.taskname FROM tb_transfer_records f WHERE NOT EXISTS (SELECT 1 FROM tb_task_records "
      "t WHERE t.task_uid = f.task_uid AND t.taskmode = f.mode) ORDER BY f.taskname");
  ASSERT_TRUE(QFile::remove(path() + ".bad"));
  std::vector<StoreDamage> told;
  {
    DBManager store(path());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    const Readable got = answered(store, m_alice);
    for (const QString &name : waiting) EXPECT_TRUE(got.tasks.contains(name)) << name.toStdString();
    const auto tasks = store.queryTransferRecord(m_alice, 2);
    ASSERT_TRUE(tasks);
    qint64 rebuilt = 0;
    for (const StoredTask &t : *tasks) rebuilt += t.task.rebuilt ? 1 : 0;
    EXPECT_EQ(rebuilt, waiting.size());
  }
  EXPECT_EQ(orphans(), QStringList{"0"});
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rebuiltTasks, waiting.size());
  EXPECT_FALSE(QFileInfo::exists(path() + ".bad" + DBManager::kUnreadSuffix));
}

// The process ends at each step of putting a salvaged store in place (the
// salvage cut short, so a note of what is still to read goes with it): the
// next start finds the damaged file or the fresh store, finishes what was
// left, and ends with every record there, none twice.
TEST_F(DBManagerDamageTest, AStartAfterAnEndAtAnyStepOfTheSwapKeepsEveryRecord) {
  fill();
  const qint64 root = fileTableRoot(path());
  ASSERT_GT(root, 1);
  writeAt(path(), (root - 1) * 4096, garbageBytes(4096));
  const QByteArray damaged = readAll(path());
  for (const DBManager::SwapStep step :
       {DBManager::SwapStep::Built, DBManager::SwapStep::Planned, DBManager::SwapStep::MovedStore,
        DBManager::SwapStep::MovedWal, DBManager::SwapStep::MovedShm, DBManager::SwapStep::FreshInPlace,
        DBManager::SwapStep::Noted}) {
    SCOPED_TRACE(int(step));
    ASSERT_NO_FATAL_FAILURE(onlyTheStore(damaged));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The salvage stops short of the file table, and the process ends at the step.
      SalvageLimits limits;
      limits.maxMillis = kTasks;
      limits.clock = [now = qint64(0)]() mutable { return now++; };
      limits.swapStep = [step](int at) {
        if (at == int(step)) _exit(0);
      };
      DBManager store(path(), limits);
      store.flush();
      _exit(3);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the swap reached the step";
    {
      DBManager store(path());
      const Readable got = answered(store, m_alice);
      const Readable all = everything();
      EXPECT_TRUE(got.tasks == all.tasks) << difference(got.tasks, all.tasks);
      EXPECT_TRUE(got.files == all.files) << difference(got.files, all.files);
      EXPECT_FALSE(store.lastOpenError());
    }
    EXPECT_FALSE(QFileInfo::exists(path() + DBManager::kSwapSuffix));
    EXPECT_FALSE(QFileInfo::exists(path() + DBManager::kFreshSuffix));
    EXPECT_EQ(readAll(path() + ".bad"), damaged) << "the damaged file is set aside once, as it was";
    EXPECT_FALSE(QFileInfo::exists(path() + ".bad.1"));
  }
}

// A step of the swap fails (here a file in the store's place, left there
// after the damaged one moved aside, refuses the fresh store its name): the
// open fails instead of making a new empty store there, and once the cause
// is gone the next start finishes the swap with every record.
TEST_F(DBManagerDamageTest, ASwapStepThatFailsLeavesTheStoreClosedUntilItCanBeFinished) {
  fill();
  const qint64 root = fileTableRoot(path());
  ASSERT_GT(root, 1);
  writeAt(path(), (root - 1) * 4096, garbageBytes(4096));
  const QByteArray damaged = readAll(path());
  {
    SalvageLimits limits;
    limits.swapStep = [this](int at) {
      if (at != int(DBManager::SwapStep::MovedShm)) return;
      QFile blocker(path());
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    };
    DBManager store(path(), limits);
    EXPECT_FALSE(store.queryTransferRecord(m_alice, 2)) << "a store answered while its swap was unfinished";
    EXPECT_TRUE(store.lastOpenError());
  }
  EXPECT_TRUE(QFileInfo::exists(path() + DBManager::kSwapSuffix));
  EXPECT_EQ(QFileInfo(path()).size(), 0) << "only the blocker is in the store's place";
  ASSERT_TRUE(QFile::remove(path()));
  DBManager store(path());
  const Readable got = answered(store, m_alice);
  const Readable all = everything();
  EXPECT_TRUE(got.tasks == all.tasks) << difference(got.tasks, all.tasks);
  EXPECT_TRUE(got.files == all.files) << difference(got.files, all.files);
  EXPECT_FALSE(store.lastOpenError());
  EXPECT_FALSE(QFileInfo::exists(path() + DBManager::kSwapSuffix));
  EXPECT_EQ(readAll(path() + ".bad"), damaged);
}

// A salvage cut short before the file rows; meanwhile the user removed one
// task and queued one of the same name to the same folder, and finished
// another. The next start reads the rest: the old rows go back into none of
// them, and every other task gets its own files back.
TEST_F(DBManagerDamageTest, RowsReadLaterNeverJoinATaskTheUserRemovedFinishedOrMadeAnew) {
  fill();
  const qint64 root = fileTableRoot(path());
  ASSERT_GT(root, 1);
  writeAt(path(), (root - 1) * 4096, garbageBytes(4096));
  SalvageLimits stepping;
  stepping.maxMillis = 2 * kTasks + 50;
  stepping.clock = [now = qint64(0)]() mutable { return now++; };
  QString remade, finished;
  {
    DBManager store(path(), stepping);
    const auto read = store.queryTransferRecord(m_alice, 2);
    ASSERT_TRUE(read);
    for (const StoredTask &t : *read) {
      if (!t.files.empty()) continue;
      if (remade.isEmpty())
        remade = t.task.taskname;
      else if (finished.isEmpty())
        finished = t.task.taskname;
    }
    ASSERT_FALSE(finished.isEmpty()) << "the salvage stopped before the file rows of two tasks";
    ASSERT_TRUE(store.deleteTaskRecords({m_alice, 2, uidOf(remade)}));
    TaskRecordRow again = taskRow(remade, 2);
    again.uid = "made anew";
    ASSERT_TRUE(store.insertTransferRecord(m_alice, again, {fileRow("fresh", 2)}));
    TaskRecordRow done = taskRow(finished, 3);
    done.uid = uidOf(finished);
    ASSERT_TRUE(store.finishTransferRecord({m_alice, 2, uidOf(finished)}, done));
  }
  DBManager store(path());
  const auto read = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(read);
  int remadeSeen = 0;
  for (const StoredTask &t : *read) {
    SCOPED_TRACE(t.task.taskname.toStdString());
    EXPECT_NE(t.task.taskname, finished);
    QStringList names;
    for (const FileRecordRow &f : t.files) names << f.filename;
    if (t.task.taskname == remade) {
      ++remadeSeen;
      EXPECT_EQ(names, QStringList{"fresh"});
      continue;
    }
    QStringList own;
    for (int f = 0; f < kFilesPerTask; ++f) own << QStringLiteral("%1-file-%2").arg(t.task.taskname).arg(f);
    names.sort();
    EXPECT_EQ(names, own);
  }
  EXPECT_EQ(remadeSeen, 1);
  for (const QString &gone : {remade, finished})
    EXPECT_EQ(RawDb(path()).rows(
                  QStringLiteral("SELECT count(*) FROM tb_transfer_records WHERE filename LIKE '%1-file-%'")
                      .arg(gone)
                      .toUtf8()
                      .constData()),
              QStringList{"0"})
        << "the rows of " << gone.toStdString() << " are not kept either";
}

// A store of version 3 with two tasks of one name in one folder (one file
// from two cameras, and two folders of one name): after the migration each
// task has its own id and its own rows, in the order they were written.
TEST_F(DBManagerTest, MigratesSameNamedTasksOfOneFolderIntoTasksOfTheirOwn) {
  {
    DBManager store(path());
    for (const char *camera : {"a", "b"}) {
      TaskRecordRow t = taskRow("IMG_0001.JPG", 2);
      FileRecordRow f = fileRow("IMG_0001.JPG", 2);
      f.fullname = QStringLiteral("file:///%1/IMG_0001.JPG").arg(camera);
      ASSERT_TRUE(store.insertTransferRecord(m_alice, t, {f}));
    }
    for (const char *from : {"a", "b"}) {
      TaskRecordRow t = taskRow("photos", 2);
      t.tasktype = 1;
      t.totalLength = 200;
      t.baseFinishedLength = 0;
      std::vector<FileRecordRow> files;
      for (const char *name : {"p0.jpg", "p1.jpg"}) {
        FileRecordRow f = fileRow(name, 2);
        f.fullname = QStringLiteral("file:///%1/photos/%2").arg(from, name);
        f.offset = 0;  // nothing sent, as the task's finished length says
        f.progress = 0;
        files.push_back(f);
      }
      ASSERT_TRUE(store.insertTransferRecord(m_alice, t, files));
    }
  }
  {
    RawDb raw(path());
    dropVersionFourColumns(raw);
  }
  DBManager store(path());
  const auto read = store.queryTransferRecord(m_alice, 2);
  ASSERT_TRUE(read);
  QStringList got;
  QSet<QString> uids;
  for (const StoredTask &t : *read) {
    QStringList files;
    for (const FileRecordRow &f : t.files) files << f.fullname;
    got << t.task.taskname + ": " + files.join(' ');
    uids.insert(t.task.uid);
    EXPECT_EQ(t.task.fileCount, qint64(t.files.size()));
  }
  EXPECT_EQ(got, (QStringList{"IMG_0001.JPG: file:///a/IMG_0001.JPG", "IMG_0001.JPG: file:///b/IMG_0001.JPG",
                              "photos: file:///a/photos/p0.jpg file:///a/photos/p1.jpg",
                              "photos: file:///b/photos/p0.jpg file:///b/photos/p1.jpg"}));
  EXPECT_EQ(uids.size(), 4);
  // Finishing one leaves the other whole.
  const StoredTask first = read->at(0);
  TaskRecordRow done = first.task;
  done.taskmode = 3;
  ASSERT_TRUE(store.finishTransferRecord({m_alice, 2, first.task.uid}, done));
  const auto left = store.queryTransferRecord(m_alice, 2);
  ASSERT_EQ(left->size(), 3u);
  EXPECT_EQ(left->at(0).files.at(0).fullname, "file:///b/IMG_0001.JPG");
}

QByteArray DBManagerTest::twoSameNamedTasksDamaged() {
  {
    DBManager store(path());
    for (const char *from : {"x", "y"}) {
      FileRecordRow f = fileRow("a.bin", 0);
      f.fullname = QStringLiteral("/%1/a.bin").arg(from);
      if (!store.insertTransferRecord(m_alice, taskRow("a.bin", 0, "/dl"), {f})) return {};
    }
  }
  {
    RawDb raw(path());
    dropVersionFourColumns(raw);
  }
  const QStringList index =
      RawDb(path()).rows("SELECT pageno FROM dbstat WHERE name = 'idx_transfer_records_task'");
  if (index.size() != 1) return {};
  writeAt(path(), (index[0].toLongLong() - 1) * 4096, garbageBytes(4096));
  return readAll(path());
}

// A store of the version before tasks had ids, with two file tasks of one
// name into one folder (a.bin from two device folders), found damaged (a
// page of an index: every row still reads) and salvaged with its time
// running out between the two file rows. The next start reads the second
// row, and it joins the task that wrote it, as the first round dealt the
// rows: each task holds its own file; and when the user removed that task
// meanwhile, the row goes with it, into no other task.
TEST_F(DBManagerTest, ARowAnOlderStoreGivesAtALaterStartJoinsTheTaskThatWroteIt) {
  const QByteArray damaged = twoSameNamedTasksDamaged();
  ASSERT_FALSE(damaged.isEmpty());
  const QString note = path() + ".bad" + DBManager::kUnreadSuffix;
  QDir folder(m_dir.path());
  // The damaged file salvaged with the clock jumping past the limit after
  // that many reads, then what the user does meanwhile; true when that left
  // the second file row alone unread.
  const auto salvageCutAfter = [&](int reads, const std::function<void(DBManager &)> &meanwhile = {}) {
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) EXPECT_TRUE(folder.remove(name));
    {
      QFile f(path());
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      EXPECT_EQ(f.write(damaged), damaged.size());
    }
    SalvageLimits limits;
    limits.clock = [n = 0, reads]() mutable { return ++n > reads ? qint64(1) << 40 : qint64(0); };
    {
      DBManager store(path(), limits);
      store.flush();
      if (meanwhile) meanwhile(store);
    }
    return readAll(note).startsWith("note 1\ntb_transfer_records 2 2\n");
  };
  int cut = 1;
  while (cut < 64 && !salvageCutAfter(cut)) ++cut;
  ASSERT_LT(cut, 64) << "no cut left the second file row alone unread";
  const auto held = [&](DBManager &store) {
    QStringList out;
    const auto read = store.queryTransferRecord(m_alice, 0);
    EXPECT_TRUE(read);
    for (const StoredTask &t : read.value_or(std::vector<StoredTask>{})) {
      QStringList files;
      for (const FileRecordRow &f : t.files) files << f.fullname;
      out << t.task.uid + ": " + files.join(' ');
    }
    return out;
  };
  {
    std::vector<StoreDamage> told;
    DBManager store(path());
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    EXPECT_EQ(held(store), (QStringList{"legacy-1: /x/a.bin", "legacy-2: /y/a.bin"}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].resumed);
    EXPECT_EQ(told[0].keptFiles, 1);
    EXPECT_EQ(told[0].rebuiltTasks, 0);
  }
  EXPECT_FALSE(QFileInfo::exists(note));

  ASSERT_TRUE(salvageCutAfter(cut, [&](DBManager &store) {
    EXPECT_TRUE(store.deleteTaskRecords({m_alice, 0, QStringLiteral("legacy-2")}));
  }));
  DBManager store(path());
  EXPECT_EQ(held(store), QStringList{"legacy-1: /x/a.bin"});
  EXPECT_EQ(RawDb(path()).rows("SELECT count(*) FROM tb_transfer_records"), QStringList{"1"});
}

// A store of the version before tasks had ids, with two download folders of
// one name into one folder, from two folders of the device. That version
// wrote the finished length of whichever task moved last into every task
// row of the name: here the second's (its first file, 50 bytes, done), so
// the first task's row says it has 150 bytes still to fetch while its one
// row left holds 50. Each task keeps its own row, and neither is listed as
// having lost records.
TEST_F(DBManagerTest, MigratesSameNamedDownloadFoldersByWhatTheirRowsSayNotTheirLengths) {
  {
    DBManager store(path());
    for (const auto &[from, sizes] :
         {std::pair{"A", std::pair{150, 50}}, std::pair{"B", std::pair{50, 150}}}) {
      TaskRecordRow t = taskRow("photos", 0, "/dl");
      t.uid.clear();
      t.tasktype = 1;
      t.totalLength = 200;
      t.baseFinishedLength = 0;
      std::vector<FileRecordRow> files;
      for (const auto &[name, size] : {std::pair{"0.jpg", sizes.first}, std::pair{"1.jpg", sizes.second}}) {
        FileRecordRow f = fileRow(QStringLiteral("%1%2").arg(QString(from).toLower(), name), 0);
        f.fullname = QStringLiteral("/%1/photos/%2").arg(from, f.filename);
        f.fileLength = size;
        f.offset = 0;
        f.progress = 0;
        files.push_back(f);
      }
      ASSERT_TRUE(store.insertTransferRecord(m_alice, t, files));
    }
  }
  {
    RawDb raw(path());
    dropVersionFourColumns(raw);
    // Each task's first file arrived (its row went), and the last finished
    // length written went into both task rows.
    raw.exec("DELETE FROM tb_transfer_records WHERE filename IN ('a0.jpg', 'b0.jpg')");
    raw.exec("UPDATE tb_task_records SET task_base_fininishedlength = 50");
  }
  DBManager store(path());
  const auto read = store.queryTransferRecord(m_alice, 0);
  ASSERT_TRUE(read);
  QStringList got;
  for (const StoredTask &t : *read) {
    QStringList files;
    for (const FileRecordRow &f : t.files) files << f.fullname;
    got << t.task.uid + ": " + files.join(' ');
    EXPECT_FALSE(t.task.filesUncounted) << t.task.uid.toStdString();
    EXPECT_EQ(t.task.fileCount, 1) << t.task.uid.toStdString();
  }
  EXPECT_EQ(got, (QStringList{"legacy-1: /A/photos/a1.jpg", "legacy-2: /B/photos/b1.jpg"}))
      << got.join(" | ").toStdString();
}

// The same store as above (two file tasks a.bin into /dl, from two folders),
// found damaged and salvaged with its time running out after the first task
// row and again once the file rows are read, so the second task row is left
// to the next start while both file rows are kept. The row of the task not
// read yet waits for it: at the next start each task holds its own file, and
// none has lost records.
TEST_F(DBManagerTest, ASalvageThatReadOneOfTwoSameNamedTasksLeavesTheOthersRowForIt) {
  const QByteArray damaged = twoSameNamedTasksDamaged();
  ASSERT_FALSE(damaged.isEmpty());
  const QString note = path() + ".bad" + DBManager::kUnreadSuffix;
  QDir folder(m_dir.path());
  // The damaged file salvaged with the clock past every limit at its read
  // `jump` and from its read `from` on; what the salvage noted as unread.
  const auto salvageWith = [&](int jump, int from) {
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) EXPECT_TRUE(folder.remove(name));
    {
      QFile f(path());
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      EXPECT_EQ(f.write(damaged), damaged.size());
    }
    SalvageLimits limits;
    limits.clock = [n = 0, jump, from]() mutable {
      ++n;
      return n == jump || n >= from ? qint64(1) << 40 : qint64(0);
    };
    {
      DBManager store(path(), limits);
      store.flush();
    }
    return readAll(note);
  };
  int jump = 1;
  while (jump < 64 && !salvageWith(jump, jump + 1).startsWith("note 1\ntb_task_records 2 2\n")) ++jump;
  ASSERT_LT(jump, 64) << "no cut left the second task row unread";
  const auto onlySecondTaskUnread = [](const QByteArray &unread) {
    return unread.startsWith("note 1\ntb_task_records 2 2\n") && !unread.contains("tb_transfer_records");
  };
  int from = jump + 2;
  while (from < jump + 256 && !onlySecondTaskUnread(salvageWith(jump, from))) ++from;
  ASSERT_LT(from, jump + 256) << "no cut read both file rows and left the second task row unread";

  std::vector<StoreDamage> told;
  DBManager store(path());
  store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
  QStringList held;
  const auto read = store.queryTransferRecord(m_alice, 0);
  ASSERT_TRUE(read);
  for (const StoredTask &t : *read) {
    QStringList files;
    for (const FileRecordRow &f : t.files) files << f.fullname;
    held << t.task.uid + ": " + files.join(' ');
  }
  EXPECT_EQ(held, (QStringList{"legacy-1: /x/a.bin", "legacy-2: /y/a.bin"}))
      << held.join(" | ").toStdString();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].resumed);
  EXPECT_EQ(told[0].keptTasks, 1);
  EXPECT_EQ(told[0].lostFiles, 0);
  EXPECT_EQ(told[0].rebuiltTasks, 0);
  EXPECT_FALSE(QFileInfo::exists(note));
}

// A swap plan that does not read (a file cut short), in a folder where this
// user may not remove it (the store of another local user): the open fails
// with its reason, at once, and the plan and the store stay as they were.
TEST_F(DBManagerTest, APlanThatDoesNotReadAndCannotBeRemovedFailsTheOpenOnce) {
  const QString folder = m_dir.filePath("data");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  const QString file = folder + "/" + DBManager::kFileName;
  const QString plan = file + DBManager::kSwapSuffix;
  {
    QFile f(plan);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write("cut short"), 9);
  }
  ASSERT_EQ(::chmod(QFile::encodeName(plan).constData(), 0644), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
    DBManager store(file);
    const bool answered = store.queryTransferRecord(m_alice, 2).has_value();
    ::_exit(answered ? 4 : store.lastOpenError() ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(QFileInfo::exists(plan));
  EXPECT_FALSE(QFileInfo::exists(file));
}

// The store's files are the user's alone, in a folder of the user's own,
// whatever the file mask; an earlier file left wider is narrowed.
TEST_F(DBManagerTest, TheStoreAndItsJournalAreTheUsersAlone) {
  const testkit::UmaskGuard mask(022);
  const QString folder = m_dir.filePath("data");
  const QString file = folder + "/" + DBManager::kFileName;
  {
    DBManager store(file);
    EXPECT_TRUE(store.insertTransferRecord(m_alice, taskRow("a", 2), {fileRow("a", 2)}));
    for (const QString &p : {folder, file, file + "-wal", file + "-shm"}) {
      struct stat info {};
      ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &info), 0) << qPrintable(p);
      EXPECT_EQ(info.st_mode & 0777, QFileInfo(p).isDir() ? 0700u : 0600u) << qPrintable(p);
    }
  }
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  {
    DBManager store(file);
    store.flush();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

}  // namespace
