// The record store across a power loss: what a writer was told is written
// (a task's end, a queued task, an upload's offset) is still there when the
// store is opened from the files as the disk held them at that moment, with
// the log's unsynced tail dropped or garbled (testkit::PowerLossVfs).
#include "db/DBManager.h"

#include "fakes/EventLoop.h"
#include "fakes/PowerLossVfs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace DBManagerPowerLossTestFile {  // own names in a unity batch

namespace {

const RecordScope kScope{QStringLiteral("alice"), QStringLiteral("SN-1")};
constexpr qint32 kUpload = 2;
constexpr qint32 kFinishedUpload = 3;
constexpr int kWaitMs = 30000;
constexpr int kSettleMs = 5000;

TaskRecordRow uploadTask(const QString &name, qint32 model = kUpload) {
  TaskRecordRow t;
  t.uid = QStringLiteral("uid-") + name;
  t.taskname = name;
  t.taskmode = model;
  t.savepath = QStringLiteral("/up");
  t.totalLength = 3000;
  t.completeTime = model == kUpload ? kNoValueText : QStringLiteral("2026-01-02 03:04:05");
  return t;
}

FileRecordRow uploadFile(const QString &name) {
  FileRecordRow f;
  f.filename = name;
  f.fullname = QStringLiteral("file:///tmp/") + name;
  f.fileurl = kNoValueText;
  f.filepath = QStringLiteral("/up");
  f.fileSize = QStringLiteral("3 KB");
  f.fileType = QStringLiteral("coordinate");
  f.completeTime = kNoValueText;
  f.fileLength = 3000;
  f.mode = kUpload;
  f.pid = kNoValueText;
  f.offset = 0;
  return f;
}

TaskKey keyOf(const QString &name) {
  return TaskKey{kScope, kUpload, QStringLiteral("uid-") + name};
}

// Half of a.bin acknowledged: its offset and upload id to resume from.
FileProgress halfOfA() {
  FileProgress p;
  p.task = keyOf("a.bin");
  p.filename = QStringLiteral("a.bin");
  p.fullname = QStringLiteral("file:///tmp/a.bin");
  p.progress = 0.5;
  p.pid = QStringLiteral("p-1");
  p.offset = 1500;
  p.baseFinishedLength = 1500;
  return p;
}

// What the store holds of the scope's uploads: "<name>@<offset>/<pid>" per
// unfinished file, "<name> finished" per finished task.
QStringList uploads(DBManager &store) {
  QStringList out;
  if (const auto tasks = store.queryTransferRecord(kScope, kUpload))
    for (const StoredTask &t : *tasks)
      for (const FileRecordRow &f : t.files)
        out << QStringLiteral("%1@%2/%3").arg(f.filename).arg(f.offset.value_or(-1)).arg(f.pid);
  if (const auto tasks = store.queryTransferRecord(kScope, kFinishedUpload))
    for (const StoredTask &t : *tasks) out << t.task.taskname + QStringLiteral(" finished");
  out.sort();
  return out;
}

// The one value of the query, read with a connection of its own beside the store's.
QString scalar(const QString &path, const char *sql) {
  sqlite3 *db = nullptr;
  QString out;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, "unix") == SQLITE_OK) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

struct Case {
  const char *name;
  // What the store holds before, on the disk (the store closed after it).
  std::function<void(DBManager &)> before;
  // The writes a caller is told are done, or queued without waiting; then
  // the power goes.
  std::function<void(DBManager &)> act;
  QStringList after;
  // For writes queued without waiting: a query whose value is 1 once they
  // are written (the power goes once they are, and the store had its time
  // to sync them).
  const char *written = nullptr;
};

std::vector<Case> cases() {
  return {
      {"a task's end",
       [](DBManager &s) { s.insertTransferRecord(kScope, uploadTask("a.bin"), {uploadFile("a.bin")}); },
       [](DBManager &s) {
         ASSERT_TRUE(s.finishTransferRecord(keyOf("a.bin"), uploadTask("a.bin", kFinishedUpload)));
       },
       {"a.bin finished"}},
      {"a queued task",
       [](DBManager &s) { s.insertTransferRecord(kScope, uploadTask("a.bin"), {uploadFile("a.bin")}); },
       [](DBManager &s) {
         ASSERT_TRUE(s.insertTransferRecord(kScope, uploadTask("b.bin"), {uploadFile("b.bin")}));
       },
       {"a.bin@0/(null)", "b.bin@0/(null)"}},
      {"an upload's offset",
       [](DBManager &s) { s.insertTransferRecord(kScope, uploadTask("a.bin"), {uploadFile("a.bin")}); },
       [](DBManager &s) {
         s.updateTransferRecord(halfOfA());
         s.flush();
       },
       {"a.bin@1500/p-1"}},
      {"a queued task, not waited for",
       [](DBManager &s) { s.insertTransferRecord(kScope, uploadTask("a.bin"), {uploadFile("a.bin")}); },
       [](DBManager &s) { s.queueTransferRecord(kScope, uploadTask("b.bin"), {uploadFile("b.bin")}); },
       {"a.bin@0/(null)", "b.bin@0/(null)"},
       "SELECT count(*) FROM tb_task_records WHERE taskname = 'b.bin'"},
      {"an upload's offset, not waited for",
       [](DBManager &s) { s.insertTransferRecord(kScope, uploadTask("a.bin"), {uploadFile("a.bin")}); },
       [](DBManager &s) { s.updateTransferRecord(halfOfA()); },
       {"a.bin@1500/p-1"},
       "SELECT count(*) FROM tb_transfer_records WHERE pid = 'p-1'"},
  };
}

using testkit::PowerLoss;

class DBManagerPowerLossTest : public ::testing::TestWithParam<PowerLoss> {};

TEST_P(DBManagerPowerLossTest, WhatAWriterWasToldIsWrittenOutlivesAPowerLoss) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString live = dir.filePath(QStringLiteral("live"));
    const QString after = dir.filePath(QStringLiteral("after"));
    {
      testkit::PowerLossVfs disk;
      {
        DBManager store(live + QLatin1Char('/') + DBManager::kFileName);
        c.before(store);
        store.release();  // closed: the log is in the file, on the disk
        store.flush();
        c.act(store);
        if (c.written) {
          const QString file = live + QLatin1Char('/') + DBManager::kFileName;
          ASSERT_TRUE(
              testkit::waitUntil([&] { return scalar(file, c.written) == QLatin1String("1"); }, kWaitMs));
          // Bounded: a store that never syncs them ends the wait, and loses them below.
          testkit::waitUntil([&] { return disk.settled(live); }, kSettleMs);
        }
        disk.snapshot(live, after, GetParam());
      }
    }
    DBManager store(after + QLatin1Char('/') + DBManager::kFileName);
    EXPECT_EQ(uploads(store).join(u' ').toStdString(), c.after.join(u' ').toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(Losses, DBManagerPowerLossTest,
                         ::testing::Values(PowerLoss::DropUnsynced, PowerLoss::GarbleUnsynced),
                         [](const auto &info) {
                           return std::string(info.param == PowerLoss::DropUnsynced ? "TailDropped"
                                                                                    : "TailGarbled");
                         });

}  // namespace

}  // namespace DBManagerPowerLossTestFile
