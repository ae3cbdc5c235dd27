#pragma once
// NetworkStreamController: one HTTP exchange with a device or the account
// server (a JSON, form or multipart request, a ranged resumable download, a
// small download or a multipart upload).
//
// Ownership: made by one of the init* factories and held by std::shared_ptr.
// A running exchange keeps its controller alive until its completion has run,
// so a caller may drop its reference right after starting. Each controller
// has its own network session: nothing (cookies, cache, connections) is shared
// with other exchanges.
//
// Threading: any operation may be called from any thread; the network work
// itself always runs on the application's main thread, where every completion
// and progress callback is delivered, exactly once per started request (only
// a start without URL completes at once, on the caller's thread). Starting a
// request from the main thread never runs its completion inside the call.
//
// Redirects are followed only within the same origin (scheme, host, port); a
// redirect elsewhere fails the request. A reply body is read as it arrives and
// never beyond the request's own cap (kMaxReplyBytes at most): a longer one
// fails the request with -1103 and the rest is not read, and so does a JSON
// reply of more than kMaxReplyValues values, before it is decoded. A reply
// longer than kBackgroundParseBytes is counted and decoded on a pool thread;
// its completion still runs on the main thread. Every log line passes through the redaction of the log
// helpers; request logs never show a "session" member, and a line shows at most the first 4 KiB of a body.

#include "network/API/streamcontroller/TransportError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QNetworkAccessManager;

class NetworkStreamController : public std::enable_shared_from_this<NetworkStreamController> {
  struct Tag {};

 public:
  using Ptr = std::shared_ptr<NetworkStreamController>;
  // (parsed JSON reply or nothing, error or nothing). On failure the reply is
  // the failed response's body when it parses as JSON.
  using RequestCompletion =
      std::function<void(std::optional<QJsonValue> reply, std::optional<TransportError> error)>;
  // A fraction of the transfer. For the ranged download it is negative at a
  // checkpoint (see startDownloadFile); its magnitude is the fraction either way.
  using ProgressHandler = std::function<void(float progress)>;
  // Ranged download: (file URL of the destination or nothing, error or nothing).
  using DownloadCompletion =
      std::function<void(std::optional<QUrl> fileUrl, std::optional<TransportError> error)>;
  // Small download: (file contents or nothing, file URL or nothing, error or nothing).
  using SmallDownloadCompletion = std::function<void(
      std::optional<QByteArray> data, std::optional<QUrl> fileUrl, std::optional<TransportError> error)>;
  // Small download into memory: (the body or nothing, error or nothing).
  using DataDownloadCompletion =
      std::function<void(std::optional<QByteArray> data, std::optional<TransportError> error)>;
  using FlagCompletion = std::function<void(bool)>;
  using ErrorCompletion = std::function<void(std::optional<TransportError> error)>;
  // Sees the end of every small download: its URL and its error, if any.
  using DownloadTaskObserver = std::function<void(const QString &url, const std::optional<TransportError> &)>;

  enum class Kind { Http, Upload, Download, SmallDownload };
  // State of the upload task, in the platform's numbering.
  enum class TaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3, None = 4 };

  // The same-origin redirects a request follows; the next one ends it. The
  // network layer below fails a second redirect in a row now and then, and
  // keeps for good memory of every chain of three or more.
  static constexpr int kMaxRedirects = 1;
  // The idle time-outs of the exchanges, in seconds.
  static constexpr int kJsonTimeout = 40;
  static constexpr int kMoveTimeout = 300;
  static constexpr int kFormTimeout = 30;
  static constexpr int kUploadTimeout = 60;
  static constexpr int kSmallFileUploadTimeout = 20;
  static constexpr int kDownloadTimeout = 60;  // the platform session's own default
  // A ranged download reports a checkpoint once more than this many bytes
  // arrived since the last one.
  static constexpr quint64 kCheckpointBytes = 20ull * 1024 * 1024;
  // The longest reply body a request reads into memory. The largest reply a
  // device gives is a whole-device file list (up to a million entries of
  // about 200 bytes, some 200 MB), and decoding 256 MiB of JSON already takes
  // gigabytes; a longer reply can only come from a faulty or hostile peer and
  // fails with kDataLengthExceedsMaximum (-1103) before it fills memory.
  static constexpr qint64 kMaxReplyBytes = 256ll * 1024 * 1024;
  // The cap of a request whose answer is small (a state, a setting, a
  // confirmation, a refusal): a device answers every refusal with HTTP 200,
  // so without it a faulty or hostile peer could make any call read a quarter
  // gigabyte. Calls whose answers are legitimately large (listings, searches,
  // logs) declare kMaxReplyBytes instead.
  static constexpr qint64 kSmallReplyBytes = 1024 * 1024;
  // A reply body longer than this is counted and decoded on a pool thread,
  // so a long listing never holds the main thread for its decoding.
  static constexpr qint64 kBackgroundParseBytes = 256 * 1024;
  // The most JSON values (objects, arrays, keys, texts, numbers, literals)
  // a reply may hold. Decoded, each costs far more than its bytes: a listing
  // entry is about 20 of them and becomes records of some two kilobytes, so
  // a listing of a few million entries (a quarter gigabyte, within
  // kMaxReplyBytes) would take gigabytes and a minute of decoding. This lets
  // a reply carry about 100,000 listing entries (a few hundred megabytes
  // decoded); a reply with more fails with kDataLengthExceedsMaximum (-1103)
  // after one pass over its bytes, before anything is decoded.
  static constexpr qint64 kMaxReplyValues = 2'000'000;
  // A small download hands its file back as data only up to this size (the
  // thumbnails and documents its callers read); a longer file is still
  // written whole and reported by its file URL alone.
  static constexpr qint64 kMaxReadBackBytes = 64ll * 1024 * 1024;
  // The most of a failed reply's body that is kept (the log shows its first
  // 4 KiB). Past this the rest is not read: the connection is closed and the
  // reply fails with its status as if it had ended there.
  static constexpr qint64 kMaxFailedBodyBytes = TransportError::kMaxKeptBody;

  NetworkStreamController(Tag, Kind kind);
  ~NetworkStreamController();
  NetworkStreamController(const NetworkStreamController &) = delete;
  NetworkStreamController &operator=(const NetworkStreamController &) = delete;

  // ---- Requests -----------------------------------------------------------

  // A controller for JSON, form and upload requests.
  static Ptr initHTTPSession();
  // The same, kept apart for uploads.
  static Ptr initUploadSession();

  // Every request reads at most maxReplyBytes of its reply body (and never
  // more than kMaxReplyBytes): a reply that announces or brings more fails
  // with tooLarge (-1103) at once, and its connection is closed.

  // JSON request: "post"/"POST" sends the fields as a JSON body, any other
  // method a GET with the fields in the query. Idle time-out 40 s, or 300 s
  // when fields["params"]["cmd"] is exactly the string "move".
  void startJSONRequestWithMethod(const QString &method, const QString &url, const QJsonObject &fields,
                                  RequestCompletion completion, qint64 maxReplyBytes = kMaxReplyBytes);
  // The same with the caller's time-out in whole seconds; "cmd" is not looked at.
  void startJSONRequestWithMethod(const QString &method, const QString &url, int timeoutSeconds,
                                  const QJsonObject &fields, RequestCompletion completion,
                                  qint64 maxReplyBytes = kMaxReplyBytes);
  // Form request: only "post" (lower case) sends a form-encoded POST body; any
  // other method, "POST" included, a GET with the fields in the query. Idle
  // time-out 30 s, or the caller's in whole seconds.
  void startFormRequestWithMethod(const QString &method, const QString &url, const QJsonObject &fields,
                                  RequestCompletion completion, qint64 maxReplyBytes = kMaxReplyBytes,
                                  int timeoutSeconds = kFormTimeout);
  // Multipart form POST ("post" only): the fields, then one part named formKey
  // per element of formArray. Any other method sends a GET of the fields alone.
  void startFormRequestWithMethod(const QString &method, const QString &url, const QJsonObject &fields,
                                  const QString &formKey, const QStringList &formArray,
                                  RequestCompletion completion, qint64 maxReplyBytes = kMaxReplyBytes);

  // Ends the session once the running requests have finished; they still
  // complete. A later request opens a fresh session.
  void cancelHttpSession();

  // Logs "network disconnectted" and completes with true when signed in
  // (DRVGlobalInfo::getIsLogin) and the network is down; completes with false
  // when nobody is signed in; else does not complete at all. The error is not
  // looked at.
  static void testDeviceOffline(const std::optional<TransportError> &error, FlagCompletion completion);

  // The request log line, and the request and reply lines after a success.
  static void printLogWithDic(const QJsonObject &fields, const QString &url);
  static void printLogWithRequestDic(const QJsonObject &fields, const QJsonValue &reply, const QString &url);

  // ---- Downloads ----------------------------------------------------------

  static Ptr initURLForDownloadSession();
  static Ptr initURLForSmallDownloadSession();

  // Ranged, resumable download of url + "&action=download" to destination.
  // Bytes go to a partial file in the destination's folder named by the MD5
  // of the destination's file name plus ".download"; its size is where the
  // next run resumes ("Range: bytes=<size>-"). Progress is the fraction of
  // the whole file held; it is negated once more than 20 MiB arrived since
  // the start or the previous checkpoint. A 200 answer to a ranged request
  // restarts the file from zero; a non-2xx answer writes nothing. On success
  // the partial file replaces the destination.
  // The destination is used as given (never percent-decoded); a path with an
  // empty, "." or ".." component is refused (-3000).
  void startDownloadFile(const QString &destination, const QString &url, ProgressHandler progress,
                         DownloadCompletion completion);
  // Stops the running download (its completion reports -999); the partial
  // file stays. On a small-download controller the download is cancelled.
  void suspendDownloadFile();
  // As suspendDownloadFile, then reports true once the partial file is
  // flushed and closed (after the download's own completion).
  void suspendDownloadFileWithCompletion(FlagCompletion completion);
  // Starts the stored ranged download again when none is running.
  void resumeDownloadFile();
  // Stops the ranged download and deletes its partial file.
  void cancelDownloadTask();

  // Download of url + "&action=open" straight to destination (used as given),
  // streamed to disk. The file is replaced only when a 2xx answer arrived
  // whole. The completion's data is the file read back, or nothing when it
  // cannot be read or is longer than kMaxReadBackBytes. In a folder that is
  // its user's alone (LocalFs::isPrivateFolder: the client's temporary
  // folders) the file is made mode 0600 before any byte goes in.
  void startSmallDownloadFile(const QString &destination, const QString &url, ProgressHandler progress,
                              SmallDownloadCompletion completion);
  // The same GET of url + "&action=open", kept in memory and never written to
  // disk: the completion gets the whole body of a 2xx answer. A body longer
  // than maxBytes (kMaxReadBackBytes at most) fails with
  // kDataLengthExceedsMaximum (-1103) as soon as it is known to be: by its
  // Content-Length, or once maxBytes + 1 bytes of it arrived; no more of it
  // is read.
  void startSmallDownloadData(const QString &url, ProgressHandler progress, DataDownloadCompletion completion,
                              qint64 maxBytes = kMaxReadBackBytes);

  // ---- Uploads ------------------------------------------------------------

  // An upload's answer is read up to kSmallReplyBytes.
  // Multipart form POST, 60 s: the fields, then a part "file" named by
  // fields["name"] holding data with the given content type.
  void startUploadData(const QByteArray &data, const QString &url, const QString &mimeType,
                       const QJsonObject &fields, ProgressHandler progress, RequestCompletion completion);
  // The same with the data in the part partName, named fileName (the fields
  // carry no name of their own then).
  void startUploadData(const QString &partName, const QString &fileName, const QByteArray &data,
                       const QString &url, const QString &mimeType, const QJsonObject &fields,
                       ProgressHandler progress, RequestCompletion completion);
  // The same for a local file, 20 s; the type argument is not used.
  void startUploadSmallFile(const QString &filePath, const QString &url, const QString &type,
                            const QJsonObject &fields, ProgressHandler progress, ErrorCompletion completion);
  // Cancels the running upload; its completion reports -999.
  void cancelUploadTask();
  // Pauses the running upload: no more of its body goes out and its idle
  // time-out stops until resumeUploadFile. Nothing happens without one.
  void stopUploadData();
  // Resumes a paused upload; otherwise logs why it cannot ("running",
  // "cancel", "completed", or "others" when there was never one). Returns
  // the upload's state as it was when called.
  TaskState resumeUploadFile();
  // The state of this controller's upload (None before the first).
  TaskState uploadTaskState() const { return m_uploadState.load(); }

  // Makes sure a file exists at path (creating an empty one); returns the
  // path, or nothing for an empty path or when it cannot be created.
  static std::optional<QString> loadCachePath(const QString &path);

  // ---- Inspection ---------------------------------------------------------

  Kind kind() const { return m_kind; }
  // The idle time-out of the last request started, in seconds (0 before any).
  int timeoutSeconds() const { return m_lastTimeoutSeconds; }
  // HTTP status and body of the last finished request (0 and empty when no
  // reply arrived). Lets callers read a reply that is not JSON.
  int statusCode() const { return m_lastStatus; }
  QByteArray responseBody() const { return m_lastBody; }
  // The destination, partial-file path and full URL of the ranged download.
  QString downloadLocationUrl() const { return m_downloadLocation; }
  QString downloadCacheUrl() const { return m_downloadCache; }
  QString downloadServerUrl() const { return m_downloadServerUrl; }
  // The partial-file path for a destination (in the same folder).
  static QString partialFilePath(const QString &destination);

  static void setDownloadTaskObserver(DownloadTaskObserver observer);
  // Scales every time-out; tests use a small unit instead of waiting.
  static void setTimeoutUnitForTesting(std::chrono::milliseconds unit);
  // Replaces kMaxReplyBytes and kMaxReadBackBytes (0 restores them), so tests
  // need not send hundreds of megabytes.
  static void setSizeLimitsForTesting(qint64 maxReplyBytes, qint64 maxReadBackBytes);
  // Replaces kMaxReplyValues (0 restores it).
  static void setValueLimitForTesting(qint64 maxReplyValues);
  // Where a long reply is counted and decoded (see kBackgroundParseBytes):
  // runner gets the job, which must run once on some thread other than the
  // main one. Nothing restores the application's pool.
  using BackgroundRunner = std::function<void(std::function<void()> job)>;
  static void setBackgroundRunner(BackgroundRunner runner);
  // Whether the network is down, for the offline test. The manager facade
  // installs its network state here; until then the network counts as up.
  static void setNetworkDisconnectedSource(std::function<bool()> isNetworkDisconnected);

 private:
  struct Exchange;
  struct Download;
  enum class RequestKind {
    JsonPost,
    JsonGet,
    JsonTimeoutPost,
    JsonTimeoutGet,
    Form,
    FormArray,
    Upload,
    UploadFile
  };

  static Ptr make(Kind kind);
  static bool onMainThread();
  // Runs fn on the main thread: now when already there, else queued.
  void onMain(std::function<void()> fn);

  QNetworkAccessManager *nam();
  void releaseSessionIfIdle();

  void startJson(RequestKind rk, const QString &method, const QString &url, int timeoutSeconds,
                 const QJsonObject &fields, RequestCompletion completion, qint64 maxReplyBytes);
  // A new exchange with what every request start sets, recorded as the last
  // time-out started. A post goes to url as given; any other request carries
  // the fields in its query. Called on the caller's thread.
  std::shared_ptr<Exchange> newExchange(RequestKind kind, const QString &url, const QJsonObject &fields,
                                        const QStringList &acceptable, int timeoutSeconds, bool post);
  void send(const std::shared_ptr<Exchange> &ex);
  void watchExchange(const std::shared_ptr<Exchange> &ex);
  void readExchange(const std::shared_ptr<Exchange> &ex);
  void readFailedBody(const std::shared_ptr<Exchange> &ex, int status);
  // Ends the exchange as too long for limit; the rest is not read.
  void refuseLongReply(const std::shared_ptr<Exchange> &ex, qint64 limit, int status);
  void finishExchange(const std::shared_ptr<Exchange> &ex);
  void abortExchange(const std::shared_ptr<Exchange> &ex, TransportError error, bool queued);
  void detachExchange(Exchange &ex);

  void beginDownload();
  static std::shared_ptr<Download> newSmallDownload(const QString &url, ProgressHandler progress);
  void runSmallDownload(const std::shared_ptr<Download> &d);
  void beginSmallDownload(const std::shared_ptr<Download> &d);
  void watchDownload(const std::shared_ptr<Download> &d);
  void onDownloadData(const std::shared_ptr<Download> &d);
  static QByteArray takeDownloadChunk(Download &d);
  void consumeDownloadChunk(const std::shared_ptr<Download> &d, const QByteArray &chunk);
  void onDownloadFinished(const std::shared_ptr<Download> &d);
  static std::optional<TransportError> finishedDownloadError(const Download &d);
  void decideDownloadMode(Download &d);
  void reportRangedProgress(Download &d);
  void abortDownload(const std::shared_ptr<Download> &d, TransportError error);
  void endDownload(const std::shared_ptr<Download> &d, std::optional<TransportError> error, bool queued);
  void stopDownload(bool removePartial, FlagCompletion after);
  void deliverSmallDownload(const std::shared_ptr<Download> &d, std::optional<TransportError> error,
                            bool queued);
  // Decodes the body (a long one on a pool thread), then completes.
  void deliver(const std::shared_ptr<Exchange> &ex, int status, const QByteArray &body,
               std::optional<TransportError> error);
  struct Decoded;
  // Counts the body's JSON values and decodes it when they are not too many.
  static Decoded decodeBody(const QByteArray &body);
  void complete(const std::shared_ptr<Exchange> &ex, int status, const QByteArray &body,
                std::optional<TransportError> error, const Decoded &decoded);

  Kind m_kind;
  QObject *m_ctx = nullptr;  // lives on the main thread; parent of the session
  QNetworkAccessManager *m_nam = nullptr;
  bool m_sessionCancelled = false;
  QList<std::shared_ptr<Exchange>> m_running;
  QList<QNetworkAccessManager *> m_retired;  // ended sessions whose requests still run
  std::shared_ptr<Exchange> m_upload;
  std::atomic<TaskState> m_uploadState{TaskState::None};

  // Ranged and small downloads.
  QString m_downloadLocation;
  QString m_downloadServerUrl;
  QString m_downloadRequestUrl;  // the URL the first start was given
  QString m_downloadCache;
  ProgressHandler m_downloadProgress;
  DownloadCompletion m_downloadCompletion;
  std::shared_ptr<Download> m_download;

  int m_lastTimeoutSeconds = 0;
  int m_lastStatus = 0;
  QByteArray m_lastBody;
};
