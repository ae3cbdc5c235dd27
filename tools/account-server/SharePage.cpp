/*
 * Serves the browser page of a share link and relays the files it offers from the demo device. The
 * page script gets the listing from the account server, then links each file to the download
 * route, which checks the codes and the file id again because a browser can request that route
 * directly. A download takes a slot, signs in to the device, looks up the file's path and size,
 * and then returns a reply whose body is fetched lazily. The slot and the device connection live
 * in one shared object held by that reply, so they last exactly as long as it needs them.
 */
#include "SharePage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <string>

namespace demoaccount {

using testkit::FakeAccountServer;
using testkit::RecordedRequest;
using testkit::Reply;

namespace {

// Every text from the server goes in as text (textContent), never as markup.
constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>文件分享</title>
<style>
body { font-family: sans-serif; margin: 40px auto; max-width: 560px; color: #333; }
h1 { font-size: 20px; }
input { padding: 6px; font-size: 15px; width: 8em; }
button { padding: 6px 16px; font-size: 15px; background: #d1ab7e; color: #fff; border: none; border-radius: 6px; }
li { margin: 8px 0; }
#message { color: #b00; }
</style>
</head>
<body>
<h1 id="title">文件分享</h1>
<form id="form">
  <label>提取码：<input id="password" autocomplete="off" autofocus></label>
  <button type="submit">提取文件</button>
</form>
<p id="message"></p>
<ul id="files"></ul>
<script>
const code = decodeURIComponent(location.hash.replace(/^#\/?/, ''));
const form = document.getElementById('form');
const message = document.getElementById('message');
const files = document.getElementById('files');
if (!code) { message.textContent = '链接不完整'; form.hidden = true; }
function size(n) {
  if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
  if (n >= 1024) return (n / 1024).toFixed(1) + ' KB';
  return n + ' B';
}
form.addEventListener('submit', async (event) => {
  event.preventDefault();
  const password = document.getElementById('password').value.trim();
  message.textContent = '';
  files.replaceChildren();
  const query = 'code=' + encodeURIComponent(code) + '&password=' + encodeURIComponent(password);
  let reply;
  try {
    reply = await (await fetch('/drvserver/api/v2/share/file?' + query)).json();
  } catch (e) {
    message.textContent = '无法连接服务器';
    return;
  }
  if (!reply.result) {
    message.textContent = (reply.error && reply.error.msg) || '提取失败';
    return;
  }
  const share = reply.data.share || {};
  document.getElementById('title').textContent = share.title || '文件分享';
  for (const file of share.files || []) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = '/s/download?' + query + '&fid=' + encodeURIComponent(file.fid);
    link.textContent = file.name || String(file.fid);
    item.append(link, ' ', size(Number(file.size) || 0));
    files.append(item);
  }
});
</script>
</body>
</html>
)HTML";

Reply plain(int status, const QString &text) {
  return Reply::text(text.toUtf8(), status);
}

// One call of the device's JSON API: the reply's "data", or nothing.
std::optional<QJsonValue> deviceCall(httplib::Client &device, const char *path, const QString &method,
                                     const QString &session, const QJsonObject &params) {
  // The sign-in passes an empty session here, since it is the call that obtains one; later calls
  // pass the session it returned.
  const QJsonObject body{{QStringLiteral("method"), method},
                         {QStringLiteral("session"), session},
                         {QStringLiteral("params"), params}};
  const auto res =
      device.Post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
  // A null result means the request itself failed, so it has to be tested before the status is
  // read.
  if (!res || res->status != 200) return std::nullopt;
  // A body that isn't a JSON object parses to an empty one, whose missing "result" reads as false,
  // so garbage ends as nothing instead of as data.
  const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
  if (!reply.value(QStringLiteral("result")).toBool()) return std::nullopt;
  // With "data" missing this is an undefined value rather than nothing; the callers' toObject()
  // and toArray() turn it into an empty container, which they check for.
  return reply.value(QStringLiteral("data"));
}

}  // namespace

SharePage::SharePage(FakeAccountServer &server, QString deviceAddress)
    : m_server(server), m_device(std::move(deviceAddress)) {
  // The code sits in the link's fragment, which browsers don't send, so every link gets the same
  // page and the script reads the code itself. The policy allows the inline script and style and
  // lets fetch reach this origin only; an added image, font or outside script would need a
  // directive of its own.
  server.http().route("GET", QStringLiteral("/s/"), [](const RecordedRequest &) {
    return Reply::text(QByteArray(kPage), 200, "text/html; charset=utf-8")
        .withHeader("Content-Security-Policy",
                    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                    "connect-src 'self'")
        .withHeader("Cache-Control", "no-store");
  });
  server.http().route("GET", QStringLiteral("/s/download"),
                      [this](const RecordedRequest &request) { return download(request); });
}

// Checks run from cheap to costly: the id's form, the extraction code, the link's own list, a free
// slot, and only then the device. Each failure returns a plain text reply with its own status.
// Returning early after the slot is taken needs no cleanup, because the last shared pointer to it
// gives it back.
Reply SharePage::download(const RecordedRequest &request) const {
  const QString code = request.query.value(QStringLiteral("code"));
  const QString password = request.query.value(QStringLiteral("password"));
  bool numeric = false;
  // The flag is needed because a failed conversion returns 0, which would otherwise pass for an
  // id; an empty value or "12a" ends in 400.
  const qint64 fid = request.query.value(QStringLiteral("fid")).toLongLong(&numeric);
  if (!numeric) return plain(400, QStringLiteral("文件不存在"));
  // The link by its code and extraction code, and the file among its own.
  FakeAccountServer::Link link;
  // An unknown link isn't refused here: it goes on with the accepted case and ends in the 404
  // below when no listed file matches.
  switch (m_server.tryExtractionCode(code, password, &link)) {
    case FakeAccountServer::Extraction::Wrong:
      return plain(403, QStringLiteral("提取码错误"));
    case FakeAccountServer::Extraction::Locked:
      return plain(429, QStringLiteral("提取码错误次数过多，链接已锁定"));
    case FakeAccountServer::Extraction::NoLink:
    case FakeAccountServer::Extraction::Open:
      break;
  }
  // Optional rather than an empty string, so that a listed file without a name still counts as
  // found. If an id is listed twice, the last name wins.
  std::optional<QString> name;
  for (const QJsonValue &entry : QJsonDocument::fromJson(link.files.toUtf8()).array()) {
    const QJsonObject file = entry.toObject();
    if (file.value(QStringLiteral("fid")).toInteger(-1) == fid)
      name = file.value(QStringLiteral("name")).toString();
  }
  if (!name) return plain(404, QStringLiteral("分享不存在或文件不在分享中"));

  // A slot for the whole download, given back when its last byte is sent (or
  // the browser leaves).
  std::shared_ptr<Slot> slot = takeSlot();
  if (!slot) return plain(503, QStringLiteral("下载的人太多，请稍后再试"));
  auto pull = std::make_shared<Pull>();
  // From here the download's own object holds the slot; the local pointer goes when this function
  // returns, leaving the streamed reply as the owner.
  pull->slot = slot;
  const qsizetype colon = m_device.lastIndexOf(QLatin1Char(':'));
  pull->device =
      std::make_unique<httplib::Client>(m_device.left(colon).toStdString(), m_device.mid(colon + 1).toInt());
  // Timeouts are in seconds. They bound how long an unresponsive device can keep one of the few
  // slots occupied.
  pull->device->set_connection_timeout(5);
  pull->device->set_read_timeout(30);
  // Sign-in, lookup and all pieces use this one client, so a large file needn't open a new
  // connection for each piece.
  pull->device->set_keep_alive(true);
  const std::optional<QJsonValue> signedIn =
      deviceCall(*pull->device, "/drvapi/user", QStringLiteral("access"), QString(),
                 QJsonObject{{QStringLiteral("token"), m_server.token()}});
  const QString session =
      signedIn ? signedIn->toObject().value(QStringLiteral("session")).toString() : QString();
  // One test covers a failed call, a refused token and a reply without a session, as all three
  // leave the string empty.
  if (session.isEmpty()) return plain(502, QStringLiteral("设备无法访问"));
  const std::optional<QJsonValue> info =
      deviceCall(*pull->device, "/drvapi/v1/file", QStringLiteral("info"), session,
                 QJsonObject{{QStringLiteral("id"), QJsonArray{fid}}});
  const QJsonArray entries = info ? info->toArray() : QJsonArray();
  const QJsonObject entry = entries.isEmpty() ? QJsonObject() : entries.at(0).toObject();
  const QString path = entry.value(QStringLiteral("path")).toString();
  // A failed lookup also arrives here with an empty path, so it is answered as a missing file.
  if (path.isEmpty() || entry.value(QStringLiteral("type")).toString() == QLatin1String("dir"))
    return plain(404, QStringLiteral("文件不存在"));
  // A missing or non-integer size becomes -1 and is refused, since the reply must announce an
  // exact length before the first byte.
  const qint64 size = entry.value(QStringLiteral("size")).toInteger(-1);
  if (size < 0) return plain(502, QStringLiteral("设备无法访问"));
  if (size > kMaxBytes) return plain(413, QStringLiteral("文件太大，请在客户端下载"));
  pull->size = size;
  // The query builder percent-encodes the values, so a path containing "&", "#" or spaces stays
  // one parameter.
  pull->target =
      "/drvapi/file/download?" + httplib::detail::params_to_query_str(
                                     {{"session", session.toStdString()}, {"path", path.toStdString()}});

  // The bytes go on piece by piece as the browser takes them, each piece a
  // ranged read of the device: the server never holds more than one piece of
  // a download.
  testkit::StreamedReply reply;
  reply.contentType = "application/octet-stream";
  reply.contentLength = size;
  // Percent-encoding the UTF-8 name keeps quotes, line breaks and non-ASCII characters out of the
  // header: "a b.txt" is sent as "a%20b.txt".
  reply.headers.append(
      {"Content-Disposition", "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(*name)});
  reply.next = [pull](qint64 sent) { return pull->piece(sent); };
  return Reply::streamed(std::move(reply));
}

// Takes the count of bytes already delivered as the next offset. For 2500000 bytes, offset 0 asks
// for 0-1048575, 1048576 for 1048576-2097151, and 2097152 for 2097152-2499999; offset 2500000
// returns empty. The range's end is inclusive, hence the -1.
QByteArray SharePage::Pull::piece(qint64 sent) {
  if (sent >= size) return {};
  const qint64 last = std::min(size, sent + kPieceBytes) - 1;
  const std::string range = "bytes=" + std::to_string(sent) + "-" + std::to_string(last);
  const auto res = device->Get(target, httplib::Headers{{"Range", range}});
  // A file that changed size meanwhile ends the download short, never with
  // other bytes than it announced.
  const std::string expected =
      "bytes " + std::to_string(sent) + "-" + std::to_string(last) + "/" + std::to_string(size);
  // Status 206 is required because a server ignoring the range would answer 200 with the whole
  // file, which would be wrong at any later offset.
  if (!res || res->status != 206 || res->get_header_value("Content-Range") != expected ||
      res->body.size() != static_cast<size_t>(last - sent + 1))
    return {};
  return QByteArray::fromStdString(res->body);
}

// Test and increment share one lock, so two requests can't both take the last place.
std::shared_ptr<SharePage::Slot> SharePage::takeSlot() const {
  std::lock_guard g(m_slots->mutex);
  if (m_slots->taken >= kMaxDownloads) return nullptr;
  ++m_slots->taken;
  return std::make_shared<Slot>(m_slots);
}

// Each slot shares ownership of the counter, so this works even after the page object is gone. The
// pool member is destroyed after this body, so the mutex outlives its guard.
SharePage::Slot::~Slot() {
  std::lock_guard g(pool->mutex);
  --pool->taken;
}

}  // namespace demoaccount
