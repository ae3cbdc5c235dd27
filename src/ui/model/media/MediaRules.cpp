/*
 * Settles the media windows' small decisions from the arguments alone: how times and speeds read,
 * how large a picture is drawn, which list entry is meant, and which names, paths and addresses
 * are accepted. A refused path or address comes back as an empty optional, which the caller must
 * check, while an index or a time out of range is moved into range.
 */
#include "ui/model/media/MediaRules.h"

#include "common/SafePathComponent.h"
#include "ui/model/media/VideoPlayer.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace MediaRules {

QString timeText(qint64 seconds) {
  const qint64 s = std::max<qint64>(seconds, 0);
  const qint64 ofDay = s % 86400;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  const QString minutesSeconds = two((ofDay / 60) % 60) + QLatin1Char(':') + two(ofDay % 60);
  // Tests the full count, not the time of day, so 86,400 s reads "00:00:00" and not "00:00".
  if (s < 3600) return minutesSeconds;
  return two(ofDay / 3600) + QLatin1Char(':') + minutesSeconds;
}

QString speedTitle(int tag) {
  const int whole = tag / 100;
  const int fraction = tag % 100;
  // Tag 150 turns 50 into 5 for "1.5x"; tag 75 keeps 75 for "0.75x".
  const int shown = fraction % 10 == 0 ? fraction / 10 : fraction;
  return QStringLiteral("%1.%2x").arg(whole).arg(shown);
}

std::pair<int, QString> rotationSetting(const QString &code) {
  if (code == QLatin1String("3")) return {PlayerSetting::kFlip, QStringLiteral("1")};
  if (code == QLatin1String("4")) return {PlayerSetting::kFlip, QStringLiteral("2")};
  return {PlayerSetting::kRotation, code};
}

QSize fitSize(QSize picture, QSize box) {
  // 64-bit values keep the products below from overflowing int.
  const qint64 w = picture.width(), h = picture.height();
  const qint64 W = box.width(), H = box.height();
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return picture;
  // h / w < H / W, compared without division.
  if (h * W < H * w) {
    // The width limits: 4000 x 1000 in 800 x 600 compares 800,000 with 2,400,000 and gives 800 x
    // 200.
    const qint64 width = w >= W ? W : w;
    return QSize(static_cast<int>(width), static_cast<int>(width * h / w));
  }
  // The height limits, or the proportions are equal: 1000 x 4000 in 800 x 600 gives 150 x 600.
  const qint64 height = h >= H ? H : h;
  return QSize(static_cast<int>(height * w / h), static_cast<int>(height));
}

int clampIndex(qsizetype index, qsizetype count) {
  // Must precede the clamp, whose upper bound would otherwise lie below its lower one.
  if (count <= 0) return -1;
  return static_cast<int>(std::clamp<qsizetype>(index, 0, count - 1));
}

bool isTextName(const QString &fileName) {
  const QString name = fileName.toLower();
  return name.contains(QLatin1String(".txt")) || name.contains(QLatin1String(".log")) ||
         name.contains(QLatin1String(".docx"));
}

QString textToHtml(const QString &text) {
  QString html = text.toHtmlEscaped();
  // Both replacements follow the escaping, which would otherwise escape their own "&" and "<".
  html.replace(QLatin1Char('\''), QLatin1String("&#39;"));
  html.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
  return html;
}

std::optional<QString> localCopyPath(const QString &folder, const QString &fileName) {
  if (folder.isEmpty()) return std::nullopt;
  const QString root = QDir::cleanPath(QDir(folder).absolutePath());
  const QString name = safePathComponent(fileName, QStringLiteral("document"));
  const QString path = QDir::cleanPath(root + QLatin1Char('/') + name);
  // The parent must be exactly root: with root "/a/b", a path cleaned to "/a" has the parent "/"
  // and is refused.
  if (QFileInfo(path).absolutePath() != root) return std::nullopt;
  return path;
}

std::optional<QUrl> editorAddress(const QString &text) {
  // Strict mode makes a malformed address invalid instead of repairing it; only blanks around it
  // are forgiven.
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  return url;
}

}  // namespace MediaRules
