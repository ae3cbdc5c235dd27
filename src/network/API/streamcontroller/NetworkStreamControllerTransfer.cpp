// Downloads and uploads of NetworkStreamController.
#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/API/streamcontroller/NetworkStreamControllerPrivate.h"
#include "network/API/streamcontroller/RangedDownloadRules.h"
#include "network/API/streamcontroller/RequestEncoding.h"
#include "utils/DataTapKit.h"
#include "utils/LocalFs.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

using namespace StreamDetail;

namespace {

// The mutex is a function-local static, so it is built on first use and works even when another
// static initializer installs an observer early.
std::mutex &observerLock() {
  static std::mutex m;
  return m;
}
// Hands out the shared observer itself, so callers hold observerLock() while they read or replace
// it. deliverSmallDownload copies it under the lock and calls the copy.
NetworkStreamController::DownloadTaskObserver &observer() {
  static NetworkStreamController::DownloadTaskObserver fn;
  return fn;
}

// A destination is taken as a literal path. Refusing "." and ".." components
// keeps a name that came from a device inside the folder it was joined to.
bool isSafeDestination(const QString &path) {
  // A trailing slash names no file, and a NUL would cut the path short once it reaches a C call
  // such as std::rename.
  if (path.isEmpty() || path.contains(QChar(u'\0')) || path.endsWith(QLatin1Char('/'))) return false;
  // Components are compared whole: "/a/../b" is refused, while "/a/..b/c" passes. Doubled slashes
  // pass here as well; endDownload collapses them before it moves the file.
  const QStringList parts = path.split(QLatin1Char('/'));
  return std::none_of(parts.begin(), parts.end(),
                      [](const QString &p) { return p == QLatin1String(".") || p == QLatin1String(".."); });
}

using RangedDownloadRules::collapseSlashes;
using RangedDownloadRules::ContentRange;
using RangedDownloadRules::parseContentRange;

void platformLog(const QString &line) {
  if (LogHelpers::isOn()) LogHelpers::write(line);
}

}  // namespace

// The partial file shares the destination's folder, so the final rename stays within one
// directory. For "/d/x.bin" the result is "/d/", the hash of "x.bin", then ".download". Without a
// slash, lastIndexOf gives -1, the folder becomes "." and mid(0) takes the whole text as the name.
// The same destination gives the same path each time, which is how a later run finds the bytes
// already held.
QString NetworkStreamController::partialFilePath(const QString &destination) {
  const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash < 0 ? QStringLiteral(".") : destination.left(slash);
  const QString name = destination.mid(slash + 1);
  return folder + QLatin1Char('/') + DataTapKit::DG_MD5HashString(name.toUtf8()) +
         QStringLiteral(".download");
}

std::optional<QString> NetworkStreamController::loadCachePath(const QString &path) {
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  // The exists() test has to come first: opening an existing file with WriteOnly alone would empty
  // it, and with it the bytes a resumed download relies on. A file created here stays empty and is
  // closed when the QFile goes out of scope.
  if (!file.exists() && !file.open(QIODevice::WriteOnly)) return std::nullopt;
  return path;
}

void NetworkStreamController::setDownloadTaskObserver(DownloadTaskObserver fn) {
  std::lock_guard g(observerLock());
  observer() = std::move(fn);
}

// ---- Ranged download ----------------------------------------------------------

void NetworkStreamController::startDownloadFile(const QString &destination, const QString &url,
                                                ProgressHandler progress, DownloadCompletion completion) {
  if (url.isEmpty()) {
    if (completion) completion(std::nullopt, std::nullopt);
    return;
  }
  // The captured pointer keeps the controller alive while the work waits in the main thread's
  // queue, so the caller may drop its own reference at once.
  auto self = shared_from_this();
  onMain(
      [self, destination, url, progress = std::move(progress), completion = std::move(completion)]() mutable {
        // The old run must stop before the fields below change. endDownload copies
        // m_downloadCompletion while it still belongs to that run; stopping later would report the
        // cancellation to the new caller. The old partial file stays.
        if (self->m_download && !self->m_download->done) self->stopDownload(false, nullptr);
        self->m_downloadRequestUrl = url;
        self->m_downloadServerUrl = url + QStringLiteral("&action=download");
        self->m_downloadLocation = destination;
        self->m_downloadProgress = std::move(progress);
        self->m_downloadCompletion = std::move(completion);
        self->beginDownload();
      });
}

// Starts one run from the stored fields, for both a first start and a resume. It keeps no offset
// between runs: the partial file's size on disk decides where the transfer goes on, so bytes from
// an interrupted run count however that run ended.
void NetworkStreamController::beginDownload() {
  auto d = std::make_shared<Download>();
  // Recorded before the checks, so a start that is refused below leaves a finished download behind
  // and resumeDownloadFile can try again.
  m_download = d;
  d->destination = m_downloadLocation;
  d->url = m_downloadServerUrl;
  m_lastTimeoutSeconds = kDownloadTimeout;

  const QUrl target = parseUrl(d->url);
  if (auto bad = checkUrl(target)) {
    endDownload(d, *bad, true);
    return;
  }
  if (!isSafeDestination(d->destination)) {
    endDownload(
        d, TransportError::make(TransportError::kCannotCreateFile, QStringLiteral("unsafe destination path")),
        true);
    return;
  }
  // Kept in the controller because endDownload renames this path and stopDownload may delete it
  // after the run is over.
  m_downloadCache = partialFilePath(d->destination);
  if (!loadCachePath(m_downloadCache)) {
    endDownload(d,
                TransportError::make(TransportError::kCannotCreateFile,
                                     QStringLiteral("cannot create the partial file")),
                true);
    return;
  }
  d->partial.setFileName(m_downloadCache);
  d->start = static_cast<quint64>(std::max<qint64>(0, QFileInfo(m_downloadCache).size()));
  // Checkpoints count from the bytes already held, so resuming a large file does not report one
  // straight away.
  d->mark = d->start;

  QNetworkRequest request = baseRequest(target);
  // Byte offsets must be those of the file itself, never of a compressed form.
  request.setRawHeader("Accept-Encoding", "identity");
  // With 1000 bytes held this asks for "bytes=1000-". An empty partial file sends no Range header,
  // so a plain 200 is then the normal answer.
  if (d->start > 0) request.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(d->start) + '-');
  d->session = nam();
  d->reply = d->session->get(request);
  d->reply->setReadBufferSize(kReadBufferBytes);
  watchDownload(d);
}

// Ties a reply to its download, ranged or small. The handlers own both the controller and the
// download, which keeps them alive while the transfer runs. They hang on the guard object, so
// finishOnce, by deleting the guard, also lets go of those references; otherwise the download and
// its handlers would hold each other.
void NetworkStreamController::watchDownload(const std::shared_ptr<Download> &d) {
  auto self = shared_from_this();
  QNetworkReply *reply = d->reply;
  // Each redirect is compared with the address first requested, not with the previous hop, so a
  // chain cannot drift to another origin step by step.
  const QUrl origin = reply->request().url();
  d->guard = new QObject(m_ctx);
  d->timer = new QTimer(d->guard);
  d->timer->setSingleShot(true);
  d->timer->setInterval(timeoutMs(kDownloadTimeout));
  QObject::connect(reply, &QNetworkReply::readyRead, d->guard, [self, d] { self->onDownloadData(d); });
  QObject::connect(reply, &QNetworkReply::finished, d->guard, [self, d] { self->onDownloadFinished(d); });
  // Each sign of progress restarts the timer, which makes it an idle limit and not a limit on the
  // whole transfer. Only small downloads report their fraction here, and only when the total is
  // known; ranged ones report from the bytes written to disk.
  QObject::connect(reply, &QNetworkReply::downloadProgress, d->guard, [d](qint64 done, qint64 total) {
    if (d->timer) d->timer->start();
    if (d->small && d->progress && total > 0 && !d->done)
      d->progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
  });
  QObject::connect(reply, &QNetworkReply::redirected, d->guard, [self, d, origin](const QUrl &target) {
    const int status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (std::optional<TransportError> refused = redirectRefusal(origin, target, d->redirects, status)) {
      self->abortDownload(d, *refused);
      return;
    }
    emit d->reply->redirectAllowed();
  });
  QObject::connect(d->timer, &QTimer::timeout, d->guard, [self, d] {
    self->abortDownload(
        d, TransportError::make(TransportError::kTimedOut, QStringLiteral("The request timed out.")));
  });
  // Started before any answer, so a server that accepts the connection and stays silent also runs
  // into the time-out.
  d->timer->start();
}

// Decides, once the answer's status is known, what its body is for.
void NetworkStreamController::decideDownloadMode(Download &d) {
  const int status = d.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // The mode stays Undecided here, so the next data or finish signal asks again. Until then
  // consumeDownloadChunk drops what was read, which keeps a redirect's own body out of the file.
  if (status <= 0 || (status >= 300 && status < 400)) return;  // no answer yet, or a redirect on its way
  d.status = status;
  // This is the length of this answer alone. When 1000 bytes of a 5000-byte file are held, a 206
  // announces 4000, and the whole size is start + expected.
  d.expected = d.reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                   ? d.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                   : -1;
  const ContentRange range = parseContentRange(d.reply->rawHeader("Content-Range"));
  if (range.valid && range.total >= 0) d.total = static_cast<quint64>(range.total);

  if (d.small) {
    d.mode = status >= 200 && status < 300 ? Download::Mode::Write : Download::Mode::Reject;
    // An announced length over the limit is refused before any of the body is stored. The error is
    // only recorded here; consumeDownloadChunk sees it and ends the download.
    if (d.inMemory && d.mode == Download::Mode::Write && d.expected > d.limit) {
      d.mode = Download::Mode::Reject;
      d.failure = TransportError::make(TransportError::kDataLengthExceedsMaximum,
                                       QStringLiteral("the body is longer than the read-back limit"));
    }
    return;
  }
  bool restart = false;
  if (status == 206) {
    // The answer must begin exactly at the first byte not yet held, because its body is appended.
    // With 1000 bytes held, an answer starting at 900 would repeat 100 bytes and one starting at
    // 1100 would leave a gap.
    if (!range.valid || range.first != static_cast<qint64>(d.start)) {
      d.mode = Download::Mode::Reject;
      d.failure = TransportError::make(TransportError::kBadServerResponse,
                                       QStringLiteral("partial answer does not continue the file"));
      d.failure->httpStatus = status;
      return;
    }
    d.mode = Download::Mode::Write;
  } else if (status == 200) {
    if (d.start > 0) {
      // The server ignored the Range header and sends the whole file: start over.
      DRVLOG("download restarts from 0: the server sent the whole file");
      // Progress, and the total derived from Content-Length, both add start, so it has to drop to
      // zero together with the file's contents, which the Truncate flag below clears.
      d.start = 0;
      d.mark = 0;
      restart = true;
    }
    d.mode = Download::Mode::Write;
  } else if (status == 416) {
    // Nothing after the bytes we hold: complete when we hold the whole file.
    if (d.start > 0 && range.valid && range.total == static_cast<qint64>(d.start)) {
      // With 5000 bytes held and a reported total of 5000, an earlier run fetched everything but
      // did not move the file. This mode counts as success without writing, so endDownload moves
      // the partial file into place.
      d.mode = Download::Mode::Satisfied;
      return;
    }
    // For example, 6000 bytes are held but the file now has 5000. This run still fails with the
    // 416, but the emptied partial file makes the next one start from zero without a Range header.
    if (range.valid && range.total >= 0 && static_cast<quint64>(range.total) < d.start)
      QFile::resize(d.partial.fileName(), 0);  // longer than the file itself: not a prefix of it
    d.mode = Download::Mode::Reject;
  } else if (status >= 200 && status < 300 && d.start == 0) {
    d.mode = Download::Mode::Write;
  } else if (status >= 200 && status < 300) {
    d.mode = Download::Mode::Reject;
    d.failure = TransportError::make(TransportError::kBadServerResponse,
                                     QStringLiteral("unexpected answer to a ranged request"));
    d.failure->httpStatus = status;
  } else {
    d.mode = Download::Mode::Reject;
  }
  // Append keeps the bytes held, which WriteOnly alone would discard. Unbuffered sends each write
  // straight to the file, so a full disk shows in the result of that write and the file's size
  // stays a true resume point.
  const QIODevice::OpenMode flags =
      QIODevice::WriteOnly | QIODevice::Unbuffered | (restart ? QIODevice::Truncate : QIODevice::Append);
  if (d.mode == Download::Mode::Write && !d.partial.open(flags)) {
    d.mode = Download::Mode::Reject;
    d.failure = TransportError::make(TransportError::kCannotWriteToFile,
                                     QStringLiteral("cannot open the partial file"));
  }
}

// What the reply holds of the body; a body kept in memory is never read more
// than one byte past its limit, so an endless one stops there.
QByteArray NetworkStreamController::takeDownloadChunk(Download &d) {
  // Asking for one byte over the limit tells a body that just fits from one that is too long. With
  // a limit of 100 and 60 bytes held, at most 41 are read: 40 complete a valid body, while the
  // 41st makes consumeDownloadChunk refuse it.
  if (d.inMemory && d.mode == Download::Mode::Write)
    return d.reply->read(std::max<qint64>(d.limit + 1 - d.memory.size(), 0));
  return d.reply->readAll();
}

void NetworkStreamController::onDownloadData(const std::shared_ptr<Download> &d) {
  if (d->done) return;
  if (d->mode == Download::Mode::Undecided) decideDownloadMode(*d);
  consumeDownloadChunk(d, takeDownloadChunk(*d));
}

void NetworkStreamController::consumeDownloadChunk(const std::shared_ptr<Download> &d,
                                                   const QByteArray &chunk) {
  // An empty chunk still goes on when a failure is recorded, so a refusal based on the headers
  // alone ends the download without waiting for body bytes.
  if (chunk.isEmpty() && !d->failure) return;
  switch (d->mode) {
    case Download::Mode::Undecided:
    case Download::Mode::Satisfied:
      return;
    case Download::Mode::Reject: {
      if (d->failure) {
        abortDownload(d, *d->failure);
        return;
      }
      // A failed answer keeps the start of its body; beyond it the rest is
      // not read (an endless one would hold the download): the transfer
      // closes, failing with the answer's status and the start kept.
      const qint64 room = kMaxFailedBodyBytes - d->errorBody.size();
      // left(room) keeps only what still fits. A chunk that fills the space exactly does not end
      // the transfer; the next byte beyond it does.
      d->errorBody += chunk.left(room);
      if (chunk.size() > room) abortDownload(d, TransportError::badStatus(d->status, d->errorBody));
      return;
    }
    case Download::Mode::Write:
      break;
  }
  if (d->inMemory) {
    // Tested before the append, so memory never grows past the limit. A body of exactly limit
    // bytes is accepted.
    if (d->memory.size() + chunk.size() > d->limit) {
      abortDownload(d, TransportError::make(TransportError::kDataLengthExceedsMaximum,
                                            QStringLiteral("the body is longer than the read-back limit")));
      return;
    }
    d->memory += chunk;
    // Counted for the in-memory form too, because finishedDownloadError compares it with the
    // announced length.
    d->received += static_cast<quint64>(chunk.size());
    return;
  }
  if (d->small) {
    if (d->saved->write(chunk) != chunk.size())
      abortDownload(d, TransportError::make(TransportError::kCannotWriteToFile,
                                            QStringLiteral("cannot write the file")));
    d->received += static_cast<quint64>(chunk.size());
    return;
  }
  // A short write counts as a failure. Whatever did reach the disk stays there, and the next run
  // measures the file afresh, so the uncounted bytes do no harm.
  if (d->partial.write(chunk) != chunk.size()) {
    abortDownload(d, TransportError::make(TransportError::kCannotWriteToFile,
                                          QStringLiteral("cannot write the partial file")));
    return;
  }
  d->received += static_cast<quint64>(chunk.size());
  reportRangedProgress(*d);
}

// Reports against the whole file, not just this run. With 1000 bytes held at the start, 4000
// announced and 1000 received so far, the value is 2000 / 5000 = 0.4. Content-Length is preferred;
// the total from Content-Range serves when there is none, and with neither the fraction stays 0.
void NetworkStreamController::reportRangedProgress(Download &d) {
  const quint64 r = d.start + d.received;
  quint64 t = 0;
  if (d.expected >= 0)
    t = d.start + static_cast<quint64>(d.expected);
  else if (d.total > 0)
    t = d.total;
  const float fraction = t > 0 ? static_cast<float>(r) / static_cast<float>(t) : 0.0f;
  float value = fraction;
  // The comparison is strict and the new mark is the current position. Starting from 0, if a chunk
  // brings the count to 21 MiB, that report is negative, and the next checkpoint comes only after
  // 41 MiB is passed.
  if (r - d.mark > kCheckpointBytes) {
    DRVLOG("download: %llu/%llu", static_cast<unsigned long long>(r), static_cast<unsigned long long>(t));
    d.mark = r;
    // Negative even when the size is unknown, so the checkpoint is never lost.
    value = -std::max(fraction, std::numeric_limits<float>::min());
  }
  // Nothing after this call touches the download in consumeDownloadChunk, so the handler may stop
  // the transfer from inside it.
  if (m_downloadProgress) m_downloadProgress(value);
}

// What a finished reply means for the download: nothing on success.
std::optional<TransportError> NetworkStreamController::finishedDownloadError(const Download &d) {
  if (d.failure) return d.failure;
  const auto qtError = d.reply->error();
  const int status = d.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A failure below HTTP, such as a lost connection, is reported as a network error. It still
  // carries the status when one had arrived before the failure.
  if (!isHttpAnswer(qtError, status)) {
    TransportError e = TransportError::fromNetworkError(qtError);
    e.httpStatus = status;
    return e;
  }
  // A reply that ended while still Undecided brought no final answer, only no status or a redirect
  // status, so it cannot count as a finished file.
  if (d.mode == Download::Mode::Reject || d.mode == Download::Mode::Undecided)
    return TransportError::badStatus(status, d.errorBody);
  // A connection closed mid-body can end without an error from Qt: a body
  // shorter than its announced length is a cut transfer, never a file.
  if (d.mode == Download::Mode::Write && d.expected >= 0 && d.received != static_cast<quint64>(d.expected))
    return TransportError::make(TransportError::kNetworkConnectionLost,
                                QStringLiteral("the connection closed before the whole body arrived"));
  return std::nullopt;
}

void NetworkStreamController::onDownloadFinished(const std::shared_ptr<Download> &d) {
  if (d->done) return;
  // An answer without a body may finish without ever signalling data, so the mode may still have
  // to be decided here. The read below then takes what is left in the buffer before the result is
  // judged.
  if (d->mode == Download::Mode::Undecided) decideDownloadMode(*d);
  consumeDownloadChunk(d, takeDownloadChunk(*d));
  // The last chunk may have ended the download, through a failed write, a refused body or a
  // progress handler that stopped it. Its result is already on its way then.
  if (d->done) return;

  std::optional<TransportError> error = finishedDownloadError(*d);
  if (d->small)
    deliverSmallDownload(d, std::move(error), false);
  else
    endDownload(d, std::move(error), false);
}

// Common exit for time-outs, refused redirects, oversized bodies and write errors. It picks the
// ending that fits the kind of download, and both endings report through the event loop.
void NetworkStreamController::abortDownload(const std::shared_ptr<Download> &d, TransportError error) {
  if (d->done) return;
  if (d->small)
    deliverSmallDownload(d, std::move(error), true);
  else
    endDownload(d, std::move(error), true);
}

// Ends a ranged download: detaches from the reply, closes the partial file,
// moves it into place on success, and reports. A queued report runs from the
// event loop, never inside the caller's own call.
void NetworkStreamController::endDownload(const std::shared_ptr<Download> &d,
                                          std::optional<TransportError> error, bool queued) {
  // A time-out, a stop and the reply's own end can compete; only the first gets past this line, so
  // each run reports once.
  if (!d->finishOnce()) return;
  // Closed before the rename, and before stopDownload deletes the file or tells its caller that it
  // is closed.
  d->partial.close();
  m_lastStatus = d->status;
  m_lastBody = d->errorBody;

  std::optional<QUrl> fileUrl;
  if (!error) {
    const QString finalPath = collapseSlashes(d->destination);
    // std::rename replaces an existing destination in one step, where QFile::rename would refuse
    // because the file exists. On failure the partial file stays under its own name and the error
    // goes to the completion.
    if (std::rename(QFile::encodeName(m_downloadCache).constData(),
                    QFile::encodeName(finalPath).constData()) == 0)
      fileUrl = QUrl::fromLocalFile(d->destination);
    else
      error = TransportError::make(TransportError::kCannotMoveFile,
                                   QStringLiteral("cannot move the finished file into place"));
  }
  if (error) {
    if (error->code == TransportError::kCancelled)
      platformLog(QStringLiteral("cancel task"));
    else
      platformLog(QStringLiteral("下载失败 %1 (%2)").arg(error->code).arg(error->description));
  }
  releaseSessionIfIdle();

  // A copy is used because a new start may replace the field before a queued report runs. The
  // field itself stays set, so a run begun by resumeDownloadFile reports to the same completion.
  DownloadCompletion completion = m_downloadCompletion;
  if (!completion) return;
  if (!queued) {
    completion(fileUrl, error);
    return;
  }
  auto self = shared_from_this();
  QMetaObject::invokeMethod(
      m_ctx, [self, completion, fileUrl, error] { completion(fileUrl, error); }, Qt::QueuedConnection);
}

// Shared by suspend, cancel and the replacing starts. With no download running it still ends the
// session, removes the partial file if asked and calls after, so cancelling a suspended download
// also deletes what it had fetched.
void NetworkStreamController::stopDownload(bool removePartial, FlagCompletion after) {
  const auto d = m_download;
  const TransportError cancelled =
      TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
  if (d && !d->done) {
    if (d->small)
      deliverSmallDownload(d, cancelled, true);
    else
      endDownload(d, cancelled, true);
  }
  // The session goes with the stopped request; a new run opens a fresh one.
  m_sessionCancelled = true;
  releaseSessionIfIdle();
  // The file is already closed here, since endDownload ran above.
  if (removePartial && !m_downloadCache.isEmpty()) DRVGlobalInfo::removePath(m_downloadCache);
  if (after) {
    auto self = shared_from_this();
    // Queued to the same object after the download's own report, so the completion with the
    // cancellation runs first and this callback second.
    QMetaObject::invokeMethod(
        m_ctx, [self, after] { after(true); }, Qt::QueuedConnection);
  }
}

void NetworkStreamController::suspendDownloadFile() {
  auto self = shared_from_this();
  onMain([self] { self->stopDownload(false, nullptr); });
}

void NetworkStreamController::suspendDownloadFileWithCompletion(FlagCompletion completion) {
  auto self = shared_from_this();
  onMain([self, completion = std::move(completion)] { self->stopDownload(false, completion); });
}

void NetworkStreamController::cancelDownloadTask() {
  auto self = shared_from_this();
  // Only a ranged download leaves a partial file to delete. A small one writes through QSaveFile,
  // which discards its temporary file when it is not committed.
  onMain([self] { self->stopDownload(self->m_kind != Kind::SmallDownload, nullptr); });
}

void NetworkStreamController::resumeDownloadFile() {
  auto self = shared_from_this();
  onMain([self] {
    // A running download is left alone, and without a stored address there is nothing to repeat.
    // Otherwise the stored fields start a new run, which picks up at the partial file's present
    // size.
    if (self->m_download && !self->m_download->done) return;
    if (self->m_downloadRequestUrl.isEmpty()) return;
    self->beginDownload();
  });
}

// ---- Small download -----------------------------------------------------------

void NetworkStreamController::startSmallDownloadFile(const QString &destination, const QString &url,
                                                     ProgressHandler progress,
                                                     SmallDownloadCompletion completion) {
  if (url.isEmpty()) {
    if (completion) completion(std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  // The download is built on the caller's thread without touching the controller's state;
  // runSmallDownload then hands it to the main thread.
  auto d = newSmallDownload(url, std::move(progress));
  d->destination = destination;
  d->smallCompletion = std::move(completion);
  runSmallDownload(d);
}

void NetworkStreamController::startSmallDownloadData(const QString &url, ProgressHandler progress,
                                                     DataDownloadCompletion completion, qint64 maxBytes) {
  if (url.isEmpty()) {
    if (completion) completion(std::nullopt, std::nullopt);
    return;
  }
  auto d = newSmallDownload(url, std::move(progress));
  d->inMemory = true;
  // A caller can lower the limit but not raise it: a request for 100 MiB is cut to the limit in
  // force, 64 MiB by default. A negative value becomes 0, which accepts only an empty body.
  d->limit = std::clamp<qint64>(maxBytes, 0, maxReadBackBytes());
  d->dataCompletion = std::move(completion);
  runSmallDownload(d);
}

std::shared_ptr<NetworkStreamController::Download> NetworkStreamController::newSmallDownload(
    const QString &url, ProgressHandler progress) {
  auto d = std::make_shared<Download>();
  d->small = true;
  d->url = url + QStringLiteral("&action=open");
  d->progress = std::move(progress);
  return d;
}

// Replaces a running download with d, on the main thread.
void NetworkStreamController::runSmallDownload(const std::shared_ptr<Download> &d) {
  auto self = shared_from_this();
  onMain([self, d] {
    // stopDownload acts on m_download, so the running one has to be stopped before the field is
    // replaced.
    if (self->m_download && !self->m_download->done) self->stopDownload(false, nullptr);
    self->m_download = d;
    self->beginSmallDownload(d);
  });
}

void NetworkStreamController::beginSmallDownload(const std::shared_ptr<Download> &d) {
  m_lastTimeoutSeconds = kDownloadTimeout;
  const QUrl target = parseUrl(d->url);
  if (auto bad = checkUrl(target)) {
    deliverSmallDownload(d, *bad, true);
    return;
  }
  // The in-memory form keeps the body in the reply and writes no file.
  if (!d->inMemory) {
    if (!isSafeDestination(d->destination)) {
      deliverSmallDownload(
          d,
          TransportError::make(TransportError::kCannotCreateFile, QStringLiteral("unsafe destination path")),
          true);
      return;
    }
    // The bytes go to a temporary file, and the destination keeps its old contents until the
    // commit in deliverSmallDownload. A transfer that fails or is cancelled therefore leaves the
    // existing file as it was.
    d->saved = std::make_unique<QSaveFile>(d->destination);
    // A copy in a folder that is its user's alone (the client's temporary
    // folders) is too, before any byte goes in; elsewhere (the user's own
    // folders) it gets the usual mode.
    const bool privateCopy = LocalFs::isPrivateFolder(QFileInfo(d->destination).absolutePath());
    if (!d->saved->open(QIODevice::WriteOnly) ||
        (privateCopy && !d->saved->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))) {
      deliverSmallDownload(
          d,
          TransportError::make(TransportError::kCannotCreateFile, QStringLiteral("cannot create the file")),
          true);
      return;
    }
  }
  QNetworkRequest request = baseRequest(target);
  // Without this header Qt asks for compression and unpacks the body itself. The bytes received
  // would then differ from Content-Length, and finishedDownloadError would take a complete
  // transfer for a cut one.
  request.setRawHeader("Accept-Encoding", "identity");
  d->session = nam();
  d->reply = d->session->get(request);
  d->reply->setReadBufferSize(kReadBufferBytes);
  watchDownload(d);
}

// Ends a small download of either form. It commits or discards the file, gathers the result, ends
// the session, then reports, directly from the reply's finish and through the event loop
// otherwise. Everything the report needs is copied first, so a new download may start before it
// runs.
void NetworkStreamController::deliverSmallDownload(const std::shared_ptr<Download> &d,
                                                   std::optional<TransportError> error, bool queued) {
  if (!d->finishOnce()) return;
  m_lastStatus = d->status;
  m_lastBody = d->errorBody;

  std::optional<QByteArray> data;
  std::optional<QUrl> fileUrl;
  // The commit comes before the read-back, since only then does the destination hold the new
  // contents. If it fails, the download turns into an error and no file URL is given.
  if (!error && d->saved && !d->saved->commit())
    error = TransportError::make(TransportError::kCannotWriteToFile, QStringLiteral("cannot write the file"));
  if (d->inMemory) {
    if (!error) data = std::exchange(d->memory, QByteArray());
    d->memory.clear();
  } else if (error) {
    if (d->saved) d->saved->cancelWriting();
  } else {
    QFile file(d->destination);
    // A file over the limit, or one that cannot be opened, leaves data empty while the download
    // still succeeds, so callers have to check data separately from the error.
    if (file.size() <= maxReadBackBytes() && file.open(QIODevice::ReadOnly)) data = file.readAll();
    fileUrl = QUrl::fromLocalFile(d->destination);
  }
  d->saved.reset();
  // The download's session ends with it.
  m_sessionCancelled = true;
  releaseSessionIfIdle();

  // A download kept in memory is no file download: the observer (the resume
  // history) never sees it, nor its address, which carries the session.
  DownloadTaskObserver watcher;
  if (!d->inMemory) {
    // The lock covers only the copy. Calling the observer while holding it would deadlock if the
    // observer installed another one, as the mutex is not recursive.
    std::lock_guard g(observerLock());
    watcher = observer();
  }
  auto report = [d, data, fileUrl, error, watcher] {
    // The caller's completion runs before the observer, which sees failed and cancelled downloads
    // as well as finished ones.
    if (d->smallCompletion) d->smallCompletion(data, fileUrl, error);
    if (d->dataCompletion) d->dataCompletion(data, error);
    if (watcher) watcher(d->url, error);
  };
  if (!queued) {
    report();
    return;
  }
  auto self = shared_from_this();
  QMetaObject::invokeMethod(
      m_ctx, [self, report] { report(); }, Qt::QueuedConnection);
}

// ---- Uploads -------------------------------------------------------------------

void NetworkStreamController::startUploadData(const QByteArray &data, const QString &url,
                                              const QString &mimeType, const QJsonObject &fields,
                                              ProgressHandler progress, RequestCompletion completion) {
  startUploadData(QStringLiteral("file"), RequestEncoding::scalarText(fields.value(QStringLiteral("name"))),
                  data, url, mimeType, fields, std::move(progress), std::move(completion));
}

void NetworkStreamController::startUploadData(const QString &partName, const QString &fileName,
                                              const QByteArray &data, const QString &url,
                                              const QString &mimeType, const QJsonObject &fields,
                                              ProgressHandler progress, RequestCompletion completion) {
  DRVLOG("startUploadData");
  if (url.isEmpty()) {
    DRVLOG("startUploadData return");
    if (completion) completion(std::nullopt, std::nullopt);
    return;
  }
  RequestEncoding::Multipart form;
  for (const auto &pair : RequestEncoding::flatten(fields)) form.addField(pair.first, pair.second.toUtf8());
  form.addFile(partName, fileName, mimeType, data);
  auto ex = newExchange(RequestKind::Upload, url, fields, formContentTypes(), kUploadTimeout, true);
  ex->maxBytes = kSmallReplyBytes;
  ex->payload = form.body();
  ex->contentType = form.contentType();
  ex->progress = std::move(progress);
  ex->completion = std::move(completion);
  // Set on the caller's thread, before the work is queued, so a stopUploadData that follows at
  // once finds a running upload to suspend even though nothing has been sent.
  m_uploadState = TaskState::Running;
  auto self = shared_from_this();
  onMain([self, ex] {
    self->m_upload = ex;
    // The body goes through a device of its own, so the upload can pause.
    ex->uploadBody = new PausableBody(ex->payload, self->m_ctx);
    self->send(ex);
    // The network reads from the device for as long as the reply lives, so the device is deleted
    // only once the reply is gone. Its parent m_ctx owns it until then.
    if (ex->reply) QObject::connect(ex->reply, &QObject::destroyed, ex->uploadBody, &QObject::deleteLater);
    // Applies a pause that was requested before the device existed, when stopUploadData could only
    // change the state.
    if (self->m_uploadState == TaskState::Suspended) ex->uploadBody->setPaused(true);
  });
}

void NetworkStreamController::startUploadSmallFile(const QString &filePath, const QString &url,
                                                   const QString &, const QJsonObject &fields,
                                                   ProgressHandler progress, ErrorCompletion completion) {
  if (url.isEmpty()) {
    if (completion) completion(std::nullopt);
    return;
  }
  auto ex =
      newExchange(RequestKind::UploadFile, url, fields, formContentTypes(), kSmallFileUploadTimeout, true);
  ex->maxBytes = kSmallReplyBytes;
  ex->progress = std::move(progress);
  ex->fileCompletion = std::move(completion);
  auto self = shared_from_this();
  onMain([self, ex, filePath] {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
      self->m_running.append(ex);
      self->abortExchange(
          ex, TransportError::make(TransportError::kCannotCreateFile, QStringLiteral("cannot read the file")),
          true);
      return;
    }
    RequestEncoding::Multipart form;
    for (const auto &pair : RequestEncoding::flatten(ex->fields))
      form.addField(pair.first, pair.second.toUtf8());
    // MatchExtension judges by the file name alone and never opens the file. An extension it does
    // not know gives "application/octet-stream".
    const QString type = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension).name();
    // The whole file is read into memory and copied into the form body, so this path suits small
    // files only.
    form.addFile(QStringLiteral("file"), QFileInfo(filePath).fileName(), type, file.readAll());
    ex->payload = form.body();
    ex->contentType = form.contentType();
    self->send(ex);
  });
}

void NetworkStreamController::stopUploadData() {
  TaskState running = TaskState::Running;
  // Only a running upload can be suspended. The exchange is atomic, so a finished or cancelled
  // upload keeps its state, and of two simultaneous calls just one goes on to pause the body.
  if (!m_uploadState.compare_exchange_strong(running, TaskState::Suspended)) return;
  auto self = shared_from_this();
  onMain([self] {
    const auto ex = self->m_upload;
    if (!ex || !ex->uploadBody) return;  // not sent yet: the start pauses it
    ex->uploadBody->setPaused(true);
    // A paused upload makes no progress, so a running idle timer would end it with a time-out.
    if (ex->timer) ex->timer->stop();
  });
}

NetworkStreamController::TaskState NetworkStreamController::resumeUploadFile() {
  TaskState state = TaskState::Suspended;
  // On failure compare_exchange_strong stores the actual state in the local variable, which the
  // switch below logs and the function returns. On success the upload was suspended, so that is
  // the value returned.
  if (m_uploadState.compare_exchange_strong(state, TaskState::Running)) {
    auto self = shared_from_this();
    onMain([self] {
      const auto ex = self->m_upload;
      if (!ex || !ex->uploadBody) return;
      ex->uploadBody->setPaused(false);
      // start() grants a full new idle interval, whatever was left when the upload was paused.
      if (ex->timer && ex->timeoutSeconds > 0) ex->timer->start();
    });
    return TaskState::Suspended;
  }
  switch (state) {
    case TaskState::Running:
      DRVLOG("cannot resume upload, running");
      break;
    case TaskState::Canceling:
      DRVLOG("cannot resume upload, cancel");
      break;
    case TaskState::Completed:
      DRVLOG("cannot resume upload, completed");
      break;
    default:
      DRVLOG("cannot resume upload, others");
      break;
  }
  return state;
}

void NetworkStreamController::cancelUploadTask() {
  TaskState live = TaskState::Running;
  // The first exchange handles a running upload. If it fails, live holds the actual state, and a
  // suspended upload is marked as cancelling too; a completed one, or none at all, keeps its
  // state.
  if (!m_uploadState.compare_exchange_strong(live, TaskState::Canceling) && live == TaskState::Suspended)
    m_uploadState = TaskState::Canceling;
  auto self = shared_from_this();
  onMain([self] {
    if (auto ex = self->m_upload)
      self->abortExchange(ex, TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled")),
                          true);
  });
}

// ---- Pausable upload body -------------------------------------------------------

namespace StreamDetail {

// The array is implicitly shared with the exchange's payload, so the device adds no second copy of
// the body. It opens buffered, which is why the methods below also count what QIODevice holds in
// its own buffer.
PausableBody::PausableBody(QByteArray data, QObject *parent) : QIODevice(parent), m_data(std::move(data)) {
  open(QIODevice::ReadOnly);
}

qint64 PausableBody::bytesAvailable() const {
  // With 10 bytes of data and 4 handed out, this gives 6 plus the base class's buffer. While
  // paused the 6 are hidden, but bytes already in that buffer still count.
  return (m_paused ? 0 : m_data.size() - m_position) + QIODevice::bytesAvailable();
}

bool PausableBody::atEnd() const {
  // The pause is deliberately absent here: a paused body with bytes left is not at its end, and
  // saying otherwise would make the upload look complete.
  return m_position >= m_data.size() && QIODevice::bytesAvailable() == 0;
}

void PausableBody::setPaused(bool paused) {
  m_paused = paused;
  // A reader that got 0 bytes waits for this signal before it tries again. Without it a resumed
  // upload would stay where it stopped.
  if (!paused) emit readyRead();
}

// Returns 0 for "nothing at the moment" and -1 for "no more data", which a sequential device must
// keep apart. Ten bytes read four at a time give 4, 4, 2 and then -1. While paused the answer is
// 0, so the reader waits and does not end the body.
qint64 PausableBody::readData(char *out, qint64 max) {
  if (m_paused) return 0;
  const qint64 n = std::min(max, m_data.size() - m_position);
  if (n <= 0) return m_position >= m_data.size() ? -1 : 0;
  std::memcpy(out, m_data.constData() + m_position, static_cast<size_t>(n));
  m_position += n;
  return n;
}

}  // namespace StreamDetail
