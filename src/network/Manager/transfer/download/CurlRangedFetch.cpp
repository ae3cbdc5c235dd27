#include "network/Manager/transfer/download/CurlRangedFetch.h"

#include "common/LogHelpers.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/API/streamcontroller/RangedDownloadRules.h"
#include "network/Manager/transfer/download/DownloadDisk.h"

#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace curlfetch {

namespace {

using Clock = std::chrono::steady_clock;

// A validator longer than this is not kept: it comes from outside and goes
// into the store and back out in a header.
constexpr qsizetype kMaxValidatorBytes = 256;

using RangedDownloadRules::collapseSlashes;
using RangedDownloadRules::ContentRange;
using RangedDownloadRules::parseContentRange;

// The partial file, opened (made when missing) once for the whole request
// and appended to: one look-up of its path for all of it.
struct PartialFile {
  QByteArray path;
  int fd = -1;

  explicit PartialFile(QByteArray encoded) : path(std::move(encoded)) {}
  ~PartialFile() { close(); }
  PartialFile(const PartialFile &) = delete;
  PartialFile &operator=(const PartialFile &) = delete;

  bool open() {
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    return fd >= 0;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // -1 when it cannot be told.
  qint64 size() const {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
  }
  bool shorten(quint64 size) { return fd >= 0 && ::ftruncate(fd, off_t(size)) == 0; }
  // Puts an empty file in its place. Not a truncation to 0: ext4 writes a
  // file truncated to 0 out to disk when it is next closed (its guard for
  // files rewritten in place), so the worker's close of a whole download
  // would wait for the disk; a new file is written back in its time.
  bool replaceWithEmpty() {
    close();
    if (::unlink(path.constData()) != 0 && errno != ENOENT) return false;
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    return fd >= 0;
  }
};

bool isHeaderText(const QByteArray &value) {
  if (value.isEmpty() || value.size() > kMaxValidatorBytes) return false;
  return std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

struct Transfer : AnswerHeaders {
  // Restart: the answer is of another version of the file than the partial
  // file's; nothing of it is written.
  enum class Mode { Undecided, Write, Reject, Restart };

  const RangedFetch *fetch = nullptr;
  const std::optional<PartialOrigin> *origin = nullptr;  // of the bytes held
  const std::atomic<bool> *stop = nullptr;
  CURL *easy = nullptr;
  PartialFile *partial = nullptr;
  Mode mode = Mode::Undecided;
  int status = 0;
  quint64 start = 0;     // bytes held before this request
  quint64 received = 0;  // body bytes written by this request
  quint64 mark = 0;      // where the last checkpoint was
  qint64 expected = -1;  // the body's announced length
  quint64 total = 0;     // the whole file's length, when known
  QByteArray errorBody;
  std::optional<TransportError> failure;
  bool yielded = false;  // a progress report asked to stop
  Clock::time_point lastReport{};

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
    const AnswerDecision d = decideAnswer(status, *this, expected, start, *origin);
    if (d.total > 0) total = d.total;
    if (d.note) DRVLOG("download restarts from 0: %s", d.note);
    if (d.failureCode != 0) fail(d.failureCode, d.failure);
    if (d.mode != AnswerDecision::Mode::Write || !d.fromZero) {
      mode = d.mode == AnswerDecision::Mode::Write     ? Mode::Write
             : d.mode == AnswerDecision::Mode::Restart ? Mode::Restart
                                                       : Mode::Reject;
      return;
    }
    // A file fetched from 0: the partial file is emptied (a new empty file
    // in place of bytes held; made so here should anything else have
    // written it), its new origin is told, then the first byte goes in. A
    // crash between any two of them leaves nothing that a resume could join
    // to another version.
    if (start > 0 && !partial->replaceWithEmpty()) {
      mode = Mode::Reject;
      fail(TransportError::kCannotWriteToFile, QStringLiteral("cannot empty the partial file"));
      return;
    }
    start = 0;
    mark = 0;
    const qint64 held = partial->size();
    if (held < 0 || (held > 0 && !partial->shorten(0))) {
      mode = Mode::Reject;
      fail(TransportError::kCannotWriteToFile, QStringLiteral("cannot empty the partial file"));
      return;
    }
    mode = Mode::Write;
    if (fetch->begun) fetch->begun(d.origin);
  }

  bool write(const char *data, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(partial->fd, data, n);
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
      // The checkpoint's offset goes to the store: the bytes it names are
      // on the disk first.
      if (!DownloadDisk::current().syncData(partial->fd, QFile::decodeName(partial->path))) {
        fail(TransportError::kCannotWriteToFile, QStringLiteral("cannot sync the partial file"));
        return false;
      }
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
  if (t->takeLine(QByteArray::fromRawData(data, qsizetype(n)))) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && t->mode == Transfer::Mode::Undecided) t->decide();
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
      return n;
    case Transfer::Mode::Restart:
      return 0;  // ends the transfer: nothing of this version is kept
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

namespace {

// The outcome of one request: nothing when the file is in place, restart
// when the answer is of another version than the bytes held.
struct Attempt {
  std::optional<TransportError> error;
  bool restart = false;
};

Attempt fetchOnce(curlsupport::CurlLane &lane, const RangedFetch &fetch, const std::atomic<bool> &stop,
                  const QByteArray &url, PartialFile &partial, quint64 start,
                  const std::optional<PartialOrigin> &origin) {
  Transfer t;
  t.fetch = &fetch;
  t.origin = &origin;
  t.stop = &stop;
  t.partial = &partial;
  t.start = start;
  t.mark = t.start;
  CURL *e = lane.reset();
  if (!e) return {TransportError::make(TransportError::kUnknown, QStringLiteral("no HTTP client"))};
  t.easy = e;

  const QByteArray range = QByteArray::number(t.start) + '-';
  curl_slist *headers = nullptr;
  if (t.start > 0 && origin)
    headers = curl_slist_append(headers, ("If-Range: " + origin->validator.toLatin1()).constData());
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
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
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
  curl_slist_free_all(headers);
  const auto cancelled = [&] {
    TransportError error = TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
    error.httpStatus = t.status;
    return error;
  };
  if (t.failure) return {t.failure};
  // A stop decides even when the last bytes came in meanwhile: a stopped
  // request never puts its file in place.
  if (stop) return {cancelled()};
  if (t.mode == Transfer::Mode::Undecided && code == CURLE_OK) t.decide();
  if (t.mode == Transfer::Mode::Restart) return {std::nullopt, true};
  if (t.failure) return {t.failure};
  if (code != CURLE_OK) {
    if (t.yielded) return {cancelled()};
    TransportError error = curlsupport::errorFrom(code, detail);
    error.httpStatus = t.status;
    return {error};
  }
  if (t.mode != Transfer::Mode::Write) return {TransportError::badStatus(t.status, t.errorBody)};
  if (t.expected >= 0 && t.received != quint64(t.expected))
    return {TransportError::make(TransportError::kNetworkConnectionLost,
                                 QStringLiteral("the connection closed before the whole body arrived"))};
  t.report(true);
  return {};
}

}  // namespace

ResumePoint resumePoint(quint64 size, const std::optional<PartialOrigin> &origin) {
  ResumePoint p;
  p.start = size;
  p.origin = origin;
  const bool resumable = origin && !origin->validator.isEmpty() &&
                         isHeaderText(origin->validator.toLatin1()) && origin->total > 0 &&
                         size <= quint64(origin->total);
  if (size > 0 && !resumable) {
    p.empty = true;
    p.start = 0;
  } else if (size > 0 && size == quint64(origin->total)) {
    // Whole, but not moved into place: its last byte is asked for again, so
    // that the answer says whether the device still has this version.
    p.dropLast = true;
    --p.start;
  }
  if (p.start == 0) p.origin.reset();
  return p;
}

AnswerDecision decideAnswer(int status, const AnswerHeaders &headers, qint64 expected, quint64 start,
                            const std::optional<PartialOrigin> &origin) {
  AnswerDecision d;
  const auto reject = [&d](int code, const char *why) {
    d.mode = AnswerDecision::Mode::Reject;
    d.failureCode = code;
    d.failure = QString::fromLatin1(why);
    return d;
  };
  const ContentRange range = parseContentRange(headers.contentRange);
  if (range.valid && range.total >= 0) d.total = quint64(range.total);
  d.origin = PartialOrigin{validatorOf(headers.etag, headers.lastModified), -1};
  if (status == 206) {
    if (!range.valid || range.first != qint64(start))
      return reject(TransportError::kBadServerResponse, "partial answer does not continue the file");
    d.origin.total = range.total;
    if (start > 0) {
      // Only the same version of the file continues the bytes held,
      // whether or not the server looked at If-Range.
      if (!origin || d.origin != *origin || d.origin.validator.isEmpty()) {
        d.mode = AnswerDecision::Mode::Restart;
        d.note = "the file changed on the device";
        return d;
      }
      d.mode = AnswerDecision::Mode::Write;
      return d;
    }
  } else if (status == 200) {
    if (start > 0) d.note = "the server sent the whole file";
    d.origin.total = expected;
  } else if (status == 416) {
    // Nothing after the bytes held: the file is shorter than they are (a
    // whole partial file asks for its last byte), so it changed.
    d.mode = start > 0 ? AnswerDecision::Mode::Restart : AnswerDecision::Mode::Reject;
    if (start > 0) d.note = "the file is shorter than the bytes held";
    return d;
  } else if (status >= 200 && status < 300 && start == 0) {
    d.origin.total = expected;
  } else if (status >= 200 && status < 300) {
    return reject(TransportError::kBadServerResponse, "unexpected answer to a ranged request");
  } else {
    d.mode = AnswerDecision::Mode::Reject;
    return d;
  }
  d.mode = AnswerDecision::Mode::Write;
  d.fromZero = true;
  return d;
}

bool AnswerHeaders::takeLine(const QByteArray &raw) {
  const QByteArray line = raw.trimmed();
  // A Content-Range longer than this is no range the rules read.
  constexpr qsizetype kMaxRangeBytes = 256;
  // A value longer than any used is kept as a stand-in of the same kind
  // (too long, and no header text), never cut to a shorter value that reads.
  const auto value = [&line](qsizetype name, qsizetype most) {
    const QByteArray v = line.mid(name).trimmed();
    return v.size() > most ? QByteArray(most + 1, '\x7f') : v;
  };
  if (line.startsWith("HTTP/")) {
    // A new answer (after an interim one): forget the headers before it.
    contentRange.clear();
    etag.clear();
    lastModified.clear();
  } else if (line.isEmpty()) {
    return true;
  } else if (line.size() > 14 && qstrnicmp(line.constData(), "content-range:", 14) == 0) {
    contentRange = value(14, kMaxRangeBytes);
  } else if (line.size() > 5 && qstrnicmp(line.constData(), "etag:", 5) == 0) {
    etag = value(5, kMaxValidatorBytes);
  } else if (line.size() > 14 && qstrnicmp(line.constData(), "last-modified:", 14) == 0) {
    lastModified = value(14, kMaxValidatorBytes);
  }
  return false;
}

QString validatorOf(const QByteArray &etag, const QByteArray &lastModified) {
  // A weak ETag names an equivalent file, not the same bytes.
  if (isHeaderText(etag) && !etag.startsWith("W/")) return QString::fromLatin1(etag);
  if (isHeaderText(lastModified)) return QString::fromLatin1(lastModified);
  return QString();
}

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
  PartialFile partial(QFile::encodeName(NetworkStreamController::partialFilePath(fetch.destination)));
  if (!partial.open())
    return TransportError::make(TransportError::kCannotCreateFile,
                                QStringLiteral("cannot create the partial file"));
  const qint64 size = partial.size();
  if (size < 0)
    return TransportError::make(TransportError::kCannotWriteToFile,
                                QStringLiteral("cannot read the partial file"));

  const ResumePoint point = resumePoint(quint64(size), fetch.origin);
  if (point.empty) {
    DRVLOG("download starts from 0: the partial file's origin is not known");
    if (!partial.replaceWithEmpty())
      return TransportError::make(TransportError::kCannotWriteToFile,
                                  QStringLiteral("cannot empty the partial file"));
  } else if (point.dropLast && !partial.shorten(point.start)) {
    return TransportError::make(TransportError::kCannotWriteToFile,
                                QStringLiteral("cannot shorten the partial file"));
  }
  const quint64 start = point.start;
  const std::optional<PartialOrigin> &origin = point.origin;

  Attempt attempt = fetchOnce(lane, fetch, stop, url, partial, start, origin);
  if (attempt.restart) {
    // Another version of the file: nothing held is kept.
    if (!partial.replaceWithEmpty())
      return TransportError::make(TransportError::kCannotWriteToFile,
                                  QStringLiteral("cannot empty the partial file"));
    attempt = fetchOnce(lane, fetch, stop, url, partial, 0, std::nullopt);
    if (attempt.restart)  // cannot be: a request from 0 has nothing to differ from
      return TransportError::make(TransportError::kBadServerResponse, QStringLiteral("unexpected answer"));
  }
  // The whole file's bytes start on their way to the disk now: the sync
  // before it is put in place then has less to wait for.
  if (!attempt.error && partial.fd >= 0) ::sync_file_range(partial.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  partial.close();
  if (attempt.error) return attempt.error;
  const QString finalPath = collapseSlashes(fetch.destination);
  const QString partialPath = QFile::decodeName(partial.path);
  if (fetch.place) return fetch.place(partialPath, finalPath);
  DownloadDisk &disk = DownloadDisk::current();
  if (!disk.syncFile(partialPath))
    return TransportError::make(TransportError::kCannotWriteToFile,
                                QStringLiteral("cannot sync the partial file"));
  if (!disk.moveWithoutReplacing(partialPath, finalPath))
    return TransportError::make(TransportError::kCannotMoveFile,
                                errno == EEXIST
                                    ? QStringLiteral("a file of that name is at the destination already")
                                    : QStringLiteral("cannot move the finished file into place"));
  if (!disk.syncFolder(DownloadDisk::folderOf(finalPath)))
    return TransportError::make(TransportError::kCannotWriteToFile, QStringLiteral("cannot sync the folder"));
  return std::nullopt;
}

bool moveWithoutReplacing(const QString &from, const QString &to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that rename: a second name, then the first goes.
  if (::link(source.constData(), target.constData()) == 0) {
    ::unlink(source.constData());
    return true;
  }
  if (errno == EEXIST) return false;
  // Nor hard links: looked at, then moved (only a file made between the two
  // steps could be replaced).
  struct stat st {};
  if (::lstat(target.constData(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(source.constData(), target.constData()) == 0;
}

}  // namespace curlfetch
