// Task records through the store and back: every model, the finished-model
// rebuild, upload identifiers and offsets, the delete rules, and dates.
#include "TransferFakes.h"

#include "utils/FileUtils.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace transfertest;

namespace {

// A task of two files as a queue builds it.
TaskElementPtr folderTask(TaskModel model) {
  // The values are picked to tell fields apart on the way back: the lengths 100 and 200 add up to
  // totalLength 300, while baseFinishedLength 120 differs from the sum of the two offsets, 25 + 50
  // = 75. A reader that recomputed the total from the files would fail the round trip.
  auto task = std::make_shared<TaskElement>();
  task->model = model;
  task->taskName = QStringLiteral("holiday");
  task->taskType = TaskType::Folder;
  task->savePath = QStringLiteral("/share/photos");
  task->totalLength = 300;
  task->baseFinishedLength = 120;
  QList<TransferElementPtr> files;
  // The second file has an empty pid on purpose, so one task covers both a stored identifier and
  // one that comes back as none.
  for (const auto &[name, length, pid] : {std::tuple{"a.jpg", 100, "pid-a"}, std::tuple{"b.jpg", 200, ""}}) {
    auto file = std::make_shared<TransferElement>();
    file->fileInfo = localFile(name, length);
    file->fileInfo->fileSize = QStringLiteral("%1 B").arg(length);
    file->savePath = QStringLiteral("/share/photos");
    file->fileIp = QStringLiteral("192.0.2.7:80");
    file->currentPorgress = 0.25f;
    // Integer division is exact for both lengths and agrees with the progress of 0.25, giving 25
    // and 50. Change a length and this may no longer hold.
    file->offset = length / 4;
    file->fileExist = 1;
    file->setPid(QString::fromLatin1(pid));
    // The link back to the task is weak, as the lock() calls below show, so task and files do not
    // keep each other alive. Whoever calls this must hold the returned task for as long as the
    // link is needed.
    file->task = task;
    files << file;
  }
  task->setTransferArray(files);
  return task;
}

// GoogleTest builds a new fixture object for each test, so each has its own sandbox. The exact row
// counts below depend on no other test's rows being present.
class TransferRecordsTest : public ::testing::Test {
 protected:
  StoreSandbox m_box;
};

// The flag must agree with the model: it decides whether a completion time is set before the
// insert and which half of the expectations is checked.
struct ModelCase {
  TaskModel model;
  bool finished;
};

class TransferRecordsModelTest : public TransferRecordsTest,
                                 public ::testing::WithParamInterface<ModelCase> {};

TEST_P(TransferRecordsModelTest, ComesBackAsItWasWritten) {
  const ModelCase c = GetParam();
  const TaskElementPtr written = folderTask(c.model);
  // Only a finished case gets a time, since the unfinished half below expects none to come back.
  if (c.finished) written->setCompleteTime(QStringLiteral("2026-02-03 04:05:06"));
  ASSERT_TRUE(m_box.records->insert(*written, c.model));

  const auto read = m_box.records->query(c.model);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1);
  const TaskElementPtr task = read->first();
  EXPECT_EQ(task->model, c.model);
  EXPECT_EQ(task->taskName, written->taskName);
  EXPECT_EQ(task->taskType, TaskType::Folder);
  EXPECT_EQ(task->savePath, written->savePath);
  EXPECT_EQ(task->totalLength, 300);
  // Compared with a literal and not with the written task, because folderTask does not assign
  // devmac.
  EXPECT_EQ(task->devmac, QStringLiteral("SN-1"));
  EXPECT_FALSE(task->isDeleted);
  const auto files = task->transferArray();
  if (c.finished) {
    // Stored as the task row alone; one record stands for the whole task.
    EXPECT_EQ(task->completeTime(), QStringLiteral("2026-02-03 04:05:06"));
    // The two files of the written task are gone here. The single record is put together from the
    // task row: its name is the task name, its length the task total, and its full name the save
    // path, a slash and the task name.
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0]->fileInfo->fileName, QStringLiteral("holiday"));
    EXPECT_EQ(files[0]->fileInfo->savePath, QStringLiteral("/share/photos"));
    EXPECT_EQ(files[0]->fileInfo->fullName, QStringLiteral("/share/photos/holiday"));
    EXPECT_EQ(files[0]->fileInfo->fileLength, 300);
    // QDateTime built from a date and a time means local time, so the stored text has to be read
    // as local time too for the seconds to match in any time zone.
    EXPECT_EQ(files[0]->fileInfo->fileTime, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6)).toSecsSinceEpoch());
    EXPECT_EQ(files[0]->task.lock(), task);
    return;
  }
  EXPECT_FALSE(task->completeTime());
  EXPECT_EQ(task->baseFinishedLength, 120);
  // folderTask never sets finishedLength; a task that is read back starts it from the stored
  // baseFinishedLength.
  EXPECT_EQ(task->finishedLength, 120);
  // The size is asserted before the loop indexes the list. Files are paired by position, so the
  // stored order has to be kept as well.
  ASSERT_EQ(files.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const TransferElementPtr want = written->transferArray()[i];
    const TransferElementPtr &got = files[i];
    EXPECT_EQ(got->fileInfo->fileName, want->fileInfo->fileName);
    EXPECT_EQ(got->fileInfo->fullName, want->fileInfo->fullName);
    EXPECT_EQ(got->fileInfo->fileType, QStringLiteral("coordinate"));
    EXPECT_EQ(got->fileInfo->fileSize, want->fileInfo->fileSize);
    EXPECT_EQ(got->fileInfo->fileLength, want->fileInfo->fileLength);
    EXPECT_EQ(got->savePath, want->savePath);
    EXPECT_EQ(got->fileIp, want->fileIp);
    EXPECT_EQ(got->fileExist, 1);
    EXPECT_FLOAT_EQ(got->currentPorgress, 0.25f);
    EXPECT_EQ(got->offset, want->offset);
    EXPECT_EQ(got->model, c.model);
    EXPECT_EQ(got->task.lock(), task);
  }
  EXPECT_EQ(files[0]->pid(), QStringLiteral("pid-a"));
  EXPECT_FALSE(files[1]->pid());  // the empty text is stored as none
}

// Each unfinished model stands next to its finished counterpart. The list is kept by hand, so a
// new model is tested only once it is added here with the right flag.
INSTANTIATE_TEST_SUITE_P(EveryModel, TransferRecordsModelTest,
                         ::testing::Values(ModelCase{TaskModel::Download, false},
                                           ModelCase{TaskModel::FinishedDownload, true},
                                           ModelCase{TaskModel::Upload, false},
                                           ModelCase{TaskModel::FinishedUpload, true},
                                           ModelCase{TaskModel::SafeBoxDownload, false},
                                           ModelCase{TaskModel::FinishedSafeBoxDownload, true},
                                           ModelCase{TaskModel::SafeBoxUpload, false},
                                           ModelCase{TaskModel::FinishedSafeBoxUpload, true}),
                         [](const ::testing::TestParamInfo<ModelCase> &info) {
                           // Test names must be unique within the suite and may hold only letters,
                           // digits and underscores, which the enum's number satisfies.
                           return "model" + std::to_string(int(info.param.model));
                         });

// A model without rows gives an empty list, not a missing result, which is why the results are
// dereferenced here unchecked.
TEST_F(TransferRecordsTest, KeepsModelsApart) {
  ASSERT_TRUE(m_box.records->insert(*folderTask(TaskModel::Upload), TaskModel::Upload));
  EXPECT_TRUE(m_box.records->query(TaskModel::SafeBoxUpload)->isEmpty());
  EXPECT_TRUE(m_box.records->query(TaskModel::FinishedUpload)->isEmpty());
  EXPECT_EQ(m_box.records->query(TaskModel::Upload)->size(), 1);
}

TEST_F(TransferRecordsTest, ProgressUpdatesCarryTheExactOffset) {
  const TaskElementPtr task = folderTask(TaskModel::Upload);
  ASSERT_TRUE(m_box.records->insert(*task, TaskModel::Upload));
  // Five GiB and one byte in: a float of length times progress would be off.
  const TransferElementPtr file = task->transferArray()[1];
  // The length and offset both exceed 32 bits. Between 2^32 and 2^33 neighbouring floats are 512
  // apart, so the last byte of 5,368,709,121 survives only if the offset is stored as an integer
  // of its own.
  file->fileInfo->fileLength = 10'000'000'000;
  file->offset = 5'368'709'121;
  file->currentPorgress = 0.5368709121f;
  file->setPid(QStringLiteral("p-9"));
  // The offset of the second file plus the 100 bytes of the first. Only the file is passed to
  // update, so this total has to be reached through the file's link to its task.
  task->baseFinishedLength = 5'368'709'221;
  m_box.records->update(*file, TaskModel::Upload);

  const auto read = m_box.records->query(TaskModel::Upload);
  const auto files = read->first()->transferArray();
  EXPECT_EQ(files[1]->offset, 5'368'709'121);
  EXPECT_EQ(files[1]->pid(), QStringLiteral("p-9"));
  EXPECT_EQ(read->first()->baseFinishedLength, 5'368'709'221);
}

// What a download's partial file was begun from comes back per file, as
// written with the task or kept later; a file without one comes back without.
TEST_F(TransferRecordsTest, PartialOriginsComeBackPerFile) {
  const TaskElementPtr task = folderTask(TaskModel::Download);
  const auto files = task->transferArray();
  // Set before the insert, so it is written along with the task. The other file gets its origin
  // after the insert and needs keepPartialOrigin. One value is a quoted tag and the other a date,
  // and both must return character for character, quotes included.
  files[0]->setPartialOrigin(PartialOrigin{QStringLiteral("\"a-1\""), 100});
  ASSERT_TRUE(m_box.records->insert(*task, TaskModel::Download));
  files[1]->setPartialOrigin(PartialOrigin{QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT"), 200});
  ASSERT_TRUE(m_box.records->keepPartialOrigin(*files[1], TaskModel::Download));
  // Only the files are held on to here, not the task they were read with, so checks on them should
  // not go through their weak task link.
  auto read = m_box.records->query(TaskModel::Download)->first()->transferArray();
  EXPECT_EQ(read[0]->partialOrigin(), std::optional<PartialOrigin>({QStringLiteral("\"a-1\""), 100}));
  EXPECT_EQ(read[1]->partialOrigin(),
            std::optional<PartialOrigin>({QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT"), 200}));

  // An empty origin must clear the stored one and not be skipped as nothing to write, while the
  // other file keeps its own.
  files[0]->setPartialOrigin(std::nullopt);
  ASSERT_TRUE(m_box.records->keepPartialOrigin(*files[0], TaskModel::Download));
  read = m_box.records->query(TaskModel::Download)->first()->transferArray();
  EXPECT_FALSE(read[0]->partialOrigin());
  EXPECT_TRUE(read[1]->partialOrigin());

  // Kept without waiting: written in its turn, to its own file only.
  files[0]->setPartialOrigin(PartialOrigin{QStringLiteral("\"a-2\""), 300});
  m_box.records->keepPartialOriginLater(*files[0], TaskModel::Download);
  // No flush comes between, so a query has to see writes that were queued before it.
  read = m_box.records->query(TaskModel::Download)->first()->transferArray();
  EXPECT_EQ(read[0]->partialOrigin(), std::optional<PartialOrigin>({QStringLiteral("\"a-2\""), 300}));
  EXPECT_EQ(read[1]->partialOrigin(),
            std::optional<PartialOrigin>({QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT"), 200}));
}

TEST_F(TransferRecordsTest, RemovesTheFirstFileOrTheWholeTask) {
  const TaskElementPtr task = folderTask(TaskModel::Upload);
  ASSERT_TRUE(m_box.records->insert(*task, TaskModel::Upload));
  // Removing the first file also writes the task's new total, so it is set before the call and
  // checked on the row afterwards.
  task->baseFinishedLength = 100;
  ASSERT_TRUE(m_box.records->remove(*task, TaskModel::Upload, false));
  auto read = m_box.records->query(TaskModel::Upload);
  ASSERT_EQ(read->size(), 1);
  EXPECT_EQ(read->first()->baseFinishedLength, 100);
  ASSERT_EQ(read->first()->transferCount(), 1);
  EXPECT_EQ(read->first()->transferArray()[0]->fileInfo->fileName, QStringLiteral("b.jpg"));

  // With one file left, or with clean, every row goes.
  ASSERT_TRUE(m_box.records->remove(*read->first(), TaskModel::Upload, false));
  EXPECT_TRUE(m_box.records->query(TaskModel::Upload)->isEmpty());
  // The removal above left nothing stored, so the task is put back to give the clean path rows to
  // delete.
  ASSERT_TRUE(m_box.records->insert(*task, TaskModel::Upload));
  ASSERT_TRUE(m_box.records->remove(*task, TaskModel::Upload, true));
  EXPECT_TRUE(m_box.records->query(TaskModel::Upload)->isEmpty());
}

// A finished task leaves its unfinished rows and gets its finished row in one
// transaction: when the finished row cannot be written (a trigger refuses it
// here), the unfinished rows stay, so a failure or a crash between the two
// never loses the task.
TEST_F(TransferRecordsTest, FinishingMovesTheTaskInOneStep) {
  const TaskElementPtr task = folderTask(TaskModel::Upload);
  ASSERT_TRUE(m_box.records->insert(*task, TaskModel::Upload));
  // The insert has to be in the database file before a second connection opens it and changes its
  // schema.
  m_box.records->flush();
  {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(m_box.store->path().toUtf8().constData(), &db), SQLITE_OK);
    // The trigger is part of the database schema, so it also fires for the store's own connection
    // after this one closes. It matches only the finished upload's mode, 3. In SQLite, ABORT
    // undoes just the failing statement and leaves the transaction open, so the unfinished rows
    // stay only if finish rolls the whole transaction back.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_finished BEFORE INSERT ON tb_task_records "
                           "WHEN NEW.taskmode = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  task->setCompleteTime(QStringLiteral("2026-03-01 10:00:00"));
  EXPECT_FALSE(m_box.records->finish(*task, TaskModel::Upload, TaskModel::FinishedUpload));
  ASSERT_EQ(m_box.records->query(TaskModel::Upload)->size(), 1) << "the unfinished task stays";
  // Both files are counted, because a half-undone removal could keep the task row and still lose a
  // file.
  EXPECT_EQ(m_box.records->query(TaskModel::Upload)->first()->transferCount(), 2);
  EXPECT_TRUE(m_box.records->query(TaskModel::FinishedUpload)->isEmpty());

  {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(m_box.store->path().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse_finished;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // The same task object is used again, so a failed finish must leave it fit for another try.
  EXPECT_TRUE(m_box.records->finish(*task, TaskModel::Upload, TaskModel::FinishedUpload));
  EXPECT_TRUE(m_box.records->query(TaskModel::Upload)->isEmpty());
  const auto finished = m_box.records->query(TaskModel::FinishedUpload);
  ASSERT_EQ(finished->size(), 1);
  EXPECT_EQ(finished->first()->taskName, QStringLiteral("holiday"));
  EXPECT_EQ(finished->first()->completeTime(), QStringLiteral("2026-03-01 10:00:00"));
}

TEST_F(TransferRecordsTest, DoesNothingWithNobodySignedIn) {
  TransferRecords nobody(m_box.store, [] { return std::optional<RecordScope>(); });
  EXPECT_FALSE(nobody.insert(*folderTask(TaskModel::Upload), TaskModel::Upload));
  // A signed-in insert into the same store gives removeUser a row it could wrongly delete; the
  // last check shows that it is still there.
  ASSERT_TRUE(m_box.records->insert(*folderTask(TaskModel::Upload), TaskModel::Upload));
  EXPECT_FALSE(nobody.removeUser(TaskModel::Upload));
  // With no scope the result is missing altogether, unlike the empty list a signed-in user gets
  // for a model without rows.
  EXPECT_FALSE(nobody.query(TaskModel::Upload));
  EXPECT_EQ(m_box.records->query(TaskModel::Upload)->size(), 1);
}

TEST_F(TransferRecordsTest, ReadsLegacyRowsWithoutAnExactOffset) {
  m_box.store->flush();
  // A row as earlier versions wrote it: progress only, pid "(null)".
  FileRecordRow row;
  row.filename = "old.bin";
  row.fullname = "file:///tmp/old.bin";
  row.fileLength = 1000;
  row.mode = 2;
  // 1000 x 0.3337 is 333.7, so truncating gives 333 where rounding would give 334.
  row.progress = 0.3337;
  row.pid = "(null)";
  // The row goes straight to the store, past TransferRecords::insert, which would have written the
  // offset of a file.
  TaskRecordRow taskRow{"old.bin", 0, 2, "/up", 1000, 333, kNoValueText};
  ASSERT_TRUE(m_box.store->insertTransferRecord(m_box.scope, taskRow, {row}));
  const auto read = m_box.records->query(TaskModel::Upload);
  const auto file = read->first()->transferArray().first();
  EXPECT_EQ(file->offset, 333);  // 1000 x 0.3337, truncated
  EXPECT_FALSE(file->pid());
}

// The calendar year, not the week-based one: 30 December 2024 lies in the
// first week of 2025.
TEST_F(TransferRecordsTest, DatesUseTheCalendarYearAcrossTheNewYear) {
  // A format using the week-based year would print this day as 2025-12-30.
  const QDateTime lateDecember(QDate(2024, 12, 30), QTime(23, 59, 58));
  EXPECT_EQ(dbFormatDate(lateDecember), QStringLiteral("2024-12-30 23:59:58"));
  EXPECT_EQ(dbFormatDate(QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1))),
            QStringLiteral("2025-01-01 00:00:01"));

  // Finished records come back newest first across the year's end.
  const QList<QDateTime> times = {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)),
                                  QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1)), lateDecember};
  // The insertion order is 31 December, 1 January, 30 December. The expected f1, f0, f2 is neither
  // that order nor its reverse, so only sorting by completion time passes.
  for (int i = 0; i < times.size(); ++i) {
    auto task = std::make_shared<TaskElement>();
    task->taskName = QStringLiteral("f%1").arg(i);
    task->savePath = QStringLiteral("/up");
    task->setCompleteTime(dbFormatDate(times[i]));
    ASSERT_TRUE(m_box.records->insert(*task, TaskModel::FinishedUpload));
  }
  const auto read = m_box.records->query(TaskModel::FinishedUpload);
  ASSERT_EQ(read->size(), 3);
  EXPECT_EQ(read->at(0)->taskName, QStringLiteral("f1"));
  EXPECT_EQ(read->at(1)->taskName, QStringLiteral("f0"));
  EXPECT_EQ(read->at(2)->taskName, QStringLiteral("f2"));
  // The text form stops at whole seconds, and so do the times chosen here, which lets the value
  // match exactly.
  EXPECT_EQ(read->at(0)->transferArray()[0]->fileInfo->fileTime, times[1].toSecsSinceEpoch());
}

}  // namespace
