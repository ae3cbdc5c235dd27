#pragma once
// One ranged download of the download queue on a libcurl lane, run to its end
// on the calling thread: the bytes go from the socket straight into the
// partial file beside the destination (NetworkStreamController::partialFilePath),
// whose size is where the request resumes ("Range: bytes=<size>-"), and the
// partial file replaces the destination once the whole file is there.
//
// What each answer means:
//  - 206 continuing the partial file: appended;
//  - 200 to a ranged request (the server ignored the Range): the file starts
//    over from zero;
//  - 416 naming exactly the partial file's size as the whole: the partial
//    file is complete and moved into place; naming a smaller file: the
//    partial file is emptied (it was not a prefix) and the request fails;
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
};

// Nothing when the file is in place; else why not.
std::optional<TransportError> run(curlsupport::CurlLane &lane, const RangedFetch &fetch,
                                  const std::atomic<bool> &stop);

}  // namespace curlfetch
