#include "DemoDevice.h"

#include "BoundedHttpServer.h"
#include "DemoFamily.h"
#include "DemoFileApi.h"
#include "DemoGuards.h"
#include "DemoReply.h"
#include "DemoRoot.h"
#include "DemoSystemApi.h"
#include "DemoUploads.h"
#include "LocalCaller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace demo {

qint64 DemoConfig::now() const {
  return clock ? clock() : QDateTime::currentSecsSinceEpoch();
}

namespace {

// Whether something listens on 127.0.0.1:port (a connect is taken).
bool listenedOn(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
  ::close(fd);
  return taken;
}

constexpr size_t kMaxBody = 16 * 1024 * 1024;  // a 4 MiB chunk and its form, with room; chunked too
constexpr size_t kFileChunk = 64 * 1024;
constexpr size_t kMaxLoggedRequests = 512;
constexpr size_t kMaxQueuedEvents = 1024;  // per stream; a stream that falls behind is closed
constexpr int kKeepAliveSeconds = 15;      // an idle stream sends a comment line this often
constexpr size_t kMaxSessionsPerUser = 16;
constexpr size_t kMaxCallerUsers = 256;
const QString kLoginAttempts = QStringLiteral("login");

void answer(httplib::Response &res, const QJsonObject &reply, int status = 200) {
  res.status = status;
  res.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

QString deviceQs(const std::string &s) {
  return QString::fromStdString(s);
}

// What a login's reply says of its password: only an unknown user and a
// wrong password count against the address.
DemoAttempts::Outcome loginOutcome(const QJsonObject &reply) {
  if (reply.value(QStringLiteral("result")).toBool()) return DemoAttempts::Outcome::Right;
  const int refusal = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
  return refusal == code::kNoUser || refusal == code::kWrongPassword ? DemoAttempts::Outcome::Wrong
                                                                     : DemoAttempts::Outcome::Neither;
}

struct ByteRange {
  bool partial = false;
  bool satisfiable = true;
  qint64 first = 0;
  qint64 last = 0;  // inclusive
};

// One range of "bytes=N-", "bytes=N-M" or "bytes=-N" against size, as nginx
// answers it; several ranges or a malformed header get the whole file.
ByteRange parseRange(const std::string &header, qint64 size) {
  ByteRange r{false, true, 0, size - 1};
  const QByteArray spec = QByteArray::fromStdString(header).trimmed();
  if (!spec.startsWith("bytes=") || spec.contains(',')) return r;
  const QByteArray set = spec.mid(6);
  const qsizetype dash = set.indexOf('-');
  if (dash < 0) return r;
  bool okA = false, okB = false;
  const qint64 a = set.left(dash).trimmed().toLongLong(&okA);
  const qint64 b = set.mid(dash + 1).trimmed().toLongLong(&okB);
  if (!okA && okB) {  // the last b bytes
    if (b <= 0) return {true, false, 0, 0};
    r.first = std::max<qint64>(0, size - b);
  } else if (okA && a >= 0) {
    if (a >= size) return {true, false, 0, 0};
    r.first = a;
    if (okB) r.last = std::min(b, size - 1);
    if (okB && b < a) return {false, true, 0, size - 1};
  } else {
    return r;
  }
  r.partial = true;
  return r;
}

}  // namespace

struct DemoDevice::Impl {
  struct Subscriber {
    std::deque<std::string> items;
    bool closed = false;
  };

  DemoConfig config;
  std::unique_ptr<DemoRoot> root;
  std::unique_ptr<DemoFileApi> files;
  std::unique_ptr<DemoSystemApi> system;
  std::unique_ptr<DemoUploads> uploads;
  std::unique_ptr<DemoSafeBoxGate> safeBox;
  std::unique_ptr<DemoAttempts> attempts;
  DemoFileIds ids;
  std::unique_ptr<DemoContext> context;
  std::vector<std::unique_ptr<DemoFamily>> families;
  std::unique_ptr<QTemporaryDir> ownTemp;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  quint16 port = 0;
  QString error;

  std::mutex apiMutex;  // one handler at a time changes the disk
  DemoCaller caller;    // of the JSON request being served; guarded by apiMutex

  std::mutex signedInMutex;  // guards signedIn
  // The local users that signed in (the owners of the callers' sockets: every
  // user of the machine calls from 127.0.0.1), each with its latest sessions
  // (newest last).
  std::map<uint, std::deque<QString>> signedIn;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable cv;
  bool running = false;
  bool stopping = false;
  std::map<QString, DemoFault> faults;
  int stalled = 0;
  quint64 releases = 0;
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  std::deque<DemoRequest> log;
  std::deque<QString> callLog;

  bool prepare();
  void routes();
  httplib::Server::HandlerResponse before(const httplib::Request &req, httplib::Response &res);
  void json(const httplib::Request &req, httplib::Response &res);
  // The reply of a JSON request whose session was checked; apiMutex is held.
  QJsonObject serve(const QString &path, const QString &method, const QJsonObject &params);
  // Notes that the caller on the connection holds session.
  void noteCaller(const QString &session, const ConnectionEnds &connection);
  bool admits(const QString &session, const ConnectionEnds &connection);
  void upload(const httplib::Request &req, httplib::Response &res, bool thumbnail);
  void download(const httplib::Request &req, httplib::Response &res);
  void events(const httplib::Request &req, httplib::Response &res);
  bool streamEvents(const std::shared_ptr<Subscriber> &sub, httplib::DataSink &sink);
  void push(const QJsonObject &event);
  // Waits for ms; false when the device stops first. The lock is held.
  bool waitOrStop(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds ms);
  qint64 stallPoint(const QString &path);
  bool holdsStoredUpload(const QString &path);
  bool holdStall();
};

// ---- Setting up ------------------------------------------------------------------------

bool DemoDevice::Impl::prepare() {
  if (config.root.isEmpty() || !QDir().mkpath(config.root)) {
    error = QStringLiteral("cannot make the root folder %1").arg(config.root);
    return false;
  }
  QString temp = config.tempDir;
  if (temp.isEmpty()) {
    ownTemp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/demo-device-XXXXXX"));
    if (!ownTemp->isValid()) {
      error = QStringLiteral("cannot make a temp folder");
      return false;
    }
    temp = ownTemp->path();
  } else if (!QDir().mkpath(temp)) {
    error = QStringLiteral("cannot make the temp folder %1").arg(temp);
    return false;
  }
  if (config.password.isEmpty()) config.password = randomToken().left(12);
  root = std::make_unique<DemoRoot>(config.root);
  safeBox = std::make_unique<DemoSafeBoxGate>(*root);
  attempts = std::make_unique<DemoAttempts>(config.clock);
  files = std::make_unique<DemoFileApi>(*root, [this](const QJsonObject &event) { push(event); });
  system = std::make_unique<DemoSystemApi>(config, root->path(), [this] {
    QJsonArray entries;
    for (const auto &family : families)
      for (const QJsonValue &entry : family->features()) entries.append(entry);
    return entries;
  });
  context = std::make_unique<DemoContext>(
      DemoContext{config, *root, [this](const QJsonObject &event) { push(event); },
                  [this](const QString &session) { return system->checkSession(session); },
                  [this] { return QStringLiteral("http://127.0.0.1:%1").arg(port); }, ids,
                  [this] {
                    system->endSessions();
                    safeBox->closeAll();
                  },
                  *safeBox, *attempts, [this] { return caller; },
                  [this](const QString &session, const ConnectionEnds &connection) {
                    return admits(session, connection);
                  }});
  families = makeFamilies(*context);
  uploads = std::make_unique<DemoUploads>(*root, temp);
  return true;
}

void DemoDevice::Impl::routes() {
  server->set_payload_max_length(kMaxBody);
  server->set_pre_routing_handler([this](const auto &req, auto &res) { return before(req, res); });
  server->Post("/drvapi/v1/file/upload", [this](const auto &req, auto &res) { upload(req, res, false); });
  server->Post("/drvapi/file/upload", [this](const auto &req, auto &res) { upload(req, res, true); });
  for (const auto &family : families) family->routes(*server);
  server->Post(R"(/drvapi/.+)", [this](const auto &req, auto &res) { json(req, res); });
  server->Get("/drvapi/file/download", [this](const auto &req, auto &res) { download(req, res); });
  server->Get("/drvapi/event/sub", [this](const auto &req, auto &res) { events(req, res); });
  server->set_error_handler([](const auto &, auto &res) {
    // A status without a body of its own still carries the envelope.
    const QString msg =
        res.status == 404 ? QStringLiteral("路径不存在") : QStringLiteral("HTTP 错误 %1").arg(res.status);
    if (res.body.empty()) answer(res, failure(code::kFailed, msg), res.status);
  });
}

// Logs the request and applies its path's fault. Runs before the body is read.
httplib::Server::HandlerResponse DemoDevice::Impl::before(const httplib::Request &constReq,
                                                          httplib::Response &res) {
  auto &req = const_cast<httplib::Request &>(constReq);
  // Replies go out as written: no compression, no slicing by the library.
  req.headers.erase("Accept-Encoding");
  req.ranges.clear();
  const QString path = deviceQs(req.path);
  std::unique_lock lock(mutex);
  log.push_back({deviceQs(req.method), path, deviceQs(req.get_header_value("Range"))});
  if (log.size() > kMaxLoggedRequests) log.pop_front();
  auto it = faults.find(path);
  if (it == faults.end() || it->second.times == 0) return httplib::Server::HandlerResponse::Unhandled;
  DemoFault fault = it->second;
  if (fault.times > 0) --it->second.times;
  if (fault.delay.count() > 0 && !waitOrStop(lock, fault.delay)) {
    res.status = 503;
    return httplib::Server::HandlerResponse::Handled;
  }
  if (fault.errorCode) {
    answer(res, failure(*fault.errorCode, fault.errorMessage), fault.httpStatus.value_or(200));
    return httplib::Server::HandlerResponse::Handled;
  }
  if (fault.httpStatus) {
    res.status = *fault.httpStatus;
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

bool DemoDevice::Impl::waitOrStop(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds ms) {
  return !cv.wait_for(lock, ms, [this] { return stopping; });
}

// ---- JSON requests ---------------------------------------------------------------------

void DemoDevice::Impl::json(const httplib::Request &req, httplib::Response &res) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return answer(res, failure(code::kFailed, QStringLiteral("请求无法解析")));
  const QJsonObject body = doc.object();
  const QString method = body.value(QStringLiteral("method")).toString();
  if (method.isEmpty()) return answer(res, failure(code::kFailed, QStringLiteral("请求缺少方法")));
  {
    std::lock_guard g(mutex);
    callLog.push_back(method.left(64));
    if (callLog.size() > kMaxLoggedRequests) callLog.pop_front();
  }
  const QJsonValue params = body.value(QStringLiteral("params"));
  if (!params.isUndefined() && !params.isObject()) return answer(res, failure(code::kBadParams));
  const QString path = deviceQs(req.path);
  const QString source = deviceQs(req.remote_addr);
  const bool open = DemoSystemApi::isOpen(path, method) ||
                    std::any_of(families.begin(), families.end(),
                                [&](const auto &family) { return family->isOpen(path, method); });
  const QString session = open ? QString() : body.value(QStringLiteral("session")).toString();
  if (!open) {
    if (!system->checkSession(session)) return answer(res, failure(code::kSession));
    noteCaller(session, connectionEndsOf(req));
    // A place in the safe box, wherever a request names it, only for a session
    // that opened the box (the box's own commands name none).
    const bool boxCommand = path == QLatin1String("/drvapi/v1/file") && method == QLatin1String("safebox");
    if (!boxCommand && !safeBox->mayReachAll(session, params)) return answer(res, safeBoxClosed());
  }
  // The local-mode login: a few wrong passwords per user (from any address;
  // per address for names that are no user), then a growing delay, as a
  // device holds off a guesser. Every local user of the machine calls from
  // 127.0.0.1: a caller whose local user the kernel names is counted as that
  // user, so another user's guesses never hold off the run's own client.
  // The login is checked and counted in one step, so guesses sent at once
  // are taken one by one.
  const bool login = path == QLatin1String("/drvapi/v1/auth") && method == QLatin1String("login");
  const QString name = params.toObject().value(QStringLiteral("loginame")).toString();
  const QString account = name == config.user ? name : QString();
  const std::optional<uint> localUser = login ? loopbackCallerUser(connectionEndsOf(req)) : std::nullopt;
  QJsonObject reply;
  {
    std::lock_guard g(apiMutex);
    caller = {session, source};
    if (!login) {
      reply = serve(path, method, params.toObject());
    } else if (!attempts->attempt(
                   kLoginAttempts, source, account,
                   [&] {
                     reply = serve(path, method, params.toObject());
                     return loginOutcome(reply);
                   },
                   localUser)) {
      reply = failure(code::kTooMany);
    }
  }
  const bool ok = reply.value(QStringLiteral("result")).toBool();
  // A login or a renewal signs the caller's local user in (see admits).
  const bool signsIn = path == QLatin1String("/drvapi/v1/auth") ||
                       (path == QLatin1String("/drvapi/user") && method == QLatin1String("access"));
  if (ok && signsIn)
    noteCaller(reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("session")).toString(),
               connectionEndsOf(req));
  answer(res, reply);
}

QJsonObject DemoDevice::Impl::serve(const QString &path, const QString &method, const QJsonObject &params) {
  const auto familyReply = [&]() -> std::optional<QJsonObject> {
    for (const auto &family : families)
      if (auto reply = family->call(path, method, params)) return reply;
    return std::nullopt;
  };
  // A family may serve a file request of its own (the recycle bin's merged
  // listing); the file API answers the rest.
  if (path == QLatin1String("/drvapi/file")) {
    if (auto reply = familyReply()) return *reply;
    return files->call(method, params);
  }
  if (auto reply = system->call(path, method, params)) return *reply;
  if (auto reply = familyReply()) return *reply;
  return failure(code::kFailed, QStringLiteral("不支持的方法"));
}

void DemoDevice::Impl::noteCaller(const QString &session, const ConnectionEnds &connection) {
  if (session.isEmpty()) return;
  {
    // A session seen before keeps its user: no table to read on every call.
    std::lock_guard g(signedInMutex);
    for (const auto &[user, sessions] : signedIn)
      if (std::find(sessions.begin(), sessions.end(), session) != sessions.end()) return;
  }
  const std::optional<uint> user = loopbackCallerUser(connection);
  if (!user) return;
  std::lock_guard g(signedInMutex);
  auto it = signedIn.find(*user);
  if (it == signedIn.end()) {
    if (signedIn.size() >= kMaxCallerUsers) signedIn.erase(signedIn.begin());
    it = signedIn.emplace(*user, std::deque<QString>()).first;
  }
  std::deque<QString> &sessions = it->second;
  if (std::find(sessions.begin(), sessions.end(), session) != sessions.end()) return;
  sessions.push_back(session);
  if (sessions.size() > kMaxSessionsPerUser) sessions.pop_front();
}

bool DemoDevice::Impl::admits(const QString &session, const ConnectionEnds &connection) {
  if (!session.isEmpty()) return system->checkSession(session);
  // Without a session: only for the local user that signed in, never for
  // another user of the machine (who calls from 127.0.0.1 too).
  const std::optional<uint> user = loopbackCallerUser(connection);
  if (!user) return false;
  std::deque<QString> sessions;
  {
    std::lock_guard g(signedInMutex);
    const auto it = signedIn.find(*user);
    if (it == signedIn.end()) return false;
    sessions = it->second;
  }
  return std::any_of(sessions.rbegin(), sessions.rend(),
                     [this](const QString &s) { return system->checkSession(s); });
}

// ---- Uploads and downloads -----------------------------------------------------------

void DemoDevice::Impl::upload(const httplib::Request &req, httplib::Response &res, bool thumbnail) {
  if (!req.is_multipart_form_data() || !req.has_file("file")) return answer(res, failure(code::kBadParams));
  QHash<QString, QString> fields;
  for (const auto &[name, part] : req.files)
    if (name != "file") fields.insert(deviceQs(name), deviceQs(part.content));
  const QString session = fields.value(QStringLiteral("session"));
  if (!system->checkSession(session)) return answer(res, failure(code::kSession));
  for (auto it = fields.cbegin(); it != fields.cend(); ++it)
    if (it.key() != QLatin1String("session") && !safeBox->mayReach(session, it.value()))
      return answer(res, safeBoxClosed());
  // Thumbnails of uploaded pictures are taken and not kept: the demo makes none of its own.
  if (thumbnail) return answer(res, success());
  const std::string &data = req.get_file_value("file").content;
  bool stored = false;
  QJsonObject reply;
  {
    std::lock_guard g(apiMutex);
    reply = uploads->chunk(fields, QByteArray(data.data(), static_cast<qsizetype>(data.size())), &stored);
  }
  // Held without the disk's lock: other calls go on meanwhile.
  if (stored && holdsStoredUpload(deviceQs(req.path))) holdStall();
  answer(res, reply);
}

void DemoDevice::Impl::download(const httplib::Request &req, httplib::Response &res) {
  const QString session = deviceQs(req.get_param_value("session"));
  if (!system->checkSession(session)) return answer(res, failure(code::kSession), 401);
  const QString devicePath = deviceQs(req.get_param_value("path"));
  if (!safeBox->mayReach(session, devicePath)) return answer(res, safeBoxClosed(), 403);
  const std::optional<QString> local = root->resolve(devicePath);
  if (!local) return answer(res, failure(code::kDenied), 403);
  const QFileInfo info(*local);
  auto file = std::make_shared<QFile>(*local);
  if (!info.isFile() || !file->open(QIODevice::ReadOnly)) return answer(res, failure(code::kNotFound), 404);
  const qint64 size = info.size();
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Last-Modified", info.lastModified().toUTC().toString(Qt::RFC2822Date).toStdString());
  res.set_header("ETag", QStringLiteral("\"%1-%2\"")
                             .arg(info.lastModified().toSecsSinceEpoch(), 0, 16)
                             .arg(size, 0, 16)
                             .toStdString());
  if (req.get_param_value("action") == "download")
    res.set_header("Content-Disposition",
                   "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(info.fileName()).toStdString());
  const ByteRange range =
      size > 0 ? parseRange(req.get_header_value("Range"), size) : ByteRange{false, true, 0, -1};
  if (!range.satisfiable) {
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return answer(res, failure(code::kBadParams, QStringLiteral("请求的范围超出文件大小")), 416);
  }
  res.status = range.partial ? 206 : 200;
  if (range.partial)
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.last) + "/" + std::to_string(size));
  const qint64 stallAt = stallPoint(deviceQs(req.path));
  const qint64 first = range.first;
  res.set_content_provider(
      static_cast<size_t>(range.last - range.first + 1), "application/octet-stream",
      [this, file, first, stallAt](size_t offset, size_t length, httplib::DataSink &sink) {
        qint64 want = static_cast<qint64>(std::min(length, kFileChunk));
        if (stallAt >= 0 && static_cast<qint64>(offset) < stallAt)
          want = std::min(want, stallAt - static_cast<qint64>(offset));
        else if (stallAt >= 0 && static_cast<qint64>(offset) == stallAt && !holdStall())
          return false;
        if (!file->seek(first + static_cast<qint64>(offset))) return false;
        const QByteArray bytes = file->read(want);
        return !bytes.isEmpty() && sink.write(bytes.constData(), static_cast<size_t>(bytes.size()));
      });
}

qint64 DemoDevice::Impl::stallPoint(const QString &path) {
  std::lock_guard g(mutex);
  auto it = faults.find(path);
  return it == faults.end() ? -1 : it->second.stallAfterBytes;
}

bool DemoDevice::Impl::holdsStoredUpload(const QString &path) {
  std::lock_guard g(mutex);
  auto it = faults.find(path);
  return it != faults.end() && it->second.holdStoredUpload;
}

bool DemoDevice::Impl::holdStall() {
  std::unique_lock lock(mutex);
  const quint64 seen = releases;
  ++stalled;
  cv.notify_all();
  cv.wait(lock, [&] { return stopping || releases != seen; });
  --stalled;
  return !stopping;
}

// ---- Events ----------------------------------------------------------------------------

void DemoDevice::Impl::events(const httplib::Request &req, httplib::Response &res) {
  // The client names no session here: the stream is for the local user that
  // signed in (or a live session in "session"), never for a web page.
  if (fromAnotherSite(req.get_header_value("Host"), req.get_header_value("Origin"),
                      req.get_header_value("Sec-Fetch-Site")) ||
      !admits(deviceQs(req.get_param_value("session")), connectionEndsOf(req)))
    return answer(res, failure(code::kSession), 401);
  auto sub = std::make_shared<Subscriber>();
  {
    std::lock_guard g(mutex);
    subscribers.push_back(sub);
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [this, sub](size_t, httplib::DataSink &sink) { return streamEvents(sub, sink); },
      [this, sub](bool) {
        std::lock_guard g(mutex);
        std::erase(subscribers, sub);
      });
}

bool DemoDevice::Impl::streamEvents(const std::shared_ptr<Subscriber> &sub, httplib::DataSink &sink) {
  std::unique_lock lock(mutex);
  const bool woken = cv.wait_for(lock, std::chrono::seconds(kKeepAliveSeconds),
                                 [&] { return stopping || sub->closed || !sub->items.empty(); });
  if (stopping || sub->closed) return false;
  // Each event is one chunk of its own: the client reads every chunk on its own.
  std::deque<std::string> items;
  items.swap(sub->items);
  lock.unlock();
  if (!woken) return sink.write(":\n\n", 3);  // a comment keeps the stream and finds a gone client
  for (const std::string &item : items)
    if (!sink.write(item.data(), item.size())) return false;
  return true;
}

void DemoDevice::Impl::push(const QJsonObject &event) {
  const std::string item =
      "data:" + QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() + "\n\n";
  std::lock_guard g(mutex);
  for (const auto &sub : subscribers) {
    sub->items.push_back(item);
    if (sub->items.size() > kMaxQueuedEvents) sub->closed = true;
  }
  cv.notify_all();
}

// ---- Public face -----------------------------------------------------------------------

DemoDevice::DemoDevice(DemoConfig config) : m(std::make_unique<Impl>()) {
  m->config = std::move(config);
}

DemoDevice::~DemoDevice() {
  stop();
}

bool DemoDevice::start() {
  if (isRunning()) return true;
  if (!m->root && !m->prepare()) return false;
  m->server = std::make_unique<BoundedHttpServer>();
  // The port is shared with later sockets of the same user alone
  // (SO_REUSEPORT): the run holds it with a socket that does not listen, so
  // that no other user can take it should the device die. A second device
  // on a kept port must fail instead of sharing it: one already listening
  // there answers a connect.
  m->server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  });
  m->routes();
  int bound = -1;
  if (m->config.port != 0)
    bound = !listenedOn(m->config.port) && m->server->bind_to_port("127.0.0.1", m->config.port)
                ? m->config.port
                : -1;
  else
    bound = m->server->bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    m->error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(m->config.port);
    return false;
  }
  m->port = static_cast<quint16>(bound);
  {
    std::lock_guard g(m->mutex);
    m->stopping = false;
    m->running = true;
  }
  m->thread = std::thread([this] { m->server->listen_after_bind(); });
  // A server stopped before its loop began would not notice: stop() relies on this wait.
  for (int i = 0; i < 5000 && !m->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void DemoDevice::stop() {
  {
    std::lock_guard g(m->mutex);
    if (!m->running) return;
    m->stopping = true;
    m->running = false;
  }
  m->cv.notify_all();
  m->server->stop();
  if (m->thread.joinable()) m->thread.join();
}

bool DemoDevice::isRunning() const {
  std::lock_guard g(m->mutex);
  return m->running;
}

QString DemoDevice::lastError() const {
  return m->error;
}
quint16 DemoDevice::port() const {
  return m->port;
}
QString DemoDevice::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(m->port);
}
QString DemoDevice::user() const {
  return m->config.user;
}
QString DemoDevice::password() const {
  return m->config.password;
}
QString DemoDevice::rootPath() const {
  return m->root ? m->root->path() : m->config.root;
}

void DemoDevice::setFault(const QString &path, DemoFault fault) {
  std::lock_guard g(m->mutex);
  m->faults[path] = fault;
}

void DemoDevice::clearFaults() {
  std::lock_guard g(m->mutex);
  m->faults.clear();
}

void DemoDevice::releaseStalled() {
  std::lock_guard g(m->mutex);
  ++m->releases;
  m->cv.notify_all();
}

int DemoDevice::stalledCount() const {
  std::lock_guard g(m->mutex);
  return m->stalled;
}

void DemoDevice::pushEvent(const QJsonObject &event) {
  m->push(event);
}

int DemoDevice::eventSubscriberCount() const {
  std::lock_guard g(m->mutex);
  return static_cast<int>(m->subscribers.size());
}

std::vector<DemoRequest> DemoDevice::requests() const {
  std::lock_guard g(m->mutex);
  return {m->log.begin(), m->log.end()};
}

QStringList DemoDevice::calls() const {
  std::lock_guard g(m->mutex);
  return {m->callLog.begin(), m->callLog.end()};
}

void DemoDevice::clearRequests() {
  std::lock_guard g(m->mutex);
  m->log.clear();
  m->callLog.clear();
}

}  // namespace demo
