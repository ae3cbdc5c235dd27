#include "DemoMedia.h"

#include "DemoSystemApi.h"
#include "utils/FileUtils.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <httplib.h>

#include <algorithm>

namespace demo {

namespace {

constexpr qint64 kMaxTextShown = 64 * 1024;      // of a text file on the editor page
constexpr qint64 kEditorTokenSeconds = 10 * 60;  // an editor address is good this long, once
constexpr size_t kMaxEditorTokens = 64;          // the oldest unused address is dropped first

QString qs(const std::string &s) {
  return QString::fromStdString(s);
}

QByteArray jpeg(const QImage &image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 80);
  return bytes;
}

// A picture scaled down to the thumbnail's side; nothing when it does not
// decode (or is beyond the reader's limit).
std::optional<QImage> pictureThumbnail(const QString &local) {
  QImageReader reader(local);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  reader.setScaledSize(
      size.scaled(QSize(DemoMedia::kThumbnailSide, DemoMedia::kThumbnailSide), Qt::KeepAspectRatio)
          .boundedTo(size));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

// The demo's stand-in for a video frame: a film strip with a play mark.
QImage videoThumbnail() {
  QImage image(DemoMedia::kThumbnailSide, DemoMedia::kThumbnailSide * 9 / 16, QImage::Format_RGB32);
  image.fill(QColor(38, 50, 56));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 20, 20));
  p.drawRect(0, 0, image.width(), 14);
  p.drawRect(0, image.height() - 14, image.width(), 14);
  p.setBrush(QColor(200, 200, 200));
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

QJsonArray textArray(const QJsonValue &value) {
  if (value.isArray()) return value.toArray();
  if (value.isString() || value.isDouble()) return QJsonArray{value};
  return {};
}

}  // namespace

std::optional<QJsonObject> DemoMedia::call(const QString &path, const QString &method,
                                           const QJsonObject &params) {
  if (path == QLatin1String("/drvapi/v1/file") && method == QLatin1String("info")) return info(params);
  if (path == QLatin1String("/drvapi/v1/app/wps") && method == QLatin1String("edit")) return edit(params);
  return std::nullopt;
}

QJsonObject DemoMedia::info(const QJsonObject &params) {
  QStringList paths;
  for (const QJsonValue &v : textArray(params.value(QStringLiteral("path")))) {
    if (!v.isString()) return failure(code::kBadParams);
    paths << v.toString();
  }
  for (const QJsonValue &v : textArray(params.value(QStringLiteral("id")))) {
    const std::optional<QString> path = v.isDouble() ? m_context.ids.pathOf(v.toInteger()) : std::nullopt;
    if (!path) return failure(code::kNotFound);
    paths << *path;
  }
  if (paths.isEmpty()) return failure(code::kBadParams);
  QJsonArray entries;
  for (const QString &devicePath : paths) {
    const std::optional<QString> local = m_context.root.resolve(devicePath);
    if (!local) return failure(code::kDenied);
    if (!m_context.safeBox.mayReach(m_context.caller().session, devicePath)) return safeBoxClosed();
    const QFileInfo file(*local);
    if (!file.exists()) return failure(code::kNotFound);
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

QJsonObject DemoMedia::edit(const QJsonObject &params) {
  const QJsonValue id = params.value(QStringLiteral("id"));
  if (!id.isDouble()) return failure(code::kBadParams);
  const std::optional<QString> path = m_context.ids.pathOf(id.toInteger());
  if (!path) return failure(code::kNotFound);
  if (!m_context.safeBox.mayReach(m_context.caller().session, *path)) return safeBoxClosed();
  // The address carries the reply's token, which opens the page once.
  const QString token = randomToken();
  {
    std::lock_guard g(m_tokensMutex);
    m_editorTokens.push_back({token, id.toInteger(), m_context.config.now() + kEditorTokenSeconds});
    if (m_editorTokens.size() > kMaxEditorTokens) m_editorTokens.pop_front();
  }
  const QString url = m_context.baseUrl() + QStringLiteral("/demo/wps/edit?id=") +
                      QString::number(id.toInteger()) + QStringLiteral("&token=") + token;
  return success(QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("token"), token}});
}

bool DemoMedia::takeEditorToken(const QString &token, qint64 id) {
  std::lock_guard g(m_tokensMutex);
  const auto it = std::find_if(m_editorTokens.begin(), m_editorTokens.end(),
                               [&](const EditorToken &t) { return t.token == token; });
  if (token.isEmpty() || it == m_editorTokens.end()) return false;
  const bool good = it->id == id && m_context.config.now() < it->expires;
  m_editorTokens.erase(it);  // spent, whatever the outcome
  return good;
}

void DemoMedia::routes(httplib::Server &server) {
  const auto thumbnail = [this](const httplib::Request &req, httplib::Response &res) {
    const QString session = qs(req.get_param_value("session"));
    if (!m_context.checkSession(session)) {
      res.status = 401;
      return;
    }
    const QString devicePath = qs(req.get_param_value("path"));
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
    if (!image) {
      res.status = 404;
      return;
    }
    const QByteArray bytes = jpeg(*image);
    res.set_content(bytes.constData(), static_cast<size_t>(bytes.size()), "image/jpeg");
  };
  server.Get("//drvapi/file/thumbnail", thumbnail);
  server.Get("/drvapi/file/thumbnail", thumbnail);

  server.Get("/demo/wps/edit", [this](const httplib::Request &req, httplib::Response &res) {
    bool ok = false;
    const qint64 id = qs(req.get_param_value("id")).toLongLong(&ok);
    if (!ok || !takeEditorToken(qs(req.get_param_value("token")), id)) {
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
    QString text;
    if (FileUtils::getFileTypeByName(QFileInfo(*local).fileName()) == QLatin1String("txt")) {
      QFile file(*local);
      if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.read(kMaxTextShown));
    }
    const QString page =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
            "body{font-family:sans-serif;margin:0;background:#f4f4f4;color:#333}"
            "header{background:#2b579a;color:white;padding:12px 20px;font-size:15px}"
            "main{margin:20px auto;max-width:760px;background:white;padding:24px;box-shadow:0 1px 4px #bbb}"
            "textarea{width:100%;height:360px;font-size:14px;border:1px solid "
            "#ddd;padding:8px;box-sizing:border-box}"
            "</style></head><body><header>在线编辑（演示设备）· %1</header><main>"
            "<p>这是演示设备的在线编辑页面，修改不会保存。</p><textarea>%2</textarea></main></body></html>")
            .arg(QFileInfo(*local).fileName().toHtmlEscaped(), text.toHtmlEscaped());
    res.set_content(page.toStdString(), "text/html; charset=utf-8");
  });
}

}  // namespace demo
