#pragma once
// How request fields travel: form-encoded query strings and bodies, and the
// multipart/form-data body of uploads. Pure functions; thread-safe.
//
// Fields are flattened the way the device and the account server expect:
// members in key order, a nested object as "key[sub]", an array as "key[]"
// once per element, numbers in their shortest decimal form, booleans as 1/0,
// null as an empty value. Every key and value is percent-encoded (control
// characters included); only unreserved characters, "/" and "?" stay as they
// are in a value.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace RequestEncoding {

using Pair = QPair<QString, QString>;

// The flattened (name, value) pairs of fields, in sending order.
QList<Pair> flatten(const QJsonObject &fields);

// The text form of one JSON scalar as it is sent in a form.
QString scalarText(const QJsonValue &value);

// "a=1&b=x%20y" of the flattened fields.
QByteArray formEncode(const QJsonObject &fields);

// The URL text with the fields appended as a query ("?" or "&"); the URL text
// unchanged when the fields give no pair.
QString appendQuery(const QString &url, const QJsonObject &fields);

// A multipart/form-data body built in memory. Parts appear in the order added.
class Multipart {
 public:
  Multipart();
  explicit Multipart(QByteArray boundary);

  void addField(const QString &name, const QByteArray &value);
  // A file part; the file name is written as UTF-8 with quote, CR and LF
  // escaped, so a name from a device can never add a header of its own.
  void addFile(const QString &name, const QString &fileName, const QString &mimeType,
               const QByteArray &content);
  // The value of the Content-Type header, with the boundary.
  QByteArray contentType() const;
  // The whole body, closed by the final boundary.
  QByteArray body() const;

 private:
  void addPart(const QByteArray &disposition, const QByteArray &extraHeaders, const QByteArray &content);
  QByteArray m_boundary;
  QByteArray m_body;
};

// The file-name parameter of a Content-Disposition header: the name with '"',
// CR and LF percent-escaped.
QByteArray escapeHeaderParam(const QString &text);

}  // namespace RequestEncoding
