#include "fakes/FakeHttpServer.h"

#include "fakes/ConnectionSockets.h"
#include "fakes/EventLoop.h"
#include "fakes/TestCertificateAuthority.h"

#include <QFileInfo>
#include <QJsonDocument>

#include "BoundedHttpServer.h"

#include <httplib.h>

#include <fstream>

namespace testkit {

namespace {

// Enough for Qt's six connections per host to a few servers plus streams
// and delayed replies that hold a thread each.
constexpr size_t kWorkerThreads = 24;
// Bounds one write of a file reply, and with it the disk read buffer; repeated() also builds its
// run up to this size.
constexpr size_t kFileChunk = 64 * 1024;
// The head bytes a long-running log keeps of each request.
constexpr size_t kLoggedHeadBytes = 4 * 1024;
// Matches any path, newlines included.
const char *const kAnyPath = "[\\s\\S]*";

// The headers as the client sent them, taken before prepare() hides some of
// them from the library. The library reads a request and runs its handler on
// one thread, so a thread-local carries them from one step to the next.
thread_local httplib::Headers t_receivedHeaders;

// Runs before the library reads the body. The request object is the
// library's own (non-const) local, handed over as const.
//  - Content-Type is hidden so the body is read raw: the library would parse
//    forms (refusing those over 8 KiB and mixing their fields into the
//    query) and multipart bodies (losing the order of the parts) itself.
//  - Accept-Encoding is hidden so replies go out uncompressed, as scripted.
//  - Parsed ranges are dropped: the library would slice every reply body to
//    the Range header, even one that means to ignore it.
httplib::Server::HandlerResponse prepare(const httplib::Request &constReq, httplib::Response &) {
  auto &req = const_cast<httplib::Request &>(constReq);
  t_receivedHeaders = req.headers;
  req.headers.erase("Content-Type");
  req.headers.erase("Accept-Encoding");
  // Just the parsed form goes. The Range header itself stays, because answerFile() reads it.
  req.ranges.clear();
  // Tells the library to go on to the body and the routes; Handled would end the request here.
  return httplib::Server::HandlerResponse::Unhandled;
}

// Joins several lambdas into one callable, so std::visit picks the one that takes the type the
// action holds.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets Overloaded{...} deduce its base classes from the lambdas in the braces.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// What a Range header comes to for a body of known size. The bounds have a meaning for Partial
// alone.
struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  qint64 first = 0;
  qint64 last = 0;  // inclusive
};

// Accepts plain digits only. The check comes first because toLongLong() would also take a sign, as
// in "+5"; a number too large for 64 bits makes it return false.
bool parseCount(const QByteArray &text, qint64 &out) {
  if (text.isEmpty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  bool ok = false;
  out = text.toLongLong(&ok);
  return ok;
}

// One range of "bytes=N-", "bytes=N-M" or "bytes=-N" against size. A header
// that is malformed or asks for several ranges is ignored (whole body).
ByteRange parseRange(const QByteArray &header, qint64 size) {
  ByteRange r;
  const QByteArray spec = header.trimmed();
  if (!spec.startsWith("bytes=") || spec.contains(',')) return r;
  const QByteArray set = spec.mid(6);
  const qsizetype dash = set.indexOf('-');
  if (dash < 0) return r;
  const QByteArray a = set.left(dash).trimmed(), b = set.mid(dash + 1).trimmed();
  qint64 first = 0, last = 0;
  if (a.isEmpty()) {  // suffix: the last N bytes
    if (!parseCount(b, last)) return r;
    // A suffix of zero bytes, or any suffix of an empty body, selects nothing and leads to 416
    // instead of the whole body.
    if (last == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    // With size 100, "bytes=-30" gives 70 to 99, and "bytes=-500" is cut at the start to 0 to 99.
    return {ByteRange::Kind::Partial, std::max<qint64>(0, size - last), size - 1};
  }
  if (!parseCount(a, first)) return r;
  if (b.isEmpty())
    last = size - 1;
  else if (!parseCount(b, last) || last < first)
    return r;
  // With size 100, "bytes=100-" starts just past the end. An empty body ends up here for every
  // start, so the bounds below always cover at least one byte.
  if (first >= size) return {ByteRange::Kind::Unsatisfiable};
  // An end past the body is clamped: "bytes=90-500" of 100 bytes gives 90 to 99.
  return {ByteRange::Kind::Partial, first, std::min(last, size - 1)};
}

void setHeaders(httplib::Response &res, const HeaderList &headers) {
  for (const auto &h : headers) res.set_header(h.first.toStdString(), h.second.toStdString());
}

}  // namespace

// ---- Reply

Reply Reply::json(const QByteArray &body, int status) {
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

Reply Reply::json(const QJsonObject &body, int status) {
  return json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

Reply Reply::text(const QByteArray &body, int status, const QByteArray &contentType) {
  Reply r;
  r.status = status;
  r.body = body;
  r.contentType = contentType;
  return r;
}

// The cleared content type makes answer() set the body directly, so no Content-Type header goes
// out.
Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  r.contentType.clear();
  return r;
}

// The flag decides alone: answer() cuts the connection before it looks at status, headers or body.
Reply Reply::drop() {
  Reply r;
  r.dropConnection = true;
  return r;
}

// Copies of the Reply share the one streamed description. answer() checks it first, so delay,
// status and headers set on the outer Reply aren't used.
Reply Reply::streamed(StreamedReply reply) {
  Reply r;
  r.stream = std::make_shared<const StreamedReply>(std::move(reply));
  return r;
}

// Appends without replacing an earlier header of that name, and returns the reply so calls can be
// chained.
Reply &Reply::withHeader(const QByteArray &name, const QByteArray &value) {
  headers.append({name, value});
  return *this;
}

Reply &Reply::withDelay(std::chrono::milliseconds ms) {
  delay = ms;
  return *this;
}

// ---- FakeHttpServer

FakeHttpServer::FakeHttpServer() {
  start();
}

// Keeps a pointer to the authority, which must outlive the server because each start() reads its
// certificate paths again.
FakeHttpServer::FakeHttpServer(const TestCertificateAuthority &authority) : m_authority(&authority) {
  start();
}

// The accept thread and the handlers use the members, so they have to end before those are
// destroyed.
FakeHttpServer::~FakeHttpServer() {
  stop();
}

// Stops a running server first, then binds the given port, or any free one for 0. After a failure
// m_server is empty, so isRunning() is false.
bool FakeHttpServer::start(quint16 port) {
  stop();
  // Replies are written to sockets that may already be shut down; by default the signal from such
  // a write would end the test process.
  sockets::ignoreSigpipe();
  if (m_authority) {
    if (!m_authority->isValid()) return false;
    m_server =
        std::make_unique<httplib::SSLServer>(m_authority->serverCertificatePath().toLocal8Bit().constData(),
                                             m_authority->serverKeyPath().toLocal8Bit().constData());
  } else {
    m_server = std::make_unique<demo::BoundedHttpServer>();
  }
  if (!m_server->is_valid()) {
    m_server.reset();
    return false;
  }
  // The bounded server takes a thread per connection; HTTPS (tests only)
  // keeps the library's pool.
  if (m_authority) m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // One connection may carry up to 1000 requests before the server closes it.
  m_server->set_keep_alive_max_count(1000);
  m_server->set_pre_routing_handler(prepare);
  // Zero leaves the library's own limit in place.
  if (m_maxBodyBytes > 0) m_server->set_payload_max_length(m_maxBodyBytes);
  const httplib::Server::Handler handler = [this](const httplib::Request &req, httplib::Response &res) {
    handle(req, res);
  };
  // The library sends HEAD requests to the Get handlers too, and findAction() matches them with
  // GET routes.
  m_server->Get(kAnyPath, handler);
  m_server->Post(kAnyPath, handler);
  m_server->Put(kAnyPath, handler);
  m_server->Patch(kAnyPath, handler);
  m_server->Delete(kAnyPath, handler);
  m_server->Options(kAnyPath, handler);

  int bound = -1;
  if (port == 0)
    bound = m_server->bind_to_any_port("127.0.0.1");
  else if (m_server->bind_to_port("127.0.0.1", port))
    bound = port;
  if (bound <= 0) {
    m_server.reset();
    return false;
  }
  m_port = quint16(bound);
  {
    // Undoes what stop() set, before the first connection is served. Otherwise delayed replies and
    // event streams would end at once after a restart.
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    for (const auto &weak : m_streams)
      if (auto stream = weak.lock()) stream->setStopped(false);
  }
  // Set before the thread exists. Set afterwards, it could overwrite the false of a loop that had
  // already ended, and stop() would wait forever.
  m_listening = true;
  // The raw pointer stays valid because stop() joins this thread before it resets m_server.
  m_thread = std::thread([this, server = m_server.get()] {
    server->listen_after_bind();
    m_listening = false;
  });
  // The library's stop() does nothing until its accept loop runs, so a stop
  // that came first would leave the loop running forever.
  while (m_listening && !m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// Works in a fixed order: wake the waiting handlers, stop the accept loop, cut connections until
// that loop has returned, then join and destroy. Without the first step a delayed or stalled reply
// would keep its thread busy. A second call finds m_server empty and returns.
void FakeHttpServer::stop() {
  if (!m_server) return;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const auto &weak : m_streams)
      if (auto stream = weak.lock()) stream->setStopped(true);
  }
  m_stopCv.notify_all();
  m_server->stop();
  // Idle keep-alive connections would hold the workers (and so the join) for
  // seconds; a connection accepted while stopping needs a second pass.
  while (m_listening) {
    sockets::shutdownAccepted(m_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_thread.join();
  m_server.reset();
}

bool FakeHttpServer::isRunning() const {
  return m_server != nullptr;
}

QString FakeHttpServer::baseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(isHttps() ? "https" : "http").arg(m_port);
}

// The text is appended right after the port, so it has to begin with a slash.
QUrl FakeHttpServer::url(const QString &pathAndQuery) const {
  return QUrl(baseUrl() + pathAndQuery);
}

// A route with the same kind, method and pattern is replaced where it stands. The place matters
// for regular expressions, where the earliest match wins.
void FakeHttpServer::addRoute(Route route) {
  std::lock_guard lock(m_mutex);
  for (auto &existing : m_routes) {
    if (existing.kind == route.kind && existing.method == route.method && existing.pattern == route.pattern) {
      existing = std::move(route);
      return;
    }
  }
  m_routes.push_back(std::move(route));
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, Reply reply) {
  addRoute({method, MatchKind::Exact, path, {}, std::move(reply)});
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, Handler handler) {
  addRoute({method, MatchKind::Exact, path, {}, std::move(handler)});
}

void FakeHttpServer::routePrefix(const QByteArray &method, const QString &prefix, Reply reply) {
  addRoute({method, MatchKind::Prefix, prefix, {}, std::move(reply)});
}

void FakeHttpServer::routePrefix(const QByteArray &method, const QString &prefix, Handler handler) {
  addRoute({method, MatchKind::Prefix, prefix, {}, std::move(handler)});
}

// The pattern text is stored beside the expression as its key, so two expressions that differ only
// in their options count as the same route.
void FakeHttpServer::routeRegex(const QByteArray &method, const QRegularExpression &pattern, Reply reply) {
  addRoute({method, MatchKind::Regex, pattern.pattern(), pattern, std::move(reply)});
}

void FakeHttpServer::routeRegex(const QByteArray &method, const QRegularExpression &pattern,
                                Handler handler) {
  addRoute({method, MatchKind::Regex, pattern.pattern(), pattern, std::move(handler)});
}

// Registered for GET; findAction() lets it serve HEAD as well.
void FakeHttpServer::serveFile(const QString &path, FileReply file) {
  addRoute({"GET", MatchKind::Exact, path, {}, std::move(file)});
}

// Builds a body of size bytes from head followed by fill over and over. Head "AB", fill "xyz" and
// size 10 give "AB" and then "xyzxyzxy".
StreamedReply StreamedReply::repeated(const QByteArray &head, const QByteArray &fill, qint64 size,
                                      bool announceLength) {
  StreamedReply reply;
  if (announceLength) reply.contentLength = size;
  // A run of whole fills per piece, so the pieces stay large and cheap.
  QByteArray run;
  while (!fill.isEmpty() && run.size() < qsizetype(kFileChunk)) run += fill;
  // The piece depends on sent alone and no position is stored, so several requests can use the
  // same function at once.
  reply.next = [head, run, size](qint64 sent) -> QByteArray {
    if (sent >= size) return QByteArray();
    // The length limit matters when size is smaller than head: the body then ends inside head.
    if (sent < head.size()) return head.mid(sent, size - sent);
    if (run.isEmpty()) return QByteArray();
    // Finds the place within the run, so a piece that was sent only in part continues at the right
    // byte of fill.
    const qint64 at = (sent - head.size()) % run.size();
    return run.mid(at, std::min<qint64>(run.size() - at, size - sent));
  };
  return reply;
}

void FakeHttpServer::routeStreamed(const QByteArray &method, const QString &path, StreamedReply reply) {
  addRoute({method, MatchKind::Exact, path, {}, std::move(reply)});
}

// The server's own list holds the stream weakly; the route and the caller keep it alive.
std::shared_ptr<EventStream> FakeHttpServer::addEventStream(const QString &path) {
  auto stream = std::make_shared<EventStream>();
  {
    std::lock_guard lock(m_mutex);
    // A stream added while the server is stopping starts out stopped, since the loop in stop() may
    // already have passed.
    stream->setStopped(m_stopping);
    m_streams.push_back(stream);
  }
  // Comes after the block above because addRoute() locks m_mutex itself.
  addRoute({"GET", MatchKind::Exact, path, {}, stream});
  return stream;
}

// Goes by the pattern text alone, so it removes the routes of every method and kind that share it.
void FakeHttpServer::removeRoute(const QString &pattern) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_routes, [&](const Route &r) { return r.pattern == pattern; });
}

void FakeHttpServer::clearRoutes() {
  std::lock_guard lock(m_mutex);
  m_routes.clear();
}

// The caller holds m_mutex. An exact route wins at once, then the longest prefix, then the first
// matching expression: for "/api/files/a" the prefix "/api/files" beats "/api". The action is
// returned as a copy, so it can run after the lock is gone, even if its route is removed
// meanwhile.
std::optional<FakeHttpServer::Action> FakeHttpServer::findAction(const QByteArray &method,
                                                                 const QString &path) const {
  auto methodMatches = [&](const Route &r) {
    return r.method == "*" || r.method == method || (r.method == "GET" && method == "HEAD");
  };
  const Route *prefixMatch = nullptr;
  const Route *regexMatch = nullptr;
  for (const Route &r : m_routes) {
    if (!methodMatches(r)) continue;
    switch (r.kind) {
      case MatchKind::Exact:
        if (r.pattern == path) return r.action;
        break;
      case MatchKind::Prefix:
        // The strict comparison keeps the earlier of two prefixes with equal length.
        if (path.startsWith(r.pattern) && (!prefixMatch || r.pattern.size() > prefixMatch->pattern.size()))
          prefixMatch = &r;
        break;
      case MatchKind::Regex:
        // Matches anywhere in the path, so an expression needs its own anchors to cover the whole
        // of it.
        if (!regexMatch && r.regex.match(path).hasMatch()) regexMatch = &r;
        break;
    }
  }
  if (prefixMatch) return prefixMatch->action;
  if (regexMatch) return regexMatch->action;
  return std::nullopt;
}

// Has to run on the thread that ran prepare(), whose thread-local holds the received headers.
RecordedRequest FakeHttpServer::record(const httplib::Request &req) const {
  RecordedRequest r;
  r.method = QByteArray::fromStdString(req.method);
  r.target = QByteArray::fromStdString(req.target);
  // The query is split off before percent-decoding, so an encoded question mark stays in the path:
  // "/a%3Fb?x=1" gives path "/a?b" and query x=1.
  const qsizetype question = r.target.indexOf('?');
  r.path =
      QString::fromUtf8(QByteArray::fromPercentEncoding(question < 0 ? r.target : r.target.left(question)));
  if (question >= 0) r.query = parseUrlEncoded(r.target.mid(question + 1));
  for (const auto &h : t_receivedHeaders)
    r.headers.append({QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)});
  r.body = QByteArray::fromStdString(req.body);
  // Works on the record itself, so headers and body are filled in first.
  decodeBody(r);
  r.remoteAddress = QByteArray::fromStdString(req.remote_addr);
  r.remotePort = static_cast<quint16>(req.remote_port);
  r.localAddress = QByteArray::fromStdString(req.local_addr);
  r.localPort = static_cast<quint16>(req.local_port);
  return r;
}

void FakeHttpServer::handle(const httplib::Request &req, httplib::Response &res) {
  const RecordedRequest recorded = record(req);
  std::optional<Action> action;
  {
    // The request is logged before its reply is made, so a client that has its answer finds the
    // request in the log.
    std::lock_guard lock(m_mutex);
    if (m_logLimits.bodies) {
      m_log.append(recorded);
    } else {
      // A copy is trimmed, because a handler below still gets the full request.
      RecordedRequest kept = recorded;
      kept.body.clear();
      kept.json = QJsonDocument();
      kept.form = FieldList();
      kept.parts.clear();
      // Heads are bounded by the server; the log keeps a few KiB of each.
      qsizetype headBytes = 0;
      HeaderList shortHead;
      for (const auto &h : kept.headers) {
        headBytes += h.first.size() + h.second.size();
        // Ends at the first header that would pass the limit: after one of 3000 bytes, one of 2000
        // is left out along with all that follow.
        if (headBytes > qsizetype(kLoggedHeadBytes)) break;
        shortHead.append(h);
      }
      kept.headers = shortHead;
      m_log.append(std::move(kept));
    }
    // Drops the oldest entries. A negative limit keeps everything, and zero keeps nothing.
    if (m_logLimits.maxRequests >= 0 && m_log.size() > m_logLimits.maxRequests)
      m_log.remove(0, m_log.size() - m_logLimits.maxRequests);
    action = findAction(recorded.method, recorded.path);
  }
  if (!action) {
    res.status = 404;
    res.set_content("no route", "text/plain");
    return;
  }
  // Runs without m_mutex, so a reply can wait here and a handler can call the server's own
  // methods. Handlers run on a server thread, not on the test's.
  std::visit(Overloaded{
                 [&](const Reply &reply) { answer(reply, req, res); },
                 [&](const Handler &handler) { answer(handler(recorded), req, res); },
                 [&](const FileReply &file) { answerFile(file, req, res); },
                 [&](const std::shared_ptr<EventStream> &stream) { stream->serve(req, res); },
                 [&](const StreamedReply &streamed) { answerStreamed(streamed, res); },
             },
             *action);
}

// Returns true once the full delay has passed and false as soon as the server stops.
bool FakeHttpServer::waitOrStop(std::chrono::milliseconds delay) {
  std::unique_lock lock(m_mutex);
  return !m_stopCv.wait_for(lock, delay, [this] { return m_stopping; });
}

void FakeHttpServer::answer(const Reply &reply, const httplib::Request &req, httplib::Response &res) {
  if (reply.stream) return answerStreamed(*reply.stream, res);
  if (reply.delay.count() > 0 && !waitOrStop(reply.delay)) {
    // The server stopped during the delay, so the connection is cut rather than answered late.
    sockets::shutdownAccepted(req.local_port, req.remote_port);
    res.status = 503;
    return;
  }
  if (reply.dropConnection) {
    // The write of the (empty) reply then fails and the library closes the
    // socket: the client sees the connection end with nothing received.
    sockets::shutdownAccepted(req.local_port, req.remote_port);
    res.status = 500;
    return;
  }
  res.status = reply.status;
  setHeaders(res, reply.headers);
  // set_content() adds a Content-Type header; assigning the body does not.
  if (!reply.contentType.isEmpty())
    res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
  else
    res.body = reply.body.toStdString();
}

void FakeHttpServer::answerFile(const FileReply &file, const httplib::Request &req, httplib::Response &res) {
  const bool fromDisk = !file.filePath.isEmpty();
  const qint64 size = fromDisk ? QFileInfo(file.filePath).size() : file.data.size();
  setHeaders(res, file.headers);
  ByteRange range;
  // With ignoreRange the reply neither offers ranges nor looks at the header, and the whole body
  // goes out with 200.
  if (!file.ignoreRange) {
    res.set_header("Accept-Ranges", "bytes");
    if (req.has_header("Range"))
      range = parseRange(QByteArray::fromStdString(req.get_header_value("Range")), size);
  }
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  qint64 first = 0, length = size;
  res.status = 200;
  if (range.kind == ByteRange::Kind::Partial) {
    res.status = 206;
    first = range.first;
    // Both ends are inclusive: 90 to 99 is 10 bytes.
    length = range.last - range.first + 1;
    res.set_header("Content-Range",
                   QStringLiteral("bytes %1-%2/%3").arg(range.first).arg(range.last).arg(size).toStdString());
  }
  const std::string type = file.contentType.toStdString();
  // Only an empty body gets here, and it needs no content provider.
  if (length == 0) {
    res.set_content("", type);
    return;
  }
  // Reads count bytes at offset of the served slice into sink.
  std::function<bool(size_t, size_t, httplib::DataSink &)> write;
  if (!fromDisk) {
    const QByteArray data = file.data;  // shared, not copied
    // The library's offset counts from the start of the slice, so first is added to reach the
    // place in the data.
    write = [data, first](size_t offset, size_t count, httplib::DataSink &sink) {
      return sink.write(data.constData() + first + offset, count);
    };
  } else {
    // Shared because std::function needs a copyable callable and a file stream isn't one. Each
    // reply opens its own, so parallel downloads don't move each other's position.
    auto in = std::make_shared<std::ifstream>(file.filePath.toStdString(), std::ios::binary);
    write = [in, first](size_t offset, size_t count, httplib::DataSink &sink) {
      std::vector<char> buffer(count);
      in->seekg(std::streamoff(first + qint64(offset)));
      // A short read, as when the file shrank after its size was taken, returns false and ends the
      // transfer.
      return in->read(buffer.data(), std::streamsize(count)) && sink.write(buffer.data(), count);
    };
  }
  const qint64 stallAt = file.stallAfter;
  // Looked up only when a stall is asked for; -1 makes holdStalled() skip its check for a departed
  // client.
  const int socket = stallAt >= 0 ? sockets::findAccepted(req.local_port, req.remote_port) : -1;
  // Shared by the provider's calls, so the transfer stalls once and then runs on to its end.
  auto held = std::make_shared<bool>(false);
  res.set_content_provider(
      size_t(length), type,
      [this, write, stallAt, socket, held](size_t offset, size_t length, httplib::DataSink &sink) {
        size_t count = std::min(length, kFileChunk);
        if (stallAt >= 0 && !*held) {
          if (qint64(offset) >= stallAt) {
            *held = true;
            // Not released means the server is stopping or the client has left, so the transfer is
            // given up.
            if (!holdStalled(socket)) return false;
          } else {
            // Cuts the chunk to end exactly at the stall. For 100000, the first write takes 65536
            // bytes, the second 34464, and the next call holds.
            count = std::min(count, size_t(stallAt - qint64(offset)));
          }
        }
        return write(offset, count, sink);
      });
}

void FakeHttpServer::answerStreamed(const StreamedReply &reply, httplib::Response &res) {
  res.status = reply.status;
  setHeaders(res, reply.headers);
  const std::string type = reply.contentType.toStdString();
  auto next = reply.next;
  // The next piece from sent bytes on, or nothing once the server stops.
  auto piece = [this, next](qint64 sent) -> std::optional<QByteArray> {
    {
      // Checked for each piece, so a long or endless body doesn't keep stop() waiting.
      std::lock_guard lock(m_mutex);
      if (m_stopping) return std::nullopt;
    }
    return next ? next(sent) : QByteArray();
  };
  // A known length is announced to the client; a negative one leads to the chunked reply below.
  if (reply.contentLength >= 0) {
    res.set_content_provider(size_t(reply.contentLength), type,
                             [this, piece](size_t offset, size_t length, httplib::DataSink &sink) {
                               const auto bytes = piece(qint64(offset));
                               // The body ran out before the announced length, or the server
                               // stopped; false breaks the connection, and the client sees a short
                               // body.
                               if (!bytes || bytes->isEmpty()) return false;
                               // Bytes beyond what is still due are cut off. The next call's
                               // offset reflects what was really sent.
                               const size_t count = std::min(length, size_t(bytes->size()));
                               if (!sink.write(bytes->constData(), count)) return false;
                               m_streamedBytes += qint64(count);
                               return true;
                             });
    return;
  }
  res.set_chunked_content_provider(type, [this, piece](size_t offset, httplib::DataSink &sink) {
    const auto bytes = piece(qint64(offset));
    if (!bytes) return false;
    // Here an empty piece is the regular end, since no length was promised.
    if (bytes->isEmpty()) {
      sink.done();
      return true;
    }
    if (!sink.write(bytes->constData(), size_t(bytes->size()))) return false;
    m_streamedBytes += bytes->size();
    return true;
  });
}

// Blocks the transfer's thread until a release, a stop or the client's departure, and returns true
// for a release alone.
bool FakeHttpServer::holdStalled(int socket) {
  std::unique_lock lock(m_mutex);
  // Comparing with the count at entry frees every transfer held now, while one that stalls later
  // waits for the next release; no flag has to be reset.
  const quint64 releases = m_releases;
  ++m_stalled;
  bool released = false;
  for (;;) {
    released = m_releases != releases;
    if (released || m_stopping || (socket >= 0 && sockets::peerClosed(socket))) break;
    // The library only notices a client that left when it writes; look
    // now and then, so stalledCount() shows only live transfers.
    m_stopCv.wait_for(lock, std::chrono::milliseconds(20));
  }
  --m_stalled;
  return released;
}

int FakeHttpServer::stalledCount() const {
  std::lock_guard lock(m_mutex);
  return m_stalled;
}

bool FakeHttpServer::waitForStalled(int count, int timeoutMs) const {
  return waitUntil([&] { return stalledCount() >= count; }, timeoutMs);
}

void FakeHttpServer::releaseStalled() {
  {
    std::lock_guard lock(m_mutex);
    ++m_releases;
  }
  m_stopCv.notify_all();
}

// A new limit trims the present log at once, but bodies already logged stay.
void FakeHttpServer::setRequestLog(RequestLog log) {
  std::lock_guard lock(m_mutex);
  m_logLimits = log;
  if (m_logLimits.maxRequests >= 0 && m_log.size() > m_logLimits.maxRequests)
    m_log.remove(0, m_log.size() - m_logLimits.maxRequests);
}

void FakeHttpServer::setMaxBodyBytes(size_t bytes) {
  // Kept as well as applied, because each start() makes a new library server.
  m_maxBodyBytes = bytes;
  // Before the address is handed out no request is in flight to race with.
  if (m_server) m_server->set_payload_max_length(bytes);
}

QList<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_log;
}

RecordedRequest FakeHttpServer::request(qsizetype index) const {
  std::lock_guard lock(m_mutex);
  if (index < 0 || index >= m_log.size()) {
    ADD_FAILURE() << "no request " << index << " (" << m_log.size() << " received)";
    // The failure is recorded without ending the test, so the caller goes on with an empty
    // request.
    return {};
  }
  return m_log.at(index);
}

RecordedRequest FakeHttpServer::lastRequest() const {
  std::lock_guard lock(m_mutex);
  if (m_log.isEmpty()) {
    ADD_FAILURE() << "no request received";
    return {};
  }
  return m_log.last();
}

QList<RecordedRequest> FakeHttpServer::requestsTo(const QString &path) const {
  std::lock_guard lock(m_mutex);
  QList<RecordedRequest> out;
  for (const auto &r : m_log)
    if (r.path == path) out << r;
  return out;
}

qsizetype FakeHttpServer::requestCount() const {
  std::lock_guard lock(m_mutex);
  return m_log.size();
}

void FakeHttpServer::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_log.clear();
}

// Satisfied by count or more requests; those trimmed from the log or cleared no longer count.
bool FakeHttpServer::waitForRequests(qsizetype count, int timeoutMs) const {
  return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

bool FakeHttpServer::waitForRequestsTo(const QString &path, qsizetype count, int timeoutMs) const {
  return waitUntil([&] { return requestsTo(path).size() >= count; }, timeoutMs);
}

// ---- EventStream

void EventStream::push(const QByteArray &chunk) {
  if (!chunk.isEmpty())  // an empty chunk would end the reply
    enqueue({ItemKind::Chunk, chunk});
}

// Ends the reply regularly once the chunks queued before it are sent, whereas drop() breaks it off
// at that point.
void EventStream::end() {
  enqueue({ItemKind::End, {}});
}

void EventStream::drop() {
  enqueue({ItemKind::Drop, {}});
}

// Gives a copy to each open connection, or keeps the item for the next one if there is none. With
// one client, push a, end, push b sends it a and the end, while b waits for the client to
// reconnect.
void EventStream::enqueue(Item item) {
  {
    std::lock_guard lock(m_mutex);
    bool delivered = false;
    for (const auto &c : m_connections) {
      if (c->closing) continue;
      c->items.push_back(item);
      // After an end or a drop the connection takes no further items, though it may still be
      // sending earlier ones.
      c->closing = item.kind != ItemKind::Chunk;
      delivered = true;
    }
    if (!delivered) m_pending.push_back(std::move(item));
  }
  m_cv.notify_all();
}

int EventStream::connectionCount() const {
  std::lock_guard lock(m_mutex);
  int n = 0;
  for (const auto &c : m_connections) n += c->closing ? 0 : 1;
  return n;
}

bool EventStream::waitForConnections(int count, int timeoutMs) const {
  return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

void EventStream::setStopped(bool stopped) {
  {
    std::lock_guard lock(m_mutex);
    m_stopped = stopped;
  }
  m_cv.notify_all();
}

void EventStream::serve(const httplib::Request &req, httplib::Response &res) {
  auto connection = std::make_shared<Connection>();
  connection->socket = sockets::findAccepted(req.local_port, req.remote_port);
  {
    // Taking over the waiting items and joining the list under one lock keeps an item pushed
    // meanwhile from being lost or overtaking them.
    std::lock_guard lock(m_mutex);
    // A connection takes what waited for it, up to and including an end.
    while (!m_pending.empty() && !connection->closing) {
      connection->closing = m_pending.front().kind != ItemKind::Chunk;
      connection->items.push_back(std::move(m_pending.front()));
      m_pending.pop_front();
    }
    m_connections.push_back(connection);
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  // Held by both callbacks, so the stream outlives its route while a reply is still running.
  auto self = shared_from_this();
  res.set_chunked_content_provider(
      "text/event-stream",
      [self, connection](size_t, httplib::DataSink &sink) {
        const auto item = self->next(connection);
        if (!item || item->kind == ItemKind::Drop)
          return false;  // the library closes the connection mid-reply
        if (item->kind == ItemKind::End) {
          sink.done();
          return true;
        }
        return sink.write(item->data.constData(), size_t(item->data.size()));
      },
      [self, connection](bool) {
        // Runs when the library lets go of the reply, however it ended, and takes the connection
        // off the list.
        std::lock_guard lock(self->m_mutex);
        std::erase(self->m_connections, connection);
      });
}

// Blocks until an item is there; no value means the reply has to be cut.
std::optional<EventStream::Item> EventStream::next(const std::shared_ptr<Connection> &connection) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    // Checked before the queue, so a stop leaves unsent items behind.
    if (m_stopped) return std::nullopt;
    if (!connection->items.empty()) {
      Item item = std::move(connection->items.front());
      connection->items.pop_front();
      return item;
    }
    // The library only notices a client that went away when it writes;
    // look now and then, so a reconnecting client is not counted twice.
    if (connection->socket >= 0 && sockets::peerClosed(connection->socket)) {
      // Takes the connection out of connectionCount() and enqueue() at once, ahead of the
      // library's release callback.
      connection->closing = true;
      return std::nullopt;
    }
    m_cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace testkit
