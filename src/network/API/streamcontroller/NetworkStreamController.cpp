#include "network/API/streamcontroller/NetworkStreamController.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "common/Redact.h"
#include "network/API/streamcontroller/NetworkStreamControllerPrivate.h"
#include "network/API/streamcontroller/RequestEncoding.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>

namespace {

std::atomic<qint64> g_timeoutUnitMs{1000};
std::atomic<qint64> g_maxReplyBytes{NetworkStreamController::kMaxReplyBytes};
std::atomic<qint64> g_maxReadBackBytes{NetworkStreamController::kMaxReadBackBytes};
std::atomic<qint64> g_maxReplyValues{NetworkStreamController::kMaxReplyValues};

NetworkStreamController::BackgroundRunner &backgroundRunner() {
  static NetworkStreamController::BackgroundRunner runner = [](std::function<void()> job) {
    QThreadPool::globalInstance()->start(std::move(job));
  };
  return runner;
}

std::mutex &staticsLock() {
  static std::mutex m;
  return m;
}
std::function<bool()> &networkDisconnectedSource() {
  static std::function<bool()> source;
  return source;
}

// The device's file-task path is polled; its exchanges are never logged.
bool isSilentUrl(const QString &url) {
  return url.contains(QLatin1String("v1/file/task"));
}

QString compactJson(const QJsonValue &value) {
  if (value.isObject())
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  if (value.isArray())
    return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
  return QString();
}

// A copy for the log: no "session" member, and every other secret masked.
QJsonObject loggable(const QJsonObject &dict) {
  QJsonObject copy = dict;
  copy.remove(QStringLiteral("session"));
  return Redact::json(copy).toObject();
}

// "result" counts as false by the rule the refusal scan reads replies by.
bool resultIsFalse(const QJsonObject &dict) {
  return RefusalScan::isFalseResult(dict.value(QStringLiteral("result")));
}

bool passesReplyFilter(const QJsonObject &dict, const QString &url) {
  if (url.contains(QLatin1String("/drvapi/v1/sys")) || url.contains(QLatin1String("/drvapi/sys")))
    return true;
  return resultIsFalse(dict);
}

// The address with the values of its secret query members ("token=...")
// already masked: built from the parts around them, so the log line and its
// buffers never hold a copy of the secret.
QString urlForLog(const QString &url) {
  const qsizetype query = url.indexOf(QLatin1Char('?'));
  if (query < 0) return url;
  QString out = url.left(query + 1);
  qsizetype at = query + 1;
  while (at < url.size()) {
    qsizetype end = url.indexOf(QLatin1Char('&'), at);
    if (end < 0) end = url.size();
    const QStringView member = QStringView(url).mid(at, end - at);
    const qsizetype eq = member.indexOf(QLatin1Char('='));
    if (eq > 0 && Redact::isSecretKey(member.left(eq).toString())) {
      out += member.left(eq + 1);
      out += QLatin1String("***");
    } else {
      out += member;
    }
    if (end < url.size()) out += QLatin1Char('&');
    at = end + 1;
  }
  return out;
}

void logRequestLine(const QJsonObject &fields, const QString &url) {
  if (!LogHelpers::isOn()) return;
  const QByteArray u = urlForLog(url).toUtf8();
  const QString json = LogHelpers::bodyForLog(compactJson(loggable(fields)).toUtf8());
  DRVLOG("request:%s------------------%s\n\n", u.constData(), qUtf8Printable(json));
}

// The request line and the reply line after a success, each when its filter
// lets it through. A reply body too long for a line shows only its start,
// taken from the body as it came: the whole reply is never written out again.
void logExchange(const QJsonObject &fields, const QJsonValue &reply, const QString &url,
                 const QByteArray *body) {
  if (!LogHelpers::isOn() || !reply.isObject() || isSilentUrl(url)) return;
  const QJsonObject response = reply.toObject();
  if (!fields.isEmpty() && passesReplyFilter(fields, url)) logRequestLine(fields, url);
  if (response.isEmpty() || !passesReplyFilter(response, url)) return;
  const QString text = body && body->size() > LogHelpers::kMaxBodyBytes
                           ? LogHelpers::bodyForLog(*body)
                           : LogHelpers::bodyForLog(compactJson(loggable(response)).toUtf8());
  DRVLOG("response:%s\n\n", qUtf8Printable(text));
}

// Whether fields["params"]["cmd"] is exactly the text "move".
bool isMoveCommand(const QJsonObject &fields) {
  const QJsonValue params = fields.value(QStringLiteral("params"));
  if (!params.isObject()) return false;
  const QJsonValue cmd = params.toObject().value(QStringLiteral("cmd"));
  return cmd.isString() && cmd.toString() == QLatin1String("move");
}

}  // namespace

// ---- Shared details ---------------------------------------------------------

namespace StreamDetail {

const QStringList &jsonContentTypes() {
  static const QStringList types = {QStringLiteral("application/json-rpc"),
                                    QStringLiteral("application/json"),
                                    QStringLiteral("text/html"),
                                    QStringLiteral("text/json"),
                                    QStringLiteral("text/javascript"),
                                    QStringLiteral("text/plain")};
  return types;
}

const QStringList &formContentTypes() {
  static const QStringList types = {QStringLiteral("application/json"), QStringLiteral("text/html"),
                                    QStringLiteral("text/json"), QStringLiteral("text/javascript"),
                                    QStringLiteral("text/plain")};
  return types;
}

QNetworkRequest baseRequest(const QUrl &url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setMaximumRedirectsAllowed(10);
  return request;
}

QUrl parseUrl(const QString &text) {
  return QUrl(text, QUrl::TolerantMode);
}

std::optional<TransportError> checkUrl(const QUrl &url) {
  if (!url.isValid() || url.host().isEmpty())
    return TransportError::make(TransportError::kBadUrl, QStringLiteral("bad URL"));
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    return TransportError::make(TransportError::kUnsupportedUrl, QStringLiteral("unsupported URL"));
  return std::nullopt;
}

bool sameOrigin(const QUrl &origin, const QUrl &target) {
  const QString scheme = origin.scheme().toLower();
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  return target.scheme().toLower() == scheme &&
         target.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
         target.port(defaultPort) == origin.port(defaultPort);
}

std::optional<TransportError> redirectRefusal(const QUrl &origin, const QUrl &target, int &followed,
                                              int status) {
  const bool away = !sameOrigin(origin, target);
  if (!away && followed < NetworkStreamController::kMaxRedirects) {
    ++followed;
    return std::nullopt;
  }
  TransportError e = TransportError::make(
      TransportError::kBadServerResponse,
      away ? QStringLiteral("redirect to another origin refused") : QStringLiteral("too many redirects"));
  e.httpStatus = status;
  return e;
}

bool isFailedAnswer(int status) {
  return status > 0 && (status < 200 || status > 299);
}

bool isHttpAnswer(QNetworkReply::NetworkError error, int status) {
  if (status <= 0) return false;
  const int e = static_cast<int>(error);
  // NoError, the content errors (2xx) and the server errors (4xx) of Qt's
  // enumeration are what an HTTP status turns into; the others fail below HTTP.
  return e == 0 || (e >= 200 && e < 300) || (e >= 400 && e < 500) ||
         error == QNetworkReply::ProtocolInvalidOperationError;
}

QString mimeType(const QNetworkReply *reply) {
  const QString header = reply->header(QNetworkRequest::ContentTypeHeader).toString();
  return header.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

std::optional<TransportError> judgeReply(QNetworkReply *reply, const QByteArray &body,
                                         const QStringList &acceptable) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const auto error = reply->error();
  if (!isHttpAnswer(error, status)) {
    TransportError e = TransportError::fromNetworkError(error);
    e.httpStatus = status;
    e.body = body;
    return e;
  }
  if (status < 200 || status > 299) return TransportError::badStatus(status, body);
  const QString type = mimeType(reply);
  if (!acceptable.isEmpty() && !acceptable.contains(type) && !(type.isEmpty() && body.isEmpty()))
    return TransportError::unacceptableContentType(type, status, body);
  return std::nullopt;
}

std::optional<QJsonValue> parseJson(const QByteArray &body) {
  if (body.isEmpty()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  if (doc.isObject()) return QJsonValue(doc.object());
  if (doc.isArray()) return QJsonValue(doc.array());
  return std::nullopt;
}

bool hasMoreJsonValues(const QByteArray &text, qint64 limit) {
  qint64 count = 0;
  const char *const data = text.constData();
  const qsizetype size = text.size();
  bool inScalar = false;  // inside a number or a literal
  for (qsizetype i = 0; i < size; ++i) {
    switch (data[i]) {
      case '"':
        // A text (a key or a value), up to its closing quote.
        for (++i; i < size && data[i] != '"'; ++i)
          if (data[i] == '\\') ++i;
        inScalar = false;
        ++count;
        break;
      case '{':
      case '[':
        inScalar = false;
        ++count;
        break;
      case '}':
      case ']':
      case ',':
      case ':':
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        inScalar = false;
        break;
      default:
        if (!inScalar) ++count;
        inScalar = true;
        break;
    }
    if (count > limit) return true;
  }
  return false;
}

qint64 maxReplyValues() {
  return g_maxReplyValues.load();
}

qint64 maxReplyBytes() {
  return g_maxReplyBytes.load();
}
qint64 replyCap(qint64 requestCap) {
  return requestCap > 0 ? std::min(requestCap, maxReplyBytes()) : maxReplyBytes();
}
qint64 maxReadBackBytes() {
  return g_maxReadBackBytes.load();
}

int timeoutMs(int seconds) {
  const qint64 ms = static_cast<qint64>(seconds) * g_timeoutUnitMs.load();
  return static_cast<int>(std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max()));
}

}  // namespace StreamDetail

using namespace StreamDetail;

// ---- Life cycle -------------------------------------------------------------

NetworkStreamController::NetworkStreamController(Tag, Kind kind) : m_kind(kind) {
  m_ctx = new QObject;
  if (QCoreApplication *app = QCoreApplication::instance(); app && m_ctx->thread() != app->thread())
    m_ctx->moveToThread(app->thread());
}

NetworkStreamController::~NetworkStreamController() {
  // The context (and the sessions under it) belongs to the main thread.
  m_ctx->deleteLater();
}

NetworkStreamController::Ptr NetworkStreamController::make(Kind kind) {
  return std::make_shared<NetworkStreamController>(Tag{}, kind);
}

NetworkStreamController::Ptr NetworkStreamController::initHTTPSession() {
  return make(Kind::Http);
}
NetworkStreamController::Ptr NetworkStreamController::initUploadSession() {
  return make(Kind::Upload);
}
NetworkStreamController::Ptr NetworkStreamController::initURLForDownloadSession() {
  return make(Kind::Download);
}
NetworkStreamController::Ptr NetworkStreamController::initURLForSmallDownloadSession() {
  return make(Kind::SmallDownload);
}

bool NetworkStreamController::onMainThread() {
  const QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void NetworkStreamController::onMain(std::function<void()> fn) {
  if (onMainThread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(m_ctx, std::move(fn), Qt::QueuedConnection);
}

QNetworkAccessManager *NetworkStreamController::nam() {
  if (!m_nam) {
    m_nam = new QNetworkAccessManager(m_ctx);
    m_nam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
  }
  return m_nam;
}

void NetworkStreamController::releaseSessionIfIdle() {
  auto inUse = [this](QNetworkAccessManager *s) {
    if (m_download && !m_download->done && m_download->session == s) return true;
    return std::any_of(m_running.begin(), m_running.end(), [s](const auto &ex) { return ex->session == s; });
  };
  for (auto it = m_retired.begin(); it != m_retired.end();) {
    if (!inUse(*it)) {
      (*it)->deleteLater();
      it = m_retired.erase(it);
    } else {
      ++it;
    }
  }
  if (m_sessionCancelled && m_nam) {
    m_sessionCancelled = false;
    if (inUse(m_nam))
      m_retired.append(m_nam);
    else
      m_nam->deleteLater();
    m_nam = nullptr;
  }
}

void NetworkStreamController::cancelHttpSession() {
  auto self = shared_from_this();
  onMain([self] {
    self->m_sessionCancelled = true;
    self->releaseSessionIfIdle();
  });
}

void NetworkStreamController::setTimeoutUnitForTesting(std::chrono::milliseconds unit) {
  g_timeoutUnitMs = std::max<qint64>(1, unit.count());
}

void NetworkStreamController::setSizeLimitsForTesting(qint64 maxReply, qint64 maxReadBack) {
  g_maxReplyBytes = maxReply > 0 ? maxReply : kMaxReplyBytes;
  g_maxReadBackBytes = maxReadBack > 0 ? maxReadBack : kMaxReadBackBytes;
}

void NetworkStreamController::setValueLimitForTesting(qint64 maxValues) {
  g_maxReplyValues = maxValues > 0 ? maxValues : kMaxReplyValues;
}

void NetworkStreamController::setBackgroundRunner(BackgroundRunner runner) {
  std::lock_guard g(staticsLock());
  if (runner) backgroundRunner() = std::move(runner);
}

void NetworkStreamController::setNetworkDisconnectedSource(std::function<bool()> isNetworkDisconnected) {
  std::lock_guard g(staticsLock());
  networkDisconnectedSource() = std::move(isNetworkDisconnected);
}

// ---- Requests ---------------------------------------------------------------

void NetworkStreamController::startJSONRequestWithMethod(const QString &method, const QString &url,
                                                         const QJsonObject &fields,
                                                         RequestCompletion completion, qint64 maxReplyBytes) {
  const bool post = method == QLatin1String("post") || method == QLatin1String("POST");
  const int timeout = isMoveCommand(fields) ? kMoveTimeout : kJsonTimeout;
  startJson(post ? RequestKind::JsonPost : RequestKind::JsonGet, method, url, timeout, fields,
            std::move(completion), maxReplyBytes);
}

void NetworkStreamController::startJSONRequestWithMethod(const QString &method, const QString &url,
                                                         int timeoutSeconds, const QJsonObject &fields,
                                                         RequestCompletion completion, qint64 maxReplyBytes) {
  const bool post = method == QLatin1String("post") || method == QLatin1String("POST");
  startJson(post ? RequestKind::JsonTimeoutPost : RequestKind::JsonTimeoutGet, method, url,
            std::max(timeoutSeconds, 0), fields, std::move(completion), maxReplyBytes);
}

void NetworkStreamController::startJson(RequestKind rk, const QString &, const QString &url,
                                        int timeoutSeconds, const QJsonObject &fields,
                                        RequestCompletion completion, qint64 maxReplyBytes) {
  if (url.isEmpty()) {
    if (completion) completion(std::nullopt, std::nullopt);
    return;
  }
  const bool post = rk == RequestKind::JsonPost || rk == RequestKind::JsonTimeoutPost;
  auto ex = newExchange(rk, url, fields, jsonContentTypes(), timeoutSeconds, post);
  ex->completion = std::move(completion);
  ex->maxBytes = maxReplyBytes;
  if (post) {
    ex->payload = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    ex->contentType = "application/json";
  }
  auto self = shared_from_this();
  onMain([self, ex] {
    printLogWithDic(ex->fields, ex->url);
    self->send(ex);
  });
}

void NetworkStreamController::startFormRequestWithMethod(const QString &method, const QString &url,
                                                         const QJsonObject &fields,
                                                         RequestCompletion completion, qint64 maxReplyBytes,
                                                         int timeoutSeconds) {
  if (url.isEmpty()) {
    if (completion) completion(std::nullopt, std::nullopt);
    return;
  }
  const bool post = method == QLatin1String("post");
  auto ex = newExchange(RequestKind::Form, url, fields, formContentTypes(), timeoutSeconds, post);
  ex->completion = std::move(completion);
  ex->maxBytes = maxReplyBytes;
  if (post) {
    ex->payload = RequestEncoding::formEncode(fields);
    ex->contentType = "application/x-www-form-urlencoded";
  }
  auto self = shared_from_this();
  onMain([self, ex] {
    printLogWithDic(ex->fields, ex->url);
    self->send(ex);
  });
}

void NetworkStreamController::startFormRequestWithMethod(const QString &method, const QString &url,
                                                         const QJsonObject &fields, const QString &formKey,
                                                         const QStringList &formArray,
                                                         RequestCompletion completion, qint64 maxReplyBytes) {
  if (url.isEmpty()) {
    if (completion) completion(std::nullopt, std::nullopt);
    return;
  }
  const bool post = method == QLatin1String("post");
  auto ex = newExchange(RequestKind::FormArray, url, fields, formContentTypes(), kFormTimeout, post);
  ex->completion = std::move(completion);
  ex->maxBytes = maxReplyBytes;
  if (post) {
    RequestEncoding::Multipart form;
    for (const auto &pair : RequestEncoding::flatten(fields)) form.addField(pair.first, pair.second.toUtf8());
    for (const QString &element : formArray) form.addField(formKey, element.toUtf8());
    ex->payload = form.body();
    ex->contentType = form.contentType();
  }
  auto self = shared_from_this();
  onMain([self, ex] { self->send(ex); });
}

std::shared_ptr<NetworkStreamController::Exchange> NetworkStreamController::newExchange(
    RequestKind kind, const QString &url, const QJsonObject &fields, const QStringList &acceptable,
    int timeoutSeconds, bool post) {
  m_lastTimeoutSeconds = timeoutSeconds;
  auto ex = std::make_shared<Exchange>();
  ex->kind = kind;
  ex->url = url;
  ex->fields = fields;
  ex->acceptable = acceptable;
  ex->timeoutSeconds = timeoutSeconds;
  ex->post = post;
  ex->target = parseUrl(post ? url : RequestEncoding::appendQuery(url, fields));
  return ex;
}

void NetworkStreamController::send(const std::shared_ptr<Exchange> &ex) {
  m_running.append(ex);
  if (auto bad = checkUrl(ex->target)) {
    abortExchange(ex, *bad, true);
    return;
  }
  QNetworkRequest request = baseRequest(ex->target);
  if (!ex->contentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, ex->contentType);
  ex->session = nam();
  if (ex->uploadBody) request.setHeader(QNetworkRequest::ContentLengthHeader, ex->uploadBody->size());
  ex->reply = !ex->post        ? ex->session->get(request)
              : ex->uploadBody ? ex->session->post(request, ex->uploadBody.data())
                               : ex->session->post(request, ex->payload);
  // The body is taken out as it arrives (readExchange), so Qt never holds
  // more than this of it. A request with a body starts its network work from
  // the event loop, after this call, and that work ignores a size given
  // before it began: the size is given again once it runs (queued after it).
  ex->reply->setReadBufferSize(kReadBufferBytes);
  ex->guard = new QObject(m_ctx);
  QMetaObject::invokeMethod(
      ex->guard,
      [reply = ex->reply] {
        if (reply) reply->setReadBufferSize(kReadBufferBytes);
      },
      Qt::QueuedConnection);
  ex->timer = new QTimer(ex->guard);
  ex->timer->setSingleShot(true);
  ex->timer->setInterval(timeoutMs(ex->timeoutSeconds));
  watchExchange(ex);
  if (ex->timeoutSeconds > 0) ex->timer->start();
}

void NetworkStreamController::watchExchange(const std::shared_ptr<Exchange> &ex) {
  auto self = shared_from_this();
  QNetworkReply *reply = ex->reply;
  QObject::connect(reply, &QNetworkReply::finished, ex->guard, [self, ex] { self->finishExchange(ex); });
  QObject::connect(reply, &QNetworkReply::readyRead, ex->guard, [self, ex] { self->readExchange(ex); });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, ex->guard, [self, ex] {
    const int status = ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failed answer keeps only the start of its body, whatever its length.
    if (isFailedAnswer(status)) return;
    // A reply that announces a body over the cap fails before any of it is read.
    const QVariant length = ex->reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 cap = replyCap(ex->maxBytes);
    if (length.isValid() && length.toLongLong() > cap) {
      const QByteArray url = ex->url.toUtf8();
      DRVLOG("reply of %lld bytes over %lld refused: %s", length.toLongLong(), static_cast<long long>(cap),
             url.constData());
      self->abortExchange(ex, TransportError::tooLarge(cap, status), false);
    } else if (length.isValid() && length.toLongLong() > ex->body.capacity()) {
      // Room for a short body at once; a size from outside buys no more
      // (past the small cap the body grows as its bytes come, readExchange).
      ex->body.reserve(std::min(length.toLongLong(), kSmallReplyBytes));
    }
  });
  QObject::connect(reply, &QNetworkReply::redirected, ex->guard, [self, ex](const QUrl &target) {
    const int status = ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<TransportError> refused = redirectRefusal(ex->target, target, ex->redirects, status);
    if (!refused) {
      emit ex->reply->redirectAllowed();
      return;
    }
    ex->redirectStatus = status;
    self->abortExchange(ex, std::move(*refused), false);
  });
  auto activity = [ex](qint64 done, qint64 total) {
    if (ex->timer) ex->timer->start();
    if (ex->progress && total > 0)
      ex->progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
  };
  QObject::connect(reply, &QNetworkReply::uploadProgress, ex->guard, activity);
  QObject::connect(reply, &QNetworkReply::downloadProgress, ex->guard,
                   [ex](qint64, qint64) { ex->timer->start(); });
  QObject::connect(ex->timer, &QTimer::timeout, ex->guard, [self, ex] {
    self->abortExchange(
        ex, TransportError::make(TransportError::kTimedOut, QStringLiteral("The request timed out.")), false);
  });
}

// Takes what arrived of the body; past the limit the exchange fails and the
// connection is closed, so the rest is never read.
void NetworkStreamController::readExchange(const std::shared_ptr<Exchange> &ex) {
  if (ex->done || !ex->reply) return;
  const int status = ex->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (isFailedAnswer(status)) {
    readFailedBody(ex, status);
    return;
  }
  const qint64 limit = replyCap(ex->maxBytes);
  if (limit <= kSmallReplyBytes) {
    const qint64 room = limit - ex->body.size();
    if (ex->reply->bytesAvailable() > room) {
      refuseLongReply(ex, limit, status);
      return;
    }
    ex->body += ex->reply->readAll();
    return;
  }
  // A refusal is short whatever the call (a device answers its refusals
  // with HTTP 200), so a call whose answer may be long holds one to the
  // small cap too, whatever the order of its members. The bytes are scanned
  // as they come, in pieces, and past the small cap the reply grows only
  // while the last "result" read is not false, or by the value of a
  // top-level member other than "error" (a listing's entries, which a writer
  // that sorts its members puts before "result"). A "result" false or 0
  // read at any point then ends the reply at once: a refusal costs at most
  // the small cap and one piece, unless its bulk lies in such a member,
  // which is read only until its "result" comes (within the request's cap).
  // An announced length buys no room past the small cap: the body grows as
  // its bytes come, so a refusal that announces 200 MB costs what it sent.
  constexpr qint64 kScanPiece = 64 * 1024;
  while (const qint64 available = ex->reply->bytesAvailable()) {
    const bool judged = ex->refusal.verdict() == RefusalScan::Verdict::NotRefusal;
    const qint64 take = judged ? available : std::min(available, kScanPiece);
    if (take > limit - ex->body.size()) {
      refuseLongReply(ex, limit, status);
      return;
    }
    const qsizetype at = ex->body.size();
    ex->body.resize(at + take);
    const qint64 got = ex->reply->read(ex->body.data() + at, take);
    ex->body.resize(at + std::max<qint64>(got, 0));
    if (got <= 0) return;
    if (judged) continue;
    ex->refusal.feed(ex->body.constData() + at, got);
    const RefusalScan::Verdict soFar = ex->refusal.resultSoFar();
    if ((soFar == RefusalScan::Verdict::Refusal && ex->body.size() > kSmallReplyBytes) ||
        (soFar != RefusalScan::Verdict::NotRefusal && ex->refusal.heldBytes() > kSmallReplyBytes)) {
      refuseLongReply(ex, kSmallReplyBytes, status);
      return;
    }
  }
}

void NetworkStreamController::refuseLongReply(const std::shared_ptr<Exchange> &ex, qint64 limit, int status) {
  const QByteArray url = ex->url.toUtf8();
  DRVLOG("reply over %lld bytes refused: %s", static_cast<long long>(limit), url.constData());
  abortExchange(ex, TransportError::tooLarge(limit, status), false);
}

// A failed answer's body is kept up to kMaxFailedBodyBytes. When more than
// that comes, the rest is not read: the connection is closed and the
// exchange ends with the answer's status and the part kept.
void NetworkStreamController::readFailedBody(const std::shared_ptr<Exchange> &ex, int status) {
  ex->body += ex->reply->read(std::max<qint64>(kMaxFailedBodyBytes - ex->body.size(), 0));
  if (ex->body.size() < kMaxFailedBodyBytes || ex->reply->bytesAvailable() == 0) return;
  const QByteArray body = std::exchange(ex->body, QByteArray());
  abortExchange(ex, TransportError::badStatus(status, body), false);
}

void NetworkStreamController::detachExchange(Exchange &ex) {
  ex.done = true;
  if (ex.reply) {
    QObject::disconnect(ex.reply, nullptr, ex.guard, nullptr);
    ex.reply->deleteLater();
  }
  if (ex.guard) {
    ex.guard->deleteLater();
    ex.guard = nullptr;
    ex.timer = nullptr;
  }
}

void NetworkStreamController::finishExchange(const std::shared_ptr<Exchange> &ex) {
  if (ex->done) return;
  readExchange(ex);
  if (ex->done) return;
  QNetworkReply *reply = ex->reply;
  const QByteArray body = std::exchange(ex->body, QByteArray());
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  std::optional<TransportError> error = judgeReply(reply, body, ex->acceptable);
  detachExchange(*ex);
  deliver(ex, status, body, std::move(error));
}

void NetworkStreamController::abortExchange(const std::shared_ptr<Exchange> &ex, TransportError error,
                                            bool queued) {
  if (ex->done) return;
  QPointer<QNetworkReply> reply = ex->reply;
  detachExchange(*ex);
  if (reply) reply->abort();
  // The reply's status and the part of its body the error kept (a failed
  // answer's start; nothing for a failure below HTTP).
  const int status = error.httpStatus;
  if (!queued) {
    const QByteArray body = error.body;
    deliver(ex, status, body, std::move(error));
    return;
  }
  auto self = shared_from_this();
  QMetaObject::invokeMethod(
      m_ctx, [self, ex, status, error] { self->deliver(ex, status, error.body, error); },
      Qt::QueuedConnection);
}

struct NetworkStreamController::Decoded {
  std::optional<QJsonValue> json;
  bool tooManyValues = false;
};

// A reply too rich to decode is refused before a single value is made.
NetworkStreamController::Decoded NetworkStreamController::decodeBody(const QByteArray &body) {
  Decoded d;
  if (hasMoreJsonValues(body, maxReplyValues()))
    d.tooManyValues = true;
  else
    d.json = parseJson(body);
  return d;
}

void NetworkStreamController::deliver(const std::shared_ptr<Exchange> &ex, int status, const QByteArray &body,
                                      std::optional<TransportError> error) {
  if (body.size() <= kBackgroundParseBytes) {
    complete(ex, status, body, std::move(error), decodeBody(body));
    return;
  }
  // A long body is counted and decoded on a pool thread; the exchange (and
  // this controller, held by self) waits for it, and completes on the main
  // thread, once, through the controller's own context.
  auto self = shared_from_this();
  BackgroundRunner runner;
  {
    std::lock_guard g(staticsLock());
    runner = backgroundRunner();
  }
  runner([self, ex, status, body, error = std::move(error)]() mutable {
    auto decoded = std::make_shared<const Decoded>(decodeBody(body));
    QMetaObject::invokeMethod(
        self->m_ctx,
        [self, ex, status, body = std::move(body), error = std::move(error), decoded]() mutable {
          self->complete(ex, status, body, std::move(error), *decoded);
        },
        Qt::QueuedConnection);
  });
}

void NetworkStreamController::complete(const std::shared_ptr<Exchange> &ex, int status,
                                       const QByteArray &body, std::optional<TransportError> error,
                                       const Decoded &decoded) {
  m_running.removeAll(ex);
  if (m_upload == ex) {
    m_upload.reset();
    m_uploadState = TaskState::Completed;
  }
  m_lastStatus = status;
  m_lastBody = body;
  releaseSessionIfIdle();

  auto noop = [](bool) {};
  const std::optional<QJsonValue> &json = decoded.json;
  if (decoded.tooManyValues) {
    const QByteArray url = ex->url.toUtf8();
    DRVLOG("reply of more than %lld values refused: %s", static_cast<long long>(maxReplyValues()),
           url.constData());
    if (!error) error = TransportError::tooManyValues(maxReplyValues(), status);
  }
  if (!error) {
    switch (ex->kind) {
      case RequestKind::Upload:
        DRVLOG("startUploadData return");
        break;
      case RequestKind::UploadFile:
        m_sessionCancelled = true;
        releaseSessionIfIdle();
        break;
      case RequestKind::FormArray:
        if (json) logExchange(ex->fields, *json, ex->url, &body);
        m_sessionCancelled = true;
        releaseSessionIfIdle();
        break;
      default:
        if (json) logExchange(ex->fields, *json, ex->url, &body);
        break;
    }
  } else {
    switch (ex->kind) {
      case RequestKind::JsonPost:
      case RequestKind::JsonTimeoutGet:
        testDeviceOffline(error, noop);
        break;
      case RequestKind::JsonGet:
        testDeviceOffline(error, noop);
        printLogWithDic(ex->fields, ex->url);
        break;
      case RequestKind::JsonTimeoutPost:
        testDeviceOffline(error, noop);
        printLogWithDic(ex->fields, ex->url);
        break;
      case RequestKind::Form:
        printLogWithDic(ex->fields, ex->url);
        break;
      case RequestKind::FormArray: {
        m_sessionCancelled = true;
        releaseSessionIfIdle();
        printLogWithDic(ex->fields, ex->url);
        const QByteArray description = error->description.toUtf8();
        DRVLOG("%s", description.constData());
        break;
      }
      case RequestKind::Upload:
        DRVLOG("startUploadData return");
        break;
      case RequestKind::UploadFile:
        break;
    }
  }
  if (ex->kind == RequestKind::UploadFile) {
    if (ex->fileCompletion) ex->fileCompletion(std::move(error));
    return;
  }
  if (ex->completion) ex->completion(json, std::move(error));
}

// ---- Offline test and log lines --------------------------------------------

void NetworkStreamController::testDeviceOffline(const std::optional<TransportError> &,
                                                FlagCompletion completion) {
  if (!DRVGlobalInfo::getIsLogin()) {
    if (completion) completion(false);
    return;
  }
  std::function<bool()> disconnected;
  {
    std::lock_guard g(staticsLock());
    disconnected = networkDisconnectedSource();
  }
  if (disconnected && disconnected()) {
    DRVLOG("network disconnectted");
    if (completion) completion(true);
  }
}

void NetworkStreamController::printLogWithDic(const QJsonObject &fields, const QString &url) {
  // An absent dictionary is an empty one here: both log as "{}".
  if (isSilentUrl(url)) return;
  logRequestLine(fields, url);
}

void NetworkStreamController::printLogWithRequestDic(const QJsonObject &fields, const QJsonValue &reply,
                                                     const QString &url) {
  logExchange(fields, reply, url, nullptr);
}
