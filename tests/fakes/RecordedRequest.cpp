/*
 * Sorts a request body by its Content-Type into form fields, multipart parts or JSON, and answers
 * lookups by name on the result. decodeBody is the entry and needs headers and body set first. It
 * hands forms to parseUrlEncoded and multipart bodies to parseMultipart, which reads each part's
 * head through parsePartHead and headerParameters. Header names match in any case, while field and
 * part names must match exactly.
 */
#include "fakes/RecordedRequest.h"

#include <QJsonParseError>

namespace testkit {

bool FieldList::contains(const QString &name) const {
  for (const auto &item : m_items)
    if (item.first == name) return true;
  return false;
}

// A field sent without a value also gives an empty string; contains tells the two apart.
QString FieldList::value(const QString &name) const {
  for (const auto &item : m_items)
    if (item.first == name) return item.second;
  return {};
}

QStringList FieldList::values(const QString &name) const {
  QStringList out;
  for (const auto &item : m_items)
    if (item.first == name) out << item.second;
  return out;
}

QStringList FieldList::names() const {
  QStringList out;
  for (const auto &item : m_items) out << item.first;
  return out;
}

QByteArray RecordedRequest::header(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// The pointer leads into this record's parts, so it dangles once decodeBody clears them or the
// record goes.
const MultipartPart *RecordedRequest::part(const QString &name) const {
  for (const auto &p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

namespace {

QString decodeComponent(QByteArray text) {
  // Plus signs go first, so that an escaped one survives: "a+b%2Bc" becomes "a b+c".
  text.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

// The media type of a Content-Type value, lower-cased, without parameters.
QByteArray mediaType(const QByteArray &contentType) {
  const qsizetype semi = contentType.indexOf(';');
  return (semi < 0 ? contentType : contentType.left(semi)).trimmed().toLower();
}

// Parameters after the first ";" of a header value such as
// `form-data; name="a"; filename="b;c.txt"`. Names are lower-cased; quoted
// values are unquoted (backslash escapes a character).
QList<QPair<QByteArray, QByteArray>> headerParameters(const QByteArray &value) {
  QList<QPair<QByteArray, QByteArray>> out;
  qsizetype i = value.indexOf(';');
  if (i < 0) return out;
  const qsizetype n = value.size();
  while (i < n) {
    // Each round starts with i on a ";" and leaves it on the next one or at the end.
    ++i;  // past ';'
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
    qsizetype eq = i;
    while (eq < n && value[eq] != '=' && value[eq] != ';') ++eq;
    const QByteArray name = value.mid(i, eq - i).trimmed().toLower();
    QByteArray val;
    i = eq;
    if (i < n && value[i] == '=') {
      ++i;
      if (i < n && value[i] == '"') {
        ++i;
        // A ";" inside quotes belongs to the value, so filename="b;c.txt" stays whole. A missing
        // closing quote takes the rest of the text.
        while (i < n && value[i] != '"') {
          if (value[i] == '\\' && i + 1 < n) ++i;
          val += value[i++];
        }
        ++i;  // closing quote
        while (i < n && value[i] != ';') ++i;
      } else {
        const qsizetype end = value.indexOf(';', i);
        val = value.mid(i, end < 0 ? n - i : end - i).trimmed();
        i = end < 0 ? n : end;
      }
    }
    if (!name.isEmpty()) out.append({name, val});
  }
  return out;
}

// Pass the name in lower case, as headerParameters returns it. The optional keeps an empty value
// such as filename="" distinct from an absent parameter.
std::optional<QByteArray> parameter(const QByteArray &value, const QByteArray &name) {
  for (const auto &p : headerParameters(value))
    if (p.first == name) return p.second;
  return std::nullopt;
}

// On false, part may be half filled; parseMultipart then drops it with the whole body.
bool parsePartHead(const QByteArray &head, MultipartPart &part) {
  QByteArray disposition;
  for (const QByteArray &line : head.split('\n')) {
    const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
    if (trimmed.isEmpty()) continue;
    const qsizetype colon = trimmed.indexOf(':');
    // Refuses a line without a colon as well as one with nothing before it.
    if (colon <= 0) return false;
    const QByteArray name = trimmed.left(colon).trimmed();
    const QByteArray value = trimmed.mid(colon + 1).trimmed();
    part.headers.append({name, value});
    if (name.compare("Content-Disposition", Qt::CaseInsensitive) == 0)
      disposition = value;
    else if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
      part.contentType = value;
  }
  if (mediaType(disposition) != "form-data") return false;
  const auto name = parameter(disposition, "name");
  if (!name) return false;
  part.name = QString::fromUtf8(*name);
  if (const auto file = parameter(disposition, "filename")) part.fileName = QString::fromUtf8(*file);
  return true;
}

}  // namespace

FieldList parseUrlEncoded(const QByteArray &text) {
  FieldList out;
  for (const QByteArray &pair : text.split('&')) {
    if (pair.isEmpty()) continue;
    // Only the first "=" separates, so "a=b=c" gives the value "b=c".
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0)
      out.append(decodeComponent(pair), QString());
    else
      out.append(decodeComponent(pair.left(eq)), decodeComponent(pair.mid(eq + 1)));
  }
  return out;
}

std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &body, const QByteArray &contentType) {
  const auto boundary = parameter(contentType, "boundary");
  if (!boundary || boundary->isEmpty()) return std::nullopt;
  const QByteArray delimiter = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, so it never ends up in a part's
  // data.
  const QByteArray nextDelimiter = "\r\n" + delimiter;

  // The first delimiter opens the body or follows a preamble line.
  qsizetype pos = body.startsWith(delimiter) ? 0 : body.indexOf(nextDelimiter);
  if (pos < 0) return std::nullopt;
  if (pos > 0) pos += 2;

  QList<MultipartPart> parts;
  for (;;) {
    pos += delimiter.size();
    // Whatever follows the closing delimiter is ignored. A body that ends without one is refused,
    // even if its earlier parts were sound.
    if (body.mid(pos, 2) == "--") return parts;  // closing delimiter
    if (body.mid(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    const qsizetype end = body.indexOf(nextDelimiter, pos);
    if (end < 0) return std::nullopt;
    const QByteArray raw = body.mid(pos, end - pos);
    MultipartPart part;
    qsizetype headEnd = raw.startsWith("\r\n") ? 0 : raw.indexOf("\r\n\r\n");
    if (headEnd < 0 || !parsePartHead(raw.left(headEnd), part)) return std::nullopt;
    part.data = raw.mid(headEnd + (headEnd == 0 ? 2 : 4));
    parts.append(std::move(part));
    // Steps over the line break only, leaving pos on the dashes, where the top of the loop expects
    // the delimiter.
    pos = end + 2;
  }
}

void decodeBody(RecordedRequest &request) {
  // Cleared first, so that decoding a record again leaves nothing from the previous body.
  request.json = {};
  request.form = {};
  request.parts.clear();
  if (request.body.isEmpty()) {
    request.bodyKind = BodyKind::None;
    return;
  }
  const QByteArray contentType = request.header("Content-Type");
  const QByteArray type = mediaType(contentType);
  if (type == "application/x-www-form-urlencoded") {
    request.form = parseUrlEncoded(request.body);
    request.bodyKind = BodyKind::Form;
    return;
  }
  if (type == "multipart/form-data") {
    // Takes the untouched header value, because mediaType drops the parameters and the boundary's
    // case matters. A malformed body becomes Other here and is not tried as JSON.
    auto parts = parseMultipart(request.body, contentType);
    request.bodyKind = parts ? BodyKind::Multipart : BodyKind::Other;
    if (parts) request.parts = std::move(*parts);
    return;
  }
  // JSON is recognised by content, whatever the declared type: tests assert
  // the Content-Type header on its own.
  QJsonParseError error;
  request.json = QJsonDocument::fromJson(request.body, &error);
  request.bodyKind = error.error == QJsonParseError::NoError ? BodyKind::Json : BodyKind::Other;
}

}  // namespace testkit
