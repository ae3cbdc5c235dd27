#pragma once
// One request as the fake HTTP server received it, with its body decoded, so
// tests can assert the exact method, path, keys present and keys absent.
//
// Plain value types: copy them freely between threads.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace testkit {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Name/value pairs in the order received; a name may repeat (form arrays).
class FieldList {
 public:
  void append(const QString &name, const QString &value) { m_items.append({name, value}); }
  bool contains(const QString &name) const;
  // The first value under the name, or an empty string when absent.
  QString value(const QString &name) const;
  QStringList values(const QString &name) const;
  // Every name in order, repeats kept.
  QStringList names() const;
  const QList<QPair<QString, QString>> &items() const { return m_items; }
  bool isEmpty() const { return m_items.isEmpty(); }
  qsizetype size() const { return m_items.size(); }

 private:
  QList<QPair<QString, QString>> m_items;
};

struct MultipartPart {
  QString name;
  std::optional<QString> fileName;  // absent when the part carries no filename
  QByteArray contentType;           // empty when the part has none
  HeaderList headers;
  QByteArray data;
};

enum class BodyKind {
  None,       // no body
  Json,       // parsed into json
  Form,       // application/x-www-form-urlencoded, parsed into form
  Multipart,  // multipart/form-data, parsed into parts
  Other,      // anything else, including malformed JSON or multipart
};

struct RecordedRequest {
  QByteArray method;
  QString path;        // percent-decoded, without the query
  QByteArray target;   // the request target exactly as sent
  FieldList query;     // decoded; "+" reads as a space, as servers take it
  HeaderList headers;  // as received, sorted by name (the HTTP library keeps them so)
  QByteArray body;     // raw
  BodyKind bodyKind = BodyKind::None;
  QJsonDocument json;
  FieldList form;
  QList<MultipartPart> parts;
  // The connection it came on, as the accepted socket names its ends: the
  // client's address and port and the server's (numeric), or empty and 0 for
  // a record made by hand.
  QByteArray remoteAddress;
  quint16 remotePort = 0;
  QByteArray localAddress;
  quint16 localPort = 0;

  // Case-insensitive; the first value, or empty when absent.
  QByteArray header(const QByteArray &name) const;
  bool hasHeader(const QByteArray &name) const;
  QJsonObject jsonObject() const { return json.object(); }
  // The first part with the name, or nullptr.
  const MultipartPart *part(const QString &name) const;
};

// Decoding helpers, also used by the server to fill a record.
// "a=1&b=x+y&c" -> [(a,1),(b,"x y"),(c,"")]; percent escapes decode as UTF-8.
FieldList parseUrlEncoded(const QByteArray &text);
// The parts of a multipart/form-data body in order, or nullopt when the body
// or the boundary in contentType is malformed.
std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &body, const QByteArray &contentType);
// Sets bodyKind and the decoded members from body and the Content-Type header.
void decodeBody(RecordedRequest &request);

}  // namespace testkit
