/*
 * Turns one UDP answer into a discovery record and folds it into a scan's list. parse() checks the
 * size, decodes the bytes as UTF-8 and picks the JSON or the text form; both builders take the IP
 * from the sender's address, not from the payload. merge() then goes by the serial number to
 * append the record, rename listed ones or leave the list alone. No state is kept between calls:
 * the list belongs to the caller, who also has to call isLanSource(), since parse() does not check
 * the sender's range.
 */
#include "network/lan/LanReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

namespace LanReply {
namespace {

const QString kMac = QStringLiteral("mac");
const QString kSn = QStringLiteral("sn");
const QString kIp = QStringLiteral("ip");
const QString kModel = QStringLiteral("model");
const QString kStatus = QStringLiteral("status");
const QString kName = QStringLiteral("name");
const QString kOn = QStringLiteral("ON");

// decode() returns a proxy that converts only on becoming a QString, so hasError() has to be asked
// after the assignment. With the Stateless flag a character cut off at the end of the bytes is an
// error too.
std::optional<QString> strictUtf8(const QByteArray &bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QString normalisedMac(const QString &mac) {
  return mac.trimmed().toUpper();
}

std::optional<QString> textMember(const QJsonObject &object, const QString &key) {
  const QJsonValue value = object.value(key);
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

Parsed fromJson(const QJsonObject &object, const QString &name, const QString &ip) {
  Parsed parsed;
  parsed.form = Form::Json;
  Record &r = parsed.record;
  if (const auto mac = textMember(object, kMac)) r.insert(kMac, normalisedMac(*mac));
  r.insert(kName, sanitizeName(name));
  if (const auto sn = textMember(object, kSn)) r.insert(kSn, *sn);
  r.insert(kIp, ip);
  if (const auto model = textMember(object, kModel)) r.insert(kModel, *model);
  if (const auto state = textMember(object, QStringLiteral("state"))) r.insert(kStatus, *state == kOn);
  return parsed;
}

// "a0:b1 W47Q1 ON" gives mac "A0:B1", sn "W47Q1", status true and the default model. Empty parts
// are kept, so a doubled blank shifts the fields: "a0:b1  W47Q1 ON" has an empty serial, which
// merge() refuses.
std::optional<Parsed> fromText(const QString &text, const QString &ip) {
  const QStringList fields = text.split(QLatin1Char(' '));
  if (fields.size() < 3) return std::nullopt;
  Parsed parsed;
  parsed.form = Form::Text;
  Record &r = parsed.record;
  r.insert(kMac, normalisedMac(fields.at(0)));
  r.insert(kSn, fields.at(1));
  r.insert(kIp, ip);
  r.insert(kModel, fields.size() > 3 ? fields.at(3) : kDefaultModel);
  r.insert(kStatus, fields.at(2) == kOn);
  return parsed;
}

}  // namespace

bool hasAcceptedPrefix(const QString &sn) {
  for (const char *prefix : {"W47Q", "VQJ", "Y5HD"})
    if (sn.startsWith(QLatin1String(prefix))) return true;
  return false;
}

bool isLanSource(const QHostAddress &sender) {
  bool ok = false;
  const quint32 v4 = sender.toIPv4Address(&ok);
  if (!ok) return false;
  const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7F000000, 8)       // 127/8
         || in(0x0A000000, 8)    // 10/8
         || in(0xAC100000, 12)   // 172.16/12
         || in(0xC0A80000, 16)   // 192.168/16
         || in(0xA9FE0000, 16);  // 169.254/16
}

QString sanitizeName(const QString &name) {
  QString out;
  out.reserve(qMin(name.size(), kMaxNameLength * 2));
  for (const QChar c : name) {
    const auto category = c.category();
    const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                        category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    out.append(hidden ? QChar(QLatin1Char(' ')) : c);
  }
  out = out.trimmed();
  if (out.size() > kMaxNameLength) {
    qsizetype cut = kMaxNameLength;
    // Never split a surrogate pair.
    if (out.at(cut - 1).isHighSurrogate()) --cut;
    out.truncate(cut);
  }
  return out;
}

std::optional<Parsed> parse(const QByteArray &datagram, const QHostAddress &sender) {
  if (datagram.size() > kMaxDatagramBytes) return std::nullopt;
  const auto text = strictUtf8(datagram);
  if (!text) return std::nullopt;
  const QString ip = QHostAddress(sender.toIPv4Address()).toString();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(datagram, &error);
  // A JSON object without "name" falls through to the text form: {"sn": "W47Q1"} splits into two
  // fields and so gives nothing.
  if (error.error == QJsonParseError::NoError && doc.isObject() && doc.object().contains(kName)) {
    const auto name = textMember(doc.object(), kName);
    if (!name) return std::nullopt;
    return fromJson(doc.object(), *name, ip);
  }
  return fromText(*text, ip);
}

// Renaming comes before the prefix and size checks, so a full list still takes names; a listed
// serial passed the prefix check when it was appended. Only the name changes, the other values
// stay those of the first answer.
Merge merge(Records &records, const Parsed &answer) {
  const Record &r = answer.record;
  if (answer.form == Form::Json) {
    bool renamed = false;
    if (r.contains(kSn)) {
      const QString sn = r.value(kSn).toString();
      for (Record &kept : records) {
        if (kept.value(kSn).toString() != sn) continue;
        kept.insert(kName, r.value(kName));
        renamed = true;
      }
    }
    if (renamed) return Merge::Renamed;
    if (!r.contains(kSn)) return Merge::NoSerial;
    if (!hasAcceptedPrefix(r.value(kSn).toString())) return Merge::Refused;
    if (records.size() >= kMaxRecords) return Merge::Full;
    records.append(r);
    return Merge::Added;
  }
  const QString sn = r.value(kSn).toString();
  if (!hasAcceptedPrefix(sn)) return Merge::Refused;
  for (const Record &kept : records)
    if (kept.value(kSn).toString() == sn) return Merge::Duplicate;
  if (records.size() >= kMaxRecords) return Merge::Full;
  records.append(r);
  return Merge::Added;
}

}  // namespace LanReply
