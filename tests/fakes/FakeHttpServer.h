#pragma once
// A scriptable HTTP or HTTPS server on 127.0.0.1 (ephemeral port) for tests:
// the base of the fake device, the fake account server and the fake cloud
// server.
//
//   testkit::FakeHttpServer server;                  // listening once built
//   server.route("POST", "/drvapi/v1/sys", Reply::json(R"({"result":true})"));
//   ... client talks to server.url("/drvapi/v1/sys") ...
//   ASSERT_TRUE(server.waitForRequests(1));
//   EXPECT_EQ(server.request(0).jsonObject()["method"], "getversion");
//
// Routes match by method ("*" for any) and path: exact paths first, then the
// longest prefix, then regular expressions in the order added. Adding a route
// with the same method and pattern replaces the old one, at any time. A path
// with no route answers 404; a GET route also answers HEAD. Every request is logged before it is answered,
// so a test sees requests whose reply is delayed or dropped (a long-running
// server keeps a bounded log without bodies instead: setRequestLog). A
// handler may answer with a body made as it is sent (Reply::streamed).
//
// Plain HTTP is served by the demo run's bounded server (BoundedHttpServer.h:
// every request head bounded in size, lines and time, a thread per
// connection); HTTPS by the library's own.
//
// Threading: the server runs its own threads. Every public function may be
// called from any thread. Handlers run on a server thread and must guard
// whatever state they share with the test. The destructor stops the server;
// stopping ends streams, delays and open connections at once. Never call
// stop() or start() from a handler.

#include "fakes/RecordedRequest.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testkit {

class TestCertificateAuthority;
class EventStream;

// A reply body made piece by piece as the client takes it, never held whole:
// for a body longer than a client should ever read, or a stream faster than
// it parses. next(sent) gives the piece that follows the first `sent` body
// bytes; an empty piece ends the body. The socket's flow control paces the
// pieces, so what the server sent shows what the client read.
struct StreamedReply {
  int status = 200;
  QByteArray contentType = "application/json";
  HeaderList headers;
  qint64 contentLength = -1;  // announced when >= 0 (the pieces are cut to it); else chunked
  std::function<QByteArray(qint64 sent)> next;

  // head, then fill repeated up to size bytes in all.
  static StreamedReply repeated(const QByteArray &head, const QByteArray &fill, qint64 size,
                                bool announceLength);
};

// A scripted answer.
struct Reply {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  HeaderList headers;
  std::chrono::milliseconds delay{0};  // waited before answering (cut short by stop)
  bool dropConnection = false;         // close the connection without any reply
  // When set, the answer is this body made as it is sent (status, body and
  // content type above are not used), so a handler can hand on a large body
  // without holding it.
  std::shared_ptr<const StreamedReply> stream;

  static Reply json(const QByteArray &body, int status = 200);
  static Reply json(const QJsonObject &body, int status = 200);
  static Reply text(const QByteArray &body, int status = 200,
                    const QByteArray &contentType = "text/plain; charset=utf-8");
  static Reply empty(int status);
  static Reply drop();
  static Reply streamed(StreamedReply reply);
  Reply &withHeader(const QByteArray &name, const QByteArray &value);
  Reply &withDelay(std::chrono::milliseconds ms);
};

// Computes the answer of a stateful route. Runs on a server thread.
using Handler = std::function<Reply(const RecordedRequest &)>;

// A body served with byte-range support: "bytes=N-", "bytes=N-M" and
// "bytes=-N" get 206 with Content-Range, a start at or past the end gets 416,
// anything else (several ranges) gets the whole body with 200. A Range header
// the HTTP library itself cannot parse ("bytes=5-2") is answered 416 by the
// library before any route runs, and is not logged.
struct FileReply {
  QByteArray data;   // served when filePath is empty
  QString filePath;  // otherwise read from disk at each request
  QByteArray contentType = "application/octet-stream";
  HeaderList headers;
  bool ignoreRange = false;  // answer 200 with the whole body even to a ranged request
  // When >= 0: send this many bytes of the reply body, then hold the rest
  // until releaseStalled() (or the client leaves, or the server stops), so a
  // test can act in the middle of a transfer without timing.
  qint64 stallAfter = -1;
};

class FakeHttpServer {
 public:
  // Plain HTTP.
  FakeHttpServer();
  // HTTPS with the authority's server certificate; the authority must outlive
  // the server.
  explicit FakeHttpServer(const TestCertificateAuthority &authority);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer &) = delete;
  FakeHttpServer &operator=(const FakeHttpServer &) = delete;

  // Starts listening (the constructor already did); port 0 picks a free one,
  // another value rebinds a port this server had before. Returns false when
  // binding fails.
  bool start(quint16 port = 0);
  // Stops listening and closes every connection; the routes and the log stay.
  void stop();
  bool isRunning() const;

  quint16 port() const { return m_port; }
  bool isHttps() const { return m_authority != nullptr; }
  // "http://127.0.0.1:<port>" (or https).
  QString baseUrl() const;
  // baseUrl() + pathAndQuery, e.g. url("/a?b=1").
  QUrl url(const QString &pathAndQuery = QString()) const;

  // Scripted routes. method is "GET", "POST", ... or "*".
  void route(const QByteArray &method, const QString &path, Reply reply);
  void route(const QByteArray &method, const QString &path, Handler handler);
  void routePrefix(const QByteArray &method, const QString &prefix, Reply reply);
  void routePrefix(const QByteArray &method, const QString &prefix, Handler handler);
  void routeRegex(const QByteArray &method, const QRegularExpression &pattern, Reply reply);
  void routeRegex(const QByteArray &method, const QRegularExpression &pattern, Handler handler);
  // GET and HEAD of path serve the file with range support.
  void serveFile(const QString &path, FileReply file);
  // Answers method and path with a body made as it is sent.
  void routeStreamed(const QByteArray &method, const QString &path, StreamedReply reply);
  // Body bytes the streamed replies handed to their sockets so far.
  qint64 streamedBytes() const { return m_streamedBytes.load(); }
  // GET of path opens a server-sent-events stream fed through the returned
  // handle (which stays valid after the server is gone).
  std::shared_ptr<EventStream> addEventStream(const QString &path);
  // Removes every route whose pattern is path (exact, prefix or regex text).
  void removeRoute(const QString &pattern);
  void clearRoutes();

  // File replies held by FileReply::stallAfter.
  int stalledCount() const;
  bool waitForStalled(int count, int timeoutMs = 5000) const;
  // Lets every reply held now go on to its end.
  void releaseStalled();

  // What the request log keeps: by default every request with its body, for
  // the tests' assertions. A server that runs for long (the fake account
  // server beside the demo device) keeps the latest maxRequests, without
  // their bodies and with the first 4 KiB of their headers.
  struct RequestLog {
    qsizetype maxRequests = -1;  // -1: every request
    bool bodies = true;          // false: body, json, form and parts are left out
  };
  void setRequestLog(RequestLog log);
  // Bodies above this many bytes are refused (413) before a route sees them,
  // chunked ones as they pass the bound (with room for their framing); by
  // default any size is taken. Set it before the server is first called.
  void setMaxBodyBytes(size_t bytes);

  // The request log, oldest first.
  QList<RecordedRequest> requests() const;
  // The request at index (fails the test and returns an empty record when
  // there is none).
  RecordedRequest request(qsizetype index) const;
  RecordedRequest lastRequest() const;
  QList<RecordedRequest> requestsTo(const QString &path) const;
  qsizetype requestCount() const;
  void clearRequests();
  // Processes Qt events until at least count requests arrived or the time is
  // up; returns whether they did.
  bool waitForRequests(qsizetype count, int timeoutMs = 5000) const;
  // The same for requests to one path.
  bool waitForRequestsTo(const QString &path, qsizetype count, int timeoutMs = 5000) const;

 private:
  enum class MatchKind { Exact, Prefix, Regex };
  using Action = std::variant<Reply, Handler, FileReply, std::shared_ptr<EventStream>, StreamedReply>;
  struct Route {
    QByteArray method;
    MatchKind kind;
    QString pattern;
    QRegularExpression regex;
    Action action;
  };

  void addRoute(Route route);
  std::optional<Action> findAction(const QByteArray &method, const QString &path) const;
  void handle(const httplib::Request &req, httplib::Response &res);
  void answer(const Reply &reply, const httplib::Request &req, httplib::Response &res);
  void answerFile(const FileReply &file, const httplib::Request &req, httplib::Response &res);
  void answerStreamed(const StreamedReply &reply, httplib::Response &res);
  // Waits up to delay; false when the server stops first.
  bool waitOrStop(std::chrono::milliseconds delay);
  // Holds a stalled reply until released; false when the server stops or the
  // client closed socket first.
  bool holdStalled(int socket);
  RecordedRequest record(const httplib::Request &req) const;

  const TestCertificateAuthority *m_authority = nullptr;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::atomic<bool> m_listening{false};
  std::atomic<qint64> m_streamedBytes{0};
  quint16 m_port = 0;

  mutable std::mutex m_mutex;  // guards the members below
  std::condition_variable m_stopCv;
  bool m_stopping = false;
  int m_stalled = 0;
  quint64 m_releases = 0;  // counts releaseStalled() calls
  std::vector<Route> m_routes;
  std::vector<std::weak_ptr<EventStream>> m_streams;
  QList<RecordedRequest> m_log;
  RequestLog m_logLimits;
  size_t m_maxBodyBytes = 0;  // 0: the library's default (any size)
};

// A chunked text/event-stream reply fed by the test. Each push() goes out as
// one HTTP chunk, as given: split it anywhere (inside a line or a UTF-8
// sequence) to test the client's reassembly. Items pushed while no client is
// connected wait for the next connection; while clients are connected each
// receives every item. Thread-safe.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  void push(const QByteArray &chunk);
  // Ends the reply properly (last chunk); a later connection starts afresh.
  void end();
  // Closes the connection in the middle of the reply.
  void drop();
  // Connections currently open on the stream.
  int connectionCount() const;
  // Processes Qt events until count connections are open.
  bool waitForConnections(int count, int timeoutMs = 5000) const;

 private:
  friend class FakeHttpServer;
  enum class ItemKind { Chunk, End, Drop };
  struct Item {
    ItemKind kind;
    QByteArray data;
  };
  struct Connection {
    std::deque<Item> items;
    bool closing = false;  // an End or Drop is queued: takes nothing more
    int socket = -1;       // to notice a client that went away, or -1
  };
  void enqueue(Item item);
  void serve(const httplib::Request &req, httplib::Response &res);
  // Waits for the connection's next item; nullopt when the server stops or
  // the client closed the connection.
  std::optional<Item> next(const std::shared_ptr<Connection> &connection);
  void setStopped(bool stopped);

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stopped = false;
  std::deque<Item> m_pending;
  std::vector<std::shared_ptr<Connection>> m_connections;
};

}  // namespace testkit
