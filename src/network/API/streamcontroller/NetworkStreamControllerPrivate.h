#pragma once
// Internals shared by the request and the transfer halves of
// NetworkStreamController. Not for use outside this folder.

#include "common/SecretWipe.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/API/streamcontroller/RefusalScan.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

namespace StreamDetail {

// Content types a reply may carry.
const QStringList &jsonContentTypes();
const QStringList &formContentTypes();

// A request with the settings every exchange shares: no cache, redirects
// left to the controller's same-origin check.
QNetworkRequest baseRequest(const QUrl &url);

// The URL of a request text, or the error that refuses it.
std::optional<TransportError> checkUrl(const QUrl &url);
QUrl parseUrl(const QString &text);

// Whether target keeps the origin (scheme, host, port) of origin.
bool sameOrigin(const QUrl &origin, const QUrl &target);

// What a redirect of a request to `origin` gets, `followed` counting those
// it followed already: nothing when it is followed (and counted), else the
// error the request ends with: a redirect to another origin, or one past
// NetworkStreamController::kMaxRedirects. `status` is the redirect's own.
std::optional<TransportError> redirectRefusal(const QUrl &origin, const QUrl &target, int &followed,
                                              int status);

// Whether the status (0 before the answer came) is an answer outside 2xx.
bool isFailedAnswer(int status);

// Whether a finished reply brought an HTTP answer to judge by its status,
// rather than failing below HTTP.
bool isHttpAnswer(QNetworkReply::NetworkError error, int status);

// The error a finished reply gives: nothing for a 2xx answer of an acceptable
// type (an empty list accepts every type).
std::optional<TransportError> judgeReply(QNetworkReply *reply, const QByteArray &body,
                                         const QStringList &acceptable);

// The reply body as JSON, or nothing when it does not parse.
std::optional<QJsonValue> parseJson(const QByteArray &body);

// Whether the text holds more than limit JSON values (objects, arrays, keys,
// texts, numbers and literals), counted in one pass over its bytes without
// decoding anything; text that is not JSON is counted the same way.
bool hasMoreJsonValues(const QByteArray &text, qint64 limit);
qint64 maxReplyValues();

// Scaled idle time-out in milliseconds.
int timeoutMs(int seconds);

// Qt reads ahead of the controller at most this much of a reply, so a slow
// reader (or a full disk) slows the socket instead of filling memory.
constexpr qint64 kReadBufferBytes = 2 * 1024 * 1024;

// The size limits in force (see kMaxReplyBytes and kMaxReadBackBytes).
qint64 maxReplyBytes();
// The most of a reply body a request with this cap reads: its cap, within
// the limit in force.
qint64 replyCap(qint64 requestCap);
qint64 maxReadBackBytes();

// A lowercase media type without parameters.
QString mimeType(const QNetworkReply *reply);

// An upload body that can be held back: while paused it hands the network
// nothing more, so the upload waits where it is; resuming lets it go on.
// Sequential, so the request must carry its Content-Length.
class PausableBody : public QIODevice {
 public:
  PausableBody(QByteArray data, QObject *parent);
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;
  bool atEnd() const override;
  qint64 size() const override { return m_data.size(); }
  void setPaused(bool paused);

 protected:
  qint64 readData(char *out, qint64 max) override;
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  QByteArray m_data;
  qint64 m_position = 0;
  bool m_paused = false;
};

}  // namespace StreamDetail

struct NetworkStreamController::Exchange {
  // The request body may carry a session token or a password, the address a
  // token in its query, and the reply a new one (a sign-in, a renewal): they
  // are zeroed when the exchange goes (where it alone holds them).
  ~Exchange() {
    SecretWipe::wipe(payload);
    SecretWipe::wipe(body);
    SecretWipe::wipe(url);
  }

  RequestKind kind = RequestKind::JsonPost;
  QString url;  // as the caller gave it, for the log lines
  QJsonObject fields;
  QStringList acceptable;
  int timeoutSeconds = 0;
  QUrl target;
  QByteArray payload;
  QPointer<StreamDetail::PausableBody> uploadBody;  // uploads: payload, sent through a pausable device
  QByteArray contentType;
  bool post = false;
  RequestCompletion completion;
  ErrorCompletion fileCompletion;
  ProgressHandler progress;

  QNetworkAccessManager *session = nullptr;
  QPointer<QNetworkReply> reply;
  QObject *guard = nullptr;  // context of every connection; deleting it detaches them
  QTimer *timer = nullptr;
  int redirectStatus = 0;
  int redirects = 0;                 // followed so far
  qint64 maxBytes = kMaxReplyBytes;  // the request's own cap (see replyCap)
  RefusalScan refusal;               // a reply read past the small cap (see readExchange)
  QByteArray body;                   // what arrived so far, never beyond replyCap
  bool done = false;
};

struct NetworkStreamController::Download {
  bool small = false;
  QString destination;  // as given
  QString url;          // the full request URL
  ProgressHandler progress;
  SmallDownloadCompletion smallCompletion;  // small downloads; ranged ones use the controller's fields
  DataDownloadCompletion dataCompletion;    // small downloads kept in memory
  bool inMemory = false;                    // small: the body goes to memory, not to destination
  QByteArray memory;                        // in memory: what arrived, never beyond limit
  qint64 limit = 0;                         // in memory: the longest body taken

  QNetworkAccessManager *session = nullptr;
  QPointer<QNetworkReply> reply;
  QObject *guard = nullptr;
  QTimer *timer = nullptr;
  int redirects = 0;  // followed so far

  enum class Mode { Undecided, Write, Reject, Satisfied };
  Mode mode = Mode::Undecided;
  QFile partial;                     // ranged: the ".download" file
  std::unique_ptr<QSaveFile> saved;  // small: written beside the destination, renamed at the end
  quint64 start = 0;                 // S: bytes held when this run began (0 after a restart)
  quint64 mark = 0;                  // M: the last checkpoint
  quint64 received = 0;              // bytes of this run written
  qint64 expected = -1;              // Content-Length of this run, -1 when unknown
  quint64 total = 0;                 // whole size from Content-Range, 0 when unknown
  int status = 0;
  int redirectStatus = 0;
  QByteArray errorBody;
  std::optional<TransportError> failure;  // decided before the reply ended
  bool done = false;

  // Marks the download done and lets go of its reply and watchers; false when
  // it was already done, so every download reports once.
  bool finishOnce() {
    if (done) return false;
    done = true;
    if (reply) {
      QObject::disconnect(reply, nullptr, guard, nullptr);
      if (!reply->isFinished()) reply->abort();
      reply->deleteLater();
    }
    if (guard) {
      guard->deleteLater();
      guard = nullptr;
      timer = nullptr;
    }
    return true;
  }
};
