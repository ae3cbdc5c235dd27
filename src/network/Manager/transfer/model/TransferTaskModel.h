#pragma once
// The in-memory records of transfers between the computer and the device:
// TaskElement is one task (one file, or every file of one folder) and owns a
// TransferElement per file it still has to move. The queues create, schedule
// and update them, the record store writes and rebuilds them, the transfer
// lists read them.
//
// Threading: a record is shared between the queue, its workers, request
// completions and the lists. The identity fields (name, type, model, paths,
// lengths known up front) are set by the creator before the record is handed
// to a queue and only read afterwards. Everything that changes while a task
// is queued is either atomic or behind the record's own lock (the accessors
// below), so any thread may read it at any time.

#include "network/Manager/files/FileAttributeInfo.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// Where a task is in its life.
enum class TaskState : qint64 {
  Running = 0,   // a worker moves one of its files
  Waiting = 1,   // the scheduler may start it
  Paused = 2,    // paused by the user, or by a network loss during an upload
  Finished = 3,  // all files moved; leaves its queue at once
  Failed = 4,    // a file's transfer failed
};

// Which queue a task belongs to and whether it has finished; the same number
// is the record kind in the store. Safe-box models are the normal ones + 5.
enum class TaskModel : qint32 {
  Download = 0,
  FinishedDownload = 1,
  Upload = 2,
  FinishedUpload = 3,
  SafeBoxDownload = 5,
  FinishedSafeBoxDownload = 6,
  SafeBoxUpload = 7,
  FinishedSafeBoxUpload = 8,
};

enum class TaskType : qint64 { File = 0, Folder = 1 };

// failedReason of an upload paused because the network dropped.
inline constexpr qint64 kFailedReasonNetworkPause = -1;
// failedReason of an upload failed because the device's disk is full.
inline constexpr qint64 kFailedReasonDeviceFull = -2;
// failedReason of a task whose records of some files were lost (a damaged
// store): those files cannot be sent, so the task never ends finished.
inline constexpr qint64 kFailedReasonRecordsLost = -3;
// failedReason of a task read back from a record made again from its files'
// records (its own was lost): listed failed until the user sends it again.
inline constexpr qint64 kFailedReasonRecordRebuilt = -4;
// The speed text of a task that has not moved data yet.
inline const QString kNoSpeedText = QStringLiteral("0b/s");

bool isFinishedModel(TaskModel model);
// The normal or safe-box model of a kind.
TaskModel uploadModel(bool isSafeBox);
TaskModel finishedUploadModel(bool isSafeBox);
TaskModel downloadModel(bool isSafeBox);
TaskModel finishedDownloadModel(bool isSafeBox);

class TaskElement;

// What a download's partial file was begun from: the device's validator of
// the file (its strong ETag, else its Last-Modified) and the file's whole
// length. A partial file continues only an answer that carries both unchanged.
struct PartialOrigin {
  QString validator;
  qint64 total = -1;
  bool operator==(const PartialOrigin &) const = default;
};

class TransferElement {
 public:
  // --- Set before the owning task is queued; read-only afterwards ---
  std::optional<QString> fileIp;        // download: the device address without "http://"
  FileAttributeInfoPtr fileInfo;        // the file (its own fields belong to the file's worker)
  std::optional<QString> completeTime;  // completion time kept in the store's file row
  // Upload: device folder; download: local destination (the download queue
  // alone moves it, under its lock, where the whole file met another file).
  std::optional<QString> savePath;
  qint64 fileExist = 0;   // flag kept with the file's row
  qint64 chunkIndex = 0;  // not used
  TaskModel model = TaskModel::Download;
  std::weak_ptr<TaskElement> task;  // the owning task

  // --- Changed while queued ---
  std::atomic<float> currentPorgress{0};  // 0..1 at the last speed sample
  std::atomic<double> currentTime{0};     // seconds since 1970 of the last speed sample
  std::atomic<bool> isCreatingMD5{false};
  std::atomic<qint64> offset{0};  // upload: bytes the device holds, the next chunk's position
  // Upload: the offset of the file's last chunk, kept in its record before
  // that chunk goes to the device and until its answer is applied, -1
  // otherwise (what the record's "final_chunk" holds once written).
  std::atomic<qint64> finalChunk{-1};
  // Upload: the record is known to hold finalChunk (a marker step wrote it,
  // or the record was read back with it).
  std::atomic<bool> finalChunkKept{false};
  // Upload: the last chunk may be on the device with its answer lost (it
  // went out and was not answered, or the record said so at the start).
  std::atomic<bool> lastChunkOut{false};
  // Upload: read back from the store and not answered by the device since:
  // its record may lag behind a run that sent it whole (a store set back
  // by a power loss).
  std::atomic<bool> readBack{false};

  // The device's upload identifier; none (or empty) starts a new upload.
  std::optional<QString> pid() const;
  void setPid(std::optional<QString> pid);
  // MD5 of an uploaded file, 32 lower-case hexadecimal digits.
  std::optional<QString> md5() const;
  void setMd5(std::optional<QString> md5);
  // Download: what its partial file was begun from; none when not known.
  std::optional<PartialOrigin> partialOrigin() const;
  void setPartialOrigin(std::optional<PartialOrigin> origin);

 private:
  mutable std::mutex m_mutex;
  std::optional<QString> m_pid;
  std::optional<QString> m_md5;
  std::optional<PartialOrigin> m_partialOrigin;
};

using TransferElementPtr = std::shared_ptr<TransferElement>;

class TaskElement {
 public:
  // --- Set before the task is queued; read-only afterwards ---
  TaskModel model = TaskModel::Download;
  qint64 taskID = 0;  // a device-side task shown as a row; queues ignore it
  std::optional<QString> taskName;
  TaskType taskType = TaskType::File;
  qint64 totalLength = 0;
  qint64 totalFileNum = 0;
  std::optional<QString> savePath;
  std::optional<QString> devmac;  // serial number of the device the task was made for
  bool isSafeBox = false;
  std::optional<QString> pid;  // a device-side task shown as a row; queues ignore it
  // The task's own identity in the record store, from its first record to
  // its finished one (a fresh one for every task made; a task read back
  // keeps its stored one). Two tasks of one name in one folder are two.
  QString recordId = newRecordId();
  // Read back from the store: how many of its files' records were lost
  // (when not lostFilesCounted, at least that many: the count was not kept).
  qint64 lostFiles = 0;
  bool lostFilesCounted = true;
  // Read back from the store: its own record was lost and made again from
  // its files' records.
  bool recordRebuilt = false;

  // --- Changed while queued ---
  std::atomic<TaskState> taskState{TaskState::Running};
  std::atomic<qint64> finishedLength{0};
  std::atomic<qint64> baseFinishedLength{0};
  std::atomic<bool> isDeleted{false};
  std::atomic<double> speedNum{0};
  std::atomic<float> currentPorgress{0};
  std::atomic<bool> isStopBreakPoint{false};
  std::atomic<qint64> lastTagTime{0};
  std::atomic<bool> isNowReleaseMemory{false};
  std::atomic<qint64> failedReason{0};
  // Upload: the override setting its files are sent with, -1 until the
  // first is sent (then kept with the task's record).
  std::atomic<int> overwrite{-1};

  // Its files still to move, in order; the first is the one in progress.
  QList<TransferElementPtr> transferArray() const;
  void setTransferArray(QList<TransferElementPtr> files);
  qsizetype transferCount() const;
  // The file in progress (the first), or null when none is left.
  TransferElementPtr firstTransfer() const;
  // Drops the first file when it is that one (a file done); true when it was.
  // Neither copies the list: a folder of n files costs n steps, not n².
  bool removeFirstTransfer(const TransferElementPtr &file);
  // The speed text shown in the lists.
  std::optional<QString> speed() const;
  void setSpeed(std::optional<QString> speed);
  // The last speed samples (at most 5, oldest first).
  QList<double> speedsArray() const;
  void setSpeedsArray(QList<double> samples);
  // When the task finished, "yyyy-MM-dd HH:mm:ss".
  std::optional<QString> completeTime() const;
  void setCompleteTime(std::optional<QString> time);
  // Why the task failed, as the device or the client said it (outside text:
  // shown as plain text); none when not known.
  std::optional<QString> failedMessage() const;
  void setFailedMessage(std::optional<QString> message);

  static QString newRecordId();

  // Set while a worker of the queue holds the task; the scheduler starts no
  // second worker for it until the first has ended.
  std::atomic<bool> workerActive{false};

 private:
  mutable std::mutex m_mutex;
  QList<TransferElementPtr> m_transferArray;
  std::optional<QString> m_speed;
  QList<double> m_speedsArray;
  std::optional<QString> m_completeTime;
  std::optional<QString> m_failedMessage;
};

using TaskElementPtr = std::shared_ptr<TaskElement>;
