#include "DemoOfflineDownloads.h"

#include "DemoSecretFile.h"
#include "LocalCaller.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <httplib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace demo {

namespace {

constexpr time_t kForwardTimeoutSeconds = 30;
const QString kQbtUser = QStringLiteral("admin");

// The aria2 calls the client makes, and where an add call's options sit.
const QStringList kAria2Calls{QStringLiteral("aria2.tellActive"),
                              QStringLiteral("aria2.tellWaiting"),
                              QStringLiteral("aria2.tellStopped"),
                              QStringLiteral("aria2.forcePause"),
                              QStringLiteral("aria2.unpause"),
                              QStringLiteral("aria2.forceRemove"),
                              QStringLiteral("aria2.removeDownloadResult"),
                              QStringLiteral("aria2.forcePauseAll"),
                              QStringLiteral("aria2.unpauseAll"),
                              QStringLiteral("aria2.purgeDownloadResult"),
                              QStringLiteral("aria2.addUri"),
                              QStringLiteral("aria2.addMetalink"),
                              QStringLiteral("aria2.addTorrent"),
                              QStringLiteral("aria2.getVersion")};
// The options an add may carry: where the file goes (kept inside the root) and a paused start.
const QStringList kAria2Options{QStringLiteral("dir"), QStringLiteral("out"), QStringLiteral("pause")};
// The download folder as the device names it (saveFolder()).
const QString kSaveFolder = QStringLiteral("/sata/download/complete");
// What every add carries besides: a link to a torrent or a metalink is a file
// to keep, never a list of names to follow later, and the torrent or
// metalink a call uploads is not saved beside the downloads (aria2 would
// write it into the task's folder).
const QJsonObject kAria2AddOptions{{QStringLiteral("follow-torrent"), QStringLiteral("false")},
                                   {QStringLiteral("follow-metalink"), QStringLiteral("false")},
                                   {QStringLiteral("rpc-save-upload-metadata"), QStringLiteral("false")}};

int aria2OptionsAt(const QString &method) {
  if (method == QLatin1String("aria2.addUri") || method == QLatin1String("aria2.addMetalink")) return 1;
  if (method == QLatin1String("aria2.addTorrent")) return 2;
  return -1;
}

// The qBittorrent calls the client makes, with the parameters each may carry.
struct QbtCall {
  const char *verb;
  const char *path;  // below "/qbt"
  std::vector<std::string> keys;
};
const QbtCall kQbtCalls[] = {
    {"GET",
     "/api/v2/torrents/info",
     {"filter", "category", "tag", "sort", "reverse", "limit", "offset", "hashes"}},
    {"GET", "/api/v2/torrents/files", {"hash", "indexes"}},
    {"POST", "/api/v2/torrents/add", {"urls", "torrents", "savepath", "root_folder", "paused"}},
    {"POST", "/api/v2/torrents/delete", {"hashes", "deleteFiles"}},
    {"POST", "/api/v2/torrents/pause", {"hashes"}},
    {"POST", "/api/v2/torrents/resume", {"hashes"}},
    {"POST", "/api/v2/torrents/filePrio", {"hash", "id", "priority"}},
};

// What the device answers when a program's port is not its own program's.
constexpr const char *kNotOwnProgram =
    "the program's port on 127.0.0.1 is not served by this user's program (another local user's, "
    "or no known user's, listens there): refused";

// A client of one of the programs whose every connection goes on only to a
// listener of this process's own user, checked once the connection is made
// and before a byte of the call (aria2's secret, qBittorrent's password) is
// sent on it: another user may listen on the port of a program that died,
// or take the port before the program did. The check is the engine's
// (loopbackServerUser). A refused connection is closed unused and the call
// fails (refused() says why).
class OwnProgramClient : public httplib::ClientImpl {
 public:
  explicit OwnProgramClient(quint16 port) : httplib::ClientImpl("127.0.0.1", port) {}
  bool refused() const { return m_refused; }

 protected:
  bool create_and_connect_socket(Socket &socket, httplib::Error &error) override {
    if (!httplib::ClientImpl::create_and_connect_socket(socket, error)) return false;
    const std::optional<uint> user = loopbackServerUser(socket.sock);
    if (user && *user == processUser()) return true;
    close_socket(socket);
    m_refused = true;
    error = httplib::Error::Connection;
    return false;
  }

 private:
  bool m_refused = false;  // the client is used by one thread, for one call
};

std::unique_ptr<OwnProgramClient> client(quint16 port) {
  auto c = std::make_unique<OwnProgramClient>(port);
  c->set_connection_timeout(5, 0);
  c->set_read_timeout(kForwardTimeoutSeconds, 0);
  c->set_write_timeout(kForwardTimeoutSeconds, 0);
  return c;
}

void passOn(const httplib::Result &result, httplib::Response &res) {
  if (!result) {
    res.status = 502;
    return;
  }
  res.status = result->status;
  const std::string type = result->get_header_value("Content-Type");
  res.set_content(result->body, type.empty() ? "text/plain" : type);
}

void plain(httplib::Response &res, int status, const char *text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

// aria2's own error shape, so the client shows the message.
void rpcError(httplib::Response &res, const QJsonValue &id, const QString &message, int status = 400) {
  const QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                          {QStringLiteral("id"), id.isUndefined() ? QJsonValue() : id},
                          {QStringLiteral("error"),
                           QJsonObject{{QStringLiteral("code"), 1}, {QStringLiteral("message"), message}}}};
  res.status = status;
  res.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// Whether every line of an add's "urls" is a link qBittorrent fetches (never
// a path it would read from the disk).
bool linksOnly(const std::string &urls) {
  for (const QString &line : QString::fromStdString(urls).split(u'\n')) {
    const QString link = line.trimmed().toLower();
    if (link.isEmpty()) continue;
    if (!link.startsWith(QLatin1String("magnet:")) && !link.startsWith(QLatin1String("http://")) &&
        !link.startsWith(QLatin1String("https://")) && !link.startsWith(QLatin1String("bc://bt/")))
      return false;
  }
  return true;
}

// The first line of the file an option names; empty when there is none.
QString secretNamedBy(const DemoContext &context, const char *option) {
  const QString path = context.option(QLatin1String(option));
  return path.isEmpty() ? QString() : secretFromFile(path);
}

}  // namespace

DemoOfflineDownloads::DemoOfflineDownloads(const DemoContext &context)
    : m_context(context),
      m_aria2Secret(secretNamedBy(context, "aria2-secret-file")),
      m_qbtPassword(secretNamedBy(context, "qbt-password-file")) {}

QString DemoOfflineDownloads::saveFolder() const {
  const QString folder = m_context.root.path() + QStringLiteral("/sata/download/complete");
  QDir().mkpath(folder);
  return folder;
}

// ---- aria2 -----------------------------------------------------------------------------

std::optional<QString> DemoOfflineDownloads::confine(QJsonObject &options, const QString &session) const {
  for (auto it = options.begin(); it != options.end(); ++it)
    if (!kAria2Options.contains(it.key())) return QStringLiteral("option not allowed: ") + it.key();
  // The task's folder: the one named, else the download folder, always given
  // to aria2 as a local path.
  const QJsonValue dir = options.value(QStringLiteral("dir"));
  if (!dir.isUndefined() && !dir.isString()) return QStringLiteral("dir must be a folder of the device");
  const QString folder = dir.isString() ? dir.toString() : kSaveFolder;
  const std::optional<QString> local = m_context.root.resolve(folder);
  if (!local) return QStringLiteral("dir must be a folder of the device");
  // aria2 takes every name below the folder: the given one ("out"), and those
  // a metalink or a torrent carries (its folder names included) or a magnet
  // learns later. So a session that did not open the safe box gets no folder
  // a name could lead into the box from.
  if (!m_context.safeBox.isOpen(session) && m_context.safeBox.mayHoldBox(folder))
    return QStringLiteral("dir must be a folder without the safe box");
  if (!dir.isString()) QDir().mkpath(*local);
  options.insert(QStringLiteral("dir"), *local);
  if (options.contains(QStringLiteral("out"))) {
    // A plain name: a folder in it could be one dir may not name (the safe box's).
    const QJsonValue out = options.value(QStringLiteral("out"));
    if (!out.isString() || !DemoRoot::isPlainName(out.toString()))
      return QStringLiteral("out must be a file name inside dir");
  }
  return std::nullopt;
}

void DemoOfflineDownloads::aria2(const httplib::Request &req, httplib::Response &res) {
  const quint16 port = m_context.option(QStringLiteral("aria2-port")).toUShort();
  if (!port) {
    res.status = 502;
    return;
  }
  QJsonObject call = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
  const QString session = call.value(QLatin1String("session")).toString();
  if (!m_context.checkSession(session)) {
    res.status = 401;
    res.set_content(R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"session expired"}})",
                    "application/json");
    return;
  }
  call.remove(QStringLiteral("session"));
  const QJsonValue id = call.value(QStringLiteral("id"));
  const QString method = call.value(QStringLiteral("method")).toString();
  if (!kAria2Calls.contains(method)) return rpcError(res, id, QStringLiteral("method not allowed"));
  const QJsonValue given = call.value(QStringLiteral("params"));
  if (!given.isUndefined() && !given.isArray())
    return rpcError(res, id, QStringLiteral("params must be a list"));
  QJsonArray params = given.toArray();
  const int optionsAt = aria2OptionsAt(method);
  if (optionsAt >= 0 && params.size() > optionsAt) {
    if (!params.at(optionsAt).isObject())
      return rpcError(res, id, QStringLiteral("options must be an object"));
    QJsonObject options = params.at(optionsAt).toObject();
    if (const auto refusal = confine(options, session)) return rpcError(res, id, *refusal);
    params.replace(optionsAt, options);
  } else if (optionsAt >= 0) {
    // Without options an add goes to the download folder, as confined as any.
    QJsonObject options;
    if (const auto refusal = confine(options, session)) return rpcError(res, id, *refusal);
    while (params.size() < optionsAt) params.append(QJsonValue(QJsonArray()));
    params.append(options);
  }
  if (optionsAt >= 0) {
    QJsonObject options = params.at(optionsAt).toObject();
    for (auto it = kAria2AddOptions.begin(); it != kAria2AddOptions.end(); ++it)
      options.insert(it.key(), it.value());
    params.replace(optionsAt, options);
  }
  // aria2 takes its secret as the first parameter of every call.
  if (!m_aria2Secret.isEmpty()) params.prepend(QStringLiteral("token:") + m_aria2Secret);
  if (!given.isUndefined() || !params.isEmpty()) call.insert(QStringLiteral("params"), params);
  const auto aria2 = client(port);
  const httplib::Result result = aria2->Post(
      "/jsonrpc", QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString(), "application/json");
  if (aria2->refused()) return rpcError(res, id, QString::fromLatin1(kNotOwnProgram), 502);
  passOn(result, res);
}

// ---- qBittorrent -----------------------------------------------------------------------

std::string DemoOfflineDownloads::qbtCookie(quint16 port, const std::string &stale) {
  if (m_qbtPassword.isEmpty()) return {};
  {
    std::lock_guard g(m_qbtMutex);
    if (!m_qbtCookie.empty() && m_qbtCookie != stale) return m_qbtCookie;
  }
  // The sign-in runs without the lock, so a slow one holds up no other call
  // (which goes on with the cookie there is); two calls that find it stale
  // at once both sign in, and qBittorrent keeps both sessions.
  std::string fresh;
  const httplib::Params form{{"username", kQbtUser.toStdString()}, {"password", m_qbtPassword.toStdString()}};
  const auto login = client(port)->Post("/api/v2/auth/login", form);
  if (login && login->status == 200) {
    const auto cookies = login->headers.equal_range("Set-Cookie");
    for (auto it = cookies.first; it != cookies.second; ++it) {
      const std::string &value = it->second;
      if (value.rfind("SID=", 0) == 0) fresh = value.substr(0, value.find(';'));
    }
  }
  std::lock_guard g(m_qbtMutex);
  if (!fresh.empty())
    m_qbtCookie = fresh;
  else if (m_qbtCookie == stale)
    m_qbtCookie.clear();
  return fresh;
}

void DemoOfflineDownloads::qbt(const httplib::Request &req, httplib::Response &res) {
  const quint16 port = m_context.option(QStringLiteral("qbt-port")).toUShort();
  if (!port) {
    res.status = 502;
    return;
  }
  // The client names no session here: the calls are for the local user that
  // signed in (or a live session in "session"), never for a web page.
  const std::string session =
      req.has_file("session") ? req.get_file_value("session").content : req.get_param_value("session");
  if (fromAnotherSite(req.get_header_value("Host"), req.get_header_value("Origin"),
                      req.get_header_value("Sec-Fetch-Site")) ||
      !m_context.admits(QString::fromStdString(session), demo::connectionEndsOf(req)))
    return plain(res, 403, "Forbidden");
  const std::string api = req.path.substr(std::string("/qbt").size());
  const auto call = std::find_if(std::begin(kQbtCalls), std::end(kQbtCalls),
                                 [&](const QbtCall &c) { return req.method == c.verb && api == c.path; });
  if (call == std::end(kQbtCalls)) return plain(res, 404, "Not Found");
  const auto allowed = [&](const std::string &key) {
    return std::find(call->keys.begin(), call->keys.end(), key) != call->keys.end();
  };

  // Only the call's own parameters go on; the save path is always the
  // device's download folder, and "urls" only links.
  httplib::Params params;
  httplib::MultipartFormDataItems items;
  const bool multipart = req.is_multipart_form_data();
  for (const auto &[key, value] : req.params) {
    if (key == "session") continue;
    if (multipart || !allowed(key) || (key == "urls" && !linksOnly(value)))
      return plain(res, 400, "Bad Request");
    params.emplace(key, key == "savepath" ? saveFolder().toStdString() : value);
  }
  for (const auto &[key, file] : req.files) {
    if (key == "session") continue;
    if (!allowed(key) || (key == "urls" && !linksOnly(file.content))) return plain(res, 400, "Bad Request");
    httplib::MultipartFormData item = file;
    if (key == "savepath") item.content = saveFolder().toStdString();
    items.push_back(item);
  }

  bool refused = false;
  const auto send = [&](const std::string &cookie) {
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    auto c = client(port);
    httplib::Result result = req.method == "GET" ? c->Get(api, params, headers)
                             : multipart         ? c->Post(api, headers, items)
                                                 : c->Post(api, headers, params);
    refused = refused || c->refused();
    return result;
  };
  std::string cookie = qbtCookie(port, {});
  httplib::Result result = send(cookie);
  // qBittorrent ended its session of the device (a timeout, a restart): log in again once.
  if (result && result->status == 403 && !cookie.empty()) {
    cookie = qbtCookie(port, cookie);
    if (!cookie.empty()) result = send(cookie);
  }
  if (refused) return plain(res, 502, kNotOwnProgram);
  passOn(result, res);
}

void DemoOfflineDownloads::routes(httplib::Server &server) {
  server.Post("/jsonrpc", [this](const httplib::Request &req, httplib::Response &res) { aria2(req, res); });
  const auto qbtRoute = [this](const httplib::Request &req, httplib::Response &res) { qbt(req, res); };
  server.Get(R"(/qbt/.*)", qbtRoute);
  server.Post(R"(/qbt/.*)", qbtRoute);
}

}  // namespace demo
