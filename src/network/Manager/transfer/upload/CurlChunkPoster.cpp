// ChunkPoster over libcurl's easy interface: the worker thread sends and
// waits itself, with no hop to another thread, on one connection kept alive
// between the chunks of a file.
#include "network/API/streamcontroller/RequestEncoding.h"
#include "network/Manager/transfer/upload/ChunkPoster.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// A device's reply envelope is small; anything longer is not one.
constexpr qsizetype kMaxReplyBytes = 1024 * 1024;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The request body as three pieces read in turn: the multipart head (fields
// and the file part's headers), the chunk, the closing boundary.
struct Body {
  const QByteArray *pieces[3] = {};
  int piece = 0;
  qint64 position = 0;
};

size_t readBody(char *out, size_t size, size_t count, void *user) {
  auto *body = static_cast<Body *>(user);
  const size_t room = size * count;
  size_t written = 0;
  while (written < room && body->piece < 3) {
    const QByteArray &p = *body->pieces[body->piece];
    const qint64 left = p.size() - body->position;
    if (left <= 0) {
      ++body->piece;
      body->position = 0;
      continue;
    }
    const size_t n = std::min<size_t>(room - written, size_t(left));
    std::memcpy(out + written, p.constData() + body->position, n);
    written += n;
    body->position += qint64(n);
  }
  return written;
}

struct Sink {
  QByteArray data;
  bool overflow = false;
};

size_t writeReply(char *in, size_t size, size_t count, void *user) {
  auto *sink = static_cast<Sink *>(user);
  const size_t n = size * count;
  if (sink->data.size() + qsizetype(n) > kMaxReplyBytes) {
    sink->overflow = true;
    return 0;  // ends the transfer
  }
  sink->data.append(in, qsizetype(n));
  return n;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool> *>(user)->load() ? 1 : 0;
}

TransportError fromCurl(CURLcode code, const char *detail) {
  const QString text = QString::fromUtf8(detail && *detail ? detail : curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::make(TransportError::kTimedOut, QStringLiteral("The request timed out."));
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransportError::make(TransportError::kCannotFindHost, text);
    case CURLE_COULDNT_CONNECT:
      return TransportError::make(TransportError::kCannotConnectToHost, text);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransportError::make(TransportError::kBadUrl, text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransportError::make(TransportError::kSecureConnectionFailed, text);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return TransportError::make(TransportError::kNetworkConnectionLost, text);
    default:
      return TransportError::make(TransportError::kUnknown, text);
  }
}

class CurlChunkPoster : public ChunkPoster {
 public:
  CurlChunkPoster() {
    initCurlOnce();
    m_easy = curl_easy_init();
  }
  ~CurlChunkPoster() override {
    if (m_easy) curl_easy_cleanup(m_easy);
  }

  ChunkAnswer post(const ChunkRequest &request) override;
  void cancel() override { m_cancelled = true; }

 private:
  CURL *m_easy = nullptr;
  std::atomic<bool> m_cancelled{false};
};

ChunkAnswer CurlChunkPoster::post(const ChunkRequest &request) {
  ChunkAnswer answer;
  if (m_cancelled) {
    answer.error = TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
    return answer;
  }
  if (!m_easy) {
    answer.error = TransportError::make(TransportError::kUnknown, QStringLiteral("no HTTP client"));
    return answer;
  }
  // The head is what the shared multipart encoder writes before an empty
  // file part; the chunk itself is never copied into it.
  RequestEncoding::Multipart form;
  for (const auto &pair : RequestEncoding::flatten(request.fields))
    form.addField(pair.first, pair.second.toUtf8());
  form.addFile(QStringLiteral("file"), request.fileName, request.mimeType, QByteArray());
  const QByteArray contentType = form.contentType();
  const QByteArray boundary = contentType.mid(contentType.indexOf("boundary=") + 9);
  const QByteArray tail = "\r\n--" + boundary + "--\r\n";
  const QByteArray whole = form.body();
  const QByteArray head = whole.left(whole.size() - tail.size());
  Body body;
  body.pieces[0] = &head;
  body.pieces[1] = &request.data;
  body.pieces[2] = &tail;
  Sink sink;

  const QByteArray url = request.url.toUtf8();
  curl_slist *headers = nullptr;
  headers = curl_slist_append(headers, ("Content-Type: " + contentType).constData());
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip per chunk
  headers = curl_slist_append(headers, "Accept: */*");
  char detail[CURL_ERROR_SIZE] = {};

  CURL *e = m_easy;
  curl_easy_reset(e);  // keeps the connection cache
  curl_easy_setopt(e, CURLOPT_URL, url.constData());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                   curl_off_t(head.size() + request.data.size() + tail.size()));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
  curl_easy_setopt(e, CURLOPT_READDATA, &body);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeReply);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(request.timeoutSeconds));
  // An idle time-out: less than a byte a second for the whole period.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(request.timeoutSeconds));
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &m_cancelled);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);

  const CURLcode code = curl_easy_perform(e);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);

  if (sink.overflow) {
    answer.error = TransportError::tooLarge(kMaxReplyBytes, int(status));
    return answer;
  }
  // A device that answered before it took the whole chunk (a full disk,
  // say) and then closed the connection has answered: its status counts,
  // not the broken connection.
  if (code != CURLE_OK && status < 400) {
    answer.error = fromCurl(code, detail);
    answer.error->httpStatus = int(status);
    return answer;
  }
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(sink.data, &parseError);
  const bool isJson = parseError.error == QJsonParseError::NoError && !doc.isNull();
  if (isJson) answer.reply = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
  if (status < 200 || status > 299) {
    answer.error = TransportError::badStatus(int(status), sink.data);
  } else if (!isJson) {
    answer.error = TransportError::make(TransportError::kCannotDecodeContentData,
                                        QStringLiteral("the reply is not JSON"));
    answer.error->httpStatus = int(status);
    answer.error->body = sink.data;
  }
  return answer;
}

}  // namespace

std::unique_ptr<ChunkPoster> makeCurlChunkPoster() {
  return std::make_unique<CurlChunkPoster>();
}
