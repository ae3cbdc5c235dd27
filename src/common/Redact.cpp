#include "common/Redact.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace Redact {
namespace {

const QString kMask = QStringLiteral("***");

bool isNumber(QStringView value) {
  static const QRegularExpression number(QStringLiteral("^-?\\d+$"));
  return number.match(value).hasMatch();
}

// Whether a value found in text under key should be masked. An unquoted number
// under "code" is an error code and stays.
bool masks(const QString &key, QStringView rawValue, bool quoted) {
  if (key.compare(QLatin1String("code"), Qt::CaseInsensitive) == 0)
    return quoted || !isNumber(rawValue);
  return true;
}

QString keyAlternation() {
  QStringList escaped;
  for (const QString &k : secretKeys())
    escaped << QRegularExpression::escape(k);
  return escaped.join(QLatin1Char('|'));
}

// Replaces capture group `valueGroup` of every match whose key (group `keyGroup`)
// should be masked.
QString maskMatches(const QString &in, const QRegularExpression &re, int keyGroup, int valueGroup,
                    bool quotedWhenStartsWithQuote) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(in);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString key = m.captured(keyGroup);
    const QString value = m.captured(valueGroup);
    const bool quoted = quotedWhenStartsWithQuote && (value.startsWith(QLatin1Char('"')) ||
                                                      value.startsWith(QLatin1String("\\\"")));
    if (value.isEmpty() || !masks(key, value, quoted))
      continue;
    out += QStringView(in).mid(last, m.capturedStart(valueGroup) - last);
    if (value.startsWith(QLatin1String("\\\"")))
      out += QLatin1String("\\\"") + kMask + QLatin1String("\\\"");
    else if (quoted)
      out += QLatin1Char('"') + kMask + QLatin1Char('"');
    else
      out += kMask;
    last = m.capturedEnd(valueGroup);
  }
  if (last == 0)
    return in;
  out += QStringView(in).mid(last);
  return out;
}

}  // namespace

const QStringList &secretKeys() {
  static const QStringList keys = {
      QStringLiteral("session"),       QStringLiteral("token"),     QStringLiteral("access_token"),
      QStringLiteral("refresh_token"), QStringLiteral("password"),  QStringLiteral("passwd"),
      QStringLiteral("oldpass"),       QStringLiteral("newpass"),   QStringLiteral("answer"),
      QStringLiteral("qna"),           QStringLiteral("pin_code"),  QStringLiteral("code"),
      QStringLiteral("ticket"),        QStringLiteral("client_secret"),
      // Account-server requests: the new password of a reset or change, a
      // camera PIN, and the token that opens a shared folder.
      QStringLiteral("new_password"),  QStringLiteral("pin"),       QStringLiteral("share_token"),
      // The safe box's answer check hands out a request id that lets its
      // holder set a new safe-box password.
      QStringLiteral("reqid"),
  };
  return keys;
}

bool isSecretKey(const QString &key) {
  return secretKeys().contains(key, Qt::CaseInsensitive);
}

QString text(const QString &in) {
  // "key": value, with the key quoted (also inside escaped JSON text), the value
  // a quoted string or a bare word up to the next separator.
  static const QRegularExpression member(
      QStringLiteral("\\\\?\"(%1)\\\\?\"\\s*:\\s*(\\\\\"(?:[^\"\\\\]|\\\\[^\"])*\\\\\"|\"(?:[^\"\\\\]|\\\\.)*\"|[^\\s,\\]\\}\\)\"\\[\\{][^,\\]\\}\\)\"]*)")
          .arg(keyAlternation()),
      QRegularExpression::CaseInsensitiveOption);
  // key=value pairs in URLs, form bodies and error texts.
  static const QRegularExpression pair(
      QStringLiteral("(?:^|(?<=[?&\\s;,{(\"']))(%1)=([^&\\s\"'#;,)}]*)").arg(keyAlternation()),
      QRegularExpression::CaseInsensitiveOption);
  QString out = maskMatches(in, member, 1, 2, true);
  out = maskMatches(out, pair, 1, 2, false);
  return out;
}

QJsonValue json(const QJsonValue &in) {
  if (in.isObject()) {
    QJsonObject out;
    const QJsonObject obj = in.toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const bool secret = isSecretKey(it.key()) &&
                          (it.key().compare(QLatin1String("code"), Qt::CaseInsensitive) != 0 ||
                           it.value().isString());
      if (secret && !it.value().isNull() && !it.value().isObject() && !it.value().isArray())
        out.insert(it.key(), kMask);
      else
        out.insert(it.key(), json(it.value()));
    }
    return out;
  }
  if (in.isArray()) {
    QJsonArray out;
    for (const QJsonValue &v : in.toArray())
      out.append(json(v));
    return out;
  }
  if (in.isString())
    return text(in.toString());
  return in;
}

}  // namespace Redact
