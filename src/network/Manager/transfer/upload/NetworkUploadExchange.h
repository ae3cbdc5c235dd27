#pragma once
// NetworkUploadExchange: the upload queue's chunk exchange with the device.
// One worker thread per started task moves its files one after another: it
// opens the local file, reads its length, MD5 (files up to 1 GiB) and media
// duration, and sends it in chunks of at most 4 MiB to
// "<base URL>/drvapi/v1/file/upload". The device answers each chunk with the
// upload's identifier ("pid") and the bytes it holds ("len"); the next chunk
// carries both, so an upload continues where the device is after a pause, a
// network loss or a restart of the client. A finished picture is followed by
// its JPEG thumbnail ("/drvapi/file/upload", ".tb_<name>.jpg").
//
// Each answer is applied on the worker itself, before it reads the next
// chunk, so a task has at most one chunk in flight and a pause can never let
// two overlap: a paused task's worker ends once its chunk in flight has been
// answered (and recorded), and the queue starts no second worker for the
// task before that (workerActive). A resumed task continues from the offset
// and identifier that answer left.
//
// Outcomes of a chunk:
//  - success: pid and offset from the answer, progress and speed, the record;
//  - an error answer carrying "data": pid and offset from it, go on;
//  - HTTP 507 (the device's disk is full), whatever came with it: the task
//    fails with failure reason kFailedReasonDeviceFull;
//  - device error -42010 (upload unknown): when the file's last chunk was
//    out (see below), the device may have stored the file and lost its
//    answer, and when the file's record was read back and the device has
//    not answered it since, the record may lag behind an upload that ended
//    (a store set back by a power loss): the file is done if the target
//    folder holds a copy of it (see below); otherwise, or for a chunk before
//    the last of an upload the device answered in this run, the file starts
//    again from 0 as a new upload (a second copy at worst, never a file
//    taken as stored that is not);
//  - another device error: the task fails with the device's reason;
//  - transport error -1005, -1009, -1001: paused with failure reason -1;
//    -999: paused; another one: failed;
//  - a chunk whose connection dropped and which libcurl posted again: the
//    second post's answer as above, except that one without progress
//    (other than 507 and -42010) pauses the task as the lost connection.
// An empty file sends one empty first chunk (offset 0, size 0): the device's
// success, with or without "data", finishes it; an error answer ends it as
// for any chunk, but a refusal carrying "data" fails it (there is no other
// offset to go on from).
// A file is finished only on the device's answer to its last chunk, or,
// where that answer was lost, on a copy of this very file in the target
// folder. Before the chunk that can end the file goes out, its offset is
// written into the file's record and the queue waits for it (finalChunk), in
// one step of the store with the marks of the folder's next small files; it
// is cleared when an answer is applied. A file that starts with it set and
// no upload identifier (its only chunk was out when the last run ended), one
// read back from the store with no upload identifier whose name the target
// folder holds (the device's file information of that path), or whose last
// chunk or first chunk since it was read back meets -42010, is looked for on
// the device by content: the
// duplicates look-up ("/drvapi/v1/file", "redundant", "cmd" "info", the
// file's MD5 and the target folder) must name a file there with this MD5
// under the target's name or, with override off, that name with "(N)"
// before its extension (as the device names a file beside an older one).
// The override setting is the task's own: chosen when its worker first
// starts, kept with its record, and sent with every file of it, so a copy is
// judged by the setting it was sent with, not by the setting of the moment.
// Name and length alone are never taken as the file. Without an MD5 (a file
// over kMd5Limit), a readable answer or such a file, the file is sent again
// from 0.
// Bytes the device reports beyond the chunks this client saw answered (lost
// with a client that stopped before recording them) count as sent.
// A device that answers without progress kMaxStalledChunks times in a row,
// or claims to hold a count of bytes outside 0..the file's length, fails the
// task.
//
// Ownership: owned by its queue, which outlives it; the destructor cancels
// the chunks in flight and joins every worker.
//
// Threading: the UploadChunkExchange operations may be called from any
// thread; workers run on threads of their own.

#include "network/Manager/transfer/model/DeviceEndpoint.h"
#include "network/Manager/transfer/upload/ChunkPoster.h"
#include "network/Manager/transfer/upload/NetworkUpload.h"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

class QFile;

class NetworkUploadExchange : public UploadChunkExchange {
 public:
  static constexpr qint64 kChunkBytes = 4 * 1024 * 1024;
  static constexpr qint64 kMd5Limit = 1024ll * 1024 * 1024;
  static constexpr int kUnknownUploadCode = -42010;
  static constexpr int kInsufficientStorage = 507;  // the HTTP status of a full disk
  static constexpr int kMaxStalledChunks = 3;
  static constexpr int kSpeedWindow = 5;
  // The most last-chunk marks one step of the store writes.
  static constexpr qsizetype kMarkBatch = 64;

  struct Services {
    ChunkPosterFactory makePoster;    // default: libcurl, over a lane pool of the exchange
    DeviceEndpointSource endpoint;    // default: the current session
    std::function<bool()> overwrite;  // default: the upload-override setting
  };

  NetworkUploadExchange(NetworkUpload &queue, Services services);
  ~NetworkUploadExchange() override;

  void beginUploadTaskElement(const TaskElementPtr &task) override;
  void cancelHttpSessions(const TaskElementPtr &task) override;
  void wakeWorkers(const TaskElementPtr &task) override;

  // The form fields of the next chunk of file (first or later chunk).
  QJsonObject chunkFields(const TransferElement &file, const DeviceEndpoint &endpoint) const;

  // The bytes the device says it holds ("len") as an offset into a file of
  // fileLength bytes; nothing for a value that is no number or lies outside
  // 0..fileLength.
  static std::optional<qint64> heldBytes(const QJsonValue &len, qint64 fileLength);

 private:
  enum class FileEnd { Complete, Stopped, Failed };
  // Stored: the device took the chunk; Continue: send the next (or the same) chunk.
  enum class ChunkEnd { Stored, Continue, Stop };
  struct Worker;

  void runTask(const TaskElementPtr &task, ChunkPoster &poster);
  FileEnd uploadFile(const TaskElementPtr &task, const TransferElementPtr &file, ChunkPoster &poster);
  bool prepareFile(const TaskElementPtr &task, const TransferElementPtr &file, QFile &handle,
                   QString &localPath);
  ChunkEnd applyAnswer(const TaskElementPtr &task, const TransferElementPtr &file, qint64 chunkLength,
                       const ChunkAnswer &answer, const QString &localPath, ChunkPoster &poster);
  // held: the bytes the device says it holds ("len"), within the file.
  void applySuccess(const TaskElementPtr &task, const TransferElementPtr &file, qint64 chunkLength,
                    const QJsonObject &data, qint64 held);
  // The name of a file in the upload's target folder that holds this file's
  // bytes, found by its MD5 with the device's duplicates look-up; nothing
  // without an MD5 (a file over kMd5Limit), an answer or such a file.
  std::optional<QString> storedCopy(const TransferElement &file, ChunkPoster &poster);
  // Whether the upload's target folder holds a file of its name (the
  // device's file information of that path): the one cheap sign that a
  // copy may be there, before the duplicates look-up reads the folder.
  bool nameTaken(const TransferElement &file, ChunkPoster &poster);
  // Ends the file as stored on the device under storedName.
  void takeStoredCopy(const TaskElementPtr &task, const TransferElementPtr &file, const QString &storedName,
                      const QString &localPath, ChunkPoster &poster);
  // Writes the file's finalChunk into its record, waiting for the store
  // (with the marks of the folder's next small files).
  void keepFinalChunks(const TaskElementPtr &task, const TransferElementPtr &file);
  // Queues the marks of the folder's next small files ahead of them.
  void markAhead(const TaskElementPtr &task, const TransferElementPtr &file);
  static void clearFinalChunk(TransferElement &file);
  // The override setting the file is sent with: its task's, once chosen.
  bool overwriteOf(const TransferElement &file) const;
  // The device's reason for a refusal, for the task list: its text (bounded)
  // with its code.
  static QString deviceReason(const QJsonObject &error, int code);
  void sampleSpeed(const TaskElementPtr &task, double sample);
  void countUnseenBytes(const TaskElementPtr &task, qint64 bytes);
  void sendThumbnail(const TransferElementPtr &file, const QString &storedName, const QString &localPath,
                     ChunkPoster &poster);
  void fail(const TaskElementPtr &task, const char *why);
  void pauseForNetwork(const TaskElementPtr &task, int code);
  bool shouldStop(const TaskElementPtr &task) const;
  void updateRecord(const TransferElement &file);
  void reapFinished();

  NetworkUpload &m_queue;
  Services m_services;

  std::mutex m_mutex;  // guards the members below
  bool m_closing = false;
  // Every worker, live or ended; ended ones are joined at the next start.
  std::list<std::unique_ptr<Worker>> m_workers;
};
