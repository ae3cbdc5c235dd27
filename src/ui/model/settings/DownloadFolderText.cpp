/*
 * Converts the download folder between a local path and its percent-escaped stored text. Decoding
 * is strict and all or nothing, and shown() falls back to the raw text when it fails.
 */
#include "ui/model/settings/DownloadFolderText.h"

#include <QDir>
#include <QStringDecoder>
#include <QUrl>

namespace DownloadFolderText {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QString encode(const QString &folder) {
  // cleanPath drops a trailing slash and the check below adds one back, so "/a/b" and "/a/b/" both
  // give "/a/b/", while "/" stays single.
  QString text = QUrl::fromLocalFile(QDir::cleanPath(folder)).toString(QUrl::FullyEncoded);
  text.remove(QStringLiteral("file://"));
  if (!text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
  return text;
}

std::optional<QString> decode(const QString &stored) {
  const QByteArray in = stored.toUtf8();
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.append(in[i]);
      continue;
    }
    // Both digits must exist: "%4" at the end has i + 2 equal to the size and is refused.
    if (i + 2 >= in.size()) return std::nullopt;
    const int high = hexValue(in[i + 1]);
    const int low = hexValue(in[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.append(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Stateless makes a character cut off at the end an error instead of input awaiting more bytes.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(out);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

QString shown(const QString &stored) {
  return decode(stored).value_or(stored);
}

}  // namespace DownloadFolderText
