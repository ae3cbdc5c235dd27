#pragma once
// One ranged download of the download queue on a libcurl lane, run to its end
// on the calling thread: the bytes go from the socket straight into the
// partial file beside the destination (NetworkStreamController::partialFilePath),
// whose size is where the request resumes ("Range: bytes=<size>-"), and the
// partial file is moved to the destination once the whole file is there,
// never over a file that is there already (RangedFetch::place decides where
// it goes instead; without one the request fails with -3005). Without a
// place, the partial file is synced before the move and its folder after
// it (DownloadDisk); a checkpoint's bytes are synced before it is reported,
// as the caller writes its offset to the store.
//
// A partial file continues only the version of the file it was begun from.
// Its origin (the device's validator: a strong ETag, else Last-Modified; and
// the file's whole length, from the answer that began it) is handed to
// begun() before the first byte of a file fetched from 0 is written, and the
// caller gives it back as RangedFetch::origin on a resume. A resume sends
// "If-Range" with the validator, and compares the answer itself (a device may
// ignore If-Range): a 206 with another validator or another whole length, a
// 416, or a 200 starts the file again from 0, the partial file emptied before
// anything of the new answer is written, so no byte of one version is ever
// joined to another. A partial file without a usable origin (none kept, no
// validator, or longer than the file was) is emptied and fetched from 0; one
// that holds the whole file asks again for its last byte, so that an answer
// says whether it is still the device's file. A partial file is emptied by
// putting a new empty file in its place, never by a truncation to 0 (after
// which ext4 writes the whole file out when it is closed, holding the worker
// for as long as the disk takes).
//
// What each answer means:
//  - 206 continuing the partial file from the same origin: appended;
//  - 200 (the server ignored the Range, or If-Range said the file changed):
//    the file starts over from zero;
//  - 206 of another origin, or 416 to a resume: the request is made again
//    without a Range, from zero (once);
//  - any other status (redirects included: none is followed) fails with
//    -1011, keeping up to 64 KiB of the error page (the rest is not read:
//    the transfer ends there); nothing is written;
//  - a body cut short fails as a lost connection (-1005), the bytes that
//    arrived kept for the next resume.
// Certificates are verified; only http and https are spoken.
//
// Progress is reported as the fraction of the whole file held, merged to at
// most one report per kProgressInterval, except checkpoints: once more than
// kCheckpointBytes arrived since the start or the last checkpoint the
// fraction is reported negated (never merged away). A report answering false
// ends the request there, as a stop would (-999), before another byte is
// written.
//
// Threading: run() blocks the calling thread; stop and the lane's wake() come
// from any thread and end it at once with -999 (the partial file stays, and
// is never moved into place once stop is set, even if the last bytes arrived).

#include "network/API/streamcontroller/TransportError.h"
#include "network/Manager/transfer/engine/CurlSupport.h"
#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace curlfetch {

inline constexpr quint64 kCheckpointBytes = 20ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kProgressInterval{250};

struct RangedFetch {
  QString destination;  // used as given; its folder must exist
  QString url;          // the whole request URL
  int idleTimeoutSeconds = 60;
  std::function<bool(float fraction)> progress;  // negative at a checkpoint; false: stop here
  // What the partial file was begun from; none: it is not known, and the
  // file is fetched from 0.
  std::optional<PartialOrigin> origin;
  // The origin of a file fetched from 0, told before its first byte is
  // written to the (emptied) partial file. The caller keeps it with the
  // partial file; before it returns when an origin kept earlier would
  // otherwise vouch for the new bytes.
  std::function<void(const PartialOrigin &origin)> begun;
  // Puts the whole partial file (its path given, closed, not synced yet)
  // in place of the destination (its doubled slashes collapsed); nothing
  // when it is there or taken in hand to be put there.
  // Unset: moveWithoutReplacing to the destination.
  std::function<std::optional<TransportError>(const QString &partial, const QString &destination)> place;
};

// Moves the file to the destination unless something is there already (a
// link too), in one step where the file system allows it. False with errno
// set (EEXIST: something is there).
bool moveWithoutReplacing(const QString &from, const QString &to);

// The headers of an answer that tell which version of the file it is, taken
// one line at a time as they stream in. A status line starts a new answer
// (the one after an interim answer) and forgets the headers before it. A
// value is kept only up to a little past the longest one used, so a long
// header costs no more than that.
struct AnswerHeaders {
  QByteArray contentRange;
  QByteArray etag;
  QByteArray lastModified;
  // Takes one header line (its line end included or not); true when it is
  // the blank line that ends the answer's head.
  bool takeLine(const QByteArray &line);
};

// The validator of an answer: its ETag when strong, else its Last-Modified;
// empty when neither is usable (too long, or not one printable line).
QString validatorOf(const QByteArray &etag, const QByteArray &lastModified);

// Where a request begins, from the size of the partial file and the origin
// kept with it.
struct ResumePoint {
  quint64 start = 0;      // the first byte asked for ("Range: bytes=<start>-"; 0: the whole file)
  bool empty = false;     // the partial file is emptied first: its origin is not known or not usable
  bool dropLast = false;  // the partial file is whole: it is shortened to start, its last byte asked again
  std::optional<PartialOrigin> origin;  // what an answer must match to continue the bytes held
};
ResumePoint resumePoint(quint64 size, const std::optional<PartialOrigin> &origin);

// What an answer's body is for, decided once its head is in, from its
// status, its headers, its announced length (-1 when none) and the request
// it answers (where it began, and the origin of the bytes held).
struct AnswerDecision {
  // Restart: the answer is of another version of the file than the bytes
  // held; nothing of it is written, and the request is made again from 0.
  enum class Mode { Write, Reject, Restart };
  Mode mode = Mode::Reject;
  // Write: the body is the file from its first byte. The partial file is
  // emptied and `origin` told (RangedFetch::begun) before the first byte
  // is written; else the body continues the bytes held.
  bool fromZero = false;
  PartialOrigin origin;
  // Reject with a failure of its own (else the answer's status fails it).
  int failureCode = 0;
  QString failure;
  quint64 total = 0;           // the whole file's length from Content-Range, 0 when unknown
  const char *note = nullptr;  // for the log: why the file starts over
};
AnswerDecision decideAnswer(int status, const AnswerHeaders &headers, qint64 expected, quint64 start,
                            const std::optional<PartialOrigin> &origin);

// Nothing when the file is in place; else why not.
std::optional<TransportError> run(curlsupport::CurlLane &lane, const RangedFetch &fetch,
                                  const std::atomic<bool> &stop);

}  // namespace curlfetch
