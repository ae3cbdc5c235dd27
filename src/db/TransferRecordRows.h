#pragma once
// The rows of the transfer record store, as plain values: one task row per
// task in "tb_task_records", one file row per file of an unfinished task in
// "tb_transfer_records". The transfer engine turns its task records into
// these and back (TransferRecords).

#include <QString>

#include <optional>
#include <vector>

// Whose records: the device user's name and the device's serial number. Task
// and file rows of one scope never touch those of another.
struct RecordScope {
  QString user;
  QString devicemac;
};

// One task. completeTime is the "yyyy-MM-dd HH:mm:ss" text of a finished
// task; an unfinished task stores kNoValueText. uid is the task's own
// identity, kept from its first row to its finished one: its file rows name
// it, and nothing else (not its name or folder) tells two tasks apart; a row
// written without one is given a fresh one. fileCount is how many file rows
// an unfinished task has (each file done takes its row and one from the
// count), so a task read back with fewer lost some; rows from before it was
// kept read back without one. overwrite is the upload-override setting the
// task's files were sent with, once one was sent.
struct TaskRecordRow {
  QString taskname;
  qint64 tasktype = 0;
  qint32 taskmode = 0;
  QString savepath;
  qint64 totalLength = 0;
  qint64 baseFinishedLength = 0;
  QString completeTime;
  QString uid;
  std::optional<qint64> fileCount;
  std::optional<bool> overwrite;
  // Read back only (the store marks them): the task's row was lost and made
  // again from its file rows, which were all that was left of it; or the
  // task is from before counts were kept and lost files of a count not
  // known (fileCount then counts one of them).
  bool rebuilt = false;
  bool filesUncounted = false;
};

// One file of an unfinished task. A file without an upload identifier stores
// kNoValueText as its pid. offset is the exact position of the next chunk;
// rows written before it was kept read back without one. validator and total
// are what a download's partial file was begun from (the device's validator
// and the file's whole length); rows without them have a partial file that
// cannot be matched to the device's file. finalChunk is the offset of an
// upload's last chunk while that chunk may be on the device unanswered.
struct FileRecordRow {
  QString filename;
  QString fullname;
  QString fileurl;
  QString filepath;
  QString fileSize;
  QString fileType;
  QString completeTime;
  qint64 fileLength = 0;
  qint32 mode = 0;
  qint64 exist = 0;
  double progress = 0;
  QString pid;
  std::optional<qint64> offset;
  std::optional<QString> validator;
  std::optional<qint64> total;
  std::optional<qint64> finalChunk;
};

struct StoredTask {
  TaskRecordRow task;
  std::vector<FileRecordRow> files;
};

// Which task a row belongs to: its model and its own id within a scope.
struct TaskKey {
  RecordScope scope;
  qint32 model = 0;
  QString uid;
};

// A file's progress after an acknowledged chunk, with its task's stored
// finished length.
struct FileProgress {
  TaskKey task;
  QString filename;
  QString fullname;
  double progress = 0;
  QString pid;
  qint64 offset = 0;
  qint64 baseFinishedLength = 0;
  std::optional<qint64> finalChunk;  // as FileRecordRow's
  std::optional<bool> overwrite;     // the task's, once known (as TaskRecordRow's)
  // The file goes on from offset (it is not complete): a point a transfer
  // resumes from, synced to the disk at once; a complete file's progress
  // reaches the disk with the next write that is.
  bool resumePoint = true;
};

// An upload's last chunk about to go out (offset), or none (nothing), for one
// file row of a task, with the override setting the task is sent with.
struct FinalChunkMark {
  TaskKey task;
  QString filename;
  QString fullname;
  std::optional<qint64> offset;
  std::optional<bool> overwrite;
};

// The text that stands for a missing value in text columns (a file without
// an upload identifier, a task without a completion time). Readers treat any
// pid that contains "null" as none.
inline const QString kNoValueText = QStringLiteral("(null)");
