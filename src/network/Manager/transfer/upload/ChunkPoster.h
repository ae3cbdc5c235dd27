#pragma once
// How a chunk (or a thumbnail) travels to the device: one multipart form POST
// of some fields and one file part, answered by the device's JSON envelope.
// The upload worker calls post() and blocks until the answer, so a poster is
// used by one worker at a time; it may keep its connection alive between
// posts.
//
// Two roads exist:
//  - CurlChunkPoster (the default): libcurl on the worker thread itself, one
//    kept-alive connection per poster, the multipart prefix, the chunk and
//    the suffix handed to the socket without being joined into one buffer
//    (and read again from any position when libcurl resends the request,
//    which the answer then says).
//  - StreamChunkPoster: the HTTP exchange (NetworkStreamController) on the
//    main thread's event loop, the worker waiting for its completion.
// Both map failures to the platform's codes of TransportError (-1001 idle
// time-out, -999 cancelled, -1004 cannot connect, -1005 connection lost,
// -1011 an HTTP status outside 200-299 with its body kept; the libcurl road
// as curlsupport::errorFrom).
//
// Threading: post() on one worker thread at a time; cancel() from any thread.

#include "network/API/streamcontroller/TransportError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct ChunkRequest {
  QString url;
  QJsonObject fields;       // sent as form fields, in key order
  QString fileName;         // the file part's file name
  QString mimeType;         // the file part's content type
  QByteArray data;          // the file part's bytes
  int timeoutSeconds = 60;  // idle time-out
};

struct ChunkAnswer {
  // The reply as JSON: the body of a 2xx answer, or of a failed one when it
  // parses as JSON (a device error envelope).
  std::optional<QJsonValue> reply;
  std::optional<TransportError> error;
  // The connection was lost while the chunk went out and the chunk was
  // posted again on a new one (libcurl does so on a kept-alive connection
  // that drops before anything was answered): reply and error are the
  // second post's.
  bool resent = false;
};

class ChunkPoster {
 public:
  virtual ~ChunkPoster() = default;
  virtual ChunkAnswer post(const ChunkRequest &request) = 0;
  // One JSON call to the device (its request envelope posted as JSON), on
  // the same road and connection as the chunks, answered as post() is. A
  // poster without it answers with an error (-1).
  virtual ChunkAnswer call(const QString &url, const QJsonObject &envelope) {
    (void)url;
    (void)envelope;
    ChunkAnswer answer;
    answer.error =
        TransportError::make(TransportError::kUnknown, QStringLiteral("no JSON calls on this road"));
    return answer;
  }
  // Ends a post in flight (it answers -999) and refuses none after it.
  virtual void cancel() = 0;
};

using ChunkPosterFactory = std::function<std::unique_ptr<ChunkPoster>()>;

namespace curlsupport {
class CurlLanePool;
}

// libcurl on the calling thread; one connection kept alive between posts. With
// a pool, the poster takes its lane (and connection) from it and gives it back
// when it goes, unless it was cancelled.
std::unique_ptr<ChunkPoster> makeCurlChunkPoster(std::shared_ptr<curlsupport::CurlLanePool> lanes = nullptr);
// The HTTP exchange on the main thread; post() must not run on the main thread.
std::unique_ptr<ChunkPoster> makeStreamChunkPoster();
