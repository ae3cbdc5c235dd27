#include "network/Manager/transfer/download/CurlRangedFetch.h"

#include "common/LogHelpers.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/API/streamcontroller/RangedDownloadRules.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace curlfetch {

namespace {

using Clock = std::chrono::steady_clock;

using RangedDownloadRules::collapseSlashes;
using RangedDownloadRules::ContentRange;
using RangedDownloadRules::parseContentRange;

struct Transfer {
  enum class Mode { Undecided, Write, Satisfied, Reject };

  const RangedFetch *fetch = nullptr;
  const std::atomic<bool> *stop = nullptr;
  CURL *easy = nullptr;
  QString partialPath;
  int fd = -1;
  Mode mode = Mode::Undecided;
  int status = 0;
  quint64 start = 0;     // bytes held before this request
  quint64 received = 0;  // body bytes written by this request
  quint64 mark = 0;      // where the last checkpoint was
  qint64 expected = -1;  // the body's announced length
  quint64 total = 0;     // the whole file's length, when known
  QByteArray contentRange;
  QByteArray errorBody;
  std::optional<TransportError> failure;
  bool yielded = false;  // a progress report asked to stop
  Clock::time_point lastReport{};

  ~Transfer() { closeFile(); }

  void closeFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void fail(int code, const QString &why) {
    failure = TransportError::make(code, why);
    failure->httpStatus = status;
  }

  // Once the answer's head is in: what its body is for.
  void decide() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status = int(code);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    expected = length;
    const ContentRange range = parseContentRange(contentRange);
    if (range.valid && range.total >= 0) total = quint64(range.total);

    bool restart = false;
    if (status == 206) {
      if (!range.valid || range.first != qint64(start)) {
        mode = Mode::Reject;
        fail(TransportError::kBadServerResponse, QStringLiteral("partial answer does not continue the file"));
        return;
      }
      mode = Mode::Write;
    } else if (status == 200) {
      if (start > 0) {
        DRVLOG("download restarts from 0: the server sent the whole file");
        start = 0;
        mark = 0;
        restart = true;
      }
      mode = Mode::Write;
    } else if (status == 416) {
      // Nothing after the bytes held: complete when they are the whole file.
      if (start > 0 && range.valid && range.total == qint64(start)) {
        mode = Mode::Satisfied;
        return;
      }
      if (range.valid && range.total >= 0 && quint64(range.total) < start)
        QFile::resize(partialPath, 0);  // longer than the file itself: not a prefix of it
      mode = Mode::Reject;
      return;
    } else if (status >= 200 && status < 300 && start == 0) {
      mode = Mode::Write;
    } else if (status >= 200 && status < 300) {
      mode = Mode::Reject;
      fail(TransportError::kBadServerResponse, QStringLiteral("unexpected answer to a ranged request"));
      return;
    } else {
      mode = Mode::Reject;
      return;
    }
    const int flags = O_WRONLY | O_CLOEXEC | (restart ? O_TRUNC : O_APPEND);
    fd = ::open(QFile::encodeName(partialPath).constData(), flags);
    if (fd < 0) {
      mode = Mode::Reject;
      fail(TransportError::kCannotWriteToFile, QStringLiteral("cannot open the partial file"));
    }
  }

  bool write(const char *data, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= size_t(w);
    }
    return true;
  }

  // False when the report asks to stop. The final report is never a checkpoint.
  bool report(bool final) {
    if (!fetch->progress) return true;
    const quint64 held = start + received;
    quint64 whole = 0;
    if (expected >= 0)
      whole = start + quint64(expected);
    else if (total > 0)
      whole = total;
    const float fraction = whole > 0 ? float(held) / float(whole) : 0.0f;
    if (!final && held - mark > kCheckpointBytes) {
      DRVLOG("download: %llu/%llu", static_cast<unsigned long long>(held),
             static_cast<unsigned long long>(whole));
      mark = held;
      lastReport = Clock::now();
      // Negative even when the size is unknown, so the checkpoint is never lost.
      return fetch->progress(-std::max(fraction, std::numeric_limits<float>::min()));
    }
    const auto now = Clock::now();
    if (!final && now - lastReport < kProgressInterval) return true;
    lastReport = now;
    return fetch->progress(fraction) || final;
  }
};

size_t onHeader(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  const QByteArray line = QByteArray::fromRawData(data, qsizetype(n)).trimmed();
  if (line.startsWith("HTTP/")) {
    // A new answer (after an interim one): forget the headers before it.
    t->contentRange.clear();
  } else if (line.isEmpty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && t->mode == Transfer::Mode::Undecided) t->decide();
  } else if (line.size() > 14 && qstrnicmp(line.constData(), "content-range:", 14) == 0) {
    t->contentRange = line.mid(14).trimmed();
  }
  return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  if (*t->stop) return 0;  // stopped: not another byte
  if (t->mode == Transfer::Mode::Undecided) t->decide();
  switch (t->mode) {
    case Transfer::Mode::Undecided:
    case Transfer::Mode::Satisfied:
      return n;
    case Transfer::Mode::Reject: {
      if (t->failure) return 0;  // ends the transfer
      // The start of a failed answer's body is kept; beyond it the rest is
      // not read (an endless one would hold the worker): the transfer ends,
      // failing with the answer's status and the start kept.
      const size_t room = size_t(TransportError::kMaxKeptBody - t->errorBody.size());
      t->errorBody.append(data, qsizetype(std::min(n, room)));
      if (n <= room) return n;
      t->failure = TransportError::badStatus(t->status, t->errorBody);
      return 0;  // ends the transfer
    }
    case Transfer::Mode::Write:
      break;
  }
  if (!t->write(data, n)) {
    t->fail(TransportError::kCannotWriteToFile, QStringLiteral("cannot write the partial file"));
    return 0;
  }
  t->received += n;
  if (!t->report(false)) {
    t->yielded = true;
    return 0;  // ends the transfer
  }
  return n;
}

}  // namespace

std::optional<TransportError> run(curlsupport::CurlLane &lane, const RangedFetch &fetch,
                                  const std::atomic<bool> &stop) {
  // The URL goes out as the HTTP exchange sends it: read tolerantly, sent
  // fully encoded, so the device sees the same request on either road.
  const QUrl target(fetch.url, QUrl::TolerantMode);
  if (!target.isValid() || target.host().isEmpty())
    return TransportError::make(TransportError::kBadUrl, QStringLiteral("bad URL"));
  const QString scheme = target.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    return TransportError::make(TransportError::kUnsupportedUrl, QStringLiteral("unsupported URL"));
  const QByteArray url = target.toEncoded();
  Transfer t;
  t.fetch = &fetch;
  t.stop = &stop;
  t.partialPath = NetworkStreamController::partialFilePath(fetch.destination);
  if (!NetworkStreamController::loadCachePath(t.partialPath))
    return TransportError::make(TransportError::kCannotCreateFile,
                                QStringLiteral("cannot create the partial file"));
  t.start = quint64(std::max<qint64>(0, QFileInfo(t.partialPath).size()));
  t.mark = t.start;
  CURL *e = lane.reset();
  if (!e) return TransportError::make(TransportError::kUnknown, QStringLiteral("no HTTP client"));
  t.easy = e;

  const QByteArray range = QByteArray::number(t.start) + '-';
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, url.constData());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The device is reached directly, as by the HTTP exchange: no proxy from the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // Byte offsets are those of the file itself: no compressed form is asked for.
  if (t.start > 0) curl_easy_setopt(e, CURLOPT_RANGE, range.constData());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(fetch.idleTimeoutSeconds));
  // An idle time-out: less than a byte a second for the whole period.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(fetch.idleTimeoutSeconds));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);

  const CURLcode code = lane.perform(stop);
  t.closeFile();
  if (t.failure) return t.failure;
  if (code != CURLE_OK) {
    TransportError error = stop || t.yielded
                               ? TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"))
                               : curlsupport::errorFrom(code, detail);
    error.httpStatus = t.status;
    return error;
  }
  // A stop decides even when the last bytes came in meanwhile: a stopped
  // request never puts its file in place.
  if (stop) {
    TransportError error = TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
    error.httpStatus = t.status;
    return error;
  }
  if (t.mode == Transfer::Mode::Undecided) t.decide();
  t.closeFile();
  if (t.failure) return t.failure;
  if (t.mode == Transfer::Mode::Reject || t.mode == Transfer::Mode::Undecided)
    return TransportError::badStatus(t.status, t.errorBody);
  if (t.mode == Transfer::Mode::Write && t.expected >= 0 && t.received != quint64(t.expected))
    return TransportError::make(TransportError::kNetworkConnectionLost,
                                QStringLiteral("the connection closed before the whole body arrived"));
  t.report(true);
  const QString finalPath = collapseSlashes(fetch.destination);
  if (std::rename(QFile::encodeName(t.partialPath).constData(), QFile::encodeName(finalPath).constData()) !=
      0)
    return TransportError::make(TransportError::kCannotMoveFile,
                                QStringLiteral("cannot move the finished file into place"));
  return std::nullopt;
}

}  // namespace curlfetch
