// ChunkPoster over libcurl: the worker thread sends and waits itself, with no
// hop to another thread, on a lane whose connection is kept alive between the
// chunks of a file and, through the lane pool, from one file to the next.
#include "network/API/streamcontroller/RequestEncoding.h"
#include "network/Manager/transfer/engine/CurlSupport.h"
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

// The request body as three pieces read in turn: the multipart head (fields
// and the file part's headers), the chunk, the closing boundary.
struct Body {
  const QByteArray *pieces[3] = {};
  int piece = 0;
  qint64 position = 0;
  bool resent = false;  // read from the start again after some of it went out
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

// libcurl sends a request again when a kept-alive connection turns out to be
// closed, and then reads the body from its start (or from where it asks).
int seekBody(void *user, curl_off_t offset, int origin) {
  auto *body = static_cast<Body *>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (body->piece > 0 || body->position > 0) body->resent = true;
  qint64 left = qint64(offset);
  int piece = 0;
  while (piece < 3 && left >= body->pieces[piece]->size()) {
    left -= body->pieces[piece]->size();
    ++piece;
  }
  if (piece == 3 && left > 0) return CURL_SEEKFUNC_FAIL;
  body->piece = piece;
  body->position = left;
  return CURL_SEEKFUNC_OK;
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

class CurlChunkPoster : public ChunkPoster {
 public:
  explicit CurlChunkPoster(std::shared_ptr<curlsupport::CurlLanePool> pool) : m_pool(std::move(pool)) {
    m_lane = m_pool ? m_pool->take() : std::make_unique<curlsupport::CurlLane>();
  }
  ~CurlChunkPoster() override {
    // A lane whose last post was cut short may hold a half-used connection.
    if (m_pool && !m_cancelled) m_pool->give(std::move(m_lane));
  }

  ChunkAnswer post(const ChunkRequest &request) override;
  ChunkAnswer call(const QString &url, const QJsonObject &envelope) override;
  void cancel() override {
    m_cancelled = true;
    m_lane->wake();
  }

 private:
  // One POST of head, data and tail, in turn, as one body.
  ChunkAnswer send(const QString &url, const QByteArray &contentType, const QByteArray &head,
                   const QByteArray &data, const QByteArray &tail, int timeoutSeconds);

  std::shared_ptr<curlsupport::CurlLanePool> m_pool;
  std::unique_ptr<curlsupport::CurlLane> m_lane;
  std::atomic<bool> m_cancelled{false};
};

ChunkAnswer CurlChunkPoster::post(const ChunkRequest &request) {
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
  return send(request.url, contentType, head, request.data, tail, request.timeoutSeconds);
}

ChunkAnswer CurlChunkPoster::call(const QString &url, const QJsonObject &envelope) {
  const QByteArray json = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
  return send(url, "application/json", json, QByteArray(), QByteArray(), ChunkRequest().timeoutSeconds);
}

ChunkAnswer CurlChunkPoster::send(const QString &target, const QByteArray &contentType,
                                  const QByteArray &head, const QByteArray &data, const QByteArray &tail,
                                  int timeoutSeconds) {
  ChunkAnswer answer;
  if (m_cancelled) {
    answer.error = TransportError::make(TransportError::kCancelled, QStringLiteral("cancelled"));
    return answer;
  }
  if (!m_lane->valid()) {
    answer.error = TransportError::make(TransportError::kUnknown, QStringLiteral("no HTTP client"));
    return answer;
  }
  Body body;
  body.pieces[0] = &head;
  body.pieces[1] = &data;
  body.pieces[2] = &tail;
  Sink sink;

  const QByteArray url = target.toUtf8();
  curl_slist *headers = nullptr;
  headers = curl_slist_append(headers, ("Content-Type: " + contentType).constData());
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip per chunk
  headers = curl_slist_append(headers, "Accept: */*");
  char detail[CURL_ERROR_SIZE] = {};

  CURL *e = m_lane->reset();  // keeps the connection
  curl_easy_setopt(e, CURLOPT_URL, url.constData());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The device is reached directly, as by the HTTP exchange: no proxy from the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(head.size() + data.size() + tail.size()));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
  curl_easy_setopt(e, CURLOPT_READDATA, &body);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seekBody);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &body);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeReply);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds));
  // An idle time-out: less than a byte a second for the whole period.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(timeoutSeconds));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);

  const CURLcode code = m_lane->perform(m_cancelled);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  answer.resent = body.resent;

  if (sink.overflow) {
    answer.error = TransportError::tooLarge(kMaxReplyBytes, int(status));
    return answer;
  }
  // A device that answered before it took the whole chunk (a full disk,
  // say) and then closed the connection has answered: its status counts,
  // not the broken connection.
  if (code != CURLE_OK && status < 400) {
    answer.error = curlsupport::errorFrom(code, detail);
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

std::unique_ptr<ChunkPoster> makeCurlChunkPoster(std::shared_ptr<curlsupport::CurlLanePool> lanes) {
  return std::make_unique<CurlChunkPoster>(std::move(lanes));
}
