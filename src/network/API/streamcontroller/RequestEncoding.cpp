/*
 * Turns a JSON object into form text in two stages: a recursive walk makes a flat list of pairs,
 * then each name and value is percent-encoded before joining, so the "=" and "&" added by the join
 * cannot be confused with characters inside them. Query strings and form bodies share this path.
 * The multipart builder is separate: each part is appended to one growing buffer, and the closing
 * delimiter goes only into the copy handed out.
 */
#include "network/API/streamcontroller/RequestEncoding.h"

#include "utils/JsonNumber.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QUrl>
#include <cmath>

namespace RequestEncoding {
namespace {

// Walks depth-first, adding one bracket pair to the name per level: {"a":{"b":1},"c":[2,3]} gives
// a[b]=1, c[]=2, c[]=3. An empty object or list adds no pair, so its key is not sent at all.
void flattenInto(const QString &name, const QJsonValue &value, QList<Pair> &out) {
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
      flattenInto(name.isEmpty() ? it.key() : name + QLatin1Char('[') + it.key() + QLatin1Char(']'),
                  it.value(), out);
  } else if (value.isArray()) {
    for (const QJsonValue &element : value.toArray()) flattenInto(name + QLatin1String("[]"), element, out);
  } else if (!value.isUndefined()) {
    out.append({name, scalarText(value)});
  }
}

// The brackets of flattened names are encoded too, so a[b] travels as a%5Bb%5D; a space becomes
// %20, not a plus sign.
QByteArray encode(const QString &text) {
  return QUrl::toPercentEncoding(text, QByteArrayLiteral("/?"));
}

}  // namespace

QString scalarText(const QJsonValue &value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
      if (const std::optional<qint64> whole = JsonNumber::toWhole<qint64>(value))
        return QString::number(*whole);
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
      return value.toString();
    default:
      // Null ends here; its pair is still sent, as "key=".
      return QString();
  }
}

QList<Pair> flatten(const QJsonObject &fields) {
  QList<Pair> out;
  flattenInto(QString(), fields, out);
  return out;
}

QByteArray formEncode(const QJsonObject &fields) {
  QByteArrayList parts;
  for (const Pair &p : flatten(fields)) parts << encode(p.first) + '=' + encode(p.second);
  return parts.join('&');
}

QString appendQuery(const QString &url, const QJsonObject &fields) {
  const QByteArray query = formEncode(fields);
  if (query.isEmpty()) return url;
  const bool hasQuery = url.contains(QLatin1Char('?'));
  // The encoded query is plain ASCII, so the Latin-1 conversion loses nothing.
  return url + (hasQuery ? QLatin1Char('&') : QLatin1Char('?')) + QString::fromLatin1(query);
}

QByteArray escapeHeaderParam(const QString &text) {
  QByteArray out;
  // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are 0x80 or above
  // and cannot match these three ASCII characters.
  for (const char c : text.toUtf8()) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

Multipart::Multipart() {
  // Random, so that no part's content can contain it by accident.
  m_boundary = "Boundary+" + QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper() +
               QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper();
}

Multipart::Multipart(QByteArray boundary) : m_boundary(std::move(boundary)) {}

// extraHeaders must be empty or whole lines ending in CRLF, because the blank line that closes the
// part's headers follows it directly.
void Multipart::addPart(const QByteArray &disposition, const QByteArray &extraHeaders,
                        const QByteArray &content) {
  m_body += "--" + m_boundary + "\r\n";
  m_body += "Content-Disposition: " + disposition + "\r\n";
  m_body += extraHeaders;
  m_body += "\r\n";
  m_body += content;
  m_body += "\r\n";
}

void Multipart::addField(const QString &name, const QByteArray &value) {
  addPart("form-data; name=\"" + escapeHeaderParam(name) + '"', QByteArray(), value);
}

void Multipart::addFile(const QString &name, const QString &fileName, const QString &mimeType,
                        const QByteArray &content) {
  QByteArray type = escapeHeaderParam(mimeType);
  if (type.isEmpty()) type = "application/octet-stream";
  addPart(
      "form-data; name=\"" + escapeHeaderParam(name) + "\"; filename=\"" + escapeHeaderParam(fileName) + '"',
      "Content-Type: " + type + "\r\n", content);
}

QByteArray Multipart::contentType() const {
  return "multipart/form-data; boundary=" + m_boundary;
}

QByteArray Multipart::body() const {
  // m_body itself stays open, so parts may still be added after a call and a later call includes
  // them.
  return m_body + "--" + m_boundary + "--\r\n";
}

}  // namespace RequestEncoding
