/*
 * Runs one libcurl transfer at a time on a reusable lane, lets another thread stop it, and
 * translates libcurl's results into transport errors. A lane from the pool may still carry the
 * options of its last request, so a user calls reset(), sets the new options on the easy handle,
 * runs perform() and then gives the lane back. To stop a transfer, the flag is set first and
 * wake() called after it. A result other than CURLE_OK then goes through errorFrom().
 */
#include "network/Manager/transfer/engine/CurlSupport.h"

#include <mutex>

namespace curlsupport {

// Threads that arrive while the set-up runs wait for it to end, so none goes on to use libcurl
// half initialised.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// CURLE_OK has no case and would come out as kUnknown, so this is asked for failures only.
int codeOf(CURLcode code) {
  using E = TransportError;
  switch (code) {
    // The connection went away: before, during or after the request.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_HTTP2_STREAM:
    case CURLE_AGAIN:
    // Also what perform() answers when its own wait fails, so that counts as a lost connection.
    case CURLE_UNRECOVERABLE_POLL:
      return E::kNetworkConnectionLost;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return E::kTimedOut;
    // perform() answers this for a raised stop flag, which is how a stop reaches the caller as
    // kCancelled.
    case CURLE_ABORTED_BY_CALLBACK:
      return E::kCancelled;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return E::kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_PROXY:
    case CURLE_QUIC_CONNECT_ERROR:
      return E::kCannotConnectToHost;
    case CURLE_NO_CONNECTION_AVAILABLE:
      return E::kNotConnectedToInternet;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return E::kBadUrl;
    case CURLE_TOO_MANY_REDIRECTS:
      return E::kTooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return E::kSecureConnectionFailed;
    case CURLE_BAD_CONTENT_ENCODING:
      return E::kCannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
      return E::kDataLengthExceedsMaximum;
    case CURLE_WRITE_ERROR:
      return E::kCannotWriteToFile;
    // The server answered, but not as HTTP allows (or with a protocol this
    // client never asks for).
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
    case CURLE_HTTP_POST_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_EXISTS:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_PRET_FAILED:
    case CURLE_FTP_BAD_FILE_LIST:
    case CURLE_QUOTE_ERROR:
    case CURLE_CHUNK_FAILED:
    case CURLE_TFTP_NOTFOUND:
    case CURLE_TFTP_PERM:
    case CURLE_TFTP_ILLEGAL:
    case CURLE_TFTP_UNKNOWNID:
    case CURLE_TFTP_NOSUCHUSER:
    case CURLE_RTSP_CSEQ_ERROR:
    case CURLE_RTSP_SESSION_ERROR:
    case CURLE_LDAP_CANNOT_BIND:
    case CURLE_LDAP_SEARCH_FAILED:
    case CURLE_SSH:
      return E::kBadServerResponse;
    // CURLE_FAILED_INIT lands here too, perform()'s answer when the handles are missing or the
    // multi handle refuses to work.
    default:
      // Of the client's own making: a bad option, no memory, a local read.
      return E::kUnknown;
  }
}

}  // namespace

// Timeouts and cancels get a fixed text and drop the detail. The others use the detail, or
// libcurl's general text for the original code when the detail is null or empty.
TransportError errorFrom(CURLcode code, const char *detail) {
  const int mapped = codeOf(code);
  switch (mapped) {
    case TransportError::kTimedOut:
      return TransportError::make(mapped, QStringLiteral("The request timed out."));
    case TransportError::kCancelled:
      return TransportError::make(mapped, QStringLiteral("cancelled"));
    default:
      return TransportError::make(mapped,
                                  QString::fromUtf8(detail && *detail ? detail : curl_easy_strerror(code)));
  }
}

// The global set-up has to come before curl_easy_init(), which would otherwise run it by itself.
// Either handle may stay null; valid() tells.
CurlLane::CurlLane() {
  initOnce();
  m_easy = curl_easy_init();
  m_multi = curl_multi_init();
  // One connection per lane: the one kept alive for its next request.
  if (m_multi) curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 1L);
}

// perform() has already taken the easy handle out of the multi handle on each of its ways out, so
// it can be freed first.
CurlLane::~CurlLane() {
  if (m_easy) curl_easy_cleanup(m_easy);
  if (m_multi) curl_multi_cleanup(m_multi);
}

CURL *CurlLane::reset() {
  if (m_easy) curl_easy_reset(m_easy);
  return m_easy;
}

CURLcode CurlLane::perform(const std::atomic<bool> &stop) {
  if (!valid()) return CURLE_FAILED_INIT;
  // A stop raised before the start ends here, with no request sent.
  if (stop) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy) {
        // The result is copied at once, because the message does not outlive the removal of the
        // handle below.
        result = msg->data.result;
        finished = true;
      }
    }
    // Looked at before the stop flag, so a transfer that ended in this round keeps its real result
    // even if a stop came meanwhile.
    if (finished) break;
    if (stop) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (running == 0) {
      // Nothing runs and nothing was reported: not a state libcurl leaves.
      result = CURLE_FAILED_INIT;
      break;
    }
    // Waits for at most 1000 ms. A wakeup sent between the flag check and this call is not lost:
    // libcurl lets the next poll return at once. Without wake() the flag is still seen after about
    // a second.
    if (curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_UNRECOVERABLE_POLL;
      break;
    }
  }
  // Each break above ends up here. A handle left inside would make the next perform() on this lane
  // fail when adding it.
  curl_multi_remove_handle(m_multi, m_easy);
  return result;
}

void CurlLane::wake() {
  if (m_multi) curl_multi_wakeup(m_multi);
}

std::unique_ptr<CurlLane> CurlLanePool::take() {
  {
    std::lock_guard g(m_mutex);
    if (!m_idle.empty()) {
      std::unique_ptr<CurlLane> lane = std::move(m_idle.back());
      m_idle.pop_back();
      return lane;
    }
  }
  // Made outside the lock, so other threads need not wait for the new handles. The lane may be
  // invalid; perform() then answers CURLE_FAILED_INIT.
  return std::make_unique<CurlLane>();
}

void CurlLanePool::give(std::unique_ptr<CurlLane> lane) {
  if (!lane || !lane->valid()) return;
  std::lock_guard g(m_mutex);
  // The limit is on idle lanes, not on those in use: with 8 idle already, a ninth is destroyed and
  // its connection closed.
  if (m_idle.size() < m_maxIdle) m_idle.push_back(std::move(lane));
}

size_t CurlLanePool::idleCount() const {
  std::lock_guard g(m_mutex);
  return m_idle.size();
}

}  // namespace curlsupport
