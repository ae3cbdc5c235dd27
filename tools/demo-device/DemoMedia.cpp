/*
 * Answers calls about the device's files and serves a thumbnail and a small online text editor
 * over HTTP. The JSON calls turn paths or ids into local files through the context, with safe box
 * checks along the way, and report entries, duplicates or an editor address. Editing runs as a
 * chain of single-use tokens: edit() issues one that opens the page, the page issues another that
 * saves it, and the answer to a save is the page again with a new token. The token queue is the
 * state that call() and the HTTP routes share, so it has its own mutex.
 */
#include "DemoMedia.h"

#include "DemoGuards.h"
#include "DemoSystemApi.h"
#include "utils/FileUtils.h"
#include "utils/TextDecoding.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <httplib.h>

#include <algorithm>

namespace demo {

namespace {

// Exactly 65536 bytes still count as short enough. The save route holds the encoded text to the
// same bound, so a file saved from the page is not too long to be opened in it again.
constexpr qint64 kMaxTextShown = 64 * 1024;      // of a text file the editor page may change
constexpr qint64 kEditorTokenSeconds = 10 * 60;  // an editor address is good this long, once
// Opening and saving tokens share this bound, so a page left open can lose its save token once
// enough newer ones are issued.
constexpr size_t kMaxEditorTokens = 64;          // the oldest unused address is dropped first

QString qs(const std::string &s) {
  return QString::fromStdString(s);
}

// A text file's text and the encoding it reads in, as the client's document
// window decodes it; nothing when none reads all of it.
std::optional<std::pair<QString, QByteArray>> readText(const QByteArray &bytes) {
  // The first encoding that decodes wins, and it is also the one the text is saved in. UTF-8 has
  // to come first because many UTF-8 byte sequences are valid GB18030 too and would turn into
  // other characters. A plain ASCII file therefore counts as UTF-8.
  for (const char *encoding : {"UTF-8", "GB18030", "GBK"})
    if (std::optional<QString> text = TextDecoding::decodeAs(bytes, encoding))
      return std::pair{*text, QByteArray(encoding)};
  return std::nullopt;
}

QByteArray jpeg(const QImage &image) {
  QByteArray bytes;
  // The buffer writes straight into bytes, so the array holds the JPEG once save() returns.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 80);
  return bytes;
}

// A picture scaled down to the thumbnail's side; nothing when it does not
// decode (or is beyond the reader's limit).
std::optional<QImage> pictureThumbnail(const QString &local) {
  QImageReader reader(local);
  // Asks for the picture's dimensions before decoding it; a file that yields none ends here.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  // Set before read(), so the reader delivers the picture already scaled. scaled() fits the size
  // into the square and would also enlarge; boundedTo() prevents that. 4000x3000 becomes 200x150,
  // while 100x50 is first scaled to 200x100 and then cut back to 100x50.
  reader.setScaledSize(
      size.scaled(QSize(DemoMedia::kThumbnailSide, DemoMedia::kThumbnailSide), Qt::KeepAspectRatio)
          .boundedTo(size));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

// The demo's stand-in for a video frame: a film strip with a play mark.
QImage videoThumbnail() {
  // 200 by 112 pixels: 200 * 9 / 16 is 112.5, and the integer division drops the half.
  QImage image(DemoMedia::kThumbnailSide, DemoMedia::kThumbnailSide * 9 / 16, QImage::Format_RGB32);
  image.fill(QColor(38, 50, 56));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 20, 20));
  p.drawRect(0, 0, image.width(), 14);
  p.drawRect(0, image.height() - 14, image.width(), 14);
  p.setBrush(QColor(200, 200, 200));
  // Holes 8 pixels wide, one per 18 pixels from x = 6 to x = 186, in both dark bands.
  for (int x = 6; x < image.width(); x += 18) {
    p.drawRect(x, 4, 8, 6);
    p.drawRect(x, image.height() - 10, 8, 6);
  }
  QPainterPath play;
  const QPointF c(image.width() / 2.0, image.height() / 2.0);
  play.moveTo(c + QPointF(-14, -18));
  play.lineTo(c + QPointF(20, 0));
  play.lineTo(c + QPointF(-14, 18));
  play.closeSubpath();
  p.fillPath(play, QColor(219, 186, 146));
  return image;
}

// Lets a caller send one value in place of a list: "/a" is read as ["/a"]. A missing value or one
// of another type gives an empty array, which the callers treat as nothing asked.
QJsonArray textArray(const QJsonValue &value) {
  if (value.isArray()) return value.toArray();
  if (value.isString() || value.isDouble()) return QJsonArray{value};
  return {};
}

}  // namespace

// Picks the handler by path and method together. An empty result means the call is not one of this
// class's, unlike a failure object, which is an answer; "redundant" with another cmd falls through
// to it.
std::optional<QJsonObject> DemoMedia::call(const QString &path, const QString &method,
                                           const QJsonObject &params) {
  if (path == QLatin1String("/drvapi/v1/file") && method == QLatin1String("info")) return info(params);
  if (path == QLatin1String("/drvapi/v1/file") && method == QLatin1String("redundant") &&
      params.value(QStringLiteral("cmd")) == QLatin1String("info"))
    return redundantInfo(params);
  if (path == QLatin1String("/drvapi/v1/app/wps") && method == QLatin1String("edit")) return edit(params);
  return std::nullopt;
}

// Collects the paths asked directly, then those found by id, and describes them in that order. It
// is all or nothing: the first path or id that fails decides the answer, and entries gathered
// before it are dropped.
QJsonObject DemoMedia::info(const QJsonObject &params) {
  QStringList paths;
  for (const QJsonValue &v : textArray(params.value(QStringLiteral("path")))) {
    if (!v.isString()) return failure(code::kBadParams);
    paths << v.toString();
  }
  for (const QJsonValue &v : textArray(params.value(QStringLiteral("id")))) {
    // An id that is not a number is answered like an unknown one, as not found, whereas a path
    // that is not a string is a bad parameter.
    const std::optional<QString> path = v.isDouble() ? m_context.ids.pathOf(v.toInteger()) : std::nullopt;
    if (!path) return failure(code::kNotFound);
    paths << *path;
  }
  if (paths.isEmpty()) return failure(code::kBadParams);
  QJsonArray entries;
  for (const QString &devicePath : paths) {
    const std::optional<QString> local = m_context.root.resolve(devicePath);
    if (!local) return failure(code::kDenied);
    // Comes before the existence check, so a session that has not opened the safe box gets the
    // same answer whether or not the file is there.
    if (!m_context.safeBox.mayReach(m_context.caller().session, devicePath)) return safeBoxClosed();
    const QFileInfo file(*local);
    if (!file.exists()) return failure(code::kNotFound);
    // The id and the reported path come from the resolved file, not from the spelling in the
    // request, so spellings that resolve to the same local path share one id.
    const QString canonical = m_context.root.devicePath(file.absoluteFilePath());
    entries.append(QJsonObject{
        {QStringLiteral("id"), m_context.ids.idOf(canonical)},
        {QStringLiteral("name"), file.fileName()},
        {QStringLiteral("path"), canonical},
        {QStringLiteral("size"), file.isDir() ? 0 : file.size()},
        {QStringLiteral("type"),
         file.isDir() ? QStringLiteral("dir") : FileUtils::getFileTypeByName(file.fileName())},
    });
  }
  return success(entries);
}

// Hashes the files of each folder and groups those whose MD5 was asked for. A bad folder fails the
// whole look-up, but a single file that cannot be read is only left out.
QJsonObject DemoMedia::redundantInfo(const QJsonObject &params) {
  QStringList digests;
  for (const QJsonValue &v : textArray(params.value(QStringLiteral("md5")))) {
    if (!v.isString()) return failure(code::kBadParams);
    // Lower case, because toHex() below writes lower case and the comparison is by exact text.
    digests << v.toString().toLower();
  }
  if (digests.isEmpty() || digests.size() > kMaxDuplicateDigests) return failure(code::kBadParams);
  QStringList folders;
  for (const QJsonValue &v : textArray(params.value(QStringLiteral("dir")))) {
    if (!v.isString()) return failure(code::kBadParams);
    folders << v.toString();
  }
  if (folders.isEmpty()) folders << QStringLiteral("/");
  QHash<QString, QJsonArray> groups;
  for (const QString &devicePath : folders) {
    const std::optional<QString> local = m_context.root.resolve(devicePath);
    if (!local) return failure(code::kDenied);
    if (!m_context.safeBox.mayReach(m_context.caller().session, devicePath)) return safeBoxClosed();
    if (!QFileInfo(*local).isDir()) return failure(code::kNotFound);
    // Sorted by name, so the cut at kMaxDuplicateFiles drops the last names of a large folder and
    // does so the same way each time.
    const QFileInfoList files = QDir(*local).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &file : files.mid(0, kMaxDuplicateFiles)) {
      // Only the folder went through resolve(); a link inside it may point to a file elsewhere.
      if (file.isSymLink()) continue;
      QFile bytes(file.absoluteFilePath());
      QCryptographicHash hash(QCryptographicHash::Md5);
      // Reads the file through the hash as a stream, without loading it whole into memory.
      if (!bytes.open(QIODevice::ReadOnly) || !hash.addData(&bytes)) continue;
      const QString md5 = QString::fromLatin1(hash.result().toHex());
      if (!digests.contains(md5)) continue;
      const QString canonical = m_context.root.devicePath(file.absoluteFilePath());
      groups[md5].append(QJsonObject{
          {QStringLiteral("id"), m_context.ids.idOf(canonical)},
          {QStringLiteral("name"), file.fileName()},
          {QStringLiteral("path"), canonical},
          {QStringLiteral("size"), file.size()},
          {QStringLiteral("type"), FileUtils::getFileTypeByName(file.fileName())},
      });
    }
  }
  QJsonArray answer;
  // One group per digest in the order asked; value() gives an empty list for a digest that no file
  // matched.
  for (const QString &md5 : digests)
    answer.append(QJsonObject{{QStringLiteral("md5"), md5}, {QStringLiteral("files"), groups.value(md5)}});
  return success(answer);
}

// Checks the safe box here, where the caller's session is known. The page routes receive no
// session and go by the token and the id alone.
QJsonObject DemoMedia::edit(const QJsonObject &params) {
  const QJsonValue id = params.value(QStringLiteral("id"));
  if (!id.isDouble()) return failure(code::kBadParams);
  const std::optional<QString> path = m_context.ids.pathOf(id.toInteger());
  if (!path) return failure(code::kNotFound);
  if (!m_context.safeBox.mayReach(m_context.caller().session, *path)) return safeBoxClosed();
  // The address carries the reply's token, which opens the page once.
  const QString token = giveEditorToken(id.toInteger(), {});
  const QString url = m_context.baseUrl() + QStringLiteral("/demo/wps/edit?id=") +
                      QString::number(id.toInteger()) + QStringLiteral("&token=") + token;
  return success(QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("token"), token}});
}

// saveAs decides what the token is for: empty opens the page, an encoding name saves it. New
// tokens go to the back, so the front is the oldest, and dropping one per insertion is enough to
// keep the bound.
QString DemoMedia::giveEditorToken(qint64 id, const QByteArray &saveAs) {
  const QString token = randomToken();
  std::lock_guard g(m_tokensMutex);
  m_editorTokens.push_back({token, id, m_context.config.now() + kEditorTokenSeconds, saveAs});
  if (m_editorTokens.size() > kMaxEditorTokens) m_editorTokens.pop_front();
  return token;
}

// Looks the token up by its text alone and judges id, time and purpose afterwards, so presenting a
// real token with the wrong id uses it up too. A good opening token returns an empty array, not
// nullopt; callers must test the optional and not its content.
std::optional<QByteArray> DemoMedia::takeEditorToken(const QString &token, qint64 id, bool save) {
  std::lock_guard g(m_tokensMutex);
  const auto it = std::find_if(m_editorTokens.begin(), m_editorTokens.end(),
                               [&](const EditorToken &t) { return t.token == token; });
  if (token.isEmpty() || it == m_editorTokens.end()) return std::nullopt;
  // The last test matches the purpose: an opening token has an empty saveAs, so true != false
  // passes when opening and true != true fails when saving. A token is already expired in the
  // second its time is reached.
  const bool good = it->id == id && m_context.config.now() < it->expires && it->saveAs.isEmpty() != save;
  // Copied first, because erase() invalidates the iterator.
  const QByteArray saveAs = it->saveAs;
  m_editorTokens.erase(it);  // spent, whatever the outcome
  if (!good) return std::nullopt;
  return saveAs;
}

// Builds the page from the file as it is on disk now. The form and the note appear only when the
// text could be read; otherwise the page says why it cannot be edited, with a message of its own
// for a file that is too long.
QString DemoMedia::editorPage(qint64 id, const QString &local, const QString &note) {
  const QFileInfo info(local);
  std::optional<std::pair<QString, QByteArray>> text;
  bool tooLong = false;
  if (FileUtils::getFileTypeByName(info.fileName()) == QLatin1String("txt")) {
    QFile file(local);
    if (file.open(QIODevice::ReadOnly)) {
      // One byte more than the limit is enough to tell a file that is too long from one that just
      // fits, without reading the rest.
      const QByteArray bytes = file.read(kMaxTextShown + 1);
      tooLong = bytes.size() > kMaxTextShown;
      if (!tooLong) text = readText(bytes);
    }
  }
  QString body;
  if (text) {
    // The token remembers the encoding the text was read in, so the save route can write the file
    // back in it without trusting the form for it.
    const QString saveToken = giveEditorToken(id, text->second);
    // The values go in through one arg() call, which replaces the places in a single pass. With
    // chained calls, a "%1" inside the file's own text would be taken for a place to fill. The id
    // is made a string first to fit that overload.
    body = QStringLiteral(
               "<p>%1</p><form method=\"post\" action=\"/demo/wps/save\">"
               "<input type=\"hidden\" name=\"id\" value=\"%2\"><input type=\"hidden\" name=\"token\" "
               "value=\"%3\"><textarea name=\"text\">%4</textarea><p><button type=\"submit\">保存</button>"
               "</p></form>")
               .arg(note.toHtmlEscaped(), QString::number(id), saveToken, text->first.toHtmlEscaped());
  } else {
    body = QStringLiteral("<p>%1</p>")
               .arg(tooLong ? QStringLiteral("这个文本文件超过 64 KB，演示设备只能在线编辑更小的文本文件。")
                            : QStringLiteral("演示设备只能在线编辑文本文件。"));
  }
  // Again one pass, so percent signs in the body stay as they are. The name fills both places
  // marked %1.
  return QStringLiteral(
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
             "body{font-family:sans-serif;margin:0;background:#f4f4f4;color:#333}"
             "header{background:#2b579a;color:white;padding:12px 20px;font-size:15px}"
             "main{margin:20px auto;max-width:760px;background:white;padding:24px;box-shadow:0 1px 4px #bbb}"
             "textarea{width:100%;height:360px;font-size:14px;border:1px solid "
             "#ddd;padding:8px;box-sizing:border-box}"
             "</style></head><body><header>在线编辑（演示设备）· %1</header><main>%2</main></body></html>")
      .arg(info.fileName().toHtmlEscaped(), body);
}

// The handlers capture this, so the object has to live as long as the server may call them. They
// do not run under the handler lock that call() relies on.
void DemoMedia::routes(httplib::Server &server) {
  const auto thumbnail = [this](const httplib::Request &req, httplib::Response &res) {
    const QString session = qs(req.get_param_value("session"));
    if (!m_context.checkSession(session)) {
      res.status = 401;
      return;
    }
    const QString devicePath = qs(req.get_param_value("path"));
    // Asked before the path is resolved, so a closed safe box answers 403 whether or not the file
    // exists.
    if (!m_context.safeBox.mayReach(session, devicePath)) {
      res.status = 403;
      return;
    }
    const std::optional<QString> local = m_context.root.resolve(devicePath);
    if (!local || !QFileInfo(*local).isFile()) {
      res.status = 404;
      return;
    }
    const QString type = FileUtils::getFileTypeByName(QFileInfo(*local).fileName());
    std::optional<QImage> image;
    if (type == QLatin1String("pic")) image = pictureThumbnail(*local);
    if (type == QLatin1String("video")) image = videoThumbnail();
    // Reached without an image for a type other than picture or video, and for a picture that does
    // not decode.
    if (!image) {
      res.status = 404;
      return;
    }
    const QByteArray bytes = jpeg(*image);
    res.set_content(bytes.constData(), static_cast<size_t>(bytes.size()), "image/jpeg");
  };
  // The same handler under both spellings, since the double slash is a different path to the
  // server's matching.
  server.Get("//drvapi/file/thumbnail", thumbnail);
  server.Get("/drvapi/file/thumbnail", thumbnail);

  server.Get("/demo/wps/edit", [this](const httplib::Request &req, httplib::Response &res) {
    bool ok = false;
    const qint64 id = qs(req.get_param_value("id")).toLongLong(&ok);
    // The id is tested first, so an address with a malformed id is refused without spending the
    // token.
    if (!ok || !takeEditorToken(qs(req.get_param_value("token")), id, false)) {
      res.status = 403;
      res.set_content("This editor address has been used or has expired.", "text/plain; charset=utf-8");
      return;
    }
    const std::optional<QString> devicePath = m_context.ids.pathOf(id);
    const std::optional<QString> local = devicePath ? m_context.root.resolve(*devicePath) : std::nullopt;
    if (!local) {
      res.status = 404;
      return;
    }
    const QString page =
        editorPage(id, *local, QStringLiteral("修改后点“保存”，会直接保存到设备中的这个文件。"));
    res.set_content(page.toStdString(), "text/html; charset=utf-8");
  });
  // The page's own form: the browser names the page's origin, which is the
  // device's; any other site is refused like every web page is.
  server.Post("/demo/wps/save", [this](const httplib::Request &req, httplib::Response &res) {
    const std::string origin = req.get_header_value("Origin");
    const bool ownPage = origin == m_context.baseUrl().toStdString();
    // For the page's own origin both site headers are passed as empty, which leaves the Host for
    // fromAnotherSite() to judge; otherwise they are passed as received. This comes before the
    // token is taken, so a refused request does not use it up.
    if (fromAnotherSite(req.get_header_value("Host"), ownPage ? std::string() : origin,
                        ownPage ? std::string() : req.get_header_value("Sec-Fetch-Site"))) {
      res.status = 403;
      return;
    }
    bool ok = false;
    const qint64 id = qs(req.get_param_value("id")).toLongLong(&ok);
    const std::optional<QByteArray> saveAs =
        ok ? takeEditorToken(qs(req.get_param_value("token")), id, true) : std::nullopt;
    if (!saveAs) {
      res.status = 403;
      res.set_content("This editor page has been saved from or has expired; open it again.",
                      "text/plain; charset=utf-8");
      return;
    }
    const std::optional<QString> devicePath = m_context.ids.pathOf(id);
    const std::optional<QString> local = devicePath ? m_context.root.resolve(*devicePath) : std::nullopt;
    // Encoded before the file is opened, so text the encoding cannot express leaves the file
    // untouched.
    const std::optional<QByteArray> bytes =
        TextDecoding::encodeAs(qs(req.get_param_value("text")), saveAs->constData());
    QString note = QStringLiteral("已保存到设备中的这个文件。");
    // The limit counts encoded bytes, not characters: 30000 common Chinese characters take 90000
    // bytes in UTF-8 and are refused, but 60000 in GBK and fit.
    if (!local || !bytes || bytes->size() > kMaxTextShown) {
      note = QStringLiteral("没有保存：文本太长，或含有这个文件的编码写不出的字符。");
    } else {
      // QSaveFile writes to a temporary file and replaces the real one only in commit(), so a
      // failed or short write keeps the old content.
      QSaveFile file(*local);
      if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        note = QStringLiteral("没有保存：设备写不进这个文件。");
    }
    if (!local) {
      res.status = 404;
      return;
    }
    // Reads the file again, so the page shows what the device now holds, also after a failed save,
    // and carries a fresh save token.
    res.set_content(editorPage(id, *local, note).toStdString(), "text/html; charset=utf-8");
  });
}

}  // namespace demo
