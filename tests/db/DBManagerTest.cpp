// The record store against the file it writes, read back through SQLite
// directly: the schema, verbatim values, scoping, the lock rules and the
// open rule.
#include "db/DBManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

TaskRecordRow taskRow(const QString &name, qint32 model, const QString &savepath = "/up") {
  TaskRecordRow t;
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

class DBManagerTest : public ::testing::Test {
 protected:
  QString path() const { return m_dir.filePath(DBManager::kFileName); }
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
  EXPECT_EQ(raw.rows("SELECT name, type FROM pragma_table_info('tb_task_records')"),
            (QStringList{"id|INTEGER", "taskname|VARCHAR", "tasktype|INTEGER", "taskmode|INTEGER",
                         "task_savepath|VARCHAR", "task_totallength|LONG", "task_base_fininishedlength|LONG",
                         "completeTime|LONG", "user|VARCHAR", "devicemac|VARCHAR", "column1|VARCHAR",
                         "column2|VARCHAR"}));
  EXPECT_EQ(
      raw.rows("SELECT name, type FROM pragma_table_info('tb_transfer_records')"),
      (QStringList{"id|INTEGER",       "filename|VARCHAR",  "fullname|VARCHAR",      "fileurl|VARCHAR",
                   "filepath|VARCHAR", "fileSize|VARCHAR",  "fileType|VARCHAR",      "completeTime|VARCHAR",
                   "fileLength|LONG",  "mode|INTEGER",      "exist|INTEGER",         "progress|REAL",
                   "pid|VARCHAR",      "column1|VARCHAR",   "column2|VARCHAR",       "taskname|VARCHAR",
                   "user|VARCHAR",     "devicemac|VARCHAR", "task_savepath|VARCHAR", "file_offset|LONG"}));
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
  ASSERT_TRUE(store.deleteTaskRecords({m_alice, 0, "same.jpg", "/up"}));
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
  ASSERT_TRUE(store.deleteFileRecord({m_alice, 2, "folder", "/up"}, "1", "file:///tmp/1", 60));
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
    FileProgress p{{m_alice, 2, "a", "/up"}, "a", "file:///tmp/a", i / 100.0, "pid-7", i, i * 2};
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
    store.updateTransferRecord({{m_alice, 2, "p", "/up"}, "p", "file:///tmp/p", 0.75, "x", 75, 75});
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
  EXPECT_EQ(RawDb(path()).rows("PRAGMA user_version"), QStringList{"1"});
}

}  // namespace
