#include "network/Manager/transfer/upload/NetworkUploadExchange.h"

#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "network/Manager/transfer/engine/CurlSupport.h"
#include "network/Manager/transfer/upload/UploadMedia.h"
#include "utils/FileUtils.h"
#include "utils/JsonNumber.h"

#include <QFile>
#include <QJsonArray>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace {

const QString kUploadPath = QStringLiteral("/drvapi/v1/file/upload");
const QString kThumbnailPath = QStringLiteral("/drvapi/file/upload");
const QString kFileInfoPath = QStringLiteral("/drvapi/v1/file");
const QString kLocalFileType = QStringLiteral("coordinate");

QString exchangeNameOf(const TransferElement &file) {
  return file.fileInfo ? file.fileInfo->fileName.value_or(QString()) : QString();
}

// The local path of a file record's full name: a file URL or a plain path.
QString localPathOf(const QString &fullName) {
  if (fullName.startsWith(QLatin1String("file://"))) {
    const QUrl url(fullName);
    if (url.isValid() && url.isLocalFile()) return url.toLocalFile();
    return fullName.mid(7);
  }
  return fullName;
}

double secondsNow(const TransferClock &clock) {
  return double(clock.now().toMSecsSinceEpoch()) / 1000.0;
}

// The folder as the device names it in its paths: no trailing slash, except
// for the root itself.
QString plainFolder(QString folder) {
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return folder;
}

bool isMd5Text(const QString &text) {
  if (text.size() != 32) return false;
  for (const QChar c : text)
    if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return false;
  return true;
}

// Whether name is the one the device gives an upload of target: the target's
// name itself, or (renamed) that name with "(N)" before its extension, as a
// device names a file beside an older one of the same name.
bool isNameOfUpload(const QString &name, const QString &target, bool renamed) {
  if (name == target) return true;
  if (!renamed) return false;
  const qsizetype dot = target.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? target.left(dot) : target;
  const QString ext = dot > 0 ? target.mid(dot) : QString();
  if (name.size() < stem.size() + ext.size() + 3 || !name.startsWith(stem) || !name.endsWith(ext))
    return false;
  const QStringView middle = QStringView(name).mid(stem.size(), name.size() - stem.size() - ext.size());
  if (middle.size() < 3 || middle.size() > 12 || middle.front() != QLatin1Char('(') ||
      middle.back() != QLatin1Char(')'))
    return false;
  for (const QChar c : middle.mid(1, middle.size() - 2))
    if (!c.isDigit()) return false;
  return true;
}

// Reads the device's answer to a duplicates look-up ("redundant", "info"):
// its shape is not fixed, so every entry anywhere in "data" that names a file
// is looked at, within bounds. A file counts only where the answer ties it to
// this MD5 (on the entry, or on the group or key it is listed under), it lies
// in the target folder, bears a name the device gives this upload, and is
// not of another length.
class StoredCopyReader {
 public:
  StoredCopyReader(QString folder, QString name, QString md5, qint64 length, bool renamed)
      : m_folder(plainFolder(std::move(folder))),
        m_name(std::move(name)),
        m_md5(std::move(md5)),
        m_length(length),
        m_renamed(renamed) {}

  std::optional<QString> read(const QJsonValue &data) {
    visit(data, QString(), 0);
    return m_found;
  }

 private:
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxValues = 100000;

  void visit(const QJsonValue &value, const QString &groupMd5, int depth) {
    if (m_found || depth > kMaxDepth || ++m_visited > kMaxValues) return;
    if (value.isArray()) {
      for (const QJsonValue &item : value.toArray()) {
        if (item.isString())
          consider(item.toString(), QString(), groupMd5, QJsonValue(), QJsonValue());
        else
          visit(item, groupMd5, depth + 1);
        if (m_found) return;
      }
      return;
    }
    if (!value.isObject()) return;
    const QJsonObject object = value.toObject();
    const QJsonValue md5 = object.value(QStringLiteral("md5"));
    const QString here = md5.isString() ? md5.toString() : groupMd5;
    const QJsonValue path = object.value(QStringLiteral("path"));
    if (path.isString())
      consider(path.toString(), object.value(QStringLiteral("name")).toString(), here,
               object.value(QStringLiteral("size")), object.value(QStringLiteral("type")));
    for (auto it = object.constBegin(); it != object.constEnd() && !m_found; ++it) {
      if (!it.value().isObject() && !it.value().isArray()) continue;
      visit(it.value(), isMd5Text(it.key()) ? it.key() : here, depth + 1);
    }
  }

  // path: the device path of a file, or of its folder when name is given
  // apart and the path does not end with it.
  void consider(const QString &path, const QString &name, const QString &md5, const QJsonValue &size,
                const QJsonValue &type) {
    if (m_found || md5.compare(m_md5, Qt::CaseInsensitive) != 0) return;
    if (type.isString() && type.toString() == QLatin1String("dir")) return;
    if (!size.isUndefined() && !size.isNull() && JsonNumber::toInteger<qint64>(size) != m_length) return;
    QString full = path;
    if (!name.isEmpty() && !path.endsWith(QLatin1Char('/') + name))
      full = (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')) + name;
    const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return;
    const QString parent = slash == 0 ? QStringLiteral("/") : full.left(slash);
    const QString stored = full.mid(slash + 1);
    if (parent != m_folder || !isNameOfUpload(stored, m_name, m_renamed)) return;
    m_found = stored;
  }

  const QString m_folder;
  const QString m_name;
  const QString m_md5;
  const qint64 m_length;
  const bool m_renamed;
  int m_visited = 0;
  std::optional<QString> m_found;
};

bool isNetworkLoss(int code) {
  return code == TransportError::kNetworkConnectionLost || code == TransportError::kNotConnectedToInternet ||
         code == TransportError::kTimedOut || code == TransportError::kCancelled;
}

}  // namespace

struct NetworkUploadExchange::Worker {
  TaskElementPtr task;
  std::unique_ptr<ChunkPoster> poster;
  std::thread thread;
  std::atomic<bool> done{false};
};

NetworkUploadExchange::NetworkUploadExchange(NetworkUpload &queue, Services services)
    : m_queue(queue), m_services(std::move(services)) {
  if (!m_services.makePoster) {
    // One lane pool for the queue: a task's worker takes the connection the
    // last one left alive, so small files in turn share one connection.
    m_services.makePoster = [lanes = std::make_shared<curlsupport::CurlLanePool>()] {
      return makeCurlChunkPoster(lanes);
    };
  }
  if (!m_services.endpoint) m_services.endpoint = currentDeviceEndpoint;
  if (!m_services.overwrite) m_services.overwrite = &DRVUserDefault::getIsUploadOverrideForSetting;
}

NetworkUploadExchange::~NetworkUploadExchange() {
  std::list<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard g(m_mutex);
    m_closing = true;
    for (const auto &w : m_workers) w->poster->cancel();
    workers.swap(m_workers);
  }
  for (const auto &w : workers)
    if (w->thread.joinable()) w->thread.join();
}

void NetworkUploadExchange::reapFinished() {
  std::list<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard g(m_mutex);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if ((*it)->done) {
        ended.push_back(std::move(*it));
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto &w : ended)
    if (w->thread.joinable()) w->thread.join();
}

void NetworkUploadExchange::beginUploadTaskElement(const TaskElementPtr &task) {
  reapFinished();
  std::lock_guard g(m_mutex);
  if (m_closing) {
    task->workerActive = false;
    return;
  }
  auto worker = std::make_unique<Worker>();
  worker->task = task;
  worker->poster = m_services.makePoster();
  Worker *w = worker.get();
  m_workers.push_back(std::move(worker));
  w->thread = std::thread([this, w] {
    runTask(w->task, *w->poster);
    w->done = true;
  });
}

void NetworkUploadExchange::cancelHttpSessions(const TaskElementPtr &task) {
  // A chunk in flight still completes and is recorded; the worker ends after
  // it, since the task is no longer running.
  for (const TransferElementPtr &file : task->transferArray())
    DRVLOG("cancel http session: %s", qPrintable(exchangeNameOf(*file)));
}

void NetworkUploadExchange::wakeWorkers(const TaskElementPtr &) {
  // The worker ends by itself once its chunk in flight is answered; other
  // tasks need not wait for that.
  m_queue.setContinue(true);
}

bool NetworkUploadExchange::shouldStop(const TaskElementPtr &task) const {
  return task->isStopBreakPoint || !m_queue.isRunning() || task->taskState != TaskState::Running;
}

void NetworkUploadExchange::fail(const TaskElementPtr &task, const char *why) {
  DRVLOG("STATE_FAILED: %s", why);
  task->taskState = TaskState::Failed;
  m_queue.setContinue(true);
  if (const auto d = m_queue.delegate()) d->uploadFailed();
}

void NetworkUploadExchange::updateRecord(const TransferElement &file) {
  if (m_queue.uploadModel() == 2) m_queue.records()->update(file, uploadModel(m_queue.isSafeBox()));
}

// ---- The worker ----

void NetworkUploadExchange::runTask(const TaskElementPtr &task, ChunkPoster &poster) {
  TaskState waiting = TaskState::Waiting;
  if (!task->taskState.compare_exchange_strong(waiting, TaskState::Running)) {
    task->workerActive = false;
    m_queue.setContinue(true);
    return;
  }
  task->failedReason = 0;
  task->setFailedMessage(std::nullopt);
  // The override setting the task's files go with, chosen once for the task
  // and kept with its record (with its first mark or progress): what a copy
  // on the device is taken by after a restart is what it was sent with.
  if (task->overwrite < 0) task->overwrite = m_services.overwrite() ? 1 : 0;
  m_queue.setContinue(false);
  bool endTask = false;
  for (;;) {
    const TransferElementPtr file = task->firstTransfer();
    if (!file) {
      endTask = true;
      break;
    }
    if (uploadFile(task, file, poster) != FileEnd::Complete) break;
    {
      std::lock_guard g(m_mutex);
      if (m_closing) break;
    }
    if (task->isStopBreakPoint || !m_queue.isRunning()) break;
    if (task->taskType != TaskType::Folder || task->transferCount() < 2) {
      // A task that lost records of other files ends failed; the file sent
      // goes from it, so a retry does not send it again.
      if (task->lostFiles > 0) {
        if (m_queue.uploadModel() == 2)
          m_queue.records()->removeFirstFileLater(*task, uploadModel(m_queue.isSafeBox()));
        task->removeFirstTransfer(file);
      }
      endTask = true;
      break;
    }
    // A folder's file is done: its row goes, and the next file starts at once.
    if (m_queue.uploadModel() == 2) {
      DRVLOG("delete task record: %s", qPrintable(task->taskName.value_or(QString())));
      m_queue.records()->removeFirstFileLater(*task, uploadModel(m_queue.isSafeBox()));
    }
    task->removeFirstTransfer(file);
    if (task->taskState != TaskState::Running) break;
  }
  bool closing = false;
  {
    std::lock_guard g(m_mutex);
    closing = m_closing;
  }
  // A queue that stopped (or is going away) ends no task; its records keep it.
  if (endTask && !closing && m_queue.isRunning()) m_queue.doCleanAssWithElement(task);
  task->workerActive = false;
  m_queue.setContinue(true);
}

bool NetworkUploadExchange::prepareFile(const TaskElementPtr &task, const TransferElementPtr &file,
                                        QFile &handle, QString &localPath) {
  const FileAttributeInfoPtr info = file->fileInfo;
  const QString fullName = info ? info->fullName.value_or(QString()) : QString();
  if (!info || !fullName.contains(QLatin1Char('/'))) {
    fail(task, "no local path");
    return false;
  }
  if (info->fileType.value_or(QString()) != kLocalFileType) {
    fail(task, "not a local file");
    return false;
  }
  localPath = localPathOf(fullName);
  handle.setFileName(localPath);
  if (!handle.open(QIODevice::ReadOnly)) {
    DRVLOG("open %s: %s", qPrintable(exchangeNameOf(*file)), qPrintable(handle.errorString()));
    fail(task, "cannot open the file");
    return false;
  }
  info->mimeType = QStringLiteral("application/octet-stream");
  const QString category = FileUtils::getFileTypeByName(exchangeNameOf(*file));
  if (category == QLatin1String("video")) {
    info->duration = UploadMedia::videoDurationSeconds(localPath);
  } else if (category == QLatin1String("pic") && !info->createDate.isValid()) {
    DRVLOG("%s, create date nil", qPrintable(exchangeNameOf(*file)));
  }
  info->fileLength = handle.size();
  info->fileSize = FileUtils::getFileSizeFormat(info->fileLength);
  const auto md5 = file->md5();
  if (info->fileLength <= kMd5Limit && (!md5 || md5->isEmpty())) {
    file->isCreatingMD5 = true;
    file->setMd5(FileUtils::getFileMD5WithPath(localPath));
    file->isCreatingMD5 = false;
  }
  if (!task->isStopBreakPoint && file->offset > info->fileLength) {
    fail(task, "stored offset beyond the file");
    return false;
  }
  return true;
}

QJsonObject NetworkUploadExchange::chunkFields(const TransferElement &file,
                                               const DeviceEndpoint &endpoint) const {
  const FileAttributeInfo &info = *file.fileInfo;
  QJsonObject fields;
  const auto pid = file.pid();
  fields.insert(QStringLiteral("session"), endpoint.session);
  fields.insert(QStringLiteral("name"), info.fileName.value_or(QString()));
  fields.insert(QStringLiteral("action"), QStringLiteral("upload"));
  if (pid && !pid->isEmpty()) {
    fields.insert(QStringLiteral("pid"), *pid);
    fields.insert(QStringLiteral("offset"), QString::number(file.offset.load()));
    return fields;
  }
  fields.insert(QStringLiteral("offset"), QStringLiteral("0"));
  fields.insert(QStringLiteral("todir"), file.savePath.value_or(QString()));
  fields.insert(QStringLiteral("size"), QString::number(info.fileLength));
  fields.insert(QStringLiteral("overwrite"), overwriteOf(file) ? QStringLiteral("1") : QStringLiteral("0"));
  fields.insert(QStringLiteral("client"), QStringLiteral("mac"));
  if (info.createDate.isValid())
    fields.insert(QStringLiteral("cttime"), QString::number(info.createDate.toSecsSinceEpoch()));
  if (info.duration > 0) fields.insert(QStringLiteral("duration"), QString::number(info.duration));
  const auto md5 = file.md5();
  if (md5 && !md5->isEmpty() && info.fileLength <= kMd5Limit) fields.insert(QStringLiteral("md5"), *md5);
  return fields;
}

std::optional<qint64> NetworkUploadExchange::heldBytes(const QJsonValue &len, qint64 fileLength) {
  const std::optional<qint64> held = JsonNumber::toInteger<qint64>(len);
  if (!held || *held < 0 || *held > fileLength) return std::nullopt;
  return held;
}

NetworkUploadExchange::FileEnd NetworkUploadExchange::uploadFile(const TaskElementPtr &task,
                                                                 const TransferElementPtr &file,
                                                                 ChunkPoster &poster) {
  QFile handle;
  QString localPath;
  if (!prepareFile(task, file, handle, localPath)) return FileEnd::Failed;
  const qint64 length = file->fileInfo->fileLength;
  DRVLOG("********begin Upload: %s********", qPrintable(file->fileInfo->fullName.value_or(QString())));
  // The previous run ended while this file's only chunk was out (no upload
  // identifier came back): the device may hold the file, under whatever
  // name it gave it, and a new upload would store it twice.
  // A record read back without an upload identifier may lag behind a run
  // that sent the file whole (a store rolled back by a power loss): where
  // the target folder holds a file of its name, the device is asked for
  // this very file too.
  const bool unbegun = file->pid().value_or(QString()).isEmpty();
  if (unbegun && (file->lastChunkOut || (file->readBack && file->offset == 0 && nameTaken(*file, poster)))) {
    if (shouldStop(task)) return FileEnd::Stopped;
    if (const auto stored = storedCopy(*file, poster)) {
      takeStoredCopy(task, file, *stored, localPath, poster);
      return FileEnd::Complete;
    }
  }
  int stalled = 0;
  QByteArray buffer;  // one chunk's memory, reused: a fresh 4 MiB per chunk costs page faults
  while (file->offset <= length) {
    if (shouldStop(task)) return FileEnd::Stopped;
    const qint64 offset = file->offset;
    // Every byte is on the device. An empty file is there only once the
    // device took its one empty first chunk, so it still sends that.
    if (offset == length && length > 0) break;
    const qint64 want = std::min(kChunkBytes, length - offset);
    buffer.resize(want);
    const qint64 got = handle.seek(offset) ? handle.read(buffer.data(), want) : -1;
    if (got < 0 || (got == 0 && want > 0)) {
      fail(task, "read failed");
      return FileEnd::Failed;
    }
    buffer.resize(got);
    // The chunk that can end the file is on record before it goes, so a run
    // that ends before its answer knows the device may hold the file.
    const bool last = offset + got >= length;
    if (last && (file->finalChunk != offset || !file->finalChunkKept)) {
      file->finalChunk = offset;
      keepFinalChunks(task, file);
    }
    if (last) markAhead(task, file);
    QByteArray chunk = buffer;
    const auto endpoint = m_services.endpoint();
    if (!endpoint) {
      pauseForNetwork(task, TransportError::kNotConnectedToInternet);
      return FileEnd::Stopped;
    }
    ChunkRequest request;
    request.url = endpoint->baseUrl + kUploadPath;
    request.fields = chunkFields(*file, *endpoint);
    request.fileName = exchangeNameOf(*file);
    request.mimeType = FileUtils::getFileTypeByName(request.fileName);
    request.data = std::move(chunk);
    if (last) file->lastChunkOut = true;
    DRVLOG("start upload begin chunk %s, offset, %lld", qPrintable(request.fileName), offset);
    const ChunkAnswer answer = poster.post(request);
    DRVLOG("upload chunk finished");
    chunk.clear();  // the buffer is ours alone again before the next read
    const qint64 sent = request.data.size();
    request.data.clear();
    const ChunkEnd end = applyAnswer(task, file, sent, answer, localPath, poster);
    if (end == ChunkEnd::Stop)
      return task->taskState == TaskState::Failed ? FileEnd::Failed : FileEnd::Stopped;
    if (end == ChunkEnd::Stored && length == 0) break;  // the empty file is on the device
    // applyAnswer keeps the offset within the file.
    stalled = file->offset > offset ? 0 : stalled + 1;
    if (stalled >= kMaxStalledChunks) {
      fail(task, "the device makes no progress");
      return FileEnd::Failed;
    }
  }
  return FileEnd::Complete;
}

NetworkUploadExchange::ChunkEnd NetworkUploadExchange::applyAnswer(
    const TaskElementPtr &task, const TransferElementPtr &file, qint64 chunkLength, const ChunkAnswer &answer,
    const QString &localPath, ChunkPoster &poster) {
  const QJsonObject reply =
      answer.reply && answer.reply->isObject() ? answer.reply->toObject() : QJsonObject();
  const bool hasReply = answer.reply && answer.reply->isObject();
  const QJsonValue dataValue = reply.value(QStringLiteral("data"));
  const QJsonObject data = dataValue.toObject();
  const QJsonValue len = data.value(QStringLiteral("len"));
  const bool hasProgress = dataValue.isObject() && data.value(QStringLiteral("pid")).isString() &&
                           len.isDouble() && len.toDouble() >= 0;
  const std::optional<qint64> held = hasProgress ? heldBytes(len, file->fileInfo->fileLength) : std::nullopt;
  DRVLOG("start upload %s", qPrintable(exchangeNameOf(*file)));
  if (hasProgress && !held) {
    task->isStopBreakPoint = true;
    fail(task, "the device holds more bytes than the file has");
    return ChunkEnd::Stop;
  }
  const qint64 length = file->fileInfo->fileLength;
  const bool accepted = !answer.error && reply.value(QStringLiteral("result")).toBool();
  if (accepted && hasProgress) {
    applySuccess(task, file, chunkLength, data, *held);
    if (length > 0 && file->offset >= length &&
        FileUtils::getFileTypeByName(exchangeNameOf(*file)) == QLatin1String("pic"))
      sendThumbnail(file, data.value(QStringLiteral("name")).toString(exchangeNameOf(*file)), localPath,
                    poster);
    return ChunkEnd::Stored;
  }
  if (accepted && length == 0) {
    // The empty file is complete at length 0 once its one chunk is taken,
    // whether or not the answer says so with a pid and a length.
    applySuccess(task, file, chunkLength, data, 0);
    return ChunkEnd::Stored;
  }
  if (answer.error && answer.error->httpStatus == kInsufficientStorage) {
    // The device's disk is full: no later chunk can be stored either.
    task->isStopBreakPoint = true;
    task->failedReason = kFailedReasonDeviceFull;
    fail(task, "the device's disk is full");
    return ChunkEnd::Stop;
  }
  if (hasProgress && length > 0) {
    // Refused, with what the device holds: go on from there. An empty file
    // has nowhere else to go on from: its refusal fails it below.
    const qint64 before = file->offset;
    file->setPid(data.value(QStringLiteral("pid")).toString());
    file->offset = *held;
    clearFinalChunk(*file);  // the device said where it is
    countUnseenBytes(task, file->offset - before);
    return ChunkEnd::Continue;
  }
  // The connection dropped under the chunk and libcurl posted it again: an
  // answer to that second post that is not a chunk's says nothing sure about
  // the upload (the device may hold part of the first post), so the task
  // ends as for the lost connection, paused and resumable from what the
  // device last acknowledged. The device's full disk and its unknown upload
  // keep their meaning.
  const auto lostUnderChunk = [&] {
    if (!answer.resent) return false;
    DRVLOG("chunk sent again after a lost connection, answered without progress");
    pauseForNetwork(task, TransportError::kNetworkConnectionLost);
    return true;
  };
  if (hasReply) {
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    const int code = error.value(QStringLiteral("code")).toInt();
    DRVLOG("upload error %d", code);
    if (code != kUnknownUploadCode && lostUnderChunk()) return ChunkEnd::Stop;
    if (code == kUnknownUploadCode) {
      // The device forgot the upload. When that is because it stored the
      // last chunk and its answer was lost (the client stopped before
      // reading it), or because the record read back lags behind an upload
      // that ended (a store set back by a power loss keeps an earlier
      // offset), the file is there already, and sending it again would make
      // a second copy. An upload the device answered in this run with less
      // than the file cannot have ended without its last chunk; otherwise
      // only the device's copy of these very bytes shows it did.
      if (file->lastChunkOut || file->readBack) {
        if (const auto stored = storedCopy(*file, poster)) {
          takeStoredCopy(task, file, *stored, localPath, poster);
          return ChunkEnd::Stored;
        }
      }
      // Otherwise the file is sent again as a new upload: at worst a second
      // copy, never a file taken as stored that is not.
      file->setPid(QString());
      file->offset = 0;
      clearFinalChunk(*file);
      file->currentPorgress = 0;
      updateRecord(*file);
      task->isStopBreakPoint = false;
      return ChunkEnd::Continue;
    }
    task->isStopBreakPoint = true;
    // The device's reason, as it said it (outside text, shown plain).
    task->setFailedMessage(deviceReason(error, code));
    fail(task, "device error");
    return ChunkEnd::Stop;
  }
  const int code = answer.error ? answer.error->code : 0;
  DRVLOG("%ld", long(code));
  if (answer.error && isNetworkLoss(code)) {
    pauseForNetwork(task, code);
    return ChunkEnd::Stop;
  }
  if (lostUnderChunk()) return ChunkEnd::Stop;
  task->isStopBreakPoint = true;
  fail(task, "transport error");
  return ChunkEnd::Stop;
}

std::optional<QString> NetworkUploadExchange::storedCopy(const TransferElement &file, ChunkPoster &poster) {
  const auto md5 = file.md5();
  if (!file.fileInfo || file.fileInfo->fileLength > kMd5Limit || !md5 || !isMd5Text(*md5)) {
    DRVLOG("no MD5 to find the stored file by: %s", qPrintable(exchangeNameOf(file)));
    return std::nullopt;
  }
  const auto endpoint = m_services.endpoint();
  if (!endpoint) return std::nullopt;
  const QString folder = plainFolder(file.savePath.value_or(QString()));
  const QJsonObject envelope{
      {QStringLiteral("method"), QStringLiteral("redundant")},
      {QStringLiteral("session"), endpoint->session},
      {QStringLiteral("params"), QJsonObject{{QStringLiteral("cmd"), QStringLiteral("info")},
                                             {QStringLiteral("md5"), QJsonArray{*md5}},
                                             {QStringLiteral("dir"), QJsonArray{folder}}}}};
  const ChunkAnswer answer = poster.call(endpoint->baseUrl + kFileInfoPath, envelope);
  if (answer.error || !answer.reply || !answer.reply->isObject()) return std::nullopt;
  const QJsonObject reply = answer.reply->toObject();
  if (reply.value(QStringLiteral("result")) != QJsonValue(true)) return std::nullopt;
  StoredCopyReader reader(folder, exchangeNameOf(file), *md5, file.fileInfo->fileLength, !overwriteOf(file));
  return reader.read(reply.value(QStringLiteral("data")));
}

bool NetworkUploadExchange::nameTaken(const TransferElement &file, ChunkPoster &poster) {
  const auto endpoint = m_services.endpoint();
  const QString name = exchangeNameOf(file);
  if (!endpoint || name.isEmpty()) return false;
  QString folder = plainFolder(file.savePath.value_or(QString()));
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  const QJsonObject envelope{
      {QStringLiteral("method"), QStringLiteral("info")},
      {QStringLiteral("session"), endpoint->session},
      {QStringLiteral("params"), QJsonObject{{QStringLiteral("path"), QJsonArray{folder + name}}}}};
  const ChunkAnswer answer = poster.call(endpoint->baseUrl + kFileInfoPath, envelope);
  if (answer.error || !answer.reply || !answer.reply->isObject()) return false;
  const QJsonObject reply = answer.reply->toObject();
  if (reply.value(QStringLiteral("result")) != QJsonValue(true)) return false;
  // One entry for the one path asked; a folder of that name is no file of it.
  const QJsonValue data = reply.value(QStringLiteral("data"));
  const QJsonArray entries = data.isArray() ? data.toArray() : QJsonArray{data};
  for (const QJsonValue &entry : entries) {
    const QJsonObject o = entry.toObject();
    if (!o.isEmpty() && o.value(QStringLiteral("type")).toString() != QLatin1String("dir")) return true;
  }
  return false;
}

void NetworkUploadExchange::takeStoredCopy(const TaskElementPtr &task, const TransferElementPtr &file,
                                           const QString &storedName, const QString &localPath,
                                           ChunkPoster &poster) {
  DRVLOG("the device holds the whole file already: %s as %s", qPrintable(exchangeNameOf(*file)),
         qPrintable(storedName));
  const qint64 length = file->fileInfo->fileLength;
  const qint64 before = file->offset;
  file->offset = length;
  clearFinalChunk(*file);
  file->currentPorgress = 1.0f;
  if (task->taskType == TaskType::File) task->currentPorgress = 1.0f;
  countUnseenBytes(task, length - before);
  updateRecord(*file);
  task->isStopBreakPoint = false;
  if (FileUtils::getFileTypeByName(exchangeNameOf(*file)) == QLatin1String("pic"))
    sendThumbnail(file, storedName, localPath, poster);
}

namespace {

// How far past the file in progress its folder's next files are looked at
// for marks kept ahead: a folder of files that go in more than one chunk
// would otherwise be walked to its end at each file's last chunk.
constexpr qsizetype kMarkWindow = 2 * NetworkUploadExchange::kMarkBatch;

// A folder's file whose mark may be kept ahead of it: it goes in one chunk
// and has not begun.
bool markableAhead(const TransferElement &file) {
  return file.fileInfo && file.fileInfo->fileLength <= NetworkUploadExchange::kChunkBytes &&
         file.offset == 0 && file.pid().value_or(QString()).isEmpty();
}

}  // namespace

// The mark of the file's last chunk goes to the store in one step with the
// marks of the next files of a folder that go in one chunk and have not
// begun (up to kMarkBatch in all, among the next kMarkWindow): small files
// cost the store one waited step per batch, not one each. A file marked ahead that is not sent in this
// run is looked for on the device before it is sent in the next.
void NetworkUploadExchange::keepFinalChunks(const TaskElementPtr &task, const TransferElementPtr &file) {
  if (m_queue.uploadModel() != 2) return;
  QList<TransferElementPtr> batch{file};
  if (task->taskType == TaskType::Folder) {
    const QList<TransferElementPtr> files = task->transferArray();
    const qsizetype first = files.indexOf(file) + 1;
    const qsizetype end = std::min(files.size(), first + kMarkWindow);
    for (qsizetype i = first; i > 0 && i < end && batch.size() < kMarkBatch; ++i) {
      const TransferElementPtr &next = files.at(i);
      if (!markableAhead(*next) || next->finalChunk >= 0) continue;
      next->finalChunk = 0;
      batch << next;
    }
  }
  if (!m_queue.records()->keepFinalChunks(batch, uploadModel(m_queue.isSafeBox())) && !file->finalChunkKept)
    DRVLOG("the last chunk of %s is not on record", qPrintable(exchangeNameOf(*file)));
}

// While fewer than half a batch of the folder's next small files are marked
// ahead, the marks of the next batch are queued without waiting, so they are
// kept by the time those files are sent and the worker need not wait for the
// store; a file whose mark is not kept yet when its chunk is due waits for
// it as above.
void NetworkUploadExchange::markAhead(const TaskElementPtr &task, const TransferElementPtr &file) {
  if (m_queue.uploadModel() != 2 || task->taskType != TaskType::Folder) return;
  const QList<TransferElementPtr> files = task->transferArray();
  qsizetype i = files.indexOf(file) + 1;  // the file in progress is the first
  if (i <= 0) return;
  const qsizetype end = std::min(files.size(), i + kMarkWindow);
  qsizetype ahead = 0;
  for (; i < end && ahead < kMarkBatch / 2; ++i) {
    const TransferElementPtr &next = files.at(i);
    if (!markableAhead(*next)) continue;
    if (next->finalChunk < 0) break;
    ++ahead;
  }
  if (ahead >= kMarkBatch / 2) return;
  QList<TransferElementPtr> batch;
  for (; i < end && batch.size() < kMarkBatch; ++i) {
    const TransferElementPtr &next = files.at(i);
    if (!markableAhead(*next) || next->finalChunk >= 0) continue;
    next->finalChunk = 0;
    batch << next;
  }
  if (!batch.isEmpty()) m_queue.records()->keepFinalChunksLater(batch, uploadModel(m_queue.isSafeBox()));
}

// Answered: the record's mark goes with the file's next progress, and the
// device's word, not the record read back, says where the upload is.
void NetworkUploadExchange::clearFinalChunk(TransferElement &file) {
  file.finalChunk = -1;
  file.finalChunkKept = false;
  file.lastChunkOut = false;
  file.readBack = false;
}

bool NetworkUploadExchange::overwriteOf(const TransferElement &file) const {
  const TaskElementPtr task = file.task.lock();
  const int chosen = task ? task->overwrite.load() : -1;
  return chosen >= 0 ? chosen != 0 : m_services.overwrite();
}

QString NetworkUploadExchange::deviceReason(const QJsonObject &error, int code) {
  constexpr qsizetype kMostReasonChars = 200;
  QString text = error.value(QStringLiteral("msg")).toString();
  if (text.isEmpty()) text = error.value(QStringLiteral("message")).toString();
  text = text.simplified().left(kMostReasonChars);
  return QStringLiteral("%1（%2）").arg(text.isEmpty() ? QStringLiteral("设备错误") : text).arg(code);
}

void NetworkUploadExchange::pauseForNetwork(const TaskElementPtr &task, int code) {
  DRVLOG("网络中断处理为暂停");
  task->taskState = TaskState::Paused;
  task->isStopBreakPoint = true;
  if (code != TransportError::kCancelled) task->failedReason = kFailedReasonNetworkPause;
}

void NetworkUploadExchange::applySuccess(const TaskElementPtr &task, const TransferElementPtr &file,
                                         qint64 chunkLength, const QJsonObject &data, qint64 held) {
  const qint64 length = file->fileInfo->fileLength;
  const qint64 before = file->offset;
  const float fraction = length > 0 ? float(double(before) / double(length)) : 1.0f;
  if (const auto d = m_queue.delegate())
    d->uploadProgress(
        fraction, file->fileInfo->fullName.value_or(QString()) + QLatin1Char('-') + exchangeNameOf(*file));
  const double now = secondsNow(m_queue.clock());
  if (task->taskType == TaskType::File) {
    const double dt = now - file->currentTime;
    if (dt != 0) {
      sampleSpeed(task, double(fraction - file->currentPorgress) * double(length) / dt);
      file->currentTime = now;
    }
    file->currentPorgress = fraction;
    task->currentPorgress = fraction;
  }
  file->setPid(data.value(QStringLiteral("pid")).toString());
  file->offset = held;
  clearFinalChunk(*file);  // answered: the device said where it is
  task->finishedLength += chunkLength;
  task->baseFinishedLength += chunkLength;
  countUnseenBytes(task, file->offset - before - chunkLength);
  updateRecord(*file);
  if (chunkLength > kChunkBytes) DRVLOG("chunk longer than 4 MiB: %lld", chunkLength);
  if (task->taskType == TaskType::Folder) {
    const double dt = now - double(task->lastTagTime);
    if (dt != 0) {
      sampleSpeed(task, double(chunkLength) / dt);
      task->lastTagTime = qint64(now);
    }
    file->currentPorgress = length > 0 ? float(double(file->offset) / double(length)) : 1.0f;
    task->currentPorgress =
        task->totalLength > 0 ? float(double(task->finishedLength) / double(task->totalLength)) : 1.0f;
  }
}

// Bytes the device reports beyond what this client counted: chunks whose
// answers were lost (the client stopped before recording them). Without
// them the task would end short of its length and fail with every byte on
// the device. Nothing is taken back when the device holds less.
void NetworkUploadExchange::countUnseenBytes(const TaskElementPtr &task, qint64 bytes) {
  if (bytes <= 0) return;
  task->finishedLength += bytes;
  task->baseFinishedLength += bytes;
}

void NetworkUploadExchange::sampleSpeed(const TaskElementPtr &task, double sample) {
  task->speedNum = sample;
  QList<double> samples = task->speedsArray();
  if (samples.size() >= kSpeedWindow) samples.removeFirst();
  samples << sample;
  task->setSpeedsArray(samples);
  double total = 0;
  for (double s : samples) total += s;
  const double mean = total / double(samples.size());
  task->setSpeed(FileUtils::getMemoySpaceFormat(qint64(mean)) + QStringLiteral("/s"));
  DRVLOG("totalSpeed: %f; newSpeed:%f; count: %d", total, sample, int(samples.size()));
}

void NetworkUploadExchange::sendThumbnail(const TransferElementPtr &file, const QString &storedName,
                                          const QString &localPath, ChunkPoster &poster) {
  DRVLOG("thumb");
  const QByteArray jpeg = UploadMedia::thumbnailJpeg(localPath);
  const auto endpoint = m_services.endpoint();
  if (jpeg.isEmpty() || !endpoint) {
    DRVLOG("signal");
    return;
  }
  const QString name = QStringLiteral(".tb_%1.jpg").arg(storedName);
  ChunkRequest request;
  request.url = endpoint->baseUrl + kThumbnailPath;
  request.fields = QJsonObject{{QStringLiteral("todir"), file->savePath.value_or(QString())},
                               {QStringLiteral("chunks"), QStringLiteral("1")},
                               {QStringLiteral("chunk"), QStringLiteral("0")},
                               {QStringLiteral("session"), endpoint->session},
                               {QStringLiteral("name"), name},
                               {QStringLiteral("overwrite"), QStringLiteral("1")}};
  request.fileName = name;
  request.mimeType = QStringLiteral("image/jpeg");
  request.data = jpeg;
  const ChunkAnswer answer = poster.post(request);
  // A thumbnail never changes the task.
  if (answer.error) DRVLOG("thumbnail failed: %d", answer.error->code);
  DRVLOG("signal");
}
