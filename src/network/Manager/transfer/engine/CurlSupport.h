#pragma once
// What the transfer engine's libcurl roads share: the library's one-time set-up,
// the mapping of every libcurl result to the client's transport errors, and a
// pool of kept-alive handles.
//
// A lost connection is -1005 whichever way libcurl notices it (a send or
// receive error, nothing answered, a cut body, a body it could not send again
// after its own retry), so a queue pauses the task for a resume instead of
// failing it. Errors of the client's own making (a bad option, no memory) are
// -1 (unknown).
//
// CurlLane: one easy handle in a multi handle of its own. The easy handle
// keeps its connection alive from one request to the next; the multi handle
// lets another thread end a transfer at once (CurlLane::perform with a stop
// flag and wake()).
//
// Threading: a lane is used by one thread at a time; wake() from any thread.
// The pool may be used from any thread.

#include "network/API/streamcontroller/TransportError.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace curlsupport {

void initOnce();

// The client's transport error for a libcurl result other than CURLE_OK;
// detail is libcurl's error buffer (may be empty).
TransportError errorFrom(CURLcode code, const char *detail = nullptr);

class CurlLane {
 public:
  CurlLane();
  ~CurlLane();
  CurlLane(const CurlLane &) = delete;
  CurlLane &operator=(const CurlLane &) = delete;

  // The easy handle, reset to libcurl's defaults (its connection kept).
  CURL *reset();
  CURL *easy() const { return m_easy; }
  bool valid() const { return m_easy && m_multi; }

  // Runs the transfer set up on easy() to its end, or until stop is set and
  // wake() called (it then answers CURLE_ABORTED_BY_CALLBACK).
  CURLcode perform(const std::atomic<bool> &stop);
  // Ends the wait of a perform in progress so that it looks at its stop flag.
  void wake();

 private:
  CURL *m_easy = nullptr;
  CURLM *m_multi = nullptr;
};

// Idle lanes, each with its connection kept alive, handed out in turn (the
// most recently used first, whose connection is the likeliest to be alive).
class CurlLanePool {
 public:
  explicit CurlLanePool(size_t maxIdle = 8) : m_maxIdle(maxIdle) {}
  std::unique_ptr<CurlLane> take();
  void give(std::unique_ptr<CurlLane> lane);
  size_t idleCount() const;

 private:
  const size_t m_maxIdle;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<CurlLane>> m_idle;
};

}  // namespace curlsupport
